// Fuzzes the literal pass: input = patterns, one per line, then NUL, then the text.
// Running each pattern only on the lines the pass reports must find exactly what running
// it on every line finds, for every way the pass can search.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "regex/literal_scan.h"
#include "regex/regex.h"
#include "text/text.h"

namespace {

using korlo::regex::LineCandidate;
using korlo::regex::Literal;
using korlo::regex::LiteralScan;
using korlo::regex::Regex;

using Hit = std::tuple<std::uint64_t, std::uint32_t, std::size_t, std::size_t>;


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = in.find('\0');
  if (nul == std::string_view::npos) return 0;
  std::string_view spec = in.substr(0, nul);
  const std::string_view text = in.substr(nul + 1);

  std::vector<Regex> res;
  std::vector<std::vector<Literal>> literals;
  std::size_t work = 0;
  while (!spec.empty() && res.size() < 24) {
    const std::size_t nl = spec.find('\n');
    const std::string_view pattern = spec.substr(0, nl);
    spec = nl == std::string_view::npos ? std::string_view() : spec.substr(nl + 1);
    auto compiled = Regex::compile(pattern);
    if (!std::holds_alternative<Regex>(compiled)) continue;
    // Every pattern runs over the whole text: keep the work within the fuzzer's timeout.
    work += (std::get<Regex>(compiled).compiled_size() / 16 + 1) * (text.size() + 1);
    if (work > 20'000'000) break;
    res.push_back(std::get<Regex>(std::move(compiled)));
    literals.push_back(korlo::regex::required_literals(pattern));
  }

  std::vector<Hit> expected;
  {
    korlo::text::LineIterator it(text);
    std::string_view line;
    std::size_t number;
    while (it.next(line, number)) {
      for (std::uint32_t p = 0; p < res.size(); ++p) {
        if (auto m = res[p].without_prefilter().find(line)) expected.emplace_back(number, p, m->start, m->end);
      }
    }
  }
  std::sort(expected.begin(), expected.end());

  for (auto method : {LiteralScan::Method::kPacked, LiteralScan::Method::kPackedPortable,
                      LiteralScan::Method::kAutomaton}) {
    const LiteralScan scan(literals, method);
    std::vector<LineCandidate> cands;
    if (!scan.candidates(text, cands)) __builtin_trap();
    if (!cands.empty()) {
      // With a limit below the count: false, and exactly the first pairs.
      std::vector<LineCandidate> part;
      if (scan.candidates(text, part, cands.size() - 1) || part.size() != cands.size() - 1) __builtin_trap();
      for (std::size_t i = 0; i < part.size(); ++i) {
        if (part[i].line != cands[i].line || part[i].pattern != cands[i].pattern) __builtin_trap();
      }
    }
    std::vector<Hit> got;
    korlo::regex::SearchCache cache;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> pairs;
    std::size_t counted_to = 0;
    std::uint64_t lines_before = 0;
    for (const LineCandidate& c : cands) {
      if (c.pattern >= res.size() || !scan.screens(c.pattern)) __builtin_trap();
      // In line order, each at the start of its line, numbered from 1.
      if (c.line_start < counted_to || c.line_start >= text.size()) __builtin_trap();
      if (c.line_start > 0 && text[c.line_start - 1] != '\n') __builtin_trap();
      lines_before += static_cast<std::uint64_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(counted_to),
                                                            text.begin() + static_cast<std::ptrdiff_t>(c.line_start), '\n'));
      counted_to = c.line_start;
      if (c.line != lines_before + 1) __builtin_trap();
      pairs.emplace_back(c.line, c.pattern);
      if (auto m = res[c.pattern].find(korlo::text::line_at(text, c.line_start), cache)) got.emplace_back(c.line, c.pattern, m->start, m->end);
    }
    std::sort(pairs.begin(), pairs.end());
    if (std::adjacent_find(pairs.begin(), pairs.end()) != pairs.end()) __builtin_trap();  // a pair twice
    korlo::text::LineIterator it(text);
    std::string_view line;
    std::size_t number;
    while (it.next(line, number)) {
      for (std::uint32_t p = 0; p < res.size(); ++p) {
        if (scan.screens(p)) continue;
        if (auto m = res[p].find(line, cache)) got.emplace_back(number, p, m->start, m->end);
      }
    }
    std::sort(got.begin(), got.end());
    if (got != expected) __builtin_trap();
  }
  return 0;
}
