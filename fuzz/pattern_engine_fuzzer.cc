// Fuzzes rule loading plus scanning: the text before the first NUL is custom rule YAML,
// the rest is the content scanned with the built-in rules and the custom ones. The scan
// must report what searching every line with every pattern reports.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "pattern_engine.h"
#include "text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  std::size_t nul = all.find('\0');
  std::string_view rules = nul == std::string_view::npos ? std::string_view{} : all.substr(0, nul);
  std::string_view content = nul == std::string_view::npos ? all : all.substr(nul + 1);

  korlo::PatternEngine engine;
  std::size_t before = engine.rules().size();
  auto loaded = engine.load_rules_yaml(rules);
  if (auto* n = std::get_if<std::size_t>(&loaded)) {
    if (engine.rules().size() != before + *n) __builtin_trap();
  } else if (std::get<std::string>(loaded).empty()) {
    __builtin_trap();
  }

  auto lines = korlo::text::split_lines(content);
  const auto matches = engine.scan_content(content, "f");
  for (const auto& m : matches) {
    if (m.line == 0 || m.line > lines.size()) __builtin_trap();
    if (lines[m.line - 1].find(m.matched_text) == std::string_view::npos) __builtin_trap();
  }
  // Whatever the scan skips (literal passes, patterns left unbuilt, whole-text searches), it
  // reports what one search per rule, line and pattern reports, in that order.
  std::size_t k = 0;
  for (const auto& rule : engine.rules()) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      for (const auto& re : rule.regexes) {
        const auto m = re.find(lines[i]);
        if (!m) continue;
        if (k >= matches.size() || matches[k].rule_name != rule.name || matches[k].line != i + 1 ||
            matches[k].matched_text != lines[i].substr(m->start, m->end - m->start)) {
          __builtin_trap();
        }
        ++k;
      }
    }
  }
  if (k != matches.size()) __builtin_trap();
  return 0;
}
