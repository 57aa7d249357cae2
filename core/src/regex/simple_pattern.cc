// The quick reading: one recursive descent over a short ASCII pattern, nesting bounded.
// It admits only forms whose meaning is plain, and refuses anything else (the full parse
// then decides, errors included), so whatever it admits, the full parse admits too.
#include "regex/simple_pattern.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <string>
#include <utility>

#include "regex/parse.h"
#include "regex/program.h"

namespace korlo::regex {
namespace {

constexpr std::size_t kMaxPattern = 1024;
constexpr int kMaxDepth = 16;
constexpr std::uint32_t kMaxCount = 1000;
constexpr std::size_t kMaxLiteral = LiteralScan::kMaxLiteral;
constexpr std::size_t kMaxAlternatives = 16;
constexpr std::uint64_t kHuge = std::uint64_t{1} << 62;

std::uint64_t add(std::uint64_t a, std::uint64_t b) { return std::min(kHuge, a + b); }
std::uint64_t mul(std::uint64_t a, std::uint64_t b) { return b != 0 && a > kHuge / b ? kHuge : a * b; }

bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_printable(char c) { return c >= 0x20 && c <= 0x7E; }
// Punctuation that stands for itself after a backslash ('<' and '>' are word boundaries).
bool escaped_punct(char c) { return is_printable(c) && !is_alnum(c) && c != '<' && c != '>'; }

// The bits lo to hi (lo <= hi < 128) set, a word at a time.
std::bitset<128> ascii_range(unsigned lo, unsigned hi) {
  auto word = [&](unsigned base) -> std::uint64_t {
    if (hi < base || lo > base + 63) return 0;
    const unsigned a = std::max(lo, base) - base, b = std::min(hi, base + 63) - base;
    return (b == 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (b + 1)) - 1) & (~std::uint64_t{0} << a);
  };
  return std::bitset<128>(word(64)) << 64 | std::bitset<128>(word(0));
}

// A literal of at most kMaxLiteral bytes, held in place.
struct Lit {
  std::array<char, kMaxLiteral> b{};
  std::uint8_t n = 0;
  std::string_view view() const { return {b.data(), n}; }
  // Appends `t`; false (having appended what fits) when it does not fit.
  bool append(std::string_view t) {
    const std::size_t k = std::min(t.size(), kMaxLiteral - n);
    std::copy_n(t.data(), k, b.data() + n);
    n = static_cast<std::uint8_t>(n + k);
    return k == t.size();
  }
};

// A list of literals held in place while it is short, as it almost always is, and on the
// heap once it grows past N. Contiguous either way.
template <std::size_t N>
class LitList {
 public:
  std::size_t size() const { return n_; }
  Lit* begin() { return data(); }
  Lit* end() { return data() + n_; }
  const Lit& operator[](std::size_t i) const { return data()[i]; }
  void push_back(const Lit& l) {
    if (n_ < N) {
      in_place_[n_++] = l;
      return;
    }
    if (heap_.empty()) heap_.assign(in_place_.begin(), in_place_.end());
    heap_.push_back(l);
    ++n_;
  }
  // Keeps the first k.
  void cut(std::size_t k) {
    n_ = k;
    if (!heap_.empty()) {
      heap_.resize(k);
      if (k <= N) {
        std::copy(heap_.begin(), heap_.end(), in_place_.begin());
        heap_.clear();
      }
    }
  }

 private:
  Lit* data() { return heap_.empty() ? in_place_.data() : heap_.data(); }
  const Lit* data() const { return heap_.empty() ? in_place_.data() : heap_.data(); }

