"""The ``korlo`` command: ``korlo check`` for install command lines, ``korlo run`` to check and
then run one, ``korlo shell-init`` and ``korlo shims`` to put them in front of the package
managers, ``korlo update`` for the known-malicious records, ``korlo scan`` for files.

Exit status: 0 when nothing is suspicious, 1 when something is, 2 for a usage error, 3 when
korlo itself failed (check and run; run otherwise passes its command's status through).
"""

from __future__ import annotations

import os
import sys

from korlo.colour import CHOICES as COLOR_CHOICES

EXIT_CLEAN = 0
EXIT_SUSPICIOUS = 1
EXIT_USAGE = 2
EXIT_FAILURE = 3


class UsageError(Exception):
    """A mistake in how korlo was called; shown as one line, exit status 2."""


def _load_full_cli() -> None:
    """Imports what argparse and every scan need. check, run and shell-init start without
    them: a guard in front of every install must not be felt, and these imports (argparse,
    re, the scan modules) cost several times the interpreter's own start. What only some
    scans use (the JSON and SARIF reports, baselines, --exclude, the archive readers) is
    imported where it is used."""
    global argparse, re, stat, time, _Parser, _SIZE, safe
    global ReportFilter, ScanSummary, TextReport, RuleSet
    global PackageStage, own_name_check
    global Analyzer, run, Policy
    global DEFAULT_MAX_SIZE, SOURCE_EXTENSIONS, display_path, format_size, Bounds, Walker
    import argparse
    import re
    import stat
    import time

    from korlo.report import Filter as ReportFilter
    from korlo.report import safe
    from korlo.report import Summary as ScanSummary
    from korlo.report.text import TextReport
    from korlo.ruleset import RuleSet
    from korlo.scan.analyze import Analyzer, run
    from korlo.scan.packages import PackageStage, own_name_check
    from korlo.scan.policy import Policy
    from korlo.sources import (DEFAULT_MAX_SIZE, SOURCE_EXTENSIONS, Bounds, display_path,
                               format_size)
    from korlo.sources.walk import Walker

    class _Parser(argparse.ArgumentParser):
        def error(self, message: str):  # noqa: D102 (argparse's hook)
            raise UsageError(f"{self.prog}: error: {message}")

    _SIZE = re.compile(r"(\d+)\s*(?:([kKmMgG])(?:i?B)?|B)?")


def _size(text: str) -> int:
    m = _SIZE.fullmatch(text.strip())
    if not m:
        raise argparse.ArgumentTypeError(
            f"not a size: {text!r} (use bytes or a K, M or G suffix, as in 10M)")
    factor = {"k": 1 << 10, "m": 1 << 20, "g": 1 << 30}.get((m.group(2) or "").lower(), 1)
    return int(m.group(1)) * factor


def _version() -> str:
    """The installed distribution's version, as importlib.metadata.version("korlo") gives it,
    read from the first korlo dist-info on the path: importlib.metadata itself costs more to
    import than the rest of a scan's start-up."""
    for entry in sys.path:
        try:
            names = sorted(os.listdir(entry or "."))
        except OSError:
            continue
        for name in names:
            stem, dot, suffix = name.rpartition(".")
            if suffix not in ("dist-info", "egg-info") or \
                    stem.split("-", 1)[0].lower().replace("_", "-") != "korlo":
                continue
            meta = os.path.join(entry or ".", name,
                                "METADATA" if suffix == "dist-info" else "PKG-INFO")
            try:
                with open(meta, encoding="utf-8", errors="replace") as f:
                    for line in f:
                        if line.startswith("Version:"):
                            return line[len("Version:"):].strip() or "unknown"
                        if not line.strip():
                            break  # the headers end at the first empty line
            except OSError:
                pass
    return "unknown"


def _version_action():
    class _VersionAction(argparse.Action):
        """--version, looked up only when asked for (importlib.metadata is slow to import)."""

        def __call__(self, parser, namespace, values, option_string=None):
            sys.stdout.write(f"korlo {_version()}\n")
            parser.exit()
    return _VersionAction


