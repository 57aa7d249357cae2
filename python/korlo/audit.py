"""The two audits behind the command line: install commands checked for typosquats, and files
scanned with the analyzers and the rule set. Both return plain dictionaries, ready for JSON."""

from __future__ import annotations

from collections import Counter
from collections.abc import Callable, Iterable

from korlo import korlo_core as core
from korlo import own_rules
from korlo.cmdline import quote_for_parser, split_commands, strip_wrappers
from korlo.files import Skipped, Target

CHECKED_ECOSYSTEMS = ("python", "node", "rust")


def risk_score(severities: Iterable[str]) -> float:
    return core.calculate_risk_score(list(Counter(severities).items()))


def _package_note(name: str, ecosystem: str) -> str | None:
    """Why a package of an install command gets no typosquat check, or None if it gets one."""
    if ecosystem not in CHECKED_ECOSYSTEMS:
        return f"{ecosystem} package, not checked"
    if not name:
        return "empty name, not checked"
    if ecosystem == "python" and ("/" in name or name.endswith((".whl", ".zip", ".tar.gz"))):
        return "local file or directory, not checked"
    return None


def _checked_name(name: str, ecosystem: str) -> str:
    # Extras name optional features, not the package: requests[socks] installs requests.
    return name.split("[", 1)[0] if ecosystem == "python" else name


def check_command_line(line: str, threshold: int = 2) -> dict:
    """Finds the install commands of a command line and checks each package they name."""
    commands = []
    suspicious = 0
    for simple in split_commands(line):
        words = strip_wrappers(simple.words)
        if not words:
            continue
        parsed = core.parse_command(quote_for_parser(words))
        if parsed is None:
            continue
        ecosystem = parsed["ecosystem"]
        packages = []
        for spec in parsed["packages"]:
            name = spec["name"]
            note = _package_note(name, ecosystem)
            verdict = None
            if note is None:
                verdict = core.check_typosquat(_checked_name(name, ecosystem), ecosystem, threshold)
                suspicious += verdict["is_suspect"]
            packages.append({
                "name": name,
                "version": spec["version"],
                "ecosystem": ecosystem,
                "typosquat": verdict,
                "note": note,
            })
        commands.append({"command": simple.text, "parsed": parsed, "packages": packages})
    return {
        "command_line": line,
        "commands": commands,
        "suspicious_packages": suspicious,
        # Each suspect name weighs as one high-severity finding.
        "risk_score": risk_score(["high"] * suspicious),
    }


def custom_rules_error(rules_text: str) -> str | None:
    """The loader's message if the custom rules do not load, else None."""
    try:
        core.match_patterns("", "", rules_text)
    except ValueError as err:
        return str(err)
    return None


def _custom_matches(content: str, path: str, rules_text: str | None) -> list[dict]:
    """Only the custom rules' matches; the built-in rules are not meant for manifests and
    setup scripts, which have analyzers of their own."""
    if rules_text is None:
        return []
    every = core.match_patterns(content, path, rules_text)
    # Built-in rules come first in the engine, so their matches lead the list.
    return every[len(core.match_patterns(content, path)):]


def analyze(content: str, path: str, kind: str, rules_text: str | None) -> tuple[list, list]:
    """The analyzer findings and rule matches of one file's text; the front end's own rules
    run on every file, manifests and setup scripts included."""
    if kind == "manifest":
        findings, matches = core.analyze_package_json(content, path), _custom_matches(content, path, rules_text)
    elif kind == "setup":
        findings, matches = core.analyze_python_setup(content, path), _custom_matches(content, path, rules_text)
    else:
        findings, matches = core.analyze_source_file(content, path), core.match_patterns(content, path, rules_text)
    return findings, matches + own_rules.matches(content, path)


def display_path(path: str) -> str:
    """The path as valid text; bytes of a non-UTF-8 file name become U+FFFD."""
    return path.encode("utf-8", "surrogateescape").decode("utf-8", "replace")


def scan_targets(targets: Iterable[Target], max_size: int, rules_text: str | None,
                 on_skip: Callable[[str, str], None],
                 on_progress: Callable[[int], None] | None = None) -> dict:
    """Reads and analyzes each target; files that cannot be read go to ``on_skip``."""
    files = []
    scanned = 0
    all_severities: list[str] = []
    for target in targets:
        path = display_path(target.path)
        try:
            content = target.read(max_size)
        except Skipped as why:
            on_skip(path, str(why.args[0]))
            if on_progress:
                on_progress(0)
            continue
        scanned += 1
        findings, matches = analyze(content, path, target.kind, rules_text)
        if on_progress:
            on_progress(len(content.encode("utf-8")))
        if not findings and not matches:
            continue
        severities = [f["severity"] for f in findings] + [m["severity"] for m in matches]
        all_severities += severities
        files.append({
            "path": path,
            "kind": target.kind,
            "risk_score": risk_score(severities),
            "findings": findings,
            "matches": matches,
        })
    return {
        "files": files,
        "files_scanned": scanned,
        "finding_count": sum(len(f["findings"]) for f in files),
        "match_count": sum(len(f["matches"]) for f in files),
        "risk_score": risk_score(all_severities),
    }
