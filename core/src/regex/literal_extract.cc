// Required literals of a pattern, read off its translated syntax tree: what the engine
// will match, not a second reading of the pattern text, so case folding, escapes and
// flags are exactly the engine's.
#include <algorithm>
#include <limits>
#include <optional>
#include <utility>
#include <variant>

#include "regex/byte_frequency.h"
#include "regex/hir.h"
#include "regex/literal_scan.h"
#include "regex/parse.h"
#include "text/text.h"

namespace korlo::regex {
namespace {

using Set = std::vector<Literal>;

// An exact set is every string a piece can match, as far as its literal text goes
// (assertions count as empty, case-blind letters as either case); kept while it is this
// small.
constexpr std::size_t kMaxSet = 32;
// Classes with up to this many members (a letter with its other case counting once)
// are spelled out as alternatives.
constexpr std::size_t kMaxClassSpell = 8;
constexpr std::size_t kMaxLen = LiteralScan::kMaxLiteral;
// Bytes of literals built or weighed before giving up on a pattern: the walk stays
// linear in the tree however hostile its shape.
constexpr std::uint64_t kWorkBudget = std::uint64_t{1} << 26;
// What one more alternative costs a scan beyond the chance of its occurring.
constexpr double kPerLiteral = 1e-7;
constexpr double kUnknown = std::numeric_limits<double>::infinity();

struct Info {
  bool exact_known = false;
  Set exact;
  Set required;  // every match contains one of these; empty: none known
  double required_cost = kUnknown;
};

Info exactly(Set s) {
  Info i;
  i.exact_known = true;
  i.exact = std::move(s);
  return i;
}

// The chance that a text position starts the literal, taking bytes as independent. That
// undervalues common words, but it ranks a longer literal above its own part, and few
// rare bytes above many common ones.
double literal_cost(const Literal& l) {
  double p = 1.0;
  for (char c : l.bytes) p *= byte_chance(static_cast<unsigned char>(c), l.ignore_case);
  return p + kPerLiteral;
}

class Extractor {
 public:
  explicit Extractor(const Hir& h) : h_(h) {}

  std::vector<Literal> run() {
    std::optional<Info> root = walk();
    if (!root) return {};
    auto [set, set_cost] = best_required(*root);
    if (set_cost == kUnknown) return {};
    for (Literal& l : set) {
      if (l.ignore_case) {
        for (char& c : l.bytes) c = static_cast<char>(ascii_fold(static_cast<unsigned char>(c)));
      }
    }
    normalize(set);
    return set;
  }

 private:
  // A composite node being read: its children are taken one at a time, as they finish,
  // so that no child's result outlives the step that uses it.
  struct Frame {
    explicit Frame(std::uint32_t n) : node(n) {}
    std::uint32_t node;
    std::uint32_t next = 0;
    // kConcat: the product of the exact children since the last break, and the run of
    // children that are exactly one string.
    Set run{Literal{}};
    Literal single;
    bool all_exact = true;
    Set best;
    double best_cost = kUnknown;
    // kAlt: unions of the children's exact and required sets.
    bool alt_exact = true;
    bool alt_required = true;
    Set alt_exact_set, alt_required_set;
    // kRepeat
    Info child;
  };

  std::optional<Info> walk() {
    std::vector<Frame> stack;
    std::optional<Info> done;
    auto enter = [&](std::uint32_t n) {
      const Node& nd = h_.nodes[n];
      if (nd.kind == NodeKind::kConcat || nd.kind == NodeKind::kAlt || nd.kind == NodeKind::kRepeat) {
        stack.emplace_back(n);
      } else {
        done = leaf(nd);
      }
    };
    enter(h_.root);
    while (true) {
      if (over_budget()) return std::nullopt;
      if (done) {
        if (stack.empty()) return done;
        absorb(stack.back(), std::move(*done));
        done.reset();
        continue;
      }
      Frame& f = stack.back();
      const Node& nd = h_.nodes[f.node];
      const std::uint32_t kids = nd.kind == NodeKind::kRepeat ? 1 : nd.b;
      if (f.next < kids) {
        std::uint32_t child = nd.kind == NodeKind::kRepeat ? nd.a : h_.kids[nd.a + f.next];
        ++f.next;
        enter(child);
        continue;
      }
      done = finish(f);
      stack.pop_back();
    }
  }

