"""Hostile inputs for the three analyzers at two sizes: time per MB must stay flat (linear)."""

import sys

import korlo.korlo_core as kc
from timing import median_ns

ANALYZERS = {
    "source": kc.analyze_source_file,
    "setup.py": kc.analyze_python_setup,
    "package.json": kc.analyze_package_json,
}

# Each maker builds about `size` bytes of one hostile shape.
SHAPES = {
    "one long line": lambda size: "a" * size,
    "short lines": lambda size: "x = 1\n" * (size // 6),
    "chr(1)+ chains": lambda size: "chr(1)+" * (size // 7),
    "\\x41 escapes": lambda size: '"' + "\\x41" * (size // 4) + '"',
    "open( repeated": lambda size: "open(" * (size // 5),
    "nested [": lambda size: "[" * size,
}


def main():
    big = 10 * 1024 * 1024 if "--full" in sys.argv else 2 * 1024 * 1024
    sizes = (big // 4, big)
    print(f"analyzers on hostile inputs, median of 3 runs; ms per MiB at {sizes[0] >> 20 or 0.5} "
          f"and {sizes[1] >> 20} MiB (flat = linear)")
    print(f"{'shape':16} {'analyzer':13} {'small':>10} {'large':>10} {'growth':>7}")
    for shape, make in SHAPES.items():
        texts = [make(n) for n in sizes]
        for name, fn in ANALYZERS.items():
            per_mib = [median_ns(lambda: fn(t, "f"), 3) / 1e6 / (len(t) / 1048576) for t in texts]
            print(f"{shape:16} {name:13} {per_mib[0]:10.2f} {per_mib[1]:10.2f} "
                  f"{per_mib[1] / per_mib[0] if per_mib[0] else 0:6.2f}x")


if __name__ == "__main__":
    main()
