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

os.environ.setdefault("OMP_NUM_THREADS", "1")

import numpy as np

import _rororide as r
import quad_meshes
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
    dt, xyz, quads, tris = quad_meshes.run_ours(r, "triangulate_surface", loops, h)
    return dt, summary(xyz[:, :2], quads, tris)


def run_gmsh(loops, h):
    dt, xyz, quads, tris = quad_meshes.run_gmsh(loops, h, keep_boundary=True)
    return dt, summary(xyz[:, :2], quads, tris)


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
