"""Ground truth for `korlo scan`'s verdict: how many popular packages it flags (false alarms) and
how many inert copies of known malicious install-time tricks it lets through (misses).

    python bench/eval_verdict.py                     # verdicts of `korlo scan` on both sets
    python bench/eval_verdict.py --as tree           # scan the unpacked trees, not the archives
    python bench/eval_verdict.py --findings          # what fires where, per package (policy data)
    python bench/eval_verdict.py --korlo "/path/to/korlo"   # judge another build of the command

The popular set is fetched once into the cache (default /tmp/korlo-eval) and reused: sdists and
some wheels of a fixed list of PyPI packages, and Debian `node-*` packages, unpacked with
`dpkg-deb -x`, for real npm trees. The malicious set is written anew by malicious_corpus.py.

Everything here reads package files as data. Nothing is installed and no package code runs:
`pip download` would run an sdist's build backend to get its metadata (even with --no-deps), so
the PyPI files are fetched by name from the registry's JSON API and checked against its sha256;
`dpkg-deb -x` unpacks files without running maintainer scripts. Figures only: never fails.
"""

from __future__ import annotations

import argparse
import ast
import hashlib
import io
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import urllib.parse
import urllib.request
import zipfile
from collections import Counter, defaultdict
from dataclasses import dataclass, field
from pathlib import Path, PurePosixPath

sys.path.insert(0, str(Path(__file__).resolve().parent))
import malicious_corpus  # noqa: E402

# Popular PyPI packages: the most downloaded ones plus a spread of build styles (setuptools with
# custom commands, C and Rust extensions, meson, hatch, flit, poetry).
POPULAR_PYPI = [
    "aiohttp", "aiosignal", "anyio", "arrow", "attrs", "bcrypt", "beautifulsoup4", "boto3",
    "botocore", "cachetools", "certifi", "cffi", "chardet", "charset-normalizer", "click",
    "colorama", "coverage", "cryptography", "decorator", "distlib", "docker", "docutils",
    "filelock", "flask", "frozenlist", "future", "google-auth", "greenlet", "gunicorn", "h11",
    "httpcore", "httpx", "idna", "importlib-metadata", "iniconfig", "isodate", "itsdangerous",
    "jinja2", "jmespath", "jsonschema", "lxml", "markdown-it-py", "markupsafe", "mdurl", "mock",
    "more-itertools", "msgpack", "multidict", "networkx", "numpy", "oauthlib", "openpyxl",
    "packaging", "pandas", "paramiko", "pillow", "platformdirs", "pluggy", "protobuf", "psutil",
    "psycopg2", "pyasn1", "pycparser", "pydantic", "pygments", "pyjwt", "pymysql", "pynacl",
    "pyopenssl", "pyparsing", "pytest", "python-dateutil", "pytz", "pyyaml", "redis", "regex",
    "requests", "requests-oauthlib", "rich", "rsa", "s3transfer", "setuptools", "setuptools-scm",
    "simplejson", "six", "sniffio", "soupsieve", "sqlalchemy", "starlette", "tabulate",
    "termcolor", "toml", "tomli", "tqdm", "typing-extensions", "tzdata", "urllib3", "uvicorn",
    "virtualenv", "websocket-client", "werkzeug", "wheel", "wrapt", "yarl", "zipp",
]

# Wheels of some of them too: what most installs really unpack (and where .pth files ship).
POPULAR_WHEELS = [
    "attrs", "certifi", "charset-normalizer", "click", "cryptography", "flask", "idna", "jinja2",
    "numpy", "packaging", "protobuf", "psutil", "pygments", "python-dateutil", "pytz", "pyyaml",
    "requests", "rich", "setuptools", "six", "tqdm", "typing-extensions", "urllib3", "virtualenv",
]

# Debian packages of popular npm modules; their /usr/share/nodejs/<name> trees are npm trees.
POPULAR_NODE_DEBS = [
    "node-acorn", "node-ajv", "node-async", "node-axios", "node-body-parser", "node-chalk",
    "node-colors", "node-commander", "node-cookie", "node-debug", "node-esprima", "node-express",
    "node-glob", "node-inherits", "node-js-yaml", "node-lodash", "node-marked", "node-mime",
    "node-minimatch", "node-minimist", "node-mkdirp", "node-moment", "node-ms", "node-nan",
    "node-qs", "node-readable-stream", "node-request", "node-rimraf", "node-safe-buffer",
    "node-semver", "node-source-map", "node-sqlite3", "node-uglify-js", "node-underscore",
    "node-uuid", "node-which", "node-ws", "node-yargs",
]

