"""Known malicious packages: OSV's malicious-package records (``MAL-`` ids) of PyPI and npm,
which korlo update keeps in a per-user cache as one sorted file per ecosystem, looked up by
binary search so that a check reads a few blocks rather than the whole list."""

from __future__ import annotations

import os

ECOSYSTEMS = {"python": "PyPI", "node": "npm"}
_FILES = {"python": "malicious-pypi.tsv", "node": "malicious-npm.tsv"}
STATUS_FILE = "status.json"
# A record larger than this is no record OSV publishes; it is skipped, not read.
MAX_RECORD = 4 << 20
MAX_LINE = 16 << 20
# Below this many bytes between the bounds, the search reads line by line.
_WINDOW = 4096


def cache_dir() -> str:
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "korlo")


def key_of(name: str, ecosystem: str) -> str:
    """The name as the registry compares it: PyPI's normalized form, npm's lower case."""
    if ecosystem == "python":
        out, dash = [], False
        for c in name.lower():
            if c in "-_.":
                dash = True
                continue
            if dash and out:
                out.append("-")
            dash = False
            out.append(c)
        return "".join(out)
    return name.lower()


# ------------------------------------------------------------------------------- versions

def _pep440(text: str):
    """A sort key of a PEP 440 version, or None when it is not one."""
    v = text.strip().lower().lstrip("v")
    v = v.split("+", 1)[0]  # a local label does not order against records
    epoch = 0
    if "!" in v:
        e, _, v = v.partition("!")
        if not e.isdigit():
            return None
        epoch = int(e)
    i = 0
    release = []
    while True:
        j = i
        while j < len(v) and v[j].isdigit():
            j += 1
        if j == i:
            return None
        release.append(int(v[i:j]))
        i = j
        if v[i:i + 1] == "." and v[i + 1:i + 2].isdigit():
            i += 1
            continue
        break
    while release and release[-1] == 0 and len(release) > 1:
        release.pop()
    rest = v[i:].replace("-", ".").replace("_", ".")
    pre = post = dev = None
    for tag, kind in (("alpha", "a"), ("beta", "b"), ("preview", "rc"), ("pre", "rc"),
                      ("c", "rc"), ("rc", "rc"), ("a", "a"), ("b", "b")):
        stripped = rest.lstrip(".")
        if stripped.startswith(tag) and pre is None:
            num, stripped = _number(stripped[len(tag):])
            pre, rest = (kind, num), stripped
            break
    for tag in ("post", "rev", "r"):
        stripped = rest.lstrip(".")
        if stripped.startswith(tag):
            num, rest = _number(stripped[len(tag):])
            post = num
            break
    stripped = rest.lstrip(".")
    if stripped.startswith("dev"):
        num, rest = _number(stripped[3:])
        dev = num
    if rest.strip("."):
        return None
    # dev releases sort before pre-releases, which sort before the release, then post.
    pre_key = (-1,) if pre is None and dev is not None and post is None else \
        ((2,) if pre is None else (1, {"a": 0, "b": 1, "rc": 2}[pre[0]], pre[1]))
    return (epoch, tuple(release), pre_key, -1 if post is None else post,
            float("inf") if dev is None else dev)


def _number(text: str) -> tuple[int, str]:
    text = text.lstrip(".")
    j = 0
    while j < len(text) and text[j].isdigit():
        j += 1
    return (int(text[:j]) if j else 0), text[j:]


def _semver(text: str):
    v = text.strip().lstrip("v=").split("+", 1)[0]
    core, dash, pre = v.partition("-")
    parts = core.split(".")
    if len(parts) != 3 or not all(p.isdigit() for p in parts):
        return None
    pre_key = (1,) if not dash else (0, tuple((0, int(p), "") if p.isdigit() else (1, 0, p)
                                               for p in pre.split(".")))
    return (*map(int, parts), pre_key)


def version_key(text: str, ecosystem: str):
    return _pep440(text) if ecosystem == "python" else _semver(text)


