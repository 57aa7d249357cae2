// Figures for the pattern engine: engine construction with the built-in rules kept
// compiled beside a fresh load of their text, the scan with line screens beside one
// search per rule, line and pattern, and the YAML reader on large and hostile texts.
// Prints medians and ratios; never fails. Build and run, from the repository root:
//   cmake --build build-pe --target korlo_pattern_engine &&
//   c++ -O2 -std=c++20 -Icore/src bench/pattern_engine_bench.cc build-pe/libkorlo_pattern_engine.a
//       build-pe/libkorlo_regex.a build-pe/libkorlo_yaml.a build-pe/libkorlo_text.a
//       $(pkg-config --libs icu-uc icu-i18n yaml-0.1) -o build-pe/pattern_engine_bench &&
//   build-pe/pattern_engine_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "pattern_engine.h"
#include "text/text.h"

namespace {

double median_seconds(const std::function<void()>& f, int runs) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto s = std::chrono::steady_clock::now();
    f();
    auto e = std::chrono::steady_clock::now();
    t.push_back(std::chrono::duration<double>(e - s).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The scan as one search per rule, line and pattern, with nothing skipped.
std::size_t plain_scan(const korlo::PatternEngine& engine, std::string_view content) {
  const auto lines = korlo::text::split_lines(content);
  std::size_t hits = 0;
  korlo::regex::SearchCache cache;
  for (const auto& rule : engine.rules()) {
    for (std::string_view line : lines) {
      for (const auto& re : rule.regexes) {
        if (re.find(line, cache)) ++hits;
      }
    }
  }
  return hits;
}

std::string read_message(const std::string& yaml) {
  korlo::PatternEngine engine = korlo::PatternEngine::without_rules();
  auto r = engine.load_rules_yaml(yaml);
  if (auto* m = std::get_if<std::string>(&r)) return m->substr(0, 60);
  return std::to_string(std::get<std::size_t>(r)) + " rules";
}

}  // namespace

int main() {
  // Construction.
  const double cached = median_seconds([] { korlo::PatternEngine e; }, 201);
  const double fresh = median_seconds(
      [] {
        korlo::PatternEngine e = korlo::PatternEngine::without_rules();
        e.load_rules_yaml(korlo::DEFAULT_RULES_YAML);
      },
      51);
  std::printf("construction: built-in rules kept %.2f us, loaded afresh %.1f us, ratio %.0fx\n", cached * 1e6,
              fresh * 1e6, fresh / cached);

  // Scans of source-like text, and of text full of near misses.
  const std::string source = repeat(
      "import os\n"
      "def build(config, target):\n"
      "    \"\"\"Build the extension for the given target.\"\"\"\n"
      "    paths = [p for p in config.paths if p.endswith('.py')]\n"
      "    for p in paths:\n"
      "        print('compiling', p, file=sys.stderr)\n"
      "    return subprocess_runner(paths, env=dict(target.environment))\n"
      "\n",
      2500);
  const std::string near_misses = repeat(
      "execute(x); evaluate(y); requests.session(); socket.bind(); http.server; sh -c; encode(s)\n"
      "x.ngrok.com reverse proxy; monitoring; xmr; stratum; .sshd; .envelope\n",
      5000);
  korlo::PatternEngine engine;
  for (const auto& [label, text] : {std::pair{"source", &source}, std::pair{"near misses", &near_misses}}) {
    const std::size_t screened_hits = engine.scan_content(*text, "f").size();
    const std::size_t plain_hits = plain_scan(engine, *text);
    const double screened = median_seconds([&] { engine.scan_content(*text, "f"); }, 11);
    const double plain = median_seconds([&] { plain_scan(engine, *text); }, 5);
    std::printf("scan %-11s %6zu KiB: screened %7.2f ms, plain %7.2f ms, ratio %5.1fx (%zu hits%s)\n", label,
                text->size() / 1024, screened * 1e3, plain * 1e3, plain / screened, screened_hits,
                screened_hits == plain_hits ? "" : ", MISMATCH");
  }

  // The YAML reader.
  std::string many_rules;
  for (int i = 0; i < 2000; ++i) {
    many_rules += "- name: rule" + std::to_string(i) +
                  "\n  description: \"a rule\"\n  severity: high\n  patterns:\n    - 'abc" + std::to_string(i) +
                  "'\n    - 'x\\d+y'\n";
  }
  const std::string deep = "- {name: a, description: b, severity: c, patterns: [], x: " + repeat("[", 997) +
                           repeat("a, ", 200000) + repeat("]", 997) + "}";
  const std::string flat = "- {name: a, description: b, severity: c, patterns: [], x: [" + repeat("a, ", 200000) + "]}";
  const std::string brackets = repeat("[", 100000);
  const std::string bomb = "- &r {name: a, description: b, severity: c, x: &s p, patterns: [" + repeat("*s, ", 99) +
                           "*s]}\n" + repeat("- *r\n", 20000);
  struct Yaml {
    const char* label;
    const std::string* text;
    int runs;
  };
  const Yaml texts[] = {{"2000 rules, 4000 patterns", &many_rules, 5},
                        {"1000 levels deep, 200000 entries", &deep, 3},
                        {"1 level deep, 200000 entries", &flat, 3},
                        {"100000 '['", &brackets, 11},
                        {"alias bomb, 20000 aliases", &bomb, 5}};
  for (const Yaml& y : texts) {
    const double t = median_seconds([&] { read_message(*y.text); }, y.runs);
    std::printf("load %-34s %7zu KiB: %8.2f ms  -> %s\n", y.label, y.text->size() / 1024, t * 1e3,
                read_message(*y.text).c_str());
  }
  return 0;
}