# Held out: popular packages that the own rules and the proposed policy were NOT tuned on, to
# see whether the false-alarm rate holds on packages nobody looked at while writing them.
HELD_OUT_PYPI = [
    "black", "celery", "django", "fabric", "flit-core", "gevent", "hatchling", "invoke",
    "ipython", "jupyter-core", "kombu", "matplotlib", "mypy", "nltk", "orjson", "poetry-core",
    "pycryptodome", "pyinstaller", "pymongo", "pyzmq", "scrapy", "selenium", "sphinx",
    "tornado", "traitlets", "twisted", "ujson", "uwsgi", "pexpect", "ptyprocess",
]
HELD_OUT_NODE_DEBS = [
    "node-bluebird", "node-entities", "node-execa", "node-follow-redirects", "node-form-data",
    "node-fs-extra", "node-got", "node-graceful-fs", "node-he", "node-htmlparser2",
    "node-iconv-lite", "node-ini", "node-jquery", "node-json5", "node-q", "node-resolve",
    "node-sax", "node-shelljs", "node-tar", "node-xml2js",
]

PYPI_JSON = "https://pypi.org/pypi/{name}/json"
MAX_DOWNLOAD = 80 << 20  # one file; the largest sdists we want are ~20 MiB


# ------------------------------------------------------------------------------------ fetching

def _log(*parts):
    print(*parts, file=sys.stderr, flush=True)


def _get(url: str, limit: int) -> bytes:
    with urllib.request.urlopen(url, timeout=120) as resp:
        data = resp.read(limit + 1)
    if len(data) > limit:
        raise ValueError(f"larger than {limit} bytes")
    return data


def _pick_wheel(files: list[dict]) -> dict | None:
    """A pure wheel if there is one, else the CPython 3.13 (or abi3) x86-64 Linux one."""
    wheels = [f for f in files if f["packagetype"] == "bdist_wheel" and not f.get("yanked")]
    for good in (lambda n: n.endswith("-py3-none-any.whl") or n.endswith("-py2.py3-none-any.whl"),
                 lambda n: "-cp313-cp313-manylinux" in n and "x86_64" in n,
                 lambda n: "-abi3-manylinux" in n and "x86_64" in n):
        for f in wheels:
            if good(f["filename"]):
                return f
    return None


def fetch_pypi(cache: Path, offline: bool, sdists=POPULAR_PYPI, wheels=POPULAR_WHEELS) -> list[Path]:
    """The popular sdists and wheels, downloaded once; the manifest pins what was taken."""
    folder = cache / "pypi"
    folder.mkdir(parents=True, exist_ok=True)
    manifest_path = folder / "manifest.json"
    manifest = json.loads(manifest_path.read_text()) if manifest_path.exists() else {}
    wanted = [(n, "sdist") for n in sdists] + [(n, "wheel") for n in wheels]
    out = []
    for name, kind in wanted:
        key = f"{name}:{kind}"
        entry = manifest.get(key)
        if entry and (folder / entry["filename"]).exists():
            out.append(folder / entry["filename"])
            continue
        if offline:
            continue
        try:
            meta = json.loads(_get(PYPI_JSON.format(name=name), 16 << 20))
            files = meta["urls"]
            if kind == "sdist":
                pick = next((f for f in files if f["packagetype"] == "sdist"), None)
            else:
                pick = _pick_wheel(files)
            if pick is None:
                _log(f"  {name}: no {kind} in the latest release, left out")
                continue
            if pick["size"] > MAX_DOWNLOAD:
                _log(f"  {name}: {pick['filename']} is {pick['size']} bytes, left out")
                continue
            # Some index mirrors give file addresses relative to the JSON document.
            url = urllib.parse.urljoin(PYPI_JSON.format(name=name), pick["url"])
            data = _get(url, MAX_DOWNLOAD)
            if hashlib.sha256(data).hexdigest() != pick["digests"]["sha256"]:
                _log(f"  {name}: sha256 mismatch, left out")
                continue
            (folder / pick["filename"]).write_bytes(data)
        except (OSError, ValueError, KeyError) as e:
            _log(f"  {name} ({kind}): not fetched: {e}")
            continue
        manifest[key] = {"filename": pick["filename"], "version": meta["info"]["version"],
                         "sha256": pick["digests"]["sha256"]}
        manifest_path.write_text(json.dumps(manifest, indent=1, sort_keys=True))
        _log(f"  fetched {pick['filename']}")
        out.append(folder / pick["filename"])
    return out


