"""Two builds of korlo_core side by side in one process, against the Python baselines of
the benchmarks: the per-call costs (custom rules compiled per call, a result-bound
manifest, parse_command). Each round times the old build, the new build and the
baseline in turn, so a slow spell of the machine falls on all three alike.

    python bench/compare_builds.py OLD NEW [ROUNDS]

OLD and NEW are korlo_core extension files, or directories holding one (a build
directory, or an installed korlo package). Both must give the same results, which is
checked first. Not run by `make bench`: it needs a second build."""

import glob
import importlib.machinery
import importlib.util
import os
import sys

import bench_match_patterns as mp
import bench_parse_command as pc
import bench_result_building as rb
from corpus import real_source
from py_command_parser import parse_command as py_parse_command
from timing import medians_ns, per_item_medians_ns

REPEATS = 15


def extension_file(path):
    if os.path.isfile(path):
        return path
    found = sorted(glob.glob(os.path.join(path, "korlo_core*.so")) +
                   glob.glob(os.path.join(path, "korlo", "korlo_core*.so")))
    if not found:
        sys.exit(f"no korlo_core extension in {path}")
    return found[0]


def load(path, tag):
    """The extension at `path` as its own module: two builds can live in one process."""
    name = f"{tag}.korlo_core"
    loader = importlib.machinery.ExtensionFileLoader(name, path)
    spec = importlib.util.spec_from_file_location(name, path, loader=loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def per_call(fns, args, calls):
    """Median time per call of each fn(*args), called `calls` times a run."""
    def loop(fn):
        def run():
            for _ in range(calls):
                fn(*args)
        return run
    return [m / calls for m in medians_ns([loop(fn) for fn in fns], REPEATS)]


def row(label, old, new, base, base_name):
    print(f"{label:<28}{old / 1000:>9.2f} us{base / old:>7.1f}x{new / 1000:>11.2f} us{base / new:>7.1f}x"
          f"{old / new:>9.2f}x   {base_name} {base / 1000:.1f} us")


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    old = load(extension_file(sys.argv[1]), "old")
    new = load(extension_file(sys.argv[2]), "new")
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3

    with open(mp.SHARED_RULES, encoding="utf-8") as f:
        rules = f.read()
    patterns = mp.shared_patterns(rules)
    big = real_source(8 << 20)
    four = big[:big.rfind("\n", 0, 4096) + 1]
    lines = pc.commands(pc.LINES)
    manifest = rb.MANIFEST
    for text in (mp.LINE, four):
        assert old.match_patterns(text, "mod.py", rules) == new.match_patterns(text, "mod.py", rules)
    assert old.analyze_package_json(manifest, "package.json") == new.analyze_package_json(manifest, "package.json")
    assert all(old.parse_command(s) == new.parse_command(s) for s in lines)

    def pure_manifest(content, filename):
        return rb.python_analyzer(content, filename, rb.PURE_DECODER.decode)

    print(f"old {sys.argv[1]}\nnew {sys.argv[2]}\n{rounds} rounds, medians of {REPEATS} runs taken in turn; "
          f"ratio: baseline time / korlo time; speed-up: old time / new time")
    print(f"{'call':<28}{'old':>12}{'ratio':>8}{'new':>14}{'ratio':>8}{'speed-up':>10}")
    for _ in range(rounds):
        for label, text, calls in [("10 custom rules, one line", mp.LINE, 200), ("10 custom rules, 4 KiB", four, 50)]:
            o, n, b = per_call([lambda t: old.match_patterns(t, "mod.py", rules),
                                lambda t: new.match_patterns(t, "mod.py", rules),
                                lambda t: mp.python_engine(patterns, t)], (text,), calls)
            row(label, o, n, b, "re")
        o, n, b = per_call([old.analyze_package_json, new.analyze_package_json, pure_manifest],
                           (manifest, "package.json"), 200)
        row("package.json, 250 URLs", o, n, b, "Python")
        o, n, b = per_item_medians_ns([old.parse_command, new.parse_command, py_parse_command], lines, REPEATS)
        row("parse_command, per line", o, n, b, "Python")


if __name__ == "__main__":
    main()
