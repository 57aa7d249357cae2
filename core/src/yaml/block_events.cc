// The direct collector for rule files in plain block style. It takes a text line by
// line and gives libyaml's events with libyaml's marks, for a narrow form only:
//   - printable ASCII and line feeds, no directives, document markers, anchors,
//     aliases, tags, explicit keys, block scalars or flow mappings;
//   - block sequences of "- " entries holding a one-line value or a mapping that
//     starts on the entry's line;
//   - block mappings with keys [A-Za-z_][A-Za-z0-9_-]* followed by ": " or the line
//     end; a value on the key's line, or a block node on the lines below (more
//     indented, or a sequence whose dashes stand at the key's column);
//   - one-line scalars (plain, single or double quoted with the simple escapes) and
//     one-line flow sequences of quoted or simple plain scalars;
//   - comments and blank lines anywhere.
// Whatever does not fit exactly, errors included, is refused and left to libyaml.
//
// Marks, as libyaml sets them: a collection starts at its first dash, key or "[", a
// scalar at its first character or opening quote. A flow sequence ends at its "]";
// a block collection ends at the first token after it, which is the first character
// of the next line that is not blank or a comment. At the end of the text, the
// collections to the right of where the last line ends close there, the others at
// column 0 of the line after it.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "yaml/events.h"

namespace korlo::yaml {
namespace {

// Block collections nest this deep at most here; rule files need four levels.
constexpr std::size_t kMaxDepth = 16;

// Longer keys are left to libyaml, which drops a simple key after 1024 characters.
constexpr std::size_t kMaxKey = 128;

// What a character may be, one bit a class.
enum : unsigned char {
  kKeyStart = 1,  // the first character of a key
  kKeyRest = 2,  // any other character of a key
  kPlainStart = 4,  // the first character of a plain scalar in block context
  kFlowPlainStart = 8,  // the first character of a plain scalar in a flow sequence
  kFlowPlain = 16,  // any other character of one
  kPlainStop = 32,  // what a plain scalar in block context has to look at: " ", "#", ":"
};

constexpr std::array<unsigned char, 256> kClasses = [] {
  std::array<unsigned char, 256> t{};
  auto add = [&t](std::string_view chars, unsigned char bits) {
    for (char c : chars) t[static_cast<unsigned char>(c)] |= bits;
  };
  constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  constexpr std::string_view kDigits = "0123456789";
  add(kLetters, kKeyStart | kKeyRest | kFlowPlainStart | kFlowPlain);
  add(kDigits, kKeyRest | kFlowPlainStart | kFlowPlain);
  add("_", kKeyStart | kKeyRest);
  add("-", kKeyRest);
  // Plain scalars inside flow sequences: a few characters that mean nothing there.
  add("_\\($^", kFlowPlainStart);
  add("_.-/\\$()+=~^", kFlowPlain);
  add(" #:", kPlainStop);
  // A plain scalar in block context may start with any printable character but a
  // space and the indicators.
  for (int c = 0x21; c < 0x7f; ++c) {
    if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(static_cast<char>(c)) == std::string_view::npos) {
      t[c] |= kPlainStart;
    }
  }
  return t;
}();

bool is(char c, unsigned char classes) { return (kClasses[static_cast<unsigned char>(c)] & classes) != 0; }

// Whether `text` holds only printable ASCII and line feeds. Sixteen bytes at a time:
// this runs over every byte of the text, before anything else does. Taken as signed,
// the bytes from 0x80 up are below 0x20 with the control characters.
bool printable(std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  typedef signed char Bytes __attribute__((vector_size(16)));
  Bytes bad{};
  for (; i + 16 <= n; i += 16) {
    Bytes b;
    std::memcpy(&b, p + i, 16);
    bad |= ((b < 0x20) & (b != '\n')) | (b == 0x7f);
  }
  signed char any = 0;
  for (int k = 0; k < 16; ++k) any |= bad[k];
  for (; i < n; ++i) {
    const auto c = static_cast<signed char>(p[i]);
    any |= static_cast<signed char>((c < 0x20 && c != '\n') || c == 0x7f);
  }
  return any == 0;
}

// The first position from `pos` on that does not hold a space (or `size`), eight bytes
// at a time: lines start with their indent.
std::size_t skip_indent(const char* data, std::size_t pos, std::size_t size) {
  constexpr std::uint64_t kSpaces = 0x2020202020202020;
  for (; pos + 8 <= size; pos += 8) {
    std::uint64_t w;
    std::memcpy(&w, data + pos, 8);
    w ^= kSpaces;
    if (w != 0) {
      const int bits = std::endian::native == std::endian::little ? std::countr_zero(w) : std::countl_zero(w);
      return pos + static_cast<std::size_t>(bits / 8);
    }
  }
  while (pos < size && data[pos] == ' ') ++pos;
  return pos;
}

// The UTF-8 text of the double-quoted escape `\c`, or nothing for those left to libyaml.
std::string_view escaped(char c) {
  switch (c) {
    case '0': return std::string_view("\0", 1);
    case 'a': return "\a";
    case 'b': return "\b";
    case 't': return "\t";
    case 'n': return "\n";
    case 'v': return "\v";
    case 'f': return "\f";
    case 'r': return "\r";
    case 'e': return "\x1b";
    case ' ': return " ";
    case '"': return "\"";
    case '/': return "/";
    case '\\': return "\\";
    case 'N': return "\xc2\x85";
    case '_': return "\xc2\xa0";
    case 'L': return "\xe2\x80\xa8";
    case 'P': return "\xe2\x80\xa9";
    default: return {};
  }
}

// One pass over the text: the current line is the next one that holds a token, found
// when the one before it has been read.
class BlockCollector {
 public:
  BlockCollector(std::string_view text, Document& doc) : text_(text), doc_(doc) {}

