// The text layer: UTF-8 decoding, Unicode White_Space trimming, the shared line
// splitting and character-boundary cuts. Every subsystem uses these instead of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korlo::text {

// One decoded scalar value and the number of bytes it took. Malformed UTF-8 decodes
// as U+FFFD over one byte, so a walk always advances.
struct Decoded {
  char32_t cp;
  std::size_t len;
};

Decoded decode_utf8(std::string_view s, std::size_t pos) noexcept;
// Writes the UTF-8 form of the scalar value `cp` to out[0..4) and returns its length.
std::size_t encode_utf8(char32_t cp, char* out) noexcept;
void append_utf8(std::string& out, char32_t cp);
std::size_t char_count(std::string_view s) noexcept;
// True when every byte belongs to a well-formed UTF-8 sequence.
bool is_valid_utf8(std::string_view s) noexcept;
std::u32string to_u32(std::string_view s);

// True for the characters with the Unicode White_Space property.
bool is_white_space(char32_t cp) noexcept;
std::string_view trim_white_space(std::string_view s) noexcept;

inline bool is_utf8_continuation(unsigned char c) noexcept { return (c & 0xC0) == 0x80; }

// The largest character boundary at or before `limit` (clamped to the size).
std::size_t floor_char_boundary(std::string_view s, std::size_t limit) noexcept;

// Lines end at each "\n"; one "\r" directly before it is dropped; a lone "\r" stays
// in its line; a non-empty tail after the last "\n" is a line; empty text has none.
class LineIterator {
 public:
  explicit LineIterator(std::string_view s) noexcept : s_(s) {}
  // Returns false when no lines remain. Line numbers start at 1.
  bool next(std::string_view& line, std::size_t& number) noexcept {
    if (pos_ >= s_.size()) return false;
    std::size_t nl = s_.find('\n', pos_);
    std::size_t end = nl == std::string_view::npos ? s_.size() : nl;
    std::size_t line_end = end;
    if (nl != std::string_view::npos && line_end > pos_ && s_[line_end - 1] == '\r') --line_end;
    line = s_.substr(pos_, line_end - pos_);
    number = ++count_;
    pos_ = nl == std::string_view::npos ? s_.size() : nl + 1;
    return true;
  }
  // Byte offset in the whole text where the next line starts.
  std::size_t offset() const noexcept { return pos_; }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
  std::size_t count_ = 0;
};

std::vector<std::string_view> split_lines(std::string_view s);

// The line that starts at byte `start` (a line start), cut as LineIterator cuts it.
std::string_view line_at(std::string_view s, std::size_t start) noexcept;

}  // namespace korlo::text