  Info leaf(const Node& nd) {
    switch (nd.kind) {
      case NodeKind::kEmpty:
      case NodeKind::kLook:
        return exactly({Literal{}});
      case NodeKind::kBytes: {
        std::string bytes = h_.bytes.substr(nd.a, nd.b);
        if (bytes.size() <= kMaxLen) return exactly({Literal{std::move(bytes), false}});
        Info i;
        bytes.resize(kMaxLen);
        i.required = {Literal{std::move(bytes), false}};
        i.required_cost = cost(i.required);
        return i;
      }
      case NodeKind::kClass:
        return spell(h_.classes[nd.a]);
      default:
        return Info{};
    }
  }

  // A small class as its members' UTF-8 forms; a letter present in both cases is one
  // case-blind alternative.
  Info spell(const RangeSet& set) {
    if (set.count() > 2 * kMaxClassSpell) return Info{};
    Set out;
    for (const Range& r : set.ranges()) {
      for (char32_t c = r.lo; c <= r.hi; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;  // no UTF-8 form; the engine skips them too
        if (c < 0x80 && is_ascii_upper(static_cast<unsigned char>(c)) && set.contains(c + 32)) continue;
        Literal l;
        if (c < 0x80 && is_ascii_lower(static_cast<unsigned char>(c)) && set.contains(c - 32)) {
          l.ignore_case = true;
        }
        text::append_utf8(l.bytes, c);
        out.push_back(std::move(l));
      }
    }
    if (out.size() > kMaxClassSpell) return Info{};
    return exactly(std::move(out));
  }

  void absorb(Frame& f, Info c) {
    const Node& nd = h_.nodes[f.node];
    if (nd.kind == NodeKind::kRepeat) {
      f.child = std::move(c);
    } else if (nd.kind == NodeKind::kAlt) {
      absorb_alt(f, c);
    } else {
      absorb_concat(f, c);
    }
  }

  void absorb_concat(Frame& f, Info& c) {
    if (c.exact_known && fits(f.run, c.exact)) {
      f.run = product(f.run, c.exact);
    } else {
      consider(f, f.run);
      f.all_exact = false;
      f.run = c.exact_known ? c.exact : Set{Literal{}};
    }
    if (c.exact_known && c.exact.size() == 1) {
      if (f.single.bytes.size() + c.exact[0].bytes.size() > kMaxLen) {
        consider(f, {f.single});
        f.single = Literal{};
      }
      f.single.bytes += c.exact[0].bytes;
      f.single.ignore_case = f.single.ignore_case || c.exact[0].ignore_case;
    } else {
      consider(f, {f.single});
      f.single = Literal{};
    }
    auto [set, set_cost] = best_required(c);
    if (set_cost < f.best_cost) {
      f.best = std::move(set);
      f.best_cost = set_cost;
    }
  }

  void absorb_alt(Frame& f, Info& c) {
    if (c.exact_known && c.exact.empty()) return;  // a branch that matches nothing adds nothing
    if (f.alt_exact && c.exact_known && f.alt_exact_set.size() + c.exact.size() <= kMaxSet) {
      f.alt_exact_set.insert(f.alt_exact_set.end(), c.exact.begin(), c.exact.end());
    } else {
      f.alt_exact = false;
      f.alt_exact_set.clear();
    }
    auto [set, set_cost] = best_required(c);
    if (f.alt_required && set_cost != kUnknown && f.alt_required_set.size() + set.size() <= kMaxSet) {
      f.alt_required_set.insert(f.alt_required_set.end(), set.begin(), set.end());
    } else {
      f.alt_required = false;
      f.alt_required_set.clear();
    }
  }

  Info finish(Frame& f) {
    const Node& nd = h_.nodes[f.node];
    if (nd.kind == NodeKind::kConcat) {
      consider(f, f.run);
      consider(f, {f.single});
      Info i;
      i.exact_known = f.all_exact;
      if (f.all_exact) i.exact = std::move(f.run);
      i.required = std::move(f.best);
      i.required_cost = f.best_cost;
      return i;
    }
    if (nd.kind == NodeKind::kAlt) {
      Info i;
      if (f.alt_exact) {
        normalize(f.alt_exact_set);
        i = exactly(std::move(f.alt_exact_set));
      }
      if (f.alt_required) {
        normalize(f.alt_required_set);
        i.required_cost = cost(f.alt_required_set);
        i.required = std::move(f.alt_required_set);
      }
      return i;
    }
    return finish_repeat(nd, f.child);
  }

