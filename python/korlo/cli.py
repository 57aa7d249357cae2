"""The ``korlo`` command: ``korlo check`` for install command lines, ``korlo scan`` for files.

Exit status: 0 when nothing is suspicious, 1 when something is (or, for scan, when something
could not be analyzed), 2 for a usage error, 3 for an internal error or a report that could not
be written.
"""

from __future__ import annotations

import argparse
import fnmatch
import json
import os
import re
import stat
import sys
import time
import unicodedata
from collections.abc import Callable, Iterable
from importlib import metadata
from pathlib import Path
from typing import TextIO

from korlo.audit import check_command_line
from korlo.report import Filter as ReportFilter
from korlo.report import Summary as ScanSummary
from korlo.report.json import JsonReport
from korlo.report.sarif import SarifReport
from korlo.report.text import TextReport
from korlo.ruleset import RuleSet
from korlo.scan.analyze import Analyzer, run
from korlo.scan.baseline import MAX_BYTES as BASELINE_MAX
from korlo.scan.baseline import Baseline, BaselineError, BaselineWriter
from korlo.scan.policy import Policy
from korlo.sources import DEFAULT_MAX_SIZE, SOURCE_EXTENSIONS, display_path, format_size
from korlo.sources.archives import Bounds
from korlo.sources.walk import Walker

EXIT_CLEAN = 0
EXIT_SUSPICIOUS = 1
EXIT_USAGE = 2
EXIT_FAILURE = 3


class UsageError(Exception):
    """A mistake in how korlo was called; shown as one line, exit status 2."""


class _Parser(argparse.ArgumentParser):
    def error(self, message: str):  # noqa: D102 (argparse's hook)
        raise UsageError(f"{self.prog}: error: {message}")


def _threshold(text: str) -> int:
    try:
        value = int(text, 10)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
    if not 0 <= value < 2**64:
        raise argparse.ArgumentTypeError(f"out of range (0 or more): {text}")
    return value


_SIZE = re.compile(r"(\d+)\s*(?:([kKmMgG])(?:i?B)?|B)?")


def _size(text: str) -> int:
    m = _SIZE.fullmatch(text.strip())
    if not m:
        raise argparse.ArgumentTypeError(
            f"not a size: {text!r} (use bytes or a K, M or G suffix, as in 10M)")
    factor = {"k": 1 << 10, "m": 1 << 20, "g": 1 << 30}.get((m.group(2) or "").lower(), 1)
    return int(m.group(1)) * factor


def _version() -> str:
    try:
        return metadata.version("korlo")
    except metadata.PackageNotFoundError:
        return "unknown"


def build_parser() -> argparse.ArgumentParser:
    parser = _Parser(
        prog="korlo",
        description="Check install commands for typosquatted package names and scan package "
                    "files for suspicious code.",
        epilog="Exit status: 0 nothing suspicious, 1 something suspicious, 2 usage error, "
               "3 internal or output error.",
    )
    parser.add_argument("--version", action="version", version=f"korlo {_version()}")
    sub = parser.add_subparsers(dest="command", metavar="{check,scan}", required=True)

    check = sub.add_parser(
        "check", help="check the packages that a shell command line installs",
        description="Split a shell command line into its commands, drop wrappers (sudo, env, "
                    "VAR=value, time, nohup, uv before pip), and check every package that a "
                    "pip, npm/yarn/pnpm/bun or cargo install names for typosquatting.")
    check.add_argument("command_line", nargs="+", metavar="COMMAND_LINE",
                       help="the whole command line, in quotes")
    check.add_argument("--threshold", type=_threshold, default=2, metavar="N",
                       help="largest edit distance that still counts as a typosquat "
                            "(default: 2)")
    check.add_argument("--json", action="store_true", help="print the report as JSON")

    add_scan_parser(sub)
    return parser


def safe(text: str) -> str:
    """``text`` with control and format characters escaped, so that a hostile file name or
    snippet cannot move the cursor, recolour the terminal or reorder what is shown."""
    out = []
    for ch in text:
        if unicodedata.category(ch) in ("Cc", "Cf", "Zl", "Zp"):
            code = ord(ch)
            out.append(f"\\x{code:02x}" if code < 0x100 else f"\\u{code:04x}")
        else:
            out.append(ch)
    return "".join(out)


