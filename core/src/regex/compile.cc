// Hir → byte-level Thompson NFA. Sizes are computed for the whole tree first and checked
// against the limit, so a pattern that is too large allocates nothing; the program is
// then emitted back to front (each piece knows its continuation), without recursion.
#include <algorithm>
#include <optional>
#include <unordered_map>

#include "regex/parse.h"
#include "regex/program.h"
#include "text/text.h"

namespace korlo::regex {
namespace {

// Turns a parsed pattern into an instruction array in which each instruction names its successor
// by index. run() fixes the order: measure() fills the per-node tables and the class automata,
// emit_all() reads them while filling prog_, and analyze() walks the finished instructions from
// prog_.start. A character class passes through utf8_sequences, then DagBuilder, and emit_class
// copies the resulting automaton in for each use. The measured sizes must stay in step with what
// emission writes, because emission makes no limit check of its own and skips nodes measured as
// zero.
constexpr std::uint64_t kHuge = std::uint64_t{1} << 62;

// The cap of 2^62 leaves headroom: two capped operands sum to at most 2^63, which still fits, so
// min sees a true sum and not a wrapped one.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return std::min(kHuge, a + b); }
// The limit is tested by division before multiplying, since the product itself could wrap; the
// zero test also keeps b out of the divisor.
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  if (a == 0 || b == 0) return 0;
  if (a > kHuge / b) return kHuge;
  return std::min(kHuge, a * b);
}

// One byte-range sequence of a character's UTF-8 encoding.
struct Seq {
  // Length in bytes, 1 to 4; entries from n on are unused. Position i accepts lo[i] to hi[i], so
  // U+0080 to U+00BF is n = 2 with C2..C2 and 80..BF.
  std::uint8_t n = 0;
  std::uint8_t lo[4] = {}, hi[4] = {};
};

// Splits code-point ranges into UTF-8 byte-range sequences, in byte-lexicographic order.
// Surrogates are skipped: they have no UTF-8 form.
void utf8_sequences(const RangeSet& set, std::vector<Seq>& out) {
  // Ranges still to be cut. Each split pushes the upper part first so that the lower part is
  // popped first, which gives the sorted output DagBuilder::add depends on.
  std::vector<std::pair<char32_t, char32_t>> stack;
  auto run = [&](char32_t s0, char32_t e0) {
    stack.push_back({s0, e0});
    while (!stack.empty()) {
      auto [s, e] = stack.back();
      stack.pop_back();
      bool split = false;
      // Cuts at the points where the encoding grows by a byte, so both ends of a surviving range
      // have the same length. U+0070 to U+0900 becomes 70..7F, 80..7FF and 800..900.
      for (char32_t b : {char32_t{0x7F}, char32_t{0x7FF}, char32_t{0xFFFF}}) {
        if (s <= b && e > b) {
          stack.push_back({b + 1, e});
          stack.push_back({s, b});
          split = true;
          break;
        }
      }
      if (split) continue;
      if (e <= 0x7F) {
        Seq q;
        q.n = 1;
        q.lo[0] = static_cast<std::uint8_t>(s);
        q.hi[0] = static_cast<std::uint8_t>(e);
        out.push_back(q);
        continue;
      }
      char sc[4], ec[4];
      const int n = static_cast<int>(text::encode_utf8(s, sc));
      const auto* sb = reinterpret_cast<const std::uint8_t*>(sc);
      const auto* eb = reinterpret_cast<const std::uint8_t*>(ec);
      // The range is a plain product of byte ranges only if, wherever the ends differ above the
      // last i bytes, those bytes run over their full 80..BF span. Otherwise the ragged start or
      // end is cut off and retried. For U+0085 to U+0142, the start gives 85..BF, then the end
      // leaves C0..13F and 140..142: C2 85..BF, C3..C4 80..BF, C5 80..82.
      for (int i = 1; i < n; ++i) {
        char32_t m = (char32_t{1} << (6 * i)) - 1;
        if ((s & ~m) != (e & ~m)) {
          if ((s & m) != 0) {
            stack.push_back({(s | m) + 1, e});
            stack.push_back({s, s | m});
            split = true;
            break;
          }
          if ((e & m) != m) {
            stack.push_back({e & ~m, e});
            stack.push_back({s, (e & ~m) - 1});
            split = true;
            break;
          }
        }
      }
      if (split) continue;
      text::encode_utf8(e, ec);
      Seq q;
      q.n = static_cast<std::uint8_t>(n);
      for (int i = 0; i < n; ++i) {
        q.lo[i] = sb[i];
        q.hi[i] = eb[i];
      }
      out.push_back(q);
    }
  };
  for (const Range& r : set.ranges()) {
    char32_t lo = r.lo, hi = std::min(r.hi, kMaxScalar);
    if (lo > hi) continue;
    // A range across the surrogates is run as two: U+D000 to U+E100 becomes D000..D7FF and
    // E000..E100.
    if (lo < 0xD800) run(lo, std::min<char32_t>(hi, 0xD7FF));
    if (hi > 0xDFFF) run(std::max<char32_t>(lo, 0xE000), hi);
  }
}

// Marks a transition that completes a character. It is no state index; emit_class replaces it with
// the continuation of the use at hand.
constexpr std::uint32_t kFinal = 0xFFFFFFFF;

// A class's UTF-8 automaton: a DAG whose shared suffixes are merged (sequences are added
// in sorted order and finished states deduplicated, as in Daciuk's construction).
struct Dag {
  std::vector<std::vector<Trans>> states;  // Trans::next: a state index or kFinal
  std::uint32_t root = 0;
  std::uint64_t size = 0;
};

// stack_ holds the still-open path of the latest sequence, and states below the point where the
// next sequence departs are frozen into states_. An object serves one build, because states_ is
// moved out and cache_ keeps its old ids.
class DagBuilder {
 public:
  Dag build(const RangeSet& set) {
    std::vector<Seq> seqs;
    utf8_sequences(set, seqs);
    stack_.assign(1, Node{});
    for (const Seq& s : seqs) add(s);
    // The last sequence has no successor to close it, so its path is closed here; the root stays
    // open until the freeze below.
    compile_from(0);
    Dag d;
    d.root = freeze(stack_[0].trans);
    d.states = std::move(states_);
    for (const auto& st : d.states) {
      // A state with one transition becomes a kByte that holds its range inline, so table space is
      // charged from two transitions up. This must match the choice made in emit_class.
      d.size += kInstBytes + (st.size() > 1 ? kTransBytes * st.size() : 0);
    }
    return d;
  }

