// Acceptance of the strict JSON reader: the JSONTestSuite cases and the rules on which
// the package.json analyzer depends (depth, surrogates, numbers, key order).
#include "json/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "repo_sources.h"
#include "text/text.h"

namespace {

using korlo::json::Document;
using korlo::json::ParseError;
using korlo::json::Type;
using korlo::json::Value;

// The reader returns a variant, and holding a Document is what counts as acceptance. The text goes
// in as a view with a length, so NUL bytes inside it reach the reader.
bool accepts(std::string_view s) { return std::holds_alternative<Document>(korlo::json::parse(s)); }

// For tests that need a document. A rejection is recorded as a failure with its offset and
// message, and a document holding null is returned, so the calling test keeps running and its
// later checks see that null root.
Document parse_ok(std::string_view s) {
  auto r = korlo::json::parse(s);
  if (auto* e = std::get_if<ParseError>(&r)) {
    ADD_FAILURE() << "rejected at " << e->offset << ": " << e->message << "\n" << s;
    return std::get<Document>(korlo::json::parse("null"));
  }
  // std::get yields an lvalue reference into the local variant, which the return statement would
  // copy, so the move has to be written out.
  return std::move(std::get<Document>(r));
}

using korlo::repo_sources::read_file;

// Repeats open and close the same number of times around inner: nested(2, "[", "1", "]") gives
// [[1]]. An empty close leaves the containers unclosed.
std::string nested(std::size_t depth, std::string_view open, std::string_view inner,
                   std::string_view close) {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += open;
  s += inner;
  for (std::size_t i = 0; i < depth; ++i) s += close;
  return s;
}

// The implementation-defined cases, decided by our rules: numbers of any size are
// valid, escaped unpaired surrogates read as U+FFFD, invalid UTF-8, a byte-order mark and
// nesting beyond 127 are errors.
const std::map<std::string, bool> kImplementationDefined = {
    {"i_number_double_huge_neg_exp.json", true},
    {"i_number_huge_exp.json", true},
    {"i_number_neg_int_huge_exp.json", true},
    {"i_number_pos_double_huge_exp.json", true},
    {"i_number_real_neg_overflow.json", true},
    {"i_number_real_pos_overflow.json", true},
    {"i_number_real_underflow.json", true},
    {"i_number_too_big_neg_int.json", true},
    {"i_number_too_big_pos_int.json", true},
    {"i_number_very_big_negative_int.json", true},
    {"i_object_key_lone_2nd_surrogate.json", true},
    {"i_string_1st_surrogate_but_2nd_missing.json", true},
    {"i_string_1st_valid_surrogate_2nd_invalid.json", true},
    {"i_string_UTF-16LE_with_BOM.json", false},
    {"i_string_UTF-8_invalid_sequence.json", false},
    {"i_string_UTF8_surrogate_U+D800.json", false},
    {"i_string_incomplete_surrogate_and_escape_valid.json", true},
    {"i_string_incomplete_surrogate_pair.json", true},
    {"i_string_incomplete_surrogates_escape_valid.json", true},
    {"i_string_invalid_lonely_surrogate.json", true},
    {"i_string_invalid_surrogate.json", true},
    {"i_string_invalid_utf-8.json", false},
    {"i_string_inverted_surrogates_U+1D11E.json", true},
    {"i_string_iso_latin_1.json", false},
    {"i_string_lone_second_surrogate.json", true},
    {"i_string_lone_utf8_continuation_byte.json", false},
    {"i_string_not_in_unicode_range.json", false},
    {"i_string_overlong_sequence_2_bytes.json", false},
    {"i_string_overlong_sequence_6_bytes.json", false},
    {"i_string_overlong_sequence_6_bytes_null.json", false},
    {"i_string_truncated-utf-8.json", false},
    {"i_string_utf16BE_no_BOM.json", false},
    {"i_string_utf16LE_no_BOM.json", false},
    {"i_structure_500_nested_arrays.json", false},
    {"i_structure_UTF-8_BOM_empty_object.json", false},
};

TEST(JsonConformance, TestSuite) {
  std::filesystem::path dir = std::filesystem::path(KORLO_CONFORMANCE_DIR) / "json";
  // Fatal, because iterating over a directory that does not exist throws.
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() == ".json") files.push_back(e.path());
  }
  // Directory iteration has no specified order. Sorting keeps the printed list the same from run
  // to run.
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  std::size_t seen_i = 0;
  for (const auto& path : files) {
    std::string name = path.filename().string();
    std::string body = read_file(path);
    bool got = accepts(body);
    // The first letter of the file name is the verdict: y must be accepted, n must be rejected,
    // and i is looked up in the table above.
    switch (name[0]) {
      case 'y':
        // A y file that is not valid UTF-8 is passed over without a check, since the reader treats
        // invalid UTF-8 as an error whatever the grammar says.
        if (korlo::text::is_valid_utf8(body)) {
          EXPECT_TRUE(got) << name;
        }
        break;
      case 'n':
        EXPECT_FALSE(got) << name;
        break;
      case 'i': {
        auto it = kImplementationDefined.find(name);
        // An i file with no entry in the table fails the test. The break leaves only the switch,
        // so the remaining files are still checked and this one is not counted as seen.
        if (it == kImplementationDefined.end()) {
          ADD_FAILURE() << "undecided case " << name;
          break;
        }
        ++seen_i;
        EXPECT_EQ(got, it->second) << name;
        std::cout << "  " << (got ? "accept " : "reject ") << name << "\n";
        break;
      }
      default:
        ADD_FAILURE() << "unexpected file " << name;
    }
  }
  // File names in one directory are unique, so each hit is a different entry. Equal counts
  // therefore mean that every entry of the table had its file, and a misspelt or stale entry shows
  // up here.
  EXPECT_EQ(seen_i, kImplementationDefined.size());
}

