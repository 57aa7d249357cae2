"""Finds the files a scan reads and reads them without following links, blocking or overreading.

Directories are walked through directory descriptors with ``O_NOFOLLOW`` at every step, so a
symbolic link, or a directory swapped for one during the walk, never leads out of the tree.
"""

from __future__ import annotations

import errno
import os
import stat
from collections.abc import Callable, Iterator
from dataclasses import dataclass

MANIFEST_NAME = "package.json"
SETUP_NAME = "setup.py"

# Extensions of the text files that a directory scan reads as source code. Inside a directory
# only these (and the two names above) are read; a file named on the command line is read
# whatever its name.
SOURCE_EXTENSIONS = frozenset({
    ".js", ".mjs", ".cjs", ".jsx", ".ts", ".mts", ".cts", ".tsx", ".vue", ".svelte",
    ".py", ".pyw", ".pyx", ".pth",
    ".sh", ".bash", ".zsh", ".ksh", ".fish", ".ps1", ".psm1", ".bat", ".cmd", ".vbs",
    ".rb", ".php", ".pl", ".pm", ".lua", ".r", ".go", ".rs", ".java", ".kt", ".kts",
    ".scala", ".groovy", ".gradle", ".cs", ".fs", ".swift", ".m", ".mm",
    ".c", ".h", ".cc", ".cpp", ".cxx", ".hh", ".hpp", ".hxx",
    ".json", ".yml", ".yaml", ".toml", ".cfg", ".ini", ".xml", ".html", ".htm",
})

DEFAULT_MAX_SIZE = 10 * 1024 * 1024

_FILE_FLAGS = (os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_NOCTTY
               | getattr(os, "O_CLOEXEC", 0))
_DIR_FLAGS = _FILE_FLAGS | os.O_DIRECTORY


class Skipped(Exception):
    """A file or directory that the scan passes over; the argument says why."""


def kind_of(name: str) -> str | None:
    """Which analysis a file of this name gets: "manifest", "setup", "source" or none."""
    if name == MANIFEST_NAME:
        return "manifest"
    if name == SETUP_NAME:
        return "setup"
    if os.path.splitext(name)[1].lower() in SOURCE_EXTENSIONS:
        return "source"
    return None


def format_size(size: int) -> str:
    for unit, factor in (("GiB", 1 << 30), ("MiB", 1 << 20), ("KiB", 1 << 10)):
        if size >= factor and size % factor == 0:
            return f"{size // factor} {unit}"
    return f"{size} bytes"


def _type_word(mode: int) -> str:
    if stat.S_ISDIR(mode):
        return "a directory"
    if stat.S_ISFIFO(mode):
        return "a FIFO"
    if stat.S_ISSOCK(mode):
        return "a socket"
    if stat.S_ISCHR(mode) or stat.S_ISBLK(mode):
        return "a device"
    if stat.S_ISLNK(mode):
        return "a symbolic link"
    return "not a regular file"


def _open_error(err: OSError) -> Skipped:
    if err.errno == errno.ELOOP:
        return Skipped("symbolic link, not followed")
    return Skipped(f"cannot open: {err.strerror}")


def read_text(name: str, max_size: int, dir_fd: int | None = None) -> str:
    """Reads a regular file as UTF-8 text; raises Skipped for anything else.

    ``O_NONBLOCK`` keeps a FIFO from blocking the open, and the type is taken from the open
    descriptor, so a file replaced between listing and opening is still checked. At most
    ``max_size`` + 1 bytes are read, whatever the file claims its size is.
    """
    try:
        fd = os.open(name, _FILE_FLAGS, dir_fd=dir_fd)
    except OSError as err:
        raise _open_error(err) from None
    try:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            raise Skipped(f"{_type_word(st.st_mode)}, not read")
        if st.st_size > max_size:
            raise Skipped(f"larger than the size cap of {format_size(max_size)}")
        chunks = []
        total = 0
        while True:
            chunk = os.read(fd, min(1 << 20, max_size + 1 - total))
            if not chunk:
                break
            chunks.append(chunk)
            total += len(chunk)
            if total > max_size:
                raise Skipped(f"larger than the size cap of {format_size(max_size)}")
    except OSError as err:
        raise Skipped(f"cannot read: {err.strerror}") from None
    finally:
        os.close(fd)
    data = b"".join(chunks)
    if b"\0" in data:
        raise Skipped("binary file (contains NUL bytes)")
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        raise Skipped("binary file (not valid UTF-8)") from None


