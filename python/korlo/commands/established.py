"""Names established on their registry (the most-downloaded lists in korlo/data): such a name is
a project of its own, never a typosquat of the popular name it happens to resemble."""

from __future__ import annotations

import os

ESTABLISHED_AS_OF = "2026-06-16"
FILES = _FILES = {"python": "top-pypi.txt", "node": "top-npm.txt"}
# The shipped lists hold 15,000 and 8,000 names; a replaced file larger than this is cut, so
# that a stray file cannot make every check slow.
MAX_NAMES = 200_000
MAX_NAME_LENGTH = 214
_DATA = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "data")

_sets: dict[str, frozenset[str]] = {}


def _normalizer(ecosystem: str):
    if ecosystem != "python":
        return None
    from korlo.commands.check import core
    return core().normalize_package_name


def _load(ecosystem: str) -> frozenset[str]:
    """The ecosystem's list, read once, on the first name that needs it (most checks never
    flag a name, and they never pay for reading 15,000 lines)."""
    names = _sets.get(ecosystem)
    if names is not None:
        return names
    names = frozenset()
    file = _FILES.get(ecosystem)
    if file is not None:
        # A list that korlo update fetched replaces the shipped one.
        from korlo.commands.malicious import cache_dir
        cached = os.path.join(cache_dir(), file)
        path = cached if os.path.isfile(cached) else os.path.join(_DATA, file)
        try:
            with open(path, encoding="utf-8") as f:
                lines = [line.strip() for _, line in zip(range(MAX_NAMES), f)]
        except (OSError, UnicodeDecodeError):
            lines = []  # no list: nothing is exempt, which fails closed
        normalize = _normalizer(ecosystem)
        wanted = [n for n in lines if n and len(n) <= MAX_NAME_LENGTH]
        names = frozenset(map(normalize, wanted) if normalize else wanted)
    _sets[ecosystem] = names
    return names


def is_established(name: str, ecosystem: str) -> bool:
    if ecosystem not in _FILES or not name or len(name) > MAX_NAME_LENGTH:
        return False
    normalize = _normalizer(ecosystem)
    return (normalize(name) if normalize else name) in _load(ecosystem)
