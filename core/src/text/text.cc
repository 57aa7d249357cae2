// UTF-8 helpers, White_Space trimming and line splitting shared by the whole core.
#include "text/text.h"

#include <cstring>

namespace korlo::text {

// Decodes and encodes UTF-8 and builds counting, validation, trimming and line cutting on top. The
// walks advance by the length decode_utf8 returns, which is at least 1 even for malformed input,
// so they end on arbitrary bytes. decode_utf8 reads its first byte unchecked: pos must be below
// s.size(). Trimming and line functions return views into the caller's text, which must outlive
// them; no state is shared between calls.
Decoded decode_utf8(std::string_view s, std::size_t pos) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  std::size_t avail = s.size() - pos;
  unsigned char c = p[0];
  if (c < 0x80) return {c, 1};
  std::size_t len;
  char32_t cp;
  char32_t min;
  // C0 and C1 could only start overlong forms, and F5 and above would pass U+10FFFF, so they fall
  // to the error case with stray continuation bytes.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  if (avail < len) return {0xFFFD, 1};
  for (std::size_t i = 1; i < len; ++i) {
    if (!is_utf8_continuation(p[i])) return {0xFFFD, 1};
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // The lead byte alone does not rule these out: E0 80 80 gives 0, below the minimum of 0x800; ED
  // A0 80 gives the surrogate D800; F4 90 80 80 gives 0x110000.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
  return {cp, len};
}

std::size_t encode_utf8(char32_t cp, char* out) noexcept {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  // U+2014 takes this branch and becomes E2 80 94. The value is not checked, so a surrogate would
  // be written as three bytes that decode_utf8 rejects.
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

void append_utf8(std::string& out, char32_t cp) {
  char buf[4];
  out.append(buf, encode_utf8(cp, buf));
}

std::size_t char_count(std::string_view s) noexcept {
  std::size_t n = 0;
  // Each malformed byte counts as one character, so the count equals the length of to_u32 for the
  // same text.
  for (std::size_t i = 0; i < s.size(); i += decode_utf8(s, i).len) ++n;
  return n;
}

bool is_valid_utf8(std::string_view s) noexcept {
  for (std::size_t i = 0; i < s.size();) {
    Decoded d = decode_utf8(s, i);
    if (d.cp == 0xFFFD && d.len == 1) return false;  // a real U+FFFD takes three bytes
    i += d.len;
  }
  return true;
}

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  // A character takes at least one byte, so the byte count is enough room.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    Decoded d = decode_utf8(s, i);
    out.push_back(d.cp);
    i += d.len;
  }
  return out;
}

bool is_white_space(char32_t cp) noexcept {
  // The White_Space property list is short and stable; a switch beats a table lookup.
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005:
    case 0x2006: case 0x2007: case 0x2008: case 0x2009: case 0x200A:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return false;
  }
}

std::string_view trim_white_space(std::string_view s) noexcept {
  std::size_t b = 0;
  while (b < s.size()) {
    Decoded d = decode_utf8(s, b);
    if (!is_white_space(d.cp)) break;
    b += d.len;
  }
  std::size_t e = s.size();
  while (e > b) {
    std::size_t start = e - 1;
    while (start > b && is_utf8_continuation(static_cast<unsigned char>(s[start]))) --start;
    Decoded d = decode_utf8(s, start);
    // The step back may cross stray continuation bytes. In 20 80 it reaches the space, whose
    // length of 1 does not end at e, so trimming stops and the malformed byte is kept.
    if (start + d.len != e || !is_white_space(d.cp)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

std::size_t floor_char_boundary(std::string_view s, std::size_t limit) noexcept {
  // Returning here keeps s[limit] in range below. That byte is the first one cut off: in C3 A9 a
  // limit of 1 points at a continuation byte and moves back to 0.
  if (limit >= s.size()) return s.size();
  while (limit > 0 && is_utf8_continuation(static_cast<unsigned char>(s[limit]))) --limit;
  return limit;
}

std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> lines;
  LineIterator it(s);
  std::string_view line;
  std::size_t n;
  while (it.next(line, n)) lines.push_back(line);
  return lines;
}

std::string_view line_at(std::string_view s, std::size_t start) noexcept {
  const void* lf = std::memchr(s.data() + start, '\n', s.size() - start);
  // Without a line feed a final '\r' belongs to the line and stays.
  if (lf == nullptr) return s.substr(start);
  std::size_t end = static_cast<std::size_t>(static_cast<const char*>(lf) - s.data());
  // On an empty line end equals start, and the byte before it belongs to the previous line, so it
  // must not be looked at.
  if (end > start && s[end - 1] == '\r') --end;
  return s.substr(start, end - start);
}

}  // namespace korlo::text
