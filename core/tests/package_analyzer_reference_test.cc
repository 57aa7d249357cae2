// The analyzers skip lines by a literal pre-scan and skip whole-content patterns by
// cheap checks. Here they are compared with the plain algorithm (every pattern on every
// line, every whole-content pattern on the content) over generated text built from the
// pieces the patterns look for, with case changes, U+017F, U+212A and line-end variants.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "package_analyzer.h"
#include "regex/regex.h"
#include "text/text.h"

namespace {

using korlo::Finding;
using korlo::Severity;

// A pattern that does not compile is reported by name, and std::get then throws
// std::bad_variant_access because the variant holds the error text. A broken pattern therefore
// cannot pass as one that never matches.
korlo::regex::Regex compile(std::string_view p) {
  auto r = korlo::regex::Regex::compile(p);
  if (auto* e = std::get_if<std::string>(&r)) ADD_FAILURE() << p << ": " << *e;
  return std::get<korlo::regex::Regex>(std::move(r)).without_prefilter();
}

// The file field is left out of the text; absent lines and snippets become "-".
std::string show(const Finding& f) {
  return std::string(korlo::severity_text(f.severity)) + "|" + std::string(f.category) + "|" + f.description +
         "|" + (f.line ? std::to_string(*f.line) : "-") + "|" + (f.snippet ? *f.snippet : "-");
}

// Keeps the order of the findings, so comparing two of these vectors checks the sequence as well
// as the content.
std::vector<std::string> show(const std::vector<Finding>& fs) {
  std::vector<std::string> out;
  for (const auto& f : fs) out.push_back(show(f));
  return out;
}

struct Rule {
  const char* pattern;
  Severity severity;
  const char* category;
  const char* description;
};

// UTF-8 bytes of the em dash. Being a macro, it joins with the literals on either side of it in
// the descriptions.
#define DASH "\xE2\x80\x94"
// Table order is part of the expected result: reference_source reports in this order of rules. The
// IP pattern has no (?i), so an upper-case scheme does not match it, while the other three ignore
// case.
const Rule kSource[] = {
    {R"(https?://\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3})", Severity::high, "network_exfiltration", "Hardcoded IP address in URL"},
    {R"((?i)discord\.com/api/webhooks)", Severity::high, "network_exfiltration", "Discord webhook (potential exfiltration)"},
    {R"((?i)telegram\.org/bot)", Severity::high, "network_exfiltration", "Telegram bot API (potential exfiltration)"},
    {R"((?i)ngrok\.io)", Severity::high, "network_exfiltration", "Ngrok tunnel (potential C2)"},
};
// Within one line, findings come out in this order. The (?i) flag is set rule by rule, so moving
// it to another rule changes which spellings match.
const Rule kSetup[] = {
    {R"(\bexec\s*\()", Severity::high, "code_execution", "exec() call " DASH " dynamic code execution"},
    {R"(\beval\s*\()", Severity::high, "code_execution", "eval() call " DASH " dynamic code evaluation"},
    {R"(\bcompile\s*\(.*exec)", Severity::high, "code_execution", "compile() with exec " DASH " dynamic code execution"},
    {R"(subprocess\.(call|run|Popen|check_output|check_call)\s*\()", Severity::high, "process_spawn", "subprocess call " DASH " spawns external process"},
    {R"(os\.(system|popen|exec[lv]?p?e?)\s*\()", Severity::high, "process_spawn", "os.system/popen/exec " DASH " spawns external process"},
    {R"(__import__\s*\()", Severity::medium, "dynamic_import", "__import__() " DASH " dynamic module import"},
    {R"(base64\.(b64decode|decodebytes)\s*\()", Severity::medium, "obfuscation", "base64 decode " DASH " potential obfuscated payload"},
    {R"(codecs\.decode\s*\()", Severity::medium, "obfuscation", "codecs.decode " DASH " potential obfuscated payload"},
    {R"((?i)(requests|urllib|http\.client)\.(get|post|put)\s*\()", Severity::medium, "network", "HTTP request in install script"},
    {R"(socket\.socket\s*\()", Severity::high, "network", "Raw socket creation"},
    {R"((?i)(\.ssh|\.aws|\.env|\.git/config|\.npmrc|\.pypirc))", Severity::critical, "credential_access", "Access to credential/config files"},
    {R"((?i)(password|token|secret|api.key|private.key)\s*=)", Severity::medium, "credential_access", "Potential credential harvesting"},
    {R"(open\s*\(.*['"]/(etc/passwd|etc/shadow))", Severity::critical, "system_access", "Reading system credential file"},
};
// These run on the content as one string, so \s can cross line ends. The minimum lengths follow
// from the counts: 1 + 24 = 25 hex escapes, 100 base64 characters, and 2 + 3 = 5 chr() calls.
const Rule kWhole[] = {
    {R"(\\x[0-9a-fA-F]{2}(?:\\x[0-9a-fA-F]{2}){24,})", Severity::high, "obfuscation", "Long hex-encoded string"},
    {R"(['"]\s*[A-Za-z0-9+/]{100,}={0,2}\s*['"])", Severity::medium, "obfuscation", "Long base64-like string"},
    {R"(chr\(\d+\)\s*\+\s*chr\(\d+\)(\s*\+\s*chr\(\d+\)){3,})", Severity::high, "obfuscation", "Character code chain detected (string obfuscation)"},
};

std::vector<std::string_view> lines_of(std::string_view s) { return korlo::text::split_lines(s); }

// Compiles the rules once, in a function-local static, because the test calls this thousands of
// times.
std::vector<std::string> reference_source(std::string_view content) {
  static const std::vector<korlo::regex::Regex> re = [] {
    std::vector<korlo::regex::Regex> v;
    for (const auto& r : kSource) v.push_back(compile(r.pattern));
    return v;
  }();
  std::vector<std::string> out;
  auto lines = lines_of(content);
  for (std::size_t r = 0; r < std::size(kSource); ++r) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (!re[r].is_match(lines[i])) continue;
      // Line numbers start at 1, and a line gives at most one finding per rule however often the
      // pattern occurs in it.
      out.push_back(show(Finding{kSource[r].severity, kSource[r].category, kSource[r].description, "f",
                                 i + 1, korlo::truncate_line(lines[i], 120)}));
    }
  }
  return out;
}

