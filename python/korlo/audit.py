"""The audit behind `korlo check`: install commands checked for typosquats, returned as plain
dictionaries, ready for JSON. (`korlo scan` lives in korlo.sources, korlo.scan, korlo.report.)"""

from __future__ import annotations

from collections import Counter
from collections.abc import Iterable

from korlo import korlo_core as core
from korlo.cmdline import quote_for_parser, split_commands, strip_wrappers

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
