"""The ``korlo`` command: ``korlo check`` for install command lines, ``korlo run`` to check and
then run one, ``korlo shell-init`` for the shell functions, ``korlo scan`` for files.

Exit status: 0 when nothing is suspicious, 1 when something is, 2 for a usage error, 3 when
korlo itself failed (check and run; run otherwise passes its command's status through).
"""

from __future__ import annotations

import os
import sys

EXIT_CLEAN = 0
EXIT_SUSPICIOUS = 1
EXIT_USAGE = 2
EXIT_FAILURE = 3


class UsageError(Exception):
    """A mistake in how korlo was called; shown as one line, exit status 2."""


def _load_full_cli() -> None:
    """Imports what argparse and the scan path need. check, run and shell-init start without
    them: a guard in front of every install must not be felt, and these imports (argparse,
    re, importlib.metadata, the scan modules) cost several times the interpreter's own start."""
    global argparse, json, re, time, unicodedata, _Parser, _SIZE
    global custom_rules_error, display_path, scan_targets
    global DEFAULT_MAX_SIZE, SOURCE_EXTENSIONS, Skipped, read_text, walk
    import argparse
    import json
    import re
    import time
    import unicodedata

    from korlo.audit import custom_rules_error, display_path, scan_targets
    from korlo.files import DEFAULT_MAX_SIZE, SOURCE_EXTENSIONS, Skipped, read_text, walk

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
    from importlib import metadata  # only here: it costs more than the rest of a check
    try:
        return metadata.version("korlo")
    except metadata.PackageNotFoundError:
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
        epilog="Exit status: 0 nothing suspicious, 1 something suspicious, 2 usage error.",
    )
    parser.add_argument("--version", action=_VersionAction, nargs=0,
                        help="show the version and exit")
    sub = parser.add_subparsers(dest="command", metavar="{check,run,shell-init,scan}",
                                required=True)

    # check, run and shell-init are read by _fast_main; these parsers give their --help.
    check = sub.add_parser(
        "check", help="check the packages that a shell command line installs",
        description="Read a shell command line as bash would (quotes, $'..', braces, $(..), "
                    "backticks, <(..), heredocs, bash -c, su -c, eval, sudo/env/nice/timeout/"
                    "... wrappers, docker run, Dockerfile RUN), find every install of pip, uv, "
                    "poetry, pdm, pipx, npm/npx/yarn/pnpm/bun and cargo in it, read the files "
                    "it installs from (pip -r/-c, package.json for npm ci), and check every "
                    "name for typosquatting.",
        epilog="Exit status: 0 nothing suspicious, 1 something suspicious or not checkable, "
               "2 usage error, 3 korlo failed.")
    check.add_argument("command_line", nargs="?", metavar="COMMAND_LINE",
                       help="the whole command line, in quotes")
    check.add_argument("--file", action="append", metavar="FILE",
                       help="also check a requirements*.txt, pyproject.toml, package.json or "
                            "Cargo.toml (repeatable)")
    check.add_argument("--threshold", metavar="N",
                       help="largest edit distance that still counts as a typosquat "
                            "(default: 2)")
    check.add_argument("--json", action="store_true", help="print the report as JSON")

    run = sub.add_parser(
        "run", help="check a command's installs, then run it (or refuse)",
        description="Check what COMMAND installs, as korlo check does. Nothing suspicious: run "
                    "it in place of korlo, with its exit status. Something suspicious: refuse "
                    "(exit status 1) and say why, unless --yes, or unless you confirm at a "
                    "terminal.")
    run.add_argument("--yes", "-y", action="store_true", help="run it even if suspicious")
    run.add_argument("--threshold", metavar="N", help="as for korlo check (default: 2)")
    run.add_argument("command", nargs="+", metavar="-- COMMAND ARG",
                     help="the command and its arguments, after --")

    init = sub.add_parser(
        "shell-init", help="print shell functions that send installs through korlo run",
        description="Print functions for bash, zsh or fish that run pip, pip3, uv, uvx, "
                    "poetry, pdm, pipx, npm, npx, yarn, pnpm, bun, bunx and cargo through "
                    "korlo run. Add eval \"$(korlo shell-init bash)\" to ~/.bashrc (zsh: "
                    "~/.zshrc), or korlo shell-init fish | source to ~/.config/fish/config.fish.")
    init.add_argument("shell", choices=["bash", "zsh", "fish"])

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


# ------------------------------------------------------------------- check, run, shell-init
# Read by hand rather than by argparse: these run in front of every install, and argparse
# alone costs as much as the rest of a check. --help goes to the argparse parsers above.

FAST_COMMANDS = ("check", "run", "shell-init")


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


def run_check(argv: list[str], out, err) -> int:
    found, rest = _options("check", argv, {"--json": "json"},
                           {"--threshold": "threshold", "--file": "file"}, False)
    threshold = _threshold_value("check", found["threshold"][-1]) if "threshold" in found else 2
    files = tuple(found.get("file", ()))
    if any(f is None for f in files):
        raise UsageError("korlo check: error: argument --file: expected one argument")
    if len(rest) > 1:
        raise UsageError(
            f"korlo check: error: expected the command line as one argument, got {len(rest)}; "
            f"put it in quotes, as in: korlo check \"pip install x\"")
    if not rest and not files:
        raise UsageError("korlo check: error: the following arguments are required: "
                         "COMMAND_LINE (or --file FILE)")
    from korlo.commands.check import check_line, exit_status
    if rest:
        report = check_line(rest[0], threshold, file_paths=files)
    else:
        from korlo.commands.check import check_commands
        from korlo.commands.shell import Reading
        report = check_commands(None, [], Reading(), threshold, file_paths=files)
    if found.get("json"):
        import json
        text = json.dumps(report, indent=2) + "\n"
    else:
        from korlo.commands.render import render
        text = render(report)
    _emit(out, text)
    return exit_status(report)


def run_run(argv: list[str], out, err) -> int:
    found, command = _options("run", argv, {"--yes": "yes", "-y": "yes"},
                              {"--threshold": "threshold"}, True)
    threshold = _threshold_value("run", found["threshold"][-1]) if "threshold" in found else 2
    if not command:
        raise UsageError("korlo run: error: no command to run; as in: korlo run -- pip install x")
    from korlo.guard import run
    return run(command, threshold, bool(found.get("yes")), err)


def run_shell_init(argv: list[str], out, err) -> int:
    from korlo.guard import SHELLS, shell_init
    if len(argv) != 1 or argv[0] not in SHELLS:
        raise UsageError("korlo shell-init: error: expected one of bash, zsh, fish")
    _emit(out, shell_init(argv[0]))
    return EXIT_CLEAN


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
    handler = {"check": run_check, "run": run_run, "shell-init": run_shell_init}[argv[0]]
    try:
        return handler(argv[1:], out, err)
    except UsageError as e:
        _say(err, f"{e}\n")
        return EXIT_USAGE
    except OutputFailed as e:
        # Whatever is left in the buffer must not fail again, with a traceback, at exit.
        try:
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, 1)
            os.close(devnull)
        except OSError:
            pass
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
    _load_full_cli()
    try:
        try:
            args = build_parser().parse_args(argv)
        except SystemExit as done:  # --help and --version
            return done.code if isinstance(done.code, int) else EXIT_CLEAN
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
