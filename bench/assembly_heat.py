"""Assembly of P1 heat conduction (the conductivity matrix ∫ k ∇Nᵢ·∇Nⱼ)
on about 10^6 TRI3 cells and 10^6 TET4 cells, ours against scikit-fem on
the same mesh in the same run. Run by hand, not in CI:

    pip install scikit-fem
    python3 bench/assembly_heat.py            (all threads, then one thread)

Each case runs in a child process; the one-thread child and the peer's
are pinned to the same processor before anything loads, so the
work-stealing pool has one worker, and OpenMP/BLAS pools are held to one
thread. Times are processor seconds (every thread of the process; wall
seconds too for the threaded runs), min and median of 3 calls, with the
memory each call adds (the rise of the resident peak), of:

  ours first    `stiffness(model, materials)` on a fresh model: the DOF
                numbering, the compressed-row pattern, the cell colouring
                and the values
  ours again    the same call again: the model's cached pattern and the
                sub-space's colouring are reused, only values are computed
  scikit-fem    `Basis(mesh, ElementTriP1() / ElementTetP1())` (the
                mapping and the shape-function gradients) and
                `asm(laplace, basis)` to a SciPy CSR matrix

scikit-fem runs on one thread (NumPy). The two matrices are checked equal
through their products with one random vector. Ratios are ours / peer
(below 1: ours is faster).

The exchange terms are then timed against the conduction of the same
boundary, all ours ("again" runs, the patterns cached): on a line of 10^6
SEG2 cells, a film `boundary_transfer` (h·∫NᵢNⱼ) against the heat
conduction of that line, and an `interface_transfer` between that line
and a coincident copy (two side blocks and two coupling blocks, the
coupling ones added cell by cell in order) against the conduction of both
lines.
"""
import json
import os
import subprocess
import sys

import numpy as np

import timing
# The tetrahedral grid of the flat-array benchmark.
from flat_arrays import tet_grid

RUNS = 3


def best(f):
    """(the Stats of RUNS calls as a dict, the last call's result)."""
    st = timing.measure(f, RUNS)
    return st.as_dict(), st.result


def one_processor():
    """Pins this process to the first processor of its mask: every one-thread
    side of a comparison runs on the same one."""
    timing.pin([sorted(os.sched_getaffinity(0))[0]])


def text(d, threads=1):
    return timing.Stats.from_dict(d).text(wall=threads > 1)


def cpu(d):
    return timing.Stats.from_dict(d).cpu_min


def tri_grid(n):
    x, y = np.meshgrid(np.arange(n + 1, dtype=float), np.arange(n + 1, dtype=float), indexing="ij")
    points = np.stack([x.ravel(), y.ravel()], axis=1) / n
    vid = np.arange((n + 1) ** 2).reshape(n + 1, n + 1)
    a, b, c, d = vid[:-1, :-1].ravel(), vid[1:, :-1].ravel(), vid[1:, 1:].ravel(), vid[:-1, 1:].ravel()
    cells = np.concatenate([np.stack([a, b, c], axis=1), np.stack([a, c, d], axis=1)])
    return points, cells


def grid(case):
    """Points and cells (zero-based) of the TRI3 or the TET4 case."""
    return tri_grid(708) if case == "TRI3" else tet_grid(56)[:2]


def child(case, threads):
    if threads == 1:
        one_processor()
    from _rororide import Coords, FiniteElementSpace, from_arrays, heat_conduction, material_field, stiffness

    points, cells = grid(case)
    dim = points.shape[1]
    tags = np.arange(1, len(points) + 1, dtype=np.uint64)
    meshes, _, _ = from_arrays(Coords(dim), tags, points.ravel().copy(),
                               [(case, (cells.ravel() + 1).astype(np.uint64), ["body"])])
    space = FiniteElementSpace(meshes["body"])

    def first():
        model = heat_conduction(space)
        return stiffness(model, material_field(model, [("k", 1.0)]))

    model = heat_conduction(space)
    materials = material_field(model, [("k", 1.0)])
    stiffness(model, materials)  # fills the cached pattern and the colouring
    t_first, _ = best(first)
    t_again, k = best(lambda: stiffness(model, materials))

    rng = np.random.default_rng(7)
    x = rng.standard_normal(len(points))
    # Node ids follow the node tags: id i is point i.
    rows = np.array([n for n, _ in k.row_dofs()])
    cols = np.array([n for n, _ in k.col_dofs()])
    y = np.asarray(k.mul_dense(x[cols].tolist()))
    return {"cells": len(cells), "nodes": len(points), "first": t_first, "again": t_again,
            "check": _check(points, cells, case, x, y, rows)}


def _check(points, cells, case, x, y, rows):
    from skfem import Basis, ElementTetP1, ElementTriP1, MeshTet, MeshTri, asm
    from skfem.models.poisson import laplace
    mesh = (MeshTri if case == "TRI3" else MeshTet)(points.T.copy(), cells.T.copy())
    element = ElementTriP1() if case == "TRI3" else ElementTetP1()
    ref = asm(laplace, Basis(mesh, element))
    want = (ref @ x)[rows]
    return float(np.max(np.abs(y - want)) / np.max(np.abs(want)))


