// The strict JSON reader: one forward pass with an explicit, fixed-size container stack,
// writing every decoded string and number into one buffer owned by the tree.
#include "json/json.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "text/text.h"

namespace korlo::json {

namespace detail {

struct Node {
  Type type;
  // string, number: [a, a + b) in Tree::text. array: elements [a, a + b) of Tree::elements.
  // object: members [a, a + b) of Tree::members. boolean: a is 0 or 1.
  std::size_t a = 0;
  std::size_t b = 0;
};

struct Member {
  std::size_t key_offset;
  std::size_t key_size;
  std::size_t value;  // node index
};

struct Tree {
  std::string text;
  std::vector<Node> nodes;
  std::vector<std::size_t> elements;
  std::vector<Member> members;

  std::string_view slice(std::size_t off, std::size_t n) const noexcept {
    return std::string_view(text).substr(off, n);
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

int hex_value(unsigned char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  c |= 0x20;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool is_digit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }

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
    tree_->nodes.push_back(Node{t, a, b});
    return tree_->nodes.size() - 1;
  }

  bool read_string(std::size_t& off, std::size_t& size);
  bool read_unicode_escape(std::string& out);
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
  std::array<Frame, kMaxDepth> stack_{};
  std::size_t depth_ = 0;
  // Children of the open containers, innermost last; moved out when a container closes.
  std::vector<std::size_t> pending_elements_;
  std::vector<Member> pending_members_;
};

// On entry pos_ is at the opening quote. Appends the decoded text to tree_->text.
bool Parser::read_string(std::size_t& off, std::size_t& size) {
  std::string& out = tree_->text;
  off = out.size();
  ++pos_;
  while (true) {
    std::size_t run = pos_;
    while (run < n_ && kStringClass[p()[run]] == kPlain) ++run;
    out.append(in_.data() + pos_, run - pos_);
    pos_ = run;
    if (pos_ >= n_) return fail("unterminated string");
    switch (kStringClass[p()[pos_]]) {
      case kQuote:
        ++pos_;
        size = out.size() - off;
        return true;
      case kControl:
        return fail("control character in string");
      case kHigh: {
        text::Decoded d = text::decode_utf8(in_, pos_);
        if (d.cp == 0xFFFD && d.len == 1) return fail("invalid UTF-8 in string");
        out.append(in_.data() + pos_, d.len);
        pos_ += d.len;
        break;
      }
      case kBackslash: {
        if (pos_ + 1 >= n_) return fail("unterminated string");
        unsigned char e = p()[pos_ + 1];
        char c;
        switch (e) {
          case '"': c = '"'; break;
          case '\\': c = '\\'; break;
          case '/': c = '/'; break;
          case 'b': c = '\b'; break;
          case 'f': c = '\f'; break;
          case 'n': c = '\n'; break;
          case 'r': c = '\r'; break;
          case 't': c = '\t'; break;
          case 'u':
            if (!read_unicode_escape(out)) return false;
            continue;
          default:
            return fail("invalid escape");
        }
        out.push_back(c);
        pos_ += 2;
        break;
      }
    }
  }
}

// On entry pos_ is at the backslash of "\uXXXX". A high surrogate directly followed by
// an escaped low surrogate forms one character; any other surrogate reads as U+FFFD,
// the way the package managers' own readers take it.
bool Parser::read_unicode_escape(std::string& out) {
  auto hex4 = [&](std::size_t at, char32_t& v) {
    if (at + 4 > n_) return false;
    v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      int h = hex_value(p()[at + i]);
      if (h < 0) return false;
      v = (v << 4) | static_cast<char32_t>(h);
    }
    return true;
  };
  char32_t cp;
  if (!hex4(pos_ + 2, cp)) return fail("invalid \\u escape");
  pos_ += 6;
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    char32_t lo;
    if (pos_ + 1 < n_ && p()[pos_] == '\\' && p()[pos_ + 1] == 'u' && hex4(pos_ + 2, lo) &&
        lo >= 0xDC00 && lo <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
      pos_ += 6;
    } else {
      cp = 0xFFFD;
    }
  } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
    cp = 0xFFFD;
  }
  text::append_utf8(out, cp);
  return true;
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
  std::size_t off = tree_->text.size();
  tree_->text.append(in_.data() + start, pos_ - start);
  node = add_node(Type::number, off, pos_ - start);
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
  n.a = tree_->elements.size();
  n.b = pending_elements_.size() - f.mark;
  tree_->elements.insert(tree_->elements.end(), pending_elements_.begin() + f.mark,
                         pending_elements_.end());
  pending_elements_.resize(f.mark);
}

