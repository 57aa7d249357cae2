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


def medians_ns(runs, repeats):
    """The median wall time of each of `runs` (callables), run in turn: each round calls
    every one once, so that a slow spell of the machine falls on all of them alike and
    their ratios hold even when the absolute times drift."""
    samples = [[] for _ in runs]
    for _ in range(repeats):
        for times, run in zip(samples, runs):
            t0 = time.perf_counter_ns()
            run()
            times.append(time.perf_counter_ns() - t0)
    return [statistics.median(times) for times in samples]


def per_item_medians_ns(fns, items, repeats):
    """medians_ns of one pass of each fn over `items`, per item."""
    def one_pass(fn):
        def run():
            for x in items:
                fn(x)
        return run
    return [m / len(items) for m in medians_ns([one_pass(fn) for fn in fns], repeats)]
