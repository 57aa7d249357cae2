"""The front end's own rules (korlo/rules/*.yaml, shipped with the package): install-time
tricks of malicious packages that the module's analyzers and built-in rules do not look for.

They run through the module's rule engine like custom rules, on every scanned file (setup.py
and package.json included). Their names start with ``korlo_``, so a match tells at once that it
came from here and not from the built-in set or a user's file.
"""

from __future__ import annotations

from functools import cache
from importlib import resources

from korlo import korlo_core as core

try:  # compiled once per process where this build has compiled rule sets
    from korlo.ruleset import RuleSet
except ImportError:
    RuleSet = None

PREFIX = "korlo_"


@cache
def rules_text() -> str:
    """All shipped rule files as one YAML sequence (each file is a top-level block sequence,
    so their texts joined by line breaks are one), in file-name order."""
    folder = resources.files("korlo") / "rules"
    texts = [entry.read_text(encoding="utf-8") for entry in
             sorted(folder.iterdir(), key=lambda e: e.name) if entry.name.endswith(".yaml")]
    return "\n".join(texts)


@cache
def _compiled():
    return RuleSet(rules_text())


def matches(content: str, path: str) -> list[dict]:
    """The own rules' matches in one file's text, in the module's order and shape."""
    if RuleSet is not None:
        return _compiled().match_custom(content, path)
    return matches_uncompiled(content, path)


def matches_uncompiled(content: str, path: str) -> list[dict]:
    """The same through match_patterns, which compiles the rules again on every call
    (some tens of milliseconds per file)."""
    # The built-in rules run first inside match_patterns and cannot be left out; their
    # matches are dropped here by name, since whoever calls this runs them separately.
    return [m for m in core.match_patterns(content, path, rules_text())
            if m["rule_name"].startswith(PREFIX)]
