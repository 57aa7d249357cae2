"""Directory trees and named files, read without following a link and without one open
descriptor per directory level.

A directory is opened, listed, its files read and then closed before any directory below
it is opened, so a tree thousands of levels deep needs two descriptors, not thousands. A
directory is reopened by its path with ``O_NOFOLLOW`` and must still be the directory that
was listed (same device and inode): a directory swapped for a link during the walk is
reported, never entered. Each file and directory is read once however often it is named.
"""

from __future__ import annotations

import errno
import os
import stat
from collections.abc import Callable, Iterator

from korlo.sources import (
    INTERNAL_LINK,
    Item,
    Problem,
    display_path,
    format_size,
    kind_of,
    link_stays_inside,
)
from korlo.sources.archives import Bounds, iter_archive

_FILE_FLAGS = (os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_NOCTTY
               | getattr(os, "O_CLOEXEC", 0))
_DIR_FLAGS = _FILE_FLAGS | os.O_DIRECTORY


def type_word(mode: int) -> str:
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


class Seen:
    """What the scan has read already, by device and inode and by real path.

    Files are remembered only when they can be reached twice (named on the command line, or
    with more than one hard link), so memory follows the directories, not the files.
    """

    def __init__(self) -> None:
        self.ids: set[tuple[int, int]] = set()
        self.real: set[str] = set()
        # Files named on the command line, which a directory walk may meet again.
        self.named: set[tuple[int, int]] = set()

    def watch(self, paths: list[str]) -> None:
        for path in paths:
            try:
                st = os.lstat(path.rstrip("/") or "/")
            except OSError:
                continue
            if stat.S_ISREG(st.st_mode):
                self.named.add((st.st_dev, st.st_ino))

    def first(self, st: os.stat_result, real: str | None = None) -> bool:
        key = (st.st_dev, st.st_ino)
        if key in self.ids or (real is not None and real in self.real):
            return False
        if stat.S_ISDIR(st.st_mode) or st.st_nlink > 1 or real is not None or key in self.named:
            self.ids.add(key)
        if real is not None:
            self.real.add(real)
        return True


def _problem_item(path: str, inner: str, rule: str, message: str) -> Item:
    return Item(display_path(path), inner, "none", None, [Problem(rule, message)], "not_analyzed")


class _Unread(Exception):
    def __init__(self, rule: str, message: str):
        super().__init__(message)
        self.rule = rule
        self.message = message


def _read_fd(fd: int, max_size: int) -> tuple[os.stat_result, bytes]:
    st = os.fstat(fd)
    if not stat.S_ISREG(st.st_mode):
        raise _Unread("special_file", f"{type_word(st.st_mode)}, not read")
    if st.st_size > max_size:
        raise _Unread("too_large", f"larger than the size cap of {format_size(max_size)}, "
                                   f"not read")
    chunks = []
    total = 0
    while True:
        chunk = os.read(fd, min(1 << 20, max_size + 1 - total))
        if not chunk:
            break
        chunks.append(chunk)
        total += len(chunk)
        if total > max_size:
            raise _Unread("too_large", f"grew past the size cap of {format_size(max_size)} "
                                       f"while read, not read")
    return st, b"".join(chunks)


def _open_error(err: OSError) -> _Unread:
    if err.errno == errno.ELOOP:
        return _Unread("link", "symbolic link, not followed")
    return _Unread("unreadable", f"cannot open: {err.strerror}")


def _read_at(name: str, dir_fd: int | None, max_size: int,
             peek_only: bool = False) -> tuple[os.stat_result, bytes]:
    try:
        fd = os.open(name, _FILE_FLAGS, dir_fd=dir_fd)
    except OSError as err:
        raise _open_error(err) from None
    try:
        if peek_only:
            st = os.fstat(fd)
            if not stat.S_ISREG(st.st_mode):
                raise _Unread("special_file", f"{type_word(st.st_mode)}, not read")
            return st, os.read(fd, 2)
        return _read_fd(fd, max_size)
    except OSError as err:
        raise _Unread("unreadable", f"cannot read: {err.strerror}") from None
    finally:
        os.close(fd)


