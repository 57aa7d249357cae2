// The strict JSON reader: one forward pass with an explicit, fixed-size container stack,
// writing every decoded string and number into one buffer owned by the tree.
#include "json/json.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "text/text.h"

namespace korlo::json {

namespace detail {

struct Node {
  // string, number: [a, a + b) in Tree::text. array: elements [a, a + b) of Tree::elements.
  // object: members [a, a + b) of Tree::members. boolean: a is 0 or 1. The type sits in
  // the top byte of the first word (no offset reaches 2^56), which keeps a node at 16
  // bytes: a long array of small values costs that much per element.
  std::uint64_t tagged;
  std::size_t b;

  static constexpr std::uint64_t kMask = (std::uint64_t{1} << 56) - 1;
  Node(Type t, std::size_t a, std::size_t size) noexcept
      : tagged(std::uint64_t{static_cast<std::uint8_t>(t)} << 56 | a), b(size) {}
  Type type() const noexcept { return static_cast<Type>(tagged >> 56); }
  std::size_t a() const noexcept { return static_cast<std::size_t>(tagged & kMask); }
  void set_a(std::size_t a) noexcept { tagged = (tagged & ~kMask) | a; }
};

struct Member {
  std::uint64_t prefix;  // first 8 key bytes, big-endian, zero-padded: orders most pairs
  std::size_t key_offset;
  std::size_t key_size;
  std::size_t value;  // node index
};

struct Tree {
  // A copy of the input in which every string has been decoded in place; strings and
  // numbers are slices of it.
  std::unique_ptr<char[]> text;
  std::vector<Node> nodes;
  std::vector<std::size_t> elements;
  std::vector<Member> members;

  std::string_view slice(std::size_t off, std::size_t n) const noexcept {
    return std::string_view(text.get() + off, n);
  }
};

}  // namespace detail

namespace {

using detail::Member;
using detail::Node;
using detail::Tree;

// Byte classes inside a string: 0 = plain ASCII, copied as is.
enum : unsigned char { kPlain = 0, kQuote, kBackslash, kControl, kHigh };

constexpr std::array<unsigned char, 256> make_string_classes() {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = kControl;
  for (int c = 0x80; c < 0x100; ++c) t[c] = kHigh;
  t['"'] = kQuote;
  t['\\'] = kBackslash;
  return t;
}
constexpr auto kStringClass = make_string_classes();

// The position of the first quote, backslash, control or non-ASCII byte at or after
// `pos`, n if none: 16 or 8 bytes at a time, since strings are most of a manifest.
std::size_t find_special(const unsigned char* p, std::size_t pos, std::size_t n) noexcept {
#ifdef __SSE2__
  // As signed bytes, the controls and every non-ASCII byte are exactly those below 0x20.
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
  while (pos + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pos));
    const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                         _mm_cmplt_epi8(v, space));
    if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special)); mask != 0) {
      return pos + static_cast<std::size_t>(std::countr_zero(mask));
    }
    pos += 16;
  }
#endif
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  // Each term flags its first matching byte exactly (borrows only run upwards from a
  // true match), so the lowest flag of their union is the first special byte.
  auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  while (pos + 8 <= n) {
    std::uint64_t v;
    std::memcpy(&v, p + pos, 8);
    // Byte i of the text must be bits 8i..8i+7, so that borrows run towards later bytes.
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    std::uint64_t special = has_zero(v ^ (kOnes * '"')) | has_zero(v ^ (kOnes * '\\')) |
                            ((v - kOnes * 0x20) & ~v & kHigh) | (v & kHigh);
    if (special) return pos + static_cast<std::size_t>(std::countr_zero(special)) / 8;
    pos += 8;
  }
  while (pos < n && kStringClass[p[pos]] == kPlain) ++pos;
  return pos;
}

int hex_value(unsigned char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  c |= 0x20;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool is_digit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }

// Byte-wise (UTF-8 order) comparison. Keys mostly differ in their first bytes, which a
// short inline loop settles faster than a call to memcmp.
int compare_bytes(std::string_view a, std::string_view b) noexcept {
  std::size_t n = std::min(a.size(), b.size());
  std::size_t head = std::min<std::size_t>(n, 8);
  for (std::size_t i = 0; i < head; ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (int c = n > head ? std::memcmp(a.data() + head, b.data() + head, n - head) : 0; c != 0) {
    return c;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// The first eight bytes of a key as a big-endian number, zeros past its end. `room` is how
// many bytes may be read at `p` (at least `n`): a short key followed by eight readable
// bytes is read in one load and the bytes past it masked off.
std::uint64_t key_prefix(const char* p, std::size_t n, std::size_t room) noexcept {
  std::uint64_t v = 0;
  if (room >= 8) {
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    if (n >= 8) return v;
    return n == 0 ? 0 : v & (~std::uint64_t{0} << (64 - 8 * n));
  }
  for (std::size_t i = 0; i < 8 && i < n; ++i) {
    v |= std::uint64_t{static_cast<unsigned char>(p[i])} << (56 - 8 * i);
  }
  return v;
}

bool hex4(const unsigned char* s, std::size_t at, std::size_t n, char32_t& v) noexcept {
  if (at + 4 > n) return false;
  v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    int h = hex_value(s[at + i]);
    if (h < 0) return false;
    v = (v << 4) | static_cast<char32_t>(h);
  }
  return true;
}

}  // namespace

struct Parser {
  explicit Parser(std::string_view in) : in_(in), n_(in.size()) {}

  std::variant<Document, ParseError> run();

 private:
  struct Frame {
    bool is_object;
    std::size_t node;
    std::size_t mark;  // size of the scratch list when the container opened
  };

  const unsigned char* p() const noexcept {
    return reinterpret_cast<const unsigned char*>(in_.data());
  }
  void skip_ws() noexcept {
    while (pos_ < n_) {
      unsigned char c = p()[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }
  bool fail(const char* msg) noexcept {
    error_ = msg;
    return false;
  }
  std::size_t add_node(Type t, std::size_t a = 0, std::size_t b = 0) {
    tree_->nodes.emplace_back(t, a, b);
    return tree_->nodes.size() - 1;
  }

  bool read_string(std::size_t& off, std::size_t& size);
  bool read_number(std::size_t& node);
  bool read_literal(std::size_t& node);
  bool read_key();
  bool read_value(std::size_t& node, bool& done);
  void close_array(const Frame& f);
  void close_object(const Frame& f);

  std::string_view in_;
  std::size_t n_;
  std::size_t pos_ = 0;
  const char* error_ = nullptr;
  std::unique_ptr<Tree> tree_ = std::make_unique<Tree>();
  std::array<Frame, kMaxDepth> stack_;  // written before read; not cleared per parse
  std::size_t depth_ = 0;
  // Children of the open containers, innermost last; moved out when a container closes.
  std::vector<std::size_t> pending_elements_;
  std::vector<Member> pending_members_;
};

// On entry pos_ is at the opening quote. The tree's buffer starts as a copy of the
// input, and a string is decoded in place over its own source text (decoding never
// lengthens), so a string without escapes costs no copy at all.
// Works on locals: stores through char* may alias any member, which would otherwise
// force a reload of every member after each byte written.
bool Parser::read_string(std::size_t& off, std::size_t& size) {
  const unsigned char* s = p();
  const std::size_t n = n_;
  char* const out = tree_->text.get();
  std::size_t pos = pos_ + 1;
  std::size_t w = pos;  // write position in `out`; trails `pos` once an escape shrank text
  off = pos;
  const char* err;
  while (true) {
    std::size_t run = find_special(s, pos, n);
    if (w != pos) std::memcpy(out + w, s + pos, run - pos);
    w += run - pos;
    pos = run;
    if (pos >= n) {
      err = "unterminated string";
      break;
    }
    unsigned char c = s[pos];
    if (c == '"') {
      pos_ = pos + 1;
      size = w - off;
      return true;
    }
    if (c < 0x20) {
      err = "control character in string";
      break;
    }
    if (c >= 0x80) {
      text::Decoded d = text::decode_utf8(in_, pos);
      if (d.cp == 0xFFFD && d.len == 1) {
        err = "invalid UTF-8 in string";
        break;
      }
      if (w != pos) std::memcpy(out + w, s + pos, d.len);
      w += d.len;
      pos += d.len;
      continue;
    }
    // A backslash.
    if (pos + 1 >= n) {
      err = "unterminated string";
      break;
    }
    char32_t cp;
    switch (s[pos + 1]) {
      case '"': cp = '"'; break;
      case '\\': cp = '\\'; break;
      case '/': cp = '/'; break;
      case 'b': cp = '\b'; break;
      case 'f': cp = '\f'; break;
      case 'n': cp = '\n'; break;
      case 'r': cp = '\r'; break;
      case 't': cp = '\t'; break;
      case 'u':
        cp = 0;
        break;
      default:
        cp = 0xFFFFFFFF;
    }
    if (cp == 0xFFFFFFFF) {
      err = "invalid escape";
      break;
    }
    if (s[pos + 1] != 'u') {
      out[w++] = static_cast<char>(cp);
      pos += 2;
      continue;
    }
    // A high surrogate directly followed by an escaped low surrogate forms one
    // character; any other surrogate reads as U+FFFD, as the package managers' own
    // readers take it.
    if (!hex4(s, pos + 2, n, cp)) {
      err = "invalid \\u escape";
      break;
    }
    pos += 6;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      char32_t lo;
      if (pos + 1 < n && s[pos] == '\\' && s[pos + 1] == 'u' && hex4(s, pos + 2, n, lo) &&
          lo >= 0xDC00 && lo <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        pos += 6;
      } else {
        cp = 0xFFFD;
      }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    w += text::encode_utf8(cp, out + w);
  }
  pos_ = pos;
  return fail(err);
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? kept as written.
bool Parser::read_number(std::size_t& node) {
  std::size_t start = pos_;
  if (p()[pos_] == '-') ++pos_;
  if (pos_ >= n_ || !is_digit(p()[pos_])) return fail("invalid number");
  if (p()[pos_] == '0') {
    ++pos_;
  } else {
    while (pos_ < n_ && is_digit(p()[pos_])) ++pos_;
  }
  if (pos_ < n_ && p()[pos_] == '.') {
    ++pos_;
    if (pos_ >= n_ || !is_digit(p()[pos_])) return fail("invalid number");
    while (pos_ < n_ && is_digit(p()[pos_])) ++pos_;
  }
  if (pos_ < n_ && (p()[pos_] == 'e' || p()[pos_] == 'E')) {
    ++pos_;
    if (pos_ < n_ && (p()[pos_] == '+' || p()[pos_] == '-')) ++pos_;
    if (pos_ >= n_ || !is_digit(p()[pos_])) return fail("invalid number");
    while (pos_ < n_ && is_digit(p()[pos_])) ++pos_;
  }
  node = add_node(Type::number, start, pos_ - start);  // the buffer holds it already
  return true;
}

bool Parser::read_literal(std::size_t& node) {
  std::string_view rest = in_.substr(pos_);
  if (rest.starts_with("true")) {
    node = add_node(Type::boolean, 1);
    pos_ += 4;
  } else if (rest.starts_with("false")) {
    node = add_node(Type::boolean, 0);
    pos_ += 5;
  } else if (rest.starts_with("null")) {
    node = add_node(Type::null);
    pos_ += 4;
  } else {
    return fail("expected a value");
  }
  return true;
}

void Parser::close_array(const Frame& f) {
  Node& n = tree_->nodes[f.node];
  n.set_a(tree_->elements.size());
  n.b = pending_elements_.size() - f.mark;
  tree_->elements.insert(tree_->elements.end(), pending_elements_.begin() + f.mark,
                         pending_elements_.end());
  pending_elements_.resize(f.mark);
}

void Parser::close_object(const Frame& f) {
  const char* text = tree_->text.get();
  auto key = [text](const Member& m) { return std::string_view(text + m.key_offset, m.key_size); };
  auto first = pending_members_.begin() + static_cast<std::ptrdiff_t>(f.mark);
  auto last = pending_members_.end();
  auto cmp = [&](const Member& a, const Member& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
    return compare_bytes(key(a), key(b));
  };
  // Manifests often list keys in order already; sorting is only needed otherwise.
  bool ascending = std::adjacent_find(first, last, [&](const Member& a, const Member& b) {
                     return cmp(a, b) >= 0;
                   }) == last;
  if (!ascending) {
    // Keys lie in the buffer in document order, so the offset breaks ties and the later
    // of two equal keys ends up last, where it wins below.
    std::sort(first, last, [&](const Member& a, const Member& b) {
      int c = cmp(a, b);
      return c != 0 ? c < 0 : a.key_offset < b.key_offset;
    });
    auto out = first;
    for (auto it = first; it != last; ++it) {
      if (it + 1 != last && cmp(*it, *(it + 1)) == 0) continue;
      *out++ = *it;
    }
    last = out;
  }
  Node& n = tree_->nodes[f.node];
  n.set_a(tree_->members.size());
  n.b = static_cast<std::size_t>(last - first);
  tree_->members.insert(tree_->members.end(), first, last);
  pending_members_.resize(f.mark);
}

// On entry pos_ is at the key's opening quote (or wherever a key should start).
bool Parser::read_key() {
  if (pos_ >= n_ || p()[pos_] != '"') return fail("expected a string key");
  std::size_t off, size;
  if (!read_string(off, size)) return false;
  skip_ws();
  if (pos_ >= n_ || p()[pos_] != ':') return fail("expected ':'");
  ++pos_;
  skip_ws();
  pending_members_.push_back(Member{key_prefix(tree_->text.get() + off, size, n_ - off), off, size, 0});
  return true;
}

// Reads one value starting at pos_. A scalar completes at once (`done` set, `node` its
// index); an opening bracket of a non-empty container pushes a frame and leaves `done`
// false, so that the caller goes on with the container's first element.
bool Parser::read_value(std::size_t& node, bool& done) {
  done = true;
  if (pos_ >= n_) return fail("unexpected end of input");
  unsigned char c = p()[pos_];
  if (c == '[' || c == '{') {
    if (depth_ == kMaxDepth) return fail("nesting too deep");
    bool is_object = c == '{';
    std::size_t id = add_node(is_object ? Type::object : Type::array);
    ++pos_;
    skip_ws();
    if (pos_ < n_ && p()[pos_] == (is_object ? '}' : ']')) {
      ++pos_;
      node = id;  // empty: a = b = 0 already
      return true;
    }
    stack_[depth_++] =
        Frame{is_object, id, is_object ? pending_members_.size() : pending_elements_.size()};
    done = false;
    return is_object ? read_key() : true;
  }
  if (c == '"') {
    std::size_t off, size;
    if (!read_string(off, size)) return false;
    node = add_node(Type::string, off, size);
    return true;
  }
  if (c == '-' || is_digit(c)) return read_number(node);
  return read_literal(node);
}

std::variant<Document, ParseError> Parser::run() {
  tree_->text = std::make_unique_for_overwrite<char[]>(n_);
  if (n_ != 0) std::memcpy(tree_->text.get(), in_.data(), n_);
  // A guess from typical manifests that saves most regrowth; capped, since growth past
  // it is amortised anyway and a huge input must not reserve memory it may not need.
  std::size_t guess = std::min<std::size_t>(n_ / 16 + 16, 4096);
  tree_->nodes.reserve(guess);
  tree_->members.reserve(guess);
  tree_->elements.reserve(guess / 4);
  pending_members_.reserve(guess);
  pending_elements_.reserve(guess / 4);
  skip_ws();
  std::size_t node = 0;
  while (true) {
    bool done;
    if (!read_value(node, done)) break;
    if (!done) continue;
    // A value is complete: it belongs to the innermost open container, which may in
    // turn be complete, and so on outwards.
    bool next_value = false;
    while (!next_value) {
      if (depth_ == 0) {
        skip_ws();
        if (pos_ != n_) return ParseError{pos_, "unexpected text after the value"};
        return Document(std::move(tree_));
      }
      const Frame& f = stack_[depth_ - 1];
      if (f.is_object) {
        pending_members_.back().value = node;
      } else {
        pending_elements_.push_back(node);
      }
      skip_ws();
      if (pos_ >= n_) {
        fail("unexpected end of input");
        break;
      }
      unsigned char d = p()[pos_];
      if (d == ',') {
        ++pos_;
        skip_ws();
        if (f.is_object && !read_key()) break;
        next_value = true;
      } else if (d == (f.is_object ? '}' : ']')) {
        ++pos_;
        if (f.is_object) {
          close_object(f);
        } else {
          close_array(f);
        }
        node = f.node;
        --depth_;
      } else {
        fail(f.is_object ? "expected ',' or '}'" : "expected ',' or ']'");
        break;
      }
    }
    if (!next_value) break;
  }
  return ParseError{pos_, error_ ? error_ : "invalid JSON"};
}

Document::Document(std::unique_ptr<detail::Tree> tree) noexcept : tree_(std::move(tree)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Value Document::root() const noexcept { return Value(tree_.get(), 0); }

Type Value::type() const noexcept { return tree_->nodes[node_].type(); }

bool Value::as_bool() const noexcept {
  const Node& n = tree_->nodes[node_];
  return n.type() == Type::boolean && n.a() != 0;
}

std::string_view Value::as_string() const noexcept {
  const Node& n = tree_->nodes[node_];
  return n.type() == Type::string ? tree_->slice(n.a(), n.b) : std::string_view();
}

std::string_view Value::number_text() const noexcept {
  const Node& n = tree_->nodes[node_];
  return n.type() == Type::number ? tree_->slice(n.a(), n.b) : std::string_view();
}

std::size_t Value::size() const noexcept {
  const Node& n = tree_->nodes[node_];
  return n.type() == Type::array || n.type() == Type::object ? n.b : 0;
}

Value Value::element(std::size_t i) const noexcept {
  return Value(tree_, tree_->elements[tree_->nodes[node_].a() + i]);
}

std::string_view Value::key(std::size_t i) const noexcept {
  const Member& m = tree_->members[tree_->nodes[node_].a() + i];
  return tree_->slice(m.key_offset, m.key_size);
}

Value Value::value(std::size_t i) const noexcept {
  return Value(tree_, tree_->members[tree_->nodes[node_].a() + i].value);
}

std::optional<Value> Value::find(std::string_view k) const noexcept {
  const Node& n = tree_->nodes[node_];
  if (n.type() != Type::object) return std::nullopt;
  auto first = tree_->members.begin() + static_cast<std::ptrdiff_t>(n.a());
  auto last = first + static_cast<std::ptrdiff_t>(n.b);
  auto it = std::lower_bound(first, last, k, [&](const Member& m, std::string_view want) {
    return tree_->slice(m.key_offset, m.key_size) < want;
  });
  if (it == last || tree_->slice(it->key_offset, it->key_size) != k) return std::nullopt;
  return Value(tree_, it->value);
}

std::variant<Document, ParseError> parse(std::string_view text) { return Parser(text).run(); }

}  // namespace korlo::json
