"""Where a scan's files come from: directory trees and archives, both yielding the same items.

An item is a file's display path (``archive!member`` inside an archive), its path inside the
package (for the context of its findings), which analysis it gets, and its bytes; or, for
anything the scan meant to read and could not, the reason instead of the bytes. Nothing here
analyses or judges.
"""

from __future__ import annotations

import posixpath

import os
from collections.abc import Callable
from dataclasses import dataclass, field

MANIFEST_NAME = "package.json"
SETUP_NAME = "setup.py"
GYP_NAME = "binding.gyp"

# Extensions of the text files read as source code. Inside a directory or an archive only
# these, the three names above, archives and files starting with "#!" are read; a file named
# on the command line is read whatever its name.
SOURCE_EXTENSIONS = frozenset({
    ".js", ".mjs", ".cjs", ".jsx", ".ts", ".mts", ".cts", ".tsx", ".vue", ".svelte",
    ".py", ".pyw", ".pyx", ".pth",
    ".sh", ".bash", ".zsh", ".ksh", ".fish", ".ps1", ".psm1", ".bat", ".cmd", ".vbs",
    ".rb", ".php", ".pl", ".pm", ".lua", ".r", ".go", ".rs", ".java", ".kt", ".kts",
    ".scala", ".groovy", ".gradle", ".cs", ".fs", ".swift", ".m", ".mm",
    ".c", ".h", ".cc", ".cpp", ".cxx", ".hh", ".hpp", ".hxx",
    ".json", ".yml", ".yaml", ".toml", ".cfg", ".ini", ".xml", ".html", ".htm",
})

ARCHIVE_SUFFIXES = (".tar.gz", ".tgz", ".tar.bz2", ".tar.xz", ".tar", ".zip", ".whl", ".egg")

DEFAULT_MAX_SIZE = 10 * 1024 * 1024


@dataclass(frozen=True)
class Bounds:
    """What one archive may hold (korlo.sources.archives reads it within these)."""

    max_members: int = 100_000
    max_total: int = 512 << 20          # bytes once decompressed, all members together
    max_ratio: int = 200                 # decompressed total : archive size
    # Small archives compress far better than large ones (a file of zeros); the ratio is
    # judged only past this total.
    ratio_floor: int = 4 << 20


# Files no analysis reads but whose presence matters where they would run: compiled modules
# without source, prebuilt native code. They are listed (by name, never read).
LISTED_SUFFIXES = (".pyc", ".pyo", ".so", ".pyd", ".dll", ".dylib")


def listed_item(path: str, inner: str) -> "Item | None":
    if inner.lower().endswith(LISTED_SUFFIXES):
        return Item(display_path(path) if "!" not in path else path, inner, "listed",
                    status="listed")
    return None


def archive_suffix(name: str) -> str | None:
    lower = name.lower()
    for suffix in ARCHIVE_SUFFIXES:
        if lower.endswith(suffix):
            return suffix
    return None


# Package metadata: the package's own name (PKG-INFO, METADATA) and the commands it installs
# (entry_points.txt). Read for the program model only; no rule runs on them (PKG-INFO holds
# the README).
METADATA_NAMES = frozenset({"PKG-INFO", "METADATA", "entry_points.txt"})


def kind_of(name: str) -> str | None:
    """Which analysis a file of this name gets: "manifest", "setup", "gyp", "source",
    "archive", "metadata", or None when the name alone does not decide (a shebang still
    may)."""
    if name in METADATA_NAMES:
        return "metadata"
    if name == MANIFEST_NAME:
        return "manifest"
    if name == SETUP_NAME:
        return "setup"
    if name == GYP_NAME:
        return "gyp"
    if archive_suffix(name):
        return "archive"
    if os.path.splitext(name)[1].lower() in SOURCE_EXTENSIONS:
        return "source"
    return None


def is_python(name: str, data: bytes | None = None) -> bool:
    """Whether Python reads this file (so its coding declaration counts)."""
    if os.path.splitext(name)[1].lower() in (".py", ".pyw", ".pth"):
        return True
    if data is not None and data.startswith(b"#!"):
        return b"python" in data[:128].partition(b"\n")[0]
    return False


def format_size(size: int) -> str:
    for unit, factor in (("GiB", 1 << 30), ("MiB", 1 << 20), ("KiB", 1 << 10)):
        if size >= factor and size % factor == 0:
            return f"{size // factor} {unit}"
    return f"{size} bytes"


@dataclass
class Problem:
    """Something the scan meant to read and could not analyze fully."""

    rule: str       # too_large, unreadable, link, special_file, archive_bound, ...
    message: str


def link_stays_inside(inner: str, target: str) -> bool:
    """Whether a symbolic link at `inner` (a '/'-separated path inside the package) names a
    path inside the package too: then its target is scanned where it lies, and the link
    hides nothing. Absolute targets and targets that climb out of the package do not."""
    if not target or target.startswith("/") or "\0" in target:
        return False
    joined = posixpath.normpath(posixpath.join(posixpath.dirname(inner), target))
    return joined != ".." and not joined.startswith(("../", "/"))


INTERNAL_LINK = "internal_link"


@dataclass
class Item:
    path: str                 # as shown: a file system path, or archive!member
    inner: str                # the path inside the package, "/"-separated, for context
    kind: str                 # manifest, setup, gyp, source; "none" for a problem alone
    data: bytes | None = None
    problems: list[Problem] = field(default_factory=list)
    status: str = "scanned"   # scanned, not_analyzed, duplicate
    # For an archive member: the archive's own path inside the tree, "/"-separated.
    outer: str = ""
    # Reads the bytes later, when ``data`` is None: a zip member, decompressed by the thread
    # that analyzes it. Raises what the archive module raises on a damaged member.
    load: Callable[[], bytes] | None = None
    size: int = 0             # the bytes ``load`` gives, as the archive declares them


def display_path(path: str) -> str:
    """The path as valid text; bytes of a non-UTF-8 file name become U+FFFD."""
    return path.encode("utf-8", "surrogateescape").decode("utf-8", "replace")