 private:
  // trans holds finished transitions. lo and hi, valid while has_last is set, are the newest one,
  // whose target is unknown until everything below it is closed.
  struct Node {
    std::vector<Trans> trans;
    bool has_last = false;
    std::uint8_t lo = 0, hi = 0;
  };

  // Returns the id of an identical state if there is one. Children are frozen before their
  // parents, so equal target ids already mean equal suffixes and comparing one level is enough.
  // The key is built field by field to keep any struct padding out of it.
  std::uint32_t freeze(const std::vector<Trans>& t) {
    std::string key;
    key.reserve(t.size() * 6);
    for (const Trans& x : t) {
      key.push_back(static_cast<char>(x.lo));
      key.push_back(static_cast<char>(x.hi));
      key.append(reinterpret_cast<const char*>(&x.next), sizeof(x.next));
    }
    auto it = cache_.find(key);
    if (it != cache_.end()) return it->second;
    states_.push_back(t);
    auto id = static_cast<std::uint32_t>(states_.size() - 1);
    cache_.emplace(std::move(key), id);
    return id;
  }

  // Closes the nodes deeper than prefix from the bottom up: the deepest points to kFinal, and each
  // frozen id becomes the target of the pending transition above it. The node at prefix stays open
  // for more transitions.
  void compile_from(std::size_t prefix) {
    std::uint32_t child = kFinal;
    while (stack_.size() > prefix + 1) {
      Node node = std::move(stack_.back());
      stack_.pop_back();
      node.trans.push_back({node.lo, node.hi, child});
      child = freeze(node.trans);
    }
    Node& top = stack_[prefix];
    if (top.has_last) {
      top.trans.push_back({top.lo, top.hi, child});
      top.has_last = false;
    }
  }

