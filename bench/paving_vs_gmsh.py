"""pave_surface against gmsh's quadrilateral meshing (its 2-D
Frontal-Delaunay-for-quads algorithm with recombination, through the gmsh
package) on the same three domains, each at about 10^4, 10^5 and 10^6
cells. Both run on one thread, both get exactly the same boundary nodes
(gmsh: one segment per boundary line). Timed: the meshing call alone.
Reported side by side: time, cell counts, the minimum and mean scaled
Jacobian of the quadrangles, the share of triangles and the number of
irregular interior nodes (not shared by exactly four cells).

Run by hand (never in CI), pinned to one core so that both sides run one
thread (the pool sizes itself from the affinity mask):
    taskset -c 0 .venv/bin/python bench/paving_vs_gmsh.py [max_cells [gmsh_max_cells]]
(`max_cells` drops the larger sizes, e.g. 200000 for a quick run;
`gmsh_max_cells`, 2e5 by default, skips gmsh above that size: its
recombination on one thread took over three minutes at 10^5 cells here,
so 10^6 would take hours).

The same target size gives pave_surface more cells than gmsh on curved
domains: with the default front relaxation the front keeps its nodes while
its perimeter shrinks, so the middle comes out finer than asked (see the
documentation of `pave_surface`). The table therefore also gives the time
per thousand cells.
"""
import math
import os
import sys
import time

os.environ.setdefault("OMP_NUM_THREADS", "1")

import numpy as np

import _rororide as r
import contours

try:
    import gmsh
except ImportError:  # pragma: no cover
    sys.exit("gmsh is not installed: pip install gmsh")


# ---- domains: loops of points, outer counter-clockwise, holes clockwise ----

def circle(cx, cy, rad, h, cw=False):
    return contours.circle(cx, cy, rad, h, cw, even=True)


def plate_with_holes(h):
    return [contours.polyline([(0, 0), (12, 0), (12, 6), (0, 6)], h), circle(3, 3, 1.5, h, True),
            circle(7.5, 3, 1.0, h, True), circle(10.2, 1.8, 0.6, h, True)]


def disc(h):
    return [circle(0, 0, 4.0, h)]


def l_bracket(h):
    return [contours.polyline([(0, 0), (8, 0), (8, 3), (3, 3), (3, 8), (0, 8)], h), circle(1.5, 1.5, 0.8, h, True)]


DOMAINS = {"plate_with_holes": (plate_with_holes, 12 * 6 - math.pi * (1.5**2 + 1 + 0.36)),
           "disc": (disc, math.pi * 16), "l_bracket": (l_bracket, 64 - 25 - math.pi * 0.64)}


# ---- quality of a planar mesh given as arrays ----