  std::array<Lit, N> in_place_;
  std::vector<Lit> heap_;
  std::size_t n_ = 0;
};

// A range of literals in the reader's arena.
struct Lits {
  std::uint32_t begin = 0, count = 0;
  bool empty() const { return count == 0; }
};

// What a piece of the pattern is known to match. Plain data: pieces are copied freely.
struct Piece {
  bool exact = false;             // exactly `text` (assertions count as empty)
  Lit text;
  Lits req;                       // every match contains one of these; empty: none known
  std::uint64_t size = 0;         // bound of its compiled size
  bool empty_ok = false;          // may match the empty string
  bool ascii_class = false;       // one character of `run_bytes`, all ASCII
  std::uint32_t run_len = 0;      // every match holds this many bytes of `run_bytes` in a row
  std::bitset<128> run_bytes;
};

// Runs shorter than this are too common in text to be worth looking for.
constexpr std::uint32_t kMinRun = 8;

// Under case folding 'k' and 's' also match U+212A and U+017F, which a case-blind ASCII
// literal does not see. Inside a literal's text they stand as these marks (never pattern
// text, which is printable) and are spelled out in each form when the literals are given.
constexpr char kFoldedK = '\x01';
constexpr char kFoldedS = '\x02';
// A literal given is a stretch of its text with at most this many marks, spelled out in
// every combination of their forms: at most 4 literals for one.
constexpr std::size_t kMaxMarks = 2;

// Appends to `out` the literals that every text matching the folded literal `l` contains:
// the longest stretch of it with at most kMaxMarks marks, in every combination of their
// forms, each cut to kMaxLiteral bytes (what a match contains, it contains the start of).
void spell_out(const Lit& l, std::vector<Literal>& out) {
  auto marked = [&](std::size_t i) { return l.b[i] == kFoldedK || l.b[i] == kFoldedS; };
  std::size_t marks = 0;
  for (std::size_t i = 0; i < l.n; ++i) marks += marked(i);
  std::size_t best = 0, best_n = l.n, in_best = marks;
  if (marks > kMaxMarks) {
    best_n = 0;
    std::size_t from = 0, window = 0;
    for (std::size_t to = 0; to < l.n; ++to) {
      window += marked(to);
      while (window > kMaxMarks) window -= marked(from++);
      if (to + 1 - from > best_n) best = from, best_n = to + 1 - from;
    }
    in_best = 0;
    for (std::size_t i = best; i < best + best_n; ++i) in_best += marked(i);
  }
  // Form f spells the j-th mark of the stretch in its non-ASCII form when bit j of f is set.
  for (std::size_t f = 0; f < (std::size_t{1} << in_best); ++f) {
    std::array<char, kMaxLiteral + 3> form;  // room for a last character of three bytes
    std::size_t len = 0, j = 0;
    for (std::size_t i = best; i < best + best_n && len < kMaxLiteral; ++i) {
      const char c = l.b[i];
      if (!marked(i)) {
        form[len++] = c;
      } else if ((f >> j++ & 1) == 0) {
        form[len++] = c == kFoldedK ? 'k' : 's';
      } else {
        const std::string_view wide = c == kFoldedK ? "\xE2\x84\xAA" : "\xC5\xBF";  // U+212A, U+017F
        std::copy(wide.begin(), wide.end(), form.begin() + static_cast<std::ptrdiff_t>(len));
        len += wide.size();
      }
    }
    const std::string_view text(form.data(), std::min(len, kMaxLiteral));
    const bool seen = std::any_of(out.begin(), out.end(), [&](const Literal& x) { return x.ignore_case && x.bytes == text; });
    if (!seen) out.push_back(Literal{std::string(text), true});
  }
}

class Reader {
 public:
  Reader(std::string_view p, bool fold) : p_(p), fold_(fold) {}

  bool alternation(int depth, Piece& out) {
    if (depth > kMaxDepth) return false;
    if (!concatenation(depth, out)) return false;
    if (at_end() || p_[i_] != '|') return true;
    LitList<16> gathered;  // the branches' literals
    bool known = gather(out, gathered);
    std::uint64_t size = out.size;
    bool empty_ok = out.empty_ok;
    std::size_t branches = 1;
    while (!at_end() && p_[i_] == '|') {
      ++i_;
      Piece b;
      if (!concatenation(depth, b)) return false;
      known = known && gather(b, gathered);
      size = add(size, b.size);
      empty_ok = empty_ok || b.empty_ok;
      ++branches;
    }
    out = Piece{};
    out.size = add(size, kInstBytes * (branches - 1));
    out.empty_ok = empty_ok;
    if (known) {
      std::sort(gathered.begin(), gathered.end(), [](const Lit& a, const Lit& b) { return a.view() < b.view(); });
      gathered.cut(static_cast<std::size_t>(
          std::unique(gathered.begin(), gathered.end(), [](const Lit& a, const Lit& b) { return a.view() == b.view(); }) -
          gathered.begin()));
      if (gathered.size() <= kMaxAlternatives) {
        out.req = Lits{static_cast<std::uint32_t>(arena_.size()), static_cast<std::uint32_t>(gathered.size())};
        for (const Lit& l : gathered) arena_.push_back(l);
      }
    }
    return true;
  }

