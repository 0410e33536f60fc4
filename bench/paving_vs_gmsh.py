"""pave_surface against gmsh's quadrilateral meshing (its 2-D
Frontal-Delaunay-for-quads algorithm with recombination, through the gmsh
package) on the same four domains, each at about 10^4, 10^5 and 10^6
cells. Both run on one thread, both get exactly the same boundary nodes
(gmsh: one segment per boundary line). Timed: the whole path from the
point loops to the mesh's arrays (ours: the contour, `pave_surface`,
`to_arrays`; gmsh: the geometry, `generate`, the nodes and elements),
processor seconds min and median of --runs calls (at least 3), with the
memory each call adds (the rise of the resident peak); the ratio compares
the minima.
Reported side by side: time, cell counts, the minimum and mean scaled
Jacobian of the quadrangles, the share of triangles, the number of
irregular interior nodes (not shared by exactly four cells), the share of
quadrangles with a scaled Jacobian below 0.2 and the range of their
corner angles. The fourth domain is the gear of examples/gear_meshing.py.

Run by hand (never in CI); the process pins itself to one processor (the
first of the affinity mask, or --cpu N) before the module or gmsh loads, so
that both sides run one thread (the pool sizes itself from the mask):
    .venv/bin/python bench/paving_vs_gmsh.py [--cpu N] [--runs R] [max_cells [gmsh_max_cells]]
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

import timing

_CPU = sys.argv[sys.argv.index("--cpu") + 1] if "--cpu" in sys.argv else str(sorted(os.sched_getaffinity(0))[0])
if __name__ == "__main__":
    timing.pin(_CPU)  # before the module loads: its pool sizes itself from the mask
    os.environ.update(timing.threads_env(1))

import numpy as np  # noqa: E402

import _rororide as r  # noqa: E402
import contours  # noqa: E402
import quad_meshes  # noqa: E402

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


def gear(h):
    bore = contours.polyline([(-2, -2), (-2, 2), (2, 2), (2, 0.5), (3, 0.5), (3, -0.5), (2, -0.5), (2, -2)], h)
    return [contours.gear_outline(h), bore] + [circle(5 * math.cos(a), 5 * math.sin(a), 1.0, h, True)
                                               for a in (math.pi / 4, 3 * math.pi / 4, 5 * math.pi / 4, 7 * math.pi / 4)]


def polygon_area(pts):
    return 0.5 * sum(a[0] * b[1] - b[0] * a[1] for a, b in zip(pts, pts[1:] + pts[:1]))


DOMAINS = {"plate_with_holes": (plate_with_holes, 12 * 6 - math.pi * (1.5**2 + 1 + 0.36)),
           "disc": (disc, math.pi * 16), "l_bracket": (l_bracket, 64 - 25 - math.pi * 0.64),
           "gear": (gear, sum(polygon_area(l) for l in gear(0.05)))}


# ---- quality of a planar mesh given as arrays ----

def quality(points, quads, tris):
    p = points[:, :2]
    jac_min, jac_mean, below, ang_min, ang_max = (float("nan"),) * 5
    if len(quads):
        q = np.full(len(quads), np.inf)
        angles = []
        for k in range(4):
            c = p[quads[:, k]]
            u = p[quads[:, (k + 1) % 4]] - c
            v = p[quads[:, (k + 3) % 4]] - c
            cross = u[:, 0] * v[:, 1] - u[:, 1] * v[:, 0]
            q = np.minimum(q, cross / (np.linalg.norm(u, axis=1) * np.linalg.norm(v, axis=1)))
            angles.append(np.degrees(np.arctan2(cross, np.einsum("ij,ij->i", u, v))))
        jac_min, jac_mean, below = float(q.min()), float(q.mean()), float(np.mean(q < 0.2))
        angles = np.concatenate(angles)
        ang_min, ang_max = float(angles.min()), float(angles.max())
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
    return dict(cells=total, jac_min=jac_min, jac_mean=jac_mean, tri_share=len(tris) / total, irregular=irregular,
                below=below, ang_min=ang_min, ang_max=ang_max)


# ---- the two meshers ----

def run_rororide(loops, h, runs=3):
    st, xyz, quads, tris = quad_meshes.measure_ours(r, "pave_surface", loops, h, runs)
    return st, quality(xyz, quads, tris)


def run_gmsh(loops, h, runs=3):
    st, xyz, quads, tris = quad_meshes.measure_gmsh(loops, h, True, runs)
    return st, quality(xyz, quads, tris)


def main():
    args, skip = [], False
    runs = 3
    for i, a in enumerate(sys.argv[1:], 1):
        if skip:
            skip = False
        elif a in ("--cpu", "--runs"):
            skip = True
            if a == "--runs":
                runs = max(3, int(sys.argv[i + 1]))
        else:
            args.append(a)
    max_cells = float(args[0]) if args else 1.2e6
    gmsh_max = float(args[1]) if len(args) > 1 else 2e5
    print(timing.machine("gmsh"))
    print(f"one thread each, pinned to processor {_CPU}; processor seconds min/median of {runs} calls of the whole "
          f"path (point loops to mesh arrays), +MiB the memory a call adds; {timing.load_line()}", flush=True)
    print("domain            target  tool      cpu min  median  ratio  ms/kcell   +MiB  cells     jac_min  jac_mean  "
          "tri%   irregular  <0.2%   angles[deg]")
    for name, (make, area) in DOMAINS.items():
        for target in (1e4, 1e5, 1e6):
            if target > max_cells:
                continue
            h = math.sqrt(area / target)
            loops = make(h)
            try:
                results = [("rororide", *run_rororide(loops, h, runs))]
            except RuntimeError as e:
                print(f"{name:17s} {target:7.0e} rororide  refused: {e}", flush=True)
                results = []
            if target <= gmsh_max:
                results.append(("gmsh", *run_gmsh(loops, h, runs)))
            for tool, st, q in results:
                ratio = (st.cpu_min / results[-1][1].cpu_min if len(results) == 2 and results[0][0] == "rororide"
                         else float("nan"))
                print(f"{name:17s} {target:7.0e} {tool:9s} {st.cpu_min:8.3f} {st.cpu_median:7.3f} {ratio:6.2f} "
                      f"{1e6 * st.cpu_min / q['cells']:8.2f} {st.rise / 2**20:6.0f}  {q['cells']:8d} {q['jac_min']:8.3f} "
                      f"{q['jac_mean']:9.3f} {100 * q['tri_share']:5.2f} {q['irregular']:9d}  {100 * q['below']:5.2f}"
                      f"  {q['ang_min']:5.1f}-{q['ang_max']:5.1f}", flush=True)
    print(f"at the end: {timing.load_line()}")


if __name__ == "__main__":
    main()
