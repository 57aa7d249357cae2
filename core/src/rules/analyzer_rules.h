// The package analyzers' fixed patterns: the line rules of source files and of setup.py,
// and setup.py's whole-content checks. The analyzers compile them once per process; tests,
// fuzzers and benchmarks include this file to use the same patterns.
#pragma once

#include <string_view>

#include "package_analyzer.h"  // Severity

namespace korlo::rules {

// One pattern searched line by line, and the finding it gives.
struct LineRule {
  std::string_view pattern;
  Severity severity;
  std::string_view category;
  std::string_view description;
};

// Source files: rule-major, one finding per matching line and rule.
inline constexpr LineRule kSourceRules[] = {
    {R"(https?://\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3})", Severity::high, "network_exfiltration",
     "Hardcoded IP address in URL"},
    {R"((?i)discord\.com/api/webhooks)", Severity::high, "network_exfiltration",
     "Discord webhook (potential exfiltration)"},
    {R"((?i)telegram\.org/bot)", Severity::high, "network_exfiltration",
     "Telegram bot API (potential exfiltration)"},
    {R"((?i)ngrok\.io)", Severity::high, "network_exfiltration", "Ngrok tunnel (potential C2)"},
};

// setup.py: line-major, then the whole-content checks below.
#define KORLO_EM_DASH "\xE2\x80\x94"

inline constexpr LineRule kSetupRules[] = {
    {R"(\bexec\s*\()", Severity::high, "code_execution",
     "exec() call " KORLO_EM_DASH " dynamic code execution"},
    {R"(\beval\s*\()", Severity::high, "code_execution",
     "eval() call " KORLO_EM_DASH " dynamic code evaluation"},
    {R"(\bcompile\s*\(.*exec)", Severity::high, "code_execution",
     "compile() with exec " KORLO_EM_DASH " dynamic code execution"},
    {R"(subprocess\.(call|run|Popen|check_output|check_call)\s*\()", Severity::high,
     "process_spawn", "subprocess call " KORLO_EM_DASH " spawns external process"},
    {R"(os\.(system|popen|exec[lv]?p?e?)\s*\()", Severity::high, "process_spawn",
     "os.system/popen/exec " KORLO_EM_DASH " spawns external process"},
    {R"(__import__\s*\()", Severity::medium, "dynamic_import",
     "__import__() " KORLO_EM_DASH " dynamic module import"},
    {R"(base64\.(b64decode|decodebytes)\s*\()", Severity::medium, "obfuscation",
     "base64 decode " KORLO_EM_DASH " potential obfuscated payload"},
    {R"(codecs\.decode\s*\()", Severity::medium, "obfuscation",
     "codecs.decode " KORLO_EM_DASH " potential obfuscated payload"},
    {R"((?i)(requests|urllib|http\.client)\.(get|post|put)\s*\()", Severity::medium, "network",
     "HTTP request in install script"},
    {R"(socket\.socket\s*\()", Severity::high, "network", "Raw socket creation"},
    {R"((?i)(\.ssh|\.aws|\.env|\.git/config|\.npmrc|\.pypirc))", Severity::critical,
     "credential_access", "Access to credential/config files"},
    {R"((?i)(password|token|secret|api.key|private.key)\s*=)", Severity::medium,
     "credential_access", "Potential credential harvesting"},
    {R"(open\s*\(.*['"]/(etc/passwd|etc/shadow))", Severity::critical, "system_access",
     "Reading system credential file"},
};

#undef KORLO_EM_DASH

inline constexpr std::string_view kHexChainPattern = R"(\\x[0-9a-fA-F]{2}(?:\\x[0-9a-fA-F]{2}){24,})";
inline constexpr std::string_view kBase64Pattern = R"(['"]\s*[A-Za-z0-9+/]{100,}={0,2}\s*['"])";
inline constexpr std::string_view kCharCodePattern =
    R"(chr\(\d+\)\s*\+\s*chr\(\d+\)(\s*\+\s*chr\(\d+\)){3,})";

}  // namespace korlo::rules
