"""The front end's own rules (korlo/rules/*.yaml, shipped with the package): install-time
tricks of malicious packages that the module's analyzers and built-in rules do not look for.

They run through the module's rule engine like custom rules, on every scanned file (setup.py
and package.json included). Their names start with ``korlo_``, so a match tells at once that it
came from here and not from the built-in set or a user's file.
"""

from __future__ import annotations

import os
from functools import cache

PREFIX = "korlo_"
# The package is always a directory (it holds extension modules, which do not load from a
# zip), so its files are read directly: importlib.resources costs more to import than the
# reading.
FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "rules")


@cache
def shipped_files() -> tuple[tuple[str, str], ...]:
    """(file name, text) of every shipped rule file, in file-name order."""
    try:
        names = sorted(os.listdir(FOLDER))
    except (FileNotFoundError, NotADirectoryError):
        return ()
    files = []
    for name in names:
        if name.endswith(".yaml"):
            with open(os.path.join(FOLDER, name), encoding="utf-8") as f:
                files.append((name, f.read()))
    return tuple(files)


def rules_text() -> str:
    """All shipped rule files as one YAML sequence (each file is a top-level block sequence,
    so their texts joined by line breaks are one)."""
    return "\n".join(text for _, text in shipped_files())


@cache
def _compiled():
    from korlo.ruleset import RuleSet

    return RuleSet(rules_text())


def matches(content: str, path: str) -> list[dict]:
    """The own rules' matches in one file's text, in the module's order and shape."""
    return _compiled().match_custom(content, path)