def _module_dir(root: Path, deb: str) -> Path | None:
    """The npm module a node-* package is named after (others in it are bundled extras)."""
    bases = [root / "usr" / "share" / "nodejs", root / "usr" / "lib" / "nodejs",
             *sorted((root / "usr" / "lib").glob("*/nodejs"))]
    want = deb.removeprefix("node-")
    for base in bases:
        if (base / want / "package.json").is_file():
            return base / want
    for base in bases:
        if base.is_dir():
            dirs = sorted(d for d in base.iterdir() if (d / "package.json").is_file())
            if dirs:
                return dirs[0]
    return None


def fetch_debs(cache: Path, offline: bool, names=POPULAR_NODE_DEBS) -> list[Path]:
    folder = cache / "deb"
    folder.mkdir(parents=True, exist_ok=True)
    out = []
    for deb in names:
        root = folder / "x" / deb
        if not root.is_dir():
            debs = list(folder.glob(f"{deb}_*.deb"))
            if not debs and not offline:
                done = subprocess.run(["apt-get", "download", "-q", deb], cwd=folder,
                                      capture_output=True, text=True, timeout=600)
                if done.returncode:
                    _log(f"  {deb}: apt-get download failed: {done.stderr.strip()[:200]}")
                debs = list(folder.glob(f"{deb}_*.deb"))
            if not debs:
                continue
            tmp = folder / "x" / (deb + ".part")
            shutil.rmtree(tmp, ignore_errors=True)
            tmp.mkdir(parents=True)
            # -x unpacks the data member only; maintainer scripts are never run.
            subprocess.run(["dpkg-deb", "-x", str(debs[0]), str(tmp)], check=True, timeout=600)
            tmp.rename(root)
        module = _module_dir(root, deb)
        if module is None:
            _log(f"  {deb}: no npm module inside, left out")
            continue
        out.append(module)
    return out


# ------------------------------------------------------------------------------------ the sets

@dataclass
class Item:
    set: str    # "popular", "held-out" or "malicious"
    name: str   # what the tables show
    path: Path  # an archive, or a directory (npm tree)
    kind: str   # sdist, wheel, npm-tree, npm-tgz
    note: str = ""  # malicious: the trick it carries


def _kind_of_file(path: Path) -> str:
    name = path.name
    if name.endswith(".whl"):
        return "wheel"
    if name.endswith(".tgz"):
        return "npm-tgz"
    return "sdist"


def popular_items(cache: Path, offline: bool, held_out: bool = False) -> list[Item]:
    set_name = "held-out" if held_out else "popular"
    files = (fetch_pypi(cache, offline, HELD_OUT_PYPI, []) if held_out
             else fetch_pypi(cache, offline))
    items = [Item(set_name, p.name, p, _kind_of_file(p)) for p in files]
    debs = fetch_debs(cache, offline, HELD_OUT_NODE_DEBS if held_out else POPULAR_NODE_DEBS)
    items += [Item(set_name, f"{d.name} (npm, Debian)", d, "npm-tree") for d in debs]
    return items


def malicious_items(folder: Path) -> list[Item]:
    """The corpus, written anew into ``folder`` (a fresh one per run: runs may overlap)."""
    return [Item("malicious", e.path.name, e.path, e.kind, e.trick)
            for e in malicious_corpus.generate(folder)]


# ------------------------------------------------------------------- reading packages as data

MAX_MEMBER = 10 << 20
MAX_PACKAGE = 1 << 30
MAX_MEMBERS = 200_000


def _safe_parts(name: str) -> tuple[str, ...] | None:
    parts = PurePosixPath(name.replace("\\", "/")).parts
    if not parts or parts[0] == "/" or ".." in parts:
        return None
    return tuple(p for p in parts if p not in ("", "."))


def members(item: Item):
    """(relative path, bytes) of every regular file of a package, links and devices left out,
    in bounded memory per member and in all."""
    total = count = 0
    if item.path.is_dir():
        for top, dirs, files in os.walk(item.path):  # os.walk never follows links by default
            dirs.sort()
            for name in sorted(files):
                full = Path(top) / name
                if full.is_symlink() or not full.is_file() or full.stat().st_size > MAX_MEMBER:
                    continue
                count += 1
                total += full.stat().st_size
                if count > MAX_MEMBERS or total > MAX_PACKAGE:
                    _log(f"  {item.name}: read only in part (bounds)")
                    return
                yield full.relative_to(item.path).as_posix(), full.read_bytes()
        return
    if zipfile.is_zipfile(item.path):
        with zipfile.ZipFile(item.path) as zf:
            for info in zf.infolist():
                if info.is_dir() or info.file_size > MAX_MEMBER:
                    continue
                count += 1
                total += info.file_size
                if count > MAX_MEMBERS or total > MAX_PACKAGE:
                    _log(f"  {item.name}: read only in part (bounds)")
                    return
                yield info.filename, zf.read(info)
        return
    with tarfile.open(item.path, "r:*") as tf:
        for info in tf:
            if not info.isfile() or info.size > MAX_MEMBER:
                continue
            count += 1
            total += info.size
            if count > MAX_MEMBERS or total > MAX_PACKAGE:
                _log(f"  {item.name}: read only in part (bounds)")
                return
            f = tf.extractfile(info)
            if f is not None:
                yield info.name, f.read()


