// Tests of the YAML rule reader: records read, every message kind with its path and
// position, the naming of scalars, anchors and aliases, and hostile documents.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "yaml/path.h"
#include "yaml/rule_reader.h"
#include "yaml/scalar.h"

namespace korlo::yaml {
namespace {

// The reader's message, or "" when the text reads.
std::string message_of(const std::string& text) {
  // The reader answers with a variant, either the rules or one message string. "" stands for
  // success here, so a case that should read belongs in rules_of, which also shows what was read.
  auto result = read_rule_definitions(text);
  if (auto* message = std::get_if<std::string>(&result)) return *message;
  return "";
}

// Rules of a text that must read. A failed read is recorded as a test failure together with its
// message, then gives an empty list, and the calling test goes on. Callers therefore assert the
// size before they index into the result.
std::vector<RuleDefinition> rules_of(const std::string& text) {
  auto result = read_rule_definitions(text);
  if (auto* message = std::get_if<std::string>(&result)) {
    ADD_FAILURE() << "unexpected failure: " << *message << "\nfor: " << text;
    return {};
  }
  return std::get<std::vector<RuleDefinition>>(std::move(result));
}

// Joins n copies of s end to end; zero or a negative n gives "". The limit tests compute columns
// from it: copy number k of a string of w characters starts at column (k - 1) * w + 1 when nothing
// stands before it.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A complete rule in flow style, without a line break, so it fits behind "- " as well as inside
// "[...]". Positions in some expected messages depend on its 52 characters: behind "[" it ends at
// column 53, which puts the last bracket of the cut-short text in Messages at column 69. Changing
// this text shifts those columns.
const std::string kRule = "{name: a, description: b, severity: c, patterns: []}";

// A text and the whole message expected for it. Messages are compared as complete strings, so
// path, wording and position all count. Both members are std::string so that a case can be joined
// from kRule, a byte order mark or other pieces.
struct Case {
  std::string text;
  std::string message;
};

// Pins the exact wording of failures. When several fields are missing, one is named: "- {name: a}"
// lacks three and reports `description`. A repeated known key fails before its second value is
// looked at, which is why "name: [oops]" gives the duplicate message and not one about a sequence.
TEST(RuleReader, Messages) {
  // Lines and columns count from 1, byte positions from 0: in "[a\xff]" the bad byte is at
  // position 2. A wrong node at the very start of the text gets no position, as "{name: a}" shows,
  // while "- {name: [a]}" points at the inner bracket, the tenth character. A lone "-" holds an
  // empty entry just behind the dash, at column 2, and that entry is taken as a rule without any
  // keys.
  const Case cases[] = {
      // The document itself.
      {"{name: a}", "invalid type: map, expected a sequence"},
      {"~", "invalid type: unit value, expected a sequence"},
      {"\n\n  rules", "invalid type: string \"rules\", expected a sequence at line 3 column 3"},
      // Missing and repeated keys: the rule's mapping, at its first key in block style.
      {"- name: r1\n  description: d\n  severity: high\n", ".[0]: missing field `patterns` at line 1 column 3"},
      {"- description: d\n  patterns: []\n", ".[0]: missing field `name` at line 1 column 3"},
      {"-\n  severity: s\n", ".[0]: missing field `name` at line 2 column 3"},
      {"- name: a\n  description: b\n  patterns: []\n", ".[0]: missing field `severity` at line 1 column 3"},
      {"-", ".[0]: missing field `name` at line 1 column 2"},
      {"- {name: a, description: b, severity: x, severity: y, patterns: []}",
       ".[0]: duplicate field `severity` at line 1 column 3"},
      {"- {name: a, name: [oops]}", ".[0]: duplicate field `name` at line 1 column 3"},
      // Values of the wrong kind.
      {"- 5", ".[0]: invalid type: integer `5`, expected struct RuleDefinition at line 1 column 3"},
      {"- [a]", ".[0]: invalid type: sequence, expected struct RuleDefinition at line 1 column 3"},
      {"- {name: [a]}", ".[0].name: invalid type: sequence, expected a string at line 1 column 10"},
      {"- {name: a, description: {x: 1}}",
       ".[0].description: invalid type: map, expected a string at line 1 column 26"},
      {"- name: a\n  description: b\n  severity: c\n  patterns: \"a\"\n",
       ".[0].patterns: invalid type: string \"a\", expected a sequence at line 4 column 13"},
      {"- name: a\n  description: b\n  severity: c\n  patterns: ~\n",
       ".[0].patterns: invalid type: unit value, expected a sequence at line 4 column 13"},
      {"- name: a\n  description: b\n  severity: c\n  patterns:\n    - a\n    - {x: 1}\n",
       ".[0].patterns[1]: invalid type: map, expected a string at line 6 column 7"},
      {"- {name: a, description: b, severity: c, patterns: [a, [b]]}",
       ".[0].patterns[1]: invalid type: sequence, expected a string at line 1 column 56"},
      {"- ? [a]\n  : b\n", ".[0]: invalid type: sequence, expected field identifier at line 1 column 5"},
      {"- {{k: v}: b}", ".[0]: invalid type: map, expected field identifier at line 1 column 4"},
      // The second rule, behind a first one that reads.
      {"- " + kRule + "\n- {name: a}\n", ".[1]: missing field `description` at line 2 column 3"},
      // A second document, however it looks.
      {"- " + kRule + "\n---\n- x\n",
       "deserializing from YAML containing more than one document is not supported"},
      {"[]\n--- [", "deserializing from YAML containing more than one document is not supported"},
      {"[]\n...\n@", "deserializing from YAML containing more than one document is not supported"},
      // Anchors (more under UnknownAnchorNamesTheNodeItStandsFor).
      {"*x", "unknown anchor"},
      {"[*x, &x a]", ".[0]: unknown anchor at line 1 column 2"},
      // What breaks the text off counts only once the nodes before it have read.
      {"- [*x, &x a]", ".[0]: invalid type: sequence, expected struct RuleDefinition at line 1 column 3"},
      // libyaml's own messages: problem, context, and which positions are written.
      {"- name: a\n  bad\n  severity: c",
       "could not find expected ':' at line 3 column 3, while scanning a simple key at line 2 column 3"},
      {"@", "found character that cannot start any token at line 1 column 1, while scanning for the next token"},
      {"'abc", "found unexpected end of stream at line 1 column 5, while scanning a quoted scalar"},
      {"%YAML 1.1\n%YAML 1.1\n---", "found duplicate %YAML directive at line 2 column 1"},
      {"\xff", "invalid leading UTF-8 octet at line 1 column 1"},
      {"[a\xff]", "invalid leading UTF-8 octet at position 2"},
      {"a\x01", "control characters are not allowed at position 1"},
      // A broken text whose first complete node is already wrong reports the node.
      {"key: [a\n", "invalid type: map, expected a sequence"},
      {"[a, [b", ".[0]: invalid type: string \"a\", expected struct RuleDefinition at line 1 column 2"},
      // A rule text cut short reports the reason it broke off.
      {"[" + kRule + ", {name: a, x: [1, 2",
       "did not find expected ',' or ']' at line 2 column 1, while parsing a flow sequence at line 1 column 69"},
  };
  // EXPECT rather than ASSERT, so one wrong message does not hide the cases after it; the text is
  // printed because the line number is the same for all of them.
  for (const Case& c : cases) {
    EXPECT_EQ(message_of(c.text), c.message) << "for: " << c.text;
  }
}

// An absent or empty root counts as an empty list, even with an anchor on it as in "&a" or behind
// a bare "---". A null that is written out does not: "~" is refused in Messages as a unit value.
TEST(RuleReader, EmptyTextsGiveNoRules) {
  for (const char* text : {"", "\n\n", "# only a comment\n", "[]", "---\n", "--- []\n...\n", "&a"}) {
    EXPECT_TRUE(rules_of(text).empty()) << "for: " << text;
  }
}

TEST(RuleReader, ReadsRulesInBothStyles) {
  // The second rule lists its keys in another order and uses a block scalar, so neither key order
  // nor scalar style may matter to the reader.
  const std::string block =
      "# rules\n"
      "- name: one\n"
      "  description: \"first \\\"rule\\\"\"\n"
      "  severity: high\n"
      "  patterns:\n"
      "    - '\\bexec\\s*\\('\n"
      "    - \"a\\tb\"\n"
      "- name: two\n"
      "  patterns: []\n"
      "  severity: 5\n"
      "  description: |\n"
      "    literal\n";
  auto rules = rules_of(block);
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].name, "one");
  EXPECT_EQ(rules[0].description, "first \"rule\"");
  EXPECT_EQ(rules[0].severity, "high");
  // Single quotes keep backslashes, so the regular expression arrives as written; in double quotes
  // YAML turns \t into a real tab. The C++ literals add one more level of escaping on top of that.
  EXPECT_EQ(rules[0].patterns, (std::vector<std::string>{"\\bexec\\s*\\(", "a\tb"}));
  EXPECT_EQ(rules[1].name, "two");
  // A literal block scalar keeps its final line break, and the reader does not trim it.
  EXPECT_EQ(rules[1].description, "literal\n");
  // The plain 5 would be an integer by YAML's rules, but a field that wants text takes the
  // characters as they stand.
  EXPECT_EQ(rules[1].severity, "5");
  EXPECT_TRUE(rules[1].patterns.empty());

