// Pattern text → translated syntax tree (Hir), or an error with the span to underline.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "regex/hir.h"

namespace korlo::regex {

inline constexpr std::size_t kNestLimit = 250;
inline constexpr std::size_t kSizeLimit = 10485760;

struct ParseError {
  // Character (not byte) offsets into the pattern, end exclusive.
  std::size_t start = 0;
  std::size_t end = 0;
  std::string message;
  // The pattern needs more than the size limit; reported without the caret layout.
  bool size_limit = false;
};

std::variant<Hir, ParseError> parse(std::string_view pattern);

// The full error text: "regex parse error:" + the pattern with carets + "error: ...",
// or the one-line size-limit message.
std::string format_error(std::string_view pattern, const ParseError& e);

std::string size_limit_message();

}  // namespace korlo::regex
