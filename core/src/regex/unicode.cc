// ICU-backed Unicode tables for the regex dialect. Everything here is built once per
// process on first use and read-only afterwards.
#include "regex/unicode.h"

#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>

namespace korlo::regex::unicode {
namespace {

// Turns property names from patterns into sets of code points by asking ICU, and widens sets to
// cover case variants. property and property_value normalize their names and go to the shared
// NamedSets table, which runs the matching uncached resolver on a miss. The resolvers fetch an ICU
// set, whose inclusive ranges are copied into a RangeSet. case_fold and case_orbit rest on one
// fold table instead, built from the whole code space on first use. The static sets and the fold
// table are constant once built, so only NamedSets needs a mutex.
RangeSet from_icu(const icu::UnicodeSet& s) {
  std::vector<Range> r;
  r.reserve(static_cast<std::size_t>(s.getRangeCount()));
  for (int32_t i = 0; i < s.getRangeCount(); ++i) {
    r.push_back({static_cast<char32_t>(s.getRangeStart(i)),
                 static_cast<char32_t>(s.getRangeEnd(i))});
  }
  return RangeSet(std::move(r));
}

// An ICU failure comes back as an empty set, not as an error, so callers resolve the name or value
// to a valid code first.
RangeSet int_property(UProperty prop, int32_t value) {
  icu::UnicodeSet s;
  UErrorCode ec = U_ZERO_ERROR;
  s.applyIntPropertyValue(prop, value, ec);
  if (U_FAILURE(ec)) return RangeSet();
  return from_icu(s);
}

RangeSet gc_mask(int32_t mask) { return int_property(UCHAR_GENERAL_CATEGORY_MASK, mask); }

// Loose matching of property names and values: case, white space, '_' and '-' do not
// count, nor does a leading "is" ("isc" stays, being an alias of its own).
std::string normalize(std::string_view name) {
  std::string n;
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == ' ' || c == '_' || c == '-' || (c >= 0x09 && c <= 0x0D)) continue;
    n.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  }
  // The prefix is tested after separators are gone and letters are lowered, so "Is_Greek", "i-s
  // greek" and "GREEK" all end as "greek".
  if (n.size() >= 2 && n[0] == 'i' && n[1] == 's' && n != "isc") n.erase(0, 2);
  return n;
}

bool special_gc(const std::string& n, RangeSet& out) {
  if (n == "any") {
    out = RangeSet({{0, kMaxScalar}});
  } else if (n == "ascii") {
    out = RangeSet({{0, 0x7F}});
  } else if (n == "assigned") {
    // U_GC_CN_MASK selects the unassigned code points; the complement up to kMaxScalar is what
    // "assigned" means.
    out = gc_mask(U_GC_CN_MASK);
    out.negate(kMaxScalar);
  } else {
    return false;
  }
  return true;
}

bool lookup_gc(const std::string& n, RangeSet& out) {
  // These three names are not general category values in ICU, so they have to be caught before the
  // enum lookup, which would reject them.
  if (special_gc(n, out)) return true;
  // The mask form of the property also knows the grouped categories: "l" gives a mask with the
  // bits of Lu, Ll, Lt, Lm and Lo, which gc_mask turns into their union.
  int32_t v = u_getPropertyValueEnum(UCHAR_GENERAL_CATEGORY_MASK, n.c_str());
  if (v == UCHAR_INVALID_CODE) return false;
  out = gc_mask(v);
  return true;
}

bool lookup_script(const std::string& n, UProperty prop, RangeSet& out) {
  // Script names are always resolved through UCHAR_SCRIPT, because Script and Script_Extensions
  // share their value codes; prop only decides which of the two properties the set is built from.
  int32_t v = u_getPropertyValueEnum(UCHAR_SCRIPT, n.c_str());
  if (v == UCHAR_INVALID_CODE) return false;
  out = int_property(prop, v);
  return true;
}

// Simple case folding, closed: every code point whose fold is not itself, grouped with
// everything that folds to the same target.
struct FoldTable {
  std::vector<char32_t> cps;        // sorted
  std::vector<std::uint32_t> orbit;  // parallel to cps: orbit index
  std::vector<std::uint32_t> start;  // orbit k is members[start[k], start[k+1])
  std::vector<char32_t> members;
};

