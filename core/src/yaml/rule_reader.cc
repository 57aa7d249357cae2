// The rule reader: libyaml events of the first document are collected first, then
// mapped onto rule records. Texts in the plain block style of rule files get the same
// events from a direct collector (block_events.cc), without libyaml. Errors come out
// in the order the text holds them, as a reader that went through the text once would
// meet them; only nesting past the limit ends the read at once, whatever came before it.
#include "yaml/rule_reader.h"

#include <yaml.h>

#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

#include "yaml/events.h"
#include "yaml/path.h"
#include "yaml/scalar.h"

namespace korlo::yaml {
namespace {

constexpr std::size_t kNone = kNoEvent;

// Aliases may be followed at most this many times per event of the document.
constexpr std::size_t kRepetitionFactor = 100;

constexpr std::string_view kMoreThanOneDocument =
    "deserializing from YAML containing more than one document is not supported";
constexpr std::string_view kRepetitionLimit = "repetition limit exceeded";

// " at line L column C", or nothing at the very start of the text.
std::string position_suffix(std::size_t line, std::size_t column) {
  if (line == 0 && column == 0) return {};
  return " at line " + std::to_string(line + 1) + " column " + std::to_string(column + 1);
}

std::string libyaml_message(const yaml_parser_t& p) {
  std::string out = p.problem != nullptr ? p.problem : "libyaml parser failed but there is no error";
  const yaml_mark_t& pm = p.problem_mark;
  if (pm.line != 0 || pm.column != 0) {
    out += position_suffix(pm.line, pm.column);
  } else if (p.problem_offset != 0) {
    out += " at position " + std::to_string(p.problem_offset);
  } else {
    out += " at line 1 column 1";
  }
  if (p.context != nullptr) {
    out += ", ";
    out += p.context;
    const yaml_mark_t& cm = p.context_mark;
    if ((cm.line != 0 || cm.column != 0) && (cm.line != pm.line || cm.column != pm.column)) {
      out += position_suffix(cm.line, cm.column);
    }
  }
  return out;
}

class Parser {
 public:
  explicit Parser(std::string_view text) {
    if (yaml_parser_initialize(&parser_) == 0) throw std::bad_alloc();
    // The text is UTF-8 whatever its first bytes look like. Only a leading UTF-8
    // byte-order mark is left to libyaml's own detection, which drops the mark
    // before the first line; with the encoding fixed, the mark would be read as a
    // character of that line and shift its columns.
    if (!text.starts_with("\xEF\xBB\xBF")) yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
    static const unsigned char kEmpty[1] = {0};
    const auto* data = text.empty() ? kEmpty : reinterpret_cast<const unsigned char*>(text.data());
    yaml_parser_set_input_string(&parser_, data, text.size());
  }
  ~Parser() { yaml_parser_delete(&parser_); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // The next event; false on a libyaml error, whose message `error()` then gives.
  bool next(yaml_event_t& event) { return yaml_parser_parse(&parser_, &event) != 0; }
  std::string error() const { return libyaml_message(parser_); }

 private:
  yaml_parser_t parser_;
};

class EventGuard {
 public:
  explicit EventGuard(yaml_event_t& e) : e_(e) {}
  ~EventGuard() { yaml_event_delete(&e_); }
  EventGuard(const EventGuard&) = delete;
  EventGuard& operator=(const EventGuard&) = delete;