def build_parser() -> argparse.ArgumentParser:
    _VersionAction = _version_action()
    parser = _Parser(
        prog="korlo",
        description="Check install commands for typosquatted package names and scan package "
                    "files for suspicious code.",
        epilog="Exit status: 0 nothing suspicious, 1 something suspicious, 2 usage error, "
               "3 internal or output error.",
    )
    parser.add_argument("--version", action=_VersionAction, nargs=0,
                        help="show the version and exit (with --verbose: the dates of the "
                             "known-malicious records and established-name lists)")
    sub = parser.add_subparsers(dest="command", metavar="{check,run,shell-init,shims,scan,update}",
                                required=True)

    # check, run and shell-init are read by _fast_main; these parsers give their --help.
    check = sub.add_parser(
        "check", help="check the packages that a shell command line installs",
        description="Read a shell command line as bash would (quotes, $'..', braces, $(..), "
                    "backticks, <(..), heredocs, bash -c, su -c, eval, sudo/env/nice/timeout/"
                    "... wrappers, docker run, Dockerfile RUN), find every install of pip, uv, "
                    "poetry, pdm, pipx, npm/npx/yarn/pnpm/bun and cargo in it, read the files "
                    "it installs from (pip -r/-c, manifests and their lockfiles), and check "
                    "every name for typosquatting.",
        epilog="Exit status: 0 nothing suspicious, 1 something suspicious or not checkable, "
               "2 usage error, 3 korlo failed.")
    check.add_argument("command_line", nargs="?", metavar="COMMAND_LINE",
                       help="the whole command line, in quotes")
    check.add_argument("--file", action="append", metavar="FILE",
                       help="also check a requirements*.txt, pyproject.toml, Pipfile, "
                            "package.json, Cargo.toml, a Dockerfile, a GitHub Actions "
                            "workflow (their commands) or a lockfile (package-lock.json, "
                            "yarn.lock, pnpm-lock.yaml, poetry.lock, uv.lock, pdm.lock, "
                            "pylock.toml, Pipfile.lock, Cargo.lock) (repeatable)")
    check.add_argument("--threshold", metavar="N",
                       help="largest edit distance that still counts as a typosquat "
                            "(default: 2)")
    check.add_argument("--json", action="store_true", help="print the report as JSON")
    check.add_argument("--verbose", "-v", action="store_true",
                       help="list every package checked (by default, more than 10 ok packages "
                            "of one command or file are counted, not listed)")
    check.add_argument("--color", "--colour", choices=COLOR_CHOICES,
                       help="colour the verdicts: on a terminal unless NO_COLOR is set (auto, "
                            "the default), always or never")
    check.add_argument("--quiet", "-q", action="store_true",
                       help="print nothing when nothing is suspicious and nothing was left "
                            "unchecked (the exit status tells); the report otherwise")
    check.add_argument("--allow", action="append", metavar="NAME",
                       help="a package name you vouch for: shown as allowed, not suspicious "
                            "(repeatable)")
    check.add_argument("--config", metavar="FILE",
                       help="the allow list to use (default: ./.korlo.toml, else "
                            "[tool.korlo] in ./pyproject.toml): allow = [{name = \"x\", "
                            "reason = \"why\", expires = 2027-06-30}]")

    run = sub.add_parser(
        "run", help="check a command's installs, then run it (or refuse)",
        description="Check what COMMAND installs, as korlo check does. Nothing suspicious: run "
                    "it in place of korlo, with its exit status. Something suspicious: refuse "
                    "(exit status 1) and say why, unless --yes, or unless you confirm at a "
                    "terminal.")
    run.add_argument("--yes", "-y", action="store_true", help="run it even if suspicious")
    run.add_argument("--threshold", metavar="N", help="as for korlo check (default: 2)")
    run.add_argument("--allow", action="append", metavar="NAME", help="as for korlo check")
    run.add_argument("--config", metavar="FILE", help="as for korlo check")
    run.add_argument("command", nargs="+", metavar="-- COMMAND ARG",
                     help="the command and its arguments, after --")

    init = sub.add_parser(
        "shell-init", help="print shell functions that send installs through korlo run",
        description="Print functions for bash, zsh or fish that run pip, pip3, uv, uvx, "
                    "poetry, pdm, pipx, npm, npx, yarn, pnpm, bun, bunx and cargo through "
                    "korlo run. Add eval \"$(korlo shell-init bash)\" to ~/.bashrc (zsh: "
                    "~/.zshrc), or korlo shell-init fish | source to ~/.config/fish/config.fish.")
    init.add_argument("shell", choices=["bash", "zsh", "fish"])

    shims = sub.add_parser(
        "shims", help="write executables that send installs through korlo run, for PATH",
        description="Write one small executable per guarded program (the managers of "
                    "shell-init, and python, python3, python3.8 to python3.15 for -m pip) into "
                    "DIR, made if missing. Put DIR first on PATH (CI, Docker, scripts): each "
                    "finds the real program on PATH after DIR and runs it through korlo run; "
                    "a python shim runs anything but -m pip directly.")
    shims.add_argument("dir", metavar="DIR")

    update = sub.add_parser(
        "update", help="download the known-malicious package records into the cache",
        description="Download OSV's malicious-package records (MAL- ids) of PyPI and npm "
                    "into the per-user cache ($XDG_CACHE_HOME/korlo, else ~/.cache/korlo), "
                    "which check and run consult before anything else; and, when a source "
                    "is given, the established-name lists.")
    update.add_argument("--source", metavar="URL",
                        help="where the OSV exports are, URL/PyPI/all.zip and URL/npm/all.zip "
                             "(default: OSV's public export)")
    update.add_argument("--established-source", metavar="URL",
                        help="where URL/top-pypi.txt and URL/top-npm.txt are (default: "
                             "$KORLO_ESTABLISHED_SOURCE; none: the shipped lists stay)")
    update.add_argument("--status", action="store_true",
                        help="show what the cache holds and its dates, download nothing")

    add_scan_parser(sub)
    return parser