// Arrays and objects count alike towards the limit of 127 open containers, and an empty innermost
// one counts too: 126 arrays around {} make 127 and pass, 127 around {} make 128 and fail. A
// scalar adds no level, so 127 objects around 1 still pass.
TEST(Json, Depth) {
  struct Case { std::string text; bool ok; } cases[] = {
      {nested(127, "[", "", "]"), true},
      {nested(128, "[", "", "]"), false},
      {nested(126, "[", "{}", "]"), true},
      {nested(127, "[", "{}", "]"), false},
      {nested(127, "{\"a\":", "1", "}"), true},
      {nested(128, "{\"a\":", "1", "}"), false},
      {nested(100000, "[", "", ""), false},
      {nested(100000, "{\"\":", "", ""), false},
      {nested(100000, "[", "", "]"), false},
  };
  for (const auto& c : cases) {
    auto r = korlo::json::parse(c.text);
    EXPECT_EQ(std::holds_alternative<Document>(r), c.ok) << c.text.substr(0, 40);
    // The size test picks out the inputs 100000 deep, as the longest of the others is 769 bytes.
    // Two of them are never closed, so the expected message also shows that the reader stops at
    // the limit and does not run on to the missing brackets.
    if (auto* e = std::get_if<ParseError>(&r); e && c.text.size() > 1000) {
      // Building a std::string makes this a comparison of characters, even where the message is a
      // plain char pointer.
      EXPECT_EQ(std::string(e->message), "nesting too deep");
    }
  }
  // Many siblings are not depth.
  std::string wide = "[";
  // Each empty array closes before the next one opens, so depth never exceeds two. The final {}
  // takes no comma, which makes 10000 + 1 elements.
  for (int i = 0; i < 10000; ++i) wide += "[],";
  wide += "{}]";
  Document d = parse_ok(wide);
  EXPECT_EQ(d.root().size(), 10001u);
}

