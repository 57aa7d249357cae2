"""The program model's cost: `korlo scan` with and without it on the same inputs, side by side
in one run, its share of the scan, the time per MB of Python it reads, and a 4 KiB setup.py
modelled alone.

    python bench/bench_model.py [PACKAGE ...]

With no arguments the inputs are packages of the interpreter's standard library (email,
asyncio, json, http, urllib, concurrent) scanned as trees; sdists, wheels and trees named on the
command line (read only, never built or run) are added. Each figure is the median of a few
rounds; the two scans of an input run in turn in each round.
"""

from __future__ import annotations

import statistics
import subprocess
import sys
import sysconfig
import tarfile
import time
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from timing import medians_ns  # noqa: E402

REPEATS = 3
KORLO = [sys.executable, "-m", "korlo", "scan", "--json", "--jobs", "1"]
STDLIB_PACKAGES = ("email", "asyncio", "json", "http", "urllib", "concurrent")


def python_bytes(path: Path) -> int:
    """Bytes of Python source in a tree or an archive."""
    if path.is_dir():
        return sum(p.stat().st_size for p in path.rglob("*.py") if p.is_file())
    if path.suffix in (".whl", ".zip"):
        with zipfile.ZipFile(path) as zf:
            return sum(i.file_size for i in zf.infolist() if i.filename.endswith(".py"))
    with tarfile.open(path) as tf:
        return sum(m.size for m in tf if m.isfile() and m.name.endswith(".py"))


def scan(path: Path, model: bool):
    command = [*KORLO, *([] if model else ["--no-model"]), str(path)]

    def run() -> None:
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=False)
    return run


SETUP_PY = '''\
import os
import re
import subprocess
import sys
from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))


def read_version():
    about = {}
    with open(os.path.join(HERE, "pkg", "_version.py")) as f:
        exec(f.read(), about)
    return about["__version__"]


class BuildExt(build_ext):
    def run(self):
        try:
            out = subprocess.check_output(["pkg-config", "--cflags", "libfoo"], text=True)
            for ext in self.extensions:
                ext.extra_compile_args += out.split()
        except (OSError, subprocess.CalledProcessError):
            pass
        super().run()


def long_description():
    with open(os.path.join(HERE, "README.md"), encoding="utf-8") as f:
        return re.sub(r"<!--.*?-->", "", f.read(), flags=re.S)


setup(
    name="pkg",
    version=read_version(),
    long_description=long_description(),
    ext_modules=[Extension("pkg._speedups", ["src/speedups.c"])],
    cmdclass={"build_ext": BuildExt},
    python_requires=">=3.9",
    install_requires=["requests>=2", "click>=8"],
    extras_require={"test": ["pytest"]},
    entry_points={"console_scripts": ["pkg = pkg.cli:main"]},
)
'''


def setup_py_ms() -> tuple[float, int]:
    from korlo.model import PackageModel
    text = SETUP_PY * max(1, 4096 // len(SETUP_PY))
    samples = []
    for _ in range(50):
        model = PackageModel()
        model.add("pkg-1.0/setup.py", text)
        model.add("pkg-1.0/pkg/__init__.py", "from ._version import __version__\n")
        t0 = time.perf_counter()
        model.behaviours()
        samples.append(time.perf_counter() - t0)
    return statistics.median(samples) * 1000, len(text)


def main(argv: list[str]) -> None:
    stdlib = Path(sysconfig.get_paths()["stdlib"])
    inputs = [stdlib / name for name in STDLIB_PACKAGES] + [Path(a) for a in argv]
    rows = []
    total_with = total_without = total_bytes = 0.0
    for path in inputs:
        with_model, without = medians_ns([scan(path, True), scan(path, False)], REPEATS)
        size = python_bytes(path)
        rows.append((path.name, size, with_model / 1e9, without / 1e9))
        total_with += with_model / 1e9
        total_without += without / 1e9
        total_bytes += size
    print(f"korlo scan with and without the program model, --jobs 1, medians of {REPEATS}")
    print(f"{'input':<44} {'Python':>9} {'with':>8} {'without':>8} {'ratio':>6} {'model/MB':>9}")
    for name, size, w, wo in rows:
        per_mb = (w - wo) / (size / 1e6) if size else 0.0
        print(f"{name[:44]:<44} {size / 1e6:>7.2f}MB {w:>7.2f}s {wo:>7.2f}s {w / wo:>6.2f} "
              f"{per_mb:>8.3f}s")
    share = (total_with - total_without) / total_with if total_with else 0.0
    print(f"{'all':<44} {total_bytes / 1e6:>7.2f}MB {total_with:>7.2f}s {total_without:>7.2f}s "
          f"{total_with / total_without:>6.2f} "
          f"{(total_with - total_without) / (total_bytes / 1e6 or 1):>8.3f}s")
    print(f"the model's share of the scan: {share:.0%}")
    ms, size = setup_py_ms()
    print(f"a {size / 1024:.1f} KiB setup.py modelled alone: {ms:.2f} ms (median of 50)")


if __name__ == "__main__":
    main(sys.argv[1:])