def unpack(item: Item, dest: Path) -> Path:
    """The package as a directory for a scan of trees: regular files only, no path leaving
    ``dest``. Reused when already there."""
    if item.path.is_dir():
        return item.path
    done = dest / (item.path.name + ".tree")
    if done.is_dir():
        return done
    part = dest / (item.path.name + ".part")
    shutil.rmtree(part, ignore_errors=True)
    part.mkdir(parents=True)
    for name, data in members(item):
        parts = _safe_parts(name)
        if not parts:
            continue
        target = part.joinpath(*parts)
        try:
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(data)
        except OSError as e:  # a file and a folder of one name, a name too long
            _log(f"  {item.name}: {name} not unpacked: {e.strerror}")
    part.rename(done)
    return done


# ------------------------------------------------------------------------- verdicts of korlo

@dataclass
class Verdict:
    status: str             # flagged, clean, failed
    code: int | None
    hits: Counter = field(default_factory=Counter)  # "label [severity] @context" -> count
    skipped: int = 0        # files the scan reported as not read
    error: str = ""


def _walk_json(node, depth=0):
    if depth > 40:
        return
    if isinstance(node, dict):
        yield node
        for v in node.values():
            yield from _walk_json(v, depth + 1)
    elif isinstance(node, list):
        for v in node:
            yield from _walk_json(v, depth + 1)


def _hits(report) -> tuple[Counter, int]:
    """What the report blames, read loosely so that any version of the JSON output works: a
    mapping with a severity and a rule or category is a finding; one with a path and a reason
    but no severity is a file that was not read."""
    hits, skipped = Counter(), 0
    for d in _walk_json(report):
        label = next((d[k] for k in ("rule_name", "rule", "rule_id", "category") if
                      isinstance(d.get(k), str)), None)
        if label and isinstance(d.get("severity"), str):
            where = d.get("context")
            hits[f"{label} [{d['severity']}]" + (f" @{where}" if isinstance(where, str) else "")] += 1
        elif "reason" in d and "path" in d and "severity" not in d:
            skipped += 1
    return hits, skipped


def scan(korlo: list[str], target: Path, timeout: float) -> Verdict:
    try:
        done = subprocess.run([*korlo, "scan", "--json", str(target)], capture_output=True,
                              timeout=timeout)
    except subprocess.TimeoutExpired:
        return Verdict("failed", None, error=f"no verdict within {timeout:.0f} s")
    err = done.stderr.decode("utf-8", "replace").strip()
    if done.returncode not in (0, 1) or "Traceback" in err:
        last = err.splitlines()[-1] if err else ""
        return Verdict("failed", done.returncode, error=last[:200])
    verdict = Verdict("flagged" if done.returncode == 1 else "clean", done.returncode)
    try:
        verdict.hits, verdict.skipped = _hits(json.loads(done.stdout))
    except (ValueError, RecursionError):
        pass  # the verdict stands on the exit status; details are a bonus
    return verdict


def _pct(n: int, d: int) -> str:
    return f"{100 * n / d:5.1f} %" if d else "    -"


def verdict_tables(results: list[tuple[Item, Verdict]], out) -> None:
    out.write(f"\n{'set':<10} {'kind':<9} {'packages':>8} {'flagged':>8} {'clean':>6} "
              f"{'failed':>6} {'flagged %':>10}  clean with files not read\n")
    for set_name in ("popular", "held-out", "malicious"):
        rows = [(i, v) for i, v in results if i.set == set_name]
        kinds = sorted({i.kind for i, _ in rows})
        for kind in [*kinds, "all"]:
            sel = [(i, v) for i, v in rows if kind == "all" or i.kind == kind]
            if not sel:
                continue
            c = Counter(v.status for _, v in sel)
            quiet = sum(1 for _, v in sel if v.status == "clean" and v.skipped)
            out.write(f"{set_name:<10} {kind:<9} {len(sel):>8} {c['flagged']:>8} {c['clean']:>6} "
                      f"{c['failed']:>6} {_pct(c['flagged'], len(sel)):>10}  {quiet}\n")
    out.write("\nFalse alarms (popular packages flagged), with what the report blames most:\n")
    for item, v in results:
        if item.set != "malicious" and v.status == "flagged":
            top = ", ".join(f"{k} x{n}" for k, n in v.hits.most_common(5)) or "(no details)"
            out.write(f"  {item.name}: {top}\n")
    out.write("\nMisses (malicious packages not flagged):\n")
    for item, v in results:
        if item.set == "malicious" and v.status != "flagged":
            why = f" [{v.status}: {v.error}]" if v.status == "failed" else ""
            out.write(f"  {item.name}: {item.note}{why}\n")
    failed = [(i, v) for i, v in results if v.status == "failed"]
    if failed:
        out.write("\nFailed runs:\n")
        for item, v in failed:
            out.write(f"  {item.set} {item.name}: exit {v.code}: {v.error}\n")


