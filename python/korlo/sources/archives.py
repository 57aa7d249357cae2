"""Archives read in memory through the standard library, never extracted: sdists (.tar.gz,
.tgz, .tar.bz2, .tar.xz, .tar), zips, wheels and eggs, and archives inside them one level
deep. Members are shown as ``archive!member``.

Everything is bounded by what the archive says before it is decompressed: the member count,
the total of the members' sizes, and that total against the archive's own size (a ratio no
real package reaches). Hitting a bound ends the archive with a finding; what was read before
is still analyzed. Members that an extracting tool would write outside its directory, links
and devices are findings, never followed.

One budget covers a top-level archive and everything nested in it, so that copies of a bomb
inside an archive add up. A tar stream is counted as it comes out of the decompressor, headers
and skipped members included, and extended headers are capped before tarfile reads them
whole; a zip is counted by its central directory before anything is decompressed. The work
on an archive is therefore linear in at most max(ratio_floor, max_ratio x its size) bytes.
"""

from __future__ import annotations

import bz2
import gzip
import io
import lzma
import stat
import struct
import tarfile
import zipfile
import zlib
from collections.abc import Iterator

from korlo.sources import (INTERNAL_LINK, LISTED_SUFFIXES, Bounds, Item, Problem,
                           archive_suffix, format_size, kind_of, link_stays_inside, listed_item)

# Depth of archives opened inside an archive: a wheel inside an sdist is read, an archive
# inside that is a finding.
MAX_NESTING = 1



# What tarfile may read in one go for one member's headers (pax records, GNU long names and
# links, sparse maps), and what global pax headers may hold in all: real ones take a few
# hundred bytes. tarfile reads an extended header whole, and every later member copies the
# global ones, so both are capped before they are read.
MAX_HEADER = 1 << 20
MAX_GLOBAL_KEYS = 64


class _Stop(Exception):
    """Ends the archive being read; the archive around it goes on."""

    def __init__(self, rule: str, message: str):
        super().__init__(message)
        self.rule = rule
        self.message = message


class _Exhausted(_Stop):
    """The budget of the top-level archive is spent: nothing more of it is read, nested or
    not. ``path`` is the archive being read when it ran out."""

    path = ""


class _Budget:
    """Members and decompressed bytes of one top-level archive and all nested in it."""

    def __init__(self, bounds: Bounds, archive_size: int):
        self.bounds = bounds
        self.members = 0
        self.total = 0
        self.max_total = min(bounds.max_total,
                             max(bounds.ratio_floor, bounds.max_ratio * max(archive_size, 1)))

    def member(self, count: int = 1) -> None:
        self.members += count
        if self.members > self.bounds.max_members:
            raise _Exhausted("archive_bound", f"more than {self.bounds.max_members} members "
                                              f"(--archive-max-members), rest not read")

    def check(self, size: int) -> None:
        """Raises unless ``size`` more bytes fit."""
        if self.total + max(size, 0) <= self.max_total:
            return
        b = self.bounds
        if self.total + size > b.max_total:
            raise _Exhausted("archive_bound", f"members add up to more than "
                                              f"{format_size(b.max_total)} "
                                              f"(--archive-max-bytes), rest not read")
        raise _Exhausted("archive_bound", f"compression ratio over {b.max_ratio}:1 "
                                          f"(--archive-max-ratio), rest not read")

    def take(self, size: int) -> None:
        self.check(size)
        self.total += max(size, 0)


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
                 depth: int = 0, outer: str = "", budget: _Budget | None = None) -> Iterator[Item]:
    """The members of an archive that a scan reads, as items, plus findings for the rest.
    ``outer`` is where the archive sits in the tree, for the context of its members; a
    nested archive shares the ``budget`` of the archive around it."""
    suffix = archive_suffix(path) or ""
    if budget is None:
        budget = _Budget(bounds, len(data))
    try:
        if suffix in (".zip", ".whl", ".egg"):
            members = _zip_members(path, data, max_size, budget)
        else:
            members = _tar_members(path, data, max_size, budget)
        for item in members:
            item.outer = outer
            if item.kind != "archive":
                yield item
                continue
            if item.problems:
                yield _problem(item.path, item.inner, item.problems[0].rule,
                               item.problems[0].message, outer)
            if depth >= MAX_NESTING:
                yield _problem(item.path, item.inner, "nested_archive",
                               "archive nested deeper than one level, not opened", outer)
            else:
                yield from iter_archive(item.path, item.data or b"", max_size, bounds,
                                        depth + 1, f"{outer}/{item.inner}".lstrip("/"), budget)
    except _Exhausted as stop:
        if not stop.path:
            stop.path, stop.outer = path, outer
        if depth:
            raise
        yield _problem(stop.path, "", stop.rule, stop.message, stop.outer)
    except _Stop as stop:
        yield _problem(path, "", stop.rule, stop.message, outer)
    except _ARCHIVE_ERRORS as err:
        yield _problem(path, "", "unreadable",
                       f"unreadable archive: {err or type(err).__name__}", outer)
    except MemoryError:
        yield _problem(path, "", "unreadable", "archive too large to read in memory", outer)


