"""triangulate_surface against the `triangle` package's quality meshing on a
plate with three holes, at about 10^4, 10^5 and 10^6 triangles.

Both get the same boundary points, discretised at the target size h.
triangulate_surface meshes with size=h; Triangle meshes with a minimum
angle of 20 degrees ('q20', the angle triangulate_surface refines to) and
an area bound tuned (two corrections, each proportional to the count
missed) so that it gives the same number of triangles within a few per
cent. Triangle may split boundary segments to reach its angle;
triangulate_surface never does. Timed: the meshing call alone, best of
three runs.

Reported side by side: time, the ratio (ours / Triangle), triangle
counts, the minimum and the mean of the smallest angle per triangle, and
the share of triangles with a smallest angle below 20 degrees.

Run by hand (never in CI), pinned to one core so that both sides run one
thread (the pool sizes itself from the affinity mask; pick a core no other
job is pinned to):
    pip install triangle            # into .venv only
    taskset -c 0 .venv/bin/python bench/triangulate_vs_triangle.py [max_triangles]
"""
import math
import os
import sys
import time

os.environ.setdefault("OMP_NUM_THREADS", "1")

import numpy as np

import _rororide as r
from contours import circle, contour_mesh, polyline

try:
    import triangle
except ImportError:  # pragma: no cover
    sys.exit("triangle is not installed: pip install triangle")




REPEAT = 3

HOLES = [(3, 3, 1.5), (7.5, 3, 1.0), (10.2, 1.8, 0.6)]
AREA = 12 * 6 - math.pi * sum(rad**2 for _, _, rad in HOLES)


def plate_with_holes(h):
    return [polyline([(0, 0), (12, 0), (12, 6), (0, 6)], h)] + [circle(x, y, rad, h, True) for x, y, rad in HOLES]


def angles(p, tris):
    """Smallest angle of each triangle, in degrees."""
    c = p[tris]
    out = np.full(len(tris), np.inf)
    for k in range(3):
        u = c[:, (k + 1) % 3] - c[:, k]
        w = c[:, (k + 2) % 3] - c[:, k]
        cos = (u * w).sum(1) / (np.linalg.norm(u, axis=1) * np.linalg.norm(w, axis=1))
        out = np.minimum(out, np.degrees(np.arccos(np.clip(cos, -1, 1))))
    return out


def run_rororide(loops, h):
    contour = contour_mesh(r, loops)
    t = time.perf_counter()
    mesh = r.triangulate_surface(contour, "TRI3", size=h)
    dt = time.perf_counter() - t
    a = r.to_arrays({"m": mesh})
    tags = np.asarray(a["node_tags"])
    xyz = np.asarray(a["node_coords"]).reshape(len(tags), -1)
    order = np.zeros(int(tags.max()) + 1, dtype=np.int64)
    order[tags] = np.arange(len(tags))
    (block,) = a["blocks"]
    tris = order[np.asarray(block[1]).reshape(-1, 3)]
    return dt, angles(xyz[:, :2], tris)


def run_triangle(loops, area_bound):
    verts, segs, holes = [], [], []
    for i, pts in enumerate(loops):
        s = len(verts)
        verts += pts
        segs += [(s + k, s + (k + 1) % len(pts)) for k in range(len(pts))]
    holes = [(x, y) for x, y, _ in HOLES]
    geom = dict(vertices=np.array(verts, dtype=float), segments=np.array(segs, dtype=np.int32),
                holes=np.array(holes, dtype=float))
    t = time.perf_counter()
    # Triangle reads the switch without exponents: fixed notation.
    out = triangle.triangulate(geom, f"pq20a{area_bound:.20f}Q")
    dt = time.perf_counter() - t
    return dt, angles(out["vertices"], out["triangles"])


def main():
    max_tris = float(sys.argv[1]) if len(sys.argv) > 1 else 1.2e6
    # The pool sizes itself from the affinity mask.
    print(f"threads: {len(os.sched_getaffinity(0))} (affinity mask); load average {os.getloadavg()[0]:.1f}", flush=True)
    print("target    tool       time[s]  ratio  triangles  min_angle  mean_min_angle  below20%")
    for target in (1e4, 1e5, 1e6):
        if target > max_tris:
            continue
        # An equilateral triangle of side h has area h²·√3/4; refinement to
        # a longest side of h gives about 2.1 times as many triangles.
        h = math.sqrt(2.1 * 4 * AREA / (target * math.sqrt(3)))
        loops = plate_with_holes(h)
        t_ours, a_ours = run_rororide(loops, h)
        n = len(a_ours)
        bound = AREA / n
        for _ in range(3):
            t_tri, a_tri = run_triangle(loops, bound)
            if abs(len(a_tri) - n) <= 0.02 * n:
                break
            bound *= len(a_tri) / n
        # Best of REPEAT runs each: a shared machine adds noise, never
        # speed.
        for _ in range(REPEAT - 1):
            t_ours = min(t_ours, run_rororide(loops, h)[0])
            t_tri = min(t_tri, run_triangle(loops, bound)[0])
        for tool, t, a in (("rororide", t_ours, a_ours), ("triangle", t_tri, a_tri)):
            print(f"{target:7.0e}  {tool:9s} {t:8.3f} {t / t_tri:6.2f} {len(a):10d} {a.min():10.2f} {a.mean():15.2f} "
                  f"{100 * np.mean(a < 20):9.3f}", flush=True)
    print(f"load average at the end {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