  // Scalars that look like a boolean, a null or a number are kept as written, without a detour
  // through their value: 1.50 keeps its last zero and ~ stays a tilde.
  auto flow = rules_of("[{name: true, description: null, severity: '', patterns: [x, ~, 1.50]}]");
  ASSERT_EQ(flow.size(), 1u);
  EXPECT_EQ(flow[0].name, "true");
  EXPECT_EQ(flow[0].description, "null");
  EXPECT_EQ(flow[0].severity, "");
  EXPECT_EQ(flow[0].patterns, (std::vector<std::string>{"x", "~", "1.50"}));
}

TEST(RuleReader, EmptyValues) {
  // An empty value is empty text, or an empty pattern list where patterns go.
  auto rules = rules_of("- name:\n  description:\n  severity:\n  patterns:\n- " + kRule);
  // The second entry shows that the empty `patterns:` value ends where it should and does not
  // swallow the rule that follows.
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].name, "");
  EXPECT_TRUE(rules[0].patterns.empty());
  // A comma before the closing bracket adds no entry. The list holds "a" and the quoted empty
  // string, two patterns and not three.
  auto with_empty_pattern = rules_of("- {name: a, description: b, severity: c, patterns: [a, '', ]}");
  ASSERT_EQ(with_empty_pattern.size(), 1u);
  EXPECT_EQ(with_empty_pattern[0].patterns, (std::vector<std::string>{"a", ""}));
}

