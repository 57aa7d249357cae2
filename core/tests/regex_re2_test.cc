// Differential test against RE2 on ASCII text, where the two dialects agree: random
// patterns over the shared syntax must give the same is_match and leftmost-first span.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "regex/regex.h"
#include "regex_dfa_check.h"

#ifdef KORLO_HAVE_RE2
#include <re2/re2.h>
#endif

namespace korlo::regex {
namespace {

// A fixed, portable generator: the same seed gives the same cases everywhere.
class Rng {
 public:
  // Xorshift maps zero to zero, so a seed of 0 is replaced by 1. Otherwise next() would return 0
  // forever.
  explicit Rng(std::uint64_t seed) : s_(seed ? seed : 1) {}
  std::uint64_t next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return s_;
  }
  // n must not be zero. The result lies in 0..n-1.
  unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
  bool chance(unsigned percent) { return below(100) < percent; }
  // Taking the array by reference lets a braced list deduce N. That temporary list dies with the
  // full expression, so callers copy the picked element at once.
  template <typename T, std::size_t N>
  const T& pick(const T (&a)[N]) {
    return a[below(N)];
  }

 private:
  std::uint64_t s_;
};

// Grammar-shaped recursion: alternation calls concat, concat calls item, and item opens a group by
// calling alternation one level deeper. All choices come from the caller's Rng, so one extra draw
// here shifts every later pattern and text.
class PatternGen {
 public:
  explicit PatternGen(Rng& r) : r_(r) {}

  std::string pattern() {
    std::string p;
    if (r_.chance(15)) p += r_.pick({"(?i)", "(?m)", "(?s)", "(?U)", "(?im)", "(?is)"});
    p += alternation(0);
    return p;
  }

 private:
  std::string alternation(int depth) {
    std::string out = concat(depth);
    // At most two extra branches at the top and three inside groups. The first failed 40% roll
    // ends the list.
    unsigned n = r_.below(depth == 0 ? 3 : 4);
    for (unsigned i = 0; i < n && r_.chance(40); ++i) {
      out += '|';
      out += concat(depth);
    }
    return out;
  }
  std::string concat(int depth) {
    std::string out;
    unsigned n = 1 + r_.below(4);
    for (unsigned i = 0; i < n; ++i) out += item(depth);
    return out;
  }
  std::string item(int depth) {
    unsigned k = r_.below(100);
    // Assertions return here, before the quantifier step, so none is repeated directly.
    if (k < 8) return r_.pick({"^", "$", "\\b", "\\B", "\\A", "\\z"});
    std::string atom;
    if (k < 40) {
      atom = r_.pick({"a", "b", "c", "a", "b", "x", " ", "\\.", "-", "\\*", "\\n"});
    } else if (k < 55) {
      atom = r_.pick({"[abc]", "[^ab]", "[a-c]", "[^a-c ]", "[\\d]", "[^\\s]", "[a\\-]",
                      "[[:alpha:]]", "[[:^space:]]", "[.b]", "[\\w&&[^b]]" /* RE2: no */});
      // RE2 has no class intersection, so the same ASCII set is spelled out: word characters
      // without b.
      if (atom == "[\\w&&[^b]]") atom = "[ac-z_0-9A-Z]";
    } else if (k < 68) {
      atom = r_.pick({".", "\\d", "\\w", "\\s", "\\D", "\\W", "\\S"});
    } else if (depth < 3) {
      std::string open = r_.pick({"(", "(?:", "(?:", "(?i:", "(?-i:", "(?s:", "(?P<n"});
      if (open == "(?P<n") {
        // The counter is never reset, so group names stay unique within a pattern, as RE2
        // requires.
        open += std::to_string(names_++);
        open += '>';
      }
      atom = open;
      // One group in twenty or so stays empty, as in "(?:)".
      if (!r_.chance(5)) atom += alternation(depth + 1);
      atom += ')';
    } else {
      // At depth 3 a plain letter replaces the group, which ends the recursion.
      atom = "a";
    }
    if (r_.chance(40)) atom += quantifier();
    return atom;
  }
  std::string quantifier() {
    std::string q;
    unsigned k = r_.below(100);
    if (k < 65) {
      q.push_back(k < 20 ? '?' : k < 45 ? '*' : '+');
    } else {
      unsigned big = r_.chance(5) ? 1000 : 5;
      // m never falls below n or exceeds big: with big 5 and n 3, below(3) adds 0 to 2, so m is 3
      // to 5.
      unsigned n = r_.below(big + 1), m = n + r_.below(big + 1 - n);
      // With n 2 and m 4, forms 0, 1 and 2 give {2}, {2,} and {2,4}.
      unsigned form = r_.below(3);
      q.push_back('{');
      q += std::to_string(n);
      if (form > 0) q += ',';
      if (form == 2) q += std::to_string(m);
      q += '}';
    }
    if (r_.chance(30)) q += "?";
    return q;
  }

