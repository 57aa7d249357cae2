// The pattern engine: loading of YAML rule texts, the built-in rule set and the
// scan of content line by line.
#include "pattern_engine.h"

#include <utility>

#include "pattern_engine/screen.h"
#include "text/text.h"

namespace korlo {

using pattern_engine_detail::LineFacts;
using pattern_engine_detail::Screen;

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

namespace {

// The built-in rules, compiled once per process: their text never changes, so every
// engine would compile exactly these. Read-only after the first use.
struct BuiltinRules {
  std::vector<CompiledRule> rules;
  std::vector<std::vector<std::shared_ptr<const Screen>>> screens;
};

}  // namespace

PatternEngine::PatternEngine() { load_defaults(); }

void PatternEngine::load_defaults() {
  static const BuiltinRules builtin = [] {
    PatternEngine fresh = without_rules();
    fresh.load_rules_yaml(DEFAULT_RULES_YAML);  // the built-in text always loads
    return BuiltinRules{std::move(fresh.rules_), std::move(fresh.screens_)};
  }();
  rules_.insert(rules_.end(), builtin.rules.begin(), builtin.rules.end());
  screens_.insert(screens_.end(), builtin.screens.begin(), builtin.screens.end());
}

LoadResult PatternEngine::load_rules_yaml(std::string_view yaml) {
  auto read = yaml::read_rule_definitions(yaml);
  if (auto* message = std::get_if<std::string>(&read)) return "YAML parse error: " + *message;
  auto& definitions = std::get<std::vector<RuleDefinition>>(read);

  std::size_t appended = 0;
  for (RuleDefinition& def : definitions) {
    CompiledRule rule{std::move(def.name), std::move(def.description), std::move(def.severity), {}};
    std::vector<std::shared_ptr<const Screen>> screens;
    rule.regexes.reserve(def.patterns.size());
    screens.reserve(def.patterns.size());
    for (const std::string& pattern : def.patterns) {
      auto compiled = regex::Regex::compile(pattern);
      if (auto* error = std::get_if<std::string>(&compiled)) {
        return "Invalid regex in rule '" + rule.name + "': " + pattern + ": " + *error;
      }
      rule.regexes.push_back(std::move(std::get<regex::Regex>(compiled)));
      screens.push_back(Screen::derive(pattern));
    }
    rules_.push_back(std::move(rule));
    screens_.push_back(std::move(screens));
    ++appended;
  }
  return appended;
}

namespace {

// Where the screened patterns of one rule can match, walking the lines in order.
// Each screen text is searched for over the whole content, resuming past the line
// where it was last seen, so a text costs one pass over the content per rule
// however many lines there are.
class RuleScreens {
 public:
  // `folded` is `content` after fold_ascii, for the screens that ignore case. `next`
  // and `first` are storage that the scan reuses from rule to rule, so that a scan
  // of a short text does not allocate per rule.
  RuleScreens(const std::vector<std::shared_ptr<const Screen>>& screens, std::string_view content,
              std::string_view folded, std::vector<std::size_t>& next, std::vector<std::size_t>& first)
      : screens_(screens), content_(content), folded_(folded), next_(next), first_(first) {
    first_.clear();
    next_.clear();
    for (const auto& screen : screens) {
      first_.push_back(next_.size());
      if (screen) next_.insert(next_.end(), screen->any_of().size(), kNotLookedFor);
    }
    first_.push_back(next_.size());
  }

  // Whether pattern `k` can match the line that spans [line_start, next_start) of
  // the content. Lines must be asked for in order.
  bool may_match(std::size_t k, std::size_t line_start, std::size_t next_start, const LineFacts& line) {
    const Screen* screen = screens_[k].get();
    if (screen == nullptr) return true;
    bool seen = false;
    for (std::size_t j = 0; j < first_[k + 1] - first_[k]; ++j) {
      std::size_t& at = next_[first_[k] + j];
      if (at == kNotLookedFor || (at != Screen::npos && at < line_start)) {
        at = screen->find(screen->ignore_case() ? folded_ : content_, line_start, j);
      }
      seen = seen || at < next_start;
    }
    return seen || (screen->folds_beyond_ascii() && line.has_non_ascii());
  }

 private:
  const std::vector<std::shared_ptr<const Screen>>& screens_;
  std::string_view content_;
  std::string_view folded_;
  // Per pattern and text: the next place the text occurs (npos: nowhere further).
  // The first line starts at 0, so "not looked for yet" needs a value of its own; no
  // text can occur at npos - 1.
  static constexpr std::size_t kNotLookedFor = Screen::npos - 1;
  // The texts of pattern k have their entries of next_ at [first_[k], first_[k + 1]).
  std::vector<std::size_t>& next_;
  std::vector<std::size_t>& first_;
};

}  // namespace

std::vector<PatternMatch> PatternEngine::scan_content(std::string_view content, std::string_view filename) const {
  const std::vector<std::string_view> lines = text::split_lines(content);
  std::vector<LineFacts> facts;
  facts.reserve(lines.size());
  for (std::string_view line : lines) facts.emplace_back(line);
  // Where each line starts in the content, and where the next one would.
  auto start_of = [&](std::size_t i) {
    return i < lines.size() ? static_cast<std::size_t>(lines[i].data() - content.data()) : content.size();
  };

  std::string folded;
  bool folded_done = false;
  for (const auto& rule_screens : screens_) {
    for (const auto& screen : rule_screens) {
      if (screen && screen->ignore_case() && !folded_done) {
        folded = pattern_engine_detail::fold_ascii(content);
        folded_done = true;
      }
    }
  }

  std::vector<PatternMatch> matches;
  std::vector<std::size_t> next_storage, first_storage;
  for (std::size_t r = 0; r < rules_.size(); ++r) {
    const CompiledRule& rule = rules_[r];
    RuleScreens screens(screens_[r], content, folded, next_storage, first_storage);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::size_t line_start = start_of(i);
      const std::size_t next_start = start_of(i + 1);
      for (std::size_t k = 0; k < rule.regexes.size(); ++k) {
        if (!screens.may_match(k, line_start, next_start, facts[i])) continue;
        if (auto m = rule.regexes[k].find(lines[i])) {
          matches.push_back(PatternMatch{rule.name, rule.description, rule.severity, std::string(filename),
                                         static_cast<std::uint64_t>(i + 1),
                                         std::string(lines[i].substr(m->start, m->end - m->start))});
        }
      }
    }
  }
  return matches;
}

}  // namespace korlo
