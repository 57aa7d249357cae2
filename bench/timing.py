"""Timing for the benchmarks: medians of repeated runs, in nanoseconds."""

import statistics
import time


def median_ns(run, repeats):
    """The median wall time of `repeats` calls of run()."""
    samples = []
    for _ in range(repeats):
        t0 = time.perf_counter_ns()
        run()
        samples.append(time.perf_counter_ns() - t0)
    return statistics.median(samples)


def per_item_ns(fn, items, repeats):
    """The median over `repeats` passes of the mean time of fn(item) over `items`."""
    def one_pass():
        for x in items:
            fn(x)
    return median_ns(one_pass, repeats) / len(items)