class Walker:
    def __init__(self, max_size: int, bounds: Bounds, seen: Seen | None = None,
                 excluded: Callable[[str], bool] | None = None):
        self.max_size = max_size
        self.bounds = bounds
        self.seen = seen or Seen()
        # Paths left out on request: pruned here, before anything under them is opened.
        self.excluded = excluded or (lambda path: False)

    def items(self, paths: list[str]) -> Iterator[Item]:
        self.seen.watch(paths)
        for path in paths:
            yield from self._named(path)

    @staticmethod
    def _link(fd: int, name: str, path: str, inner: str) -> Item:
        """A link found in a tree: never followed; one whose target lies inside the tree
        named is only noted, since that target is scanned where it lies."""
        try:
            target = os.readlink(name, dir_fd=fd)
        except OSError:
            target = ""
        if isinstance(target, str) and link_stays_inside(inner, target):
            return _problem_item(path, inner, INTERNAL_LINK,
                                 f"symbolic link to {target}, inside the package (scanned there)")
        return _problem_item(path, inner, "link", "symbolic link, not followed")

    # -------------------------------------------------------------------------- named paths

    def _named(self, path: str) -> Iterator[Item]:
        # "lnk/" would resolve the link before lstat sees it.
        bare = path.rstrip("/") or "/"
        try:
            st = os.lstat(bare)
        except OSError as err:
            yield _problem_item(path, "", "unreadable", f"cannot access: {err.strerror}")
            return
        if stat.S_ISLNK(st.st_mode):
            yield _problem_item(path, "", "link",
                                "symbolic link, not followed (name its target instead)")
            return
        real = os.path.realpath(bare)
        if not self.seen.first(st, real):
            yield Item(display_path(path), "", "none", status="duplicate")
            return
        if stat.S_ISDIR(st.st_mode):
            yield from self._tree(bare, st)
            return
        if not stat.S_ISREG(st.st_mode):
            yield _problem_item(path, "", "special_file", f"{type_word(st.st_mode)}, not read")
            return
        name = os.path.basename(bare)
        try:
            _, data = _read_at(bare, None, self._cap(kind_of(name)))
        except _Unread as why:
            yield _problem_item(path, name, why.rule, why.message)
            return
        kind = kind_of(name) or "source"
        yield from self._file_item(path, name, kind, data)

    def _cap(self, kind: str | None) -> int:
        # Wheels of compiled packages pass 10 MiB; an archive is bounded by what it holds.
        return self.bounds.max_total if kind == "archive" else self.max_size

    def _file_item(self, path: str, inner: str, kind: str, data: bytes) -> Iterator[Item]:
        if kind == "archive":
            yield from iter_archive(display_path(path), data, self.max_size, self.bounds,
                                    outer=inner)
        else:
            yield Item(display_path(path), inner, kind, data)

    # ------------------------------------------------------------------------- directories

    def _open_dir(self, top: str, parts: list[str], dev: int, ino: int) -> int:
        path = os.path.join(top, *parts)
        try:
            fd = os.open(path, _DIR_FLAGS)
        except OSError as err:
            if err.errno != errno.ENAMETOOLONG:
                raise
            # Past PATH_MAX: one component at a time from the top.
            fd = os.open(top, _DIR_FLAGS)
            for part in parts:
                try:
                    sub = os.open(part, _DIR_FLAGS, dir_fd=fd)
                finally:
                    os.close(fd)
                fd = sub
        st = os.fstat(fd)
        if (st.st_dev, st.st_ino) != (dev, ino):
            os.close(fd)
            raise _Unread("link", "replaced during the scan, not followed")
        return fd

    def _tree(self, top: str, top_st: os.stat_result) -> Iterator[Item]:
        # Directories still to list, deepest last: (path parts below top, device, inode).
        pending: list[tuple[list[str], int, int]] = [([], top_st.st_dev, top_st.st_ino)]
        while pending:
            parts, dev, ino = pending.pop()
            shown = os.path.join(top, *parts)
            try:
                fd = self._open_dir(top, parts, dev, ino)
            except _Unread as why:
                yield _problem_item(shown, "/".join(parts), why.rule, why.message)
                continue
            except OSError as err:
                why = _open_error(err)
                yield _problem_item(shown, "/".join(parts), why.rule, why.message)
                continue
            subdirs = []
            try:
                try:
                    entries = self._list(fd)
                except OSError as err:
                    yield _problem_item(shown, "/".join(parts), "unreadable",
                                        f"cannot list: {err.strerror}")
                    continue
                for name, kind, st in entries:
                    inner_parts = [*parts, name]
                    path = os.path.join(shown, name)
                    inner = "/".join(inner_parts)
                    if self.excluded(display_path(path)):
                        continue
                    if kind == "dir":
                        if self.seen.first(st):
                            subdirs.append((inner_parts, st.st_dev, st.st_ino))
                        continue
                    if kind == "link":
                        yield self._link(fd, name, path, inner)
                        continue
                    if kind == "other":
                        yield _problem_item(path, inner, "special_file",
                                            f"{type_word(st.st_mode)}, not read")
                        continue
                    yield from self._dir_file(fd, name, path, inner, st)
            finally:
                os.close(fd)
            pending.extend(reversed(subdirs))

    def _dir_file(self, fd: int, name: str, path: str, inner: str,
                  st: os.stat_result) -> Iterator[Item]:
        kind = kind_of(name)
        try:
            if kind is None:
                # Unlisted names are read only when they start as a script does.
                _, head = _read_at(name, fd, self.max_size, peek_only=True)
                if head != b"#!":
                    return
                kind = "source"
            opened_st, data = _read_at(name, fd, self._cap(kind))
        except _Unread as why:
            yield _problem_item(path, inner, why.rule, why.message)
            return
        if not self.seen.first(opened_st):
            yield Item(display_path(path), inner, "none", status="duplicate")
            return
        yield from self._file_item(path, inner, kind, data)

    @staticmethod
    def _list(fd: int) -> list[tuple[str, str, os.stat_result]]:
        """Entries of an open directory, the manifests first (they give the context of the
        files after them), then by name; nothing is followed."""
        entries = []
        with os.scandir(fd) as it:
            for entry in it:
                st = entry.stat(follow_symlinks=False)
                mode = st.st_mode
                if stat.S_ISLNK(mode):
                    kind = "link"
                elif stat.S_ISDIR(mode):
                    kind = "dir"
                elif stat.S_ISREG(mode):
                    kind = "file"
                else:
                    kind = "other"
                entries.append((entry.name, kind, st))
        entries.sort(key=lambda e: (e[0] not in ("package.json", "pyproject.toml"), e[0]))
        return entries