// Unknown keys are passed over together with their values, however deeply nested. Their anchors
// must still be recorded, since a later alias may name them, and their aliases must still resolve.
TEST(RuleReader, ExtraKeysAreSkippedWhateverTheyHold) {
  // Aliases in skipped values are still checked against the anchors before them.
  EXPECT_EQ(message_of("- {name: a, x: [*nope]}"), ".[0].x: unknown anchor at line 1 column 17");

  // `tags` appears twice without a duplicate error, which is kept for the fields of a rule. Its
  // second value is an alias to an anchor set inside the first, skipped value. The key 5 is an
  // integer by YAML's rules and is ignored like any other unknown key.
  auto rules = rules_of(
      "- name: a\n"
      "  tags: &t [{x: [1, {y: 2}]}, more]\n"
      "  description: b\n"
      "  tags: *t\n"
      "  5: five\n"
      "  severity: c\n"
      "  patterns: [p]\n");
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].patterns, std::vector<std::string>{"p"});
}

// An alias may stand for a text, a whole pattern list, one pattern within a list, a complete rule
// or a key. Each is read as if the anchored node were written in its place.
TEST(RuleReader, AliasesExpandWhereValuesAreRead) {
  auto rules = rules_of(
      "- name: &n first\n"
      "  description: &d shared text\n"
      "  severity: &s high\n"
      "  patterns: &p ['a', 'b']\n"
      "- {name: second, description: *d, severity: *s, patterns: *p}\n"
      "- {name: *n, description: *d, severity: *s, patterns: [*n, c]}\n"
      "- &whole {name: x, description: y, severity: z, patterns: []}\n"
      "- *whole\n");
  // Five rules from four mappings: the last entry is the alias *whole, which yields a second copy
  // of the rule anchored just before it.
  ASSERT_EQ(rules.size(), 5u);
  EXPECT_EQ(rules[1].description, "shared text");
  EXPECT_EQ(rules[1].patterns, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(rules[2].name, "first");
  EXPECT_EQ(rules[2].patterns, (std::vector<std::string>{"first", "c"}));
  EXPECT_EQ(rules[4].name, "x");

  // A key may be an alias too; the value under it is then named "?".
  rules = rules_of("- {x: &k patterns, name: a, description: b, severity: c, *k : [p]}");
  // The name `patterns` is first seen as the value of the unknown key x, where it is skipped and
  // anchored. *k then supplies it as a key, so [p] has to land in the patterns field. Without
  // resolving the key the rule would fail for a missing field.
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].patterns, std::vector<std::string>{"p"});

  // A later anchor of the same name takes over from then on.
  rules = rules_of(
      "- {name: a, description: b, severity: c, patterns: [], x: &a 1, x: &a 2, y: &b 3}\n"
      "- {name: *a, description: *b, severity: c, patterns: [*a]}\n");
  // Both anchors called a sit under repeated unknown keys in the first rule. When the second rule
  // reads *a the later one is in force, so name and pattern are "2", not "1".
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[1].name, "2");
  EXPECT_EQ(rules[1].description, "3");
  EXPECT_EQ(rules[1].patterns, std::vector<std::string>{"2"});
}

