"""The pavers' all_quad comparison on a wavy polygon where all_quad cannot
win: 3,000 vertices, r = 1 + 0.066 sin(41 t) plus noise of 1e-4 (the
polygon of planar_meshers_wavy.py with fewer vertices), at the default
size (the mean contour segment, 0.0043: about 1.7·10^5 squares of that
size by area).

grid_surface and grid_surface2 keep a paving with 0.7 % triangles there
and set it against the same call's all_quad paving, whose grid ladder
fails rung after rung before pure paving gives 27 % more cells: the mesh
kept is the same with or without the comparison, and the comparison is
held to a work budget relative to the kept paving's work. pave_surface's
paving there gives way to its all_quad paving (worst scaled Jacobian
0.65 -> 0.70 for 1 % more cells).

Prints, per mesher, the processor seconds (min and median of --runs
calls, each on a fresh contour built inside the timing), the cells and
triangles returned, and the ratio of the minimum to that of the peer in
the same process: the `triangle` package's quality triangulation of the
same polygon (minimum angle 20 degrees, no point added on the boundary,
area bound of the equilateral triangle of side the size), and our own
triangulate_surface TRI3 at the size.

Run by hand (never in CI), pinned to one processor:
    pip install triangle            # into .venv only
    .venv/bin/python bench/paver_comparison_wavy.py [--cpu N] [--runs R]
"""
import math
import sys

import measure_extra
import timing

if __name__ == "__main__":
    _CPU = measure_extra.pin_from_argv()  # before the module loads: its pool sizes itself from the mask

import numpy as np  # noqa: E402

import _rororide as r  # noqa: E402
from planar_meshers_wavy import contour, wavy  # noqa: E402

try:
    import triangle
except ImportError:  # pragma: no cover
    sys.exit("triangle is not installed: pip install triangle")

CALLS = {
    "pave_surface": lambda m: r.pave_surface(m, "QUA4"),
    "grid_surface": lambda m: r.grid_surface(m, "QUA4"),
    "grid_surface2": lambda m: r.grid_surface2(m, "QUA4"),
    "triangulate_surface TRI3": lambda m: r.triangulate_surface(m, "TRI3"),
}


def mean_segment(points):
    p = np.asarray(points)
    return float(np.hypot(*(np.roll(p, -1, axis=0) - p).T).mean())


def peer(points, h):
    """The `triangle` package on the same polygon: 'p' (the polygon), 'q20'
    (smallest angle 20 degrees), 'Y' (no boundary point added), 'a' (the
    area of the equilateral triangle of side h)."""
    n = len(points)
    data = {"vertices": np.asarray(points), "segments": np.array([(i, (i + 1) % n) for i in range(n)])}
    # (Written without an exponent: Triangle reads "a8e-06" as no bound.)
    return triangle.triangulate(data, f"pq20Ya{math.sqrt(3) / 4 * h * h:.15f}")


def counts(mesh):
    tris = sum(len(s) for s in mesh if s.element_type == "TRI3")
    return mesh.cell_count(), tris


def main():
    args, runs = measure_extra.argv_and_runs()
    points = wavy(3000)
    h = mean_segment(points)
    measure_extra.header("triangle", cpus=[_CPU], runs=runs)
    ref = measure_extra.measure_mesher(lambda: peer(points, h), runs)
    print(f"{len(points)}-vertex wavy polygon at the default size {h:.5f}; peer: triangle 'pq20Y' at the area of "
          f"the equilateral triangle of that side, {len(ref.result['triangles'])} triangles, "
          f"{measure_extra.stats_line(ref)}")
    print(f"{'mesher':26s} {'cells':>8s} {'tris':>6s} {'cpu min':>8s} {'median':>7s} {'/triangle':>9s}")
    for name, call in CALLS.items():
        st = measure_extra.measure_mesher(lambda: call(contour(points)), runs)
        cells, tris = counts(st.result) if not isinstance(st.result, str) else (0, 0)
        print(f"{name:26s} {cells:8d} {tris:6d} {st.cpu_min:8.2f} {st.cpu_median:7.2f} "
              f"{st.cpu_min / ref.cpu_min:9.2f}", flush=True)
    print(f"at the end: {timing.load_line()}")


if __name__ == "__main__":
    main()