# ----------------------------------------------------------------------------------------- scan

SEVERITY_WORDS = ("info", "low", "medium", "high", "critical")
# A rules file is input too: one larger than this is refused rather than read.
MAX_RULES_BYTES = 64 << 20


def _jobs(text: str) -> int:
    try:
        value = int(text, 10)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
    if not 1 <= value <= 256:
        raise argparse.ArgumentTypeError(f"out of range (1 to 256): {text}")
    return value


def _count(text: str) -> int:
    try:
        value = int(text, 10)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"out of range (1 or more): {text}")
    return value


def _default_jobs() -> int:
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def add_scan_parser(sub) -> None:
    scan = sub.add_parser(
        "scan", help="scan package files, directory trees and archives for suspicious code",
        description="Scan files, directory trees and package archives (.tar.gz .tgz .tar.bz2 "
                    ".tar.xz .tar .zip .whl .egg, read in memory, never extracted). Each "
                    "finding is weighed by when its code runs (install, import, library, "
                    "tests) under the verdict policy. Symbolic links are never followed.",
        epilog="Exit status: 0 clean under the policy, 1 suspicious or not fully analyzed, "
               "2 usage error, 3 internal or output error. Source files read inside "
               "directories and archives: package.json, setup.py, binding.gyp, files starting "
               "with #!, and " + " ".join(sorted(SOURCE_EXTENSIONS)) + ". A file named on the "
               "command line is read whatever its name.")
    scan.add_argument("paths", nargs="+", metavar="PATH",
                      help="file, directory or archive to scan; pypi:NAME[==VERSION] or "
                           "npm:NAME[@VERSION] fetches the package from its index into memory "
                           "and scans it once its digest is verified")
    scan.add_argument("--index-url", metavar="URL",
                      help="the PyPI JSON API of pypi: packages (default: https://pypi.org)")
    scan.add_argument("--registry", metavar="URL",
                      help="the npm registry of npm: packages "
                           "(default: https://registry.npmjs.org)")
    scan.add_argument("--rules", metavar="FILE.yaml", action="append", default=[],
                      help="YAML file of extra rules, applied to every scanned file "
                           "(may be repeated)")
    scan.add_argument("--max-size", type=_size, default=DEFAULT_MAX_SIZE, metavar="SIZE",
                      help="largest file or archive member read (default: 10M); larger ones "
                           "are findings")
    scan.add_argument("--format", choices=("text", "json", "sarif"), default="text",
                      help="report format (default: text)")
    scan.add_argument("--json", dest="format", action="store_const", const="json",
                      help="same as --format json")
    scan.add_argument("--min-severity", choices=SEVERITY_WORDS, metavar="SEVERITY",
                      help="list findings of this severity and above, quiet ones included "
                           "(default: every finding that is not quiet); failing findings are "
                           "always listed")
    scan.add_argument("--color", "--colour", choices=COLOR_CHOICES,
                      default="auto",
                      help="colour the verdict words of the text report: on a terminal unless "
                           "NO_COLOR is set (auto, the default), always or never")
    scan.add_argument("--quiet", "-q", action="store_true",
                      help="list only the findings that fail the verdict, and the verdict when "
                           "something fails; nothing when the scan is clean (the JSON and "
                           "SARIF reports list what they always list)")
    scan.add_argument("--fail-on", choices=SEVERITY_WORDS, metavar="SEVERITY",
                      help="fail on any finding of this severity or above, in any context, "
                           "instead of the default policy")
    scan.add_argument("--exclude", action="append", default=[], metavar="GLOB",
                      help="skip paths matching GLOB (fnmatch, on the shown path or the name; "
                           "may be repeated)")
    scan.add_argument("--baseline", metavar="FILE",
                      help="leave out findings listed in this baseline")
    scan.add_argument("--write-baseline", metavar="FILE",
                      help="write every finding of this scan to FILE as a baseline")
    scan.add_argument("--jobs", "-j", type=_jobs, default=None, metavar="N",
                      help="files analyzed at once (default: the cores available)")
    scan.add_argument("--no-model", action="store_true",
                      help="line rules and analyzers only, without the program model of "
                           "Python packages (for comparison; behaviours go unseen)")
    scan.add_argument("--archive-max-members", type=_count, default=Bounds.max_members,
                      metavar="N", help=f"most members read from one archive "
                                        f"(default: {Bounds.max_members})")
    scan.add_argument("--archive-max-bytes", type=_size, default=Bounds.max_total,
                      metavar="SIZE", help="most bytes decompressed from one archive "
                                           "(default: 512M)")
    scan.add_argument("--archive-max-ratio", type=_count, default=Bounds.max_ratio,
                      metavar="N", help=f"highest compression ratio of an archive "
                                        f"(default: {Bounds.max_ratio})")


