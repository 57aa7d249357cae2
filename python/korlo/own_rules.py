"""The front end's own rules (korlo/rules/*.yaml, shipped with the package): install-time
tricks of malicious packages that the module's analyzers and built-in rules do not look for.

They run through the module's rule engine like custom rules, on every scanned file (setup.py
and package.json included). Their names start with ``korlo_``, so a match tells at once that it
came from here and not from the built-in set or a user's file.
"""

from __future__ import annotations

from functools import cache
from importlib import resources

PREFIX = "korlo_"


@cache
def shipped_files() -> tuple[tuple[str, str], ...]:
    """(file name, text) of every shipped rule file, in file-name order."""
    folder = resources.files("korlo") / "rules"
    if not folder.is_dir():
        return ()
    return tuple((entry.name, entry.read_text(encoding="utf-8"))
                 for entry in sorted(folder.iterdir(), key=lambda e: e.name)
                 if entry.name.endswith(".yaml"))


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
