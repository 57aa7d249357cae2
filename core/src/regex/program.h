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
};

struct SizeLimitExceeded {};

std::variant<Program, SizeLimitExceeded> compile_program(const Hir& hir);

struct SearchMode {
  // Stop at the first match state reached (is_match; the span is then not leftmost-first).
  bool earliest = false;
  // Skip ahead by literal prefix / first byte where no thread is alive.
  bool skips = true;
};

// Leftmost-first search of text[from..]. (A pattern that is one literal is searched as a
// substring before it gets here.)
bool pike_search(const Program& prog, std::string_view text, std::size_t from, SearchMode mode,
                 Match* out);

}  // namespace korlo::regex
