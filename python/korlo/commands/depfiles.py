"""The files an install reads: requirements files (nested -r, bounded), pyproject.toml (PEP 621
and Poetry tables), package.json and Cargo.toml. Each yields the names it would install, each
as a plain dictionary, with the warnings and the problems met (what could not be read is never
taken for an empty file)."""

from __future__ import annotations

import os
import stat

MAX_FILE_SIZE = 10 * 1024 * 1024
# The lock of a large monorepo runs to tens of MiB.
MAX_LOCK_SIZE = 64 * 1024 * 1024
MAX_NESTING = 8
MAX_FILES = 64


class FileReport:
    """What one file (and the files it includes) installs."""

    __slots__ = ("path", "format", "requirements", "warnings", "problems")

    def __init__(self, path: str, fmt: str):
        self.path = path
        self.format = fmt
        self.requirements: list[dict] = []
        self.warnings: list[str] = []
        self.problems: list[str] = []

    def as_dict(self) -> dict:
        return {"path": self.path, "format": self.format, "warnings": self.warnings,
                "problems": self.problems}


class Unreadable(Exception):
    """A file that could not be read as text; the message says why."""


def read_text(path: str, limit: int = MAX_FILE_SIZE) -> str:
    """The file's text. Only regular files are read (a FIFO never blocks), at most ``limit``
    bytes, and only valid UTF-8 (a BOM is allowed)."""
    if "\x00" in path:
        # No file name holds a NUL; the shell would cut the name there, os.open refuses it.
        raise Unreadable("the file name holds a NUL byte")
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
    except OSError as e:
        raise Unreadable(f"cannot open: {e.strerror}") from None
    try:
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode):
            raise Unreadable("not a regular file")
        if info.st_size > limit:
            raise Unreadable(f"larger than {limit // (1024 * 1024)} MiB")
        chunks = []
        size = 0
        while True:
            chunk = os.read(fd, 1 << 20)
            if not chunk:
                break
            size += len(chunk)
            if size > limit:
                raise Unreadable(f"larger than {limit // (1024 * 1024)} MiB")
            chunks.append(chunk)
    except OSError as e:
        raise Unreadable(f"cannot read: {e.strerror}") from None
    finally:
        os.close(fd)
    try:
        return b"".join(chunks).decode("utf-8-sig")
    except UnicodeDecodeError as e:
        raise Unreadable(f"not UTF-8 text (byte {e.start})") from None


def requirement(name: str, ecosystem: str, version: str | None = None, *,
                file: str | None = None, source: str | None = None,
                alias: str | None = None, note: str | None = None) -> dict:
    return {"name": name, "version": version, "ecosystem": ecosystem, "source": source,
            "alias": alias, "file": file, "note": note}


# ------------------------------------------------------------------------------------- PEP 508

_URL_PREFIXES = ("http://", "https://", "git+", "file:", "hg+", "svn+", "bzr+", "ftp://")
_ARCHIVES = (".whl", ".tar.gz", ".tgz", ".zip", ".tar.bz2", ".tar.xz", ".tar")


def pep508(text: str) -> tuple[str, str, str | None, str | None]:
    """(name, extras, version specifier, URL) of a PEP 508 requirement such as
    ``reqests[socks] @ https://example.com/x.whl ; python_version > "3"``."""
    body = text.split(";", 1)[0].strip()
    i = 0
    # Letters of any script count, so that a look-alike name is checked rather than cut.
    while i < len(body) and (body[i].isalnum() or body[i] in "._-"):
        i += 1
    name = body[:i]
    rest = body[i:].lstrip()
    extras = ""
    if rest.startswith("["):
        close = rest.find("]")
        close = len(rest) - 1 if close < 0 else close
        extras = rest[:close + 1]
        rest = rest[close + 1:].lstrip()
    if rest.startswith("@"):
        return name, extras, None, rest[1:].strip() or None
    version = rest.strip().strip("()").strip() or None
    return name, extras, version, None


