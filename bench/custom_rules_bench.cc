// What a call with custom rules costs the core: each pattern's compile on its own (big
// Unicode and Perl classes beside ordinary patterns), the search speed of a pattern
// without literals, then a fresh engine that loads the ten custom rules and scans one
// line or 4 KiB of real source, as match_patterns does per call. Prints medians; never fails. Build it against two builds to compare them side
// by side in one run (the second is optional), from the repository root:
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORLO_BUILD_MODULE=OFF
//   cmake --build build/bench --target korlo_pattern_engine -j2
//   c++ -O2 -std=c++20 -Icore/src -Icore/tests -DKORLO_SOURCE_DIR='"."' bench/custom_rules_bench.cc
//       build/bench/libkorlo_pattern_engine.a build/bench/libkorlo_regex.a build/bench/libkorlo_yaml.a
//       build/bench/libkorlo_text.a $(pkg-config --libs icu-uc icu-i18n yaml-0.1) -o build/bench/custom_rules_bench
//   build/bench/custom_rules_bench [rule file, default ../shared/bench/custom_rules.yaml]
//       [directory of .py files, default the Python 3.13 standard library]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "pattern_engine.h"
#include "regex/regex.h"
#include "repo_sources.h"

namespace {

using korlo::repo_sources::read_file;
using korlo::repo_sources::real_code;

double median_us(const std::function<void()>& f, int runs) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto s = std::chrono::steady_clock::now();
    f();
    auto e = std::chrono::steady_clock::now();
    t.push_back(std::chrono::duration<double, std::micro>(e - s).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// The pure-ASCII .py files under `dir`, in path order, until `limit` bytes.
std::string python_source(const std::filesystem::path& dir, std::size_t limit) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  if (fs::is_directory(dir)) {
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (e.is_regular_file() && e.path().extension() == ".py") files.push_back(e.path());
    }
  }
  std::sort(files.begin(), files.end());
  std::string out;
  for (const auto& f : files) {
    if (out.size() >= limit) break;
    std::string text = read_file(f);
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) out += text;
  }
  return out.substr(0, limit);
}

std::size_t call(const std::string& rules, std::string_view content) {
  korlo::PatternEngine engine = korlo::PatternEngine::without_rules();
  if (!std::holds_alternative<std::size_t>(engine.load_rules_yaml(rules))) return 0;
  return engine.scan_content(content, "f").size();
}

}  // namespace

int main(int argc, char** argv) {
  const char* patterns[] = {
      "\\w",           "[\\w$]*",    "\\W+",        "\\pL",         "\\p{Greek}+",        "[\\pL\\d_]+",
      "\\d{2,}",       "\\s+",       "(?i)\\w+",    "[^\\s]+",      "\\b\\w+\\b",         "[a-zA-Z_$][\\w$]*",
      "shell\\s*=\\s*True", "os\\.environ\\[", "(?i)curl\\s+-[sSLfko]+", "\\b(?:0x)?[0-9a-fA-F]{64}\\b",
  };
  std::printf("compile, median of 201 runs\n");
  for (const char* p : patterns) {
    double us = median_us([p] { (void)korlo::regex::Regex::compile(p); }, 201);
    std::printf("  %-32s %9.2f us\n", p, us);
  }

  // A pattern without literals over real source, as one text and line by line.
  {
    auto compiled = korlo::regex::Regex::compile("\\b(?:0x)?[0-9a-fA-F]{64}\\b");
    const korlo::regex::Regex& re = std::get<korlo::regex::Regex>(compiled);
    const std::string big = python_source(argc > 2 ? argv[2] : "/root/.pyenv/versions/3.13.0/lib/python3.13", 8 << 20);
    std::size_t found = 0;
    korlo::regex::SearchCache cache;  // one per text, as a scan keeps one
    const double whole = median_us(
        [&] {
          for (std::size_t at = 0; auto m = re.find_at(big, at, cache); at = m->end + (m->end == m->start)) ++found;
        },
        11);
    const double lines = median_us(
        [&] {
          std::string_view rest(big);
          while (!rest.empty()) {
            std::size_t nl = rest.find('\n');
            std::string_view line = rest.substr(0, nl);
            if (re.find(line, cache)) ++found;
            rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
          }
        },
        11);
    std::printf("\\b(?:0x)?[0-9a-fA-F]{64}\\b over %.1f MB of real source: whole text %.0f MB/s, line by line %.0f MB/s"
                " (%zu found)\n",
                big.size() / 1e6, big.size() / whole, big.size() / lines, found);
  }

  const std::string path = argc > 1 ? argv[1] : "../shared/bench/custom_rules.yaml";
  const std::string rules = read_file(path);
  if (rules.empty()) {
    std::printf("no rules in %s\n", path.c_str());
    return 0;
  }
  const std::string line = "    return self._cache.get(key, default)\n";
  const std::string code = real_code(4096);
  std::size_t hits = 0;
  const double load = median_us([&] { hits += call(rules, ""); }, 201);
  const double one = median_us([&] { hits += call(rules, line); }, 201);
  const double four = median_us([&] { hits += call(rules, code); }, 101);
  std::printf("custom rules of %s, fresh engine per call, median\n", path.c_str());
  std::printf("  load only          %9.2f us\n  load + one line    %9.2f us\n  load + 4 KiB       %9.2f us\n",
              load, one, four);
  std::printf("(%zu hits)\n", hits);
  return 0;
}