const FoldTable& fold_table() {
  static const FoldTable table = [] {
    std::unordered_map<char32_t, std::vector<char32_t>> groups;
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      // Simple folding maps one code point to one code point, and a fold target folds to itself.
      // Each code point therefore lands in one group only: K (U+004B) and the Kelvin sign (U+212A)
      // both go under k (U+006B), giving an orbit of three.
      UChar32 f = u_foldCase(c, U_FOLD_CASE_DEFAULT);
      if (f == c) continue;
      auto& g = groups[static_cast<char32_t>(f)];
      // The target is skipped by the test above when its own turn comes, so it has to join its
      // group here.
      if (g.empty()) g.push_back(static_cast<char32_t>(f));
      g.push_back(static_cast<char32_t>(c));
    }
    std::vector<std::pair<char32_t, std::vector<char32_t>>> sorted(groups.begin(), groups.end());
    std::sort(sorted.begin(), sorted.end());
    FoldTable t;
    std::vector<std::pair<char32_t, std::uint32_t>> index;
    for (auto& [target, g] : sorted) {
      std::sort(g.begin(), g.end());
      g.erase(std::unique(g.begin(), g.end()), g.end());
      auto k = static_cast<std::uint32_t>(t.start.size());
      t.start.push_back(static_cast<std::uint32_t>(t.members.size()));
      for (char32_t m : g) {
        t.members.push_back(m);
        index.push_back({m, k});
      }
    }
    // This closing entry lets the last orbit find its end at start[k + 1] like the others.
    t.start.push_back(static_cast<std::uint32_t>(t.members.size()));
    // Orbits were laid out by target, but lookups search by code point, so the index is sorted
    // again before it is split into the parallel arrays.
    std::sort(index.begin(), index.end());
    for (auto& [cp, k] : index) {
      t.cps.push_back(cp);
      t.orbit.push_back(k);
    }
    return t;
  }();
  return table;
}

}  // namespace

const RangeSet& digit() {
  static const RangeSet s = gc_mask(U_GC_ND_MASK);
  return s;
}

const RangeSet& space() {
  static const RangeSet s = int_property(UCHAR_WHITE_SPACE, 1);
  return s;
}

const RangeSet& word() {
  static const RangeSet s = [] {
    RangeSet w = int_property(UCHAR_ALPHABETIC, 1);
    w.add(gc_mask(U_GC_M_MASK));
    w.add(gc_mask(U_GC_ND_MASK));
    w.add(gc_mask(U_GC_PC_MASK));
    w.add(int_property(UCHAR_JOIN_CONTROL, 1));
    // The pieces overlap, since many marks are also Alphabetic, so the set is put in order once
    // after the last add.
    w.canonicalize();
    return w;
  }();
  return s;
}

bool is_word_char(char32_t c) {
  // The ASCII answer is written out to skip the set search for common text; it has to agree with
  // what word() holds below 0x80.
  if (c < 0x80) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           c == '_';
  }
  return word().contains(c);
}

bool is_alphabetic(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

bool is_numeric(char32_t c) {
  // The N mask covers Nd, Nl and No, so this is wider than digit(): the Roman numeral U+2160 and
  // the fraction U+00BD count as well.
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0;
}

namespace {

// Sets found by name, kept for the process: ICU builds each one afresh at some cost,
// and patterns name the same few again and again. Only names that resolve are kept,
// and the tables hold a bounded number of those (each under a few spellings).
class NamedSets {
 public:
  template <typename Resolve>
  Lookup get(const std::string& key, RangeSet& out, Resolve resolve) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = sets_.find(key);
      if (it != sets_.end()) {
        out = it->second;
        return Lookup::kOk;
      }
    }
    // The lock is not held while ICU works. Two threads may miss on the same key and both resolve
    // it; emplace then keeps the first result and leaves the second out.
    Lookup r = resolve(out);
    if (r == Lookup::kOk) {
      std::lock_guard<std::mutex> lock(mu_);
      // Once the table is full, new names still resolve, but are built again on each call.
      if (sets_.size() < kMaxSets) sets_.emplace(key, out);
    }
    return r;
  }

  static NamedSets& instance() {
    // The object is never deleted, so a lookup made while other statics are being destroyed still
    // finds it intact.
    static NamedSets* const sets = new NamedSets();  // lives as long as the process
    return *sets;
  }

 private:
  static constexpr std::size_t kMaxSets = 512;
  std::mutex mu_;
  std::unordered_map<std::string, RangeSet> sets_;
};

Lookup property_uncached(const std::string& n, RangeSet& out) {
  // "cf", "sc" and "lc" name both a property and a general category; the category wins.
  if (n != "cf" && n != "sc" && n != "lc") {
    UProperty p = u_getPropertyEnum(n.c_str());
    if (p != UCHAR_INVALID_CODE) {
      // A name alone can only stand for a binary property. One that needs a value, such as
      // "script", is reported as not found without trying categories or scripts.
      if (p >= UCHAR_BINARY_START && p < UCHAR_BINARY_LIMIT) {
        out = int_property(p, 1);
        return Lookup::kOk;
      }
      return Lookup::kPropertyNotFound;
    }
  }
  if (lookup_gc(n, out)) return Lookup::kOk;
  if (lookup_script(n, UCHAR_SCRIPT, out)) return Lookup::kOk;
  return Lookup::kPropertyNotFound;
}

