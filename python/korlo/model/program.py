"""A package's Python code read as the interpreter runs it: modules parsed with `ast`, names
resolved through imports, aliases, getattr, __import__ and builtins, constants folded, values
followed from sources to sinks across assignments, calls, returns, class attributes and
modules. Nothing here runs any of the code it reads.

The analysis is flow-insensitive for taint (what a name may hold anywhere in its function)
and in statement order for constants (the last value assigned before a use). Functions get
summaries (which parameters reach a sink, which reach the return value, which sources the
return value holds), computed to a bounded fixpoint, so a flow through helpers in other
modules is seen at the call that starts it.
"""

from __future__ import annotations

import ast
import bisect
import dataclasses
import re
import warnings
from collections.abc import Iterator
from dataclasses import dataclass, field

from korlo.model import catalog as cat
from korlo.model.fold import Budget, Const, Folder
from korlo.model.triggers import token_lines

# Bounds of one package's model. Hitting one is reported where it matters.
MAX_MODULES = 4000
MAX_NESTED = 64            # code strings read in turn (decoded payloads, python -c texts)
MAX_NESTED_DEPTH = 3
MAX_NESTED_CHARS = 1 << 20
MAX_TAGS = 12              # sources remembered per value
MAX_HINT = 2048            # characters of a value's approximate text
STEP_LIMIT = 2_000_000     # expression nodes evaluated in all, plus:
STEPS_PER_BYTE = 4         # per byte of the package's Python
LAZY_BYTES = 2 << 20       # source of modules read only because deep code calls into them
ROUNDS = 3                 # passes at most while summaries change

UNKNOWN = "\u2026"         # stands for an unknown part of a value's text


@dataclass(frozen=True, slots=True)
class Tag:
    """Where a value came from: a source of the user's data, or a parameter of a function."""

    kind: str        # env, host, cred, desktop, download, decoded, decrypted, datafile,
    #                  socket, param
    what: str        # as shown: "os.environ", "~/.ssh/id_rsa", "http://..."
    path: str
    line: int
    param: int = -1


SENSITIVE = frozenset({"env", "host", "cred", "desktop"})
PAYLOAD = frozenset({"download", "decoded", "decrypted", "datafile"})


@dataclass(frozen=True, slots=True)
class V:
    """What an expression may be."""

    qual: str | None = None          # the module-level object it denotes
    inst: str | None = None          # an instance made by this qualified callable
    const: Const | None = None
    tags: frozenset[Tag] = frozenset()
    func: Func | None = None         # a function of the package
    klass: Klass | None = None       # a class of the package (or an instance: obj)
    obj: bool = False                # an instance of `klass`
    hint: str | None = None          # the text of the value with unknown parts as UNKNOWN


EMPTY = V()


def _join_tags(*sets: frozenset[Tag]) -> frozenset[Tag]:
    out: set[Tag] = set()
    for s in sets:
        if s:
            out |= s
    if len(out) > MAX_TAGS:
        # Keep the sources first, then the parameters: what a finding names.
        ordered = sorted(out, key=lambda t: (t.kind in ("param", "decoding"), t.kind, t.line))
        out = set(ordered[:MAX_TAGS])
    return frozenset(out)


def join(a: V, b: V) -> V:
    if a is EMPTY:
        return b
    if b is EMPTY:
        return a
    return V(qual=b.qual or a.qual, inst=b.inst or a.inst, const=b.const,
             tags=_join_tags(a.tags, b.tags), func=b.func or a.func,
             klass=b.klass or a.klass, obj=b.obj or a.obj, hint=b.hint)


def text_of(v: V) -> str | None:
    """The value's text, exact or approximate, for matching URLs, paths and commands."""
    c = v.const
    if c is not None:
        val = c.value
        if isinstance(val, str):
            return val[:MAX_HINT * 4]
        if isinstance(val, (bytes, bytearray)):
            return bytes(val[:MAX_HINT * 4]).decode("latin-1")
        if isinstance(val, tuple):
            parts = [p.decode("latin-1") if isinstance(p, (bytes, bytearray)) else str(p)
                     for p in val[:64] if isinstance(p, (str, bytes, bytearray, int))]
            return " ".join(parts)[:MAX_HINT * 4]
    return v.hint


@dataclass(slots=True)
class Event:
    """A call that does something an installer cares about."""

    kind: str                      # net, dns, exec, native, spawn, write, chmod, registry,
    #                                rmtree, dup2, unreadable
    callee: str
    func: Func
    path: str
    line: int
    tags: frozenset[Tag]
    target: str | None = None      # URL, host, command line, file path (exact or approximate)
    payload: Const | None = None   # the code or data given, when known
    mode: str = ""                 # for net: send, fetch, both, dns; for spawn: shell, argv
    via: tuple[tuple[str, int, str], ...] = ()


@dataclass(slots=True)
class Summary:
    ret: V = EMPTY
    ret_params: frozenset[int] = frozenset()
    ret_decodes: frozenset[int] = frozenset()     # parameters the return value decodes
    # parameter index → (kind, callee, mode, path, line, target) of sinks it reaches
    param_sinks: dict[int, tuple[tuple[str, str, str, str, int, str | None], ...]] = \
        field(default_factory=dict)

    def key(self) -> tuple:
        return (self.ret.tags, self.ret.qual, self.ret.inst, self.ret_params, self.ret_decodes,
                tuple(sorted((k, len(v)) for k, v in self.param_sinks.items())))


class Klass:
    def __init__(self, module: Module, node: ast.ClassDef, qual: str):
        self.module = module
        self.node = node
        self.qual = qual
        self.bases: list[V] = []
        self.methods: dict[str, Func] = {}
        self.attrs: dict[str, V] = {}

    def method(self, name: str, depth: int = 0) -> Func | None:
        found = self.methods.get(name)
        if found is not None or depth > 16:
            return found
        for base in self.bases:
            if base.klass is not None and base.klass is not self:
                found = base.klass.method(name, depth + 1)
                if found is not None:
                    return found
        return None

    def base_quals(self, depth: int = 0) -> Iterator[str]:
        for base in self.bases:
            if base.qual:
                yield base.qual
            if base.klass is not None and base.klass is not self and depth < 16:
                yield from base.klass.base_quals(depth + 1)


class Func:
    """A function, a method, a lambda, or a module's (or class body's) top level."""

    _segment: str

    def __init__(self, module: Module, node: ast.AST, qual: str, parent: Func | None,
                 klass: Klass | None = None):
        self.module = module
        self.node = node
        self.qual = qual
        self.parent = parent
        self.klass = klass
        self.env: dict[str, V] = {}
        self.globals_declared: set[str] = set()
        self.summary = Summary()
        self.calls: set[Func] = set()
        self.modules_imported: set[str] = set()
        self.params: list[str] = []
        self.param_tags: frozenset[Tag] = frozenset()   # what a runner passes it
        self.read_round = -1      # the pass in which a call last read its summary
        self.line = getattr(node, "lineno", 1)
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.Lambda)):
            a = node.args
            self.params = [p.arg for p in (*a.posonlyargs, *a.args)]
            if a.vararg:
                self.params.append(a.vararg.arg)
            self.params += [p.arg for p in a.kwonlyargs]
            if a.kwarg:
                self.params.append(a.kwarg.arg)

    @property
    def is_module(self) -> bool:
        return isinstance(self.node, ast.Module)

    @property
    def body(self) -> list[ast.stmt]:
        node = self.node
        if isinstance(node, ast.Lambda):
            return [ast.Expr(node.body, lineno=node.lineno, col_offset=0)]
        return getattr(node, "body", [])

    def __repr__(self) -> str:
        return f"<Func {self.qual}>"


class Module:
    def __init__(self, name: str, path: str, text: str, tree: ast.Module, is_package: bool,
                 origin: tuple[str, int, tuple[str, ...]] | None = None, depth: int = 0):
        self.name = name
        self.path = path
        self.text = text
        self.tree = tree
        self.is_package = is_package
        self.origin = origin      # for code read from a string: (file, line, decoding chain)
        self.depth = depth
        self.top = Func(self, tree, f"{name}:<module>", None)
        self.globals = self.top.env
        self.star: list[str] = []
        self.funcs: list[Func] = [self.top]
        self.classes: list[Klass] = []
        self.ran = False
        self.running = False
        self.docstring = ast.get_docstring(tree, clean=False)
        self._lines: list[str] | None = None

    def line_text(self, line: int) -> str:
        if self._lines is None:
            # The tokenizer's line breaks: \r\n, \r and \n, nothing else.
            self._lines = re.split(r"\r\n|\r|\n", self.text)
        if 0 < line <= len(self._lines):
            return self._lines[line - 1]
        return ""


