"""How many inert malicious Python packages `korlo scan` catches and how many honest ones it flags,
per behaviour, per shape and per entry point, over python/tests/behaviour_corpus.py. Never fails.

    python bench/behaviour_report.py [--misses]

A malicious case counts as caught when the scan exits 1 with a failing finding on the member the
case names; exiting 1 elsewhere is counted apart ("wrong file"). An honest case is flagged when
the scan exits 1.
"""

import argparse
import importlib.util
import json
import subprocess
import sys
import tempfile
from collections import defaultdict
from pathlib import Path

CORPUS = Path(__file__).resolve().parents[1] / "python" / "tests" / "behaviour_corpus.py"


def load_corpus():
    found = importlib.util.spec_from_file_location("behaviour_corpus", CORPUS)
    module = importlib.util.module_from_spec(found)
    sys.modules[found.name] = module  # dataclasses look their module up while the class is built
    found.loader.exec_module(module)
    return module


def outcome(corpus, case, folder):
    """'caught' / 'wrong-file' / 'missed' for a malicious case, 'flagged' / 'clean' for an honest
    one, 'error' when the scan itself broke."""
    archive = corpus.build(case, folder)
    # The timeout only stops a hung run.
    result = subprocess.run([sys.executable, "-m", "korlo", "scan", "--json", str(archive)],
                            capture_output=True, text=True, timeout=300)
    try:
        report = json.loads(result.stdout)
    except ValueError:
        return "error", result.stderr.strip().splitlines()[-1:] or ["no output"]
    if result.returncode not in (0, 1) or "Traceback" in result.stderr:
        return "error", result.stderr.strip().splitlines()[-1:]
    failing = sorted({(f["path"].split("!", 1)[-1], g["rule"]) for f in report["files"]
                      for g in f["findings"] if g["effect"] == "fail"})
    if case.verdict == "clean":
        return ("flagged" if result.returncode == 1 else "clean"), failing
    if result.returncode == 0:
        return "missed", failing
    if any(path.endswith(case.member) for path, _ in failing):
        return "caught", failing
    return "wrong-file", failing


def table(title, rows, key):
    groups = defaultdict(lambda: defaultdict(int))
    for case, result in rows:
        counts = groups[key(case)]
        counts["bad" if case.verdict == "fail" else "good"] += 1
        counts[result] += 1
    width = max([len(title)] + [len(k) for k in groups])
    print(f"\n{title:<{width}}  caught/malicious  wrong-file  flagged/honest  errors")
    total = defaultdict(int)
    for name in sorted(groups):
        c = groups[name]
        for k, v in c.items():
            total[k] += v
        print(f"{name:<{width}}  {c['caught']:>6}/{c['bad']:<9}  {c['wrong-file']:>10}  "
              f"{c['flagged']:>7}/{c['good']:<6}  {c['error']:>6}")
    print(f"{'all':<{width}}  {total['caught']:>6}/{total['bad']:<9}  {total['wrong-file']:>10}  "
          f"{total['flagged']:>7}/{total['good']:<6}  {total['error']:>6}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--misses", action="store_true",
                        help="list every malicious case not caught and every honest case flagged")
    args = parser.parse_args()
    corpus = load_corpus()
    rows = []
    with tempfile.TemporaryDirectory() as folder:
        for i, case in enumerate(corpus.CASES):
            sub = Path(folder) / str(i)
            sub.mkdir()
            result, detail = outcome(corpus, case, sub)
            rows.append((case, result, detail))
    plain = [(case, result) for case, result, _ in rows]
    table("behaviour", plain, lambda c: c.behaviour)
    table("shape", plain, lambda c: c.shape.split(":", 1)[0])
    table("shape (detail)", plain, lambda c: c.shape)
    table("entry point", plain, lambda c: c.entry)
    if args.misses:
        print()
        for case, result, detail in rows:
            if result in ("missed", "wrong-file", "flagged", "error"):
                shown = ", ".join(f"{path} {rule}" for path, rule in detail[:3]) \
                    if result != "error" else detail[0] if detail else ""
                print(f"{result:<10} {case.id}  [{case.behaviour}; {case.shape}; {case.entry}]"
                      + (f"  {shown}" if shown else ""))


if __name__ == "__main__":
    main()
