"""Cell quality of grid_surface and grid_surface2 (QUA4, default options)
against gmsh's recombined quadrilaterals on the same boundaries.

Domains: the gear outline of examples/gear_meshing.py (16 teeth, a keyed
bore, four round holes) and the disc and plate with holes of
bench/paving_vs_gmsh.py, at the target cell counts given. Printed per
mesh: cells, triangles, the smallest corner angle of the quadrangles and
of the triangles, the minimum and mean scaled Jacobian of the
quadrangles, the number of quadrangles with a corner under 10° or over
170° and of triangles with a corner under 15°, and the time of the whole
path from the point loops to the mesh's arrays (processor seconds, min of
3 calls; quad_meshes.measure_ours / measure_gmsh), with the memory a call
adds. Quality only; the growth of the cost is bench/surface_scaling.py's.

Run by hand (never in CI); the process pins itself to one processor (the
first of the affinity mask, or --cpu N) before the module or gmsh loads:
    .venv/bin/python bench/grid_quality.py [--cpu N] [target ...]
gmsh is skipped when not installed (pip install gmsh).
"""
import math
import os
import sys

import measure_extra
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
    st, xyz, quads, tris = quad_meshes.measure_ours(r, op, loops, h)
    return st, measures(xyz, quads, tris)


def run_gmsh(loops, h):
    st, xyz, quads, tris = quad_meshes.measure_gmsh(loops, h, keep_boundary=False)
    return st, measures(xyz, quads, tris)


def main():
    args = measure_extra.argv_without_cpu()
    targets = [float(x) for x in args] or [1e4, 1e5]
    print(timing.machine("gmsh"))
    print(f"one thread, pinned to processor {_CPU}; processor time min of 3 calls of the whole path; "
          f"{timing.load_line()}", flush=True)
    domains = {"gear": (gear_loops, GEAR_AREA), "disc": (disc_loops, math.pi * 16),
               "plate_with_holes": (plate_loops, 12 * 6 - math.pi * (1.5**2 + 1 + 0.36))}
    print("domain            target  tool           cells   tris  quad_min°  tri_min°  jac_min  jac_mean  "
          "quads<10°|>170°  tris<15°  cpu[s]  +MiB")
    tools = ["grid_surface", "grid_surface2"] + (["gmsh"] if gmsh else [])
    for name, (make, area) in domains.items():
        for target in targets:
            h = math.sqrt(area / target)
            loops = make(h)
            for tool in tools:
                try:
                    st, q = run_gmsh(loops, h) if tool == "gmsh" else run_ours(tool, loops, h)
                except Exception as e:  # a refusal is reported, not hidden
                    print(f"{name:17s} {target:7.0e} {tool:13s} refused: {str(e)[:90]}", flush=True)
                    continue
                print(f"{name:17s} {target:7.0e} {tool:13s} {q['cells']:7d} {q['tris']:6d} {q['qmin']:9.2f} "
                      f"{q['tmin']:9.2f} {q['jmin']:8.3f} {q['jmean']:9.3f} {q['qbad']:16d} {q['tbad']:9d} "
                      f"{st.cpu_min:7.3f} {st.rise / 2**20:5.0f}", flush=True)
    print(f"at the end: {timing.load_line()}")


if __name__ == "__main__":
    main()
