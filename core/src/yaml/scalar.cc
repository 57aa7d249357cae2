// Resolution of plain and tagged scalars to null, booleans, integers and floats, and
// the texts that name them in reader messages.
#include "yaml/scalar.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <system_error>

namespace korlo::yaml {
namespace {

// The match is exact, so "nULL" stays text. Empty text also resolves to null but is not matched
// here; describe_scalar tests value.empty() beside each call.
bool is_null(std::string_view v) { return v == "~" || v == "null" || v == "Null" || v == "NULL"; }

// An empty optional means "not a boolean", which differs from an optional that holds false, so
// callers test it before they dereference it. Words such as "yes" and "off" stay text.
std::optional<bool> parse_bool(std::string_view v) {
  if (v == "true" || v == "True" || v == "TRUE") return true;
  if (v == "false" || v == "False" || v == "FALSE") return false;
  return std::nullopt;
}

// The empty check has to come first, because v[0] on an empty view is undefined.
bool starts_with_sign(std::string_view v) { return !v.empty() && (v[0] == '+' || v[0] == '-'); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A leading zero followed only by digits ("007", "-01") is text, not a number.
bool digits_but_not_number(std::string_view v) {
  // At most one sign is dropped: "--01" still starts with '-' afterwards and fails the next test.
  if (starts_with_sign(v)) v.remove_prefix(1);
  // A lone "0" or "-0" is a number, so zero padding takes at least two characters after the sign.
  if (v.size() <= 1 || v[0] != '0') return false;
  for (char c : v.substr(1)) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// Letters of either case go on from 10, so 'f' is 15 and 'g' is 16. Characters that are no digit
// give 99, above every radix passed in here (8, 10 and 16), so one comparison in parse_magnitude
// refuses both kinds.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// The magnitude written by `digits` in `radix`: at least one digit, no sign, no
// separator, and it must fit 64 bits.
std::optional<std::uint64_t> parse_magnitude(std::string_view digits, int radix) {
  // A bare prefix such as "0x" arrives here as empty text and must not read as 0.
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto max = std::numeric_limits<std::uint64_t>::max();
  for (char c : digits) {
    int d = digit_value(c);
    if (d >= radix) return std::nullopt;
    // Tests for overflow before it happens, since unsigned arithmetic would wrap silently. In
    // radix 10, the value 1844674407370955161 still takes the digit 5, as (max - 5) / 10 equals
    // it; for the digit 6 the quotient is one lower and the number is refused.
    if (value > (max - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(radix)) {
      return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
  }
  return value;
}

// A negative number of at most 2^63 in magnitude.
std::optional<std::int64_t> negate(std::optional<std::uint64_t> magnitude) {
  constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
  if (!magnitude || *magnitude > kMinMagnitude) return std::nullopt;
  // 2^63 does not fit a positive int64_t, so this one value is returned directly instead of being
  // cast and then negated.
  if (*magnitude == kMinMagnitude) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(*magnitude);
}

// Non-negative integers: decimal, "0x" hexadecimal or "0o" octal, one optional "+".
std::optional<std::uint64_t> parse_unsigned(std::string_view v) {
  std::string_view unsigned_part = v;
  if (!unsigned_part.empty() && unsigned_part[0] == '+') unsigned_part.remove_prefix(1);
  for (auto [prefix, radix] : {std::pair{std::string_view("0x"), 16}, std::pair{std::string_view("0o"), 8}}) {
    if (unsigned_part.starts_with(prefix)) {
      std::string_view rest = unsigned_part.substr(2);
      if (starts_with_sign(rest)) return std::nullopt;
      // On failure the text goes on to the decimal parse, which refuses it too, as 'x' and 'o' are
      // no decimal digits. "0x1F" returns 31 here.
      if (auto n = parse_magnitude(rest, radix)) return n;
    }
  }
  // The padding test looks at `v`, the sign test at the text after the "+", so both "+007" and
  // "+-5" are refused.
  if (starts_with_sign(unsigned_part) || digits_but_not_number(v)) return std::nullopt;
  return parse_magnitude(unsigned_part, 10);
}

// Negative integers: "-" then decimal, "0x" hexadecimal or "0o" octal digits.
std::optional<std::int64_t> parse_negative(std::string_view v) {
  for (auto [prefix, radix] : {std::pair{std::string_view("-0x"), 16}, std::pair{std::string_view("-0o"), 8}}) {
    if (v.starts_with(prefix)) {
      // Dropping three characters removes the sign along with the prefix; negate puts the sign
      // back, so "-0x10" gives -16.
      if (auto n = negate(parse_magnitude(v.substr(3), radix))) return n;
    }
  }
  if (digits_but_not_number(v)) return std::nullopt;
  if (v.size() < 2 || !starts_with_sign(v)) return std::nullopt;  // unsigned forms are taken already
  if (v[0] == '+') return std::nullopt;
  // "-0" gets this far and gives the integer 0.
  return negate(parse_magnitude(v.substr(1), 10));
}

// A decimal float: sign, digits with an optional point (at least one digit), an
// optional exponent. Values beyond the double range are refused; values too small
// for it read as zero.
std::optional<double> parse_decimal(std::string_view t) {
  std::size_t i = 0;
  bool negative = false;
  // The sign is read apart from the digits because std::from_chars accepts no leading '+'.
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  const std::size_t mantissa_begin = i;
  std::size_t int_digits = 0;
  std::size_t frac_digits = 0;
  // Decimal exponent of the first non-zero digit, relative to the units place.
  std::optional<std::int64_t> lead;
  while (i < t.size() && is_digit(t[i])) {
    // Counts integer digits from the first non-zero one on: "0120" ends with lead 3, as 120 is
    // 0.12 times 10^3.
    if (!lead && t[i] != '0') lead = 0;
    if (lead) ++*lead;
    ++i, ++int_digits;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    std::int64_t place = 0;
    while (i < t.size() && is_digit(t[i])) {
      --place;
      // Continues the same scale to the right of the point: in "0.05" the 5 stands at place -2, so
      // lead is -1, as 0.05 is 0.5 times 10^-1.
      if (!lead && t[i] != '0') lead = place + 1;
      ++i, ++frac_digits;
    }
  }
  // Refuses ".", "-" and "e5", while "5." and ".5" pass.
  if (int_digits + frac_digits == 0) return std::nullopt;
  std::int64_t exponent = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) exp_negative = t[i++] == '-';
    std::size_t exp_digits = 0;
    while (i < t.size() && is_digit(t[i])) {
      // Stops growing once it reaches 10^9, so a very long exponent cannot overflow; the remaining
      // digits are still consumed.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (t[i] - '0');
      ++i, ++exp_digits;
    }
    if (exp_digits == 0) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  if (i != t.size()) return std::nullopt;

  double value = 0;
  const char* first = t.data() + mantissa_begin;
  auto [end, ec] = std::from_chars(first, t.data() + t.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Either past the largest double or below the smallest one: which, the position
    // of the leading digit tells (the two are hundreds of decades apart).
    if (lead && *lead + exponent > 0) return std::nullopt;
    // "1e-400" has lead 1 and exponent -400, a sum of -399, and becomes zero here; "1e400" sums to
    // 401 and has been refused above.
    value = 0;
  } else if (ec != std::errc() || end != t.data() + t.size()) {
    return std::nullopt;
  }
  // Applies to zero as well: "-0.0" keeps its sign and format_float prints it.
  if (negative) value = -value;
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<double> parse_float(std::string_view v) {
  std::string_view unsigned_part = v;
  if (!unsigned_part.empty() && unsigned_part[0] == '+') {
    unsigned_part.remove_prefix(1);
    // parse_decimal takes a sign of its own, so without this test "+-1.5" would pass.
    if (starts_with_sign(unsigned_part)) return std::nullopt;
  }
  // The "+" is already gone, so "+.inf" counts as infinity; ".nan" is compared with `v` and takes
  // no sign.
  if (unsigned_part == ".inf" || unsigned_part == ".Inf" || unsigned_part == ".INF") {
    return std::numeric_limits<double>::infinity();
  }
  if (v == "-.inf" || v == "-.Inf" || v == "-.INF") return -std::numeric_limits<double>::infinity();
  if (v == ".nan" || v == ".NaN" || v == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  return parse_decimal(unsigned_part);
}

// The integer `v` writes, in decimal, if it is one.
std::optional<std::string> integer_text(std::string_view v) {
  // The unsigned parse covers values up to 2^64 - 1; the signed one then reaches down to -2^63.
  if (auto u = parse_unsigned(v)) return std::to_string(*u);
  if (auto i = parse_negative(v)) return std::to_string(*i);
  return std::nullopt;
}

void append_hex(std::string& out, unsigned value) {
  char buf[8];
  auto res = std::to_chars(buf, buf + sizeof buf, value, 16);
  out.append(buf, res.ptr);
}

}  // namespace

std::string format_float(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  // With no precision given, to_chars writes the fewest digits that read back to v. One digit
  // stands before the point, so the exponent alone tells where the point belongs.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));  // "-d.ddde+XX"

  std::string out;
  if (sci[0] == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  // std::from_chars refuses a leading '+' but reads a '-'.
  if (exp_text[0] == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const int n = static_cast<int>(digits.size());
  // Every digit lies left of the point: 1500 is 1.5e+03, so digits "15" get 3 - 1 = 2 zeros,
  // giving "1500.0".
  if (exponent >= n - 1) {
    out += digits;
    out.append(static_cast<std::size_t>(exponent - (n - 1)), '0');
    out += ".0";
  } else if (exponent >= 0) {
    // The point falls among the digits: 12.5 has digits "125" and exponent 1, so two of them
    // precede it.
    out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
    out += '.';
    out.append(digits, static_cast<std::size_t>(exponent + 1));
  } else {
    out += "0.";
    // 0.0015 is 1.5e-03, so two zeros go between the point and "15".
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
  return out;
}

std::string quote_string(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      // `continue` goes on with the next byte; `break` would only leave the switch, and the byte
      // would be appended once more below.
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    unsigned control = 0x100;  // none
    if (c < 0x20 || c == 0x7F) {
      control = c;
    } else if (c == 0xC2 && i + 1 < s.size()) {
      // U+0080 to U+009F, the second block of control characters.
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        control = next;
        ++i;
      }
    }
    if (control != 0x100) {
      out += "\\u{";
      append_hex(out, control);
      out += '}';
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

ScalarTag scalar_tag(const char* tag) {
  // Building a string_view from a null pointer is undefined, so this test has to come first.
  if (tag == nullptr) return ScalarTag::kNone;
  const std::string_view t(tag);
  constexpr std::string_view kCore = "tag:yaml.org,2002:";
  if (!t.starts_with(kCore)) return ScalarTag::kNone;
  const std::string_view name = t.substr(kCore.size());
  if (name == "str") return ScalarTag::kString;
  if (name == "int") return ScalarTag::kInteger;
  if (name == "float") return ScalarTag::kFloat;
  if (name == "bool") return ScalarTag::kBoolean;
  if (name == "null") return ScalarTag::kNull;
  return ScalarTag::kNone;
}

std::string describe_scalar(std::string_view value, bool plain, ScalarTag tag) {
  switch (tag) {
    case ScalarTag::kNone:
      break;
    case ScalarTag::kString:
      return "string " + quote_string(value);
    case ScalarTag::kNull:
      if (value.empty() || is_null(value)) return "unit value";
      return "string " + quote_string(value);
    case ScalarTag::kBoolean:
      if (auto b = parse_bool(value)) return *b ? "boolean `true`" : "boolean `false`";
      return "string " + quote_string(value);
    case ScalarTag::kInteger:
      if (auto n = integer_text(value)) return "integer `" + *n + "`";
      // Leading zeros make text only where the type is guessed from the text.
      if (digits_but_not_number(value)) {
        // The sign decides the limit, 2^63 for negative and 2^64 - 1 for other values, hence two
        // paths. A tagged "-007" becomes -7.
        const bool negative = value[0] == '-';
        std::string_view digits = starts_with_sign(value) ? value.substr(1) : value;
        if (negative) {
          if (auto i = negate(parse_magnitude(digits, 10))) return "integer `" + std::to_string(*i) + "`";
        } else if (auto u = parse_magnitude(digits, 10)) {
          return "integer `" + std::to_string(*u) + "`";
        }
      }
      return "string " + quote_string(value);
    case ScalarTag::kFloat:
      // Integer text is a float under this tag, so "5" is named `5.0`; zero padding is accepted
      // too, and "007" gives `7.0`.
      if (auto f = parse_float(value)) return "floating point `" + format_float(*f) + "`";
      return "string " + quote_string(value);
  }
  if (plain) {
    if (value.empty() || is_null(value)) return "unit value";
    if (auto b = parse_bool(value)) return *b ? "boolean `true`" : "boolean `false`";
    // Integers go before floats, because parse_float would also take "31" and name it `31.0`. An
    // integer past 64 bits, such as 18446744073709551616, fails here and is named as a float.
    if (auto n = integer_text(value)) return "integer `" + *n + "`";
    if (!digits_but_not_number(value)) {
      if (auto f = parse_float(value)) return "floating point `" + format_float(*f) + "`";
    }
  }
  return "string " + quote_string(value);
}

}  // namespace korlo::yaml
