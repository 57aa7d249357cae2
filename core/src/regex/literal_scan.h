// Literal passes: the texts that every match of a pattern must contain, and one pass over
// a whole text that finds, for many patterns at once, the lines where each may match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korlo::regex {

// A byte string; with `ignore_case` its ASCII letters also match in the other case.
struct Literal {
  std::string bytes;
  bool ignore_case = false;
  bool operator==(const Literal&) const = default;
};

// Literals of which every match of `pattern` contains at least one. Empty when none are
// known: the pattern may match the empty string, uses classes too wide to spell out, or
// does not parse. Under case folding the non-ASCII forms of letters (U+212A for k,
// U+017F for s) come as alternatives of their own, so a text without any of the
// literals has no match at all.
std::vector<Literal> required_literals(std::string_view pattern);

// One line where one pattern may match.
struct LineCandidate {
  std::size_t line_start;  // byte offset of the line in the text
  std::uint64_t line;      // its number, from 1
  std::uint32_t pattern;   // index into the pattern list the scan was built from
};

class LiteralScan {
 public:
  // How the literals are searched for. kAuto picks by the number of literals and the
  // machine; the others exist so that tests can compare every way on the same input.
  enum class Method { kAuto, kPacked, kPackedPortable, kAutomaton };

  // patterns[p] lists the alternatives of pattern p. An empty list means that nothing
  // is known about p: it may match on any line and the scan never reports it. Literals
  // that hold a line feed can never occur within a line and are dropped.
  // How literals are placed in the packed filter's buckets: weighed so that each bucket lets
  // through as little as it can (for a scan built once and run on many texts), or in turn
  // (for a scan built for one text, where the weighing would cost more than the scan).
  // Either finds the same lines.
  enum class Placement { kWeighed, kInTurn };

  explicit LiteralScan(const std::vector<std::vector<Literal>>& patterns, Method method = Method::kAuto,
                       Placement placement = Placement::kWeighed);
  // The same, the lists given by reference: patterns[p] points to pattern p's.
  explicit LiteralScan(std::span<const std::vector<Literal>* const> patterns, Method method = Method::kAuto,
                       Placement placement = Placement::kWeighed);

  // Pointers to each of `lists`, for the constructors taking lists by reference.
  static std::vector<const std::vector<Literal>*> pointers_to(const std::vector<std::vector<Literal>>& lists);

  // Whether pattern p is looked for; if not, callers must treat every line as a candidate.
  bool screens(std::uint32_t p) const noexcept;
  std::size_t pattern_count() const noexcept;
  // Which search kAuto chose (or the one asked for): for benchmarks and tests.
  Method method() const noexcept;

  // Appends each (line, pattern) such that one of the pattern's literals occurs in the
  // line (lines as text::LineIterator cuts them), each pair once, in order of lines;
  // within a line in no particular order. Time linear in the text plus the pairs found.
  // Returns false, having appended `limit` pairs, when there are more: the caller then
  // has to do without the pass (hostile texts can hold a pair for every line and pattern).
  bool candidates(std::string_view text, std::vector<LineCandidate>& out,
                  std::size_t limit = static_cast<std::size_t>(-1)) const;

  // A limit for `candidates` that keeps its output within a small multiple of the
  // text's size, far above what real text gives.
  static constexpr std::size_t candidate_budget(std::size_t text_size) noexcept { return 4096 + text_size / 8; }

  // Every literal is cut to this many bytes: the start of a needed text is needed too.
  static constexpr std::size_t kMaxLiteral = 32;
  // Up to this many distinct literals are searched for together by a packed filter;
  // more go into an automaton.
  static constexpr std::size_t kMaxPacked = 64;
  // Literal bytes beyond this total make the remaining patterns unscreened.
  static constexpr std::size_t kMaxTotalBytes = std::size_t{1} << 20;

  struct Impl;

 private:
  std::shared_ptr<const Impl> impl_;
};

}  // namespace korlo::regex