def escaped_name(name: str) -> str | None:
    """A member name that is not valid UTF-8 (tarfile keeps its bytes as surrogates), with
    those bytes escaped as \\xNN; None for a valid one."""
    try:
        name.encode("utf-8")
        return None
    except UnicodeEncodeError:
        pass
    try:
        return name.encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace")
    except UnicodeEncodeError:
        return name.encode("utf-8", "backslashreplace").decode("ascii")


BAD_NAME = "undecodable"
BAD_NAME_MESSAGE = "member name that is not valid UTF-8 (shown with \\x escapes)"


def _member_item(path: str, name: str, read, size: int, max_size: int,
                 lazy: bool = False) -> Item | None:
    """A regular member as an item, or None when the scan does not read its kind. A ``lazy``
    item is decompressed by whoever analyzes it (another thread), except what the producer
    needs itself: manifests (for the context of later files) and nested archives."""
    shown = f"{path}!{name}"
    base = name.rstrip("/").rsplit("/", 1)[-1]
    kind = kind_of(base)
    if kind is None and name.lower().endswith(LISTED_SUFFIXES):
        return listed_item(shown, name)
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


_TAR_MAGIC = ((b"\x1f\x8b", lambda raw: gzip.GzipFile(fileobj=raw, mode="rb")),
              (b"BZh", bz2.BZ2File), (b"\xfd7zXZ\x00", lzma.LZMAFile))
_CHUNK = 1 << 16


class _TarStream:
    """The bytes of a tar as they come out of its decompressor, each counted against the
    budget before it is read: members, headers, padding and skipped data alike. Forward only.

    While tarfile parses one member's headers (``data`` false), what it reads in all is capped
    at MAX_HEADER: tarfile reads a pax header or a GNU long name whole, at the size its
    header block declares, before anything else could look at it."""

    def __init__(self, data: bytes, budget: _Budget):
        raw: object = io.BytesIO(data)
        for magic, opener in _TAR_MAGIC:
            if data.startswith(magic):
                raw = opener(raw)
                break
        self.raw = raw
        self.budget = budget
        self.pos = 0
        self.header = 0
        self.data = False

    def read(self, size: int = -1) -> bytes:
        if size is None or size < 0:
            raise ValueError("unbounded read of a tar stream")
        if not self.data:
            if self.header + size > MAX_HEADER:
                raise _Stop("archive_bound",
                            f"extended header (pax, GNU long name or sparse map) of "
                            f"{format_size(size)} declared, over the cap of "
                            f"{format_size(MAX_HEADER)}; rest not read")
            self.header += size
        self.budget.check(size)
        chunk = self.raw.read(size)
        self.budget.take(len(chunk))
        self.pos += len(chunk)
        return chunk

    def seek(self, pos: int, whence: int = 0) -> int:
        if whence != 0 or pos < self.pos:
            raise OSError("tar stream read backwards")
        while self.pos < pos:
            want = min(_CHUNK, pos - self.pos)
            self.budget.check(want)
            chunk = self.raw.read(want)
            if not chunk:
                break
            self.budget.take(len(chunk))
            self.pos += len(chunk)
        return self.pos

    def tell(self) -> int:
        return self.pos

    def seekable(self) -> bool:
        return True

    def readable(self) -> bool:
        return True


