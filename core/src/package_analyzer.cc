// The package analyzers. Their fixed patterns are compiled once per process; one literal
// pass over the content finds the few lines a pattern could match, and only those lines
// meet the regex, so results are those of testing every line.
#include "package_analyzer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include "json/json.h"
#include "regex/line_rules.h"
#include "regex/literal_scan.h"
#include "regex/regex.h"
#include "rules/analyzer_rules.h"
#include "text/text.h"

namespace korlo {

std::string_view severity_text(Severity s) noexcept {
  switch (s) {
    case Severity::info: return "info";
    case Severity::low: return "low";
    case Severity::medium: return "medium";
    case Severity::high: return "high";
    case Severity::critical: return "critical";
  }
  return "info";
}

std::string truncate_line(std::string_view text, std::size_t limit) {
  std::string_view t = text::trim_white_space(text);
  if (t.size() <= limit) return std::string(t);
  std::string out(t.substr(0, text::floor_char_boundary(t, limit)));
  out += "...";
  return out;
}

namespace {

using rules::LineRule;
using rules::kSourceRules;
using rules::kSetupRules;
using rules::kHexChainPattern;
using rules::kBase64Pattern;
using rules::kCharCodePattern;

// ---------------------------------------------------------------------------------------
// Shared machinery

regex::Regex compile_fixed(std::string_view pattern) {
  auto r = regex::Regex::compile(pattern);
  if (auto* e = std::get_if<std::string>(&r)) {
    throw std::logic_error("fixed pattern " + std::string(pattern) + " does not compile: " + *e);
  }
  return std::get<regex::Regex>(std::move(r));
}

// Keeps the findings an analyzer reports, each owning its texts.
class Collect final : public FindingSink {
 public:
  explicit Collect(std::vector<Finding>& out) : out_(out) {}
  void add(const FindingView& f) override {
    std::optional<std::string> snippet;
    if (f.snippet) snippet.emplace(*f.snippet);
    out_.push_back(Finding{f.severity, f.category, std::string(f.description), std::string(f.file), f.line,
                           std::move(snippet)});
  }

 private:
  std::vector<Finding>& out_;
};

template <void (*Analyze)(std::string_view, std::string_view, FindingSink&)>
std::vector<Finding> collected(std::string_view content, std::string_view filename) {
  std::vector<Finding> findings;
  Collect sink(findings);
  Analyze(content, filename, sink);
  return findings;
}

constexpr std::array<unsigned char, 256> make_ascii_lower() {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return t;
}
constexpr auto kLower = make_ascii_lower();

// The line around increasing byte positions, by the shared line-splitting rule. Each
// byte is looked at a bounded number of times however many positions are asked for.
class LineCursor {
 public:
  explicit LineCursor(std::string_view s) noexcept : s_(s), end_(next_lf(0)) {}

  // Moves to the line holding byte `pos` (its line feed counts as part of it), which
  // must be the current line or a later one.
  void seek(std::size_t pos) noexcept {
    if (pos <= end_) return;
    const char* b = s_.data();
    number_ += static_cast<std::uint64_t>(std::count(b + end_, b + pos, '\n'));
    const void* last = memrchr(b + end_, '\n', pos - end_);  // finds at least end_
    start_ = static_cast<std::size_t>(static_cast<const char*>(last) - b) + 1;
    end_ = next_lf(pos);
  }
  std::uint64_t number() const noexcept { return number_; }
  std::size_t start() const noexcept { return start_; }

 private:
  std::size_t next_lf(std::size_t from) const noexcept {
    std::size_t at = s_.find('\n', from);
    return at == std::string_view::npos ? s_.size() : at;
  }

