// Regex: compile a pattern through parse → compile, then search with the lazy DFA and
// the Pike VM.
#include "regex/regex.h"

#include "regex/dfa.h"
#include "regex/parse.h"
#include "regex/program.h"

namespace korlo::regex {

std::variant<Regex, std::string> Regex::compile(std::string_view pattern) {
  auto parsed = parse(pattern);
  if (auto* err = std::get_if<ParseError>(&parsed)) return format_error(pattern, *err);
  auto compiled = compile_program(std::get<Hir>(parsed));
  if (std::holds_alternative<SizeLimitExceeded>(compiled)) return size_limit_message();
  auto prog = std::make_shared<Program>(std::move(std::get<Program>(compiled)));
  return Regex(std::move(prog));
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
  return search(*prog_, dfa_, text, start, SearchMode{true, skips_}, nullptr, cache.dfa_);
}

std::optional<Match> Regex::find_at(std::string_view text, std::size_t start, SearchCache& cache) const {
  Match m{0, 0};
  if (!search(*prog_, dfa_, text, start, SearchMode{false, skips_}, &m, cache.dfa_)) {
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

std::size_t Regex::compiled_size() const { return prog_->size_bytes; }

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
