// How reader messages name a scalar that stands where something else was wanted:
// the type that YAML resolves the scalar to, together with its value.
#pragma once

#include <string>
#include <string_view>

namespace korlo::yaml {

// The "found" part of an "invalid type" message for a scalar with text `value`.
// Only plain scalars are resolved ("unit value", "boolean `true`", "integer `31`",
// "floating point `1.5`"); any other style, and plain text that is none of those,
// is a string, quoted as by `quote_string`.
std::string describe_scalar(std::string_view value, bool plain);

// `v` in plain decimal notation with the fewest digits that read back to `v`, ".0"
// added when there is no fractional part; "inf", "-inf" and "NaN" otherwise.
std::string format_float(double v);

// `s` in double quotes, with \" \\ \n \r \t escaped and every other control
// character written \u{hex} (lower case, no leading zeros).
std::string quote_string(std::string_view s);

}  // namespace korlo::yaml
