"""Cost of parse_command per call over realistic command lines, beside str.split() on the
same lines in the same run (the floor of any tokenizer called from Python) and beside
py_command_parser.parse_command, the same parser written in plain Python (what korlo
saves over doing it in Python). Before timing, the Python parser must give korlo's exact
result on every line."""

import random
import sys

from korlo.korlo_core import parse_command
from py_command_parser import parse_command as py_parse_command
from timing import per_item_medians_ns

REPEATS = 15
LINES = 4000

PY_NAMES = ["requests", "numpy", "Django", "flask", "boto3", "pydantic-settings",
            "typing_extensions", "scikit-learn", "pkg[extra]", "zope.interface"]
PY_VERSIONS = ["", "==2.31.0", ">=1.0,<2.0", "~=1.4", "===1.0", "!=3.0", "<4"]
NODE_NAMES = ["react", "lodash", "@types/node", "@babel/core", "express", "vite", "left-pad"]
NODE_VERSIONS = ["", "@^18.2.0", "@latest", "@1.2.3", "@next"]
CRATES = ["serde", "tokio", "ripgrep", "clap", "anyhow", "serde_json"]
DEBS = ["curl", "git", "build-essential", "libssl-dev", "python3-pip", "nginx"]


def pip_line(rng):
    prog = rng.choice(["pip install", "pip3 install", "python3 -m pip install",
                       "/usr/bin/pip3 install", "python -m pip3 install"])
    words = [rng.choice(PY_NAMES) + rng.choice(PY_VERSIONS) for _ in range(rng.randint(1, 4))]
    words += rng.sample(["--pre", "--force-reinstall", "-U", "--no-deps", "-q",
                         "-i https://pypi.example/simple", "-r requirements.txt",
                         "-e ./local", "-e git+https://github.com/o/r.git#egg=r",
                         "https://example.com/pkg-1.0.tar.gz", "'quoted name'"],
                        rng.randint(0, 3))
    rng.shuffle(words)
    return prog + " " + " ".join(words)


def npm_line(rng):
    prog = rng.choice(["npm install", "npm i", "yarn add", "pnpm add", "bun add", "npx i"])
    words = [rng.choice(NODE_NAMES) + rng.choice(NODE_VERSIONS) for _ in range(rng.randint(1, 4))]
    words += rng.sample(["-D", "--save-dev", "-g", "--force", "--legacy-peer-deps", "-E",
                         "owner/repo", "git+https://github.com/o/r.git", "./packages/x",
                         "https://registry.example/x.tgz"], rng.randint(0, 3))
    rng.shuffle(words)
    return prog + " " + " ".join(words)


def cargo_line(rng):
    prog = rng.choice(["cargo install", "cargo add"])
    words = [rng.choice(CRATES) for _ in range(rng.randint(1, 2))]
    words += rng.sample(["--features derive", "--version 1.0", "-D", "--force",
                         "--git https://github.com/o/r", "--path .", "--locked"],
                        rng.randint(0, 2))
    return prog + " " + " ".join(words)


def apt_line(rng):
    prog = rng.choice(["apt install", "apt-get install", "apt-get install -y",
                       "apt install --force-yes -q"])
    words = [rng.choice(DEBS) + rng.choice(["", "=1.2-3", "=7.88.1-10+deb12u5"])
             for _ in range(rng.randint(1, 4))]
    return prog + " " + " ".join(words)


def other_line(rng):
    return rng.choice([
        "ls -la /tmp", "git commit -m 'fix: parser'", "pip list", "npm ci", "npm run build",
        "cargo build --release", "apt remove nginx", "sudo pip install x", "make -j4 test",
        "python3 script.py --flag value", "docker run --rm -it debian:12 bash",
        "cd /work && ./configure --prefix=/usr", "echo 'pip install requests'",
    ])


def commands(n):
    rng = random.Random(20240601)
    makers = [pip_line, npm_line, cargo_line, apt_line, other_line]
    return [rng.choice(makers)(rng) for _ in range(n)]


def check_same_results(lines):
    """The Python parser agrees with korlo on every line, key order included."""
    for line in lines:
        want, got = parse_command(line), py_parse_command(line)
        assert got == want, (line, want, got)
        if want is not None:
            assert list(got) == list(want), line
            assert all(list(g) == list(w) for g, w in zip(got["packages"], want["packages"]))


def main():
    lines = commands(LINES)
    check_same_results(lines)
    recognised = [s for s in lines if parse_command(s) is not None]
    rejected = [s for s in lines if parse_command(s) is None]
    split = str.split
    print(f"parse_command over {len(lines)} lines ({len(recognised)} install commands, "
          f"median of {REPEATS} passes taken in turn, Python {sys.version.split()[0]})")
    rows = [("all lines", lines), ("install commands", recognised), ("other lines", rejected)]
    print(f"{'lines':<18}{'parse_command':>15}{'str.split':>12}{'ratio':>8}"
          f"{'pure Python':>15}{'speed-up':>10}")
    medians = {}
    for label, items in rows:
        p, s, py = per_item_medians_ns([parse_command, split, py_parse_command], items, REPEATS)
        print(f"{label:<18}{p:>12.0f} ns{s:>9.0f} ns{p / s:>7.1f}x{py:>12.0f} ns{py / p:>9.1f}x")
        medians[label] = p, py
    print("target: at most 10x str.split() over all lines")
    p, py = medians["all lines"]
    print(f"pure-Python parser {py / 1000:.2f} us per line, korlo {py / p:.1f}x faster "
          f"(target 10x)")


if __name__ == "__main__":
    main()
