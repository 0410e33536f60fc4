"""The pavers against triangulate_surface(…, "QUA4") on contours where they
end with the triangulation's own mesh, and on contours of the same
families where their paving is kept.

A paver falls back on the triangulation paired into quadrangles when no
front relaxation converges, and replaces a paving with triangles that is
worse shaped than that triangulation. Either way the call's time is the
paving it tried plus the triangulation, but where the contour is mostly
narrower than the size (the spiky star below): there the triangulation
is made first and stands without a front tried. A paving that trails the
triangulation by clear margins before its re-paving (the 12-gon below)
stops there, without that costliest step of its finish. This prints, per contour and
paver, the paver's processor time, triangulate_surface's, their ratio,
and whether the paver returned the triangulation's mesh ("fallback") or
its own paving ("kept"), so that the fallback's cost can be read against
what the same paver costs where its paving stands.

Contours: a star of 308 spikes narrower than the size round a hole of
365 segments; a 12-gon with a hole 1e-4 from its outline and a second
hole; an elliptical ring of 30 and 10 segments; gears of the mesher
tests' family (seeds 3 and 7: every front relaxation and the last try
with thinning rows stop at their bound, then the fill; seed 8: no
relaxation converges and the last try paves it, 28,825 cells with 0.3 %
triangles against the fill's 59,705 and 18 %, in 1.7 s against 0.9 s;
seeds 0, 1, 4: kept pavings); stars with round holes of the same family
(kept). The last try costs a call that ends in the fill about a quarter
more (seeds 3 and 7: 0.106 -> 0.134 s, 0.44 -> 0.55 s).

Run by hand (never in CI), pinned to one processor:
    .venv/bin/python bench/paver_fallback.py [--cpu N] [--runs K]
"""
import math
import os
import random
import sys

import timing

_cpu = sys.argv[sys.argv.index("--cpu") + 1] if "--cpu" in sys.argv else str(sorted(os.sched_getaffinity(0))[0])
RUNS = int(sys.argv[sys.argv.index("--runs") + 1]) if "--runs" in sys.argv else 5
timing.pin(_cpu)
os.environ.update(timing.threads_env(1))

import numpy as np

import _rororide as r
from contours import contour_mesh

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "mesher"))
import even_loop_contours  # noqa: E402
import gear_contours  # noqa: E402


def ngon(cx, cy, rad, n, ccw=True, phase=0.0):
    pts = [(cx + rad * math.cos(phase + 2 * math.pi * k / n), cy + rad * math.sin(phase + 2 * math.pi * k / n))
           for k in range(n)]
    return pts if ccw else pts[::-1]


def spiky_star():
    outer = [(rr * math.cos(2 * math.pi * k / 616), rr * math.sin(2 * math.pi * k / 616))
             for k in range(616) for rr in [1.0 if k % 2 == 0 else 0.68]]
    return [outer, ngon(0, 0, 0.3, 365, ccw=False)]


def near_touching():
    # A 12-gon of radius 1; a 12-gon hole of radius 0.2 whose corner comes
    # within 1e-4 of the middle of the outline's first side; a 7-gon hole.
    inner = math.cos(math.pi / 12)
    d = inner - 1e-4 - 0.2
    a = math.pi / 12
    hole = ngon(d * math.cos(a), d * math.sin(a), 0.2, 12, ccw=False, phase=a)
    return [ngon(0, 0, 1.0, 12), hole, ngon(-0.4, -0.3, 0.11, 7, ccw=False)]


def elliptical_ring():
    outer = [(math.cos(2 * math.pi * k / 30), 0.707 * math.sin(2 * math.pi * k / 30)) for k in range(30)]
    hole = [(0.9 * math.cos(2 * math.pi * k / 10), 0.9 * 0.707 * math.sin(2 * math.pi * k / 10)) for k in range(10)]
    return [outer, hole[::-1]]


def arrays(mesh):
    a = r.to_arrays({"m": mesh})
    return np.asarray(a["node_coords"]), [(et, np.asarray(c)) for et, c, _, _ in a["blocks"]]


def same_mesh(m1, m2):
    x1, b1 = arrays(m1)
    x2, b2 = arrays(m2)
    if x1.shape != x2.shape or not np.array_equal(x1, x2) or len(b1) != len(b2):
        return False
    return all(e1 == e2 and np.array_equal(c1, c2) for (e1, c1), (e2, c2) in zip(b1, b2))


def best_call(call):
    t = math.inf
    out = None
    for _ in range(RUNS):
        out = None
        dt, out, refusal = timing.mesher_call(call)
        if refusal is not None:
            return dt, None
        t = min(t, dt)
    return t, out


CASES = [("spiky star, 308 spikes, hole of 365", spiky_star()),
         ("12-gon, hole 1e-4 from it, second hole", near_touching()),
         ("elliptical ring, 30 and 10 segments", elliptical_ring())]
for seed in (3, 7, 8, 0, 1, 4):
    CASES.append((f"gear of the test family, seed {seed}", gear_contours.gear(random.Random(seed))))
for seed in (1, 3, 7):
    CASES.append((f"star with round holes, seed {seed}", even_loop_contours.star_round_holes(random.Random(seed))))

print(timing.machine())
print(f"processor seconds, min of {RUNS} calls each, pinned to processor {_cpu}")
print(f"{'contour':42s} {'paver':14s} {'paver s':>9s} {'triangulate s':>14s} {'ratio':>6s}  result")
ratios = {"fallback": [], "kept": []}
for name, loops in CASES:
    contour = contour_mesh(r, loops)
    t_tri, tri = best_call(lambda: r.triangulate_surface(contour, "QUA4"))
    for paver in ("pave_surface", "grid_surface", "grid_surface2"):
        t, m = best_call(lambda: getattr(r, paver)(contour, "QUA4"))
        if m is None:
            result = "refused"
        else:
            result = "fallback" if tri is not None and same_mesh(m, tri) else "kept"
        print(f"{name:42s} {paver:14s} {t:9.4f} {t_tri:14.4f} {t / t_tri:6.1f}  {result}", flush=True)
        if result in ratios:
            ratios[result].append(t / t_tri)
for result, values in ratios.items():
    if values:
        print(f"{result}: {len(values)} calls, ratio to triangulate_surface {min(values):.1f} to {max(values):.1f}"
              f" (median {float(np.median(values)):.1f})")
