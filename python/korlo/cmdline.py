"""Splits a shell command line into simple commands and strips the wrappers put before installs.

The result feeds ``parse_command``, which reads one plain command per line and no shell syntax.
"""

from __future__ import annotations

import re
from dataclasses import dataclass

# Words that may stand before a command without being the command itself.
SHELL_KEYWORDS = frozenset({"!", "{", "if", "then", "else", "elif", "do", "while", "until"})

_ASSIGNMENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*=")

# Options of each wrapper that take a value in the next word (or glued to a short option).
_SUDO_SHORT = frozenset("CDghprRtTUu")
_SUDO_LONG = frozenset({
    "--close-from", "--chdir", "--group", "--host", "--prompt", "--chroot", "--role",
    "--type", "--command-timeout", "--other-user", "--user",
})
_ENV_SHORT = frozenset("uCS")
_ENV_LONG = frozenset({"--unset", "--chdir", "--split-string"})
_TIME_SHORT = frozenset("fo")
_TIME_LONG = frozenset({"--format", "--output"})
_UV_LONG = frozenset({
    "--directory", "--project", "--config-file", "--cache-dir", "--color",
    "--allow-insecure-host",
})


@dataclass
class SimpleCommand:
    """One command of a command line: its words (quotes removed) and its text as written."""

    words: list[str]
    text: str


def split_commands(line: str) -> list[SimpleCommand]:
    """Splits ``line`` at ``&&``, ``||``, ``;``, ``|``, ``&``, parentheses and line breaks.

    Quotes and backslashes are read as a POSIX shell reads them, so separators inside quotes
    do not split. Redirections (``2>/dev/null``, ``>log``, ``&>out``) are dropped with their
    target, and ``#`` comments are skipped, so neither is mistaken for a package.
    """
    commands: list[SimpleCommand] = []
    words: list[str] = []
    word: list[str] | None = None
    word_quoted = False
    drop_next_word = False
    start = 0
    i = 0
    n = len(line)

    def end_word() -> None:
        nonlocal word, word_quoted, drop_next_word
        if word is not None:
            if drop_next_word:
                drop_next_word = False
            else:
                words.append("".join(word))
        word = None
        word_quoted = False

    def end_command(end: int, next_start: int) -> None:
        nonlocal start, drop_next_word
        end_word()
        drop_next_word = False
        if words:
            text = " ".join(line[start:end].split())
            commands.append(SimpleCommand(list(words), text))
            words.clear()
        start = next_start

    while i < n:
        c = line[i]
        nxt = line[i + 1] if i + 1 < n else ""
        if c in " \t":
            end_word()
            i += 1
        elif c == "\\":
            if nxt == "\n":  # line continuation
                i += 2
                continue
            word = (word or []) + [nxt or "\\"]
            word_quoted = True
            i += 2
        elif c == "'":
            close = line.find("'", i + 1)
            close = n if close < 0 else close
            word = (word or []) + [line[i + 1 : close]]
            word_quoted = True
            i = close + 1
        elif c == '"':
            i += 1
            buf = []
            while i < n and line[i] != '"':
                if line[i] == "\\" and i + 1 < n and line[i + 1] in '$`"\\\n':
                    if line[i + 1] != "\n":
                        buf.append(line[i + 1])
                    i += 2
                else:
                    buf.append(line[i])
                    i += 1
            word = (word or []) + buf
            word_quoted = True
            i += 1
        elif c == "#" and word is None:
            newline = line.find("\n", i)
            newline = n if newline < 0 else newline
            end_command(i, newline)
            i = newline
        elif c in "\n\r;()":
            end_command(i, i + 1)
            i += 1
        elif c == "|":
            width = 2 if nxt in "|&" else 1
            end_command(i, i + width)
            i += width
        elif c == "&" and nxt != ">":
            width = 2 if nxt == "&" else 1
            end_command(i, i + width)
            i += width
        elif c in "<>&":
            # A word of digits right before the operator is its file descriptor, not an argument.
            if word is not None and not word_quoted and "".join(word).isdigit():
                word = None
            end_word()
            i += 1
            while i < n and line[i] in "<>&|":
                i += 1
            drop_next_word = True
        else:
            word = (word or []) + [c]
            i += 1
    end_command(n, n)
    return commands


def _skip_options(words: list[str], short_with_value: frozenset[str],
                  long_with_value: frozenset[str]) -> list[str]:
    """Drops a wrapper's leading options (and their values) from ``words``."""
    i = 0
    while i < len(words):
        w = words[i]
        if w == "--":
            return words[i + 1 :]
        if w.startswith("--"):
            takes_value = "=" not in w and w in long_with_value
            i += 2 if takes_value else 1
        elif w.startswith("-"):
            i += 1
            for pos, letter in enumerate(w[1:], start=1):
                if letter in short_with_value:
                    if pos == len(w) - 1:  # the value is the next word
                        i += 1
                    break
        else:
            break
    return words[i:]


def strip_wrappers(words: list[str]) -> list[str]:
    """Removes ``sudo``, ``env``, ``time``, ``nohup``, variable assignments, shell keywords
    and a ``uv`` in front of ``pip`` from the start of a command, however they are stacked."""
    while words:
        first = words[0]
        program = first.rsplit("/", 1)[-1]
        if _ASSIGNMENT.match(first) or first in SHELL_KEYWORDS:
            words = words[1:]
        elif program == "sudo":
            words = _skip_options(words[1:], _SUDO_SHORT, _SUDO_LONG)
        elif program == "env":
            words = _skip_options(words[1:], _ENV_SHORT, _ENV_LONG)
        elif program == "time":
            words = _skip_options(words[1:], _TIME_SHORT, _TIME_LONG)
        elif program == "nohup":
            words = _skip_options(words[1:], frozenset(), frozenset())
        elif program == "uv":
            rest = _skip_options(words[1:], frozenset(), _UV_LONG)
            if not rest or rest[0] != "pip":
                break
            words = rest
        else:
            break
    return words


def quote_for_parser(words: list[str]) -> str:
    """Joins words into a line that ``parse_command`` splits back into the same words.

    Its reader knows blanks, tabs and the two quote characters, and no escapes. A word holding
    both quote characters cannot be written for it; no package name holds either, so such a
    word keeps only its double quotes.
    """
    out = []
    for w in words:
        if w and not any(ch in w for ch in " \t'\""):
            out.append(w)
        elif "'" not in w:
            out.append(f"'{w}'")
        elif '"' not in w:
            out.append(f'"{w}"')
        else:
            out.append("'" + w.replace("'", "") + "'")
    return " ".join(out)
