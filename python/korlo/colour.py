"""Colour for the text reports: on a terminal unless NO_COLOR is set (https://no-color.org) or
TERM is "dumb"; `--color always` or `never` decides instead. Only verdict words are coloured,
after they are padded, so columns line up with colour as without."""

from __future__ import annotations

import os

CHOICES = ("auto", "always", "never")
_STYLES = {"bad": "\x1b[1;31m", "warn": "\x1b[33m", "good": "\x1b[32m"}
_RESET = "\x1b[0m"


def wanted(choice: str | None, stream) -> bool:
    if choice == "always":
        return True
    if choice == "never":
        return False
    if os.environ.get("NO_COLOR") or os.environ.get("TERM") == "dumb":
        return False
    try:
        return bool(stream is not None and stream.isatty())
    except (AttributeError, OSError, ValueError):
        return False


def paint(text: str, style: str | None, on: bool) -> str:
    if not on or style is None or not text.strip():
        return text
    stripped = text.rstrip(" ")
    return f"{_STYLES[style]}{stripped}{_RESET}{text[len(stripped):]}"
