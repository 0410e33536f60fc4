"""The gradient of a P1 node field at the Gauss points and the integral of
that field, on about 10^6 TRI3 cells and 10^6 TET4 cells, ours against
scikit-fem on the same mesh in the same run. Run by hand, not in CI:

    pip install scikit-fem
    python3 bench/field_operators.py          (all threads, then one thread)

Each case runs in a child process; the one-thread child is pinned to one
processor before the module loads, so the work-stealing pool has one
worker. Both sides use the same Gauss points per cell (3 on a triangle, 4
on a tetrahedron). Times are the best of 5 runs of:

  gradient      ours `gradient(field, fespace)` (a new ElementField; the
                cell geometry is computed in the call); scikit-fem
                `basis.interpolate(u).grad` on a basis built beforehand
                (the mapping and shape-function gradients precomputed), and
                with the `Basis` construction counted
  integral      ours `integral(field, "T", fespace)`; scikit-fem
                `Functional(u).assemble(basis, u=basis.interpolate(u))`
                on the prebuilt basis, and with the `Basis` construction

scikit-fem runs on one thread (NumPy). The gradients are checked equal at
the first Gauss point of every cell and the integrals to a relative 1e-12.
Ratios are ours / peer (below 1: ours is faster).
"""
import json
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from assembly_heat import grid  # noqa: E402
from flat_arrays import RUNS, best  # noqa: E402


def mesh_of(case):
    points, cells = grid(case)
    values = np.sin(3.0 * points[:, 0]) + points[:, 1] * points[:, -1]
    return points, cells, values


def child(case, threads):
    if threads == 1:
        os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[0]})
    from _rororide import Coords, FiniteElementSpace, from_arrays, gradient, integral

    points, cells, values = mesh_of(case)
    dim = points.shape[1]
    tags = np.arange(1, len(points) + 1, dtype=np.uint64)
    meshes, fields, _ = from_arrays(Coords(dim), tags, points.ravel().copy(),
                                    [(case, (cells.ravel() + 1).astype(np.uint64), ["body"])],
                                    node_fields=[(["T"], tags, values)])
    space = FiniteElementSpace(meshes["body"])
    field = fields[0]
    t_grad, grad = best(lambda: gradient(field, space))
    t_int, total = best(lambda: integral(field, "T", space))
    zone = grad[0]
    ng = zone.gauss_count()
    first = np.array([zone.point_values(c, 0) for c in range(zone.cell_count())])
    np.save(os.environ["FIELD_OPERATORS_OUT"], first)
    return {"cells": len(cells), "nodes": len(points), "gauss": ng, "threads": threads,
            "gradient": t_grad, "integral": t_int, "total": total}


def peer(case):
    from skfem import Basis, ElementTetP1, ElementTriP1, Functional, MeshTet, MeshTri

    points, cells, values = mesh_of(case)
    mesh = (MeshTri if case == "TRI3" else MeshTet)(points.T.copy(), cells.T.copy())
    element = ElementTriP1() if case == "TRI3" else ElementTetP1()
    t_basis, basis = best(lambda: Basis(mesh, element))
    t_grad, grad = best(lambda: basis.interpolate(values).grad)
    functional = Functional(lambda w: w["u"])
    t_int, total = best(lambda: functional.assemble(basis, u=basis.interpolate(values)))
    np.save(os.environ["FIELD_OPERATORS_OUT"] + ".peer", grad[:, :, 0].T.copy())
    return {"gauss": int(basis.X.shape[1]), "basis": t_basis, "gradient": t_grad, "integral": t_int,
            "total": float(total)}


def run(args, out):
    env = dict(os.environ, FIELD_OPERATORS_OUT=out)
    done = subprocess.run([sys.executable, __file__] + args, check=True, capture_output=True, text=True, env=env)
    return json.loads(done.stdout.strip().splitlines()[-1])


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        print(json.dumps(child(sys.argv[2], int(sys.argv[3]))))
        return
    if len(sys.argv) > 1 and sys.argv[1] == "--peer":
        print(json.dumps(peer(sys.argv[2])))
        return
    import tempfile

    all_threads = len(os.sched_getaffinity(0))
    print(f"Gradient and integral of a P1 node field, best of {RUNS}; ratios ours / scikit-fem "
          "(below 1: ours faster)")
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "first.npy")
        for case in ("TRI3", "TET4"):
            p = run(["--peer", case], out)
            theirs = np.load(out + ".peer.npy")
            for threads in (all_threads, 1):
                o = run(["--child", case, str(threads)], out)
                ours = np.load(out)
                assert o["gauss"] == p["gauss"], (o["gauss"], p["gauss"])
                diff = float(np.max(np.abs(ours - theirs)) / np.max(np.abs(theirs)))
                rel = abs(o["total"] - p["total"]) / abs(p["total"])
                assert diff < 1e-10 and rel < 1e-12, (diff, rel)
                print(f"{case}: {o['cells']} cells, {o['nodes']} nodes, {o['gauss']} Gauss points per cell; "
                      f"ours on {threads} thread(s), scikit-fem on 1 (its Basis {p['basis']:.3f} s); "
                      f"gradients differ by {diff:.1e}, integrals by {rel:.1e}")
                for what in ("gradient", "integral"):
                    with_basis = p[what] + p["basis"]
                    print(f"  {what:8s} ours {o[what]:.3f} s, scikit-fem {p[what]:.3f} s "
                          f"({with_basis:.3f} s with its Basis)  ->  ratio {o[what] / p[what]:.2f} "
                          f"({o[what] / with_basis:.2f})")


if __name__ == "__main__":
    main()
