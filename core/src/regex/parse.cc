// One pass over the pattern that both parses and translates: flags are applied and
// classes resolved as they are read. Syntax errors stop at once; translation errors
// (unknown property, invalid UTF-8, ...) are held until the end, so a syntax error
// anywhere in the pattern is the one reported, as with a separate parse phase.
#include "regex/parse.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "regex/program.h"
#include "regex/unicode.h"
#include "text/text.h"

namespace korlo::regex {
namespace {

// Messages reported from more than one place share a constant, so the same mistake reads the same
// wherever it is noticed.
constexpr const char* kEscapeEof = "incomplete escape sequence, reached end of pattern prematurely";
constexpr const char* kInvalidUtf8 = "pattern can match invalid UTF-8";
constexpr const char* kUnicodeNotAllowed = "Unicode not allowed here";
constexpr const char* kClassUnclosed = "unclosed character class";
constexpr const char* kRepetitionMissing = "repetition operator missing expression";
constexpr const char* kRepetitionUnclosed = "unclosed counted repetition";
constexpr const char* kGroupUnclosed = "unclosed group";
constexpr const char* kBackreference = "backreferences are not supported";
constexpr const char* kLookAround =
    "look-around, including look-ahead and look-behind, is not supported";

// Class-building work is bounded apart from the program: a pattern whose classes alone
// hold this many bytes of ranges is refused as too large.
constexpr std::size_t kClassBytesLimit = 4 * kSizeLimit;
// Ranges visited while building classes (folding, merging, set operations): a generous
// multiple of what any real pattern needs, and a bound on compile time for any pattern.
constexpr std::uint64_t kClassWorkLimit = std::uint64_t{1} << 25;

// The flags in force at the current position. i folds case, m turns ^ and $ into line anchors, s
// lets the dot match a line feed, U swaps greedy and lazy, x skips white space and comments, and R
// counts a carriage return as a line end. Unicode mode, u, is the only one on at the start.
struct Flags {
  bool i = false, m = false, s = false, U = false, u = true, x = false, R = false;
};

// Stands in a concatenation for a flag-setting group "(?i)", which may not be repeated.
constexpr std::uint32_t kFlagsMarker = 0xFFFFFFFF;

// One open group, or at the bottom of the stack the pattern itself. `concat` collects the nodes of
// the branch being read; at each '|' and at the close it is reduced to one node and moved to
// `alts`.
struct Frame {
  Flags saved;            // restored when the group closes
  std::size_t open = 0;   // offset of its '('
  std::vector<std::uint32_t> concat;
  std::vector<std::uint32_t> alts;
};

// One item read by an escape or inside a bracket.
struct Prim {
  // Says which of the fields below count: `c` and `is_byte` for a literal, `cls` for a class,
  // `look` for an assertion.
  enum Kind { kLiteral, kClass, kLook } kind = kLiteral;
  char32_t c = 0;
  bool is_byte = false;  // written as \xNN: a byte in ASCII mode
  std::uint32_t cls = 0;
  Look look = Look::kStartText;
  // Span of the item in code points, kept so that an error found later can still point at it.
  std::size_t start = 0, end = 0;
};

// Beyond the usual operators this holds '#', which opens a comment under (?x), and '&', '-' and
// '~', which doubled are set operators inside brackets.
bool is_meta(char32_t c) {
  switch (c) {
    case '\\': case '.': case '+': case '*': case '?': case '(': case ')': case '|':
    case '[': case ']': case '{': case '}': case '^': case '$': case '#': case '&':
    case '-': case '~':
      return true;
    default:
      return false;
  }
}

bool is_ascii_alnum(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Any ASCII punctuation or space may be escaped; letters, digits, '<' and '>' have
// meanings (or are reserved) after a backslash.
bool is_escapable(char32_t c) {
  return is_meta(c) || (c < 0x80 && !is_ascii_alnum(c) && c != '<' && c != '>');
}

// Gives -1 for anything but a hex digit, which callers test before using the value.
int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// Surrogates are code points but not scalar values and have no UTF-8 form, hence the hole from
// D800 to DFFF.
bool is_scalar(std::uint64_t v) { return v <= kMaxScalar && !(v >= 0xD800 && v <= 0xDFFF); }

RangeSet ascii_set(std::initializer_list<Range> r) { return RangeSet(std::vector<Range>(r)); }

// Names are compared exactly, case included. On an unknown name `out` is left as it was, and the
// caller may read the text some other way.
bool ascii_class_by_name(std::u32string_view name, RangeSet& out) {
  struct Entry {
    const char32_t* name;
    std::initializer_list<Range> ranges;
  };
  static const Entry table[] = {
      {U"alnum", {{'0', '9'}, {'A', 'Z'}, {'a', 'z'}}},
      {U"alpha", {{'A', 'Z'}, {'a', 'z'}}},
      {U"ascii", {{0, 0x7F}}},
      {U"blank", {{'\t', '\t'}, {' ', ' '}}},
      {U"cntrl", {{0, 0x1F}, {0x7F, 0x7F}}},
      {U"digit", {{'0', '9'}}},
      {U"graph", {{'!', '~'}}},
      {U"lower", {{'a', 'z'}}},
      {U"print", {{' ', '~'}}},
      {U"punct", {{'!', '/'}, {':', '@'}, {'[', '`'}, {'{', '~'}}},
      {U"space", {{'\t', '\r'}, {' ', ' '}}},
      {U"upper", {{'A', 'Z'}}},
      {U"word", {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}}},
      {U"xdigit", {{'0', '9'}, {'A', 'F'}, {'a', 'f'}}},
  };
  for (const Entry& e : table) {
    if (name == e.name) {
      out = RangeSet(std::vector<Range>(e.ranges));
      return true;
    }
  }
  return false;
}

// Both halves are copied out before anything is added, so letters added by the first loop are not
// folded back by the second. For X-c (with the signs between Z and a), X-Z adds x-z and a-c adds
// A-C.
void ascii_case_fold(RangeSet& set) {
  RangeSet upper = set, lower = set;
  upper.intersect(ascii_set({{'A', 'Z'}}));
  lower.intersect(ascii_set({{'a', 'z'}}));
  for (const Range& r : upper.ranges()) set.add(r.lo + 32, r.hi + 32);
  for (const Range& r : lower.ranges()) set.add(r.lo - 32, r.hi - 32);
  set.canonicalize();
}

std::string to_utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) text::append_utf8(out, c);
  return out;
}

