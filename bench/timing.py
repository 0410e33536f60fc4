"""Timing shared by the benchmarks: the best of several calls."""
import time


def best(f, runs=5):
    """(the shortest time of `runs` calls of f, the last call's result);
    each previous result is released outside the timing."""
    t = float("inf")
    out = None
    for _ in range(runs):
        out = None
        t0 = time.perf_counter()
        out = f()
        t = min(t, time.perf_counter() - t0)
    return t, out