 private:
  yaml_event_t& e_;
};

// Collects the events of the first document. Returns the message that ends the
// whole read at once (nesting too deep), or nothing.
std::optional<std::string> collect(Parser& parser, Document& doc) {
  std::unordered_map<std::string, std::size_t> anchors;
  std::vector<std::size_t> open;  // start events of the collections not yet closed
  for (;;) {
    yaml_event_t ev;
    if (!parser.next(ev)) {
      doc.error = parser.error();
      return std::nullopt;
    }
    EventGuard guard(ev);
    Event out{Kind::kVoid, false, ScalarTag::kNone, ev.start_mark.line, ev.start_mark.column, kNone, 0, 0};
    const char* anchor = nullptr;
    switch (ev.type) {
      case YAML_STREAM_END_EVENT:
        doc.stream_ended = true;
        if (doc.events.empty()) doc.events.push_back(out);
        return std::nullopt;
      case YAML_DOCUMENT_END_EVENT:
        return std::nullopt;
      case YAML_ALIAS_EVENT: {
        auto it = anchors.find(reinterpret_cast<const char*>(ev.data.alias.anchor));
        if (it == anchors.end()) {
          doc.unknown_anchor.emplace(out.line, out.column);
          return std::nullopt;
        }
        out.kind = Kind::kAlias;
        out.link = it->second;
        break;
      }
      case YAML_SCALAR_EVENT:
        out.kind = Kind::kScalar;
        out.plain = ev.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
        out.tag = scalar_tag(reinterpret_cast<const char*>(ev.data.scalar.tag));
        out.value_begin = doc.values.size();
        out.value_size = ev.data.scalar.length;
        doc.values.append(reinterpret_cast<const char*>(ev.data.scalar.value), ev.data.scalar.length);
        anchor = reinterpret_cast<const char*>(ev.data.scalar.anchor);
        break;
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT:
        if (open.size() >= kMaxNesting) {
          return "recursion limit exceeded" + position_suffix(out.line, out.column);
        }
        if (ev.type == YAML_SEQUENCE_START_EVENT) {
          out.kind = Kind::kSeqStart;
          anchor = reinterpret_cast<const char*>(ev.data.sequence_start.anchor);
        } else {
          out.kind = Kind::kMapStart;
          anchor = reinterpret_cast<const char*>(ev.data.mapping_start.anchor);
        }
        open.push_back(doc.events.size());
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        out.kind = ev.type == YAML_SEQUENCE_END_EVENT ? Kind::kSeqEnd : Kind::kMapEnd;
        // libyaml balances its events, so `open` is never empty here.
        doc.events[open.back()].link = doc.events.size();
        open.pop_back();
        break;
      default:  // stream and document starts carry nothing for the reader
        continue;
    }
    // A later anchor of the same name hides the earlier one from then on.
    if (anchor != nullptr) anchors.insert_or_assign(anchor, doc.events.size());
    doc.events.push_back(out);
  }
}

enum class Field { kName, kDescription, kSeverity, kPatterns, kOther };

constexpr std::string_view kFieldNames[] = {"name", "description", "severity", "patterns"};

Field field_of(std::string_view key) {
  for (std::size_t i = 0; i < 4; ++i) {
    if (key == kFieldNames[i]) return static_cast<Field>(i);
  }
  return Field::kOther;
}

// Maps the collected events onto rule records. The rule format fixes how deep the
// reader descends (list, rule, pattern list, text, and one alias step at each), so
// its recursion is bounded whatever the input.
class Reader {
 public:
  Reader(const Document& doc, std::size_t text_size)
      : doc_(doc),
        events_(doc.events.data()),
        event_count_(doc.events.size()),
        jump_limit_(doc.events.size() * kRepetitionFactor),
        replay_byte_limit_(text_size * kRepetitionFactor) {}

  bool read(std::vector<RuleDefinition>& out) {
    std::size_t pos = 0;
    return rule_list(pos, Path::root(), out);
  }
  std::string& error() { return error_; }

 private:
  // Marks the events read on behalf of an alias.
  class Replay {
   public:
    explicit Replay(Reader& r) : r_(r) { ++r_.replaying_; }
    ~Replay() { --r_.replaying_; }
    Replay(const Replay&) = delete;
    Replay& operator=(const Replay&) = delete;

   private:
    Reader& r_;
  };

  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  bool fail_at(const Path& path, std::string_view message, std::size_t line, std::size_t column) {
    std::string p = path.to_string();
    std::string out;
    if (p != ".") out = p + ": ";
    out += message;
    out += position_suffix(line, column);
    return fail(std::move(out));
  }
  bool fail_at(const Path& path, std::string_view message, const Event& at) {
    return fail_at(path, message, at.line, at.column);
  }

  bool invalid_type(const Event& e, std::string_view wanted, const Path& path) {
    std::string found;
    switch (e.kind) {
      case Kind::kScalar: found = describe_scalar(doc_.value(e), e.plain, e.tag); break;
      case Kind::kSeqStart: found = "sequence"; break;
      case Kind::kMapStart: found = "map"; break;
      default: throw std::logic_error("rule reader: no node where one must be");
    }
    return fail_at(path, "invalid type: " + found + ", expected " + std::string(wanted), e);
  }

  // The event at `pos`, the start of the node at `path`. Past the last event the
  // reason the events broke off is the error; an unknown anchor there stood for
  // that node.
  bool peek(std::size_t pos, const Event*& e, const Path& path) {
    if (pos >= event_count_) [[unlikely]] return broke_off(path);
    e = events_ + pos;
    return true;
  }

  bool broke_off(const Path& path) {
    if (const auto& at = doc_.unknown_anchor) return fail_at(path, "unknown anchor", at->first, at->second);
    return fail(doc_.error ? *doc_.error : "EOF while parsing a value");
  }

  bool take(std::size_t& pos, const Event*& e, const Path& path) {
    if (!peek(pos, e, path)) return false;
    ++pos;
    if (replaying_ > 0) [[unlikely]] return count_replayed(*e);
    return true;
  }

