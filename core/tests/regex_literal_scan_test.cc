// Tests of the literal pass: which literals a pattern is known to need, where the
// whole-text scan places them, and that running a pattern only on the lines the scan
// reports finds exactly what running it on every line finds.
#include "regex/literal_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "regex/regex.h"
#include "regex_must_compile.h"
#include "repo_sources.h"
#include "text/text.h"

namespace korlo::regex {
namespace {

using Method = LiteralScan::Method;
const Method kMethods[] = {Method::kPacked, Method::kPackedPortable, Method::kAutomaton};

// "i:" before a case-blind literal, bytes outside printable ASCII as \xHH, "|" between.
std::string describe(const std::vector<Literal>& lits) {
  std::string out;
  for (const Literal& l : lits) {
    if (!out.empty()) out += "|";
    if (l.ignore_case) out += "i:";
    for (unsigned char c : l.bytes) {
      if (c >= 0x20 && c < 0x7F) {
        out += static_cast<char>(c);
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        out += hex;
      }
    }
  }
  return out;
}

TEST(RequiredLiterals, Derivation) {
  struct Row {
    const char* pattern;
    const char* literals;
  };
  const Row rows[] = {
      {R"(\bexec\s*\()", "exec"},
      {R"(\.env)", ".env"},
      {R"(https?://\d{1,3}\.\d{1,3})", "http://|https://"},
      {R"(subprocess\.(call|run|Popen)\s*\()", "subprocess."},
      {R"(\.ssh/(id_rsa|known_hosts))", ".ssh/"},
      {R"(nc\s+-[elp])", "-e|-l|-p"},
      // Case folding: k and s have forms beyond ASCII, which become alternatives.
      {R"((?i)ngrok\.io)", "i:ngrok.io|i:ngro\\xE2\\x84\\xAA.io"},
      {R"((?i)sh)", "i:sh|i:\\xC5\\xBFh"},
      {R"((?i)discord\.com/api/webhooks)", "i:cord.com/api/webhoo"},
      {R"((?i:ab)CD)", "i:abcd"},
      {R"([Kk]elvin)", "i:kelvin"},
      {R"(\x41bc)", "Abc"},
      {R"((?x) a b c # note)", "abc"},
      {R"(caf[eé])", "cafe|caf\\xC3\\xA9"},
      // Repetition: what must occur at least once, and a fixed count spelled out.
      {R"((a|b){2})", "aa|ab|ba|bb"},
      {R"((?:abc)+x)", "abc"},
      {R"((?:ab){2,}y)", "abab"},
      {R"(ab?c)", "abc|ac"},
      {R"(q(?:ab|cd)?z)", "qabz|qcdz|qz"},
      // Open repetition ends a run of text: no more than what lies on either side.
      {R"(ab*c)", "c"},
      {R"(qa{0,3}z)", "q"},
      {R"(q(?:ab|cd)*z)", "q"},
      {R"(zq{0}w)", "zw"},
      {R"(a{40})", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
      {R"(x|(?:y|zz))", "x|y|zz"},
      {R"(\bfoo\b|\Bbar)", "bar|foo"},
      // Nothing every match needs, or nothing worth spelling out.
      {"", ""},
      {"x*", ""},
      {"a|", ""},
      {"(a|b)*c?", ""},
      {R"(\w+)", ""},
      {"[a-z]{3}", ""},
      {"a|[a-z]", ""},
      {"(", ""},
      {"[]", ""},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(describe(required_literals(r.pattern)), r.literals) << "for: " << r.pattern;
  }
}

// The rules compiled into the module, and the analyzers' fixed patterns.
const std::vector<std::string> kBuiltinPatterns = repo_sources::builtin_rule_patterns();
const std::vector<std::string> kAnalyzerPatterns = repo_sources::analyzer_patterns();

// Lines made to trigger, or nearly trigger, each of the patterns above, in several cases
// and with the letters that fold to k and s from beyond ASCII.
const std::vector<std::string> kTriggerLines = {
    "exec(code)", "  x = eval (y)", "EXEC(", "exe c(", "compile(src, 'f', 'exec')",
    "subprocess.Popen (['ls'])", "subprocess.check_call(x)", "os.execlpe(a)", "os.exe(", "os.system('id')",
    "child_process.spawn(", "requests.get(url)", "REQUESTS.POST (u)", "urllib.request.urlopen(u)",
    "conn = http.client.HTTPSConnection(h)", "HTTP.CLIENT.get(", "socket.socket(AF_INET)",
    "s = socket.connect( (host, port))", "base64.b64decode(blob)", "atob (x)", "open('~/.ssh/id_rsa')",
    "~/.aws/credentials", "cat .npmrc .pypirc", "load(.env)", "x.ENV", ".git/config", ".GIT/CONFIG",
    "stratum+tcp://pool", "\u017Ftratum+tcp://pool", "MINING.POOL", "coinhive", "CryptoNight",
    "xmrig --donate", "Monero", "ethereum.mining", "reverse-shell", "REVERSE_SHELL",
    "rever\u017Fe \u017Fhell", "/bin/bash -i", "/bin/sh\t-i", "nc -e /bin/sh", "NC -l", "nc  -p 80",
    "https://discord.com/api/webhooks/1", "D\u0130SCORD.com/api/webhooks", "discord.com/api/web\u0127ooks",
    "https://api.telegram.org/bot123/send", "API.TELEGRAM.ORG/BOT", "ngrok.io", "x.NGROK.IO", "ngro\u212A.io",
    "http://10.0.0.1/x", "https://1.2.3.4", "http://1.2.3", "__import__ ('os')", "codecs.decode(s, 'rot13')",
    "password = 'x'", "\u017Fecret=1", "TO\u212AEN = 3", "api_key=2", "private-\u212Aey =", "private.key=",
    "open('/x/' + \"/etc/passwd\")", "open(\"/etc/shadow\")",
    "s = '" + std::string(30, 'Q') + "\\x41" + "'", "chr(104)+chr(105)+chr(33)+chr(33)+chr(33)",
    "chr(1) + chr(2)", "\"" + std::string(120, 'A') + "==\"", "'" + std::string(99, 'z') + "'",
    "", "\r", "plain text\r", "\xff\xfe not utf-8 \xc3", "caf\u00e9 SECRET = 1",
};

using repo_sources::real_code;

std::string join_lines(const std::vector<std::string>& lines, const char* end) {
  std::string out;
  for (const auto& l : lines) out += l + end;
  return out;
}

// (line number, pattern, match start, match end)
using Hit = std::tuple<std::uint64_t, std::uint32_t, std::size_t, std::size_t>;

// Every pattern on every line.
std::vector<Hit> every_line(const std::vector<Regex>& res, std::string_view text) {
  std::vector<Hit> hits;
  text::LineIterator it(text);
  std::string_view line;
  std::size_t number;
  while (it.next(line, number)) {
    for (std::uint32_t p = 0; p < res.size(); ++p) {
      if (auto m = res[p].without_prefilter().find(line)) hits.emplace_back(number, p, m->start, m->end);
    }
  }
  std::sort(hits.begin(), hits.end());
  return hits;
}


// Patterns the scan screens only on the lines it reports, the others on every line.
std::vector<Hit> with_pass(const std::vector<Regex>& res, const LiteralScan& scan, std::string_view text) {
  std::vector<LineCandidate> cands;
  scan.candidates(text, cands);
  std::vector<Hit> hits;
  for (const LineCandidate& c : cands) {
    EXPECT_TRUE(scan.screens(c.pattern));
    std::string_view line = korlo::text::line_at(text, c.line_start);
    if (auto m = res[c.pattern].find(line)) hits.emplace_back(c.line, c.pattern, m->start, m->end);
  }
  text::LineIterator it(text);
  std::string_view line;
  std::size_t number;
  while (it.next(line, number)) {
    for (std::uint32_t p = 0; p < res.size(); ++p) {
      if (scan.screens(p)) continue;
      if (auto m = res[p].find(line)) hits.emplace_back(number, p, m->start, m->end);
    }
  }
  std::sort(hits.begin(), hits.end());
  return hits;
}

struct PatternSet {
  std::vector<Regex> regexes;
  std::vector<std::vector<Literal>> literals;
};

PatternSet compile_all(const std::vector<std::string>& patterns) {
  PatternSet s;
  for (const auto& p : patterns) {
    s.regexes.push_back(must_compile(p));
    s.literals.push_back(required_literals(p));
  }
  return s;
}

const char* method_name(Method m) {
  switch (m) {
    case Method::kPacked: return "packed";
    case Method::kPackedPortable: return "packed, portable";
    case Method::kAutomaton: return "automaton";
    default: return "auto";
  }
}

// The first hit found by one way and not the other, told in words.
std::string first_difference(const std::vector<Hit>& got, const std::vector<Hit>& expected,
                             const std::vector<std::string>& patterns, std::string_view text) {
  auto [g, e] = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
  const bool missed = e != expected.end() && (g == got.end() || *e < *g);
  const Hit& h = missed ? *e : *g;
  auto lines = text::split_lines(text);
  return std::string(missed ? "missed" : "extra") + " hit of " + patterns[std::get<1>(h)] + " on line " +
         std::to_string(std::get<0>(h)) + ": " + std::string(lines[std::get<0>(h) - 1]);
}

// Runs the patterns over each text with each way of scanning (the packed filters with
// either placement of literals) and without the pass.
void expect_same_results(const std::vector<std::string>& patterns, const std::vector<std::string>& texts) {
  PatternSet s = compile_all(patterns);
  std::vector<std::pair<std::string, LiteralScan>> scans;
  for (Method method : kMethods) {
    scans.emplace_back(method_name(method), LiteralScan(s.literals, method));
    if (method != Method::kAutomaton) {
      scans.emplace_back(std::string(method_name(method)) + ", placed in turn",
                         LiteralScan(s.literals, method, LiteralScan::Placement::kInTurn));
    }
  }
  for (const std::string& text : texts) {
    const auto expected = every_line(s.regexes, text);
    for (const auto& [name, scan] : scans) {
      auto got = with_pass(s.regexes, scan, text);
      if (got != expected) {
        ADD_FAILURE() << name << ": " << first_difference(got, expected, patterns, text);
        return;
      }
    }
  }
}

TEST(LiteralScan, BuiltinAndAnalyzerPatternsFindTheSameWithAndWithoutThePass) {
  std::vector<std::string> patterns = kBuiltinPatterns;
  patterns.insert(patterns.end(), kAnalyzerPatterns.begin(), kAnalyzerPatterns.end());
  ASSERT_GE(patterns.size(), 45u) << "the shipped patterns were not found in the sources";
  for (const auto& p : patterns) EXPECT_FALSE(required_literals(p).empty()) << p;

  const std::string code = real_code(192 << 10);
  ASSERT_GT(code.size(), 50000u) << "the repository's sources were not found";
  std::string mixed = code.substr(0, 40000);
  for (std::size_t i = 0; i < kTriggerLines.size(); ++i) {
    mixed.insert(mixed.find('\n', i * 500) + 1, kTriggerLines[i] + "\n");
  }
  const std::vector<std::string> texts = {
      code,
      mixed,
      join_lines(kTriggerLines, "\n"),
      join_lines(kTriggerLines, "\r\n"),
      join_lines(kTriggerLines, ""),  // one long line
      kTriggerLines[0],               // no line feed at all
  };
  expect_same_results(kBuiltinPatterns, texts);
  expect_same_results(kAnalyzerPatterns, texts);
  for (const std::string& p : kBuiltinPatterns) expect_same_results({p}, {texts[1], texts[3]});
  expect_same_results(patterns, texts);  // more literals than one packed filter holds
}

// A small, fixed-seed source of pseudo-random numbers.
class Rng {
 public:
  std::uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

 private:
  std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

// A pattern with a text it matches (or nearly: assertions are not planned for).
struct Generated {
  std::string pattern;
  std::string sample;
};

// One piece of pattern and the texts it may stand for. Under (?i) letters of samples
// change case and s and k may become U+017F and U+212A.
struct Atom {
  const char* pattern;
  std::vector<const char*> samples;
};

const std::vector<Atom> kAtoms = {
    {"a", {"a"}}, {"b", {"b"}}, {"k", {"k"}}, {"s", {"s"}}, {"K", {"K"}}, {"S", {"S"}}, {"ab", {"ab"}},
    {"sk", {"sk"}}, {"x", {"x"}}, {"-", {"-"}}, {"=", {"="}}, {"\\.", {"."}}, {"\u00e9", {"\u00e9"}},
    {"\u212A", {"\u212A"}}, {"\u017F", {"\u017F"}}, {".", {"x", "\u00e9", "\u017F", "K"}},
    {"\\d", {"1", "7"}}, {"\\s", {" ", "\t"}}, {"\\b", {""}}, {"\\B", {""}}, {"^", {""}}, {"$", {""}},
    {"[ab]", {"a", "b"}}, {"[kK]", {"k", "K"}}, {"[a-c]", {"a", "c"}}, {"[^a]", {"b", "\u212A"}},
    {"(?i:s)", {"s", "S", "\u017F"}}, {"(?i:k)", {"k", "K", "\u212A"}}, {"\\x41", {"A"}},
    {"[\u00e9e]", {"e", "\u00e9"}},
};

struct Repeat {
  const char* pattern;
  std::size_t min, max;  // copies in a sample
};

const Repeat kRepeats[] = {{"", 1, 1},   {"", 1, 1},    {"", 1, 1},     {"?", 0, 1},   {"*", 0, 3}, {"+", 1, 3},
                           {"{2}", 2, 2}, {"{0,2}", 0, 2}, {"{1,}", 1, 3}, {"{3}", 3, 3}, {"??", 0, 1}};

std::string vary_case(Rng& rng, const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const char lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    const std::size_t roll = rng.below(6);
    if (lower == 's' && roll == 0) {
      out += "\u017F";
    } else if (lower == 'k' && roll == 0) {
      out += "\u212A";
    } else if (lower >= 'a' && lower <= 'z' && roll < 3) {
      out += static_cast<char>(lower - 32);
    } else {
      out += lower >= 'a' && lower <= 'z' ? lower : c;
    }
  }
  return out;
}

// A sequence of atoms and groups of two alternatives, each maybe repeated.
Generated random_pattern(Rng& rng) {
  const bool fold = rng.below(4) == 0;
  Generated g{fold ? "(?i)" : "", ""};
  auto atom = [&](Generated& into) {
    const Atom& a = kAtoms[rng.below(kAtoms.size())];
    into.pattern += a.pattern;
    std::string sample = a.samples[rng.below(a.samples.size())];
    into.sample += fold ? vary_case(rng, sample) : sample;
  };
  const std::size_t items = 1 + rng.below(5);
  for (std::size_t i = 0; i < items; ++i) {
    Generated item;
    std::vector<std::string> samples;
    if (rng.below(4) == 0) {
      Generated left, right;
      for (std::size_t n = 1 + rng.below(3); n > 0; --n) atom(left);
      for (std::size_t n = rng.below(3); n > 0; --n) atom(right);
      item.pattern = "(" + left.pattern + "|" + right.pattern + ")";
      samples = {left.sample, right.sample};
    } else {
      atom(item);
      samples = {item.sample};
    }
    const Repeat& r = kRepeats[rng.below(std::size(kRepeats))];
    g.pattern += item.pattern + r.pattern;
    for (std::size_t n = r.min + rng.below(r.max - r.min + 1); n > 0; --n) g.sample += samples[rng.below(samples.size())];
  }
  return g;
}

// Lines built around samples: as they are, within other text, and with a character
// dropped, doubled or changed, so that lines that nearly match are common.
std::string lines_around(Rng& rng, const std::vector<Generated>& gens) {
  std::string t;
  for (const Generated& g : gens) {
    std::string s = g.sample;
    t += s + "\n";
    t += "x " + s + " =\n";
    for (int k = 0; k < 2; ++k) {
      std::string v = s;
      if (!v.empty()) {
        const std::size_t at = rng.below(v.size());
        switch (rng.below(3)) {
          case 0: v.erase(at, 1); break;
          case 1: v.insert(at, 1, v[at]); break;
          default: v[at] = "aAbkKsS1 x"[rng.below(10)];
        }
      }
      t += v + "\n";
    }
  }
  return t;
}

std::string random_text(Rng& rng, std::size_t lines) {
  static const char* const kPieces[] = {"a", "b", "k", "s", "A", "B", "K", "S", "ab", "sk", "\u00e9", "E\u0301",
                                        "\u212A", "\u017F", " ", "1", "x", ".", "-", "=", "\r", "\xff"};
  std::string t;
  for (std::size_t i = 0; i < lines; ++i) {
    const std::size_t n = rng.below(12);
    for (std::size_t k = 0; k < n; ++k) t += kPieces[rng.below(std::size(kPieces))];
    t += "\n";
  }
  return t;
}

TEST(LiteralScan, GeneratedPatternsFindTheSameWithAndWithoutThePass) {
  Rng rng;
  std::vector<Generated> gens;
  while (gens.size() < 400) {
    Generated g = random_pattern(rng);
    if (std::holds_alternative<Regex>(Regex::compile(g.pattern))) gens.push_back(std::move(g));
  }
  std::vector<std::string> texts;
  for (int i = 0; i < 2; ++i) texts.push_back(random_text(rng, 150));
  texts.push_back(join_lines(kTriggerLines, "\n"));
  std::vector<std::string> all;
  for (std::size_t i = 0; i < gens.size(); i += 20) {
    // A set small enough for the packed filter, over lines made from its own samples.
    const std::vector<Generated> part(gens.begin() + static_cast<std::ptrdiff_t>(i),
                                      gens.begin() + static_cast<std::ptrdiff_t>(i + 20));
    std::vector<std::string> patterns;
    for (const Generated& g : part) patterns.push_back(g.pattern);
    all.insert(all.end(), patterns.begin(), patterns.end());
    std::vector<std::string> own = texts;
    own.push_back(lines_around(rng, part));
    expect_same_results(patterns, own);
  }
  texts.push_back(lines_around(rng, gens));
  expect_same_results(all, texts);
  // One at a time, as sets of few literals are searched for in their own way.
  for (std::size_t i = 0; i < 60; ++i) {
    expect_same_results({gens[i].pattern}, {texts[0], lines_around(rng, {gens[i]})});
  }
}

// Each literal alone, where lines start and end: the reported lines and their starts.
TEST(LiteralScan, PlacesLiteralsOnTheirLines) {
  struct Row {
    const char* text;
    std::vector<std::uint64_t> lines;  // of the single pattern "ab" (case-blind)
  };
  const Row rows[] = {
      {"", {}},
      {"ab", {1}},
      {"xab", {1}},
      {"ab\n", {1}},
      {"\nab", {2}},
      {"a\nb\nab\r\nAB\n\nxx", {3, 4}},
      {"abab ab\nab", {1, 2}},  // once per line
      {"a\rb\nA\rB", {}},
      {"\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\nzzab", {37}},
  };
  for (Method method : kMethods) {
    LiteralScan scan({{Literal{"ab", true}}}, method);
    for (const Row& r : rows) {
      std::vector<LineCandidate> got;
      scan.candidates(r.text, got);
      std::vector<std::uint64_t> lines;
      for (const auto& c : got) {
        lines.push_back(c.line);
        // The start is that of the line holding the literal.
        std::string_view text(r.text);
        EXPECT_TRUE(c.line_start == 0 || text[c.line_start - 1] == '\n') << r.text;
        EXPECT_EQ(static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(c.line_start), '\n')) + 1, c.line);
      }
      EXPECT_EQ(lines, r.lines) << method_name(method) << " on " << r.text;
    }
  }
}

// A case-blind literal matches either case of the ASCII letters in it and nothing else:
// not the bytes next to the letters, not bytes past ASCII, not other bytes 0x20 apart.
// Alone (few literals) and among thirty others (the sixteen-bucket filter).
TEST(LiteralScan, CaseBlindLiteralsFoldExactlyTheLetters) {
  struct Row {
    const char* literal;
    bool ignore_case;
    const char* text;
    std::vector<std::uint64_t> lines;
  };
  const Row rows[] = {
      {"az", true, "az\nAZ\naZ\nAz\n`z\na{\n@Z\nA[\n\xC1\xDA\n\xE1\xFA", {1, 2, 3, 4}},
      {"az", false, "az\nAZ\naZ", {1}},
      {"a1_z", true, "A1_Z\na1_z\nA\x11_Z\nA1\x7FZ", {1, 2}},
      {"zzzzqzzzzazzzzzmz", true, "ZZZZQZZZZAZZZZZMZ\nzzzzqzzzzazzzzzmz\nZZZZQZZZZAZZZZZ-Z\nzZzZqZzZzAzZzZzMz", {1, 2, 4}},
      {"k", true, "K\nk\nx\n\x4b\x6b", {1, 2, 4}},
      {"`a{", true, "`A{\n@a{\n`a[\n`a{", {1, 4}},
      {"x\xE1z", true, "x\xE1z\nX\xC1Z\nX\xE1Z", {1, 3}},
  };
  std::vector<std::vector<Literal>> crowd;
  for (int i = 0; i < 30; ++i) crowd.push_back({Literal{"#q" + std::to_string(i) + "#", i % 2 == 0}});
  for (Method method : kMethods) {
    for (const Row& r : rows) {
      for (bool crowded : {false, true}) {
        const Literal literal{r.literal, r.ignore_case};
        std::vector<std::vector<Literal>> patterns = {{literal}};
        if (crowded) patterns.insert(patterns.end(), crowd.begin(), crowd.end());
        LiteralScan scan(patterns, method);
        std::vector<LineCandidate> got;
        scan.candidates(r.text, got);
        std::vector<std::uint64_t> lines;
        for (const auto& c : got) {
          if (c.pattern == 0) lines.push_back(c.line);
        }
        EXPECT_EQ(lines, r.lines) << method_name(method) << (crowded ? " crowded " : " ") << describe({literal});
      }
    }
  }
}

TEST(LiteralScan, PatternsWithoutLiteralsAndSharedLiterals) {
  // 0: nothing known; 1 and 2 share "key"; 3 needs a line feed, so no line; 4 has an
  // empty alternative, so it may match anywhere; 5 exact case only.
  const std::vector<std::vector<Literal>> patterns = {
      {}, {{"key", false}}, {{"KEY", true}, {"zz", false}}, {{"a\nb", false}}, {{"q", false}, {"", false}},
      {{"Key", false}},
  };
  for (Method method : kMethods) {
    LiteralScan scan(patterns, method);
    EXPECT_EQ(scan.pattern_count(), 6u);
    const bool screened[] = {false, true, true, true, false, true};
    for (std::uint32_t p = 0; p < 6; ++p) EXPECT_EQ(scan.screens(p), screened[p]) << p;
    std::vector<LineCandidate> got;
    scan.candidates("a\nb key\nKey zz q\nkEY", got);
    std::vector<std::pair<std::uint64_t, std::uint32_t>> pairs;
    for (const auto& c : got) pairs.emplace_back(c.line, c.pattern);
    std::sort(pairs.begin(), pairs.end());
    const std::vector<std::pair<std::uint64_t, std::uint32_t>> expected = {{2, 1}, {2, 2}, {3, 2}, {3, 5}, {4, 2}};
    EXPECT_EQ(pairs, expected) << method_name(method);
  }
}

TEST(LiteralScan, StopsAtTheLimit) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "ab cd\n";
  for (Method method : kMethods) {
    LiteralScan scan({{Literal{"ab", false}}, {Literal{"cd", true}}}, method);
    std::vector<LineCandidate> out(3);  // what is there already does not count
    EXPECT_TRUE(scan.candidates(text, out, 200)) << method_name(method);
    EXPECT_EQ(out.size(), 203u);
    out.clear();
    EXPECT_FALSE(scan.candidates(text, out, 199)) << method_name(method);
    EXPECT_EQ(out.size(), 199u);
    out.clear();
    EXPECT_FALSE(scan.candidates(text, out, 0)) << method_name(method);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(scan.candidates("nothing here", out, 0));
  }
}

