// Package analyzers: the finding record and the three analyzers of package files
// (any source file, a package.json manifest, a Python setup.py).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korlo {

// From the least to the most severe. The analyzers emit low to critical; info exists
// for the conversion and the risk score.
enum class Severity : std::uint8_t { info, low, medium, high, critical };

// The word a severity leaves the module as: "info", "low", "medium", "high", "critical".
std::string_view severity_text(Severity s) noexcept;

// One suspicious thing found by an analyzer. Owns all of its text (UTF-8) but the
// category, which is static text; nothing points back into the analysed content. The
// Python dictionary has the keys "severity", "category", "description", "file", "line",
// "snippet", in this order.
struct Finding {
  Severity severity;
  // One word: "network_exfiltration", "lifecycle_script", "remote_dependency",
  // "parse_error", "code_execution", "process_spawn", "dynamic_import", "obfuscation",
  // "network", "credential_access" or "system_access".
  std::string_view category;
  std::string description;  // human-readable message
  std::string file;         // the filename argument, copied unchanged
  // 1-based number of the line the finding is on; absent (None) for findings about
  // the file as a whole.
  std::optional<std::uint64_t> line;
  // The offending text: a trimmed, shortened line or a whole script value; absent
  // (None) where nothing is quoted.
  std::optional<std::string> snippet;
};

// A finding as an analyzer reports it, to be taken in before the sink returns: its texts
// may point into the analysed content and the analyzer's own buffers.
struct FindingView {
  Severity severity;
  std::string_view category;
  std::string_view description;
  std::string_view file;
  std::optional<std::uint64_t> line;
  std::optional<std::string_view> snippet;
};

// Takes an analyzer's findings one at a time, in order, as they are found.
class FindingSink {
 public:
  virtual void add(const FindingView& finding) = 0;

 protected:
  ~FindingSink() = default;
};

// Trims Unicode White_Space from both ends; if more than `limit` bytes remain, keeps
// the longest prefix of at most `limit` bytes that ends on a character boundary and
// appends "...".
std::string truncate_line(std::string_view text, std::size_t limit);

// Raw-IP URLs and exfiltration or tunnelling endpoints (Discord webhooks, the Telegram
// bot API, Ngrok). Results are rule-major: all hits of the first rule by line, then the
// next rule's.
std::vector<Finding> analyze_source_file(std::string_view content, std::string_view filename);
void analyze_source_file(std::string_view content, std::string_view filename, FindingSink& out);

// Install-time lifecycle scripts and dependencies fetched from URLs. Text that is not
// valid JSON gives exactly one "parse_error" finding.
std::vector<Finding> analyze_package_json(std::string_view content, std::string_view filename);
void analyze_package_json(std::string_view content, std::string_view filename, FindingSink& out);

// Thirteen line rules (line-major), then the whole-content obfuscation checks, then
// over-long lines.
std::vector<Finding> analyze_python_setup(std::string_view content, std::string_view filename);
void analyze_python_setup(std::string_view content, std::string_view filename, FindingSink& out);

}  // namespace korlo