// Builds the expected list in three passes that must stay in this order: line rules line by line,
// then whole-content patterns, then long lines.
std::vector<std::string> reference_setup(std::string_view content) {
  static const std::vector<korlo::regex::Regex> re = [] {
    std::vector<korlo::regex::Regex> v;
    for (const auto& r : kSetup) v.push_back(compile(r.pattern));
    // Appended after the line rules, so whole-content pattern w sits at index std::size(kSetup) +
    // w. The second pass relies on that offset.
    for (const auto& r : kWhole) v.push_back(compile(r.pattern));
    return v;
  }();
  std::vector<std::string> out;
  auto lines = lines_of(content);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (std::size_t r = 0; r < std::size(kSetup); ++r) {
      if (!re[r].is_match(lines[i])) continue;
      out.push_back(show(Finding{kSetup[r].severity, kSetup[r].category, kSetup[r].description, "f",
                                 i + 1, korlo::truncate_line(lines[i], 120)}));
    }
  }
  for (std::size_t w = 0; w < std::size(kWhole); ++w) {
    if (!re[std::size(kSetup) + w].is_match(content)) continue;
    // A match on the content belongs to no single line, so both line and snippet stay empty.
    out.push_back(show(Finding{kWhole[w].severity, kWhole[w].category, kWhole[w].description, "f",
                               std::nullopt, std::nullopt}));
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view l = lines[i];
    // The size is in bytes and the limit is exclusive: 500 passes, 501 is reported. Comment
    // markers count only at the very start of the line, since nothing is trimmed before the check.
    if (l.size() <= 500 || l.starts_with("#") || l.starts_with("//") ||
        l.find("data:image") != l.npos || l.find("base64,") != l.npos) {
      continue;
    }
    out.push_back(show(Finding{Severity::low, "obfuscation",
                               "Extremely long line (" + std::to_string(l.size()) +
                                   " chars) " DASH " possible obfuscation",
                               "f", i + 1, korlo::truncate_line(l, 80)}));
  }
  return out;
}

