// Regex: compile a pattern through parse → compile, then search with the lazy DFA and
// the Pike VM.
#include "regex/regex.h"

#include <mutex>
#include <optional>
#include <stdexcept>

#include "regex/dfa.h"
#include "regex/parse.h"
#include "regex/program.h"

namespace korlo::regex {

// A compiled Regex holds its program from the start. A prepared one holds the pattern
// text until the first search builds the program, once; copies share it.
struct Regex::Core {
  std::shared_ptr<const Program> program;  // set before sharing when compiled eagerly
  std::string pattern;
  std::once_flag once;
  std::optional<SimplePattern> simple;
};

namespace {

std::variant<std::shared_ptr<const Program>, std::string> build(std::string_view pattern) {
  auto parsed = parse(pattern);
  if (auto* err = std::get_if<ParseError>(&parsed)) return format_error(pattern, *err);
  auto compiled = compile_program(std::get<Hir>(parsed));
  if (std::holds_alternative<SizeLimitExceeded>(compiled)) return size_limit_message();
  return std::make_shared<const Program>(std::move(std::get<Program>(compiled)));
}

}  // namespace

std::variant<Regex, std::string> Regex::compile(std::string_view pattern) {
  auto built = build(pattern);
  if (auto* message = std::get_if<std::string>(&built)) return std::move(*message);
  auto core = std::make_shared<Core>();
  core->program = std::move(std::get<std::shared_ptr<const Program>>(built));
  return Regex(std::move(core));
}

std::variant<Regex, std::string> Regex::prepare(std::string_view pattern) {
  auto simple = read_simple_pattern(pattern);
  if (!simple) return compile(pattern);
  auto core = std::make_shared<Core>();
  core->pattern = std::string(pattern);
  core->simple = std::move(simple);
  return Regex(std::move(core));
}

const SimplePattern* Regex::quick_reading() const noexcept { return core_->simple ? &*core_->simple : nullptr; }

const Program& Regex::program() const {
  Core& c = *core_;
  if (c.pattern.empty()) return *c.program;  // compiled eagerly: never written again
  std::call_once(c.once, [&c] {
    auto built = build(c.pattern);
    // The quick reading admits only patterns that compile; tests and the fuzzer hold it to that.
    if (auto* message = std::get_if<std::string>(&built)) throw std::logic_error("prepared pattern failed: " + *message);
    c.program = std::move(std::get<std::shared_ptr<const Program>>(built));
  });
  return *c.program;
}

namespace {

// The one place that picks how a search runs: a substring search for a pattern that is one
// literal, the lazy DFA where it applies (it hands the start of the match to the Pike VM),
// else the Pike VM alone.
bool search(const Program& prog, bool use_dfa, std::string_view text, std::size_t from, SearchMode mode,
            Match* out, std::unique_ptr<DfaCaches>& caches) {
  if (from > text.size()) return false;
  if (mode.skips && prog.literal_only) {
    std::size_t f = text.find(prog.prefix, from);
    if (f == std::string_view::npos) return false;
    if (out) *out = Match{f, f + prog.prefix.size()};
    return true;
  }
  if (use_dfa && dfa_applies(prog, from)) return dfa_search(prog, text, from, mode, out, caches);
  return pike_search(prog, text, from, mode, out);
}

}  // namespace

bool Regex::is_match_at(std::string_view text, std::size_t start, SearchCache& cache) const {
  return search(program(), dfa_, text, start, SearchMode{true, skips_}, nullptr, cache.dfa_);
}

std::optional<Match> Regex::find_at(std::string_view text, std::size_t start, SearchCache& cache) const {
  Match m{0, 0};
  if (!search(program(), dfa_, text, start, SearchMode{false, skips_}, &m, cache.dfa_)) {
    return std::nullopt;
  }
  return m;
}

bool Regex::is_match_at(std::string_view text, std::size_t start) const {
  SearchCache cache;
  return is_match_at(text, start, cache);
}

std::optional<Match> Regex::find_at(std::string_view text, std::size_t start) const {
  SearchCache cache;
  return find_at(text, start, cache);
}

std::size_t Regex::compiled_size() const { return program().size_bytes; }

Regex Regex::without_prefilter() const {
  Regex r = *this;
  r.skips_ = false;
  return r;
}

Regex Regex::without_dfa() const {
  Regex r = *this;
  r.dfa_ = false;
  return r;
}

Regex::~Regex() = default;

}  // namespace korlo::regex
