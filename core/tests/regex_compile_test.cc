// The compiler's inner contracts: the size counted before building is the size built,
// and the facts read off a program (anchoring, prefix, first bytes) are right.
#include <gtest/gtest.h>

#include <string>

#include "regex/parse.h"
#include "regex/program.h"

namespace korlo::regex {
namespace {

Program build(std::string_view pattern) {
  auto hir = parse(pattern);
  EXPECT_TRUE(std::holds_alternative<Hir>(hir)) << pattern;
  auto prog = compile_program(std::get<Hir>(hir));
  EXPECT_TRUE(std::holds_alternative<Program>(prog)) << pattern;
  return std::get<Program>(std::move(prog));
}

TEST(RegexCompile, CountedSizeIsBuiltSize) {
  const char* patterns[] = {
      "a",          "abc|d",      "\\w",          "\\pL{3}",        "(?i)k+",
      ".*",         "(?s).",      "(a*)*",        "(a|b)*?c{2,5}",  "x{3,}",
      "(?:a?){20}", "[^\\n]{0,7}", "\\b\\d+\\b",     "(?:)",           "[^\\x00-\\x{10FFFF}]",
      "a{0}",       "(|a)+",      "(?m)^$",       "[\\p{Greek}\\d]", "\\x{10FFFF}|\\x{D7FF}",
  };
  for (const char* p : patterns) {
    Program prog = build(p);
    EXPECT_EQ(prog.size_bytes, prog.insts.size() * kInstBytes + prog.trans.size() * kTransBytes)
        << p;
  }
}

TEST(RegexCompile, MatchStartFacts) {
  struct Case {
    const char* pattern;
    bool anchored;
    const char* prefix;
    const char* first_bytes;  // nullptr: no first-byte set (a match may be empty)
    bool literal_only = false;
  };
  const Case cases[] = {
      {"^abc", true, "", nullptr},
      {"\\Aab|\\Acd", true, "", nullptr},
      {"^a|b", false, "", "ab"},
      {"(?m)^a", false, "a", "a"},
      {"eval\\(", false, "eval(", "e", true},
      {"(?:ab)(?:)c", false, "abc", "a", true},
      {"\\bfoo\\d", false, "foo", "f"},
      {"ab?c", false, "a", "a"},
      {"(?i)ab", false, "", "Aa"},
      {"a*", false, "", nullptr},
      {"[xy]z", false, "", "xy"},
  };
  for (const auto& c : cases) {
    Program prog = build(c.pattern);
    EXPECT_EQ(prog.anchored_start, c.anchored) << c.pattern;
    EXPECT_EQ(prog.prefix, c.prefix) << c.pattern;
    EXPECT_EQ(prog.literal_only, c.literal_only) << c.pattern;
    if (c.anchored) continue;
    EXPECT_EQ(prog.has_first_bytes, c.first_bytes != nullptr) << c.pattern;
    if (!c.first_bytes) continue;
    std::string got;
    for (int b = 0; b < 256; ++b) {
      if (prog.first_bytes[b]) got += static_cast<char>(b);
    }
    EXPECT_EQ(got, c.first_bytes) << c.pattern;
  }
}

}  // namespace
}  // namespace korlo::regex
