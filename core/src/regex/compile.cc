// Hir → byte-level Thompson NFA. Sizes are computed for the whole tree first and checked
// against the limit, so a pattern that is too large allocates nothing; the program is
// then emitted back to front (each piece knows its continuation), without recursion.
#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "regex/parse.h"
#include "regex/program.h"
#include "regex/unicode.h"
#include "text/text.h"

namespace korlo::regex {
namespace {

constexpr std::uint64_t kHuge = std::uint64_t{1} << 62;

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return std::min(kHuge, a + b); }
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  if (a == 0 || b == 0) return 0;
  if (a > kHuge / b) return kHuge;
  return std::min(kHuge, a * b);
}

// One byte-range sequence of a character's UTF-8 encoding.
struct Seq {
  std::uint8_t n = 0;
  std::uint8_t lo[4] = {}, hi[4] = {};
};

// Splits code-point ranges into UTF-8 byte-range sequences, in byte-lexicographic order.
// Surrogates are skipped: they have no UTF-8 form.
void utf8_sequences(const RangeSet& set, std::vector<Seq>& out) {
  std::vector<std::pair<char32_t, char32_t>> stack;
  auto run = [&](char32_t s0, char32_t e0) {
    stack.push_back({s0, e0});
    while (!stack.empty()) {
      auto [s, e] = stack.back();
      stack.pop_back();
      bool split = false;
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
    if (lo < 0xD800) run(lo, std::min<char32_t>(hi, 0xD7FF));
    if (hi > 0xDFFF) run(std::max<char32_t>(lo, 0xE000), hi);
  }
}

constexpr std::uint32_t kFinal = 0xFFFFFFFF;

// Bytes of one automaton state with `n` transitions, as the program counts them.
std::uint64_t state_bytes(std::size_t n) { return kInstBytes + (n > 1 ? kTransBytes * n : 0); }

// A class's UTF-8 automaton: a DAG whose shared suffixes are merged (sequences are added
// in sorted order and finished states deduplicated, as in Daciuk's construction).
// State i has the transitions trans[begin[i], begin[i + 1]).
struct Dag {
  std::vector<std::uint32_t> begin{0};
  std::vector<Trans> trans;  // Trans::next: a state index or kFinal
  std::uint32_t root = 0;
  std::uint64_t size = 0;
  std::uint32_t states() const { return static_cast<std::uint32_t>(begin.size() - 1); }
};

class DagBuilder {
 public:
  Dag build(const RangeSet& set) {
    std::vector<Seq> seqs;
    utf8_sequences(set, seqs);
    stack_.assign(1, Node{});
    for (const Seq& s : seqs) add(s);
    compile_from(0);
    dag_.root = freeze(stack_[0].trans);
    for (std::uint32_t i = 0; i < dag_.states(); ++i) dag_.size += state_bytes(dag_.begin[i + 1] - dag_.begin[i]);
    return std::move(dag_);
  }

 private:
  struct Node {
    std::vector<Trans> trans;
    bool has_last = false;
    std::uint8_t lo = 0, hi = 0;
  };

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
    const std::uint32_t id = dag_.states();
    dag_.trans.insert(dag_.trans.end(), t.begin(), t.end());
    dag_.begin.push_back(static_cast<std::uint32_t>(dag_.trans.size()));
    cache_.emplace(std::move(key), id);
    return id;
  }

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
  Dag dag_;
  std::unordered_map<std::string, std::uint32_t> cache_;
};

// The classes the dialect names (\w, \d, \s, \p{..}, their complements and case
// closures) are large, and the same in every caller's patterns: their automata are built
// once per process from the Unicode tables and shared read-only afterwards.
//
// A class's automaton below its root depends only on the class's code points from
// U+0080 on: ASCII members are single-byte transitions of the root alone. So a
// caller's class whose non-ASCII part equals a prepared one ([\w$], [^\s]) takes the
// prepared states as they are, behind a root of its own: the program is the very one
// the class would get built from scratch, state for state. A caller's class is only
// looked up, never kept.
class PreparedClasses {
 public:
  struct Entry {
    RangeSet upper;  // the code points from U+0080 on; never empty
    std::once_flag once;
    // Built on first use: the automaton of `upper` alone, its root the last state.
    // Null when the root is not last, which the construction never gives.
    std::unique_ptr<const Dag> dag;
  };

  static PreparedClasses& instance() {
    static PreparedClasses* const table = new PreparedClasses();  // lives as long as the process
    return *table;
  }

