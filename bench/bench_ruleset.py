"""RuleSet against match_patterns with the same ten custom rules: per call on one line, on 4 KiB
and on 8 MiB of real source, side by side in one run; then two threads scanning with one RuleSet
against one thread doing the same work alone."""

import sys
import threading
import time
from pathlib import Path

from bench_match_patterns import CUSTOM_RULES, LINE
from corpus import real_source
from korlo.korlo_core import match_patterns
from korlo.ruleset import RuleSet
from timing import median_ns

SHARED_RULES = Path(__file__).resolve().parents[2] / "shared" / "bench" / "custom_rules.yaml"
REPEATS = 15


def per_call_ns(fn, calls, repeats=REPEATS):
    def run():
        for _ in range(calls):
            fn()
    return median_ns(run, repeats) / calls


def threads_ns(work, n_threads, repeats=5):
    """Median wall time for n_threads threads each running work() once, started together."""
    samples = []
    for _ in range(repeats):
        barrier = threading.Barrier(n_threads + 1)

        def body():
            barrier.wait()
            work()
        threads = [threading.Thread(target=body) for _ in range(n_threads)]
        for t in threads:
            t.start()
        barrier.wait()
        t0 = time.perf_counter_ns()
        for t in threads:
            t.join()
        samples.append(time.perf_counter_ns() - t0)
    samples.sort()
    return samples[len(samples) // 2]


def main():
    rules_text = SHARED_RULES.read_text() if SHARED_RULES.exists() else CUSTOM_RULES
    source = "shared/bench/custom_rules.yaml" if SHARED_RULES.exists() else "bench_match_patterns"
    rules = RuleSet(rules_text)
    big = real_source(8 << 20)
    texts = [("one line", LINE, 2000), ("4 KiB", big[:big.rfind("\n", 0, 4096) + 1], 300),
             ("8 MiB", big, 1)]
    print(f"RuleSet vs match_patterns, {rules.custom_rule_count} custom rules ({source}), "
          f"median of {REPEATS} runs, Python {sys.version.split()[0]}")
    print(f"{'text':<10}{'match_patterns':>16}{'RuleSet.match':>16}{'ratio':>8}")
    for label, text, calls in texts:
        repeats = REPEATS if calls > 1 else 5
        a = per_call_ns(lambda: match_patterns(text, "mod.py", rules_text), calls, repeats)
        b = per_call_ns(lambda: rules.match(text, "mod.py"), calls, repeats)
        print(f"{label:<10}{a / 1000:>13.1f} us{b / 1000:>13.1f} us{a / b:>7.1f}x")

    # The same total work (64 scans of 1 MiB) on one thread, then split over two.
    chunk = big[:big.rfind("\n", 0, 1 << 20) + 1]
    one = threads_ns(lambda: [rules.match(chunk, "m.py") for _ in range(64)], 1)
    two = threads_ns(lambda: [rules.match(chunk, "m.py") for _ in range(32)], 2)
    print(f"\n64 scans of 1 MiB: one thread {one / 1e6:.1f} ms, two threads {two / 1e6:.1f} ms, "
          f"speed-up {one / two:.2f}x (target 1.7x on two cores)")


if __name__ == "__main__":
    main()
