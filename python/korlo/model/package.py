"""One package's Python code as the installer and the interpreter run it: where its modules
are importable from, what runs at install (setup.py and its command classes, the build
backend and its hooks, .pth lines, sitecustomize), at import (every package's __init__ and
what it imports), on the user's command (__main__, console scripts), and what is library
code or tests. Behaviours found by the program model are judged in the context they run in.
"""

from __future__ import annotations

import ast
import configparser
import gc
import posixpath
import re
import tomllib
from collections.abc import Iterable, Iterator
from dataclasses import dataclass, field

from korlo.model import catalog as cat
from korlo.model import triggers
from korlo.scan.context import BUILD_FILES, STARTUP_FILES, test_dir
from korlo.model.program import (PAYLOAD, SENSITIVE, UNKNOWN, Event, Func, Module, Program,
                                 Tag, executable_path, is_shell)

INSTALL, IMPORT, RUN, LIBRARY, TESTS = "install", "import", "run", "library", "tests"
_RANK = {TESTS: 0, LIBRARY: 1, RUN: 2, IMPORT: 3, INSTALL: 4}

# The name given to a scanned directory that is itself a package.
ROOT_PACKAGE = "__package__"
# The metadata the model reads beside the code.
META_FILES = frozenset({"pyproject.toml", "setup.cfg", "PKG-INFO", "METADATA", "entry_points.txt"})
_TEST_FILE = re.compile(r"(^test_.*\.py$|_tests?\.py$|^conftest\.py$)")
# Tools run by developers, not by installers or importers.
DEV_FILES = frozenset({"noxfile.py", "tasks.py", "fabfile.py", "conftest.py", "dodo.py",
                       "manage.py", "runtests.py", "run_tests.py", "setup_helpers.py"})
# Bytes of Python one package's model reads; past it the rest is read by the line rules only.
MAX_MODEL_BYTES = 64 << 20
_IDENT = re.compile(r"^[^\W\d]\w*$")

_PACKED = re.compile(triggers.PACKED_NAME)


@dataclass
class Behaviour:
    """A finding of the program model: what flows where, and when it runs."""

    rule: str
    severity: str
    description: str
    path: str                       # the file inside the package
    line: int | None
    context: str
    chain: list[tuple[str, int | None, str]] = field(default_factory=list)
    text: str | None = None         # the source line


@dataclass
class _Layout:
    roots: list[str]                        # import roots, longest first
    names: dict[str, str]                   # file → module name
    install_files: set[str] = field(default_factory=set)
    install_modules: set[str] = field(default_factory=set)
    install_classes: set[str] = field(default_factory=set)   # "module:Class"
    run_targets: set[str] = field(default_factory=set)        # "module:function"
    pth: dict[str, str] = field(default_factory=dict)          # .pth file → its text
    own_names: list[tuple[str, str]] = field(default_factory=list)   # (name, where)
    wheel: bool = False


def _parts(path: str) -> list[str]:
    return [p for p in path.split("/") if p not in ("", ".")]


def is_test_path(path: str, root: str) -> bool:
    rel = path[len(root):] if root and path.startswith(root) else path
    parts = _parts(rel)
    if any(test_dir(p) for p in parts[:-1]):
        return True
    return bool(parts) and bool(_TEST_FILE.search(parts[-1]))


class PackageModel:
    """Collects a package's files as the scan reads them, then models them at once."""

    def __init__(self) -> None:
        self.python: dict[str, str] = {}
        self.meta: dict[str, str] = {}
        self.listed: list[str] = []
        self.size = 0
        self.skipped: list[str] = []

    def add(self, path: str, text: str) -> None:
        name = posixpath.basename(path)
        if name.endswith((".py", ".pyw")):
            if self.size + len(text) > MAX_MODEL_BYTES:
                self.skipped.append(path)
                return
            self.size += len(text)
            self.python[path] = text
        elif name.endswith(".pth") or name in META_FILES:
            if len(text) <= 4 << 20:
                self.meta[path] = text

    def list(self, path: str) -> None:
        if len(self.listed) < 100_000:
            self.listed.append(path)

    @staticmethod
    def wants(path: str) -> bool:
        """Whether the model reads this file."""
        name = posixpath.basename(path)
        return name.endswith((".py", ".pyw", ".pth")) or name in META_FILES

    @property
    def empty(self) -> bool:
        return not self.python and not any(p.endswith(".pth") for p in self.meta)

    def failed(self, err: BaseException) -> Behaviour:
        """The finding for a package the model could not finish reading."""
        path = next(iter(self.python), None) or next(iter(self.meta), "")
        return Behaviour("py_model_bound", "high",
                         f"the program model could not read this package "
                         f"({type(err).__name__}); its code was read by the line rules only",
                         path, None, INSTALL)

    def behaviours(self, name_check=None) -> list[Behaviour]:
        if self.empty:
            return []
        # The model builds millions of small objects (syntax trees, values) and frees them
        # together at the end: the collector's passes over them on the way cost a quarter of
        # the time and find nothing to free.
        collecting = gc.isenabled()
        gc.disable()
        try:
            layout = _layout(self.python, self.meta)
            return _model(self, layout, name_check)
        finally:
            if collecting:
                gc.enable()


# ---------------------------------------------------------------------------------- layout

