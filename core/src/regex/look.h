// What each zero-width assertion decides, in one place for both engines: the Pike VM asks
// about the text at a position, the lazy DFA about the facts a state and its input symbol
// record, and both get their answers from `look_holds`, so they cannot drift apart.
#pragma once

#include <cstddef>
#include <string_view>

#include "regex/hir.h"

namespace korlo::regex {

inline bool ascii_word(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Whether a Unicode word character ends (starts) at `pos`; a byte of broken UTF-8 is never
// one.
bool word_before(std::string_view t, std::size_t pos);
bool word_after(std::string_view t, std::size_t pos);

// `Facts` answers, for one position: start(), end(); prev_nl(), prev_cr() (the byte before),
// next_nl(), next_cr() (the byte after); word_before_ascii(), word_after_ascii(),
// word_before_unicode(), word_after_unicode(). Each is asked only when the assertion needs it.
template <class Facts>
bool look_holds(Look look, const Facts& f) {
  switch (look) {
    case Look::kStartText:
      return f.start();
    case Look::kEndText:
      return f.end();
    case Look::kStartLine:
      return f.start() || f.prev_nl();
    case Look::kEndLine:
      return f.end() || f.next_nl();
    case Look::kStartLineCrlf:
      return f.start() || f.prev_nl() || (f.prev_cr() && (f.end() || !f.next_nl()));
    case Look::kEndLineCrlf:
      return f.end() || f.next_cr() || (f.next_nl() && (f.start() || !f.prev_cr()));
    case Look::kWordUnicode:
      return f.word_before_unicode() != f.word_after_unicode();
    case Look::kNotWordUnicode:
      return f.word_before_unicode() == f.word_after_unicode();
    case Look::kWordStartUnicode:
      return !f.word_before_unicode() && f.word_after_unicode();
    case Look::kWordEndUnicode:
      return f.word_before_unicode() && !f.word_after_unicode();
    case Look::kWordStartHalfUnicode:
      return !f.word_before_unicode();
    case Look::kWordEndHalfUnicode:
      return !f.word_after_unicode();
    case Look::kWordAscii:
      return f.word_before_ascii() != f.word_after_ascii();
    case Look::kNotWordAscii:
      return f.word_before_ascii() == f.word_after_ascii();
    case Look::kWordStartAscii:
      return !f.word_before_ascii() && f.word_after_ascii();
    case Look::kWordEndAscii:
      return f.word_before_ascii() && !f.word_after_ascii();
    case Look::kWordStartHalfAscii:
      return !f.word_before_ascii();
    case Look::kWordEndHalfAscii:
      return !f.word_after_ascii();
  }
  return false;
}

// The facts read off the text itself, each computed when asked.
struct TextFacts {
  std::string_view t;
  std::size_t pos;
  bool start() const { return pos == 0; }
  bool end() const { return pos == t.size(); }
  bool prev_nl() const { return pos > 0 && t[pos - 1] == '\n'; }
  bool prev_cr() const { return pos > 0 && t[pos - 1] == '\r'; }
  bool next_nl() const { return pos < t.size() && t[pos] == '\n'; }
  bool next_cr() const { return pos < t.size() && t[pos] == '\r'; }
  bool word_before_ascii() const { return pos > 0 && ascii_word(static_cast<unsigned char>(t[pos - 1])); }
  bool word_after_ascii() const { return pos < t.size() && ascii_word(static_cast<unsigned char>(t[pos])); }
  bool word_before_unicode() const { return word_before(t, pos); }
  bool word_after_unicode() const { return word_after(t, pos); }
};

}  // namespace korlo::regex