// A bracket's union under construction: single characters and ranges are collected and
// sorted once; whole sets are merged linearly, each distinct cached set only once.
// Under (?i) every set added is already closed under case folding, so only the
// collected characters still need folding.
class Union {
 public:
  void add(char32_t lo, char32_t hi) { pending_.push_back({lo, hi}); }
  void add_set(const RangeSet& s) { set_.merge(s); }
  // True only the first time a class id is seen in the current operand, which lets a bracket such
  // as [\w\w\w] pay for one merge.
  bool first_time(std::uint32_t id) { return seen_.insert(id).second; }
  std::size_t size() const { return pending_.size() + set_.size(); }
  RangeSet take_pending() {
    RangeSet p(std::move(pending_));
    // A moved-from vector has no promised content, so it is emptied before the next operand is
    // collected.
    pending_.clear();
    return p;
  }
  RangeSet take_set() {
    // Ids must be forgotten between operands: in [\w--\w] the right-hand \w would otherwise count
    // as already added, and nothing would be subtracted.
    seen_.clear();
    return std::move(set_);
  }

 private:
  std::vector<Range> pending_;
  RangeSet set_;
  std::unordered_set<std::uint32_t> seen_;
};

// Recursive only for nested brackets; groups live on `stack_`. Each handler called from `run`
// starts with `pos_` on its first character, moves past what it consumed and leaves its result as
// a node index in the top frame. A false return from a handler means `err_` is set and parsing
// ends, except for `ascii_class`, where it means "not one of these".
class Parser {
 public:
  explicit Parser(std::u32string p) : p_(std::move(p)) {}

  bool run();
  Hir& hir() { return hir_; }
  const ParseError& error() const { return err_; }

 private:
  bool eof() const { return pos_ >= p_.size(); }
  // Needs !eof(); callers check first or have just seen the character.
  char32_t cur() const { return p_[pos_]; }
  // Zero stands for the end of the pattern. A NUL in the pattern looks the same, which does not
  // matter as callers compare the result with other characters only.
  char32_t peek() const { return pos_ + 1 < p_.size() ? p_[pos_ + 1] : 0; }
  // Relies on `pos_` not passing the end, or the unsigned subtraction would wrap.
  bool starts_with(std::u32string_view s) const {
    return p_.size() - pos_ >= s.size() && std::u32string_view(p_).substr(pos_, s.size()) == s;
  }
  // The bottom frame belongs to the pattern and is not a group, so it is left out.
  std::size_t open_groups() const { return stack_.size() - 1; }

  // Returns false so that callers can write `return fail(...)`. The error wins over a deferred
  // one, because `run` looks at `deferred_` only after reaching the end.
  bool fail(std::size_t s, std::size_t e, std::string msg) {
    err_ = ParseError{s, e, std::move(msg), false};
    return false;
  }
  // Only the first deferred error is kept. Callers go on with some placeholder node or set, so
  // that the rest of the syntax is still checked.
  void defer(std::size_t s, std::size_t e, std::string msg, bool size = false) {
    if (!deferred_) deferred_ = ParseError{s, e, std::move(msg), size};
  }

  void skip_space();
  char32_t peek_space() const;

  // `nodes` and `height_` grow together and share indices; nodes added any other way would break
  // every later height lookup.
  std::uint32_t add_node(const Node& n, std::uint32_t h) {
    hir_.nodes.push_back(n);
    height_.push_back(h);
    return static_cast<std::uint32_t>(hir_.nodes.size() - 1);
  }
  std::uint32_t empty_node() { return add_node(Node{}, 0); }
  std::uint32_t bytes_node(std::string_view b);
  std::uint32_t look_node(Look l) {
    Node n;
    n.kind = NodeKind::kLook;
    n.look = l;
    return add_node(n, 0);
  }
  std::uint32_t add_class(RangeSet set);
  std::uint32_t class_node(std::uint32_t cls, std::uint32_t h) {
    Node n;
    n.kind = NodeKind::kClass;
    n.a = cls;
    return add_node(n, h);
  }
  // A finished class used as an expression; ASCII mode must stay within ASCII.
  std::uint32_t final_class(RangeSet set, std::size_t s, std::size_t e, std::uint32_t h);
  std::uint32_t seq_node(NodeKind kind, const std::vector<std::uint32_t>& items);

  void push(std::uint32_t n) { stack_.back().concat.push_back(n); }
  void finish_branch(Frame& f);
  std::uint32_t finish_group(Frame& f);

  bool open_group();
  bool close_group();
  bool parse_flags(Flags& f, std::size_t& items);
  bool capture_name();
  bool uncounted();
  bool counted();
  bool decimal(std::uint32_t& out);
  bool repeat(std::size_t s, std::size_t e, std::uint32_t min, std::uint32_t max, bool greedy);

  void literal(char32_t c, bool is_byte, std::size_t s, std::size_t e);
  std::uint32_t dot(std::size_t s);
  bool escape(Prim& out, bool in_class);
  bool hex(char32_t kind, std::size_t start, Prim& out);
  bool unicode_class(bool negated, std::size_t start, Prim& out);
  std::uint32_t perl_class(char32_t kind, bool negated, bool fold);

  bool bracket(std::size_t depth, RangeSet& out, std::uint32_t& height);
  bool ascii_class(RangeSet& out);
  bool class_item(std::size_t open, std::size_t open_end, Union& u);
  bool class_prim(Prim& out);
  void add_class_literal(Union& u, const Prim& p);
  void class_op(RangeSet& lhs, char32_t op, RangeSet rhs);
  // Class building is charged by the ranges it touches; past the budget the pattern is
  // refused as too large and further class work is skipped.
  bool charge(std::uint64_t n);
  void fold(RangeSet& set);
  void negate(RangeSet& set);
  void union_add(Union& u, const RangeSet& s);
  RangeSet union_finish(Union& u);

  std::u32string p_;
  // Index into `p_`, so all offsets in errors count code points, not bytes.
  std::size_t pos_ = 0;
  Flags flags_;
  // Not empty once `run` has started: `close_group` refuses to pop the bottom frame.
  std::vector<Frame> stack_;
  Hir hir_;
  // For each node, how many levels of groups, repetitions and brackets it holds. Kept beside the
  // tree because only the nesting check needs it.
  std::vector<std::uint16_t> height_;
  // Finds a class by how it was written plus the flags that change its meaning, which saves
  // building the set again.
  std::unordered_map<std::string, std::uint32_t> class_cache_;
  // Finds a class by the hash of its ranges, which also catches equal sets written differently.
  // Several ids may share a hash, hence the multimap.
  std::unordered_multimap<std::uint64_t, std::uint32_t> class_index_;
  std::unordered_set<std::u32string> names_;
  std::size_t class_bytes_ = 0;
  std::uint64_t work_ = 0;
  // Once set it stays set, and `charge` refuses from then on.
  bool exhausted_ = false;
  ParseError err_;
  std::optional<ParseError> deferred_;
};

void Parser::skip_space() {
  if (!flags_.x) return;
  // A comment ends in front of its line feed, which the next turn then skips as white space.
  // Comments and blank lines in any mixture are thus passed in one call.
  while (!eof()) {
    char32_t c = cur();
    if (text::is_white_space(c)) {
      ++pos_;
    } else if (c == '#') {
      while (!eof() && cur() != '\n') ++pos_;
    } else {
      break;
    }
  }
}