# --------------------------------------------------------- what fires where (data for policy)

TEST_DIRS = {"test", "tests", "testing", "__tests__", "doc", "docs", "example", "examples",
             "demo", "demos", "sample", "samples", "bench", "benchmark", "benchmarks",
             "fixtures", "spec", "specs", "t", ".github", ".gitlab", ".circleci", "ci"}
# Developer tooling at the top of a source tree: never run by an install.
DEV_FILES = {"noxfile.py", "conftest.py", "tasks.py", "fabfile.py", "runtests.py", "tox.ini",
             "tox.toml", "pavement.py", "dodo.py"}
LIFECYCLE = ("preinstall", "install", "postinstall", "prepare", "preuninstall", "uninstall",
             "postuninstall")
_LIFECYCLE_LINE = re.compile(r'^\s*"(%s|prepublish|prepublishOnly)"\s*:' % "|".join(LIFECYCLE))
_TEST_FILE = re.compile(r"(^test_.*\.py$|_tests?\.py$|\.(test|spec)\.[cm]?[jt]sx?$|^conftest\.py$)")
_SCRIPT_FILE = re.compile(r"[\w./-]+\.(?:js|cjs|mjs|sh|py)\b")

CONTEXTS = ("setup.py", "build-time", "install .pth", "npm lifecycle", "import-time",
            "library", "tests-docs-examples", "manifest")
INSTALL_TIME = {"setup.py", "build-time", "install .pth", "npm lifecycle"}

try:  # the scan's own list of source extensions, where this version of korlo has one
    from korlo.files import SOURCE_EXTENSIONS
except ImportError:
    SOURCE_EXTENSIONS = frozenset({".js", ".mjs", ".cjs", ".ts", ".py", ".pyw", ".pth", ".sh",
                                   ".bash", ".ps1", ".bat", ".cmd", ".json", ".yml", ".yaml",
                                   ".toml", ".cfg"})


def own_matcher():
    """The front end's own rules as a function of (text, path), compiled once where it can."""
    try:
        from korlo import own_rules
        return own_rules.matches
    except ImportError:  # a korlo before its own rules: read them from this tree
        from korlo import korlo_core as core
        folder = Path(__file__).resolve().parents[1] / "python" / "korlo" / "rules"
        text = "\n".join(p.read_text() for p in sorted(folder.glob("*.yaml")))
        return lambda content, path: [m for m in core.match_patterns(content, path, text)
                                      if m["rule_name"].startswith("korlo_")]


@dataclass
class PackageShape:
    """Where the parts of a package that run at install or import time are."""
    strip: int = 0                 # leading path parts that are the archive's top folder
    lifecycle_files: set = field(default_factory=set)
    build_files: set = field(default_factory=set)   # imported by setup.py, in-tree backends
    build_dirs: tuple = ()
    pth_modules: set = field(default_factory=set)   # imported by a .pth line
    main: str | None = None


_IMPORT = re.compile(r"^\s*(?:from|import)\s+([A-Za-z_]\w*)", re.M)
_BACKEND_PATH = re.compile(r"backend-path\s*=\s*\[([^\]]*)\]")


