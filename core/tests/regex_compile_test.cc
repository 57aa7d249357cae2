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

// Classes whose automata come prepared for the process must give the very program a
// build from scratch gives: same size, same instructions, same transitions.
TEST(RegexCompile, PreparedClassesGiveTheProgramBuiltFromScratch) {
  struct Case {
    const char* pattern;
    std::uint32_t prepared;  // classes whose automaton comes prepared
  };
  const Case cases[] = {
      // The Perl classes, negated, case-closed, with ASCII members added or taken away.
      {"\\w", 1}, {"\\W", 1}, {"\\d", 1}, {"\\D", 1}, {"\\s", 1}, {"\\S", 1}, {"(?i)\\w", 1}, {"(?i)\\W", 1},
      {"[\\w$]*", 1}, {"[a-zA-Z_$][\\w$]*", 1}, {"[\\w--_]", 1}, {"[\\w&&[^a-z]]", 1}, {"[^\\s,]+", 1},
      {"[\\s\\x00-\\x7F]", 1}, {"\\b\\w+\\b", 1}, {"\\w{3,5}", 1},
      // Named properties, alone, negated, folded, and in unions with ASCII.
      {"\\pL", 1}, {"\\PL", 1}, {"\\p{Greek}+", 1}, {"(?i)\\p{Lu}", 1}, {"(?i)\\P{Ll}", 1},
      {"\\p{Script=Cyrillic}", 1}, {"[\\pL\\d_]+", 0}, {"[^\\pL]", 1}, {"[\\pN$]", 1}, {"[\\p{Lu}a-z]", 1},
      {"\\p{Any}", 1},
      // Everything above ASCII: ".", negated ASCII classes; and classes that are no name's.
      {".", 1}, {"(?s).", 1}, {"[^,)]*", 1}, {"[^\\n]", 1}, {"[\\x{80}-\\x{10FFFF}]", 1}, {"[\\x{100}-\\x{2FF}a]", 0},
      // Classes within ASCII: a root of single-byte transitions, built without the machinery.
      {"[a-z]", 0}, {"(?i)[lv]s", 0}, {"[A-Z_]{3,}", 0}, {"[^\\x80-\\x{10FFFF}]", 0}, {"(?-u:[\\x00-\\x7F])", 0},
      // Several classes in one program, one of them twice.
      {"\\w+\\s*=\\s*\\d+|\\pL\\w", 4},
  };
  for (const Case& c : cases) {
    const char* p = c.pattern;
    auto hir = parse(p);
    ASSERT_TRUE(std::holds_alternative<Hir>(hir)) << p;
    auto fresh = compile_program(std::get<Hir>(hir), false);
    auto prepared = compile_program(std::get<Hir>(hir), true);
    ASSERT_TRUE(std::holds_alternative<Program>(fresh) && std::holds_alternative<Program>(prepared)) << p;
    const Program& a = std::get<Program>(fresh);
    const Program& b = std::get<Program>(prepared);
    EXPECT_EQ(a.prepared_classes, 0u) << p;
    EXPECT_EQ(b.prepared_classes, c.prepared) << p;
    EXPECT_EQ(a.size_bytes, b.size_bytes) << p;
    EXPECT_EQ(a.start, b.start) << p;
    ASSERT_EQ(a.insts.size(), b.insts.size()) << p;
    for (std::size_t i = 0; i < a.insts.size(); ++i) {
      const Inst &x = a.insts[i], &y = b.insts[i];
      EXPECT_TRUE(x.op == y.op && x.lo == y.lo && x.hi == y.hi && x.look == y.look && x.out == y.out &&
                  x.arg == y.arg && x.n == y.n)
          << p << " at " << i;
    }
    ASSERT_EQ(a.trans.size(), b.trans.size()) << p;
    for (std::size_t i = 0; i < a.trans.size(); ++i) {
      const Trans &x = a.trans[i], &y = b.trans[i];
      EXPECT_TRUE(x.lo == y.lo && x.hi == y.hi && x.next == y.next) << p << " at " << i;
    }
  }
}

// The size limit is decided on the same counts, whether the classes come prepared or not:
// one copy more than fits fails either way.
TEST(RegexCompile, SizeLimitWithPreparedClasses) {
  const std::pair<const char*, bool> cases[] = {
      {"[\\w$]{720}", true}, {"[\\w$]{721}", false}, {"\\pL{827}", true},
      {"\\pL{828}", false}, {"\\w{1000}{100}", false},
  };
  for (const auto& [p, fits] : cases) {
    auto hir = parse(p);
    ASSERT_TRUE(std::holds_alternative<Hir>(hir)) << p;
    for (bool use_prepared : {false, true}) {
      auto prog = compile_program(std::get<Hir>(hir), use_prepared);
      EXPECT_EQ(std::holds_alternative<Program>(prog), fits) << p << (use_prepared ? " prepared" : "");
    }
  }
}

// The run of class bytes every match holds, and how far after its start it may begin.
TEST(RegexCompile, RunsOfClassBytes) {
  struct Case {
    const char* pattern;
    std::uint32_t len;  // 0: none
    std::uint32_t lead;
    const char* in;     // some bytes of the run, and one outside it
    char out;
  };
  const Case cases[] = {
      {"\\b(?:0x)?[0-9a-fA-F]{64}\\b", 64, 2, "09afAF", 'g'},
      {"[0-9]{8}", 8, 0, "05", 'a'},
      {"(?:ab|c)[a-f]{10,}z", 10, 2, "af", 'z'},
      {"[0-9]{8}[a-z]{20}", 20, 8, "az", '0'},
      {"(?i)[a-f]{12}", 12, 0, "aF", 'g'},
      // The longest run wins; a lead without bound, a run in one branch only, a class
      // with characters beyond ASCII, or a run too short: none.
      {"[a-z]{9}[0-9]{12}", 12, 9, "0", 'a'},
      {"a+[0-9]{10}", 0, 0, "", 0},
      {"(?:[0-9]{10}|y)", 0, 0, "", 0},
      {"x?[0-9]{10}|y", 0, 0, "", 0},
      {"\\w{10}", 0, 0, "", 0},
      {"(?i)k{12}", 0, 0, "", 0},
      {"x[0-9]{7}", 0, 0, "", 0},
      {"abcdefghij", 0, 0, "", 0},
  };
  for (const Case& c : cases) {
    Program prog = build(c.pattern);
    EXPECT_EQ(prog.run_len, c.len) << c.pattern;
    if (c.len == 0) continue;
    EXPECT_EQ(prog.run_lead, c.lead) << c.pattern;
    for (const char* b = c.in; *b != 0; ++b) EXPECT_TRUE(prog.run_bytes[static_cast<unsigned char>(*b)]) << c.pattern;
    EXPECT_FALSE(prog.run_bytes[static_cast<unsigned char>(c.out)]) << c.pattern;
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