const char* const kPieces[] = {
    "exec", "eval", "compile", "(", " (", "'exec'", "subprocess.", "Popen", "check_output", "os.",
    "system", "popen", "execvpe", "execl", "__import__", "base64.", "b64decode", "decodebytes",
    "codecs.decode", "requests", "urllib", "http.client", ".get", ".post", ".put", "socket.socket",
    ".ssh", ".aws", ".env", ".git/config", ".npmrc", ".pypirc", "password", "token", "secret",
    "api_key", "private-key", " = ", "=", "open", "'/etc/passwd'", "\"/etc/shadow\"", "\\x4f",
    "\\x", "chr(65)", "+", " + ", "http://", "https://", "1.", "10.0.0.", "255", "\xD9\xA3",
    "discord.com/api/webhooks", "api.telegram.org/bot", "ngrok.io", "ngro", "\xE2\x84\xAA",
    "\xC5\xBF", "s", "k", "S", "K", " ", "\t", "\n", "\r\n", "\r", "#", "//", "'", "\"",
    "os.system(", "os.execlp (", "subprocess.run (", "base64.b64decode(", "base64.decodebytes (", "chr(104)+",
    "chr(9) +\n",
    "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo", "==", "data:image", "base64,", "\xC3\xA9", "x", "_",
};

// Takes the generator by reference so that successive calls continue one sequence and give
// different texts. The piece count may be 0, which covers empty content.
std::string generate(std::mt19937& rng) {
  std::string s;
  std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
  std::size_t n = std::uniform_int_distribution<std::size_t>(0, 120)(rng);
  for (std::size_t i = 0; i < n; ++i) {
    std::string_view p = kPieces[piece(rng)];
    // About one piece in 16 is repeated 20 to 39 times. For "\\x4f" that range lies on both sides
    // of the 25 escapes the hex pattern needs.
    std::size_t times = rng() % 16 == 0 ? 20 + rng() % 20 : 1;  // runs near the thresholds
    for (std::size_t t = 0; t < times; ++t) s += p;
    // Adds 490 to 509 letters, which lands on both sides of the 500-byte limit before neighbouring
    // pieces lengthen the line.
    if (rng() % 40 == 0) s += std::string(490 + rng() % 20, 'a');  // lines near 500 bytes
  }
  for (char& c : s) {  // flip the case of some ASCII letters
    // XOR with 0x20 swaps upper and lower case for ASCII letters. The range test leaves the bytes
    // of multi-byte characters alone, so the UTF-8 pieces stay valid.
    if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && rng() % 12 == 0) c ^= 0x20;
  }
  return s;
}

TEST(AnalyzerReference, GeneratedText) {
  // The fixed seed makes a failure repeatable with the same standard library.
  std::mt19937 rng(20240611);
  std::set<std::string> fired;  // the comparison means little for a check that never fires
  for (int i = 0; i < 3000; ++i) {
    std::string s = generate(rng);
    auto source = korlo::analyze_source_file(s, "f");
    auto setup = korlo::analyze_python_setup(s, "f");
    // ASSERT stops at the first text that differs and prints it, rather than repeating one cause
    // for thousands of texts.
    ASSERT_EQ(show(source), reference_source(s)) << s;
    ASSERT_EQ(show(setup), reference_setup(s)) << s;
    for (const auto& f : source) fired.insert(f.description);
    // The long-line description contains the line's length, so it varies from text to text. It is
    // recorded under one fixed key, recognised by its low severity, which no table rule has.
    for (const auto& f : setup) fired.insert(f.line && f.category == "obfuscation" &&
                                                     f.severity == Severity::low
                                                 ? "long line"
                                                 : f.description);
  }
  for (const auto& r : kSource) EXPECT_TRUE(fired.count(r.description)) << r.description;
  for (const auto& r : kSetup) EXPECT_TRUE(fired.count(r.description)) << r.description;
  for (const auto& r : kWhole) EXPECT_TRUE(fired.count(r.description)) << r.description;
  EXPECT_TRUE(fired.count("long line"));
}

// Short lines that nearly all hold a literal of some setup.py rule: more candidate lines
// than the pre-scan keeps, so the analyzer falls back to every rule on every line.
TEST(AnalyzerReference, MoreCandidateLinesThanThePreScanKeeps) {
  const char* const lines[] = {"key", "exec", "eval (", ".env", "token=1", "chr(", "TO\u212AEN=", "x"};
  std::mt19937 rng(7);
  for (const char* end : {"\n", "\r\n"}) {
    std::string s;
    // The generator is not reseeded between the two line ends, so the CRLF text also has a
    // different sequence of lines.
    for (int i = 0; i < 40000; ++i) s += std::string(lines[rng() % std::size(lines)]) + end;
    ASSERT_EQ(show(korlo::analyze_python_setup(s, "f")), reference_setup(s));
  }
}

}  // namespace