class Progress:
    """A file count on a terminal, shown only once a scan has run for a moment. A standard
    error that fails is left alone: the report on standard output matters, this does not."""

    DELAY = 0.5

    def __init__(self, stream: TextIO):
        self.stream = stream
        self.files = 0
        self.started = time.monotonic()
        self.drawn_at = 0.0
        self.visible = False

    def advance(self) -> None:
        self.files += 1
        now = time.monotonic()
        if self.stream is None or now - self.started < self.DELAY or now - self.drawn_at < 0.1:
            return
        self.drawn_at = now
        self._write(f"\rscanning: {self.files} files")
        self.visible = True

    def clear(self) -> None:
        if self.visible:
            self._write("\r" + " " * 40 + "\r")
            self.visible = False

    def _write(self, text: str) -> None:
        try:
            self.stream.write(text)
            self.stream.flush()
        except (OSError, ValueError):
            self.stream = None


def _read_small(path: str, what: str, limit: int) -> bytes:
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0))
    except OSError as e:
        raise UsageError(f"korlo scan: error: {what} {safe(path)}: {e.strerror}") from None
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise UsageError(f"korlo scan: error: {what} {safe(path)}: not a regular file")
        data = os.read(fd, limit + 1)
        chunks = [data]
        while data and sum(map(len, chunks)) <= limit:
            data = os.read(fd, limit + 1)
            chunks.append(data)
    except OSError as e:
        raise UsageError(f"korlo scan: error: {what} {safe(path)}: {e.strerror}") from None
    finally:
        os.close(fd)
    data = b"".join(chunks)
    if len(data) > limit:
        raise UsageError(f"korlo scan: error: {what} {safe(path)}: larger than "
                         f"{format_size(limit)}")
    return data


def _check_alone(path: str, text: str, user: bool) -> None:
    """Nothing if ``text`` loads as rules on its own; else a usage error for a user's file and
    an internal error for a shipped one."""
    try:
        RuleSet(text)
        return
    except ValueError as e:
        message = str(e)
    if user:
        raise UsageError(f"korlo scan: error: rules file {safe(path)} does not load: {message}")
    raise RuntimeError(f"shipped rules file {path} does not load: {message}")


def load_rules(user_files: list[str]) -> RuleSet:
    """The compiled rule set of a run: the module's built-in rules, the front end's rules
    shipped in korlo/rules/*.yaml, then the user's, compiled once. Files are compiled one by
    one only when the whole does not load, to name the file at fault."""
    from korlo import own_rules

    files = [(name, text, False) for name, text in own_rules.shipped_files()]
    for path in user_files:
        try:
            data = _read_small(path, "rules file", MAX_RULES_BYTES)
            try:
                text = data.decode("utf-8-sig")
            except UnicodeDecodeError:
                raise UsageError(f"korlo scan: error: rules file {safe(path)} does not load: "
                                 f"not UTF-8 text") from None
        except UsageError:
            # A file before this one that does not load is the error to report.
            for name, known, user in files:
                _check_alone(name, known, user)
            raise
        files.append((path, text, True))
    if not files:
        return RuleSet()
    # Each file is one YAML sequence; their items joined make one sequence.
    parts = []
    for _, text, _ in files:
        lines = text.splitlines()
        lines = [line for line in lines if line.rstrip() not in ("---", "...")]
        parts.append("\n".join(lines))
    combined = "\n".join(parts) + "\n"
    try:
        return RuleSet(combined)
    except ValueError as e:
        combined_error = e
    for name, text, user in files:
        _check_alone(name, text, user)
    raise UsageError(f"korlo scan: error: the rules files do not combine into one "
                     f"sequence (write each as a block sequence, '- name: ...'): "
                     f"{combined_error}") from None


