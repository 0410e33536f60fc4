"""Gear outlines for the planar mesher tests and the fuzz harness: flanks
cut into runs of contour nodes straight to a fraction of a degree at the
roots, where needle triangles used to appear."""
import math


def circle(cx, cy, rad, n, ccw):
    pts = [(cx + rad * math.cos(2 * math.pi * k / n), cy + rad * math.sin(2 * math.pi * k / n)) for k in range(n)]
    return pts if ccw else pts[::-1]


def gear(rng):
    """A gear of 20 to 150 teeth (trapezoidal profile, each flank cut into
    1 to 4 segments), a bore and up to 8 round lightening holes; the outline
    counter-clockwise, the holes clockwise."""
    z = rng.randint(20, 150)
    h = rng.uniform(0.04, 0.15)
    per = rng.randint(1, 4)
    out = []
    for t in range(z):
        a0, p = 2 * math.pi * t / z, 2 * math.pi / z
        prof = [(0.0, 1.0), (0.25, 1.0), (0.35, 1 + h), (0.65, 1 + h), (0.75, 1.0)]
        for (f0, r0), (f1, r1) in zip(prof, prof[1:] + [(1.0, 1.0)]):
            for k in range(per):
                f, rr = f0 + (f1 - f0) * k / per, r0 + (r1 - r0) * k / per
                out.append((rr * math.cos(a0 + f * p), rr * math.sin(a0 + f * p)))
    loops = [out, circle(0, 0, rng.uniform(0.15, 0.25), rng.randint(12, 48), False)]
    k = rng.randint(0, 8)
    for i in range(k):
        a = 2 * math.pi * i / max(k, 1)
        rmax = min(0.22, 0.8 * math.sin(math.pi / k) * 0.65) if k > 1 else 0.22
        loops.append(circle(0.65 * math.cos(a), 0.65 * math.sin(a), rng.uniform(0.3 * rmax, rmax),
                            rng.randint(8, 32), False))
    return loops