# ---------------------------------------------------------------------------------------- check

def _verdict_words(pkg: dict) -> tuple[str, str, str | None]:
    """(verdict, what to say about the closest name, reason) of one package."""
    verdict = pkg["typosquat"]
    if verdict is None:
        return "skipped", pkg["note"], None
    closest = verdict["closest_match"]
    if verdict["is_suspect"]:
        return "SUSPICIOUS", f"closest popular name: {closest}", verdict["reason"]
    if verdict["distance"] == 0.0:
        return "ok", "a popular package", None
    if closest is None:
        return "ok", "no similar popular name", None
    return "ok", f"closest popular name: {closest}", None


def render_check(report: dict, out: TextIO) -> None:
    if not report["commands"]:
        out.write("No package installation found in the command line.\n")
        out.write("Risk score: 0.00\n")
        return
    labels = [f"{p['name']} ({p['ecosystem']})" for c in report["commands"] for p in c["packages"]]
    width = max((len(safe(label)) for label in labels), default=0)
    for command in report["commands"]:
        out.write(f"{safe(command['command'])}\n")
        if not command["packages"]:
            out.write(f"  installs from {safe(command['parsed']['source'])} (no package names "
                      f"to check)\n")
        for pkg in command["packages"]:
            label = safe(f"{pkg['name']} ({pkg['ecosystem']})")
            verdict, about, reason = _verdict_words(pkg)
            out.write(f"  {label:<{width}}  {verdict:<10}  {safe(about)}\n")
            if reason:
                out.write(f"  {'':<{width}}  {'':<10}  {safe(reason)}\n")
    n = report["suspicious_packages"]
    installs = len(report["commands"])
    out.write(f"\n{n} suspicious package{'' if n == 1 else 's'} in {installs} install "
              f"command{'' if installs == 1 else 's'}. Risk score: {report['risk_score']:.2f}\n")


def run_check(args: argparse.Namespace, out: TextIO) -> int:
    if len(args.command_line) != 1:
        raise UsageError(
            f"korlo check: error: expected the command line as one argument, got "
            f"{len(args.command_line)}; put it in quotes, as in: korlo check \"pip install x\"")
    report = check_command_line(args.command_line[0], args.threshold)
    if args.json:
        json.dump(report, out, indent=2)
        out.write("\n")
    else:
        render_check(report, out)
    return EXIT_SUSPICIOUS if report["suspicious_packages"] else EXIT_CLEAN


# ----------------------------------------------------------------------------------------- scan

SEVERITY_WORDS = ("info", "low", "medium", "high", "critical")
_RULES_DIR = Path(__file__).resolve().parent / "rules"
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
                      help="file, directory or archive to scan")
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


def _rules_text(path: str, data: bytes, user: bool) -> str:
    try:
        text = data.decode("utf-8-sig")
    except UnicodeDecodeError:
        message = "not UTF-8 text"
    else:
        try:
            RuleSet(text)
            return text
        except ValueError as e:
            message = str(e)
    if user:
        raise UsageError(f"korlo scan: error: rules file {safe(path)} does not load: {message}")
    raise RuntimeError(f"shipped rules file {path} does not load: {message}")


def load_rules(user_files: list[str]) -> RuleSet:
    """The compiled rule set of a run: the module's built-in rules, the front end's rules
    shipped in korlo/rules/*.yaml, then the user's, compiled once."""
    texts = []
    shipped = sorted(_RULES_DIR.glob("*.yaml")) if _RULES_DIR.is_dir() else []
    for path in shipped:
        texts.append(_rules_text(str(path), path.read_bytes(), user=False))
    for path in user_files:
        texts.append(_rules_text(path, _read_small(path, "rules file", MAX_RULES_BYTES), True))
    if not texts:
        return RuleSet()
    # Each file is one YAML sequence; their items joined make one sequence.
    parts = []
    for text in texts:
        lines = text.splitlines()
        lines = [line for line in lines if line.rstrip() not in ("---", "...")]
        parts.append("\n".join(lines))
    combined = "\n".join(parts) + "\n"
    try:
        return RuleSet(combined)
    except ValueError as e:
        raise UsageError(f"korlo scan: error: the rules files do not combine into one "
                         f"sequence (write each as a block sequence, '- name: ...'): {e}") from None