def _excluded(patterns: list[str]) -> Callable[[str], bool] | None:
    if not patterns:
        return None
    import fnmatch

    def excluded(path: str) -> bool:
        name = path.rsplit("!", 1)[-1].rstrip("/").rsplit("/", 1)[-1]
        return any(fnmatch.fnmatchcase(path, p) or fnmatch.fnmatchcase(name, p)
                   for p in patterns)
    return excluded


def render_scan(results: Iterable, renderer, filt: ReportFilter, meta: dict,
                baseline_out: BaselineWriter | None = None,
                progress: Progress | None = None) -> ScanSummary:
    """Renders results as they come; returns the summary."""
    summary = ScanSummary()
    renderer.begin(meta)
    for result in results:
        shown = [g for g in result.groups if filt.visible(g)]
        summary.add(result, shown)
        if progress and shown:
            # The count shares the terminal with the report; it goes before a file is shown.
            progress.clear()
        renderer.file(result, shown)
        if baseline_out is not None and result.baseline_keys:
            baseline_out.add(result.path, result.baseline_keys)
        if progress:
            progress.advance()
    if progress:
        progress.clear()
    renderer.end(summary)
    return summary


def _fetch_failure(package: str, failure) -> "FileResult":
    """A package that could not be fetched, or whose digest is not the index's, as a result
    that fails: it is never taken for a clean one."""
    from korlo.scan.analyze import FileResult, Group
    from korlo.scan.policy import FAIL
    group = Group(failure.rule, "not_analyzed", "critical", failure.message, "install", FAIL,
                  count=1)
    return FileResult(package, "none", "not_analyzed", groups=[group])


def _registry_items(wanted_packages: list[str], args, bounds) -> tuple[list, list]:
    """(the items of the fetched artifacts, read in memory; the failures)."""
    items: list = []
    failures: list = []
    if not wanted_packages:
        return items, failures
    from korlo.commands.registry import FetchFailed, fetch
    from korlo.sources.archives import iter_archive
    for package in wanted_packages:
        try:
            shown, data = fetch(package, args.index_url, args.registry, bounds.max_total)
        except FetchFailed as failure:
            failures.append(_fetch_failure(package, failure))
            continue
        items.append(iter_archive(shown, data, args.max_size, bounds))
    return items, failures


def run_scan(args: argparse.Namespace, out: TextIO, err: TextIO) -> int:
    from korlo.commands.registry import is_registry_package
    wanted_packages = [p for p in args.paths if is_registry_package(p)]
    paths = [p for p in args.paths if not is_registry_package(p)]
    for path in paths:
        try:
            os.lstat(path.rstrip("/") or "/")
        except OSError as e:
            raise UsageError(f"korlo scan: error: cannot access {safe(display_path(path))}: "
                             f"{e.strerror}") from None
    rules = load_rules(args.rules)
    baseline = None
    if args.baseline is not None or args.write_baseline is not None:
        from korlo.scan.baseline import MAX_BYTES as BASELINE_MAX
        from korlo.scan.baseline import Baseline, BaselineError, BaselineWriter
    if args.baseline is not None:
        try:
            baseline = Baseline.load(_read_small(args.baseline, "baseline", BASELINE_MAX))
        except BaselineError as e:
            raise UsageError(f"korlo scan: error: baseline {safe(args.baseline)}: {e}") from None
    baseline_out = None
    if args.write_baseline is not None:
        try:
            stream = open(args.write_baseline, "w", encoding="utf-8")
        except OSError as e:
            raise UsageError(f"korlo scan: error: cannot write the baseline "
                             f"{safe(args.write_baseline)}: {e.strerror}") from None
        baseline_out = BaselineWriter(stream)

    policy = Policy(args.fail_on)
    bounds = Bounds(max_members=args.archive_max_members, max_total=args.archive_max_bytes,
                    max_ratio=args.archive_max_ratio)
    excluded = _excluded(args.exclude)
    walker = Walker(args.max_size, bounds, excluded=excluded)
    fetched, failures = _registry_items(wanted_packages, args, bounds)
    import itertools
    items = itertools.chain(walker.items(paths) if paths else (), *fetched)
    if excluded is not None:
        items = (item for item in items if not excluded(item.path))
    jobs = args.jobs if args.jobs is not None else _default_jobs()
    analyzer = Analyzer(rules, policy, baseline, collect_baseline=baseline_out is not None,
                        threads=jobs, model=not args.no_model)

    filt = ReportFilter(args.min_severity, failing_only=args.quiet)
    # Only the JSON and SARIF reports show the version.
    version = _version() if args.format != "text" else ""
    if args.format == "json":
        from korlo.report.json import JsonReport
        renderer = JsonReport(out, filt)
    elif args.format == "sarif":
        from korlo.report.sarif import SarifReport
        renderer = SarifReport(out, filt, version)
    else:
        from korlo.colour import wanted
        renderer = TextReport(out, filt, quiet=args.quiet, colour=wanted(args.color, out))
    meta = {"tool": {"name": "korlo", "version": version},
            "paths": [display_path(p) for p in args.paths],
            "policy": {"fail_on": args.fail_on, "min_severity": args.min_severity}}
    progress = Progress(err) if err is not None and err.isatty() else None
    try:
        results = itertools.chain(failures, PackageStage(analyzer, own_name_check, jobs).run(
            run(items, analyzer, jobs)))
        summary = render_scan(results, renderer, filt, meta, baseline_out, progress)
    finally:
        if progress:
            progress.clear()
    if baseline_out is not None:
        try:
            baseline_out.close()
        except OSError as e:
            raise OutputFailed(f"cannot write the baseline {safe(args.write_baseline)}: "
                              f"{e.strerror}") from None
    return EXIT_SUSPICIOUS if summary.failed else EXIT_CLEAN


