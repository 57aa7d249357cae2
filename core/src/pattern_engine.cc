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

std::vector<PatternMatch> PatternEngine::scan_content(std::string_view content, std::string_view filename) const {
  const std::vector<std::string_view> lines = text::split_lines(content);
  std::vector<LineFacts> facts;
  facts.reserve(lines.size());
  for (std::string_view line : lines) facts.emplace_back(line);

  // Whether pattern `k` of rule `r` can match line `i` at all; the search runs only
  // where it can. A whole-text literal pass can take this place.
  auto may_match = [&](std::size_t r, std::size_t k, std::size_t i) {
    const auto& screen = screens_[r][k];
    return screen == nullptr || screen->may_match(facts[i]);
  };

  std::vector<PatternMatch> matches;
  for (std::size_t r = 0; r < rules_.size(); ++r) {
    const CompiledRule& rule = rules_[r];
    for (std::size_t i = 0; i < lines.size(); ++i) {
      for (std::size_t k = 0; k < rule.regexes.size(); ++k) {
        if (!may_match(r, k, i)) continue;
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
