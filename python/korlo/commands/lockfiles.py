"""Lockfiles: what an install really puts on disk, the transitive dependencies included. Each
reader takes the text of one lock and adds every resolved package to a FileReport; what it
cannot read is a problem of the report (never an empty lock)."""

from __future__ import annotations

from korlo.commands.depfiles import FileReport, requirement

# A nested v1 package-lock or a YAML mapping deeper than this is not a lock a tool wrote.
MAX_DEPTH = 128
_NPM_REGISTRIES = ("https://registry.npmjs.org/", "https://registry.yarnpkg.com/")
_PYPI = ("https://pypi.org/simple", "https://pypi.org/simple/", "https://pypi.python.org/simple",
         "https://pypi.python.org/simple/")
_CRATES = ("registry+https://github.com/rust-lang/crates.io-index",
           "sparse+https://index.crates.io/")


class _Packages:
    """The packages of one lock, each name once (a lock lists a name again for every
    version and every place it is installed; its verdict is the same)."""

    def __init__(self, report: FileReport, ecosystem: str):
        self.report = report
        self.ecosystem = ecosystem
        self.seen: set[tuple[str, str | None]] = set()
        self.sources: set[str] = set()

    def add(self, name, version=None, *, source: str | None = None, note: str | None = None,
            alias: str | None = None) -> None:
        if not isinstance(name, str):
            self.report.problems.append(f"{self.report.path}: a package without a name "
                                        f"korlo can read, not checked")
            return
        if (name, alias) in self.seen:
            return
        self.seen.add((name, alias))
        self.report.requirements.append(requirement(
            name, self.ecosystem, version if isinstance(version, str) else None,
            file=self.report.path, source=source, alias=alias, note=note))

    def registry(self, url: str, what: str) -> None:
        """A package index other than the public one: said once per index."""
        if url not in self.sources:
            self.sources.add(url)
            self.report.warnings.append(
                f"{self.report.path}: {what} {url}: packages may come from a source other than "
                f"the public registry (dependency-confusion risk)")


def _json(text: str, report: FileReport):
    import json
    try:
        data = json.loads(text)
    except (ValueError, RecursionError) as e:
        report.problems.append(f"{report.path}: not valid JSON: {str(e)[:200]}")
        return None
    if not isinstance(data, dict):
        report.problems.append(f"{report.path}: not a JSON object")
        return None
    return data


def _toml(text: str, report: FileReport) -> dict | None:
    from korlo.commands.depfiles import _toml as toml
    return toml(text, report)


# ---------------------------------------------------------------------------------------- npm

def _npm_source(resolved) -> str | None:
    if not isinstance(resolved, str) or resolved.startswith(_NPM_REGISTRIES):
        return None
    return resolved


def read_package_lock(text: str, report: FileReport) -> None:
    """package-lock.json and npm-shrinkwrap.json: v2 and v3 list every installed package
    under ``packages`` by its path in node_modules; v1 nests ``dependencies``."""
    data = _json(text, report)
    if data is None:
        return
    found = _Packages(report, "node")
    packages = data.get("packages")
    if isinstance(packages, dict):
        for path, entry in packages.items():
            if not isinstance(entry, dict):
                report.problems.append(f"{report.path}: {path}: not an object, not checked")
                continue
            cut = path.rfind("node_modules/")
            if cut < 0:
                continue  # "" is the project itself; other keys are its workspaces
            if entry.get("link") is True:
                continue  # a symlink to a workspace, which is local code
            installed_as = path[cut + len("node_modules/"):]
            # An alias (npm i x@npm:real) is installed under x; "name" is the real package.
            real = entry.get("name") if isinstance(entry.get("name"), str) else installed_as
            found.add(real, entry.get("version"), source=_npm_source(entry.get("resolved")),
                      alias=installed_as if real != installed_as else None)
        return
    dependencies = data.get("dependencies")
    if not isinstance(dependencies, dict):
        if "lockfileVersion" not in data:
            report.problems.append(f"{report.path}: no lockfileVersion: not a package-lock, "
                                   f"not checked")
        return
    stack = [(dependencies, 0)]
    while stack:
        table, depth = stack.pop()
        if depth > MAX_DEPTH:
            report.problems.append(f"{report.path}: nested more than {MAX_DEPTH} levels deep, "
                                   f"the rest not checked")
            break
        for name, entry in table.items():
            if not isinstance(entry, dict):
                report.problems.append(f"{report.path}: {name}: not an object, not checked")
                continue
            version = entry.get("version")
            if isinstance(version, str) and version.startswith("npm:"):
                target = version[4:]
                at = target.rfind("@")
                real = target[:at] if at > 0 else target
                found.add(real, target[at + 1:] if at > 0 else None, alias=name)
            else:
                source = _npm_source(entry.get("resolved")) or (
                    version if isinstance(version, str) and ":" in version else None)
                found.add(name, version, source=source)
            nested = entry.get("dependencies")
            if isinstance(nested, dict):
                stack.append((nested, depth + 1))