  // Besides the count of alias steps, what is replayed through aliases is bounded
  // too: a large anchored rule behind many aliases would otherwise grow the result
  // with the square of the text. Each bound is a hundredfold of the document (in
  // events beyond the alias targets, and in bytes), far beyond any real rule file.
  bool count_replayed(const Event& e) {
    if (e.kind == Kind::kAlias) return true;
    if (++replayed_events_ > jump_limit_ + jumps_) return fail(std::string(kRepetitionLimit));
    if (e.kind == Kind::kScalar) {
      replayed_bytes_ += e.value_size;
      if (replayed_bytes_ > replay_byte_limit_) return fail(std::string(kRepetitionLimit));
    }
    return true;
  }

  // Follows an alias: `target` becomes the position of the anchored node.
  bool follow(const Event& alias, std::size_t& target) {
    if (++jumps_ > jump_limit_) return fail(std::string(kRepetitionLimit));
    target = alias.link;
    return true;
  }

  // An empty plain scalar reads as an empty rule or an empty list.
  static bool is_empty_plain(const Event& e) {
    return e.kind == Kind::kScalar && e.plain && e.value_size == 0;
  }

  // Steps over one node without looking into it or following aliases in it; what
  // breaks off inside it is reported at the node's own path.
  bool skip(std::size_t& pos, const Path& path) {
    const Event* e = nullptr;
    if (!take(pos, e, path)) return false;
    if (e->kind == Kind::kSeqStart || e->kind == Kind::kMapStart) {
      if (e->link == kNone) {
        pos = event_count_;
        const Event* none = nullptr;
        return peek(pos, none, path);
      }
      pos = e->link + 1;
    }
    return true;
  }

  // The number of nodes in the sequence that `start` opens, whose first node is at
  // `first`; 0 when the document broke off inside it. Only a hint for reserving room.
  std::size_t elements(const Event& start, std::size_t first) const {
    if (start.link == kNone) return 0;
    std::size_t count = 0;
    for (std::size_t i = first; i < start.link; ++count) {
      const Event& e = events_[i];
      const bool collection = e.kind == Kind::kSeqStart || e.kind == Kind::kMapStart;
      if (collection && e.link == kNone) break;
      i = collection ? e.link + 1 : i + 1;
    }
    return count;
  }

  bool close(std::size_t& pos, const Path& path) {
    const Event* e = nullptr;
    return take(pos, e, path);
  }

  bool rule_list(std::size_t& pos, const Path& path, std::vector<RuleDefinition>& out) {
    const Event* e = nullptr;
    if (!take(pos, e, path)) return false;
    switch (e->kind) {
      case Kind::kAlias: {
        std::size_t target;
        if (!follow(*e, target)) return false;
        Replay replay(*this);
        return rule_list(target, path.alias(), out);
      }
      case Kind::kVoid:
        return true;
      case Kind::kSeqStart:
        break;
      default:
        if (is_empty_plain(*e)) return true;
        return invalid_type(*e, "a sequence", path);
    }
    out.reserve(out.size() + elements(*e, pos));
    for (std::size_t i = 0;; ++i) {
      const Event* next = nullptr;
      if (!peek(pos, next, path.index(i))) return false;
      if (next->kind == Kind::kSeqEnd) break;
      // Read in place: on failure the whole result is dropped anyway.
      if (!rule_definition(pos, path.index(i), out.emplace_back())) return false;
    }
    return close(pos, path);
  }

  bool rule_definition(std::size_t& pos, const Path& path, RuleDefinition& out) {
    const Event* e = nullptr;
    if (!take(pos, e, path)) return false;
    const Event& start = *e;
    switch (start.kind) {
      case Kind::kAlias: {
        std::size_t target;
        if (!follow(start, target)) return false;
        Replay replay(*this);
        return rule_definition(target, path.alias(), out);
      }
      case Kind::kMapStart:
        break;
      default:
        if (is_empty_plain(start)) return fail_at(path, "missing field `name`", start);
        return invalid_type(start, "struct RuleDefinition", path);
    }
    bool seen[4] = {false, false, false, false};
    for (;;) {
      const Event* key = nullptr;
      if (!peek(pos, key, path)) return false;
      if (key->kind == Kind::kMapEnd) break;
      const Path value_path = key->kind == Kind::kScalar ? path.key(doc_.value(*key)) : path.unknown_key();
      Field field;
      if (!identifier(pos, path, field)) return false;
      if (field == Field::kOther) {
        if (!skip(pos, value_path)) return false;
        continue;
      }
      const auto f = static_cast<std::size_t>(field);
      if (seen[f]) return fail_at(path, "duplicate field `" + std::string(kFieldNames[f]) + "`", start);
      seen[f] = true;
      bool ok = false;
      switch (field) {
        case Field::kName: ok = text(pos, value_path, out.name); break;
        case Field::kDescription: ok = text(pos, value_path, out.description); break;
        case Field::kSeverity: ok = text(pos, value_path, out.severity); break;
        default: ok = pattern_list(pos, value_path, out.patterns); break;
      }
      if (!ok) return false;
    }
    for (std::size_t f = 0; f < 4; ++f) {
      if (!seen[f]) return fail_at(path, "missing field `" + std::string(kFieldNames[f]) + "`", start);
    }
    return close(pos, path);
  }