def exact_version(version: str | None, ecosystem: str) -> str | None:
    """The one version a requirement pins (``==1.0``, npm's ``1.0.0``), else None."""
    if not version:
        return None
    v = version.strip()
    if ecosystem == "python":
        if v.startswith("===") or not v.startswith("=="):
            return v[3:].strip() if v.startswith("===") else (v if _pep440(v) else None)
        v = v[2:].strip()
        return None if "*" in v or "," in v else v
    return v.lstrip("=v") if _semver(v) is not None else None


class Unreadable(Exception):
    """A range korlo cannot evaluate: taken as affected, never as clean."""


def _sorted_events(events: list, ecosystem: str) -> list[tuple[str, str]]:
    out = []
    for event in events:
        if not isinstance(event, dict):
            continue
        for kind in ("introduced", "fixed", "last_affected", "limit"):
            value = event.get(kind)
            if isinstance(value, str):
                out.append((kind, value))

    def key(item):
        kind, value = item
        if kind == "introduced" and value == "0":
            return (0,)
        k = version_key(value, ecosystem)
        if k is None:
            raise Unreadable(value)
        return (1, k)
    return sorted(out, key=key)


def in_range(events: list, version: str, ecosystem: str) -> bool:
    """Whether ``version`` is affected by a range's events, read as the OSV schema's
    evaluation does: walking the events in version order, introduced opens, fixed (and past
    last_affected) closes, and a limit bounds the whole range."""
    v = version_key(version, ecosystem)
    if v is None:
        raise Unreadable(version)
    affected = False
    for kind, value in _sorted_events(events, ecosystem):
        bound = None if value == "0" and kind == "introduced" else version_key(value, ecosystem)
        if kind == "introduced":
            if bound is None or v >= bound:
                affected = True
        elif kind == "fixed" and v >= bound:
            affected = False
        elif kind == "last_affected" and v > bound:
            affected = False
        elif kind == "limit" and v >= bound:
            return False
    return affected


def open_ended(events: list, ecosystem: str) -> bool:
    """Whether a range affects every version from some point on (the newest included)."""
    ordered = _sorted_events(events, ecosystem)
    return bool(ordered) and ordered[-1][0] == "introduced"


def verdict(record: dict, version: str | None, ecosystem: str) -> str | None:
    """"blocks" when ``record`` affects the version asked for (for an install that pins none:
    when every version from some point on is affected, the newest included); "lists" when it
    names versions of the package that are not the one asked for; else None."""
    versions = [v for v in record.get("versions") or () if isinstance(v, str)]
    ranges = [r.get("events") or [] for r in record.get("ranges") or ()
              if isinstance(r, dict) and r.get("type") in ("ECOSYSTEM", "SEMVER")]
    exact = exact_version(version, ecosystem)
    try:
        if exact is not None:
            key = version_key(exact, ecosystem)
            if exact in versions or (key is not None and any(
                    version_key(v, ecosystem) == key for v in versions)):
                return "blocks"
            if any(in_range(events, exact, ecosystem) for events in ranges):
                return "blocks"
        elif any(open_ended(events, ecosystem) for events in ranges):
            return "blocks"
    except Unreadable:
        return "blocks"
    return "lists" if versions or ranges else None


# ------------------------------------------------------------------------------- the lookup

class Records:
    """The cached records, opened on the first name looked up."""

    def __init__(self, directory: str | None = None):
        self.directory = directory or cache_dir()
        self._files: dict[str, object] = {}

    def lookup(self, name: str, ecosystem: str) -> list[dict]:
        if ecosystem not in _FILES or not name:
            return []
        f = self._files.get(ecosystem)
        if f is None:
            try:
                f = open(os.path.join(self.directory, _FILES[ecosystem]), "rb")
            except OSError:
                f = False
            self._files[ecosystem] = f
        if not f:
            return []
        line = _search(f, key_of(name, ecosystem).encode("utf-8", "surrogateescape"))
        if line is None:
            return []
        import json
        try:
            records = json.loads(line.split(b"\t", 1)[1])
        except (ValueError, IndexError, RecursionError):
            return []
        return records if isinstance(records, list) else []

    def match(self, name: str, version: str | None, ecosystem: str) -> tuple[dict | None,
                                                                            list[dict]]:
        """(the record that blocks this install, the records that list other versions)."""
        listed = []
        for record in self.lookup(name, ecosystem):
            if not isinstance(record, dict):
                continue
            found = verdict(record, version, ecosystem)
            if found == "blocks":
                return record, []
            if found == "lists":
                listed.append(record)
        return None, listed


