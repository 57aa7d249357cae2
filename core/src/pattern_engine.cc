// The pattern engine: loading of YAML rule texts, the built-in rule set and the
// scan of content line by line.
#include "pattern_engine.h"

#include <string.h>

#include <algorithm>
#include <bitset>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <utility>

#include "regex/line_rules.h"
#include "regex/literal_scan.h"
#include "rules/builtin_rules.h"
#include "text/text.h"

namespace korlo {

const std::string_view DEFAULT_RULES_YAML = rules::kBuiltinRulesYaml;

namespace pattern_engine_detail {

// Rules loaded together, their patterns numbered in rule order, one group per rule. The
// built-in rules keep their line-rule set with its literal pass; other rules build it for
// each scan of a text large enough to repay it, unless prepared once for many scans.
struct RuleBlock {
  std::vector<CompiledRule> rules;
  std::vector<std::uint32_t> first_pattern;  // per rule
  std::vector<std::string> patterns;         // the texts, for building a literal pass
  std::optional<regex::LineRuleSet> lines;
  bool compiled_in = false;  // the built-in rules: their search state stays warm per thread

  // A copy has no pass: a pass refers to the regexes of its own block.
  RuleBlock(const RuleBlock& o)
      : rules(o.rules), first_pattern(o.first_pattern), patterns(o.patterns), compiled_in(o.compiled_in) {}
  RuleBlock& operator=(const RuleBlock&) = delete;

  RuleBlock(std::vector<CompiledRule> r, std::vector<std::string> texts) : rules(std::move(r)), patterns(std::move(texts)) {
    std::uint32_t n = 0;
    first_pattern.reserve(rules.size());
    for (const CompiledRule& rule : rules) {
      first_pattern.push_back(n);
      n += static_cast<std::uint32_t>(rule.regexes.size());
    }
  }

  const regex::Regex& regex_of(std::uint32_t p) const {
    const auto r = static_cast<std::size_t>(std::upper_bound(first_pattern.begin(), first_pattern.end(), p) -
                                            first_pattern.begin() - 1);
    return rules[r].regexes[p - first_pattern[r]];
  }

