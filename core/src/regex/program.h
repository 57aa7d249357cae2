// The compiled form: a Thompson NFA over bytes (classes become UTF-8 automata), plus
// what the matchers use to skip text. Built once, then read-only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "regex/hir.h"
#include "regex/regex.h"

namespace korlo::regex {

enum class Op : std::uint8_t {
  kMatch,
  kByte,    // one byte range [lo, hi] → out
  kSparse,  // several disjoint byte ranges, sorted: trans[arg .. arg+n)
  kSplit,   // out preferred over arg
  kLook,    // zero-width assertion, then out
  kFail,
};

struct Inst {
  Op op = Op::kFail;
  std::uint8_t lo = 0, hi = 0;
  Look look = Look::kStartText;
  std::uint32_t out = 0;
  std::uint32_t arg = 0;
  std::uint32_t n = 0;
};

struct Trans {
  std::uint8_t lo = 0, hi = 0;
  std::uint32_t next = 0;
};

// The program's size, counted before anything is built:
//   16 bytes per instruction (sizeof(Inst)) + 8 bytes per transition of a kSparse
//   instruction (sizeof(Trans)); a kByte instruction carries its one range itself.
// Per node of the tree: a literal byte = 16; a class = its UTF-8 automaton (each state
// 16, plus 8 per transition when it has more than one), an empty class = 16; an
// assertion = 16; a concatenation = the sum; an alternation of k = the sum + 16(k-1);
// x{n,m} = n·|x| + (m-n)·(|x|+16); x{n,} = n·|x| + 16 for n ≥ 1; x* = |x| + 16, plus 16
// when x can match empty; anything whose child has size 0 is 0. Plus 16 for the final
// match instruction.
inline constexpr std::size_t kInstBytes = 16;
inline constexpr std::size_t kTransBytes = 8;
static_assert(sizeof(Inst) == kInstBytes && sizeof(Trans) == kTransBytes);

class Program {
 public:
  std::vector<Inst> insts;
  std::vector<Trans> trans;
  std::uint32_t start = 0;
  std::size_t size_bytes = 0;

  // Every match starts at offset 0.
  bool anchored_start = false;
  // Bytes every match starts with (empty: none known).
  std::string prefix;
  // The whole pattern is `prefix` (non-empty) and nothing else: a substring search.
  bool literal_only = false;
  // When set, every match starts with a byte marked here (so no match is empty).
  bool has_first_bytes = false;
  std::array<bool, 256> first_bytes{};
  // Classes whose automaton came from the process's prepared ones (for tests).
  std::uint32_t prepared_classes = 0;
  // When run_len is not 0: every match holds run_len consecutive bytes marked in
  // run_bytes, the first of them at most run_lead bytes after the match's start (a
  // counted class such as [0-9a-f]{64} that no literal announces).
  std::uint32_t run_len = 0;
  std::uint32_t run_lead = 0;
  std::array<bool, 256> run_bytes{};
};

struct SizeLimitExceeded {};

// Without `use_prepared_classes`, every class's automaton is built for this program
// alone; tests compare the two, which must be the same program.
std::variant<Program, SizeLimitExceeded> compile_program(const Hir& hir, bool use_prepared_classes = true);

// Makes the automaton of `set`, a class the dialect names (\w, \p{Greek}, negated or
// case-closed as the pattern asks), and of its complement available to every later
// compile in the process. Only sets drawn from the Unicode tables may be offered.
void offer_named_class(const RangeSet& set);

struct SearchMode {
  // Stop at the first match state reached (is_match; the span is then not leftmost-first).
  bool earliest = false;
  // Skip ahead by literal prefix / first byte where no thread is alive.
  bool skips = true;
};

// Where in one text matches of a program with a run (Program::run_len) may start. Runs
// found are remembered, so that asking again at every position of a long run costs
// nothing: over one search the text is read about once, and mostly skipped.
class RunSkip {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  RunSkip(const Program& p, std::string_view text) noexcept : p_(p), text_(text) {}

  // The first position at or after `pos` where a match may start; kNone if none may.
  std::size_t next(std::size_t pos) noexcept {
    const std::size_t n = p_.run_len;
    std::size_t w;  // the first position ≥ pos where a run begins
    if (pos >= none_from_) return kNone;
    if (found_ && pos >= searched_from_ && pos <= begin_) {
      w = begin_;
    } else if (found_ && pos > begin_ && pos + n <= end_) {
      w = pos;
    } else {
      w = find(pos);
      if (w == kNone) {
        none_from_ = pos;
        return kNone;
      }
      found_ = true;
      searched_from_ = pos;
      begin_ = w;
      end_ = w + n;
      while (end_ < text_.size() && in(end_)) ++end_;
    }
    return w - pos > p_.run_lead ? w - p_.run_lead : pos;
  }

 private:
  bool in(std::size_t i) const noexcept { return p_.run_bytes[static_cast<unsigned char>(text_[i])]; }

  // A window of n bytes that are all in the run is found by its last byte: when that
  // one is not, no window holding it can be either, and the search jumps past it.
  std::size_t find(std::size_t p) const noexcept {
    const std::size_t n = p_.run_len;
    while (p + n <= text_.size()) {
      const std::size_t q = p + n - 1;
      if (!in(q)) {
        p = q + 1;
        continue;
      }
      std::size_t k = q;
      while (k > p && in(k - 1)) --k;
      if (k == p) return p;
      p = k;
    }
    return kNone;
  }

  const Program& p_;
  std::string_view text_;
  bool found_ = false;
  std::size_t searched_from_ = 0, begin_ = 0, end_ = 0;  // no run in [searched_from_, begin_)
  std::size_t none_from_ = kNone;                         // no run at or after it
};

// Leftmost-first search of text[from..]. (A pattern that is one literal is searched as a
// substring before it gets here.)
bool pike_search(const Program& prog, std::string_view text, std::size_t from, SearchMode mode,
                 Match* out);

}  // namespace korlo::regex