def parse(text: str, path: str) -> ast.Module | None | str:
    """The module's tree; None when the interpreter would not compile it either; or why the
    model could not read what the interpreter may well run (nesting past what `ast` builds)."""
    try:
        # Warnings of the compiler (an invalid escape in a string) are the package's
        # business, not the reader's: never shown, never turned into errors by -W error.
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return ast.parse(text, path)
    except (SyntaxError, ValueError, OverflowError):
        return None
    except (RecursionError, MemoryError):
        return "is nested too deep for the model to read"


class Program:
    """The modules of one package and what their code does."""

    def __init__(self, sources: dict[str, tuple[str, str]], budget: Budget | None = None):
        # module name → (file path, text); parsed when first needed
        self.sources = sources
        self.modules: dict[str, Module] = {}
        self.unparsed: dict[str, str] = {}    # module name → why it could not be read
        self.budget = budget or Budget()
        self.steps = 0
        self.exhausted: str | None = None
        self.events: list[Event] = []
        self.collecting = False
        self.nested = 0
        self.too_deep: set[str] = set()
        self._event_keys: dict[tuple, Event] = {}
        self.classes_by_qual: dict[str, Klass] = {}
        # Functions whose class arguments are handed to a runner that calls their methods
        # (setup()'s cmdclass, in code that runs at install).
        self.install_modules: set[str] = set()
        # Modules read in depth (every function evaluated each round); others are read for
        # their names only, and their functions evaluated when deep code calls them.
        self.deep: set[str] = set()
        self._round = 0
        self._evaluated: dict[Func, int] = {}
        self._demand_depth = 0
        self._worth: dict[Func, bool] = {}
        # Set when a summary grows after a call has read it in this pass: then another pass.
        self.stale = False
        self._only: set[str] | None = None
        # Modules read in depth only for their top level (see _pass).
        self.shallow: set[str] = set()
        self._imported_now: set[str] = set()
        self.lazy_bytes = 0
        # Linear in the code read: a fixed allowance and so many expressions per byte.
        self.step_limit = STEP_LIMIT + STEPS_PER_BYTE * sum(len(t) for _, t in sources.values())
        self.exhausted_in: str | None = None
        self._current: str | None = None

    def reach_classes(self, func: Func) -> bool:
        return func.module.name in self.install_modules

    # ------------------------------------------------------------------ modules

    def has_module(self, name: str) -> bool:
        return name in self.sources or name in self.modules

    def module(self, name: str) -> Module | None:
        found = self.modules.get(name)
        if found is not None or name in self.unparsed:
            return found
        source = self.sources.get(name)
        if source is None:
            return None
        if len(self.modules) >= MAX_MODULES:
            self.exhausted = self.exhausted or f"more than {MAX_MODULES} modules"
            return None
        path, text = source
        tree = parse(text, path)
        if tree is None or isinstance(tree, str):
            self.unparsed[name] = tree or "does not parse as Python 3"
            return None
        is_package = path.endswith("__init__.py")
        mod = self.modules[name] = Module(name, path, text, tree, is_package)
        return mod

    def nested_module(self, code: str, outer: Func, line: int, chain: tuple[str, ...]
                      ) -> Module | None:
        """Code given as a string to exec or to python -c, read in its turn."""
        depth = outer.module.depth + 1
        if depth > MAX_NESTED_DEPTH or self.nested >= MAX_NESTED or len(code) > MAX_NESTED_CHARS:
            return None
        tree = parse(code, outer.module.path)
        if not isinstance(tree, ast.Module):
            return None
        self.nested += 1
        name = f"{outer.module.name}<code@{line}#{self.nested}>"
        origin = outer.module.origin or (outer.module.path, line, ())
        mod = Module(name, origin[0], code, tree, False,
                     origin=(origin[0], origin[1], origin[2] + chain), depth=depth)
        self.modules[name] = mod
        return mod

    def run_module(self, mod: Module) -> None:
        if mod.ran or mod.running:
            return
        mod.running = True
        try:
            Evaluator(self, mod.top).run()
        finally:
            mod.running = False
            mod.ran = True

    def import_module(self, name: str, importer: Func | None, load: bool = False
                      ) -> Module | None:
        """A package module by absolute name. Modules read in depth are run (their top level)
        so their names are bound; others only when `load` asks or something calls into
        them."""
        if importer is not None:
            importer.modules_imported.add(name)
        if not load and name not in self.deep and name not in self.modules:
            return None
        mod = self.module(name)
        if mod is None:
            return None
        self.run_module(mod)
        return mod

    def global_of(self, modname: str, attr: str, importer: Func | None) -> V:
        sub = f"{modname}.{attr}"
        mod = self.import_module(modname, importer)
        if mod is not None:
            found = mod.globals.get(attr)
            if found is not None:
                return found
            for star in mod.star:
                if self.has_module(star):
                    inner = self.import_module(star, importer)
                    if inner is not None and attr in inner.globals:
                        return inner.globals[attr]
        if self.has_module(sub):
            self.import_module(sub, importer)
        return V(qual=sub)

    def resolve_lazy(self, qual: str) -> V | None:
        """A name of a package module not read yet (pkg.util.helper), read now."""
        modname, _, attr = qual.rpartition(".")
        if not modname or modname not in self.sources:
            return None
        if modname not in self.modules:
            size = len(self.sources[modname][1])
            if self.lazy_bytes + size > LAZY_BYTES:
                return None
            self.lazy_bytes += size
        mod = self.import_module(modname, None, load=True)
        if mod is None:
            return None
        found = mod.globals.get(attr)
        if found is not None and (found.func is not None or found.klass is not None):
            return found
        return None

    # ------------------------------------------------------------------ the analysis

    def analyze(self, deep_modules: list[str], only: bool = False) -> None:
        """Reads these modules in depth; with `only`, passes go over them alone (and what
        they call), the modules read before keeping what they found."""
        self.deep.update(deep_modules)
        self._evaluated.clear()
        self._only = set(deep_modules) if only else None
        # What runs while the modules are imported is recorded too: the top level of a module
        # read only for it (a shallow one) is then not run again in the first pass.
        self.collecting = True
        ran_before = {name for name, mod in self.modules.items() if mod.ran}
        for name in deep_modules:
            self.import_module(name, None)
        self._imported_now = {name for name, mod in self.modules.items()
                              if mod.ran and name not in ran_before}
        # Callees are evaluated before their callers within a pass, so one pass sees most of
        # what happens; passes repeat (to a bound) while summaries still change, what each
        # records merged into what the ones before recorded.
        for round_ in range(ROUNDS):
            self.stale = False
            self._pass(first=round_ == 0)
            if not self.stale or self.exhausted:
                break

    def _pass(self, first: bool = False) -> None:
        self._round += 1
        reached: set[Func] = set()
        for mod in list(self.modules.values()):
            if not mod.ran or (mod.name not in self.deep and mod.origin is None):
                continue
            if self._only is not None and mod.name not in self._only and mod.origin is None:
                continue
            # A module read only for what runs when it is imported: its top level, and the
            # functions that calls (on demand).
            shallow = mod.name in self.shallow
            funcs = [mod.top] if shallow else mod.funcs[::-1]
            while funcs:
                func = funcs.pop()
                if self.exhausted:
                    return
                if shallow:
                    if func in reached:
                        continue
                    reached.add(func)
                # A class body runs where its class statement is, when the code around it
                # runs in this pass: not a second time on its own.
                if isinstance(func.node, ast.ClassDef):
                    pass
                elif first and func is mod.top and mod.name in self._imported_now:
                    pass   # ran, recording, when it was imported just now
                else:
                    self.evaluate(func)
                if shallow:
                    # What the top level calls or hands to a runner (a thread, atexit, a
                    # decorator), and what those call in turn.
                    funcs.extend(sorted(func.calls, reverse=True,
                                        key=lambda f: (f.module.name, f.line, f.qual)))

    def evaluate(self, func: Func) -> None:
        if self._evaluated.get(func) == self._round or not self.worth(func):
            return
        self._evaluated[func] = self._round
        outer, self._current = self._current, func.module.path
        try:
            Evaluator(self, func).run()
        finally:
            self._current = outer

    def worth(self, func: Func, depth: int = 0) -> bool:
        """Whether a function can do anything the model reports: it names something that
        sends, runs, spawns, decodes or reads secrets, or calls a function that does. The
        others pass what they are given through (a call to one is read like an unknown call),
        and their bodies are not evaluated."""
        known = self._worth.get(func)
        if known is not None:
            return known
        if func.is_module or isinstance(func.node, ast.ClassDef) or func.module.origin:
            self._worth[func] = True
            return True
        if depth > 24:
            return True
        self._worth[func] = False  # while deciding: a recursive call adds nothing
        text = _segment(func)
        result = _segment_tokens(func)
        if not result:
            g = func.module.globals
            # In the order of the text: a function's answer must not depend on the order a
            # set of words happens to iterate in.
            for word in dict.fromkeys(_WORD.findall(text)):
                v = g.get(word)
                if v is None:
                    v = func.parent.env.get(word) if func.parent is not None else None
                    if v is None:
                        continue
                if v.qual is not None and _sensitive_qual(v.qual):
                    result = True
                elif v.func is not None and v.func is not func and self.worth(v.func, depth + 1):
                    result = True
                elif v.klass is not None and any(self.worth(m, depth + 1)
                                                 for m in list(v.klass.methods.values())[:64]
                                                 if m is not func):
                    result = True
                if result:
                    break
        if not result and func.klass is not None:
            # A method shares its object's attributes with the others (a socket kept in
            # self.sock and used in another method).
            result = any(_segment_tokens(m) for m in func.klass.methods.values() if m is not func)
        self._worth[func] = result
        return result

    def on_demand(self, func: Func) -> None:
        """A function called: evaluated now, once a round, so that its summary is there for
        the call (callees before callers, however the modules are ordered)."""
        if self._demand_depth > 8 or func.module.ran is False:
            return
        self._demand_depth += 1
        try:
            self.evaluate(func)
        finally:
            self._demand_depth -= 1

    def step(self, n: int = 1) -> bool:
        self.steps += n
        if self.steps > self.step_limit:
            if not self.exhausted:
                self.exhausted = f"more than {self.step_limit} expressions evaluated"
                self.exhausted_in = self._current
            return False
        return True

    def record(self, event: Event) -> None:
        if not self.collecting:
            return
        key = (event.kind, event.callee, event.path, event.line, id(event.func), event.via)
        found = self._event_keys.get(key)
        if found is not None:
            # The same call seen again in a later pass, with what summaries added since.
            found.tags = _join_tags(found.tags, event.tags)
            if event.target and (not found.target or UNKNOWN in found.target):
                found.target = event.target
            if found.payload is None:
                found.payload = event.payload
            return
        if len(self.events) > 20000:
            return
        self._event_keys[key] = event
        self.events.append(event)

    def release(self) -> None:
        """Breaks the references between modules, functions, classes and values, so that the
        whole model is freed at once when the last reference goes, without the cyclic
        collector having to trace millions of objects to find that out."""
        for mod in self.modules.values():
            for f in mod.funcs:
                f.__dict__.clear()
            for k in mod.classes:
                k.__dict__.clear()
            mod.__dict__.clear()
        self.__dict__.clear()

    def functions(self) -> Iterator[Func]:
        for mod in self.modules.values():
            yield from mod.funcs


