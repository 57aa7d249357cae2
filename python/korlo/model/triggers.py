"""Which files are worth the program model: what a file can do, read from its lines by the
module's rule engine in one pass (it runs the rules line by line, at the speed of reading;
Python's own `re` tries such alternations at every position and reads ten times slower).

The capabilities: sends (net), gathers secrets or host identity (source), runs text as code
(exec), decodes or builds hidden text (decode), starts processes (spawn), and the other sinks
(native code, unpickling, dynamic imports, persistence). A library file is read in depth when
its capabilities, with those of the package modules it imports, make a critical behaviour
(`critical_across`); a file that runs at install or import when it has any.

The engine has no look-around; the one test that needs it (`os.environ` used whole, not one
variable read) matches the rest of the line, which is then read again here.
"""

from __future__ import annotations

import re
from functools import cache

# What the lines say the file can do.
NET, SOURCE, EXEC, DECODE, SPAWN, OTHER = "net", "source", "exec", "decode", "spawn", "other"

# An import statement anywhere in a line (after a `;` too, or in a string: a file wrongly
# taken costs a little time, one wrongly left out a finding).
_IMPORT = (r"\b(import[ \t\f]+([\w.]+([ \t\f]+as[ \t\f]+\w+)?[ \t\f]*,[ \t\f]*)*|"
           r"from[ \t\f]+)")

# (capability, pattern); each pattern is matched within one line.
_PATTERNS: tuple[tuple[str, str], ...] = (
    (NET, _IMPORT + r"(socket|urllib|urllib2|http\.client|httplib|requests|httpx|aiohttp|"
                    r"urllib3|smtplib|ftplib|websockets?|dns|discord\w*|dhooks|telebot|"
                    r"telegram|paramiko|pycurl)\b"),
    (NET, r"webhooks|api\.telegram"),
    (SOURCE, _IMPORT + r"(pyperclip|pynput|pyautogui|getpass|browser_cookie3|win32crypt|"
                       r"keyboard|mss|PIL\.ImageGrab)\b"),
    (SOURCE, r"\bos\.(getlogin|uname)\b"),
    ("environ", r"\bos\.environ\b.*"),
    (SOURCE, r"platform\.(node|uname)\("),
    (SOURCE, r"\.ssh\b|\.aws\b|npmrc|pypirc|\.netrc|\.git-credentials|Login Data|leveldb|"
             r"[Ww]allet"),
    (SOURCE, r"""environ(\.get\(|\[)[ \t]*["'][A-Z_]*(TOKEN|SECRET|KEY|PASS|AWS|AUTH|CRED)"""),
    (EXEC, _IMPORT + r"(marshal|dill|runpy|builtins|zipimport)\b"),
    (EXEC, r"(^|[^.\w])(exec|eval|execfile|__import__)[ \t]*\("),
    (EXEC, r"globals\(\)[ \t]*\["),
    (EXEC, r"getattr\([ \t]*(os|sys|builtins|__builtins__|__import__|importlib)\b"),
    (EXEC, r"__builtins__"),
    (DECODE, _IMPORT + r"(base64|binascii|zlib|bz2|lzma|cryptography|Crypto|Cryptodome|"
                       r"codecs)\b"),
    # Text built so that no word of it shows: character codes, hex-coded strings, runs of
    # escapes, a string reversed ('...'[::-1], or text reversed where it is run; arrays are
    # reversed everywhere in numeric code, strings rarely).
    (DECODE, r"\bchr\([ \t]*\d|fromhex|(\\x[0-9a-fA-F]{2}){8}|\bbytes[ \t]*\([ \t]*\[[ \t]*\d|"
             r"[\"'][ \t]*\)?[ \t]*\[[ \t]*::[ \t]*-1[ \t]*\]|"
             r"\b(exec|eval|compile|__import__)[ \t]*\(.*\[[ \t]*::[ \t]*-1[ \t]*\]"),
    (SPAWN, _IMPORT + r"(subprocess|pty|pexpect|commands)\b"),
    (SPAWN, r"\bos\.(system|popen|exec\w*|spawn\w*|startfile|dup2)\b"),
    (OTHER, _IMPORT + r"(ctypes|pickle|cPickle|winreg|_winreg|importlib|six\.moves|"
                      r"win32api)\b"),
    (OTHER, r"(^|[^.\w])compile[ \t]*\("),
    (OTHER, r"\.(bashrc|zshrc|profile)\b|CurrentVersion|LaunchAgents|autostart|crontab"),
)
# `os.environ` taken whole (copied, iterated, passed on), not one variable read from it.
_ENVIRON_WHOLE = re.compile(r"\bos\.environ\b(?![ \t]*(?:\.get\(|\[|\.setdefault|\.pop))")
# Identifiers the interpreter folds (fullwidth, mathematical letters) hide names.
_FOLDED = re.compile(r"[\uff00-\uffef\U0001d400-\U0001d7ff]")


