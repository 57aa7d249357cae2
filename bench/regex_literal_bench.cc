// Figures for the literal pass over real source code (the Python standard library's .py
// files): per pattern of the built-in rules and of the setup.py analyzer, compile time and
// search speed with the engine's own prefilter on and off, and line by line with the
// multi-pattern literal pass on and off; then the whole built-in rule set at once. Beside
// them, in the same run, two memchr passes over the same bytes. Prints medians and
// ratios; never fails. Build and run, from the repository root (one command):
//   cmake -S . -B build-lit -G Ninja -DKORLO_BUILD_MODULE=OFF &&
//   cmake --build build-lit --target korlo_regex &&
//   c++ -O2 -std=c++20 -Icore/src -Icore/tests -DKORLO_SOURCE_DIR='"."' bench/regex_literal_bench.cc build-lit/libkorlo_regex.a
//       build-lit/libkorlo_text.a $(pkg-config --libs icu-uc icu-i18n) -o build-lit/regex_literal_bench &&
//   build-lit/regex_literal_bench [MiB of text, default 4] [directory of .py files]
#include <string.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "regex/literal_scan.h"
#include "regex/regex.h"
#include "repo_sources.h"
#include "text/text.h"

namespace {

using korlo::regex::LineCandidate;
using korlo::regex::LiteralScan;
using korlo::regex::Regex;
using korlo::regex::SearchCache;

double median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

double seconds(const std::function<void()>& f) {
  auto s = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - s).count();
}

double median_seconds(const std::function<void()>& f, int runs) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) t.push_back(seconds(f));
  return median(t);
}

// Medians of `f` and of the baselines, each run of f followed by one of each baseline, so
// that a busy machine slows all of them alike.
struct Timed {
  double f, walk, absent;
};

// The .py files of `dir` that are pure ASCII, in path order, until `limit` bytes, cut at
// a line end; repeated if the directory holds less.
std::string real_source(const std::string& dir, std::size_t limit) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied)) {
    if (e.is_regular_file() && e.path().extension() == ".py") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  std::string out;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    if (std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) continue;
    if (!s.empty() && s.back() != '\n') s += '\n';
    out += s;
    if (out.size() >= limit) break;
  }
  while (!out.empty() && out.size() < limit) out += out;
  return out.substr(0, out.rfind('\n', limit) + 1);
}

std::string default_stdlib() {
  const char* candidates[] = {"/root/.pyenv/versions/3.13.0/lib/python3.13", "/usr/lib/python3.13",
                              "/usr/lib/python3.11", "/usr/lib/python3"};
  for (const char* c : candidates) {
    if (std::filesystem::exists(std::string(c) + "/os.py")) return c;
  }
  return ".";
}

Regex compile(std::string_view p) { return std::get<Regex>(Regex::compile(p)); }

// Lines of the text, cut once, for the line-by-line searches.
struct Lines {
  std::vector<std::string_view> lines;
  explicit Lines(std::string_view t) : lines(korlo::text::split_lines(t)) {}
};

std::size_t count_by_line(const Lines& ls, const Regex& re, bool find) {
  std::size_t hits = 0;
  SearchCache cache;
  for (std::string_view l : ls.lines) hits += find ? re.find(l, cache).has_value() : re.is_match(l, cache);
  return hits;
}

// Every match in the whole text, one find_at after another.
std::size_t count_whole(std::string_view t, const Regex& re) {
  std::size_t hits = 0, at = 0;
  SearchCache cache;
  while (at <= t.size()) {
    auto m = re.find_at(t, at, cache);
    if (!m) break;
    ++hits;
    at = m->end > m->start ? m->end : m->end + 1;
  }
  return hits;
}


// The literal pass, then the patterns on the lines it reports (or on every line for the
// patterns it does not screen).
std::size_t count_with_pass(std::string_view t, const Lines& ls, const LiteralScan& scan,
                            const std::vector<Regex>& res, std::vector<LineCandidate>& cands) {
  cands.clear();
  scan.candidates(t, cands);
  std::size_t hits = 0;
  SearchCache cache;
  for (const LineCandidate& c : cands) hits += res[c.pattern].find(korlo::text::line_at(t, c.line_start), cache).has_value();
  for (std::uint32_t p = 0; p < res.size(); ++p) {
    if (!scan.screens(p)) hits += count_by_line(ls, res[p], true);
  }
  return hits;
}

std::size_t memchr_lines(std::string_view t) {
  std::size_t n = 0;
  const char* p = t.data();
  const char* e = p + t.size();
  while ((p = static_cast<const char*>(memchr(p, '\n', static_cast<std::size_t>(e - p)))) != nullptr) {
    ++n;
    ++p;
  }
  return n;
}

volatile std::size_t g_sink;