// The next character that counts after the current one, without moving. Under (?x) this lets [a -
// ] be seen as ending in a literal '-', though a space stands before the bracket.
char32_t Parser::peek_space() const {
  std::size_t i = pos_ + 1;
  if (flags_.x) {
    while (i < p_.size()) {
      if (text::is_white_space(p_[i])) {
        ++i;
      } else if (p_[i] == '#') {
        while (i < p_.size() && p_[i] != '\n') ++i;
      } else {
        break;
      }
    }
  }
  return i < p_.size() ? p_[i] : 0;
}

// Adds to the running total and tells whether the work may go ahead. The first overrun defers an
// error with the size flag and no position; `format_error` prints the size message for it.
bool Parser::charge(std::uint64_t n) {
  work_ += n;
  if (work_ > kClassWorkLimit && !exhausted_) {
    exhausted_ = true;
    defer(0, 0, "", true);
  }
  return !exhausted_;
}

void Parser::fold(RangeSet& set) {
  // When the budget is gone the set stays unfolded. That wrong set is not seen outside, as `run`
  // can no longer succeed.
  if (!charge(set.size())) return;
  if (flags_.u) {
    // The cost of Unicode folding is known only afterwards, from the value `case_fold` returns, so
    // a single fold may overshoot the budget before it is noticed.
    charge(unicode::case_fold(set));
  } else {
    ascii_case_fold(set);
  }
}

// In ASCII mode the complement is taken within one byte. (?-u)[^a] becomes 0-60 and 62-FF in hex,
// whose top value then makes `final_class` refuse it, while (?-u)[[^a]&&b] ends up as just b and
// passes.
void Parser::negate(RangeSet& set) {
  if (!charge(set.size())) {
    set = RangeSet();
    return;
  }
  set.negate(flags_.u ? kMaxScalar : 0xFF);
}

void Parser::union_add(Union& u, const RangeSet& s) {
  // A merge walks both sides, so both are charged. Many sets added to one large union therefore
  // cost more each time.
  if (charge(u.size() + s.size())) u.add_set(s);
}

// Closes one operand of a bracket: folds the collected characters if needed, merges them with the
// whole sets and leaves `u` empty for the operand after the next operator.
RangeSet Parser::union_finish(Union& u) {
  RangeSet pending = u.take_pending();
  if (flags_.i) fold(pending);
  RangeSet set = u.take_set();
  if (charge(set.size() + pending.size())) set.merge(pending);
  return set;
}

// Puts the bytes at the end of the shared `bytes` string and records their offset in `a` and their
// count in `b`. Offsets are used rather than pointers because the string may move as it grows.
std::uint32_t Parser::bytes_node(std::string_view b) {
  Node n;
  n.kind = NodeKind::kBytes;
  n.a = static_cast<std::uint32_t>(hir_.bytes.size());
  n.b = static_cast<std::uint32_t>(b.size());
  hir_.bytes.append(b);
  return add_node(n, 0);
}

// Stores a finished set and returns its id, or the id of an equal set already stored. Every class
// goes through here, so two ids stand for the same ranges only once a limit has been passed and
// sets are replaced by empty ones.
std::uint32_t Parser::add_class(RangeSet set) {
  if (!charge(set.size())) set = RangeSet();
  // Equal classes share one entry, and so one UTF-8 automaton in the compiler.
  const std::uint64_t h = hash_ranges(set.ranges().data(), set.ranges().data() + set.size());
  auto [lo, hi] = class_index_.equal_range(h);
  for (auto it = lo; it != hi; ++it) {
    // Equal hashes do not prove equal sets, so the ranges themselves are compared.
    if (hir_.classes[it->second].ranges() == set.ranges()) return it->second;
  }
  // Only sets not stored before count towards the limit. Past it an empty set takes the place of
  // the large one, which frees the memory but still gives the caller a valid id.
  class_bytes_ += set.size() * sizeof(Range);
  if (class_bytes_ > kClassBytesLimit) {
    defer(0, 0, "", true);
    set = RangeSet();
  }
  hir_.classes.push_back(std::move(set));
  auto id = static_cast<std::uint32_t>(hir_.classes.size() - 1);
  class_index_.emplace(h, id);
  return id;
}

// The ASCII check is made on the finished class and not on its parts, since a set operation may
// still remove the high bytes. `h` is the bracket's own nesting height.
std::uint32_t Parser::final_class(RangeSet set, std::size_t s, std::size_t e, std::uint32_t h) {
  if (!flags_.u && set.max_value() > 0x7F) defer(s, e, kInvalidUtf8);
  return class_node(add_class(std::move(set)), h);
}

// Turns a list of nodes into one: none gives an empty node, a single one is returned as it is, and
// more get a node of `kind` whose children lie side by side in `kids`. Flag markers are dropped
// here, so a(?i) gives just the node for a.
std::uint32_t Parser::seq_node(NodeKind kind, const std::vector<std::uint32_t>& items) {
  std::uint32_t h = 0;
  std::size_t n = 0;
  for (std::uint32_t it : items) {
    if (it == kFlagsMarker) continue;
    // The height is the largest among the children with nothing added, because joining or
    // alternating items is not a nesting level.
    h = std::max<std::uint32_t>(h, height_[it]);
    ++n;
  }
  if (n == 0) return empty_node();
  if (n == 1) {
    for (std::uint32_t it : items) {
      if (it != kFlagsMarker) return it;
    }
  }
  Node node;
  node.kind = kind;
  node.a = static_cast<std::uint32_t>(hir_.kids.size());
  node.b = static_cast<std::uint32_t>(n);
  for (std::uint32_t it : items) {
    if (it != kFlagsMarker) hir_.kids.push_back(it);
  }
  return add_node(node, h);
}

// An empty branch is legal and becomes an empty node: a| has the two branches a and nothing.
void Parser::finish_branch(Frame& f) {
  f.alts.push_back(seq_node(NodeKind::kConcat, f.concat));
  f.concat.clear();
}

std::uint32_t Parser::finish_group(Frame& f) {
  finish_branch(f);
  if (f.alts.size() == 1) return f.alts[0];
  return seq_node(NodeKind::kAlt, f.alts);
}

