"""Calls whose cost is mostly building the result: analyze_package_json on a manifest with 250
dependencies installed from URLs (250 findings), against the same analysis written in Python
(json.loads, then one finding dictionary per URL dependency), side by side in one run."""

import json
import sys

from korlo.korlo_core import analyze_package_json
from timing import median_ns

MANIFEST = json.dumps({
    "name": "many-urls",
    "scripts": {"build": "tsc"},
    "dependencies": {f"dep{i:03d}": f"https://example.com/pkg/dep{i:03d}-1.0.{i}.tgz" for i in range(250)},
})


def python_analyzer(content, filename):
    """The URL-dependency part of the manifest analysis, in plain Python."""
    findings = []
    doc = json.loads(content)
    deps = doc.get("dependencies")
    if isinstance(deps, dict):
        for name in sorted(deps, key=lambda k: k.encode()):
            spec = deps[name]
            if isinstance(spec, str) and (spec.startswith("git+") or spec.startswith("http")):
                findings.append({"severity": "medium", "category": "remote_dependency",
                                 "description": f"Dependency '{name}' installed from URL: {spec}",
                                 "file": filename, "line": None, "snippet": None})
    return findings


def main():
    assert python_analyzer(MANIFEST, "package.json") == analyze_package_json(MANIFEST, "package.json")
    calls = 200

    def run(fn):
        def loop():
            for _ in range(calls):
                fn(MANIFEST, "package.json")
        return median_ns(loop, 15) / calls

    korlo = run(analyze_package_json)
    python = run(python_analyzer)
    print(f"analyze_package_json, 250 URL dependencies, median of 15, Python {sys.version.split()[0]}")
    print(f"korlo {korlo / 1000:.1f} us, pure Python {python / 1000:.1f} us, "
          f"korlo {python / korlo:.1f}x faster (target 10x)")


if __name__ == "__main__":
    main()