def _descriptor_name(descriptor: str) -> tuple[str, str]:
    """(name, range) of a yarn descriptor such as ``@babel/core@^7.0.0`` or
    ``lodash@npm:^4.17.21``."""
    at = descriptor.find("@", 1)
    if at < 0:
        return descriptor, ""
    return descriptor[:at], descriptor[at + 1:]


def _unquote(text: str) -> str:
    text = text.strip()
    if len(text) >= 2 and text[0] == text[-1] and text[0] in "\"'":
        return text[1:-1]
    return text


def read_yarn_lock(text: str, report: FileReport) -> None:
    """yarn.lock, v1 (``version "1.0.0"``) and Berry (YAML, ``resolution: "x@npm:1.0.0"``):
    entries start at the left margin with their descriptors, fields are indented."""
    found = _Packages(report, "node")
    entries: list[tuple[str, dict[str, str]]] = []
    fields: dict[str, str] | None = None
    for number, line in enumerate(text.splitlines(), start=1):
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        if not line[0].isspace():
            if not line.rstrip().endswith(":"):
                report.problems.append(f"{report.path}:{number}: not a yarn.lock entry, "
                                       f"not checked")
                fields = None
                continue
            fields = {}
            entries.append((line.rstrip()[:-1], fields))
        elif fields is not None and line.startswith("  ") and not line.startswith("   "):
            key, _, value = line.strip().partition(" ")
            fields[key.rstrip(":")] = _unquote(value)
    for key, fields in entries:
        if key == "__metadata":
            continue
        # "a@^1", "a@^1.2" (v1) or "a@npm:^1, a@npm:^1.2" (Berry): names hold no quotes.
        descriptors = [d.strip() for d in key.replace('"', "").split(",")]
        resolution = fields.get("resolution")
        if resolution is not None:  # Berry
            name, how = _descriptor_name(resolution)
            if how.startswith(("workspace:", "link:", "portal:", "file:")):
                continue  # the project's own packages
            if how.startswith("patch:"):
                continue  # a patch of a package that has its own entry
            source = None if how.startswith("npm:") else how
            wanted_as, _ = _descriptor_name(descriptors[0]) if descriptors else (name, "")
            found.add(name, fields.get("version"), source=source,
                      alias=wanted_as if wanted_as != name else None)
            continue
        if not descriptors or not descriptors[0]:
            report.problems.append(f"{report.path}: an entry without a name, not checked")
            continue
        name, wanted = _descriptor_name(descriptors[0])
        alias = None
        if wanted.startswith("npm:"):  # x@npm:real@^1 installs real under the name x
            alias, (name, _) = name, _descriptor_name(wanted[4:])
        if wanted.startswith(("file:", "link:")):
            found.add(name, fields.get("version"), source=wanted,
                      note="a local package, not checked")
            continue
        found.add(name, fields.get("version"), alias=alias,
                  source=_npm_source(fields.get("resolved")))


def _yaml_key(line: str) -> str | None:
    """The key of a ``key:`` line of a YAML mapping, unquoted; None for anything else."""
    body = line.strip()
    if body[:1] in "'\"":
        close = body.find(body[0], 1)
        if close < 0 or not body[close + 1:].startswith(":"):
            return None
        return body[1:close]
    colon = body.find(": ")
    if colon < 0:
        return body[:-1] if body.endswith(":") else None
    return body[:colon]


