"""The shipped rules' cost in the rule scan: MB/s of the built-in rules alone and of the built-in
and shipped rules together (the RuleSet `korlo scan` builds), on the same texts, side by side.

    python bench/bench_shipped_rules.py

Texts: 8 MiB of the standard library's .py files, and 4 MiB of pretty-printed JSON records
(names, URLs, tags), the shape of lockfiles and data files that fill many an sdist.
"""

import json
import random
import sys

from corpus import real_source
from korlo import own_rules
from korlo.ruleset import RuleSet
from timing import medians_ns

REPEATS = 9


def json_text(limit):
    """Deterministic JSON records, pretty-printed, cut at a record."""
    rng = random.Random(7)
    words = ["alpha", "beta", "import", "class", "name", "value", "type", "default",
             "https://registry.example.invalid/pkg/-/pkg-1.0.0.tgz"]
    records, size = [], 0
    while size < limit:
        record = {"id": rng.randrange(10**6), "name": " ".join(rng.choices(words, k=3)),
                  "tags": rng.choices(words, k=4), "score": round(rng.random(), 6),
                  "ok": rng.random() < 0.5,
                  "nested": {"k": rng.choice(words), "v": [rng.randrange(100) for _ in range(5)]}}
        records.append(json.dumps(record, indent=2))
        size += len(records[-1]) + 2
    return "[\n" + ",\n".join(records) + "\n]\n"


def main():
    builtin = RuleSet()
    shipped = RuleSet(own_rules.rules_text())
    texts = [("stdlib .py, 8 MiB", real_source(8 << 20), "mod.py"),
             ("JSON, 4 MiB", json_text(4 << 20), "data.json")]
    print(f"Rule scan, built-in rules alone against built-in + {shipped.custom_rule_count} "
          f"shipped, median of {REPEATS} rounds, Python {sys.version.split()[0]}")
    print(f"{'text':<20}{'built-in':>14}{'+ shipped':>14}{'ratio':>8}")
    for label, text, name in texts:
        alone, both = medians_ns([lambda: builtin.match(text, name),
                                  lambda: shipped.match(text, name)], REPEATS)
        mb = len(text.encode()) / 1e6
        print(f"{label:<20}{mb / (alone / 1e9):>9.0f} MB/s{mb / (both / 1e9):>9.0f} MB/s"
              f"{both / alone:>7.1f}x")


if __name__ == "__main__":
    main()
