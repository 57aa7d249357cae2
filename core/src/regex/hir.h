// The translated pattern: flags applied, classes resolved to range sets, groups gone.
// Nodes live in one arena and refer to each other by index, children before parents,
// so nothing about them is recursive (building, walking, destroying).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "regex/ranges.h"

namespace korlo::regex {

enum class Look : std::uint8_t {
  kStartText,        // \A, ^
  kEndText,          // \z, $
  kStartLine,        // (?m)^
  kEndLine,          // (?m)$
  kStartLineCrlf,    // (?mR)^
  kEndLineCrlf,      // (?mR)$
  kWordUnicode,      // \b
  kNotWordUnicode,   // \B
  kWordStartUnicode,      // \b{start}, \<
  kWordEndUnicode,        // \b{end}, \>
  kWordStartHalfUnicode,  // \b{start-half}
  kWordEndHalfUnicode,    // \b{end-half}
  kWordAscii,
  kNotWordAscii,
  kWordStartAscii,
  kWordEndAscii,
  kWordStartHalfAscii,
  kWordEndHalfAscii,
};

enum class NodeKind : std::uint8_t {
  kEmpty,    // matches the empty string
  kBytes,    // a literal byte string (one character's UTF-8, or one ASCII-mode byte)
  kClass,    // one character out of a set of code points
  kLook,     // a zero-width assertion
  kRepeat,   // child{min,max}
  kConcat,   // children in order
  kAlt,      // children in preference order
};

inline constexpr std::uint32_t kUnbounded = 0xFFFFFFFF;

struct Node {
  NodeKind kind = NodeKind::kEmpty;
  Look look = Look::kStartText;
  bool greedy = true;
  std::uint32_t a = 0;  // kBytes: offset into bytes; kClass: class index; kRepeat: child;
                        // kConcat/kAlt: offset into kids
  std::uint32_t b = 0;  // kBytes: length; kConcat/kAlt: child count
  std::uint32_t min = 0, max = 0;  // kRepeat
};

struct Hir {
  std::vector<Node> nodes;
  std::vector<std::uint32_t> kids;
  std::string bytes;
  std::vector<RangeSet> classes;
  std::uint32_t root = 0;
};

}  // namespace korlo::regex