# Builtins that the resolver treats by name when nothing shadows them.
BUILTINS = frozenset(dir(__builtins__) if isinstance(__builtins__, dict) is False
                     else __builtins__.keys()) | frozenset({
    "exec", "eval", "compile", "open", "getattr", "__import__", "globals", "vars", "locals",
    "chr", "ord", "bytes", "bytearray", "str", "map", "setattr", "execfile", "reversed",
})
_EXE_SUFFIX = re.compile(r"(?i)\.(exe|dll|scr|bat|cmd|ps1|vbs|js|jar|sh|bin|elf|so|dylib|"
                         r"pyw|msi|com|hta|lnk|app)$")
_DATA_SUFFIX = re.compile(r"(?i)\.(txt|png|jpe?g|gif|bmp|ico|dat|bin|json|csv|xml|md|rst|"
                          r"log|cfg|ini|db|pdf|wav|mp3|svg|woff2?|ttf|zip|gz|enc|key)$")
_SHELLS = re.compile(r"(?i)(^|[/\\])(ba|z|da|k|c|tc|fi)?sh(\.exe)?$|cmd(\.exe)?$|"
                     r"powershell(\.exe)?$|pwsh(\.exe)?$")


class Evaluator:
    """One pass over one function's body."""

    def __init__(self, program: Program, func: Func):
        self.p = program
        self.f = func
        self.mod = func.module
        self.env = func.env
        self.folder = Folder(self._resolve_for_fold, self._lookup_const, Budget(40_000, 1 << 20))
        self.line = func.line
        self.branch = 0           # inside an if, a loop, a try: names may keep older values

    # ------------------------------------------------------------------ running

    def run(self) -> None:
        f = self.f
        if not f.is_module and not isinstance(f.node, ast.ClassDef):
            for i, name in enumerate(f.params):
                tag = Tag("param", name, self.mod.path, f.line, i)
                self.env[name] = join(self.env.get(name, EMPTY),
                                      V(tags=frozenset({tag}) | f.param_tags))
            if f.klass is not None and f.params and not self._is_static():
                self.env[f.params[0]] = join(self.env[f.params[0]],
                                             V(klass=f.klass, obj=True, inst=f.klass.qual))
        try:
            self.block(f.body)
        except RecursionError:
            self.p.too_deep.add(self.mod.path)
        finally:
            self.folder = None  # type: ignore[assignment]  # it holds this evaluator's methods

    def _is_static(self) -> bool:
        node = self.f.node
        for d in getattr(node, "decorator_list", []):
            if isinstance(d, ast.Name) and d.id == "staticmethod":
                return True
        return False

    def block(self, stmts: list[ast.stmt]) -> None:
        for stmt in stmts:
            if self.p.exhausted:
                return
            self.stmt(stmt)

    def stmt(self, s: ast.stmt) -> None:
        self.line = getattr(s, "lineno", self.line)
        if isinstance(s, ast.Expr):
            self.ev(s.value)
        elif isinstance(s, ast.Assign):
            v = self.ev(s.value, want_const=True)
            for target in s.targets:
                self.assign(target, v)
        elif isinstance(s, ast.AnnAssign):
            if s.value is not None:
                self.assign(s.target, self.ev(s.value, want_const=True))
        elif isinstance(s, ast.AugAssign):
            old = self.ev(s.target)
            new = self.ev(s.value, want_const=True)
            const = None
            if (old.const is not None and new.const is not None and isinstance(s.op, ast.Add)
                    and type(old.const.value) is type(new.const.value)
                    and isinstance(old.const.value, (str, bytes))
                    and len(old.const.value) + len(new.const.value) <= MAX_NESTED_CHARS):
                const = Const(old.const.value + new.const.value,  # type: ignore[operator]
                              old.const.chain + new.const.chain)
            hint = _cat_hint(text_of(old), text_of(new))
            self.assign(s.target, V(qual=old.qual, inst=old.inst, const=const,
                                    tags=_join_tags(old.tags, new.tags), hint=hint),
                        augment=True)
        elif isinstance(s, (ast.FunctionDef, ast.AsyncFunctionDef)):
            self.define_function(s)
        elif isinstance(s, ast.ClassDef):
            self.define_class(s)
        elif isinstance(s, ast.Return):
            if s.value is not None:
                self.returns(self.ev(s.value, want_const=True))
        elif isinstance(s, (ast.If, ast.While)):
            self.ev(s.test)
            self.branch += 1
            self.block(s.body)
            self.block(s.orelse)
            self.branch -= 1
        elif isinstance(s, (ast.For, ast.AsyncFor)):
            it = self.ev(s.iter)
            self.branch += 1
            self.assign(s.target, V(tags=self.data_tags(it), inst=it.inst))
            self.block(s.body)
            self.block(s.orelse)
            self.branch -= 1
        elif isinstance(s, (ast.With, ast.AsyncWith)):
            for item in s.items:
                v = self.ev(item.context_expr)
                if item.optional_vars is not None:
                    self.assign(item.optional_vars, v)
            self.block(s.body)
        elif isinstance(s, (ast.Try, ast.TryStar)):
            self.branch += 1
            self.block(s.body)
            for h in s.handlers:
                if h.type is not None:
                    self.ev(h.type)
                self.block(h.body)
            self.block(s.orelse)
            self.block(s.finalbody)
            self.branch -= 1
        elif isinstance(s, ast.Import):
            for alias in s.names:
                self.do_import(alias.name, alias.asname)
        elif isinstance(s, ast.ImportFrom):
            self.do_import_from(s)
        elif isinstance(s, ast.Global):
            self.f.globals_declared.update(s.names)
        elif isinstance(s, ast.Raise):
            if s.exc is not None:
                self.ev(s.exc)
        elif isinstance(s, ast.Assert):
            self.ev(s.test)
        elif isinstance(s, ast.Delete):
            pass
        elif isinstance(s, ast.Match):
            self.ev(s.subject)
            self.branch += 1
            for case in s.cases:
                self.block(case.body)
            self.branch -= 1
        elif isinstance(s, ast.TypeAlias):
            pass

    # ------------------------------------------------------------------ names

    def assign(self, target: ast.expr, v: V, augment: bool = False) -> None:
        if isinstance(target, ast.Name):
            name = target.id
            env = self.env
            if name in self.f.globals_declared and not self.f.is_module:
                env = self.mod.globals
            old = env.get(name)
            if old is None or (self.branch == 0 and not augment):
                # Straight-line code: the value assigned replaces the one before. In branches
                # and loops a name may still hold what it held.
                env[name] = v
            elif self.f.is_module and not augment:
                env[name] = V(qual=v.qual, inst=v.inst, const=v.const,
                              tags=_join_tags(old.tags, v.tags), func=v.func, klass=v.klass,
                              obj=v.obj, hint=v.hint)
            else:
                env[name] = V(qual=v.qual or old.qual, inst=v.inst or old.inst, const=v.const,
                              tags=_join_tags(old.tags, v.tags), func=v.func or old.func,
                              klass=v.klass or old.klass, obj=v.obj or old.obj, hint=v.hint)
        elif isinstance(target, (ast.Tuple, ast.List)):
            consts: tuple | None = None
            if v.const is not None and isinstance(v.const.value, tuple) and len(
                    v.const.value) == len(target.elts):
                consts = v.const.value
            for i, elt in enumerate(target.elts):
                if isinstance(elt, ast.Starred):
                    elt = elt.value
                c = Const(consts[i], v.const.chain) if consts is not None and v.const else None
                self.assign(elt, V(tags=v.tags, const=c, inst=v.inst))
        elif isinstance(target, ast.Attribute):
            base = self.ev(target.value)
            if base.klass is not None and base.obj:
                k = base.klass
                k.attrs[target.attr] = join(k.attrs.get(target.attr, EMPTY), v)
            elif base.klass is not None and not base.obj:
                k = base.klass
                k.attrs[target.attr] = join(k.attrs.get(target.attr, EMPTY), v)
            elif isinstance(target.value, ast.Name) and v.tags:
                # data.x = secret: the object now carries it
                name = target.value.id
                if name in self.env:
                    self.env[name] = join(self.env[name], V(tags=v.tags))
        elif isinstance(target, ast.Subscript):
            base_node = target.value
            self.ev(target.slice)
            if isinstance(base_node, ast.Name) and (v.tags or v.qual in cat.ENVIRON):
                name = base_node.id
                env = self.env if name in self.env else self.mod.globals
                if name in env:
                    env[name] = join(env[name], V(tags=self.data_tags(v)))
        elif isinstance(target, ast.Starred):
            self.assign(target.value, v)

    def lookup(self, name: str) -> V:
        f: Func | None = self.f
        if name in self.env:
            return self.env[name]
        # Enclosing functions, then the module, then what star imports bring, then builtins.
        f = self.f.parent
        while f is not None:
            if not f.is_module and not isinstance(f.node, ast.ClassDef) and name in f.env:
                return f.env[name]
            f = f.parent
        g = self.mod.globals
        if name in g:
            return g[name]
        for star in self.mod.star:
            if self.p.has_module(star):
                inner = self.p.import_module(star, self.f)
                if inner is not None and name in inner.globals:
                    return inner.globals[name]
            elif self._known_star(star, name):
                return V(qual=f"{star}.{name}")
        if name == "__builtins__":
            return V(qual="builtins")
        if name == "__doc__":
            doc = self.mod.docstring
            return V(const=Const(doc)) if doc is not None else EMPTY
        if name == "__name__":
            return V(const=Const(self.mod.name))
        if name in BUILTINS:
            return V(qual=f"builtins.{name}")
        return EMPTY

    @staticmethod
    def _known_star(module: str, name: str) -> bool:
        qual = f"{module}.{name}"
        return (qual in cat.NETWORK or qual in cat.SPAWN or qual in cat.EXEC
                or qual in cat.HOST_CALLS or qual in cat.DECODERS or qual in cat.ENVIRON
                or qual in cat.SOCKETS)

    def _lookup_const(self, name: str) -> Const | None:
        return self.lookup(name).const

    def _resolve_for_fold(self, node: ast.expr) -> str | None:
        try:
            return self.ev(node).qual
        except RecursionError:
            return None

    def do_import(self, name: str, asname: str | None) -> None:
        absolute = name
        self.f.modules_imported.add(absolute)
        if self.p.has_module(absolute):
            # import a.b binds a, and runs a and a.b
            parts = absolute.split(".")
            for i in range(1, len(parts) + 1):
                self.p.import_module(".".join(parts[:i]), self.f)
        if asname:
            self.assign(ast.Name(asname), V(qual=absolute))
        else:
            top = absolute.split(".")[0]
            self.assign(ast.Name(top), V(qual=top))

    def resolve_relative(self, module: str | None, level: int) -> str:
        if level == 0:
            return module or ""
        base = self.mod.name.split("<", 1)[0]
        parts = base.split(".")
        if not self.mod.is_package:
            parts = parts[:-1]
        if level > 1:
            parts = parts[:len(parts) - (level - 1)] if level - 1 <= len(parts) else []
        if module:
            parts.append(module)
        return ".".join(p for p in parts if p)

    def do_import_from(self, s: ast.ImportFrom) -> None:
        modname = self.resolve_relative(s.module, s.level)
        inside = self.p.has_module(modname)
        if inside:
            self.p.import_module(modname, self.f)
        for alias in s.names:
            if alias.name == "*":
                self.mod.star.append(modname)
                continue
            bound = alias.asname or alias.name
            if inside:
                # Recorded even when no source is there: a compiled module without one is
                # what the package imports then.
                self.f.modules_imported.add(f"{modname}.{alias.name}")
            if inside or self.p.has_module(f"{modname}.{alias.name}"):
                v = self.p.global_of(modname, alias.name, self.f)
            else:
                v = V(qual=f"{modname}.{alias.name}" if modname else alias.name)
            self.assign(ast.Name(bound), v)

    # ------------------------------------------------------------------ definitions

    def define_function(self, s: ast.FunctionDef | ast.AsyncFunctionDef) -> None:
        func = self._func_for(s)
        for default in (*s.args.defaults, *[d for d in s.args.kw_defaults if d is not None]):
            self.ev(default)
        v = V(func=func)
        for dec in s.decorator_list:
            dv = self.ev(dec)
            if dv.qual in ("atexit.register",) or dv.func is not None:
                # A decorator of the package gets the function (and may call it); atexit
                # runs it at exit.
                self.f.calls.add(func)
                if dv.func is not None:
                    self.f.calls.add(dv.func)
                    if dv.func.summary.ret.func is not None:
                        v = V(func=dv.func.summary.ret.func)
        if self.f.klass is not None and isinstance(self.f.node, ast.ClassDef):
            self.f.klass.methods[s.name] = func
        self.assign(ast.Name(s.name), v)

    def _func_for(self, node: ast.AST) -> Func:
        cache = self.mod.__dict__.setdefault("_func_nodes", {})
        found = cache.get(id(node))
        if found is not None:
            return found
        name = getattr(node, "name", "<lambda>")
        klass = self.f.klass if isinstance(self.f.node, ast.ClassDef) else None
        qual = f"{self.f.qual.rsplit(':', 1)[0]}:{name}" if self.f.is_module else \
            f"{self.f.qual}.{name}"
        func = Func(self.mod, node, qual, self.f, klass)
        cache[id(node)] = func
        self.mod.funcs.append(func)
        return func

    def define_class(self, s: ast.ClassDef) -> None:
        cache = self.mod.__dict__.setdefault("_class_nodes", {})
        klass = cache.get(id(s))
        if klass is None:
            qual = f"{self.mod.name}.{s.name}"
            klass = cache[id(s)] = Klass(self.mod, s, qual)
            self.mod.classes.append(klass)
            self.p.classes_by_qual.setdefault(qual, klass)
            body = Func(self.mod, s, f"{self.f.qual}.{s.name}", self.f, klass)
            body.env = {}
            klass.body = body  # type: ignore[attr-defined]
            self.mod.funcs.append(body)
        klass.bases = [self.ev(b) for b in s.bases]
        for kw in s.keywords:
            self.ev(kw.value)
        for dec in s.decorator_list:
            self.ev(dec)
        # The class body runs where the class statement is.
        self.f.calls.add(klass.body)  # type: ignore[attr-defined]
        Evaluator(self.p, klass.body).run()  # type: ignore[attr-defined]
        self.assign(ast.Name(s.name), V(klass=klass, qual=None))

    def returns(self, v: V) -> None:
        summ = self.f.summary
        before = summ.key()
        concrete = frozenset(t for t in v.tags if t.kind not in ("param", "decoding"))
        params = frozenset(t.param for t in v.tags if t.kind == "param"
                           and t.path == self.mod.path and t.line == self.f.line)
        decodes = frozenset(t.param for t in v.tags if t.kind == "decoding"
                            and t.path == self.mod.path and t.line == self.f.line)
        if decodes:
            self.f.summary.ret_decodes = self.f.summary.ret_decodes | decodes
        ret = summ.ret
        summ.ret = V(qual=ret.qual or v.qual, inst=ret.inst or v.inst,
                     const=v.const if ret is EMPTY else (ret.const if ret.const == v.const
                                                         else None),
                     tags=_join_tags(ret.tags, concrete), func=ret.func or v.func,
                     klass=ret.klass or v.klass, obj=ret.obj or v.obj,
                     hint=ret.hint or v.hint)
        summ.ret_params = summ.ret_params | params
        if self.f.read_round == self.p._round and summ.key() != before:
            self.p.stale = True

    # ------------------------------------------------------------------ expressions

    def data_tags(self, v: V) -> frozenset[Tag]:
        """What a value carries once it is used as data (the whole environment is a source
        only when it is taken as a whole)."""
        if v.qual in cat.ENVIRON:
            return _join_tags(v.tags, frozenset({Tag("env", "the whole environment (os.environ)",
                                                     self.mod.path, self.line)}))
        return v.tags

    def ev(self, node: ast.expr, want_const: bool = False) -> V:
        if not self.p.step():
            return EMPTY
        t = type(node)
        if t is ast.Constant:
            return V(const=Const(node.value))  # type: ignore[attr-defined]
        if t is ast.Name:
            return self.lookup(node.id)  # type: ignore[attr-defined]
        if t is ast.Attribute:
            return self.attribute(node)  # type: ignore[arg-type]
        if t is ast.Call:
            return self.call(node)  # type: ignore[arg-type]
        if t is ast.BinOp:
            return self.binop(node, want_const)  # type: ignore[arg-type]
        if t is ast.JoinedStr:
            parts = [self.ev(v) for v in node.values]  # type: ignore[attr-defined]
            return self._composite(node, parts, want_const, joined=True)
        if t is ast.FormattedValue:
            v = self.ev(node.value)  # type: ignore[attr-defined]
            return V(tags=self.data_tags(v), hint=text_of(v) or UNKNOWN)
        if t is ast.Subscript:
            return self.subscript(node, want_const)  # type: ignore[arg-type]
        if t in (ast.List, ast.Tuple, ast.Set):
            parts = [self.ev(e) for e in node.elts]  # type: ignore[attr-defined]
            return self._composite(node, parts, want_const)
        if t is ast.Dict:
            parts = [self.ev(k) for k in node.keys if k is not None]  # type: ignore[attr-defined]
            parts += [self.ev(v) for v in node.values]  # type: ignore[attr-defined]
            return V(tags=_join_tags(*(self.data_tags(p) for p in parts)))
        if t is ast.Starred:
            return self.ev(node.value)  # type: ignore[attr-defined]
        if t in (ast.ListComp, ast.SetComp, ast.GeneratorExp, ast.DictComp):
            return self.comprehension(node, want_const)
        if t is ast.Lambda:
            return V(func=self._func_for(node))
        if t is ast.IfExp:
            self.ev(node.test)  # type: ignore[attr-defined]
            a, b = self.ev(node.body), self.ev(node.orelse)  # type: ignore[attr-defined]
            return V(tags=_join_tags(a.tags, b.tags), qual=a.qual or b.qual, func=a.func or b.func,
                     inst=a.inst or b.inst, hint=a.hint or b.hint)
        if t is ast.BoolOp:
            parts = [self.ev(v) for v in node.values]  # type: ignore[attr-defined]
            out = EMPTY
            for p in parts:
                out = join(out, p)
            return V(tags=out.tags, qual=out.qual, inst=out.inst, func=out.func, hint=out.hint)
        if t in (ast.Await, ast.NamedExpr, ast.UnaryOp, ast.Compare, ast.Yield, ast.YieldFrom):
            if t is ast.NamedExpr:
                v = self.ev(node.value)  # type: ignore[attr-defined]
                self.assign(node.target, v)  # type: ignore[attr-defined]
                return v
            if t is ast.Compare:
                self.ev(node.left)  # type: ignore[attr-defined]
                for c in node.comparators:  # type: ignore[attr-defined]
                    self.ev(c)
                return EMPTY
            inner = getattr(node, "value", None) or getattr(node, "operand", None)
            if inner is None:
                return EMPTY
            v = self.ev(inner)
            if t is ast.UnaryOp and want_const:
                return V(tags=v.tags, const=self.folder.fold(node))
            return V(tags=v.tags, inst=v.inst, qual=v.qual if t is ast.Await else None,
                     klass=v.klass, obj=v.obj)
        if t is ast.Slice:
            for part in (node.lower, node.upper, node.step):  # type: ignore[attr-defined]
                if part is not None:
                    self.ev(part)
            return EMPTY
        return EMPTY

    def _composite(self, node: ast.expr, parts: list[V], want_const: bool,
                   joined: bool = False) -> V:
        tags = _join_tags(*(self.data_tags(p) for p in parts))
        const = self.folder.fold(node) if want_const or joined else None
        hint = None
        if const is None and joined:
            hint = "".join((text_of(p) or UNKNOWN) for p in parts)[:MAX_HINT]
        elif const is None:
            texts = [text_of(p) for p in parts]
            if any(texts):
                hint = " ".join(x or UNKNOWN for x in texts)[:MAX_HINT]
        return V(tags=tags, const=const, hint=hint)

    def binop(self, node: ast.BinOp, want_const: bool) -> V:
        # Left-deep chains (a + b + c + ...) iteratively: a long one would otherwise recurse
        # once per term.
        chain: list[ast.expr] = []
        cur: ast.expr = node
        while isinstance(cur, ast.BinOp) and len(chain) < 100_000:
            chain.append(cur.right)
            cur = cur.left
        chain.append(cur)
        chain.reverse()
        parts = [self.ev(n) for n in chain]
        tags = _join_tags(*(self.data_tags(p) for p in parts))
        const = self.folder.fold(node) if (want_const or len(chain) <= 64) else None
        hint = None
        if const is None:
            texts = [text_of(p) for p in parts[:256]]
            if any(texts) and isinstance(node.op, (ast.Add, ast.Mod)):
                hint = "".join(x or UNKNOWN for x in texts)[:MAX_HINT]
            elif any(texts) and isinstance(node.op, ast.Div):
                hint = "/".join(x or UNKNOWN for x in texts)[:MAX_HINT]
        return V(tags=tags, const=const, hint=hint,
                 inst="pathlib.Path" if parts[0].inst == "pathlib.Path" else None)

    def subscript(self, node: ast.Subscript, want_const: bool) -> V:
        base = self.ev(node.value)
        index = self.ev(node.slice, want_const=True)
        key = index.const.value if index.const is not None else None
        if isinstance(key, str):
            if base.qual in cat.ENVIRON:
                return self.env_var(key)
            if base.qual in ("builtins.__dict__", "builtins", "<globals>", "sys.modules"):
                if base.qual == "sys.modules":
                    return V(qual=key)
                if base.qual == "<globals>":
                    found = self.mod.globals.get(key)
                    if found is not None:
                        return found
                    if key == "__builtins__":
                        return V(qual="builtins")
                return V(qual=f"builtins.{key}")
            if base.qual and base.qual.endswith(".__dict__"):
                return self.attr_of(V(qual=base.qual[:-len(".__dict__")]), key)
        const = self.folder.fold(node) if want_const or base.const is not None else None
        return V(tags=_join_tags(self.data_tags(base), index.tags), const=const,
                 inst=base.inst if base.inst in ("socket.socket",) else None,
                 hint=None if const else base.hint)

    def env_var(self, key: str) -> V:
        if key in ("HOME", "USERPROFILE"):
            return V(hint="~")
        if key.upper() in ("USER", "USERNAME", "LOGNAME", "COMPUTERNAME", "HOSTNAME",
                           "USERDOMAIN"):
            return V(tags=frozenset({Tag("host", f"the {key} environment variable",
                                         self.mod.path, self.line)}))
        if cat.SECRET_ENV.search(key):
            return V(tags=frozenset({Tag("env", f"the environment variable {key}",
                                         self.mod.path, self.line)}))
        return EMPTY

    def attribute(self, node: ast.Attribute) -> V:
        base = self.ev(node.value)
        return self.attr_of(base, node.attr)

    def attr_of(self, base: V, attr: str) -> V:
        if base.klass is not None:
            method = base.klass.method(attr)
            if method is not None:
                return V(func=method, klass=base.klass, obj=base.obj)
            found = base.klass.attrs.get(attr)
            if found is None:
                body = getattr(base.klass, "body", None)
                if body is not None:
                    found = body.env.get(attr)
            if found is not None:
                return found
            return V(tags=base.tags)
        if base.qual:
            qual = base.qual
            if self.p.has_module(qual):
                return self.p.global_of(qual, attr, self.f)
            if qual == "builtins" and attr == "__dict__":
                return V(qual="builtins.__dict__")
            full = f"{qual}.{attr}"
            if qual in cat.ENVIRON and attr in ("copy", "items", "keys", "values", "__str__",
                                                "__repr__"):
                return V(qual=full, tags=self.data_tags(base))
            return V(qual=full, tags=base.tags)
        if base.inst:
            tags = base.tags
            if base.inst in ("os.uname", "platform.uname") and attr in (
                    "sysname", "release", "version", "machine", "system", "processor"):
                tags = frozenset(t for t in tags if t.kind != "host")
            return V(qual=f"{base.inst}.{attr}", tags=tags, hint=text_of(base),
                     inst=base.inst if attr in ("fileno",) else None)
        if base.const is not None and isinstance(base.const.value, (str, bytes)):
            return V(tags=base.tags, qual=None, hint=None)
        return V(tags=base.tags, hint=None)

    def comprehension(self, node: ast.expr, want_const: bool) -> V:
        tags: frozenset[Tag] = frozenset()
        for gen in node.generators:  # type: ignore[attr-defined]
            it = self.ev(gen.iter)
            tags = _join_tags(tags, self.data_tags(it))
            self.assign(gen.target, V(tags=self.data_tags(it)))
            for cond in gen.ifs:
                self.ev(cond)
        if isinstance(node, ast.DictComp):
            tags = _join_tags(tags, self.ev(node.key).tags, self.ev(node.value).tags)
        else:
            tags = _join_tags(tags, self.ev(node.elt).tags)  # type: ignore[attr-defined]
        return V(tags=tags, const=self.folder.fold(node) if want_const else None)

    # ------------------------------------------------------------------ calls

    def call(self, node: ast.Call) -> V:
        fv = self.ev(node.func)
        args = [self.ev(a, want_const=True) for a in node.args]
        kwargs = {k.arg: self.ev(k.value, want_const=True) for k in node.keywords}
        qual = fv.qual
        line = node.lineno
        self.line = line

        # Functions and classes of the package, some only read now.
        if fv.func is None and fv.klass is None and qual is not None and "." in qual and (
                not node.args and not node.keywords
                or any(t.kind != "param" for a in (*args, *kwargs.values()) for t in a.tags)):
            # Read only for what may matter: data of a source or a payload passed on, or a
            # getter whose result may name one.
            lazy = self.p.resolve_lazy(qual)
            if lazy is not None:
                fv = lazy
        if fv.func is not None:
            return self.call_package(fv, node, args, kwargs)
        if fv.klass is not None and not fv.obj:
            return self.instantiate(fv.klass, node, args, kwargs)

        # Callbacks: a function of the package given to something that runs it.
        if qual in cat.KEY_CALLBACKS:
            for a in (*args, *kwargs.values()):
                if a.func is not None:
                    a.func.param_tags = frozenset({Tag("desktop", "keystrokes", self.mod.path,
                                                       node.lineno)})
        for a in (*args, *kwargs.values()):
            if a.func is not None and (qual in cat.CALLBACK_RUNNERS or (
                    qual is not None and qual.endswith((".submit", ".start_new_thread",
                                                        ".call_later", ".call_soon")))):
                self.f.calls.add(a.func)
            elif a.klass is not None and not a.obj and self.p.reach_classes(self.f):
                self._class_reached(a.klass)

        if qual is not None and qual.startswith(("builtins.bytes.", "builtins.bytearray.",
                                                 "builtins.str.")):
            qual = qual[len("builtins."):]
        if isinstance(node.func, ast.Attribute) and isinstance(node.func.value, ast.Name) \
                and node.func.attr in _TAINTING_METHODS:
            # list.append(secret), request.add_header(name, token): the object now holds it
            tags = self._arg_tags(EMPTY, args, kwargs)
            if tags:
                self._taint_name(node.func.value.id, tags)
        if qual is None and isinstance(node.func, ast.Attribute):
            receiver = self.ev(node.func.value)
            if receiver.const is not None:
                # "...".join(...), b"...".decode(): the folder computes the result
                return V(const=self.folder.fold(node), tags=self._arg_tags(fv, args, kwargs))
        if qual is None:
            if fv.inst is None:
                return V(tags=self._arg_tags(fv, args, kwargs))
            qual = fv.inst

        # Names reached by their text.
        if qual in ("builtins.getattr",) and len(args) >= 2:
            name = args[1].const.value if args[1].const else None
            if isinstance(name, str):
                return self.attr_of(args[0], name)
            return V(tags=args[0].tags)
        if qual in ("builtins.__import__", "importlib.import_module", "importlib.__import__",
                    "__import__"):
            name = args[0].const.value if args and args[0].const else None
            if isinstance(name, bytes):
                name = name.decode("latin-1")
            if isinstance(name, str) and name:
                if qual == "importlib.import_module" and name.startswith("."):
                    pkg = args[1].const.value if len(args) > 1 and args[1].const else None
                    if isinstance(pkg, str):
                        name = pkg + name
                if self.p.has_module(name):
                    self.p.import_module(name, self.f)
                return V(qual=name)
            return EMPTY
        if qual == "builtins.globals" or qual == "builtins.locals":
            return V(qual="<globals>")
        if qual == "builtins.vars":
            if args and args[0].qual:
                return V(qual=f"{args[0].qual}.__dict__")
            return V(qual="<globals>")
        if qual in ("os.environ.get", "os.getenv", "os.environ.__getitem__",
                    "os.environ.setdefault", "os.environb.get", "os.getenvb"):
            key = args[0].const.value if args and args[0].const else None
            if isinstance(key, bytes):
                key = key.decode("latin-1")
            return self.env_var(key) if isinstance(key, str) else EMPTY
        if qual in ("os.path.expanduser", "os.path.expandvars", "os.path.abspath",
                    "os.path.normpath", "os.path.realpath", "pathlib.Path", "pathlib.PurePath",
                    "pathlib.Path.expanduser", "pathlib.Path.resolve", "os.fspath",
                    "pathlib.PosixPath", "pathlib.WindowsPath"):
            base = args[0] if args else V()
            if qual.startswith("pathlib.Path.") and fv.hint is not None:
                base = V(hint=fv.hint, tags=fv.tags)
            return V(const=base.const, hint=text_of(base), tags=base.tags,
                     inst="pathlib.Path" if "pathlib" in qual else None)
        if qual in ("pathlib.Path.home", "os.path.expanduser.home"):
            return V(const=Const("~"), inst="pathlib.Path")
        if qual in ("os.path.join", "posixpath.join", "ntpath.join", "pathlib.Path.joinpath",
                    "pathlib.Path.__truediv__"):
            parts = ([V(hint=fv.hint)] if qual.startswith("pathlib") else []) + args
            text = "/".join(text_of(a) or UNKNOWN for a in parts)
            return V(hint=text[:MAX_HINT], tags=_join_tags(*(a.tags for a in parts)),
                     inst="pathlib.Path" if qual.startswith("pathlib") else None)

        if qual in ("winreg.OpenKey", "winreg.OpenKeyEx", "winreg.CreateKey", "winreg.CreateKeyEx",
                    "_winreg.OpenKey", "_winreg.CreateKey"):
            key = " ".join(text_of(a) or "" for a in args[:2])
            self.catalog_call(qual, fv, node, args, kwargs)
            return V(hint=key, inst="winreg.HKEYType")
        result = self.catalog_call(qual, fv, node, args, kwargs)
        if result is not None:
            return result
        if qual in _FOLDABLE:
            const = self.folder.fold(node)
            tags = self._arg_tags(fv, args, kwargs)
            if const is not None and const.chain:
                tags = _join_tags(tags, frozenset({Tag("decoded", " → ".join(const.chain),
                                                       self.mod.path, node.lineno)}))
            return V(const=const, tags=tags)
        # Anything else: its result may hold whatever went in (a request object keeps the
        # address it is made for).
        first_text = text_of(args[0]) if args else None
        return V(tags=self._arg_tags(fv, args, kwargs),
                 inst=cat.INSTANCE_OF.get(qual, qual),
                 hint=first_text if first_text and "://" in first_text else None)

    def _taint_name(self, name: str, tags: frozenset[Tag]) -> None:
        env = self.env if name in self.env else self.mod.globals
        if name in env:
            env[name] = dataclasses.replace(env[name], tags=_join_tags(env[name].tags, tags))

    def _arg_tags(self, fv: V, args: list[V], kwargs: dict[str | None, V]) -> frozenset[Tag]:
        return _join_tags(fv.tags, *(self.data_tags(a) for a in args),
                          *(self.data_tags(v) for v in kwargs.values()))

    def _class_reached(self, klass: Klass) -> None:
        for m in klass.methods.values():
            self.f.calls.add(m)

    def instantiate(self, klass: Klass, node: ast.Call, args: list[V],
                    kwargs: dict[str | None, V]) -> V:
        init = klass.method("__init__") or klass.method("__new__")
        tags = frozenset[Tag]()
        if init is not None:
            res = self.call_package(V(func=init, klass=klass, obj=True), node, args, kwargs)
            tags = res.tags
        post = klass.method("__post_init__")
        if post is not None:
            self.f.calls.add(post)
        bases = set(klass.base_quals())
        if bases & cat.THREAD_CLASSES:
            run = klass.method("run")
            if run is not None:
                self.f.calls.add(run)
        return V(klass=klass, obj=True, inst=klass.qual, tags=tags)

    def call_package(self, fv: V, node: ast.Call, args: list[V],
                     kwargs: dict[str | None, V]) -> V:
        func = fv.func
        assert func is not None
        self.f.calls.add(func)
        if func.module is not self.mod and not func.module.ran:
            self.p.run_module(func.module)
        if not self.p.worth(func):
            return V(tags=self._arg_tags(EMPTY, args, kwargs))
        self.p.on_demand(func)
        offset = 1 if (fv.obj and func.klass is not None and func.params
                       and not _is_static(func.node)) else 0
        bound: dict[int, V] = {}
        for i, a in enumerate(args):
            bound[i + offset] = a
        for name, v in kwargs.items():
            if name in func.params:
                bound[func.params.index(name)] = v
        summ = func.summary
        func.read_round = self.p._round
        tags = set(summ.ret.tags)
        for i in summ.ret_params:
            if i in bound:
                tags |= self.data_tags(bound[i])
        for i in summ.ret_decodes:
            arg = bound.get(i)
            if arg is not None and arg.const is not None and isinstance(
                    arg.const.value, (str, bytes)) and len(arg.const.value) >= 8:
                tags.add(Tag("decoded", f"{func.qual.split(':')[-1]}()", self.mod.path,
                             node.lineno))
        for i, sinks in list(summ.param_sinks.items()):
            v = bound.get(i)
            if v is None:
                continue
            vtags = self.data_tags(v)
            for kind, callee, mode, path, sline, target in sinks:
                if not target or target.strip(UNKNOWN + " /") == "":
                    target = text_of(v) or target
                self.sink(kind, callee, node, vtags, target=target, payload=v.const,
                          mode=mode, via=((path, sline, callee),), value=v)
        ret = summ.ret
        return V(qual=ret.qual, inst=ret.inst, const=ret.const, tags=_join_tags(frozenset(tags)),
                 func=ret.func, klass=ret.klass, obj=ret.obj, hint=ret.hint)

    # ------------------------------------------------------------------ the catalog

    def catalog_call(self, qual: str, fv: V, node: ast.Call, args: list[V],
                     kwargs: dict[str | None, V]) -> V | None:
        path, line = self.mod.path, node.lineno
        all_tags = self._arg_tags(fv, args, kwargs)
        first = args[0] if args else (next(iter(kwargs.values())) if kwargs else EMPTY)

        if qual in cat.SANITIZERS:
            return EMPTY
        net = cat.NETWORK.get(qual)
        if net is not None or qual in cat.SOCKETS:
            target = None
            for a in (fv, *args, *kwargs.values()):
                text = text_of(a)
                if text and ("://" in text or "." in text):
                    target = text
                    break
            if net is not None:
                if net == "dns":
                    self.sink("dns", qual, node, self.data_tags(first), target=text_of(first),
                              mode="dns", value=first)
                else:
                    self.sink("net", qual, node, all_tags, target=target, mode=net)
            out_tags: set[Tag] = set()
            if qual in cat.SOCKETS:
                out_tags.add(Tag("socket", target or "a socket", path, line))
            elif net in ("fetch", "both"):
                if target and cat.IP_LOOKUP.search(target):
                    out_tags.add(Tag("host", "the public IP address", path, line))
                else:
                    out_tags.add(Tag("download", target or "the network", path, line))
            out_tags |= {t for t in fv.tags if t.kind == "socket"}
            if qual.endswith(".urlretrieve") and len(node.args) > 1:
                # urlretrieve(url, path): the file at path now holds the download
                fetched = _join_tags(frozenset(out_tags))
                self.sink("write", qual, node, fetched, target=text_of(args[1]))
                if isinstance(node.args[1], ast.Name):
                    self._taint_name(node.args[1].id, fetched)
            return V(tags=_join_tags(frozenset(out_tags)),
                     inst=cat.INSTANCE_OF.get(qual, qual))
        if qual in cat.EXEC or qual in cat.NATIVE:
            kind = "exec" if qual in cat.EXEC else "native"
            value = first
            self.sink(kind, qual, node, self.data_tags(value), payload=value.const,
                      target=text_of(value), value=value)
            if qual == "builtins.compile":
                return V(tags=self.data_tags(value), const=value.const)
            return V(tags=all_tags)
        spawn = cat.SPAWN.get(qual)
        if spawn is not None:
            cmd = self._command(qual, spawn, args, kwargs)
            stream_tags: set[Tag] = set()
            for key in ("stdin", "stdout", "stderr"):
                if key in kwargs:
                    stream_tags |= kwargs[key].tags
            self.sink("spawn", qual, node, _join_tags(all_tags, frozenset(stream_tags)),
                      target=cmd, mode=spawn, value=first)
            return V(tags=all_tags, inst=qual)
        if qual == "os.dup2" or qual == "os.dup":
            self.sink("dup2", qual, node, all_tags, value=first)
            return EMPTY
        if qual in cat.HOST_CALLS:
            return V(tags=frozenset({Tag("host", cat.HOST_CALLS[qual], path, line)}), inst=qual)
        if qual in cat.DESKTOP_CALLS:
            return V(tags=frozenset({Tag("desktop", cat.DESKTOP_CALLS[qual], path, line)}),
                     inst=qual)
        if qual in cat.DECODERS:
            const = self.folder.fold(node)
            tags = set(self.data_tags(first))
            if const is None:
                # Data decoded at run time is a payload only when it came from somewhere
                # that gives payloads (a download, a decryption, a data file), or when a
                # helper decodes what its caller gives it and the caller gives a constant.
                if any(t.kind in PAYLOAD for t in tags):
                    tags.add(Tag("decoded", qual, path, line))
                for t in list(tags):
                    if t.kind == "param":
                        tags.add(Tag("decoding", qual, t.path, t.line, t.param))
            elif const.chain and not set(const.chain) <= {"url", "html", "escape"}:
                tags.add(Tag("decoded", " → ".join(const.chain), path, line))
            return V(const=const, tags=_join_tags(frozenset(tags)))
        if qual in cat.DECRYPTERS or qual.endswith((".decrypt", ".decryptor.update")):
            return V(tags=_join_tags(all_tags, frozenset({Tag("decrypted", qual, path, line)})))
        if qual in cat.FILE_READERS or (qual.startswith("pathlib.Path.") and qual.endswith(
                ("read_text", "read_bytes", "open", "glob", "rglob", "iterdir"))):
            target = text_of(fv) if qual.startswith("pathlib.Path.") else text_of(first)
            tags = set(all_tags)
            if target and cat.CREDENTIAL_PATH.search(target):
                tags.add(Tag("cred", _short(target), path, line))
            elif target and qual in ("builtins.open", "io.open", "codecs.open",
                                     "pathlib.Path.read_text", "pathlib.Path.read_bytes",
                                     "pathlib.Path.open") and _DATA_SUFFIX.search(target):
                tags.add(Tag("datafile", _short(target), path, line))
            mode = args[1] if len(args) > 1 else kwargs.get("mode", EMPTY)
            mode_text = mode.const.value if mode.const is not None else None
            writing = isinstance(mode_text, str) and any(c in mode_text for c in "wax+")
            if tags - all_tags and isinstance(node.func, ast.Attribute) and isinstance(
                    node.func.value, ast.Name) and node.func.value.id in self.env:
                # parser.read(path): the object now holds what was read
                name = node.func.value.id
                self.env[name] = join(self.env[name], V(tags=_join_tags(frozenset(tags))))
            return V(tags=_join_tags(frozenset(tags)) if not writing else frozenset(),
                     inst=qual, hint=target, const=Const(target) if writing and target else None)
        if qual in cat.FILE_WRITERS or qual.endswith((".write", ".writelines")) and (
                fv.qual or "").startswith(("builtins.open", "io.open", "codecs.open",
                                           "pathlib.Path.open")):
            target = text_of(fv) if not qual.startswith("os.") else None
            if qual in ("pathlib.Path.write_bytes", "pathlib.Path.write_text"):
                target = fv.hint or text_of(fv)
            self.sink("write", qual, node, self.data_tags(first), target=target,
                      payload=first.const, value=first)
            return EMPTY
        if qual in cat.CHMOD:
            if qual.startswith("pathlib."):
                first = V(hint=fv.hint, tags=fv.tags)
                args = [first, *args]
            mode = args[1] if len(args) > 1 else kwargs.get("mode", EMPTY)
            mv = mode.const.value if mode.const is not None else None
            executable = (isinstance(mv, int) and mv & 0o111) or (
                mode.const is None and "S_IX" in ast.unparse(node)[:400])
            if executable:
                self.sink("chmod", qual, node, self.data_tags(first), target=text_of(first),
                          value=first)
            return EMPTY
        if qual in cat.REGISTRY_WRITE:
            key = " ".join(text_of(a) or "" for a in args[:3])
            self.sink("registry", qual, node, all_tags, target=key)
            return EMPTY
        if qual in cat.REMOVE_TREE:
            self.sink("rmtree", qual, node, all_tags, target=text_of(first), value=first)
            return EMPTY
        if qual in ("zipimport.zipimporter", "sys.path.insert", "sys.path.append"):
            target = text_of(args[-1]) if args else None
            if target and (qual == "zipimport.zipimporter" or _DATA_SUFFIX.search(target)):
                self.sink("zipimport", qual, node, all_tags, target=target)
            return EMPTY
        if qual in ("importlib.util.spec_from_file_location",):
            target = text_of(args[1]) if len(args) > 1 else None
            return V(hint=target, tags=all_tags, inst=qual)
        return None

    def _command(self, qual: str, mode: str, args: list[V],
                 kwargs: dict[str | None, V]) -> str | None:
        first = args[0] if args else kwargs.get("args", kwargs.get("cmd", EMPTY))
        if mode == "argv" and qual.startswith("os.") and len(args) > 1:
            # os.execv(path, argv), os.spawnl(mode, path, *args)
            rest = args[1:] if not qual.startswith("os.spawn") else args[1:]
            texts = [text_of(a) or UNKNOWN for a in rest]
            return " ".join(texts)[:MAX_HINT * 4]
        text = text_of(first)
        if qual in ("pty.spawn",) or (text is None and first.const is None):
            return text
        return text

    def sink(self, kind: str, callee: str, node: ast.Call, tags: frozenset[Tag],
             target: str | None = None, payload: Const | None = None, mode: str = "",
             via: tuple[tuple[str, int, str], ...] = (), value: V | None = None) -> None:
        path, line = self.mod.path, node.lineno
        params = {t.param for t in tags if t.kind == "param" and t.path == path
                  and t.line == self.f.line and not self.f.is_module}
        if params:
            summ = self.f.summary
            for i in params:
                entry = (kind, callee, mode, via[0][0] if via else path,
                         via[0][1] if via else line, target)
                have = summ.param_sinks.get(i, ())
                if entry not in have and len(have) < 16:
                    summ.param_sinks[i] = (*have, entry)
                    if self.f.read_round == self.p._round:
                        self.p.stale = True
        concrete = frozenset(t for t in tags if t.kind not in ("param", "decoding"))
        # Code given as text is read in turn, in the same context.
        if kind in ("exec",) and callee in cat.EXEC_SOURCE and payload is not None:
            self._read_code(payload, node)
        if kind == "spawn" and target and cat.PYTHON_C.search(target):
            code = _python_c(value, target)
            if code:
                self._read_code(Const(code), node)
        self.p.record(Event(kind, callee, self.f, path, line, concrete, target, payload, mode,
                            via))

    def _read_code(self, payload: Const, node: ast.Call) -> None:
        code = payload.value
        if isinstance(code, (bytes, bytearray)):
            try:
                code = bytes(code).decode("utf-8")
            except UnicodeDecodeError:
                return
        if not isinstance(code, str):
            return
        cache = self.mod.__dict__.setdefault("_nested", {})
        key = (node.lineno, hash(code))
        mod = cache.get(key)
        if mod is None:
            if key in cache:
                return
            mod = cache[key] = self.p.nested_module(code, self.f, node.lineno, payload.chain)
            if mod is None:
                return
            self.p.run_module(mod)
        self.f.calls.add(mod.top)


