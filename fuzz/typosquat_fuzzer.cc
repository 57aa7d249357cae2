// Fuzzes the typosquat check: the first byte picks the threshold, the text up to the first
// NUL is the ecosystem word, the rest the name.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "typosquat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // Small thresholds, plus the two extremes; the check is O(name × entry) above the filter.
  static constexpr std::uint64_t kThresholds[] = {0, 1, 2, 3, 5, 8, 64, ~std::uint64_t{0}};
  std::uint64_t threshold = kThresholds[data[0] & 7];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t nul = rest.find('\0');
  std::string_view ecosystem = nul == std::string_view::npos ? "python" : rest.substr(0, nul);
  std::string_view name = nul == std::string_view::npos ? rest : rest.substr(nul + 1);

  auto detector = korlo::TyposquatDetector::make(threshold);
  korlo::TyposquatResult r = detector.check(name, ecosystem);
  if (r.query != name) __builtin_trap();
  if (r.is_suspect != r.reason.has_value()) __builtin_trap();
  if (!(r.distance >= 0.0 && r.distance <= 1.0)) __builtin_trap();
  if (!r.closest_match && r.distance != 1.0) __builtin_trap();
  (void)korlo::normalize_package_name(name);
  return 0;
}
