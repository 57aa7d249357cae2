// Reads YAML rule text into rule records over libyaml's event stream, with the
// messages, paths and positions that callers of the rule loader see.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korlo {

// One rule as read from YAML text; it exists only while a text is being loaded.
struct RuleDefinition {
  std::string name;
  std::string description;
  std::string severity;
  std::vector<std::string> patterns;  // regular expressions, in the order written
};

}  // namespace korlo

namespace korlo::yaml {

// Collections may nest this deep; the one that would open the next level ends the
// read with "recursion limit exceeded". libyaml's scanner slows down with the
// square of flow nesting, so the read has to stop before the nesting gets there.
inline constexpr std::size_t kMaxNesting = 1000;

// The rules of the single document in `text`: a sequence of mappings with the keys
// name, description, severity and patterns. On failure, the reader's message (the
// loader puts "YAML parse error: " in front of it). Reading is all or nothing.
std::variant<std::vector<RuleDefinition>, std::string> read_rule_definitions(std::string_view text);

}  // namespace korlo::yaml