  // Offers `set` and its complement. Offered sets recur, so the usual case is a
  // lookup that finds the set there already.
  void offer(const RangeSet& set) {
    if (entry(set) != nullptr) return;
    RangeSet upper = set;
    upper.subtract(RangeSet({{0, 0x7F}}));
    if (upper.empty()) return;
    RangeSet complement = upper;
    complement.negate(kMaxScalar);
    complement.subtract(RangeSet({{0, 0x7F}}));
    std::lock_guard<std::mutex> lock(mu_);
    insert(std::move(upper));
    insert(std::move(complement));
  }

  // The prepared automaton whose non-ASCII part is that of `set`, or null.
  const Dag* find(const RangeSet& set) {
    Entry* e = entry(set);
    if (e == nullptr) return nullptr;
    std::call_once(e->once, [e] {
      Dag d = DagBuilder().build(e->upper);
      if (d.root + 1 == d.states()) e->dag = std::make_unique<const Dag>(std::move(d));
    });
    return e->dag.get();
  }

 private:
  // Names, case closures and complements of the Unicode tables come to a few hundred
  // sets; past this many, further ones are simply built per pattern.
  static constexpr std::size_t kMaxEntries = 512;

  PreparedClasses() {
    for (const RangeSet* s : {&unicode::word(), &unicode::digit(), &unicode::space()}) offer(*s);
    offer(RangeSet({{0x80, kMaxScalar}}));  // ".", and every class negated in ASCII terms
  }

  Entry* entry(const RangeSet& set) {
    const std::vector<Range>& r = set.ranges();
    auto first = std::lower_bound(r.begin(), r.end(), char32_t{0x80}, [](const Range& x, char32_t c) { return x.hi < c; });
    if (first == r.end()) return nullptr;
    const std::uint64_t h = hash_upper(first, r.end());
    std::lock_guard<std::mutex> lock(mu_);
    auto [lo, hi] = entries_.equal_range(h);
    for (auto it = lo; it != hi; ++it) {
      if (same_upper(it->second->upper.ranges(), first, r.end())) return it->second.get();
    }
    return nullptr;
  }

  // Over the ranges from `first` on, the part below U+0080 of the first one cut off.
  static std::uint64_t hash_upper(std::vector<Range>::const_iterator first, std::vector<Range>::const_iterator last) {
    return hash_ranges(&*first, &*first + (last - first), 0x80);
  }

  static bool same_upper(const std::vector<Range>& upper, std::vector<Range>::const_iterator first,
                         std::vector<Range>::const_iterator last) {
    if (upper.size() != static_cast<std::size_t>(last - first)) return false;
    for (std::size_t i = 0; i < upper.size(); ++i, ++first) {
      if (upper[i].lo != std::max<char32_t>(first->lo, 0x80) || upper[i].hi != first->hi) return false;
    }
    return true;
  }

  void insert(RangeSet upper) {
    if (upper.empty() || entries_.size() >= kMaxEntries) return;
    const std::uint64_t h = hash_upper(upper.ranges().begin(), upper.ranges().end());
    auto [lo, hi] = entries_.equal_range(h);
    for (auto it = lo; it != hi; ++it) {
      if (it->second->upper.ranges() == upper.ranges()) return;
    }
    auto e = std::make_unique<Entry>();
    e->upper = std::move(upper);
    entries_.emplace(h, std::move(e));
  }

  std::mutex mu_;
  std::unordered_multimap<std::uint64_t, std::unique_ptr<Entry>> entries_;
};

// One class's automaton as the compiler emits it: either built for this pattern
// (`own`), or the states of a prepared automaton but its root, then `root`.
struct ClassDag {
  Dag own;
  const Dag* shared = nullptr;
  std::vector<Trans> root;
  std::uint64_t size = 0;
};

ClassDag class_dag(const RangeSet& set, bool use_prepared) {
  ClassDag c;
  if (use_prepared && set.max_value() < 0x80) {
    // All in ASCII: the root alone, one single-byte transition per range, as the
    // construction gives it without the machinery.
    for (const Range& r : set.ranges()) {
      c.own.trans.push_back({static_cast<std::uint8_t>(r.lo), static_cast<std::uint8_t>(r.hi), kFinal});
    }
    c.own.begin.push_back(static_cast<std::uint32_t>(c.own.trans.size()));
    c.own.size = c.size = state_bytes(c.own.trans.size());
    return c;
  }
  if (use_prepared) c.shared = PreparedClasses::instance().find(set);
  if (c.shared == nullptr) {
    c.own = DagBuilder().build(set);
    c.size = c.own.size;
    return c;
  }
  // The root as the class's own sequences make it: its ASCII ranges, each one byte
  // long, before the lead bytes of the prepared part.
  const Dag& d = *c.shared;
  for (const Range& r : set.ranges()) {
    if (r.lo > 0x7F) break;
    c.root.push_back({static_cast<std::uint8_t>(r.lo), static_cast<std::uint8_t>(std::min<char32_t>(r.hi, 0x7F)), kFinal});
  }
  c.root.insert(c.root.end(), d.trans.begin() + d.begin[d.root], d.trans.begin() + d.begin[d.root + 1]);
  c.size = d.size - state_bytes(d.begin[d.root + 1] - d.begin[d.root]) + state_bytes(c.root.size());
  return c;
}

