"""When the code a finding points at runs: at install, at import, as library code, or only in
tests, documentation and examples. The verdict weighs findings by this.

The file-level context is decided in the scan's single producer thread, in file order, since
a package.json's "main" decides the context of a file listed after it.
"""

from __future__ import annotations

import json
import posixpath
import re

INSTALL = "install"
IMPORT = "import"
RUN = "run"          # on the user's command: __main__ and console scripts
LIBRARY = "library"
TESTS = "tests"
CONTEXTS = (INSTALL, IMPORT, RUN, LIBRARY, TESTS)

# Directory names whose code a package's user never runs.
TEST_DIRS = frozenset({
    "test", "tests", "testing", "__tests__", "__mocks__", "fixtures", "doc", "docs",
    "example", "examples", "demo", "demos", "benchmark", "benchmarks", "bench",
    "unittests", "unit_tests", "integration_tests",
})
_TEST_FILE = re.compile(r"(^test_.*\.py$|_test\.py$|^conftest\.py$|\.test\.[cm]?[jt]sx?$)")

# Code an sdist runs to build itself, beside or instead of setup.py.
BUILD_FILES = frozenset({"setup.py", "hatch_build.py", "pdm_build.py", "build.py", "_build.py"})
# Run by every Python start where they are importable, like .pth files.
STARTUP_FILES = frozenset({"sitecustomize.py", "usercustomize.py"})

# npm runs these on `npm install` of the package (prepare too, for git dependencies); the
# others (prepublish, prepack, test, ...) run only in the package's own development.
INSTALL_SCRIPTS = frozenset({"preinstall", "install", "postinstall", "prepare",
                             "preprepare", "postprepare"})
_SCRIPT_NAME = re.compile(r"Lifecycle script '([^']*)'")
_SCRIPT_FILE = re.compile(r"[\w./@-]+\.(?:[cm]?js|ts|sh|py)\b")

# The most package.json "main" entries remembered; past it, main entries count as library.
MAX_MAINS = 100_000


# "test cases", "testdata", "tests_integration", "test-fixtures" as well as the names above;
# not a package that merely starts with the word ("testkit_x", "testresources").
_TEST_DIR = re.compile(r"^(tests?|testing)([ _.-].*|data|cases?|suite|files)?$")


def test_dir(part: str) -> bool:
    """Whether a directory of this name holds tests, docs or examples."""
    part = part.lower()
    return part in TEST_DIRS or bool(_TEST_DIR.match(part))


def _parts(inner: str) -> list[str]:
    return [p for p in inner.split("/") if p not in ("", ".")]


def under_tests(inner: str) -> bool:
    """Whether an archive at this path sits among tests, docs or examples."""
    return any(test_dir(p) for p in _parts(inner)[:-1])


def file_context(inner: str, kind: str, mains: set[str], installs: set[str]) -> str:
    parts = _parts(inner)
    name = parts[-1] if parts else inner
    depth = len(parts) - 1
    # The build files of the package itself (at its root, or one level down in an sdist).
    if kind in ("setup", "gyp") and depth <= 1:
        return INSTALL
    if name.endswith(".pth") and depth <= 1:
        return INSTALL
    if name in BUILD_FILES and depth <= 1:
        return INSTALL
    if "/".join(parts) in installs:
        return INSTALL
    if any(test_dir(p) for p in parts[:-1]) or _TEST_FILE.search(name):
        return TESTS
    if name in STARTUP_FILES:
        return INSTALL
    if kind in ("setup", "gyp", "manifest") or name.endswith(".pth"):
        return INSTALL
    if "/".join(parts) in mains:
        return IMPORT
    return LIBRARY


def finding_context(file_ctx: str, inner: str, kind: str, category: str,
                    description: str, line_text: str | None) -> str:
    """The context of one finding in a file of context ``file_ctx``."""
    if file_ctx == TESTS:
        return TESTS
    if kind == "manifest":
        m = _SCRIPT_NAME.match(description)
        if m and category == "lifecycle_script":
            return INSTALL if m.group(1) in INSTALL_SCRIPTS else LIBRARY
        return INSTALL
    if file_ctx == LIBRARY and posixpath.basename(inner) == "__init__.py" and line_text:
        # Code at the top level of a package's __init__ runs on import.
        if not line_text[:1].isspace():
            return IMPORT
    return file_ctx


def _inside(base: str, relative: str) -> str | None:
    path = posixpath.normpath(posixpath.join(base, relative.strip()))
    if path.startswith("../") or path == ".." or path.startswith("/"):
        return None
    return path


def manifest_entries(manifest_inner: str, text: str) -> tuple[list[str], list[str]]:
    """The package-relative paths node may load for a package.json's "main" (index.js by
    default), and the files its install-time scripts name (node setup.js, sh ./x.sh,
    require('./index.js')), as the walk shows them."""
    try:
        doc = json.loads(text)
    except (ValueError, RecursionError):
        return [], []
    if not isinstance(doc, dict):
        return [], []
    base = posixpath.dirname("/".join(_parts(manifest_inner)))
    main = doc.get("main")
    if not isinstance(main, str) or not main.strip():
        main = "index.js"
    mains = []
    path = _inside(base, main)
    if path is not None:
        mains = [path, path + ".js", path + "/index.js"]
    installs = []
    scripts = doc.get("scripts")
    if isinstance(scripts, dict):
        for name, script in scripts.items():
            if name in INSTALL_SCRIPTS and isinstance(script, str):
                for word in _SCRIPT_FILE.findall(script[:4096]):
                    path = _inside(base, word)
                    if path is not None:
                        installs.append(path)
    return mains, installs


def backend_files(pyproject_inner: str, text: str) -> list[str]:
    """The files of an in-tree build backend (pyproject.toml's build-system "backend-path"):
    pip imports them to build the sdist, so they run at install like setup.py."""
    import tomllib  # only for a pyproject.toml met in a scan
    try:
        doc = tomllib.loads(text)
    except (tomllib.TOMLDecodeError, ValueError, RecursionError):
        return []
    system = doc.get("build-system")
    if not isinstance(system, dict):
        return []
    paths, backend = system.get("backend-path"), system.get("build-backend")
    if not isinstance(paths, list) or not isinstance(backend, str):
        return []
    module = backend.split(":", 1)[0].strip().replace(".", "/")
    base = posixpath.dirname("/".join(_parts(pyproject_inner)))
    files = []
    for entry in paths[:16]:
        if isinstance(entry, str):
            root = _inside(base, entry)
            if root is not None and module:
                stem = posixpath.normpath(posixpath.join(root, module))
                files += [stem + ".py", stem + "/__init__.py"]
    return files