  bool run() {
    if (!printable(text_)) return false;
    const std::size_t last_feed = text_.rfind('\n');
    last_width_ = last_feed == std::string_view::npos ? text_.size() : text_.size() - last_feed - 1;
    advance();
    if (!more_) return false;
    // About one event for every eight bytes of a rule file; more only grow the vector.
    doc_.events.reserve(text_.size() / 8 + 16);
    // Values are written to a buffer that is not cleared first, then copied at once.
    // None is longer than the text it is written as, but for the escapes \L and \P:
    // three bytes for two.
    const auto buffer = std::make_unique_for_overwrite<char[]>(text_.size() + text_.size() / 2 + 1);
    base_ = buffer.get();
    out_ = base_;
    if (!node(0) || more_) return false;
    doc_.values.assign(base_, written());
    doc_.stream_ended = true;
    return true;
  }

 private:
  // Moves to the next line that holds a token (not blank, not a comment), or past
  // the last line, which sets where the stream ends.
  void advance() {
    const char* const data = text_.data();
    const std::size_t size = text_.size();
    std::size_t begin = next_;
    std::size_t number = next_number_;
    if (begin > size) {  // the current line was the last one
      finish(number - 1);
      return;
    }
    for (;; ++number) {
      const std::size_t first = skip_indent(data, begin, size);
      std::size_t end = first;
      if (first < size && data[first] != '\n') {
        const void* feed = std::memchr(data + first, '\n', size - first);
        end = feed == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(feed) - data);
        if (data[first] != '#') {
          more_ = true;
          row_ = std::string_view(data + begin, end - begin);
          indent_ = first - begin;
          number_ = number;
          next_ = end + 1;
          next_number_ = number + 1;
          return;
        }
      }
      if (end == size) {
        finish(number);
        return;
      }
      begin = end + 1;
    }
  }

  // No line with a token is left; `last` is the number of the last line.
  void finish(std::size_t last) {
    more_ = false;
    last_line_ = last;
    // The stream ends at the start of the line after the last one.
    end_line_ = last_width_ == 0 ? last : last + 1;
  }

  // A "- " entry at `col` of the current line.
  bool entry_at(std::size_t col) const {
    return more_ && indent_ == col && col + 1 < row_.size() && row_[col] == '-' && row_[col + 1] == ' ';
  }

  // The length of the key at `col` of the current line (its ":" follows, then a space
  // or the line end), or 0.
  std::size_t key_at(std::size_t col) const {
    const std::string_view r = row_;
    if (col >= r.size() || !is(r[col], kKeyStart)) return 0;
    std::size_t end = col + 1;
    while (end < r.size() && is(r[end], kKeyRest)) ++end;
    if (end == r.size() || r[end] != ':' || end - col > kMaxKey) return 0;
    if (end + 1 < r.size() && r[end + 1] != ' ') return 0;
    return end - col;
  }