  bool identifier(std::size_t& pos, const Path& path, Field& field) {
    const Event* e = nullptr;
    if (!take(pos, e, path)) return false;
    switch (e->kind) {
      case Kind::kScalar:
        field = field_of(doc_.value(*e));
        return true;
      case Kind::kAlias: {
        std::size_t target;
        if (!follow(*e, target)) return false;
        Replay replay(*this);
        return identifier(target, path.alias(), field);
      }
      default:
        return invalid_type(*e, "field identifier", path);
    }
  }

  bool text(std::size_t& pos, const Path& path, std::string& out) {
    const Event* e = nullptr;
    if (!take(pos, e, path)) return false;
    switch (e->kind) {
      case Kind::kScalar:
        out = std::string(doc_.value(*e));
        return true;
      case Kind::kAlias: {
        std::size_t target;
        if (!follow(*e, target)) return false;
        Replay replay(*this);
        return text(target, path.alias(), out);
      }
      default:
        return invalid_type(*e, "a string", path);
    }
  }

  bool pattern_list(std::size_t& pos, const Path& path, std::vector<std::string>& out) {
    const Event* e = nullptr;
    if (!take(pos, e, path)) return false;
    switch (e->kind) {
      case Kind::kAlias: {
        std::size_t target;
        if (!follow(*e, target)) return false;
        Replay replay(*this);
        return pattern_list(target, path.alias(), out);
      }
      case Kind::kSeqStart:
        break;
      default:
        if (is_empty_plain(*e)) return true;
        return invalid_type(*e, "a sequence", path);
    }
    out.reserve(out.size() + elements(*e, pos));
    for (std::size_t i = 0;; ++i) {
      const Event* next = nullptr;
      if (!peek(pos, next, path.index(i))) return false;
      if (next->kind == Kind::kSeqEnd) break;
      if (!text(pos, path.index(i), out.emplace_back())) return false;
    }
    return close(pos, path);
  }

  const Document& doc_;
  const Event* const events_;
  const std::size_t event_count_;
  const std::size_t jump_limit_;
  const std::size_t replay_byte_limit_;
  std::size_t jumps_ = 0;
  std::size_t replaying_ = 0;
  std::size_t replayed_events_ = 0;
  std::size_t replayed_bytes_ = 0;
  std::string error_;
};

}  // namespace

std::optional<std::string> collect_with_libyaml(std::string_view text, Document& doc) {
  Parser parser(text);
  if (auto fatal = collect(parser, doc)) return fatal;
  if (!doc.error && !doc.unknown_anchor && !doc.stream_ended) {
    yaml_event_t ev;
    if (parser.next(ev)) {
      EventGuard guard(ev);
      doc.stream_ended = ev.type == YAML_STREAM_END_EVENT;
    }
  }
  return std::nullopt;
}

std::variant<std::vector<RuleDefinition>, std::string> read_rule_definitions(std::string_view text) {
  // Rule files in the usual block style are read without libyaml, to the same events.
  Document doc;
  if (!collect_block_events(text, doc)) return read_rule_definitions_with_libyaml(text);
  std::vector<RuleDefinition> rules;
  Reader reader(doc, text.size());
  if (!reader.read(rules)) return std::move(reader.error());
  return rules;
}

std::variant<std::vector<RuleDefinition>, std::string> read_rule_definitions_with_libyaml(std::string_view text) {
  Parser parser(text);
  Document doc;
  if (auto fatal = collect(parser, doc)) return std::move(*fatal);

  std::vector<RuleDefinition> rules;
  Reader reader(doc, text.size());
  if (!reader.read(rules)) return std::move(reader.error());
  if (doc.error) return std::move(*doc.error);

  if (!doc.stream_ended) {
    // Whatever follows the first document other than the end of the stream, even
    // text that does not parse, is a second document.
    yaml_event_t ev;
    if (!parser.next(ev)) return std::string(kMoreThanOneDocument);
    EventGuard guard(ev);
    if (ev.type != YAML_STREAM_END_EVENT) return std::string(kMoreThanOneDocument);
  }
  return rules;
}

}  // namespace korlo::yaml
