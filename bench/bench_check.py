"""korlo check and korlo run: the cost of checking a line (library call) beside the module's
parse_command alone on the same lines; growth with line length up to 1 MiB (linear time);
and start-up of `korlo check` / `korlo run` beside a bare `python -c pass` of the same
interpreter, all measured side by side in one run (medians)."""

import os
import random
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from bench_parse_command import apt_line, cargo_line, npm_line, pip_line
from timing import median_ns, per_item_ns

from korlo.commands.check import check_line
from korlo.korlo_core import parse_command

REPO = Path(__file__).resolve().parents[1]
LINES = 2000
REPEATS = 7
STARTUP_ROUNDS = 40
GROWTH_REPEATS = 5


def per_line():
    rng = random.Random(16)
    makers = [pip_line, npm_line, cargo_line, apt_line]
    lines = [rng.choice(makers)(rng) for _ in range(LINES)]
    wrapped = [f"sudo -H env CI=1 bash -c '{line} && echo done'" for line in lines]
    module = per_item_ns(parse_command, lines, REPEATS)
    plain = per_item_ns(check_line, lines, REPEATS)
    nested = per_item_ns(check_line, wrapped, REPEATS)
    print(f"per line, {LINES} realistic install lines (median of {REPEATS} passes):")
    print(f"  parse_command alone                 {module / 1000:8.1f} us")
    print(f"  korlo check (library call)          {plain / 1000:8.1f} us   "
          f"x{plain / module:.1f}")
    print(f"  same, inside sudo env bash -c '..'  {nested / 1000:8.1f} us   "
          f"x{nested / module:.1f}")


def growth():
    shapes = {
        "one long word": lambda n: "pip install " + "a" * n,
        "many names": lambda n: "pip install " + "six " * (n // 4),
        "many commands": lambda n: "pip install six && " * (n // 19),
        "quotes and $(..)": lambda n: "echo \"$(pip install 'six')\" " * (n // 28),
    }
    sizes = [128 << 10, 256 << 10, 512 << 10, 1 << 20]
    print(f"\ngrowth with line length (median of {GROWTH_REPEATS}; ns per byte stays flat when "
          f"linear):")
    print(f"  {'shape':<18}" + "".join(f"{s >> 10:>9} KiB   " for s in sizes) + "1 MiB / 128 KiB")
    for name, make in shapes.items():
        times = []
        for size in sizes:
            line = make(size)
            times.append(median_ns(lambda: check_line(line), GROWTH_REPEATS) / len(line))
        cells = "".join(f"{t:>9.0f} ns" + " " * 4 for t in times)
        total = times[-1] * len(make(sizes[-1])) / (times[0] * len(make(sizes[0])))
        print(f"  {name:<18}{cells}  x{total:.1f} time for x8 bytes")


def startup():
    script = Path(sys.executable).with_name("korlo")
    korlo = [sys.executable, str(script)] if script.exists() else [sys.executable, "-m", "korlo"]
    env = dict(os.environ)
    if list((REPO / "python" / "korlo").glob("korlo_core*.so")):
        env["PYTHONPATH"] = str(REPO / "python")
    # An installed package has its bytecode compiled (pip does it): allow it to be written.
    env.pop("PYTHONDONTWRITEBYTECODE", None)
    commands = {
        "python -c pass": [sys.executable, "-c", "pass"],
        "korlo check 'pip install requests'": [*korlo, "check", "pip install requests"],
        "korlo run -- true": [*korlo, "run", "--", "true"],
        "korlo run -- pip install requests (fake pip)": [*korlo, "run", "--", "pip", "install",
                                                         "requests"],
    }
    names = list(commands)
    samples = {name: [] for name in names}
    with tempfile.TemporaryDirectory() as fake_dir:
        # A pip that does nothing, so that the figure is korlo's share alone.
        fake = Path(fake_dir) / "pip"
        fake.write_text("#!/bin/sh\nexit 0\n")
        fake.chmod(0o755)
        env["PATH"] = f"{fake_dir}{os.pathsep}{env['PATH']}"
        for name in names:  # warm-up: bytecode written, files in the page cache
            subprocess.run(commands[name], env=env, stdout=subprocess.DEVNULL)
        for round_ in range(STARTUP_ROUNDS):
            # Side by side: each round runs every command once, in a rotating order.
            order = names[round_ % len(names):] + names[:round_ % len(names)]
            for name in order:
                t0 = time.perf_counter_ns()
                subprocess.run(commands[name], env=env, stdout=subprocess.DEVNULL)
                samples[name].append(time.perf_counter_ns() - t0)
    base = statistics.median(samples[names[0]])
    print(f"\nstart-up, wall time of the whole process (median of {STARTUP_ROUNDS} rounds, "
          f"side by side):")
    for name in names:
        m = statistics.median(samples[name])
        print(f"  {name:<46}{m / 1e6:7.1f} ms   x{m / base:.2f}")


if __name__ == "__main__":
    per_line()
    growth()
    startup()