// Reads one item per turn until the pattern ends. Groups push and pop frames, atoms append a node
// to the top frame, and repetition operators wrap the node appended last.
bool Parser::run() {
  stack_.push_back(Frame{flags_, 0, {}, {}});
  while (true) {
    skip_space();
    if (eof()) break;
    char32_t c = cur();
    switch (c) {
      case '(':
        if (!open_group()) return false;
        break;
      case ')':
        if (!close_group()) return false;
        break;
      case '|':
        // Flags are left alone here, so in a(?i)b|c the c ignores case too; only the end of the
        // group restores them.
        finish_branch(stack_.back());
        ++pos_;
        break;
      case '[': {
        std::size_t s = pos_;
        RangeSet set;
        std::uint32_t h = 0;
        // Depth starts at 1 for the outermost bracket; the open groups are added to it when the
        // nesting is checked.
        if (!bracket(1, set, h)) return false;
        push(final_class(std::move(set), s, pos_, h));
        break;
      }
      case '.':
        push(dot(pos_));
        ++pos_;
        break;
      case '^':
        // R alone changes nothing for the two anchors: without m they stand for the ends of the
        // text.
        push(look_node(!flags_.m ? Look::kStartText
                       : flags_.R ? Look::kStartLineCrlf
                                  : Look::kStartLine));
        ++pos_;
        break;
      case '$':
        push(look_node(!flags_.m ? Look::kEndText
                       : flags_.R ? Look::kEndLineCrlf
                                  : Look::kEndLine));
        ++pos_;
        break;
      case '\\': {
        Prim p;
        if (!escape(p, false)) return false;
        if (p.kind == Prim::kLiteral) {
          literal(p.c, p.is_byte, p.start, p.end);
        } else if (p.kind == Prim::kClass) {
          // A class escape outside brackets does not pass through `final_class`, so the check is
          // made here. (?-u)\D holds the bytes 80-FF and is refused, (?-u)\d is not.
          if (!flags_.u && hir_.classes[p.cls].max_value() > 0x7F) {
            defer(p.start, p.end, kInvalidUtf8);
          }
          push(class_node(p.cls, 0));
        } else {
          push(look_node(p.look));
        }
        break;
      }
      case '?':
      case '*':
      case '+':
        if (!uncounted()) return false;
        break;
      case '{':
        if (!counted()) return false;
        break;
      // ']' and '}' arrive here as well: without an opening partner they are ordinary characters.
      default:
        literal(c, false, pos_, pos_ + 1);
        ++pos_;
        break;
    }
  }
  // With several groups open, the innermost is the one reported.
  if (stack_.size() > 1) return fail(stack_.back().open, stack_.back().open + 1, kGroupUnclosed);
  hir_.root = finish_group(stack_.back());
  // The whole pattern has been read without a syntax error, so the first translation error may now
  // be reported.
  if (deferred_) {
    err_ = *deferred_;
    return false;
  }
  return true;
}

// Handles '(' in all its forms. The look-behind tests must come before the test for a name, since
// ?<= and ?<! also begin with ?<.
bool Parser::open_group() {
  std::size_t open = pos_;
  ++pos_;
  // Under (?x) white space may stand between the parenthesis and its question mark.
  skip_space();
  if (starts_with(U"?=") || starts_with(U"?!")) return fail(open, pos_ + 2, kLookAround);
  if (starts_with(U"?<=") || starts_with(U"?<!")) return fail(open, pos_ + 3, kLookAround);
  if (starts_with(U"?P=")) return fail(open, pos_ + 3, kBackreference);
  // The stack holds one frame more than there are open groups, so this refuses a new group when
  // exactly kNestLimit are already open.
  if (stack_.size() > kNestLimit) {
    return fail(open, open + 1, "exceed the nesting limit of " + std::to_string(kNestLimit));
  }
  if (starts_with(U"?P<") || starts_with(U"?<")) {
    pos_ += starts_with(U"?P<") ? 3 : 2;
    if (!capture_name()) return false;
    stack_.push_back(Frame{flags_, open, {}, {}});
    return true;
  }
  if (starts_with(U"?")) {
    std::size_t inner = pos_;
    ++pos_;
    if (eof()) return fail(open, open + 1, kGroupUnclosed);
    // Flags are parsed into a copy: the group's frame must still save the old ones.
    Flags f = flags_;
    std::size_t items = 0;
    if (!parse_flags(f, items)) return false;
    // `parse_flags` succeeds only in front of ':' or ')', so there is a character to read.
    char32_t end = cur();
    ++pos_;
    if (end == ')') {
      // In (?) nothing was set, and the question mark is reported as a repetition operator with
      // nothing before it.
      if (items == 0) return fail(inner, inner + 1, kRepetitionMissing);
      // Takes effect for the rest of the enclosing group, whose own frame holds the flags to
      // return to. The marker keeps a following operator from repeating whatever stood before the
      // flags: a(?i)* is an error, not a*.
      flags_ = f;
      push(kFlagsMarker);
      return true;
    }
    // The frame has to be pushed before the flags change, or closing the group would restore the
    // new flags instead of the outer ones. (?:...) takes this path with no items.
    stack_.push_back(Frame{flags_, open, {}, {}});
    flags_ = f;
    return true;
  }
  stack_.push_back(Frame{flags_, open, {}, {}});
  return true;
}

// Starts on the first character of the name and ends past the '>'. A name begins with a letter or
// underscore and may go on with digits, dots and square brackets: a[0] is accepted, 0a is not.
bool Parser::capture_name() {
  std::size_t start = pos_;
  while (true) {
    if (eof()) return fail(start, pos_, "unclosed capture group name");
    char32_t c = cur();
    if (c == '>') break;
    bool first = pos_ == start;
    bool ok = c == '_' || unicode::is_alphabetic(c) ||
              (!first && (c == '.' || c == '[' || c == ']' || unicode::is_numeric(c)));
    if (!ok) return fail(pos_, pos_ + 1, "invalid capture group character");
    ++pos_;
  }
  if (pos_ == start) return fail(start, start, "empty capture group name");
  std::u32string name = p_.substr(start, pos_ - start);
  std::size_t end = pos_;
  ++pos_;
  // The name is used for this check only; no node records it.
  if (!names_.insert(name).second) return fail(start, end, "duplicate capture group name");
  return true;
}

// Reads the list up to ':' or ')' and leaves that character for the caller. i-sx turns i on and s
// and x off and counts four items, as the '-' is one too.
bool Parser::parse_flags(Flags& f, std::size_t& items) {
  bool negate = false;
  std::size_t neg_at = 0;
  bool last_was_negation = false;
  bool seen[7] = {};
  while (true) {
    if (eof()) return fail(pos_, pos_, "expected flag but got end of regex");
    char32_t c = cur();
    if (c == ':' || c == ')') break;
    if (c == '-') {
      if (negate) return fail(pos_, pos_ + 1, "flag negation operator repeated");
      negate = true;
      neg_at = pos_;
      last_was_negation = true;
    } else {
      last_was_negation = false;
      static constexpr char32_t kNames[7] = {'i', 'm', 's', 'U', 'u', 'x', 'R'};
      bool* fields[7] = {&f.i, &f.m, &f.s, &f.U, &f.u, &f.x, &f.R};
      int k = -1;
      for (int j = 0; j < 7; ++j) {
        if (kNames[j] == c) k = j;
      }
      if (k < 0) return fail(pos_, pos_ + 1, "unrecognized flag");
      // A flag may be named once on either side of the '-', so i-i is refused rather than decided
      // by the last mention.
      if (seen[k]) return fail(pos_, pos_ + 1, "duplicate flag");
      seen[k] = true;
      *fields[k] = !negate;
    }
    ++items;
    ++pos_;
  }
  // Something must follow the '-': (?i-) is an error placed under the '-' itself.
  if (last_was_negation) return fail(neg_at, neg_at + 1, "dangling flag negation operator");
  return true;
}