  bool at_end() const { return i_ >= p_.size(); }
  // Something read can match '\n' or '\r', or anchors at a text's start or end.
  bool sees_line_ends() const { return line_ends_; }

  // The literals of `p` that every match of it contains.
  std::vector<Literal> literals_of(const Piece& p) const {
    std::vector<Literal> out;
    auto give = [&](const Lit& l) {
      if (fold_) {
        spell_out(l, out);
      } else {
        out.push_back(Literal{std::string(l.view()), false});
      }
    };
    if (p.exact) {
      if (p.text.n != 0) give(p.text);
      return out;
    }
    // A folded literal is spelled out in up to four forms.
    out.reserve(p.req.count * (fold_ ? std::size_t{1} << kMaxMarks : 1));
    for (std::uint32_t k = 0; k < p.req.count; ++k) give(arena_[p.req.begin + k]);
    return out;
  }

 private:
  // The literals a piece gives when it must occur: its exact text, or what it requires.
  Lits required_of(const Piece& p) {
    if (!p.exact) return p.req;
    if (p.text.n == 0) return {};
    arena_.push_back(p.text);
    return Lits{static_cast<std::uint32_t>(arena_.size() - 1), 1};
  }

  // Appends a branch's literals to `to`; false when it has none.
  template <std::size_t N>
  bool gather(const Piece& b, LitList<N>& to) const {
    if (b.exact) {
      if (b.text.n == 0) return false;
      to.push_back(b.text);
      return true;
    }
    if (b.req.empty()) return false;
    for (std::uint32_t k = 0; k < b.req.count; ++k) to.push_back(arena_[b.req.begin + k]);
    return true;
  }

  std::size_t shortest(Lits l) const {
    std::size_t n = kMaxLiteral;
    for (std::uint32_t k = 0; k < l.count; ++k) n = std::min<std::size_t>(n, arena_[l.begin + k].n);
    return n;
  }

  // The better of two literal sets for screening: longer shortest member, then fewer members.
  bool better(Lits a, Lits b) const {
    if (a.empty()) return false;
    if (b.empty()) return true;
    const std::size_t sa = shortest(a), sb = shortest(b);
    return sa != sb ? sa > sb : a.count < b.count;
  }

  // The same for a set of one literal, `a`, not empty.
  bool better(const Lit& a, Lits b) const {
    if (b.empty()) return true;
    const std::size_t sb = shortest(b);
    return a.n != sb ? a.n > sb : b.count > 1;
  }

