// The risk score. Sums in the order given, each product rounded on its own, exactly as
// written (no contraction into fused multiply-adds), so the score is the same bit for bit
// on every machine.
#include "risk_score.h"

namespace korlo {

double severity_weight(std::string_view word) noexcept {
  if (word == "critical") return 0.6;
  if (word == "high") return 0.35;
  if (word == "medium") return 0.15;
  if (word == "low") return 0.05;
  if (word == "info") return 0.0;
  return 0.1;
}

double risk_score(const std::vector<std::pair<std::string, std::uint64_t>>& counts) noexcept {
  double sum = 0.0;
  for (const auto& [word, count] : counts) {
    double product = severity_weight(word) * static_cast<double>(count);
    sum += product;
  }
  return sum < 1.0 ? sum : 1.0;
}

}  // namespace korlo
