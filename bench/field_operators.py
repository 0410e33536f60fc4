"""The gradient of a P1 node field at the Gauss points and the integral of
that field, on about 10^6 TRI3 cells and 10^6 TET4 cells, ours against
scikit-fem on the same mesh in the same run. Run by hand, not in CI:

    pip install scikit-fem
    python3 bench/field_operators.py          (all threads, then one thread)

Each case runs in a child process pinned before the module or numpy loads
(OpenMP/BLAS pools held to as many threads): the one-thread child of ours
and scikit-fem's to the same processor (the idlest when the run starts),
so the work-stealing pool has one worker; the threaded one to every
processor of the parent. Both sides use the same Gauss points per cell (3
on a triangle, 4 on a tetrahedron). Times are processor seconds (wall
seconds too on several threads), min and median of 3 calls, with the
memory each call adds (the rise of the resident peak), of:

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
Ratios are ours / peer of the processor-time minima (below 1: ours is
faster).
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import measure_extra  # noqa: E402
import timing  # noqa: E402

measure_extra.pin_child()  # in a child: pinned before the module or numpy loads

import numpy as np  # noqa: E402

from assembly_heat import grid  # noqa: E402

RUNS = 3


def best(f):
    """(the Stats of RUNS calls as a dict, the last call's result)."""
    st = timing.measure(f, RUNS)
    return st.as_dict(), st.result


def cpu(d):
    return timing.Stats.from_dict(d).cpu_min


def mesh_of(case):
    points, cells = grid(case)
    values = np.sin(3.0 * points[:, 0]) + points[:, 1] * points[:, -1]
    return points, cells, values


def child(case):
    threads = len(os.sched_getaffinity(0))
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
            "cpus": sorted(os.sched_getaffinity(0)),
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
    # With the Basis built in the call, as a user who starts from the mesh does.
    t_grad_b, _ = best(lambda: Basis(mesh, element).interpolate(values).grad)

    def integral_with_basis():
        b = Basis(mesh, element)
        return functional.assemble(b, u=b.interpolate(values))

    t_int_b, _ = best(integral_with_basis)
    np.save(os.environ["FIELD_OPERATORS_OUT"] + ".peer", grad[:, :, 0].T.copy())
    return {"gauss": int(basis.X.shape[1]), "basis": t_basis, "gradient": t_grad, "integral": t_int,
            "gradient+basis": t_grad_b, "integral+basis": t_int_b, "total": float(total)}


def run(args, out, cpus):
    os.environ["FIELD_OPERATORS_OUT"] = out
    return measure_extra.run_child(__file__, args, cpus)


def main():
    args = measure_extra.strip_cpus(sys.argv[1:])
    if args and args[0] == "--child":
        print(json.dumps(child(args[1])))
        return
    if args and args[0] == "--peer":
        print(json.dumps(peer(args[1])))
        return
    import tempfile

    print(timing.machine("scikit-fem", "numpy"))
    print(f"Gradient and integral of a P1 node field, processor time min/median of {RUNS} calls; ratios ours / "
          f"scikit-fem of processor time (min against min; below 1: ours faster); {timing.load_line()}", flush=True)
    one = measure_extra.idlest(1)
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "first.npy")
        for case in ("TRI3", "TET4"):
            p = run(["--peer", case], out, one)
            theirs = np.load(out + ".peer.npy")
            for cpus in (sorted(os.sched_getaffinity(0)), one):
                o = run(["--child", case], out, cpus)
                threads = o["threads"]
                ours = np.load(out)
                assert o["gauss"] == p["gauss"], (o["gauss"], p["gauss"])
                diff = float(np.max(np.abs(ours - theirs)) / np.max(np.abs(theirs)))
                rel = abs(o["total"] - p["total"]) / abs(p["total"])
                assert diff < 1e-10 and rel < 1e-12, (diff, rel)
                print(f"{case}: {o['cells']} cells, {o['nodes']} nodes, {o['gauss']} Gauss points per cell; ours on "
                      f"{threads} thread(s) (processors {','.join(map(str, o['cpus']))}), scikit-fem on 1 (processor "
                      f"{one[0]}; its Basis {measure_extra.stats_line(p['basis'])}); gradients differ by {diff:.1e}, "
                      f"integrals by {rel:.1e}; {timing.load_line()}")
                for what in ("gradient", "integral"):
                    print(f"  {what:8s} ours {measure_extra.stats_line(o[what], threads > 1)}; scikit-fem "
                          f"{measure_extra.stats_line(p[what])}, with its Basis {measure_extra.stats_line(p[what + '+basis'])}"
                          f"  ->  ratio {cpu(o[what]) / cpu(p[what]):.2f} ({cpu(o[what]) / cpu(p[what + '+basis']):.2f})",
                          flush=True)


if __name__ == "__main__":
    main()