# ------------------------------------------------------------------- check, run, shell-init
# Read by hand rather than by argparse: these run in front of every install, and argparse
# alone costs as much as the rest of a check. --help goes to the argparse parsers above.

FAST_COMMANDS = ("check", "run", "shell-init", "shims", "update")


class OutputFailed(Exception):
    """The report could not be written (stdout closed, full, or its reader gone)."""


def _emit(out, text: str) -> None:
    """Writes all of ``text`` or raises OutputFailed. The descriptor is written directly:
    when the reader of a pipe goes away in the middle of a large write, the buffered stream
    can take the partial write for a whole one and lose the error."""
    if out is None:
        raise OutputFailed("standard output is closed")
    try:
        out.flush()
        try:
            fd = out.fileno()
        except (AttributeError, OSError, ValueError):
            out.write(text)
            out.flush()
            return
        data = memoryview(text.encode(out.encoding or "utf-8", "backslashreplace"))
        while data:
            data = data[os.write(fd, data):]
    except (OSError, ValueError) as e:
        raise OutputFailed(getattr(e, "strerror", None) or str(e)) from None


def _threshold_value(command: str, text: str | None) -> int:
    if text is None:
        raise UsageError(f"korlo {command}: error: argument --threshold: expected one argument")
    if not (text.isascii() and text.isdigit()):
        stripped = text.strip()
        if stripped[:1] == "-" and stripped[1:].isdigit():
            raise UsageError(f"korlo {command}: error: argument --threshold: out of range "
                             f"(0 or more): {stripped}")
        raise UsageError(f"korlo {command}: error: argument --threshold: not a whole number: "
                         f"{text!r}")
    value = int(text)
    if value >= 2**64:
        raise UsageError(f"korlo {command}: error: argument --threshold: out of range "
                         f"(0 or more): {text}")
    return value


def _options(command: str, argv: list[str], flags: dict[str, str], valued: dict[str, str],
             stop_at_positional: bool) -> tuple[dict, list[str]]:
    """Options of check/run (``--x``, ``--x=V``, ``--x V``) and the other words."""
    found: dict = {}
    rest: list[str] = []
    i = 0
    while i < len(argv):
        w = argv[i]
        if w == "--":
            rest += argv[i + 1:]
            break
        name, eq, value = w.partition("=")
        if w.startswith("-") and len(w) > 1 and (name in valued or w in flags):
            if w in flags:
                found[flags[w]] = True
                i += 1
                continue
            if not eq:
                value = argv[i + 1] if i + 1 < len(argv) else None
                i += 1
            found.setdefault(valued[name], []).append(value)
            i += 1
            continue
        if w.startswith("-") and len(w) > 1 and not (stop_at_positional and rest):
            from korlo.commands.render import show
            raise UsageError(f"korlo {command}: error: unrecognized arguments: {show(w)}")
        rest.append(w)
        i += 1
        if stop_at_positional:
            rest += argv[i:]
            break
    return found, rest


def _settings(command: str, found: dict, threshold: int | None) -> tuple[tuple, list[str], int]:
    """The names allowed (by --allow and the configuration), what the configuration has to
    say (expired entries), and the threshold: --threshold's, else the configuration's, else
    2."""
    names = tuple(found.get("allow", ()))
    if any(not n for n in names):
        raise UsageError(f"korlo {command}: error: argument --allow: expected a package name")
    configs = found.get("config", [])
    if any(c is None or not c for c in configs):
        raise UsageError(f"korlo {command}: error: argument --config: expected a file")
    from korlo.commands import config
    try:
        loaded = config.load(configs[-1] if configs else None)
    except config.ConfigError as e:
        from korlo.commands.render import show
        raise UsageError(f"korlo {command}: error: {show(str(e))}") from None
    if threshold is None:
        threshold = loaded.threshold if loaded.threshold is not None else 2
    return tuple(loaded.allow) + names, loaded.warnings, threshold