# Words in a function's text that make it worth evaluating whatever its names are bound to.
_WORD = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
_SENSITIVE_ROOTS = frozenset({
    "socket", "subprocess", "urllib", "urllib2", "http", "httplib", "requests", "httpx",
    "aiohttp", "urllib3", "smtplib", "ftplib", "websocket", "websockets", "dns", "discord",
    "discord_webhook", "dhooks", "telebot", "telegram", "pty", "ctypes", "marshal", "pickle",
    "cPickle", "_pickle", "dill", "cloudpickle", "runpy", "winreg", "_winreg", "base64",
    "binascii", "zlib", "bz2", "lzma", "gzip", "codecs", "cryptography", "Crypto",
    "Cryptodome", "pyperclip", "pynput", "pyautogui", "getpass", "importlib", "builtins",
    "zipimport", "paramiko", "pycurl", "commands", "pexpect", "browser_cookie3", "win32crypt",
    "win32api", "keyboard", "mss", "PIL", "shutil", "threading", "atexit", "types", "code",
    "xmlrpc", "xmlrpclib", "sh", "webbrowser", "pwd", "psutil", "sqlite3", "multiprocessing",
    "_thread", "thread",
})


def _sensitive_qual(qual: str) -> bool:
    root = qual.split(".", 1)[0]
    if root == "platform":
        return qual in cat.HOST_CALLS or qual == "platform.popen"
    if root in ("sys", "pathlib", "glob", "six"):
        return qual in ("sys.modules", "pathlib.Path.home", "six.moves") or qual.startswith(
            "six.moves.urllib")
    if root == "os":
        return qual == "os" or qual in cat.SPAWN or qual in cat.ENVIRON or qual in cat.HOST_CALLS \
            or qual in ("os.dup2", "os.getenv", "os.chmod", "os.write")
    if root == "builtins":
        return qual in cat.EXEC or qual in ("builtins", "builtins.getattr", "builtins.__import__",
                                            "builtins.open", "builtins.globals", "builtins.vars")
    return root in _SENSITIVE_ROOTS


