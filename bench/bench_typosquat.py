"""Cost of check_typosquat per name, per ecosystem, beside difflib.get_close_matches over
the same names and the same popular-package list, measured in the same run."""

import difflib
import pathlib
import random
import statistics
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "python" / "tests"))
from typosquat_reference import CATALOGUE, PREFIXES, SUFFIXES  # noqa: E402

from korlo.korlo_core import check_typosquat  # noqa: E402
from timing import per_item_ns  # noqa: E402

REPEATS = 7
NAMES_PER_ECOSYSTEM = 3000
LETTERS = "abcdefghijklmnopqrstuvwxyz"
UNKNOWN = ["left-pad", "colorful-logger", "mytool", "super-http-client", "fastjsonparse",
           "internal-build-scripts", "acme-widgets", "zzz", "a", "totally-new-package-name"]
NON_ASCII = ["reqüests", "flåsk", "lodásh", "pÿtest", "numpý", "请求", "déjà-vu", "ΣERDE",
             "İdna", "tokio😀", "größe", "naïve-bayes"]


def typo(rng, name):
    chars = list(name)
    i = rng.randrange(len(chars))
    op = rng.randrange(4)
    if op == 0:
        chars.insert(i, rng.choice(LETTERS))
    elif op == 1 and len(chars) > 1:
        del chars[i]
    elif op == 2:
        chars[i] = rng.choice(LETTERS)
    elif i + 1 < len(chars):
        chars[i], chars[i + 1] = chars[i + 1], chars[i]
    return "".join(chars)


def names_for(ecosystem, n, rng):
    popular = CATALOGUE[ecosystem]
    out = []
    for _ in range(n):
        kind = rng.randrange(10)
        base = rng.choice(popular)
        if kind < 4:
            out.append(typo(rng, base))
        elif kind < 5:
            out.append(typo(rng, typo(rng, base)))
        elif kind < 6:
            out.append(rng.choice(PREFIXES) + base)
        elif kind < 7:
            out.append(base + rng.choice(SUFFIXES))
        elif kind < 8:
            out.append(base.upper() if rng.random() < 0.3 else base)
        elif kind < 9:
            out.append(rng.choice(UNKNOWN))
        else:
            out.append(rng.choice(NON_ASCII))
    return out


def main():
    rng = random.Random(20240601)
    print(f"check_typosquat vs difflib.get_close_matches, {NAMES_PER_ECOSYSTEM} names per "
          f"ecosystem, median of {REPEATS} passes, Python {sys.version.split()[0]}")
    print(f"{'ecosystem':<10}{'entries':>8}{'check_typosquat':>17}{'difflib':>13}{'speed-up':>10}")
    speedups = []
    for ecosystem, popular in CATALOGUE.items():
        names = names_for(ecosystem, NAMES_PER_ECOSYSTEM, rng)
        ours = per_item_ns(lambda n: check_typosquat(n, ecosystem), names, REPEATS)
        theirs = per_item_ns(lambda n: difflib.get_close_matches(n, popular), names, REPEATS)
        speedups.append(theirs / ours)
        print(f"{ecosystem:<10}{len(popular):>8}{ours:>14.0f} ns{theirs:>10.0f} ns"
              f"{theirs / ours:>9.1f}x")
    print(f"geometric mean speed-up: {statistics.geometric_mean(speedups):.1f}x "
          "(target: at least 40x)")


if __name__ == "__main__":
    main()
