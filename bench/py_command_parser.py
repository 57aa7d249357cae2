"""parse_command written in plain Python, as the baseline that bench_parse_command.py
times korlo against. Same call shape, same result: None for a line that is not an install
command, otherwise the dict that korlo.korlo_core.parse_command builds, keys in the same
order.

Not reproduced, all outside what a caller gets back for a plain str:
- argument errors: korlo rejects a non-str argument with TypeError and a str holding a
  lone surrogate with UnicodeEncodeError; this port fails in its own way on the former
  and parses the latter like any other text;
- for an argument of a str subclass, korlo's raw_command is a new plain str, this port's
  is the argument itself (equal text).
"""

import re

__all__ = ["parse_command", "tokenize_command"]

# The characters with the Unicode White_Space property, trimmed at both ends of a line.
# str.strip() with no argument is not the same set: it also strips U+001C..U+001F.
WHITE_SPACE = (
    "\t\n\x0b\x0c\r \x85\xa0\u1680"
    "\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a"
    "\u2028\u2029\u202f\u205f\u3000"
)

# One token per match; blanks and tabs between tokens are skipped by the search.
#   'quoted' or "quoted": the text between the quotes; the closing quote may be missing.
#   bare: runs to a blank, a tab or a quote; a quote there opens a quote inside the
#   token, which keeps the opening quote and ends at the closing one (or at the end).
# The closing quote is matched outside the groups and dropped. Quotes do not escape and
# nothing else is special, so shlex (which has escapes and joins adjacent quoted parts)
# does not fit.
_TOKEN = re.compile(r"""'([^']*)'?|"([^"]*)"?|([^ \t'"]+(?:'[^']*|"[^"]*)?)['"]?""")


def tokenize_command(text):
    """The tokens of a trimmed command line, in order."""
    if "'" not in text and '"' not in text:
        return [t for t in text.replace("\t", " ").split(" ") if t]
    # Only one group of a match is set, the others are empty, so the join is the token.
    return ["".join(groups) for groups in _TOKEN.findall(text)]


# Package-manager word -> (ecosystem, family).
_PROGRAMS = {
    "pip": ("python", "pip"),
    "pip3": ("python", "pip"),
    "python": ("python", "pip"),
    "python3": ("python", "pip"),
    "npm": ("node", "npm"),
    "npx": ("node", "npm"),
    "yarn": ("node", "npm"),
    "pnpm": ("node", "npm"),
    "bun": ("node", "npm"),
    "cargo": ("rust", "cargo"),
    "apt": ("system", "apt"),
    "apt-get": ("system", "apt"),
}

_SUBCOMMANDS = {
    "pip": {"install"},
    "npm": {"install", "i", "add"},
    "cargo": {"install", "add"},
    "apt": {"install"},
}

# Per family: option -> what it does. "skip" consumes the next token; "none" does
# nothing. Any other token starting with "-" is ignored and consumes nothing.
_OPTIONS = {
    "pip": {
        "-e": "editable", "--editable": "editable",
        **dict.fromkeys(
            ["-r", "--requirement", "-c", "--constraint", "-i", "--index-url",
             "--extra-index-url", "-f", "--find-links", "-t", "--target", "--prefix",
             "--root", "--src"], "skip"),
        "--pre": "pre",
        "--force": "force", "--force-reinstall": "force",
    },
    "npm": {
        "-D": "dev", "--dev": "dev", "--save-dev": "dev",
        "-f": "force", "--force": "force",
    },
    "cargo": {
        "-D": "dev", "--dev": "dev",
        "-f": "force", "--force": "force",
        "--git": "git", "--path": "path",
        **dict.fromkeys(
            ["--branch", "--tag", "--rev", "--version", "--vers", "--registry",
             "--features", "--rename"], "skip"),
    },
    "apt": {
        "--force-yes": "force",
    },
}

# Tried in this order; the first one found past the start of the token splits it.
_VERSION_OPERATORS = ("===", "~=", "==", ">=", "<=", "!=", ">", "<")


def _pip_package(token):
    for op in _VERSION_OPERATORS:
        at = token.find(op)
        if at > 0:
            return {"name": token[:at], "version": token[at:]}
    return {"name": token, "version": None}


def _npm_package(token):
    if token.startswith("@"):
        at = token.find("@", 1)
    else:
        at = token.rfind("@")
    if at < 0:
        return {"name": token, "version": None}
    return {"name": token[:at], "version": token[at + 1:]}


def _apt_package(token):
    name, eq, version = token.partition("=")
    return {"name": name, "version": version if eq else None}


def parse_command(command):
    """The install command in `command` as a dict, or None (see the module docstring)."""
    tokens = tokenize_command(command.strip(WHITE_SPACE))
    if not tokens:
        return None
    program = tokens[0].rpartition("/")[2]
    if program not in _PROGRAMS:
        return None
    ecosystem, family = _PROGRAMS[program]
    sub = 1
    if program in ("python", "python3"):
        if len(tokens) < 3 or tokens[1] != "-m" or tokens[2] not in ("pip", "pip3"):
            return None
        sub = 3
    if len(tokens) <= sub or tokens[sub] not in _SUBCOMMANDS[family]:
        return None

    options = _OPTIONS[family]
    packages = []
    source = "registry"
    is_dev = force = pre_release = False
    args = tokens[sub + 1:]
    i, n = 0, len(args)
    while i < n:
        token = args[i]
        i += 1
        action = options.get(token)
        if action is not None:
            if action == "skip":
                i += 1
            elif action == "force":
                force = True
            elif action == "dev":
                is_dev = True
            elif action == "pre":
                pre_release = True
            elif i < n:  # editable, git, path: the next token is the source
                value = args[i]
                i += 1
                if action == "editable":
                    if value.startswith(("git+", "git://")):
                        source = "git:" + value
                    else:
                        source = "path:" + value
                else:
                    source = action + ":" + value
            continue
        if token.startswith("-"):
            continue
        if family == "pip":
            if token.startswith("git+"):
                source = "git:" + token
            elif token.startswith(("https://", "http://")):
                source = "url:" + token
            else:
                packages.append(_pip_package(token))
        elif family == "npm":
            if token.startswith(("git+", "git://")):
                source = "git:" + token
            elif token.startswith(("https://", "http://")):
                source = "url:" + token
            elif "/" in token and "@" not in token:
                source = "git:" + token
            else:
                packages.append(_npm_package(token))
        elif family == "cargo":
            packages.append({"name": token, "version": None})
        else:
            packages.append(_apt_package(token))

    if not packages and source == "registry":
        return None
    return {
        "ecosystem": ecosystem,
        "packages": packages,
        "is_install": True,
        "is_dev": is_dev,
        "force": force,
        "pre_release": pre_release,
        "raw_command": command,
        "source": source,
    }
