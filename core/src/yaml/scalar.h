// How reader messages name a scalar that stands where something else was wanted:
// the type that YAML resolves the scalar to, together with its value.
#pragma once

#include <string>
#include <string_view>

namespace korlo::yaml {

// The explicit tags that decide a scalar's type whatever its style. Any other tag
// (a local one such as "!x", or one a %TAG directive moved) leaves the scalar
// resolved by its style, as if it had none.
enum class ScalarTag : unsigned char { kNone, kString, kInteger, kFloat, kBoolean, kNull };

// The tag among those above that libyaml's full tag text `tag` names; kNone for
// none (nullptr) and every other tag.
ScalarTag scalar_tag(const char* tag);

// The "found" part of an "invalid type" message for a scalar with text `value`.
// Untagged, only plain scalars are resolved ("unit value", "boolean `true`",
// "integer `31`", "floating point `1.5`"); any other style, and plain text that is
// none of those, is a string, quoted as by `quote_string`. A tag names its own type
// in any style ("!!int '7'" is the integer 7, "!!str 5" the string "5"); a value
// that is not of its tag's type is named as the string it is written as.
std::string describe_scalar(std::string_view value, bool plain, ScalarTag tag = ScalarTag::kNone);

// `v` in plain decimal notation with the fewest digits that read back to `v`, ".0"
// added when there is no fractional part; "inf", "-inf" and "NaN" otherwise.
std::string format_float(double v);

// `s` in double quotes, with \" \\ \n \r \t escaped and every other control
// character written \u{hex} (lower case, no leading zeros).
std::string quote_string(std::string_view s);

}  // namespace korlo::yaml