def peer(case):
    one_processor()
    from skfem import Basis, ElementTetP1, ElementTriP1, MeshTet, MeshTri, asm
    from skfem.models.poisson import laplace
    points, cells = grid(case)
    mesh = (MeshTri if case == "TRI3" else MeshTet)(points.T.copy(), cells.T.copy())
    element = ElementTriP1() if case == "TRI3" else ElementTetP1()
    t, k = best(lambda: asm(laplace, Basis(mesh, element)))
    return {"time": t, "nnz": int(k.nnz)}


def line_pair(n):
    """Two coincident lines of n SEG2 cells along x, on distinct nodes."""
    x = np.arange(n + 1, dtype=float) / n
    points = np.concatenate([np.stack([x, np.zeros_like(x)], axis=1)] * 2)
    seg = np.stack([np.arange(n), np.arange(1, n + 1)], axis=1)
    return points, seg, seg + (n + 1)


def transfer_child(threads):
    if threads == 1:
        one_processor()
    from _rororide import (Coords, FiniteElementSpace, boundary_transfer, from_arrays, heat_conduction,
                           interface_transfer, stiffness)

    points, a, b = line_pair(10 ** 6)
    tags = np.arange(1, len(points) + 1, dtype=np.uint64)
    meshes, _, _ = from_arrays(Coords(2), tags, points.ravel().copy(),
                               [("SEG2", (a.ravel() + 1).astype(np.uint64), ["a"]),
                                ("SEG2", (b.ravel() + 1).astype(np.uint64), ["b"])])
    fa, fb = FiniteElementSpace(meshes["a"]), FiniteElementSpace(meshes["b"])
    heat_a, both = heat_conduction(fa), heat_conduction(fa) | heat_conduction(fb)
    film = boundary_transfer(fa, heat_a, [("T", "q")])
    joint = interface_transfer(fa, fb, both, [("T", "q")])
    out = {"cells": len(a)}
    for name, model, values in (("heat", heat_a, [("k", 1.0)]), ("film", film, [("h_T", 1.0), ("a_ext_T", 0.0)]),
                                ("heat2", both, [("k", 1.0)]), ("joint", joint, [("h_T", 1.0)])):
        materials = model.material_field(values)
        stiffness(model, materials)
        out[name], _ = best(lambda: stiffness(model, materials))
    return out


def run(args):
    # NumPy's BLAS threads would spin beside the pool; neither side uses BLAS.
    env = dict(os.environ, **timing.threads_env(1))
    out = subprocess.run([sys.executable, __file__] + args, check=True, capture_output=True, text=True, env=env)
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        r = child(sys.argv[2], int(sys.argv[3]))
        print(json.dumps(r))
        return
    if len(sys.argv) > 1 and sys.argv[1] == "--transfer":
        print(json.dumps(transfer_child(int(sys.argv[2]))))
        return
    if len(sys.argv) > 1 and sys.argv[1] == "--peer":
        print(json.dumps(peer(sys.argv[2])))
        return
    all_threads = len(os.sched_getaffinity(0))
    print(timing.machine("scikit-fem", "numpy", "scipy"))
    print(f"P1 heat conduction stiffness, min/median of {RUNS} calls; ratios ours / scikit-fem of processor time "
          f"(min against min; below 1: ours faster); {timing.load_line()}")
    for case in ("TRI3", "TET4"):
        p = run(["--peer", case])
        for threads in (all_threads, 1):
            o = run(["--child", case, str(threads)])
            print(f"{case}: {o['cells']} cells, {o['nodes']} nodes, {p['nnz']} stored entries; ours on {threads} "
                  f"thread(s), scikit-fem on 1; max relative difference of K·x {o['check']:.1e}")
            print(f"  ours first {text(o['first'], threads)}; ours again {text(o['again'], threads)}; "
                  f"scikit-fem {text(p['time'])}")
            print(f"  ->  ratio first {cpu(o['first']) / cpu(p['time']):.2f}, again {cpu(o['again']) / cpu(p['time']):.2f}")
    print(f"Exchange terms against the conduction of the same boundary (ours, again, min of {RUNS}, processor time)")
    for threads in (all_threads, 1):
        t = run(["--transfer", str(threads)])
        print(f"SEG2 line of {t['cells']} cells on {threads} thread(s): heat {text(t['heat'], threads)}, film "
              f"{text(t['film'], threads)} -> ratio {cpu(t['film']) / cpu(t['heat']):.2f}; heat of two lines "
              f"{text(t['heat2'], threads)}, interface {text(t['joint'], threads)} -> ratio "
              f"{cpu(t['joint']) / cpu(t['heat2']):.2f}")
    print(timing.load_line())


if __name__ == "__main__":
    main()
