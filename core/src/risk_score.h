// The risk score: one number from 0.0 to 1.0 for counts of findings per severity word.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korlo {

// What one finding of this severity adds: critical 0.6, high 0.35, medium 0.15, low 0.05,
// info 0.0, and 0.1 for any other word.
double severity_weight(std::string_view word) noexcept;

// The sum of weight × count over the pairs, in their order, capped at 1.0.
double risk_score(const std::vector<std::pair<std::string, std::uint64_t>>& counts) noexcept;

}  // namespace korlo
