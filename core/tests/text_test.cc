// Tables for the shared text layer: decoding, trimming, line splitting, cuts.
#include "text/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace korlo::text;

TEST(Text, DecodeUtf8) {
  // Each malformed case gives U+FFFD with length 1, whatever the lead byte promised, so a caller
  // that steps by the length always advances. The truncated "\xE2\x82" therefore reads as two
  // replacement characters, one per byte.
  struct Case { std::string in; char32_t cp; std::size_t len; } cases[] = {
      {"a", U'a', 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xC0\x80", 0xFFFD, 1},          // overlong
      {"\xED\xA0\x80", 0xFFFD, 1},      // surrogate
      {"\xE2\x82", 0xFFFD, 1},          // truncated
      {"\x80", 0xFFFD, 1},              // stray continuation
      {"\xF4\x90\x80\x80", 0xFFFD, 1},  // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    Decoded d = decode_utf8(c.in, 0);
    EXPECT_EQ(d.cp, c.cp) << c.in;
    EXPECT_EQ(d.len, c.len) << c.in;
  }
}

TEST(Text, AppendRoundTrip) {
  // The values sit on the edges of the encoded lengths: 0x7FF is the last two-byte character,
  // 0x800 the first of three bytes, 0xFFFF the last of three and 0x10000 the first of four.
  for (char32_t cp : {U'\0', U'a', char32_t(0x7FF), char32_t(0x800), char32_t(0xFFFF),
                      char32_t(0x10000), char32_t(0x10FFFF)}) {
    std::string s;
    append_utf8(s, cp);
    Decoded d = decode_utf8(s, 0);
    EXPECT_EQ(d.cp, cp);
    EXPECT_EQ(d.len, s.size());
    // Four bytes hold the longest UTF-8 sequence. Nothing terminates the buffer, so the view takes
    // its length from the count encode_utf8 returns.
    char buf[4];
    EXPECT_EQ(std::string_view(buf, encode_utf8(cp, buf)), s);
  }
}

TEST(Text, Trim) {
  struct Case { std::string in, out; } cases[] = {
      {"", ""},
      {" \t\n\r\v\f", ""},
      {"  pip install x  ", "pip install x"},
      {"\xE3\x80\x80x\xC2\xA0", "x"},                  // U+3000 and U+00A0
      {"\xC2\x85x\xE2\x80\xA8", "x"},                  // U+0085, U+2028
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},              // U+200B is not White_Space
      {"\x1Cx", "\x1Cx"},                              // nor U+001C
      {"a b", "a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(Text, SplitLines) {
  struct Case { std::string in; std::vector<std::string> out; } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb", {"a\rb"}},
      {"a\r\r\n", {"a\r"}},
      {"\n", {""}},
      {"\r\n", {""}},
      {"\n\n", {"", ""}},
      {"x\r", {"x\r"}},
  };
  for (const auto& c : cases) {
    auto lines = split_lines(c.in);
    // This must stop the test on a mismatch, because the loop below indexes c.out by the size of
    // lines.
    ASSERT_EQ(lines.size(), c.out.size()) << c.in;
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], c.out[i]);
    // line_at cuts the line at each line start as the splitting does.
    LineIterator it(c.in);
    std::string_view line;
    // The first line starts at 0; afterwards the iterator's offset supplies the start of the next
    // one, past the whole terminator. For "a\r\nb\r\n" the second start is 3.
    std::size_t number, start = 0;
    while (it.next(line, number)) {
      EXPECT_EQ(line_at(c.in, start), line) << c.in << " line " << number;
      start = it.offset();
    }
  }
}

TEST(Text, FloorCharBoundary) {
  std::string s = "a\xC3\xA9" "b";  // a é b
  // Limit 2 falls between the two bytes of é, so the cut moves back to 1. A limit past the end
  // gives the size, 4.
  struct Case { std::size_t limit, want; } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 4}, {99, 4}};
  for (const auto& c : cases) EXPECT_EQ(floor_char_boundary(s, c.limit), c.want) << c.limit;
}

TEST(Text, CharCount) {
  EXPECT_EQ(char_count(""), 0u);
  EXPECT_EQ(char_count("a\xC3\xA9\xF0\x9F\x98\x80"), 3u);
}

TEST(Text, IsValidUtf8) {
  // A genuine U+FFFD is valid, so validity can't be judged from the decoded character alone; the
  // length tells them apart, 3 for the real one and 1 for a malformed byte.
  struct Case { std::string in; bool valid; } cases[] = {
      {"", true}, {"abc", true}, {"\xEF\xBF\xBD", true},  // a real U+FFFD
      {"\xC3\xA9\xF0\x9F\x98\x80", true}, {"\xC0\x80", false}, {"\xED\xA0\x80", false},
      {"a\xE2\x82", false}, {"\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
}
