"""The report for people: each file with findings, its findings folded by rule with the first
few lines quoted, then a summary by rule, severity and context, and the verdict."""

from __future__ import annotations

from typing import TextIO

from korlo.report import Filter, Summary, safe
from korlo.colour import paint
from korlo.scan.context import CONTEXTS
from korlo.scan.policy import SEVERITIES

# One screen line per quoted source line.
QUOTE_CHARS = 150
_EFFECT_WORDS = {"fail": "FAIL", "warn": "warn", "quiet": "quiet"}
_EFFECT_STYLES = {"fail": "bad", "warn": "warn"}


def _plural(n: int, word: str, plural: str | None = None) -> str:
    return f"{n} {word if n == 1 else (plural or word + 's')}"


def _quote(text: str) -> str:
    shown = safe(text)
    if len(shown) > QUOTE_CHARS:
        shown = shown[:QUOTE_CHARS - 3] + "..."
    return shown


class TextReport:
    def __init__(self, out: TextIO, filt: Filter, quiet: bool = False, colour: bool = False):
        self.out = out
        self.filter = filt
        self.quiet = quiet      # only what fails, and the verdict when something does
        self.colour = colour

    def begin(self, meta: dict) -> None:
        pass

    def file(self, result, shown: list) -> None:
        if not shown:
            return
        out = self.out
        out.write(f"{safe(result.path)}\n")
        for g in shown:
            first = g.shown[0] if g.shown else None
            where = f"line {first.line}" if first and first.line else "file"
            effect = paint(f"{_EFFECT_WORDS.get(g.effect, g.effect):<5}",
                           _EFFECT_STYLES.get(g.effect), self.colour)
            out.write(f"  {effect} {safe(g.severity):<8} "
                      f"{where:<10} {safe(g.rule)} [{g.context}]: {safe(g.description)}\n")
            for occ in g.shown:
                if occ.text is not None and not g.description.endswith(occ.text):
                    lead = f"line {occ.line}" if occ.line else ""
                    out.write(f"  {'':<5} {'':<8} {lead:<10} | {_quote(occ.text)}\n")
            for path, line, step in g.chain or ():
                at = f"{path}:{line}" if line else path
                out.write(f"  {'':<5} {'':<8} {'':<10} <- {_quote(step)}  ({_quote(at)})\n")
            more = g.count - len(g.shown)
            if more > 0:
                out.write(f"  {'':<5} {'':<8} {'':<10} ... and {more} more in this file\n")
        out.write("\n")

    def end(self, summary: Summary) -> None:
        out = self.out
        fails = summary.by_effect.get("fail", 0)
        if self.quiet:
            if fails:
                out.write(self._verdict(fails))
            return
        files = summary.files
        scanned = sum(n for status, n in files.items() if status != "duplicate")
        parts = [f"Scanned {_plural(scanned, 'file')}"]
        if files.get("not_analyzed") or files.get("partial"):
            parts.append(f"{files.get('not_analyzed', 0)} not analyzed, "
                         f"{files.get('partial', 0)} analyzed in part")
        if files.get("duplicate"):
            parts.append(f"{_plural(files['duplicate'], 'duplicate')} skipped")
        out.write(", ".join(parts) + ".\n")
        if summary.by_rule:
            out.write("\nFindings by rule:\n")
            width = max(len(safe(r)) for r in summary.by_rule)
            for rule, row in sorted(summary.by_rule.items(),
                                    key=lambda kv: (-kv[1]["fail"], -kv[1]["count"], kv[0])):
                failing = f", {row['fail']} failing" if row["fail"] else ""
                out.write(f"  {safe(rule):<{width}}  {row['severity']:<8} {row['count']:>6} in "
                          f"{_plural(row['files'], 'file')}{failing}\n")
            sev = ", ".join(f"{summary.by_severity[s]} {s}" for s in reversed(SEVERITIES)
                            if summary.by_severity.get(s))
            other = sum(n for s, n in summary.by_severity.items() if s not in SEVERITIES)
            if other:
                sev += f", {other} other"
            out.write(f"By severity: {sev}\n")
            out.write("By context: " + ", ".join(f"{summary.by_context[c]} {c}" for c in CONTEXTS
                                                  if summary.by_context.get(c)) + "\n")
        if summary.hidden:
            out.write(f"{summary.hidden} quiet or lower-severity findings not listed "
                      f"(--min-severity info lists them).\n")
        if summary.baselined:
            out.write(f"{summary.baselined} findings matched the baseline.\n")
        out.write("\n" + self._verdict(fails))

    def _verdict(self, fails: int) -> str:
        if fails:
            return (paint("Verdict: SUSPICIOUS:", "bad", self.colour) +
                    f" {_plural(fails, 'finding')} that fail the policy.\n")
        return paint("Verdict: clean", "good", self.colour) + " under the policy.\n"