def _layout(python: dict[str, str], meta: dict[str, str]) -> _Layout:
    files = list(python) + list(meta)
    roots = {""}
    wheel = any(p.split("/", 1)[0].endswith(".dist-info") for p in files)
    for path in files:
        parts = _parts(path)
        name = parts[-1] if parts else ""
        if len(parts) <= 2 and name in ("setup.py", "pyproject.toml", "PKG-INFO", "setup.cfg"):
            base = "/".join(parts[:-1])
            root = base + "/" if base else ""
            roots.add(root)
            roots.add(root + "src/")
        if len(parts) >= 3 and parts[0].endswith(".data") and parts[1] in ("purelib", "platlib"):
            roots.add(f"{parts[0]}/{parts[1]}/")
    layout = _Layout(sorted(roots, key=len, reverse=True), {}, wheel=wheel)

    # Build configuration: the backend's own files, custom hooks, command classes, scripts.
    for path, text in meta.items():
        base = posixpath.dirname(path)
        base = base + "/" if base else ""
        name = posixpath.basename(path)
        if name == "pyproject.toml" and len(_parts(path)) <= 2:
            _pyproject(layout, base, text)
        elif name == "setup.cfg" and len(_parts(path)) <= 2:
            _setup_cfg(layout, text)
        elif name in ("PKG-INFO", "METADATA"):
            m = re.search(r"(?m)^Name:[ \t]*(\S+)", text[:65536])
            if m and (name == "METADATA" or len(_parts(path)) <= 2):
                layout.own_names.append((m.group(1), path))
        elif name == "entry_points.txt":
            _entry_points(layout, text)
        elif name.endswith(".pth"):
            parts = _parts(path)
            top = len(parts) == 1 or (len(parts) == 3 and parts[0].endswith(".data")
                                      and parts[1] in ("purelib", "platlib"))
            if top or (not wheel and len(parts) <= 2):
                layout.pth[path] = text

    for root in list(layout.roots):
        if root and root not in ("src/",) and not any(p.startswith(root) for p in files):
            layout.roots.remove(root)
    # A root that is itself a package (a package's directory scanned on its own): its modules
    # are named inside it, as they are when it is imported.
    package_roots = {r for r in layout.roots if f"{r}__init__.py" in python}
    for path in python:
        root = next(r for r in layout.roots if path.startswith(r))
        rel = path[len(root):]
        parts = _parts(rel)
        if not parts:
            continue
        stem = parts[-1].rsplit(".", 1)[0]
        mod_parts = parts[:-1] + ([] if stem == "__init__" else [stem])
        if root in package_roots:
            mod_parts = [ROOT_PACKAGE, *mod_parts]
        if mod_parts and all(_IDENT.match(p) for p in mod_parts):
            name = ".".join(mod_parts)
        else:
            name = f"<{path}>"
        layout.names[path] = name
        depth = len(_parts(path)) - 1
        if parts[-1] in BUILD_FILES and (depth <= 1 or root and len(parts) == 1):
            layout.install_files.add(path)
        if parts[-1] in STARTUP_FILES:
            layout.install_files.add(path)
    return layout


def _pyproject(layout: _Layout, base: str, text: str) -> None:
    try:
        doc = tomllib.loads(text)
    except (tomllib.TOMLDecodeError, ValueError, RecursionError):
        return
    system = doc.get("build-system")
    if isinstance(system, dict):
        backend = system.get("build-backend")
        paths = system.get("backend-path")
        if isinstance(backend, str) and isinstance(paths, list):
            module = backend.split(":", 1)[0].strip()
            for entry in paths[:16]:
                if isinstance(entry, str):
                    root = posixpath.normpath(posixpath.join(base, entry.strip()))
                    if not root.startswith(".."):
                        root = "" if root == "." else root + "/"
                        if root not in layout.roots:
                            layout.roots.append(root)
                            layout.roots.sort(key=len, reverse=True)
                        layout.install_modules.add(module)
    project = doc.get("project")
    if isinstance(project, dict):
        if isinstance(project.get("name"), str):
            layout.own_names.append((project["name"], base + "pyproject.toml"))
        for table in ("scripts", "gui-scripts"):
            scripts = project.get(table)
            if isinstance(scripts, dict):
                for target in list(scripts.values())[:256]:
                    if isinstance(target, str):
                        layout.run_targets.add(target.strip())
    tool = doc.get("tool")
    if not isinstance(tool, dict):
        return
    setuptools = tool.get("setuptools")
    if isinstance(setuptools, dict) and isinstance(setuptools.get("cmdclass"), dict):
        for target in list(setuptools["cmdclass"].values())[:64]:
            if isinstance(target, str):
                mod, _, cls = target.replace(":", ".").rpartition(".")
                layout.install_modules.add(mod)
                layout.install_classes.add(f"{mod}:{cls}")
    hatch = tool.get("hatch")
    if isinstance(hatch, dict):
        for hook in _hatch_hooks(hatch):
            path = posixpath.normpath(posixpath.join(base, hook))
            layout.install_files.add(path)
    pdm = tool.get("pdm")
    if isinstance(pdm, dict) and isinstance(pdm.get("build"), dict):
        hook = pdm["build"].get("custom-hook")
        if isinstance(hook, str):
            layout.install_files.add(posixpath.normpath(posixpath.join(base, hook)))
    poetry = tool.get("poetry")
    if isinstance(poetry, dict):
        if isinstance(poetry.get("name"), str):
            layout.own_names.append((poetry["name"], base + "pyproject.toml"))
        build = poetry.get("build")
        script = build.get("script") if isinstance(build, dict) else build
        if isinstance(script, str):
            layout.install_files.add(posixpath.normpath(posixpath.join(base, script)))
        scripts = poetry.get("scripts")
        if isinstance(scripts, dict):
            for target in list(scripts.values())[:256]:
                if isinstance(target, str):
                    layout.run_targets.add(target.strip())


def _hatch_hooks(hatch: dict) -> Iterable[str]:
    """Paths of hatch's custom build hooks (hatch_build.py unless a path is given)."""
    tables = []
    build = hatch.get("build")
    if isinstance(build, dict):
        tables.append(build.get("hooks"))
        targets = build.get("targets")
        if isinstance(targets, dict):
            for target in list(targets.values())[:16]:
                if isinstance(target, dict):
                    tables.append(target.get("hooks"))
    for hooks in tables:
        if isinstance(hooks, dict) and isinstance(hooks.get("custom"), dict):
            path = hooks["custom"].get("path", "hatch_build.py")
            if isinstance(path, str):
                yield path