CHECK_SCHEMA_VERSION = 1
# The options of check and run as their quick reader takes them: (flags, options with a
# value), each word to the name it sets. --help shows the parsers above; a test holds the two
# to the same words.
CHECK_OPTIONS = ({"--json": "json", "--verbose": "verbose", "-v": "verbose", "--quiet": "quiet",
                  "-q": "quiet"},
                 {"--threshold": "threshold", "--file": "file", "--allow": "allow",
                  "--config": "config", "--color": "color", "--colour": "color"})
RUN_OPTIONS = ({"--yes": "yes", "-y": "yes"},
               {"--threshold": "threshold", "--allow": "allow", "--config": "config"})


def run_check(argv: list[str], out, err) -> int:
    found, rest = _options("check", argv, *CHECK_OPTIONS, False)
    threshold = _threshold_value("check", found["threshold"][-1]) if "threshold" in found \
        else None
    files = tuple(found.get("file", ()))
    if any(f is None for f in files):
        raise UsageError("korlo check: error: argument --file: expected one argument")
    allow, notes, threshold = _settings("check", found, threshold)
    if len(rest) > 1:
        raise UsageError(
            f"korlo check: error: expected the command line as one argument, got {len(rest)}; "
            f"put it in quotes, as in: korlo check \"pip install x\"")
    if not rest and not files:
        raise UsageError("korlo check: error: the following arguments are required: "
                         "COMMAND_LINE (or --file FILE)")
    from korlo.commands.check import check_line, exit_status
    if rest:
        report = check_line(rest[0], threshold, file_paths=files, allow=allow)
    else:
        from korlo.commands.check import check_commands
        from korlo.commands.shell import Reading
        report = check_commands(None, [], Reading(), threshold, file_paths=files,
                                allow=allow)
    report["warnings"] = notes
    if found.get("json"):
        import json
        # Versioned like the scan's report: a change of its shape raises schema_version.
        report = {"schema_version": CHECK_SCHEMA_VERSION,
                  "tool": {"name": "korlo", "version": _version()}, **report}
        text = json.dumps(report, indent=2) + "\n"
    else:
        from korlo.commands.render import render
        from korlo.colour import wanted
        choice = found["color"][-1] if "color" in found else "auto"
        if choice not in COLOR_CHOICES:
            raise UsageError(f"korlo check: error: argument --color: expected one of "
                             f"{', '.join(COLOR_CHOICES)}")
        text = render(report, bool(found.get("verbose")), wanted(choice, out))
        if found.get("quiet") and exit_status(report) == 0 and not report["warnings"]:
            return exit_status(report)   # nothing to say: the exit status says it
    _emit(out, text)
    return exit_status(report)


def run_run(argv: list[str], out, err) -> int:
    found, command = _options("run", argv, *RUN_OPTIONS, True)
    threshold = _threshold_value("run", found["threshold"][-1]) if "threshold" in found \
        else None
    if not command:
        raise UsageError("korlo run: error: no command to run; as in: korlo run -- pip install x")
    allow, notes, threshold = _settings("run", found, threshold)
    from korlo.guard import run
    return run(command, threshold, bool(found.get("yes")), err, allow, notes)


def run_shell_init(argv: list[str], out, err) -> int:
    from korlo.guard import SHELLS, shell_init
    if len(argv) != 1 or argv[0] not in SHELLS:
        raise UsageError("korlo shell-init: error: expected one of bash, zsh, fish")
    _emit(out, shell_init(argv[0]))
    return EXIT_CLEAN


def run_shims(argv: list[str], out, err) -> int:
    from korlo.guard import ShimError, write_shims
    if len(argv) != 1 or not argv[0] or argv[0].startswith("-"):
        raise UsageError("korlo shims: error: expected one folder, as in: korlo shims ~/.korlo/bin")
    try:
        names = write_shims(argv[0])
    except ShimError as e:
        from korlo.commands.render import show
        _say(err, f"korlo shims: {show(str(e))}\n")
        return EXIT_FAILURE
    folder = os.path.abspath(argv[0])
    _emit(out, f"wrote {len(names)} shims to {folder}: {' '.join(names)}\n"
               f"put it first on PATH: export PATH=\"{folder}:$PATH\"\n")
    return EXIT_CLEAN