def _search(f, key: bytes) -> bytes | None:
    """The line of a file sorted by its bytes whose first field is ``key``."""
    f.seek(0, os.SEEK_END)
    lo, hi = 0, f.tell()
    steps = 0
    while hi - lo > _WINDOW and steps < 64:
        steps += 1
        mid = (lo + hi) // 2
        f.seek(mid)
        f.readline(MAX_LINE)
        start = f.tell()
        if start >= hi:
            break
        line = f.readline(MAX_LINE)
        k = line.split(b"\t", 1)[0]
        if k == key:
            return line
        if k < key:
            lo = start
        else:
            hi = start
    f.seek(lo)
    # lo is the start of a line (or of the file); the key's line, if any, starts before hi.
    while f.tell() <= hi:
        line = f.readline(MAX_LINE)
        if not line:
            return None
        k = line.split(b"\t", 1)[0]
        if k == key:
            return line
        if k > key:
            return None
    return None


# ------------------------------------------------------------------------------- the update

def records_of_zip(path: str, ecosystem: str, limit: int = 5_000_000) -> dict[str, list]:
    """The MAL- records of an OSV export (one JSON file per record), by key."""
    import json
    import zipfile
    wanted = ECOSYSTEMS[ecosystem]
    out: dict[str, list] = {}
    with zipfile.ZipFile(path) as zf:
        for n, info in enumerate(zf.infolist()):
            if n >= limit:
                break
            base = info.filename.rsplit("/", 1)[-1]
            if not (base.startswith("MAL-") and base.endswith(".json")) \
                    or info.file_size > MAX_RECORD:
                continue
            with zf.open(info) as member:
                data = member.read(MAX_RECORD + 1)
            if len(data) > MAX_RECORD:
                continue
            try:
                record = json.loads(data)
            except (ValueError, RecursionError):
                continue
            if not isinstance(record, dict) or record.get("withdrawn"):
                continue
            rid = record.get("id")
            if not isinstance(rid, str) or not rid.startswith("MAL-"):
                continue
            for affected in record.get("affected") or ():
                package = affected.get("package") if isinstance(affected, dict) else None
                if not isinstance(package, dict) or package.get("ecosystem") != wanted:
                    continue
                name = package.get("name")
                if not isinstance(name, str) or not name or "\t" in name or "\n" in name:
                    continue
                entry = {"id": rid, "summary": str(record.get("summary") or "")[:200]}
                versions = affected.get("versions")
                if isinstance(versions, list):
                    entry["versions"] = [v for v in versions if isinstance(v, str)]
                ranges = affected.get("ranges")
                if isinstance(ranges, list):
                    entry["ranges"] = [{"type": r.get("type"), "events": r.get("events")}
                                       for r in ranges if isinstance(r, dict)]
                out.setdefault(key_of(name, ecosystem), []).append(entry)
    return out


def write_records(directory: str, ecosystem: str, records: dict[str, list]) -> None:
    import json
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, _FILES[ecosystem])
    tmp = f"{path}.{os.getpid()}.tmp"
    lines = sorted((k.encode("utf-8", "surrogateescape"), json.dumps(v, separators=(",", ":")))
                   for k, v in records.items())
    with open(tmp, "wb") as f:
        for k, v in lines:
            f.write(k + b"\t" + v.encode("utf-8", "surrogateescape") + b"\n")
    os.replace(tmp, path)


def read_status(directory: str | None = None) -> dict:
    import json
    try:
        with open(os.path.join(directory or cache_dir(), STATUS_FILE), encoding="utf-8") as f:
            status = json.load(f)
    except (OSError, ValueError):
        return {}
    return status if isinstance(status, dict) else {}


def write_status(directory: str, status: dict) -> None:
    import json
    path = os.path.join(directory, STATUS_FILE)
    tmp = f"{path}.{os.getpid()}.tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(status, f, indent=2)
    os.replace(tmp, path)
