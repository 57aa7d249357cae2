// Fuzzes the YAML rule reader: any text either reads into rules or gives a message,
// aliases never make the records grow past the bounds the reader sets, and every text
// the block-style collector takes gives exactly libyaml's events.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "yaml/events.h"
#include "yaml/rule_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  korlo::yaml::Document fast;
  if (korlo::yaml::collect_block_events(text, fast)) {
    korlo::yaml::Document slow;
    if (korlo::yaml::collect_with_libyaml(text, slow) || !(fast == slow)) __builtin_trap();
  }
  auto result = korlo::yaml::read_rule_definitions(text);
  if (auto* message = std::get_if<std::string>(&result)) {
    if (message->empty()) __builtin_trap();
    return 0;
  }
  std::size_t bytes = 0;
  for (const auto& rule : std::get<std::vector<korlo::RuleDefinition>>(result)) {
    bytes += rule.name.size() + rule.description.size() + rule.severity.size();
    for (const auto& p : rule.patterns) bytes += p.size();
  }
  // Text replayed through aliases is held to a hundredfold of the input.
  if (bytes > 101 * (size + 1)) __builtin_trap();
  return 0;
}
