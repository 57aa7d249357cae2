// Regex: compile a pattern through parse → compile, then search with the Pike VM.
#include "regex/regex.h"

#include "regex/parse.h"
#include "regex/program.h"

namespace korlo::regex {

std::variant<Regex, std::string> Regex::compile(std::string_view pattern) {
  auto parsed = parse(pattern);
  if (auto* err = std::get_if<ParseError>(&parsed)) return format_error(pattern, *err);
  auto compiled = compile_program(std::get<Hir>(parsed));
  if (std::holds_alternative<SizeLimitExceeded>(compiled)) return size_limit_message();
  return Regex(std::make_shared<const Program>(std::move(std::get<Program>(compiled))));
}

bool Regex::is_match(std::string_view text) const { return is_match_at(text, 0); }

std::optional<Match> Regex::find(std::string_view text) const { return find_at(text, 0); }

bool Regex::is_match_at(std::string_view text, std::size_t start) const {
  return pike_search(*prog_, text, start, SearchMode{true, skips_}, nullptr);
}

std::optional<Match> Regex::find_at(std::string_view text, std::size_t start) const {
  Match m{0, 0};
  if (!pike_search(*prog_, text, start, SearchMode{false, skips_}, &m)) return std::nullopt;
  return m;
}

std::size_t Regex::compiled_size() const { return prog_->size_bytes; }

Regex Regex::without_prefilter() const {
  Regex r = *this;
  r.skips_ = false;
  return r;
}

Regex::~Regex() = default;

}  // namespace korlo::regex
