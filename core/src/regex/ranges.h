// Sets of code points (or, in ASCII mode, bytes) kept as sorted, disjoint, non-adjacent
// closed ranges; the currency of class translation and of the UTF-8 compiler.
#pragma once

#include <cstdint>
#include <vector>

namespace korlo::regex {

struct Range {
  char32_t lo;
  char32_t hi;  // inclusive
  bool operator==(const Range&) const = default;
};

inline constexpr char32_t kMaxScalar = 0x10FFFF;

// A hash of the ranges [first, last), each range's low end raised to `floor` at least.
// Big classes have hundreds of ranges and are hashed on every compile that uses them,
// so the ranges are mixed in four independent lanes rather than one long chain.
std::uint64_t hash_ranges(const Range* first, const Range* last, char32_t floor = 0);

class RangeSet {
 public:
  RangeSet() = default;
  explicit RangeSet(std::vector<Range> r) : r_(std::move(r)), dirty_(true) { canonicalize(); }

  const std::vector<Range>& ranges() const { return r_; }
  bool empty() const { return r_.empty(); }
  std::size_t size() const { return r_.size(); }

  void add(char32_t lo, char32_t hi) { r_.push_back({lo, hi}); dirty_ = true; }
  void add(const RangeSet& o) {
    r_.insert(r_.end(), o.r_.begin(), o.r_.end());
    dirty_ = true;
  }
  // Sorts and merges; every other operation expects a canonical set.
  void canonicalize();

  // Complement within [0, max]; surrogates are not removed here (the UTF-8 compiler
  // never encodes them).
  void negate(char32_t max);
  // Union with another canonical set in one linear merge.
  void merge(const RangeSet& o);
  void intersect(const RangeSet& o);
  void subtract(const RangeSet& o);
  void symmetric_difference(const RangeSet& o);
  bool contains(char32_t c) const;
  // Largest value in the set, or 0 when empty.
  char32_t max_value() const { return r_.empty() ? 0 : r_.back().hi; }
  // Number of members (saturates well above any real set).
  std::uint64_t count() const;

 private:
  std::vector<Range> r_;
  bool dirty_ = false;
};

}  // namespace korlo::regex
