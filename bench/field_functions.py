"""Element-wise field functions and the pointwise product against numpy.

Run by hand (not in CI), after building the module:

    .venv/bin/python bench/field_functions.py [--values N] [--threads 1,4]

Builds a node field of N values (N / 3 nodes with random coordinates, the
field of their positions, components X, Y, Z) and times `sqrt(field)`,
`exp(field)` and `psca(field, field)` against numpy's `np.sqrt(a)`,
`np.exp(a)` and `np.einsum("ij,ij->i", a, a)` on the same (N / 3, 3) array
in the same process, the two sides' calls taking turns. Each thread count
runs in its own process pinned to that many processors (the idlest) before
the module starts its thread pool or numpy loads, OpenMP/BLAS pools held to
as many threads (numpy's element-wise functions use one thread whatever the
pinning). Prints processor time min/median of 7 calls (wall time too), the
memory each call adds (the rise of the resident peak), and the ratio
ours / numpy of the processor-time minima (wall-time minima too for several
threads; below 1: the field functions are faster).
"""

import argparse
import os

import measure_extra
import timing

measure_extra.pin_child()  # in a child: pinned before the module or numpy loads

RUNS = 7


def measure(values):
    threads = len(os.sched_getaffinity(0))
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
        s_ours, s_np = measure_extra.interleaved([(None, ours), (None, theirs)], RUNS)
        line = (f"{name:5s} threads={threads:<3d} ours {s_ours.text(wall=True)}  numpy {s_np.text(wall=True)}  "
                f"ratio ours/numpy cpu {s_ours.cpu_min / s_np.cpu_min:5.2f}")
        if threads > 1:
            line += f", wall {s_ours.wall_min / s_np.wall_min:5.2f}"
        print(line, flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--values", type=int, default=10_000_000)
    ap.add_argument("--threads", default=None, help="comma-separated thread counts (default: 1 and all CPUs)")
    ap.add_argument("--cpus", default=None, help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.cpus is not None:
        measure(args.values)
        return
    cpus = len(os.sched_getaffinity(0))
    counts = [int(t) for t in args.threads.split(",")] if args.threads else sorted({1, cpus})
    print(timing.machine("numpy"))
    print(f"{args.values} values, min/median of {RUNS} calls taking turns; {timing.load_line()}", flush=True)
    for t in counts:
        measure_extra.run_child(__file__, ["--values", str(args.values)], measure_extra.idlest(t), json_out=False)
    print(f"at the end: {timing.load_line()}")


if __name__ == "__main__":
    main()