# Words that let a function do something the model reports (see Program.worth), matched within
# one line.
_TOKENS = (
    r"(^|[^.\w])(exec|eval|compile|execfile|__import__|getattr|globals|vars|chr)[ \t]*\(",
    r"__builtins__|\bos\.(system|popen|exec\w*|spawn\w*|startfile|dup2|environ|getenv|"
    r"getlogin|uname)\b",
    r"\.(ssh|aws|npmrc|pypirc|netrc|bashrc|zshrc|profile)\b|Login Data|leveldb|[Ww]allet|"
    r"webhooks|api\.telegram|CurrentVersion|LaunchAgents|autostart|crontab|\bThread\b|"
    r"\batexit\b|fromhex|expanduser|Path\.home|rmtree",
    r"\b\d{1,3}(\.\d{1,3}){3}\b",
    r"\b(socket|subprocess|urllib2?|requests|httpx|aiohttp|urllib3|smtplib|ftplib|"
    r"websockets?|marshal|pickle|ctypes|base64|zlib|importlib|winreg|pty|getpass)\b",
)


def _yaml(patterns: tuple[tuple[str, str], ...]) -> str:
    rules: dict[str, list[str]] = {}
    for rule, pattern in patterns:
        rules.setdefault(rule, []).append(pattern)
    out = []
    for rule, patterns in rules.items():
        out.append(f"- name: {rule}\n  description: x\n  severity: low\n  patterns:")
        out.extend("    - '" + p.replace("'", "''") + "'" for p in patterns)
    return "\n".join(out) + "\n"


# A name of the kind packers make, thousands of times over (see the model's unreadable code).
PACKED_NAME = r"\b(_*[lI1]{6,}|_*[O0]{6,}|_0x[0-9a-fA-F]{3,})\b"
_TOKEN_PATTERNS = tuple(("token", p) for p in _TOKENS)
_PACKED_PATTERNS = (("packed", PACKED_NAME),)


@cache
def _engine(patterns: tuple[tuple[str, str], ...]):
    """The rule engine, compiled once per process for one of the pattern sets above."""
    from korlo.ruleset import RuleSet
    return RuleSet(_yaml(patterns))


def may_be_packed(text: str) -> bool:
    """Whether the text holds a name of the kind packers make (none fits in less than a line,
    so a text with no line holding one holds none)."""
    return bool(_engine(_PACKED_PATTERNS).match_custom(text, "x.py"))


def python_lines(text: str) -> str:
    """The text with every line end the interpreter knows (CR, CR LF, LF) made a line feed, the
    only one the rule engine splits at; line numbers stay the interpreter's."""
    if "\r" in text:
        text = text.replace("\r\n", "\n").replace("\r", "\n")
    return text


def token_lines(text: str) -> list[int]:
    """The lines (numbered as the interpreter numbers them) that hold a word of _TOKENS, in
    order."""
    return sorted({m["line"] for m in _engine(_TOKEN_PATTERNS).match_custom(python_lines(text), "x.py")})


def capabilities(text: str) -> frozenset[str]:
    """What this Python source's lines say it can do (NET, SOURCE, ...)."""
    found: set[str] = set()
    # Lines as the interpreter reads them; a statement continued with a backslash is one.
    text = python_lines(text)
    if "\\\n" in text:
        text = text.replace("\\\n", " ")
    for match in _engine(_PATTERNS).match_custom(text, "x.py"):
        rule = match["rule_name"]
        if rule == "environ":
            if not _ENVIRON_WHOLE.search(match["matched_text"]):
                continue
            rule = SOURCE
        found.add(rule)
    if not text.isascii() and _FOLDED.search(text):
        found.add(EXEC)
        found.add(DECODE)
    return frozenset(found)


def critical(caps: frozenset[str] | set[str]) -> bool:
    """Whether these capabilities make a behaviour that fails even in library code: secrets or
    host identity sent out, downloaded or decoded code run, a process joined to a socket or
    started from a download."""
    return (SOURCE in caps and NET in caps) or (EXEC in caps and (NET in caps or DECODE in caps)) \
        or (NET in caps and SPAWN in caps)


def critical_across(own: frozenset[str] | set[str], imported: frozenset[str] | set[str]) -> bool:
    """Whether a file and the package modules it imports make such a behaviour between them:
    secrets gathered on one side and sent on the other, a download run or a socket joined to a
    process. Decoding and running stay within one file: split, they are two ordinary modules."""
    if not own:
        return False
    joined = set(own) | set(imported)
    return critical(own) or (SOURCE in joined and NET in joined) \
        or (EXEC in own and NET in joined) or (NET in joined and SPAWN in joined)
