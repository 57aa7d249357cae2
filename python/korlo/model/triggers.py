"""Which files are worth the program model: the words and lines that something that sends,
runs, spawns, decodes or reads secrets needs, looked for by the module's rule engine in one
pass over a file (it runs the rules line by line, at the speed of reading; Python's own `re`
tries such alternations at every position and reads ten times slower).

Two kinds:
- "library": what a behaviour that fails even in library code needs (a critical one): a source
  of secrets or host identity, a payload (downloaded, decoded, decrypted), code run from text,
  a socket. Library files with none of it are read only when something that runs at install
  or import reaches them, or when code read in depth calls into them.
- "reached": any of that, or a sink alone (a process spawned, a library loaded, persistence);
  what a file reached from install- or import-time code needs to hold any behaviour at all.

The engine has no look-around; the one test that needs it (`os.environ` used whole, not one
variable read) matches the rest of the line, which is then read again here.
"""

from __future__ import annotations

import re
from functools import cache

LIBRARY, REACHED = "library", "reached"

_IMPORT = r"^[ \t]*(import[ \t]+([\w.]+([ \t]+as[ \t]+\w+)?[ \t]*,[ \t]*)*|from[ \t]+)"
_LIBRARY_MODULES = (
    r"socket|urllib|urllib2|http\.client|httplib|requests|httpx|aiohttp|urllib3|smtplib|"
    r"ftplib|websockets?|dns|discord\w*|dhooks|telebot|telegram|marshal|dill|runpy|base64|"
    r"binascii|zlib|bz2|lzma|cryptography|Crypto|Cryptodome|pyperclip|pynput|pyautogui|getpass|"
    r"builtins|zipimport|paramiko|pycurl|browser_cookie3|win32crypt|keyboard|mss|PIL\.ImageGrab")
_SINK_MODULES = (r"subprocess|pty|ctypes|pickle|cPickle|winreg|_winreg|importlib|six\.moves|"
                 r"commands|pexpect|win32api")

# (rule, pattern); each pattern is matched within one line.
_PATTERNS: tuple[tuple[str, str], ...] = (
    (LIBRARY, _IMPORT + f"({_LIBRARY_MODULES})\\b"),
    (LIBRARY, r"\bos\.(getlogin|uname|dup2)\b"),
    ("environ", r"\bos\.environ\b.*"),
    (LIBRARY, r"(^|[^.\w])(exec|eval|execfile|__import__)[ \t]*\("),
    (LIBRARY, r"globals\(\)[ \t]*\["),
    (LIBRARY, r"getattr\([ \t]*(os|sys|builtins|__builtins__|__import__|importlib)\b"),
    (LIBRARY, r"__builtins__"),
    (LIBRARY, r"platform\.(node|uname)\("),
    (LIBRARY, r"chr\([ \t]*\d"),
    (LIBRARY, r"\.ssh\b|\.aws\b|npmrc|pypirc|\.netrc|\.git-credentials|Login Data|leveldb|"
              r"[Ww]allet|webhooks|api\.telegram"),
    (LIBRARY, r"""environ(\.get\(|\[)[ \t]*["'][A-Z_]*(TOKEN|SECRET|KEY|PASS|AWS|AUTH|CRED)"""),
    (REACHED, _IMPORT + f"({_SINK_MODULES})\\b"),
    (REACHED, r"\bos\.(system|popen|exec\w*|spawn\w*|startfile)\b"),
    (REACHED, r"(^|[^.\w])compile[ \t]*\("),
    (REACHED, r"\.(bashrc|zshrc|profile)\b|CurrentVersion|LaunchAgents|autostart|crontab"),
)
# `os.environ` taken whole (copied, iterated, passed on), not one variable read from it.
_ENVIRON_WHOLE = re.compile(r"\bos\.environ\b(?![ \t]*(?:\.get\(|\[|\.setdefault|\.pop))")
# Identifiers the interpreter folds (fullwidth, mathematical letters) hide names.
_FOLDED = re.compile(r"[\uff00-\uffef\U0001d400-\U0001d7ff]")


def _yaml() -> str:
    rules: dict[str, list[str]] = {}
    for rule, pattern in _PATTERNS:
        rules.setdefault(rule, []).append(pattern)
    out = []
    for rule, patterns in rules.items():
        out.append(f"- name: {rule}\n  description: x\n  severity: low\n  patterns:")
        out.extend("    - '" + p.replace("'", "''") + "'" for p in patterns)
    return "\n".join(out) + "\n"


@cache
def _rules():
    from korlo.ruleset import RuleSet
    return RuleSet(_yaml())


def kinds(text: str) -> frozenset[str]:
    """The kinds of trigger this Python source holds ("library" implies "reached")."""
    found: set[str] = set()
    for match in _rules().match_custom(text, "x.py"):
        rule = match["rule_name"]
        if rule == "environ":
            if not _ENVIRON_WHOLE.search(match["matched_text"]):
                continue
            rule = LIBRARY
        found.add(rule)
        if rule == LIBRARY:
            break
    if LIBRARY not in found and not text.isascii() and _FOLDED.search(text):
        found.add(LIBRARY)
    if LIBRARY in found:
        found.add(REACHED)
    return frozenset(found)
