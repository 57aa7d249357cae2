// Tests of the pattern engine: the built-in rule set, loading of rule texts with its
// messages, and the order and content of scan results.
#include "pattern_engine.h"

#include <gtest/gtest.h>

#include <thread>

#include "repo_sources.h"
#include "text/text.h"

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

namespace korlo {
namespace {

// The message of a failed load, or "" when it succeeded. An unexpected success thus shows up as a
// failed text check in the caller, not as an exception from reading the wrong variant member.
std::string load_message(PatternEngine& engine, const std::string& yaml) {
  LoadResult r = engine.load_rules_yaml(yaml);
  if (auto* message = std::get_if<std::string>(&r)) return *message;
  return "";
}

// For loads that are meant to succeed. ADD_FAILURE marks the test as failed but does not stop it,
// so the caller goes on with a count of 0.
std::size_t load_count(PatternEngine& engine, const std::string& yaml) {
  LoadResult r = engine.load_rules_yaml(yaml);
  if (auto* message = std::get_if<std::string>(&r)) {
    ADD_FAILURE() << "unexpected failure: " << *message;
    return 0;
  }
  return std::get<std::size_t>(r);
}

// Rule names in engine order with repeats kept, so that a test can see both where a load appended
// and that equal names were not merged.
std::vector<std::string> names(const PatternEngine& engine) {
  std::vector<std::string> out;
  for (const CompiledRule& r : engine.rules()) out.push_back(r.name);
  return out;
}

// "rule:line:matched" for each hit, in order.
std::vector<std::string> hits(const std::vector<PatternMatch>& matches) {
  std::vector<std::string> out;
  for (const PatternMatch& m : matches) {
    out.push_back(m.rule_name + ":" + std::to_string(m.line) + ":" + m.matched_text);
  }
  return out;
}

// Each call builds a fresh engine holding the built-in rules, and custom YAML is appended after
// them. Expected lists must therefore count in built-in hits on the same text. The file name is
// fixed at "f", which hits() leaves out.
std::vector<std::string> scan(const std::string& content, const std::string& custom = "") {
  PatternEngine engine;
  if (!custom.empty()) load_count(engine, custom);
  return hits(engine.scan_content(content, "f"));
}

// One rule as a YAML flow mapping on its own line, so that several results can be joined with +
// into one sequence. The patterns go in unquoted: the caller writes brackets and quotes, as in
// "['x*']", and an empty string leaves the key with a null value.
std::string rule(const std::string& name, const std::string& patterns) {
  return "- {name: " + name + ", description: d, severity: s, patterns: " + patterns + "}\n";
}

using Hits = std::vector<std::string>;

// The order counts: the list is compared element by element with the engine's rules, and the test
// of bad patterns uses it as the head of its expected names.
const std::vector<std::string> kBuiltinNames = {"exec_eval",        "subprocess_spawn", "network_io",
                                                "base64_decode",    "credential_files", "crypto_mining",
                                                "reverse_shell",    "data_exfiltration"};

TEST(BuiltinRules, EightRulesInOrder) {
  PatternEngine engine;
  EXPECT_EQ(names(engine), kBuiltinNames);
  std::vector<std::size_t> counts;
  for (const CompiledRule& r : engine.rules()) counts.push_back(r.regexes.size());
  // Pins how the patterns are shared out among the rules. The counts add up to 27, the length of
  // the flat list in TextLayout, which by itself would not notice a pattern moving over a rule
  // boundary.
  EXPECT_EQ(counts, (std::vector<std::size_t>{2, 3, 4, 2, 6, 2, 4, 4}));
  EXPECT_EQ(engine.rules()[0].description, "Dynamic code execution (exec/eval)");
  EXPECT_EQ(engine.rules()[0].severity, "high");
  EXPECT_EQ(engine.rules()[2].severity, "medium");
  EXPECT_EQ(engine.rules()[4].description, "Access to credential/config files");
  EXPECT_EQ(engine.rules()[4].severity, "critical");

  engine.load_defaults();  // appended again, not merged
  ASSERT_EQ(engine.rules().size(), 16u);
  // Index 8 is the first rule of the second copy, so the names start over there.
  EXPECT_EQ(engine.rules()[8].name, "exec_eval");
  EXPECT_TRUE(PatternEngine::without_rules().rules().empty());
}

// Checks the built-in rules twice: first as raw text, line by line, then as the definitions the
// YAML reader makes of them. The first part holds the layout steady, the second the meaning.
TEST(BuiltinRules, TextLayout) {
  const std::string_view text = DEFAULT_RULES_YAML;
  ASSERT_GT(text.size(), 2u);
  EXPECT_EQ(text.front(), '\n');
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find("\n\n\n"), std::string_view::npos);
  // Every block: "- name: ", the quoted description, severity, "patterns:", patterns.
  std::vector<std::string> lines;
  // Starts at 1 to step over the leading line feed. The loop relies on the text ending in a line
  // feed: each find then succeeds, and the last step leaves pos at exactly text.size().
  for (std::size_t pos = 1; pos < text.size();) {
    std::size_t nl = text.find('\n', pos);
    lines.emplace_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  std::size_t blocks = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Only block headers are taken up here. The other lines of a block are checked from its
    // header, by their fixed distance from it.
    if (!lines[i].starts_with("- name: ")) continue;
    ++blocks;
    EXPECT_TRUE(lines[i + 1].starts_with("  description: \"") && lines[i + 1].ends_with("\"")) << lines[i + 1];
    EXPECT_TRUE(lines[i + 2].starts_with("  severity: ")) << lines[i + 2];
    EXPECT_EQ(lines[i + 3], "  patterns:");
    // The patterns start four lines below the header and run up to a blank line or the end of the
    // text.
    std::size_t j = i + 4;
    for (; j < lines.size() && !lines[j].empty(); ++j) {
      EXPECT_TRUE(lines[j].starts_with("    - '") && lines[j].ends_with("'")) << lines[j];
    }
    // Stopping before the end means that j is on a blank line, and the next block must follow at
    // once. The last block ends with the text and has no successor to check.
    if (j < lines.size()) {
      EXPECT_TRUE(lines[j + 1].starts_with("- name: "));
    }
  }
  EXPECT_EQ(blocks, 8u);