def read_pnpm_lock(text: str, report: FileReport) -> None:
    """pnpm-lock.yaml, versions 5 to 9: the keys of ``packages`` are the resolved packages,
    ``/name/1.0.0`` (v5), ``/name@1.0.0`` (v6) or ``name@1.0.0`` (v9), with peer suffixes."""
    found = _Packages(report, "node")
    version = None
    section = None
    current: list | None = None
    entries: list[list] = []
    for line in text.splitlines():
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        indent = len(line) - len(line.lstrip(" "))
        if indent == 0:
            key = _yaml_key(line)
            section = key
            if key == "lockfileVersion":
                version = _unquote(line.split(":", 1)[1])
            current = None
        elif section == "packages" and indent == 2:
            key = _yaml_key(line)
            current = [key, None]
            entries.append(current)
        elif section == "packages" and indent == 4 and current is not None:
            key = _yaml_key(line)
            if key == "name":  # a package from git or a tarball names itself here
                current[1] = _unquote(line.split(":", 1)[1])
    if version is None:
        report.problems.append(f"{report.path}: no lockfileVersion: not a pnpm lock, "
                               f"not checked")
        return
    slash_form = version.split(".", 1)[0].isdigit() and int(version.split(".", 1)[0]) < 6
    for key, named in entries:
        if key is None:
            report.problems.append(f"{report.path}: a package entry korlo cannot read, "
                                   f"not checked")
            continue
        if named is not None:
            found.add(named, source=key.lstrip("/"))
            continue
        body = key.lstrip("/")
        body = body.split("(", 1)[0]  # peer dependencies: name@1.0.0(react@18.2.0)
        if slash_form:
            parts = body.split("/")
            name = "/".join(parts[:2]) if body.startswith("@") else parts[0]
            rest = "/".join(parts[2:] if body.startswith("@") else parts[1:])
            found.add(name, rest.split("_", 1)[0] or None)
            continue
        name, resolved = _descriptor_name(body)
        source = resolved if ":" in resolved or "/" in resolved else None
        note = "a local package, not checked" if resolved.startswith(("file:", "link:")) \
            else None
        found.add(name, None if source else resolved, source=source, note=note)


# ------------------------------------------------------------------------------------- Python

def _python_source(found: _Packages, source) -> tuple[str | None, str | None]:
    """(source shown, note) of a uv.lock or poetry.lock ``source``."""
    if not isinstance(source, dict):
        return None, None
    for key in ("editable", "virtual", "directory", "path"):
        if isinstance(source.get(key), str):
            return f"{key}:{source[key]}", "a local package, not checked"
    kind = source.get("type")
    url = source.get("url") if isinstance(source.get("url"), str) else None
    if kind in ("directory", "file"):
        return f"{kind}:{url}", "a local package, not checked"
    if kind in ("git", "url"):
        return f"{kind}:{url}", None
    if kind == "legacy" and url:
        found.registry(url, "source")
    for key in ("git", "url"):
        if isinstance(source.get(key), str):
            return f"{key}:{source[key]}", None
    registry = source.get("registry")
    if isinstance(registry, str) and registry not in _PYPI:
        found.registry(registry, "index")
    return None, None


def _toml_packages(text: str, report: FileReport, key: str = "package") -> list | None:
    data = _toml(text, report)
    if data is None:
        return None
    packages = data.get(key)
    if packages is None:
        return []
    if not isinstance(packages, list):
        report.problems.append(f"{report.path}: {key} is not an array of tables, not checked")
        return None
    return packages


def read_python_lock(text: str, report: FileReport) -> None:
    """poetry.lock, uv.lock and pdm.lock: an array of ``[[package]]`` tables."""
    packages = _toml_packages(text, report)
    if packages is None:
        return
    found = _Packages(report, "python")
    for entry in packages:
        if not isinstance(entry, dict):
            report.problems.append(f"{report.path}: a package that is not a table, not checked")
            continue
        source, note = _python_source(found, entry.get("source"))
        if source is None:  # pdm.lock writes where a package comes from in the package itself
            source, note = _python_source(found, {k: entry[k] for k in ("git", "url", "path")
                                                  if isinstance(entry.get(k), str)})
        found.add(entry.get("name"), entry.get("version"), source=source, note=note)


def read_pylock(text: str, report: FileReport) -> None:
    """pylock.toml (PEP 751): ``[[packages]]``, each from an index, an archive, a VCS or a
    directory."""
    packages = _toml_packages(text, report, "packages")
    if packages is None:
        return
    found = _Packages(report, "python")
    for entry in packages:
        if not isinstance(entry, dict):
            report.problems.append(f"{report.path}: a package that is not a table, not checked")
            continue
        source = note = None
        if isinstance(entry.get("directory"), dict):
            source, note = f"directory:{entry['directory'].get('path')}", \
                "a local package, not checked"
        elif isinstance(entry.get("vcs"), dict):
            source = f"vcs:{entry['vcs'].get('url') or entry['vcs'].get('path')}"
        elif isinstance(entry.get("archive"), dict):
            source = f"archive:{entry['archive'].get('url') or entry['archive'].get('path')}"
        index = entry.get("index")
        if isinstance(index, str) and index not in _PYPI:
            found.registry(index, "index")
        found.add(entry.get("name"), entry.get("version"), source=source, note=note)