  // The literal pass over the block's patterns. `quick`: take the literals a quick reading
  // of a pattern gave where it gave them, which costs nothing more; else derive them from
  // the full parse, which finds more of them and pays off on large texts.
  regex::LineRuleSet with_pass(bool quick = false) const {
    std::vector<std::vector<regex::Literal>> derived;  // full derivations; never grows past its room
    std::vector<const std::vector<regex::Literal>*> literals;
    std::vector<const regex::Regex*> whole;
    derived.reserve(patterns.size());
    literals.reserve(patterns.size());
    for (std::uint32_t p = 0; p < patterns.size(); ++p) {
      const regex::Regex& re = regex_of(p);
      const regex::SimplePattern* simple = re.quick_reading();
      if (quick && simple) {
        literals.push_back(&simple->literals);
      } else {
        derived.push_back(regex::required_literals(patterns[p]));
        literals.push_back(&derived.back());
      }
      whole.push_back(simple && simple->within_line ? &re : nullptr);
    }
    return regex::LineRuleSet(std::span<const std::vector<regex::Literal>* const>(literals), first_pattern,
                              quick ? regex::LiteralScan::Placement::kInTurn : regex::LiteralScan::Placement::kWeighed,
                              std::move(whole));
  }
};

}  // namespace pattern_engine_detail

using pattern_engine_detail::RuleBlock;

const CompiledRule& RuleList::iterator::operator*() const { return (*blocks_)[block_]->rules[rule_]; }

void RuleList::iterator::settle() {
  while (block_ < blocks_->size() && rule_ >= (*blocks_)[block_]->rules.size()) {
    ++block_;
    rule_ = 0;
  }
}

std::size_t RuleList::size() const {
  std::size_t n = 0;
  for (const auto& b : *blocks_) n += b->rules.size();
  return n;
}

const CompiledRule& RuleList::operator[](std::size_t i) const {
  for (const auto& b : *blocks_) {
    if (i < b->rules.size()) return b->rules[i];
    i -= b->rules.size();
  }
  throw std::out_of_range("rule index out of range");
}

PatternEngine::PatternEngine() { load_defaults(); }

void PatternEngine::load_defaults() {
  // The built-in text never changes, so every engine would build exactly this block.
  static const std::shared_ptr<const RuleBlock> builtin = [] {
    PatternEngine fresh = without_rules();
    fresh.load_rules_yaml(DEFAULT_RULES_YAML);  // the built-in text always loads
    auto block = std::make_shared<RuleBlock>(*fresh.blocks_.front());
    block->lines.emplace(block->with_pass());
    block->compiled_in = true;
    return std::shared_ptr<const RuleBlock>(std::move(block));
  }();
  blocks_.push_back(builtin);
}

void PatternEngine::append(const PatternEngine& other) {
  blocks_.insert(blocks_.end(), other.blocks_.begin(), other.blocks_.end());
}

void PatternEngine::prepare_literal_passes() {
  RuleList::Blocks prepared;
  for (const auto& block : blocks_) {
    if (block->lines) {
      prepared.push_back(block);
      continue;
    }
    // A pass over more literals than the packed filter holds runs as an automaton, several
    // times slower. The rules are split into consecutive blocks whose literals fit the
    // filter; blocks scan in order, rule by rule, so the matches keep their order.
    const std::size_t n_rules = block->rules.size();
    std::size_t r = 0;
    while (r < n_rules) {
      std::vector<CompiledRule> rules;
      std::vector<std::string> texts;
      std::size_t literals = 0;
      while (r < n_rules) {
        const std::size_t first = block->first_pattern[r];
        const std::size_t end = r + 1 < n_rules ? block->first_pattern[r + 1] : block->patterns.size();
        std::size_t n = 0;
        for (std::size_t p = first; p < end; ++p) n += regex::required_literals(block->patterns[p]).size();
        if (!rules.empty() && literals + n > regex::LiteralScan::kMaxPacked) break;
        rules.push_back(block->rules[r]);
        texts.insert(texts.end(), block->patterns.begin() + static_cast<std::ptrdiff_t>(first),
                     block->patterns.begin() + static_cast<std::ptrdiff_t>(end));
        literals += n;
        ++r;
      }
      auto part = std::make_shared<RuleBlock>(std::move(rules), std::move(texts));
      part->lines.emplace(part->with_pass());
      prepared.push_back(std::move(part));
    }
  }
  blocks_ = std::move(prepared);
}

LoadResult PatternEngine::load_rules_yaml(std::string_view yaml) {
  auto read = yaml::read_rule_definitions(yaml);
  if (auto* message = std::get_if<std::string>(&read)) return "YAML parse error: " + *message;
  auto& definitions = std::get<std::vector<RuleDefinition>>(read);

  std::vector<CompiledRule> rules;
  std::vector<std::string> texts;
  rules.reserve(definitions.size());
  std::size_t pattern_total = 0;
  for (const RuleDefinition& def : definitions) pattern_total += def.patterns.size();
  texts.reserve(pattern_total);
  LoadResult result = std::size_t{0};
  for (RuleDefinition& def : definitions) {
    CompiledRule rule{std::move(def.name), std::move(def.description), std::move(def.severity), {}};
    rule.regexes.reserve(def.patterns.size());
    bool compiled = true;
    for (const std::string& pattern : def.patterns) {
      auto r = regex::Regex::prepare(pattern);
      if (auto* error = std::get_if<std::string>(&r)) {
        result = "Invalid regex in rule '" + rule.name + "': " + pattern + ": " + *error;
        compiled = false;
        break;
      }
      rule.regexes.push_back(std::move(std::get<regex::Regex>(r)));
    }
    if (!compiled) break;
    texts.insert(texts.end(), std::make_move_iterator(def.patterns.begin()), std::make_move_iterator(def.patterns.end()));
    rules.push_back(std::move(rule));
  }
  if (std::holds_alternative<std::size_t>(result)) result = rules.size();
  if (!rules.empty()) blocks_.push_back(std::make_shared<const RuleBlock>(std::move(rules), std::move(texts)));
  return result;
}

namespace {

// Whether `text` holds `n` bytes of `bytes` in a row. Each window of n is read from its end:
// a byte outside the set moves the next window past it, so most bytes are never read, and
// none more than twice.
bool holds_run(std::string_view text, const std::bitset<128>& bytes, std::uint32_t n) {
  auto in = [&](std::size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    return b < 128 && bytes[b];
  };
  std::size_t start = 0;
  while (text.size() - start >= n) {
    std::size_t k = start + n;
    while (k > start && in(k - 1)) --k;
    if (k == start) return true;
    start = k;
  }
  return false;
}

// Per pattern of the block: whether the text lacks what its every match holds, so that it
// cannot match and need not even be built. Runs are looked for in every text; literals,
// where `literals` is set, in small ones (larger ones have the literal pass). Each look-up
// is linear (memmem); literals that ignore case are looked up in a folded copy of the text.
std::vector<bool> absent_patterns(const RuleBlock& block, std::string_view content, bool literals) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; };
  std::string folded;
  auto occurs = [&](const regex::Literal& l) {
    std::string_view text = content;
    std::string needle = l.bytes;
    if (l.ignore_case) {
      if (folded.empty()) std::transform(content.begin(), content.end(), std::back_inserter(folded), fold);
      text = folded;
      std::transform(needle.begin(), needle.end(), needle.begin(), fold);
    }
    return memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
  };
  std::vector<bool> absent(block.patterns.size(), false);
  for (std::uint32_t p = 0; p < block.patterns.size(); ++p) {
    const regex::SimplePattern* simple = block.regex_of(p).quick_reading();
    if (simple == nullptr) continue;
    if (simple->run_len != 0 && !holds_run(content, simple->run_bytes, simple->run_len)) {
      absent[p] = true;
    } else if (literals && !simple->literals.empty()) {
      absent[p] = std::none_of(simple->literals.begin(), simple->literals.end(), occurs);
    }
  }
  return absent;
}

