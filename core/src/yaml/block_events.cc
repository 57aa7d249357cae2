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
#include <cstddef>
#include <string_view>
#include <vector>

#include "yaml/events.h"

namespace korlo::yaml {
namespace {

// Block collections nest this deep at most here; rule files need four levels.
constexpr std::size_t kMaxDepth = 16;

// Longer keys are left to libyaml, which drops a simple key after 1024 characters.
constexpr std::size_t kMaxKey = 128;

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_letter(c) || (c >= '0' && c <= '9'); }

bool is_one_of(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

// A plain scalar in block context may start with any printable character but these.
bool starts_plain(char c) { return c != ' ' && !is_one_of(c, "-?:,[]{}#&*!|>'\"%@`"); }

// Plain scalars inside flow sequences: a few characters that mean nothing there.
bool is_flow_plain(char c) { return is_alnum(c) || is_one_of(c, "_.-/\\$()+=~^"); }
bool starts_flow_plain(char c) { return is_alnum(c) || is_one_of(c, "_\\($^"); }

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

class BlockCollector {
 public:
  BlockCollector(std::string_view text, Document& doc) : text_(text), doc_(doc) {}

  bool run() {
    if (!split_lines() || lines_.empty()) return false;
    doc_.events.reserve(4 * lines_.size());
    doc_.values.reserve(text_.size());
    if (!node(0) || at_ != lines_.size()) return false;
    doc_.stream_ended = true;
    return true;
  }

 private:
  // A line that holds a token: its number, its text without the line feed, and the
  // column of its first character.
  struct Line {
    std::size_t number;
    std::string_view text;
    std::size_t indent;
  };

  bool split_lines() {
    for (unsigned char c : text_) {
      if (c != '\n' && (c < 0x20 || c > 0x7e)) return false;
    }
    std::size_t number = 0;
    std::size_t begin = 0;
    for (;; ++number) {
      std::size_t end = text_.find('\n', begin);
      if (end == std::string_view::npos) end = text_.size();
      std::string_view text = text_.substr(begin, end - begin);
      std::size_t indent = text.find_first_not_of(' ');
      if (indent != std::string_view::npos && text[indent] != '#') lines_.push_back({number, text, indent});
      if (end == text_.size()) break;
      begin = end + 1;
    }
    // The stream ends at the start of the line after the last one.
    last_line_ = number;
    last_width_ = text_.size() - begin;
    end_line_ = last_width_ == 0 ? number : number + 1;
    return true;
  }

  std::string_view row() const { return lines_[at_].text; }

  bool more() const { return at_ < lines_.size(); }

  // A "- " entry at `col` of the current line.
  bool entry_at(std::size_t col) const {
    return more() && lines_[at_].indent == col && row().substr(col, 2) == "- ";
  }

  // The length of the key at `col` of the current line (its ":" follows, then a space
  // or the line end), or 0.
  std::size_t key_at(std::size_t col) const {
    std::string_view r = row();
    if (col >= r.size() || !(is_letter(r[col]) || r[col] == '_')) return 0;
    std::size_t end = col + 1;
    while (end < r.size() && (is_alnum(r[end]) || r[end] == '_' || r[end] == '-')) ++end;
    if (end == r.size() || r[end] != ':' || end - col > kMaxKey) return 0;
    if (end + 1 < r.size() && r[end + 1] != ' ') return 0;
    return end - col;
  }

  std::size_t skip_spaces(std::size_t pos) const {
    std::string_view r = row();
    while (pos < r.size() && r[pos] == ' ') ++pos;
    return pos;
  }

  std::size_t push(Kind kind, std::size_t column) {
    doc_.events.push_back({kind, false, ScalarTag::kNone, lines_[at_].number, column, kNoEvent, 0, 0});
    return doc_.events.size() - 1;
  }

  void push_scalar(std::size_t column, bool plain, std::size_t value_begin) {
    doc_.events.push_back({Kind::kScalar, plain, ScalarTag::kNone, lines_[at_].number, column, kNoEvent,
                           value_begin, doc_.values.size() - value_begin});
  }

  // Ends the block collection at column `col` that `start` opened, at the next token.
  void close_block(std::size_t start, Kind kind, std::size_t col) {
    doc_.events[start].link = doc_.events.size();
    std::size_t line = end_line_;
    std::size_t column = 0;
    if (more()) {
      line = lines_[at_].number;
      column = lines_[at_].indent;
    } else if (col > last_width_) {
      line = last_line_;
      column = last_width_;
    }
    doc_.events.push_back({kind, false, ScalarTag::kNone, line, column, kNoEvent, 0, 0});
  }

  // The block node whose first line is the current one, at its indent.
  bool node(std::size_t depth) {
    const std::size_t col = lines_[at_].indent;
    return entry_at(col) ? sequence(col, depth) : mapping(col, depth);
  }

  // A block sequence whose first "- " is at `col` of the current line.
  bool sequence(std::size_t col, std::size_t depth) {
    if (depth >= kMaxDepth) return false;
    const std::size_t start = push(Kind::kSeqStart, col);
    do {
      const std::size_t pos = skip_spaces(col + 2);
      if (pos == row().size()) return false;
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
      const std::size_t value_begin = doc_.values.size();
      doc_.values.append(row().substr(col, length));
      push_scalar(col, true, value_begin);
      const std::size_t pos = skip_spaces(col + length + 1);
      if (pos < row().size() && row()[pos] != '#') {
        if (!value(pos)) return false;
        continue;
      }
      // The value is the block node below; an empty one is left to libyaml.
      ++at_;
      if (!more()) return false;
      if (lines_[at_].indent > col) {
        if (!node(depth + 1)) return false;
      } else if (entry_at(col)) {
        if (!sequence(col, depth + 1)) return false;
      } else {
        return false;
      }
    } while (more() && lines_[at_].indent == col && !entry_at(col));
    close_block(start, Kind::kMapEnd, col);
    return true;
  }

  // A value on the current line from `pos` to its end, where a comment may follow.
  bool value(std::size_t pos) {
    std::string_view r = row();
    std::size_t end = 0;
    switch (r[pos]) {
      case '[': end = flow_sequence(pos); break;
      case '\'': end = single_quoted(pos); break;
      case '"': end = double_quoted(pos); break;
      default: end = plain(pos); break;
    }
    if (end == 0) return false;
    const std::size_t rest = skip_spaces(end);
    if (rest < r.size() && (r[rest] != '#' || rest == end)) return false;
    ++at_;
    return true;
  }

  // The end of the plain scalar at `pos`, which runs to the line end or to a comment,
  // spaces before them not counted; 0 for one that holds ": " or ends in ":".
  std::size_t plain(std::size_t pos) {
    std::string_view r = row();
    if (!starts_plain(r[pos])) return 0;
    std::size_t end = pos;
    std::size_t last = pos;  // after the last character that is not a space
    for (; end < r.size(); ++end) {
      if (r[end] == '#' && r[end - 1] == ' ') break;
      if (r[end] == ':' && (end + 1 == r.size() || r[end + 1] == ' ')) return 0;
      if (r[end] != ' ') last = end + 1;
    }
    // A following line more indented than the enclosing block continues the
    // scalar; the grammar here never accepts such a line, so the text is refused then.
    const std::size_t value_begin = doc_.values.size();
    doc_.values.append(r.substr(pos, last - pos));
    push_scalar(pos, true, value_begin);
    return last;
  }

  // The end of the single-quoted scalar at `pos` (after its closing quote), or 0.
  std::size_t single_quoted(std::size_t pos) {
    std::string_view r = row();
    const std::size_t value_begin = doc_.values.size();
    std::size_t i = pos + 1;
    for (;;) {
      const std::size_t quote = r.find('\'', i);
      if (quote == std::string_view::npos) return 0;
      doc_.values.append(r.substr(i, quote - i));
      i = quote + 1;
      if (i == r.size() || r[i] != '\'') break;
      doc_.values.push_back('\'');  // '' stands for one quote
      ++i;
    }
    push_scalar(pos, false, value_begin);
    return i;
  }

  // The end of the double-quoted scalar at `pos` (after its closing quote), or 0.
  std::size_t double_quoted(std::size_t pos) {
    std::string_view r = row();
    const std::size_t value_begin = doc_.values.size();
    std::size_t i = pos + 1;
    for (;;) {
      const std::size_t stop = r.find_first_of("\"\\", i);
      if (stop == std::string_view::npos) return 0;
      doc_.values.append(r.substr(i, stop - i));
      if (r[stop] == '"') {
        i = stop + 1;
        break;
      }
      if (stop + 1 == r.size()) return 0;  // the line break escaped
      std::string_view text = escaped(r[stop + 1]);
      if (text.empty()) return 0;
      doc_.values.append(text);
      i = stop + 2;
    }
    push_scalar(pos, false, value_begin);
    return i;
  }

  // The end of the flow sequence at `pos` (after its "]"), or 0.
  std::size_t flow_sequence(std::size_t pos) {
    std::string_view r = row();
    const std::size_t start = push(Kind::kSeqStart, pos);
    std::size_t i = skip_spaces(pos + 1);
    if (i < r.size() && r[i] != ']') {
      for (;;) {
        if (i == r.size()) return 0;
        if (r[i] == '\'') {
          i = single_quoted(i);
        } else if (r[i] == '"') {
          i = double_quoted(i);
        } else if (starts_flow_plain(r[i])) {
          const std::size_t value_begin = doc_.values.size();
          std::size_t end = i + 1;
          while (end < r.size() && is_flow_plain(r[end])) ++end;
          doc_.values.append(r.substr(i, end - i));
          push_scalar(i, true, value_begin);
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
  std::vector<Line> lines_;  // the lines that hold tokens
  std::size_t at_ = 0;  // the current one among them
  std::size_t last_line_ = 0;  // the number of the last line and its length
  std::size_t last_width_ = 0;
  std::size_t end_line_ = 0;  // where the stream ends
};

}  // namespace

bool collect_block_events(std::string_view text, Document& doc) {
  doc = Document();
  return BlockCollector(text, doc).run();
}

}  // namespace korlo::yaml
