"""triangulate_surface's quad-dominant meshing (QUA4: Delaunay triangles
paired into quadrangles, then smoothed) against gmsh's recombination
(Frontal-Delaunay for quads, Mesh.RecombineAll) on the gear of
examples/gear_meshing.py, both with exactly the same boundary nodes.

Reported side by side at three sizes: time, quadrangle and triangle
counts, the share of quadrangles with a corner outside 45-135 degrees,
the range of the quadrangles' corner angles and the smallest triangle
angle. The meshes differ in kind (gmsh recombines nearly every triangle,
triangulate_surface leaves the ones without a partner as triangles), so
the triangle share is part of the comparison.

Run by hand (never in CI), pinned to one core so that both sides run one
thread:
    pip install gmsh                # into .venv only
    taskset -c 0 .venv/bin/python bench/recombine_vs_gmsh.py
"""
import os
import sys
import time

os.environ.setdefault("OMP_NUM_THREADS", "1")

import numpy as np

import _rororide as r
import contours
from paving_vs_gmsh import gear

try:
    import gmsh
except ImportError:  # pragma: no cover
    sys.exit("gmsh is not installed: pip install gmsh")

SIZES = (0.5, 0.25, 0.1)


def corner_angles(p, cells):
    """Every corner angle of each cell, in degrees."""
    m = cells.shape[1]
    out = []
    for k in range(m):
        u = p[cells[:, (k + 1) % m]] - p[cells[:, k]]
        w = p[cells[:, (k + m - 1) % m]] - p[cells[:, k]]
        cos = (u * w).sum(1) / (np.linalg.norm(u, axis=1) * np.linalg.norm(w, axis=1))
        out.append(np.degrees(np.arccos(np.clip(cos, -1, 1))))
    return np.stack(out, 1)


def summary(p, quads, tris):
    q = corner_angles(p, quads)
    t = corner_angles(p, tris) if len(tris) else np.full((1, 3), np.nan)
    outside = ((q < 45) | (q > 135)).any(axis=1)
    return (f"{len(quads):8d} {len(tris):7d} {100 * outside.mean():9.2f} {q.min():7.1f}-{q.max():5.1f} "
            f"{np.nanmin(t):8.1f}")


def run_rororide(loops, h):
    contour = contours.contour_mesh(r, loops)
    t = time.perf_counter()
    mesh = r.triangulate_surface(contour, "QUA4", size=h)
    dt = time.perf_counter() - t
    a = r.to_arrays({"m": mesh})
    tags = np.asarray(a["node_tags"])
    xyz = np.asarray(a["node_coords"]).reshape(len(tags), -1)[:, :2]
    index = np.zeros(int(tags.max()) + 1, dtype=np.int64)
    index[tags] = np.arange(len(tags))
    cells = {str(b[0]): index[np.asarray(b[1])] for b in a["blocks"]}
    quads = cells.get("QUA4", np.zeros(0, dtype=np.int64)).reshape(-1, 4)
    tris = cells.get("TRI3", np.zeros(0, dtype=np.int64)).reshape(-1, 3)
    return dt, summary(xyz, quads, tris)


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
        for line in lines:
            geo.mesh.setTransfiniteCurve(line, 2)
    geo.addPlaneSurface(curve_loops)
    geo.synchronize()
    gmsh.option.setNumber("Mesh.Algorithm", 8)
    gmsh.option.setNumber("Mesh.RecombineAll", 1)
    t = time.perf_counter()
    gmsh.model.mesh.generate(2)
    dt = time.perf_counter() - t
    node_tags, coords, _ = gmsh.model.mesh.getNodes()
    xyz = np.asarray(coords).reshape(-1, 3)[:, :2]
    index = np.zeros(int(node_tags.max()) + 1, dtype=np.int64)
    index[node_tags] = np.arange(len(node_tags))
    quads = np.zeros((0, 4), dtype=np.int64)
    tris = np.zeros((0, 3), dtype=np.int64)
    for kind, nodes in zip(*gmsh.model.mesh.getElements(2)[::2]):
        if kind == 3:
            quads = index[np.asarray(nodes)].reshape(-1, 4)
        elif kind == 2:
            tris = index[np.asarray(nodes)].reshape(-1, 3)
    gmsh.finalize()
    return dt, summary(xyz, quads, tris)


def main():
    print(f"threads: {len(os.sched_getaffinity(0))} (affinity mask); load average {os.getloadavg()[0]:.1f}")
    print("size  tool       time[s]    quads    tris  out45-135%  quad angles  tri_min")
    for h in SIZES:
        loops = gear(h)
        for tool, run in (("rororide", run_rororide), ("gmsh", run_gmsh)):
            dt, text = run(loops, h)
            print(f"{h:4.2f}  {tool:9s} {dt:8.3f} {text}", flush=True)
    print(f"load average at the end {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
