"""The ``korlo`` command: ``korlo check`` for install command lines, ``korlo scan`` for files.

Exit status: 0 when nothing is suspicious, 1 when something is, 2 for a usage error.
"""

from __future__ import annotations

import argparse
import json
import os
import re
import sys
import time
import unicodedata
from importlib import metadata
from typing import TextIO

from korlo.audit import check_command_line, custom_rules_error, display_path, scan_targets
from korlo.files import (
    DEFAULT_MAX_SIZE,
    SOURCE_EXTENSIONS,
    Skipped,
    read_text,
    walk,
)

EXIT_CLEAN = 0
EXIT_SUSPICIOUS = 1
EXIT_USAGE = 2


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
        epilog="Exit status: 0 nothing suspicious, 1 something suspicious, 2 usage error.",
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

    scan = sub.add_parser(
        "scan", help="scan package files and directories for suspicious code",
        description="Scan files and directory trees: package.json with the manifest analyzer, "
                    "setup.py with the setup.py analyzer, other source files with the "
                    "source-file analyzer and the rule set. Symbolic links are never followed.",
        epilog="Source files read inside directories: "
               + " ".join(sorted(SOURCE_EXTENSIONS))
               + ". A file named on the command line is read whatever its name.")
    scan.add_argument("paths", nargs="+", metavar="PATH", help="file or directory to scan")
    scan.add_argument("--rules", metavar="FILE.yaml",
                      help="YAML file of extra rules, applied to every scanned file")
    scan.add_argument("--max-size", type=_size, default=DEFAULT_MAX_SIZE, metavar="SIZE",
                      help="skip files larger than this (default: 10M)")
    scan.add_argument("--json", action="store_true", help="print the report as JSON")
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


class Progress:
    """A progress bar on a terminal, shown only once a scan has run for a moment."""

    DELAY = 0.5
    WIDTH = 30

    def __init__(self, stream: TextIO, total_files: int, total_bytes: int):
        self.stream = stream
        self.total_files = max(total_files, 1)
        self.total_bytes = max(total_bytes, 1)
        self.files = 0
        self.bytes = 0
        self.started = time.monotonic()
        self.drawn_at = 0.0
        self.visible = False

    def advance(self, nbytes: int) -> None:
        self.files += 1
        self.bytes += nbytes
        now = time.monotonic()
        if now - self.started < self.DELAY or now - self.drawn_at < 0.1:
            return
        self.drawn_at = now
        share = min(self.bytes / self.total_bytes, 1.0)
        filled = int(share * self.WIDTH)
        self.stream.write(f"\r[{'#' * filled}{'-' * (self.WIDTH - filled)}] {share:4.0%}  "
                          f"{min(self.files, self.total_files)}/{self.total_files} files")
        self.stream.flush()
        self.visible = True

    def clear(self) -> None:
        if self.visible:
            self.stream.write("\r" + " " * (self.WIDTH + 40) + "\r")
            self.stream.flush()
            self.visible = False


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

def _items(file: dict) -> list[tuple[int, str, str, str, str | None]]:
    """A file's findings and matches as (line, severity, label, description, detail), by line."""
    items = []
    for f in file["findings"]:
        detail = f["snippet"]
        items.append((f["line"] or 0, f["severity"], f["category"], f["description"], detail))
    for m in file["matches"]:
        items.append((m["line"], m["severity"], f"rule {m['rule_name']}", m["description"],
                      f"matched: {m['matched_text']}"))
    items.sort(key=lambda item: item[0])
    return items


def _counts(findings: int, matches: int) -> str:
    return (f"{findings} finding{'' if findings == 1 else 's'}, "
            f"{matches} rule match{'' if matches == 1 else 'es'}")


