"""Contours whose loops all have an even number of segments, for the
all-quadrangle tests and the fuzz harness: plates with stadium slots and
stars with round holes (the outline counter-clockwise, holes clockwise)."""
import math

from ring_maze_contours import circle


def polygon(corners, cuts):
    """A closed polygon through the corners, side k cut into cuts[k] equal
    segments."""
    pts = []
    for k, (a, b) in enumerate(zip(corners, corners[1:] + corners[:1])):
        pts += [(a[0] + j / cuts[k] * (b[0] - a[0]), a[1] + j / cuts[k] * (b[1] - a[1])) for j in range(cuts[k])]
    return pts


def stadium(cx, cy, length, rad, turn, n_arc, n_side):
    """A clockwise slot: two half circles of n_arc segments joined by
    straight sides of n_side, its axis turned by `turn`."""
    c, s = math.cos(turn), math.sin(turn)
    pts = []
    for k in range(n_arc):
        a = -math.pi / 2 + math.pi * k / n_arc
        pts.append((length / 2 + rad * math.cos(a), rad * math.sin(a)))
    pts += [(length / 2 - length * k / n_side, rad) for k in range(n_side)]
    for k in range(n_arc):
        a = math.pi / 2 + math.pi * k / n_arc
        pts.append((-length / 2 + rad * math.cos(a), rad * math.sin(a)))
    pts += [(-length / 2 + length * k / n_side, -rad) for k in range(n_side)]
    return [(cx + c * x - s * y, cy + s * x + c * y) for x, y in reversed(pts)]


def slot_plate(rng):
    """A plate of 8-10 x 2-3.2 with one to three stadium slots at random
    angles, every loop even."""
    while True:
        w, h = rng.uniform(8, 10), rng.uniform(2, 3.2)
        nx, ny = rng.randint(5, 16), rng.randint(2, 6)
        loops = [polygon([(0, 0), (w, 0), (w, h), (0, h)], (nx, ny, nx, ny))]
        k = rng.randint(1, 3)
        for i in range(k):
            cx, cy = w * (i + 0.5) / k + rng.uniform(-0.3, 0.3), h / 2 + rng.uniform(-0.2, 0.2)
            rad, turn = rng.uniform(0.1, 0.3), rng.uniform(0, math.pi)
            room = min(w / k / 2 - 0.1, 0.5 * h / max(abs(math.sin(turn)), 1e-9) - rad - 0.15)
            length = rng.uniform(0.2, 1.0) * max(2 * room - 2 * rad, 0.1)
            loops.append(stadium(cx, cy, length, rad, turn, rng.randint(2, 6), rng.randint(1, 5)))
        if all(len(loop) % 2 == 0 for loop in loops):
            return loops


def star_round_holes(rng):
    """A star of 2p = 8-24 vertices with one round hole of 6-20 segments
    or two of 6-16."""
    p, rin, ph = rng.randint(4, 12), rng.uniform(0.45, 0.8), rng.uniform(0, 1)
    loops = [[((1 if k % 2 == 0 else rin) * math.cos(ph + math.pi * k / p),
               (1 if k % 2 == 0 else rin) * math.sin(ph + math.pi * k / p)) for k in range(2 * p)]]
    if rng.random() < 0.5:
        loops.append(circle(rng.uniform(-0.05, 0.05), rng.uniform(-0.05, 0.05), rng.uniform(0.1, 0.35) * rin,
                            2 * rng.randint(3, 10), ccw=False))
    else:
        loops += [circle(sign * 0.24 * rin, 0, rng.uniform(0.08, 0.18) * rin, 2 * rng.randint(3, 8), ccw=False)
                  for sign in (1, -1)]
    return loops