def _is_location(text: str) -> bool:
    """A URL, path or archive in place of a name: installs what it points at."""
    return (text.startswith(_URL_PREFIXES) or text.startswith((".", "/", "~"))
            or "://" in text or text.endswith(_ARCHIVES) or "/" in text or "\\" in text)


def python_requirement(text: str, *, file: str | None = None) -> dict:
    """A Python requirement as written in a file or on a command line."""
    text = text.strip()
    if _is_location(text.split(";", 1)[0].strip()) and "@" not in text.split("/", 1)[0]:
        from korlo.commands.locations import is_url, name_of_location
        location = text.split(";", 1)[0].strip()
        carried = name_of_location(location) if is_url(location) else None
        if carried is not None:
            return requirement(carried[0], "python", carried[1], file=file, source=location)
        return requirement(text, "python", file=file, source=text,
                           note="installs from a URL or path, no name to check")
    name, extras, version, url = pep508(text)
    if not name:
        return requirement(text, "python", file=file,
                           note="not a requirement korlo can read, not checked")
    return requirement(name + extras, "python", version, file=file, source=url)


# ------------------------------------------------------------------------- requirements files

def _option_value(tokens: list[str], i: int, option: str) -> tuple[str, int]:
    word = tokens[i]
    if word.startswith(option + "="):
        return word[len(option) + 1:], i + 1
    if word != option and not option.startswith("--"):
        return word[len(option):], i + 1
    return (tokens[i + 1] if i + 1 < len(tokens) else ""), i + 2


_REQ_OPTIONS = {
    "-r": "requirements", "--requirement": "requirements",
    "-c": "constraints", "--constraint": "constraints",
    "-e": "editable", "--editable": "editable",
    "-i": "source", "--index-url": "source", "--extra-index-url": "source",
    "-f": "source", "--find-links": "source", "--trusted-host": "source",
}


def _logical_lines(text: str):
    """Lines with their first line number; a trailing backslash joins the next line."""
    pending: list[str] = []
    first = 0
    for number, line in enumerate(text.splitlines(), start=1):
        if not pending:
            first = number
        if line.endswith("\\"):
            pending.append(line[:-1])
            continue
        pending.append(line)
        yield first, "".join(pending)
        pending = []
    if pending:
        yield first, "".join(pending)


def _strip_comment(line: str) -> str:
    if line.lstrip().startswith("#"):
        return ""
    for i in range(1, len(line)):
        if line[i] == "#" and line[i - 1] in " \t":
            return line[:i]
    return line


class _Budget:
    def __init__(self) -> None:
        self.files = 0
        self.seen: set[str] = set()