def quality(points, quads, tris):
    p = points[:, :2]
    jac_min, jac_mean = float("nan"), float("nan")
    if len(quads):
        q = np.full(len(quads), np.inf)
        for k in range(4):
            c = p[quads[:, k]]
            u = p[quads[:, (k + 1) % 4]] - c
            v = p[quads[:, (k + 3) % 4]] - c
            q = np.minimum(q, (u[:, 0] * v[:, 1] - u[:, 1] * v[:, 0]) /
                           (np.linalg.norm(u, axis=1) * np.linalg.norm(v, axis=1)))
        jac_min, jac_mean = float(q.min()), float(q.mean())
    val = np.zeros(len(points), dtype=np.int64)
    edges = []
    for cells, m in ((quads, 4), (tris, 3)):
        if len(cells):
            for k in range(m):
                np.add.at(val, cells[:, k], 1)
                e = np.sort(np.stack([cells[:, k], cells[:, (k + 1) % m]], axis=1), axis=1)
                edges.append(e)
    e = np.concatenate(edges)
    keys, counts = np.unique(e[:, 0] * (len(points) + 1) + e[:, 1], return_counts=True)
    border = np.zeros(len(points), dtype=bool)
    once = keys[counts == 1]
    border[once // (len(points) + 1)] = True
    border[once % (len(points) + 1)] = True
    used = val > 0
    irregular = int(np.sum(used & ~border & (val != 4)))
    total = len(quads) + len(tris)
    return dict(cells=total, jac_min=jac_min, jac_mean=jac_mean, tri_share=len(tris) / total, irregular=irregular)


# ---- the two meshers ----

def run_rororide(loops, h):
    contour = contours.contour_mesh(r, loops)
    t = time.perf_counter()
    mesh = r.pave_surface(contour, "QUA4", size=h)
    dt = time.perf_counter() - t
    a = r.to_arrays({"m": mesh})
    tags = np.asarray(a["node_tags"])
    xyz = np.asarray(a["node_coords"]).reshape(len(tags), -1)
    index = {int(t): i for i, t in enumerate(tags)}
    lookup = np.vectorize(index.__getitem__)
    quads = np.zeros((0, 4), dtype=np.int64)
    tris = np.zeros((0, 3), dtype=np.int64)
    for block in a["blocks"]:
        etype, ntags = block[0], np.asarray(block[1])
        if etype == "QUA4":
            quads = lookup(ntags.reshape(-1, 4))
        elif etype == "TRI3":
            tris = lookup(ntags.reshape(-1, 3))
    return dt, quality(xyz, quads, tris)


def run_gmsh(loops, h):
    gmsh.initialize()
    gmsh.option.setNumber("General.Terminal", 0)
    gmsh.option.setNumber("General.NumThreads", 1)
    gmsh.option.setNumber("Mesh.MaxNumThreads2D", 1)
    gmsh.model.add("d")
    geo = gmsh.model.geo
    curve_loops = []
    for pts in loops:
        tags = [geo.addPoint(x, y, 0, h) for x, y in pts]
        lines = [geo.addLine(tags[i], tags[(i + 1) % len(tags)]) for i in range(len(tags))]
        curve_loops.append(geo.addCurveLoop(lines))
        for l in lines:
            geo.mesh.setTransfiniteCurve(l, 2)
    geo.addPlaneSurface(curve_loops)
    geo.synchronize()
    gmsh.option.setNumber("Mesh.Algorithm", 8)
    gmsh.option.setNumber("Mesh.RecombineAll", 1)
    gmsh.option.setNumber("Mesh.MeshSizeExtendFromBoundary", 1)
    t = time.perf_counter()
    gmsh.model.mesh.generate(2)
    dt = time.perf_counter() - t
    node_tags, coords, _ = gmsh.model.mesh.getNodes()
    xyz = np.asarray(coords).reshape(-1, 3)
    index = np.zeros(int(node_tags.max()) + 1, dtype=np.int64)
    index[node_tags] = np.arange(len(node_tags))
    quads = np.zeros((0, 4), dtype=np.int64)
    tris = np.zeros((0, 3), dtype=np.int64)
    types, _, enodes = gmsh.model.mesh.getElements(2)
    for t_, en in zip(types, enodes):
        if t_ == 3:
            quads = index[np.asarray(en).reshape(-1, 4)]
        elif t_ == 2:
            tris = index[np.asarray(en).reshape(-1, 3)]
    gmsh.finalize()
    return dt, quality(xyz, quads, tris)


def main():
    max_cells = float(sys.argv[1]) if len(sys.argv) > 1 else 1.2e6
    gmsh_max = float(sys.argv[2]) if len(sys.argv) > 2 else 2e5
    print("domain            target  tool      time[s]  ratio  ms/kcell  cells     jac_min  jac_mean  tri%   irregular")
    for name, (make, area) in DOMAINS.items():
        for target in (1e4, 1e5, 1e6):
            if target > max_cells:
                continue
            h = math.sqrt(area / target)
            loops = make(h)
            runs = [("rororide", *run_rororide(loops, h))]
            if target <= gmsh_max:
                runs.append(("gmsh", *run_gmsh(loops, h)))
            for tool, t, q in runs:
                ratio = t / runs[-1][1] if len(runs) == 2 else float("nan")
                print(f"{name:17s} {target:7.0e} {tool:9s} {t:8.3f} {ratio:6.2f} {1e6 * t / q['cells']:8.2f}  {q['cells']:8d} {q['jac_min']:8.3f} "
                      f"{q['jac_mean']:9.3f} {100 * q['tri_share']:5.2f} {q['irregular']:9d}", flush=True)


if __name__ == "__main__":
    main()