def run_update(argv: list[str], out, err) -> int:
    found, rest = _options("update", argv, {"--status": "status"},
                           {"--source": "source", "--established-source": "established"}, False)
    if rest:
        from korlo.commands.render import show
        raise UsageError(f"korlo update: error: unrecognized arguments: {show(rest[0])}")
    for key, option in (("source", "--source"), ("established", "--established-source")):
        if any(not v for v in found.get(key, [])):
            raise UsageError(f"korlo update: error: argument {option}: expected a URL")
    from korlo.commands import update
    if found.get("status"):
        _emit(out, "".join(f"{line}\n" for line in update.status_lines()))
        return EXIT_CLEAN
    done, failed = update.run_update((found.get("source") or [None])[-1],
                                     (found.get("established") or [None])[-1], out)
    from korlo.commands.render import show
    _emit(out, "".join(f"{show(line)}\n" for line in done))
    for line in failed:
        _say(err, f"korlo update: cannot update {show(line)}\n")
    return EXIT_FAILURE if failed else EXIT_CLEAN


def _wants_help(argv: list[str]) -> bool:
    for w in argv[1:]:
        if w == "--" or not w.startswith("-"):
            return False
        if w in ("-h", "--help"):
            return True
    return False


def _say(err, text: str) -> None:
    """The last word on standard error; if even that fails, the exit status still tells."""
    try:
        err.write(text)
        err.flush()
    except (OSError, ValueError):
        pass


def _fast_main(argv: list[str], out, err) -> int:
    handler = {"check": run_check, "run": run_run, "shell-init": run_shell_init,
               "shims": run_shims, "update": run_update}[argv[0]]
    try:
        return handler(argv[1:], out, err)
    except UsageError as e:
        _say(err, f"{e}\n")
        return EXIT_USAGE
    except OutputFailed as e:
        _silence_stdout()
        _say(err, f"korlo: cannot write the report: {e}\n")
        return EXIT_FAILURE
    except KeyboardInterrupt:
        _say(err, "korlo: interrupted\n")
        return 130
    except (Exception, RecursionError, MemoryError) as e:  # never a traceback to the user
        _say(err, f"korlo: internal error: {type(e).__name__}: {str(e)[:500]}\n")
        return EXIT_FAILURE


def main(argv: list[str] | None = None) -> int:
    argv = sys.argv[1:] if argv is None else list(argv)
    out, err = sys.stdout, sys.stderr
    # Reports quote file names and snippets in any script; a terminal that cannot show a
    # character gets an escape for it instead of a crash.
    for stream in (out, err):
        if stream is not None and hasattr(stream, "reconfigure"):
            stream.reconfigure(errors="backslashreplace")
    if err is None:  # stderr closed: the one line of a failure still needs somewhere to go
        err = open(os.devnull, "w")
    if argv and argv[0] in FAST_COMMANDS and not _wants_help(argv):
        return _fast_main(argv, out, err)
    if argv[:1] == ["--version"] and any(a in ("--verbose", "-v") for a in argv[1:]):
        from korlo.commands.update import status_lines
        _emit(out, f"korlo {_version()}\n" + "".join(f"{line}\n" for line in status_lines()))
        return EXIT_CLEAN
    _load_full_cli()
    if not argv:
        # korlo alone: what it can do, as --help shows it, and the exit status of a usage error.
        _say(err, build_parser().format_help())
        return EXIT_USAGE
    try:
        try:
            args = build_parser().parse_args(argv)
        except SystemExit as done:  # --help and --version
            return done.code if isinstance(done.code, int) else EXIT_CLEAN
        if out is None:
            _say(err, "korlo: standard output is closed; nothing to write the report to\n")
            return EXIT_FAILURE
        status = run_scan(args, out, err)
        out.flush()
        return status
    except UsageError as e:
        _say(err, f"{e}\n")
        return EXIT_USAGE
    except KeyboardInterrupt:
        _say(err, "korlo: interrupted\n")
        return 130
    except BrokenPipeError:
        # The reader went away (korlo scan ... | head): the report is incomplete.
        _silence_stdout()
        return EXIT_FAILURE
    except OutputFailed as e:
        _silence_stdout()
        _say(err, f"korlo: {e}\n")
        return EXIT_FAILURE
    except OSError as e:
        # A report that cannot be written (a full disk) must not pass for a verdict.
        _silence_stdout()
        _say(err, f"korlo: cannot write the report: {e.strerror or e}\n")
        return EXIT_FAILURE
    except (Exception, RecursionError, MemoryError) as e:  # never a traceback to the user
        _silence_stdout()
        _say(err, f"korlo: internal error: {type(e).__name__}: {str(e)[:500]}\n")
        return EXIT_FAILURE


def _silence_stdout() -> None:
    # Whatever is left in the buffer would fail again when the interpreter exits and turn
    # the exit status into 120; let it go to /dev/null instead.
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.close(devnull)
    except OSError:
        pass
