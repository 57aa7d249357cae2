// Install-command recognition and the meaning of package tokens:
// one shell command line in, the packages it installs and where they come from out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korlo {

// The ecosystem of a recognised package manager's family.
enum class Ecosystem : std::uint8_t {
  kPython,  // pip, pip3, python[3] -m pip[3]
  kNode,    // npm, npx, yarn, pnpm, bun
  kRust,    // cargo
  kSystem,  // apt, apt-get
};

// "python", "node", "rust" or "system": the value of the result key "ecosystem".
std::string_view ecosystem_text(Ecosystem e) noexcept;

// One package named on a command line. Both fields are owned copies.
struct PackageSpec {
  std::string name;                    // as written minus the version part; may be empty
  std::optional<std::string> version;  // absent when the token had no version; may be empty

  // Copies `name` and `version`.
  static PackageSpec make(std::string_view name,
                          std::optional<std::string_view> version = std::nullopt);

  bool operator==(const PackageSpec&) const = default;
};

// Where the packages of a command come from: the registry, or a git, url or path source
// whose payload is the token exactly as written (prefixes such as "git+" included).
struct PackageSource {
  enum class Kind : std::uint8_t { kRegistry, kGit, kUrl, kPath };

  Kind kind = Kind::kRegistry;
  std::string payload;  // always empty for kRegistry

  static PackageSource registry() { return {}; }
  static PackageSource git(std::string_view payload);
  static PackageSource url(std::string_view payload);
  static PackageSource path(std::string_view payload);

  // The value of the result key "source": "registry", or "git:", "url:" or "path:"
  // followed by the payload.
  std::string text() const;

  bool operator==(const PackageSource&) const = default;
};

// What one positional token means: a package to append to the command's list, or a source
// (never kRegistry) that replaces the command's source.
using PositionalArg = std::variant<PackageSpec, PackageSource>;

// A recognised install command. The fields are in the order of the Python result's keys:
// "ecosystem", "packages" (each {"name", "version"}), "is_install", "is_dev", "force",
// "pre_release", "raw_command", "source".
struct ParsedCommand {
  Ecosystem ecosystem = Ecosystem::kPython;
  std::vector<PackageSpec> packages;  // in token order; empty only when source is not registry
  bool is_install = true;             // always true: only install subcommands are recognised
  bool is_dev = false;                // npm and cargo families only
  bool force = false;
  bool pre_release = false;           // pip family only
  std::string raw_command;            // the command line exactly as passed in, untrimmed
  PackageSource source;               // the last source named; registry if none

  bool operator==(const ParsedCommand&) const = default;
};

// Recognises an install command. Nothing when the line is not one of the known managers'
// install subcommands, or names neither a package nor a non-registry source. Never fails,
// whatever the bytes (NUL, invalid UTF-8, unbalanced quotes); linear in the line's length.
std::optional<ParsedCommand> parse_command(std::string_view command);

// Splits an already trimmed line into tokens, as views into `text`. Only blank and tab
// separate; '"' and '\'' quote without escapes; a closing quote always ends its token.
std::vector<std::string_view> tokenize_command(std::string_view text);

// The split of a pip-family token at its version operator; both are views into the token
// and `version` starts with the operator ("pkg>=1.0" -> "pkg", ">=1.0").
struct VersionSplit {
  std::string_view name;
  std::string_view version;

  bool operator==(const VersionSplit&) const = default;
};

// The first operator in the order "===", "~=", "==", ">=", "<=", "!=", ">", "<" whose first
// occurrence lies after position 0 decides. Nothing when no operator qualifies.
std::optional<VersionSplit> parse_version_spec(std::string_view spec) noexcept;

// "name@1", "@scope/name@1" (version after the last "@", or after the first "@" past a
// scope's leading one).
PackageSpec split_npm_spec(std::string_view token);
// "pkg=1.2" (version after the first "=").
PackageSpec split_apt_spec(std::string_view token);

// The meaning of one positional token of the pip or the npm family.
PositionalArg classify_pip_arg(std::string_view token);
PositionalArg classify_npm_arg(std::string_view token);

// The source named by the value of pip's "-e"/"--editable": git for "git+" and "git://",
// otherwise a path.
PackageSource editable_source(std::string_view value);

}  // namespace korlo
