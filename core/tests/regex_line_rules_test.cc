// The line-rule scanner: which (pattern, line) pairs it visits and in which order, against
// the same visits worked out line by line.
#include "regex/line_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "text/text.h"

namespace korlo::regex {
namespace {

using Visit = std::tuple<std::uint32_t, std::uint32_t, std::uint64_t, std::string>;

std::vector<Visit> visits(const LineRuleSet& set, std::string_view content) {
  std::vector<Visit> out;
  set.scan(content, [&](std::uint32_t g, std::uint32_t p, std::uint64_t n, std::string_view line) {
    out.emplace_back(g, p, n, std::string(line));
  });
  return out;
}

bool holds(std::string_view line, const std::vector<Literal>& lits) {
  for (const Literal& l : lits) {
    std::string a(line), b(l.bytes);
    if (l.ignore_case) {
      for (char& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      for (char& c : b) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (a.find(b) != std::string::npos) return true;
  }
  return false;
}

// Group by group, line by line, pattern by pattern; a pattern without literals on every line.
std::vector<Visit> expected(const std::vector<std::vector<Literal>>& lits, const std::vector<std::uint32_t>& starts,
                            std::string_view content, bool every_line) {
  std::vector<Visit> out;
  const auto lines = text::split_lines(content);
  for (std::uint32_t g = 0; g < starts.size(); ++g) {
    const std::uint32_t end = g + 1 < starts.size() ? starts[g + 1] : static_cast<std::uint32_t>(lits.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      for (std::uint32_t p = starts[g]; p < end; ++p) {
        if (every_line || lits[p].empty() || holds(lines[i], lits[p])) out.emplace_back(g, p, i + 1, std::string(lines[i]));
      }
    }
  }
  return out;
}

TEST(LineRuleSet, VisitsByGroupLineAndPattern) {
  const std::vector<std::vector<Literal>> lits = {
      {{"exec", false}}, {{"EVAL", true}}, {}, {{"b", false}, {"c", false}}, {{"chr(", false}}};
  struct Case {
    std::vector<std::uint32_t> starts;
    std::string content;
  };
  const Case cases[] = {
      {{0}, "exec eval\nnothing\r\nEvAl b\nc chr(1)\n"},
      {{0, 1, 2, 3, 4}, "exec eval\nnothing\r\nEvAl b\nc chr(1)"},
      {{0, 2}, "b\n\nexec\r\nx\rexec\n"},
      {{0, 3}, ""},
      {{0}, "\n\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(visits(LineRuleSet(lits, c.starts), c.content), expected(lits, c.starts, c.content, false));
    EXPECT_EQ(visits(LineRuleSet::without_pass(lits.size(), c.starts), c.content),
              expected(lits, c.starts, c.content, true));
  }
}

// Patterns without literals whose matches stay within lines are searched over the whole
// text: the lines visited for them are those where a search of the line finds a match, and
// skipped patterns are not visited at all. Line ends of every kind, matches at both ends of
// the text, lines without a match between lines with several.
TEST(LineRuleSet, WholeTextSearchesVisitTheLinesWithAMatch) {
  std::vector<Regex> regexes;
  for (const char* p : {"\\b[0-9a-f]{4}\\b", "exec", "[xy]+", "\\d\\d"}) {
    auto r = Regex::prepare(p);
    ASSERT_TRUE(std::holds_alternative<Regex>(r)) << p;
    regexes.push_back(std::get<Regex>(r));
  }
  ASSERT_TRUE(regexes[0].quick_reading() && regexes[0].quick_reading()->within_line);
  ASSERT_TRUE(regexes[2].quick_reading() && regexes[2].quick_reading()->within_line);
  // 0 and 2 are searched whole; 1 is screened by its literal (its regex given for a whole
  // search is not used); 3 has neither, so every line is visited for it.
  const std::vector<std::vector<Literal>> lits = {{}, {{"exec", false}}, {}, {}};
  const std::vector<const Regex*> whole = {&regexes[0], &regexes[1], &regexes[2], nullptr};
  const std::vector<std::uint32_t> starts = {0, 2};
  const std::string contents[] = {
      "beef\n", "beef", "x beef exec\r\n\r\nnothing\rbeef\n12 xy\n\nabcd abcd\nexec\n", "\n\nx\r\ny",
      "beefs\nbeef\r", "abcde\nABCD\n0000 0000 0000\n",
  };
  for (const std::string& content : contents) {
    SCOPED_TRACE(content);
    const auto lines = text::split_lines(content);
    for (const std::vector<bool>& skip : {std::vector<bool>{false, false, false, false},
                                          std::vector<bool>{true, false, false, true},
                                          std::vector<bool>{false, true, true, false}}) {
      std::vector<Visit> want;
      for (std::uint32_t g = 0; g < starts.size(); ++g) {
        const std::uint32_t end = g + 1 < starts.size() ? starts[g + 1] : 4;
        for (std::size_t i = 0; i < lines.size(); ++i) {
          for (std::uint32_t p = starts[g]; p < end; ++p) {
            if (skip[p]) continue;
            // Searched whole or screened: only lines where the pattern matches; else every line.
            const bool every = p == 3;
            if (every || regexes[p].find(lines[i])) want.emplace_back(g, p, i + 1, std::string(lines[i]));
          }
        }
      }
      SearchCache cache;
      std::vector<Visit> got;
      LineRuleSet(lits, starts, LiteralScan::Placement::kWeighed, whole)
          .scan(
              content,
              [&](std::uint32_t g, std::uint32_t p, std::uint64_t n, std::string_view line) {
                got.emplace_back(g, p, n, std::string(line));
              },
              &skip, &cache);
      // The screened pattern is visited where its literal is, which here is where it matches.
      EXPECT_EQ(got, want);
    }
  }
}

// More candidates than the pass keeps: every line of every pattern, in the same order.
TEST(LineRuleSet, HostileTextVisitsEveryLine) {
  const std::vector<std::vector<Literal>> lits = {{{"a", false}}, {{"b", false}}, {{"c", false}}};
  std::string content;
  for (int i = 0; i < 20000; ++i) content += "abc\n";
  const std::vector<std::uint32_t> starts = {0, 2};
  EXPECT_EQ(visits(LineRuleSet(lits, starts), content), expected(lits, starts, content, true));
}

}  // namespace
}  // namespace korlo::regex
