// The risk score: weights per word, order of summing, the cap.
#include "risk_score.h"

#include <gtest/gtest.h>

namespace korlo {
namespace {

TEST(RiskScore, WeightsAndCap) {
  struct Case {
    std::vector<std::pair<std::string, std::uint64_t>> counts;
    double score;
  };
  const Case cases[] = {
      {{}, 0.0},
      {{{"critical", 1}}, 0.6},
      {{{"high", 1}}, 0.35},
      {{{"medium", 2}}, 0.3},
      {{{"low", 1}, {"info", 1000}}, 0.05},
      {{{"High", 1}}, 0.1},  // words are compared exactly
      {{{"", 3}}, 0.1 * 3.0},
      {{{"critical", 1}, {"high", 1}}, 0.95},
      {{{"critical", 2}}, 1.0},
      {{{"low", UINT64_MAX}}, 1.0},
      // Summed in the order given: (a + b) + c and (c + b) + a may differ in the last bit.
      {{{"x", 1}, {"medium", 1}, {"low", 1}}, (0.1 + 0.15) + 0.05},
      {{{"low", 1}, {"medium", 1}, {"x", 1}}, (0.05 + 0.15) + 0.1},
  };
  for (const Case& c : cases) EXPECT_EQ(risk_score(c.counts), c.score);
}

}  // namespace
}  // namespace korlo
