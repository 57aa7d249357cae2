// The place of a node in a rule document, written the way reader messages name it:
// "." for the root, "[i]" for a sequence element, ".key" for a mapping value.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korlo::yaml {

// A path is a chain of nodes that live on the reader's stack, each pointing at its
// parent; a child must not outlive the path it was made from. Chains are as deep
// as the rule format, never deeper, so walking one is cheap.
class Path {
 public:
  static Path root() noexcept { return Path(nullptr, Kind::kRoot, 0, {}); }

  // Element `i` of the sequence at this path.
  Path index(std::size_t i) const noexcept { return Path(this, Kind::kSeq, i, {}); }
  // The value of key `k` in the mapping at this path. `k` must outlive the child.
  Path key(std::string_view k) const noexcept { return Path(this, Kind::kMap, 0, k); }
  // The node an alias at this path stands for: named like the alias itself.
  Path alias() const noexcept { return Path(this, Kind::kAlias, 0, {}); }
  // The value of a key that is not a plain piece of text (an alias), written "?".
  Path unknown_key() const noexcept { return Path(this, Kind::kUnknown, 0, {}); }

  std::string to_string() const;

 private:
  enum class Kind { kRoot, kSeq, kMap, kAlias, kUnknown };
  Path(const Path* parent, Kind kind, std::size_t index, std::string_view key) noexcept
      : parent_(parent), kind_(kind), index_(index), key_(key) {}

  const Path* parent_;
  Kind kind_;
  std::size_t index_;
  std::string_view key_;
};

}  // namespace korlo::yaml