bool Parser::close_group() {
  if (stack_.size() == 1) return fail(pos_, pos_ + 1, "unopened group");
  Frame f = std::move(stack_.back());
  stack_.pop_back();
  std::uint32_t inner = finish_group(f);
  flags_ = f.saved;
  // A group leaves no node of its own, so its level is added to the node it encloses: in ((a)) the
  // node for a goes from height 0 to 2. The change is local, as no parent refers to that node yet.
  height_[inner] = static_cast<std::uint16_t>(height_[inner] + 1);
  push(inner);
  ++pos_;
  return true;
}

// Wraps the last node of the current branch in a repetition. Callers must have made sure that
// there is one and that it is not the flags marker, whose value is no valid index.
bool Parser::repeat(std::size_t s, std::size_t e, std::uint32_t min, std::uint32_t max,
                    bool greedy) {
  Frame& f = stack_.back();
  std::uint32_t child = f.concat.back();
  std::uint32_t h = height_[child] + 1u;
  // Open groups count as well as the levels inside the child. For the star in (a+)* no group is
  // open and the child has height 2, one for the + and one for the group, so the sum is 3.
  if (open_groups() + h > kNestLimit) {
    return fail(s, e, "exceed the nesting limit of " + std::to_string(kNestLimit));
  }
  Node n;
  n.kind = NodeKind::kRepeat;
  n.a = child;
  n.min = min;
  n.max = max;
  // Under (?U) the meaning of a trailing question mark is reversed: a+ is lazy and a+? greedy.
  n.greedy = flags_.U ? !greedy : greedy;
  // The repetition takes the child's place in the branch, so in a+* the star applies to the whole
  // of a+.
  f.concat.back() = add_node(n, h);
  return true;
}

bool Parser::uncounted() {
  std::size_t op = pos_;
  char32_t c = cur();
  const Frame& f = stack_.back();
  if (f.concat.empty() || f.concat.back() == kFlagsMarker) {
    return fail(op, op + 1, kRepetitionMissing);
  }
  ++pos_;
  bool greedy = true;
  // The question mark must follow directly. White space is not skipped here, so under (?x) the
  // question mark in a+ ? is a second operator applied to a+.
  if (!eof() && cur() == '?') {
    greedy = false;
    ++pos_;
  }
  std::uint32_t min = c == '+' ? 1 : 0;
  std::uint32_t max = c == '?' ? 1 : kUnbounded;
  return repeat(op, op + 1, min, max, greedy);
}

// White space around the number is allowed even outside (?x), as in the crate.
bool Parser::decimal(std::uint32_t& out) {
  while (!eof() && text::is_white_space(cur())) ++pos_;
  std::size_t s = pos_;
  std::uint64_t v = 0;
  bool overflow = false;
  while (!eof() && cur() >= '0' && cur() <= '9') {
    v = v * 10 + (cur() - '0');
    // The value is held at the 32-bit maximum, so further digits cannot overflow 64 bits, while
    // reading goes on and the error covers the whole number.
    if (v > 0xFFFFFFFFull) {
      overflow = true;
      v = 0xFFFFFFFFull;
    }
    ++pos_;
  }
  if (pos_ == s) return fail(s, s, "repetition quantifier expects a valid decimal");
  if (overflow) return fail(s, pos_, "decimal literal invalid");
  while (!eof() && text::is_white_space(cur())) ++pos_;
  // The top value doubles as "unbounded"; a bound that high is beyond any size limit
  // anyway, so one less changes nothing observable.
  out = static_cast<std::uint32_t>(std::min<std::uint64_t>(v, kUnbounded - 1));
  return true;
}

// Reads {n}, {n,} and {n,m} with an optional lazy mark. A lower bound is required, so {,5} fails
// in `decimal`. a{2,5}? gives min 2, max 5 and lazy.
bool Parser::counted() {
  std::size_t start = pos_;
  const Frame& f = stack_.back();
  if (f.concat.empty() || f.concat.back() == kFlagsMarker) {
    return fail(start, start + 1, kRepetitionMissing);
  }
  ++pos_;
  skip_space();
  if (eof()) return fail(start, pos_, kRepetitionUnclosed);
  std::uint32_t lo = 0, hi = 0;
  if (!decimal(lo)) return false;
  // Stays this way when no comma follows: {3} means from 3 to 3.
  hi = lo;
  skip_space();
  if (!eof() && cur() == ',') {
    ++pos_;
    skip_space();
    if (eof()) return fail(start, pos_, kRepetitionUnclosed);
    if (cur() == '}') {
      hi = kUnbounded;
    } else if (!decimal(hi)) {
      return false;
    }
    skip_space();
  }
  if (eof() || cur() != '}') return fail(start, pos_, kRepetitionUnclosed);
  ++pos_;
  bool greedy = true;
  if (!eof() && cur() == '?') {
    greedy = false;
    ++pos_;
  }
  // An open upper end needs no comparison. The check comes after the closing brace and any lazy
  // mark, so the reported span covers the whole operator.
  if (hi != kUnbounded && lo > hi) {
    return fail(start, pos_, "invalid repetition count range, the start must be <= the end");
  }
  return repeat(start, pos_, lo, hi, greedy);
}

// Adds one character as a node of its own, which is why the star in abc* repeats only the c.
void Parser::literal(char32_t c, bool is_byte, std::size_t s, std::size_t e) {
  // A lone byte above 7F is not UTF-8. The empty node stands in so that an operator right after it
  // still finds something to repeat.
  if (!flags_.u && is_byte && c > 0x7F) {
    defer(s, e, kInvalidUtf8);
    push(empty_node());
    return;
  }
  if (flags_.i) {
    RangeSet orbit;
    if (flags_.u) {
      // If `case_orbit` returns false, the character is written out below as plain bytes.
      if (unicode::case_orbit(c, orbit)) {
        push(class_node(add_class(std::move(orbit)), 0));
        return;
      }
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      // Setting bit 20 hex makes an ASCII letter lower case: K is 4B and becomes 6B. The class
      // then holds K and k.
      char32_t lower = c | 0x20;
      push(class_node(add_class(ascii_set({{lower - 32, lower - 32}, {lower, lower}})), 0));
      return;
    }
  }
  std::string b;
  text::append_utf8(b, c);
  push(bytes_node(b));
}