  bool concatenation(int depth, Piece& out) {
    out = Piece{};
    out.exact = true;
    out.empty_ok = true;
    Lit run;
    bool run_full = false;  // the run reached the longest literal kept; later text is dropped
    bool any = false;
    auto close_run = [&] {
      if (run.n != 0 && better(run, out.req)) {
        arena_.push_back(run);
        out.req = Lits{static_cast<std::uint32_t>(arena_.size() - 1), 1};
      }
      run.n = 0;
      run_full = false;
    };
    auto extend = [&](std::string_view t) {
      if (!run_full) run_full = !run.append(t) || run.n == kMaxLiteral;
      if (out.exact && !out.text.append(t)) out.exact = false;
    };
    while (!at_end() && p_[i_] != '|' && p_[i_] != ')') {
      // The commonest case first: a run of unescaped characters standing for themselves,
      // taken at once but for a last one that is repeated (read below as a piece).
      std::size_t end = i_;
      while (end < p_.size() && plain_byte(p_[end])) ++end;
      if (end > i_ && quantifier_at(end)) --end;
      if (end > i_) {
        const std::size_t len = end - i_;
        any = true;
        out.ascii_class = false;
        out.empty_ok = false;
        if (!fold_) {
          out.size = add(out.size, mul(kInstBytes, len));
          extend(p_.substr(i_, len));
        } else {
          // Only the first kMaxLiteral + 1 characters can tell in a literal, and whether
          // there are more.
          std::array<char, kMaxLiteral + 1> text;
          const std::size_t kept = std::min(len, text.size());
          std::size_t letters = 0;
          for (std::size_t j = 0; j < len; ++j) letters += is_letter(p_[i_ + j]);
          for (std::size_t j = 0; j < kept; ++j) text[j] = text_of(p_[i_ + j]);
          out.size = add(out.size, add(mul(kFoldedLetterBound, letters), mul(kInstBytes, len - letters)));
          extend(std::string_view(text.data(), kept));
        }
        i_ = end;
        continue;
      }
      // Then one escaped character standing for itself, not repeated.
      char c = 0;
      const std::size_t width = plain_char(c);
      if (width != 0 && !quantifier_at(i_ + width)) {
        i_ += width;
        any = true;
        out.ascii_class = false;
        out.size = add(out.size, fold_ && is_letter(c) ? kFoldedLetterBound : kInstBytes);
        out.empty_ok = false;
        const char t = text_of(c);
        extend(std::string_view(&t, 1));
        continue;
      }
      Piece piece;
      if (!repetition(depth, piece)) return false;
      const bool any_before = any;
      any = true;
      out.size = add(out.size, piece.size);
      out.empty_ok = out.empty_ok && piece.empty_ok;
      if (piece.exact) {
        extend(piece.text.view());
      } else {
        out.exact = false;
        close_run();
        if (better(piece.req, out.req)) out.req = piece.req;
      }
      if (piece.run_len > out.run_len || (!any_before && piece.ascii_class)) {
        out.run_len = piece.run_len;
        out.run_bytes = piece.run_bytes;
      }
      // A lone class stays one: (?:[a-f]){8} is a run as [a-f]{8} is.
      out.ascii_class = !any_before && piece.ascii_class;
    }
    // An empty branch or group is valid, but left to the full parse.
    if (!any) return false;
    close_run();
    if (!out.exact) out.text.n = 0;
    return true;
  }

  bool repetition(int depth, Piece& out) {
    bool is_look = false;
    if (!atom(depth, out, is_look)) return false;
    if (at_end()) return true;
    std::uint32_t min = 0, max = 0;
    const char c = p_[i_];
    if (c == '*') {
      min = 0, max = kUnbounded;
      ++i_;
    } else if (c == '+') {
      min = 1, max = kUnbounded;
      ++i_;
    } else if (c == '?') {
      min = 0, max = 1;
      ++i_;
    } else if (c == '{') {
      ++i_;
      if (!number(min)) return false;
      max = min;
      if (!at_end() && p_[i_] == ',') {
        ++i_;
        max = kUnbounded;
        if (!at_end() && p_[i_] != '}' && !number(max)) return false;
      }
      if (at_end() || p_[i_] != '}' || min > max) return false;
      ++i_;
    } else {
      return true;
    }
    if (is_look) return false;
    if (!at_end() && p_[i_] == '?') ++i_;  // lazy
    // A repetition of a repetition is valid, but left to the full parse.
    if (!at_end() && (p_[i_] == '*' || p_[i_] == '+' || p_[i_] == '?' || p_[i_] == '{')) return false;

    Piece r;
    const std::uint64_t x = out.size;
    if (max == kUnbounded) {
      r.size = min == 0 ? add(x, 2 * kInstBytes) : add(mul(min, x), kInstBytes);
    } else {
      r.size = add(mul(min, x), mul(max - min, add(x, kInstBytes)));
    }
    r.empty_ok = min == 0 || out.empty_ok;
    if (min >= 1) {
      r.run_len = out.ascii_class ? std::max<std::uint32_t>(min, out.run_len) : out.run_len;
      r.run_bytes = out.run_bytes;
    }
    if (min == max && out.exact && std::size_t{out.text.n} * min <= kMaxLiteral) {
      r.exact = true;
      for (std::uint32_t k = 0; k < min; ++k) r.text.append(out.text.view());
    } else if (min >= 1) {
      r.req = required_of(out);
    }
    out = r;
    return true;
  }

  // A character that stands for itself unescaped: printable, and not one that means more.
  static bool plain_byte(char x) {
    switch (x) {
      case '(': case ')': case '|': case '[': case '.': case '^': case '$': case '*': case '+': case '?': case '{':
      case '\\':
        return false;
      default:
        return is_printable(x);
    }
  }

