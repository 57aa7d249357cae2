// Strict JSON reader (RFC 8259 grammar only) producing an owned value tree. Manifests
// come from hostile packages, so acceptance is exact and the reader never recurses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

namespace korlo::json {

// Arrays and objects may nest this deep; one more level is a parse error.
inline constexpr std::size_t kMaxDepth = 127;

enum class Type : std::uint8_t { null, boolean, number, string, array, object };

namespace detail {
struct Tree;
}

// A read-only handle to one value of a Document. It stays valid as long as the
// Document that produced it lives (moving the Document keeps it valid).
class Value {
 public:
  Type type() const noexcept;
  bool is_object() const noexcept { return type() == Type::object; }
  bool is_string() const noexcept { return type() == Type::string; }

  // boolean: its value.
  bool as_bool() const noexcept;
  // string: the decoded text (valid UTF-8; may hold U+0000). Other types: empty.
  std::string_view as_string() const noexcept;
  // number: its text exactly as written (never converted, so any magnitude is kept).
  std::string_view number_text() const noexcept;

  // array: number of elements; object: number of members; otherwise 0.
  std::size_t size() const noexcept;
  // array: element i (i < size()).
  Value element(std::size_t i) const noexcept;
  // object: member i in ascending byte order of the keys (i < size()). Keys are unique:
  // of duplicate keys only the later value was kept.
  std::string_view key(std::size_t i) const noexcept;
  Value value(std::size_t i) const noexcept;
  // object: the value under `key` (exact byte comparison); nullopt if absent or not an object.
  std::optional<Value> find(std::string_view key) const noexcept;

 private:
  friend class Document;
  Value(const detail::Tree* tree, std::size_t node) noexcept : tree_(tree), node_(node) {}
  const detail::Tree* tree_;
  std::size_t node_;
};

// The parsed tree. Owns all of its text; nothing points into the parsed input.
class Document {
 public:
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  Value root() const noexcept;

 private:
  friend struct Parser;
  explicit Document(std::unique_ptr<detail::Tree> tree) noexcept;
  std::unique_ptr<detail::Tree> tree_;
};

struct ParseError {
  std::size_t offset;    // byte offset in the input where reading stopped
  const char* message;   // static text, for diagnostics only
};

// Reads exactly one JSON value surrounded by optional space, tab, LF and CR.
// Rejected: comments, trailing commas, single quotes, NaN/Infinity, a byte-order mark,
// control characters and invalid UTF-8 inside strings, nesting deeper than kMaxDepth.
// Accepted beyond the strictest reading: numbers of any magnitude, and \u escapes of
// unpaired surrogates, which read as U+FFFD.
std::variant<Document, ParseError> parse(std::string_view text);

}  // namespace korlo::json