TEST(Json, Grammar) {
  // The text is a std::string so that the raw NUL case can state its length of 6. Built from the
  // bare literal it would end at the NUL and be rejected as unterminated, which tests something
  // else.
  struct Case { std::string text; bool ok; } cases[] = {
      {"", false},
      {" \t\r\n", false},
      {" \t\r\n{} \t\r\n", true},
      {"\xEF\xBB\xBF{}", false},         // byte-order mark
      {"{}\f", false},                   // form feed is not JSON white space
      {"\xC2\xA0{}", false},             // nor U+00A0
      {"{} {}", false},
      {"[1,]", false},
      {"{\"a\":1,}", false},
      {"[,1]", false},
      {"{'a':1}", false},
      {"['a']", false},
      {"{\"a\":1 // c\n}", false},
      {"/* c */ {}", false},
      {"[NaN]", false},
      {"[Infinity]", false},
      {"[-Infinity]", false},
      {"[01]", false},
      {"[-]", false},
      {"[1.]", false},
      {"[.5]", false},
      {"[1e]", false},
      {"[+1]", false},
      {"[0x10]", false},
      {"[tru]", false},
      {"[True]", false},
      {"[nulll]", false},
      {"{\"a\" 1}", false},
      {"{1:1}", false},
      {"{\"a\":}", false},
      {"\"a\\x\"", false},
      {"\"a\\u12\"", false},
      {"\"a\\u12G4\"", false},
      {"\"tab\there\"", false},           // raw control character
      {std::string("\"nul\0\"", 6), false},
      {"\"\\u0000\"", true},
      {"\"del\x7F\"", true},
      {"\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"", true},
      {"\"\xC0\xAF\"", false},           // overlong
      {"\"\xED\xA0\x80\"", false},       // encoded surrogate
      {"\"\xE2\x82\"", false},           // truncated
      {"\"\xFF\"", false},
      {"\"unterminated", false},
      {"\"ends in backslash\\", false},
      {"[1 2]", false},
      {"[1}", false},
      {"{\"a\":1]", false},
      {"[", false},
      {"{", false},
      {"{\"a\"", false},
      {"-0", true},
      {"-0.0e-0", true},
      {"1E+2", true},
      {"true", true},
      {"null", true},
  };
  for (const auto& c : cases) EXPECT_EQ(accepts(c.text), c.ok) << c.text;
}

// Conversion to a double would turn the huge exponent into infinity and 1.5e-400 into zero, and an
// integer would lose the sign of -0. Comparing the text shows that the reader validates a number
// without converting it.
TEST(Json, NumbersKeptAsWritten) {
  const char* numbers[] = {
      "123456789012345678901234567890123456789012345678901234567890",
      "-1e999999999999999999",
      "1.5e-400",
      "0.00000000000000000000000000000000000000000000000000000001",
      "-0",
  };
  for (const char* n : numbers) {
    Document d = parse_ok(std::string("[") + n + "]");
    // Fatal, so that element(0) is not read from the null document that parse_ok returns after a
    // rejection.
    ASSERT_EQ(d.root().size(), 1u);
    EXPECT_EQ(d.root().element(0).type(), Type::number);
    EXPECT_EQ(d.root().element(0).number_text(), n);
  }
}

// A high and a low surrogate combine into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
// 0x200 = U+1F600. When a high one finds no partner, only that escape becomes U+FFFD, and what
// follows must be read afresh. So in D800 D800 DC00 the second D800 still pairs with DC00, giving
// U+10000.
TEST(Json, StringEscapes) {
  // The raw literals leave the backslashes for the reader to decode, while the expected side uses
  // C++ escapes. There, "\xBD" and "A" are separate literals because A is a hex digit and would be
  // taken into the escape.
  struct Case { std::string text, decoded; } cases[] = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},                 // pair
      {R"("\uD800")", "\xEF\xBF\xBD"},                           // lone high
      {R"("\uDC00")", "\xEF\xBF\xBD"},                           // lone low
      {R"("\uD800x")", "\xEF\xBF\xBDx"},
      {R"("\uD800\n")", "\xEF\xBF\xBD\n"},
      {R"("\uD800\uD800\uDC00")", "\xEF\xBF\xBD\xF0\x90\x80\x80"},  // high, then a pair
      {R"("\uDE00\uD83D")", "\xEF\xBF\xBD\xEF\xBF\xBD"},         // inverted
      {R"("\uD800\u0041")", "\xEF\xBF\xBD" "A"},
      {"\"\xEF\xBF\xBD\"", "\xEF\xBF\xBD"},                      // a real U+FFFD is fine
      {R"("\u0000")", std::string("\0", 1)},
  };
  for (const auto& c : cases) {
    Document d = parse_ok(c.text);
    EXPECT_EQ(d.root().type(), Type::string);
    EXPECT_EQ(d.root().as_string(), c.decoded) << c.text;
  }
}

