// Formatting of node paths for reader messages.
#include "yaml/path.h"

#include <vector>

namespace korlo::yaml {

std::string Path::to_string() const {
  std::vector<const Path*> chain;
  for (const Path* p = this; p != nullptr; p = p->parent_) chain.push_back(p);

  // Built from the root outwards. A key or "?" is joined to its parent with a dot,
  // except directly under the root, which contributes no text of its own then.
  std::string out;
  Kind parent_kind = Kind::kRoot;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const Path& p = **it;
    switch (p.kind_) {
      case Kind::kRoot:
        out.push_back('.');  // always the first link
        break;
      case Kind::kSeq:
        out += '[';
        out += std::to_string(p.index_);
        out += ']';
        break;
      case Kind::kMap:
      case Kind::kUnknown:
        if (parent_kind == Kind::kRoot) {
          out.clear();
        } else {
          out += '.';
        }
        if (p.kind_ == Kind::kMap) {
          out += p.key_;
        } else {
          out += '?';
        }
        break;
      case Kind::kAlias:
        break;
    }
    parent_kind = p.kind_;
  }
  return out;
}

}  // namespace korlo::yaml