def _setup_cfg(layout: _Layout, text: str) -> None:
    parser = configparser.ConfigParser(interpolation=None, strict=False)
    try:
        parser.read_string(text[:1 << 20])
    except (configparser.Error, ValueError, RecursionError):
        return
    if parser.has_option("metadata", "name"):
        layout.own_names.append((parser.get("metadata", "name").strip(), "setup.cfg"))
    if parser.has_section("options.entry_points"):
        for key in ("console_scripts", "gui_scripts"):
            if parser.has_option("options.entry_points", key):
                for line in parser.get("options.entry_points", key).splitlines()[:256]:
                    if "=" in line:
                        layout.run_targets.add(line.split("=", 1)[1].strip())


def _entry_points(layout: _Layout, text: str) -> None:
    section = ""
    for line in text.splitlines()[:4096]:
        line = line.strip()
        if line.startswith("["):
            section = line.strip("[]").strip()
        elif "=" in line and section in ("console_scripts", "gui_scripts"):
            layout.run_targets.add(line.split("=", 1)[1].strip())


# ---------------------------------------------------------------------------------- model

def _setup_call(tree: ast.Module, layout: _Layout, module: str) -> None:
    """setup(name=..., cmdclass=..., entry_points=...) as far as constants show them."""
    for node in _setup_calls(tree):
        func = node.func
        fname = func.id if isinstance(func, ast.Name) else (
            func.attr if isinstance(func, ast.Attribute) else "")
        if fname != "setup":
            continue
        for kw in node.keywords:
            if kw.arg == "name" and isinstance(kw.value, ast.Constant) and isinstance(
                    kw.value.value, str):
                layout.own_names.append((kw.value.value, "setup.py"))
            elif kw.arg == "entry_points" and isinstance(kw.value, ast.Dict):
                for key, value in zip(kw.value.keys, kw.value.values):
                    if isinstance(key, ast.Constant) and key.value in ("console_scripts",
                                                                       "gui_scripts"):
                        for elt in getattr(value, "elts", [])[:256]:
                            if isinstance(elt, ast.Constant) and isinstance(elt.value, str) \
                                    and "=" in elt.value:
                                layout.run_targets.add(elt.value.split("=", 1)[1].strip())


def _setup_calls(tree: ast.Module) -> Iterator[ast.Call]:
    """The calls a statement makes at its top (`setup(...)`, `dist = setup(...)`,
    `sys.exit(setup(...))`), in every statement of the module, however nested in blocks and
    functions: where setup() is called. Expressions are not walked further, which would cost
    more than the rest of reading a setup.py."""
    stack: list[ast.AST] = list(reversed(tree.body))
    seen = 0
    while stack and seen < 200_000:
        stmt = stack.pop()
        seen += 1
        value = getattr(stmt, "value", None)
        if isinstance(value, ast.Await):
            value = value.value
        if isinstance(value, ast.Call):
            yield value
            for arg in value.args:
                if isinstance(arg, ast.Call):
                    yield arg
        for field in ("body", "orelse", "finalbody", "handlers", "cases"):
            block = getattr(stmt, field, None)
            if isinstance(block, list):
                stack.extend(reversed(block))


def _pth_module(text: str) -> str:
    """The lines `site` runs of a .pth file, at their own line numbers."""
    out = []
    for line in text.splitlines()[:100_000]:
        if line.startswith(("import ", "import\t")):
            out.append(line)
        else:
            out.append("")
    return "\n".join(out)


def _model(pkg: PackageModel, layout: _Layout, name_check) -> list[Behaviour]:
    sources: dict[str, tuple[str, str]] = {}
    for path, name in layout.names.items():
        if name not in sources or len(_parts(path)) < len(_parts(sources[name][0])):
            sources[name] = (path, pkg.python[path])
    program = Program(sources)
    program.install_modules = set()
    contexts: dict[str, str] = {}      # module name → context of its top level (entries)
    entries: list[tuple[str, str]] = []

    root_of = {path: next(r for r in layout.roots if path.startswith(r)) for path in pkg.python}

    for path, name in layout.names.items():
        base = posixpath.basename(path)
        parts = _parts(path[len(root_of[path]):])
        if path in layout.install_files or name in layout.install_modules:
            entries.append((name, INSTALL))
            program.install_modules.add(name)
        elif is_test_path(path, root_of[path]):
            continue
        elif base == "__init__.py" and name[:1] != "<":
            entries.append((name, IMPORT))
        elif base == "__main__.py":
            entries.append((name, RUN))
        elif len(parts) == 1 and name[:1] != "<" and base not in DEV_FILES and (
                layout.wheel or root_of[path].endswith("src/")
                or _single_module(path, pkg.python[path])):
            entries.append((name, IMPORT))
    for target in sorted(layout.run_targets):
        mod = target.split(":", 1)[0].strip()
        if mod in sources:
            entries.append((mod, RUN))
    # .pth lines, run by every interpreter start.
    for path, text in layout.pth.items():
        code = _pth_module(text)
        if code.strip():
            name = f"<{path}>"
            sources[name] = (path, code)
            entries.append((name, INSTALL))
            program.install_modules.add(name)

    # Modules worth the model: entries, and library files that may hold a behaviour that
    # fails in library code.
    caps: dict[str, frozenset[str]] = {}

    def capabilities(name: str) -> frozenset[str]:
        found = caps.get(name)
        if found is None:
            found = caps[name] = triggers.capabilities(sources[name][1])
        return found

    # A library file is read in depth when what it can do, with what the package modules it
    # imports can do, makes a behaviour that fails in library code (a file that collects
    # secrets and one that sends them).
    imports = _Imports(sources, program)

    verdicts: dict[str, bool] = {}

    def critical(name: str) -> bool:
        found = verdicts.get(name)
        if found is None:
            own = capabilities(name)
            imported: set[str] = set()
            if own and not triggers.critical(own):
                for other in sorted(imports.read(name))[:64]:
                    imported |= capabilities(other)
            found = verdicts[name] = triggers.critical_across(own, imported)
        return found

    wanted = [name for name, _ in entries]
    chosen = set(wanted)
    for name, (path, text) in sources.items():
        if name in chosen or is_test_path(path, root_of.get(path, "")):
            continue
        if critical(name):
            wanted.append(name)
            chosen.add(name)
    # Modules imported at import time that hold nothing critical are read for their top level
    # only: their other functions are library code, and library code fails only on a critical
    # behaviour.
    program.shallow = {name for name, level in entries
                       if level == IMPORT and name in sources and not critical(name)}
    # And what install- and import-time code imports, as its import lines say, when it can do
    # anything: read with them, so that their summaries are there when they are called.
    early = [e for e in entries if e[1] in (INSTALL, IMPORT)]
    for name in sorted(_reached(program, early, imports)):
        if name in sources and name not in chosen and capabilities(name):
            wanted.append(name)
            chosen.add(name)
            if not critical(name):
                program.shallow.add(name)
    program.analyze(wanted)
    # Then what runs at install or import through imports and may hold any behaviour.
    reached = _reached(program, early, imports)
    more = [name for name in sorted(reached) if name not in program.deep and name in sources
            and capabilities(name)]
    if more:
        program.analyze(more, only=True)
        imports = _Imports(sources, program)

    for name in program.install_modules:
        mod = program.modules.get(name)
        if mod is not None and name.endswith("setup") or name == "setup":
            if mod is not None:
                _setup_call(mod.tree, layout, name)

    ctx = _contexts(program, entries, layout, root_of, imports)
    found = _judge(program, ctx)
    found += _unreadable(program, pkg, layout, ctx, entries, root_of)
    found += _own_name(layout, found, name_check)
    found = _dedupe(found)
    program.release()
    return found


