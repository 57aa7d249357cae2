// A quick reading of patterns in the plain form most rules are written in: literal text,
// escaped punctuation, Perl classes, small bracket classes, groups, alternation and
// repetition, an optional leading (?i). For such a pattern it tells, without the full
// parse, that the pattern compiles within the size limit, and which literals every match
// contains, so that a scan can leave a pattern unbuilt where none of them occurs.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "regex/literal_scan.h"

namespace korlo::regex {

// Upper bounds of the compiled size of the pieces the quick reading admits, checked
// against the compiler by tests: any class with a Perl class, negation or case folding in
// it (and '.'), and one letter under case folding.
inline constexpr std::uint64_t kWideClassBound = 64 * 1024;
inline constexpr std::uint64_t kFoldedLetterBound = 256;
// A class of printable ASCII alone: one state with at most 64 ranges.
inline constexpr std::uint64_t kAsciiClassBound = 1024;

struct SimplePattern {
  // Every match contains one of these; empty when none is known.
  std::vector<Literal> literals;
  // An upper bound of the compiled size, below the size limit.
  std::uint64_t size_bound = 0;
  // Every match is one of at least one character, holds neither '\n' nor '\r', and the only
  // assertions are word boundaries: searched over a whole text from a line's start, the
  // pattern finds in that line what a search of the line alone finds.
  bool within_line = false;
  // When not 0: every match holds this many consecutive bytes, each one of `run_bytes`
  // (ASCII), as a counted class like [0-9a-f]{64} makes them. Only runs of 8 and more.
  std::uint32_t run_len = 0;
  std::bitset<128> run_bytes;
};

// Whether `text` holds what every match of the pattern holds: one of the literals (when
// there are any; case-blind ones in either ASCII case) and the run (when there is one). For
// checks of a quick reading in tests and fuzzers: a plain quadratic search.
bool holds_what_matches_need(std::string_view text, const SimplePattern& s);

// The quick reading, or nothing when the pattern is not in the plain form (it may still be
// valid, or not: the full parse decides). A pattern read here always compiles.
std::optional<SimplePattern> read_simple_pattern(std::string_view pattern);

}  // namespace korlo::regex