def read_pipfile_lock(text: str, report: FileReport) -> None:
    """Pipfile.lock: JSON, the packages of ``default`` and ``develop``, sources in ``_meta``."""
    data = _json(text, report)
    if data is None:
        return
    found = _Packages(report, "python")
    meta = data.get("_meta") if isinstance(data.get("_meta"), dict) else {}
    for index in meta.get("sources") or []:
        url = index.get("url") if isinstance(index, dict) else None
        if isinstance(url, str) and url not in _PYPI:
            found.registry(url, "source")
    if not any(isinstance(data.get(s), dict) for s in ("default", "develop")):
        report.problems.append(f"{report.path}: neither default nor develop: not a "
                               f"Pipfile.lock, not checked")
        return
    for section in ("default", "develop"):
        table = data.get(section)
        if not isinstance(table, dict):
            continue
        for name, entry in table.items():
            entry = entry if isinstance(entry, dict) else {}
            source = note = None
            if isinstance(entry.get("path"), str):
                source, note = f"path:{entry['path']}", "a local package, not checked"
            elif isinstance(entry.get("file"), str):
                source = f"file:{entry['file']}"
            elif isinstance(entry.get("git"), str):
                source = f"git:{entry['git']}"
            found.add(name, entry.get("version"), source=source, note=note)


# --------------------------------------------------------------------------------------- Rust

def read_cargo_lock(text: str, report: FileReport) -> None:
    """Cargo.lock: ``[[package]]`` tables; a crate without a source is one of the
    workspace's own."""
    packages = _toml_packages(text, report)
    if packages is None:
        return
    found = _Packages(report, "rust")
    for entry in packages:
        if not isinstance(entry, dict):
            report.problems.append(f"{report.path}: a package that is not a table, not checked")
            continue
        source = entry.get("source")
        if source is None:
            found.add(entry.get("name"), entry.get("version"), source="path",
                      note="a crate of this workspace, not checked")
            continue
        if not isinstance(source, str):
            source = str(source)
        if source.startswith("registry+") or source.startswith("sparse+"):
            if source not in _CRATES:
                found.registry(source, "registry")
            source = None
        found.add(entry.get("name"), entry.get("version"), source=source)


READERS = {
    "package-lock.json": read_package_lock,
    "yarn.lock": read_yarn_lock,
    "pnpm-lock.yaml": read_pnpm_lock,
    "poetry.lock": read_python_lock,
    "uv.lock": read_python_lock,
    "pdm.lock": read_python_lock,
    "pylock.toml": read_pylock,
    "Pipfile.lock": read_pipfile_lock,
    "Cargo.lock": read_cargo_lock,
}


def lock_format(name: str) -> str | None:
    """The lock format of a file by its name."""
    if name in ("package-lock.json", "npm-shrinkwrap.json"):
        return "package-lock.json"
    if name == "pylock.toml" or (name.startswith("pylock.") and name.endswith(".toml")):
        return "pylock.toml"
    return name if name in READERS else None


def sniff(text: str) -> str | None:
    """The lock format of a file with another name, from its first lines."""
    head = text[:4096]
    stripped = head.lstrip()
    if "# yarn lockfile v1" in head or "\n__metadata:\n" in "\n" + head:
        return "yarn.lock"
    if stripped.startswith("lockfileVersion:"):
        return "pnpm-lock.yaml"
    if stripped.startswith("{"):
        if '"lockfileVersion"' in head:
            return "package-lock.json"
        if '"_meta"' in head and '"pipfile-spec"' in text[:65536]:
            return "Pipfile.lock"
        return None
    lines = head.splitlines()
    if any(line.startswith("lock-version") for line in lines) and "[[packages]]" in text:
        return "pylock.toml"
    if "[[package]]" in head or "\n[[package]]" in text[:1 << 20]:
        if "@generated by Cargo" in head or 'source = "registry+' in text[:1 << 20]:
            return "Cargo.lock"
        if "@generated by Poetry" in head or "content-hash" in text[-4096:]:
            return "poetry.lock"
        if "@generated by PDM" in head:
            return "pdm.lock"
        if any(line.startswith("requires-python") for line in lines):
            return "uv.lock"
        return "poetry.lock"
    return None
