"""Directory trees and named files, read without following a link and without one open
descriptor per directory level.

A directory is opened, listed, its files read, and the walk moves on to the next directory
one level at a time, down by name or up by "..", each step checked against the device and
inode the directory had when it was listed: a directory swapped for a link during the walk
is reported, never entered. The walk holds one directory open at a time, so a tree thousands
of levels deep needs two descriptors, not thousands, and each level is entered and left once,
so time grows with the tree, not with its depth squared. Each file and directory is read
once however often it is named."""

from __future__ import annotations

import errno
import os
import stat
from collections.abc import Callable, Iterator

from korlo.sources import (
    INTERNAL_LINK,
    Bounds,
    Item,
    Problem,
    listed_item,
    display_path,
    format_size,
    kind_of,
    link_stays_inside,
)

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


class _Dir:
    """A directory listed by the walk: its name in its parent, and what it was then."""

    __slots__ = ("name", "parent", "dev", "ino", "depth")

    def __init__(self, name: str, parent: "_Dir | None", dev: int, ino: int):
        self.name = name
        self.parent = parent
        self.dev = dev
        self.ino = ino
        self.depth = parent.depth + 1 if parent else 0

    def inner(self) -> str:
        return "/".join(node.name for node in _ancestors(self)[1:])


class _Cursor:
    """The one directory the walk holds open, and the directories from the top down to it."""

    def __init__(self, top: str, root: _Dir):
        self.top = top
        self.root = root
        self.chain: list[_Dir] = []
        self.names: list[str] = []     # below the top, for the paths shown
        self.fd = -1

    def close(self) -> None:
        if self.fd >= 0:
            os.close(self.fd)
        self.fd = -1
        self.chain.clear()
        self.names.clear()

    def _enter(self, name: str, want: _Dir) -> None:
        fd = os.open(name, _DIR_FLAGS, dir_fd=self.fd if self.fd >= 0 else None)
        st = os.fstat(fd)
        if (st.st_dev, st.st_ino) != (want.dev, want.ino):
            os.close(fd)
            raise _Unread("link", "replaced during the scan, not followed")
        if self.fd >= 0:
            os.close(self.fd)
        self.fd = fd
        if name == "..":
            self.chain.pop()
            self.names.pop()
        else:
            if self.chain:
                self.names.append(name)
            self.chain.append(want)

    def go(self, target: _Dir) -> int:
        """The descriptor of ``target``, a directory whose parent has been entered: up from
        where the cursor stands to that parent, then down one level. On an error going down
        the cursor stays at the parent, for the next directory to start from."""
        parent = target.parent
        if parent is None:
            self.close()
            self._enter(self.top, self.root)
            return self.fd
        chain = self.chain
        if parent.depth < len(chain) and chain[parent.depth] is parent:
            try:
                while chain[-1] is not parent:
                    self._enter("..", chain[-2])
            except (OSError, _Unread):
                # A directory above moved away: start again from the top.
                self.close()
        else:
            self.close()
        if not chain:
            self._enter(self.top, self.root)
            for node in _ancestors(parent)[1:]:
                self._enter(node.name, node)
        self._enter(target.name, target)
        return self.fd


def _ancestors(node: _Dir) -> list[_Dir]:
    """From the top down to ``node``."""
    path = []
    here: _Dir | None = node
    while here is not None:
        path.append(here)
        here = here.parent
    path.reverse()
    return path


class Walker:
    def __init__(self, max_size: int, bounds: Bounds, seen: Seen | None = None,
                 excluded: Callable[[str], bool] | None = None):
        self.max_size = max_size
        self.bounds = bounds
        self.seen = seen or Seen()
        # Paths left out on request: pruned here, before anything under them is opened.
        self.excluding = excluded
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
        if kind == "metadata":
            kind = "source"     # a file named on the command line is scanned as what it is
        yield from self._file_item(path, name, kind, data)

    def _cap(self, kind: str | None) -> int:
        # Wheels of compiled packages pass 10 MiB; an archive is bounded by what it holds.
        return self.bounds.max_total if kind == "archive" else self.max_size

    def _file_item(self, path: str, inner: str, kind: str, data: bytes) -> Iterator[Item]:
        if kind == "archive":
            # tarfile, zipfile and the decompressors load only for a scan that meets an archive.
            from korlo.sources.archives import iter_archive
            yield from iter_archive(display_path(path), data, self.max_size, self.bounds,
                                    outer=inner)
        else:
            yield Item(display_path(path), inner, kind, data)

    # ------------------------------------------------------------------------- directories

    def _tree(self, top: str, top_st: os.stat_result) -> Iterator[Item]:
        # Directories still to list, deepest last.
        pending = [_Dir("", None, top_st.st_dev, top_st.st_ino)]
        cursor = _Cursor(top, pending[0])
        try:
            while pending:
                node = pending.pop()
                try:
                    fd = cursor.go(node)
                except (_Unread, OSError) as err:
                    why = err if isinstance(err, _Unread) else _open_error(err)
                    inner_dir = node.inner()
                    yield _problem_item(os.path.join(top, inner_dir) if inner_dir else top,
                                        inner_dir, why.rule, why.message)
                    continue
                # Built only when something here needs it: a path is as long as the tree is
                # deep, and most directories of a deep tree hold only the next one.
                shown = inner_dir = None
                subdirs = []
                try:
                    entries = self._list(fd)
                except OSError as err:
                    inner_dir = "/".join(cursor.names)
                    yield _problem_item(os.path.join(top, inner_dir) if inner_dir else top,
                                        inner_dir, "unreadable", f"cannot list: {err.strerror}")
                    continue
                for name, kind, st in entries:
                    if kind == "dir" and self.excluding is None:
                        if self.seen.first(st):
                            subdirs.append(_Dir(name, node, st.st_dev, st.st_ino))
                        continue
                    if shown is None or inner_dir is None:
                        inner_dir = "/".join(cursor.names)
                        shown = os.path.join(top, inner_dir) if inner_dir else top
                    path = os.path.join(shown, name)
                    inner = f"{inner_dir}/{name}" if inner_dir else name
                    if self.excluded(display_path(path)):
                        continue
                    if kind == "dir":
                        if self.seen.first(st):
                            subdirs.append(_Dir(name, node, st.st_dev, st.st_ino))
                        continue
                    if kind == "link":
                        yield self._link(fd, name, path, inner)
                        continue
                    if kind == "other":
                        yield _problem_item(path, inner, "special_file",
                                            f"{type_word(st.st_mode)}, not read")
                        continue
                    yield from self._dir_file(fd, name, path, inner, st)
                pending.extend(reversed(subdirs))
        finally:
            cursor.close()

    def _dir_file(self, fd: int, name: str, path: str, inner: str,
                  st: os.stat_result) -> Iterator[Item]:
        kind = kind_of(name)
        if kind is None:
            item = listed_item(path, inner)
            if item is not None:
                yield item
                return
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
