"""Baselines: findings a team has looked at and accepted, matched by path, rule and the text
of the line (not its number, so the baseline survives edits above a finding), the path also
without the versions of the releases in it (so it survives the package's next release)."""

from __future__ import annotations

import hashlib
import json
import re
from typing import TextIO

FORMAT = "korlo-baseline"
VERSION = 1
# A baseline is input too; one larger than this is refused rather than read.
MAX_BYTES = 64 << 20


class BaselineError(Exception):
    """A baseline file that cannot be used; a usage error."""


# A release's own name in a path: an archive (name-1.2.3.tar.gz, a wheel with its tags, an npm
# tarball), an sdist's top folder (name-1.2.3/), a wheel's metadata folders.
_RELEASE = re.compile(
    r"^(?P<name>[A-Za-z0-9](?:[A-Za-z0-9._+]|-(?!\d))*)-(?P<version>\d[A-Za-z0-9._+!]*?)"
    r"(?P<rest>-[^-/!]+-[^-/!]+-[^-/!]+\.whl|\.tar\.gz|\.tgz|\.tar\.bz2|\.tar\.xz|\.tar|\.zip|"
    r"\.whl|\.egg|\.dist-info|\.data|)$")


def release_free(path: str) -> str:
    """The path with each release's version left out (and its name normalised as installers
    compare names), so that a baseline carries over to the package's next version: a finding
    accepted in numpy-2.4.6.tar.gz!numpy-2.4.6/setup.py is the same one in numpy-2.4.7."""
    parts = re.split(r"([/!])", path)
    for i in range(0, len(parts), 2):
        # No file system takes a longer name, and the pattern is tried on short ones only.
        m = _RELEASE.match(parts[i]) if len(parts[i]) <= 255 else None
        if m:
            name = re.sub(r"[-_.]+", "-", m.group("name")).lower()
            rest = m.group("rest")
            if rest.endswith(".whl"):
                rest = ".whl"          # the tags change with the interpreters built for
            parts[i] = f"{name}-*{rest}"
    return "".join(parts)


def line_digest(text: str | None) -> str:
    return hashlib.sha256((text or "").strip().encode("utf-8", "replace")).hexdigest()[:32]


class Baseline:
    def __init__(self, keys: set[tuple[str, str, str]]):
        self.keys = keys
        self.release_free = {(release_free(path), rule, digest) for path, rule, digest in keys}

    @classmethod
    def load(cls, data: bytes) -> "Baseline":
        if len(data) > MAX_BYTES:
            raise BaselineError("larger than 64 MiB")
        try:
            doc = json.loads(data.decode("utf-8"))
        except (ValueError, UnicodeDecodeError, RecursionError) as err:
            raise BaselineError(f"not JSON: {err}") from None
        if not isinstance(doc, dict) or doc.get("format") != FORMAT:
            raise BaselineError(f"not a korlo baseline (no \"format\": \"{FORMAT}\")")
        if doc.get("version") != VERSION:
            raise BaselineError(f"baseline version {doc.get('version')!r}, expected {VERSION}")
        entries = doc.get("findings")
        if not isinstance(entries, list):
            raise BaselineError("\"findings\" is not a list")
        keys = set()
        for entry in entries:
            if not isinstance(entry, dict):
                raise BaselineError("a finding is not an object")
            path, rule, digest = entry.get("path"), entry.get("rule"), entry.get("line_sha256")
            if not all(isinstance(v, str) for v in (path, rule, digest)):
                raise BaselineError("a finding lacks path, rule or line_sha256")
            keys.add((path, rule, digest))
        return cls(keys)

    def holds(self, path: str, rule: str, text: str | None) -> bool:
        digest = line_digest(text)
        return (path, rule, digest) in self.keys or \
            (release_free(path), rule, digest) in self.release_free


class BaselineWriter:
    """Writes the findings of a scan as a baseline while the scan runs."""

    def __init__(self, stream: TextIO):
        self.stream = stream
        self.first = True
        stream.write(f'{{"format": "{FORMAT}", "version": {VERSION}, "findings": [')

    def add(self, path: str, keys: set[tuple[str, str, str]]) -> None:
        for rule, digest, text in sorted(keys):
            entry = {"path": path, "rule": rule, "line_sha256": digest, "text": text}
            self.stream.write(("\n  " if self.first else ",\n  ") + json.dumps(entry))
            self.first = False

    def close(self) -> None:
        self.stream.write("\n]}\n")
        self.stream.close()
