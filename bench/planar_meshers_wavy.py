"""The planar meshers on one long wavy polygon (10,000 vertices,
r = 1 + 0.066 sin(41 t) plus noise of 1e-4: area 3.15, contour spacing
0.0013, about 1.9·10^6 cells at that size), at the default size and at
0.005 and 0.0026: each call's processor seconds (the module's threads
included), its outcome and cell count, next to triangulate_surface's
(TRI3) at the same size, as a ratio. A mesher must answer, with a mesh or
a refusal, well within a minute on such a contour.

Run by hand (never in CI), pinned to one core; optionally on a contour
file of the same kind (JSON with "loops": [[[x, y], ...]]):
    taskset -c 0 .venv/bin/python bench/planar_meshers_wavy.py [polygon.json]
"""
import json
import math
import random
import sys

import _rororide as r
from timing import mesher_call

SIZES = (None, 0.005, 0.0026)
CALLS = {
    "pave_surface": lambda m, **k: r.pave_surface(m, "QUA4", relax="free", **k),
    "grid_surface": lambda m, **k: r.grid_surface(m, "QUA4", relax="free", **k),
    "grid_surface2": lambda m, **k: r.grid_surface2(m, "QUA4", relax="free", **k),
    "triangulate_surface QUA4": lambda m, **k: r.triangulate_surface(m, "QUA4", **k),
    "triangulate_surface TRI3": lambda m, **k: r.triangulate_surface(m, "TRI3", **k),
}
REFERENCE = "triangulate_surface TRI3"


def wavy(n=10000, a=0.066, k=41, seed=3):
    rng = random.Random(seed)
    out = []
    for i in range(n):
        t = 2 * math.pi * i / n
        rr = 1 + a * math.sin(k * t) + rng.uniform(-1e-4, 1e-4)
        out.append((rr * math.cos(t), rr * math.sin(t)))
    return out


def contour(points):
    c = r.Coords(2)
    ids = [c.add_node(list(p)) for p in points]
    m = r.Mesh(c, "SEG2")
    for i in range(len(ids)):
        m[0].add_cell([ids[i], ids[(i + 1) % len(ids)]])
    return m


def timed(call, points, size):
    """(outcome, cells, processor seconds) of one call on a fresh contour."""
    m = contour(points)
    kw = {} if size is None else {"size": size}
    t, out, refusal = mesher_call(lambda: call(m, **kw))
    return ("refused", 0, t) if out is None else ("meshed", out.cell_count(), t)


def main():
    points = json.load(open(sys.argv[1]))["loops"][0] if len(sys.argv) > 1 else wavy()
    print(f"{len(points)}-vertex wavy polygon; processor seconds, and the ratio to {REFERENCE}")
    print(f"{'mesher':26s} {'size':>8s} {'outcome':>8s} {'cells':>9s} {'time[s]':>8s} {'ratio':>6s}")
    for size in SIZES:
        ref = timed(CALLS[REFERENCE], points, size)
        for name, call in CALLS.items():
            outcome, cells, t = ref if name == REFERENCE else timed(call, points, size)
            label = "default" if size is None else f"{size:g}"
            print(f"{name:26s} {label:>8s} {outcome:>8s} {cells:9d} {t:8.2f} {t / ref[2]:6.2f}", flush=True)


if __name__ == "__main__":
    main()
