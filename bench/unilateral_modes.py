"""The two active-set modes of `solve_unilateral` against each other on a
large Hertz contact: an elastic quarter disk (plane strain, R = 1, E = 1,
ν = 0.3) pressed by δ onto a rigid flat, the flat a one-sided support
u_y >= −y on the arc nodes of a finely meshed cap (TRI3). Run by hand, not
in CI:

    python3 bench/unilateral_modes.py [--h0 0.001] [--hmax 0.004] [--runs 2]

Each mode ("schur", which updates the factors of the system with every
relation inactive, and "refactorize", which factorises every status's
system) runs in its own process on the same model, cold (cache=False),
pinned to one processor; the process time and the wall time of the solve
are printed, best of --runs, with the number of status iterations (the
least max_iter with which the solve converges, found on a coarser copy of
the model when --iterations is given) and the ratio schur / refactorize.
The processor is printed with the results. There is no peer: the two
modes are each other's reference, and their solutions must agree (the
largest difference of the contact forces is printed).
"""
import argparse
import json
import os
import subprocess
import sys
import time

import numpy as np

import timing


# The model is the Hertz test's, built by the same class.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "ops", "solver"))


def build(h0, hmax):
    from test_unilateral_hertz import Hertz
    h = Hertz(h0, hmax)
    return h.k, h.model, h.rhs, h.flat, len(h.slaves), h.cells


def child(args):
    os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[-1]})
    from _rororide import solve_unilateral
    k, model, rhs, flat, candidates, cells = build(args.h0, args.hmax)
    best = None
    for _ in range(args.runs):
        t, c = time.perf_counter(), time.process_time()
        u = solve_unilateral(k, model, rhs, active_set=args.child, cache=False)
        wall, cpu = time.perf_counter() - t, time.process_time() - c
        best = (wall, cpu) if best is None or cpu < best[1] else best
    fm = flat.multiplier_mesh()
    forces = [u.value(fm.node(0, i, 0), "lambda_u_y") for i in range(candidates)]
    iterations = None
    if args.iterations:
        lo, hi = 0, 100
        while hi - lo > 1:
            mid = (lo + hi) // 2
            try:
                solve_unilateral(k, model, rhs, active_set=args.child, cache=False, max_iter=mid)
                hi = mid
            except RuntimeError as e:
                if "did not converge" not in str(e):
                    raise
                lo = mid
        iterations = hi
    print(json.dumps({"wall": best[0], "cpu": best[1], "forces": forces, "cells": cells, "candidates": candidates,
                      "iterations": iterations}))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--h0", type=float, default=0.001)
    p.add_argument("--hmax", type=float, default=0.004)
    p.add_argument("--runs", type=int, default=2)
    p.add_argument("--iterations", action="store_true", help="also count the status iterations (slow)")
    p.add_argument("--child")
    args = p.parse_args()
    if args.child:
        return child(args)
    print(timing.machine() + "none (the two modes are each other's reference); one processor per mode, "
          "OMP_NUM_THREADS=1")
    env = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")
    out = {}
    for mode in ("schur", "refactorize"):
        cmd = [sys.executable, __file__, "--child", mode, "--h0", str(args.h0), "--hmax", str(args.hmax), "--runs",
               str(args.runs)] + (["--iterations"] if args.iterations else [])
        res = subprocess.run(cmd, env=env, capture_output=True, text=True, check=True)
        out[mode] = json.loads(res.stdout.strip().splitlines()[-1])
        o = out[mode]
        its = f", {o['iterations']} iterations" if o["iterations"] is not None else ""
        print(f"{mode:12s} {o['cells']} cells, {o['candidates']} candidates: {o['cpu']:.2f} s processor, "
              f"{o['wall']:.2f} s wall{its}", flush=True)
    fs, fr = np.array(out["schur"]["forces"]), np.array(out["refactorize"]["forces"])
    print(f"schur / refactorize: processor {out['schur']['cpu'] / out['refactorize']['cpu']:.2f}, wall "
          f"{out['schur']['wall'] / out['refactorize']['wall']:.2f}; same active set: "
          f"{list(fs != 0) == list(fr != 0)}; largest force difference {np.abs(fs - fr).max():.2e} "
          f"(largest force {np.abs(fr).max():.2e})")


if __name__ == "__main__":
    main()
