// The pattern engine: loading of YAML rule texts, the built-in rule set and the
// scan of content line by line.
#include "pattern_engine.h"

#include <string.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <utility>

#include "regex/literal_scan.h"
#include "text/text.h"

namespace korlo {

const std::string_view DEFAULT_RULES_YAML = R"yaml(
- name: exec_eval
  description: "Dynamic code execution (exec/eval)"
  severity: high
  patterns:
    - '\bexec\s*\('
    - '\beval\s*\('

- name: subprocess_spawn
  description: "Subprocess/system command execution"
  severity: high
  patterns:
    - 'subprocess\.(call|run|Popen|check_output)\s*\('
    - 'os\.(system|popen|exec[lv]?p?e?)\s*\('
    - 'child_process\.(exec|spawn|fork)\s*\('

- name: network_io
  description: "Network I/O in install/setup scripts"
  severity: medium
  patterns:
    - 'requests\.(get|post|put|delete)\s*\('
    - 'urllib\.request\.urlopen\s*\('
    - 'http\.client\.HTTP'
    - 'socket\.socket\s*\('

- name: base64_decode
  description: "Base64 decoding (potential payload obfuscation)"
  severity: medium
  patterns:
    - 'base64\.(b64decode|decodebytes)\s*\('
    - 'atob\s*\('

- name: credential_files
  description: "Access to credential/config files"
  severity: critical
  patterns:
    - '\.ssh/(id_rsa|id_ed25519|authorized_keys|known_hosts)'
    - '\.aws/credentials'
    - '\.npmrc'
    - '\.pypirc'
    - '\.env'
    - '\.git/config'

- name: crypto_mining
  description: "Potential crypto mining indicators"
  severity: critical
  patterns:
    - '(?i)(stratum\+tcp|mining\.pool|coinhive|cryptonight)'
    - '(?i)(xmrig|monero|ethereum\.mining)'

- name: reverse_shell
  description: "Reverse shell patterns"
  severity: critical
  patterns:
    - '(?i)reverse.?shell'
    - '/bin/(ba)?sh\s+-i'
    - 'socket\.connect\s*\(\s*\('
    - 'nc\s+-[elp]'

- name: data_exfiltration
  description: "Potential data exfiltration"
  severity: high
  patterns:
    - '(?i)discord\.com/api/webhooks'
    - '(?i)api\.telegram\.org/bot'
    - '(?i)ngrok\.io'
    - 'https?://\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}'
)yaml";

namespace pattern_engine_detail {

// Rules loaded together, their patterns numbered in rule order. One literal pass over a
// text finds the lines where each pattern may match; the built-in rules keep theirs,
// other rules build it for each scan of a text large enough to repay it.
struct RuleBlock {
  std::vector<CompiledRule> rules;
  std::vector<std::uint32_t> first_pattern;  // per rule, then the total
  std::vector<std::string> patterns;         // the texts, for building a literal pass
  std::optional<regex::LiteralScan> scan;

  RuleBlock(std::vector<CompiledRule> r, std::vector<std::string> texts) : rules(std::move(r)), patterns(std::move(texts)) {
    std::uint32_t n = 0;
    for (const CompiledRule& rule : rules) {
      first_pattern.push_back(n);
      n += static_cast<std::uint32_t>(rule.regexes.size());
    }
    first_pattern.push_back(n);
  }

  regex::LiteralScan literal_pass() const {
    std::vector<std::vector<regex::Literal>> literals;
    literals.reserve(patterns.size());
    for (const std::string& p : patterns) literals.push_back(regex::required_literals(p));
    return regex::LiteralScan(literals);
  }
};

}  // namespace pattern_engine_detail

using pattern_engine_detail::RuleBlock;

const CompiledRule& RuleList::iterator::operator*() const { return (*blocks_)[block_]->rules[rule_]; }

void RuleList::iterator::settle() {
  while (block_ < blocks_->size() && rule_ >= (*blocks_)[block_]->rules.size()) {
    ++block_;
    rule_ = 0;
  }
}