@dataclass
class Target:
    """A file to scan: the path to show, how to open it, and which analysis it gets."""

    path: str
    name: str
    dir_fd: int | None
    kind: str

    def read(self, max_size: int) -> str:
        return read_text(self.name, max_size, self.dir_fd)

    def size(self) -> int:
        try:
            return os.stat(self.name, dir_fd=self.dir_fd, follow_symlinks=False).st_size
        except OSError:
            return 0


def _list_dir(fd: int) -> list[tuple[str, str]]:
    """The entries of an open directory, sorted by name, each with "dir", "link", "file" or
    "other"; nothing is followed."""
    entries = []
    with os.scandir(fd) as it:
        for entry in it:
            if entry.is_symlink():
                kind = "link"
            elif entry.is_dir(follow_symlinks=False):
                kind = "dir"
            elif entry.is_file(follow_symlinks=False):
                kind = "file"
            else:
                kind = "other"
            entries.append((entry.name, kind))
    entries.sort()
    return entries


def walk(top: str, on_skip: Callable[[str, str], None]) -> Iterator[Target]:
    """Yields the files under ``top`` (or ``top`` itself) that a scan reads.

    A yielded target's directory descriptor stays open only until the next item is asked
    for, so read it before advancing. Everything passed over is reported to ``on_skip`` with
    its path and reason, except files whose names the scan does not read.
    """
    try:
        st = os.lstat(top)
    except OSError as err:
        on_skip(top, f"cannot access: {err.strerror}")
        return
    if stat.S_ISLNK(st.st_mode):
        on_skip(top, "symbolic link, not followed (name its target instead)")
        return
    if not stat.S_ISDIR(st.st_mode):
        if not stat.S_ISREG(st.st_mode):
            on_skip(top, f"{_type_word(st.st_mode)}, not read")
            return
        yield Target(top, top, None, kind_of(os.path.basename(top)) or "source")
        return

    try:
        fd = os.open(top, _DIR_FLAGS)
    except OSError as err:
        on_skip(top, _open_error(err).args[0])
        return
    # One open descriptor per level of the current path; the walk is iterative, so a deep
    # tree costs descriptors, never stack.
    stack: list[tuple[int, str, Iterator[tuple[str, str]]]] = []
    try:
        try:
            stack.append((fd, top, iter(_list_dir(fd))))
        except OSError as err:
            os.close(fd)
            on_skip(top, f"cannot list: {err.strerror}")
            return
        while stack:
            dir_fd, dir_path, entries = stack[-1]
            item = next(entries, None)
            if item is None:
                os.close(dir_fd)
                stack.pop()
                continue
            name, kind = item
            path = os.path.join(dir_path, name)
            if kind == "link":
                on_skip(path, "symbolic link, not followed")
            elif kind == "dir":
                try:
                    sub = os.open(name, _DIR_FLAGS, dir_fd=dir_fd)
                except OSError as err:
                    on_skip(path, _open_error(err).args[0])
                    continue
                try:
                    listing = _list_dir(sub)
                except OSError as err:
                    os.close(sub)
                    on_skip(path, f"cannot list: {err.strerror}")
                    continue
                stack.append((sub, path, iter(listing)))
            else:
                file_kind = kind_of(name)
                if file_kind is None:
                    continue
                if kind == "other":
                    try:
                        mode = os.stat(name, dir_fd=dir_fd, follow_symlinks=False).st_mode
                        on_skip(path, f"{_type_word(mode)}, not read")
                    except OSError as err:
                        on_skip(path, f"cannot access: {err.strerror}")
                    continue
                yield Target(path, name, dir_fd, file_kind)
    finally:
        for dir_fd, _, _ in stack:
            os.close(dir_fd)
