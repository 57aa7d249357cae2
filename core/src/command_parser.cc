// Install-command recognition and package-token meaning. Everything works on views into
// the trimmed line; text is copied only into the returned records. All bytes that matter
// (blank, tab, quotes, "-", "/", "@", "=", operators) are ASCII, so working on bytes never
// splits a UTF-8 character and invalid UTF-8 is carried through untouched.
#include "command_parser.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <cstring>

#include "text/text.h"

namespace korlo {
namespace {

using Kind = PackageSource::Kind;

// ---- Tokenizer --------------------------------------------------------------------------

// What a byte means to the tokenizer; one table lookup per byte in the hot loops.
enum ByteClass : unsigned char { kOrdinary = 0, kSeparator = 1, kQuote = 2 };

// Entries not set here stay 0, which is kOrdinary, so a newline, a carriage return or a byte from
// 0x80 up is token text and does not end a token.
constexpr std::array<unsigned char, 256> kByteClass = [] {
  std::array<unsigned char, 256> t{};
  t[' '] = t['\t'] = kSeparator;
  t['"'] = t['\''] = kQuote;
  return t;
}();

// Produces the tokens of tokenize_command one at a time, so parse_command needs no token
// vector. Each byte is looked at a bounded number of times: linear on any input.
class Tokenizer {
 public:
  // Keeps only a view, so the caller's characters must outlive the tokenizer and every token it
  // hands out.
  explicit Tokenizer(std::string_view s) noexcept : s_(s) {}

  // Returns false once only separators are left, and then leaves `token` as it was. True may come
  // with an empty token: a pair of quotes with nothing between them yields one. The walk resumes
  // from pos_, so each call carries on where the last one stopped.
  bool next(std::string_view& token) noexcept {
    const std::size_t n = s_.size();
    std::size_t i = pos_;
    while (i < n && byte_class(i) == kSeparator) ++i;
    if (i >= n) {
      pos_ = n;
      return false;
    }
    std::size_t start = i;
    char quote = 0;
    if (byte_class(i) == kQuote) {  // a quote before the token: the token starts after it
      quote = s_[i];
      // If the quote is the last byte, i is now n. The length check before memchr covers that
      // case, and the result is one empty token.
      start = ++i;
    }
    for (;;) {
      if (quote != 0) {
        // The closing quote ends the token; an unterminated quote runs to the end.
        const void* q = i < n ? std::memchr(s_.data() + i, quote, n - i) : nullptr;
        if (q == nullptr) return emit(token, start, n, n);
        std::size_t end = static_cast<std::size_t>(static_cast<const char*>(q) - s_.data());
        // Resuming right after the closing quote makes any text glued to it a new token. For a"b
        // c"d the quote opens at 1 and closes at 5, so the first token is a"b c (bytes 0 to 4) and
        // the second is d.
        return emit(token, start, end, end + 1);
      }
      while (i < n && byte_class(i) == kOrdinary) ++i;
      if (i >= n) return emit(token, start, n, n);
      // The separator that ended the token is skipped here. Further ones in a row are skipped at
      // the start of the next call.
      if (byte_class(i) == kSeparator) return emit(token, start, i, i + 1);
      // The increment steps past the opening quote; otherwise the memchr above would find that
      // same byte and take it for the closing one.
      quote = s_[i++];  // opened mid-token: the quote stays part of the token text
    }
  }

 private:
  unsigned char byte_class(std::size_t i) const noexcept {
    // The cast matters where char is signed: a byte from 0x80 up would otherwise become a negative
    // index.
    return kByteClass[static_cast<unsigned char>(s_[i])];
  }