def _tar_members(path: str, data: bytes, max_size: int, budget: _Budget) -> Iterator[Item]:
    stream = _TarStream(data, budget)
    with tarfile.TarFile(fileobj=stream, mode="r", encoding="utf-8",  # type: ignore[arg-type]
                         errors="surrogateescape") as tar:
        while True:
            stream.header = 0
            member = tar.next()
            if member is None:
                return
            # tarfile keeps every member it has read; the budget already counts them.
            tar.members.clear()
            budget.member()
            if len(tar.pax_headers) > MAX_GLOBAL_KEYS or sum(
                    len(k) + len(v) for k, v in tar.pax_headers.items()) > MAX_HEADER:
                raise _Stop("archive_bound", f"global pax headers over {MAX_GLOBAL_KEYS} "
                                             f"keys or {format_size(MAX_HEADER)}; rest not read")
            name = member.name
            bad = escaped_name(name)
            if bad is not None:
                name = bad
            linkname = escaped_name(member.linkname) or member.linkname
            shown = f"{path}!{name}"
            unsafe = _unsafe_member(shown, name)
            if unsafe:
                yield unsafe
                continue
            if bad is not None and not member.isreg():
                yield _problem(shown, name, BAD_NAME, BAD_NAME_MESSAGE)
            if member.issym() and link_stays_inside(name, linkname):
                yield _problem(shown, name, INTERNAL_LINK,
                               f"symbolic link member to {linkname!r}, inside the "
                               f"archive (scanned there)")
                continue
            if member.islnk() and link_stays_inside("", linkname):
                yield _problem(shown, name, INTERNAL_LINK,
                               f"hard link member to {linkname!r}, inside the archive "
                               f"(scanned there)")
                continue
            if member.issym() or member.islnk():
                yield _problem(shown, name, "link",
                               f"{'symbolic' if member.issym() else 'hard'} link member "
                               f"(to {linkname!r}), not followed")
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
                    stream.data = True
                    try:
                        cache.append(handle.read(member.size) if handle else b"")
                    finally:
                        stream.data = False
                return cache[0] if limit is None else cache[0][:limit]

            item = _member_item(path, name, read, member.size, max_size)
            if bad is not None:
                if item is None:
                    item = _problem(shown, name, BAD_NAME, BAD_NAME_MESSAGE)
                else:
                    item.problems.append(Problem(BAD_NAME, BAD_NAME_MESSAGE))
            if item is not None:
                yield item


def _zip_members(path: str, data: bytes, max_size: int, budget: _Budget) -> Iterator[Item]:
    # Left open: members are decompressed later, on the analyzing threads (a zip reads its
    # members independently, under its own lock); it holds only the bytes already in memory.
    stream = io.BytesIO(data)
    end = zipfile._EndRecData(stream)
    if end is not None:
        # zipfile parses the central directory whole when the zip opens, whatever the end
        # record says: its entries are counted first, so that millions of tiny entries cannot
        # fill memory before the budget sees them.
        budget.member(_central_entries(data, end, budget.bounds.max_members - budget.members))
    archive = zipfile.ZipFile(stream)
    infos = archive.infolist()
    # Each entry is listed in the central directory before anything is decompressed, so
    # the whole budget is checked first.
    for info in infos:
        budget.take(info.file_size)
    declared = end[zipfile._ECD_ENTRIES_TOTAL] if end is not None else len(infos)
    # Without zip64 the count is 16 bits wide, and some tools let it wrap.
    if declared != len(infos) and not (declared < 1 << 16 and declared == len(infos) % (1 << 16)):
        yield _problem(path, "", "unreadable",
                       f"central directory holds {len(infos)} entries, its end record says "
                       f"{declared}: entries may be hidden from this scan")
    beyond = [info for info in infos
              if info.header_offset + 30 + info.compress_size > archive.start_dir]
    if beyond:
        yield _problem(path, "", "unreadable",
                       f"{len(beyond)} central directory entr{'y' if len(beyond) == 1 else 'ies'} "
                       f"(first {escaped_name(beyond[0].filename) or beyond[0].filename!r}) "
                       f"point past the members' data")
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


def _central_entries(data: bytes, end: list, limit: int) -> int:
    """The entries of a zip's central directory, counted as zipfile will parse them, up to
    one more than ``limit``."""
    size = end[zipfile._ECD_SIZE]
    start = end[zipfile._ECD_LOCATION] - size
    if end[zipfile._ECD_SIGNATURE] == zipfile.stringEndArchive64:
        start -= zipfile.sizeEndCentDir64 + zipfile.sizeEndCentDir64Locator
    stop = min(start + size, len(data))
    count = 0
    while start >= 0 and start + 46 <= stop and count <= limit:
        if data[start:start + 4] != zipfile.stringCentralDir:
            break
        name, extra, comment = struct.unpack_from("<3H", data, start + 28)
        start += 46 + name + extra + comment
        count += 1
    return count