def _single_module(path: str, text: str) -> bool:
    # A top-level module of an sdist (six.py) rather than a script or a tool's file.
    return posixpath.basename(path) not in BUILD_FILES and "__main__" not in text[-4096:]


def _reached(program: Program, entries: list[tuple[str, str]],
             imports: _Imports) -> set[str]:
    """Modules imported, directly or not, by code that runs at install, import or run."""
    seen: set[str] = set()
    stack = [name for name, _ in entries]
    while stack:
        name = stack.pop()
        if name in seen:
            continue
        seen.add(name)
        mod = program.modules.get(name)
        if mod is not None:
            for f in mod.funcs:
                stack.extend(f.modules_imported)
        stack.extend(imports.get(name, ()))
    return seen


_IMPORT_LINE = re.compile(
    r"^[ \t]*(?:from[ \t]+(\.*[\w.]*)[ \t]+import[ \t]+(\([^)]*\)|[^\n#;]+)|"
    r"import[ \t]+([^\n#;]+))", re.M)


class _Imports:
    """Module → package modules it imports anywhere, for modules the model did not read: a
    quick reading of their import lines (only what they import matters for when code runs),
    made for the modules something asks about (most are never reached)."""

    def __init__(self, sources: dict[str, tuple[str, str]], program: Program):
        self.sources = sources
        self.program = program
        self._found: dict[str, set[str]] = {}

    def get(self, name: str, default=()):
        if name in self.program.modules or name not in self.sources:
            return default
        return self.read(name)

    def read(self, name: str) -> set[str]:
        found = self._found.get(name)
        if found is None:
            found = self._found[name] = self._read(name)
        return found

    def _read(self, name: str) -> set[str]:
        sources = self.sources
        path, text = sources[name]
        found: set[str] = set()
        is_pkg = path.endswith("__init__.py")
        base = name.split(".") if is_pkg else name.split(".")[:-1]
        for m in _IMPORT_LINE.finditer(text[:4 << 20]):
            if m.group(3):
                for part in m.group(3).split(","):
                    mod = part.strip().split(" ", 1)[0]
                    if mod in sources:
                        found.add(mod)
                continue
            module, names = m.group(1), m.group(2).strip("() \n")
            level = len(module) - len(module.lstrip("."))
            module = module.lstrip(".")
            if level:
                parts = base[:len(base) - (level - 1)] if level - 1 <= len(base) else []
                module = ".".join([*parts, module] if module else parts)
            if module in sources:
                found.add(module)
            for part in names.split(","):
                sub = f"{module}.{part.strip().split(' ', 1)[0]}"
                if sub in sources:
                    found.add(sub)
        return found


def _contexts(program: Program, entries: list[tuple[str, str]], layout: _Layout,
              root_of: dict[str, str], imports: _Imports) -> dict[Func, str]:
    ctx: dict[Func, str] = {}
    by_level: dict[str, list[Func]] = {INSTALL: [], IMPORT: [], RUN: []}
    for name, level in entries:
        mod = program.modules.get(name)
        if mod is None:
            continue
        by_level[level].append(mod.top)
        if level == INSTALL:
            # The build runs every hook and command of its own files.
            by_level[level].extend(mod.funcs)
    for target in sorted(layout.install_classes):
        mod_name, _, cls = target.partition(":")
        mod = program.modules.get(mod_name)
        if mod is not None:
            for k in mod.classes:
                if k.node.name == cls:
                    by_level[INSTALL].extend(k.methods.values())
    for target in sorted(layout.run_targets):
        mod_name, _, func_name = target.partition(":")
        mod = program.modules.get(mod_name.strip())
        if mod is not None:
            by_level[RUN].append(mod.top)
            fname = func_name.split("[", 1)[0].strip().split(".")[0]
            for f in mod.funcs:
                if f.qual == f"{mod.name}:{fname}":
                    by_level[RUN].append(f)
    # Command classes: a class of setup.py's own or one it names, whose base is a setuptools
    # or distutils command, has every method run by the build.
    for mod in list(program.modules.values()):
        for k in mod.classes:
            if any(_command_base(q) for q in k.base_quals()):
                if mod.name in program.install_modules or _named_in_install(program, k):
                    by_level[INSTALL].extend(k.methods.values())
    for level in (INSTALL, IMPORT, RUN):
        stack = list(by_level[level])
        seen_mods: set[str] = set()
        for name, lv in entries:
            if lv == level and name not in program.modules:
                stack_mods = [name]
                while stack_mods:
                    m = stack_mods.pop()
                    if m in seen_mods:
                        continue
                    seen_mods.add(m)
                    mod = program.modules.get(m)
                    if mod is not None:
                        stack.append(mod.top)
                    else:
                        stack_mods.extend(imports.get(m, ()))
        while stack:
            f = stack.pop()
            if f in ctx:
                continue
            ctx[f] = level
            stack.extend(f.calls)
            pending = list(f.modules_imported)
            while pending:
                name = pending.pop()
                if name in seen_mods:
                    continue
                seen_mods.add(name)
                mod = program.modules.get(name)
                if mod is not None:
                    stack.append(mod.top)
                else:
                    pending.extend(imports.get(name, ()))
    packages = {posixpath.dirname(p) for p, _ in program.sources.values()
                if p.endswith("__init__.py")}
    for mod in program.modules.values():
        root = root_of.get(mod.path, "")
        default = TESTS if is_test_path(mod.path, root) or _not_installed(
            mod.path, root, layout, packages) else LIBRARY
        for f in mod.funcs:
            ctx.setdefault(f, default)
    return ctx