// Every hit of one block's rules: by rule, line and pattern, the leftmost match of each.
// Patterns marked in `absent` are passed over.
void scan_block(const RuleBlock& block, const regex::LineRuleSet& lines, std::string_view content,
                std::string_view filename, regex::SearchCache& cache, std::vector<PatternMatch>& out,
                const std::vector<bool>* absent = nullptr) {
  auto visit = [&](std::uint32_t r, std::uint32_t p, std::uint64_t number, std::string_view line) {
    const CompiledRule& rule = block.rules[r];
    if (auto m = rule.regexes[p - block.first_pattern[r]].find(line, cache)) {
      out.push_back(PatternMatch{rule.name, rule.description, rule.severity, std::string(filename), number,
                                 std::string(line.substr(m->start, m->end - m->start))});
    }
  };
  lines.scan(content, visit, absent, &cache);
}

}  // namespace

// Below this size a text is searched without a literal pass of its own: building it would
// cost more than it saves. Patterns none of whose known literals the text holds are passed
// over all the same.
constexpr std::size_t kPassFrom = 1024;
// Below this size the pass takes the literals a quick reading gave, where it gave them;
// from here on the full derivation's better literals repay their cost.
constexpr std::size_t kFullLiteralsFrom = 256 * 1024;

std::vector<PatternMatch> PatternEngine::scan_content(std::string_view content, std::string_view filename) const {
  regex::SearchCache cache;  // this scan's search state, gone with it
  return scan_content(content, filename, cache);
}

std::vector<PatternMatch> PatternEngine::scan_content(std::string_view content, std::string_view filename,
                                                      SearchState& cache) const {
  std::vector<PatternMatch> matches;
  for (const auto& block : blocks_) {
    if (block->lines) {
      scan_block(*block, *block->lines, content, filename,
                 block->compiled_in ? regex::compiled_in_cache() : cache, matches);
    } else if (content.size() < kPassFrom) {
      const std::vector<bool> absent = absent_patterns(*block, content, true);
      scan_block(*block, regex::LineRuleSet::without_pass(block->patterns.size(), block->first_pattern), content,
                 filename, cache, matches, &absent);
    } else {
      const std::vector<bool> absent = absent_patterns(*block, content, false);
      scan_block(*block, block->with_pass(content.size() < kFullLiteralsFrom), content, filename, cache, matches,
                 &absent);
    }
  }
  return matches;
}

}  // namespace korlo
