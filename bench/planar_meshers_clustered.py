"""The pavers on 20,000-vertex polygons whose vertices come in clusters of
tiny steps (1e-7 to 1e-5 of an ordinary step) between ordinary ones,
r = 1 + a sin(k t), at a size of about 0.0056 (about 10^5 cells): each
call's processor seconds (the module's threads included) and outcome next
to triangulate_surface's (TRI3) at the same size, as a ratio. Every call
must answer, with a mesh or a refusal, within 60 processor seconds on a
machine where triangulate_surface meshes the wavy 10^4-vertex polygon of
planar_meshers_wavy.py at its default size in 25 s: the last line prints
that reference and each call's time scaled to such a machine.

Run by hand (never in CI), pinned to one core:
    taskset -c 0 .venv/bin/python bench/planar_meshers_clustered.py [seed ...]
"""
import math
import random
import sys

import _rororide as r
from planar_meshers_wavy import contour, wavy
from timing import mesher_call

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
    seeds = [int(s) for s in sys.argv[1:]] or [0, 1]
    base, _, _ = mesher_call(lambda: r.triangulate_surface(contour(wavy()), "TRI3"))
    scale = 25.0 / base
    print(f"triangulate_surface on the wavy 10^4-vertex polygon: {base:.1f} s here "
          f"(times scaled by {scale:.2f} to the 25 s machine)")
    print(f"{'seed':>4s} {'mesher':28s} {'outcome':>8s} {'cells':>8s} {'time[s]':>8s} {'ratio':>6s} {'scaled':>7s}")
    for seed in seeds:
        points = clustered(seed)
        ref = None
        for name in [REFERENCE] + [n for n in CALLS if n != REFERENCE]:
            t, out, _ = mesher_call(lambda: CALLS[name](contour(points)))
            if name == REFERENCE:
                ref = t
            outcome = "refused" if out is None else "meshed"
            cells = 0 if out is None else out.cell_count()
            print(f"{seed:4d} {name:28s} {outcome:>8s} {cells:8d} {t:8.2f} {t / ref:6.2f} {t * scale:7.1f}", flush=True)


if __name__ == "__main__":
    main()