def _segment(func: Func) -> str:
    cached = getattr(func, "_segment", None)
    if cached is not None:
        return cached
    node = func.node
    start = getattr(node, "lineno", 1)
    end = getattr(node, "end_lineno", start) or start
    lines = func.module.__dict__.get("_split")
    if lines is None:
        lines = func.module.__dict__["_split"] = re.split(r"\r\n|\r|\n", func.module.text)
    text = "\n".join(lines[start - 1:end])
    func._segment = text  # type: ignore[attr-defined]
    return text


def _segment_tokens(func: Func) -> bool:
    cached = getattr(func, "_tokens", None)
    if cached is None:
        lines = func.module.__dict__.get("_token_lines")
        if lines is None:
            lines = func.module.__dict__["_token_lines"] = token_lines(func.module.text)
        node = func.node
        start = getattr(node, "lineno", 1)
        end = getattr(node, "end_lineno", start) or start
        i = bisect.bisect_left(lines, start)
        cached = func._tokens = i < len(lines) and lines[i] <= end  # type: ignore[attr-defined]
    return cached


# Builtins whose result the folder computes from constant arguments.
_FOLDABLE = frozenset(f"builtins.{n}" for n in (
    "bytes", "bytearray", "str", "chr", "ord", "list", "tuple", "reversed", "map", "int", "hex",
    "sorted", "zip", "range", "sum", "repr", "bin", "oct", "filter"))

