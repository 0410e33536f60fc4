"""The two active-set modes of `solve_unilateral` against each other on a
large Hertz contact: an elastic quarter disk (plane strain, R = 1, E = 1,
ν = 0.3) pressed by δ onto a rigid flat, the flat a one-sided support
u_y >= −y on the arc nodes of a finely meshed cap (TRI3). Run by hand, not
in CI:

    python3 bench/unilateral_modes.py [--h0 0.001] [--hmax 0.004] [--runs 3]

Each mode ("schur", which updates the factors of the system with every
relation inactive, and "refactorize", which factorises every status's
system) runs in its own process on the same model, cold (cache=False),
both pinned to the same processor (the idlest when the run starts) before
the module loads, OpenMP/BLAS pools held to one thread; the processor time
and the wall time of the solve are printed, min and median of --runs calls
(at least 3), with the memory each call adds (the rise of the resident
peak), the number of status iterations (the
least max_iter with which the solve converges, found on a coarser copy of
the model when --iterations is given) and the ratio schur / refactorize.
The processor is printed with the results. There is no peer: the two
modes are each other's reference, and their solutions must agree (the
largest difference of the contact forces is printed).
"""
import argparse
import json
import os
import sys

import measure_extra
import timing

measure_extra.pin_child()  # in a child: pinned before the module or numpy loads

import numpy as np  # noqa: E402


# The model is the Hertz test's, built by the same class.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "ops", "solver"))


def build(h0, hmax):
    from test_unilateral_hertz import Hertz
    h = Hertz(h0, hmax)
    return h.k, h.model, h.rhs, h.flat, len(h.slaves), h.cells


def child(args):
    from _rororide import solve_unilateral
    k, model, rhs, flat, candidates, cells = build(args.h0, args.hmax)
    st = timing.measure(lambda: solve_unilateral(k, model, rhs, active_set=args.child, cache=False), args.runs)
    u = st.result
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
    print(json.dumps({"stats": st.as_dict(), "cpus": sorted(os.sched_getaffinity(0)), "forces": forces, "cells": cells, "candidates": candidates,
                      "iterations": iterations}))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--h0", type=float, default=0.001)
    p.add_argument("--hmax", type=float, default=0.004)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--cpus", help=argparse.SUPPRESS)
    p.add_argument("--iterations", action="store_true", help="also count the status iterations (slow)")
    p.add_argument("--child")
    args = p.parse_args()
    if args.child:
        return child(args)
    print(timing.machine() + "none (the two modes are each other's reference)")
    one = measure_extra.idlest(1)
    print(f"both modes pinned to processor {one[0]}, one thread; min/median of {max(3, args.runs)} solves; "
          f"{timing.load_line()}", flush=True)
    out, st = {}, {}
    for mode in ("schur", "refactorize"):
        cmd = ["--child", mode, "--h0", str(args.h0), "--hmax", str(args.hmax), "--runs",
               str(args.runs)] + (["--iterations"] if args.iterations else [])
        out[mode] = o = measure_extra.run_child(__file__, cmd, one)
        st[mode] = timing.Stats.from_dict(o["stats"])
        its = f", {o['iterations']} iterations" if o["iterations"] is not None else ""
        print(f"{mode:12s} {o['cells']} cells, {o['candidates']} candidates: {st[mode].text(wall=True)}{its}; "
              f"{timing.load_line()}", flush=True)
    fs, fr = np.array(out["schur"]["forces"]), np.array(out["refactorize"]["forces"])
    print(f"schur / refactorize: processor {st['schur'].cpu_min / st['refactorize'].cpu_min:.2f} (medians "
          f"{st['schur'].cpu_median / st['refactorize'].cpu_median:.2f}), wall "
          f"{st['schur'].wall_min / st['refactorize'].wall_min:.2f}; same active set: "
          f"{list(fs != 0) == list(fr != 0)}; largest force difference {np.abs(fs - fr).max():.2e} "
          f"(largest force {np.abs(fr).max():.2e})")


if __name__ == "__main__":
    main()
