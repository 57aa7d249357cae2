"""SARIF 2.1.0 for code-scanning services: one result per rule and file, located at the lines
quoted (the first few), with the number of occurrences in its properties. Written while the
scan runs; the rules met are listed at the end, once their number is known."""

from __future__ import annotations

import json
from typing import TextIO
from urllib.parse import quote

from korlo.report import Filter, Summary

SCHEMA = ("https://docs.oasis-open.org/sarif/sarif/v2.1.0/errata01/os/schemas/"
          "sarif-schema-2.1.0.json")
_LEVEL = {"fail": "error", "warn": "warning", "quiet": "note"}


def _uri(path: str) -> str:
    # Absolute paths as file URIs; relative ones as relative references, which code-scanning
    # services resolve against the checkout.
    uri = quote(path, safe="/!@-._~")
    return "file://" + uri if path.startswith("/") else uri


def _flow_step(path: str, line: int | None, step: str) -> dict:
    physical: dict = {"artifactLocation": {"uri": _uri(path)}}
    if line:
        physical["region"] = {"startLine": line}
    return {"location": {"physicalLocation": physical, "message": {"text": step}}}


class SarifReport:
    def __init__(self, out: TextIO, filt: Filter, version: str):
        self.out = out
        self.filter = filt
        self.version = version
        self.first = True
        self.rules: dict[str, str] = {}

    def begin(self, meta: dict) -> None:
        self.out.write(f'{{"$schema": "{SCHEMA}", "version": "2.1.0", "runs": [{{"results": [')

    def file(self, result, shown: list) -> None:
        for g in shown:
            self.rules.setdefault(g.rule, g.description if g.category != "lifecycle_script"
                                  else "Lifecycle script")
            location = {"physicalLocation": {"artifactLocation": {"uri": _uri(result.path)}}}
            locations = []
            for occ in g.shown or [None]:
                loc = json.loads(json.dumps(location))
                if occ is not None and occ.line:
                    region = {"startLine": occ.line}
                    if occ.text is not None:
                        region["snippet"] = {"text": occ.text}
                    loc["physicalLocation"]["region"] = region
                locations.append(loc)
            doc = {
                "ruleId": g.rule,
                "level": _LEVEL.get(g.effect, "warning"),
                "message": {"text": g.description if g.count == 1
                            else f"{g.description} ({g.count} times in this file)"},
                "locations": locations,
                "properties": {"severity": g.severity, "context": g.context,
                               "effect": g.effect, "count": g.count},
            }
            if g.chain:
                doc["codeFlows"] = [{"threadFlows": [{"locations": [
                    _flow_step(path, line, step) for path, line, step in g.chain]}]}]
            self.out.write(("\n  " if self.first else ",\n  ") + json.dumps(doc))
            self.first = False

    def end(self, summary: Summary) -> None:
        rules = [{"id": rule, "shortDescription": {"text": text}}
                 for rule, text in sorted(self.rules.items())]
        tool = {"driver": {"name": "korlo", "version": self.version, "rules": rules}}
        invocation = {"executionSuccessful": True,
                      "properties": {"verdict": "fail" if summary.failed else "pass",
                                     "files": summary.files}}
        self.out.write(f"\n], \"tool\": {json.dumps(tool)}, "
                       f"\"invocations\": [{json.dumps(invocation)}]}}]}}\n")