  bool emit(std::string_view& token, std::size_t start, std::size_t end,
            std::size_t resume) noexcept {
    // Callers pass start <= end <= size, so substr cannot throw out of this noexcept function.
    // start may equal the size, which gives an empty view.
    token = s_.substr(start, end - start);
    pos_ = resume;
    return true;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

// ---- Token meaning on views ---------------------------------------------------------------

struct SpecView {
  std::string_view name;
  std::optional<std::string_view> version;
};

struct SourceView {
  // kRegistry also serves as "no source named yet": parse_command starts from this default and
  // tests for it at the end.
  Kind kind = Kind::kRegistry;
  std::string_view payload;
};

// A positional token's meaning before anything is copied.
struct ArgView {
  bool is_source;
  SpecView spec;      // when !is_source
  SourceView source;  // when is_source
};

ArgView package_arg(SpecView spec) noexcept { return {false, spec, {}}; }
ArgView source_arg(Kind kind, std::string_view payload) noexcept {
  return {true, {}, {kind, payload}};
}

// Where the "@" characters of an npm token are, from one pass over it.
struct AtScan {
  bool has_slash = false;
  std::size_t first_at_after_0 = std::string_view::npos;  // first "@" at position >= 1
  std::size_t last_at = std::string_view::npos;
};

// For "@a/b@1" both positions come out as 4. For "a@b@1" the first is 1 and the last is 3. For
// "@a/b" only last_at is set, to 0.
AtScan scan_npm_token(std::string_view token) noexcept {
  AtScan r;
  for (std::size_t i = 0; i < token.size(); ++i) {
    char c = token[i];
    if (c == '/') {
      r.has_slash = true;
    } else if (c == '@') {
      // An "@" at position 0 is left out here but still recorded in last_at. npm_arg_view relies
      // on that to tell "@scope/name" from "owner/repo".
      if (i > 0 && r.first_at_after_0 == std::string_view::npos) r.first_at_after_0 = i;
      r.last_at = i;
    }
  }
  return r;
}

SpecView npm_spec_view(std::string_view token, const AtScan& scan) noexcept {
  // A scoped name ("@scope/name") keeps its leading "@": split at the next one instead.
  std::size_t p = token.starts_with('@') ? scan.first_at_after_0 : scan.last_at;
  if (p == std::string_view::npos) return {token, std::nullopt};
  return {token.substr(0, p), token.substr(p + 1)};
}

SpecView apt_spec_view(std::string_view token) noexcept {
  // Only the first "=" splits, so "pkg=1=2" gives "pkg" and "1=2". A token that starts with "="
  // gets an empty name.
  std::size_t p = token.find('=');
  if (p == std::string_view::npos) return {token, std::nullopt};
  return {token.substr(0, p), token.substr(p + 1)};
}

bool is_http_url(std::string_view t) noexcept {
  return t.starts_with("https://") || t.starts_with("http://");
}

// The source prefixes are tested before the version split because a URL may itself contain "==" or
// ">", and would otherwise be cut in two and reported as a package.
ArgView pip_arg_view(std::string_view token) noexcept {
  if (token.starts_with("git+")) return source_arg(Kind::kGit, token);
  if (is_http_url(token)) return source_arg(Kind::kUrl, token);
  if (auto split = parse_version_spec(token)) return package_arg({split->name, split->version});
  return package_arg({token, std::nullopt});
}

ArgView npm_arg_view(std::string_view token) noexcept {
  if (token.starts_with("git+") || token.starts_with("git://")) {
    return source_arg(Kind::kGit, token);
  }
  if (is_http_url(token)) return source_arg(Kind::kUrl, token);
  AtScan scan = scan_npm_token(token);
  // Both conditions are needed. "owner/repo" has a slash and no "@", so it is a source.
  // "@scope/name" has last_at 0 and stays a package, and a plain "name" has no slash.
  if (scan.has_slash && scan.last_at == std::string_view::npos) {
    return source_arg(Kind::kGit, token);  // owner/repo shorthand (and directory paths)
  }
  return package_arg(npm_spec_view(token, scan));
}

SourceView editable_source_view(std::string_view value) noexcept {
  bool git = value.starts_with("git+") || value.starts_with("git://");
  return {git ? Kind::kGit : Kind::kPath, value};
}

// These conversions are where views become owned strings. The views must still point at live text
// when they run.
PackageSpec to_spec(const SpecView& v) { return PackageSpec::make(v.name, v.version); }
PackageSource to_source(const SourceView& v) { return {v.kind, std::string(v.payload)}; }
PositionalArg to_positional(const ArgView& v) {
  if (v.is_source) return to_source(v.source);
  return to_spec(v.spec);
}

// ---- Managers and their option tables ------------------------------------------------------

enum class Family : std::uint8_t { kPip, kNpm, kCargo, kApt };

// kEditable, kGitSource and kPathSource also take the next token, as kConsume does, but use it as
// the source. The remaining effects leave the next token to be read in its own right.
enum class Effect : std::uint8_t {
  kNone,      // recognised, does nothing
  kConsume,   // skips the next token
  kEditable,  // next token -> editable_source
  kGitSource,
  kPathSource,
  kDev,
  kForce,
  kPre,
};

// The word is compared with the whole token. An option with its value attached, such as
// "--index-url=x", therefore matches no entry and is ignored as unknown, which rightly leaves the
// following token alone.
struct Option {
  std::string_view word;
  Effect effect;
};

// Tables are kept per family because the same word can differ: "-f" takes a value here but means
// force for npm and cargo. An option that takes a value must be listed, or its value would be read
// as a package.
constexpr Option kPipOptions[] = {
    {"-e", Effect::kEditable},
    {"--editable", Effect::kEditable},
    {"-r", Effect::kConsume},
    {"--requirement", Effect::kConsume},
    {"-c", Effect::kConsume},
    {"--constraint", Effect::kConsume},
    {"-i", Effect::kConsume},
    {"--index-url", Effect::kConsume},
    {"--extra-index-url", Effect::kConsume},
    {"-f", Effect::kConsume},
    {"--find-links", Effect::kConsume},
    {"-t", Effect::kConsume},
    {"--target", Effect::kConsume},
    {"--prefix", Effect::kConsume},
    {"--root", Effect::kConsume},
    {"--src", Effect::kConsume},
    {"--pre", Effect::kPre},
    {"--force", Effect::kForce},
    {"--force-reinstall", Effect::kForce},
};

// Nothing in this table takes a value. The kNone entries act just as an unknown option would in
// parse_command.
constexpr Option kNpmOptions[] = {
    {"-D", Effect::kDev},
    {"--dev", Effect::kDev},
    {"--save-dev", Effect::kDev},
    {"-f", Effect::kForce},
    {"--force", Effect::kForce},
    {"-g", Effect::kNone},
    {"--global", Effect::kNone},
    {"-S", Effect::kNone},
    {"--save", Effect::kNone},
    {"-E", Effect::kNone},
    {"--save-exact", Effect::kNone},
    {"-O", Effect::kNone},
    {"--save-optional", Effect::kNone},
    {"--no-save", Effect::kNone},
    {"--legacy-peer-deps", Effect::kNone},
};

// The value of "--version" is skipped so that "1.0" in "--version 1.0" is not added as a package.
// The values of "--git" and "--path" become the command's source.
constexpr Option kCargoOptions[] = {
    {"-D", Effect::kDev},
    {"--dev", Effect::kDev},
    {"-f", Effect::kForce},
    {"--force", Effect::kForce},
    {"--git", Effect::kGitSource},
    {"--path", Effect::kPathSource},
    {"--branch", Effect::kConsume},
    {"--tag", Effect::kConsume},
    {"--rev", Effect::kConsume},
    {"--version", Effect::kConsume},
    {"--vers", Effect::kConsume},
    {"--registry", Effect::kConsume},
    {"--features", Effect::kConsume},
    {"--rename", Effect::kConsume},
};

constexpr Option kAptOptions[] = {
    {"--force-yes", Effect::kForce},
    {"-y", Effect::kNone},
    {"--yes", Effect::kNone},
    {"--assume-yes", Effect::kNone},
    {"-q", Effect::kNone},
    {"--quiet", Effect::kNone},
};

struct FamilyInfo {
  Ecosystem ecosystem;
  // Points at one of the static tables above. The pointer carries no length, hence the count
  // beside it.
  const Option* options;
  std::size_t option_count;
  std::array<std::string_view, 3> subcommands;  // unused slots are empty
};

template <std::size_t N>
constexpr FamilyInfo family_info(Ecosystem e, const Option (&opts)[N],
                                 std::array<std::string_view, 3> subs) {
  // N is deduced from the array argument, so the count follows the table when options are added or
  // removed.
  return {e, opts, N, subs};
}

// Indexed by the numeric value of Family, so the rows must stay in the order of that enum: kPip,
// kNpm, kCargo, kApt. A new family needs an enumerator and a row at the same position.
constexpr FamilyInfo kFamilies[] = {
    family_info(Ecosystem::kPython, kPipOptions, {"install", "", ""}),
    family_info(Ecosystem::kNode, kNpmOptions, {"install", "i", "add"}),
    family_info(Ecosystem::kRust, kCargoOptions, {"install", "add", ""}),
    family_info(Ecosystem::kSystem, kAptOptions, {"install", "", ""}),
};

const FamilyInfo& info(Family f) noexcept { return kFamilies[static_cast<std::size_t>(f)]; }

// `python` / `python3` are the pip family only with "-m pip[3]" after them.
struct Program {
  Family family;
  bool python_form;
};

// Expects the bare program name, with any directory already removed. The match is exact and
// case-sensitive, so "pip3.11" is not recognised.
std::optional<Program> lookup_program(std::string_view word) noexcept {
  if (word == "pip" || word == "pip3") return Program{Family::kPip, false};
  if (word == "python" || word == "python3") return Program{Family::kPip, true};
  if (word == "npm" || word == "npx" || word == "yarn" || word == "pnpm" || word == "bun") {
    return Program{Family::kNpm, false};
  }
  if (word == "cargo") return Program{Family::kCargo, false};
  if (word == "apt" || word == "apt-get") return Program{Family::kApt, false};
  return std::nullopt;
}

bool is_subcommand(const FamilyInfo& fi, std::string_view word) noexcept {
  for (std::string_view s : fi.subcommands) {
    // The emptiness test is needed because a quoted empty token is possible. Without it, such a
    // token would equal an unused slot and pass as a subcommand.
    if (!s.empty() && s == word) return true;
  }
  return false;
}

// The option's effect, or nothing for a token that is not in the family's table.
std::optional<Effect> find_option(const FamilyInfo& fi, std::string_view token) noexcept {
  for (std::size_t k = 0; k < fi.option_count; ++k) {
    if (fi.options[k].word == token) return fi.options[k].effect;
  }
  return std::nullopt;
}

}  // namespace

// ---- Public records ------------------------------------------------------------------------

std::string_view ecosystem_text(Ecosystem e) noexcept {
  // There is no default case, so compilers that check switches over enums can point out an
  // enumerator added without a name.
  switch (e) {
    case Ecosystem::kPython: return "python";
    case Ecosystem::kNode: return "node";
    case Ecosystem::kRust: return "rust";
    case Ecosystem::kSystem: return "system";
  }
  return "python";  // unreachable: every enumerator is handled above
}

PackageSpec PackageSpec::make(std::string_view name, std::optional<std::string_view> version) {
  PackageSpec spec;
  spec.name.assign(name);
  // An absent version stays absent, while an empty one is stored as an empty string. The two
  // compare as different.
  if (version) spec.version.emplace(*version);
  return spec;
}

PackageSource PackageSource::git(std::string_view payload) {
  return {Kind::kGit, std::string(payload)};
}
PackageSource PackageSource::url(std::string_view payload) {
  return {Kind::kUrl, std::string(payload)};
}
PackageSource PackageSource::path(std::string_view payload) {
  return {Kind::kPath, std::string(payload)};
}

std::string PackageSource::text() const {
  std::string_view prefix;
  switch (kind) {
    // Returns without looking at the payload, so the registry text has no colon or suffix.
    case Kind::kRegistry: return "registry";
    case Kind::kGit: prefix = "git:"; break;
    case Kind::kUrl: prefix = "url:"; break;
    case Kind::kPath: prefix = "path:"; break;
  }
  std::string out;
  out.reserve(prefix.size() + payload.size());
  out.append(prefix).append(payload);
  return out;
}

// ---- Public operations ---------------------------------------------------------------------

std::vector<std::string_view> tokenize_command(std::string_view text) {
  std::vector<std::string_view> tokens;
  Tokenizer tk(text);
  std::string_view t;
  while (tk.next(t)) tokens.push_back(t);
  return tokens;
}

// Table order beats position: in "a>1==2" the ">" is at 1 and "==" at 3, yet "==" is chosen,
// giving "a>1" and "==2". Further constraints stay in the version, so "a>=1,<2" gives "a" and
// ">=1,<2".
std::optional<VersionSplit> parse_version_spec(std::string_view spec) noexcept {
  // One pass records where each operator first occurs; then table order decides. Same
  // result as searching for each operator in turn, without eight scans of the token.
  // Table order: ===  ~=  ==  >=  <=  !=  >  <
  constexpr std::size_t kCount = 8;
  constexpr std::size_t npos = std::string_view::npos;
  std::size_t first[kCount];
  std::fill(std::begin(first), std::end(first), npos);
  auto seen = [&first](std::size_t k, std::size_t i) {
    // Positions arrive in ascending order, so keeping the first one stored keeps the earliest.
    if (first[k] == npos) first[k] = i;
  };
  const std::size_t n = spec.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = spec[i];
    const bool eq_next = i + 1 < n && spec[i + 1] == '=';
    switch (c) {
      case '=':
        if (eq_next) {
          seen(2, i);
          // "pkg===1" records position 3 for both "==" and "===". The longer operator is checked
          // first below, so the version is "===1".
          if (i + 2 < n && spec[i + 2] == '=') seen(0, i);
        }
        break;
      case '~': if (eq_next) seen(1, i); break;
      // The bare ">" is recorded even when "=" follows. That does no harm to "a>=1", because ">="
      // has the same position and comes earlier in the table.
      case '>': seen(6, i); if (eq_next) seen(3, i); break;
      case '<': seen(7, i); if (eq_next) seen(4, i); break;
      case '!': if (eq_next) seen(5, i); break;
      default: break;
    }
  }
  for (std::size_t k = 0; k < kCount; ++k) {
    // A name is never empty in a result. An operator first seen at 0 is out even if it occurs
    // again later, so ">a>1" yields nothing.
    if (first[k] != npos && first[k] > 0) {
      return VersionSplit{spec.substr(0, first[k]), spec.substr(first[k])};
    }
  }
  return std::nullopt;
}

// This wrapper and the ones below use the same view functions as parse_command, so a token means
// the same through either route. This one only splits: it does not test for URLs or "owner/repo".
PackageSpec split_npm_spec(std::string_view token) {
  return to_spec(npm_spec_view(token, scan_npm_token(token)));
}
PackageSpec split_apt_spec(std::string_view token) { return to_spec(apt_spec_view(token)); }
PositionalArg classify_pip_arg(std::string_view token) {
  return to_positional(pip_arg_view(token));
}
PositionalArg classify_npm_arg(std::string_view token) {
  return to_positional(npm_arg_view(token));
}
PackageSource editable_source(std::string_view value) {
  return to_source(editable_source_view(value));
}

// Works in three stages: find the program, require its install subcommand as the very next token,
// then walk the rest of the line. The first two stages return early, before any record is built.
std::optional<ParsedCommand> parse_command(std::string_view command) {
  Tokenizer tk(text::trim_white_space(command));

  std::string_view token;
  if (!tk.next(token)) return std::nullopt;
  // Drops the directory, so "/usr/bin/pip3" is looked up as "pip3". A token ending in "/" leaves
  // an empty word, which matches no program.
  std::size_t slash = token.rfind('/');
  std::optional<Program> program =
      lookup_program(slash == std::string_view::npos ? token : token.substr(slash + 1));
  if (!program) return std::nullopt;
  if (program->python_form) {
    if (!tk.next(token) || token != "-m") return std::nullopt;
    if (!tk.next(token) || (token != "pip" && token != "pip3")) return std::nullopt;
  }
  const FamilyInfo& fi = info(program->family);
  if (!tk.next(token) || !is_subcommand(fi, token)) return std::nullopt;

  ParsedCommand result;
  result.ecosystem = fi.ecosystem;
  SourceView source;  // copied into the result only once the walk is over
  std::string_view value;
  while (tk.next(token)) {
    // Quotes around a token are already gone, so a quoted "-e" acts as the option. A lone "-" or
    // "--" also lands here and is skipped as unknown.
    if (token.starts_with('-')) {
      std::optional<Effect> effect = find_option(fi, token);
      if (!effect) continue;  // an unknown option is ignored and consumes nothing
      switch (*effect) {
        case Effect::kNone: break;
        // The result can be ignored: if the option was the last token, the loop's own call to next
        // also returns false and the walk ends.
        case Effect::kConsume: tk.next(value); break;
        case Effect::kEditable:
          // The value is taken whatever it looks like, even with a leading "-". If the line ends
          // here, a source named earlier is kept.
          if (tk.next(value)) source = editable_source_view(value);
          break;
        case Effect::kGitSource:
          if (tk.next(value)) source = {Kind::kGit, value};
          break;
        case Effect::kPathSource:
          if (tk.next(value)) source = {Kind::kPath, value};
          break;
        case Effect::kDev: result.is_dev = true; break;
        case Effect::kForce: result.force = true; break;
        case Effect::kPre: result.pre_release = true; break;
      }
      continue;
    }
    ArgView arg{};
    switch (program->family) {
      case Family::kPip: arg = pip_arg_view(token); break;
      case Family::kNpm: arg = npm_arg_view(token); break;
      case Family::kCargo: arg = package_arg({token, std::nullopt}); break;
      case Family::kApt: arg = package_arg(apt_spec_view(token)); break;
    }
    if (arg.is_source) {
      // A later source replaces an earlier one, but packages already collected stay. "pip install
      // a git+x" gives the package "a" together with the git source "git+x".
      source = arg.source;
    } else {
      if (result.packages.empty()) result.packages.reserve(4);  // one allocation for most lines
      result.packages.push_back(to_spec(arg.spec));
    }
  }

  // Rejects a bare "npm install". It also rejects "pip install -r reqs.txt", where the file name
  // was consumed as an option value and nothing else was named.
  if (result.packages.empty() && source.kind == Kind::kRegistry) return std::nullopt;
  result.raw_command.assign(command);
  result.source = to_source(source);
  return result;
}

}  // namespace korlo
