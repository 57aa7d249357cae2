/*
 * Decides whether a Unicode word character touches a byte offset: ASCII bytes are settled through
 * `ascii_word` at once, others only after decoding UTF-8.
 */
#include "regex/look.h"

#include "regex/unicode.h"
#include "text/text.h"

namespace korlo::regex {

bool word_before(std::string_view t, std::size_t pos) {
  if (pos == 0) return false;
  auto c = static_cast<unsigned char>(t[pos - 1]);
  if (c < 0x80) return ascii_word(c);
  // Backs up over at most three continuation bytes, since a UTF-8 character has four at most.
  std::size_t b = pos - 1;
  while (b > 0 && pos - b < 4 && text::is_utf8_continuation(static_cast<unsigned char>(t[b]))) --b;
  text::Decoded d = text::decode_utf8(t, b);
  if (b + d.len != pos) return false;  // not the end of a well-formed character
  return unicode::is_word_char(d.cp);
}

bool word_after(std::string_view t, std::size_t pos) {
  if (pos >= t.size()) return false;
  auto c = static_cast<unsigned char>(t[pos]);
  if (c < 0x80) return ascii_word(c);
  return unicode::is_word_char(text::decode_utf8(t, pos).cp);
}

}  // namespace korlo::regex
