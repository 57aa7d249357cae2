"""One file's analysis: decoding, the module's analyzers and rules through a compiled rule
set, the front end's own checks, one finding per line and meaning, context, policy, and
folding into a bounded per-file result. And the pipeline that runs it over many files on a
bounded number of threads, emitting results in file order.
"""

from __future__ import annotations

import collections
import json
import re
from collections.abc import Callable, Iterable, Iterator
from dataclasses import dataclass, field
from typing import TYPE_CHECKING

from korlo.scan import context as ctx
from korlo.scan.policy import FAIL, Policy, severity_rank
from korlo.sources import INTERNAL_LINK, Item, is_python
from korlo.sources.decode import decode

from korlo.model import PackageModel

if TYPE_CHECKING:
    from korlo.model import Behaviour

# Analyzer calls on source files take text in pieces of about this many characters, cut at
# line ends: the module's results for a line do not depend on other lines, and the results
# of a 10 MiB file of suspicious lines never sit in memory all at once.
CHUNK_CHARS = 1 << 20
# Occurrences quoted per rule and file; the rest are counted.
SHOWN_PER_GROUP = 5
# Characters of a source line kept for the report.
LINE_CHARS = 200
# Files smaller than this are analyzed on the producing thread: their module calls are too
# short for the interpreter lock they release to pay for a handoff to another thread.
THREAD_MIN_BYTES = 64 << 10


@dataclass
class Occurrence:
    line: int | None
    text: str | None


@dataclass
class Group:
    """The findings of one rule with one severity and context in one file."""

    rule: str
    category: str
    severity: str
    description: str
    context: str
    effect: str
    count: int = 0
    shown: list[Occurrence] = field(default_factory=list)
    # For a behaviour of the program model: (file, line, step) from its source to its sink.
    chain: list[tuple[str, int | None, str]] | None = None


@dataclass
class FileResult:
    path: str
    kind: str
    status: str                  # scanned, partial, not_analyzed, duplicate
    encoding: str | None = None
    groups: list[Group] = field(default_factory=list)
    baselined: int = 0
    # (rule, line digest, line text) of every finding, when a baseline is being written.
    baseline_keys: set[tuple[str, str, str]] | None = None
    # For the package stage: the package the file belongs to, its path inside it, and the
    # decoded text of a file the program model reads (dropped once handed over).
    package: str = ""
    inner: str = ""
    model_text: str | None = None
    listed: bool = False
    outer: str = ""

    @property
    def failed(self) -> bool:
        return any(g.effect == FAIL for g in self.groups)


@dataclass(slots=True)
class _Finding:
    rule: str
    category: str
    severity: str
    description: str
    line: int | None
    text: str | None       # the whole source line, or the analyzer's snippet
    matched: str | None = None


# Analyzer categories and module rules that report the same construct: on one line, they are
# one finding (the more severe; the analyzer's on a tie, for its wording).
MEANING = {
    "code_execution": "exec", "exec_eval": "exec",
    "process_spawn": "spawn", "subprocess_spawn": "spawn",
    "network": "network", "network_io": "network",
    "obfuscation": "obfuscation", "base64_decode": "obfuscation",
    "credential_access": "credentials", "credential_files": "credentials",
    "network_exfiltration": "exfiltration", "data_exfiltration": "exfiltration",
    "environment_read": "environment",
}

# `.env` names the dotenv file when it stands alone (".env", "/app/.env.local"); after an
# identifier or before a letter it is process.env, os.environ, self.env.
_DOTENV = re.compile(r"(?<![\w$])\.env(?![\w$])", re.IGNORECASE)
_OTHER_CREDENTIALS = re.compile(r"(?i)\.ssh|\.aws|\.git/config|\.npmrc|\.pypirc")
# A credential location named as a file or directory (~/.ssh/id_rsa, ".aws", /root/.npmrc),
# not as part of a longer name (docs.aws.amazon.com, self.ssh_key, process.env).
_CREDENTIAL_FILE = re.compile(
    r"(?i)(?<![\w$.-])\.(?:ssh|aws|env|git/config|npmrc|pypirc)(?![\w$-])")
