// Tables for typosquat detection: normalisation, the catalogue,
// the string metrics and the check. Distances are compared bit for bit.
#include "typosquat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "text/text.h"

namespace korlo::detail {
// Defined in typosquat.cc: normalisation with the ICU piece sizes as parameters.
std::string normalize_package_name_in_pieces(std::string_view name, std::size_t soft_units,
                                             std::size_t hard_units);
}  // namespace korlo::detail

namespace {

using korlo::normalize_package_name;
using korlo::TyposquatDetector;
using korlo::TyposquatResult;
namespace metrics = korlo::metrics;
using List = std::span<const std::string_view>;

// As a threshold this switches the length filter off, since no difference between two byte lengths
// can exceed it.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The metrics work on char32_t text, so that "é" counts as one element although it takes two
// bytes. Passing bytes would turn a single accented letter into several edits.
std::u32string U(std::string_view s) { return korlo::text::to_u32(s); }

// ---------------------------------------------------------------- normalisation

TEST(Normalize, Table) {
  // Each "-" and "." becomes its own "_" and runs are not collapsed, so "a--b" and "a-b" stay
  // different names. White space is kept too, which is why a trailing space later counts as an
  // edit rather than vanishing.
  struct Case { std::string in, out; } cases[] = {
      {"", ""},
      {"requests", "requests"},
      {"Python-Dateutil", "python_dateutil"},
      {"zope.interface", "zope_interface"},
      {"Foo--Bar..baz", "foo__bar__baz"},
      {"a--b", "a__b"},
      {"__x__", "__x__"},
      {" Requests ", " requests "},
      {"\tA B\n", "\ta b\n"},
      {"boto3", "boto3"},
      {"a/b+c", "a/b+c"},
      {"ÄPFEL", "äpfel"},
      {"ΟΔΟΣ", "οδος"},    // last letter U+03C2, final sigma
      {"Σ", "σ"},          // no cased letter before it: small sigma
      {"1Σ", "1σ"},
      {"ΣΑ", "σα"},
      {"ΑΣΣ", "ασς"},
      {"ΑΣ1", "ας1"},
      {"ΑΣ.", "ας_"},
      {"ΑΣ.Α", "ασ_α"},    // "." is case-ignorable: lower-casing (before "_") sees the Α
      {"Α'Σ", "α'ς"},      // case-ignorable skipped looking back
      {"ΑΣ\u0301", "ας\u0301"},
      {"ΟΔΟΣ ΟΔΟΣ", "οδος οδος"},
      {"İ", "i\u0307"},    // U+0130 becomes two characters
      {"İdna", "i\u0307dna"},
      {"ẞ", "ß"},
      {"ǅ", "ǆ"},
      {"Ⅻ", "ⅻ"},
      {"Ⓐⓐ", "ⓐⓐ"},
      {"日本-語.x", "日本_語_x"},
      {"ÉCOLE-Ö.Ü", "école_ö_ü"},
      {std::string("a\0B", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_package_name(c.in), c.out) << c.in;
}

TEST(Normalize, MalformedUtf8ReadsAsReplacementCharacters) {
  // Each byte of a broken sequence becomes its own U+FFFD, which takes three bytes. "A\xE2\x82"
  // thus grows from 3 bytes to 7, so normalised text can be longer than its input and sizes must
  // be taken after normalising.
  struct Case { std::string in, out; } cases[] = {
      {"\xFF" "AB", "\xEF\xBF\xBD" "ab"},
      {"\xC3", "\xEF\xBF\xBD"},
      {"A\xE2\x82", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80-Σ", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD_σ"},
      {"\xC0\x80.", "\xEF\xBF\xBD\xEF\xBF\xBD_"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_package_name(c.in), c.out) << c.in;
}

// The ASCII fast path skips ICU; one non-ASCII character forces the ICU path.
TEST(Normalize, AsciiFastPathAgreesWithIcu) {
  for (int b = 0; b < 128; ++b) {
    // The count-and-character constructor matters for b = 0: it makes a one-byte string holding
    // NUL, where a C string would be empty.
    std::string ch(1, static_cast<char>(b));
    std::string fast = normalize_package_name(ch);
    ASSERT_EQ(fast.size(), 1u);
    // The same byte is tried at the start and then between two non-ASCII letters. The capital Ä
    // has to come out as ä, which shows that the text around the byte went through lower-casing as
    // well.
    EXPECT_EQ(normalize_package_name(ch + "é"), fast + "é") << b;
    EXPECT_EQ(normalize_package_name("é" + ch + "Ä"), "é" + fast + "ä") << b;
  }
}

// Pieces are cut only where Final_Sigma cannot look across, so any piece size gives the
// whole text's result.
TEST(Normalize, PiecesAgreeWithWholeText) {
  // These inputs put sigmas beside separators, apostrophes, digits and combining marks, where the
  // choice between σ and ς depends on neighbours that may lie in another piece. "İİİİİ" adds a
  // letter whose lower-case form is longer than itself.
  const std::string inputs[] = {
      "ΟΔΟΣ ΟΔΟΣ", "ΑΣΑΣΑΣ", "Σ.Σ.Σ.Α", "ΑΣ''''Α", "ΑΣ''''", "''''ΣΑ", "ΣΣΣΣΣΣ",
      "ΑΣ\u0301\u0301\u0301Β", "İİİİİ", "x-Σ.y-Σ", "ÄΣ1Σ Σ'Σ",
  };
  for (const auto& in : inputs) {
    std::string whole = normalize_package_name(in);
    for (std::size_t soft = 1; soft <= 6; ++soft) {
      // The hard limit of 1000 is longer than any input here, so no forced cut takes place and the
      // result depends on the soft cuts alone. That is why exact equality with the whole text can
      // be demanded.
      EXPECT_EQ(korlo::detail::normalize_package_name_in_pieces(in, soft, 1000), whole)
          << in << " soft=" << soft;
    }
  }
}

TEST(Normalize, ForcedCutsStayValid) {
  // The hard limit cuts anywhere; the text stays valid UTF-8 and, away from sigmas, exact.
  std::string in;
  // None of these letters changes its lower-case form with its neighbours, so even one-unit pieces
  // must give the exact result. İ still expands to two characters, which checks that output is
  // joined correctly when a piece grows.
  for (int i = 0; i < 50; ++i) in += "ÄbİÉ-";
  EXPECT_EQ(korlo::detail::normalize_package_name_in_pieces(in, 1, 1),
            normalize_package_name(in));
  std::string greek;
  for (int i = 0; i < 50; ++i) greek += "ΑΣ'";
  // A forced cut can hide the neighbours of a sigma and so select the other form. The test
  // therefore compares only what holds either way: σ and ς are one character each, so 150
  // characters in must give 150 out, and no U+FFFD may appear from a letter cut in two.
  std::string out = korlo::detail::normalize_package_name_in_pieces(greek, 1, 1);
  EXPECT_EQ(U(out).find(U'\uFFFD'), std::u32string::npos);
  EXPECT_EQ(U(out).size(), U(greek).size());
}

// ---------------------------------------------------------------- catalogue

TEST(Catalogue, Sizes) {
  EXPECT_EQ(korlo::PYTHON_PACKAGES.size(), 106u);
  EXPECT_EQ(korlo::NODE_PACKAGES.size(), 87u);
  EXPECT_EQ(korlo::RUST_PACKAGES.size(), 53u);
  // Distinctness is judged on the spelling as stored. The Python list has 106 entries but 105
  // distinct ones because "boto3" stands in it twice, and both copies must stay for the positions
  // checked below to hold.
  auto distinct = [](List l) { return std::set<std::string_view>(l.begin(), l.end()).size(); };
  EXPECT_EQ(distinct(korlo::PYTHON_PACKAGES), 105u);
  EXPECT_EQ(distinct(korlo::NODE_PACKAGES), 87u);
  EXPECT_EQ(distinct(korlo::RUST_PACKAGES), 53u);
  EXPECT_EQ(korlo::COMBOSQUAT_PREFIXES.size(), 7u);
  EXPECT_EQ(korlo::COMBOSQUAT_SUFFIXES.size(), 25u);
}

TEST(Catalogue, OrderAndSpotChecks) {
  // The index counts from 0. Positions matter as well as contents, because equal similarities are
  // settled in favour of the earlier entry, so reordering a list can change which package is
  // reported.
  struct Case { List list; std::size_t index; std::string_view entry; } cases[] = {
      {korlo::PYTHON_PACKAGES, 0, "requests"},
      {korlo::PYTHON_PACKAGES, 5, "boto3"},   // position 6
      {korlo::PYTHON_PACKAGES, 93, "boto3"},  // position 94, the duplicate
      {korlo::PYTHON_PACKAGES, 15, "charset-normalizer"},
      {korlo::PYTHON_PACKAGES, 100, "python-dotenv"},
      {korlo::PYTHON_PACKAGES, 105, "typer"},
      {korlo::NODE_PACKAGES, 0, "express"},
      {korlo::NODE_PACKAGES, 35, "socket.io"},
      {korlo::NODE_PACKAGES, 86, "cross-env"},
      {korlo::RUST_PACKAGES, 1, "serde_json"},
      {korlo::RUST_PACKAGES, 52, "glob"},
      {korlo::COMBOSQUAT_PREFIXES, 0, "python-"},
      {korlo::COMBOSQUAT_PREFIXES, 6, "go-"},
      {korlo::COMBOSQUAT_SUFFIXES, 0, "-python"},
      {korlo::COMBOSQUAT_SUFFIXES, 24, "-client"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.list[c.index], c.entry) << c.index;
  // Every entry is stored in lower case: normalising changes only "-" and ".".
  for (List list : {List(korlo::PYTHON_PACKAGES), List(korlo::NODE_PACKAGES),
                    List(korlo::RUST_PACKAGES)}) {
    for (std::string_view e : list) {
      std::string expected(e);
      std::replace(expected.begin(), expected.end(), '-', '_');
      std::replace(expected.begin(), expected.end(), '.', '_');
      EXPECT_EQ(normalize_package_name(e), expected);
    }
  }
}

TEST(Catalogue, MakeHoldsListsAndThreshold) {
  TyposquatDetector d0 = TyposquatDetector::make(0), d2 = TyposquatDetector::make(2);
  EXPECT_EQ(d0.threshold, 0u);
  EXPECT_EQ(d2.threshold, 2u);
  EXPECT_EQ(TyposquatDetector::make(kMax).threshold, kMax);
  // The threshold must not influence the lists: detectors made with 0 and 2 hold equal contents,
  // and both match the catalogue.
  EXPECT_TRUE(std::ranges::equal(d0.python_packages, d2.python_packages));
  EXPECT_TRUE(std::ranges::equal(d0.node_packages, d2.node_packages));
  EXPECT_TRUE(std::ranges::equal(d0.rust_packages, d2.rust_packages));
  EXPECT_TRUE(std::ranges::equal(d0.python_packages, korlo::PYTHON_PACKAGES));
  EXPECT_TRUE(std::ranges::equal(d0.node_packages, korlo::NODE_PACKAGES));
  EXPECT_TRUE(std::ranges::equal(d0.rust_packages, korlo::RUST_PACKAGES));
}

// ---------------------------------------------------------------- metrics

TEST(Levenshtein, Table) {
  struct Case { std::string a, b; std::size_t d; } cases[] = {
      {"", "", 0},
      {"", "abc", 3},
      {"abc", "", 3},
      {"abc", "abc", 0},
      {"kitten", "sitting", 3},
      {"ab", "ba", 2},  // a transposition of neighbours costs 2
      {"abcd", "abdc", 2},
      {"flaw", "lawn", 2},
      {"requests", "reqests", 1},
      {"reqeusts", "requests", 2},
      {"é", "e", 1},  // characters, not bytes
      {"日本", "日本語", 1},
      {"reqüests", "requests", 1},
      {"i\u0307dna", "idna", 1},
      {"aaaa", "aa", 2},
  };
  for (const auto& c : cases) {
    // Both argument orders are checked because the distance is symmetric, while an implementation
    // that treats the shorter text specially could get one order wrong.
    EXPECT_EQ(metrics::levenshtein(U(c.a), U(c.b)), c.d) << c.a << " / " << c.b;
    EXPECT_EQ(metrics::levenshtein(U(c.b), U(c.a)), c.d) << c.b << " / " << c.a;
  }
}

TEST(NormalizedLevenshtein, Table) {
  // The score is one minus the distance over the longer length. "abc" and "cab" are 2 edits apart,
  // so 1 - 2/3 gives 0.33333333333333337 in doubles, which is not the double nearest to 1/3. Two
  // empty texts score 1.0, where the division would be 0/0.
  struct Case { std::string a, b; double s; } cases[] = {
      {"", "", 1.0},
      {"", "abc", 0.0},
      {"abc", "", 0.0},
      {"abc", "abc", 1.0},
      {"abc", "cab", 0.33333333333333337},
      {"requests", "reqests", 0.875},
      {"日本", "日本語", 0.6666666666666667},
      {"é", "e", 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(metrics::normalized_levenshtein(U(c.a), U(c.b)), c.s) << c.a << " / " << c.b;
  }
}

TEST(JaroWinkler, Table) {
  // Jaro averages m/|a|, m/|b| and (m - t)/m, where m counts pairs within the window and t is half
  // the pairs out of order. For "dixon" and "dicksonx" m is 4 and t is 0: (4/5 + 4/8 + 1)/3 =
  // 0.7667. The shared "di" then adds 0.1 * 2 * (1 - 0.7667), giving 0.8133.
  struct Case { std::string a, b; double jaro, jw; } cases[] = {
      {"", "", 1.0, 1.0},
      {"", "a", 0.0, 0.0},
      {"a", "", 0.0, 0.0},
      {"a", "a", 1.0, 1.0},  // window 1/2 - 1 clamps to 0
      {"a", "b", 0.0, 0.0},
      {"ab", "ab", 1.0, 1.0},
      {"ab", "ba", 0.0, 0.0},  // window 0: no pairs at all
      {"abc", "cab", 0.0, 0.0},
      {"martha", "marhta", 0.9444444444444445, 0.9611111111111111},  // t = 1
      {"abcd", "abdc", 0.9166666666666666, 0.9333333333333333},
      {"abcdef", "badcfe", 0.8333333333333334, 0.8333333333333334},  // t = 3, no prefix
      {"abcd", "dcba", 0.5, 0.5},
      {"crate", "trace", 0.7333333333333334, 0.7333333333333334},
      {"dixon", "dicksonx", 0.7666666666666666, 0.8133333333333332},
      {"dwayne", "duane", 0.8222222222222223, 0.8400000000000001},
      {"jellyfish", "smellyfish", 0.8962962962962964, 0.8962962962962964},
      // j = 0.7000000000000001, just above 0.7: boosted with l = 3
      {"abcde", "abcfgh", 0.7000000000000001, 0.79},
      // j below 0.7: no boost although four leading characters agree
      {"abcdxxxx", "abcdyyyy", 0.6666666666666666, 0.6666666666666666},
      // seven leading characters agree; the boost counts four
      {"abcdefgh", "abcdefgx", 0.9166666666666666, 0.95},
      {"xabcd", "abcd", 0.9333333333333332, 0.9333333333333332},
      {"aaaa", "aa", 0.8333333333333334, 0.8666666666666667},
      {"requests", "reqests", 0.9583333333333334, 0.9708333333333333},
      {"reqests", "requests", 0.9583333333333334, 0.9708333333333333},
      {"日本", "日本語", 0.8888888888888888, 0.9111111111111111},
      {"é", "e", 0.0, 0.0},
      {"reqüests", "requests", 0.9166666666666666, 0.9416666666666667},
      {"ΟΔΟΣ", "ΟΔΟΣΣ", 0.9333333333333332, 0.96},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(metrics::jaro(U(c.a), U(c.b)), c.jaro) << c.a << " / " << c.b;
    EXPECT_EQ(metrics::jaro_winkler(U(c.a), U(c.b)), c.jw) << c.a << " / " << c.b;
  }
}

// ---------------------------------------------------------------- check

struct CheckCase {
  std::string name;
  std::string ecosystem;
  std::uint64_t threshold;
  // This can be false while closest_match is set: a nearest entry is reported even when it is too
  // far away to raise suspicion.
  bool is_suspect;
  // The spelling depends on the stage that answered. An exact match returns the caller's own text,
  // a combosquat the normalised rest ("react_dom" for "react-dom-next"), and the similarity scan
  // the entry as stored. It is empty when the ecosystem word is unknown or no entry passes the
  // length filter.
  std::optional<std::string> closest_match;
  // An exact match gives 0.0 and a combosquat a fixed 0.1. The scan gives one minus the
  // similarity, and 1.0 also stands for no candidate at all.
  double distance;
  // A reason accompanies a suspect result and is absent otherwise.
  std::optional<std::string> reason;
};

// These helpers keep the big table readable. ReasonTextsInFull spells the same sentences out as
// literals, so a mistake in a helper can't go unnoticed by being repeated on both sides.
std::string lev_reason(std::uint64_t d, std::uint64_t t) {
  return "Levenshtein distance " + std::to_string(d) + " from popular package (threshold: " +
         std::to_string(t) + ")";
}
// The affix is quoted as the catalogue spells it, with its hyphen, although the comparison is made
// on the normalised form "python_".
std::string prefix_reason(const std::string& affix) {
  return "Combosquatting: prefix '" + affix + "' added to known package";
}
std::string suffix_reason(const std::string& affix) {
  return "Combosquatting: suffix '" + affix + "' added to known package";
}

void expect_result(const TyposquatResult& r, const CheckCase& c) {
  // The trace adds name, ecosystem and threshold to each failure below, which would otherwise not
  // say which table row it came from.
  SCOPED_TRACE(c.name + " / " + c.ecosystem + " / " + std::to_string(c.threshold));
  EXPECT_EQ(r.query, c.name);
  EXPECT_EQ(r.is_suspect, c.is_suspect);
  EXPECT_EQ(r.closest_match, c.closest_match);
  EXPECT_EQ(r.distance, c.distance);  // bit for bit
  EXPECT_EQ(r.reason, c.reason);
}

// Expected values computed with a plain Python transcription of the algorithm (doubles,
// same order of operations) and written as Python prints them.
TEST(Check, Table) {
  // Two conditions decide a suspect in the scan, and the rows separate them. "lodahs" is 2 edits
  // away, within the threshold, but its similarity of 0.8467 is not above 0.85. "reqeusts" is
  // similar enough at 0.8825, yet its 2 edits fail at threshold 1 and pass at 2.
  const CheckCase cases[] = {
      // Exact: the caller's name comes back unchanged.
      {"requests", "python", 2, false, "requests", 0.0, std::nullopt},
      {"Requests", "python", 2, false, "Requests", 0.0, std::nullopt},
      {"REQUESTS", "python", 2, false, "REQUESTS", 0.0, std::nullopt},
      // The documented edge cases.
      {"reqests", "python", 2, true, "requests", 0.0674999999999999, lev_reason(1, 2)},
      {"reqeusts", "python", 2, true, "requests", 0.11749999999999994, lev_reason(2, 2)},
      {"reqeusts", "python", 1, false, "requests", 0.11749999999999994, std::nullopt},
      {"requestz", "python", 0, false, "requests", 0.08000000000000007, std::nullopt},
      {"requestz", "python", 1, true, "requests", 0.08000000000000007, lev_reason(1, 1)},
      {"python-requests", "python", 2, true, "requests", 0.1, prefix_reason("python-")},
      {"requests-py", "python", 2, true, "requests", 0.1, suffix_reason("-py")},
      {"py-charset.normalizer", "python", 2, true, "charset_normalizer", 0.1, prefix_reason("py-")},
      {"lodahs", "node", 2, false, "lodash", 0.15333333333333332, std::nullopt},
      {"serde-json", "rust", 2, false, "serde-json", 0.0, std::nullopt},
      {"tokio-utils", "rust", 2, true, "tokio", 0.1, suffix_reason("-utils")},
      {"numpy", "Python", 2, false, std::nullopt, 1.0, std::nullopt},
      {"numpy", "npm", 2, false, std::nullopt, 1.0, std::nullopt},
      {"numpy", "", 2, false, std::nullopt, 1.0, std::nullopt},
      {"numpy", "node", 2, false, "yup", 0.42666666666666675, std::nullopt},
      {"", "python", 2, false, std::nullopt, 1.0, std::nullopt},
      {"", "node", 2, false, "ws", 1.0, std::nullopt},
      {"", "rust", 2, false, std::nullopt, 1.0, std::nullopt},
      {"flask", "python", 0, false, "flask", 0.0, std::nullopt},
      {"python-dotenv", "python", 2, false, "python-dotenv", 0.0, std::nullopt},
      {"python-dotenv", "rust", 2, true, "dotenv", 0.1, prefix_reason("python-")},
      {"node-fetch", "node", 2, false, "node-fetch", 0.0, std::nullopt},
      {"sentry-sdk", "python", 2, false, "sentry-sdk", 0.0, std::nullopt},
      // Normalisation before the exact match; separators and case.
      {"Zope.Interface", "python", 2, false, "scikit-learn", 0.5833333333333333, std::nullopt},
      {"Python_Dateutil", "python", 2, false, "Python_Dateutil", 0.0, std::nullopt},
      {"python.dateutil", "python", 2, false, "python.dateutil", 0.0, std::nullopt},
      {"charset_normalizer", "python", 2, false, "charset_normalizer", 0.0, std::nullopt},
      // Every prefix and some suffixes; the rest is reported normalised.
      {"js-lodash", "node", 2, true, "lodash", 0.1, prefix_reason("js-")},
      {"go-serde", "rust", 2, true, "serde", 0.1, prefix_reason("go-")},
      {"npm-express", "node", 2, true, "express", 0.1, prefix_reason("npm-")},
      {"pip-requests", "python", 2, true, "requests", 0.1, prefix_reason("pip-")},
      {"requests-client", "python", 2, true, "requests", 0.1, suffix_reason("-client")},
      {"axios-v2", "node", 2, true, "axios", 0.1, suffix_reason("-v2")},
      {"react-dom-next", "node", 2, true, "react_dom", 0.1, suffix_reason("-next")},
      // An affix alone leaves an empty rest: no entry, so the similarity scan.
      {"python-", "python", 2, false, "ipython", 0.17142857142857149, std::nullopt},
      {"-py", "python", 2, false, "mypy", 0.4666666666666668, std::nullopt},
      // Duplicates and ties: the earliest entry wins ("sass" 29th, "ws" 37th).
      {"boto3", "python", 2, false, "boto3", 0.0, std::nullopt},
      {"boto4", "python", 2, true, "boto3", 0.1279999999999999, lev_reason(1, 2)},
      {"as", "node", 2, false, "sass", 0.4, std::nullopt},
      {"es", "node", 2, false, "jest", 0.30000000000000004, std::nullopt},
      // The largest threshold lets every entry through the length filter.
      {"reqests", "python", kMax, true, "requests", 0.0674999999999999, lev_reason(1, kMax)},
      {"xyz", "python", 2, false, "lxml", 0.5833333333333334, std::nullopt},
      {"reqwest", "rust", 2, false, "reqwest", 0.0, std::nullopt},
      {"reqwests", "rust", 2, true, "reqwest", 0.06499999999999995, lev_reason(1, 2)},
      {"requests", "rust", 2, false, "reqwest", 0.15500000000000003, std::nullopt},
      {"tokoi", "rust", 2, false, "tokio", 0.18800000000000006, std::nullopt},
      {"fask", "python", 2, true, "flask", 0.11599999999999999, lev_reason(1, 2)},
      {"flaks", "python", 2, false, "flask", 0.18800000000000006, std::nullopt},
      {"djnago", "python", 2, false, "django", 0.15999999999999992, std::nullopt},
      // Byte and character lengths differ: the filter counts bytes, the metrics characters.
      {"reqüests", "python", 2, true, "requests", 0.08499999999999996, lev_reason(1, 2)},
      {"réquests", "python", 2, true, "requests", 0.12071428571428577, lev_reason(1, 2)},
      {"nümpy", "python", 2, false, "numpy", 0.1519999999999999, std::nullopt},
      {"flásk", "python", 2, true, "flask", 0.14400000000000002, lev_reason(1, 2)},
      {"İdna", "python", 2, true, "idna", 0.11599999999999999, lev_reason(1, 2)},
      // 16 bytes, 8 characters: the entries in reach share nothing, all score 0.0, the
      // earliest wins.
      {"ΡΕΘΥΕΣΤΣ", "python", 2, false, "python-dateutil", 1.0, std::nullopt},
      {"lodásh", "node", 2, true, "lodash", 0.11333333333333329, lev_reason(1, 2)},
      {"tokïo", "rust", 2, true, "tokio", 0.1359999999999999, lev_reason(1, 2)},
      // Threshold 0: only entries of the same byte length are compared.
      {"requests", "python", 0, false, "requests", 0.0, std::nullopt},
      {"reqests", "python", 0, false, "certifi", 0.638095238095238, std::nullopt},
      {"requestss", "python", 1, true, "requests", 0.057777777777777706, lev_reason(1, 1)},
      // White space is kept, so it counts as an edit.
      {"Requests ", "python", 2, true, "requests", 0.057777777777777706, lev_reason(1, 2)},
      {" requests", "python", 2, true, "requests", 0.06666666666666665, lev_reason(1, 2)},
  };
  for (const auto& c : cases) {
    expect_result(TyposquatDetector::make(c.threshold).check(c.name, c.ecosystem), c);
  }
}

TEST(Check, ReasonTextsInFull) {
  struct Case { std::string name; std::uint64_t t; std::string reason; } cases[] = {
      {"reqests", 2, "Levenshtein distance 1 from popular package (threshold: 2)"},
      {"reqeusts", 2, "Levenshtein distance 2 from popular package (threshold: 2)"},
      {"reqests", kMax,
       "Levenshtein distance 1 from popular package (threshold: 18446744073709551615)"},
      {"python-requests", 2, "Combosquatting: prefix 'python-' added to known package"},
      {"requests-py", 2, "Combosquatting: suffix '-py' added to known package"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TyposquatDetector::make(c.t).check(c.name, "python").reason, c.reason) << c.name;
  }
}

// The distance is 1 - (0.4 * NL + 0.6 * JW): two products, then their sum.
TEST(Check, DistanceFollowsTheStatedOrderOfOperations) {
  // The grouping is part of the expected value, since floating-point results depend on it. For
  // "reqests", nl is 0.875 and j is 0.95833; with l = 3 jw becomes 0.97083, the products are 0.35
  // and 0.5825, and the distance is 0.0675. The caller passes l already capped at 4.
  auto distance = [](double nl, double j, double l) {
    double jw = j > 0.7 ? j + (0.1 * l) * (1.0 - j) : j;
    double a = 0.4 * nl;
    double b = 0.6 * jw;
    return 1.0 - (a + b);
  };
  struct Case { std::string name, eco; double expected; } cases[] = {
      // reqests / requests: lev 1 of 8 characters; m 7, t 0; prefix "req"
      {"reqests", "python",
       distance(1.0 - 1.0 / 8.0, (7.0 / 7.0 + 7.0 / 8.0 + 7.0 / 7.0) / 3.0, 3.0)},
      // lodahs / lodash: lev 2 of 6; m 6, t 1; prefix capped at 4
      {"lodahs", "node",
       distance(1.0 - 2.0 / 6.0, (6.0 / 6.0 + 6.0 / 6.0 + 5.0 / 6.0) / 3.0, 4.0)},
      // reqüests / requests: 8 characters, 9 bytes; lev 1; m 7, t 0; prefix "req"
      {"reqüests", "python",
       distance(1.0 - 1.0 / 8.0, (7.0 / 8.0 + 7.0 / 8.0 + 7.0 / 7.0) / 3.0, 3.0)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TyposquatDetector::make(2).check(c.name, c.eco).distance, c.expected) << c.name;
  }
  // The literals anchor the formula above: if the lambda and the detector drifted in the same way,
  // the loop would still pass, but these two lines would not.
  EXPECT_EQ(TyposquatDetector::make(2).check("reqests", "python").distance, 0.0674999999999999);
  EXPECT_EQ(TyposquatDetector::make(2).check("lodahs", "node").distance, 0.15333333333333332);
}

TEST(Check, TiesGoToTheEarliestEntry) {
  // "as" scores 0.6 against both "sass" (position 29) and "ws" (position 37).
  EXPECT_EQ(TyposquatDetector::make(2).check("as", "node").closest_match, "sass");
  // "jest" wins alone here. Its normalised Levenshtein score is 0.5 and its Jaro score (1 + 0.5 +
  // 1)/3 = 0.8333, with no shared prefix, so the similarity is 0.2 + 0.5 = 0.7.
  EXPECT_EQ(TyposquatDetector::make(2).check("es", "node").closest_match, "jest");
  // Both entries reach 0.6 by different routes. Against "sass" two letters pair up but out of
  // order, (2/2 + 2/4 + 1/2)/3; against "ws" one letter pairs, (1/2 + 1/2 + 1)/3. Each Jaro score
  // is 2/3, and each normalised Levenshtein score is 0.5. Swapping the list order must therefore
  // swap the winner.
  const std::vector<std::string_view> ws_first = {"ws", "sass"}, sass_first = {"sass", "ws"};
  TyposquatDetector d = TyposquatDetector::make(2);
  d.node_packages = ws_first;
  EXPECT_EQ(d.check("as", "node").closest_match, "ws");
  d.node_packages = sass_first;
  EXPECT_EQ(d.check("as", "node").closest_match, "sass");
  // The first entry to pass the length filter is the candidate whatever its similarity.
  const std::vector<std::string_view> unrelated = {"xyz", "qqq"};
  d.node_packages = unrelated;
  TyposquatResult r = d.check("abc", "node");
  EXPECT_EQ(r.closest_match, "xyz");
  // A candidate that shares nothing has the same distance as no candidate, so 1.0 alone doesn't
  // tell the two apart; closest_match does.
  EXPECT_EQ(r.distance, 1.0);
  EXPECT_FALSE(r.is_suspect);
  EXPECT_EQ(r.reason, std::nullopt);
}

TEST(Check, ExactAndCombosquatIgnoreTheThreshold) {
  for (std::uint64_t t : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2}, kMax}) {
    TyposquatDetector d = TyposquatDetector::make(t);
    EXPECT_EQ(d.check("flask", "python").distance, 0.0);
    EXPECT_EQ(d.check("Flask", "python").closest_match, "Flask");
    // "python-flask" is 7 bytes longer than "flask", so the length filter would drop that entry at
    // thresholds 0, 1 and 2. The affix stage has to answer before the filter comes into play.
    EXPECT_EQ(d.check("python-flask", "python").reason,
              prefix_reason("python-"));
    EXPECT_EQ(d.check("flask-extra", "python").reason,
              suffix_reason("-extra"));
  }
}

TEST(Check, PrefixesAreTriedBeforeSuffixes) {
  TyposquatDetector d = TyposquatDetector::make(2);
  // "py-x-py": the prefix leaves "x_py", the suffix leaves "py_x".
  const std::vector<std::string_view> neither = {"a_x", "x_b"};
  d.rust_packages = neither;
  // Once no affix leads to an entry, the scan runs, and it finds nothing either: the name has 7
  // bytes and the entries 3, a difference of 4 against a threshold of 2.
  EXPECT_FALSE(d.check("py-x-py", "rust").is_suspect);
  // "py_x" comes first in the list, yet "x_py" must be reported. The order of the affixes takes
  // precedence over the order of the entries.
  const std::vector<std::string_view> both = {"py_x", "x_py"};
  d.rust_packages = both;
  TyposquatResult r = d.check("py-x-py", "rust");
  EXPECT_EQ(r.closest_match, "x_py");
  EXPECT_EQ(r.reason, prefix_reason("py-"));
  // A prefix that matches the name but leaves an unknown rest must not end the search; the
  // suffixes still get their turn.
  const std::vector<std::string_view> suffix_only = {"py_x"};
  d.rust_packages = suffix_only;
  r = d.check("py-x-py", "rust");
  EXPECT_EQ(r.closest_match, "py_x");
  EXPECT_EQ(r.reason, suffix_reason("-py"));
}

// The algorithm written out plainly over the public metrics, normalising every
// entry and affix at each comparison: the reference for the check's faster form.
TyposquatResult reference_check(List list, std::uint64_t t, std::string_view name) {
  // The fields start at their neutral defaults and are filled in only by the stage that answers,
  // so the early return for an empty scan hands back a neutral result with just the query set.
  TyposquatResult r;
  r.query = std::string(name);
  std::string n = normalize_package_name(name);
  // The exact test covers the whole list before any affix is tried. That keeps "python-dotenv"
  // unsuspicious for Python, where it is an entry itself, while for Rust the same name falls
  // through and is reported as "dotenv" with a prefix.
  for (auto e : list) {
    if (normalize_package_name(e) == n) {
      r.closest_match = std::string(name);
      r.distance = 0.0;
      return r;
    }
  }
  // The whole rest has to equal an entry, so an affix on an already misspelt name is left to the
  // scan. The result is written only on success; after a failure r is unchanged and the next affix
  // can be tried.
  auto combo = [&](std::string rest, const std::string& kind, std::string_view affix) {
    for (auto e : list) {
      if (normalize_package_name(e) == rest) {
        r.is_suspect = true;
        r.closest_match = rest;
        r.distance = 0.1;
        r.reason =
            "Combosquatting: " + kind + " '" + std::string(affix) + "' added to known package";
        return true;
      }
    }
    return false;
  };
  for (auto p : korlo::COMBOSQUAT_PREFIXES) {
    std::string pn = normalize_package_name(p);
    // Both sides are normalised, so "py-charset.normalizer" starts with the prefix "py-" in the
    // form "py_". Removing three bytes leaves "charset_normalizer", which equals the normalised
    // entry.
    if (n.size() >= pn.size() && n.compare(0, pn.size(), pn) == 0 &&
        combo(n.substr(pn.size()), "prefix", p)) {
      return r;
    }
  }
  for (auto s : korlo::COMBOSQUAT_SUFFIXES) {
    std::string sn = normalize_package_name(s);
    // The size test has to come first: the subtraction is unsigned and would wrap round to a huge
    // offset for a name shorter than the suffix.
    if (n.size() >= sn.size() && n.compare(n.size() - sn.size(), sn.size(), sn) == 0 &&
        combo(n.substr(0, n.size() - sn.size()), "suffix", s)) {
      return r;
    }
  }
  std::optional<std::string_view> best;
  double best_s = 0.0;
  for (auto e : list) {
    std::string m = normalize_package_name(e);
    // Lengths are compared in bytes of the normalised forms, and the larger comes first because
    // the type is unsigned. "reqüests" has 9 bytes against 8 for "requests", a difference of 1
    // although both have 8 characters.
    std::uint64_t diff = n.size() > m.size() ? n.size() - m.size() : m.size() - n.size();
    if (diff > t) continue;
    // Keep the two products and the single addition as written. The results are compared exactly
    // with those of the detector, and another grouping could change the last bit.
    double s = 0.4 * metrics::normalized_levenshtein(U(n), U(m)) +
               0.6 * metrics::jaro_winkler(U(n), U(m));
    // The first entry through the filter is taken even at similarity 0.0, which a bare comparison
    // with the initial 0.0 would refuse. After that only a strictly greater score replaces it, so
    // ties stay with the earlier entry.
    if (!best || s > best_s) best = e, best_s = s;
  }
  if (!best) return r;
  // The edit count is needed for the winner alone. An entry with fewer edits but a lower combined
  // score isn't considered, because the ranking rests on similarity only.
  std::uint64_t d = metrics::levenshtein(U(n), U(normalize_package_name(*best)));
  r.closest_match = std::string(*best);
  r.distance = 1.0 - best_s;
  // The similarity must be strictly above 0.85 and the edits within the threshold. With threshold
  // 0 no misspelling can qualify here, since a name equal to an entry has already returned as
  // exact.
  r.is_suspect = best_s > 0.85 && d >= 1 && d <= t;
  if (r.is_suspect) {
    r.reason = "Levenshtein distance " + std::to_string(d) +
               " from popular package (threshold: " + std::to_string(t) + ")";
  }
  return r;
}

void expect_same(const TyposquatResult& a, const TyposquatResult& b) {
  EXPECT_EQ(a.query, b.query);
  EXPECT_EQ(a.is_suspect, b.is_suspect) << a.query;
  EXPECT_EQ(a.closest_match, b.closest_match) << a.query;
  EXPECT_EQ(a.distance, b.distance) << a.query;
  EXPECT_EQ(a.reason, b.reason) << a.query;
}

// Single edits of every entry (deletion, insertion, substitution by a non-ASCII letter,
// neighbour swap), case and affix changes, and a few odd names.
std::vector<std::string> edited_names(List list) {
  // The fixed names cover the empty text, bare affixes, which leave an empty rest, and letters
  // whose lower-case form depends on context or grows.
  std::vector<std::string> out = {"",  "a",  "-",  "_", "py-", "-py", "x",  "日本",
                                  "ΣΣ", "İ",  "3",  "2", "x2",  "64",  "0.1", "é2"};
  for (std::string_view e : list) {
    std::string s(e);
    out.push_back(s);
    for (std::size_t i = 0; i < s.size(); ++i) {
      out.push_back(s.substr(0, i) + s.substr(i + 1));
      out.push_back(s.substr(0, i) + "x" + s.substr(i));
      // One byte is replaced by the two bytes of é, so the name gains a byte but no character. The
      // original entry then fails the length filter at threshold 0, though the metrics see equal
      // lengths.
      out.push_back(s.substr(0, i) + "é" + s.substr(i + 1));
      // The last character has no right-hand neighbour; without this test the swap would write to
      // the string's terminator.
      if (i + 1 < s.size()) {
        std::string t = s;
        std::swap(t[i], t[i + 1]);
        out.push_back(t);
      }
    }
    std::string upper = s;
    // std::toupper is undefined for negative values other than EOF, and plain char may be signed,
    // so the byte is converted first.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    out.push_back(upper);
    out.push_back(s + "s");
    out.push_back("node-" + s);
    out.push_back(s + "-dev");
    out.push_back(s + "_helpers");
  }
  return out;
}

TEST(Check, AgreesWithPlainReferenceOnEditedNames) {
  struct Eco { std::string word; List list; } ecos[] = {
      {"python", korlo::PYTHON_PACKAGES},
      {"node", korlo::NODE_PACKAGES},
      {"rust", korlo::RUST_PACKAGES},
  };
  for (const auto& eco : ecos) {
    for (const std::string& name : edited_names(eco.list)) {
      // The three thresholds cover different work: 0 compares entries of equal byte length only, 2
      // filters part of the list, and the largest value compares every entry.
      for (std::uint64_t t : {std::uint64_t{0}, std::uint64_t{2}, kMax}) {
        expect_same(TyposquatDetector::make(t).check(name, eco.word),
                    reference_check(eco.list, t, name));
      }
    }
  }
}

// A detector whose lists are the caller's own takes the per-call path; same results.
TEST(Check, OwnListsGiveTheSameResultsAsTheBuiltIns) {
  // The copies hold the same entries in the same order but in other storage, so any difference in
  // the results must come from how the detector handles its lists, not from what they contain.
  const std::vector<std::string_view> py(korlo::PYTHON_PACKAGES.begin(),
                                         korlo::PYTHON_PACKAGES.end());
  const std::vector<std::string_view> node(korlo::NODE_PACKAGES.begin(),
                                           korlo::NODE_PACKAGES.end());
  const std::vector<std::string_view> rust(korlo::RUST_PACKAGES.begin(),
                                           korlo::RUST_PACKAGES.end());
  TyposquatDetector own = TyposquatDetector::make(2);
  own.python_packages = py;
  own.node_packages = node;
  own.rust_packages = rust;
  TyposquatDetector builtin = TyposquatDetector::make(2);
  for (const char* eco : {"python", "node", "rust"}) {
    // The names come from the Node list for all three ecosystems. For Python and Rust most of them
    // are foreign, which exercises the scan with poor candidates as well as near misses.
    for (const std::string& name : edited_names(korlo::NODE_PACKAGES)) {
      expect_same(own.check(name, eco), builtin.check(name, eco));
    }
  }
}

// Entries longer than the 64-character bit-parallel limit, non-ASCII entries and names
// whose byte and character lengths differ.
TEST(Check, LongAndNonAsciiEntriesAgreeWithReference) {
  // The lengths lie on both sides of the limit: 64 characters for the first two entries, 65 for
  // the third and 102 for the fourth. The last has 42 characters in 46 bytes. An empty entry is
  // included too, so the empty name has an exact match here.
  const std::vector<std::string> owned = {
      std::string(63, 'a') + "b", std::string(64, 'a'), std::string(64, 'a') + "b",
      std::string(100, 'c') + "-d", "αβγ-δ", "ΟΔΟΣ", "日本語", "éé", "a", "",
      "x\u0307y", std::string(40, 'q') + "日本",
  };
  const std::vector<std::string_view> list(owned.begin(), owned.end());
  // Many names are one or two edits from a long entry, so a slip at the 64-character edge would
  // change the distance. "py-日本語" and "日本語-js" check that affixes are removed correctly next to
  // multi-byte text.
  const std::vector<std::string> names = {
      "", "a", "b", "αβγ_δ", "ΑΒΓ-Δ", "αβγδ", "οδος", "ΟΔΟΣΣ", "日本", "日本語語", "e", "ée",
      "xy", "x\u0307", std::string(64, 'a'), std::string(65, 'a'), std::string(63, 'a'),
      std::string(62, 'a') + "ba", std::string(64, 'a') + "bb", std::string(99, 'c') + "_d",
      std::string(100, 'c') + "_e", std::string(40, 'q') + "日",
      std::string(40, 'q') + "日本語", "py-日本語", "日本語-js",
  };
  TyposquatDetector d = TyposquatDetector::make(0);
  d.python_packages = list;
  for (const std::string& name : names) {
    for (std::uint64_t t : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{3}, kMax}) {
      // One detector serves all thresholds, so each check has to use the current value rather than
      // anything worked out from an earlier one.
      d.threshold = t;
      expect_same(d.check(name, "python"), reference_check(list, t, name));
    }
  }
}

// Small alphabets make many equal lengths, equal similarities and duplicate entries:
// ties, the length filter and the skipping of entries are all exercised at once.
TEST(Check, RandomSmallAlphabetListsAgreeWithReference) {
  // The seed is fixed and std::mt19937 produces a sequence set by the standard. Taking remainders
  // instead of using a distribution, whose output varies between libraries, keeps the cases the
  // same everywhere.
  std::mt19937 rng(20261214);
  // "a" and "A" normalise alike, as do "-", "." and "_", so entries with different spellings often
  // collide. "é" and "Σ" take two bytes, which lets a word with few characters reach a greater
  // byte length.
  const std::string alphabet[] = {"a", "b", "A", "-", ".", "_", "é", "Σ", "1", "@"};
  auto word = [&](std::size_t max_len) {
    std::string w;
    // The length counts picks from the alphabet and may be 0, so empty entries and empty names
    // occur as well. word(7) can reach 14 bytes when every pick is a two-byte letter.
    std::size_t len = rng() % (max_len + 1);
    for (std::size_t i = 0; i < len; ++i) w += alphabet[rng() % std::size(alphabet)];
    return w;
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> owned;
    std::size_t size = 1 + rng() % 30;
    for (std::size_t i = 0; i < size; ++i) owned.push_back(word(7));
    // The views are made only after owned is complete. Growing the vector moves its strings, and
    // views of short strings, whose text lies inside the string object, would be left dangling.
    const std::vector<std::string_view> list(owned.begin(), owned.end());
    TyposquatDetector d = TyposquatDetector::make(0);
    d.node_packages = list;
    for (int q = 0; q < 20; ++q) {
      std::string name = word(9);
      for (std::uint64_t t : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2},
                              std::uint64_t{4}, kMax}) {
        d.threshold = t;
        expect_same(d.check(name, "node"), reference_check(list, t, name));
      }
    }
  }
}

TEST(Check, UnknownEcosystemWordsAreNeutral) {
  // "reqests" is a suspect under "python", so a neutral result shows that these words are compared
  // exactly, including case and the trailing space, and that an unknown word doesn't fall back to
  // some list.
  for (const char* eco : {"Python", "PYTHON", "npm", "cargo", "", "python ", "system"}) {
    TyposquatResult r = TyposquatDetector::make(2).check("reqests", eco);
    EXPECT_EQ(r.query, "reqests");
    EXPECT_FALSE(r.is_suspect);
    EXPECT_EQ(r.closest_match, std::nullopt);
    EXPECT_EQ(r.distance, 1.0);
    EXPECT_EQ(r.reason, std::nullopt);
  }
}

// Hostile sizes: with a small threshold the length filter rejects every entry at once;
// with the largest one every entry is compared, in memory linear in the name.
TEST(Check, MegabyteName) {
  std::string huge(1 << 20, 'r');
  for (std::size_t i = 0; i < huge.size(); i += 7) huge[i] = 'e';
  TyposquatResult r = TyposquatDetector::make(2).check(huge, "python");
  EXPECT_EQ(r.closest_match, std::nullopt);
  EXPECT_EQ(r.distance, 1.0);
  // Against a short entry the normalised Levenshtein score is close to 0, and Jaro stays near 2/3
  // at best, because m is tiny beside the name's length. That is below the 0.7 needed for the
  // boost, so the similarity is about 0.4 at most and the name can't become a suspect.
  r = TyposquatDetector::make(kMax).check(huge, "python");
  ASSERT_TRUE(r.closest_match.has_value());
  EXPECT_FALSE(r.is_suspect);
  EXPECT_GT(r.distance, 0.0);
  EXPECT_LE(r.distance, 1.0);
  // Each repeat is 5 bytes and 3 characters. The non-ASCII letters rule out the fast path, so a
  // name of over a megabyte passes through ICU with a sigma decision in each repeat.
  std::string greek;
  while (greek.size() < (1u << 20)) greek += "ΑΣ-";
  r = TyposquatDetector::make(kMax).check(greek, "node");
  ASSERT_TRUE(r.closest_match.has_value());
  EXPECT_FALSE(r.is_suspect);
}

TEST(Check, LongNameAgreesWithReference) {
  std::string name;
  // This gives 30,000 characters in 33,000 bytes. The megabyte test only bounds its results,
  // whereas here every field is compared with the plain reference, at a length well beyond 64
  // characters.
  for (int i = 0; i < 3000; ++i) name += "requests-é";
  expect_same(TyposquatDetector::make(kMax).check(name, "python"),
              reference_check(korlo::PYTHON_PACKAGES, kMax, name));
  expect_same(TyposquatDetector::make(kMax).check(name, "rust"),
              reference_check(korlo::RUST_PACKAGES, kMax, name));
}

}  // namespace