  auto read = yaml::read_rule_definitions(DEFAULT_RULES_YAML);
  ASSERT_TRUE(std::holds_alternative<std::vector<RuleDefinition>>(read));
  const auto& defs = std::get<std::vector<RuleDefinition>>(read);
  std::vector<std::string> all;
  for (const auto& d : defs) all.insert(all.end(), d.patterns.begin(), d.patterns.end());
  // Raw strings show the patterns as the regex compiler gets them. The YAML holds them in single
  // quotes, where a backslash is an ordinary character, so the two spellings agree.
  const std::vector<std::string> expected = {
      R"(\bexec\s*\()",
      R"(\beval\s*\()",
      R"(subprocess\.(call|run|Popen|check_output)\s*\()",
      R"(os\.(system|popen|exec[lv]?p?e?)\s*\()",
      R"(child_process\.(exec|spawn|fork)\s*\()",
      R"(requests\.(get|post|put|delete)\s*\()",
      R"(urllib\.request\.urlopen\s*\()",
      R"(http\.client\.HTTP)",
      R"(socket\.socket\s*\()",
      R"(base64\.(b64decode|decodebytes)\s*\()",
      R"(atob\s*\()",
      R"(\.ssh/(id_rsa|id_ed25519|authorized_keys|known_hosts))",
      R"(\.aws/credentials)",
      R"(\.npmrc)",
      R"(\.pypirc)",
      R"(\.env)",
      R"(\.git/config)",
      R"((?i)(stratum\+tcp|mining\.pool|coinhive|cryptonight))",
      R"((?i)(xmrig|monero|ethereum\.mining))",
      R"((?i)reverse.?shell)",
      R"(/bin/(ba)?sh\s+-i)",
      R"(socket\.connect\s*\(\s*\()",
      R"(nc\s+-[elp])",
      R"((?i)discord\.com/api/webhooks)",
      R"((?i)api\.telegram\.org/bot)",
      R"((?i)ngrok\.io)",
      R"(https?://\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3})",
  };
  EXPECT_EQ(all, expected);
  EXPECT_EQ(defs[7].description, "Potential data exfiltration");
}

// Each row gives either a message or a count. Wrong YAML must fail with the exact text, position
// included, while odd but readable input, such as no document at all or a rule without patterns,
// loads.
TEST(Load, CountsAndMessages) {
  struct Case {
    std::string yaml;
    std::string message;  // "" for success
    std::size_t count;
  };
  const Case cases[] = {
      {"", "", 0},
      {"# nothing here\n", "", 0},
      {"[]", "", 0},
      {rule("a", "[x]") + rule("a", "[]") + rule("b", ""), "", 3},
      {"- {name: r, description: d, severity: 5, patterns: }", "", 1},
      {"{name: a}", "YAML parse error: invalid type: map, expected a sequence", 0},
      {"- name: r1\n  description: d\n  severity: high\n",
       "YAML parse error: .[0]: missing field `patterns` at line 1 column 3", 0},
      {"- {name: r, description: d, severity: s, severity: t, patterns: []}",
       "YAML parse error: .[0]: duplicate field `severity` at line 1 column 3", 0},
      {"- {name: r, description: d, severity: s, patterns: 'x'}",
       "YAML parse error: .[0].patterns: invalid type: string \"x\", expected a sequence at line 1 column 52", 0},
      {rule("a", "[x]") + "---\n" + rule("b", "[y]"),
       "YAML parse error: deserializing from YAML containing more than one document is not supported", 0},
      {std::string(1, '\n') + std::string(100000, '['), "YAML parse error: recursion limit exceeded at line 2 column 1001",
       0},
  };
  for (const Case& c : cases) {
    // A new engine without rules for each row, so that its rule count can be compared directly
    // with the count of this one load.
    PatternEngine engine = PatternEngine::without_rules();
    LoadResult r = engine.load_rules_yaml(c.yaml);
    if (c.message.empty()) {
      // The streamed std::get runs only when the assertion fails, and then the result does hold a
      // string. On success it is not evaluated, so it cannot throw.
      ASSERT_TRUE(std::holds_alternative<std::size_t>(r)) << std::get<std::string>(r) << "\nfor: " << c.yaml;
      EXPECT_EQ(std::get<std::size_t>(r), c.count) << c.yaml;
      EXPECT_EQ(engine.rules().size(), c.count);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.yaml;
      EXPECT_EQ(std::get<std::string>(r), c.message) << c.yaml;
      EXPECT_TRUE(engine.rules().empty()) << "a failed read appends nothing";
    }
  }
}

// Plain scalars that YAML could read as a boolean or a number, true and 5, must arrive as text. In
// double quotes \" becomes a quote, while in single quotes \d stays as it is and reaches the regex
// as a digit class.
TEST(Load, TextsAreKeptAsWritten) {
  PatternEngine engine = PatternEngine::without_rules();
  ASSERT_EQ(load_count(engine, "- name: true\n  description: \"a \\\"b\\\"\"\n  severity: 5\n  patterns: ['\\d+']\n"),
            1u);
  const CompiledRule& r = engine.rules()[0];
  EXPECT_EQ(r.name, "true");
  EXPECT_EQ(r.description, "a \"b\"");
  EXPECT_EQ(r.severity, "5");
  ASSERT_EQ(r.regexes.size(), 1u);
  EXPECT_TRUE(r.regexes[0].is_match("a12"));
}

// A bad pattern, unlike text that cannot be read, does not undo the whole load: rules completed
// before it stay in the engine, and those after it are not reached.
TEST(Load, CompilesRuleByRuleAndStopsAtTheFirstBadPattern) {
  PatternEngine engine;
  const std::string text = rule("first", "[a]") + rule("second", "['(', '[']") + rule("third", "[c]");
  const std::string message = load_message(engine, text);
  // The second rule has two bad patterns, "(" and "[", and the message must name the first. It
  // gives the rule, then the pattern, then the compiler's own text over several lines.
  EXPECT_TRUE(message.starts_with("Invalid regex in rule 'second': (: regex parse error:\n    (\n")) << message;
  EXPECT_NE(message.find("\nerror: "), std::string::npos) << message;
  // "first" was complete before the failure and stays. Neither "second" nor "third" may appear.
  std::vector<std::string> expected = kBuiltinNames;
  expected.push_back("first");
  EXPECT_EQ(names(engine), expected);

  // A later bad pattern discards what the rule compiled before it.
  PatternEngine partial = PatternEngine::without_rules();
  // Here a and b compile before the look-ahead fails, yet no rule "r" with two patterns may be
  // left behind. A rule goes in with all its patterns or not at all.
  EXPECT_TRUE(load_message(partial, rule("r", "[a, b, '(?=x)']")).starts_with("Invalid regex in rule 'r': (?=x): "));
  EXPECT_NE(load_message(partial, rule("r", "['(?=x)']")).find("look-around"), std::string::npos);
  EXPECT_TRUE(partial.rules().empty());

  // Loading goes on appending after the rules that are there.
  EXPECT_EQ(load_count(partial, rule("x", "[x]")), 1u);
  // The result counts the rules of this load, not those in the engine: it is 2 although the engine
  // then holds 3. The second "x" stays a rule of its own.
  EXPECT_EQ(load_count(partial, rule("y", "[y]") + rule("x", "[x]")), 2u);
  EXPECT_EQ(names(partial), (std::vector<std::string>{"x", "y", "x"}));
}

TEST(Scan, EmptyContent) {
  EXPECT_TRUE(scan("").empty());
  // Three empty lines, and no built-in pattern matches empty text. A custom pattern such as x*
  // would report each of them.
  EXPECT_TRUE(scan("\n\n\n").empty());
}

TEST(Scan, FieldsOfAMatch) {
  PatternEngine engine;
  auto matches = engine.scan_content("exec(a)\nexec(b)\n", "setup.py");
  ASSERT_EQ(matches.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(matches[i].rule_name, "exec_eval");
    EXPECT_EQ(matches[i].description, "Dynamic code execution (exec/eval)");
    EXPECT_EQ(matches[i].severity, "high");
    EXPECT_EQ(matches[i].file, "setup.py");
    EXPECT_EQ(matches[i].line, i + 1);
    // Only the text the pattern took is reported, not the call's argument or the rest of the line.
    EXPECT_EQ(matches[i].matched_text, "exec(");
  }
  // The file name is a label copied into the match; an empty one is passed through.
  EXPECT_EQ(engine.scan_content("exec(a)", "")[0].file, "");
}

// Results are ordered by rule, then by line, then by the pattern's place in its rule. The rows
// take these levels one at a time.
TEST(Scan, Order) {
  struct Case {
    std::string content;
    std::string custom;
    Hits expected;
  };
  // In the last row "ax" gives an empty hit, not "x": the leftmost match of x* is the empty one
  // before the a. The line "xx" starts with x, so there the match takes both letters.
  const Case cases[] = {
      // Within a line, by the pattern's place in its rule, not by place in the line.
      {"eval(exec(x))", "", {"exec_eval:1:exec(", "exec_eval:1:eval("}},
      // One hit per pattern and line: the leftmost.
      {"exec(a); exec(b)", "", {"exec_eval:1:exec("}},
      // All hits of a rule before those of the next rule.
      {"exec(os.system('x'))\nexec(y)\n",
       "",
       {"exec_eval:1:exec(", "exec_eval:2:exec(", "subprocess_spawn:1:os.system("}},
      // Custom rules come after every built-in hit, even on earlier lines.
      {"custom here\nexec(x)\n", rule("mine", "[custom]"), {"exec_eval:2:exec(", "mine:1:custom"}},
      // A custom rule may reuse a built-in name; it is reported on its own.
      {"exec(x)", rule("exec_eval", "['exec']"), {"exec_eval:1:exec(", "exec_eval:1:exec"}},
      // Several patterns of one rule on one line, overlapping: nothing merged.
      {"abc", rule("r", "[abc, b, abc]"), {"r:1:abc", "r:1:b", "r:1:abc"}},
      // A pattern that matches empty text hits every line, empty ones too.
      {"xx\n\nax\n", rule("star", "['x*']"), {"star:1:xx", "star:2:", "star:3:"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scan(c.content, c.custom), c.expected) << c.content;
  }
}

TEST(Scan, LineEnds) {
  // CR LF ends a line without the CR; a lone CR stays inside its line; the final
  // line feed adds no line.
  EXPECT_EQ(scan("exec(a)\r\nexec(b)\n"), (Hits{"exec_eval:1:exec(", "exec_eval:2:exec("}));
  EXPECT_EQ(scan("exec(a)\rexec(b)"), (Hits{"exec_eval:1:exec("}));
  EXPECT_EQ(scan("a\r\n\r\nb", rule("cr", "['\\r', '^$', 'b$']")), (Hits{"cr:2:", "cr:3:b"}));
  EXPECT_EQ(scan("a\r\r\nb", rule("cr", "['a\\r$']")), (Hits{"cr:1:a\r"}));
}

// Shows how far the built-in patterns reach, including hits that look accidental, so that a
// changed pattern shows its effect here.
TEST(Scan, BuiltinRuleEdges) {
  struct Case {
    std::string line;
    Hits expected;
  };
  // A pattern without \b also hits inside words: .env in os.environ, atob in myatob, nc in sync.
  // "execute(x)" gives nothing, since only white space may stand between exec and the bracket.
  // "os.execvp(" comes from the subprocess rule, whose exec[lv]?p?e? takes the v and the p. The
  // address match stops before the port.
  const Case cases[] = {
      {"value = os.environ['HOME']", {"credential_files:1:.env"}},
      {"exec (code)", {"exec_eval:1:exec ("}},
      {"execute(x)", {}},
      {"os.execvp('sh', args)", {"subprocess_spawn:1:os.execvp("}},
      {"myatob(s)", {"base64_decode:1:atob("}},
      {"run XMRig now", {"crypto_mining:1:XMRig"}},
      {"sync -e", {"reverse_shell:1:nc -e"}},
      {"bash -c '/bin/sh -i'", {"reverse_shell:1:/bin/sh -i"}},
      {"fetch('https://DISCORD.com/api/webhooks/1')", {"data_exfiltration:1:DISCORD.com/api/webhooks"}},
      {"url = 'http://10.0.0.1:8080/x'", {"data_exfiltration:1:http://10.0.0.1"}},
      {"https://api.telegram.org/bot123 via x.ngrok.io",
       {"data_exfiltration:1:api.telegram.org/bot", "data_exfiltration:1:ngrok.io"}},
      {"requests.post(url); socket.socket()", {"network_io:1:requests.post(", "network_io:1:socket.socket("}},
      // Case folding reaches beyond ASCII: K (U+212A) is k and long s (U+017F) is s.
      {"x.ngro\u212A.io", {"data_exfiltration:1:ngro\u212A.io"}},
      {"\u017Ftratum+tcp://pool", {"crypto_mining:1:\u017Ftratum+tcp"}},
      {"REVER\u017FE\u017FHELL", {"reverse_shell:1:REVER\u017FE\u017FHELL"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scan(c.line), c.expected) << c.line;
  }
}

// The scan skips lines by literal screens; what it reports must be what one search
// per rule, line and pattern reports.
TEST(Scan, SameAsSearchingEveryLine) {
  PatternEngine engine;
  // The patterns differ in what they offer a screen: x* needs no text at all, the hex pattern has
  // a run of a class but no fixed letters, and (?i)ks can match characters beyond ASCII. The \s in
  // the second rule could take a line feed, so it would show a search that runs on past the end of
  // a line.
  load_count(engine, rule("mixed", "['(?i)ks', 'abc?', '(abc)?de', 'a|bc', 'x*', 'line\\d+$', '\\b[0-9a-f]{8}\\b']") +
                         rule("spanning", "['(?i)b\\sexec', 'http\\.client']"));
  // Literal passes built up front give what the passes built per scan (or none) give.
  PatternEngine prepared = engine;
  prepared.prepare_literal_passes();
  const std::vector<std::string> pieces = {
      "exec(", "EXEC(x)", "os.execlpe(a)", "subprocess.Popen (", "http.client.HTTPConnection",
      "socket.connect( (h, p))", "NC -e", "sync -l", "/bin/bash -i", "ab", "abd", "abcde", "de", "bc",
      "\u212As", "K\u017F", "\u017Ftratum+tcp", "rever\u017Fe_\u017Fhell", "ngro\u212A.io", "NGROK.IO",
      "x.env", "http://1.2.3.4", "http", ".client", "line12", "",
      // Runs of hex digits, one short of eight, eight, and longer.
      "deadbee", "deadbeef", "0123456789abcdef", "x12345678 deadbeef",
  };
  // "\n" and "\r\n" put the two pieces on separate lines, while "\r" and a space keep them on one.
  // The same pieces thus give different lines, line numbers and neighbours.
  for (const char* sep : {"\n", "\r\n", "\r", " "}) {
    std::string content;
    // There are 30 pieces, and 7 has no factor in common with 30, so i * 7 % 30 takes each index
    // once. Each piece stands once before the separator and once after it: piece 1 is paired with
    // piece 7, piece 5 with itself, since 35 % 30 is 5.
    for (std::size_t i = 0; i < pieces.size(); ++i) content += pieces[i] + sep + pieces[(i * 7) % pieces.size()] + "\n";
    std::vector<std::string> expected;
    const auto lines = text::split_lines(content);
    // The nesting, rule then line then pattern, is itself part of the expectation, as it sets the
    // order of the hits. One find per step gives at most one hit for each pattern and line.
    for (const CompiledRule& r : engine.rules()) {
      for (std::size_t i = 0; i < lines.size(); ++i) {
        for (const auto& re : r.regexes) {
          if (auto m = re.find(lines[i])) {
            expected.push_back(r.name + ":" + std::to_string(i + 1) + ":" +
                               std::string(lines[i].substr(m->start, m->end - m->start)));
          }
        }
      }
    }
    EXPECT_EQ(hits(engine.scan_content(content, "f")), expected) << "separator " << sep;
    EXPECT_EQ(hits(prepared.scan_content(content, "f")), expected) << "prepared, separator " << sep;
  }
}

using repo_sources::real_code;

// Rules in several blocks (built-in, custom, built-in again), some of whose patterns
// the literal pass cannot screen, over real code with lines that trigger every built-in
// pattern: the scan must report what one search per rule, line and pattern reports.
TEST(Scan, SameAsSearchingEveryLineOnRealCode) {
  PatternEngine engine;
  load_count(engine, rule("unscreened", "['x*y', '\\d{3}', '(?i)sk', 'cat|\\bdog']") +
                         rule("screened", "['(?i)ks', 'namespace', '\\bstd::', 'ngro\\w']"));
  // The built-in rules now occur twice with custom rules between and after them, so a hit on a
  // built-in pattern is expected once for each copy, at separate places in the results.
  engine.load_defaults();
  load_count(engine, rule("last", "['(?i)return', '^#include']"));
  PatternEngine prepared = engine;
  prepared.prepare_literal_passes();
  const std::vector<std::string> triggers = {
      "exec(code)", "EVAL (x)", "subprocess.check_output(c)", "os.popen(x)", "child_process.fork(",
      "requests.delete(u)", "urllib.request.urlopen(u)", "http.client.HTTPConnection", "socket.socket()",
      "base64.decodebytes(b)", "atob (s)", "~/.ssh/known_hosts", ".aws/credentials", ".npmrc", ".pypirc", "a.env",
      ".git/config", "\u017Ftratum+tcp", "COINHIVE", "xmRig", "ETHEREUM.MINING", "reverse shell",
      "rever\u017Fe\u017Fhell", "/bin/sh -i", "socket.connect((h, p))", "nc -p 1", "discord.com/api/webhooks",
      "DI\u017FCORD.COM/API/WEBHOO\u212AS", "api.telegram.org/bot1", "ngro\u212A.io", "NGROK.IO", "http://1.2.3.4",
  };
  std::string code = real_code(120000);
  for (std::size_t i = 0; i < triggers.size(); ++i) {
    // Looks for the next line feed from offset i * 3000 and inserts after it, so a trigger gets a
    // line of its own and the triggers are spread over the code: number 2 searches from 6000. With
    // no line feed left it goes at the end. Triggers with an odd index end in CR LF, to mix both
    // line ends.
    std::size_t at = code.find('\n', i * 3000);
    code.insert(at == std::string::npos ? code.size() : at + 1, triggers[i] + (i % 2 ? "\r\n" : "\n"));
  }
  // Besides the whole code, the same text without its last byte and a single trigger with no line
  // feed, to cover content that stops in the middle of a line.
  for (const std::string& content : {code, code.substr(0, code.size() - 1), std::string(triggers[3])}) {
    std::vector<std::string> expected;
    const auto lines = text::split_lines(content);
    for (const CompiledRule& r : engine.rules()) {
      for (std::size_t i = 0; i < lines.size(); ++i) {
        for (const auto& re : r.regexes) {
          // The reference search goes through without_prefilter(), so the expected hits do not
          // depend on the regex's own shortcut as well as the scan's.
          if (auto m = re.without_prefilter().find(lines[i])) {
            expected.push_back(r.name + ":" + std::to_string(i + 1) + ":" +
                               std::string(lines[i].substr(m->start, m->end - m->start)));
          }
        }
      }
    }
    EXPECT_EQ(hits(engine.scan_content(content, "f")), expected);
    EXPECT_EQ(hits(prepared.scan_content(content, "f")), expected);
  }
}

// Short lines holding literals of several patterns each: more candidate lines than the
// scan keeps, so it falls back to every pattern on every line, with the same results.
TEST(Scan, MoreCandidateLinesThanTheScanKeeps) {
  PatternEngine engine;
  load_count(engine, rule("many", "['a\\d', 'b', '(?i)c=', 'd$']"));
  // In the second text all four patterns of "many" hit, which makes 120000 hits over 30000 lines.
  // The third has an a without a digit and a c without "=", so those two patterns find nothing
  // there although their letters occur.
  for (const char* line : {"exec(eval(.env", "a1 b C= d", "a b c d"}) {
    std::string content;
    // Every third line, from the first on, ends in CR LF. The pattern d$ still has to match there,
    // which it does only if the CR is not part of the line.
    for (int i = 0; i < 30000; ++i) content += std::string(line) + (i % 3 ? "\n" : "\r\n");
    std::vector<std::string> expected;
    const auto split = text::split_lines(content);
    for (const CompiledRule& r : engine.rules()) {
      for (std::size_t i = 0; i < split.size(); ++i) {
        for (const auto& re : r.regexes) {
          if (auto m = re.find(split[i])) {
            expected.push_back(r.name + ":" + std::to_string(i + 1) + ":" +
                               std::string(split[i].substr(m->start, m->end - m->start)));
          }
        }
      }
    }
    EXPECT_EQ(hits(engine.scan_content(content, "f")), expected) << line;
  }
}

// Rules with more literals than one fast pass holds are split into several prepared blocks:
// the matches and their order stay those of the engine as loaded.
TEST(Scan, PreparedManyRulesScanAsLoaded) {
  std::string yaml;
  for (int r = 0; r < 40; ++r) {
    const std::string n = std::to_string(r);
    // Each rule brings four texts of its own, and the closing letter keeps them apart: w1x does
    // not occur in w11x. The x* needs no text, so each rule also has a pattern that must be tried
    // on lines without any of them.
    yaml += rule("r" + n, "['w" + n + "x', '(?i)v" + n + "y', 'u" + n + "z|t" + n + "q', 'x*']");
  }
  PatternEngine loaded;
  load_count(loaded, yaml);
  PatternEngine prepared = loaded;
  prepared.prepare_literal_passes();
  std::string content;
  for (int i = 0; i < 400; ++i) {
    // Numbers run from 0 to 44 but rules only to 39, so some lines name no rule. For i = 46 the
    // line is "w1x V1Y u1z exec(a)"; when i divides by 3, the t and q branch stands in place of u
    // and z.
    const std::string n = std::to_string(i % 45);
    content += "w" + n + "x V" + n + "Y " + (i % 3 ? "u" : "t") + n + (i % 3 ? "z" : "q") + " exec(a)\n";
  }
  EXPECT_EQ(hits(prepared.scan_content(content, "f")), hits(loaded.scan_content(content, "f")));
  // However the literals are divided up, the rule list itself must stay as long as it was.
  EXPECT_EQ(prepared.rules().size(), loaded.rules().size());
}

// An engine of custom rules appended to the built-in ones scans as one that loaded them.
TEST(Scan, AppendedRulesScanAsLoaded) {
  const std::string custom = rule("x", "['exec', 'y\\d']") + rule("z", "[z]");
  PatternEngine loaded;
  load_count(loaded, custom);
  PatternEngine only = PatternEngine::without_rules();
  load_count(only, custom);
  PatternEngine appended;
  appended.append(only);
  const std::string content = "exec(y1)\nz\n.env y2";
  EXPECT_EQ(hits(appended.scan_content(content, "f")), hits(loaded.scan_content(content, "f")));
  EXPECT_EQ(hits(only.scan_content(content, "f")), (Hits{"x:1:exec", "x:1:y1", "x:3:y2", "z:2:z"}));
}

// Only the built-in rules' automata stay warm from scan to scan (per thread); custom rules'
// search state goes with their scan.
TEST(Scan, OnlyBuiltinRulesKeepSearchStateBetweenScans) {
  // The cache belongs to a thread, and other tests may have filled this one's, so a new thread
  // gives a count that starts at 0. The order inside matters too: the custom scan must come first,
  // as 0 could not be expected once the built-in rules have been used. The custom engine is made
  // without the built-in rules for the same reason.
  std::thread([] {
    EXPECT_EQ(regex::compiled_in_cache().bytes(), 0u);
    PatternEngine custom = PatternEngine::without_rules();
    load_count(custom, rule("c", "['\\w+@\\w+', '(?i)secret\\s*=']"));
    EXPECT_EQ(hits(custom.scan_content("a@b secret = 1\n", "f")), (Hits{"c:1:a@b", "c:1:secret ="}));
    EXPECT_EQ(regex::compiled_in_cache().bytes(), 0u);
    PatternEngine builtin;
    EXPECT_EQ(hits(builtin.scan_content("exec (x)\n", "f")), (Hits{"exec_eval:1:exec ("}));
    EXPECT_GT(regex::compiled_in_cache().bytes(), 0u);
  }).join();
}

TEST(Scan, EnginesAreIndependentValues) {
  PatternEngine a;
  // The copy takes the rules as they are now. What is loaded into b later must not appear in a,
  // neither in its rule list nor in its scans.
  PatternEngine b = a;
  load_count(b, rule("extra", "[x]"));
  EXPECT_EQ(a.rules().size(), 8u);
  EXPECT_EQ(b.rules().size(), 9u);
  EXPECT_TRUE(hits(a.scan_content("x", "f")).empty());
  EXPECT_EQ(hits(b.scan_content("x", "f")), (Hits{"extra:1:x"}));
}

}  // namespace
}  // namespace korlo