# exec( called as a method of a regular expression (RegExp.prototype.exec), not the builtin.
_METHOD_EXEC = re.compile(r"\.exec\s*\(")
_RECEIVER = re.compile(r"([\w$]*)(/[gimsuy]*)?\)?$")
_REGEX_NAMES = ("re", "regex", "regexp", "pattern", "rx", "matcher")
_ANY_EXEC = re.compile(r"\b(?:exec|eval)\s*\(")

# npm's own build commands in an `install` script: expected in native add-ons.
_BUILD_INSTALL = re.compile(
    r"^\s*(node-gyp(-build)?( rebuild)?|prebuild-install|node-pre-gyp install[^|;&]*|"
    r"cmake-js[^|;&]*)(\s*\|\|\s*(node-gyp(-build)?( rebuild)?|prebuild-install|cmake-js \w+))*\s*$")
# node-gyp runs <!(...) and <!@(...) as shell commands while it reads binding.gyp.
_GYP_COMMAND = re.compile(r"<!@?\(")
_PTH_IMPORT = re.compile(r"^import[ \t]")


_REFINED = frozenset({"credential_files", "credential_access", "exec_eval"})


def _refine(f: _Finding, line_text: str | None, path: str) -> _Finding:
    """The module's rules read `.env` and `exec(` wherever they occur; say what they are."""
    if f.rule not in _REFINED or line_text is None:
        return f
    if f.rule in ("credential_files", "credential_access"):
        if (f.matched is None or f.matched.lower() == ".env") and ".env" in line_text.lower():
            if not _DOTENV.search(line_text) and not _OTHER_CREDENTIALS.search(line_text):
                return _Finding("environment_read", "environment", "low",
                                "Reads environment variables (not a .env file)",
                                f.line, f.text)
        if f.rule == "credential_access" and f.severity == "critical" and not _CREDENTIAL_FILE.search(line_text):
            return _Finding("credential_mention", "credentials", "info",
                            "Names a credential location only as part of a longer name "
                            "(a domain, an attribute)", f.line, f.text)
    if f.rule == "exec_eval" and ".exec" in line_text and path.endswith(
            (".js", ".mjs", ".cjs", ".jsx", ".ts", ".mts", ".cts", ".tsx", ".vue", ".svelte")):
        calls = len(_ANY_EXEC.findall(line_text))
        on_regex = 0
        for m in _METHOD_EXEC.finditer(line_text):
            receiver = _RECEIVER.search(line_text, max(0, m.start() - 64), m.start())
            if receiver and (receiver.group(2) is not None
                             or receiver.group(1).lower().endswith(_REGEX_NAMES)):
                on_regex += 1
        if calls and calls == on_regex:
            return _Finding("regex_exec", "regex", "info",
                            "RegExp exec() call, not code execution", f.line, f.text)
    return f


def _clip(line: str, matched: str | None) -> str:
    line = line.strip()
    if len(line) <= LINE_CHARS:
        return line
    at = line.find(matched) if matched else -1
    if at > LINE_CHARS // 3:
        start = at - LINE_CHARS // 3
        return "..." + line[start:start + LINE_CHARS - 6] + "..."
    return line[:LINE_CHARS - 3] + "..."


def _chunks(text: str, size: int) -> Iterator[tuple[int, str]]:
    """(lines before, piece) of a text cut at line ends."""
    if len(text) <= size:
        yield 0, text
        return
    start = 0
    before = 0
    while start < len(text):
        end = start + size
        if end < len(text):
            nl = text.find("\n", end)
            end = len(text) if nl < 0 else nl + 1
        else:
            end = len(text)
        yield before, text[start:end]
        before += text.count("\n", start, end)
        start = end