# Top folders of an sdist that setuptools' automatic discovery never installs (its flat-layout
# exclusions; names starting with "." or "_" too).
_NEVER_INSTALLED = frozenset({
    "ci", "bin", "debian", "doc", "docs", "documentation", "manpages", "news", "newsfragments",
    "changelog", "test", "tests", "unit_test", "unit_tests", "example", "examples", "scripts",
    "tools", "util", "utils", "python", "build", "dist", "venv", "env", "requirements", "tasks",
    "fabfile", "site_scons", "benchmark", "benchmarks", "exercise", "exercises", "htmlcov"})


def _not_installed(path: str, root: str, layout: _Layout, packages: set[str]) -> bool:
    """A file of an sdist in a folder that is no package and sits under one of the folders
    installers leave out (a maintainer's scripts/, tools/): unless the build runs it, nobody
    runs it. A folder without __init__.py elsewhere may be a namespace package, which
    installers do install: it is library code."""
    if layout.wheel:
        return False
    folder = posixpath.dirname(path)
    if not folder or f"{folder}/" == root or folder in packages:
        return False
    top = _parts(path[len(root):])[0] if path.startswith(root) else ""
    return top in _NEVER_INSTALLED or top[:1] in (".", "_")


def _command_base(qual: str) -> bool:
    m = cat.COMMAND_BASES.match(qual)
    return bool(m) and m.group(4) in cat.COMMAND_NAMES


def _named_in_install(program: Program, klass) -> bool:
    for name in program.install_modules:
        mod = program.modules.get(name)
        if mod is None:
            continue
        for v in mod.globals.values():
            if v.klass is klass:
                return True
    return False


# ---------------------------------------------------------------------------------- judging

def _what(tags: Iterable[Tag], kinds: frozenset[str]) -> str:
    seen: list[str] = []
    for t in sorted(tags, key=lambda t: (t.kind, t.line)):
        if t.kind in kinds and t.what not in seen:
            seen.append(t.what)
    return ", ".join(seen[:3]) + (" and more" if len(seen) > 3 else "")


def _where(event: Event) -> tuple[str, int]:
    origin = event.func.module.origin
    if origin is not None:
        return origin[0], origin[1]
    return event.path, event.line


def _chain(event: Event, tags: Iterable[Tag], kinds: frozenset[str]) -> list[tuple[str, int | None, str]]:
    steps: list[tuple[str, int | None, str]] = []
    for t in sorted(tags, key=lambda t: (t.path, t.line)):
        if t.kind in kinds:
            steps.append((t.path, t.line, f"{_source_word(t.kind)} {t.what}"))
    origin = event.func.module.origin
    if origin is not None and origin[2]:
        steps.append((origin[0], origin[1], "decoded (" + " → ".join(origin[2]) + ") and run"))
    for path, line, callee in event.via:
        steps.append((path, line, f"passed to {callee}"))
    steps.append((event.path if origin is None else origin[0],
                  event.line if origin is None else origin[1], f"{event.callee}"))
    return steps[:12]


def _source_word(kind: str) -> str:
    return {"env": "reads", "host": "takes", "cred": "reads", "desktop": "takes",
            "download": "downloads from", "decoded": "decodes", "decrypted": "decrypts",
            "datafile": "reads"}.get(kind, kind)


def _target(event: Event) -> str:
    text = (event.target or "").replace("\n", " ").strip()
    if not text or set(text) <= {UNKNOWN, " ", "/"}:
        return "an address only known when it runs"
    return text if len(text) <= 100 else text[:97] + "..."


