// Screens: literal texts that every match of a pattern contains, so that a scan can
// pass over lines that hold none of them without running the pattern at all.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korlo::pattern_engine_detail {

// `text` with ASCII capitals made small, byte for byte, so that offsets stay put.
std::string fold_ascii(std::string_view text);

// Facts about one line that several screens ask for, worked out once.
class LineFacts {
 public:
  explicit LineFacts(std::string_view line) noexcept : line_(line) {}
  std::string_view text() const noexcept { return line_; }
  bool has_non_ascii() const noexcept;

 private:
  std::string_view line_;
  mutable signed char non_ascii_ = -1;  // not yet known
};

// Every match of the pattern contains one of `any_of` (ASCII texts), compared
// without regard to ASCII letter case when `ignore_case`. A screen only ever says
// "cannot match" when that is certain; it never changes what a scan finds.
class Screen {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  // Texts are cut to this length: a part of a needed text is needed too.
  static constexpr std::size_t kMaxText = 64;

  // The screen of a pattern that compiled, or null where the pattern uses syntax
  // that this conservative reading does not follow.
  static std::shared_ptr<const Screen> derive(std::string_view pattern);

  bool may_match(const LineFacts& line) const;

  // Where text `j` of `any_of` next occurs in `haystack` at or after `from`, or npos.
  // Under `ignore_case`, `haystack` must be folded by `fold_ascii` first.
  std::size_t find(std::string_view haystack, std::size_t from, std::size_t j) const;

  // Under case folding, K (U+212A) matches k and long s (U+017F) matches s: where
  // this holds, a line with characters beyond ASCII may match without any of the
  // texts in it, and has to be searched.
  bool folds_beyond_ascii() const noexcept { return folds_beyond_ascii_; }
  bool ignore_case() const noexcept { return ignore_case_; }
  const std::vector<std::string>& any_of() const noexcept { return any_of_; }

  Screen(std::vector<std::string> any_of, bool ignore_case);
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

 private:
  std::vector<std::string> any_of_;  // as compared: lower case when ignore_case_
  bool ignore_case_;
  bool folds_beyond_ascii_ = false;
};

}  // namespace korlo::pattern_engine_detail