std::size_t RuleList::size() const {
  std::size_t n = 0;
  for (const auto& b : *blocks_) n += b->rules.size();
  return n;
}

const CompiledRule& RuleList::operator[](std::size_t i) const {
  for (const auto& b : *blocks_) {
    if (i < b->rules.size()) return b->rules[i];
    i -= b->rules.size();
  }
  throw std::out_of_range("rule index out of range");
}

PatternEngine::PatternEngine() { load_defaults(); }

void PatternEngine::load_defaults() {
  // The built-in text never changes, so every engine would build exactly this block.
  static const std::shared_ptr<const RuleBlock> builtin = [] {
    PatternEngine fresh = without_rules();
    fresh.load_rules_yaml(DEFAULT_RULES_YAML);  // the built-in text always loads
    auto block = std::make_shared<RuleBlock>(*fresh.blocks_.front());
    block->scan.emplace(block->literal_pass());
    return std::shared_ptr<const RuleBlock>(std::move(block));
  }();
  blocks_.push_back(builtin);
}

void PatternEngine::append(const PatternEngine& other) {
  blocks_.insert(blocks_.end(), other.blocks_.begin(), other.blocks_.end());
}

void PatternEngine::prepare_literal_passes() {
  for (auto& block : blocks_) {
    if (block->scan) continue;
    auto prepared = std::make_shared<RuleBlock>(*block);
    prepared->scan.emplace(prepared->literal_pass());
    block = std::move(prepared);
  }
}

LoadResult PatternEngine::load_rules_yaml(std::string_view yaml) {
  auto read = yaml::read_rule_definitions(yaml);
  if (auto* message = std::get_if<std::string>(&read)) return "YAML parse error: " + *message;
  auto& definitions = std::get<std::vector<RuleDefinition>>(read);

  std::vector<CompiledRule> rules;
  std::vector<std::string> texts;
  LoadResult result = std::size_t{0};
  for (RuleDefinition& def : definitions) {
    CompiledRule rule{std::move(def.name), std::move(def.description), std::move(def.severity), {}};
    rule.regexes.reserve(def.patterns.size());
    bool compiled = true;
    for (const std::string& pattern : def.patterns) {
      auto r = regex::Regex::compile(pattern);
      if (auto* error = std::get_if<std::string>(&r)) {
        result = "Invalid regex in rule '" + rule.name + "': " + pattern + ": " + *error;
        compiled = false;
        break;
      }
      rule.regexes.push_back(std::move(std::get<regex::Regex>(r)));
    }
    if (!compiled) break;
    texts.insert(texts.end(), std::make_move_iterator(def.patterns.begin()), std::make_move_iterator(def.patterns.end()));
    rules.push_back(std::move(rule));
  }
  if (std::holds_alternative<std::size_t>(result)) result = rules.size();
  if (!rules.empty()) blocks_.push_back(std::make_shared<const RuleBlock>(std::move(rules), std::move(texts)));
  return result;
}

namespace {

// The line starting at `start`, cut as text::LineIterator cuts it.
std::string_view line_at(std::string_view content, std::size_t start) {
  const void* lf = memchr(content.data() + start, '\n', content.size() - start);
  if (lf == nullptr) return content.substr(start);
  std::size_t end = static_cast<std::size_t>(static_cast<const char*>(lf) - content.data());
  if (end > start && content[end - 1] == '\r') --end;
  return content.substr(start, end - start);
}

// One block's rules over a text, with a literal pass (`scan`) or without (null): every
// pattern the pass does not screen runs on every line.
class BlockScan {
 public:
  BlockScan(const RuleBlock& block, const regex::LiteralScan* scan, std::string_view content,
            std::string_view filename, std::vector<PatternMatch>& out)
      : block_(block), scan_(scan), content_(content), filename_(filename), out_(out) {}