// An error found through an alias has two places: the path tells where the value was wanted, the
// position where it was written. The cases keep the two apart by putting the anchor under an
// unknown key x and using it elsewhere.
TEST(RuleReader, ErrorsBehindAliasesName) {
  // An anchored node starts at its `&`, not at its first character. In the first case 58
  // characters stand before "&r", so the mapping is reported at column 59 although its brace is at
  // column 62. The anchored value itself is accepted under x; it fails once *r asks for a rule.
  const Case cases[] = {
      // Path of the alias, position of the anchored node.
      {"- {name: a, description: b, severity: c, patterns: [], x: &r {name: z}}\n- *r",
       ".[1]: missing field `description` at line 1 column 59"},
      {"- {name: a, description: b, severity: c, patterns: [], x: &l [1]}\n- {name: *l}",
       ".[1].name: invalid type: sequence, expected a string at line 1 column 59"},
      {"- {x: &k patterns, name: a, description: b, severity: c, *k : foo}",
       ".[0].?: invalid type: string \"foo\", expected a sequence at line 1 column 63"},
      {"- {x: &k [1], *k : foo}", ".[0]: invalid type: sequence, expected field identifier at line 1 column 7"},
      {"- {x: &p [[1]], name: a, description: b, severity: c, patterns: *p}",
       ".[0].patterns[0]: invalid type: sequence, expected a string at line 1 column 11"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_of(c.text), c.message) << "for: " << c.text;
  }
}

// The path names the node being read, the position the alias itself. The rules in the first two
// cases also lack fields, yet the unknown anchor is what gets reported, because missing fields are
// known only at the end of the mapping.
TEST(RuleReader, UnknownAnchorNamesTheNodeItStandsFor) {
  // Example for the skipped value: in "  x: [1, {y: *nowhere}]" the alias is at column 14, but the
  // path stops at .[0].x, since the reader builds no path below a key it ignores.
  const Case cases[] = {
      {"- name: r\n  severity: *nowhere\n  description: d\n", ".[0].severity: unknown anchor at line 2 column 13"},
      {"- name: r\n  x: *nowhere\n", ".[0].x: unknown anchor at line 2 column 6"},
      // Inside a value that is skipped, the value is the node being read.
      {"- name: r\n  x: [1, {y: *nowhere}]\n", ".[0].x: unknown anchor at line 2 column 14"},
      {"- *x", ".[0]: unknown anchor at line 1 column 3"},
      {"- " + kRule + "\n- *x", ".[1]: unknown anchor at line 2 column 3"},
      {"- {name: a, description: b, severity: c, patterns: [p, *x]}",
       ".[0].patterns[1]: unknown anchor at line 1 column 56"},
      {"- {name: a, description: b, severity: c, patterns: *x}", ".[0].patterns: unknown anchor at line 1 column 52"},
      // A key has no path of its own: its mapping's, as for a key of the wrong kind.
      {"- {name: a, *x : b}", ".[0]: unknown anchor at line 1 column 13"},
      // The root alone has no prefix; at line 1 column 1 no position either.
      {"*x", "unknown anchor"},
      {"\n  *x", "unknown anchor at line 2 column 3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_of(c.text), c.message) << "for: " << c.text;
  }
}

// Lines and columns must come out as if the mark were not there, including the rule that a wrong
// node at the very start has no position. Byte offsets do include it.
TEST(RuleReader, ByteOrderMarkIsNoCharacterOfTheText) {
  const std::string bom = "\xEF\xBB\xBF";
  // The last case counts from 0: three bytes of mark, then "[" at 3, "a" at 4 and the bad byte at
  // 5. The same text without the mark gives position 2 in Messages.
  const Case cases[] = {
      {bom + "- name: r\n  description: d\n  severity: s\n", ".[0]: missing field `patterns` at line 1 column 3"},
      {bom + "{a: 1}", "invalid type: map, expected a sequence"},
      {bom + "- 5", ".[0]: invalid type: integer `5`, expected struct RuleDefinition at line 1 column 3"},
      {bom + "\n  rules", "invalid type: string \"rules\", expected a sequence at line 2 column 3"},
      {bom + "'abc", "found unexpected end of stream at line 1 column 5, while scanning a quoted scalar"},
      {bom + "[*x]", ".[0]: unknown anchor at line 1 column 2"},
      // A byte offset counts the bytes of the text, the mark's three included.
      {bom + "[a\xff]", "invalid leading UTF-8 octet at position 5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_of(c.text), c.message) << "for: " << c.text;
  }
  // A text of nothing but the mark is an empty document and reads to no rules.
  EXPECT_TRUE(rules_of(bom).empty());
  auto rules = rules_of(bom + "- name: r\n  description: d\n  severity: s\n  patterns: [p]\n");
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].name, "r");
  EXPECT_EQ(rules[0].patterns, std::vector<std::string>{"p"});
}

