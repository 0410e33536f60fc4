"""Element-wise field functions and the pointwise product against numpy.

Run by hand (not in CI), after building the module:

    .venv/bin/python bench/field_functions.py [--values N] [--threads 1,4]

Builds a node field of N values (N / 3 nodes with random coordinates, the
field of their positions, components X, Y, Z) and times, best of 7 runs,
`sqrt(field)`, `exp(field)` and `psca(field, field)` against numpy's
`np.sqrt(a)`, `np.exp(a)` and `np.einsum("ij,ij->i", a, a)` on the same
(N / 3, 3) array in the same process. Each thread count runs in its own
process pinned to that many CPUs before the module starts its thread pool
(numpy's element-wise functions use one thread whatever the pinning).
Prints milliseconds and the ratio ours / numpy (below 1: the field
functions are faster).
"""

import argparse
import os
import subprocess
import sys

from fields_numpy import RUNS, best_ms


def measure(values, threads):
    os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:threads])
    import numpy as np

    import _rororide as r

    rows = values // 3
    a = np.random.default_rng(1).uniform(0.1, 2.0, size=(rows, 3))
    c = r.Coords(3)
    add = c.add_node
    for p in a.tolist():
        add(p)
    f = r.positions(r.from_live_nodes(c))
    assert f.components() == ["X", "Y", "Z"] and f[0].node_count() == rows

    cases = [
        ("sqrt", lambda: r.sqrt(f), lambda: np.sqrt(a)),
        ("exp", lambda: r.exp(f), lambda: np.exp(a)),
        ("psca", lambda: r.psca(f, f), lambda: np.einsum("ij,ij->i", a, a)),
    ]
    for name, ours, theirs in cases:
        ours()  # first touch of the allocator's pages
        t_ours, t_np = best_ms(ours), best_ms(theirs)
        print(f"{name:5s} threads={threads:<3d} ours={t_ours:8.2f} ms  numpy={t_np:8.2f} ms  "
              f"ratio ours/numpy={t_ours / t_np:5.2f}", flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--values", type=int, default=10_000_000)
    ap.add_argument("--threads", default=None, help="comma-separated thread counts (default: 1 and all CPUs)")
    ap.add_argument("--child", type=int, default=None, help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child is not None:
        measure(args.values, args.child)
        return
    cpus = len(os.sched_getaffinity(0))
    counts = [int(t) for t in args.threads.split(",")] if args.threads else sorted({1, cpus})
    print(f"{args.values} values, best of {RUNS} runs")
    for t in counts:
        subprocess.run([sys.executable, __file__, "--values", str(args.values), "--child", str(t)], check=True)


if __name__ == "__main__":
    main()
