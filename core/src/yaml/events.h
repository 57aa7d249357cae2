// The events of the first document of a YAML text, as the rule reader maps them onto
// rule records. Two collectors fill them: libyaml for any text, and a direct one for
// the plain block style that rule files are written in, which gives the same events
// and refuses every text outside that style.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "yaml/rule_reader.h"
#include "yaml/scalar.h"

namespace korlo::yaml {

inline constexpr std::size_t kNoEvent = static_cast<std::size_t>(-1);

enum class Kind : std::uint8_t { kScalar, kAlias, kSeqStart, kSeqEnd, kMapStart, kMapEnd, kVoid };

struct Event {
  Kind kind;
  bool plain;  // a scalar in plain style
  ScalarTag tag;  // a scalar's explicit tag, where it decides the type
  std::size_t line;  // libyaml's start mark, both counted from 0
  std::size_t column;
  // Alias: the index of the anchored event. Collection start: the index of its end
  // event, or kNoEvent when the document broke off inside the collection.
  std::size_t link;
  std::size_t value_begin;  // scalar text, in Document::values
  std::size_t value_size;

  bool operator==(const Event&) const = default;
};

struct Document {
  std::vector<Event> events;
  std::string values;
  // What ended the collection of events early: a libyaml error as message text, or
  // an alias to an unknown anchor, at its position. A reader that runs out of events
  // reports it, the alias with the path of the node it stands for.
  std::optional<std::string> error;
  std::optional<std::pair<std::size_t, std::size_t>> unknown_anchor;  // line, column
  bool stream_ended = false;  // no more events can follow
  std::string_view value(const Event& e) const {
    return std::string_view(values).substr(e.value_begin, e.value_size);
  }

  bool operator==(const Document&) const = default;
};

// The events of `text` as libyaml gives them. Returns the message that ends the
// whole read at once (nesting too deep), or nothing. Unlike the reader, which only
// asks once the rules have read, this also takes the event after the document:
// `stream_ended` is set when it is the end of the stream.
std::optional<std::string> collect_with_libyaml(std::string_view text, Document& doc);

// The events of `text` when it is written in the plain block style of rule files:
// block sequences and mappings, one-line scalars and flow sequences, comments. They
// are the events libyaml gives, with the stream ended after the document. Returns
// false, with `doc` in no particular state, for any other text (which libyaml has to
// read then), errors included.
bool collect_block_events(std::string_view text, Document& doc);

// `read_rule_definitions` with the events always from libyaml.
std::variant<std::vector<RuleDefinition>, std::string> read_rule_definitions_with_libyaml(std::string_view text);

}  // namespace korlo::yaml
