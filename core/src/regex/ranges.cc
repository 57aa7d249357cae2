// Range-set algebra for character classes: canonical form, complement and the
// bracket-class set operations.
#include "regex/ranges.h"

#include <algorithm>

namespace korlo::regex {

std::uint64_t hash_ranges(const Range* first, const Range* last, char32_t floor) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  std::uint64_t lane[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull, 0x082EFA98EC4E6C89ull};
  auto word = [floor](const Range& r) {
    // Packs lo above hi, so ranges that differ after flooring give different words.
    return (static_cast<std::uint64_t>(std::max(r.lo, floor)) << 32) | static_cast<std::uint64_t>(r.hi);
  };
  const auto n = static_cast<std::size_t>(last - first);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    for (std::size_t k = 0; k < 4; ++k) lane[k] = (lane[k] ^ word(first[i + k])) * kMul;
  }
  for (; i < n; ++i) lane[0] = (lane[0] ^ word(first[i])) * kMul;
  // Starting from the count makes the number of ranges part of the hash.
  std::uint64_t h = n;
  for (std::uint64_t l : lane) h = (h ^ (l >> 29) ^ l) * kMul;
  return h ^ (h >> 32);
}

void RangeSet::canonicalize() {
  if (dirty_) {
    std::sort(r_.begin(), r_.end(), [](const Range& a, const Range& b) {
      return a.lo < b.lo || (a.lo == b.lo && a.hi < b.hi);
    });
  }
  dirty_ = false;
  std::size_t w = 0;
  for (std::size_t i = 0; i < r_.size(); ++i) {
    // The + 1 also joins neighbours that only touch: [1,3] and [4,6] become [1,6].
    if (w > 0 && r_[i].lo <= r_[w - 1].hi + 1) {
      r_[w - 1].hi = std::max(r_[w - 1].hi, r_[i].hi);
    } else {
      // w never passes i, so compacting in place overwrites no unread range.
      r_[w++] = r_[i];
    }
  }
  r_.resize(w);
}

// Emits the gaps between ranges, which must be canonical: {[5,9]} with max 20 gives [0,4] and
// [10,20]. An empty set gives [0,max].
void RangeSet::negate(char32_t max) {
  std::vector<Range> out;
  char32_t next = 0;
  bool done = false;
  for (const Range& r : r_) {
    if (r.lo > max) break;
    if (r.lo > next) out.push_back({next, r.lo - 1});
    if (r.hi >= max) {
      done = true;
      break;
    }
    next = r.hi + 1;
  }
  if (!done) out.push_back({next, max});
  r_ = std::move(out);
}

void RangeSet::merge(const RangeSet& o) {
  if (o.r_.empty()) return;
  if (r_.empty()) {
    r_ = o.r_;
    return;
  }
  std::vector<Range> out;
  out.reserve(r_.size() + o.r_.size());
  std::size_t i = 0, j = 0;
  auto push = [&out](const Range& r) {
    if (!out.empty() && r.lo <= out.back().hi + 1) {
      out.back().hi = std::max(out.back().hi, r.hi);
    } else {
      out.push_back(r);
    }
  };
  while (i < r_.size() || j < o.r_.size()) {
    // Taking the smaller lo first lets push compare with the last output range alone.
    if (j == o.r_.size() || (i < r_.size() && r_[i].lo <= o.r_[j].lo)) {
      push(r_[i++]);
    } else {
      push(o.r_[j++]);
    }
  }
  r_ = std::move(out);
}

void RangeSet::intersect(const RangeSet& o) {
  std::vector<Range> out;
  std::size_t i = 0, j = 0;
  while (i < r_.size() && j < o.r_.size()) {
    char32_t lo = std::max(r_[i].lo, o.r_[j].lo);
    char32_t hi = std::min(r_[i].hi, o.r_[j].hi);
    if (lo <= hi) out.push_back({lo, hi});
    // Drop the range that ends first; the other may still overlap what follows. {[1,5],[8,12]}
    // with {[4,9]} gives [4,5] and [8,9].
    if (r_[i].hi < o.r_[j].hi) ++i; else ++j;
  }
  r_ = std::move(out);
}

void RangeSet::subtract(const RangeSet& o) {
  RangeSet neg = o;
  neg.negate(0xFFFFFFFE);
  intersect(neg);
}

void RangeSet::symmetric_difference(const RangeSet& o) {
  // Taken before add changes this set: the result is the union minus the overlap, so {[1,5]} and
  // {[4,9]} leave [1,3] and [6,9].
  RangeSet both = *this;
  both.intersect(o);
  add(o);
  // add only appends, and subtract needs sorted, disjoint ranges.
  canonicalize();
  subtract(both);
}

bool RangeSet::contains(char32_t c) const {
  // Finds the first range starting after c; only the one before it can hold c.
  auto it = std::upper_bound(r_.begin(), r_.end(), c,
                             [](char32_t v, const Range& r) { return v < r.lo; });
  return it != r_.begin() && std::prev(it)->hi >= c;
}

std::uint64_t RangeSet::count() const {
  std::uint64_t n = 0;
  // Widened to 64 bits before the arithmetic; + 1 because hi is inclusive.
  for (const Range& r : r_) n += std::uint64_t(r.hi) - r.lo + 1;
  return n;
}

}  // namespace korlo::regex
