// The lazy DFA: the Pike VM's leftmost-first search, determinized state by state as the
// text asks for it, in a bounded per-thread cache. It finds whether and where a match ends;
// the Pike VM finds where it starts, on the stretch of text the DFA narrowed down.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "regex/program.h"
#include "regex/regex.h"

namespace korlo::regex {

// Whether the lazy DFA takes a search of `prog` starting at `from`.
bool dfa_applies(const Program& prog, std::size_t from) noexcept;

// The same contract and results as pike_search, with the states kept in `caches` (made
// here when first needed).
bool dfa_search(const Program& prog, std::string_view text, std::size_t from, SearchMode mode,
                Match* out, std::unique_ptr<DfaCaches>& caches);

}  // namespace korlo::regex
