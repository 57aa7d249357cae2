// Screens: literal texts that every match of a pattern contains, so that a scan can
// pass over lines that hold none of them without running the pattern at all.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korlo::pattern_engine_detail {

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
  // The screen of a pattern that compiled, or null where the pattern uses syntax
  // that this conservative reading does not follow.
  static std::shared_ptr<const Screen> derive(std::string_view pattern);

  bool may_match(const LineFacts& line) const;

  bool ignore_case() const noexcept { return ignore_case_; }
  const std::vector<std::string>& any_of() const noexcept { return any_of_; }

  Screen(std::vector<std::string> any_of, bool ignore_case);
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

 private:
  struct FoldHash {
    std::size_t operator()(char c) const noexcept;
  };
  struct FoldEqual {
    bool operator()(char a, char b) const noexcept;
  };
  using FoldSearcher = std::boyer_moore_horspool_searcher<std::string::const_iterator, FoldHash, FoldEqual>;

  std::vector<std::string> any_of_;
  bool ignore_case_;
  // Under case folding, K (U+212A) matches k and long s (U+017F) matches s: a
  // line with characters beyond ASCII can hide such a match from an ASCII search.
  bool folds_beyond_ascii_ = false;
  std::vector<FoldSearcher> fold_searchers_;  // over any_of_, when ignore_case_
};

}  // namespace korlo::pattern_engine_detail
