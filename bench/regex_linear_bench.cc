// Shows that search time per byte stays flat as hostile texts grow (no backtracking
// blow-up). Prints medians; never fails. Build and run, from the repository root:
//   cmake --build build-regex --target korlo_regex &&
//   c++ -O2 -std=c++20 -Icore/src bench/regex_linear_bench.cc build-regex/libkorlo_regex.a \
//       build-regex/libkorlo_text.a $(pkg-config --libs icu-uc icu-i18n) -o build-regex/regex_linear_bench &&
//   build-regex/regex_linear_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "regex/regex.h"

namespace {

struct Case {
  const char* pattern;
  const char* unit;   // the text is this, repeated
  const char* tail;   // then this once
};

double median_seconds(const korlo::regex::Regex& re, const std::string& text, int runs) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto s = std::chrono::steady_clock::now();
    auto m = re.find(text);
    auto e = std::chrono::steady_clock::now();
    if (m && m->end > text.size()) std::puts("impossible");
    t.push_back(std::chrono::duration<double>(e - s).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main() {
  const Case cases[] = {
      {"(a|aa)*b", "a", ""},
      {"(x+x+)+y", "x", ""},
      {"(a*)*$", "a", "b"},
      // Runs of 499: never enough for a match, so every position keeps ~1000 threads.
      {"(?:a?){500}a{500}", nullptr, ""},
  };
  const std::string run499 = std::string(499, 'a') + "b";
  const std::size_t sizes[] = {10 * 1024, 100 * 1024, 1024 * 1024};
  std::printf("%-22s %12s %12s %12s   ratio 1MB/10KB\n", "pattern", "10 KB", "100 KB", "1 MB");
  for (const Case& c : cases) {
    auto compiled = korlo::regex::Regex::compile(c.pattern);
    if (!std::holds_alternative<korlo::regex::Regex>(compiled)) {
      std::printf("%-22s does not compile\n", c.pattern);
      continue;
    }
    const auto& re = std::get<korlo::regex::Regex>(compiled);
    std::printf("%-22s", c.pattern);
    double first = 0, last = 0;
    for (std::size_t n : sizes) {
      std::string text;
      while (text.size() < n) text += c.unit ? std::string(c.unit) : run499;
      text += c.tail;
      int runs = n >= 1024 * 1024 ? 3 : 7;
      double per_byte = median_seconds(re, text, runs) / static_cast<double>(text.size()) * 1e9;
      std::printf(" %9.2f ns/B", per_byte);
      if (first == 0) first = per_byte;
      last = per_byte;
    }
    std::printf("   %.2f\n", last / first);
  }
  return 0;
}