// Strings are scanned a block of bytes at a time: put each kind of special byte at every
// offset within and across blocks of 8 and 16.
TEST(Json, SpecialBytesAtEveryOffset) {
  // Forty consecutive offsets meet every position modulo 8 five times and modulo 16 at least
  // twice, wherever the blocks begin. Multi-byte characters are thus also split across a boundary
  // at some offsets.
  for (std::size_t at = 0; at < 40; ++at) {
    std::string head(at, 'a');
    // "bcd" is joined on at run time since its letters are hex digits and would extend an escape
    // such as \x01. The values 1F, space and 7F mark the edges: control characters up to 1F are
    // rejected, while space and 7F pass. The last case has no special byte, so the closing quote
    // itself moves through the offsets.
    struct Case { std::string raw; bool ok; std::string decoded; } cases[] = {
        {head + "\\n" + "bcd", true, head + "\n" + "bcd"},
        {head + "\xC3\xA9" + "bcd", true, head + "\xC3\xA9" + "bcd"},
        {head + "\x01" + "bcd", false, ""},
        {head + "\x7F" + "bcd", true, head + "\x7F" + "bcd"},
        {head + "\x1F" + "bcd", false, ""},
        {head + " " + "bcd", true, head + " " + "bcd"},
        {head + "\\\"" + "bcd", true, head + "\"" + "bcd"},
        {head + "\xF0\x9F\x98\x80" + "bcd", true, head + "\xF0\x9F\x98\x80" + "bcd"},
        {head + "\xFF" + "bcd", false, ""},
        {head + "\xC3" + "bcd", false, ""},
        {head, true, head},
    };
    for (const auto& c : cases) {
      // The second element shows that the scan ended at the right quote: one that ran too far
      // would damage or swallow "x".
      auto r = korlo::json::parse("[\"" + c.raw + "\",\"x\"]");
      // Fatal, because std::get below throws if the variant holds an error.
      ASSERT_EQ(std::holds_alternative<Document>(r), c.ok) << at << " " << c.raw;
      if (!c.ok) continue;
      Value root = std::get<Document>(r).root();
      EXPECT_EQ(root.element(0).as_string(), c.decoded) << at;
      EXPECT_EQ(root.element(1).as_string(), "x") << at;
    }
  }
}

