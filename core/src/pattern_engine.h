// The pattern engine: rule sets written in YAML, compiled to regular expressions,
// and the line-by-line scan of a text with every rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "regex/regex.h"
#include "yaml/rule_reader.h"  // RuleDefinition, the rule as read

namespace korlo {

// The built-in rule set, in the YAML rule format: eight rules, 27 patterns.
extern const std::string_view DEFAULT_RULES_YAML;

// One rule as the engine holds it. The texts of its patterns are not kept.
struct CompiledRule {
  std::string name;
  std::string description;
  std::string severity;  // free text, copied into every match unchanged
  std::vector<regex::Regex> regexes;  // one per pattern, in the order written
};

// One hit of one pattern in one line. The fields, in this order, are the keys of
// its dictionary form: rule_name, description, severity, file, line, matched_text.
struct PatternMatch {
  std::string rule_name;     // name of the rule that hit
  std::string description;   // that rule's description
  std::string severity;      // that rule's severity, unchanged
  std::string file;          // the file name given to the scan, unchanged
  std::uint64_t line = 0;    // number of the line, counting from 1
  std::string matched_text;  // exactly what the pattern matched in the line; may be empty
};

// What `load_rules_yaml` gives: the number of rules appended, or the error message
// ("YAML parse error: ..." or "Invalid regex in rule '...': ...: ...").
using LoadResult = std::variant<std::size_t, std::string>;

namespace pattern_engine_detail {
struct RuleBlock;  // rules loaded together, with the literal pass over their patterns
}

// The rules of an engine in order: a view over its blocks of rules, valid while the
// engine lives and is not changed.
class RuleList {
 public:
  using Blocks = std::vector<std::shared_ptr<const pattern_engine_detail::RuleBlock>>;

  class iterator {
   public:
    using value_type = CompiledRule;
    using difference_type = std::ptrdiff_t;
    using reference = const CompiledRule&;
    using pointer = const CompiledRule*;
    using iterator_category = std::forward_iterator_tag;

    iterator() = default;
    iterator(const Blocks* blocks, std::size_t block, std::size_t rule) : blocks_(blocks), block_(block), rule_(rule) {
      settle();
    }
    reference operator*() const;
    pointer operator->() const { return &**this; }
    iterator& operator++() {
      ++rule_;
      settle();
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& o) const { return block_ == o.block_ && rule_ == o.rule_; }

   private:
    void settle();  // moves past the ends of blocks
    const Blocks* blocks_ = nullptr;
    std::size_t block_ = 0;
    std::size_t rule_ = 0;
  };

  explicit RuleList(const Blocks& blocks) : blocks_(&blocks) {}
  iterator begin() const { return iterator(blocks_, 0, 0); }
  iterator end() const { return iterator(blocks_, blocks_->size(), 0); }
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  const CompiledRule& operator[](std::size_t i) const;

 private:
  const Blocks* blocks_;
};

// An ordered list of rules. Rules are only ever appended; two may share a name.
// An engine is a plain value: copies share nothing that can change.
class PatternEngine {
 public:
  // An engine holding the built-in rules.
  PatternEngine();
  // An engine holding no rules at all.
  static PatternEngine without_rules() { return PatternEngine(NoRules{}); }

  // Appends the built-in rules (again, if they are there already).
  void load_defaults();

  // Reads `yaml` (all or nothing), then compiles rule by rule, appending each rule
  // whose patterns all compile. The first pattern that does not compile ends the
  // load with its message; the rules appended before it stay.
  LoadResult load_rules_yaml(std::string_view yaml);

  // Every hit of every pattern, rule by rule in engine order, within a rule line by
  // line, within a line pattern by pattern; at most one (the leftmost) hit per
  // pattern and line.
  std::vector<PatternMatch> scan_content(std::string_view content, std::string_view filename) const;

  // Search state a caller keeps between scans of its own rules (one per thread at a time).
  // It holds automaton states of the engine's programs only, bounded; it must not outlive
  // the engine, and serves one engine only.
  using SearchState = regex::SearchCache;
  // The same scan, with the search state of the engine's own rules taken from `state`.
  std::vector<PatternMatch> scan_content(std::string_view content, std::string_view filename,
                                         SearchState& state) const;

  RuleList rules() const noexcept { return RuleList(blocks_); }

  // Appends the rules of `other` after this engine's; the compiled rules are shared.
  void append(const PatternEngine& other);

  // Builds the literal pass of every block of rules now instead of per scan: for an engine
  // that scans many texts. A block whose literals overflow the fast filter is split into
  // consecutive blocks that fit it. Results stay exactly as without it.
  void prepare_literal_passes();

 private:
  struct NoRules {};
  explicit PatternEngine(NoRules) {}

  // Blocks are never changed once built, so engines share them: the built-in rules'
  // block is built once per process.
  RuleList::Blocks blocks_;
};

}  // namespace korlo
