// Fuzzes the regex engine: input = pattern, NUL, text. Checks that compile errors have
// the documented shapes and that the searches agree with each other (with and without
// skipping, with and without the lazy DFA) and stay in bounds; and that a pattern the
// quick reading admits compiles within its bound, with its literals and its run in every
// match.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "regex/regex.h"
#include "regex/simple_pattern.h"


extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::size_t nul = in.find('\0');
  std::string_view pattern = in.substr(0, nul);
  std::string_view text = nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1);
  auto compiled = korlo::regex::Regex::compile(pattern);
  const auto simple = korlo::regex::read_simple_pattern(pattern);
  if (simple && !std::holds_alternative<korlo::regex::Regex>(compiled)) __builtin_trap();
  if (auto* err = std::get_if<std::string>(&compiled)) {
    if (err->rfind("regex parse error:\n", 0) != 0 &&
        *err != "Compiled regex exceeds size limit of 10485760 bytes.") {
      __builtin_trap();
    }
    return 0;
  }
  const auto& re = std::get<korlo::regex::Regex>(compiled);
  // The search is O(program × text); keep each input's work within the fuzzer's timeout.
  if ((re.compiled_size() / 16 + 1) * (text.size() + 1) > 20'000'000) return 0;
  auto m = re.find(text);
  if (simple) {
    if (re.compiled_size() > simple->size_bound) __builtin_trap();
    auto prepared = korlo::regex::Regex::prepare(pattern);
    auto lazy = std::get<korlo::regex::Regex>(prepared).find(text);
    if (lazy.has_value() != m.has_value() || (m && (lazy->start != m->start || lazy->end != m->end))) __builtin_trap();
    if (m && !korlo::regex::holds_what_matches_need(text.substr(m->start, m->end - m->start), *simple)) {
      __builtin_trap();
    }
  }
  auto plain = re.without_prefilter().find(text);
  const auto pike_re = re.without_dfa();
  auto pike = pike_re.find(text);
  if (re.is_match(text) != m.has_value()) __builtin_trap();
  if (m.has_value() != plain.has_value() || m.has_value() != pike.has_value()) __builtin_trap();
  // From a start inside the text, where look-around sees bytes before the start.
  std::size_t mid = text.size() / 2;
  auto m_mid = re.find_at(text, mid);
  auto pike_mid = pike_re.find_at(text, mid);
  if (m_mid.has_value() != pike_mid.has_value()) __builtin_trap();
  if (m_mid && (m_mid->start != pike_mid->start || m_mid->end != pike_mid->end)) __builtin_trap();
  if (re.is_match_at(text, mid) != pike_mid.has_value()) __builtin_trap();
  if (m) {
    if (m->start > m->end || m->end > text.size()) __builtin_trap();
    if (m->start != plain->start || m->end != plain->end) __builtin_trap();
    if (m->start != pike->start || m->end != pike->end) __builtin_trap();
    // The same match is found when the search starts where it starts.
    auto again = re.find_at(text, m->start);
    if (!again || again->start != m->start || again->end != m->end) __builtin_trap();
  }
  return 0;
}
