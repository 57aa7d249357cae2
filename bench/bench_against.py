"""`korlo scan` of this tree against an earlier revision, side by side in one run, on the same
inputs, optionally pinned to some cores.

    python bench/bench_against.py REV [--cpus 0,1] [--repeats 3] [--popular CACHE] [INPUT ...]

REV is checked out into a temporary worktree; its Python sources are run with the native
modules of the korlo installed beside this interpreter (so REV must share this tree's C++ core),
and this tree's sources with the same modules. Each round scans all inputs once with each; the
figures are the medians of the rounds and their ratio. INPUTs are sdists, wheels and trees
(read only, never built or run); a file holding one path per line may be given as @FILE.
--popular takes the popular PyPI sdists and wheels that `bench/eval_verdict.py --cache CACHE`
fetched.
"""

from __future__ import annotations

import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from timing import medians_ns  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent


def _inputs(names: list[str]) -> list[str]:
    out = []
    for name in names:
        if name.startswith("@"):
            out += [line.strip() for line in Path(name[1:]).read_text().splitlines()
                    if line.strip()]
        else:
            out.append(name)
    return out


def _native_modules() -> list[str]:
    import korlo
    folder = Path(korlo.__file__).parent
    found = sorted(glob.glob(str(folder / "*.so")))
    if not found:
        sys.exit(f"no native modules beside {folder}: build and install korlo first")
    return found


def _tree(source: Path, into: Path, modules: list[str]) -> Path:
    """A copy of a korlo package folder with the native modules beside it."""
    target = into / "korlo"
    shutil.copytree(source, target, ignore=shutil.ignore_patterns("__pycache__", "*.so"))
    for module in modules:
        shutil.copy(module, target)
    return into


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("rev")
    parser.add_argument("inputs", nargs="*")
    parser.add_argument("--popular", type=Path, metavar="CACHE")
    parser.add_argument("--cpus", help="cores to pin both scans to, as taskset takes them")
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    inputs = _inputs(args.inputs)
    if args.popular:
        import eval_verdict
        inputs += [str(p) for p in eval_verdict.fetch_pypi(args.popular, offline=True)]
    if not inputs:
        parser.error("nothing to scan")
    modules = _native_modules()
    with tempfile.TemporaryDirectory() as tmp:
        tmp_path = Path(tmp)
        worktree = tmp_path / "rev"
        subprocess.run(["git", "-C", str(ROOT), "worktree", "add", "--detach", str(worktree),
                        args.rev], check=True, capture_output=True)
        try:
            old = _tree(worktree / "python" / "korlo", tmp_path / "old", modules)
            new = _tree(ROOT / "python" / "korlo", tmp_path / "new", modules)
            pin = ["taskset", "-c", args.cpus] if args.cpus else []

            def scan(path: Path):
                env = dict(os.environ, PYTHONPATH=str(path))
                command = [*pin, sys.executable, "-m", "korlo", "scan", "--json", *inputs]

                def run() -> None:
                    subprocess.run(command, env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, check=False)
                return run

            before, now = medians_ns([scan(old), scan(new)], args.repeats)
        finally:
            subprocess.run(["git", "-C", str(ROOT), "worktree", "remove", "--force",
                            str(worktree)], check=False, capture_output=True)
    where = f"on cores {args.cpus}" if args.cpus else "on every core"
    print(f"korlo scan of {len(inputs)} inputs {where}, medians of {args.repeats} rounds")
    print(f"{args.rev[:12]:<14} {before / 1e9:8.2f} s")
    print(f"{'this tree':<14} {now / 1e9:8.2f} s   ratio {now / before:.2f}")


if __name__ == "__main__":
    main()
