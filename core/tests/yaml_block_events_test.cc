// The direct collector of rule files in block style against libyaml: every text it
// takes gives libyaml's events to the last mark and value, and reads to the same rules
// or message; every other text is left to libyaml.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "repo_sources.h"
#include "rules/builtin_rules.h"
#include "yaml/events.h"
#include "yaml/rule_reader.h"

namespace korlo::yaml {
namespace {

// Every field of every event, one event a line, values with their bytes escaped.
std::string dump(const Document& doc) {
  static constexpr const char* kKinds[] = {"scalar", "alias", "seq", "/seq", "map", "/map", "void"};
  std::string out;
  for (std::size_t i = 0; i < doc.events.size(); ++i) {
    const Event& e = doc.events[i];
    out += std::to_string(i) + " " + kKinds[static_cast<int>(e.kind)] + (e.plain ? " plain" : "") + " tag" +
           std::to_string(static_cast<int>(e.tag)) + " " + std::to_string(e.line) + ":" + std::to_string(e.column) +
           " link " + (e.link == kNoEvent ? "-" : std::to_string(e.link)) + " @" + std::to_string(e.value_begin) +
           "+" + std::to_string(e.value_size) + " [";
    for (unsigned char c : doc.value(e)) {
      static constexpr char kHex[] = "0123456789abcdef";
      if (c >= 0x20 && c < 0x7f && c != '\\') {
        out += static_cast<char>(c);
      } else {
        out += std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
      }
    }
    out += "]\n";
  }
  if (doc.error) out += "error: " + *doc.error + "\n";
  if (doc.unknown_anchor) out += "unknown anchor\n";
  out += doc.stream_ended ? "stream ended\n" : "stream goes on\n";
  return out;
}

// A read's rules, one a line, or its message.
std::string outcome(const std::variant<std::vector<RuleDefinition>, std::string>& result) {
  if (const auto* message = std::get_if<std::string>(&result)) return "message: " + *message;
  std::string out;
  for (const RuleDefinition& r : std::get<std::vector<RuleDefinition>>(result)) {
    out += "[" + r.name + "|" + r.description + "|" + r.severity;
    for (const std::string& p : r.patterns) out += "|" + p;
    out += "]\n";
  }
  return out;
}

Document libyaml_document(std::string_view text) {
  Document doc;
  EXPECT_FALSE(collect_with_libyaml(text, doc).has_value()) << "nesting limit for: " << text;
  return doc;
}

// For a text the direct collector takes: the same events, and the same rules or message.
// Returns whether it took the text.
bool same_as_libyaml(std::string_view text) {
  Document fast;
  if (!collect_block_events(text, fast)) return false;
  const Document slow = libyaml_document(text);
  EXPECT_EQ(dump(fast), dump(slow)) << "for: " << text;
  EXPECT_TRUE(fast == slow) << "for: " << text;
  EXPECT_EQ(outcome(read_rule_definitions(text)), outcome(read_rule_definitions_with_libyaml(text)))
      << "for: " << text;
  return true;
}

const std::string kRule =
    "# A rule with every field.\n"
    "- name: rule_one  # trailing comment\n"
    "  description: \"Quoted \\\"text\\\" with \\\\ and \\t\"\n"
    "  severity: high\n"
    "  patterns:\n"
    "    - 'pickle\\.loads?\\s*\\('\n"
    "    - plain pattern\n"
    "\n"
    "- name: two\n"
    "  patterns: [a, 'b c', \"d\"]\n"
    "  severity: '5'\n"
    "  description: it's\n";

TEST(BlockEvents, RuleFilesGiveLibyamlsEvents) {
  std::vector<std::string> texts = {
      repo_sources::read_source("core/tests/data/yaml/custom_rules.yaml"),
      std::string(rules::kBuiltinRulesYaml),
  };
  for (const char* file : {"exfil_obfuscation", "npm_install", "python_install"}) {
    texts.push_back(repo_sources::read_source(std::string("python/korlo/rules/") + file + ".yaml"));
  }
  for (const std::string& text : texts) {
    ASSERT_FALSE(text.empty());
    EXPECT_TRUE(same_as_libyaml(text)) << "refused: " << text;
  }
}

TEST(BlockEvents, AcceptedFormsGiveLibyamlsEvents) {
  const char* texts[] = {
      // Comments and blank lines anywhere; no line feed at the end; spaces at the end.
      "# head\n\n- name: a  # trailing\n  # inside\n  description: 'b' # c\n\n"
      "  severity: \"c\"   \n  patterns:   # below\n    - x\n    # between\n\n    - 'y'\n# tail\n",
      "- name: a",
      "- a\n\n   \n",
      "- a\n# end",
      // Sequences whose dashes stand at the key's column, inside and after a rule.
      "- name: a\n  patterns:\n  - p\n  - q\n  severity: c\n- name: b\n  patterns:\n  - r\n",
      "rules:\n- name: a\n  patterns:\n  - p\n- name: b\n",
      "rules:\n  - name: a\n    patterns: [p]\nother: x\n",
      // Flow sequences.
      "- name: a\n  patterns: [a, 'b c', \"d\\te\", x.y-z/1, \\d+, (a), $x, ^a=b~c, _u, 0.5]\n"
      "  empty: []\n  spaced: [ a ,b ]  # c\n  blank: [   ]\n",
      "- [a, b]\n- []\n",
      // Quotes and every escape taken.
      "- name: 'it''s'\n  description: \"\\0\\a\\b\\t\\n\\v\\f\\r\\e\\ \\\"\\/\\\\\\N\\_\\L\\P\"\n"
      "  severity: ''\n  patterns: [\"\", '', 'a''b', \"#\"]\n",
      "- 'a # b'\n- \"c: d\"\n- ''''\n",
      // Plain text with indicators inside it.
      "- name: a, b [c] {d} \"e\" 'f' @g\n  description: x:y #comment\n  severity: a#b - c\n  patterns: ~\n",
      // Keys other than the four, values of the wrong kind, repeated keys.
      "- name: a\n  author: me\n  x-y_z: [1, 2]\n  meta:\n    k: v\n  description: b\n  severity: c\n  patterns: [p]\n",
      "- name: a\n  description: b\n  severity: [a]\n  patterns: x\n",
      "- name: a\n  patterns:\n    k: v\n",
      "- name:\n    - a\n",
      "- name: a\n  name: b\n",
      "- true\n- 5\n- 0x1F\n- null\n- .inf\n- [a]\n",
      // Mappings as values, nested and closed several levels at once.
      "- name: a\n  meta:\n    deeper:\n      deepest: [x]\n      other: 'y'\n    back: z\n  description: d\n",
      "- name: a\n  meta:\n    list:\n      - 1\n      - k: v\n        j:\n        - w\n- name: b\n",
      "k: v\n",
      // Indented at the top, and more spaces after the dash.
      "  - a\n  - b\n",
      "-   name: a\n    severity: b\n-  c\n",
  };
  for (const char* text : texts) {
    EXPECT_TRUE(same_as_libyaml(text)) << "refused: " << text;
  }
}

TEST(BlockEvents, OtherTextsAreLeftToLibyaml) {
  const char* texts[] = {
      "", "\n", "# only a comment\n", "   \n# c",
      // Bytes: tabs, carriage returns, other controls, anything not ASCII.
      "- a\t\n", "- a\r\n", "\xEF\xBB\xBF- a\n", "- caf\xC3\xA9\n", "- a\x7f\n", "- \xC2\x85\n",
      // Directives, document markers, anchors, aliases, tags, explicit keys, block scalars, flow mappings.
      "%YAML 1.1\n---\n- a\n", "---\n- a\n", "- a\n...\n", "- a\n---\n- b\n", "- &x a\n", "- *x\n",
      "- !t a\n", "- ? a\n", "- |\n  x\n", "- >\n  x\n", "- {a: b}\n", "- a: {b: c}\n",
      // Plain text over several lines, and what might continue it.
      "- a\n  b\n", "- name: a\n    b\n", "k: v\n  w\n", "k:\n  text\n",
      // Empty values and entries.
      "- name:\n  severity: s\n", "- name:\n", "-\n  name: a\n", "- \n", "- # c\n", "k:\n",
      // Scalars and flow sequences beyond one line or the simple forms.
      "- 'a\n  b'\n", "- \"a\\\n  b\"\n", "- \"\\x41\"\n", "- \"\\u0041\"\n", "- \"\\q\"\n", "- \"\\'\"\n", "- [a, [b]]\n",
      "- [a,]\n", "- [a\n  , b]\n", "- [a b]\n", "- [a: b]\n", "- [-a]\n",
      // Lines that do not fit the block structure.
      "- a: b: c\n", "- 'a' b\n", "- 'a'# c\n", "- - a\n", "- a\nb: c\n", "a: b\n- c\n", "- a\n - b\n",
      "- name: a\n description: b\n", "- name: a\n   description: b\n", "k: v\nk2 : w\n", "5: x\n", "a\n",
      "-a\n", "- -1\n", "key:value\n",
  };
  for (const char* text : texts) {
    Document doc;
    EXPECT_FALSE(collect_block_events(text, doc)) << "taken: " << text;
  }
}

// Every text one byte away from a seed: what the direct collector takes must agree with
// libyaml in events and in what the reader makes of them.
TEST(BlockEvents, MutantsAgreeWithLibyaml) {
  const std::string seeds[] = {
      kRule,
      "rules:\n- name: a\n  patterns:\n  - p  # c\n  - [x, 'y']\n  meta:\n    k: \"v\\n\"\n- b\n",
      "- name: a\n  description: 'it''s'\n  severity: x:y\n  patterns: [a, \"b\", c]\n- [d]\n",
      std::string(rules::kBuiltinRulesYaml.substr(0, rules::kBuiltinRulesYaml.find("- name: network_io"))),
  };
  const std::string_view bytes = "-:'\"#[],  \n\\{&*!|>?%\taZ0_.";
  for (const std::string& seed : seeds) {
    ASSERT_TRUE(same_as_libyaml(seed)) << "seed refused: " << seed;
    std::size_t taken = 0;
    std::size_t left = 0;
    auto check = [&](const std::string& text) {
      (same_as_libyaml(text) ? taken : left) += 1;
    };
    for (std::size_t i = 0; i <= seed.size(); ++i) {
      if (i < seed.size()) check(seed.substr(0, i) + seed.substr(i + 1));
      for (char c : bytes) {
        check(seed.substr(0, i) + c + seed.substr(i));
        if (i < seed.size()) check(seed.substr(0, i) + c + seed.substr(i + 1));
      }
      if (::testing::Test::HasFailure()) return;
    }
    // The sweep means something only if both sides of the line are reached.
    EXPECT_GT(taken, seed.size());
    EXPECT_GT(left, seed.size());
  }
}

}  // namespace
}  // namespace korlo::yaml
