// The Pike VM: runs the NFA over the text once, all threads in lock step, in priority
// order, so the leftmost-first match is found in O(program × text) time and O(program)
// memory whatever the pattern and text.
#include <algorithm>
#include <cstring>

#include "regex/look.h"
#include "regex/program.h"
#include "text/text.h"

namespace korlo::regex {
namespace {

// The threads at one text position, in priority order, with each thread's match start.
// A sparse set: membership and insertion in O(1), clearing by resetting the count.
struct ThreadList {
  std::vector<std::uint32_t> sparse, dense;
  std::vector<std::size_t> start;
  std::uint32_t n = 0;

  void resize(std::size_t cap) {
    if (sparse.size() < cap) {
      sparse.resize(cap);
      dense.resize(cap);
      start.resize(cap);
    }
    n = 0;
  }
  bool contains(std::uint32_t pc) const {
    std::uint32_t i = sparse[pc];
    return i < n && dense[i] == pc;
  }
  void insert(std::uint32_t pc, std::size_t s) {
    sparse[pc] = n;
    dense[n] = pc;
    start[n] = s;
    ++n;
  }
};

// Reused across searches on one thread so that a search allocates nothing once warm.
struct Scratch {
  ThreadList a, b;
  std::vector<std::uint32_t> stack;
};

// Buffers for very large programs are not kept after the search.
constexpr std::size_t kKeepScratch = 1 << 16;

class Vm {
 public:
  Vm(const Program& p, std::string_view t, Scratch& s) : prog_(p), text_(t), s_(s) {}

  bool run(std::size_t from, SearchMode mode, Match* out);

 private:
  bool check(Look look, std::size_t pos) const { return look_holds(look, TextFacts{text_, pos}); }
  void add(ThreadList& l, std::uint32_t pc, std::size_t pos, std::size_t start);

  const Program& prog_;
  std::string_view text_;
  Scratch& s_;
};

// Adds the thread at `pc` and everything reachable from it without consuming a byte,
// depth first in priority order; a state already present keeps its earlier (preferred)
// thread.
void Vm::add(ThreadList& l, std::uint32_t pc, std::size_t pos, std::size_t start) {
  const Inst* ins = prog_.insts.data();
  auto& stack = s_.stack;
  stack.push_back(pc);
  while (!stack.empty()) {
    pc = stack.back();
    stack.pop_back();
    while (!l.contains(pc)) {
      l.insert(pc, start);
      const Inst& in = ins[pc];
      if (in.op == Op::kSplit) {
        stack.push_back(in.arg);
        pc = in.out;
      } else if (in.op == Op::kLook && check(in.look, pos)) {
        pc = in.out;
      } else {
        break;
      }
    }
  }
}

bool Vm::run(std::size_t from, SearchMode mode, Match* out) {
  const bool earliest = mode.earliest;
  const std::size_t len = text_.size();
  const Inst* ins = prog_.insts.data();
  const Trans* trans = prog_.trans.data();
  const bool skips = mode.skips;
  ThreadList* clist = &s_.a;
  ThreadList* nlist = &s_.b;
  clist->resize(prog_.insts.size());
  nlist->resize(prog_.insts.size());
  bool matched = false;
  std::size_t pos = from;
  while (true) {
    if (!matched) {
      if (clist->n == 0) {
        if (prog_.anchored_start && pos > 0) break;
        if (skips && !prog_.prefix.empty()) {
          std::size_t f = text_.find(prog_.prefix, pos);
          if (f == std::string_view::npos) break;
          pos = f;
        } else if (skips && prog_.has_first_bytes) {
          while (pos < len && !prog_.first_bytes[static_cast<unsigned char>(text_[pos])]) ++pos;
          if (pos >= len) break;
        }
      }
      if ((!prog_.anchored_start || pos == 0) &&
          (pos >= len || !text::is_utf8_continuation(static_cast<unsigned char>(text_[pos])))) {
        add(*clist, prog_.start, pos, pos);
      }
    }
    if (clist->n == 0) {
      if (matched || pos >= len) break;
      ++pos;
      continue;
    }
    const bool at_end = pos >= len;
    const auto b = at_end ? 0 : static_cast<unsigned char>(text_[pos]);
    for (std::uint32_t k = 0; k < clist->n; ++k) {
      const Inst& in = ins[clist->dense[k]];
      switch (in.op) {
        case Op::kMatch:
          matched = true;
          if (out) *out = Match{clist->start[k], pos};
          if (earliest) return true;
          // Threads after this one have lower priority than the match: drop them.
          k = clist->n;
          break;
        case Op::kByte:
          if (!at_end && b >= in.lo && b <= in.hi) add(*nlist, in.out, pos + 1, clist->start[k]);
          break;
        case Op::kSparse: {
          if (at_end) break;
          const Trans* t = trans + in.arg;
          const Trans* e = t + in.n;
          if (in.n > 8) {
            t = std::upper_bound(t, e, b, [](unsigned v, const Trans& x) { return v < x.lo; });
            if (t == trans + in.arg) break;
            --t;
            if (b <= t->hi) add(*nlist, t->next, pos + 1, clist->start[k]);
          } else {
            for (; t != e; ++t) {
              if (b < t->lo) break;
              if (b <= t->hi) {
                add(*nlist, t->next, pos + 1, clist->start[k]);
                break;
              }
            }
          }
          break;
        }
        default:
          break;
      }
    }
    if (at_end) break;
    std::swap(clist, nlist);
    nlist->n = 0;
    ++pos;
  }
  return matched;
}

}  // namespace

bool pike_search(const Program& prog, std::string_view text, std::size_t from, SearchMode mode,
                 Match* out) {
  if (from > text.size()) return false;
  // Reused from search to search: it holds nothing of a program or text past the search.
  thread_local Scratch scratch;
  Vm vm(prog, text, scratch);
  bool r = vm.run(from, mode, out);
  if (scratch.a.sparse.size() > kKeepScratch) scratch = Scratch();
  return r;
}

}  // namespace korlo::regex