def read_requirements(path: str, report: FileReport, budget: _Budget | None = None,
                      depth: int = 0, shown: str | None = None) -> None:
    """Adds what the requirements file ``path`` installs (and the files it includes) to
    ``report``. Includes are relative to the including file, as pip reads them."""
    budget = budget or _Budget()
    shown = shown or path
    if depth > MAX_NESTING:
        report.problems.append(f"{shown}: included more than {MAX_NESTING} levels deep, "
                               f"not read")
        return
    if budget.files >= MAX_FILES:
        report.problems.append(f"{shown}: more than {MAX_FILES} files included, not read")
        return
    if "\x00" in path:
        report.problems.append(f"{shown}: the file name holds a NUL byte, not read")
        return
    real = os.path.realpath(path)
    if real in budget.seen:
        return  # already read: pip reads an include cycle once too
    budget.seen.add(real)
    budget.files += 1
    try:
        text = read_text(path)
    except Unreadable as why:
        report.problems.append(f"{shown}: {why}")
        return
    base = os.path.dirname(path)
    for number, raw in _logical_lines(text):
        line = _strip_comment(raw).strip()
        if not line:
            continue
        where = f"{shown}:{number}"
        tokens = line.split()
        kind = _REQ_OPTIONS.get(tokens[0]) or next(
            (k for o, k in _REQ_OPTIONS.items()
             if tokens[0].startswith(o + "=") or (not o.startswith("--")
                                                   and tokens[0].startswith(o)
                                                   and len(tokens[0]) > 2)), None)
        if tokens[0].startswith("-") and kind is None:
            continue  # --hash, --pre, --no-binary ... change nothing about the names
        if kind is None:
            # Per-requirement options (--hash=...) follow the requirement.
            text_ = " ".join(t for t in tokens if not t.startswith("--"))
            report.requirements.append(python_requirement(text_, file=where))
            continue
        option = next(o for o, k in _REQ_OPTIONS.items() if k == kind and
                      (tokens[0] == o or tokens[0].startswith(o)))
        value, _ = _option_value(tokens, 0, option)
        if kind in ("requirements", "constraints"):
            if value.startswith(("http://", "https://")):
                report.problems.append(f"{where}: {option} {value}: a file at a URL is not "
                                       f"read")
                continue
            nested = value if os.path.isabs(value) else os.path.join(base, value)
            read_requirements(nested, report, budget, depth + 1,
                              os.path.join(os.path.dirname(shown), value)
                              if not os.path.isabs(value) else value)
        elif kind == "editable":
            from korlo.commands.locations import is_url, name_of_location
            carried = name_of_location(value) if is_url(value) else None
            if carried is not None:
                report.requirements.append(requirement(carried[0], "python", carried[1],
                                                       file=where, source=value))
                continue
            report.requirements.append(requirement(
                value, "python", file=where, source=value,
                note="editable install from a path or URL, no name to check"))
        else:
            report.warnings.append(f"{where}: {option} {value}: packages may come from a "
                                   f"source other than the public registry "
                                   f"(dependency-confusion risk)")


# ------------------------------------------------------------------------------ pyproject.toml

def _toml(text: str, report: FileReport) -> dict | None:
    import tomllib
    try:
        return tomllib.loads(text)
    except (tomllib.TOMLDecodeError, RecursionError, ValueError) as e:
        report.problems.append(f"{report.path}: not valid TOML: {str(e)[:200]}")
        return None


def _table(value) -> dict:
    return value if isinstance(value, dict) else {}


def _list(value) -> list:
    return value if isinstance(value, list) else []


def read_pyproject(text: str, report: FileReport) -> None:
    data = _toml(text, report)
    if data is None:
        return
    path = report.path
    project = _table(data.get("project"))
    lists = [("project.dependencies", _list(project.get("dependencies"))),
             ("build-system.requires", _list(_table(data.get("build-system")).get("requires")))]
    for group, items in _table(project.get("optional-dependencies")).items():
        lists.append((f"project.optional-dependencies.{group}", _list(items)))
    for group, items in _table(data.get("dependency-groups")).items():
        lists.append((f"dependency-groups.{group}", _list(items)))
    tool = _table(data.get("tool"))
    # uv sync and pdm install install their tools' own development tables too.
    lists.append(("tool.uv.dev-dependencies",
                  _list(_table(tool.get("uv")).get("dev-dependencies"))))
    for group, items in _table(_table(tool.get("pdm")).get("dev-dependencies")).items():
        lists.append((f"tool.pdm.dev-dependencies.{group}", _list(items)))
    for where, items in lists:
        for item in items:
            if isinstance(item, str):
                report.requirements.append(python_requirement(item, file=f"{path} [{where}]"))
    poetry = _table(tool.get("poetry"))
    tables = [("tool.poetry.dependencies", poetry.get("dependencies")),
              ("tool.poetry.dev-dependencies", poetry.get("dev-dependencies"))]
    for group, body in _table(poetry.get("group")).items():
        tables.append((f"tool.poetry.group.{group}.dependencies",
                       _table(body).get("dependencies")))
    for where, table in tables:
        for name, wanted in _table(table).items():
            if name.lower() == "python":
                continue
            report.requirements.append(_poetry_requirement(name, wanted, f"{path} [{where}]"))
    sources = [("tool.poetry.source", _list(poetry.get("source"))),
               ("tool.uv.index", _list(_table(tool.get("uv")).get("index"))),
               ("tool.pdm.source", _list(_table(tool.get("pdm")).get("source")))]
    for where, items in sources:
        for item in items:
            url = _table(item).get("url")
            if isinstance(url, str):
                report.warnings.append(f"{path} [{where}]: {url}: packages may come from a "
                                       f"source other than the public registry "
                                       f"(dependency-confusion risk)")