  std::size_t skip_spaces(std::size_t pos) const {
    while (pos < row_.size() && row_[pos] == ' ') ++pos;
    return pos;
  }

  std::size_t push(Kind kind, std::size_t column) {
    doc_.events.push_back({kind, false, ScalarTag::kNone, number_, column, kNoEvent, 0, 0});
    return doc_.events.size() - 1;
  }

  void push_scalar(std::size_t column, bool plain, std::size_t value_begin) {
    doc_.events.push_back(
        {Kind::kScalar, plain, ScalarTag::kNone, number_, column, kNoEvent, value_begin, written() - value_begin});
  }

  // The bytes of values written so far.
  std::size_t written() const { return static_cast<std::size_t>(out_ - base_); }

  void put(const char* bytes, std::size_t size) {
    std::memcpy(out_, bytes, size);
    out_ += size;
  }

  // A scalar whose text stands as written from `begin` to `end` of the current line.
  void push_verbatim(std::size_t begin, std::size_t end) {
    const std::size_t value_begin = written();
    put(row_.data() + begin, end - begin);
    push_scalar(begin, true, value_begin);
  }

  // Ends the block collection at column `col` that `start` opened, at the next token.
  void close_block(std::size_t start, Kind kind, std::size_t col) {
    doc_.events[start].link = doc_.events.size();
    std::size_t line = end_line_;
    std::size_t column = 0;
    if (more_) {
      line = number_;
      column = indent_;
    } else if (col > last_width_) {
      line = last_line_;
      column = last_width_;
    }
    doc_.events.push_back({kind, false, ScalarTag::kNone, line, column, kNoEvent, 0, 0});
  }

  // The block node whose first line is the current one, at its indent.
  bool node(std::size_t depth) {
    const std::size_t col = indent_;
    return entry_at(col) ? sequence(col, depth) : mapping(col, depth);
  }

  // A block sequence whose first "- " is at `col` of the current line.
  bool sequence(std::size_t col, std::size_t depth) {
    if (depth >= kMaxDepth) return false;
    const std::size_t start = push(Kind::kSeqStart, col);
    do {
      const std::size_t pos = skip_spaces(col + 2);
      if (pos == row_.size()) return false;
      if (key_at(pos) != 0) {
        if (!mapping(pos, depth + 1)) return false;
      } else if (!value(pos)) {
        return false;
      }
    } while (entry_at(col));
    close_block(start, Kind::kSeqEnd, col);
    return true;
  }

  // A block mapping whose first key is at `col` of the current line.
  bool mapping(std::size_t col, std::size_t depth) {
    if (depth >= kMaxDepth) return false;
    const std::size_t start = push(Kind::kMapStart, col);
    do {
      const std::size_t length = key_at(col);
      if (length == 0) return false;
      push_verbatim(col, col + length);
      const std::size_t pos = skip_spaces(col + length + 1);
      if (pos < row_.size() && row_[pos] != '#') {
        if (!value(pos)) return false;
        continue;
      }
      // The value is the block node below; an empty one is left to libyaml.
      advance();
      if (!more_) return false;
      if (indent_ > col) {
        if (!node(depth + 1)) return false;
      } else if (entry_at(col)) {
        if (!sequence(col, depth + 1)) return false;
      } else {
        return false;
      }
    } while (more_ && indent_ == col && !entry_at(col));
    close_block(start, Kind::kMapEnd, col);
    return true;
  }

  // A value on the current line from `pos` to its end, where a comment may follow.
  bool value(std::size_t pos) {
    std::size_t end = 0;
    switch (row_[pos]) {
      case '[': end = flow_sequence(pos); break;
      case '\'': end = single_quoted(pos); break;
      case '"': end = double_quoted(pos); break;
      default: end = plain(pos); break;
    }
    if (end == 0) return false;
    const std::size_t rest = skip_spaces(end);
    if (rest < row_.size() && (row_[rest] != '#' || rest == end)) return false;
    advance();
    return true;
  }