def install_script_findings(text: str) -> list[_Finding]:
    """npm runs `install` on every install of the package; the manifest analyzer lists the
    other install-time scripts but not this one."""
    try:
        doc = json.loads(text)
    except (ValueError, RecursionError):
        return []
    scripts = doc.get("scripts") if isinstance(doc, dict) else None
    script = scripts.get("install") if isinstance(scripts, dict) else None
    if not isinstance(script, str):
        return []
    if _BUILD_INSTALL.match(script):
        return [_Finding("install_script", "lifecycle_script", "medium",
                         f"Lifecycle script 'install' builds a native add-on: {script}",
                         None, script)]
    return [_Finding("install_script", "lifecycle_script", "high",
                     f"Lifecycle script 'install' runs at every install: {script}", None, script)]


def _digest(text: str | None) -> str:
    # hashlib loads only for a scan that writes a baseline.
    from korlo.scan.baseline import line_digest
    return line_digest(text)


class Analyzer:
    """Analyzes one file at a time; shared by the worker threads (it holds no per-file state)."""

    def __init__(self, rules, policy: Policy, baseline=None, collect_baseline: bool = False,
                 threads: int = 1, model: bool = True):
        self.rules = rules
        self.model = model
        self.threads = threads  # more than one: a large file's pieces overlap
        self.policy = policy
        self.baseline = baseline
        self.collect_baseline = collect_baseline

    # ------------------------------------------------------------------ module and own checks

    def _source(self, text: str, path: str, kind: str,
                emit: Callable[[list[_Finding], list[str], int], None]) -> None:
        rules = self.rules

        def scan(piece: str) -> tuple[list[dict], list[dict]]:
            # Both calls let other threads run while they scan.
            return rules.match(piece, path), (
                rules.analyze_source_file(piece, path) if kind != "gyp" else [])

        pieces = _chunks(text, CHUNK_CHARS)
        first = next(pieces, None)
        if first is None:
            return
        # A text of several pieces: the next piece is scanned on a second thread while this
        # one's findings are sorted out here, at most two pieces' findings held at once.
        ahead = None
        if self.threads > 1 and len(text) > CHUNK_CHARS:
            from concurrent.futures import ThreadPoolExecutor
            ahead = ThreadPoolExecutor(1, thread_name_prefix="korlo-piece")
        try:
            current = first, (ahead.submit(scan, first[1]) if ahead else None)
            while current is not None:
                (before, piece), pending = current
                matches, analyzed = pending.result() if pending else scan(piece)
                upcoming = next(pieces, None)
                current = None if upcoming is None else (
                    upcoming, ahead.submit(scan, upcoming[1]) if ahead else None)
                self._piece(piece, before, path, kind, matches, analyzed, emit)
        finally:
            if ahead:
                ahead.shutdown(wait=True, cancel_futures=True)

    def _piece(self, piece: str, before: int, path: str, kind: str, matches: list[dict],
               analyzed: list[dict], emit: Callable[[list[_Finding], list[str], int], None]) -> None:
        found: list[_Finding] = []
        for f in analyzed:
            found.append(_Finding(f["category"], f["category"], f["severity"],
                                  f["description"], f["line"], f["snippet"]))
        for m in matches:
            found.append(_Finding(m["rule_name"], "rule", m["severity"], m["description"],
                                  m["line"], None, m["matched_text"]))
        special = kind == "gyp" or path.endswith(".pth")
        lines = piece.split("\n") if found or special else []
        if kind == "gyp":
            for number, line in enumerate(lines, 1):
                if _GYP_COMMAND.search(line):
                    found.append(_Finding("gyp_command", "process_spawn", "high",
                                          "binding.gyp runs a command when node-gyp reads "
                                          "it at install", number, None))
        if path.endswith(".pth"):
            for number, line in enumerate(lines, 1):
                if _PTH_IMPORT.match(line):
                    found.append(_Finding("pth_import", "code_execution", "medium",
                                          ".pth line run by every Python start",
                                          number, None))
        emit(found, lines, before)

    def _whole(self, text: str, path: str, kind: str,
               emit: Callable[[list[_Finding], list[str], int], None]) -> None:
        rules = self.rules
        found: list[_Finding] = []
        if kind == "manifest":
            for f in rules.analyze_package_json(text, path):
                severity = f["severity"]
                description = f["description"]
                if f["category"] == "parse_error":
                    # npm refuses the package or runs what it reads otherwise; either way
                    # nothing in it was analyzed.
                    severity = "high"
                    description += " (nothing in it analyzed)"
                found.append(_Finding(f["category"], f["category"], severity, description,
                                      f["line"], f["snippet"]))
            found += install_script_findings(text)
        else:
            for f in rules.analyze_python_setup(text, path):
                found.append(_Finding(f["category"], f["category"], f["severity"],
                                      f["description"], f["line"], f["snippet"]))
        for m in rules.match_custom(text, path):
            found.append(_Finding(m["rule_name"], "rule", m["severity"], m["description"],
                                  m["line"], None, m["matched_text"]))
        emit(found, text.split("\n") if found else [], 0)

    # ------------------------------------------------------------------------------- a file

    def analyze(self, item: Item, file_ctx: str) -> FileResult:
        result = _result(item)
        if self.collect_baseline:
            result.baseline_keys = set()
        groups: dict[tuple, Group] = {}

        def add(f: _Finding, context: str) -> None:
            if self.baseline is not None and self.baseline.holds(item.path, f.rule, f.text):
                result.baselined += 1
                return
            if result.baseline_keys is not None:
                result.baseline_keys.add((f.rule, _digest(f.text),
                                          _clip(f.text or "", None)))
            effect = self.policy.effect(f.rule, f.severity, context)
            key = (f.rule, f.severity, context, f.description)
            group = groups.get(key)
            if group is None:
                group = groups[key] = Group(f.rule, f.category, f.severity, f.description,
                                            context, effect)
            group.count += 1
            if len(group.shown) < SHOWN_PER_GROUP:
                group.shown.append(Occurrence(f.line, None if f.text is None
                                              else _clip(f.text, f.matched)))

        for problem in item.problems:
            # A link inside the package hides nothing; everything else here was not analyzed.
            severity = "low" if problem.rule == INTERNAL_LINK else "high"
            where = file_ctx
            if problem.rule == "unsafe_member_path" and not item.outer:
                where = ctx.INSTALL     # the installer unpacks the archive, tests and all
            elif file_ctx == ctx.LIBRARY and item.inner.endswith("__init__.py"):
                where = ctx.IMPORT      # a package's __init__ runs at import
            add(_Finding(problem.rule, "not_analyzed", severity, problem.message, None, None),
                where)

        # Only manifests and the top level of an __init__.py vary by finding.
        same_context = file_ctx == ctx.TESTS or not (
            item.kind == "manifest" or item.inner.endswith("__init__.py")
            or item.path.endswith("__init__.py"))
        data = item.data
        if data is None and item.load is not None:
            # Only archive members load later; their reader is imported by now.
            from korlo.sources.archives import MEMBER_ERRORS
            try:
                data = item.load()
            except MEMBER_ERRORS as err:
                result.status = "not_analyzed"
                add(_Finding("unreadable", "not_analyzed", "high",
                             f"damaged archive member: {err or type(err).__name__}", None, None),
                    file_ctx)
        if data is not None and item.kind == "metadata":
            # For the program model alone, and shown only if it finds something there.
            if self.model:
                result.model_text = decode(data, python=False).text
            result.status = "listed"
            return result
        if data is not None:
            decoded = decode(data, python=is_python(item.inner or item.path, data))
            result.encoding = decoded.encoding
            for problem in decoded.problems:
                result.status = "partial"
                add(_Finding("undecodable", "not_analyzed", "high", problem, None, None),
                    file_ctx)

            memo: dict[tuple, _Finding] = {}

            def emit(found: list[_Finding], lines: list[str], before: int) -> None:
                best: dict[tuple[int, str], _Finding] = {}
                kept: list[_Finding] = []
                for f in found:
                    line_text = None
                    if f.line is not None:
                        if 0 < f.line <= len(lines):
                            line_text = lines[f.line - 1]
                        f.line += before
                        if f.text is None or f.category == "rule":
                            f.text = line_text
                    if f.rule in _REFINED and line_text is not None:
                        # Lines of a generated or hostile file often repeat.
                        memo_key = (f.rule, f.matched, line_text)
                        refined = memo.get(memo_key)
                        if refined is None:
                            if len(memo) > 4096:
                                memo.clear()
                            refined = memo[memo_key] = _refine(f, line_text, item.path)
                        if refined is not f and refined.rule != f.rule:
                            f = _Finding(refined.rule, refined.category, refined.severity,
                                         refined.description, f.line, f.text)
                    meaning = MEANING.get(f.rule)
                    if f.line is None or meaning is None:
                        kept.append(f)
                        continue
                    key = (f.line, meaning)
                    other = best.get(key)
                    if other is None or severity_rank(f.severity) > severity_rank(other.severity):
                        best[key] = f
                kept += best.values()
                kept.sort(key=lambda f: (f.line or 0))
                for f in kept:
                    add(f, file_ctx if same_context else ctx.finding_context(
                        file_ctx, item.inner, item.kind, f.category, f.description, f.text))

            text = decoded.text
            if self.model and PackageModel.wants(item.inner or item.path):
                result.model_text = text
            if item.kind in ("manifest", "setup"):
                self._whole(text, item.path, item.kind, emit)
            else:
                self._source(text, item.path, item.kind, emit)
            if item.kind == "gyp":
                add(_Finding("binding_gyp", "lifecycle_script", "low",
                             "binding.gyp: npm runs `node-gyp rebuild` at install unless an "
                             "install script is given", None, None), ctx.INSTALL)

        result.groups = _sorted(groups.values())
        return result

    def add_behaviours(self, files: dict[str, FileResult], found: list[Behaviour],
                       package: str) -> list[FileResult]:
        """The program model's findings added to the results of the files they are in;
        results made for files that had none (a file only listed, such as a .pyc)."""
        made: list[FileResult] = []
        touched: set[int] = set()
        # An archive kept among tests or examples is a fixture, whatever its own files do.
        fixture = any(r.outer and ctx.under_tests(r.outer) for r in files.values())
        for b in found:
            if fixture:
                b.context = ctx.TESTS
            result = files.get(b.path)
            if result is not None and result.status == "listed":
                # A compiled or native file the model names was not analyzed; metadata was
                # read (by the model).
                result.status = "scanned" if result.kind == "metadata" else "not_analyzed"
            if result is None:
                result = files[b.path] = FileResult(shown_path(package, b.path), "source",
                                                    "scanned", package=package, inner=b.path)
                made.append(result)
            text = b.text
            if self.baseline is not None and self.baseline.holds(result.path, b.rule, text):
                result.baselined += 1
                continue
            if result.baseline_keys is not None:
                result.baseline_keys.add((b.rule, _digest(text), _clip(text or "", None)))
            effect = self.policy.effect(b.rule, b.severity, b.context)
            group = Group(b.rule, "behaviour", b.severity, b.description, b.context, effect,
                          count=1, shown=[Occurrence(b.line, None if text is None
                                                     else _clip(text, None))],
                          chain=[(shown_path(package, p), line, step)
                                 for p, line, step in b.chain] or None)
            result.groups.append(group)
            touched.add(id(result))
        self._own_name(files)
        for result in files.values():
            if id(result) in touched:
                result.groups = _sorted(result.groups)
        return made

    def _own_name(self, files: dict[str, FileResult]) -> None:
        """A package named like a popular one fails once anything in it runs at install or
        import; alone it is only reported."""
        squats = [(r, g) for r in files.values() for g in r.groups
                  if g.rule == "py_typosquat_package"]
        if not squats:
            return
        runs = any(g.context in (ctx.INSTALL, ctx.IMPORT) and g.category != "not_analyzed"
                   and g.rule != "py_typosquat_package" and g.rule != "binding_gyp"
                   and severity_rank(g.severity) >= severity_rank("medium")
                   for r in files.values() for g in r.groups)
        if runs:
            for result, g in squats:
                g.severity = "high"
                g.description += ", and code of it runs at install or import"
                g.effect = self.policy.effect(g.rule, g.severity, g.context)