  void run() {
    std::vector<regex::LineCandidate> cands;
    if (scan_ != nullptr &&
        !scan_->candidates(content_, cands, regex::LiteralScan::candidate_budget(content_.size()))) {
      // More candidates than real text gives: every pattern on every line instead, in
      // constant memory.
      scan_ = nullptr;
      cands = {};
    }
    // By rule, then line, then pattern.
    std::sort(cands.begin(), cands.end(), [this](const regex::LineCandidate& a, const regex::LineCandidate& b) {
      const std::uint32_t ra = rule_of(a.pattern), rb = rule_of(b.pattern);
      return ra != rb ? ra < rb : a.line != b.line ? a.line < b.line : a.pattern < b.pattern;
    });
    auto next = cands.cbegin();
    for (std::uint32_t r = 0; r < block_.rules.size(); ++r) {
      auto end = std::find_if(next, cands.cend(), [&](const regex::LineCandidate& c) { return rule_of(c.pattern) != r; });
      if (screened_fully(r)) {
        for (auto c = next; c != end; ++c) search(r, c->pattern, c->line, line_at(content_, c->line_start));
      } else {
        every_line(r, next, end);
      }
      next = end;
    }
  }

 private:
  bool screens(std::uint32_t p) const { return scan_ != nullptr && scan_->screens(p); }

  std::uint32_t rule_of(std::uint32_t pattern) const {
    return static_cast<std::uint32_t>(
        std::upper_bound(block_.first_pattern.begin(), block_.first_pattern.end(), pattern) -
        block_.first_pattern.begin() - 1);
  }

  bool screened_fully(std::uint32_t r) const {
    for (std::uint32_t p = block_.first_pattern[r]; p < block_.first_pattern[r + 1]; ++p) {
      if (!screens(p)) return false;
    }
    return true;
  }

  // A rule with patterns the pass does not screen: all its lines, the screened patterns
  // only where the pass found their literals.
  void every_line(std::uint32_t r, std::vector<regex::LineCandidate>::const_iterator c,
                  std::vector<regex::LineCandidate>::const_iterator end) {
    const std::uint32_t first = block_.first_pattern[r];
    const std::uint32_t last = block_.first_pattern[r + 1];
    text::LineIterator it(content_);
    std::string_view line;
    std::size_t number;
    while (it.next(line, number)) {
      for (std::uint32_t p = first; p < last; ++p) {
        if (screens(p)) {
          if (c == end || c->line != number || c->pattern != p) continue;
          ++c;
        }
        search(r, p, number, line);
      }
    }
  }

  void search(std::uint32_t r, std::uint32_t p, std::uint64_t number, std::string_view line) {
    const CompiledRule& rule = block_.rules[r];
    if (auto m = rule.regexes[p - block_.first_pattern[r]].find(line)) {
      out_.push_back(PatternMatch{rule.name, rule.description, rule.severity, std::string(filename_), number,
                                  std::string(line.substr(m->start, m->end - m->start))});
    }
  }

  const RuleBlock& block_;
  const regex::LiteralScan* scan_;
  std::string_view content_;
  std::string_view filename_;
  std::vector<PatternMatch>& out_;
};

}  // namespace

// Below this size a text is searched by every pattern of a block without a literal pass
// of its own: deriving the literals would cost more than it saves.
constexpr std::size_t kPassFrom = 1024;

std::vector<PatternMatch> PatternEngine::scan_content(std::string_view content, std::string_view filename) const {
  std::vector<PatternMatch> matches;
  for (const auto& block : blocks_) {
    if (block->scan) {
      BlockScan(*block, &*block->scan, content, filename, matches).run();
    } else if (content.size() < kPassFrom) {
      BlockScan(*block, nullptr, content, filename, matches).run();
    } else {
      const regex::LiteralScan scan = block->literal_pass();
      BlockScan(*block, &scan, content, filename, matches).run();
    }
  }
  return matches;
}

}  // namespace korlo