void Parser::close_object(const Frame& f) {
  const std::string& text = tree_->text;
  auto key = [&](const Member& m) { return std::string_view(text).substr(m.key_offset, m.key_size); };
  auto first = pending_members_.begin() + static_cast<std::ptrdiff_t>(f.mark);
  auto last = pending_members_.end();
  // Manifests usually list keys in order already; sorting is only needed otherwise.
  // string_view compares bytes as unsigned, i.e. by UTF-8 byte order.
  bool ascending = std::adjacent_find(first, last, [&](const Member& a, const Member& b) {
                     return key(a) >= key(b);
                   }) == last;
  if (!ascending) {
    // Stable, so that among equal keys the later one ends up last and wins below.
    std::stable_sort(first, last, [&](const Member& a, const Member& b) { return key(a) < key(b); });
    auto out = first;
    for (auto it = first; it != last; ++it) {
      if (it + 1 != last && key(*it) == key(*(it + 1))) continue;
      *out++ = *it;
    }
    last = out;
  }
  Node& n = tree_->nodes[f.node];
  n.a = tree_->members.size();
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
  pending_members_.push_back(Member{off, size, 0});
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
  // Decoded text is never longer than its source, so the buffer never reallocates.
  tree_->text.reserve(n_);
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

Type Value::type() const noexcept { return tree_->nodes[node_].type; }

bool Value::as_bool() const noexcept {
  const Node& n = tree_->nodes[node_];
  return n.type == Type::boolean && n.a != 0;
}

std::string_view Value::as_string() const noexcept {
  const Node& n = tree_->nodes[node_];
  return n.type == Type::string ? tree_->slice(n.a, n.b) : std::string_view();
}

std::string_view Value::number_text() const noexcept {
  const Node& n = tree_->nodes[node_];
  return n.type == Type::number ? tree_->slice(n.a, n.b) : std::string_view();
}

std::size_t Value::size() const noexcept {
  const Node& n = tree_->nodes[node_];
  return n.type == Type::array || n.type == Type::object ? n.b : 0;
}

Value Value::element(std::size_t i) const noexcept {
  return Value(tree_, tree_->elements[tree_->nodes[node_].a + i]);
}

std::string_view Value::key(std::size_t i) const noexcept {
  const Member& m = tree_->members[tree_->nodes[node_].a + i];
  return tree_->slice(m.key_offset, m.key_size);
}

Value Value::value(std::size_t i) const noexcept {
  return Value(tree_, tree_->members[tree_->nodes[node_].a + i].value);
}

std::optional<Value> Value::find(std::string_view k) const noexcept {
  const Node& n = tree_->nodes[node_];
  if (n.type != Type::object) return std::nullopt;
  auto first = tree_->members.begin() + static_cast<std::ptrdiff_t>(n.a);
  auto last = first + static_cast<std::ptrdiff_t>(n.b);
  auto it = std::lower_bound(first, last, k, [&](const Member& m, std::string_view want) {
    return tree_->slice(m.key_offset, m.key_size) < want;
  });
  if (it == last || tree_->slice(it->key_offset, it->key_size) != k) return std::nullopt;
  return Value(tree_, it->value);
}

std::variant<Document, ParseError> parse(std::string_view text) { return Parser(text).run(); }

}  // namespace korlo::json
