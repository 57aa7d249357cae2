// Patterns searched line by line in groups (a rule's patterns, or one pattern each): one
// literal pass over the text finds the lines where each pattern may match, and only those
// lines are visited. The rule scan and the package analyzers share it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "regex/literal_scan.h"
#include "regex/regex.h"
#include "text/text.h"

namespace korlo::regex {

class LineRuleSet {
 public:
  // `literals[p]`: texts every match of pattern p needs (empty: none known, so every line
  // is a candidate). `group_starts`: the first pattern of each group, ascending from 0.
  // `whole[p]`, where given and not null: the regex of a pattern without literals whose
  // matches stay within lines (Regex::within_line); its candidate lines are found by
  // searching the whole text with it, which is much faster than searching line by line.
  // It must outlive the set.
  LineRuleSet(const std::vector<std::vector<Literal>>& literals, std::vector<std::uint32_t> group_starts,
              LiteralScan::Placement placement = LiteralScan::Placement::kWeighed,
              std::vector<const Regex*> whole = {});
  // The same, the lists given by reference: literals[p] points to pattern p's.
  LineRuleSet(std::span<const std::vector<Literal>* const> literals, std::vector<std::uint32_t> group_starts,
              LiteralScan::Placement placement = LiteralScan::Placement::kWeighed,
              std::vector<const Regex*> whole = {});
  // The same patterns and groups without a literal pass: every line of every pattern is
  // visited. For texts too small to repay building a pass.
  static LineRuleSet without_pass(std::size_t pattern_count, std::vector<std::uint32_t> group_starts);

  std::size_t pattern_count() const noexcept { return starts_.back(); }
  std::size_t group_count() const noexcept { return starts_.size() - 1; }

  // Calls visit(group, pattern, line_number, line) for every pattern and line where the pattern may
  // match: group by group, within a group line by line, within a line pattern by pattern.
  // Lines are cut as text::LineIterator cuts them. A text with more candidate lines than the
  // pass keeps (hostile text) has every line of every pattern visited, in the same order and
  // in constant memory.
  // `cache` serves the searches of the whole text (none without it).
  template <class Visit>
  void scan(std::string_view content, Visit&& visit, SearchCache* cache = nullptr) const {
    scan(content, visit, nullptr, cache);
  }
  // The same, passing over the patterns p with (*skip)[p] set (and groups with none left).
  template <class Visit>
  void scan(std::string_view content, Visit&& visit, const std::vector<bool>* skip, SearchCache* cache) const;

 private:
  LineRuleSet(std::optional<LiteralScan> pass, std::vector<std::uint32_t> group_starts,
              std::vector<const Regex*> whole);
  bool searched_whole(std::uint32_t p) const noexcept { return p < whole_.size() && whole_[p] != nullptr; }
  bool screens(std::uint32_t p) const noexcept { return (pass_ && pass_->screens(p)) || searched_whole(p); }
  // The candidates, sorted by group, line and pattern; false when the pass cannot be used.
  bool plan(std::string_view content, std::vector<LineCandidate>& out, const std::vector<bool>* skip,
            SearchCache* cache) const;
  // Appends the line of the first match in each line of pattern p, by searching the whole
  // text; false, having stopped, when that would make `out` longer than `stop_at`.
  bool whole_text_candidates(std::string_view content, std::uint32_t p, SearchCache& cache,
                             std::vector<LineCandidate>& out, std::size_t stop_at) const;
  std::uint32_t group_of(std::uint32_t p) const noexcept;

  std::optional<LiteralScan> pass_;
  std::vector<const Regex*> whole_;    // per pattern, or empty
  std::vector<std::uint32_t> starts_;  // per group, then the number of patterns
  std::vector<bool> fully_screened_;   // per group: every pattern of it is screened
};

template <class Visit>
void LineRuleSet::scan(std::string_view content, Visit&& visit, const std::vector<bool>* skip,
                       SearchCache* cache) const {
  std::vector<LineCandidate> cands;
  const bool with_pass = plan(content, cands, skip, cache);
  auto next = cands.cbegin();
  for (std::uint32_t g = 0; g + 1 < starts_.size(); ++g) {
    auto end = next;
    while (end != cands.cend() && group_of(end->pattern) == g) ++end;
    if (skip != nullptr &&
        std::all_of(skip->begin() + starts_[g], skip->begin() + starts_[g + 1], [](bool b) { return b; })) {
      next = end;
      continue;
    }
    if (with_pass && fully_screened_[g]) {
      for (auto c = next; c != end; ++c) {
        if (skip == nullptr || !(*skip)[c->pattern]) visit(g, c->pattern, c->line, text::line_at(content, c->line_start));
      }
    } else {
      // Every line; the screened patterns only where the pass found their literals.
      text::LineIterator it(content);
      std::string_view line;
      std::size_t number;
      auto c = next;
      while (it.next(line, number)) {
        for (std::uint32_t p = starts_[g]; p < starts_[g + 1]; ++p) {
          if (with_pass && screens(p)) {
            if (c == end || c->line != number || c->pattern != p) continue;
            ++c;
          }
          if (skip != nullptr && (*skip)[p]) continue;
          visit(g, p, static_cast<std::uint64_t>(number), line);
        }
      }
    }
    next = end;
  }
}

}  // namespace korlo::regex