  // Needs distinct sequences in sorted order. After E0 A0 80..BF, adding E0 A1 80..80 shares only
  // E0, so the old third-byte node is frozen, the pending A0 is completed, and A1 becomes pending
  // in the same node with a new node below it.
  void add(const Seq& s) {
    std::size_t prefix = 0;
    while (prefix < s.n && prefix < stack_.size() && stack_[prefix].has_last &&
           stack_[prefix].lo == s.lo[prefix] && stack_[prefix].hi == s.hi[prefix]) {
      ++prefix;
    }
    compile_from(prefix);
    stack_[prefix].has_last = true;
    stack_[prefix].lo = s.lo[prefix];
    stack_[prefix].hi = s.hi[prefix];
    for (std::size_t i = prefix + 1; i < s.n; ++i) {
      Node n;
      n.has_last = true;
      n.lo = s.lo[i];
      n.hi = s.hi[i];
      stack_.push_back(std::move(n));
    }
  }

  std::vector<Node> stack_;
  std::vector<std::vector<Trans>> states_;
  std::unordered_map<std::string, std::uint32_t> cache_;
};

class Compiler {
 public:
  explicit Compiler(const Hir& h) : h_(h) {}

  std::variant<Program, SizeLimitExceeded> run();

 private:
  // False when the program is certain to exceed the size limit.
  bool measure();
  // Built on first use and kept, so repeated copies of a class share one automaton. measure() must
  // have sized dags_ before this is called.
  const Dag& dag(std::uint32_t cls) {
    if (!dags_[cls]) dags_[cls] = DagBuilder().build(h_.classes[cls]);
    return *dags_[cls];
  }

  std::uint32_t emit(const Inst& in) {
    prog_.insts.push_back(in);
    return static_cast<std::uint32_t>(prog_.insts.size() - 1);
  }
  // out is the branch tried first and arg the fallback, so greediness is nothing more than the
  // order of the two targets.
  std::uint32_t emit_split(std::uint32_t body, std::uint32_t next, bool greedy) {
    Inst in;
    in.op = Op::kSplit;
    in.out = greedy ? body : next;
    in.arg = greedy ? next : body;
    return emit(in);
  }
  std::uint32_t emit_class(std::uint32_t cls, std::uint32_t next);
  std::uint32_t emit_all();
  void analyze();