// Does not move `pos_`; the caller steps over the dot.
std::uint32_t Parser::dot(std::size_t s) {
  if (!flags_.u) {
    defer(s, s + 1, kInvalidUtf8);
    return empty_node();
  }
  // s is tested first because a dot that matches everything leaves R nothing to change.
  std::string key = flags_.s ? "dot-s" : flags_.R ? "dot-R" : "dot";
  auto it = class_cache_.find(key);
  if (it != class_cache_.end()) return class_node(it->second, 0);
  RangeSet set({{0, kMaxScalar}});
  if (!flags_.s) set.subtract(flags_.R ? ascii_set({{'\n', '\n'}, {'\r', '\r'}})
                                       : ascii_set({{'\n', '\n'}}));
  std::uint32_t id = add_class(std::move(set));
  class_cache_.emplace(key, id);
  return class_node(id, 0);
}

// `kind` is the lower-case letter. The key names all four things the set depends on, so a negated,
// folded \w in Unicode mode is perlw-ui. Anything new that changes the set must enter the key as
// well.
std::uint32_t Parser::perl_class(char32_t kind, bool negated, bool folded) {
  std::string key = "perl";
  text::append_utf8(key, kind);
  key += negated ? "-" : "+";
  key += flags_.u ? "u" : "a";
  key += folded ? "i" : "";
  auto it = class_cache_.find(key);
  if (it != class_cache_.end()) return it->second;
  RangeSet set;
  if (flags_.u) {
    set = kind == 'd' ? unicode::digit() : kind == 's' ? unicode::space() : unicode::word();
  } else {
    set = kind == 'd'   ? ascii_set({{'0', '9'}})
          : kind == 's' ? ascii_set({{'\t', '\r'}, {' ', ' '}})
                        : ascii_set({{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}});
  }
  // Folding comes last, so the result is closed under case folding, as a bracket expects of the
  // sets it merges.
  if (negated) negate(set);
  if (folded) fold(set);
  // The unfolded classes are prepared from the start; a folded one is as much the
  // tables' own.
  if (flags_.u && folded && !exhausted_) offer_named_class(set);
  std::uint32_t id = add_class(std::move(set));
  class_cache_.emplace(key, id);
  return id;
}

bool Parser::hex(char32_t kind, std::size_t start, Prim& out) {
  if (eof()) return fail(start, pos_, kEscapeEof);
  std::uint64_t v = 0;
  if (cur() == '{') {
    ++pos_;
    std::size_t ds = pos_;
    while (!eof() && cur() != '}') {
      int d = hex_value(cur());
      if (d < 0) return fail(pos_, pos_ + 1, "invalid hexadecimal digit");
      // The clamp keeps a long run of digits from wrapping round to a small valid value; the
      // clamped value is refused by the scalar check.
      v = std::min<std::uint64_t>(v * 16 + static_cast<std::uint64_t>(d), 0xFFFFFFFFull);
      ++pos_;
    }
    if (eof()) return fail(start, pos_, kEscapeEof);
    if (pos_ == ds) return fail(start, pos_ + 1, "hexadecimal literal empty");
    ++pos_;
  } else {
    std::size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : 8;
    for (std::size_t i = 0; i < digits; ++i) {
      if (eof()) return fail(start, pos_, kEscapeEof);
      int d = hex_value(cur());
      if (d < 0) return fail(pos_, pos_ + 1, "invalid hexadecimal digit");
      v = v * 16 + static_cast<std::uint64_t>(d);
      ++pos_;
    }
    out.is_byte = kind == 'x';
  }
  if (!is_scalar(v)) return fail(start, pos_, "hexadecimal literal is not a Unicode scalar value");
  out.kind = Prim::kLiteral;
  out.c = static_cast<char32_t>(v);
  return true;
}

// Reads \pL or \p{...} from just after the letter. Unknown names are deferred errors, while an
// unclosed brace is a syntax error and stops the parse.
bool Parser::unicode_class(bool negated, std::size_t start, Prim& out) {
  if (eof()) return fail(start, pos_, kEscapeEof);
  std::u32string_view content;
  if (cur() == '{') {
    std::size_t cs = pos_ + 1;
    while (!eof() && cur() != '}') ++pos_;
    if (eof()) return fail(start, pos_, kEscapeEof);
    content = std::u32string_view(p_).substr(cs, pos_ - cs);
    ++pos_;
  } else {
    content = std::u32string_view(p_).substr(pos_, 1);
    ++pos_;
  }
  out.kind = Prim::kClass;
  // A caret inside the braces cancels a capital P: \P{^L} means the same as \p{L}.
  if (!content.empty() && content[0] == '^') {
    negated = !negated;
    content.remove_prefix(1);
  }
  if (!flags_.u) {
    defer(start, pos_, kUnicodeNotAllowed);
    out.cls = add_class(RangeSet());
    return true;
  }
  // Built after the caret was worked into `negated`, so \P{L} and \p{^L} share an entry. The
  // Unicode flag is not part of the key because ASCII mode has already returned.
  std::string key = std::string("prop") + (negated ? "-" : "+") + (flags_.i ? "i" : "") + ":" +
                    to_utf8(content);
  auto it = class_cache_.find(key);
  if (it != class_cache_.end()) {
    out.cls = it->second;
    return true;
  }
  RangeSet set;
  unicode::Lookup r = unicode::Lookup::kOk;
  // This form has to be tried before a single '=': splitting sc!=Greek at its '=' would look up a
  // property called "sc!".
  std::size_t ne = content.find(U"!=");
  if (exhausted_) {
    out.cls = add_class(RangeSet());
    return true;
  }
  std::size_t sep = content.find_first_of(U":=");
  if (ne != std::u32string_view::npos) {
    negated = !negated;
    r = unicode::property_value(to_utf8(content.substr(0, ne)), to_utf8(content.substr(ne + 2)),
                                set);
  } else if (sep != std::u32string_view::npos) {
    r = unicode::property_value(to_utf8(content.substr(0, sep)),
                                to_utf8(content.substr(sep + 1)), set);
  } else {
    r = unicode::property(to_utf8(content), set);
  }
  if (r == unicode::Lookup::kPropertyNotFound) defer(start, pos_, "Unicode property not found");
  if (r == unicode::Lookup::kValueNotFound) defer(start, pos_, "Unicode property value not found");
  charge(set.size());
  // Folding before negation still gives a set closed under folding, since the complement of such a
  // set is closed too.
  if (flags_.i) fold(set);
  if (negated) negate(set);
  // Drawn from the tables alone (the pattern only names it), so its automaton may be
  // kept for the process.
  if (r == unicode::Lookup::kOk && !exhausted_) offer_named_class(set);
  out.cls = add_class(std::move(set));
  class_cache_.emplace(key, out.cls);
  return true;
}