def _sorted(groups: Iterable[Group]) -> list[Group]:
    return sorted(groups, key=lambda g: (
        g.effect != FAIL, -severity_rank(g.severity), g.shown[0].line or 0 if g.shown else 0,
        g.rule))


def _result(item: Item) -> FileResult:
    return FileResult(item.path, item.kind, item.status, package=package_key(item.path, item.inner),
                      inner=item.inner, outer=item.outer, listed=_listed(item))


def _listed(item: Item) -> bool:
    # Files the program model cannot read but must know of where they run: compiled
    # modules, native code, and sources too large to read.
    return item.status == "listed" or any(p.rule == "too_large" for p in item.problems)


def package_key(path: str, inner: str) -> str:
    """The package a file belongs to: the innermost archive holding it, or the tree named."""
    if inner and path.endswith("!" + inner):
        return path[:-(len(inner) + 1)]
    if inner and path.endswith(inner):
        return path[:len(path) - len(inner)]
    return path


def shown_path(package: str, inner: str) -> str:
    """A file of a package as the scan shows it (archive!member, or the tree's path)."""
    if not package:
        return inner
    return package + inner if package.endswith("/") else f"{package}!{inner}"


# ------------------------------------------------------------------------------ the pipeline

class Contexts:
    """File-level contexts, decided in file order by the producer."""

    def __init__(self) -> None:
        self.mains: set[str] = set()
        self.installs: set[str] = set()

    def of(self, item: Item) -> str:
        if (item.kind == "manifest" and item.data is not None
                and len(self.mains) + len(self.installs) < ctx.MAX_MAINS):
            text = decode(item.data).text
            mains, installs = ctx.manifest_entries(item.inner or "package.json", text)
            self.mains.update(mains)
            self.installs.update(installs)
        elif (item.data is not None and item.path.endswith("pyproject.toml")
              and len(self.installs) < ctx.MAX_MAINS):
            self.installs.update(ctx.backend_files(item.inner or "pyproject.toml",
                                                   decode(item.data).text))
        if ctx.under_tests(item.outer):
            return ctx.TESTS
        return ctx.file_context(item.inner or item.path.rsplit("/", 1)[-1], item.kind,
                                self.mains, self.installs)


