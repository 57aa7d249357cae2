// Fuzzes the regex engine: input = pattern, NUL, text. Checks that compile errors have
// the documented shapes and that the searches agree with each other and stay in bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "regex/regex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::size_t nul = in.find('\0');
  std::string_view pattern = in.substr(0, nul);
  std::string_view text = nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1);
  auto compiled = korlo::regex::Regex::compile(pattern);
  if (auto* err = std::get_if<std::string>(&compiled)) {
    if (err->rfind("regex parse error:\n", 0) != 0 &&
        *err != "Compiled regex exceeds size limit of 10485760 bytes.") {
      __builtin_trap();
    }
    return 0;
  }
  const auto& re = std::get<korlo::regex::Regex>(compiled);
  // The search is O(program × text); keep each input's work within the fuzzer's timeout.
  if ((re.compiled_size() / 16 + 1) * (text.size() + 1) > 20'000'000) return 0;
  auto m = re.find(text);
  auto plain = re.without_prefilter().find(text);
  if (re.is_match(text) != m.has_value()) __builtin_trap();
  if (m.has_value() != plain.has_value()) __builtin_trap();
  if (m) {
    if (m->start > m->end || m->end > text.size()) __builtin_trap();
    if (m->start != plain->start || m->end != plain->end) __builtin_trap();
    // The same match is found when the search starts where it starts.
    auto again = re.find_at(text, m->start);
    if (!again || again->start != m->start || again->end != m->end) __builtin_trap();
  }
  return 0;
}