TEST(Json, ObjectKeysSortedByBytesLaterDuplicateWins) {
  Document d = parse_ok(
      R"({"b":1,"a":2,"Z":3,"\u00e9":4,"z":5,"a":6,"":7,"aa":8,"b":{"x":[true,false,null]}})");
  Value root = d.root();
  ASSERT_TRUE(root.is_object());
  std::vector<std::string> keys;
  // The index runs over the sorted keys, not over the order in the text.
  for (std::size_t i = 0; i < root.size(); ++i) keys.emplace_back(root.key(i));
  EXPECT_EQ(keys, (std::vector<std::string>{"", "Z", "a", "aa", "b", "z", "\xC3\xA9"}));
  EXPECT_EQ(root.find("a")->number_text(), "6");
  EXPECT_EQ(root.find("")->number_text(), "7");
  Value b = *root.find("b");
  ASSERT_TRUE(b.is_object());
  Value x = *b.find("x");
  ASSERT_EQ(x.type(), Type::array);
  ASSERT_EQ(x.size(), 3u);
  EXPECT_TRUE(x.element(0).as_bool());
  EXPECT_EQ(x.element(1).type(), Type::boolean);
  EXPECT_FALSE(x.element(1).as_bool());
  EXPECT_EQ(x.element(2).type(), Type::null);
  EXPECT_FALSE(root.find("missing").has_value());
  EXPECT_FALSE(x.find("a").has_value());  // not an object

  // Three copies of one key, the last one kept, among keys that need sorting.
  Document dup = parse_ok(R"({"k":1,"j":0,"k":2,"k":3})");
  ASSERT_EQ(dup.root().size(), 2u);
  EXPECT_EQ(dup.root().find("k")->number_text(), "3");
  // Escaped and literal spellings of one key are the same key.
  Document esc = parse_ok(R"({"\u0061":1,"a":2})");
  ASSERT_EQ(esc.root().size(), 1u);
  EXPECT_EQ(esc.root().find("a")->number_text(), "2");

  // A short key followed by text that would sort it after a longer key, were that text
  // taken as part of it.
  Document shrt = parse_ok(R"({"a":1,"a!":2,"a":3,"ab\"":4})");
  std::vector<std::string> short_keys;
  for (std::size_t i = 0; i < shrt.root().size(); ++i) short_keys.emplace_back(shrt.root().key(i));
  // With its closing quote included, a would compare as 61 22 and land after a!, which is 61 21.
  EXPECT_EQ(short_keys, (std::vector<std::string>{"a", "a!", "ab\""}));
  EXPECT_EQ(shrt.root().find("a")->number_text(), "3");

  // Keys of eight bytes and more, differing early and late, and keys that are prefixes of
  // others: byte order throughout.
  Document lng = parse_ok(
      R"({"dependencies":1,"devDependencies":2,"bA00000000":3,"aB00000000":4,"abcdefgh":5,)"
      R"("abcdefghi":6,"abcdefg":7,"abcdefgH":8,"abcdefgh\u0000":9,"abcdefgh":10})");
  std::vector<std::string> long_keys;
  for (std::size_t i = 0; i < lng.root().size(); ++i) long_keys.emplace_back(lng.root().key(i));
  // Read as little-endian words, the first eight bytes of aB00000000 and bA00000000 would be
  // decided by the second byte, which puts them the wrong way round. Padding with zero bytes would
  // make abcdefgh equal to the key that ends in a NUL, so length has to break that tie, the
  // shorter key first.
  EXPECT_EQ(long_keys, (std::vector<std::string>{"aB00000000", "abcdefg", "abcdefgH", "abcdefgh",
                                                 std::string("abcdefgh\0", 9), "abcdefghi", "bA00000000",
                                                 "dependencies", "devDependencies"}));
  EXPECT_EQ(lng.root().find("abcdefgh")->number_text(), "10");
  // The explicit length of 9 keeps the NUL in the key. Without it the lookup would be for abcdefgh
  // and find 10.
  EXPECT_EQ(lng.root().find(std::string_view("abcdefgh\0", 9))->number_text(), "9");
  EXPECT_EQ(lng.root().find("dependencies")->number_text(), "1");
  EXPECT_EQ(lng.root().find("devDependencies")->number_text(), "2");
  // The absent key extends two keys that are present, so a match on a prefix alone would be
  // caught.
  EXPECT_FALSE(lng.root().find("abcdefghij").has_value());
}

// The Value is taken before the move and read after it, so it must not depend on the address of
// the Document object it came from. Code that keeps Values while passing the Document on relies on
// this.
TEST(Json, ValuesSurviveMovingTheDocument) {
  Document d = parse_ok(R"({"scripts":{"x":"y"}})");
  Value scripts = *d.root().find("scripts");
  Document moved = std::move(d);
  EXPECT_EQ(scripts.find("x")->as_string(), "y");
}

}  // namespace