  Info finish_repeat(const Node& nd, Info& c) {
    if (nd.max == 0) return exactly({Literal{}});
    if (nd.min == 0) {
      if (nd.max == 1 && c.exact_known && c.exact.size() < kMaxSet) {
        c.exact.push_back(Literal{});
        normalize(c.exact);
        return exactly(std::move(c.exact));
      }
      return Info{};
    }
    Info i;
    auto [set, set_cost] = best_required(c);
    i.required = std::move(set);
    i.required_cost = set_cost;
    if (!c.exact_known) return i;
    if (c.exact.empty()) return exactly({});  // the child matches nothing
    if (std::all_of(c.exact.begin(), c.exact.end(), [](const Literal& l) { return l.bytes.empty(); })) {
      return exactly({Literal{}});  // only the empty string, however often
    }
    // Every match holds `min` copies in a row; as many as fit make a literal. Each copy
    // adds a byte, so this stops within kMaxLen rounds.
    Set power{Literal{}};
    std::uint32_t copies = 0;
    while (copies < nd.min && fits(power, c.exact)) {
      power = product(power, c.exact);
      ++copies;
    }
    if (copies == nd.min && nd.max == nd.min) {
      i.exact_known = true;
      i.exact = power;
    }
    double power_cost = usable(power) ? cost(power) : kUnknown;
    if (power_cost < i.required_cost) {
      i.required = std::move(power);
      i.required_cost = power_cost;
    }
    return i;
  }

  // The better of the known required set and the exact set, when that has no empty string.
  std::pair<Set, double> best_required(const Info& i) {
    double exact_cost = i.exact_known && usable(i.exact) ? cost(i.exact) : kUnknown;
    if (exact_cost < i.required_cost) return {i.exact, exact_cost};
    return {i.required, i.required_cost};
  }

  void consider(Frame& f, const Set& s) {
    if (!usable(s)) return;
    double c = cost(s);
    if (c < f.best_cost) {
      f.best = s;
      f.best_cost = c;
    }
  }

  static bool usable(const Set& s) {
    return !s.empty() && std::none_of(s.begin(), s.end(), [](const Literal& l) { return l.bytes.empty(); });
  }

  static bool fits(const Set& a, const Set& b) {
    if (a.size() * b.size() > kMaxSet) return false;
    std::size_t la = 0, lb = 0;
    for (const Literal& l : a) la = std::max(la, l.bytes.size());
    for (const Literal& l : b) lb = std::max(lb, l.bytes.size());
    return la + lb <= kMaxLen;
  }

  Set product(const Set& a, const Set& b) {
    Set out;
    out.reserve(a.size() * b.size());
    for (const Literal& x : a) {
      for (const Literal& y : b) {
        out.push_back(Literal{x.bytes + y.bytes, x.ignore_case || y.ignore_case});
        work_ += out.back().bytes.size() + 1;
      }
    }
    normalize(out);
    return out;
  }

  double cost(const Set& s) {
    double c = 0;
    for (const Literal& l : s) {
      work_ += 3 * l.bytes.size() + 1;
      c += literal_cost(l);
    }
    return c;
  }

  // Sorted and without repeats; a case-blind literal covers the same bytes matched exactly.
  static void normalize(Set& s) {
    auto key = [](const Literal& l) {
      std::string k = l.bytes;
      if (l.ignore_case) {
        for (char& c : k) c = static_cast<char>(ascii_fold(static_cast<unsigned char>(c)));
      }
      return k;
    };
    std::sort(s.begin(), s.end(), [](const Literal& a, const Literal& b) {
      return a.bytes != b.bytes ? a.bytes < b.bytes : a.ignore_case > b.ignore_case;
    });
    s.erase(std::unique(s.begin(), s.end(),
                        [](const Literal& a, const Literal& b) { return a.bytes == b.bytes; }),
            s.end());
    if (std::none_of(s.begin(), s.end(), [](const Literal& l) { return l.ignore_case; })) return;
    // Drop what a case-blind literal already covers.
    std::vector<std::string> blind;
    for (const Literal& l : s) {
      if (l.ignore_case) blind.push_back(key(l));
    }
    std::sort(blind.begin(), blind.end());
    s.erase(std::remove_if(s.begin(), s.end(),
                           [&](const Literal& l) {
                             return !l.ignore_case && std::binary_search(blind.begin(), blind.end(), key(Literal{l.bytes, true}));
                           }),
            s.end());
  }

  bool over_budget() const { return work_ > kWorkBudget; }

  const Hir& h_;
  std::uint64_t work_ = 0;
};

}  // namespace

std::vector<Literal> required_literals(std::string_view pattern) {
  auto parsed = parse(pattern);
  if (!std::holds_alternative<Hir>(parsed)) return {};
  return Extractor(std::get<Hir>(parsed)).run();
}

}  // namespace korlo::regex