def _excluded(patterns: list[str]) -> Callable[[str], bool] | None:
    if not patterns:
        return None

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


def run_scan(args: argparse.Namespace, out: TextIO, err: TextIO) -> int:
    for path in args.paths:
        try:
            os.lstat(path.rstrip("/") or "/")
        except OSError as e:
            raise UsageError(f"korlo scan: error: cannot access {safe(display_path(path))}: "
                             f"{e.strerror}") from None
    rules = load_rules(args.rules)
    baseline = None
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
    analyzer = Analyzer(rules, policy, baseline, collect_baseline=baseline_out is not None)
    bounds = Bounds(max_members=args.archive_max_members, max_total=args.archive_max_bytes,
                    max_ratio=args.archive_max_ratio)
    excluded = _excluded(args.exclude)
    walker = Walker(args.max_size, bounds, excluded=excluded)
    items = walker.items(args.paths)
    if excluded is not None:
        items = (item for item in items if not excluded(item.path))
    jobs = args.jobs if args.jobs is not None else _default_jobs()

    filt = ReportFilter(args.min_severity)
    if args.format == "json":
        renderer = JsonReport(out, filt)
    elif args.format == "sarif":
        renderer = SarifReport(out, filt, _version())
    else:
        renderer = TextReport(out, filt)
    meta = {"tool": {"name": "korlo", "version": _version()},
            "paths": [display_path(p) for p in args.paths],
            "policy": {"fail_on": args.fail_on, "min_severity": args.min_severity}}
    progress = Progress(err) if err is not None and err.isatty() else None
    try:
        summary = render_scan(run(items, analyzer, jobs), renderer, filt, meta, baseline_out,
                              progress)
    finally:
        if progress:
            progress.clear()
    if baseline_out is not None:
        try:
            baseline_out.close()
        except OSError as e:
            raise OutputError(f"cannot write the baseline {safe(args.write_baseline)}: "
                              f"{e.strerror}") from None
    return EXIT_SUSPICIOUS if summary.failed else EXIT_CLEAN


class OutputError(Exception):
    """A report or file korlo writes could not be written; exit status 3."""


def _say(err: TextIO | None, message: str) -> None:
    """One line on standard error, if anything still reads it."""
    if err is None:
        return
    try:
        err.write(message + "\n")
        err.flush()
    except (OSError, ValueError):
        pass


def _silence_stdout() -> None:
    # Whatever is left in the buffer would fail again when the interpreter exits and turn
    # the exit status into 120; let it go to /dev/null instead.
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.close(devnull)
    except OSError:
        pass


def main(argv: list[str] | None = None) -> int:
    out, err = sys.stdout, sys.stderr
    # Reports quote file names and snippets in any script; a terminal that cannot show a
    # character gets an escape for it instead of a crash.
    for stream in (out, err):
        if stream is not None and hasattr(stream, "reconfigure"):
            stream.reconfigure(errors="backslashreplace")
    try:
        try:
            args = build_parser().parse_args(argv)
        except SystemExit as done:  # --help and --version
            return done.code if isinstance(done.code, int) else EXIT_CLEAN
        if out is None:
            _say(err, "korlo: standard output is closed; nothing to write the report to")
            return EXIT_FAILURE
        if args.command == "check":
            status = run_check(args, out)
        else:
            status = run_scan(args, out, err)
        out.flush()
        return status
    except UsageError as e:
        _say(err, str(e))
        return EXIT_USAGE
    except KeyboardInterrupt:
        _say(err, "korlo: interrupted")
        return 130
    except BrokenPipeError:
        # The reader went away (korlo scan ... | head): the report is incomplete.
        _silence_stdout()
        return EXIT_FAILURE
    except OutputError as e:
        _say(err, f"korlo: {e}")
        return EXIT_FAILURE
    except OSError as e:
        # A report that cannot be written (a full disk) must not pass for a verdict.
        _silence_stdout()
        _say(err, f"korlo: cannot write the report: {e.strerror or e}")
        return EXIT_FAILURE
    except Exception as e:  # noqa: BLE001 (never a traceback to the user)
        _silence_stdout()
        _say(err, f"korlo: internal error: {type(e).__name__}: {e}")
        return EXIT_FAILURE