  const Hir& h_;
  // Bytes each node will emit. Zero also tells emit_all to pass straight on to the continuation.
  std::vector<std::uint64_t> size_;
  std::vector<bool> empty_ok_;
  std::vector<std::optional<Dag>> dags_;
  Program prog_;
};

bool Compiler::measure() {
  std::size_t n = h_.nodes.size();
  // Parents come after their children in the arena: a backward pass is top-down.
  // Nothing under x{0} is ever built, so its classes need no automaton.
  std::vector<bool> live(n, false);
  live[h_.root] = true;
  for (std::size_t i = n; i-- > 0;) {
    const Node& nd = h_.nodes[i];
    if (!live[i]) continue;
    if (nd.kind == NodeKind::kRepeat && nd.max != 0) live[nd.a] = true;
    if (nd.kind == NodeKind::kConcat || nd.kind == NodeKind::kAlt) {
      for (std::uint32_t k = 0; k < nd.b; ++k) live[h_.kids[nd.a + k]] = true;
    }
  }
  // Every live class is built at least once, so the sum of their automata is a lower
  // bound of the program: past the limit, stop before building more of them.
  std::uint64_t lower_bound = 0;
  // Keeps a class used by several nodes from being added to the bound twice; its full cost per use
  // is counted in size_ and checked in run().
  std::vector<bool> counted(h_.classes.size(), false);
  // A forward pass is bottom-up.
  size_.assign(n, 0);
  empty_ok_.assign(n, false);
  dags_.resize(h_.classes.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Node& nd = h_.nodes[i];
    std::uint64_t sz = 0;
    bool e = false;
    switch (nd.kind) {
      case NodeKind::kEmpty:
        e = true;
        break;
      case NodeKind::kBytes:
        sz = kInstBytes * nd.b;
        break;
      case NodeKind::kClass:
        // An empty class costs the single kFail that emit_class writes and needs no automaton.
        if (h_.classes[nd.a].empty()) {
          sz = kInstBytes;
        } else if (live[i]) {
          sz = dag(nd.a).size;
          if (!counted[nd.a]) {
            counted[nd.a] = true;
            lower_bound += sz;
            if (lower_bound > kSizeLimit) return false;
          }
        }
        break;
      case NodeKind::kLook:
        sz = kInstBytes;
        e = true;
        break;
      case NodeKind::kConcat:
        e = true;
        for (std::uint32_t k = 0; k < nd.b; ++k) {
          std::uint32_t c = h_.kids[nd.a + k];
          sz = sat_add(sz, size_[c]);
          e = e && empty_ok_[c];
        }
        break;
      case NodeKind::kAlt:
        for (std::uint32_t k = 0; k < nd.b; ++k) {
          std::uint32_t c = h_.kids[nd.a + k];
          sz = sat_add(sz, size_[c]);
          e = e || empty_ok_[c];
        }
        // A chain of two-way splits: three branches need two.
        sz = sat_add(sz, kInstBytes * (nd.b - 1));
        break;
      case NodeKind::kRepeat: {
        std::uint64_t x = size_[nd.a];
        bool xe = empty_ok_[nd.a];
        e = nd.min == 0 || xe;
        // A body that emits nothing makes the whole repeat emit nothing, which also avoids a loop
        // around no instructions.
        if (x == 0) break;
        if (nd.max == kUnbounded) {
          if (nd.min == 0) {
            // One split closes the loop; a body that can match empty needs a second one in front,
            // as emit_all builds it.
            sz = x + kInstBytes + (xe ? kInstBytes : 0);
          } else {
            // The last mandatory copy doubles as the loop body, so x{3,} is three copies and one
            // split.
            sz = sat_add(sat_mul(nd.min, x), kInstBytes);
          }
        } else {
          // Each optional copy carries its own split: x{2,5} costs two bare copies plus three
          // copies with a split.
          sz = sat_add(sat_mul(nd.min, x), sat_mul(nd.max - nd.min, x + kInstBytes));
        }
        break;
      }
    }
    size_[i] = sz;
    empty_ok_[i] = e;
  }
  return true;
}

std::uint32_t Compiler::emit_class(std::uint32_t cls, std::uint32_t next) {
  if (h_.classes[cls].empty()) {
    Inst in;
    in.op = Op::kFail;
    return emit(in);
  }
  const Dag& d = dag(cls);
  // Each state emits exactly one instruction, in index order, so state t lands at base + t. With
  // base 10, a root of 3 gives entry 13. base must be read before the first push.
  auto base = static_cast<std::uint32_t>(prog_.insts.size());
  auto target = [&](std::uint32_t t) { return t == kFinal ? next : base + t; };
  for (const auto& st : d.states) {
    Inst in;
    if (st.size() == 1) {
      in.op = Op::kByte;
      in.lo = st[0].lo;
      in.hi = st[0].hi;
      in.out = target(st[0].next);
    } else {
      in.op = Op::kSparse;
      in.arg = static_cast<std::uint32_t>(prog_.trans.size());
      in.n = static_cast<std::uint32_t>(st.size());
      // Transitions keep their ascending byte order here; the DFA's scan stops at the first range
      // above its byte and relies on that.
      for (const Trans& t : st) prog_.trans.push_back({t.lo, t.hi, target(t.next)});
    }
    prog_.insts.push_back(in);
  }
  return base + d.root;
}

std::uint32_t Compiler::emit_all() {
  Inst match;
  match.op = Op::kMatch;
  std::uint32_t match_pc = emit(match);

  struct Task {
    // One frame of the explicit stack. For repeats, stage says what just finished: 1 the loop
    // body, 2 an optional copy, 4 a mandatory copy; 3 means ready to choose the next copy.
    std::uint32_t node, next;
    std::uint32_t stage = 0;
    std::uint32_t pc = 0;     // running continuation
    std::uint32_t left = 0;   // optional copies (repeat) or children (concat/alt) left
    std::uint32_t extra = 0;  // mandatory copies left, or a placeholder split
    std::size_t mark = 0;     // alternation: where its branch starts begin in `starts`
  };
  std::vector<Task> stack;
  std::vector<std::uint32_t> starts;
  // Entry point of the node finished last; a parent reads it when its frame is resumed.
  std::uint32_t ret = 0;
  stack.push_back(Task{h_.root, match_pc});
  while (!stack.empty()) {
    std::size_t ti = stack.size() - 1;
    // A copy, because pushing a child may reallocate the stack. Changes must be written back to
    // stack[ti] before the push or they are lost.
    Task t = stack[ti];
    const Node& nd = h_.nodes[t.node];
    if (t.stage == 0 && size_[t.node] == 0 && nd.kind != NodeKind::kEmpty) {
      ret = t.next;
      stack.pop_back();
      continue;
    }
    switch (nd.kind) {
      case NodeKind::kEmpty:
        ret = t.next;
        stack.pop_back();
        continue;
      case NodeKind::kBytes: {
        std::uint32_t pc = t.next;
        // Last byte first, since each instruction needs its successor's index: for "ab", b is
        // emitted pointing to the continuation, then a pointing to b.
        for (std::uint32_t k = nd.b; k-- > 0;) {
          Inst in;
          in.op = Op::kByte;
          in.lo = in.hi = static_cast<std::uint8_t>(h_.bytes[nd.a + k]);
          in.out = pc;
          pc = emit(in);
        }
        ret = pc;
        stack.pop_back();
        continue;
      }
      case NodeKind::kClass:
        ret = emit_class(nd.a, t.next);
        stack.pop_back();
        continue;
      case NodeKind::kLook: {
        Inst in;
        in.op = Op::kLook;
        in.look = nd.look;
        in.out = t.next;
        ret = emit(in);
        stack.pop_back();
        continue;
      }
      case NodeKind::kConcat: {
        if (t.stage == 0) {
          t.pc = t.next;
          t.left = nd.b;
        } else {
          t.pc = ret;
        }
        if (t.left == 0) {
          ret = t.pc;
          stack.pop_back();
          continue;
        }
        // Children are taken right to left, each continuing at the entry of the one already
        // emitted to its right.
        --t.left;
        t.stage = 1;
        stack[ti] = t;
        stack.push_back(Task{h_.kids[nd.a + t.left], t.pc});
        continue;
      }
      case NodeKind::kAlt: {
        if (t.stage == 0) {
          // Nested alternations share starts, so each remembers where its own entries begin and
          // trims back to that point when done.
          t.mark = starts.size();
          t.left = 0;
        } else {
          starts.push_back(ret);
        }
        if (t.left < nd.b) {
          std::uint32_t child = h_.kids[nd.a + t.left];
          ++t.left;
          t.stage = 1;
          stack[ti] = t;
          stack.push_back(Task{child, t.next});
          continue;
        }
        // Built from the end so earlier branches are preferred: for three branches, split(s1, s2)
        // comes first, then split(s0, that). A single branch gets no split.
        std::uint32_t pc = starts.back();
        for (std::size_t k = starts.size() - 1; k-- > t.mark;) {
          pc = emit_split(starts[k], pc, true);
        }
        starts.resize(t.mark);
        ret = pc;
        stack.pop_back();
        continue;
      }
      case NodeKind::kRepeat: {
        std::uint32_t x = nd.a;
        if (t.stage == 0) {
          if (nd.max == kUnbounded) {
            // The body must continue at the split and the split must point to the body, so the
            // split is emitted unfilled and patched in stage 1.
            Inst ph;
            ph.op = Op::kSplit;
            t.extra = emit(ph);
            t.stage = 1;
            stack[ti] = t;
            stack.push_back(Task{x, t.extra});
            continue;
          }
          t.pc = t.next;
          t.left = nd.max - nd.min;
          t.extra = nd.min;
          t.stage = 3;
        } else if (t.stage == 1) {
          // The loop body is compiled: close the loop through the placeholder split.
          std::uint32_t body = ret;
          std::uint32_t loop = t.extra;
          prog_.insts[loop].out = nd.greedy ? body : t.next;
          prog_.insts[loop].arg = nd.greedy ? t.next : body;
          if (nd.min == 0) {
            // x* is loop-entry-optional; when x can match empty it is (x+)? so that
            // the preference order between iterations stays leftmost-first.
            ret = empty_ok_[x] ? emit_split(body, t.next, nd.greedy) : loop;
            stack.pop_back();
            continue;
          }
          // The loop already supplies one mandatory copy, so x{3,} puts two more in front of it.
          t.pc = body;
          t.left = 0;
          t.extra = nd.min - 1;
          t.stage = 3;
        } else if (t.stage == 2) {
          // Skipping goes to t.next, past all remaining optional copies, so x{2,4} has the shape
          // xx(x(x)?)? and not two independent options.
          t.pc = emit_split(ret, t.next, nd.greedy);
          t.stage = 3;
        } else if (t.stage == 4) {
          t.pc = ret;
          t.stage = 3;
        }
        // Optional copies come last in the match, so they are emitted before the mandatory ones.
        if (t.left > 0) {
          --t.left;
          t.stage = 2;
        } else if (t.extra > 0) {
          --t.extra;
          t.stage = 4;
        } else {
          ret = t.pc;
          stack.pop_back();
          continue;
        }
        stack[ti] = t;
        stack.push_back(Task{x, t.pc});
        continue;
      }
    }
  }
  return ret;
}

// Facts about how matches begin, read off the program by walking the instructions a
// match can pass through before it consumes its first byte.
void Compiler::analyze() {
  const auto& ins = prog_.insts;
  // Pass 1 (stop_at_start): do all paths meet \A before consuming anything?
  // Pass 2: which bytes can come first, and can a match be empty? Looks are passed.
  for (int pass = 0; pass < 2; ++pass) {
    bool stop_at_start = pass == 0;
    std::vector<bool> seen(ins.size(), false);
    std::vector<std::uint32_t> stack{prog_.start};
    // Both start true and are cleared by counterexamples, so a program whose paths all end in
    // kFail counts as anchored.
    bool anchored = true, first_ok = true;
    std::array<bool, 256> first{};
    while (!stack.empty()) {
      std::uint32_t pc = stack.back();
      stack.pop_back();
      if (seen[pc]) continue;
      seen[pc] = true;
      const Inst& in = ins[pc];
      switch (in.op) {
        case Op::kMatch:
          anchored = false;
          // Reaching the match without consuming a byte means an empty match is possible, so no
          // first byte can be demanded.
          first_ok = false;
          break;
        case Op::kByte:
          anchored = false;
          // The counter is wider than a byte because with hi at 255 a byte counter would wrap and
          // never end the loop.
          for (unsigned b = in.lo; b <= in.hi; ++b) first[b] = true;
          break;
        case Op::kSparse:
          anchored = false;
          for (std::uint32_t k = 0; k < in.n; ++k) {
            const Trans& t = prog_.trans[in.arg + k];
            for (unsigned b = t.lo; b <= t.hi; ++b) first[b] = true;
          }
          break;
        case Op::kSplit:
          stack.push_back(in.arg);
          stack.push_back(in.out);
          break;
        case Op::kLook:
          // Passing looks as if they held can only add bytes to the set, so filtering on it does
          // not lose a match start.
          if (!(stop_at_start && in.look == Look::kStartText)) stack.push_back(in.out);
          break;
        case Op::kFail:
          break;
      }
    }
    if (stop_at_start) {
      prog_.anchored_start = anchored;
    } else {
      prog_.has_first_bytes = first_ok;
      prog_.first_bytes = first;
    }
  }

  // A literal prefix: the leading literal bytes of the top-level sequence.
  if (prog_.anchored_start) return;
  // Each entry is a node and the index of its next child; descending through nested sequences lets
  // their literals join into one prefix.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> walk{{h_.root, 0}};
  std::string prefix;
  bool only_bytes = true;
  while (!walk.empty()) {
    auto [node, k] = walk.back();
    const Node& nd = h_.nodes[node];
    if (nd.kind == NodeKind::kConcat) {
      if (k == nd.b) {
        walk.pop_back();
        continue;
      }
      walk.back().second++;
      walk.push_back({h_.kids[nd.a + k], 0});
      continue;
    }
    walk.pop_back();
    if (nd.kind == NodeKind::kBytes) {
      prefix.append(h_.bytes, nd.a, nd.b);
    } else if (nd.kind == NodeKind::kLook) {
      // A look consumes nothing, so the prefix may continue beyond it, but finding the text no
      // longer proves a match.
      only_bytes = false;
    } else if (nd.kind != NodeKind::kEmpty) {
      // Anything else ends the prefix: ab[0-9]c yields "ab".
      only_bytes = false;
      break;
    }
  }
  prog_.literal_only = only_bytes && !prefix.empty();
  prog_.prefix = std::move(prefix);
}

std::variant<Program, SizeLimitExceeded> Compiler::run() {
  if (!measure()) return SizeLimitExceeded{};
  // The extra instruction is the kMatch that emit_all writes first, outside any node's size.
  std::uint64_t total = sat_add(size_[h_.root], kInstBytes);
  if (total > kSizeLimit) return SizeLimitExceeded{};
  prog_.size_bytes = static_cast<std::size_t>(total);
  prog_.start = emit_all();
  analyze();
  // Moves the program out, so a Compiler can be run once.
  return std::move(prog_);
}

}  // namespace

std::variant<Program, SizeLimitExceeded> compile_program(const Hir& hir) {
  return Compiler(hir).run();
}

}  // namespace korlo::regex
