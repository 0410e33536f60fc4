"""Stiffness assembly of a shell of about 10^6 facets (six unknowns per
node), against the elasticity stiffness of the same number of QUA4 cells
(plane stress, two unknowns per node) in the same run: the cost per facet
as a ratio. Run by hand, not in CI:

    python3 bench/shell_assembly.py                  (10^6 facets)
    python3 bench/shell_assembly.py --cells 250000

The surface is an n × n grid of unit cells on a gently waved sheet (z =
0.3·sin(x/7)·cos(y/5)), so the facets point every way and each builds its
own frame; QUA4 facets are cut into two TRI3 for the triangle cases. The
elasticity runs on the flat n × n grid in 2-D. Each case runs in a child
process pinned before the module or numpy loads (OpenMP/BLAS pools held to
as many threads): every one-thread child to the same processor (the
idlest when the run starts), so the work-stealing pool has one worker; the
threaded ones to every processor of the parent. Times are processor
seconds (wall seconds too on several threads), min and median of 3 calls,
with the memory each call adds (the rise of the resident peak), of:

  first   `stiffness(model, materials)` on a fresh model: the DOF
          numbering, the compressed-row pattern, the cell colouring and the
          values
  again   the same call again: the cached pattern and colouring are
          reused, only values are computed

A shell facet carries 24 × 24 (QUA4) or 18 × 18 (TRI3) entries where a
plane QUA4 cell carries 8 × 8, and its matrix is formed in its own frame
and rotated: the printed ratio is shell time / elasticity time for the
same number of cells.
"""
import argparse
import json
import os

import measure_extra
import timing

measure_extra.pin_child()  # in a child: pinned before the module or numpy loads

import numpy as np  # noqa: E402

RUNS = 3
CASES = [("thick", "QUA4"), ("thick", "TRI3"), ("kirchhoff", "QUA4"), ("kirchhoff", "TRI3")]


def best(f):
    """The Stats of RUNS calls, as a dict."""
    return timing.measure(f, RUNS).as_dict()


def grid(cells, dim, element):
    n = max(1, round(cells ** 0.5))
    g = np.arange(n + 1, dtype=float)
    x, y = np.meshgrid(g, g, indexing="ij")
    x, y = x.ravel(), y.ravel()
    if dim == 3:
        points = np.stack([x, y, 0.3 * np.sin(x / 7) * np.cos(y / 5)], axis=1)
    else:
        points = np.stack([x, y], axis=1)
    vid = np.arange((n + 1) ** 2).reshape(n + 1, n + 1)
    quads = np.stack([vid[:-1, :-1].ravel(), vid[1:, :-1].ravel(), vid[1:, 1:].ravel(), vid[:-1, 1:].ravel()], axis=1)
    if element == "TRI3":
        # Half as many squares, two triangles each: the same cell count.
        quads = quads[: len(quads) // 2]
        conn = np.concatenate([quads[:, [0, 1, 2]], quads[:, [0, 2, 3]]])
    else:
        conn = quads
    return points, conn


def child(kind, element, cells):
    from _rororide import Coords, FiniteElementSpace, elasticity, from_arrays, material_field, shell, stiffness

    dim = 2 if kind == "elasticity" else 3
    points, conn = grid(cells, dim, element)
    tags = np.arange(1, len(points) + 1, dtype=np.uint64)
    meshes, _, _ = from_arrays(Coords(dim), tags, points.ravel().copy(),
                               [(element, (conn.ravel() + 1).astype(np.uint64), ["s"])])
    space = FiniteElementSpace(meshes["s"])
    if kind == "elasticity":
        make, values = (lambda: elasticity(space, "plane_stress")), [("E", 210.0), ("nu", 0.3)]
    else:
        make, values = (lambda: shell(space, kind)), [("E", 210.0), ("nu", 0.3), ("h", 0.05)]

    def first():
        model = make()
        return stiffness(model, material_field(model, values))

    model = make()
    materials = material_field(model, values)
    stiffness(model, materials)
    return {"cells": len(conn), "first": best(first), "again": best(lambda: stiffness(model, materials))}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cells", type=int, default=1_000_000)
    parser.add_argument("--child", nargs=2)
    parser.add_argument("--cpus")
    a = parser.parse_args()
    if a.child is not None:
        kind, element = a.child
        print(json.dumps(child(kind, element, a.cells)))
        return
    print(timing.machine())
    print(f"Shell stiffness against plane QUA4 elasticity, processor time min/median of {RUNS} calls; ratios shell / "
          f"elasticity per cell of processor time (min against min); {timing.load_line()}", flush=True)
    for cpus in (measure_extra.idlest(1), sorted(os.sched_getaffinity(0))):
        threads = len(cpus)
        ref = measure_extra.run_child(__file__, ["--cells", str(a.cells), "--child", "elasticity", "QUA4"], cpus)
        r_first, r_again = timing.Stats.from_dict(ref["first"]), timing.Stats.from_dict(ref["again"])
        print(f"{threads} thread(s) (processors {','.join(map(str, cpus))}): elasticity QUA4, {ref['cells']} cells: "
              f"first {r_first.text(threads > 1)}, again {r_again.text(threads > 1)}; {timing.load_line()}", flush=True)
        for kind, element in CASES:
            o = measure_extra.run_child(__file__, ["--cells", str(a.cells), "--child", kind, element], cpus)
            o_first, o_again = timing.Stats.from_dict(o["first"]), timing.Stats.from_dict(o["again"])
            first = o_first.cpu_min / o["cells"] / (r_first.cpu_min / ref["cells"])
            again = o_again.cpu_min / o["cells"] / (r_again.cpu_min / ref["cells"])
            print(f"  shell {kind} {element}, {o['cells']} facets: first {o_first.text(threads > 1)}, again "
                  f"{o_again.text(threads > 1)}  ->  ratio per cell first {first:.2f}, again {again:.2f}", flush=True)
    print(f"at the end: {timing.load_line()}")


if __name__ == "__main__":
    main()