  bool quantifier_at(std::size_t at) const {
    return at < p_.size() && (p_[at] == '*' || p_[at] == '+' || p_[at] == '?' || p_[at] == '{');
  }

  // The width of a literal character or escaped punctuation at the reading position, with
  // the character in `c`; 0 for anything else.
  std::size_t plain_char(char& c) const {
    const char x = p_[i_];
    if (x == '\\') {
      if (i_ + 1 < p_.size() && escaped_punct(p_[i_ + 1])) {
        c = p_[i_ + 1];
        return 2;
      }
      return 0;
    }
    if (!plain_byte(x)) return 0;
    c = x;
    return 1;
  }

  // Up to four digits, at most kMaxCount.
  bool number(std::uint32_t& v) {
    v = 0;
    std::size_t digits = 0;
    while (!at_end() && p_[i_] >= '0' && p_[i_] <= '9') {
      if (++digits > 4) return false;
      v = v * 10 + static_cast<std::uint32_t>(p_[i_] - '0');
      ++i_;
    }
    return digits > 0 && v <= kMaxCount;
  }

  // How the character `c` stands in a literal's text: itself, or a mark under folding.
  char text_of(char c) const {
    if (fold_ && (c | 0x20) == 'k') return kFoldedK;
    if (fold_ && (c | 0x20) == 's') return kFoldedS;
    return c;
  }

  void literal(char c, Piece& out) {
    out.size = fold_ && is_letter(c) ? kFoldedLetterBound : kInstBytes;
    out.exact = true;
    const char t = text_of(c);
    out.text.append(std::string_view(&t, 1));
  }

  bool atom(int depth, Piece& out, bool& is_look) {
    out = Piece{};
    const char c = p_[i_];
    switch (c) {
      case '(': {
        ++i_;
        if (!at_end() && p_[i_] == '?') {
          if (i_ + 1 >= p_.size() || p_[i_ + 1] != ':') return false;
          i_ += 2;
        }
        if (!alternation(depth + 1, out)) return false;
        if (at_end() || p_[i_] != ')') return false;
        ++i_;
        return true;
      }
      case '[':
        return bracket(out);
      case '.':
        ++i_;
        out.size = kWideClassBound;
        line_ends_ = true;  // '.' matches '\r'
        return true;
      case '^':
      case '$':
        ++i_;
        line_ends_ = true;
        return look(out, is_look);
      case '\\':
        return escape(out, is_look);
      case ')': case '|': case '*': case '+': case '?': case '{':
        return false;
      default:
        if (!is_printable(c)) return false;
        ++i_;
        literal(c, out);
        return true;
    }
  }

  bool look(Piece& out, bool& is_look) {
    is_look = true;
    out.exact = true;
    out.empty_ok = true;
    out.size = kInstBytes;
    return true;
  }

  bool escape(Piece& out, bool& is_look) {
    if (i_ + 1 >= p_.size()) return false;
    const char c = p_[i_ + 1];
    i_ += 2;
    if (escaped_punct(c)) {
      literal(c, out);
      return true;
    }
    line_ends_ = line_ends_ || escape_matches_line_end(c);
    if (is_perl_class(c)) {
      out.size = kWideClassBound;
      return true;
    }
    if (control_escape(c) != 0) {
      out.size = kInstBytes;
      return true;
    }
    switch (c) {
      case 'b':
        // "\b{" opens a special boundary or a repetition of \b: left to the full parse.
        if (!at_end() && p_[i_] == '{') return false;
        return look(out, is_look);
      case 'B':
        return look(out, is_look);
      case 'A': case 'z':
        line_ends_ = true;
        return look(out, is_look);
      default:
        return false;
    }
  }

  // One member of a bracket that can bound a range: a printable character standing for
  // itself.
  static bool plain_member(char c) {
    return is_printable(c) && c != '\\' && c != '[' && c != ']' && c != '-' && c != '&' && c != '~';
  }

