// Unicode data the regex dialect needs, drawn from ICU: Perl classes, \p{..} properties
// and simple case folding closed over equivalence classes.
#pragma once

#include <string_view>

#include "regex/ranges.h"

namespace korlo::regex::unicode {

// \d: general category Nd.
const RangeSet& digit();
// \s: the White_Space property.
const RangeSet& space();
// \w: Alphabetic, marks, Nd, Pc and Join_Control.
const RangeSet& word();

bool is_word_char(char32_t c);
// For group names: the Alphabetic property, and general category N.
bool is_alphabetic(char32_t c);
bool is_numeric(char32_t c);

enum class Lookup { kOk, kPropertyNotFound, kValueNotFound };

// \p{name}: a general category, a script or a binary property (names matched loosely:
// case, spaces, '_' and '-' ignored, a leading "is" dropped).
Lookup property(std::string_view name, RangeSet& out);
// \p{name=value} (also name:value).
Lookup property_value(std::string_view name, std::string_view value, RangeSet& out);

// Adds to `set` every code point that is simple-case-fold equivalent to one already in
// it. `set` must be canonical; it is canonical afterwards. Returns the work done (code
// points and ranges visited), for callers that bound it.
std::size_t case_fold(RangeSet& set);
// True when `c` has case variants; `out` then receives c and all of them.
bool case_orbit(char32_t c, RangeSet& out);

}  // namespace korlo::regex::unicode
