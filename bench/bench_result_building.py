"""Calls whose cost is mostly building the result: analyze_package_json on a manifest with 250
dependencies installed from URLs (250 findings), against the same analysis written in Python
(json.loads, then one finding dictionary per URL dependency; once with the json module's C
decoder, once with its Python one), side by side in one run."""

import json
import sys

from korlo.korlo_core import analyze_package_json
from timing import medians_ns

MANIFEST = json.dumps({
    "name": "many-urls",
    "scripts": {"build": "tsc"},
    "dependencies": {f"dep{i:03d}": f"https://example.com/pkg/dep{i:03d}-1.0.{i}.tgz" for i in range(250)},
})


# The json module's own Python decoder, without its C accelerator: for an analyzer that is
# Python all the way down.
PURE_DECODER = json.JSONDecoder()
PURE_DECODER.scan_once = json.scanner.py_make_scanner(PURE_DECODER)
PURE_DECODER.parse_string = json.decoder.py_scanstring
PURE_DECODER.parse_object = json.decoder.JSONObject


def python_analyzer(content, filename, loads=json.loads):
    """The URL-dependency part of the manifest analysis, in plain Python."""
    findings = []
    doc = loads(content)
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
        return loop

    def pure(content, filename):
        return python_analyzer(content, filename, PURE_DECODER.decode)

    assert pure(MANIFEST, "package.json") == analyze_package_json(MANIFEST, "package.json")
    korlo, python, python_json = (m / calls for m in medians_ns(
        [run(analyze_package_json), run(python_analyzer), run(pure)], 15))
    print(f"analyze_package_json, 250 URL dependencies, median of 15 rounds taken in turn, "
          f"Python {sys.version.split()[0]}")
    print(f"korlo {korlo / 1000:.1f} us; Python with the json module's C decoder {python / 1000:.1f} us, "
          f"korlo {python / korlo:.1f}x faster; Python with its Python decoder {python_json / 1000:.1f} us, "
          f"korlo {python_json / korlo:.1f}x faster (target 10x)")


if __name__ == "__main__":
    main()