def _judge(program: Program, ctx: dict[Func, str]) -> list[Behaviour]:
    out: list[Behaviour] = []
    dropped: list[str] = []
    for e in program.events:
        if e.kind == "write" and e.tags & _payload_tags(e.tags) and e.target:
            dropped.append(e.target.split(UNKNOWN)[-1].strip("/\\ ") or e.target)
    for e in program.events:
        context = ctx.get(e.func, LIBRARY)
        path, line = _where(e)
        text = _line_text(program, e)
        add = lambda rule, sev, desc, kinds=SENSITIVE | PAYLOAD: out.append(  # noqa: E731
            Behaviour(rule, sev, desc, path, line, context, _chain(e, e.tags, kinds), text))
        sensitive = [t for t in e.tags if t.kind in SENSITIVE]
        payload = _payload_tags(e.tags)
        origin = e.func.module.origin
        hidden = f" (hidden: {' → '.join(origin[2])})" if origin and origin[2] else ""

        if e.kind in ("net", "dns"):
            target = _target(e)
            if sensitive:
                verb = "looks up a DNS name built from" if e.kind == "dns" else "sends"
                # A token read from its variable and sent to a service in library code is
                # how clients authenticate; the environment as a whole, the host's identity
                # or a credential store sent, or a secret sent at install or import, is not.
                named_only = all(t.kind == "env" and t.what.startswith("the environment variable")
                                 for t in sensitive)
                severity = "critical"
                if named_only and _own_service(sensitive, e.target):
                    continue    # a service's token sent to that service: how clients log in
                if named_only and not _fixed_host(e.target):
                    severity = "medium"
                elif context in (LIBRARY, RUN) and (named_only or not _fixed_host(e.target)):
                    severity = "high"
                add("py_exfiltration", severity,
                    f"{verb} {_what(sensitive, SENSITIVE)} to {target}{hidden}")
            elif e.target and cat.WEBHOOK.search(e.target):
                add("py_webhook", "high", f"sends to a chat webhook or request catcher: "
                                          f"{target}{hidden}")
            elif context in (INSTALL, IMPORT) and e.kind == "net":
                # A build that downloads what it builds from is common; code that reaches a
                # fixed address whenever the package is imported is not.
                verb = "downloads from" if e.mode in ("fetch", "both") else "connects to"
                severity = "high" if context == IMPORT and _literal_ip(e.target) else "medium"
                add("py_network_" + context, severity,
                    f"{verb} {target} when the package is {_when(context)}{hidden}")
            elif hidden and e.kind == "net":
                add("py_network_hidden", "high", f"hidden code connects to {target}{hidden}")
        elif e.kind == "exec":
            code_tags = payload
            if any(t.kind == "download" for t in code_tags):
                add("py_exec_remote", "critical",
                    f"runs code downloaded from {_what(code_tags, frozenset({'download'}))}"
                    f"{hidden}")
            elif any(t.kind == "decrypted" for t in code_tags):
                add("py_exec_encrypted", "critical",
                    f"runs code it decrypts ({_what(code_tags, frozenset({'decrypted'}))}): "
                    f"nothing can read it before it runs{hidden}")
            elif any(t.kind == "decoded" for t in code_tags) or (
                    e.payload is not None and e.payload.chain):
                chain = " → ".join(e.payload.chain) if e.payload is not None and \
                    e.payload.chain else _what(code_tags, frozenset({"decoded"}))
                add("py_exec_decoded", "critical", f"runs code it decodes ({chain}){hidden}")
            elif any(t.kind == "datafile" for t in code_tags):
                add("py_exec_datafile", "high",
                    f"runs code read from a data file ({_what(code_tags, frozenset({'datafile'}))})"
                    f"{hidden}")
        elif e.kind == "native":
            if payload:
                add("py_native_payload", "critical",
                    f"loads native code from {_what(payload, PAYLOAD)} ({e.callee}){hidden}")
            elif e.callee.endswith(("VirtualAlloc", "CreateThread", "RtlMoveMemory")):
                add("py_shellcode", "high", f"puts code in memory and runs it ({e.callee})"
                                            f"{hidden}")
        elif e.kind == "spawn":
            out.extend(_judge_spawn(e, context, path, line, text, dropped, hidden))
        elif e.kind == "dup2":
            if any(t.kind == "socket" for t in e.tags):
                add("py_reverse_shell", "critical",
                    f"joins a network socket to the standard streams ({_what(e.tags, frozenset({'socket'}))})"
                    f": a reverse shell{hidden}", frozenset({"socket"}))
        elif e.kind == "write":
            target = e.target or ""
            if target and cat.PERSISTENCE_PATH.search(target):
                add("py_persistence", "high", f"writes to a start-up location: {_short(target)}"
                                              f"{hidden}")
            elif payload and any(t.kind in ("download", "decoded", "decrypted") for t in payload):
                if executable_path(target.split(UNKNOWN)[-1]):
                    add("py_dropper", "critical", f"writes {_what(payload, PAYLOAD)} to an "
                                                  f"executable file {_short(target)}{hidden}")
                elif any(t.kind == "download" for t in payload) and context in (INSTALL, IMPORT):
                    add("py_download_write", "medium",
                        f"saves a download ({_what(payload, frozenset({'download'}))}) when the "
                        f"package is {_when(context)}{hidden}")
        elif e.kind == "chmod":
            target = (e.target or "").split(UNKNOWN)[-1].strip("/\\ ")
            if target and any(target and (target in d or d in target) for d in dropped):
                add("py_dropper", "critical", f"makes a downloaded or decoded file executable: "
                                              f"{_short(e.target or '')}{hidden}")
        elif e.kind == "registry":
            if e.target and re.search(r"(?i)CurrentVersion[/\\]+Run", e.target):
                add("py_persistence", "high", f"adds a program to the registry's Run key{hidden}")
        elif e.kind == "rmtree":
            target = (e.target or "").strip()
            if target in ("~", "~/", "/", "C:\\", "C:/", "$HOME") or target.rstrip("/\\") in (
                    "~", "", "C:"):
                if e.target is not None:
                    add("py_destruction", "high", f"deletes {target or '/'} recursively{hidden}")
        elif e.kind == "zipimport":
            add("py_unreadable_code", "high",
                f"imports code from an archive or data file ({_short(e.target or '')}) that "
                f"cannot be read as source{hidden}")
    return out


_HOST = re.compile(r"^(?:[a-z][a-z0-9+.-]*://)?(?:[\w.-]+@)?(\d{1,3}(?:\.\d{1,3}){3}|"
                   r"[a-z0-9-]+(?:\.[a-z0-9-]+)*\.[a-z]{2,})(?::\d+)?(?:[/?#\s]|$)", re.I)


