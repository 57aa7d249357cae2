// The lazy DFA against the Pike VM alone, side by side: MB/s of the shipped patterns and of
// \w-led patterns over real Python source, and ns/byte of hostile patterns as texts grow
// (which must stay flat). Prints medians; never fails. Build and run, from the repository
// root (the source directory defaults to the Python 3.13 standard library):
//   cmake -S . -B build-dfa -G Ninja -DKORLO_BUILD_MODULE=OFF
//   cmake --build build-dfa --target korlo_regex -j2
//   c++ -O2 -std=c++20 -Icore/src -Icore/tests -DKORLO_SOURCE_DIR='"."' bench/regex_dfa_bench.cc build-dfa/libkorlo_regex.a
//       build-dfa/libkorlo_text.a $(pkg-config --libs icu-uc icu-i18n) -o build-dfa/regex_dfa_bench
//   build-dfa/regex_dfa_bench [directory of .py files]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "regex/regex.h"
#include "repo_sources.h"

namespace {

using korlo::regex::Regex;

// The built-in rules' patterns and the analyzers'.
std::vector<std::string> shipped_patterns() {
  std::vector<std::string> out = korlo::repo_sources::builtin_rule_patterns();
  for (std::string& p : korlo::repo_sources::analyzer_patterns()) out.push_back(std::move(p));
  return out;
}

template <typename F>
double median_seconds(int runs, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto s = std::chrono::steady_clock::now();
    f();
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - s).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// Searches every line, as the rule scan does; returns the matches found (so that the
// work is not optimized away, and so that the two engines can be seen to agree).
std::size_t per_line(const Regex& re, const std::vector<std::string_view>& lines) {
  std::size_t n = 0;
  korlo::regex::SearchCache cache;  // one per pass over the text, as a scan keeps one
  for (std::string_view l : lines) n += re.find(l, cache).has_value();
  return n;
}

std::optional<Regex> compile(const std::string& p) {
  auto r = Regex::compile(p);
  if (auto* re = std::get_if<Regex>(&r)) return *re;
  std::printf("%s does not compile\n", p.c_str());
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  fs::path dir = argc > 1 ? argv[1] : "/root/.pyenv/versions/3.13.0/lib/python3.13";
  std::string source;
  if (fs::is_directory(dir)) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().extension() == ".py") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      if (source.size() >= (std::size_t{4} << 20)) break;
      source += korlo::repo_sources::read_file(f);
    }
  }
  if (source.empty()) {
    std::printf("no .py files under %s\n", dir.c_str());
    return 0;
  }
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < source.size();) {
    std::size_t e = source.find('\n', at);
    if (e == std::string::npos) e = source.size();
    lines.push_back(std::string_view(source).substr(at, e - at));
    at = e + 1;
  }
  const double mb = static_cast<double>(source.size()) / 1e6;
  std::printf("%.1f MB of Python source, %zu lines\n\n", mb, lines.size());

  std::vector<std::string> patterns = shipped_patterns();
  for (const char* p : {"\\w+\\s*=\\s*\\d+", "\\w+\\(", "\\b\\w+_id\\b", "(?i)\\w+token\\w*",
                        "\\w+\\.\\w+\\(", "(?m)^\\s*\\w+\\s*=\\s*['\"]"}) {
    patterns.push_back(p);
  }
  std::printf("%-58s %10s %10s %7s | %10s %10s %7s\n", "pattern (per line find, MB/s)", "DFA",
              "Pike VM", "ratio", "whole is_match", "Pike VM", "ratio");
  double sum_dfa = 0, sum_pike = 0;
  for (const std::string& p : patterns) {
    auto re = compile(p);
    if (!re) continue;
    const Regex pike = re->without_dfa();
    std::size_t a = 0, b = 0;
    double td = median_seconds(5, [&] { a = per_line(*re, lines); });
    double tp = median_seconds(5, [&] { b = per_line(pike, lines); });
    bool wa = false, wb = false;
    double wd = median_seconds(5, [&] { wa = re->is_match(source); });
    double wp = median_seconds(5, [&] { wb = pike.is_match(source); });
    std::string shown = p.size() > 56 ? p.substr(0, 53) + "..." : p;
    std::printf("%-58s %10.1f %10.1f %7.2f | %10.1f %10.1f %7.2f%s\n", shown.c_str(), mb / td,
                mb / tp, tp / td, mb / wd, mb / wp, wp / wd,
                a != b || wa != wb ? "  RESULTS DIFFER" : "");
    sum_dfa += td;
    sum_pike += tp;
  }
  std::printf("all patterns per line: DFA %.1f MB/s, Pike VM %.1f MB/s, ratio %.2f\n\n",
              mb * static_cast<double>(patterns.size()) / sum_dfa,
              mb * static_cast<double>(patterns.size()) / sum_pike, sum_pike / sum_dfa);

  struct Hostile {
    const char* pattern;
    std::string unit;  // the text is this, repeated (empty: random a and b)
    const char* tail;  // then this once
  };
  std::string ab;
  for (unsigned i = 0, x = 12345; i < 4096; ++i) {
    x = x * 1103515245u + 12345u;
    ab += "ab"[(x >> 16) & 1];
  }
  const Hostile hostile[] = {
      {"(a|aa)*b", "a", ""},
      {"(x+x+)+y", "x", ""},
      {"(a*)*$", "a", "b"},
      // Runs of 499: never enough for a match, so every position keeps ~1000 threads.
      {"(?:a?){500}a{500}", std::string(499, 'a') + "b", ""},
      {"\\w{100}", std::string(99, 'w') + " ", ""},
      // Far more DFA states than the cache holds: on a repeated unit they recur, on
      // random text (no unit) the cache keeps filling and the Pike VM takes over.
      {"[ab]*a[ab]{20}c", ab, ""},
      {"[ab]*a[ab]{20}c", "", ""},
  };
  const std::size_t sizes[] = {10 * 1024, 100 * 1024, 1024 * 1024};
  std::printf("%-20s %-8s %12s %12s %12s   ratio 1MB/10KB\n", "hostile (find)", "engine",
              "10 KB", "100 KB", "1 MB");
  for (const Hostile& h : hostile) {
    auto re = compile(h.pattern);
    if (!re) continue;
    const Regex pike = re->without_dfa();
    for (const Regex* r : {static_cast<const Regex*>(&*re), &pike}) {
      std::printf("%-20s %-8s", h.unit.empty() ? "[ab]*a[ab]{20}c rnd" : h.pattern,
                  r == &pike ? "Pike VM" : "DFA");
      double first = 0, last = 0;
      for (std::size_t n : sizes) {
        std::string text;
        for (unsigned x = 777; h.unit.empty() && text.size() < n;) {
          x = x * 1103515245u + 12345u;
          text += "ab"[(x >> 16) & 1];
        }
        while (text.size() < n) text += h.unit;
        text += h.tail;
        int runs = n >= 1024 * 1024 ? 3 : 7;
        double s = median_seconds(runs, [&] {
          auto m = r->find(text);
          if (m && m->end > text.size()) std::puts("impossible");
        });
        double per_byte = s / static_cast<double>(text.size()) * 1e9;
        std::printf(" %9.2f ns/B", per_byte);
        if (first == 0) first = per_byte;
        last = per_byte;
      }
      std::printf("   %.2f\n", last / first);
    }
  }
  return 0;
}
