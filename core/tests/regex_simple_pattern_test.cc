// Tests of the quick reading of plain patterns: what it admits and the literals it gives,
// that everything it admits compiles within its size bound, that its literals are in every
// match, and that the bounds it uses hold for the compiler.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "regex/program.h"
#include "regex/regex.h"
#include "regex/simple_pattern.h"

namespace korlo::regex {
namespace {

std::string describe(const std::optional<SimplePattern>& s) {
  if (!s) return "refused";
  std::string out;
  for (const Literal& l : s->literals) out += (out.empty() ? "" : " ") + l.bytes + (l.ignore_case ? "/i" : "");
  return out;
}

TEST(SimplePattern, AdmitsPlainFormsWithTheirLiterals) {
  struct Case {
    const char* pattern;
    const char* literals;  // space-separated, "/i" when case-blind; "refused"
  };
  const Case cases[] = {
      {"pickle\\.loads?\\s*\\(", "pickle.load"},
      {"os\\.environ\\[", "os.environ["},
      {"Invoke-WebRequest", "Invoke-WebRequest"},
      {"getenv\\s*\\(\\s*['\"][A-Z_]*(?:TOKEN|KEY|SECRET)", "getenv"},
      {"[A-Z_]*(?:TOKEN|KEY|SECRET)", "KEY SECRET TOKEN"},
      {"HKEY_(?:CURRENT_USER|LOCAL_MACHINE)", "CURRENT_USER LOCAL_MACHINE"},
      {"(?i)curl\\s+-[sSLfko]+", "curl/i"},
      // Under case folding k and s also match U+212A and U+017F: literals hold them in
      // each form, at most two of them in one literal.
      {"(?i)keystore", "keystore/i \u212Aeystore/i key\u017Ftore/i \u212Aey\u017Ftore/i"},
      {"(?i)(?:bashrc|zshrc)\\b", "bashrc/i ba\u017Fhrc/i zshrc/i z\u017Fhrc/i"},
      {"(?i)ks", "ks/i \u212As/i k\u017F/i \u212A\u017F/i"},
      {"(?i)k+", "k/i \u212A/i"},
      {"(?i)sessions", "ession/i e\u017Fsion/i es\u017Fion/i e\u017F\u017Fion/i"},
      {"(?i)x{12}ks", "xxxxxxxxxxxxks/i xxxxxxxxxxxx\u212As/i xxxxxxxxxxxxk\u017F/i xxxxxxxxxxxx\u212A\u017F/i"},
      {"(?i)kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk", "kk/i \u212Ak/i k\u212A/i \u212A\u212A/i"},
      {"(?i)x{30}k",  // the U+212A form cut to 32 bytes
       "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxk/i xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\xE2\x84/i"},
      {"ab{0}c", "ac"},
      {"(?:ab){2}x", "ababx"},
      {"a\\bb", "ab"},
      {"^foo$", "foo"},
      {"\\b(?:0x)?[0-9a-fA-F]{64}\\b", ""},
      {"x?y*", ""},
      {"(a|b)c", "c"},
      {"(?:abc|d)+", "abc d"},
      {"(?:abc|d*)", ""},
      {"a]b}c#d e&f~g-h", "a]b}c#d e&f~g-h"},
      {"\\x41", "refused"},  // hex escapes, Unicode classes, flags in the middle: full parse
      {"\\pL", "refused"},
      {"a(?i)b", "refused"},
      {"(?P<n>a)", "refused"},
      {"(?=a)", "refused"},
      {"\\1", "refused"},
      {"a**", "refused"},
      {"a{2}{3}", "refused"},
      {"a{ 2}", "refused"},
      {"a{1001}", "refused"},
      {"a{3,2}", "refused"},
      {"()", "refused"},
      {"a|", "refused"},
      {"|a", "refused"},
      {"(a", "refused"},
      {"a)", "refused"},
      {"*a", "refused"},
      {"^*", "refused"},
      {"[]a]", "refused"},
      {"[a-\\d]", "refused"},
      {"[z-a]", "refused"},
      {"[a&&b]", "refused"},
      {"[[:alpha:]]", "refused"},
      {"[a--b]", "refused"},
      {"\\b{start}", "refused"},
      {"\\<a", "refused"},
      {"caf\xC3\xA9", "refused"},
      {"a\tb", "refused"},
      {"", "refused"},
      {"(?i)", "refused"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(read_simple_pattern(c.pattern)), c.literals) << c.pattern;
  }
}

// Runs: a counted ASCII class every match must pass through, 8 long or longer.
TEST(SimplePattern, RequiredRuns) {
  struct Case {
    const char* pattern;
    std::uint32_t run_len;
    const char* in_run;   // bytes of the run
    const char* outside;  // bytes not of it
  };
  const Case cases[] = {
      {"\\b(?:0x)?[0-9a-fA-F]{64}\\b", 64, "09afAF", "gG x\n"},
      {"key=[A-Za-z0-9+/]{20,}={0,2}", 20, "aZ09+/", "=-_ "},
      {"(?:[a-f]){10}", 10, "af", "g"},
      {"x(?:[0-9]{8}|y)", 0, "", ""},    // in one branch only
      {"[0-9]{8}?z", 8, "09", "z"},       // lazy, still eight at least
      {"[0-9]{0,9}", 0, "", ""},
      {"[0-9]{7}", 0, "", ""},            // too short to be worth looking for
      {"[\\d]{9}", 0, "", ""},           // \d is not only ASCII
      {"(?i)[a-f]{9}", 0, "", ""},        // folding reaches beyond ASCII
      {"[^,]{9}", 0, "", ""},
      {"[\\t\\-.]{8}", 8, "\t-.", "a"},
  };
  for (const Case& c : cases) {
    const auto s = read_simple_pattern(c.pattern);
    ASSERT_TRUE(s.has_value()) << c.pattern;
    EXPECT_EQ(s->run_len, c.run_len) << c.pattern;
    for (const char* b = c.in_run; *b; ++b) EXPECT_TRUE(s->run_bytes[static_cast<unsigned char>(*b)]) << c.pattern << " " << *b;
    for (const char* b = c.outside; *b; ++b) EXPECT_FALSE(s->run_bytes[static_cast<unsigned char>(*b)]) << c.pattern << " " << *b;
  }
}

TEST(SimplePattern, BracketForms) {
  for (const char* admitted : {"[abc]", "[^,)]", "[a-z0-9_-]", "[-a]", "[\\w$]", "[\\]\\[]", "[+-]", "[\\n\\t]",
                               "[-]", "[a^]", "[ #.]"}) {
    EXPECT_TRUE(read_simple_pattern(admitted).has_value()) << admitted;
  }
  for (const char* refused : {"[", "[^]", "[a-", "[\\.-z]", "[a-z-0]", "[^^]", "[\\pL]", "[\\b]", "[a~~b]"}) {
    EXPECT_FALSE(read_simple_pattern(refused).has_value()) << refused;
  }
}

// The bounds the reading adds up hold for what the compiler builds: every class that Perl
// classes, negation and case folding can make out of the admitted members, and every
// letter under case folding.
TEST(SimplePattern, BoundsHoldForTheCompiler) {
  auto size_of = [](const std::string& p) {
    auto r = Regex::compile(p);
    EXPECT_TRUE(std::holds_alternative<Regex>(r)) << p;
    return std::holds_alternative<Regex>(r) ? std::get<Regex>(r).compiled_size() : 0;
  };
  const char* perl[] = {"\\d", "\\s", "\\w", "\\D", "\\S", "\\W"};
  for (const char* flags : {"", "(?i)"}) {
    for (const char* neg : {"", "^"}) {
      for (const char* ascii : {"", "a-z", "0-9_$", "kKsS"}) {
        for (int mask = 0; mask < 64; ++mask) {
          std::string members = ascii;
          for (int k = 0; k < 6; ++k) {
            if (mask & (1 << k)) members += perl[k];
          }
          if (members.empty()) continue;
          const std::string p = std::string(flags) + "[" + neg + members + "]";
          ASSERT_TRUE(read_simple_pattern(p).has_value()) << p;
          EXPECT_LE(size_of(p), kWideClassBound + kInstBytes) << p;
        }
      }
    }
    for (const char* single : {".", "\\w", "\\W", "\\d", "\\D", "\\s", "\\S"}) {
      EXPECT_LE(size_of(std::string(flags) + single), kWideClassBound + kInstBytes) << single;
    }
  }
  std::string widest = "[";
  for (int c = ' '; c <= '~'; c += 2) {
    if (c != '[' && c != '\\' && c != '-' && c != '&' && c != '~') widest += static_cast<char>(c);
  }
  widest += "]";
  ASSERT_TRUE(read_simple_pattern(widest).has_value());
  EXPECT_LE(size_of(widest), kAsciiClassBound + kInstBytes);
  for (char c = 'A'; c <= 'z'; ++c) {
    if (c > 'Z' && c < 'a') continue;
    const std::string folded = std::string("(?i)") + c;
    EXPECT_LE(size_of(folded), kFoldedLetterBound + kInstBytes) << c;
    // Only k and s have a third member, so other letters are whole in a case-blind literal.
    const char lower = static_cast<char>(c | 0x20);
    if (lower != 'k' && lower != 's') {
      EXPECT_EQ(size_of(folded), size_of(std::string("[") + lower + static_cast<char>(lower - 32) + "]")) << c;
    }
  }
}

// Random patterns over pieces of the admitted forms and beyond them: what the reading admits
// compiles within its bound, the prepared regex finds what the compiled one finds, and every
// match holds one of the literals (case-blind ones in either ASCII case).
TEST(SimplePattern, AdmittedPatternsCompileAndTheirLiteralsAreInEveryMatch) {
  static const char* const kPieces[] = {
      "a", "b", "k", "s", "K", "x", "ab", "\\.", ".", "\\w", "\\d", "\\s", "\\b", "\\B", "^", "$", "(", ")",
      "(?:", "|", "*", "+", "?", "*?", "{2}", "{0,2}", "{1,}", "{0}", "{8}", "{9,}", "[ab]", "[^a]", "[a-k]", "[\\w.]", "-", "]",
      "[", "\\", "{", "\\n", " ", "(?i)"};
  static const char* const kTextPieces[] = {"a", "b", "k", "s", "K", "S", "x", "ab", "AB", ".", " ", "0", "9", "aaaa", "abababab",
                                            "\u212A", "\u017F", "-", "]", "\n", "aab", "kk"};
  std::uint64_t state = 0x2545F4914F6CDD1Dull;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  int admitted = 0, matched = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string p = next() % 4 == 0 ? "(?i)" : "";
    const int n = 1 + static_cast<int>(next() % 8);
    for (int k = 0; k < n; ++k) p += kPieces[next() % (sizeof kPieces / sizeof *kPieces)];
    const auto simple = read_simple_pattern(p);
    auto prepared = Regex::prepare(p);
    auto compiled = Regex::compile(p);
    ASSERT_EQ(prepared.index(), compiled.index()) << p;
    if (auto* e = std::get_if<std::string>(&compiled)) {
      ASSERT_FALSE(simple.has_value()) << p << ": " << *e;
      EXPECT_EQ(std::get<std::string>(prepared), *e) << p;
      continue;
    }
    const Regex& re = std::get<Regex>(compiled);
    const Regex& lazy = std::get<Regex>(prepared);
    if (!simple) continue;
    ++admitted;
    EXPECT_LE(re.compiled_size(), simple->size_bound) << p;
    for (int t = 0; t < 12; ++t) {
      std::string text;
      const int m = static_cast<int>(next() % 10);
      for (int k = 0; k < m; ++k) text += kTextPieces[next() % (sizeof kTextPieces / sizeof *kTextPieces)];
      const auto found = re.find(text);
      const auto again = lazy.find(text);
      ASSERT_EQ(found.has_value(), again.has_value()) << p << " on " << text;
      if (!found) continue;
      EXPECT_EQ(found->start, again->start) << p;
      EXPECT_EQ(found->end, again->end) << p;
      if (simple->literals.empty() && simple->run_len == 0) continue;
      ++matched;
      const std::string_view span = std::string_view(text).substr(found->start, found->end - found->start);
      EXPECT_TRUE(holds_what_matches_need(span, *simple))
          << p << " matched '" << span << "' in '" << text << "' without " << describe(simple);
    }
  }
  EXPECT_GT(admitted, 2000);  // the soup must reach the admitted forms, not only refusals
  EXPECT_GT(matched, 2000);   // and their matches
}

// A prepared regex shared by threads that all search it first at once: it is built once,
// and every thread finds what the compiled regex finds.
TEST(SimplePattern, PreparedRegexBuiltOnceUnderConcurrentFirstSearches) {
  const std::string text = "key: 0x" + std::string(64, 'a') + " and deadbeef";
  const char* patterns[] = {"\\b(?:0x)?[0-9a-fA-F]{64}\\b", "(?i)dead(?:beef|c0de)", "[a-f]{8}\\b"};
  for (const char* p : patterns) {
    const Regex compiled = std::get<Regex>(Regex::compile(p));
    const auto expected = compiled.find(text);
    ASSERT_TRUE(expected.has_value()) << p;
    const Regex prepared = std::get<Regex>(Regex::prepare(p));
    ASSERT_NE(prepared.quick_reading(), nullptr) << p;
    std::vector<std::optional<Match>> found(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < found.size(); ++t) {
      threads.emplace_back([&, t] { found[t] = prepared.find(text); });
    }
    for (auto& th : threads) th.join();
    for (const auto& m : found) {
      ASSERT_TRUE(m.has_value()) << p;
      EXPECT_EQ(m->start, expected->start) << p;
      EXPECT_EQ(m->end, expected->end) << p;
    }
    EXPECT_EQ(prepared.compiled_size(), compiled.compiled_size()) << p;
  }
}

}  // namespace
}  // namespace korlo::regex
