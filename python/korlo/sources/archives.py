"""Archives read in memory through the standard library, never extracted: sdists (.tar.gz,
.tgz, .tar.bz2, .tar.xz, .tar), zips, wheels and eggs, and archives inside them one level
deep. Members are shown as ``archive!member``.

Everything is bounded by what the archive says before it is decompressed: the member count,
the total of the members' sizes, and that total against the archive's own size (a ratio no
real package reaches). Hitting a bound ends the archive with a finding; what was read before
is still analyzed. Members that an extracting tool would write outside its directory, links
and devices are findings, never followed.
"""

from __future__ import annotations

import io
import lzma
import stat
import tarfile
import zipfile
import zlib
from collections.abc import Iterator
from dataclasses import dataclass

from korlo.sources import (INTERNAL_LINK, Item, Problem, archive_suffix, format_size, kind_of,
                           link_stays_inside)

# Depth of archives opened inside an archive: a wheel inside an sdist is read, an archive
# inside that is a finding.
MAX_NESTING = 1


@dataclass(frozen=True)
class Bounds:
    max_members: int = 100_000
    max_total: int = 512 << 20          # bytes once decompressed, all members together
    max_ratio: int = 200                 # decompressed total : archive size
    # Small archives compress far better than large ones (a file of zeros); the ratio is
    # judged only past this total.
    ratio_floor: int = 4 << 20


class _Stop(Exception):
    def __init__(self, rule: str, message: str):
        super().__init__(message)
        self.rule = rule
        self.message = message


class _Budget:
    def __init__(self, bounds: Bounds, archive_size: int):
        self.bounds = bounds
        self.archive_size = max(archive_size, 1)
        self.members = 0
        self.total = 0

    def take(self, size: int) -> None:
        self.members += 1
        self.total += max(size, 0)
        b = self.bounds
        if self.members > b.max_members:
            raise _Stop("archive_bound", f"more than {b.max_members} members "
                                         f"(--archive-max-members), rest not read")
        if self.total > b.max_total:
            raise _Stop("archive_bound", f"members add up to more than "
                                         f"{format_size(b.max_total)} (--archive-max-bytes), "
                                         f"rest not read")
        if self.total > b.ratio_floor and self.total > b.max_ratio * self.archive_size:
            raise _Stop("archive_bound", f"compression ratio over {b.max_ratio}:1 "
                                         f"(--archive-max-ratio), rest not read")


def unsafe_name(name: str) -> str | None:
    """Why an extracting tool would write this member outside its directory, or None."""
    if name.startswith(("/", "\\")) or (len(name) > 1 and name[1] == ":"):
        return "absolute path"
    if ".." in name.replace("\\", "/").split("/"):
        return "'..' in its path"
    return None


def _problem(path: str, inner: str, rule: str, message: str, outer: str = "") -> Item:
    return Item(path, inner, "none", None, [Problem(rule, message)], "not_analyzed", outer)


def _unsafe_member(shown: str, name: str) -> Item | None:
    """The finding for a member an extracting tool would write outside its directory."""
    why = unsafe_name(name)
    if not why:
        return None
    return _problem(shown, name, "unsafe_member_path",
                    f"member with an {why}: an extracting tool writes it outside its directory")


_ARCHIVE_ERRORS = (tarfile.TarError, zipfile.BadZipFile, zlib.error, lzma.LZMAError, EOFError,
                   OSError, ValueError, RuntimeError, NotImplementedError, KeyError)
# What reading one member can raise: a bad CRC, a damaged stream, an encrypted member.
MEMBER_ERRORS = _ARCHIVE_ERRORS


def iter_archive(path: str, data: bytes, max_size: int, bounds: Bounds,
                 depth: int = 0, outer: str = "") -> Iterator[Item]:
    """The members of an archive that a scan reads, as items, plus findings for the rest.
    ``outer`` is where the archive sits in the tree, for the context of its members."""
    suffix = archive_suffix(path) or ""
    budget = _Budget(bounds, len(data))
    try:
        if suffix in (".zip", ".whl", ".egg"):
            members = _zip_members(path, data, max_size, budget)
        else:
            members = _tar_members(path, data, max_size, budget)
        for item in members:
            item.outer = outer
            if item.kind == "archive":
                if depth >= MAX_NESTING:
                    yield _problem(item.path, item.inner, "nested_archive",
                                   "archive nested deeper than one level, not opened", outer)
                else:
                    yield from iter_archive(item.path, item.data or b"", max_size, bounds,
                                            depth + 1, f"{outer}/{item.inner}".lstrip("/"))
            else:
                yield item
    except _Stop as stop:
        yield _problem(path, "", stop.rule, stop.message, outer)
    except _ARCHIVE_ERRORS as err:
        yield _problem(path, "", "unreadable",
                       f"unreadable archive: {err or type(err).__name__}", outer)
    except MemoryError:
        yield _problem(path, "", "unreadable", "archive too large to read in memory", outer)