  // The end of the plain scalar at `pos`, which runs to the line end or to a comment,
  // spaces before them not counted; 0 for one that holds ": " or ends in ":".
  std::size_t plain(std::size_t pos) {
    const std::string_view r = row_;
    if (!is(r[pos], kPlainStart)) return 0;
    std::size_t last = pos;  // after the last character that is not a space
    for (std::size_t end = pos; end < r.size(); ++end) {
      if (!is(r[end], kPlainStop)) {
        last = end + 1;
        continue;
      }
      const char c = r[end];
      if (c == ' ') continue;
      if (c == '#' && r[end - 1] == ' ') break;
      if (c == ':' && (end + 1 == r.size() || r[end + 1] == ' ')) return 0;
      last = end + 1;
    }
    // A following line more indented than the enclosing block continues the
    // scalar; the grammar here never accepts such a line, so the text is refused then.
    push_verbatim(pos, last);
    return last;
  }

  // The end of the single-quoted scalar at `pos` (after its closing quote), or 0.
  std::size_t single_quoted(std::size_t pos) {
    const std::string_view r = row_;
    const std::size_t value_begin = written();
    std::size_t i = pos + 1;
    for (;;) {
      const std::size_t quote = r.find('\'', i);
      if (quote == std::string_view::npos) return 0;
      put(r.data() + i, quote - i);
      i = quote + 1;
      if (i == r.size() || r[i] != '\'') break;
      *out_++ = '\'';  // '' stands for one quote
      ++i;
    }
    push_scalar(pos, false, value_begin);
    return i;
  }

  // The first backslash in `r` from `begin` to `end`, or `end`.
  static std::size_t find_backslash(std::string_view r, std::size_t begin, std::size_t end) {
    const void* found = std::memchr(r.data() + begin, '\\', end - begin);
    return found == nullptr ? end : static_cast<std::size_t>(static_cast<const char*>(found) - r.data());
  }

  // The end of the double-quoted scalar at `pos` (after its closing quote), or 0.
  std::size_t double_quoted(std::size_t pos) {
    const std::string_view r = row_;
    const std::size_t value_begin = written();
    std::size_t i = pos + 1;
    // A line without a quote after the opening one never holds the closing one.
    std::size_t quote = r.find('"', i);
    for (;;) {
      if (quote == std::string_view::npos) return 0;
      const std::size_t stop = find_backslash(r, i, quote);
      put(r.data() + i, stop - i);
      if (stop == quote) {
        i = quote + 1;
        break;
      }
      if (stop + 1 == r.size()) return 0;  // the line break escaped
      const std::string_view text = escaped(r[stop + 1]);
      if (text.empty()) return 0;
      put(text.data(), text.size());
      i = stop + 2;
      if (i > quote) quote = r.find('"', i);  // that quote was escaped
    }
    push_scalar(pos, false, value_begin);
    return i;
  }

  // The end of the flow sequence at `pos` (after its "]"), or 0.
  std::size_t flow_sequence(std::size_t pos) {
    const std::string_view r = row_;
    const std::size_t start = push(Kind::kSeqStart, pos);
    std::size_t i = skip_spaces(pos + 1);
    if (i < r.size() && r[i] != ']') {
      for (;;) {
        if (i == r.size()) return 0;
        if (r[i] == '\'') {
          i = single_quoted(i);
        } else if (r[i] == '"') {
          i = double_quoted(i);
        } else if (is(r[i], kFlowPlainStart)) {
          std::size_t end = i + 1;
          while (end < r.size() && is(r[end], kFlowPlain)) ++end;
          push_verbatim(i, end);
          i = end;
        } else {
          return 0;
        }
        if (i == 0) return 0;
        i = skip_spaces(i);
        if (i == r.size() || r[i] != ',') break;
        i = skip_spaces(i + 1);
      }
    }
    if (i == r.size() || r[i] != ']') return 0;
    doc_.events[start].link = doc_.events.size();
    push(Kind::kSeqEnd, i);
    return i + 1;
  }

  std::string_view text_;
  Document& doc_;
  // The current line: its text without the line feed, the column of its first
  // character, its number; whether there is one at all.
  std::string_view row_;
  std::size_t indent_ = 0;
  std::size_t number_ = 0;
  bool more_ = false;
  std::size_t next_ = 0;  // where the line after it begins, and its number
  std::size_t next_number_ = 0;
  std::size_t last_line_ = 0;  // the number of the last line and its length
  std::size_t last_width_ = 0;
  std::size_t end_line_ = 0;  // where the stream ends
  char* base_ = nullptr;  // the values, and where the next one goes
  char* out_ = nullptr;
};

}  // namespace

bool collect_block_events(std::string_view text, Document& doc) {
  doc = Document();
  return BlockCollector(text, doc).run();
}

}  // namespace korlo::yaml
