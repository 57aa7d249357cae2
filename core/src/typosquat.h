// Typosquat detection: package-name normalisation, the compiled-in
// catalogue of popular packages and combosquatting affixes, and the similarity check.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korlo {

// Full Unicode default lower-casing (Final_Sigma included, root locale), then
// every "-" and "." becomes "_". Nothing else changes. Never fails; malformed UTF-8
// (which Python cannot produce) reads as U+FFFD per bad byte, so the result is valid UTF-8.
std::string normalize_package_name(std::string_view name);

// The catalogue, exactly as written (lower case, own "-", "_", "."; duplicates
// and order kept: the earliest entry wins every tie).
extern const std::array<std::string_view, 106> PYTHON_PACKAGES;
extern const std::array<std::string_view, 87> NODE_PACKAGES;
extern const std::array<std::string_view, 53> RUST_PACKAGES;
// Tried for every ecosystem, prefixes before suffixes, each table in order.
extern const std::array<std::string_view, 7> COMBOSQUAT_PREFIXES;
extern const std::array<std::string_view, 25> COMBOSQUAT_SUFFIXES;

// The outcome of one check. Fields in the order of the Python dictionary's keys
// ("query", "is_suspect", "closest_match", "distance", "reason"); absent means None.
struct TyposquatResult {
  std::string query;        // the caller's name as given, not normalised
  bool is_suspect = false;  // a combosquat, or a close typosquat
  // Exact match: the caller's name unchanged. Combosquat: the rest of the normalised name.
  // Similarity: the closest entry as written in the list. Absent: no candidate at all.
  std::optional<std::string> closest_match;
  // 0.0 exact, 0.1 combosquat, 1 - similarity of the closest entry, 1.0 no candidate.
  // Not an edit distance.
  double distance = 1.0;
  // Present exactly when is_suspect: "Combosquatting: prefix 'py-' added to known package",
  // "... suffix '-py' ...", or "Levenshtein distance 1 from popular package (threshold: 2)".
  std::optional<std::string> reason;
};

// The lists a check walks and the caller's threshold. The lists refer to the
// constant tables above (only their contents and order matter); `make` costs nothing.
// A caller may point a list at entries of its own, which must outlive the check: results
// are then computed from those entries, exactly as for the built-in ones.
struct TyposquatDetector {
  std::span<const std::string_view> python_packages;
  std::span<const std::string_view> node_packages;
  std::span<const std::string_view> rust_packages;
  // Maximum edit distance that still counts as a typosquat; also bounds the difference
  // of UTF-8 byte lengths of the entries that are compared at all.
  std::uint64_t threshold = 2;

  // A detector with the built-in lists and `threshold` (TyposquatDetector::new).
  static TyposquatDetector make(std::uint64_t threshold) noexcept;

  // The check. `ecosystem` is "python", "node" or "rust" (exact bytes); any other word
  // gives the no-candidate result. Never fails (short of std::bad_alloc) and keeps nothing
  // between calls; safe to call from several threads. Only the normalised forms of the
  // compiled-in tables are built once per process, on first use, and read-only after.
  TyposquatResult check(std::string_view name, std::string_view ecosystem) const;
};

// The string metrics of the check, over Unicode scalar values. These are the plain
// reference forms (the check uses equivalent bit-parallel forms for short entries);
// memory is linear in the texts' lengths.
namespace metrics {

// Levenshtein distance: insert, delete, substitute cost 1 each (two-row table).
std::size_t levenshtein(std::u32string_view a, std::u32string_view b);
// 1.0 when both are empty, else 1 - lev / max(|a|, |b|).
double normalized_levenshtein(std::u32string_view a, std::u32string_view b);
// Jaro similarity with window max(|a|, |b|) / 2 - 1 (at least 0) and t = half the
// out-of-order pairs, rounded down.
double jaro(std::u32string_view a, std::u32string_view b);
// Jaro-Winkler: when jaro > 0.7, j + (0.1 * l) * (1 - j) with l the common prefix, at most 4.
double jaro_winkler(std::u32string_view a, std::u32string_view b);

}  // namespace metrics

}  // namespace korlo