// Reads one escape from its backslash into `out`, which must be fresh: cases such as \n set only
// the character and rely on the default kind. Inside brackets the same table is used and
// assertions are turned down at the end.
bool Parser::escape(Prim& out, bool in_class) {
  std::size_t start = pos_;
  out.start = start;
  ++pos_;
  if (eof()) return fail(start, pos_, kEscapeEof);
  char32_t c = cur();
  ++pos_;
  bool ok = true;
  // '<' and '>' are not in this set and so reach the word-boundary cases below.
  if (is_escapable(c)) {
    out.kind = Prim::kLiteral;
    out.c = c;
  } else {
    switch (c) {
      case 'a': out.c = 0x07; break;
      case 'f': out.c = 0x0C; break;
      case 't': out.c = 0x09; break;
      case 'n': out.c = 0x0A; break;
      case 'r': out.c = 0x0D; break;
      case 'v': out.c = 0x0B; break;
      case 'x':
      case 'u':
      case 'U':
        ok = hex(c, start, out);
        break;
      case 'p':
      case 'P':
        ok = unicode_class(c == 'P', start, out);
        break;
      case 'd': case 's': case 'w': case 'D': case 'S': case 'W':
        out.kind = Prim::kClass;
        // Outside brackets Perl classes are not case-folded; inside, the bracket folds
        // them anyway, so the folded form is taken from the cache.
        out.cls = perl_class(c | 0x20, c < 'a', in_class && flags_.i);
        break;
      case 'A': out.kind = Prim::kLook; out.look = Look::kStartText; break;
      case 'z': out.kind = Prim::kLook; out.look = Look::kEndText; break;
      case 'B':
        out.kind = Prim::kLook;
        out.look = flags_.u ? Look::kNotWordUnicode : Look::kNotWordAscii;
        break;
      case '<':
        out.kind = Prim::kLook;
        out.look = flags_.u ? Look::kWordStartUnicode : Look::kWordStartAscii;
        break;
      case '>':
        out.kind = Prim::kLook;
        out.look = flags_.u ? Look::kWordEndUnicode : Look::kWordEndAscii;
        break;
      case 'b': {
        out.kind = Prim::kLook;
        out.look = flags_.u ? Look::kWordUnicode : Look::kWordAscii;
        // In a bracket the brace is left alone, as \b is refused there anyway.
        if (in_class || eof() || cur() != '{') break;
        // \b{start} and friends; "\b{" followed by a digit is a counted repetition.
        std::size_t brace = pos_;
        ++pos_;
        skip_space();
        if (eof()) {
          return fail(start, pos_,
                      "found either the beginning of a special word boundary or a bounded "
                      "repetition on a \\b with an opening brace, but no closing brace");
        }
        auto valid = [](char32_t ch) {
          return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '-';
        };
        if (!valid(cur())) {
          // Going back to the brace hands it to `run`, which reads \b{2} as \b repeated twice.
          pos_ = brace;
          break;
        }
        std::size_t cs = pos_;
        std::u32string name;
        // Spaces are skipped after each letter, so under (?x) a name may be spread out: "st art"
        // reads as start.
        while (!eof() && valid(cur())) {
          name.push_back(cur());
          ++pos_;
          skip_space();
        }
        if (eof() || cur() != '}') {
          return fail(brace, pos_,
                      "special word boundary assertion is either unclosed or contains an "
                      "invalid character");
        }
        std::size_t ce = pos_;
        ++pos_;
        bool u = flags_.u;
        if (name == U"start") {
          out.look = u ? Look::kWordStartUnicode : Look::kWordStartAscii;
        } else if (name == U"end") {
          out.look = u ? Look::kWordEndUnicode : Look::kWordEndAscii;
        } else if (name == U"start-half") {
          out.look = u ? Look::kWordStartHalfUnicode : Look::kWordStartHalfAscii;
        } else if (name == U"end-half") {
          out.look = u ? Look::kWordEndHalfUnicode : Look::kWordEndHalfAscii;
        } else {
          return fail(cs, ce,
                      "unrecognized special word boundary assertion, valid choices are: "
                      "start, end, start-half or end-half");
        }
        break;
      }
      case 'k':
        if (!eof() && (cur() == '<' || cur() == '{')) return fail(start, pos_, kBackreference);
        return fail(start, pos_, "unrecognized escape sequence");
      default:
        // \0 is treated like \1 to \9; there are no octal escapes.
        if (c >= '0' && c <= '9') return fail(start, pos_, kBackreference);
        return fail(start, pos_, "unrecognized escape sequence");
    }
  }
  if (!ok) return false;
  out.end = pos_;
  // An assertion matches between characters and so has no set to add to a bracket.
  if (in_class && out.kind == Prim::kLook) {
    return fail(start, pos_, "invalid escape sequence found in character class");
  }
  return true;
}

// Tries to read a form like [:alpha:] or [:^alpha:] at the current '['. If it is not one, `pos_`
// is put back and no error is set, so [[:foo:]] is read as a nested bracket holding ':', 'f' and
// 'o'.
bool Parser::ascii_class(RangeSet& out) {
  if (peek() != ':') return false;
  std::size_t save = pos_;
  pos_ += 2;
  bool negated = false;
  if (!eof() && cur() == '^') {
    negated = true;
    ++pos_;
  }
  std::size_t ns = pos_;
  while (!eof() && cur() != ':') ++pos_;
  RangeSet set;
  if (eof() || peek() != ']' ||
      !ascii_class_by_name(std::u32string_view(p_).substr(ns, pos_ - ns), set)) {
    pos_ = save;
    return false;
  }
  pos_ += 2;
  if (flags_.i) fold(set);
  if (negated) negate(set);
  out = std::move(set);
  return true;
}

// Needs !eof(). Every character but a backslash is taken literally here; `bracket` has dealt with
// ']', '[' and doubled operators before the first item is read.
bool Parser::class_prim(Prim& out) {
  if (cur() == '\\') return escape(out, true);
  out.kind = Prim::kLiteral;
  out.c = cur();
  out.start = pos_;
  ++pos_;
  out.end = pos_;
  return true;
}

// In ASCII mode a byte written \xFF may enter the set, where a later operation can still remove
// it, but a character beyond ASCII may not.
void Parser::add_class_literal(Union& u, const Prim& p) {
  if (!flags_.u && !p.is_byte && p.c > 0x7F) defer(p.start, p.end, kUnicodeNotAllowed);
  u.add(p.c, p.c);
}

