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
import math
import os
import subprocess
import sys
import time

import numpy as np

import timing


R, E, NU, DELTA, Y1 = 1.0, 1.0, 0.3, 0.004, 0.02


def graded(a, b, h0, hmax, g=1.1):
    out, s, h = [a], a, h0
    while s + h < b - 0.5 * h:
        s += h
        out.append(s)
        h = min(h * g, hmax)
    out.append(b)
    return out


def build(h0, hmax):
    from _rororide import (Coords, FiniteElementSpace, Mesh, dirichlet, elasticity, material_field,
                           poi1_from_nodes, stiffness, triangulate_surface)

    def loop_mesh(c, nodes):
        m = Mesh(c, "SEG2")
        for a, b in zip(nodes, nodes[1:] + nodes[:1]):
            m[0].add_cell([a, b])
        return m

    c = Coords(2)
    phi1 = math.acos(1 - Y1 / R)
    s1 = R * phi1
    n_cap = max(2, int(round(s1 / h0)))
    arc = [c.add_node([R * math.sin(k * s1 / n_cap / R), R - R * math.cos(k * s1 / n_cap / R)])
           for k in range(n_cap + 1)]
    x1 = arc[-1].position()[0]
    n_if = max(2, int(round(x1 / h0)))
    iface = [c.add_node([x1 * (1 - k / n_if), Y1]) for k in range(1, n_if)]
    n_ax = max(1, int(round(Y1 / h0)))
    top_pt = c.add_node([0.0, Y1])
    ax_cap = [c.add_node([0.0, Y1 * (1 - k / n_ax)]) for k in range(1, n_ax)]
    arc_rest = [c.add_node([R * math.sin(s / R), R - R * math.cos(s / R)]) for s in graded(s1, R * math.pi / 2, h0,
                                                                                         hmax)[1:]]
    n_top = int(round(R / hmax))
    top = [c.add_node([R * (1 - k / n_top), R]) for k in range(1, n_top + 1)]
    ax_rest = sorted((c.add_node([0.0, R + Y1 - s]) for s in graded(Y1, R, h0, hmax)[1:-1]),
                     key=lambda n: -n.position()[1])
    cap = triangulate_surface(loop_mesh(c, arc + iface + [top_pt] + ax_cap), "TRI3", size=h0)
    rest = triangulate_surface(loop_mesh(c, [arc[-1]] + arc_rest + top + ax_rest + [top_pt] + iface[::-1]), "TRI3",
                               size=hmax)
    mesh = cap | rest
    cells = sum(mesh[s].cell_count() for s in range(len(mesh)))
    body = elasticity(FiniteElementSpace(mesh), "plane_strain")
    seen = {}
    for s in range(len(mesh)):
        for i in range(mesh[s].cell_count()):
            for n in mesh[s][i].nodes():
                seen.setdefault(n.id, n)
    nodes = list(seen.values())
    axis = poi1_from_nodes([n for n in nodes if abs(n.position()[0]) < 1e-12])
    cut = poi1_from_nodes([n for n in nodes if abs(n.position()[1] - R) < 1e-12])
    sym = dirichlet(body, "u_x", axis, axis.barycenter())
    press = dirichlet(body, "u_y", cut, cut.barycenter())
    sp = poi1_from_nodes(arc)
    flat = dirichlet(body, "u_y", sp, sp.barycenter(), sense=">=")
    model = body | sym | press | flat
    rhs = (press.constraint_rhs([(n, -DELTA) for n in nodes if abs(n.position()[1] - R) < 1e-12])
           | flat.constraint_rhs([(n, -n.position()[1]) for n in arc]))
    k = stiffness(model, material_field(model, [("E", E), ("nu", NU)]))
    return k, model, rhs, flat, len(arc), cells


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
