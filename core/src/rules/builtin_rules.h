// The built-in rule set, in the YAML rule format: eight rules, 27 patterns. The pattern
// engine loads it; tests, fuzzers and benchmarks include it to use the same rules.
#pragma once

#include <string_view>

namespace korlo::rules {

// Holds the rules as one raw string that is parsed as YAML at run time, each entry giving a name,
// a description, a severity and a list of patterns. The yaml delimiter is needed because
// descriptions such as the first contain a parenthesis followed by a quote, which would end a
// plain raw string. Patterns stand in single quotes so that YAML leaves their backslashes alone; a
// single quote inside one would have to be doubled. Case matters unless a pattern starts with
// (?i). For example, '/bin/(ba)?sh\s+-i' matches both "/bin/sh -i" and "/bin/bash -i".
inline constexpr std::string_view kBuiltinRulesYaml = R"yaml(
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

}  // namespace korlo::rules