def _shape(item: Item, files: dict[str, bytes]) -> PackageShape:
    shape = PackageShape()
    if item.kind == "sdist" or item.kind == "npm-tgz":
        tops = {n.split("/", 1)[0] for n in files}
        if len(tops) == 1:
            shape.strip = 1
    rel = {"/".join(n.split("/")[shape.strip:]): n for n in files}
    if "setup.py" in rel:
        text = files[rel["setup.py"]][:1 << 20].decode("utf-8", "replace")
        shape.build_files = {f"{m}.py" for m in _IMPORT.findall(text) if f"{m}.py" in rel}
    if "pyproject.toml" in rel:
        text = files[rel["pyproject.toml"]][:1 << 20].decode("utf-8", "replace")
        m = _BACKEND_PATH.search(text)
        if m:
            shape.build_dirs = tuple(d.strip(" '\"\n./") + "/" for d in m.group(1).split(",")
                                     if d.strip(" '\"\n./"))
    for name, full in rel.items():
        if name.endswith(".pth"):
            for line in files[full][:1 << 16].decode("utf-8", "replace").splitlines():
                for m in re.finditer(r"\bimport\s+([A-Za-z_]\w*)", line) if line.startswith("import") else ():
                    shape.pth_modules.update({f"{m.group(1)}.py", f"{m.group(1)}/__init__.py"})
    if "package.json" in rel:
        try:
            doc = json.loads(files[rel["package.json"]].decode("utf-8-sig", "replace"))
        except (ValueError, RecursionError):
            doc = None
        if isinstance(doc, dict):
            scripts = doc.get("scripts") if isinstance(doc.get("scripts"), dict) else {}
            for name in LIFECYCLE:
                if isinstance(scripts.get(name), str):
                    for ref in _SCRIPT_FILE.findall(scripts[name]):
                        shape.lifecycle_files.add(str(PurePosixPath(ref.removeprefix("./"))))
            main = doc.get("main") if isinstance(doc.get("main"), str) else "index.js"
            main = str(PurePosixPath(main.removeprefix("./")))
            shape.main = main if main.endswith((".js", ".cjs", ".mjs")) else main + ".js"
    return shape


def file_context(rel: str, item: Item, shape: PackageShape) -> str:
    parts = rel.split("/")
    name = parts[-1]
    if rel == "package.json":
        return "manifest"
    if name.endswith(".pth") or rel in shape.pth_modules:
        return "install .pth"
    if rel in shape.lifecycle_files or rel == "binding.gyp":
        return "build-time"
    if (any(p.lower() in TEST_DIRS for p in parts[:-1]) or _TEST_FILE.search(name)
            or (len(parts) == 1 and name in DEV_FILES)):
        return "tests-docs-examples"
    if item.kind == "sdist":
        if rel == "setup.py":
            return "setup.py"
        if rel in shape.build_files or rel.startswith(shape.build_dirs or ("\0",)):
            return "build-time"
    if name == "__init__.py":
        return "import-time"
    if shape.main is not None and rel == shape.main:
        return "import-time"
    return "library"


def _function_lines(text: str) -> set[int] | None:
    """Lines inside function bodies (they do not run at import), or None if unparsable."""
    if len(text) > 2 << 20:
        return None
    try:
        tree = ast.parse(text)
    except (SyntaxError, ValueError, RecursionError, MemoryError):
        return None
    lines = set()
    for node in ast.walk(tree):
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.Lambda)):
            end = getattr(node, "end_lineno", node.lineno) or node.lineno
            lines.update(range(node.lineno + (0 if isinstance(node, ast.Lambda) else 1), end + 1))
    return lines


_CREDENTIAL_FILE = re.compile(
    r"(?:^|[^\w$)\].-])\.(?:ssh|aws|env|npmrc|pypirc)(?![\w.-])|\.git/config")


def _env_word(name: str, line: str, severity: str) -> str:
    """Marks the credential-file findings that name no such file, only a longer word that
    holds one (os.environ, process.env.X, docs.aws.amazon.com): the issue's main source of
    false alarms."""
    if name in ("credential_files", "credential_access") and severity == "critical":
        if not _CREDENTIAL_FILE.search(line):
            return name + "(no credential file named)"
    return name


def package_findings(item: Item, core, own) -> set[tuple[str, str, str, str]]:
    """(source, rule or category, severity, context) of every finding in the package."""
    files = dict(members(item))
    shape = _shape(item, files)
    seen = set()
    for name, data in files.items():
        rel = "/".join(name.split("/")[shape.strip:])
        base = rel.rsplit("/", 1)[-1]
        ext = os.path.splitext(base)[1].lower()
        if base not in ("package.json", "setup.py") and ext not in SOURCE_EXTENSIONS:
            if base != "binding.gyp":
                continue
        if b"\0" in data[:8192] and not base.endswith(".pth"):
            continue
        text = data.decode("utf-8", "replace")
        context = file_context(rel, item, shape)
        in_function = _function_lines(text) if context == "import-time" and ext == ".py" else None

        lines = text.splitlines()

        def line_text(number):
            return lines[number - 1] if number and 0 < number <= len(lines) else ""

        def where(line):
            if context == "import-time" and in_function and line in in_function:
                return "library"
            if context == "manifest" and _LIFECYCLE_LINE.search(line_text(line)):
                return "npm lifecycle"
            return context

        found = []
        if base == "package.json" and context == "manifest":
            for f in core.analyze_package_json(text, rel):
                cat = f["category"]
                if cat == "lifecycle_script":
                    script = f["description"].split("'")[1]
                    found.append(("manifest", f"lifecycle_script:{script}", f["severity"],
                                  "npm lifecycle" if script in LIFECYCLE else "manifest"))
                else:
                    found.append(("manifest", cat, f["severity"], "manifest"))
        elif base == "setup.py":
            found += [("setup", _env_word(f["category"], line_text(f["line"]), f["severity"]),
                       f["severity"], where(f["line"]))
                      for f in core.analyze_python_setup(text, rel)]
        elif base != "package.json":
            found += [("source", f["category"], f["severity"], where(f["line"]))
                      for f in core.analyze_source_file(text, rel)]
            found += [("rule", _env_word(m["rule_name"], line_text(m["line"]), m["severity"]),
                       m["severity"], where(m["line"]))
                      for m in core.match_patterns(text, rel)]
        found += [("own", m["rule_name"], m["severity"], where(m["line"]))
                  for m in own(text, rel)]
        seen.update(found)
    return seen


