"""Cell quality of grid_surface and grid_surface2 (QUA4, default options)
against gmsh's recombined quadrilaterals on the same boundaries.

Domains: the gear outline of examples/gear_meshing.py (16 teeth, a keyed
bore, four round holes) and the disc and plate with holes of
bench/paving_vs_gmsh.py, at the target cell counts given. Printed per
mesh: cells, triangles, the smallest corner angle of the quadrangles and
of the triangles, the minimum and mean scaled Jacobian of the
quadrangles, the number of quadrangles with a corner under 10° or over
170° and of triangles with a corner under 15°, and the meshing time.
Quality only; the growth of the cost is bench/surface_scaling.py's.

Run by hand (never in CI), pinned to one core:
    taskset -c 0 .venv/bin/python bench/grid_quality.py [target ...]
gmsh is skipped when not installed (pip install gmsh).
"""
import math
import os
import sys

import numpy as np

import _rororide as r
import contours
import quad_meshes

try:
    import gmsh
except ImportError:
    gmsh = None


def gear_loops(h):
    # The outline of examples/gear_meshing.py, as point loops.
    def circle_cw(cx, cy, rad):
        n = max(8, round(2 * math.pi * rad / h))
        return [(cx + rad * math.cos(-2 * math.pi * k / n), cy + rad * math.sin(-2 * math.pi * k / n))
                for k in range(n)]

    bore = contours.polyline([(-2, -2), (-2, 2), (2, 2), (2, 0.5), (3, 0.5), (3, -0.5), (2, -0.5), (2, -2)], h)
    return [contours.gear_outline(h), bore] + [circle_cw(5.0 * math.cos(a), 5.0 * math.sin(a), 1.0)
                                                  for a in (math.pi / 4, 3 * math.pi / 4, 5 * math.pi / 4, 7 * math.pi / 4)]


GEAR_AREA = math.pi * 81 - 16 - 1 - 4 * math.pi  # about: lands halfway between the radii


# The disc and the plate with holes of bench/paving_vs_gmsh.py (even
# circles), with their areas.
def disc_loops(h):
    return [contours.circle(0, 0, 4.0, h, even=True)]


def plate_loops(h):
    return [contours.polyline([(0, 0), (12, 0), (12, 6), (0, 6)], h), contours.circle(3, 3, 1.5, h, True, True),
            contours.circle(7.5, 3, 1.0, h, True, True), contours.circle(10.2, 1.8, 0.6, h, True, True)]


def angles(p, cells):
    """Corner angles in degrees, one row per cell."""
    m = cells.shape[1]
    out = np.zeros(cells.shape)
    for k in range(m):
        c = p[cells[:, k]]
        u = p[cells[:, (k + 1) % m]] - c
        v = p[cells[:, (k - 1) % m]] - c
        cosang = np.sum(u * v, axis=1) / (np.linalg.norm(u, axis=1) * np.linalg.norm(v, axis=1))
        out[:, k] = np.degrees(np.arccos(np.clip(cosang, -1, 1)))
    return out


def measures(points, quads, tris):
    p = points[:, :2]
    row = dict(cells=len(quads) + len(tris), tris=len(tris))
    if len(quads):
        q = np.full(len(quads), np.inf)
        for k in range(4):
            c = p[quads[:, k]]
            u = p[quads[:, (k + 1) % 4]] - c
            v = p[quads[:, (k + 3) % 4]] - c
            q = np.minimum(q, (u[:, 0] * v[:, 1] - u[:, 1] * v[:, 0]) /
                           (np.linalg.norm(u, axis=1) * np.linalg.norm(v, axis=1)))
        a = angles(p, quads)
        row.update(qmin=a.min(), jmin=q.min(), jmean=q.mean(), qbad=int(np.sum((a.min(axis=1) < 10) | (a.max(axis=1) > 170))))
    else:
        row.update(qmin=float("nan"), jmin=float("nan"), jmean=float("nan"), qbad=0)
    if len(tris):
        a = angles(p, tris)
        row.update(tmin=a.min(), tbad=int(np.sum(a.min(axis=1) < 15)))
    else:
        row.update(tmin=float("nan"), tbad=0)
    return row


def run_ours(op, loops, h):
    dt, xyz, quads, tris = quad_meshes.run_ours(r, op, loops, h)
    return dt, measures(xyz, quads, tris)


def run_gmsh(loops, h):
    dt, xyz, quads, tris = quad_meshes.run_gmsh(loops, h, keep_boundary=False)
    return dt, measures(xyz, quads, tris)


def main():
    targets = [float(x) for x in sys.argv[1:]] or [1e4, 1e5]
    print(f"threads: {len(os.sched_getaffinity(0))} (affinity mask); load average {os.getloadavg()[0]:.1f}")
    domains = {"gear": (gear_loops, GEAR_AREA), "disc": (disc_loops, math.pi * 16),
               "plate_with_holes": (plate_loops, 12 * 6 - math.pi * (1.5**2 + 1 + 0.36))}
    print("domain            target  tool           cells   tris  quad_min°  tri_min°  jac_min  jac_mean  "
          "quads<10°|>170°  tris<15°  time[s]")
    tools = ["grid_surface", "grid_surface2"] + (["gmsh"] if gmsh else [])
    for name, (make, area) in domains.items():
        for target in targets:
            h = math.sqrt(area / target)
            loops = make(h)
            for tool in tools:
                try:
                    t, q = run_gmsh(loops, h) if tool == "gmsh" else run_ours(tool, loops, h)
                except Exception as e:  # a refusal is reported, not hidden
                    print(f"{name:17s} {target:7.0e} {tool:13s} refused: {str(e)[:90]}", flush=True)
                    continue
                print(f"{name:17s} {target:7.0e} {tool:13s} {q['cells']:7d} {q['tris']:6d} {q['qmin']:9.2f} "
                      f"{q['tmin']:9.2f} {q['jmin']:8.3f} {q['jmean']:9.3f} {q['qbad']:16d} {q['tbad']:9d} {t:8.3f}",
                      flush=True)
    print(f"load average at the end {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
