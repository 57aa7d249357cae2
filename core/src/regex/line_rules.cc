// The line-rule scanner's plan: the literal pass's candidates, in visiting order.
#include "regex/line_rules.h"

#include <algorithm>

namespace korlo::regex {

LineRuleSet::LineRuleSet(std::optional<LiteralScan> pass, std::vector<std::uint32_t> group_starts)
    : pass_(std::move(pass)), starts_(std::move(group_starts)) {
  fully_screened_.reserve(starts_.size());
  for (std::size_t g = 0; g + 1 < starts_.size(); ++g) {
    bool all = true;
    for (std::uint32_t p = starts_[g]; p < starts_[g + 1]; ++p) all = all && screens(p);
    fully_screened_.push_back(all);
  }
}

LineRuleSet::LineRuleSet(const std::vector<std::vector<Literal>>& literals, std::vector<std::uint32_t> group_starts,
                         LiteralScan::Placement placement)
    : LineRuleSet(LiteralScan(literals, LiteralScan::Method::kAuto, placement), [&] {
        group_starts.push_back(static_cast<std::uint32_t>(literals.size()));
        return std::move(group_starts);
      }()) {}

LineRuleSet LineRuleSet::without_pass(std::size_t pattern_count, std::vector<std::uint32_t> group_starts) {
  group_starts.push_back(static_cast<std::uint32_t>(pattern_count));
  return LineRuleSet(std::nullopt, std::move(group_starts));
}

std::uint32_t LineRuleSet::group_of(std::uint32_t p) const noexcept {
  return static_cast<std::uint32_t>(std::upper_bound(starts_.begin(), starts_.end(), p) - starts_.begin() - 1);
}

bool LineRuleSet::plan(std::string_view content, std::vector<LineCandidate>& out) const {
  if (!pass_) return false;
  if (!pass_->candidates(content, out, LiteralScan::candidate_budget(content.size()))) {
    std::vector<LineCandidate>().swap(out);
    return false;
  }
  std::sort(out.begin(), out.end(), [this](const LineCandidate& a, const LineCandidate& b) {
    const std::uint32_t ga = group_of(a.pattern), gb = group_of(b.pattern);
    return ga != gb ? ga < gb : a.line != b.line ? a.line < b.line : a.pattern < b.pattern;
  });
  return true;
}

}  // namespace korlo::regex
