"""The scan behind ``korlo scan``: files analyzed with the analyzers and the rule set, as plain
dictionaries ready for JSON. (Install commands are checked by korlo.commands.)"""

from __future__ import annotations

from collections import Counter
from collections.abc import Callable, Iterable

from korlo import korlo_core as core
from korlo.files import Skipped, Target


def risk_score(severities: Iterable[str]) -> float:
    return core.calculate_risk_score(list(Counter(severities).items()))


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
    """The analyzer findings and rule matches of one file's text."""
    if kind == "manifest":
        return core.analyze_package_json(content, path), _custom_matches(content, path, rules_text)
    if kind == "setup":
        return core.analyze_python_setup(content, path), _custom_matches(content, path, rules_text)
    return core.analyze_source_file(content, path), core.match_patterns(content, path, rules_text)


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
