// Behaviour of the regex engine through its public API: matching semantics, Unicode
// classes, and the text of compile errors.
#include "regex/regex.h"

#include <gtest/gtest.h>

#include <string>

#include "regex_must_compile.h"

namespace korlo::regex {
namespace {

// Returns the whole error text, layout included, when compile() leaves a string in its variant. A
// pattern that compiles gives "<compiled>" instead, so a comparison with an expected message fails
// and shows what happened. The string_view parameter takes the very long patterns of the hostile
// tests as well as the short table entries.
std::string compile_error(std::string_view p) {
  auto r = Regex::compile(p);
  if (auto* e = std::get_if<std::string>(&r)) return *e;
  return "<compiled>";
}

// -1 for "no match".
struct FindCase {
  const char* pattern;
  // Handed to the regex as a C string, so a text in these tables ends at its first NUL and cannot
  // hold one.
  const char* text;
  // Byte offsets, end exclusive, not character counts: in "xé é" the second é starts at 4 and ends
  // at 6, because each é takes two bytes. When start is negative, end is not looked at.
  long start, end;
};

// Checks find() against the expected span and is_match() against the same verdict, so the two
// entry points cannot drift apart. A fatal assertion in here leaves only this helper, and the
// caller's loop goes on to the next case.
void check_find(const FindCase& c) {
  Regex re = must_compile(c.pattern);
  auto m = re.find(c.text);
  if (c.start < 0) {
    // Reading m->start in the message is sound because the streamed part is evaluated only when
    // the expectation fails, which is exactly when m holds a match.
    EXPECT_FALSE(m.has_value()) << c.pattern << " on \"" << c.text << "\" gave [" << m->start
                                << "," << m->end << ")";
    EXPECT_FALSE(re.is_match(c.text)) << c.pattern << " on \"" << c.text << "\"";
    return;
  }
  // Must be fatal: the lines below dereference m.
  ASSERT_TRUE(m.has_value()) << c.pattern << " on \"" << c.text << "\"";
  // The cast avoids a signed/unsigned comparison and loses nothing, since negative starts have
  // returned above.
  EXPECT_EQ(m->start, static_cast<std::size_t>(c.start)) << c.pattern << " on \"" << c.text << "\"";
  EXPECT_EQ(m->end, static_cast<std::size_t>(c.end)) << c.pattern << " on \"" << c.text << "\"";
  EXPECT_TRUE(re.is_match(c.text)) << c.pattern << " on \"" << c.text << "\"";
}

// The earliest start wins, and at that start the order of preference in the pattern decides, not
// the length. For (a|ab)(c|bcd)(d*) on "abcd", a is taken first, c fails at b, bcd then matches
// and d* is left empty, giving 0 to 4. For (a*)*$ on "aab", no start before 3 can reach the end
// past b, so the match is the empty one at 3.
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
      {"x{ 2 , 3 }", "xxxx", 0, 3},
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

// Several rows work as pairs that show what one flag changes. Without R, a dot crosses \r and
// stops only at \n, so .+ on "ab\rc\nd" ends at 4; with R it stops at \r, so "ab\rc" ends at 2.
// With m and R together, ^ and $ hold around b in "a\r\nb\r\n", at 3 to 4.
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
  // Spans count UTF-8 bytes: KELVIN SIGN takes three and LONG S two, so (?i)[a-z]+ over both ends
  // at 5. The ~~ operator keeps what is in exactly one side: a-c against b-d leaves a and d, so
  // "bca d" first matches at 2. The literal "a\x1c" "b" is split because a C++ hex escape would
  // otherwise take the b as another digit.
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
      {"\\p{age=3.0}", "\u0221a", 2, 3},          // U+0221 arrived in 4.0
      {"\\p{wb=LE}", "1a", 1, 2},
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

// Only the existence of a match and an end within the text are required. Which bytes match is left
// open, so this test does not pin how malformed sequences are divided into characters.
TEST(RegexFind, InvalidUtf8TextDoesNotCrash) {
  Regex re = must_compile("\\b\\w+\\b|.");
  std::string text = "\xff\xfe a\x80\xc3 \xe2\x82";
  auto m = re.find(text);
  ASSERT_TRUE(m.has_value());
  EXPECT_LE(m->end, text.size());
}

// The message is compared in two ways: as the complete text in the layout test, and as the last
// line without its "error: " prefix in the descriptions test.
struct ErrorCase {
  const char* pattern;
  const char* message;
};

// Carets are placed by character, not by byte: in éé\q the bad escape starts at byte 4 but at
// character 2, so its carets follow the four-space indent plus two. In a pattern of several lines
// they stand directly below the line at fault, before the remaining lines are printed.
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

// The description after "error: " for each kind of mistake; the layout is covered above.
TEST(RegexError, Descriptions) {
  const ErrorCase cases[] = {
      {R"re([^a)re", "unclosed character class"},
      {R"re(a{)re", "unclosed counted repetition"},
      {R"re(a{1,2)re", "unclosed counted repetition"},
      {R"re(a{x})re", "repetition quantifier expects a valid decimal"},
      {R"re(a{99999999999})re", "decimal literal invalid"},
      {R"re({2})re", "repetition operator missing expression"},
      {R"re(a|*)re", "repetition operator missing expression"},
      {R"re((?))re", "repetition operator missing expression"},
      {R"re((?m){1,1})re", "repetition operator missing expression"},
      {R"re((?i)*)re", "repetition operator missing expression"},
      {R"re((?i-))re", "dangling flag negation operator"},
      {R"re((?i--m))re", "flag negation operator repeated"},
      {R"re((?ii))re", "duplicate flag"},
      {R"re((?i)re", "expected flag but got end of regex"},
      {R"re((?)re", "unclosed group"},
      {R"re((?P<>a))re", "empty capture group name"},
      {R"re((?P<1a>a))re", "invalid capture group character"},
      {R"re((?P<a)re", "unclosed capture group name"},
      {R"re((?P<n>a)(?<n>b))re", "duplicate capture group name"},
      {R"re(\)re", "incomplete escape sequence, reached end of pattern prematurely"},
      {R"re(\x{110000})re", "hexadecimal literal is not a Unicode scalar value"},
      {R"re(\u{D800})re", "hexadecimal literal is not a Unicode scalar value"},
      {R"re(\xZZ)re", "invalid hexadecimal digit"},
      {R"re(\x{})re", "hexadecimal literal empty"},
      {R"re(\Q)re", "unrecognized escape sequence"},
      {R"re([\d-z])re", "invalid range boundary, must be a literal"},
      {R"re([\b])re", "invalid escape sequence found in character class"},
      {R"re(\b{foo})re",
       "unrecognized special word boundary assertion, valid choices are: start, end, "
       "start-half or end-half"},
      {R"re(\b{start)re",
       "special word boundary assertion is either unclosed or contains an invalid character"},
      {R"re(\p{sc=Klingon})re", "Unicode property value not found"},
      {R"re((?P=name))re", "backreferences are not supported"},
      {R"re(\k<name>)re", "backreferences are not supported"},
      {R"re((?!x))re", "look-around, including look-ahead and look-behind, is not supported"},
      {R"re((?<=x))re", "look-around, including look-ahead and look-behind, is not supported"},
      {R"re((?-u:\pL))re", "Unicode not allowed here"},
      {R"re((?-u:[é]))re", "Unicode not allowed here"},
      {R"re((?-u:[^a]))re", "pattern can match invalid UTF-8"},
      {R"re((?-u:\W))re", "pattern can match invalid UTF-8"},
      {R"re((?-u:\xFF))re", "pattern can match invalid UTF-8"},
      // A syntax error anywhere wins over a translation error before it.
      {R"re(\p{Klingon}()re", "unclosed group"},
      {"a\xff" "b", "pattern is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    std::string e = compile_error(c.pattern);
    // The leading newline ties the comparison to the start of the final line, so a longer message
    // that merely ends in the same words does not pass.
    std::string want = std::string("\nerror: ") + c.message;
    // Guards the subtraction below, which would wrap around if the error were shorter than the
    // wanted ending. A pattern that compiled by mistake stops here too, since "<compiled>" has 10
    // characters and the prefix alone has 8.
    ASSERT_GE(e.size(), want.size()) << c.pattern << ": " << e;
    EXPECT_EQ(e.substr(e.size() - want.size()), want) << c.pattern << ": " << e;
  }
  // Outside ASCII mode \xFF is the character U+00FF.
  EXPECT_TRUE(must_compile(R"re(a\xffb)re").is_match("a\u00ffb"));
}

// Recursion with one stack frame per level could exhaust the stack on these inputs. Depth must end
// in an ordinary error, while breadth must compile.
TEST(RegexHostile, DeepAndWideShapesStayIterative) {
  // Searches for the message instead of comparing the whole text, because the error layout repeats
  // the pattern.
  EXPECT_NE(compile_error(std::string(100000, '(')).find("error: exceed the nesting limit"),
            std::string::npos);
  EXPECT_NE(compile_error(std::string(100000, '[')).find("error: exceed the nesting limit"),
            std::string::npos);
  // Each star applies to the expression before it, so a row of stars nests as deeply as a row of
  // brackets.
  EXPECT_NE(compile_error("a" + std::string(100000, '*')).find("error: exceed the nesting limit"),
            std::string::npos);
  EXPECT_NE(compile_error(std::string(100000, ')')).find("error: unopened group"),
            std::string::npos);
  // Gives 50001 alternatives side by side at one level, which must not count against the nesting
  // limit.
  std::string alts = "a";
  for (int i = 0; i < 50000; ++i) alts += "|a";
  Regex wide = must_compile(alts);
  EXPECT_TRUE(wide.is_match("xa"));
  // Searching is O(program × text): keep the text short next to this program.
  std::string lit(500000, 'q');
  // Together with the 700000-character case below, this fixes the cost of a literal: 10485760
  // bytes must hold 500000 characters but not 700000, so the average has to stay between about 15
  // and 20.9 bytes per character. A change to the size of the compiled program can break either
  // check.
  Regex long_lit = must_compile(lit);
  EXPECT_FALSE(long_lit.is_match("qqq"));
  EXPECT_EQ(compile_error(std::string(700000, 'q')),
            "Compiled regex exceeds size limit of 10485760 bytes.");
  std::string nest;
  // Each round wraps the previous text: "(?:a|b)", then "(?:(?:a|b)a|b)", and so on. Two hundred
  // such groups have to stay within the nesting limit, and compiling is the whole check.
  for (int i = 0; i < 200; ++i) nest = "(?:" + nest + "a|b)";
  must_compile(nest);
}

TEST(RegexFindAt, UsesTheWholeTextAsContext) {
  struct Case {
    const char* pattern;
    const char* text;
    std::size_t from;
    long start, end;
  };
  // Assertions look at the bytes before the starting offset, and results count from the start of
  // the text. From 1 in "afoo foo", the a still denies a boundary at 1, so the match is at 5; a
  // text cut at 1 would match at once. An offset equal to the length allows an empty match, and
  // one beyond it gives no match.
  const Case cases[] = {
      {"\\bfoo", "afoo foo", 1, 5, 8},
      {"^a", "aa", 1, -1, -1},
      {"(?m)^a", "a\na", 1, 2, 3},
      {"a$", "aa", 1, 1, 2},
      {"", "ab", 2, 2, 2},
      {"", "ab", 3, -1, -1},
  };
  for (const auto& c : cases) {
    Regex re = must_compile(c.pattern);
    auto m = re.find_at(c.text, c.from);
    // Compared before the branch, so the agreement is checked for the no-match rows too, including
    // the offset past the end.
    EXPECT_EQ(re.is_match_at(c.text, c.from), m.has_value()) << c.pattern;
    if (c.start < 0) {
      EXPECT_FALSE(m.has_value()) << c.pattern << " from " << c.from;
    } else {
      ASSERT_TRUE(m.has_value()) << c.pattern << " from " << c.from;
      EXPECT_EQ(m->start, static_cast<std::size_t>(c.start)) << c.pattern;
      EXPECT_EQ(m->end, static_cast<std::size_t>(c.end)) << c.pattern;
    }
  }
}

// Random strings over the pattern syntax: whatever compiles must search without fault,
// agree between find and is_match, and give the same answer with skipping or the DFA
// turned off.
TEST(RegexHostile, RandomSyntaxSoup) {
  // Some pieces are deliberately incomplete, such as "(?s", "[" and a lone backslash: they take
  // their meaning from whatever follows, which reaches parser states that whole tokens would not.
  static const char* const kPieces[] = {
      "a", "b", "é", "\\w", "\\d", "\\s", "\\b", "\\B", ".", "^", "$", "(", ")", "(?:",
      "(?i)", "(?-u:", "(?s", "(?m)", "|", "*", "+", "?", "*?", "{2}", "{1,3}", "{0,}", "[",
      "]", "[^", "-", "&&", "--", "\\p{L}", "\\pN", "[:alpha:]", "\\x{1F600}", "\\",
      "{", "}", "\\<", "\\>", "\\b{start}", "x"};
  // Covers empty, multi-line, multi-byte and malformed text. The literal before "aa" is split so
  // that the hex escape does not absorb those letters.
  static const char* const kTexts[] = {"", "abc", "a é b", "ab\n12 x", "\xff\xfe\xc3",
                                       "éé\xf0\x9f\x98\x80" "aa", "  x  "};
  // A fixed seed makes every run produce the same patterns, so a failure can be repeated. It must
  // not be zero, because the shifts and xors below would then return zero forever.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  int compiled = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string p;
    int n = 1 + static_cast<int>(next() % 10);
    // The divisor follows the table size, so adding a piece needs no other edit, but it changes
    // which patterns are generated.
    for (int k = 0; k < n; ++k) p += kPieces[next() % (sizeof kPieces / sizeof *kPieces)];
    auto r = Regex::compile(p);
    if (auto* e = std::get_if<std::string>(&r)) {
      // rfind with position 0 tests for a prefix. The size-limit message has no such heading, so
      // these short patterns must also stay below that limit.
      EXPECT_TRUE(e->rfind("regex parse error:\n", 0) == 0) << p << ": " << *e;
      continue;
    }
    ++compiled;
    const Regex& re = std::get<Regex>(r);
    // Both variants come from the same compiled regex, so a difference in the results points to
    // the search path and not to parsing.
    const Regex plain = re.without_prefilter();
    const Regex pike = re.without_dfa();
    for (const char* t : kTexts) {
      auto m = re.find(t);
      auto q = plain.find(t);
      auto v = pike.find(t);
      // Fatal, and placed before the spans are compared: the block below tests only m before it
      // dereferences v. The check on q further down serves the same purpose.
      ASSERT_EQ(m.has_value(), v.has_value()) << p << " on " << t << " (without DFA)";
      if (m) {
        EXPECT_EQ(m->start, v->start) << p << " on " << t << " (without DFA)";
        EXPECT_EQ(m->end, v->end) << p << " on " << t << " (without DFA)";
      }
      ASSERT_EQ(m.has_value(), re.is_match(t)) << p << " on " << t;
      ASSERT_EQ(m.has_value(), q.has_value()) << p << " on " << t;
      if (m) {
        EXPECT_EQ(m->start, q->start) << p << " on " << t;
        EXPECT_EQ(m->end, q->end) << p << " on " << t;
        EXPECT_LE(m->end, std::string_view(t).size());
      }
    }
  }
  EXPECT_GT(compiled, 1000);  // the soup must exercise the matcher, not only the parser
}

}  // namespace
}  // namespace korlo::regex
