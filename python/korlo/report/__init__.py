"""Renderers of a scan: text for people, JSON for programs, SARIF for code-scanning services.

Each gets the results one file at a time, in scan order, and the summary at the end; none
holds more than one file's result.
"""

from __future__ import annotations

import unicodedata
from dataclasses import dataclass, field

from korlo.scan.policy import FAIL, QUIET, severity_rank


def safe(text: str) -> str:
    """``text`` with control and format characters escaped, so that a hostile file name or
    line cannot move the cursor, recolour the terminal or reorder what is shown."""
    out = []
    for ch in text:
        if unicodedata.category(ch) in ("Cc", "Cf", "Zl", "Zp"):
            code = ord(ch)
            out.append(f"\\x{code:02x}" if code < 0x100 else f"\\u{code:04x}")
        else:
            out.append(ch)
    return "".join(out)


@dataclass
class Filter:
    """Which findings a report lists; the verdict counts them all the same."""

    min_severity: str | None = None     # None: the default, every finding that is not quiet
    failing_only: bool = False          # --quiet: what fails the verdict, nothing else

    def visible(self, group) -> bool:
        if group.effect == FAIL:
            return True
        if self.failing_only:
            return False
        if self.min_severity is None:
            return group.effect != QUIET
        return severity_rank(group.severity) >= severity_rank(self.min_severity)


@dataclass
class Summary:
    files: dict[str, int] = field(default_factory=dict)          # by status
    by_rule: dict[str, dict] = field(default_factory=dict)
    by_severity: dict[str, int] = field(default_factory=dict)
    by_context: dict[str, int] = field(default_factory=dict)
    by_effect: dict[str, int] = field(default_factory=dict)
    baselined: int = 0
    hidden: int = 0

    def add(self, result, shown) -> None:
        self.files[result.status] = self.files.get(result.status, 0) + 1
        self.baselined += result.baselined
        rules_here = set()
        for group in result.groups:
            rule = self.by_rule.setdefault(group.rule, {
                "description": group.description if group.category != "lifecycle_script"
                else "Lifecycle script", "severity": group.severity, "count": 0, "files": 0,
                "fail": 0})
            rule["count"] += group.count
            if group.rule not in rules_here:
                rules_here.add(group.rule)
                rule["files"] += 1
            if group.effect == FAIL:
                rule["fail"] += group.count
            if severity_rank(group.severity) > severity_rank(rule["severity"]):
                rule["severity"] = group.severity
            for table, key in ((self.by_severity, group.severity), (self.by_context, group.context),
                               (self.by_effect, group.effect)):
                table[key] = table.get(key, 0) + group.count
            if group not in shown:
                self.hidden += group.count

    @property
    def failed(self) -> bool:
        return self.by_effect.get(FAIL, 0) > 0