Timed side_by_side(const std::function<void()>& f, std::string_view text, int runs) {
  std::vector<double> a, b, c;
  for (int i = 0; i < runs; ++i) {
    a.push_back(seconds(f));
    b.push_back(seconds([&] { g_sink = memchr_lines(text); }));
    c.push_back(seconds([&] { g_sink = memchr(text.data(), '\x01', text.size()) != nullptr; }));
  }
  return Timed{median(a), median(b), median(c)};
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 4;
  const std::string dir = argc > 2 ? argv[2] : default_stdlib();
  const std::string text = real_source(dir, mib << 20);
  const Lines lines(text);
  const double mb = static_cast<double>(text.size()) / 1e6;
  constexpr int kRuns = 5;

  const double t_walk = median_seconds([&] { g_sink = memchr_lines(text); }, 15);
  const double t_absent = median_seconds([&] { g_sink = memchr(text.data(), '\x01', text.size()) != nullptr; }, 15);
  std::printf("text: %.1f MB, %zu lines of ASCII .py files under %s\n", mb, lines.lines.size(), dir.c_str());
  std::printf("memchr line walk (memchr for each \\n): %8.0f MB/s\n", mb / t_walk);
  std::printf("memchr for an absent byte:               %8.0f MB/s\n\n", mb / t_absent);

  auto per_pattern = [&](const char* title, const std::vector<std::string>& patterns) {
    std::printf("%s: MB/s (higher is better)\n", title);
    std::printf("%-44s %8s %8s %8s %8s %8s %8s %8s %8s %7s\n", "pattern", "compile", "find", "find", "line", "line",
                "line", "pass", "literal", "pass /");
    std::printf("%-44s %8s %8s %8s %8s %8s %8s %8s %8s %7s\n", "", "us", "pf on", "pf off", "is_match", "find",
                "pass on", "alone", "lines", "memchr");
    for (const std::string& p : patterns) {
      const double t_compile = median_seconds([&] { g_sink = compile(p).compiled_size(); }, 21);
      const Regex re = compile(p);
      const Regex plain = re.without_prefilter();
      std::vector<Regex> one{re};
      const LiteralScan scan({korlo::regex::required_literals(p)});
      std::vector<LineCandidate> cands;
      const double t_find = median_seconds([&] { g_sink = count_whole(text, re); }, kRuns);
      const double t_find_plain = median_seconds([&] { g_sink = count_whole(text, plain); }, 3);
      const double t_line_is = median_seconds([&] { g_sink = count_by_line(lines, re, false); }, 3);
      const double t_line_find = median_seconds([&] { g_sink = count_by_line(lines, re, true); }, 3);
      const double t_pass = median_seconds([&] { g_sink = count_with_pass(text, lines, scan, one, cands); }, kRuns);
      const Timed alone = side_by_side([&] {
        cands.clear();
        scan.candidates(text, cands);
      }, text, 9);
      const double t_alone = alone.f;
      std::string shown = p;
      if (shown.size() > 44) shown = shown.substr(0, 41) + "...";
      std::printf("%-44s %8.1f %8.0f %8.0f %8.0f %8.0f %8.0f %8.0f %8zu %6.1fx\n", shown.c_str(), t_compile * 1e6,
                  mb / t_find, mb / t_find_plain, mb / t_line_is, mb / t_line_find, mb / t_pass, mb / t_alone,
                  cands.size(), alone.f / alone.walk);
    }
    std::printf("\n");
  };
  const std::vector<std::string> builtin = korlo::repo_sources::builtin_rule_patterns();
  const std::vector<std::string> setup = korlo::repo_sources::setup_patterns();
  per_pattern("built-in rule patterns", builtin);
  per_pattern("setup.py analyzer patterns", setup);

  auto rule_set = [&](const char* title, const std::vector<std::string>& patterns) {
    std::vector<Regex> res;
    std::vector<std::vector<korlo::regex::Literal>> lits;
    for (const std::string& p : patterns) {
      res.push_back(compile(p));
      lits.push_back(korlo::regex::required_literals(p));
    }
    std::vector<LineCandidate> cands;
    std::printf("%s, %zu patterns, all at once:\n", title, patterns.size());
    for (auto method : {LiteralScan::Method::kPacked, LiteralScan::Method::kPackedPortable,
                        LiteralScan::Method::kAutomaton}) {
      const LiteralScan scan(lits, method);
      const char* name = scan.method() == LiteralScan::Method::kPacked           ? "packed, AVX2"
                         : scan.method() == LiteralScan::Method::kPackedPortable ? "packed, portable"
                                                                                 : "automaton";
      const Timed alone = side_by_side([&] {
        cands.clear();
        scan.candidates(text, cands);
      }, text, 15);
      const std::size_t found = cands.size();
      const Timed pass = side_by_side([&] { g_sink = count_with_pass(text, lines, scan, res, cands); }, text, 15);
      std::printf("  literal pass (%-16s) alone %7.0f MB/s %5.1fx memchr walk %5.1fx absent-byte memchr; "
                  "%zu candidate lines\n", name, mb / alone.f, alone.f / alone.walk, alone.f / alone.absent, found);
      std::printf("  pass + patterns on candidates    %7.0f MB/s %5.1fx memchr walk %5.1fx absent-byte memchr\n",
                  mb / pass.f, pass.f / pass.walk, pass.f / pass.absent);
    }
    const Timed off = side_by_side([&] {
      std::size_t hits = 0;
      for (const Regex& re : res) hits += count_by_line(lines, re, true);
      g_sink = hits;
    }, text, 3);
    std::printf("  every pattern on every line      %7.0f MB/s %5.1fx memchr walk\n\n", mb / off.f, off.f / off.walk);
  };
  rule_set("built-in rules", builtin);
  rule_set("setup.py analyzer", setup);
  std::printf("find: every match of the whole text, find_at after find_at, prefilter (pf) on and off;\n"
              "line is_match / find: each line searched on its own, as the rule scan does;\n"
              "line pass on: the literal pass, then find only on its candidate lines; pass alone: the\n"
              "literal pass without any regex; pass / memchr: its time over that of the memchr line walk,\n"
              "measured run for run beside it.\n");
  return 0;
}
