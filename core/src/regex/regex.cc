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
  prog->id = next_program_id();
  return Regex(std::move(prog));
}

bool Regex::is_match(std::string_view text) const { return is_match_at(text, 0); }

std::optional<Match> Regex::find(std::string_view text) const { return find_at(text, 0); }

bool Regex::is_match_at(std::string_view text, std::size_t start) const {
  const SearchMode mode{true, skips_};
  return dfa_ ? dfa_search(*prog_, text, start, mode, nullptr)
              : pike_search(*prog_, text, start, mode, nullptr);
}

std::optional<Match> Regex::find_at(std::string_view text, std::size_t start) const {
  Match m{0, 0};
  const SearchMode mode{false, skips_};
  if (!(dfa_ ? dfa_search(*prog_, text, start, mode, &m) : pike_search(*prog_, text, start, mode, &m))) {
    return std::nullopt;
  }
  return m;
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
