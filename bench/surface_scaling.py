"""How the cost of grid_surface, grid_surface2 and merge_triangles grows
with the mesh, from about 10^3 to 10^6 cells.

Each operation is timed at four sizes a decade apart (best of REPEAT
calls); the exponent k of time ~ cells^k is printed for each decade and as
the least-squares slope over all four (an n log n cost shows as a little
above 1 per decade). No peer runs here: the number is the growth, not a
speed against another program.

Domains (h chosen from the target cell count and the area):
- "rect": a 12 x 6 plate with a rectangular 3 x 2 hole, every side
  discretised at h: the grid core reaches the contour almost everywhere,
  so this shows the grid core's own growth;
- "round": the same plate with a round hole of radius 1.5: the band
  between the core and the circle is paved by the advancing front, so this
  shows the growth of core and front together.
merge_triangles runs on the TRI3 mesh triangulate_surface gives of
"round" at the same cell count (its time alone).

Each size is timed in processor seconds, min and median of 3 calls of the
mesher alone on the same contour (the exponents use the minima), with the
memory each call adds (the rise of the resident peak).

Run by hand (never in CI); the process pins itself to one processor (the
first of the affinity mask, or --cpu N) before the module loads:
    .venv/bin/python bench/surface_scaling.py [--cpu N] [max_cells] [op ...]
"""
import math
import os
import sys

import measure_extra
import timing

_CPU = sys.argv[sys.argv.index("--cpu") + 1] if "--cpu" in sys.argv else str(sorted(os.sched_getaffinity(0))[0])
timing.pin(_CPU)  # before the module loads: its pool sizes itself from the mask
os.environ.update(timing.threads_env(1))

import numpy as np  # noqa: E402

import _rororide as r  # noqa: E402
from contours import circle, contour_mesh, polyline  # noqa: E402

REPEAT = 3
SIZES = (1e3, 1e4, 1e5, 1e6)
# A call taking longer than this is run once and the larger sizes of its
# series are skipped (reported as not measured).
SLOW = 300.0


def rect(h):
    return [polyline([(0, 0), (12, 0), (12, 6), (0, 6)], h), polyline([(5, 2), (5, 4), (8, 4), (8, 2)], h)], 72 - 6


def round_hole(h):
    return [polyline([(0, 0), (12, 0), (12, 6), (0, 6)], h), circle(3, 3, 1.5, h, True)], 72 - math.pi * 1.5**2


DOMAINS = {"rect": rect, "round": round_hole}


def cells_of(mesh):
    a = r.to_arrays({"m": mesh})
    return sum(len(np.asarray(b[1])) // {"QUA4": 4, "TRI3": 3}[str(b[0])] for b in a["blocks"])


def timed(f):
    """(Stats of REPEAT calls of f, the last result)."""
    st = timing.measure(f, REPEAT)
    return st, st.result


def series(op, domain, max_cells):
    points = []
    for target in SIZES:
        if target > max_cells:
            break
        _, area = DOMAINS[domain](1.0)
        h = math.sqrt(area / target)
        loops, _ = DOMAINS[domain](h)
        contour = contour_mesh(r, loops)
        if op == "merge_triangles":
            # Refinement to a longest side s gives about 2.1·4·area/(√3 s²)
            # triangles: s is chosen for `target` of them.
            s = math.sqrt(2.1 * 4 * area / (target * math.sqrt(3)))
            tri = r.triangulate_surface(contour_mesh(r, DOMAINS[domain](s)[0]), "TRI3", size=s)
            t, out = timed(lambda: r.merge_triangles(tri))
            n = cells_of(tri)
        else:
            t, out = timed(lambda: getattr(r, op)(contour, "QUA4", size=h))
            n = cells_of(out)
        points.append((n, t.cpu_min))
        print(f"{op:16s} {domain:6s} {n:9d} cells {t.text()}", flush=True)
        if t.cpu_min > SLOW:
            print(f"{op:16s} {domain:6s} larger sizes skipped (over {SLOW:.0f} s)", flush=True)
            break
    return points


def exponents(points):
    n = np.array([p[0] for p in points], dtype=float)
    t = np.array([p[1] for p in points], dtype=float)
    per_decade = [math.log(t[k + 1] / t[k]) / math.log(n[k + 1] / n[k]) for k in range(len(n) - 1)]
    slope = float(np.polyfit(np.log(n), np.log(t), 1)[0]) if len(n) >= 2 else float("nan")
    return per_decade, slope


def main():
    args = measure_extra.argv_without_cpu()
    max_cells = float(args[0]) if args else 1.2e6
    ops = args[1:] or ["grid_surface", "grid_surface2", "merge_triangles"]
    print(timing.machine())
    print(f"one thread, pinned to processor {_CPU}; processor time min/median of {REPEAT} calls; {timing.load_line()}",
          flush=True)
    summary = []
    for op in ops:
        for domain in (("round",) if op == "merge_triangles" else ("rect", "round")):
            pts = series(op, domain, max_cells)
            if len(pts) >= 2:
                per, slope = exponents(pts)
                summary.append((op, domain, per, slope, pts[-1][0]))
    print("\noperation        domain  exponent per decade           fit   (up to cells)")
    for op, domain, per, slope, top in summary:
        print(f"{op:16s} {domain:6s}  {' '.join(f'{e:5.2f}' for e in per):28s} {slope:5.2f}   ({top})")
    print(f"at the end: {timing.load_line()}")


if __name__ == "__main__":
    main()
