"""How often all_quad=True meshes plain shapes with every loop even, and
what it costs against the same call without it (the peer), over two
generated families:

- stars: a star of 5-24 tips (notches at 0.4-0.9, all alike half the
  time) round a star hole of 3-8 tips inside its notches (tests'
  star_with_star_hole, seeds 0..199);
- rings: an ellipse outline of 100 to NMAX segments round an elliptic hole
  of 1/6 to 1/2 as many (both even, ratio 0.2-0.85, off centre), seeds
  100..129.

Only contours the plain call meshes, and where no hole node sees an
outline segment under more than 160 degrees (no gap thinner than the
segments), count. Prints each refusal, then per mesher the share meshed
with quadrangles only and the largest processor time of an all_quad call
and of a plain one.

Run by hand (never in CI; the rings of thousands of segments take up to a
minute each):
    .venv/bin/python bench/all_quad_families.py [stars|rings] [NMAX] [mesher,...]
"""
import math
import os
import random
import sys
import time

import _rororide as r
from contours import contour_mesh

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "mesher"))
from test_all_quad_stars_and_rings import star_with_star_hole  # noqa: E402


def ring(seed, nmax):
    rng = random.Random(seed)
    n_out = 2 * rng.randint(50, nmax // 2)
    n_in = 2 * rng.randint(max(4, n_out // 6), max(5, n_out // 2))
    b = rng.uniform(0.6, 1.0)
    rho = rng.uniform(0.2, 0.85)
    ha, hb = rho * b, rho * b * rng.uniform(0.6, 1.0)
    off = rng.uniform(-0.05, 0.05) * b
    outer = [(math.cos(2 * math.pi * i / n_out), b * math.sin(2 * math.pi * i / n_out)) for i in range(n_out)]
    hole = [(off + ha * math.cos(-2 * math.pi * i / n_in), hb * math.sin(-2 * math.pi * i / n_in))
            for i in range(n_in)]
    return outer, hole


def widest_view(loops):
    """The widest angle under which a hole node sees an outline segment."""
    outer, hole = loops[0], loops[1]
    widest = 0.0
    for p in hole:
        for a, b in zip(outer, outer[1:] + outer[:1]):
            u = (a[0] - p[0], a[1] - p[1])
            v = (b[0] - p[0], b[1] - p[1])
            widest = max(widest, math.degrees(math.atan2(abs(u[0] * v[1] - u[1] * v[0]), u[0] * v[0] + u[1] * v[1])))
    return widest


def timed(fn, loops, **kw):
    t = time.process_time()
    try:
        mesh = fn(contour_mesh(r, loops), "QUA4", **kw)
        return mesh, None, time.process_time() - t
    except RuntimeError as e:
        return None, str(e), time.process_time() - t


def main():
    family = sys.argv[1] if len(sys.argv) > 1 else "stars"
    nmax = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
    meshers = (sys.argv[3] if len(sys.argv) > 3 else "pave_surface,grid_surface,grid_surface2").split(",")
    seeds = range(200) if family == "stars" else range(100, 130)
    make = star_with_star_hole if family == "stars" else (lambda s: ring(s, nmax))
    for name in meshers:
        fn = getattr(r, name)
        counted = meshed = 0
        slowest = slowest_plain = 0.0
        for seed in seeds:
            loops = make(seed)
            if widest_view(loops) > 160:
                continue
            plain, refused, t_plain = timed(fn, loops)
            if refused:
                continue
            counted += 1
            mesh, refused, t = timed(fn, loops, all_quad=True)
            slowest, slowest_plain = max(slowest, t), max(slowest_plain, t_plain)
            if mesh is not None and mesh.element_types() == ["QUA4"]:
                meshed += 1
            else:
                print(f"  {name} seed {seed} ({[len(l) for l in loops]} segments): {refused}", flush=True)
        print(f"{name} {family}: {meshed}/{counted} meshed with quadrangles only ({100 * meshed / max(counted, 1):.1f} %), "
              f"slowest all_quad call {slowest:.1f} s, slowest plain call {slowest_plain:.1f} s", flush=True)


if __name__ == "__main__":
    main()