  std::string_view s_;
  std::size_t start_ = 0;
  std::size_t end_;  // the line feed ending the current line, or the text's end
  std::uint64_t number_ = 1;
};


// The line-rule set of fixed patterns, one per rule, then those of `extra`, in the groups
// that `group_starts` gives. Every fixed pattern has literals that its matches need.
template <std::size_t N>
regex::LineRuleSet fixed_lines(const LineRule (&rules)[N], std::vector<std::uint32_t> group_starts,
                               std::vector<std::vector<regex::Literal>> extra = {}) {
  std::vector<std::vector<regex::Literal>> literals;
  for (const LineRule& r : rules) {
    literals.push_back(regex::required_literals(r.pattern));
    if (literals.back().empty()) throw std::logic_error("fixed pattern without literals: " + std::string(r.pattern));
  }
  literals.insert(literals.end(), extra.begin(), extra.end());
  return regex::LineRuleSet(literals, std::move(group_starts));
}

// ---------------------------------------------------------------------------------------
// Source files

constexpr std::size_t kSourceRuleCount = std::size(kSourceRules);

struct SourcePatterns {
  std::array<regex::Regex, kSourceRuleCount> regexes;
  regex::LineRuleSet lines;  // a group per rule: findings come rule by rule
};

const SourcePatterns& source_patterns() {
  static const SourcePatterns patterns{
      {compile_fixed(kSourceRules[0].pattern), compile_fixed(kSourceRules[1].pattern),
       compile_fixed(kSourceRules[2].pattern), compile_fixed(kSourceRules[3].pattern)},
      fixed_lines(kSourceRules, {0, 1, 2, 3})};
  return patterns;
}

// ---------------------------------------------------------------------------------------
// setup.py

constexpr std::size_t kSetupRuleCount = std::size(kSetupRules);


// In the literal pass after the line rules: the text every call of the char-code chain
// holds, which must occur five times for the chain to match.
constexpr std::uint32_t kCharCallPattern = kSetupRuleCount;
constexpr std::string_view kCharCall = "chr(";

struct SetupPatterns {
  std::array<regex::Regex, kSetupRuleCount> line_rules;
  regex::Regex hex_chain;
  regex::Regex base64;
  regex::Regex char_codes;
  regex::LineRuleSet lines;  // one group: findings come line by line
};

template <std::size_t... I>
std::array<regex::Regex, kSetupRuleCount> compile_setup_rules(std::index_sequence<I...>) {
  return {compile_fixed(kSetupRules[I].pattern)...};
}

const SetupPatterns& setup_patterns() {
  static const SetupPatterns patterns{
      compile_setup_rules(std::make_index_sequence<kSetupRuleCount>()),
      compile_fixed(kHexChainPattern),
      compile_fixed(kBase64Pattern),
      compile_fixed(kCharCodePattern),
      fixed_lines(kSetupRules, {0}, {{regex::Literal{std::string(kCharCall), false}}})};
  return patterns;
}

// Is there a run of 25 or more "\xHH" escapes? Exactly the hex-chain pattern's condition.
bool has_hex_chain(std::string_view s) noexcept {
  auto is_hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  std::size_t pos = 0;
  while (true) {
    std::size_t at = s.find('\\', pos);
    if (at == std::string_view::npos) return false;
    std::size_t q = at;
    std::size_t units = 0;
    while (q + 4 <= s.size() && s[q] == '\\' && s[q + 1] == 'x' && is_hex(s[q + 2]) &&
           is_hex(s[q + 3])) {
      ++units;
      q += 4;
    }
    if (units >= 25) return true;
    pos = units == 0 ? at + 1 : q;
  }
}

// Is there a run of 100 or more bytes of the base64 alphabet? A necessary condition of
// the base64 pattern. Looks at every 100th byte only, since any such run covers one.
bool has_base64_run(std::string_view s) noexcept {
  constexpr std::size_t kRun = 100;
  auto in_alphabet = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '+' || c == '/';
  };
  std::size_t i = kRun - 1;
  while (i < s.size()) {
    if (!in_alphabet(s[i])) {
      i += kRun;
      continue;
    }
    std::size_t lo = i;
    while (lo > 0 && in_alphabet(s[lo - 1])) --lo;
    std::size_t hi = i + 1;
    while (hi < s.size() && in_alphabet(s[hi])) ++hi;
    if (hi - lo >= kRun) return true;
    i = hi + kRun;
  }
  return false;
}

constexpr std::size_t kLongLine = 500;

// Calls long_line(start) for each line longer than kLongLine bytes, in order. Looks at
// windows of kLongLine + 1 bytes from the end: a line feed in one rules out every line
// starting up to it.
template <class F>
void for_each_long_line(std::string_view s, F&& long_line) {
  const char* b = s.data();
  std::size_t pos = 0;  // always a line start
  while (s.size() - pos > kLongLine) {
    const void* lf = memrchr(b + pos, '\n', kLongLine + 1);
    if (lf != nullptr) {
      pos = static_cast<std::size_t>(static_cast<const char*>(lf) - b) + 1;
      continue;
    }
    // No line feed among the first kLongLine + 1 bytes: the line is long unless only a
    // carriage return before its line feed made it so.
    std::size_t end = s.find('\n', pos + kLongLine + 1);
    if (text::line_at(s, pos).size() > kLongLine) long_line(pos);
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
}

// ---------------------------------------------------------------------------------------
// package.json

constexpr std::string_view kLifecycleScripts[] = {"preinstall",    "postinstall", "preuninstall",
                                                  "postuninstall", "prepublish",  "prepare"};
constexpr std::string_view kIndicators[] = {"curl ",   "wget ",   "powershell",
                                            "cmd /c",  "bash -c", "node -e",
                                            "python -c", "eval ", "base64"};

// The script's full Unicode lower-case mapping as far as an ASCII indicator can see
// it: besides A-Z only U+212A (to k) and U+0130 (to i and U+0307) lower-case to
// anything ASCII, and every other non-ASCII character stays non-ASCII, so it is
// copied as it is.
std::string lower_for_indicators(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(kLower[c]));
    } else if (s.substr(i, 3) == "\xE2\x84\xAA") {
      out.push_back('k');
      i += 2;
    } else if (s.substr(i, 2) == "\xC4\xB0") {
      out += "i\xCC\x87";
      i += 1;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Sets `out` to the parts one after another, reusing its room: a finding's text is
// built anew for every finding, in the buffer of the one before. Each call site passes a
// fixed list of parts, so the literal ones are copied with sizes known at compile time.
template <class... Parts>
void set_joined(std::string& out, const Parts&... part) {
  const std::string_view parts[] = {std::string_view(part)...};
  std::size_t size = 0;
  for (std::string_view p : parts) size += p.size();
  out.resize(size);
  char* at = out.data();
  for (std::string_view p : parts) {
    if (!p.empty()) std::memcpy(at, p.data(), p.size());
    at += p.size();
  }
}

}  // namespace

void analyze_source_file(std::string_view content, std::string_view filename, FindingSink& out) {
  const SourcePatterns& pats = source_patterns();
  regex::SearchCache& cache = regex::compiled_in_cache();
  pats.lines.scan(content, [&](std::uint32_t, std::uint32_t r, std::uint64_t number, std::string_view line) {
    if (!pats.regexes[r].is_match(line, cache)) return;
    const LineRule& rule = kSourceRules[r];
    const std::string snippet = truncate_line(line, 120);
    out.add(FindingView{rule.severity, rule.category, rule.description, filename, number, snippet});
  });
}

void analyze_package_json(std::string_view content, std::string_view filename, FindingSink& out) {
  auto parsed = json::parse(content);
  const auto* doc = std::get_if<json::Document>(&parsed);
  if (doc == nullptr) {
    out.add(FindingView{Severity::medium, "parse_error", "Invalid JSON in package.json", filename, std::nullopt,
                        std::nullopt});
    return;
  }
  json::Value root = doc->root();
  std::string description;  // each finding's, built in place of the one before

  if (auto scripts = root.find("scripts"); scripts && scripts->is_object()) {
    for (std::string_view name : kLifecycleScripts) {
      auto value = scripts->find(name);
      if (!value || !value->is_string()) continue;
      std::string_view script = value->as_string();
      std::string lower = lower_for_indicators(script);
      bool suspicious = std::any_of(std::begin(kIndicators), std::end(kIndicators),
                                    [&](std::string_view ind) {
                                      return lower.find(ind) != std::string::npos;
                                    });
      Severity severity = suspicious                                           ? Severity::critical
                          : name == "preinstall" || name == "postinstall" ? Severity::high
                                                                               : Severity::medium;
      set_joined(description, "Lifecycle script '", name, "' detected: ", truncate_line(script, 80));
      out.add(FindingView{severity, "lifecycle_script", description, filename, std::nullopt, script});
    }
  }

  if (auto deps = root.find("dependencies"); deps && deps->is_object()) {
    const std::size_t count = deps->size();
    for (std::size_t i = 0; i < count; ++i) {  // ascending byte order of names
      const json::Value value = deps->value(i);
      if (!value.is_string()) continue;
      const std::string_view spec = value.as_string();
      if (!spec.starts_with("git+") && !spec.starts_with("http")) continue;
      set_joined(description, "Dependency '", deps->key(i), "' installed from URL: ", spec);
      out.add(FindingView{Severity::medium, "remote_dependency", description, filename, std::nullopt,
                          std::nullopt});
    }
  }
}

void analyze_python_setup(std::string_view content, std::string_view filename, FindingSink& out) {
  const SetupPatterns& pats = setup_patterns();

  // Phase 1: line rules, line-major.
  regex::SearchCache& cache = regex::compiled_in_cache();
  std::size_t char_calls = 0;
  pats.lines.scan(content, [&](std::uint32_t, std::uint32_t r, std::uint64_t number, std::string_view line) {
    if (r == kCharCallPattern) {
      // Counted, not reported: the chain check below needs five calls somewhere.
      for (std::size_t at = line.find(kCharCall); at != std::string_view::npos && char_calls < 5;
           at = line.find(kCharCall, at + kCharCall.size())) {
        ++char_calls;
      }
      return;
    }
    if (!pats.line_rules[r].is_match(line, cache)) return;
    const LineRule& rule = kSetupRules[r];
    const std::string snippet = truncate_line(line, 120);
    out.add(FindingView{rule.severity, rule.category, rule.description, filename, number, snippet});
  });

  // Phase 2: whole-content checks. Each pre-check is implied by its pattern.
  auto whole = [&](Severity severity, std::string_view description) {
    out.add(FindingView{severity, "obfuscation", description, filename, std::nullopt, std::nullopt});
  };
  if (has_hex_chain(content) && pats.hex_chain.is_match(content, cache)) {
    whole(Severity::high, "Long hex-encoded string");
  }
  if (has_base64_run(content) && pats.base64.is_match(content, cache)) {
    whole(Severity::medium, "Long base64-like string");
  }
  if (char_calls >= 5 && pats.char_codes.is_match(content, cache)) {
    whole(Severity::high, "Character code chain detected (string obfuscation)");
  }

  // Phase 3: long lines. The exemptions look at the line as split, untrimmed.
  LineCursor long_cursor(content);
  for_each_long_line(content, [&](std::size_t start) {
    std::string_view line = text::line_at(content, start);
    if (line.starts_with("#") || line.starts_with("//")) return;
    if (line.find("data:image") != std::string_view::npos ||
        line.find("base64,") != std::string_view::npos) {
      return;
    }
    long_cursor.seek(start);
    const std::string description = "Extremely long line (" + std::to_string(line.size()) +
                                    " chars) \xE2\x80\x94 possible obfuscation";
    const std::string snippet = truncate_line(line, 80);
    out.add(FindingView{Severity::low, "obfuscation", description, filename, long_cursor.number(), snippet});
  });
}

std::vector<Finding> analyze_source_file(std::string_view content, std::string_view filename) {
  return collected<analyze_source_file>(content, filename);
}

std::vector<Finding> analyze_package_json(std::string_view content, std::string_view filename) {
  return collected<analyze_package_json>(content, filename);
}

std::vector<Finding> analyze_python_setup(std::string_view content, std::string_view filename) {
  return collected<analyze_python_setup>(content, filename);
}

}  // namespace korlo
