// Tables for install-command recognition and package specifiers.
#include "command_parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korlo {

// Readable failure messages for the records.
void PrintTo(const PackageSpec& p, std::ostream* os) {
  *os << "{" << ::testing::PrintToString(p.name) << ", "
      << (p.version ? ::testing::PrintToString(*p.version) : std::string("none")) << "}";
}
// GoogleTest finds these overloads by argument-dependent lookup, so they have to stay in the
// namespace of the records they print. The text form holds both the kind and the value of the
// source.
void PrintTo(const PackageSource& s, std::ostream* os) {
  *os << ::testing::PrintToString(s.text());
}
void PrintTo(const VersionSplit& v, std::ostream* os) {
  *os << "{" << ::testing::PrintToString(v.name) << ", " << ::testing::PrintToString(v.version)
      << "}";
}
// Writes every field that check() compares, so a failed row shows which one differs. The command
// goes through PrintToString, which makes tabs, NULs and invalid bytes visible.
void PrintTo(const ParsedCommand& c, std::ostream* os) {
  *os << "{" << ecosystem_text(c.ecosystem) << ", [";
  // The comma joins both writes into one loop body. The blank after each package keeps neighbours
  // apart.
  for (const auto& p : c.packages) PrintTo(p, os), *os << " ";
  *os << "], install=" << c.is_install << " dev=" << c.is_dev << " force=" << c.force
      << " pre=" << c.pre_release << ", raw=" << ::testing::PrintToString(c.raw_command)
      << ", source=";
  PrintTo(c.source, os);
  *os << "}";
}

}  // namespace korlo