class Compiler {
 public:
  Compiler(const Hir& h, bool use_prepared) : h_(h), use_prepared_(use_prepared) {}

  std::variant<Program, SizeLimitExceeded> run();

 private:
  // False when the program is certain to exceed the size limit.
  bool measure();
  const ClassDag& dag(std::uint32_t cls) {
    if (!dags_[cls]) {
      dags_[cls] = class_dag(h_.classes[cls], use_prepared_);
      if (dags_[cls]->shared != nullptr) ++prog_.prepared_classes;
    }
    return *dags_[cls];
  }

  std::uint32_t emit(const Inst& in) {
    prog_.insts.push_back(in);
    return static_cast<std::uint32_t>(prog_.insts.size() - 1);
  }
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
  void find_run();

  const Hir& h_;
  const bool use_prepared_;
  std::vector<std::uint64_t> size_;
  std::vector<bool> empty_ok_;
  std::vector<std::optional<ClassDag>> dags_;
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
        sz = sat_add(sz, kInstBytes * (nd.b - 1));
        break;
      case NodeKind::kRepeat: {
        std::uint64_t x = size_[nd.a];
        bool xe = empty_ok_[nd.a];
        e = nd.min == 0 || xe;
        if (x == 0) break;
        if (nd.max == kUnbounded) {
          if (nd.min == 0) {
            sz = x + kInstBytes + (xe ? kInstBytes : 0);
          } else {
            sz = sat_add(sat_mul(nd.min, x), kInstBytes);
          }
        } else {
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
  const ClassDag& c = dag(cls);
  auto base = static_cast<std::uint32_t>(prog_.insts.size());
  auto target = [&](std::uint32_t t) { return t == kFinal ? next : base + t; };
  auto state = [&](const Trans* first, const Trans* last) {
    Inst in;
    if (last - first == 1) {
      in.op = Op::kByte;
      in.lo = first->lo;
      in.hi = first->hi;
      in.out = target(first->next);
    } else {
      in.op = Op::kSparse;
      in.arg = static_cast<std::uint32_t>(prog_.trans.size());
      in.n = static_cast<std::uint32_t>(last - first);
      for (const Trans* t = first; t != last; ++t) prog_.trans.push_back({t->lo, t->hi, target(t->next)});
    }
    prog_.insts.push_back(in);
  };
  const Dag& d = c.shared != nullptr ? *c.shared : c.own;
  // A prepared automaton's root is its last state, and is replaced by the class's own.
  const std::uint32_t n = c.shared != nullptr ? d.root : d.states();
  for (std::uint32_t i = 0; i < n; ++i) state(d.trans.data() + d.begin[i], d.trans.data() + d.begin[i + 1]);
  if (c.shared != nullptr) state(c.root.data(), c.root.data() + c.root.size());
  return base + d.root;
}

std::uint32_t Compiler::emit_all() {
  Inst match;
  match.op = Op::kMatch;
  std::uint32_t match_pc = emit(match);

  struct Task {
    std::uint32_t node, next;
    std::uint32_t stage = 0;
    std::uint32_t pc = 0;     // running continuation
    std::uint32_t left = 0;   // optional copies (repeat) or children (concat/alt) left
    std::uint32_t extra = 0;  // mandatory copies left, or a placeholder split
    std::size_t mark = 0;     // alternation: where its branch starts begin in `starts`
  };
  std::vector<Task> stack;
  std::vector<std::uint32_t> starts;
  std::uint32_t ret = 0;
  stack.push_back(Task{h_.root, match_pc});
  while (!stack.empty()) {
    std::size_t ti = stack.size() - 1;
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
        --t.left;
        t.stage = 1;
        stack[ti] = t;
        stack.push_back(Task{h_.kids[nd.a + t.left], t.pc});
        continue;
      }
      case NodeKind::kAlt: {
        if (t.stage == 0) {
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
          t.pc = body;
          t.left = 0;
          t.extra = nd.min - 1;
          t.stage = 3;
        } else if (t.stage == 2) {
          t.pc = emit_split(ret, t.next, nd.greedy);
          t.stage = 3;
        } else if (t.stage == 4) {
          t.pc = ret;
          t.stage = 3;
        }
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
          first_ok = false;
          break;
        case Op::kByte:
          anchored = false;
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
      only_bytes = false;
    } else if (nd.kind != NodeKind::kEmpty) {
      only_bytes = false;
      break;
    }
  }
  prog_.literal_only = only_bytes && !prefix.empty();
  prog_.prefix = std::move(prefix);
  if (!prog_.literal_only) find_run();
}

// A counted ASCII class on the pattern's main line ([0-9a-fA-F]{64}) is a run of bytes
// every match holds, a bounded distance after its start: the searches skip text that
// has no such run, where a pattern without literals would have nothing to skip by.
void Compiler::find_run() {
  // Runs shorter than this hardly ever let a search skip anything.
  constexpr std::uint32_t kMinRun = 8;
  const std::size_t n = h_.nodes.size();
  // The most bytes each node can match (kHuge: no bound); children come first.
  std::vector<std::uint64_t> most(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const Node& nd = h_.nodes[i];
    std::uint64_t m = 0;
    switch (nd.kind) {
      case NodeKind::kEmpty:
      case NodeKind::kLook:
        break;
      case NodeKind::kBytes:
        m = nd.b;
        break;
      case NodeKind::kClass: {
        const char32_t top = h_.classes[nd.a].max_value();
        m = top < 0x80 ? 1 : top < 0x800 ? 2 : top < 0x10000 ? 3 : 4;
        break;
      }
      case NodeKind::kConcat:
        for (std::uint32_t k = 0; k < nd.b; ++k) m = sat_add(m, most[h_.kids[nd.a + k]]);
        break;
      case NodeKind::kAlt:
        for (std::uint32_t k = 0; k < nd.b; ++k) m = std::max(m, most[h_.kids[nd.a + k]]);
        break;
      case NodeKind::kRepeat:
        m = nd.max == kUnbounded ? (most[nd.a] == 0 ? 0 : kHuge) : sat_mul(most[nd.a], nd.max);
        break;
    }
    most[i] = m;
  }
  // The pieces every match passes through in order: the top-level sequence, flattened.
  std::uint64_t lead = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> walk{{h_.root, 0}};
  while (!walk.empty() && lead < kHuge) {
    auto [node, k] = walk.back();
    const Node& nd = h_.nodes[node];
    if (nd.kind == NodeKind::kConcat) {
      if (k == nd.b) {
        walk.pop_back();
      } else {
        walk.back().second++;
        walk.push_back({h_.kids[nd.a + k], 0});
      }
      continue;
    }
    walk.pop_back();
    if (nd.kind == NodeKind::kRepeat && nd.min >= kMinRun && nd.min > prog_.run_len &&
        h_.nodes[nd.a].kind == NodeKind::kClass) {
      const RangeSet& cls = h_.classes[h_.nodes[nd.a].a];
      // Each member one byte long, so min members are min consecutive bytes.
      if (!cls.empty() && cls.max_value() < 0x80 && lead <= 0xFFFFFFFFu) {
        prog_.run_len = nd.min;
        prog_.run_lead = static_cast<std::uint32_t>(lead);
        prog_.run_bytes = {};
        for (const Range& r : cls.ranges()) {
          for (char32_t c = r.lo; c <= r.hi; ++c) prog_.run_bytes[c] = true;
        }
      }
    }
    lead = sat_add(lead, most[node]);
  }
}

std::variant<Program, SizeLimitExceeded> Compiler::run() {
  if (!measure()) return SizeLimitExceeded{};
  std::uint64_t total = sat_add(size_[h_.root], kInstBytes);
  if (total > kSizeLimit) return SizeLimitExceeded{};
  prog_.size_bytes = static_cast<std::size_t>(total);
  prog_.start = emit_all();
  analyze();
  return std::move(prog_);
}

}  // namespace

std::variant<Program, SizeLimitExceeded> compile_program(const Hir& hir, bool use_prepared_classes) {
  return Compiler(hir, use_prepared_classes).run();
}

void offer_named_class(const RangeSet& set) { PreparedClasses::instance().offer(set); }

}  // namespace korlo::regex