def render_scan(report: dict, out: TextIO) -> None:
    for file in report["files"]:
        out.write(f"{safe(file['path'])}: {_counts(len(file['findings']), len(file['matches']))}, "
                  f"risk score {file['risk_score']:.2f}\n")
        for line, severity, label, description, detail in _items(file):
            where = f"line {line}" if line else "file"
            out.write(f"  {safe(severity):<8}  {where:<9}  {safe(label)}: {safe(description)}\n")
            # A script's text already ends its description when it is short.
            if detail is not None and not description.endswith(detail):
                # Snippets are for reading, not for copying whole: one screen line each.
                shown = safe(detail)
                if len(shown) > 160:
                    shown = shown[:157] + "..."
                out.write(f"  {'':<8}  {'':<9}  | {shown}\n")
        out.write("\n")
    scanned = report["files_scanned"]
    with_findings = len(report["files"])
    parts = [f"Scanned {scanned} file{'' if scanned == 1 else 's'}"]
    if with_findings:
        counts = _counts(report["finding_count"], report["match_count"])
        parts.append(f"{with_findings} with findings ({counts})")
    else:
        parts.append("nothing suspicious found")
    if report["skipped"]:
        parts.append(f"{len(report['skipped'])} skipped")
    out.write(", ".join(parts) + f". Overall risk score: {report['risk_score']:.2f}\n")


def _count_targets(paths: list[str]) -> tuple[int, int]:
    files = size = 0
    for path in paths:
        for target in walk(path, lambda *_: None):
            files += 1
            size += target.size()
    return files, size


def run_scan(args: argparse.Namespace, out: TextIO, err: TextIO) -> int:
    for path in args.paths:
        try:
            os.lstat(path)
        except OSError as e:
            raise UsageError(f"korlo scan: error: cannot access {safe(display_path(path))}: "
                             f"{e.strerror}") from None

    rules_text = None
    if args.rules is not None:
        try:
            rules_text = read_text(args.rules, args.max_size)
        except Skipped as why:
            raise UsageError(f"korlo scan: error: rules file {safe(args.rules)}: "
                             f"{why.args[0]}") from None
        problem = custom_rules_error(rules_text)
        if problem is not None:
            raise UsageError(f"korlo scan: error: rules file {safe(args.rules)} does not load: "
                             f"{problem}")

    progress = None
    if err.isatty():
        progress = Progress(err, *_count_targets(args.paths))

    skipped = []

    def on_skip(path: str, reason: str) -> None:
        path = display_path(path)
        skipped.append({"path": path, "reason": reason})
        if not args.json:
            if progress:
                progress.clear()
            err.write(f"korlo: skipped {safe(path)}: {reason}\n")

    targets = (target for path in args.paths for target in walk(path, on_skip))
    try:
        report = scan_targets(targets, args.max_size, rules_text, on_skip,
                              progress.advance if progress else None)
    finally:
        if progress:
            progress.clear()
    report["skipped"] = skipped

    if args.json:
        json.dump(report, out, indent=2)
        out.write("\n")
    else:
        render_scan(report, out)
    return EXIT_SUSPICIOUS if report["files"] else EXIT_CLEAN


def main(argv: list[str] | None = None) -> int:
    out, err = sys.stdout, sys.stderr
    # Reports quote file names and snippets in any script; a terminal that cannot show a
    # character gets an escape for it instead of a crash.
    for stream in (out, err):
        if hasattr(stream, "reconfigure"):
            stream.reconfigure(errors="backslashreplace")
    try:
        try:
            args = build_parser().parse_args(argv)
        except SystemExit as done:  # --help and --version
            return done.code if isinstance(done.code, int) else EXIT_CLEAN
        if args.command == "check":
            return run_check(args, out)
        return run_scan(args, out, err)
    except UsageError as e:
        err.write(f"{e}\n")
        return EXIT_USAGE
    except KeyboardInterrupt:
        err.write("korlo: interrupted\n")
        return 130
    except BrokenPipeError:
        # The reader went away (korlo scan ... | head); say nothing more.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, out.fileno())
        os.close(devnull)
        return EXIT_SUSPICIOUS