def _poetry_requirement(name: str, wanted, where: str) -> dict:
    choices = wanted if isinstance(wanted, list) else [wanted]
    for one in choices:
        if isinstance(one, dict):
            for key in ("git", "url", "path"):
                if isinstance(one.get(key), str):
                    return requirement(name, "python", file=where, source=f"{key}:{one[key]}")
            if isinstance(one.get("source"), str):
                return requirement(name, "python", file=where, source=f"source:{one['source']}")
    version = wanted if isinstance(wanted, str) else None
    return requirement(name, "python", version, file=where)


def read_pipfile(text: str, report: FileReport) -> None:
    """Pipfile: ``[packages]`` and ``[dev-packages]``, values as in Poetry's tables."""
    data = _toml(text, report)
    if data is None:
        return
    for section in ("packages", "dev-packages"):
        for name, wanted in _table(data.get(section)).items():
            if isinstance(wanted, dict) and isinstance(wanted.get("path"), str):
                report.requirements.append(requirement(
                    name, "python", file=f"{report.path} [{section}]",
                    source=f"path:{wanted['path']}", note="a local package, not checked"))
                continue
            report.requirements.append(_poetry_requirement(name, wanted,
                                                           f"{report.path} [{section}]"))
    for item in _list(data.get("source")):
        url = _table(item).get("url")
        if isinstance(url, str) and "://pypi.org/" not in url:
            report.warnings.append(f"{report.path} [source]: {url}: packages may come from a "
                                   f"source other than the public registry "
                                   f"(dependency-confusion risk)")


# -------------------------------------------------------------------------------- package.json

_NODE_SECTIONS = ("dependencies", "devDependencies", "optionalDependencies",
                  "peerDependencies")


def node_requirement(name: str, wanted: str | None, *, file: str | None = None) -> dict:
    """A node dependency; an alias ``x@npm:real@1`` (or ``"x": "npm:real@1"``) installs
    ``real``, which is the name checked."""
    if wanted is not None and wanted.startswith("npm:"):
        target = wanted[4:]
        at = target.rfind("@")
        real, version = (target[:at], target[at + 1:]) if at > 0 else (target, None)
        return requirement(real, "node", version, file=file, alias=name)
    if wanted is not None and (":" in wanted or "/" in wanted) \
            and not wanted.startswith("workspace:"):
        return requirement(name, "node", None, file=file, source=wanted)
    return requirement(name, "node", wanted, file=file)


def read_package_json(text: str, report: FileReport) -> None:
    import json
    try:
        data = json.loads(text)
    except (ValueError, RecursionError) as e:
        report.problems.append(f"{report.path}: not valid JSON: {str(e)[:200]}")
        return
    if not isinstance(data, dict):
        report.problems.append(f"{report.path}: not a JSON object")
        return
    for section in _NODE_SECTIONS:
        table = data.get(section)
        if table is None:
            continue
        if not isinstance(table, dict):
            report.problems.append(f"{report.path}: {section} is not an object")
            continue
        for name, wanted in table.items():
            report.requirements.append(node_requirement(
                name, wanted if isinstance(wanted, str) else None,
                file=f"{report.path} [{section}]"))


# ---------------------------------------------------------------------------------- Cargo.toml

_CARGO_SECTIONS = ("dependencies", "dev-dependencies", "build-dependencies")