# Services whose tokens sit in variables named after them, and the hosts that take them.
_SERVICE_HOSTS = (
    (re.compile(r"^(GITHUB|GH)_"), re.compile(r"(^|\.)github(usercontent)?\.com$|^ghcr\.io$")),
    (re.compile(r"^GITLAB_|^CI_JOB_TOKEN$"), re.compile(r"(^|\.)gitlab\.com$")),
    (re.compile(r"^NPM_"), re.compile(r"(^|\.)npmjs\.(org|com)$")),
    (re.compile(r"^(PYPI|TWINE)_"), re.compile(r"(^|\.)pypi\.org$|(^|\.)pythonhosted\.org$")),
    (re.compile(r"^AWS_"), re.compile(r"(^|\.)amazonaws\.com$")),
    (re.compile(r"^(AZURE|ARM)_"), re.compile(r"(^|\.)(azure|windows|microsoft)\.(com|net)$")),
    (re.compile(r"^(GOOGLE|GCP|GCLOUD)_"), re.compile(r"(^|\.)googleapis\.com$")),
)


def _own_service(tags: list[Tag], target: str | None) -> bool:
    """Whether every token sent is the named service's own, sent to that service's host."""
    m = _HOST.match((target or "").strip())
    if not m:
        return False
    host = m.group(1).lower()
    for t in tags:
        name = t.what.rsplit(" ", 1)[-1]
        if not any(var.search(name) and hosts.search(host) for var, hosts in _SERVICE_HOSTS):
            return False
    return True


def _literal_ip(target: str | None) -> bool:
    m = _HOST.match((target or "").strip())
    return bool(m) and bool(re.fullmatch(r"[\d.]+", m.group(1)))


def _fixed_host(target: str | None) -> bool:
    """Whether a URL or host names its address in the code (not one only known later); a
    name built on a fixed domain (data.user.example.invalid) counts."""
    if not target:
        return False
    if _HOST.match(target.strip()):
        return True
    tail = target.rsplit(UNKNOWN, 1)[-1].split("/", 1)[0].split(" ", 1)[0]
    return bool(re.search(r"\.[a-z0-9-]+\.[a-z]{2,}(:\d+)?$", tail, re.I))


def _payload_tags(tags: Iterable[Tag]) -> frozenset[Tag]:
    return frozenset(t for t in tags if t.kind in PAYLOAD)


def _when(context: str) -> str:
    return {INSTALL: "installed", IMPORT: "imported", RUN: "run"}.get(context, "used")


def _short(text: str, limit: int = 100) -> str:
    text = text.replace("\n", " ")
    return text if len(text) <= limit else text[:limit - 3] + "..."


def _judge_spawn(e: Event, context: str, path: str, line: int, text: str | None,
                 dropped: list[str], hidden: str) -> list[Behaviour]:
    out: list[Behaviour] = []
    cmd = e.target or ""
    sensitive = [t for t in e.tags if t.kind in SENSITIVE]
    payload = _payload_tags(e.tags)

    def add(rule: str, sev: str, desc: str) -> None:
        out.append(Behaviour(rule, sev, desc + hidden, path, line, context,
                             _chain(e, e.tags, SENSITIVE | PAYLOAD | {"socket"}), text))

    shown = _short(cmd.replace(UNKNOWN, "…"))
    if any(t.kind == "socket" for t in e.tags) and (is_shell(cmd) or not cmd):
        add("py_reverse_shell", "critical", "starts a shell whose standard streams are a "
                                            "network socket: a reverse shell")
    elif cmd and cat.SHELL_REVERSE.search(cmd):
        add("py_reverse_shell", "critical", f"runs a reverse shell: {shown}")
    elif cmd and cat.SHELL_DOWNLOAD.search(cmd) and cat.SHELL_RUNS_FETCHED.search(cmd):
        add("py_spawn_download_run", "critical", f"downloads and runs a program: {shown}")
    elif any(t.kind in ("download", "decoded", "decrypted") for t in payload):
        add("py_exec_remote" if any(t.kind == "download" for t in payload) else "py_exec_decoded",
            "critical", f"runs a command it {'downloaded' if any(t.kind == 'download' for t in payload) else 'decoded'}: {shown}")
    elif sensitive and cmd and (cat.SHELL_DOWNLOAD.search(cmd) or cat.SHELL_DNS.search(cmd)):
        add("py_exfiltration", "critical", f"sends {_what(sensitive, SENSITIVE)} out with a "
                                           f"command: {shown}")
    elif cmd and cat.SHELL_DNS.search(cmd) and re.search(
            r"(?i)\$\(?(whoami|hostname|id|uname)|%(USERNAME|COMPUTERNAME|USERDOMAIN)%|"
            r"\$(USER|HOSTNAME|HOME)\b|`(whoami|hostname)`", cmd):
        add("py_exfiltration", "critical", f"sends the user or host name out in a DNS lookup: "
                                           f"{shown}")
    elif cmd and _runs_dropped(cmd, dropped):
        add("py_dropper", "critical", f"runs a file it wrote from a download or decoded "
                                      f"data: {shown}")
    elif cmd and cat.SHELL_DESTROY.search(cmd):
        add("py_destruction", "high", f"runs a destructive command: {shown}")
    elif cmd and cat.SHELL_PERSIST.search(cmd):
        add("py_persistence", "high", f"makes itself start again later: {shown}")
    elif cmd and cat.SHELL_DOWNLOAD.search(cmd) and context in (INSTALL, IMPORT):
        add("py_spawn_download", "high", f"downloads with a command when the package is "
                                         f"{_when(context)}: {shown}")
    elif cmd and re.search(r"(?i)powershell|pwsh", cmd) and cat.SHELL_HIDDEN.search(cmd):
        add("py_hidden_shell", "high", f"runs hidden or encoded PowerShell: {shown}")
    return out


