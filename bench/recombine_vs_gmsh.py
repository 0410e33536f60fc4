"""triangulate_surface's quad-dominant meshing (QUA4: Delaunay triangles
paired into quadrangles, then smoothed) against gmsh's recombination
(Frontal-Delaunay for quads, Mesh.RecombineAll) on the gear of
examples/gear_meshing.py, both with exactly the same boundary nodes.

Reported side by side at three sizes: time (processor seconds, min and
median of 3 calls, of the whole path from the point loops to the mesh's
arrays: ours the contour, `triangulate_surface` and `to_arrays`; gmsh the
geometry, `generate`, the nodes and elements), the memory a call adds
(the rise of the resident peak), quadrangle and triangle
counts, the share of quadrangles with a corner outside 45-135 degrees,
the range of the quadrangles' corner angles and the smallest triangle
angle. The meshes differ in kind (gmsh recombines nearly every triangle,
triangulate_surface leaves the ones without a partner as triangles), so
the triangle share is part of the comparison.

Run by hand (never in CI); the process pins itself to one processor (the
first of the affinity mask, or --cpu N) before the module or gmsh loads, so
that both sides run one thread:
    pip install gmsh                # into .venv only
    .venv/bin/python bench/recombine_vs_gmsh.py [--cpu N]
"""
import os
import sys

import timing

_CPU = sys.argv[sys.argv.index("--cpu") + 1] if "--cpu" in sys.argv else str(sorted(os.sched_getaffinity(0))[0])
timing.pin(_CPU)  # before the module loads: its pool sizes itself from the mask
os.environ.update(timing.threads_env(1))

import numpy as np  # noqa: E402

import _rororide as r  # noqa: E402
import quad_meshes  # noqa: E402
from paving_vs_gmsh import gear  # noqa: E402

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
    st, xyz, quads, tris = quad_meshes.measure_ours(r, "triangulate_surface", loops, h)
    return st, summary(xyz[:, :2], quads, tris)


def run_gmsh(loops, h):
    st, xyz, quads, tris = quad_meshes.measure_gmsh(loops, h, keep_boundary=True)
    return st, summary(xyz[:, :2], quads, tris)


def main():
    print(timing.machine("gmsh"))
    print(f"one thread each, pinned to processor {_CPU}; processor seconds min/median of 3 calls of the whole path "
          f"(point loops to mesh arrays); {timing.load_line()}")
    print("size  tool      cpu min  median   +MiB    quads    tris  out45-135%  quad angles  tri_min")
    for h in SIZES:
        loops = gear(h)
        for tool, run in (("rororide", run_rororide), ("gmsh", run_gmsh)):
            st, text = run(loops, h)
            print(f"{h:4.2f}  {tool:9s} {st.cpu_min:7.3f} {st.cpu_median:7.3f} {st.rise / 2**20:6.0f} {text}", flush=True)
    print(f"at the end: {timing.load_line()}")


if __name__ == "__main__":
    main()
