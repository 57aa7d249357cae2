// Public face of the rule dialect's regex engine: compile once, then search any number
// of texts. A compiled Regex is immutable and safe to share between threads.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "regex/simple_pattern.h"

namespace korlo::regex {

struct Match {
  std::size_t start;  // byte offsets into the searched text, [start, end)
  std::size_t end;
};

class Program;  // the compiled form; defined by the engine
class DfaCaches;  // lazy-DFA states per program; defined by the engine

// The search state of one unit of work (a rule scan, an analyzer call): the lazy-DFA states
// built for the programs it searches, at most 16 MiB and 256 programs (the least recently
// used go first). Whoever runs the searches owns one and hands it to each search; it goes
// with its owner, so nothing built from one unit's patterns or texts outlives the unit.
// Every Regex searched with it must outlive it. One thread at a time.
class SearchCache {
 public:
  SearchCache() noexcept;
  SearchCache(SearchCache&&) noexcept;
  SearchCache& operator=(SearchCache&&) noexcept;
  ~SearchCache();
  // Bytes of DFA states held.
  std::size_t bytes() const noexcept;

 private:
  friend class Regex;
  std::unique_ptr<DfaCaches> dfa_;
};

// The search state of the programs compiled from the system's own fixed patterns (the
// built-in rules, the analyzers' patterns), kept by each thread from one unit of work to the
// next so that their automata stay warm. It holds states of those programs only, within the
// bounds of any SearchCache; nothing in it comes from a caller's rules.
SearchCache& compiled_in_cache() noexcept;

class Regex {
 public:
  // Compiles `pattern`. On failure the string holds the full error text, e.g.
  // "regex parse error:\n    (\n    ^\nerror: unclosed group" or
  // "Compiled regex exceeds size limit of 10485760 bytes."
  static std::variant<Regex, std::string> compile(std::string_view pattern);
  // Checks `pattern` exactly as compile does, with the same errors. A pattern of the plain
  // form most rules use (see simple_pattern.h) is only read quickly: its program is built
  // on its first search, once, whichever thread gets there first. For a caller that may
  // search few of its patterns, such as one scan of one text with rules loaded for it.
  static std::variant<Regex, std::string> prepare(std::string_view pattern);

  // What a quick reading of a prepared pattern told (its literals, whether it stays within
  // lines, a run every match holds); null when the pattern was not read that way, which
  // says nothing about it.
  const SimplePattern* quick_reading() const noexcept;

  // Unanchored search: does any match exist anywhere in `text`?
  bool is_match(std::string_view text, SearchCache& cache) const { return is_match_at(text, 0, cache); }
  // Unanchored leftmost-first search: the leftmost match with its extent.
  std::optional<Match> find(std::string_view text, SearchCache& cache) const { return find_at(text, 0, cache); }

  // The same searches over text[start..]: matches begin at or after `start`, while
  // ^, $ and \b still see the whole of `text` around them. Offsets are into `text`.
  bool is_match_at(std::string_view text, std::size_t start, SearchCache& cache) const;
  std::optional<Match> find_at(std::string_view text, std::size_t start, SearchCache& cache) const;

  // One search on its own, with a cache of its own that goes with it.
  bool is_match(std::string_view text) const { return is_match_at(text, 0); }
  std::optional<Match> find(std::string_view text) const { return find_at(text, 0); }
  bool is_match_at(std::string_view text, std::size_t start) const;
  std::optional<Match> find_at(std::string_view text, std::size_t start) const;

  // Bytes of the compiled program, as counted against the size limit (builds it).
  std::size_t compiled_size() const;

  // A copy that never skips ahead by literal prefix or first byte. Skipping must not
  // change any result; tests compare the two.
  Regex without_prefilter() const;
  // A copy that searches with the Pike VM alone, never the lazy DFA. The DFA must not
  // change any result; tests compare the two.
  Regex without_dfa() const;

  Regex(const Regex&) = default;
  Regex(Regex&&) noexcept = default;
  Regex& operator=(const Regex&) = default;
  Regex& operator=(Regex&&) noexcept = default;
  ~Regex();

 private:
  struct Core;  // the program, or what builds it on first use
  explicit Regex(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  const Program& program() const;
  std::shared_ptr<Core> core_;
  bool skips_ = true;
  bool dfa_ = true;
};

}  // namespace korlo::regex
