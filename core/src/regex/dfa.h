// The lazy DFA: the Pike VM's leftmost-first search, determinized state by state as the
// text asks for it, in a bounded per-thread cache. It finds whether and where a match ends;
// the Pike VM finds where it starts, on the stretch of text the DFA narrowed down.
#pragma once

#include <cstddef>
#include <string_view>

#include "regex/program.h"

namespace korlo::regex {

// The same contract and results as pike_search.
bool dfa_search(const Program& prog, std::string_view text, std::size_t from, SearchMode mode,
                Match* out);

// A number no other Program of this process gets: the key of its per-thread DFA cache.
std::uint64_t next_program_id();

// Bytes of DFA states this thread holds right now (release_search_caches drops them).
std::size_t search_cache_bytes() noexcept;

}  // namespace korlo::regex