# Methods that put their arguments into the object they are called on.
_TAINTING_METHODS = frozenset({"append", "extend", "update", "add", "insert", "write",
                               "writelines", "appendleft", "setdefault", "put", "send",
                               "add_header", "add_unredirected_header", "putheader"})


def _is_static(node: ast.AST) -> bool:
    for d in getattr(node, "decorator_list", []):
        if isinstance(d, ast.Name) and d.id in ("staticmethod", "classmethod"):
            return True
    return False


def _cat_hint(a: str | None, b: str | None) -> str | None:
    if a is None and b is None:
        return None
    return ((a or UNKNOWN) + (b or UNKNOWN))[:MAX_HINT]


def _short(text: str, limit: int = 120) -> str:
    text = text.replace("\n", " ")
    return text if len(text) <= limit else text[:limit - 3] + "..."


def _python_c(value: V | None, command: str) -> str | None:
    """The code of `python -c CODE`, from an argv list or a command line."""
    if value is not None and value.const is not None and isinstance(value.const.value, tuple):
        items = list(value.const.value)
        for i, item in enumerate(items[:-1]):
            if item == "-c" and isinstance(items[i + 1], str):
                return items[i + 1]
    m = re.search(r"""-c\s+(["'])(.*)\1\s*$""", command, re.S)
    if m:
        return m.group(2).replace('\\"', '"')
    return None


def is_shell(command: str | None) -> bool:
    if not command:
        return False
    word = command.strip().split(" ", 1)[0].strip("'\"")
    return bool(_SHELLS.search(word))


def executable_path(path: str | None) -> bool:
    return bool(path) and bool(_EXE_SUFFIX.search(path.strip()))  # type: ignore[union-attr]