  Rng& r_;
  unsigned names_ = 0;
};

// The same generated patterns on texts RE2 is not asked about: non-ASCII word and
// non-word characters, case-fold relatives, broken UTF-8, CRLF. The lazy DFA and the Pike
// VM must agree on all of them.
TEST(RegexLazyDfa, RandomPatternsOnMixedText) {
  // The last entries are stray or cut-off UTF-8 bytes. Neighbours can complete them: "\xC3"
  // followed by "\x80" is a valid character.
  static const char* const kPieces[] = {
      "a", "b", "c", "x", " ", "\n", "\r\n", "\r", "_", "0", "A", ".", "-", "*", "\t",
      "\xC3\xA9", "\xE2\x84\xAA", "\xC5\xBF", "\xE2\x80\x94", "\xF0\x9F\x98\x80",
      "\xF0\x90\x90\x80", "\xFF", "\x80", "\xE2\x84", "\xC3"};
  Rng rng(0xDFA5eed);
  PatternGen gen(rng);
  for (int i = 0; i < 800; ++i) {
    std::string p = gen.pattern();
    auto compiled = Regex::compile(p);
    if (!std::holds_alternative<Regex>(compiled)) continue;
    const Regex& re = std::get<Regex>(compiled);
    for (int t = 0; t < 6; ++t) {
      std::string text;
      unsigned n = rng.below(20);
      for (unsigned k = 0; k < n; ++k) text += kPieces[rng.below(std::size(kPieces))];
      if (rng.chance(5)) text = std::string(rng.below(1200), "ab"[rng.below(2)]) + text;
      ASSERT_TRUE(dfa_check::same_with_and_without_dfa(re, text, 16)) << "pattern /" << p << "/";
    }
  }
}

#ifdef KORLO_HAVE_RE2
std::string random_text(Rng& r) {
  static const char kAlphabet[] = {'a', 'b', 'c', 'a', 'b', 'x', ' ', '\n', '.', '-', '*',
                                   '_', '0', '7', 'A', 'B', '\t', '\r', '\f'};
  std::string s;
  unsigned len = r.below(24);
  for (unsigned i = 0; i < len; ++i) s += kAlphabet[r.below(sizeof kAlphabet)];
  // Long runs so that large counted repetitions can be reached.
  if (r.chance(10)) {
    // below() cannot take 0, hence the separate case for empty s. Otherwise the unit is a
    // non-empty prefix of s.
    std::string unit = s.empty() ? "a" : s.substr(0, 1 + r.below(static_cast<unsigned>(s.size())));
    std::string rep;
    unsigned times = r.below(1100);
    // The size is tested before appending, so the run may pass 4000 by less than one unit.
    for (unsigned i = 0; i < times && rep.size() < 4000; ++i) rep += unit;
    s = rep + s;
  }
  return s;
}

TEST(RegexVersusRe2, RandomPatternsOnAsciiText) {
  Rng rng(0x5eed2024);
  PatternGen gen(rng);
  RE2::Options opt;
  opt.set_log_errors(false);
  // Room for large counted repetitions, which could exceed RE2's default budget and be skipped.
  opt.set_max_mem(64 << 20);
  int compared = 0, skipped = 0, failures = 0;
  // Failures are checked between patterns, so the total can pass 20.
  for (int i = 0; i < 3000 && failures < 20; ++i) {
    std::string p = gen.pattern();
    RE2 re2(p, opt);
    if (!re2.ok()) {
      ++skipped;
      continue;
    }
    auto ours = Regex::compile(p);
    if (auto* err = std::get_if<std::string>(&ours)) {
      // Only our size limit may refuse what RE2 takes.
      EXPECT_EQ(*err, "Compiled regex exceeds size limit of 10485760 bytes.") << p;
      ++skipped;
      continue;
    }
    const Regex& re = std::get<Regex>(ours);
    // The same pattern runs three ways, so a mismatch can be pinned on the prefilter or the DFA.
    const Regex plain = re.without_prefilter();
    const Regex pike = re.without_dfa();
    for (int t = 0; t < 25; ++t) {
      std::string text = random_text(rng);
      re2::StringPiece m;
      bool want = re2.Match(text, 0, text.size(), RE2::UNANCHORED, &m, 1);
      ++compared;
      for (const Regex* r : {&re, &plain, &pike}) {
        auto got = r->find(text);
        // When ok and want both hold, got has a value, so it can be dereferenced below.
        bool ok = r->is_match(text) == want && got.has_value() == want;
        if (ok && want) {
          // RE2 returns a view into text, so pointer subtraction gives the byte offset.
          auto ws = static_cast<std::size_t>(m.data() - text.data());
          ok = got->start == ws && got->end == ws + m.size();
        }
        if (!ok) {
          ++failures;
          auto ws = m.data() - text.data();
          ADD_FAILURE() << "pattern /" << p << "/ text \"" << text << "\": RE2 "
                        << (want ? "[" : "no match") << (want ? ws : 0) << ","
                        << (want ? ws + static_cast<long>(m.size()) : 0) << "), ours "
                        << (got ? "[" : "no match") << (got ? got->start : 0) << ","
                        << (got ? got->end : 0) << ")"
                        << (r == &plain ? " (without prefilter)" : "")
                        << (r == &pike ? " (without DFA)" : "");
          // One failure per text is enough; the remaining variants are not tried on it.
          break;
        }
      }
    }
  }
  std::cout << "[re2] " << compared << " pattern/text pairs compared, " << skipped
            << " patterns skipped\n";
}

#endif  // KORLO_HAVE_RE2

}  // namespace
}  // namespace korlo::regex
