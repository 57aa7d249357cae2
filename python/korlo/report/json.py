"""The report for programs: one JSON document written while the scan runs. Every file the
scan met is listed with its status; the summary and the verdict come last."""

from __future__ import annotations

import json
from typing import TextIO

from korlo.report import Filter, Summary

SCHEMA_VERSION = 1


def _group(g) -> dict:
    return {
        "rule": g.rule,
        "category": g.category,
        "severity": g.severity,
        "context": g.context,
        "effect": g.effect,
        "description": g.description,
        "count": g.count,
        "occurrences": [{"line": o.line, "text": o.text} for o in g.shown],
        **({"chain": [{"path": path, "line": line, "step": step} for path, line, step in g.chain]}
           if g.chain else {}),
    }


class JsonReport:
    def __init__(self, out: TextIO, filt: Filter):
        self.out = out
        self.filter = filt
        self.first = True

    def begin(self, meta: dict) -> None:
        head = json.dumps({"schema_version": SCHEMA_VERSION, **meta})
        self.out.write(head[:-1] + ', "files": [')

    def file(self, result, shown: list) -> None:
        doc = {
            "path": result.path,
            "kind": result.kind,
            "status": result.status,
            "encoding": result.encoding,
            "verdict": "fail" if result.failed else "pass",
            "findings": [_group(g) for g in shown],
            "not_listed": sum(g.count for g in result.groups if g not in shown),
            "baselined": result.baselined,
        }
        self.out.write(("\n  " if self.first else ",\n  ") + json.dumps(doc))
        self.first = False

    def end(self, summary: Summary) -> None:
        tail = {
            "summary": {
                "files": summary.files,
                "by_rule": summary.by_rule,
                "by_severity": summary.by_severity,
                "by_context": summary.by_context,
                "by_effect": summary.by_effect,
                "baselined": summary.baselined,
                "not_listed": summary.hidden,
            },
            "verdict": "fail" if summary.failed else "pass",
        }
        self.out.write("\n], " + json.dumps(tail)[1:] + "\n")
