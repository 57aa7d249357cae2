// Behaviour of the regex engine through its public API: matching semantics, Unicode
// classes, and the text of compile errors.
#include "regex/regex.h"

#include <gtest/gtest.h>

#include <string>

namespace korlo::regex {
namespace {

Regex must_compile(std::string_view p) {
  auto r = Regex::compile(p);
  if (auto* e = std::get_if<std::string>(&r)) {
    ADD_FAILURE() << "pattern " << p << " failed:\n" << *e;
    return std::get<Regex>(Regex::compile(""));
  }
  return std::get<Regex>(std::move(r));
}

std::string compile_error(std::string_view p) {
  auto r = Regex::compile(p);
  if (auto* e = std::get_if<std::string>(&r)) return *e;
  return "<compiled>";
}

// -1 for "no match".
struct FindCase {
  const char* pattern;
  const char* text;
  long start, end;
};

void check_find(const FindCase& c) {
  Regex re = must_compile(c.pattern);
  auto m = re.find(c.text);
  if (c.start < 0) {
    EXPECT_FALSE(m.has_value()) << c.pattern << " on \"" << c.text << "\" gave [" << m->start
                                << "," << m->end << ")";
    EXPECT_FALSE(re.is_match(c.text)) << c.pattern << " on \"" << c.text << "\"";
    return;
  }
  ASSERT_TRUE(m.has_value()) << c.pattern << " on \"" << c.text << "\"";
  EXPECT_EQ(m->start, static_cast<std::size_t>(c.start)) << c.pattern << " on \"" << c.text << "\"";
  EXPECT_EQ(m->end, static_cast<std::size_t>(c.end)) << c.pattern << " on \"" << c.text << "\"";
  EXPECT_TRUE(re.is_match(c.text)) << c.pattern << " on \"" << c.text << "\"";
}

TEST(RegexFind, LeftmostFirstSemantics) {
  const FindCase cases[] = {
      {"abc", "xxabcxx", 2, 5},
      {"a|ab", "ab", 0, 1},                 // first alternative wins, not the longest
      {"ab|a", "ab", 0, 2},
      {"a*", "aaa", 0, 3},
      {"a*?", "aaa", 0, 0},
      {"a+?", "aaa", 0, 1},
      {"(a|ab)(c|bcd)(d*)", "abcd", 0, 4},
      {"x{2,3}", "xxxx", 0, 3},
      {"x{2,3}?", "xxxx", 0, 2},
      {"x{2,}", "xxxxx", 0, 5},
      {"x{2}", "x", -1, -1},
      {"(a*)*$", "aab", 3, 3},
      {"(a|aa)*b", "aaab", 0, 4},
      {"a{0}", "a", 0, 0},
      {"(?:)", "x", 0, 0},
      {"", "", 0, 0},
      {"(?:a?)*?b", "aab", 0, 3},
      {"(?U)a+", "aa", 0, 1},
      {"(?U)a+?", "aa", 0, 2},
      {"[0-9a-f]+", "zz3fa9g", 2, 6},
      {"[^a-c]+", "abcdef", 3, 6},
      {"[]a]+", "x]a]", 1, 4},
      {"[a-]+", "-a-", 0, 3},
      {"eval\\(", "x = eval(y)", 4, 9},
      {"\\.\\+\\\\", "a.+\\", 1, 4},
      {"(call|run|Popen|check_output)\\(", "subprocess.run(x)", 11, 15},
  };
  for (const auto& c : cases) check_find(c);
}

TEST(RegexFind, AnchorsAndFlags) {
  const FindCase cases[] = {
      {"^abc$", "abc", 0, 3},
      {"^abc", "xabc", -1, -1},
      {"abc$", "abcx", -1, -1},
      {"(?m)^b", "a\nb", 2, 3},
      {"(?m)a$", "a\nb", 0, 1},
      {"^b", "a\nb", -1, -1},
      {"\\Ab", "b", 0, 1},
      {"a\\z", "a\n", -1, -1},
      {"(?mR)^b$", "a\r\nb\r\n", 3, 4},
      {"(?R).+", "ab\rc", 0, 2},
      {".+", "ab\rc\nd", 0, 4},
      {"(?s).+", "a\nb", 0, 3},
      {"(?i)FOO", "xfOo", 1, 4},
      {"(?i)a(?-i)b", "AB", -1, -1},
      {"(?i:a)b", "Ab", 0, 2},
      {"(?x) a b # comment\n c", "abc", 0, 3},
      {"(?x)a\\ b", "a b", 0, 3},
      {"\\bfoo\\b", "a foo b", 2, 5},
      {"\\bfoo\\b", "afoo", -1, -1},
      {"\\Boo", "foo", 1, 3},
      {"\\b{start}a", "ba a", 3, 4},
      {"a\\b{end}", "ab a", 3, 4},
      {"\\<a\\>", "ab a", 3, 4},
      {"\\b{start-half}x", "x", 0, 1},
      {"x\\b{end-half}", "xy x", 3, 4},
  };
  for (const auto& c : cases) check_find(c);
}

// Where the dialect is Unicode-aware (and RE2, with its ASCII \b \d \w, would differ).
TEST(RegexFind, UnicodeAware) {
  const FindCase cases[] = {
      {"\\bé", "xé é", 4, 6},                        // é is a word character
      {"caf\\b", "café", -1, -1},
      {"\\d+", "ab\u0661\u0662\u0663", 2, 8},        // Arabic-Indic digits
      {"\\s", "a\u3000b", 1, 4},                     // ideographic space
      {"\\s", "a\vb", 1, 2},
      {"\\s", "a\x1c" "b", -1, -1},                  // information separator: not White_Space
      {"(?i)k", "\u212A", 0, 3},                     // KELVIN SIGN
      {"(?i)s", "\u017F", 0, 2},                     // LONG S
      {"(?i)\u212A", "k", 0, 1},
      {"(?i)[a-z]+", "\u212A\u017F", 0, 5},
      {"(?i)σ", "Σς", 0, 2},
      {".", "\xF0\x9F\x98\x80", 0, 4},               // one four-byte character
      {"^.$", "\xF0\x9F\x98\x80", 0, 4},
      {"\\w+", "héllo wörld", 0, 6},
      {"\\W", "é!", 2, 3},
      {"\\p{Greek}+", "aαβγ", 1, 7},
      {"\\pL", "1é", 1, 3},
      {"\\PL", "é1", 2, 3},
      {"\\p{Lu}", "aÉ", 1, 3},
      {"\\p{greek}", "α", 0, 2},
      {"\\p{Is_Greek}", "α", 0, 2},
      {"\\p{sc=Grek}", "α", 0, 2},
      {"\\p{gc:Nd}", "x5", 1, 2},
      {"\\p{Alphabetic}", "5a", 1, 2},
      {"[\\p{L}--\\p{Ll}]", "aB", 1, 2},
      {"[\\w&&\\d]", "a5", 1, 2},
      {"[a-c~~b-d]+", "bca d", 2, 3},
      {"[[:alpha:]]+", "1ab2", 1, 3},
      {"[[:^alpha:]]+", "ab12c", 2, 4},
      {"(?-u:\\w)+", "éab", 2, 4},
      {"(?-u:\\b)a", "éa", 2, 3},
      {"\\x{1F600}", "\xF0\x9F\x98\x80", 0, 4},
      {"\\u00e9", "é", 0, 2},
      {"\\U0001F600", "\xF0\x9F\x98\x80", 0, 4},
  };
  for (const auto& c : cases) check_find(c);
}

TEST(RegexFind, InvalidUtf8TextDoesNotCrash) {
  Regex re = must_compile("\\b\\w+\\b|.");
  std::string text = "\xff\xfe a\x80\xc3 \xe2\x82";
  auto m = re.find(text);
  ASSERT_TRUE(m.has_value());
  EXPECT_LE(m->end, text.size());
}

struct ErrorCase {
  const char* pattern;
  const char* message;
};

TEST(RegexError, LayoutWithCaretsInCharacters) {
  const ErrorCase cases[] = {
      {"(", "regex parse error:\n    (\n    ^\nerror: unclosed group"},
      {"a)", "regex parse error:\n    a)\n     ^\nerror: unopened group"},
      {"*", "regex parse error:\n    *\n    ^\nerror: repetition operator missing expression"},
      {"[a", "regex parse error:\n    [a\n    ^\nerror: unclosed character class"},
      {"éé\\q", "regex parse error:\n    éé\\q\n      ^^\nerror: unrecognized escape sequence"},
      {"(?z)", "regex parse error:\n    (?z)\n      ^\nerror: unrecognized flag"},
      {"a\nb(\nc", "regex parse error:\n    a\n    b(\n     ^\n    c\nerror: unclosed group"},
      {"\\1", "regex parse error:\n    \\1\n    ^^\nerror: backreferences are not supported"},
      {"(?=x)",
       "regex parse error:\n    (?=x)\n    ^^^\nerror: look-around, including look-ahead and "
       "look-behind, is not supported"},
      {"(?<!x)",
       "regex parse error:\n    (?<!x)\n    ^^^^\nerror: look-around, including look-ahead "
       "and look-behind, is not supported"},
      {"a{2,1}",
       "regex parse error:\n    a{2,1}\n     ^^^^^\nerror: invalid repetition count range, "
       "the start must be <= the end"},
      {"[z-a]",
       "regex parse error:\n    [z-a]\n     ^^^\nerror: invalid character class range, the "
       "start must be <= the end"},
      {"\\p{Klingon}",
       "regex parse error:\n    \\p{Klingon}\n    ^^^^^^^^^^^\nerror: Unicode property not found"},
      {"(?-u:.)", "regex parse error:\n    (?-u:.)\n         ^\nerror: pattern can match invalid UTF-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(compile_error(c.pattern), c.message) << c.pattern;
}

TEST(RegexError, NestingLimit) {
  std::string ok = std::string(250, '(') + "a" + std::string(250, ')');
  must_compile(ok);
  std::string deep = std::string(251, '(') + "a" + std::string(251, ')');
  EXPECT_NE(compile_error(deep).find("error: exceed the nesting limit"), std::string::npos);
  std::string rep = std::string(250, '(') + "a*" + std::string(250, ')');
  EXPECT_NE(compile_error(rep).find("error: exceed the nesting limit"), std::string::npos);
}

TEST(RegexError, SizeLimit) {
  const std::string msg = "Compiled regex exceeds size limit of 10485760 bytes.";
  EXPECT_EQ(compile_error("a{1000}{1000}"), msg);
  EXPECT_EQ(compile_error("(?:\\w{1000}){1000}"), msg);
  EXPECT_EQ(compile_error("((((a{100}){100}){100}){100}){100}"), msg);
  must_compile("x{1001}");
  must_compile("\\w{100}");
  must_compile("^.{1,2500}");
  must_compile("(?:(?:){1000}){1000}");
}

}  // namespace
}  // namespace korlo::regex