// Reads a single item or a range such as a-z. `open` and `open_end` mark the start of the bracket,
// for the error when the pattern ends after the '-'.
bool Parser::class_item(std::size_t open, std::size_t open_end, Union& u) {
  std::size_t s = pos_;
  Prim a;
  if (!class_prim(a)) return false;
  skip_space();
  // A '-' before ']' is a literal and is read as an item of its own in the next turn; one before
  // another '-' belongs to the difference operator. In both cases the item just read stands alone.
  if (eof() || cur() != '-' || peek_space() == ']' || peek_space() == '-') {
    if (a.kind == Prim::kClass) {
      if (u.first_time(a.cls)) union_add(u, hir_.classes[a.cls]);
    } else {
      add_class_literal(u, a);
    }
    return true;
  }
  ++pos_;
  skip_space();
  if (eof()) return fail(open, open_end, kClassUnclosed);
  Prim b;
  if (!class_prim(b)) return false;
  // Both ends are read before either is judged, so a broken escape at the far end is reported
  // ahead of a bad boundary. [\w-z] fails here.
  if (a.kind != Prim::kLiteral) {
    return fail(a.start, a.end, "invalid range boundary, must be a literal");
  }
  if (b.kind != Prim::kLiteral) {
    return fail(b.start, b.end, "invalid range boundary, must be a literal");
  }
  if (a.c > b.c) {
    return fail(s, pos_, "invalid character class range, the start must be <= the end");
  }
  if (!flags_.u && ((!a.is_byte && a.c > 0x7F) || (!b.is_byte && b.c > 0x7F))) {
    defer(s, pos_, kUnicodeNotAllowed);
  }
  u.add(a.c, b.c);
  return true;
}

// Under (?i) both operands are already closed under case folding (as the crate folds
// each operand), and so is the result.
void Parser::class_op(RangeSet& lhs, char32_t op, RangeSet rhs) {
  // Charged before the work is done. If refused, `lhs` keeps its old value in a pattern that can
  // no longer be accepted.
  if (!charge(2 * (lhs.size() + rhs.size()))) return;
  if (op == '&') {
    lhs.intersect(rhs);
  } else if (op == '-') {
    lhs.subtract(rhs);
  } else {
    lhs.symmetric_difference(rhs);
  }
}

// Brackets nest at most kNestLimit deep (checked before each level), so the recursion
// here is bounded whatever the pattern.
bool Parser::bracket(std::size_t depth, RangeSet& out, std::uint32_t& height) {
  std::size_t open = pos_;
  if (open_groups() + depth > kNestLimit) {
    return fail(open, open + 1, "exceed the nesting limit of " + std::to_string(kNestLimit));
  }
  // A bracket counts as one level plus its deepest nested one: [a[b[c]]] has height 3.
  height = 1;
  ++pos_;
  skip_space();
  bool negated = false;
  if (!eof() && cur() == '^') {
    negated = true;
    ++pos_;
    skip_space();
  }
  Union u;
  // Leading '-'s are literal; so is a ']' that comes first (an empty class cannot be
  // written).
  bool leading = false;
  // [-a] holds '-' and 'a'. After such a '-' a ']' closes the bracket, so [-] is complete, while
  // in []a] the first ']' is a member.
  while (!eof() && cur() == '-') {
    u.add('-', '-');
    leading = true;
    ++pos_;
    skip_space();
  }
  if (!leading && !eof() && cur() == ']') {
    u.add(']', ']');
    ++pos_;
  }
  // An unclosed class is reported under its opening part.
  const std::size_t open_end = pos_;
  RangeSet lhs;
  // The operator still waiting for its right operand, or 0 before the first one.
  char32_t op = 0;
  while (true) {
    skip_space();
    if (eof()) return fail(open, open_end, kClassUnclosed);
    char32_t c = cur();
    if (c == ']') {
      ++pos_;
      break;
    }
    if (c == '[') {
      RangeSet nested;
      if (ascii_class(nested)) {
        union_add(u, nested);
        continue;
      }
      std::uint32_t h = 0;
      if (!bracket(depth + 1, nested, h)) return false;
      height = std::max<std::uint32_t>(height, h + 1);
      union_add(u, nested);
      continue;
    }
    // Operators have equal rank and apply from left to right. In [a-z&&b-y--m], && stores a-z in
    // `lhs`; -- first intersects it with b-y and then becomes the pending operator; the closing
    // ']' subtracts m, leaving b-l and n-y.
    if ((c == '&' || c == '-' || c == '~') && peek() == c) {
      pos_ += 2;
      if (op != 0) {
        class_op(lhs, op, union_finish(u));
      } else {
        lhs = union_finish(u);
      }
      op = c;
      continue;
    }
    if (!class_item(open, open_end, u)) return false;
  }
  // What was collected since the last operator is the final operand, or the whole class if there
  // was none.
  RangeSet result = union_finish(u);
  if (op != 0) {
    class_op(lhs, op, std::move(result));
    result = std::move(lhs);
  }
  // The caret covers the complete expression, so it is applied after all operators: [^a-z&&b] is
  // everything but b.
  if (negated) negate(result);
  out = std::move(result);
  return true;
}

}  // namespace

std::variant<Hir, ParseError> parse(std::string_view pattern) {
  std::u32string p;
  p.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size();) {
    text::Decoded d = text::decode_utf8(pattern, i);
    // A failed decode also yields U+FFFD, so the bytes are compared with that character's own
    // encoding: a pattern may contain it, but not a broken sequence. The error position is the
    // number of code points read so far.
    if (d.cp == 0xFFFD && !(pattern.substr(i, d.len) == "\xEF\xBF\xBD")) {
      return ParseError{p.size(), p.size() + 1, "pattern is not valid UTF-8", false};
    }
    p.push_back(d.cp);
    i += d.len;
  }
  Parser parser(std::move(p));
  if (!parser.run()) return parser.error();
  return std::move(parser.hir());
}

std::string size_limit_message() {
  return "Compiled regex exceeds size limit of " + std::to_string(kSizeLimit) + " bytes.";
}

// Prints every line of the pattern indented by four, with carets below the line that holds the
// error. For ab(c with the span 2 to 3 that is six spaces and one caret, under the parenthesis.
std::string format_error(std::string_view pattern, const ParseError& e) {
  // Such an error has no position or text of its own.
  if (e.size_limit) return size_limit_message();
  std::u32string p = text::to_u32(pattern);
  std::string out = "regex parse error:\n";
  bool placed = false;
  std::size_t ls = 0;
  while (true) {
    std::size_t le = p.find(U'\n', ls);
    if (le == std::u32string::npos) le = p.size();
    out += "    ";
    out += to_utf8(std::u32string_view(p).substr(ls, le - ls));
    out += "\n";
    // The end of the line is included, so an error at the very end of the pattern still gets a
    // caret: (?i fails at offset 3, one past its last character.
    if (!placed && e.start >= ls && e.start <= le) {
      placed = true;
      // A span that runs on into further lines is cut at the end of this one, and an empty span
      // still gets one caret.
      std::size_t width = std::min(e.end, le) > e.start ? std::min(e.end, le) - e.start : 1;
      out += "    ";
      out.append(e.start - ls, ' ');
      out.append(width, '^');
      out += "\n";
    }
    if (le == p.size()) break;
    ls = le + 1;
  }
  out += "error: ";
  out += e.message;
  return out;
}

}  // namespace korlo::regex