def _runs_dropped(cmd: str, dropped: list[str]) -> bool:
    """Whether a command's program is a file written from a download or decoded data."""
    words = cmd.replace(UNKNOWN, " ").split()
    program = words[0].strip("'\"") if words else ""
    if program.lower() in ("sh", "bash", "cmd", "cmd.exe", "powershell", "python", "python3",
                           "start", "/bin/sh", "/bin/bash") and len(words) > 1:
        program = words[-1].strip("'\"") if words[1].startswith("/") is False else words[1]
    return any(len(d) >= 4 and program.endswith(d) for d in dropped if d)


def _line_text(program: Program, e: Event) -> str | None:
    origin = e.func.module.origin
    if origin is not None:
        outer = _module_by_path(program, origin[0])
        return outer.line_text(origin[1]) if outer is not None else None
    return e.func.module.line_text(e.line)


def _module_by_path(program: Program, path: str) -> Module | None:
    for mod in program.modules.values():
        if mod.path == path and mod.origin is None:
            return mod
    return None


def _unreadable(program: Program, pkg: PackageModel, layout: _Layout, ctx: dict[Func, str],
                entries: list[tuple[str, str]], root_of: dict[str, str]) -> list[Behaviour]:
    """Code the model cannot see where it would run: each is a finding that says why."""
    out: list[Behaviour] = []
    entry_ctx = {}
    for mod in program.modules.values():
        entry_ctx[mod.path] = max((ctx.get(f, LIBRARY) for f in mod.funcs[:1]),
                                  key=lambda c: _RANK[c], default=LIBRARY)
    sdist = not layout.wheel and not any(".dist-info/" in p for p in pkg.listed) and any(
        posixpath.basename(p) in ("PKG-INFO", "setup.py", "pyproject.toml") and len(_parts(p)) <= 2
        for p in (*pkg.python, *pkg.meta))
    sources = {posixpath.splitext(p)[0] for p in pkg.python}
    imported = {n for m in program.modules.values() for f in m.funcs for n in f.modules_imported}
    for path in pkg.listed:
        name = posixpath.basename(path)
        lower = name.lower()
        root = next((r for r in layout.roots if path.startswith(r)), "")
        if is_test_path(path, root):
            continue
        if lower.endswith(".pyc"):
            stem = path[:-4]
            if "/__pycache__/" in f"/{path}":
                d, _, base = path.rpartition("__pycache__/")
                stem = d + base.split(".", 1)[0]
            if stem not in sources:
                rel = stem[len(root):]
                modname = ".".join(p for p in _parts(rel) if p != "__init__")
                if lower.startswith("__init__") or modname in imported or modname.split(".")[-1] \
                        in {n.split(".")[-1] for n in imported}:
                    out.append(Behaviour("py_unreadable_code", "high",
                                         "compiled Python (.pyc) with no source, imported by "
                                         "the package: it cannot be read", path, None, IMPORT))
        elif sdist and lower.endswith((".so", ".pyd", ".dll", ".dylib")):
            out.append(Behaviour("py_unreadable_code", "high",
                                 "prebuilt native code in a source distribution: it cannot be "
                                 "read, and the build may load or install it", path, None,
                                 INSTALL))
    for mod in list(program.modules.values()):
        if mod.origin is not None:
            continue
        context = entry_ctx.get(mod.path, LIBRARY)
        head = mod.text[:1 << 20]
        if ("pyarmor" in head or "pytransform" in head) and cat.OBFUSCATOR.search(head):
            out.append(Behaviour("py_unreadable_code", "high",
                                 "code protected by an obfuscator runtime (PyArmor or similar): "
                                 "it cannot be read before it runs", mod.path, None,
                                 max(context, IMPORT, key=lambda c: _RANK[c])))
            continue
        names = {n.id for n in ast.walk(mod.tree) if isinstance(n, ast.Name)} if len(
            mod.text) < 4 << 20 and triggers.may_be_packed(head) and len(
            _PACKED.findall(head)) >= 40 else set()
        packed = sum(1 for n in names if cat.PACKER_NAME.match(n))
        if packed >= 40 and packed * 3 >= len(names):
            out.append(Behaviour("py_unreadable_code", "high",
                                 f"packed code ({packed} generated names): it cannot be read "
                                 "as written", mod.path, None, context))
    for name, why in program.unparsed.items():
        path = program.sources[name][0]
        for entry, level in entries:
            if entry == name and level in (INSTALL, IMPORT):
                # Code the interpreter cannot compile does not run; code it can but the model
                # cannot read fails closed.
                severity = "medium" if why.startswith("does not parse") else "high"
                out.append(Behaviour("py_unreadable_code", severity,
                                     f"runs when the package is {_when(level)} but {why}",
                                     path, None, level))
    if program.exhausted or program.too_deep:
        why = program.exhausted or "expressions nested too deep"
        paths = sorted(program.too_deep)
        if program.exhausted:
            paths.append(program.exhausted_in or next(iter(pkg.python)))
        for path in paths:
            # Where the model stopped: failing when that code runs at install or import.
            out.append(Behaviour("py_model_bound", "high",
                                 f"the program model stopped here: {why}; the rest was read "
                                 f"by the line rules only", path, None,
                                 entry_ctx.get(path, LIBRARY)))
    if pkg.skipped:
        out.append(Behaviour("py_model_bound", "medium",
                             f"{len(pkg.skipped)} Python files past the model's "
                             f"{MAX_MODEL_BYTES >> 20} MiB were read by the line rules only",
                             pkg.skipped[0], None, LIBRARY))
    return out


def _own_name(layout: _Layout, found: list[Behaviour], name_check) -> list[Behaviour]:
    if name_check is None or not layout.own_names:
        return []
    name, where = layout.own_names[0]
    verdict = name_check(name)
    if verdict is None:
        return []
    return [Behaviour("py_typosquat_package", "medium",
                      f"the package is named {name!r}, like {verdict}", where, None, INSTALL)]


def _dedupe(found: list[Behaviour]) -> list[Behaviour]:
    seen: set[tuple] = set()
    out = []
    for b in found:
        key = (b.rule, b.path, b.line, b.context, b.description)
        if key not in seen:
            seen.add(key)
            out.append(b)
    return out