# A policy proposal to try on the findings, tuned on the tables this script prints. Rows are
# (source, rule or category, severity or "*", contexts or "*", action); the first row that
# matches decides, and a finding no row matches is "info".
INSTALL = tuple(sorted(INSTALL_TIME))
RUNS_ON_USE = INSTALL + ("import-time",)
POLICY = [
    # Module findings that honest packages trip every day: never a verdict on their own.
    ("*", "credential_files(no credential file named)", "*", "*", "info"),
    ("*", "credential_access(no credential file named)", "*", "*", "info"),
    ("setup", "credential_access", "medium", "*", "info"),          # password = ...
    ("setup", "code_execution", "*", "*", "warn"),                  # exec(open(version).read())
    ("setup", "process_spawn", "*", "*", "warn"),                   # pkg-config, git describe
    ("setup", "dynamic_import", "*", "*", "warn"),
    ("rule", "exec_eval", "*", "*", "warn"),
    ("rule", "subprocess_spawn", "*", "*", "warn"),
    ("manifest", "lifecycle_script:preinstall", "critical", "*", "fail"),
    ("manifest", "lifecycle_script:install", "critical", "*", "fail"),
    ("manifest", "lifecycle_script:postinstall", "critical", "*", "fail"),
    ("manifest", "lifecycle_script:*", "*", "*", "warn"),
    ("manifest", "parse_error", "*", "*", "fail"),
    ("manifest", "remote_dependency", "*", "*", "warn"),
    # The front end's own rules pair a source with a sink, so they may decide more widely.
    ("own", "*", "critical", ("tests-docs-examples",), "warn"),
    ("own", "*", "critical", "*", "fail"),
    ("own", "*", "high", RUNS_ON_USE, "fail"),
    ("own", "*", "*", RUNS_ON_USE, "warn"),
    # Everything else by severity and when it runs.
    ("*", "*", "critical", INSTALL, "fail"),
    ("*", "*", "high", INSTALL, "fail"),
    ("*", "*", "*", INSTALL, "warn"),
    ("*", "*", "critical", ("import-time",), "warn"),
    ("*", "*", "high", ("import-time",), "warn"),
]


def _fits(pattern, value) -> bool:
    if pattern == "*":
        return True
    if isinstance(pattern, tuple):
        return value in pattern
    if pattern.endswith("*"):
        return value.startswith(pattern[:-1])
    return pattern == value


def proposed_action(source: str, name: str, severity: str, context: str) -> str:
    for row_source, row_name, row_severity, row_context, action in POLICY:
        if (_fits(row_source, source) and _fits(row_name, name) and _fits(row_severity, severity)
                and _fits(row_context, context)):
            return action
    return "info"


def issue_default(source: str, name: str, severity: str, context: str) -> str:
    """The default the issue names: install-time high or critical fails."""
    return "fail" if context in INSTALL_TIME and severity in ("high", "critical") else "info"


