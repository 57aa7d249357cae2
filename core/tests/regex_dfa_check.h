// The check every lazy-DFA test uses: a search with the DFA and the same search with the
// Pike VM alone must give identical results, from every start, with and without skipping.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "regex/regex.h"

namespace korlo::regex::dfa_check {

// The text with bytes outside printable ASCII as \xHH, for failure messages.
inline std::string show(std::string_view s) {
  std::string out;
  for (unsigned char c : s.substr(0, 200)) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  if (s.size() > 200) out += "...";
  return out;
}

inline std::string show(const std::optional<Match>& m) {
  if (!m) return "none";
  std::string out = "[";
  out += std::to_string(m->start);
  out += ",";
  out += std::to_string(m->end);
  out += ")";
  return out;
}

// Every start when the text has at most `max_starts` bytes, else that many spread out. The
// DFA's searches share one cache (`cache`, or one of the check's own), as a scan's do.
inline ::testing::AssertionResult same_with_and_without_dfa(const Regex& re, std::string_view text,
                                                            std::size_t max_starts = 64,
                                                            SearchCache* cache = nullptr) {
  SearchCache own;
  if (cache == nullptr) cache = &own;
  const Regex variants[] = {re, re.without_prefilter()};
  const std::size_t step = text.size() <= max_starts ? 1 : text.size() / max_starts;
  for (const Regex& v : variants) {
    const Regex pike = v.without_dfa();
    for (std::size_t from = 0;; from += step) {
      if (from > text.size()) from = text.size();
      auto want = pike.find_at(text, from);
      auto got = v.find_at(text, from, *cache);
      bool same = got.has_value() == want.has_value() &&
                  (!got || (got->start == want->start && got->end == want->end));
      bool is = v.is_match_at(text, from, *cache);
      if (!same || is != want.has_value()) {
        return ::testing::AssertionFailure()
               << "text \"" << show(text) << "\" from " << from << ": DFA " << show(got)
               << " (is_match " << is << "), Pike VM " << show(want)
               << (&v == &variants[1] ? " (without prefilter)" : "");
      }
      if (from == text.size()) break;
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace korlo::regex::dfa_check
