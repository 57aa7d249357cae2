"""Cost of the three analyzers per real file, beside one text.encode() + text.count("\\n")
pass over the same texts in the same run (what merely handing the text over costs)."""

import glob
import os
import statistics
import sys
import sysconfig
import time

from korlo.korlo_core import analyze_package_json, analyze_python_setup, analyze_source_file

REPEATS = 15
MAX_FILES = 400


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


def corpora():
    stdlib = sysconfig.get_paths()["stdlib"]
    purelib = sysconfig.get_paths()["purelib"]
    manifests = read_texts(["/usr/lib/node_modules/**/package.json",
                            "/usr/share/nodejs/**/package.json",
                            "/usr/local/lib/node_modules/**/package.json",
                            os.path.expanduser("~/.npm/**/package.json")])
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


def per_file_ns(run, texts):
    samples = []
    for _ in range(REPEATS):
        t0 = time.perf_counter_ns()
        run(texts)
        samples.append((time.perf_counter_ns() - t0) / len(texts))
    return statistics.median(samples)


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

        a = per_file_ns(analyze, texts)
        b = per_file_ns(baseline, texts)
        avg = sum(len(t) for t in texts) // len(texts)
        print(f"{label:<14}{len(texts):>6}{avg:>11}{a:>9.0f} ns{b:>9.0f} ns{a / b:>7.2f}x"
              f"{target:>7}x")
    print('baseline: text.encode() + text.count("\\n"); target: at most that many times it')


if __name__ == "__main__":
    main()