def findings_tables(data: dict[str, list[tuple[Item, set]]], out) -> None:
    n_pop = len(data.get("popular", []))
    n_mal = len(data.get("malicious", []))
    table = defaultdict(lambda: [Counter(), Counter()])  # (source, name) -> [popular, malicious]
    sev = defaultdict(set)
    for col, set_name in enumerate(("popular", "malicious")):
        for _, found in data.get(set_name, []):
            for key in {(s, n, c) for s, n, _, c in found}:
                table[(key[0], key[1])][col][key[2]] += 1
            for s, n, severity, _ in found:
                sev[(s, n)].add(severity)
    short = {"setup.py": "setup", "build-time": "build", "install .pth": "pth",
             "npm lifecycle": "npm-lc", "import-time": "import", "library": "lib",
             "tests-docs-examples": "tests", "manifest": "manif"}
    out.write(f"\nPackages in which each finding fires, by context "
              f"(popular n={n_pop} / malicious n={n_mal}):\n")
    out.write(f"{'source:rule or category':<44} {'severity':<15}"
              + "".join(f"{short[c]:>11}" for c in CONTEXTS) + "\n")
    for (source, name), (pop, mal) in sorted(table.items(), key=lambda kv: (-sum(kv[1][0].values()), kv[0])):
        cells = "".join(f"{f'{pop[c]}/{mal[c]}' if pop[c] or mal[c] else '.':>11}" for c in CONTEXTS)
        out.write(f"{source + ':' + name:<44} {','.join(sorted(sev[(source, name)])):<15}{cells}\n")

    for title, policy in (("issue's default (install-time high/critical fails)", issue_default),
                          ("proposed policy (proposed_action in this script)", proposed_action)):
        out.write(f"\nSimulated verdict, {title}:\n")
        for set_name, rows in data.items():
            failing = [(i, sorted({f"{s}:{n}@{c}" for s, n, sev_, c in f
                                   if policy(s, n, sev_, c) == "fail"})) for i, f in rows]
            flagged = [(i, why) for i, why in failing if why]
            out.write(f"  {set_name}: {len(flagged)}/{len(rows)} fail ({_pct(len(flagged), len(rows)).strip()})\n")
            if set_name != "malicious":
                for i, why in flagged:
                    out.write(f"    false alarm {i.name}: {', '.join(why[:4])}\n")
            else:
                for i, why in failing:
                    if not why:
                        out.write(f"    miss {i.name}: {i.note}\n")


# ------------------------------------------------------------------------------------- main

def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cache", type=Path, default=Path("/tmp/korlo-eval"))
    parser.add_argument("--korlo", default=None,
                        help="the command to judge (default: this Python's -m korlo, so "
                             "PYTHONPATH picks the tree)")
    parser.add_argument("--as", dest="shape", choices=("archive", "tree"), default="archive",
                        help="scan each archive as it is (default) or its unpacked tree")
    parser.add_argument("--findings", action="store_true",
                        help="instead of verdicts: which module findings and own rules fire "
                             "in which context, per package, and simulated policies")
    parser.add_argument("--only", choices=("popular", "held-out", "malicious"))
    parser.add_argument("--held-out", action="store_true",
                        help="also judge the held-out popular set (not used to tune the rules)")
    parser.add_argument("--offline", action="store_true", help="use the cache only")
    parser.add_argument("--timeout", type=float, default=300)
    parser.add_argument("--json-out", type=Path, help="also write the results here")
    args = parser.parse_args(argv)

    args.cache.mkdir(parents=True, exist_ok=True)
    scratch = Path(tempfile.mkdtemp(prefix="run-", dir=args.cache))
    try:
        return _run(args, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def _run(args, scratch: Path) -> int:
    sets = {}
    if args.only in (None, "popular"):
        sets["popular"] = popular_items(args.cache, args.offline)
    if args.held_out or args.only == "held-out":
        sets["held-out"] = popular_items(args.cache, args.offline, held_out=True)
    if args.only in (None, "malicious"):
        sets["malicious"] = malicious_items(scratch / "malicious")
    out = sys.stdout

    if args.findings:
        from korlo import korlo_core as core
        own = own_matcher()
        data = {name: [] for name in sets}
        for set_name, items in sets.items():
            for item in items:
                data[set_name].append((item, package_findings(item, core, own)))
        findings_tables(data, out)
        if args.json_out:
            args.json_out.write_text(json.dumps(
                {s: {i.name: sorted(map(list, f)) for i, f in rows} for s, rows in data.items()},
                indent=1))
        return 0

    korlo = shlex.split(args.korlo) if args.korlo else [sys.executable, "-m", "korlo"]
    results = []
    started = time.monotonic()
    for set_name, items in sets.items():
        for item in items:
            trees = scratch / "trees" if set_name == "malicious" else args.cache / "trees"
            target = unpack(item, trees) if args.shape == "tree" else item.path
            results.append((item, scan(korlo, target, args.timeout)))
    out.write(f"korlo scan verdicts ({' '.join(korlo)}; {args.shape}s; "
              f"{time.monotonic() - started:.0f} s)\n")
    verdict_tables(results, out)
    if args.json_out:
        args.json_out.write_text(json.dumps([
            {"set": i.set, "name": i.name, "kind": i.kind, "trick": i.note, "status": v.status,
             "exit": v.code, "hits": dict(v.hits), "skipped": v.skipped, "error": v.error}
            for i, v in results], indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