Lookup property_value_uncached(const std::string& n, const std::string& v, RangeSet& out) {
  UProperty p = u_getPropertyEnum(n.c_str());
  // Category and script come before the general integer case: they lie in that range too, but
  // there a grouped category such as "l" would not resolve, nor would "any", "ascii" and
  // "assigned".
  if (p == UCHAR_GENERAL_CATEGORY || p == UCHAR_GENERAL_CATEGORY_MASK) {
    return lookup_gc(v, out) ? Lookup::kOk : Lookup::kValueNotFound;
  }
  if (p == UCHAR_SCRIPT || p == UCHAR_SCRIPT_EXTENSIONS) {
    return lookup_script(v, p, out) ? Lookup::kOk : Lookup::kValueNotFound;
  }
  if (p == UCHAR_AGE) {
    // Cumulative, as in the crate: everything assigned in that version or before.
    static const char* const kVersions[] = {
        "1.1", "2.0", "2.1", "3.0", "3.1", "3.2", "4.0",  "4.1",  "5.0",  "5.1",  "5.2", "6.0",
        "6.1", "6.2", "6.3", "7.0", "8.0", "9.0", "10.0", "11.0", "12.0", "12.1", "13.0", "14.0",
        "15.0"};
    // The spelling must equal a listed one: "6.0" passes, while "6" and "6.0.0" give
    // kValueNotFound before ICU is asked.
    if (std::find(std::begin(kVersions), std::end(kVersions), v) == std::end(kVersions)) {
      return Lookup::kValueNotFound;
    }
    icu::UnicodeSet s;
    UErrorCode ec = U_ZERO_ERROR;
    s.applyPropertyAlias(icu::UnicodeString("age"), icu::UnicodeString::fromUTF8(v), ec);
    if (U_FAILURE(ec)) return Lookup::kValueNotFound;
    out = from_icu(s);
    return Lookup::kOk;
  }
  if (p >= UCHAR_INT_START && p < UCHAR_INT_LIMIT) {
    int32_t e = u_getPropertyValueEnum(p, v.c_str());
    if (e == UCHAR_INVALID_CODE) return Lookup::kValueNotFound;
    out = int_property(p, e);
    return Lookup::kOk;
  }
  // Binary properties end here too, so a form like alphabetic=yes is not accepted.
  return Lookup::kPropertyNotFound;
}

}  // namespace

Lookup property(std::string_view name, RangeSet& out) {
  const std::string n = normalize(name);
  std::string key(1, 'p');
  key += n;
  return NamedSets::instance().get(key, out, [&](RangeSet& o) { return property_uncached(n, o); });
}

Lookup property_value(std::string_view name, std::string_view value, RangeSet& out) {
  const std::string n = normalize(name);
  const std::string v = normalize(value);
  // The name's length keeps name and value apart, whatever characters they hold.
  std::string key(1, 'v');
  // Name "sc" with value "greek" gives the key "v2:scgreek"; the leading letter keeps it apart
  // from the 'p' keys of property.
  key += std::to_string(n.size());
  key += ':';
  key += n;
  key += v;
  return NamedSets::instance().get(key, out, [&](RangeSet& o) { return property_value_uncached(n, v, o); });
}

std::size_t case_fold(RangeSet& set) {
  const FoldTable& t = fold_table();
  // Variants are gathered aside so that the ranges being walked do not change under the loop.
  std::vector<Range> extra;
  std::size_t work = set.size();
  for (const Range& r : set.ranges()) {
    auto it = std::lower_bound(t.cps.begin(), t.cps.end(), r.lo);
    for (; it != t.cps.end() && *it <= r.hi; ++it) {
      std::uint32_t k = t.orbit[static_cast<std::size_t>(it - t.cps.begin())];
      for (std::uint32_t m = t.start[k]; m < t.start[k + 1]; ++m) {
        // A whole orbit is added for each of its members found in the set, repeats included. For
        // [A-Z] that is 54 entries: three each for K and S, two for each of the other 24 letters.
        extra.push_back({t.members[m], t.members[m]});
      }
    }
  }
  work += extra.size();
  if (extra.empty()) return work;
  RangeSet more(std::move(extra));
  set.merge(more);
  return work + set.size();
}

bool case_orbit(char32_t c, RangeSet& out) {
  const FoldTable& t = fold_table();
  auto it = std::lower_bound(t.cps.begin(), t.cps.end(), c);
  // lower_bound stops at the next listed code point when c is not in the table: '1' lands on 'A'.
  // The equality test turns that into false, and out stays untouched.
  if (it == t.cps.end() || *it != c) return false;
  std::uint32_t k = t.orbit[static_cast<std::size_t>(it - t.cps.begin())];
  std::vector<Range> r;
  for (std::uint32_t m = t.start[k]; m < t.start[k + 1]; ++m) {
    r.push_back({t.members[m], t.members[m]});
  }
  out = RangeSet(std::move(r));
  return true;
}

}  // namespace korlo::regex::unicode