def run(items: Iterable[Item], analyzer: Analyzer, jobs: int) -> Iterator[FileResult]:
    """Results in the order of ``items``; at most a few files per thread are in flight."""
    contexts = Contexts()
    if jobs <= 1:
        for item in items:
            if item.status in ("duplicate", "listed"):
                yield _result(item)
                continue
            yield analyzer.analyze(item, contexts.of(item))
        return
    window = 2 * jobs
    pending: collections.deque = collections.deque()
    # The pool (and concurrent.futures, which loads logging) starts with the first file large
    # enough for a thread of its own: a scan of small files never needs it.
    pool = None
    try:
        for item in items:
            if item.status in ("duplicate", "listed") or max(len(item.data or b""),
                                                 item.size) < THREAD_MIN_BYTES:
                pending.append(_Done(_result(item) if item.status in ("duplicate", "listed")
                                     else analyzer.analyze(item, contexts.of(item))))
            else:
                if pool is None:
                    from concurrent.futures import ThreadPoolExecutor
                    pool = ThreadPoolExecutor(max_workers=jobs, thread_name_prefix="korlo-scan")
                pending.append(pool.submit(analyzer.analyze, item, contexts.of(item)))
            while len(pending) >= window:
                yield pending.popleft().result()
        while pending:
            yield pending.popleft().result()
    finally:
        for future in pending:
            future.cancel()
        if pool is not None:
            pool.shutdown(wait=True)


class _Done:
    """A result analyzed in place, queued beside the futures of the pool's."""

    __slots__ = ("value",)

    def __init__(self, value: FileResult):
        self.value = value

    def result(self) -> FileResult:
        return self.value

    def cancel(self) -> bool:
        return False