// A tag from YAML's own set overrides what the style would say: a quoted "7" tagged !!int is an
// integer and a plain 5 tagged !!str is a string. Tags affect how a misplaced scalar is named in a
// message, not what a text field receives.
TEST(RuleReader, ExplicitTagsDecideTheTypeNamed) {
  const Case cases[] = {
      {"- !!str 5", ".[0]: invalid type: string \"5\", expected struct RuleDefinition at line 1 column 3"},
      {"- !!int \"7\"", ".[0]: invalid type: integer `7`, expected struct RuleDefinition at line 1 column 3"},
      {"- !!bool true", ".[0]: invalid type: boolean `true`, expected struct RuleDefinition at line 1 column 3"},
      {"- !!null \"\"", ".[0]: invalid type: unit value, expected struct RuleDefinition at line 1 column 3"},
      {"- !!float 5", ".[0]: invalid type: floating point `5.0`, expected struct RuleDefinition at line 1 column 3"},
      {"- {name: a, description: b, severity: c, patterns: !!str 5}",
       ".[0].patterns: invalid type: string \"5\", expected a sequence at line 1 column 52"},
      {"!!int '12'", "invalid type: integer `12`, expected a sequence"},
      // The verbatim form is the same tag; a %TAG directive that moves "!!" makes
      // another one, and a local tag decides nothing: resolved by style then.
      {"- !<tag:yaml.org,2002:int> '0x1F'",
       ".[0]: invalid type: integer `31`, expected struct RuleDefinition at line 1 column 3"},
      {"%TAG !! tag:example.com,2000:\n---\n- !!str 5",
       ".[0]: invalid type: integer `5`, expected struct RuleDefinition at line 3 column 3"},
      {"- !local 5", ".[0]: invalid type: integer `5`, expected struct RuleDefinition at line 1 column 3"},
      {"- !local '5'", ".[0]: invalid type: string \"5\", expected struct RuleDefinition at line 1 column 3"},
      // A value that is not of its tag's type is the text written.
      {"- !!int x", ".[0]: invalid type: string \"x\", expected struct RuleDefinition at line 1 column 3"},
      // Behind an alias the anchored scalar keeps its tag.
      {"- {name: a, description: b, severity: c, x: &t !!bool 'TRUE', patterns: *t}",
       ".[0].patterns: invalid type: boolean `true`, expected a sequence at line 1 column 45"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_of(c.text), c.message) << "for: " << c.text;
  }
  // Where text is wanted, a tag changes nothing: the text is taken as written.
  auto rules = rules_of("- {name: !!int 05, description: !!null, severity: !!bool x, patterns: [!!float 1]}");
  // The values here do not all fit their tags: x is no boolean, and the leading zero of 05 would
  // be lost if the integer were printed back. The fields still get "05", "", "x" and "1".
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].name, "05");
  EXPECT_EQ(rules[0].description, "");
  EXPECT_EQ(rules[0].severity, "x");
  EXPECT_EQ(rules[0].patterns, std::vector<std::string>{"1"});
  // An empty plain value is still an empty pattern list, tagged or not.
  EXPECT_EQ(rules_of("- {name: a, description: b, severity: c, patterns: !!str }").size(), 1u);
}

// Guards against small texts that grow without bound through aliases. The cases cover many alias
// steps, much replayed content behind few steps, and nested aliases whose full expansion could
// never finish.
TEST(RuleReader, RepetitionLimit) {
  // A rule of 100 alias patterns, repeated through an alias: the count of alias steps
  // against 100 per event of the document decides.
  auto text = [](int repeats) {
    // 99 copies of "*s, " and a last "*s" make the 100 alias patterns. Each "- *r" added below
    // costs one step for itself and 100 more for the aliases inside the rule.
    std::string t = "- &r {name: a, description: b, severity: c, x: &s p, patterns: [" +
                    repeat("*s, ", 99) + "*s]}\n";
    return t + repeat("- *r\n", repeats);
  };
  // 100 + 101 * repeats steps against 100 * (115 + repeats) events.
  EXPECT_EQ(rules_of(text(100)).size(), 101u);
  // With 100 repeats there are 10,200 steps against a limit of 21,500. With 12,000 there are
  // 1,212,100 against 1,211,500, just over. The two sides meet at 11,400 repeats, so a smaller
  // count here would no longer reach the limit.
  EXPECT_EQ(message_of(text(12000)), "repetition limit exceeded");

  // Literal content replayed through aliases is bounded as well: a big anchored rule
  // behind many aliases fails instead of growing the result with the square.
  std::string big = "- &r {name: a, description: b, severity: c, patterns: [" + repeat("p, ", 5000) + "p]}\n";
  // Counting alias steps would not stop this one: 5000 steps stand against about ten thousand
  // events, far below 100 for each. The rule has 5001 patterns, however, so full expansion would
  // create some 25 million strings.
  EXPECT_EQ(message_of(big + repeat("- *r\n", 5000)), "repetition limit exceeded");
  // Here the growth is in bytes and not in nodes: the anchored rule has few events, but 5000
  // copies of its name would take about 500 MB.
  std::string long_name = "- &r {name: '" + std::string(100000, 'n') + "', description: b, severity: c, patterns: []}\n";
  EXPECT_EQ(message_of(long_name + repeat("- *r\n", 5000)), "repetition limit exceeded");

  // Nested aliases under unknown keys are never expanded; where a rule reads them,
  // the first step into a list that stands for text ends the read.
  std::string laughs = "- name: a\n  description: b\n  severity: c\n  patterns: []\n  l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  // Each list holds ten aliases to the one before it. l0 stands for 10 texts, l1 for 100, and l29
  // for 10 to the power of 30. Building them takes 29 short lines.
  for (int i = 1; i < 30; ++i) {
    laughs += "  l" + std::to_string(i) + ": &l" + std::to_string(i) + " [" +
              repeat("*l" + std::to_string(i - 1) + ", ", 9) + "*l" + std::to_string(i - 1) + "]\n";
  }
  EXPECT_EQ(rules_of(laughs).size(), 1u);
  EXPECT_EQ(message_of(laughs + "- {name: a, description: b, severity: c, patterns: *l29}"),
            ".[1].patterns[0]: invalid type: sequence, expected a string at line 33 column 8");
}

