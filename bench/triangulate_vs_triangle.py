"""triangulate_surface against the `triangle` package's quality meshing on a
plate with three holes, at about 10^4, 10^5 and 10^6 triangles.

Both get the same boundary points, discretised at the target size h.
triangulate_surface meshes with size=h; Triangle meshes with a minimum
angle of 20 degrees ('q20', the angle triangulate_surface refines to),
with no point added on the boundary ('Y': triangulate_surface never
splits a boundary segment, so this is the same work) and an area bound
tuned (two corrections, each proportional to the count missed) so that it
gives the same number of triangles within a few per cent. Timed: the
meshing call alone, from the same boundary points, min and median of
three calls of each side: processor time (the ratio compares the
minima), wall time, and the memory each call adds (the rise of the
resident peak).

Reported side by side: times, the ratio (ours / Triangle), triangle
counts, the minimum and the mean of the smallest angle per triangle, and
the share of triangles with a smallest angle below 20 degrees.

Run by hand (never in CI). Both sides run one thread in one process
pinned to one processor (the first of the affinity mask, or the one given
with --cpu; the pool sizes itself from the mask):
    pip install triangle            # into .venv only
    .venv/bin/python bench/triangulate_vs_triangle.py [--cpu N] [max_triangles]
"""
import math
import os
import sys

import timing

_cpu = sys.argv[sys.argv.index("--cpu") + 1] if "--cpu" in sys.argv else str(sorted(os.sched_getaffinity(0))[0])
timing.pin(_cpu)  # before the module loads: its pool sizes itself from the mask
os.environ.update(timing.threads_env(1))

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
    st = timing.measure(lambda: r.triangulate_surface(contour, "TRI3", size=h), REPEAT)
    a = r.to_arrays({"m": st.result})
    tags = np.asarray(a["node_tags"])
    xyz = np.asarray(a["node_coords"]).reshape(len(tags), -1)
    order = np.zeros(int(tags.max()) + 1, dtype=np.int64)
    order[tags] = np.arange(len(tags))
    (block,) = a["blocks"]
    tris = order[np.asarray(block[1]).reshape(-1, 3)]
    return st, angles(xyz[:, :2], tris)


def run_triangle(loops, area_bound):
    verts, segs, holes = [], [], []
    for i, pts in enumerate(loops):
        s = len(verts)
        verts += pts
        segs += [(s + k, s + (k + 1) % len(pts)) for k in range(len(pts))]
    holes = [(x, y) for x, y, _ in HOLES]
    geom = dict(vertices=np.array(verts, dtype=float), segments=np.array(segs, dtype=np.int32),
                holes=np.array(holes, dtype=float))
    # Triangle reads the switch without exponents: fixed notation. 'Y': no
    # point on the boundary, as triangulate_surface.
    st = timing.measure(lambda: triangle.triangulate(geom, f"pYq20a{area_bound:.20f}Q"), REPEAT)
    out = st.result
    return st, angles(out["vertices"], out["triangles"])


def main():
    args = [a for i, a in enumerate(sys.argv[1:], 1) if a != "--cpu" and sys.argv[i - 1] != "--cpu"]
    max_tris = float(args[0]) if args else 1.2e6
    print(timing.machine("triangle"))
    print(f"one thread each, pinned to processor {_cpu}; min/median of {REPEAT} calls; {timing.load_line()}",
          flush=True)
    print("target    tool      cpu min  median  wall min  +MiB  ratio  triangles  min_angle  mean_min_angle  below20%")
    for target in (1e4, 1e5, 1e6):
        if target > max_tris:
            continue
        # An equilateral triangle of side h has area h²·√3/4; refinement to
        # a longest side of h gives about 2.1 times as many triangles.
        h = math.sqrt(2.1 * 4 * AREA / (target * math.sqrt(3)))
        loops = plate_with_holes(h)
        s_ours, a_ours = run_rororide(loops, h)
        n = len(a_ours)
        bound = AREA / n
        for _ in range(3):
            s_tri, a_tri = run_triangle(loops, bound)
            if abs(len(a_tri) - n) <= 0.02 * n:
                break
            bound *= len(a_tri) / n
        for tool, st, a in (("rororide", s_ours, a_ours), ("triangle", s_tri, a_tri)):
            print(f"{target:7.0e}  {tool:9s} {st.cpu_min:7.3f} {st.cpu_median:7.3f} {st.wall_min:9.3f} "
                  f"{st.rise / 2**20:5.0f} {st.cpu_min / s_tri.cpu_min:6.2f} {len(a):10d} {a.min():10.2f} "
                  f"{a.mean():15.2f} {100 * np.mean(a < 20):9.3f}", flush=True)
    print(f"at the end: {timing.load_line()}")


if __name__ == "__main__":
    main()