namespace {

using namespace korlo;
using namespace std::literals;

// The spec made here has no version at all, while P("x", "") has an empty one. The two compare
// unequal, and rows such as "name@" and "pkg=" depend on that difference.
PackageSpec P(std::string_view name) { return PackageSpec::make(name); }
PackageSpec P(std::string_view name, std::string_view version) {
  return PackageSpec::make(name, version);
}

// ---- Records and text forms ------------------------------------------------------------------

TEST(CommandParser, EcosystemText) {
  EXPECT_EQ(ecosystem_text(Ecosystem::kPython), "python");
  EXPECT_EQ(ecosystem_text(Ecosystem::kNode), "node");
  EXPECT_EQ(ecosystem_text(Ecosystem::kRust), "rust");
  EXPECT_EQ(ecosystem_text(Ecosystem::kSystem), "system");
}

TEST(CommandParser, SourceText) {
  // A default-made source has to equal the registry one, since the `source` member of Want starts
  // out that way. The last row needs the `s` suffix: without it the string would end at the NUL
  // and the bytes after it would go untested.
  struct Case { PackageSource src; std::string text; } cases[] = {
      {PackageSource::registry(), "registry"},
      {PackageSource{}, "registry"},
      {PackageSource::path("."), "path:."},
      {PackageSource::git("git+https://h/r"), "git:git+https://h/r"},
      {PackageSource::url("https://h/x.tgz"), "url:https://h/x.tgz"},
      {PackageSource::path(""), "path:"},
      {PackageSource::git("a\0b"s), "git:a\0b"s},
  };
  for (const auto& c : cases) EXPECT_EQ(c.src.text(), c.text);
}

TEST(CommandParser, PackageSpecMakeCopies) {
  std::string name = "abc", version = "1.0";
  PackageSpec p = PackageSpec::make(name, version);
  // Changes the inputs after the spec is made; a spec that merely pointed at them would show the X
  // below.
  name[0] = 'X';
  version[0] = 'X';
  EXPECT_EQ(p.name, "abc");
  EXPECT_EQ(p.version, "1.0");
  // No version and an empty version are kept apart: the first leaves the optional empty, the
  // second fills it with "".
  EXPECT_EQ(PackageSpec::make("x").version, std::nullopt);
  EXPECT_EQ(PackageSpec::make("x", ""sv).version, std::optional<std::string>(""));
}

// ---- tokenize_command ----------------------------------------------------------------------

TEST(CommandParser, Tokenize) {
  // Tokens are split at blanks and tabs, and a quote suspends the splitting until the same kind of
  // quote closes it. In "a'b'c" the quote opens after the a and so stays in the token; the closing
  // one ends the token and is dropped, which gives "a'b" and then "c".
  struct Case { std::string in; std::vector<std::string> out; } cases[] = {
      {"", {}},
      {" \t  \t", {}},
      {"a", {"a"}},
      {"a b", {"a", "b"}},
      {"  a  \t\t b ", {"a", "b"}},
      {"a\tb", {"a", "b"}},
      // Both quote kinds; the other kind is ordinary inside a quote.
      {"'a b'", {"a b"}},
      {"\"a b\"", {"a b"}},
      {"'a\tb'", {"a\tb"}},
      {"\"a'b\"", {"a'b"}},
      {"'a\"b'", {"a\"b"}},
      {"' a '", {" a "}},
      // Empty quotes give empty tokens.
      {"''", {""}},
      {"\"\"", {""}},
      {"'' \"\"", {"", ""}},
      {"a '' b", {"a", "", "b"}},
      {"''''", {"", ""}},
      // A quote opening mid-token stays part of the token.
      {"x'y z'", {"x'y z"}},
      {"x\"y z\"", {"x\"y z"}},
      {"a'b'c", {"a'b", "c"}},
      // The closing quote ends the token even when text follows directly.
      {"'a'b", {"a", "b"}},
      {"'a''b'", {"a", "b"}},
      {"''a", {"", "a"}},
      {"'a'\"b\"", {"a", "b"}},
      // Unterminated quotes run to the end of the text.
      {"'x y", {"x y"}},
      {"x'y z", {"x'y z"}},
      {"a\"", {"a\""}},
      {"'", {""}},
      {"a '", {"a", ""}},
      {"\"a 'b", {"a 'b"}},
      // Other white space, NUL and invalid UTF-8 are ordinary characters.
      {"a\nb", {"a\nb"}},
      {"a\rb\vc\fd", {"a\rb\vc\fd"}},
      {"a\xC2\xA0" "b", {"a\xC2\xA0" "b"}},
      {"a\xE3\x80\x80" "b c", {"a\xE3\x80\x80" "b", "c"}},
      {"a\0b c"s, {"a\0b"s, "c"}},
      {"\0"s, {"\0"s}},
      {"\xFF\xFE '\x80", {"\xFF\xFE", "\x80"}},
      // Shell operators are ordinary tokens.
      {"a && b; c | d", {"a", "&&", "b;", "c", "|", "d"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string_view> got = tokenize_command(c.in);
    // The tokens are copied into strings so that they can be compared with the expected vector,
    // whose elements are strings.
    std::vector<std::string> got_s(got.begin(), got.end());
    EXPECT_EQ(got_s, c.out) << ::testing::PrintToString(c.in);
    for (std::string_view t : got) {  // tokens are views into the text
      // The bounds apply to empty tokens as well: the one from "''" has to point into the line,
      // and a default-made view with a null pointer would fail here.
      EXPECT_GE(t.data(), c.in.data());
      EXPECT_LE(t.data() + t.size(), c.in.data() + c.in.size());
    }
  }
}

// ---- parse_version_spec -------------------------------------------------------------------

TEST(CommandParser, ParseVersionSpec) {
  // The version part keeps its operator, and the name is whatever stands before it. The mixed rows
  // pin the priority among operators: "~=" goes before "==", "==" before ">", ">=" before "!=" and
  // ">" before "<". So "pkg<2.0,>=1.0" is cut at ">=", although "<" stands further left, and the
  // name becomes "pkg<2.0,".
  struct Case { std::string in; std::optional<VersionSplit> out; } cases[] = {
      {"pkg==1.0", VersionSplit{"pkg", "==1.0"}},
      {"pkg===1.0", VersionSplit{"pkg", "===1.0"}},
      {"pkg~=1.4", VersionSplit{"pkg", "~=1.4"}},
      {"pkg>=1", VersionSplit{"pkg", ">=1"}},
      {"pkg<=1", VersionSplit{"pkg", "<=1"}},
      {"pkg!=1", VersionSplit{"pkg", "!=1"}},
      {"pkg>1", VersionSplit{"pkg", ">1"}},
      {"pkg<1", VersionSplit{"pkg", "<1"}},
      {"pkg>=1.0,<2.0", VersionSplit{"pkg", ">=1.0,<2.0"}},
      {"pkg[extra]>=2", VersionSplit{"pkg[extra]", ">=2"}},
      {"a==", VersionSplit{"a", "=="}},
      // Table order decides, not the leftmost operator.
      {"pkg<2.0,>=1.0", VersionSplit{"pkg<2.0,", ">=1.0"}},
      {"a>b==c", VersionSplit{"a>b", "==c"}},
      {"a~=1==2", VersionSplit{"a", "~=1==2"}},
      {"a!=1>=2", VersionSplit{"a!=1", ">=2"}},
      {"a<1>2", VersionSplit{"a<1", ">2"}},
      {"a===b==c", VersionSplit{"a", "===b==c"}},
      {"=>1", VersionSplit{"=", ">1"}},
      // An operator first found at position 0 is skipped; its later occurrences are not
      // looked for, but other operators still are.
      {"==1.0", std::nullopt},
      {">=", std::nullopt},
      {"==a==b", std::nullopt},
      {">a>b", std::nullopt},
      {"==1>2", VersionSplit{"==1", ">2"}},
      {"===1", std::nullopt},
      // No operator at all.
      {"pkg=1.0", std::nullopt},
      {"pkg@1.0", std::nullopt},
      {"pkg[extra]", std::nullopt},
      {"pkg", std::nullopt},
      {"", std::nullopt},
      {"a = =1", std::nullopt},
      // Nothing is trimmed; bytes pass through.
      {"a ==1", VersionSplit{"a ", "==1"}},
      {"\xFF==\x80"s, VersionSplit{"\xFF", "==\x80"}},
      {"a\0==1"s, VersionSplit{"a\0"sv, "==1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version_spec(c.in), c.out) << c.in;
}

// ---- split_npm_spec / split_apt_spec ------------------------------------------------------

TEST(CommandParser, SplitNpmSpec) {
  // Two cutting points are pinned. Text that starts with '@' is cut at the next '@' after it, so
  // "@s/n@x@1" gives the version "x@1"; other text is cut at its last '@', so "a@b@1" gives the
  // version "1". A leading '@' is no separator, which keeps "@name" whole, and a trailing one
  // gives an empty version.
  struct Case { std::string in; PackageSpec out; } cases[] = {
      {"name@^1.3.0", P("name", "^1.3.0")},
      {"a@b@1", P("a@b", "1")},
      {"@scope/name@1.2.0", P("@scope/name", "1.2.0")},
      {"@s/n@x@1", P("@s/n", "x@1")},
      {"@scope/name", P("@scope/name")},
      {"@", P("@")},
      {"@@", P("@", "")},
      {"@@1", P("@", "1")},
      {"name@", P("name", "")},
      {"@name", P("@name")},
      {"name", P("name")},
      {"", P("")},
  };
  for (const auto& c : cases) EXPECT_EQ(split_npm_spec(c.in), c.out) << c.in;
}

TEST(CommandParser, SplitAptSpec) {
  // The first '=' is the cutting point and is dropped, so "pkg==1" leaves the version "=1". Unlike
  // the pip operators, it also counts at position 0: "=1" gives an empty name.
  struct Case { std::string in; PackageSpec out; } cases[] = {
      {"pkg=1.2-3", P("pkg", "1.2-3")},
      {"pkg==1", P("pkg", "=1")},
      {"=1", P("", "1")},
      {"pkg=", P("pkg", "")},
      {"a=b=c", P("a", "b=c")},
      {"pkg", P("pkg")},
      {"pkg:amd64", P("pkg:amd64")},
      {"", P("")},
  };
  for (const auto& c : cases) EXPECT_EQ(split_apt_spec(c.in), c.out) << c.in;
}

// ---- classify_pip_arg / classify_npm_arg / editable_source --------------------------------

TEST(CommandParser, ClassifyPipArg) {
  struct Case { std::string in; PositionalArg out; } cases[] = {
      {"git+https://h/r.git", PackageSource::git("git+https://h/r.git")},
      {"git+", PackageSource::git("git+")},
      {"https://h/x.tar.gz", PackageSource::url("https://h/x.tar.gz")},
      {"http://h/x", PackageSource::url("http://h/x")},
      {"http://h/x==1", PackageSource::url("http://h/x==1")},
      {"git://h/r", P("git://h/r")},
      {"Git+x", P("Git+x")},
      {"https:/", P("https:/")},
      {"HTTPS://h", P("HTTPS://h")},
      {"pkg==1.0", P("pkg", "==1.0")},
      {"pkg<2.0,>=1.0", P("pkg<2.0,", ">=1.0")},
      {"pkg[extra]>=2", P("pkg[extra]", ">=2")},
      {"==1.0", P("==1.0")},
      {"pkg=1.0", P("pkg=1.0")},
      {"pkg@1.0", P("pkg@1.0")},
      {"./dir", P("./dir")},
      {"pkg", P("pkg")},
      {"", P("")},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_pip_arg(c.in), c.out) << c.in;
}

TEST(CommandParser, ClassifyNpmArg) {
  struct Case { std::string in; PositionalArg out; } cases[] = {
      {"git+ssh://git@h/r.git", PackageSource::git("git+ssh://git@h/r.git")},
      {"git://h/r", PackageSource::git("git://h/r")},
      {"https://h/x.tgz", PackageSource::url("https://h/x.tgz")},
      {"http://h/x", PackageSource::url("http://h/x")},
      {"https://u@h/x", PackageSource::url("https://u@h/x")},
      {"owner/repo", PackageSource::git("owner/repo")},
      {"./dir", PackageSource::git("./dir")},
      {"/abs/dir", PackageSource::git("/abs/dir")},
      {"/", PackageSource::git("/")},
      {"owner/repo@1.0", P("owner/repo", "1.0")},
      {"@scope/name", P("@scope/name")},
      {"@scope/name@1", P("@scope/name", "1")},
      {"name@^1.3.0", P("name", "^1.3.0")},
      {"name@", P("name", "")},
      {"git:x", P("git:x")},
      {"name", P("name")},
      {"", P("")},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_npm_arg(c.in), c.out) << c.in;
}

TEST(CommandParser, EditableSource) {
  struct Case { std::string in; PackageSource out; } cases[] = {
      {".", PackageSource::path(".")},
      {"./a", PackageSource::path("./a")},
      {"git+https://h/r", PackageSource::git("git+https://h/r")},
      {"git://h/r", PackageSource::git("git://h/r")},
      {"git:/x", PackageSource::path("git:/x")},
      {"git", PackageSource::path("git")},
      {"https://h/r", PackageSource::path("https://h/r")},
      {"", PackageSource::path("")},
  };
  for (const auto& c : cases) EXPECT_EQ(editable_source(c.in), c.out) << c.in;
}

// ---- parse_command -------------------------------------------------------------------------

struct Want {
  Ecosystem ecosystem;
  // Compared element by element, so a row lists the packages in the order in which the command
  // names them.
  std::vector<PackageSpec> packages;
  // Rows set these three by position, as dev, force, pre. Reordering the members would change the
  // meaning of the rows without a compile error.
  bool dev = false;
  bool force = false;
  bool pre = false;
  // The default is the registry source, so a row that leaves it out also asserts that the command
  // names no other source.
  PackageSource source = {};
};

// A result whose source is not the registry, with no flags set.
Want Sourced(Ecosystem e, PackageSource source, std::vector<PackageSpec> packages = {}) {
  // The flags have to be written out because `source` comes after them in positional
  // initialisation. Packages default to none, as a command may name a source and nothing else.
  return Want{e, std::move(packages), false, false, false, std::move(source)};
}

struct CommandCase {
  // Held as std::string rather than a C string, so that a row can contain NUL bytes.
  std::string line;
  // An empty optional means that parse_command has to return nothing; it does not stand for a
  // result without packages.
  std::optional<Want> want;
};

void check(const CommandCase& c) {
  // Parses the row once and compares the whole record, so a row also fails on a flag or source
  // that it does not mention.
  std::optional<ParsedCommand> got = parse_command(c.line);
  if (!c.want) {
    EXPECT_EQ(got, std::nullopt) << ::testing::PrintToString(c.line);
    // Leaves before the expected record is built, since `c.want` holds nothing to read from in
    // this case.
    return;
  }
  ParsedCommand want;
  want.ecosystem = c.want->ecosystem;
  want.packages = c.want->packages;
  // Set for every row: the tables expect a result for install commands alone, so no result with
  // false is ever wanted.
  want.is_install = true;
  want.is_dev = c.want->dev;
  want.force = c.want->force;
  want.pre_release = c.want->pre;
  // The raw command must equal the complete input, including blanks at either end that the parser
  // skips.
  want.raw_command = c.line;
  want.source = c.want->source;
  // Comparing the optional with a plain record is unequal when the optional is empty, so a missing
  // result is reported as a failure and is not dereferenced.
  EXPECT_EQ(got, want) << ::testing::PrintToString(c.line);
}

constexpr Ecosystem kPy = Ecosystem::kPython;
constexpr Ecosystem kNode = Ecosystem::kNode;
constexpr Ecosystem kRust = Ecosystem::kRust;
constexpr Ecosystem kSys = Ecosystem::kSystem;

TEST(ParseCommand, SpecEdgeCases) {
  // A result needs at least one package or a source. "pip install -r requirements.txt" therefore
  // gives none: the file name is consumed as the value of "-r" and nothing remains. In "pip
  // install --index-url --pre x" the "--pre" is such a value as well, so the flag stays unset.
  // Shell operators do not end the command, which is why "&&" and the words after it are listed as
  // packages.
  const CommandCase cases[] = {
      {"", std::nullopt},
      {"   \t ", std::nullopt},
      {"pip", std::nullopt},
      {"pip install", std::nullopt},
      {"pip list x", std::nullopt},
      {"npm install", std::nullopt},
      {"npm ci", std::nullopt},
      {"cargo build", std::nullopt},
      {"apt remove x", std::nullopt},
      {"PIP install x", std::nullopt},
      {"pip INSTALL x", std::nullopt},
      {"sudo pip install x", std::nullopt},
      {"VAR=1 pip install x", std::nullopt},
      {"/usr/local/bin/pip3 install x", Want{kPy, {P("x")}}},
      {"python3 -m pip install x", Want{kPy, {P("x")}}},
      {"python -m pip3 install x", Want{kPy, {P("x")}}},
      {"python3 -mpip install x", std::nullopt},
      {"python3.11 -m pip install x", std::nullopt},
      {"python -m pip", std::nullopt},
      {"pip install -r requirements.txt", std::nullopt},
      {"pip install -e .", Sourced(kPy, PackageSource::path("."))},
      {"pip install -e", std::nullopt},
      {"pip install -e ./a -e ./b", Sourced(kPy, PackageSource::path("./b"))},
      {"pip install a b==1 c", Want{kPy, {P("a"), P("b", "==1"), P("c")}}},
      {"pip install x --pre", Want{kPy, {P("x")}, false, false, true}},
      {"pip install --pre --pre x", Want{kPy, {P("x")}, false, false, true}},
      {"pip install --index-url --pre x", Want{kPy, {P("x")}}},
      {"pip install 'a b'", Want{kPy, {P("a b")}}},
      {"pip install ''", Want{kPy, {P("")}}},
      {"pip install 'x y", Want{kPy, {P("x y")}}},
      {"pip install x'y z'", Want{kPy, {P("x'y z")}}},
      {"pip install a && pip install b",
       Want{kPy, {P("a"), P("&&"), P("pip"), P("install"), P("b")}}},
      {"npm i -D name@2.0.0", Want{kNode, {P("name", "2.0.0")}, true}},
      {"npm install -g", std::nullopt},
      {"npm install owner/repo", Sourced(kNode, PackageSource::git("owner/repo"))},
      {"cargo add name --features f", Want{kRust, {P("name")}}},
      {"cargo install --path .", Sourced(kRust, PackageSource::path("."))},
      {"apt-get install -y pkg=1.2", Want{kSys, {P("pkg", "1.2")}}},
      {"apt install --force-yes pkg", Want{kSys, {P("pkg")}, false, true}},
      {"apt install -o Opt=1 pkg", Want{kSys, {P("Opt", "1"), P("pkg")}}},
      {"  pip install x  ", Want{kPy, {P("x")}}},
  };
  for (const auto& c : cases) check(c);
}

TEST(ParseCommand, ProgramWords) {
  // The program is recognised by the part of the first token after its last '/', so
  // "/usr/bin/python3" counts as python3, while "pip/" leaves an empty word that matches nothing.
  // The comparison is exact: "pip3.11", "Pip" and "npmx" all fail. Quotes are resolved beforehand,
  // so a path containing a blank works.
  const CommandCase cases[] = {
      {"pip install x", Want{kPy, {P("x")}}},
      {"pip3 install x", Want{kPy, {P("x")}}},
      {"python -m pip install x", Want{kPy, {P("x")}}},
      {"python3 -m pip3 install x", Want{kPy, {P("x")}}},
      {"/usr/bin/python3 -m pip install x", Want{kPy, {P("x")}}},
      {"npm install x", Want{kNode, {P("x")}}},
      {"npx install x", Want{kNode, {P("x")}}},
      {"yarn add x", Want{kNode, {P("x")}}},
      {"pnpm add x", Want{kNode, {P("x")}}},
      {"bun add x", Want{kNode, {P("x")}}},
      {"cargo install x", Want{kRust, {P("x")}}},
      {"apt install x", Want{kSys, {P("x")}}},
      {"apt-get install x", Want{kSys, {P("x")}}},
      {"./pip install x", Want{kPy, {P("x")}}},
      {"a/b/c/npm i x", Want{kNode, {P("x")}}},
      {"'/opt/my dir/pip' install x", Want{kPy, {P("x")}}},
      {"/ install x", std::nullopt},  // program word is empty
      {"pip/ install x", std::nullopt},
      {"/usr/bin/ install x", std::nullopt},
      {"pip/x install x", std::nullopt},
      {"pip3.11 install x", std::nullopt},
      {"Pip install x", std::nullopt},
      {"npmx install x", std::nullopt},
      {"apt-cache install x", std::nullopt},
      {"aptitude install x", std::nullopt},
      {"rustup install x", std::nullopt},
      // The python forms: tokens 1 and 2 compared whole, subcommand is token 3.
      {"python", std::nullopt},
      {"python -m", std::nullopt},
      {"python -m pip3", std::nullopt},
      {"python -m pip list x", std::nullopt},
      {"python -m /usr/bin/pip install x", std::nullopt},
      {"python -M pip install x", std::nullopt},
      {"python --m pip install x", std::nullopt},
      {"python pip install x", std::nullopt},
      {"python install x", std::nullopt},
      {"python -m npm install x", std::nullopt},
      {"python3 '-m' 'pip' install x", Want{kPy, {P("x")}}},
      {"pip -m pip install x", std::nullopt},
      {"pip3 -m pip install x", std::nullopt},
  };
  for (const auto& c : cases) check(c);
}

TEST(ParseCommand, Subcommands) {
  // The subcommand is the token right after the program, and each family has its own words: pip
  // and apt take "install" alone, cargo also "add", and the node programs "install", "i" and
  // "add". The same word can thus be valid in one family and refused in another, as "add" is for
  // pip.
  const CommandCase cases[] = {
      {"pip install x", Want{kPy, {P("x")}}},
      {"pip i x", std::nullopt},
      {"pip add x", std::nullopt},
      {"pip download x", std::nullopt},
      {"npm install x", Want{kNode, {P("x")}}},
      {"npm i x", Want{kNode, {P("x")}}},
      {"npm add x", Want{kNode, {P("x")}}},
      {"yarn install x", Want{kNode, {P("x")}}},
      {"bun i x", Want{kNode, {P("x")}}},
      {"npm ci x", std::nullopt},
      {"npm uninstall x", std::nullopt},
      {"npm isntall x", std::nullopt},
      {"npm Install x", std::nullopt},
      {"cargo install x", Want{kRust, {P("x")}}},
      {"cargo add x", Want{kRust, {P("x")}}},
      {"cargo i x", std::nullopt},
      {"cargo build x", std::nullopt},
      {"apt install x", Want{kSys, {P("x")}}},
      {"apt-get install x", Want{kSys, {P("x")}}},
      {"apt add x", std::nullopt},
      {"apt-get i x", std::nullopt},
      {"apt upgrade x", std::nullopt},
      // An option before the subcommand is taken as the subcommand.
      {"pip -q install x", std::nullopt},
      {"npm -g install x", std::nullopt},
  };
  for (const auto& c : cases) check(c);
}

// Options that skip the next token, whichever family: the value is consumed wherever it
// stands, may look like an option or a package, and as the last argument does nothing.
void check_consuming(const std::string& prefix, Ecosystem eco, const std::string& opt) {
  // Adds the command and option to each failure message, since the calls below share one function.
  // `prefix` has to end with a blank, because the option is appended to it directly.
  SCOPED_TRACE(prefix + opt);
  // The value "v" is skipped and does not show up as a package.
  check({prefix + opt + " v x", Want{eco, {P("x")}}});
  // Here "x" itself is the value, so no package is left and there is no result.
  check({prefix + opt + " x", std::nullopt});
  // The "--force" is swallowed as a value. The row expects the force flag to be unset, so it fails
  // if the token is treated as an option after all.
  check({prefix + opt + " --force x", Want{eco, {P("x")}}});
  // With no token left to skip, the option is ignored and the package before it is kept.
  check({prefix + "x " + opt, Want{eco, {P("x")}}});
  // Exactly one token is skipped: "b" goes and "c" is a package again.
  check({prefix + "a " + opt + " b c", Want{eco, {P("a"), P("c")}}});
  check({prefix + opt, std::nullopt});
}

TEST(ParseCommand, PipOptions) {
  // In this table "-f" takes a value, whereas in the npm and cargo tests it is the force flag. The
  // option tables therefore have to stay separate for each family.
  for (const char* opt : {"-r", "--requirement", "-c", "--constraint", "-i", "--index-url",
                          "--extra-index-url", "-f", "--find-links", "-t", "--target",
                          "--prefix", "--root", "--src"}) {
    check_consuming("pip install ", kPy, opt);
  }
  const CommandCase cases[] = {
      // Editable: the next token becomes the source, whatever it looks like.
      {"pip install -e .", Sourced(kPy, PackageSource::path("."))},
      {"pip install --editable ./a", Sourced(kPy, PackageSource::path("./a"))},
      {"pip install -e git+https://h/r",
       Sourced(kPy, PackageSource::git("git+https://h/r"))},
      {"pip install --editable git://h/r",
       Sourced(kPy, PackageSource::git("git://h/r"))},
      {"pip install -e --pre", Sourced(kPy, PackageSource::path("--pre"))},
      {"pip install -e x==1", Sourced(kPy, PackageSource::path("x==1"))},
      {"pip install x -e", Want{kPy, {P("x")}}},
      {"pip install --editable", std::nullopt},
      {"pip install -e . y", Sourced(kPy, PackageSource::path("."), {P("y")})},
      {"pip install -e . git+https://h/r",
       Sourced(kPy, PackageSource::git("git+https://h/r"))},
      {"pip install https://h/x.whl -e .",
       Sourced(kPy, PackageSource::path("."))},
      // Flags.
      {"pip install --pre x", Want{kPy, {P("x")}, false, false, true}},
      {"pip install --pre", std::nullopt},
      {"pip install --force x", Want{kPy, {P("x")}, false, true}},
      {"pip install x --force-reinstall", Want{kPy, {P("x")}, false, true}},
      {"pip install --force --force-reinstall --pre x", Want{kPy, {P("x")}, false, true, true}},
      // Not in the pip table: ignored, consumes nothing.
      {"pip install -D x", Want{kPy, {P("x")}}},
      {"pip install --dev x", Want{kPy, {P("x")}}},
      {"pip install -U x", Want{kPy, {P("x")}}},
      {"pip install --upgrade x", Want{kPy, {P("x")}}},
      {"pip install --user x", Want{kPy, {P("x")}}},
      {"pip install --index-url=https://h x", Want{kPy, {P("x")}}},
      {"pip install -rreq.txt", std::nullopt},
      {"pip install -", std::nullopt},
      {"pip install --", std::nullopt},
      {"pip install -y", std::nullopt},
      {"pip install --PRE x", Want{kPy, {P("x")}}},
      // Positional sources.
      {"pip install git+https://h/r", Sourced(kPy, PackageSource::git("git+https://h/r"))},
      {"pip install https://h/x.tar.gz", Sourced(kPy, PackageSource::url("https://h/x.tar.gz"))},
      {"pip install http://h/x a", Sourced(kPy, PackageSource::url("http://h/x"), {P("a")})},
      {"pip install git://h/r", Want{kPy, {P("git://h/r")}}},
      {"pip install . ", Want{kPy, {P(".")}}},
      {"pip install 'pkg[extra]>=2' 'b<2.0,>=1.0'",
       Want{kPy, {P("pkg[extra]", ">=2"), P("b<2.0,", ">=1.0")}}},
  };
  for (const auto& c : cases) check(c);
}

TEST(ParseCommand, NpmOptions) {
  // Runs each option through all these node programs, written with different subcommands, to pin
  // that they share one option table.
  for (const char* prog : {"npm install ", "npx i ", "yarn add ", "pnpm add ", "bun install "}) {
    for (const char* opt : {"-D", "--dev", "--save-dev"}) {
      // The option counts before and after the package alike, because flags belong to the command
      // and not to the package that follows.
      check({std::string(prog) + opt + " x", Want{kNode, {P("x")}, true}});
      check({std::string(prog) + "x " + opt, Want{kNode, {P("x")}, true}});
      // A flag is neither a package nor a source, so on its own it gives no result.
      check({std::string(prog) + opt, std::nullopt});
    }
    for (const char* opt : {"-f", "--force"}) {
      // The false before the true is the dev flag: forcing must not mark the command as a
      // development install.
      check({std::string(prog) + opt + " x", Want{kNode, {P("x")}, false, true}});
      check({std::string(prog) + "x " + opt, Want{kNode, {P("x")}, false, true}});
      check({std::string(prog) + opt, std::nullopt});
    }
    // These are accepted without any effect on the record. The package after them has to survive,
    // which would fail if one of them took a value.
    for (const char* opt : {"-g", "--global", "-S", "--save", "-E", "--save-exact", "-O",
                            "--save-optional", "--no-save", "--legacy-peer-deps"}) {
      check({std::string(prog) + opt + " x", Want{kNode, {P("x")}}});  // consumes nothing
      check({std::string(prog) + "x " + opt, Want{kNode, {P("x")}}});
      check({std::string(prog) + opt, std::nullopt});
    }
  }
  const CommandCase cases[] = {
      {"npm install -D -f -g x", Want{kNode, {P("x")}, true, true}},
      {"yarn add -D @types/node@18", Want{kNode, {P("@types/node", "18")}, true}},
      {"npm i -D", std::nullopt},
      // Not in the npm table: ignored, never consume.
      {"npm install --pre x", Want{kNode, {P("x")}}},
      {"npm install --force-yes x", Want{kNode, {P("x")}}},
      {"npm install --registry http://r x",
       Sourced(kNode, PackageSource::url("http://r"), {P("x")})},
      {"npm install --tag beta x", Want{kNode, {P("beta"), P("x")}}},
      {"npm install -e ./dir", Sourced(kNode, PackageSource::git("./dir"))},
      // Positional tokens and the last source winning.
      {"npm install a owner/repo https://h/t.tgz",
       Sourced(kNode, PackageSource::url("https://h/t.tgz"), {P("a")})},
      {"npm install https://h/t.tgz git+ssh://h/r",
       Sourced(kNode, PackageSource::git("git+ssh://h/r"))},
      {"npm install git://h/r", Sourced(kNode, PackageSource::git("git://h/r"))},
      {"npm install owner/repo@1.0", Want{kNode, {P("owner/repo", "1.0")}}},
      {"npm install @scope/name@1.2.0 a@b@1 name@",
       Want{kNode, {P("@scope/name", "1.2.0"), P("a@b", "1"), P("name", "")}}},
      {"npm install ''", Want{kNode, {P("")}}},
  };
  for (const auto& c : cases) check(c);
}

TEST(ParseCommand, CargoOptions) {
  // Both "--tag" and "--registry" take a value here, although the npm table ignores them.
  for (const char* opt : {"--branch", "--tag", "--rev", "--version", "--vers", "--registry",
                          "--features", "--rename"}) {
    check_consuming("cargo install ", kRust, opt);
  }
  const CommandCase cases[] = {
      {"cargo add -D x", Want{kRust, {P("x")}, true}},
      {"cargo add x --dev", Want{kRust, {P("x")}, true}},
      {"cargo install -f x", Want{kRust, {P("x")}, false, true}},
      {"cargo install x --force", Want{kRust, {P("x")}, false, true}},
      {"cargo add --dev", std::nullopt},
      {"cargo install --force", std::nullopt},
      {"cargo install --git https://g/r",
       Sourced(kRust, PackageSource::git("https://g/r"))},
      {"cargo install --git https://g/r name",
       Sourced(kRust, PackageSource::git("https://g/r"), {P("name")})},
      {"cargo install --git -f", Sourced(kRust, PackageSource::git("-f"))},
      {"cargo install --git", std::nullopt},
      {"cargo install x --git", Want{kRust, {P("x")}}},
      {"cargo install --path .", Sourced(kRust, PackageSource::path("."))},
      {"cargo install --path", std::nullopt},
      {"cargo install x --path", Want{kRust, {P("x")}}},
      {"cargo install --path . --git g", Sourced(kRust, PackageSource::git("g"))},
      {"cargo install --git g --path ./p", Sourced(kRust, PackageSource::path("./p"))},
      {"cargo install --git g --branch main x",
       Sourced(kRust, PackageSource::git("g"), {P("x")})},
      // Positional tokens are whole package names, never sources.
      {"cargo add name@1.0", Want{kRust, {P("name@1.0")}}},
      {"cargo add serde==1 https://h/x owner/repo",
       Want{kRust, {P("serde==1"), P("https://h/x"), P("owner/repo")}}},
      {"cargo install ''", Want{kRust, {P("")}}},
      // Not in the cargo table: ignored, consumes nothing.
      {"cargo install --locked x", Want{kRust, {P("x")}}},
      {"cargo install -F f x", Want{kRust, {P("f"), P("x")}}},
      {"cargo install --features=f x", Want{kRust, {P("x")}}},
  };
  for (const auto& c : cases) check(c);
}

TEST(ParseCommand, AptOptions) {
  // Both program names go through the same rows, so a difference between their option tables would
  // fail here.
  for (const char* prog : {"apt install ", "apt-get install "}) {
    // This option is the one that sets the force flag for apt; the plain "--force" is ignored, as
    // the table below pins.
    check({std::string(prog) + "--force-yes x", Want{kSys, {P("x")}, false, true}});
    check({std::string(prog) + "x --force-yes", Want{kSys, {P("x")}, false, true}});
    check({std::string(prog) + "--force-yes", std::nullopt});
    // Ignored options, tried before the package, after it and alone. Alone they leave nothing to
    // install, hence no result.
    for (const char* opt : {"-y", "--yes", "--assume-yes", "-q", "--quiet"}) {
      check({std::string(prog) + opt + " x", Want{kSys, {P("x")}}});
      check({std::string(prog) + "x " + opt, Want{kSys, {P("x")}}});
      check({std::string(prog) + opt, std::nullopt});
    }
  }
  // In this family "-o" and "-t" skip nothing, so "Opt=1" and "stable" are read as packages, the
  // first of them cut at its '='. In the pip tests "-t" does take a value.
  const CommandCase cases[] = {
      {"apt-get install -y pkg=1.2", Want{kSys, {P("pkg", "1.2")}}},
      {"apt install pkg==1 =1 a=", Want{kSys, {P("pkg", "=1"), P("", "1"), P("a", "")}}},
      {"apt install -o Opt=1 pkg", Want{kSys, {P("Opt", "1"), P("pkg")}}},
      {"apt install -t stable x", Want{kSys, {P("stable"), P("x")}}},
      {"apt install --force x", Want{kSys, {P("x")}}},
      {"apt install -f", std::nullopt},
      // apt never names a source.
      {"apt install ./local.deb https://h/x git+x",
       Want{kSys, {P("./local.deb"), P("https://h/x"), P("git+x")}}},
      {"apt install ''", Want{kSys, {P("")}}},
  };
  for (const auto& c : cases) check(c);
}

TEST(ParseCommand, WhiteSpaceAndRawCommand) {
  // Two notions of white space meet here. The ends of the line are trimmed of Unicode white space,
  // but tokens are split at blanks and tabs alone. A newline after "x" therefore disappears, while
  // the one in "x\ny" stays part of the name, and "pip\ninstall" is a single unknown program word.
  // Since check() compares the raw command with the full line, these rows also pin that trimming
  // leaves it untouched.
  const CommandCase cases[] = {
      {"\tpip\tinstall\tx\t", Want{kPy, {P("x")}}},
      {"pip install x\n", Want{kPy, {P("x")}}},
      {"\r\n pip install x \r\n", Want{kPy, {P("x")}}},
      {"\xC2\xA0pip install x\xE3\x80\x80", Want{kPy, {P("x")}}},  // U+00A0, U+3000
      {"\xC2\x85pip install x\xE2\x80\xA8", Want{kPy, {P("x")}}},  // U+0085, U+2028
      {"pip install x\xE2\x80\x8B", Want{kPy, {P("x\xE2\x80\x8B")}}},  // U+200B is not White_Space
      {"pip install x\x85", Want{kPy, {P("x\x85")}}},  // a lone byte 0x85 is not U+0085
      {"pip install x\ny", Want{kPy, {P("x\ny")}}},
      {"pip install x\xC2\xA0y", Want{kPy, {P("x\xC2\xA0y")}}},
      {"pip\xC2\xA0install x", std::nullopt},
      {"pip\ninstall x", std::nullopt},
      {"pip install 'x ", Want{kPy, {P("x")}}},  // trimmed before tokenizing
      {"pip install \"x", Want{kPy, {P("x")}}},
      {"pip install x\"", Want{kPy, {P("x\"")}}},
      {"pip install \"a'b\" 'c\"d'", Want{kPy, {P("a'b"), P("c\"d")}}},
  };
  for (const auto& c : cases) check(c);
}

TEST(ParseCommand, BadBytes) {
  // Text is handled as bytes, so invalid UTF-8 and NUL pass into names and versions unchanged. A
  // NUL is no white space: in front of "pip" it becomes part of the program word, which then
  // matches nothing. An unterminated quote at the end still makes an empty token, so "pip install
  // '" has one package with an empty name, whereas a lone "'" is an empty program word and gives
  // no result.
  const CommandCase cases[] = {
      {"\0"s, std::nullopt},
      {"\0pip install x"s, std::nullopt},
      {"pip\0 install x"s, std::nullopt},
      {"pip install a\0b"s, Want{kPy, {P("a\0b"s)}}},
      {"pip install x\0"s, Want{kPy, {P("x\0"s)}}},
      {"pip install \xFF\xFE==\x80", Want{kPy, {P("\xFF\xFE", "==\x80")}}},
      {"pip install \xC3", Want{kPy, {P("\xC3")}}},
      {"pip install x \xE2\x80", Want{kPy, {P("x"), P("\xE2\x80")}}},  // truncated, not trimmed
      {"\xC3 pip install x", std::nullopt},
      {"\xFF", std::nullopt},
      {"npm i \xF0\x9F\x98\x80@\xED\xA0\x80", Want{kNode, {P("\xF0\x9F\x98\x80", "\xED\xA0\x80")}}},
      {"'", std::nullopt},
      {"\"", std::nullopt},
      {"'pip install x'", std::nullopt},  // one token
      {"pip 'install' x", Want{kPy, {P("x")}}},
      {"pip install '", Want{kPy, {P("")}}},
      {"pip install \"'", Want{kPy, {P("'")}}},
  };
  for (const auto& c : cases) check(c);
}

TEST(ParseCommand, HugeInputs) {
  constexpr std::size_t kMiB = 1 << 20;
  // Long lines that are not install commands.
  EXPECT_EQ(parse_command(std::string(kMiB, 'a')), std::nullopt);
  // Trimming leaves nothing, so there is not even a program word.
  EXPECT_EQ(parse_command(std::string(kMiB, ' ')), std::nullopt);
  // Each pair of quotes is an empty token, so the program word is empty.
  EXPECT_EQ(parse_command(std::string(kMiB, '\'')), std::nullopt);
  EXPECT_EQ(parse_command(std::string(kMiB, '\0')), std::nullopt);
  EXPECT_EQ(parse_command(std::string(kMiB, '\xFF')), std::nullopt);
  // 0x80 is a continuation byte with no lead byte before it. The run is no white space and stays
  // one long token that names no program.
  EXPECT_EQ(parse_command(std::string(kMiB, '\x80')), std::nullopt);
  // The program is known here, but the subcommand is the empty token from the first pair of
  // quotes.
  EXPECT_EQ(parse_command("pip " + std::string(kMiB, '"')), std::nullopt);

  // Quotes only: every pair is an empty package.
  {
    auto r = parse_command("pip install " + std::string(kMiB, '\''));
    // ASSERT ends the test at this point, because the lines after it dereference the result.
    ASSERT_TRUE(r);
    // Two quotes make one package, so 1048576 of them give 524288.
    EXPECT_EQ(r->packages.size(), kMiB / 2);
    EXPECT_EQ(r->packages.back(), P(""));
  }
  // Quote opening mid-token over and over: "a'a'a'a..." -> "a'a", "a'a", ...
  {
    std::string body;
    for (std::size_t i = 0; i < kMiB / 2; ++i) body += "a'";
    auto r = parse_command("npm i " + body);
    ASSERT_TRUE(r);
    // The body is 1048576 characters long and each token uses up four of them: "a'a" and the
    // closing quote that is dropped. That makes 262144 packages.
    EXPECT_EQ(r->packages.size(), kMiB / 4);
    EXPECT_EQ(r->packages.front(), P("a'a"));
  }
  // An unterminated quote swallowing a megabyte of blanks and quotes of the other kind.
  {
    std::string body;
    // The single quote before the body is never closed, so the double quotes and blanks in it are
    // ordinary characters. The body ends in "b", so trimming the line takes nothing from it.
    for (std::size_t i = 0; i < kMiB / 4; ++i) body += "a \"b";
    auto r = parse_command("pip install '" + body);
    ASSERT_TRUE(r);
    // An ASSERT as well, since the next line reads element 0.
    ASSERT_EQ(r->packages.size(), 1u);
    EXPECT_EQ(r->packages[0].name, body);
  }
  // Many short packages, options and a long pip token with operators everywhere.
  {
    std::string line = "pip install";
    // Every round adds ten characters, which brings the line to about one mebibyte with 104857
    // packages.
    for (std::size_t i = 0; i < kMiB / 10; ++i) line += " p==1 -r v";
    auto r = parse_command(line);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->packages.size(), kMiB / 10);  // every "v" is consumed by "-r"
    EXPECT_EQ(r->packages[0], P("p", "==1"));
    EXPECT_EQ(r->raw_command, line);
  }
  {
    std::string token(kMiB, '<');
    // Puts a name in front of the operators; with '<' at position 0 the token would be a package
    // name without a version.
    token[0] = 'x';
    auto r = parse_command("pip install " + token);
    ASSERT_TRUE(r);
    // The cut falls at the first '<', directly after the x, and the whole rest is the version. The
    // repeated operators cause no further cuts.
    EXPECT_EQ(r->packages[0], P("x", token.substr(1)));
  }
  // A megabyte of mixed bytes never fails.
  {
    std::string line = "npm i ";
    // 131 is odd, so the product modulo 256 takes on every byte value once in each 256 rounds.
    // Quotes, blanks, NUL and invalid UTF-8 are thus all mixed into the line.
    for (std::size_t i = 0; i < kMiB; ++i) line.push_back(static_cast<char>((i * 131) & 0xFF));
    (void)parse_command(line);
    (void)tokenize_command(line);
  }
}

TEST(ParseCommand, ResultOwnsItsText) {
  std::string line = "npm i -D name@2.0.0 owner/repo";
  std::optional<ParsedCommand> r = parse_command(line);
  // Overwrites the characters while the length stays the same, so any part of the result that
  // still pointed into the line would now read as Z.
  line.assign(line.size(), 'Z');
  ASSERT_TRUE(r);
  // Only the versioned name is a package; "owner/repo" has become the source, which the next line
  // checks.
  EXPECT_EQ(r->packages, std::vector<PackageSpec>{P("name", "2.0.0")});
  EXPECT_EQ(r->source.text(), "git:owner/repo");
  // The raw command has to be a copy too, as the line it came from has been overwritten.
  EXPECT_EQ(r->raw_command, "npm i -D name@2.0.0 owner/repo");
  EXPECT_TRUE(r->is_install);
}

}  // namespace