  bool bracket(Piece& out) {
    ++i_;
    bool wide = fold_;
    if (!at_end() && p_[i_] == '^') {
      wide = true;
      line_ends_ = true;
      ++i_;
    }
    std::bitset<128> set;
    std::size_t members = 0;
    if (!at_end() && p_[i_] == '-') {
      set.set('-');
      ++members;
      ++i_;
    }
    for (;;) {
      if (at_end()) return false;
      const char c = p_[i_];
      if (c == ']') {
        if (members == 0) return false;
        ++i_;
        break;
      }
      if (c == '-') {
        // Only a '-' just before the closing bracket stands for itself.
        if (i_ + 1 >= p_.size() || p_[i_ + 1] != ']') return false;
        set.set('-');
        ++members;
        ++i_;
        continue;
      }
      if (c == '\\') {
        if (i_ + 1 >= p_.size()) return false;
        const char e = p_[i_ + 1];
        i_ += 2;
        line_ends_ = line_ends_ || escape_matches_line_end(e);
        if (is_perl_class(e)) {
          wide = true;
        } else if (escaped_punct(e)) {
          set.set(static_cast<unsigned char>(e));
        } else if (const char control = control_escape(e)) {
          set.set(static_cast<unsigned char>(control));
        } else {
          return false;
        }
        // An escape never bounds a range here.
        if (!at_end() && p_[i_] == '-' && (i_ + 1 >= p_.size() || p_[i_ + 1] != ']')) return false;
        ++members;
        continue;
      }
      if (!plain_member(c) || (c == '^' && members == 0)) return false;
      ++i_;
      char hi = c;
      if (!at_end() && p_[i_] == '-' && i_ + 1 < p_.size() && p_[i_ + 1] != ']') {
        hi = p_[i_ + 1];
        if (!plain_member(hi) || hi < c) return false;
        i_ += 2;
      }
      set |= ascii_range(static_cast<unsigned char>(c), static_cast<unsigned char>(hi));
      ++members;
    }
    out.size = wide ? kWideClassBound : kAsciiClassBound;
    if (!wide) {
      out.ascii_class = true;
      out.run_bytes = set;
    }
    return true;
  }

  static bool is_perl_class(char e) {
    return e == 'd' || e == 's' || e == 'w' || e == 'D' || e == 'S' || e == 'W';
  }

  // Whether the escape `\e` can match '\n' or '\r'.
  static bool escape_matches_line_end(char e) { return e == 's' || e == 'D' || e == 'W' || e == 'n' || e == 'r'; }

  // The character of the escape `\e` for a control character, or 0.
  static char control_escape(char e) {
    switch (e) {
      case 'a': return '\a';
      case 'f': return '\f';
      case 't': return '\t';
      case 'n': return '\n';
      case 'r': return '\r';
      case 'v': return '\v';
      default: return 0;
    }
  }

  std::string_view p_;
  bool fold_;
  std::size_t i_ = 0;
  bool line_ends_ = false;
  LitList<24> arena_;  // literals of the pieces read, referred to by range
};

}  // namespace

bool holds_what_matches_need(std::string_view text, const SimplePattern& s) {
  auto holds = [&](const Literal& l) {
    auto fold = [&](char c) { return l.ignore_case && c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; };
    for (std::size_t i = 0; i + l.bytes.size() <= text.size(); ++i) {
      std::size_t k = 0;
      while (k < l.bytes.size() && fold(text[i + k]) == fold(l.bytes[k])) ++k;
      if (k == l.bytes.size()) return true;
    }
    return false;
  };
  if (!s.literals.empty() && std::none_of(s.literals.begin(), s.literals.end(), holds)) return false;
  std::uint32_t run = 0, longest = 0;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    run = b < 128 && s.run_bytes[b] ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest >= s.run_len;
}

std::optional<SimplePattern> read_simple_pattern(std::string_view pattern) {
  if (pattern.empty() || pattern.size() > kMaxPattern) return std::nullopt;
  bool fold = false;
  if (pattern.starts_with("(?i)")) {
    fold = true;
    pattern.remove_prefix(4);
    if (pattern.empty()) return std::nullopt;
  }
  Reader reader(pattern, fold);
  Piece root;
  if (!reader.alternation(0, root) || !reader.at_end()) return std::nullopt;
  SimplePattern out;
  out.size_bound = add(root.size, kInstBytes);
  if (out.size_bound > kSizeLimit / 2) return std::nullopt;
  out.within_line = !reader.sees_line_ends() && !root.empty_ok;
  if (root.run_len >= kMinRun) {
    out.run_len = root.run_len;
    out.run_bytes = root.run_bytes;
  }
  out.literals = reader.literals_of(root);
  return out;
}

}  // namespace korlo::regex