// The limit has to act while the text is being taken in, before the depth can exhaust anything,
// and therefore comes ahead of errors that lie further on in the text.
TEST(RuleReader, NestingLimit) {
  // 1000 levels read; the collection opening level 1001 ends the read, wherever
  // it stands, at its own position.
  EXPECT_EQ(message_of(repeat("[", 1000) + repeat("]", 1000)),
            ".[0]: invalid type: sequence, expected struct RuleDefinition at line 1 column 2");
  // Bracket number n stands at column n, so level 1001 opens at column 1001.
  EXPECT_EQ(message_of(repeat("[", 1001) + repeat("]", 1001)), "recursion limit exceeded at line 1 column 1001");
  // Nothing is closed here, but the limit is met long before the end of the text, so the message
  // is about depth and not about a missing bracket.
  EXPECT_EQ(message_of(repeat("[", 100000)), "recursion limit exceeded at line 1 column 1001");
  // A level takes four characters, so level 1001 starts at 1000 * 4 + 1 = 4001. With the two
  // characters of "- " in the next check it is 1000 * 2 + 1 = 2001.
  EXPECT_EQ(message_of(repeat("{a: ", 100000)), "recursion limit exceeded at line 1 column 4001");
  EXPECT_EQ(message_of(repeat("- ", 1001) + "x"), "recursion limit exceeded at line 1 column 2001");
  // Inside a value that is otherwise skipped, and before an error further on.
  const std::string rule = "- {name: a, description: b, severity: c, patterns: [], x: ";
  // The outer sequence and the rule's mapping are levels 1 and 2, which leaves 998 for the skipped
  // value.
  EXPECT_EQ(rules_of(rule + repeat("[", 998) + repeat("]", 998) + "}").size(), 1u);
  // One bracket more reaches level 1001. The prefix is 58 characters long, so bracket number 999
  // is at column 58 + 999 = 1057. The entry "- 5" behind it would be an error of its own but is
  // not reached.
  EXPECT_EQ(message_of(rule + repeat("[", 999) + repeat("]", 999) + "}\n- 5"),
            "recursion limit exceeded at line 1 column 1057");
  // Over several lines, in block style.
  std::string block;
  for (int i = 0; i < 1001; ++i) block += std::string(static_cast<std::size_t>(i), ' ') + "k:\n";
  EXPECT_EQ(message_of(block), "recursion limit exceeded at line 1001 column 1001");
}

