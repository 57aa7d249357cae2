"""Cost of the three analyzers per real file and their throughput on 256 KiB and 8 MiB of
real text, beside one text.encode() + text.count("\\n") pass over the same texts in the same
run (what merely handing the text over costs)."""

import glob
import os
import shutil
import subprocess
import sys
import sysconfig

from corpus import real_source
from korlo.korlo_core import analyze_package_json, analyze_python_setup, analyze_source_file
from timing import median_ns

REPEATS = 15
BIG_REPEATS = 7
MAX_FILES = 400
SIZES = [("256 KiB", 256 << 10), ("8 MiB", 8 << 20)]


def read_texts(patterns, ascii_only=False):
    texts, seen = [], set()
    for pattern in patterns:
        for path in sorted(glob.glob(pattern, recursive=True)):
            real = os.path.realpath(path)
            if real in seen or not os.path.isfile(real):
                continue
            seen.add(real)
            try:
                with open(real, encoding="utf-8") as f:
                    text = f.read()
            except (OSError, UnicodeDecodeError):
                continue
            if text and (not ascii_only or text.isascii()):
                texts.append(text)
            if len(texts) >= MAX_FILES:
                return texts
    return texts


def npm_root():
    """Where npm keeps its global packages (npm's own node_modules among them)."""
    npm = shutil.which("npm")
    if npm is None:
        return None
    try:
        out = subprocess.run([npm, "root", "-g"], capture_output=True, text=True, timeout=30)
    except (OSError, subprocess.SubprocessError):
        return None
    return out.stdout.strip() or None


def manifest_patterns():
    root = npm_root()
    found = [os.path.join(root, "**", "package.json")] if root else []
    return found + ["/usr/lib/node_modules/**/package.json",
                    "/usr/share/nodejs/**/package.json",
                    "/usr/local/lib/node_modules/**/package.json",
                    os.path.expanduser("~/.npm/**/package.json")]


def corpora():
    stdlib = sysconfig.get_paths()["stdlib"]
    purelib = sysconfig.get_paths()["purelib"]
    manifests = read_texts(manifest_patterns())
    setups = read_texts([os.path.join(stdlib, "**", "setup.py"),
                         os.path.join(purelib, "**", "setup.py"),
                         os.path.join(sys.base_prefix, "..", "*", "lib", "python3*", "**",
                                      "setup.py")])
    sources = read_texts([os.path.join(stdlib, "*.py")], ascii_only=True)
    return [
        ("package.json", manifests, analyze_package_json, "package.json", 4),
        ("setup.py", setups, analyze_python_setup, "setup.py", 5),
        ("source (.py)", sources, analyze_source_file, "module.py", 3),
    ]


def manifest_document(manifests, limit):
    """One JSON object of about `limit` bytes whose values are real manifests as written,
    then a "scripts" and a "dependencies" object, so that the analysis has work to do after
    the whole text is read."""
    valid = [m.strip() for m in manifests if m.lstrip().startswith("{")
             and all(f["category"] != "parse_error" for f in analyze_package_json(m, "p"))]
    if not valid:
        return None
    members, total, i = [], 0, 0
    while total < limit:
        member = f'"m{i}": {valid[i % len(valid)]}'
        members.append(member)
        total += len(member) + 2
        i += 1
    members.append('"scripts": {"postinstall": "node install.js", "prepare": "tsc"}')
    members.append('"dependencies": {"a": "^1.0.0", "b": "git+https://example.com/b.git"}')
    return "{" + ",\n".join(members) + "}"


def baseline(texts):
    for t in texts:
        t.encode()
        t.count("\n")


def main():
    print(f"analyzers per real file, median of {REPEATS} passes, Python {sys.version.split()[0]}")
    print(f"{'corpus':<14}{'files':>6}{'avg bytes':>11}{'analyzer':>12}{'baseline':>12}"
          f"{'ratio':>8}{'target':>8}")
    for label, texts, fn, name, target in corpora():
        if not texts:
            print(f"{label:<14}  no files found on this machine")
            continue

        def analyze(ts, fn=fn, name=name):
            for t in ts:
                fn(t, name)

        a = median_ns(lambda: analyze(texts), REPEATS) / len(texts)
        b = median_ns(lambda: baseline(texts), REPEATS) / len(texts)
        avg = sum(len(t) for t in texts) // len(texts)
        print(f"{label:<14}{len(texts):>6}{avg:>11}{a:>9.0f} ns{b:>9.0f} ns{a / b:>7.2f}x"
              f"{target:>7}x")

    print()
    print(f"analyzers on large texts, median of {BIG_REPEATS} runs")
    print(f"{'analyzer':<22}{'text':>9}{'analyzer':>14}{'baseline':>14}{'ratio':>8}{'target':>8}")
    source = real_source(max(size for _, size in SIZES))
    manifests = read_texts(manifest_patterns())
    for size_label, size in SIZES:
        text = source[:source.rfind("\n", 0, size) + 1]
        document = manifest_document(manifests, size)
        for label, fn, content, target in [
            ("analyze_source_file", analyze_source_file, text, "3x"),
            ("analyze_python_setup", analyze_python_setup, text, "5x"),
            ("analyze_package_json", analyze_package_json, document, ""),
        ]:
            if content is None:
                print(f"{label:<22}{size_label:>9}  no package.json files found on this machine")
                continue
            a = median_ns(lambda fn=fn, content=content: fn(content, "big"), BIG_REPEATS)
            b = median_ns(lambda content=content: baseline([content]), BIG_REPEATS)
            mb = len(content.encode()) / 1e6
            print(f"{label:<22}{size_label:>9}{mb / (a / 1e9):>9.1f} MB/s{mb / (b / 1e9):>9.1f} MB/s"
                  f"{a / b:>7.2f}x{target:>8}")
    print("source: real ASCII Python source (the stdlib's .py files); package.json: one object of "
          "real manifests")
    print('baseline: text.encode() + text.count("\\n"); target: at most that many times it')


if __name__ == "__main__":
    main()