def read_cargo_toml(text: str, report: FileReport) -> None:
    data = _toml(text, report)
    if data is None:
        return
    tables = [(s, data.get(s)) for s in _CARGO_SECTIONS]
    tables.append(("workspace.dependencies", _table(data.get("workspace")).get("dependencies")))
    for target, body in _table(data.get("target")).items():
        tables += [(f"target.{target}.{s}", _table(body).get(s)) for s in _CARGO_SECTIONS]
    for where, table in tables:
        for key, wanted in _table(table).items():
            report.requirements.append(_crate(key, wanted, f"{report.path} [{where}]", report))


def _crate(key: str, wanted, where: str, report: FileReport) -> dict:
    if not isinstance(wanted, dict):
        return requirement(key, "rust", wanted if isinstance(wanted, str) else None, file=where)
    real = wanted.get("package") if isinstance(wanted.get("package"), str) else key
    alias = key if real != key else None
    version = wanted.get("version") if isinstance(wanted.get("version"), str) else None
    for option in ("registry", "registry-index"):
        if isinstance(wanted.get(option), str):
            report.warnings.append(f"{where}: {key}: {option} = {wanted[option]}: packages may "
                                   f"come from a source other than crates.io "
                                   f"(dependency-confusion risk)")
    if isinstance(wanted.get("git"), str):
        return requirement(real, "rust", version, file=where, source=f"git:{wanted['git']}",
                           alias=alias)
    if isinstance(wanted.get("path"), str):
        return requirement(real, "rust", version, file=where, source=f"path:{wanted['path']}",
                           alias=alias, note="a local crate, not checked")
    return requirement(real, "rust", version, file=where, alias=alias)


# -------------------------------------------------------------------------------------- by name

FORMATS = ("requirements", "constraints", "pyproject.toml", "package.json", "Cargo.toml",
           "Pipfile")


def format_of(path: str) -> str | None:
    """The format of a file by its name; None when only its content can tell."""
    name = os.path.basename(path)
    from korlo.commands.lockfiles import lock_format
    lock = lock_format(name)
    if lock is not None:
        return lock
    if name == "package.json":
        return "package.json"
    if name in ("Cargo.toml", "Pipfile", "pyproject.toml"):
        return name
    if name.startswith("requirements"):
        return "requirements"  # requirements.lock and requirements-dev.lock (rye) too
    if name.endswith((".json", ".toml", ".lock", ".yaml", ".yml")):
        return None
    return "requirements"


def read_file(path: str, fmt: str | None = None, shown: str | None = None) -> FileReport:
    """What the file at ``path`` installs, read as ``fmt`` (by default, by its name, or by its
    content when the name does not tell)."""
    fmt = fmt or format_of(path)
    report = FileReport(shown or path, fmt or "unknown")
    if fmt in ("requirements", "constraints"):
        read_requirements(path, report, shown=shown or path)
        return report
    from korlo.commands import lockfiles
    try:
        text = read_text(path, MAX_LOCK_SIZE if fmt is None or fmt in lockfiles.READERS
                         else MAX_FILE_SIZE)
    except Unreadable as why:
        report.problems.append(f"{report.path}: {why}")
        return report
    if fmt is None:
        fmt = lockfiles.sniff(text) or _manifest_by_content(path, text)
        if fmt is None:
            report.problems.append(f"{report.path}: not a file korlo knows (a requirements "
                                   f"file, manifest or lockfile), not checked")
            return report
        report.format = fmt
    reader = lockfiles.READERS.get(fmt) or {
        "pyproject.toml": read_pyproject, "package.json": read_package_json,
        "Cargo.toml": read_cargo_toml, "Pipfile": read_pipfile}[fmt]
    reader(text, report)
    return report


def _manifest_by_content(path: str, text: str) -> str | None:
    if path.endswith(".json"):
        return "package.json"
    if path.endswith(".toml"):
        return "Cargo.toml" if "[package]" in text and "[project]" not in text \
            else "pyproject.toml"
    return None