// Checks how an untagged plain scalar is typed and then printed in a message. Anything that
// matches no null, boolean, integer or float form exactly is a string, which makes the near misses
// such as "nULL", "0X1F" and "+.nan" as important as the matches.
TEST(Scalars, NamedAsYamlResolvesThem) {
  struct Row {
    const char* value;
    const char* found;
  };
  // Decimal integers reach from -9223372036854775808 to 18446744073709551615, and one step beyond
  // either end gives a float. Hexadecimal that is too large becomes a string instead. A leading
  // zero rules out an integer but not a float: "007" is a string, "01.5" is 1.5. A float too small
  // to represent turns into 0.0, while one too large, such as "1e400", stays a string.
  const Row rows[] = {
      {"", "unit value"},
      {"~", "unit value"},
      {"null", "unit value"},
      {"Null", "unit value"},
      {"NULL", "unit value"},
      {"nULL", "string \"nULL\""},
      {"true", "boolean `true`"},
      {"True", "boolean `true`"},
      {"TRUE", "boolean `true`"},
      {"false", "boolean `false`"},
      {"False", "boolean `false`"},
      {"FALSE", "boolean `false`"},
      {"yes", "string \"yes\""},
      {"0", "integer `0`"},
      {"-0", "integer `0`"},
      {"+5", "integer `5`"},
      {"-17", "integer `-17`"},
      {"0x1F", "integer `31`"},
      {"0x1f", "integer `31`"},
      {"+0x10", "integer `16`"},
      {"-0x10", "integer `-16`"},
      {"0o17", "integer `15`"},
      {"-0o17", "integer `-15`"},
      {"0X1F", "string \"0X1F\""},
      {"0x", "string \"0x\""},
      {"0x+1", "string \"0x+1\""},
      {"0b101", "string \"0b101\""},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"-9223372036854775808", "integer `-9223372036854775808`"},
      {"18446744073709551616", "floating point `18446744073709552000.0`"},
      {"-9223372036854775809", "floating point `-9223372036854776000.0`"},
      {"0xFFFFFFFFFFFFFFFFF", "string \"0xFFFFFFFFFFFFFFFFF\""},
      {"007", "string \"007\""},
      {"-01", "string \"-01\""},
      {"++5", "string \"++5\""},
      {"+-5", "string \"+-5\""},
      {"1_000", "string \"1_000\""},
      {"1.5", "floating point `1.5`"},
      {"01.5", "floating point `1.5`"},
      {"-0.0", "floating point `-0.0`"},
      {"1.", "floating point `1.0`"},
      {".5", "floating point `0.5`"},
      {"+.5", "floating point `0.5`"},
      {"1e3", "floating point `1000.0`"},
      {"1.E+3", "floating point `1000.0`"},
      {"2.5e-7", "floating point `0.00000025`"},
      {"1e20", "floating point `100000000000000000000.0`"},
      {"0.1", "floating point `0.1`"},
      {"123456789.125", "floating point `123456789.125`"},
      {"1e-400", "floating point `0.0`"},
      {"1e400", "string \"1e400\""},
      {"1e", "string \"1e\""},
      {".", "string \".\""},
      {".inf", "floating point `inf`"},
      {".Inf", "floating point `inf`"},
      {"+.INF", "floating point `inf`"},
      {"-.inf", "floating point `-inf`"},
      {"-.Inf", "floating point `-inf`"},
      {"-.INF", "floating point `-inf`"},
      {".nan", "floating point `NaN`"},
      {".NaN", "floating point `NaN`"},
      {".NAN", "floating point `NaN`"},
      {".iNf", "string \".iNf\""},
      {"+.nan", "string \"+.nan\""},
      {"inf", "string \"inf\""},
      {"NaN", "string \"NaN\""},
      {"a \"q\" \\ b", "string \"a \\\"q\\\" \\\\ b\""},
      {"tab\there\nnl\rcr", "string \"tab\\there\\nnl\\rcr\""},
      {"\x01\x1f\x7f", "string \"\\u{1}\\u{1f}\\u{7f}\""},
      {"\xc2\x85 \xc2\xa0 \xc3\xa9", "string \"\\u{85} \xc2\xa0 \xc3\xa9\""},
  };
  // true marks the scalar as plain, the one style in which the characters decide the type when
  // there is no tag.
  for (const Row& r : rows) {
    EXPECT_EQ(describe_scalar(r.value, true), r.found) << "for: " << r.value;
  }
  // The length of 3 is needed: built from the bare literal, the string would end at the zero byte
  // and hold just "a". The rows above are C strings and cannot carry this case.
  EXPECT_EQ(describe_scalar(std::string("a\0b", 3), true), "string \"a\\u{0}b\"");
  // Quoted and block scalars are text whatever they hold.
  for (const char* v : {"", "~", "true", "5", "1.5", ".inf"}) {
    EXPECT_EQ(describe_scalar(v, false), "string \"" + std::string(v) + "\"");
  }
}

// With a tag the value is tried as that one type, and if it does not fit it is named as a string;
// no other type is tried.
TEST(Scalars, TaggedScalarsAreNamedByTheirTag) {
  struct Row {
    const char* value;
    ScalarTag tag;
    const char* found;
  };
  // The tag changes the result for some values. "007" is an integer here but a string when
  // untagged and plain, and 18446744073709551616 tagged as an integer is a string where it would
  // otherwise turn into a float. Hexadecimal is accepted for integers but not for floats.
  const Row rows[] = {
      {"5", ScalarTag::kString, "string \"5\""},
      {"true", ScalarTag::kString, "string \"true\""},
      {"~", ScalarTag::kString, "string \"~\""},
      {"7", ScalarTag::kInteger, "integer `7`"},
      {"-0x10", ScalarTag::kInteger, "integer `-16`"},
      {"007", ScalarTag::kInteger, "integer `7`"},
      {"-007", ScalarTag::kInteger, "integer `-7`"},
      {"1.5", ScalarTag::kInteger, "string \"1.5\""},
      {"18446744073709551616", ScalarTag::kInteger, "string \"18446744073709551616\""},
      {"5", ScalarTag::kFloat, "floating point `5.0`"},
      {"007", ScalarTag::kFloat, "floating point `7.0`"},
      {"-.Inf", ScalarTag::kFloat, "floating point `-inf`"},
      {"1e400", ScalarTag::kFloat, "string \"1e400\""},
      {"0x10", ScalarTag::kFloat, "string \"0x10\""},
      {"True", ScalarTag::kBoolean, "boolean `true`"},
      {"FALSE", ScalarTag::kBoolean, "boolean `false`"},
      {"yes", ScalarTag::kBoolean, "string \"yes\""},
      {"", ScalarTag::kNull, "unit value"},
      {"Null", ScalarTag::kNull, "unit value"},
      {"nil", ScalarTag::kNull, "string \"nil\""},
  };
  for (const Row& r : rows) {
    // The style makes no difference once a tag decides.
    EXPECT_EQ(describe_scalar(r.value, false, r.tag), r.found) << "for: " << r.value;
    EXPECT_EQ(describe_scalar(r.value, true, r.tag), r.found) << "for: " << r.value;
  }
  // A null pointer means that the node carries no tag.
  EXPECT_EQ(scalar_tag(nullptr), ScalarTag::kNone);
  // The full tag name is what gets compared, after "!!" has been expanded. A standard tag without
  // a type of its own here, such as binary, and a local tag both give kNone, which leaves the
  // decision to the scalar's style.
  EXPECT_EQ(scalar_tag("tag:yaml.org,2002:float"), ScalarTag::kFloat);
  EXPECT_EQ(scalar_tag("tag:yaml.org,2002:binary"), ScalarTag::kNone);
  EXPECT_EQ(scalar_tag("!str"), ScalarTag::kNone);
}

