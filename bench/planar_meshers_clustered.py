"""The pavers on 20,000-vertex polygons whose vertices come in clusters of
tiny steps (1e-7 to 1e-5 of an ordinary step) between ordinary ones,
r = 1 + a sin(k t), at a size of about 0.0056 (about 10^5 cells): each
call's processor seconds (the module's threads included; min and median
of --runs calls, at least 3, each on a fresh contour built inside the
timing, with the memory a call adds) and outcome next to
triangulate_surface's (TRI3) at the same size, as a ratio of the minima.
Every call
must answer, with a mesh or a refusal, within 60 processor seconds on a
machine where triangulate_surface meshes the wavy 10^4-vertex polygon of
planar_meshers_wavy.py at its default size in 25 s: the last line prints
that reference and each call's time scaled to such a machine.

Run by hand (never in CI); the process pins itself to one processor (the
first of the affinity mask, or --cpu N) before the module loads:
    .venv/bin/python bench/planar_meshers_clustered.py [--cpu N] [--runs R] [seed ...]
"""
import math
import random

import measure_extra
import timing

_CPU = measure_extra.pin_from_argv()  # before the module loads: its pool sizes itself from the mask

import _rororide as r  # noqa: E402
from planar_meshers_wavy import contour, wavy  # noqa: E402

SIZE = 0.0056
CALLS = {
    "grid_surface": lambda m: r.grid_surface(m, "QUA4", size=SIZE),
    "grid_surface all_quad along": lambda m: r.grid_surface(m, "QUA4", size=SIZE, all_quad=True, relax="along"),
    "grid_surface2 free": lambda m: r.grid_surface2(m, "QUA4", size=SIZE, relax="free"),
    "grid_surface2 all_quad": lambda m: r.grid_surface2(m, "QUA4", size=SIZE, all_quad=True),
    "pave_surface": lambda m: r.pave_surface(m, "QUA4", size=SIZE),
    "triangulate_surface TRI3": lambda m: r.triangulate_surface(m, "TRI3", size=SIZE),
}
REFERENCE = "triangulate_surface TRI3"


def clustered(seed, n=20000):
    """Half the vertices ordinary, half in 40 clusters of tiny steps."""
    rng = random.Random(seed)
    a, k = rng.uniform(0.05, 0.12), rng.randint(3, 40)
    ordinary = n // 2
    clusters = sorted(rng.sample(range(ordinary), 40))
    per = (n - ordinary) // len(clusters)
    steps = []
    for i in range(ordinary):
        steps.append(rng.uniform(0.1, 1.0))
        if clusters and i == clusters[0]:
            clusters.pop(0)
            steps += [10.0 ** rng.uniform(-7, -5) for _ in range(per)]
    total = sum(steps)
    out, t = [], 0.0
    for s in steps:
        rr = 1 + a * math.sin(k * t)
        out.append((rr * math.cos(t), rr * math.sin(t)))
        t += 2 * math.pi * s / total
    return out


def main():
    args, runs = measure_extra.argv_and_runs()
    seeds = [int(s) for s in args] or [0, 1]
    print(timing.machine())
    print(f"pinned to processor {_CPU}; processor seconds min/median of {runs} calls; {timing.load_line()}", flush=True)
    wavy_points = wavy()
    base = measure_extra.measure_mesher(lambda: r.triangulate_surface(contour(wavy_points), "TRI3"), runs).cpu_min
    scale = 25.0 / base
    print(f"triangulate_surface on the wavy 10^4-vertex polygon: {base:.1f} s here "
          f"(times scaled by {scale:.2f} to the 25 s machine)")
    print(f"{'seed':>4s} {'mesher':28s} {'outcome':>8s} {'cells':>8s} {'cpu min':>8s} {'median':>7s} {'+MiB':>5s} "
          f"{'ratio':>6s} {'scaled':>7s}")
    for seed in seeds:
        points = clustered(seed)
        ref = None
        for name in [REFERENCE] + [n for n in CALLS if n != REFERENCE]:
            st = measure_extra.measure_mesher(lambda: CALLS[name](contour(points)), runs)
            t = st.cpu_min
            if name == REFERENCE:
                ref = t
            out = st.result
            outcome = "refused" if isinstance(out, str) else "meshed"
            cells = 0 if isinstance(out, str) else out.cell_count()
            print(f"{seed:4d} {name:28s} {outcome:>8s} {cells:8d} {t:8.2f} {st.cpu_median:7.2f} {st.rise / 2**20:5.0f} "
                  f"{t / ref:6.2f} {t * scale:7.1f}", flush=True)
    print(f"at the end: {timing.load_line()}")


if __name__ == "__main__":
    main()
