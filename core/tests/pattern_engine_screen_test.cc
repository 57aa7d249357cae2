// Tests of the line screens: which literal texts a pattern is known to need, and
// that a screen never rules out a line where the pattern does match.
#include "pattern_engine/screen.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "pattern_engine.h"
#include "regex/regex.h"
#include "yaml/rule_reader.h"

namespace korlo::pattern_engine_detail {
namespace {

// "" when there is no screen, else "i:" for ignoring case, then the texts joined by "|".
std::string describe(std::string_view pattern) {
  auto screen = Screen::derive(pattern);
  if (!screen) return "";
  std::string out = screen->ignore_case() ? "i:" : ":";
  for (std::size_t i = 0; i < screen->any_of().size(); ++i) {
    if (i > 0) out += "|";
    out += screen->any_of()[i];
  }
  return out;
}

TEST(Screen, Derivation) {
  struct Row {
    const char* pattern;
    const char* screen;
  };
  const Row rows[] = {
      {R"(\bexec\s*\()", ":exec"},
      {R"(\.env)", ":.env"},
      {R"((?i)reverse.?shell)", "i:reverse"},
      {R"(https?://\d{1,3}\.\d{1,3})", ":http"},
      {R"(os\.(system|popen|exec[lv]?p?e?)\s*\()", ":system|popen|exec"},
      {R"((?i)(xmrig|monero|ethereum\.mining))", "i:xmrig|monero|ethereum.mining"},
      // Quantifiers take back what may be absent, and end the run of letters.
      {"abc?", ":ab"},
      {"abc*?d", ":ab"},
      {"ab+cd", ":ab"},
      {"a{2,}bcd", ":bcd"},
      {"ab{0,3}cde", ":cde"},
      {"(abc)?de", ":de"},
      {"(abc)+de", ":abc"},
      {"(?:abcd){1}x", ":abcd"},
      {"[abc]def", ":def"},
      {"[]a]xyz", ":xyz"},
      {"[^]\\]]xyz", ":xyz"},
      {"\u00e9+abc", ":abc"},
      {"a|bc", ":a|bc"},
      // Nothing certain, or syntax this reading does not follow: no screen.
      {"", ""},
      {"x*", ""},
      {"a|", ""},
      {"(a|b)*c?", ""},
      {"(?x)abc", ""},
      {"a(?i)bc", ""},
      {"(?i:ab)cd", ""},
      {"(?s).abc", ""},
      {"[[:alpha:]]abc", ""},
      {"\\pLabc", ""},
      {"\\x41bc", ""},
      {"\\<abc", ""},
      {"a{,2}bc", ""},
      {"a**bc", ""},
      {"abc)", ""},
      {"a|b|c|d|e|f|g|h|i|j|k|l|m|n|o|p|q", ""},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(describe(r.pattern), r.screen) << "for: " << r.pattern;
  }
}

TEST(Screen, MayMatch) {
  auto exact = Screen::derive(R"(\.env)");
  EXPECT_TRUE(exact->may_match(LineFacts("os.environ")));
  EXPECT_FALSE(exact->may_match(LineFacts("os.ENVIRON")));
  auto folded = Screen::derive(R"((?i)ngrok\.io)");
  EXPECT_TRUE(folded->may_match(LineFacts("x.NGROK.IO")));
  EXPECT_FALSE(folded->may_match(LineFacts("x.ngrak.io")));
  EXPECT_FALSE(folded->may_match(LineFacts("")));
  // Beyond ASCII, K and long s may stand for k and s: no ruling out then.
  EXPECT_TRUE(folded->may_match(LineFacts("x.ngro\u212A.io")));
  EXPECT_TRUE(folded->may_match(LineFacts("\u00e9")));
  auto no_fold_letters = Screen::derive("(?i)python");
  EXPECT_FALSE(no_fold_letters->may_match(LineFacts("\u00e9")));
}

// Over lines chosen to come close to the built-in patterns, a screen that rules a
// line out must agree with the regex.
TEST(Screen, NeverHidesAMatch) {
  auto read = yaml::read_rule_definitions(DEFAULT_RULES_YAML);
  ASSERT_TRUE(std::holds_alternative<std::vector<RuleDefinition>>(read));
  std::vector<std::string> patterns;
  for (const auto& d : std::get<std::vector<RuleDefinition>>(read)) {
    patterns.insert(patterns.end(), d.patterns.begin(), d.patterns.end());
  }
  for (const char* extra : {"abc?", "(abc)?de", "ab+cd", "a|bc", "[]a]xyz", "(?i)ks", "(?i)(sk|ks)+x"}) {
    patterns.push_back(extra);
  }
  const std::vector<std::string> lines = {
      "", "exec(", "EXEC(", "exe c(", "eval (x)", "os.execlpe(a)", "os.exe(", "subprocess.Popen (",
      "http.client.HTTPConnection", "socket.connect( (h, p))", "nc -l", "NC -e", "/bin/bash -i",
      "/bin/sh\t-i", "ab", "abd", "de", "abcde", "abbcd", "acd", "a", "bc", "]xyz", "axyz",
      "\u212As", "K\u017F", "\u017Fkx", "STRATUM+TCP", "\u017Ftratum+tcp", "coin\u0127ive",
      "ethereum.mining", "ETHEREUM.MINING", "http://1.2.3.4", "https://1.2.3", "reverse-shell",
      "rever\u017Fe_\u017Fhell", "D\u0130SCORD.com/api/webhooks", "api.telegram.org/BOT", "ngro\u212A.io",
      ".ssh/id_rsa", ".SSH/ID_RSA", "x.env", ".aws/credentials", "atob (", "base64.b64decode(",
  };
  std::size_t ruled_out = 0;
  for (const std::string& p : patterns) {
    auto compiled = regex::Regex::compile(p);
    ASSERT_TRUE(std::holds_alternative<regex::Regex>(compiled)) << p;
    const auto& re = std::get<regex::Regex>(compiled);
    auto screen = Screen::derive(p);
    if (!screen) continue;
    for (const std::string& line : lines) {
      if (screen->may_match(LineFacts(line))) continue;
      ++ruled_out;
      EXPECT_FALSE(re.is_match(line)) << "pattern " << p << " on line " << line;
    }
  }
  EXPECT_GT(ruled_out, 0u);
}

}  // namespace
}  // namespace korlo::pattern_engine_detail