// The same naming seen through the whole reader, which has to pass on whether a scalar was plain:
// 0x1F is the integer 31 without quotes and the text "0x1F" with them.
TEST(Scalars, NamingInMessages) {
  const Case cases[] = {
      {"- {name: a, description: b, severity: c, patterns: 0x1F}",
       ".[0].patterns: invalid type: integer `31`, expected a sequence at line 1 column 52"},
      {"- {name: a, description: b, severity: c, patterns: '0x1F'}",
       ".[0].patterns: invalid type: string \"0x1F\", expected a sequence at line 1 column 52"},
      {"- {name: a, description: b, severity: c, patterns: \"tab\\t\\x01\"}",
       ".[0].patterns: invalid type: string \"tab\\t\\u{1}\", expected a sequence at line 1 column 52"},
      {"- FALSE", ".[0]: invalid type: boolean `false`, expected struct RuleDefinition at line 1 column 3"},
      {"- -.5", ".[0]: invalid type: floating point `-0.5`, expected struct RuleDefinition at line 1 column 3"},
      {"- NULL", ".[0]: invalid type: unit value, expected struct RuleDefinition at line 1 column 3"},
      {"- |\n  text\n", ".[0]: invalid type: string \"text\\n\", expected struct RuleDefinition at line 1 column 3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_of(c.text), c.message) << "for: " << c.text;
  }
}

// A float is written with the fewest digits that read back to the same value, never with an
// exponent, and a whole number keeps ".0" so that it cannot be mistaken for an integer.
TEST(Scalars, FloatsPrintShortestPlainDigits) {
  // The sum is not the double nearest to 0.3, so printing "0.3" would name a different value; 17
  // digits are needed to tell them apart.
  EXPECT_EQ(format_float(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(format_float(1e300).size(), 303u);  // 301 digits and ".0"
  // The smallest positive double: its one digit stands at the 324th decimal place, behind 323
  // zeros.
  EXPECT_EQ(format_float(5e-324), "0." + std::string(323, '0') + "5");
  EXPECT_EQ(format_float(-1234.5), "-1234.5");
}

// Paths are built step by step from the root, and to_string writes the steps in order. An index is
// put in brackets, a key is joined with a dot.
TEST(Paths, Forms) {
  const Path root = Path::root();
  const Path rule = root.index(2);
  const Path patterns = rule.key("patterns");
  const Path second = patterns.index(1);
  const Path top_key = root.key("rules");
  // A step through an alias leaves no trace in the text: the key added behind it prints as
  // .[2].name, just as it would directly under the rule. This is how errors behind aliases show
  // the path of the alias.
  const Path alias = rule.alias();
  const Path behind_alias = alias.key("name");
  EXPECT_EQ(root.to_string(), ".");
  EXPECT_EQ(rule.to_string(), ".[2]");
  EXPECT_EQ(patterns.to_string(), ".[2].patterns");
  EXPECT_EQ(second.to_string(), ".[2].patterns[1]");
  // The root prints as "." alone and adds a dot before an index, as in ".[2]", but a key directly
  // under it has none.
  EXPECT_EQ(top_key.to_string(), "rules");
  EXPECT_EQ(top_key.index(0).to_string(), "rules[0]");
  // "?" takes the place of a key that has no name to show and follows the same rule for the dot as
  // a named key.
  EXPECT_EQ(root.unknown_key().to_string(), "?");
  EXPECT_EQ(rule.unknown_key().to_string(), ".[2].?");
  EXPECT_EQ(behind_alias.to_string(), ".[2].name");
}

}  // namespace
}  // namespace korlo::yaml