// Hostile sets: ten thousand patterns, literals that overlap everywhere, a literal set
// larger than the byte budget. Results must still be exact.
TEST(LiteralScan, ManyAndOverlappingLiterals) {
  Rng rng;
  std::vector<std::string> patterns;
  for (int i = 0; i < 10000; ++i) {
    std::string word;
    const std::size_t n = 3 + rng.below(8);
    for (std::size_t k = 0; k < n; ++k) word += static_cast<char>('a' + rng.below(6));
    patterns.push_back(i % 3 == 0 ? "(?i)" + word : word);
  }
  std::vector<std::string> texts = {random_text(rng, 20), std::string(300, 'a') + "\n" + std::string(300, 'A')};
  for (int i = 0; i < 30; ++i) {
    std::string line;
    for (int k = 0; k < 40; ++k) line += static_cast<char>('a' + rng.below(6));
    texts[0] += line + "\n";
  }
  PatternSet s = compile_all(patterns);
  LiteralScan scan(s.literals);
  EXPECT_EQ(scan.method(), Method::kAutomaton);
  for (const auto& t : texts) EXPECT_EQ(with_pass(s.regexes, scan, t), every_line(s.regexes, t));

  // Every prefix of a long run of one letter: each line reports each pattern once.
  std::vector<std::vector<Literal>> runs;
  for (std::size_t n = 1; n <= LiteralScan::kMaxLiteral; ++n) runs.push_back({Literal{std::string(n, 'a'), n % 2 == 0}});
  for (Method method : kMethods) {
    LiteralScan overlap(runs, method);
    std::vector<LineCandidate> got;
    overlap.candidates(std::string(5000, 'a') + "\n" + std::string(10, 'A') + "\nb", got);
    std::size_t line1 = 0, line2 = 0;
    for (const auto& c : got) (c.line == 1 ? line1 : line2) += 1;
    EXPECT_EQ(line1, LiteralScan::kMaxLiteral);
    EXPECT_EQ(line2, 5u);  // the case-blind ones of up to ten bytes
  }

  // Past the byte budget, patterns are no longer screened (and so run everywhere).
  std::vector<std::vector<Literal>> big(LiteralScan::kMaxTotalBytes / LiteralScan::kMaxLiteral + 10,
                                        {Literal{std::string(LiteralScan::kMaxLiteral, 'x'), false}});
  LiteralScan capped(big);
  EXPECT_TRUE(capped.screens(0));
  EXPECT_FALSE(capped.screens(static_cast<std::uint32_t>(big.size() - 1)));
}

}  // namespace
}  // namespace korlo::regex
