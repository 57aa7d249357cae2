// The line-rule scanner's plan: the literal pass's candidates, in visiting order.
#include "regex/line_rules.h"

#include <string.h>

#include <algorithm>

namespace korlo::regex {

// Builds the list of lines each pattern must be tried on, so that scan visits few lines. The
// constructors close the list of group starts with the pattern count and note which groups are
// screened throughout. For each text, plan merges the literal pass's candidates with those of
// whole-text searches under one shared budget, then sorts them. When it returns false, scan
// ignores candidates and walks the lines itself.
LineRuleSet::LineRuleSet(std::optional<LiteralScan> pass, std::vector<std::uint32_t> group_starts,
                         std::vector<const Regex*> whole)
    : pass_(std::move(pass)), whole_(std::move(whole)), starts_(std::move(group_starts)) {
  fully_screened_.reserve(starts_.size());
  for (std::size_t g = 0; g + 1 < starts_.size(); ++g) {
    bool all = true;
    for (std::uint32_t p = starts_[g]; p < starts_[g + 1]; ++p) all = all && screens(p);
    fully_screened_.push_back(all);
  }
}

// The temporary pointer vector lives until the delegated constructor returns, so the span over it
// stays valid.
LineRuleSet::LineRuleSet(const std::vector<std::vector<Literal>>& literals, std::vector<std::uint32_t> group_starts,
                         LiteralScan::Placement placement, std::vector<const Regex*> whole)
    : LineRuleSet(std::span<const std::vector<Literal>* const>(LiteralScan::pointers_to(literals)),
                  std::move(group_starts), placement, std::move(whole)) {}

LineRuleSet::LineRuleSet(std::span<const std::vector<Literal>* const> literals, std::vector<std::uint32_t> group_starts,
                         LiteralScan::Placement placement, std::vector<const Regex*> whole)
    : LineRuleSet(LiteralScan(literals, LiteralScan::Method::kAuto, placement), [&] {
        // The closing entry gives the last group an end: starts 0, 2 with five patterns become 0,
        // 2, 5.
        group_starts.push_back(static_cast<std::uint32_t>(literals.size()));
        return std::move(group_starts);
      }(), [&] {
        // Only patterns the literal pass cannot screen are searched whole.
        for (std::size_t p = 0; p < whole.size(); ++p) {
          // A pattern with literals searched whole as well would get its lines listed twice.
          if (p >= literals.size() || !literals[p]->empty()) whole[p] = nullptr;
        }
        return std::move(whole);
      }()) {}

LineRuleSet LineRuleSet::without_pass(std::size_t pattern_count, std::vector<std::uint32_t> group_starts) {
  group_starts.push_back(static_cast<std::uint32_t>(pattern_count));
  return LineRuleSet(std::nullopt, std::move(group_starts), {});
}

std::uint32_t LineRuleSet::group_of(std::uint32_t p) const noexcept {
  // With starts 0, 2, 5, pattern 2 gives index 2, less 1: group 1.
  return static_cast<std::uint32_t>(std::upper_bound(starts_.begin(), starts_.end(), p) - starts_.begin() - 1);
}

bool LineRuleSet::whole_text_candidates(std::string_view content, std::uint32_t p, SearchCache& cache,
                                        std::vector<LineCandidate>& out, std::size_t stop_at) const {
  const Regex& re = *whole_[p];
  const char* const text = content.data();
  std::size_t at = 0, counted = 0, line_start = 0;
  std::uint64_t line = 1;
  while (at < content.size()) {
    const auto m = re.find_at(content, at, cache);
    if (!m) break;
    // The lines up to the match; each byte is counted once.
    for (const char* b = text + counted; const void* q = memchr(b, '\n', static_cast<std::size_t>(text + m->start - b));) {
      ++line;
      b = static_cast<const char*>(q) + 1;
      line_start = static_cast<std::size_t>(b - text);
    }
    counted = m->start;
    // `out` already holds the pass's candidates, so they count towards the limit too.
    if (out.size() >= stop_at) return false;
    out.push_back(LineCandidate{line_start, line, p});
    // The match holds no line feed: the next line starts after the first one past it.
    const std::size_t nl = content.find('\n', m->end);
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return true;
}

bool LineRuleSet::plan(std::string_view content, std::vector<LineCandidate>& out, const std::vector<bool>* skip,
                       SearchCache* cache) const {
  if (!pass_) return false;
  const std::size_t budget = LiteralScan::candidate_budget(content.size());
  bool fits = pass_->candidates(content, out, budget);
  for (std::uint32_t p = 0; fits && p < whole_.size(); ++p) {
    if (whole_[p] == nullptr || (skip != nullptr && (*skip)[p])) continue;
    if (cache == nullptr) {
      // scan takes these patterns as screened, so leaving out their candidates would lose matches.
      fits = false;
    } else {
      fits = whole_text_candidates(content, p, *cache, out, budget);
    }
  }
  if (!fits) {
    // Swapping releases the memory, which clear() would keep.
    std::vector<LineCandidate>().swap(out);
    return false;
  }
  // scan reads the candidates with one forward cursor, so one out of order would be missed.
  std::sort(out.begin(), out.end(), [this](const LineCandidate& a, const LineCandidate& b) {
    const std::uint32_t ga = group_of(a.pattern), gb = group_of(b.pattern);
    return ga != gb ? ga < gb : a.line != b.line ? a.line < b.line : a.pattern < b.pattern;
  });
  return true;
}

}  // namespace korlo::regex