def _member_item(path: str, name: str, read, size: int, max_size: int,
                 lazy: bool = False) -> Item | None:
    """A regular member as an item, or None when the scan does not read its kind. A ``lazy``
    item is decompressed by whoever analyzes it (another thread), except what the producer
    needs itself: manifests (for the context of later files) and nested archives."""
    shown = f"{path}!{name}"
    base = name.rstrip("/").rsplit("/", 1)[-1]
    kind = kind_of(base)
    if size > max_size:
        if kind is None:
            return None
        return _problem(shown, name, "too_large",
                        f"larger than the size cap of {format_size(max_size)} (--max-size), "
                        f"not read")
    if kind is None:
        # Unlisted names are read only when they start as a script does; a compiled library
        # is never decompressed past its first bytes.
        if read(2) != b"#!":
            return None
        kind = "source"
    if lazy and kind not in ("manifest", "archive"):
        return Item(shown, name, kind, load=lambda: read(None), size=size)
    return Item(shown, name, kind, read(None))


def _tar_members(path: str, data: bytes, max_size: int, budget: _Budget) -> Iterator[Item]:
    with tarfile.open(fileobj=io.BytesIO(data), mode="r:*") as tar:
        while True:
            member = tar.next()
            if member is None:
                return
            # tarfile keeps every member it has read; the budget already counts them.
            tar.members.clear()
            budget.take(member.size if member.isreg() else 0)
            name = member.name
            shown = f"{path}!{name}"
            unsafe = _unsafe_member(shown, name)
            if unsafe:
                yield unsafe
                continue
            if member.issym() and link_stays_inside(name, member.linkname):
                yield _problem(shown, name, INTERNAL_LINK,
                               f"symbolic link member to {member.linkname!r}, inside the "
                               f"archive (scanned there)")
                continue
            if member.islnk() and link_stays_inside("", member.linkname):
                yield _problem(shown, name, INTERNAL_LINK,
                               f"hard link member to {member.linkname!r}, inside the archive "
                               f"(scanned there)")
                continue
            if member.issym() or member.islnk():
                yield _problem(shown, name, "link",
                               f"{'symbolic' if member.issym() else 'hard'} link member "
                               f"(to {member.linkname!r}), not followed")
                continue
            if member.ischr() or member.isblk() or member.isfifo():
                yield _problem(shown, name, "special_file", "device or FIFO member, not read")
                continue
            if not member.isreg():
                continue

            # A tar stream is read forward only (seeking back in a compressed one starts it
            # over), so a member is read whole, once; it is there to be passed over anyway.
            cache: list[bytes] = []

            def read(limit: int | None, member=member, cache=cache) -> bytes:
                if not cache:
                    handle = tar.extractfile(member)
                    cache.append(handle.read(member.size) if handle else b"")
                return cache[0] if limit is None else cache[0][:limit]

            item = _member_item(path, name, read, member.size, max_size)
            if item is not None:
                yield item


def _zip_members(path: str, data: bytes, max_size: int, budget: _Budget) -> Iterator[Item]:
    # Left open: members are decompressed later, on the analyzing threads (a zip reads its
    # members independently, under its own lock); it holds only the bytes already in memory.
    stream = io.BytesIO(data)
    # The central directory is parsed whole when the zip opens: its entry count is checked
    # first, so that millions of tiny entries cannot fill memory before the budget sees them.
    end = zipfile._EndRecData(stream)
    if end is not None and end[zipfile._ECD_ENTRIES_TOTAL] > budget.bounds.max_members:
        raise _Stop("archive_bound", f"more than {budget.bounds.max_members} members "
                                     f"(--archive-max-members), not read")
    archive = zipfile.ZipFile(stream)
    infos = archive.infolist()
    # Each entry is listed in the central directory before anything is decompressed, so
    # the whole budget is checked first.
    for info in infos:
        budget.take(info.file_size)
    for info in infos:
        name = info.filename
        shown = f"{path}!{name}"
        unsafe = _unsafe_member(shown, name)
        if unsafe:
            yield unsafe
            continue
        mode = info.external_attr >> 16
        if info.create_system == 3 and stat.S_ISLNK(mode):
            yield _problem(shown, name, "link", "symbolic link member, not followed")
            continue
        kind = stat.S_IFMT(mode)
        if info.create_system == 3 and kind and kind not in (stat.S_IFREG, stat.S_IFDIR):
            yield _problem(shown, name, "special_file", "device or FIFO member, not read")
            continue
        if info.is_dir():
            continue

        def read(limit: int | None, info=info) -> bytes:
            with archive.open(info) as handle:
                return handle.read(max_size + 1 if limit is None else limit)

        item = _member_item(path, name, read, info.file_size, max_size, lazy=True)
        if item is not None:
            yield item
