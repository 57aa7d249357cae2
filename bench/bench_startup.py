"""Start-up of the korlo command: median wall time of `python -c pass`, `korlo check "pip install
requests"` and `korlo scan` of one small file, run as subprocesses in turn, round by round, with
each one's time over the bare interpreter's.

    python bench/bench_startup.py [ROUNDS]

The korlo runs use this interpreter with -m korlo, so the package found first on its path (the
installed one, or a source tree named by PYTHONPATH) is the one timed. They run from bytecode,
as an installed package does: PYTHONDONTWRITEBYTECODE is dropped for them and the bytecode goes
to a temporary PYTHONPYCACHEPREFIX, written by a first untimed run of each.
"""

import os
import subprocess
import sys
import tempfile

from timing import medians_ns


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 21
    with tempfile.TemporaryDirectory() as tmp:
        env = {k: v for k, v in os.environ.items() if k != "PYTHONDONTWRITEBYTECODE"}
        env["PYTHONPYCACHEPREFIX"] = os.path.join(tmp, "pycache")
        small = os.path.join(tmp, "small.py")
        with open(small, "w", encoding="utf-8") as f:
            f.write('"""A module of a few lines."""\n\nimport os\n\n\ndef home():\n'
                    '    return os.path.expanduser("~")\n')
        cases = [("python -c pass", [sys.executable, "-c", "pass"]),
                 ('korlo check "pip install requests"',
                  [sys.executable, "-m", "korlo", "check", "pip install requests"]),
                 ("korlo scan small.py", [sys.executable, "-m", "korlo", "scan", small])]
        for label, argv in cases[1:]:  # each once: bytecode written, and it works
            done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                  env=env, check=False)
            if done.returncode != 0:
                sys.exit(f"{label} failed ({done.returncode}): {done.stderr.decode()[-500:]}")

        def runner(argv):
            return lambda: subprocess.run(argv, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL, env=env, check=False)
        times = medians_ns([runner(argv) for _, argv in cases], rounds)
    print(f"Start-up, median of {rounds} rounds, Python {sys.version.split()[0]}")
    print(f"{'command':<38}{'wall':>10}{'over python':>14}{'ratio':>8}")
    for (label, _), t in zip(cases, times):
        print(f"{label:<38}{t / 1e6:>7.1f} ms{(t - times[0]) / 1e6:>11.1f} ms"
              f"{t / times[0]:>7.1f}x")


if __name__ == "__main__":
    main()
