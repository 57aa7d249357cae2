// Files of this repository read as test data: whole files, the repository's own sources as a
// stand-in for real code, and the regular expressions the system ships, taken from the rule
// files the library itself includes so that tests and benchmarks follow every change to them.
// KORLO_SOURCE_DIR is the repository root, as a string literal.
#pragma once

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "rules/analyzer_rules.h"
#include "rules/builtin_rules.h"

namespace korlo::repo_sources {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline std::string read_source(std::string_view relative) {
  return read_file(std::filesystem::path(KORLO_SOURCE_DIR) / relative);
}

// The .cc, .h and .py files under core/src and python, in path order, until `limit` bytes,
// cut after the line end that follows.
inline std::string real_code(std::size_t limit) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (const char* dir : {"core/src", "python"}) {
    fs::path root = fs::path(KORLO_SOURCE_DIR) / dir;
    if (!fs::exists(root)) continue;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      auto ext = e.path().extension();
      if (e.is_regular_file() && (ext == ".cc" || ext == ".h" || ext == ".py")) files.push_back(e.path());
    }
  }
  std::sort(files.begin(), files.end());
  std::string out;
  for (const auto& f : files) {
    out += read_file(f);
    if (out.size() >= limit) break;
  }
  std::size_t end = out.find('\n', limit);
  return end == std::string::npos ? out : out.substr(0, end + 1);
}

// The built-in rules' patterns: the single-quoted YAML items of the rule text, unquoted.
inline std::vector<std::string> builtin_rule_patterns() {
  std::vector<std::string> out;
  std::string_view rest = rules::kBuiltinRulesYaml;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    std::size_t q = line.find("- '");
    if (q == std::string_view::npos || line.back() != '\'' || line.find_first_not_of(' ') != q) continue;
    std::string_view body = line.substr(q + 3, line.size() - q - 4);
    std::string p;
    for (std::size_t i = 0; i < body.size(); ++i) {
      p += body[i];
      if (body[i] == '\'' && i + 1 < body.size() && body[i + 1] == '\'') ++i;
    }
    out.push_back(std::move(p));
  }
  return out;
}

// The setup.py analyzer's patterns: its line rules, then its whole-content checks.
inline std::vector<std::string> setup_patterns() {
  std::vector<std::string> out;
  for (const rules::LineRule& r : rules::kSetupRules) out.emplace_back(r.pattern);
  for (std::string_view p : {rules::kHexChainPattern, rules::kBase64Pattern, rules::kCharCodePattern}) {
    out.emplace_back(p);
  }
  return out;
}

// Every fixed pattern of the analyzers: the source-file rules, then the setup.py patterns.
inline std::vector<std::string> analyzer_patterns() {
  std::vector<std::string> out;
  for (const rules::LineRule& r : rules::kSourceRules) out.emplace_back(r.pattern);
  for (std::string& p : setup_patterns()) out.push_back(std::move(p));
  return out;
}

}  // namespace korlo::repo_sources
