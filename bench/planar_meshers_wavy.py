"""The planar meshers on one long wavy polygon (10,000 vertices,
r = 1 + 0.066 sin(41 t) plus noise of 1e-4: area 3.15, contour spacing
0.0013, about 1.9·10^6 cells at that size), at the default size and at
0.005 and 0.0026: each call's processor seconds (the module's threads
included; min and median of --runs calls, at least 3, each on a fresh
contour built inside the timing, with the memory a call adds), its outcome
and cell count, next to triangulate_surface's (TRI3) at the same size, as
a ratio of the minima. A mesher must answer, with a mesh or a refusal,
well within a minute on such a contour.

Run by hand (never in CI); the process pins itself to one processor (the
first of the affinity mask, or --cpu N) before the module loads;
optionally on a contour file of the same kind (JSON with "loops":
[[[x, y], ...]]):
    .venv/bin/python bench/planar_meshers_wavy.py [--cpu N] [--runs R] [polygon.json]
"""
import json
import math
import random

import measure_extra
import timing

if __name__ == "__main__":
    _CPU = measure_extra.pin_from_argv()  # before the module loads: its pool sizes itself from the mask

import _rororide as r  # noqa: E402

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


def timed(call, points, size, runs=3):
    """(outcome, cells, Stats) of `runs` calls, each on a fresh contour."""
    kw = {} if size is None else {"size": size}
    st = measure_extra.measure_mesher(lambda: call(contour(points), **kw), runs)
    out = st.result
    return ("refused", 0, st) if isinstance(out, str) else ("meshed", out.cell_count(), st)


def main():
    args, runs = measure_extra.argv_and_runs()
    points = json.load(open(args[0]))["loops"][0] if args else wavy()
    print(timing.machine())
    print(f"{len(points)}-vertex wavy polygon; pinned to processor {_CPU}; processor seconds min/median of {runs} "
          f"calls, and the ratio of the minima to {REFERENCE}; {timing.load_line()}", flush=True)
    print(f"{'mesher':26s} {'size':>8s} {'outcome':>8s} {'cells':>9s} {'cpu min':>8s} {'median':>7s} {'+MiB':>5s} "
          f"{'ratio':>6s}")
    for size in SIZES:
        ref = timed(CALLS[REFERENCE], points, size, runs)
        for name, call in CALLS.items():
            outcome, cells, st = ref if name == REFERENCE else timed(call, points, size, runs)
            label = "default" if size is None else f"{size:g}"
            print(f"{name:26s} {label:>8s} {outcome:>8s} {cells:9d} {st.cpu_min:8.2f} {st.cpu_median:7.2f} "
                  f"{st.rise / 2**20:5.0f} {st.cpu_min / ref[2].cpu_min:6.2f}", flush=True)
    print(f"at the end: {timing.load_line()}")


if __name__ == "__main__":
    main()
