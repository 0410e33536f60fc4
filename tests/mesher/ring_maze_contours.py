"""Rings and mazes for the planar mesher tests and the fuzz harness: a
ring narrower than the size, whose rows from outline and hole overrun each
other, and corridors one segment wide, which no row fits."""
import math


def circle(cx, cy, rad, n, ccw=True, phase=0.0):
    pts = [(cx + rad * math.cos(phase + 2 * math.pi * k / n), cy + rad * math.sin(phase + 2 * math.pi * k / n))
           for k in range(n)]
    return pts if ccw else pts[::-1]


def annulus(outer, inner, ratio, phase=0.0, offset=0.0):
    """A circle of radius 1 cut into `outer` segments round a clockwise
    hole of radius `ratio` cut into `inner`, its centre moved by `offset`
    along x and its first node turned by `phase`."""
    return [circle(0, 0, 1.0, outer), circle(offset, 0, ratio, inner, ccw=False, phase=phase)]


def ring(rng):
    """A ring of any radius ratio (0.05-0.96) and segment counts (8-96
    outside, a quarter to twice that inside), the hole off centre by up to
    half the ring's width and turned at random."""
    outer = rng.choice([8, 12, 16, 24, 32, 48, 64, 96])
    # The ratio is taken of the outline's inscribed circle, so that the
    # hole stays clear of a coarse outline's sides.
    inscribed = math.cos(math.pi / outer)
    ratio = inscribed * rng.choice([0.05, 0.2, 0.4, 0.6, 0.7, 0.8, 0.85, 0.9, 0.93, 0.96])
    inner = max(3, int(outer * rng.choice([0.25, 0.5, 0.75, 1.0, 1.5, 2.0])))
    offset = rng.uniform(0, 0.5) * (inscribed - ratio)
    return annulus(outer, inner, ratio, rng.uniform(0, 2 * math.pi), offset)


def maze(rng, k=10):
    """The outline of a maze of corridors one unit wide on the integer
    grid, every segment of unit length: the cells of a random spanning
    tree of a k x k grid of rooms (room (i, j) is the unit square at
    (2i, 2j), a passage the square between two rooms). No two squares of
    it touch at a corner alone, so the outline is a simple polygon of 4k²
    segments, counter-clockwise."""
    cells = {(0, 0)}
    seen = {(0, 0)}
    stack = [(0, 0)]
    while stack:
        x, y = stack[-1]
        nb = [(x + dx, y + dy) for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1))
              if 0 <= x + dx < k and 0 <= y + dy < k and (x + dx, y + dy) not in seen]
        if not nb:
            stack.pop()
            continue
        nx, ny = rng.choice(nb)
        seen.add((nx, ny))
        stack.append((nx, ny))
        cells.add((2 * nx, 2 * ny))
        cells.add((x + nx, y + ny))
    # Each square's sides counter-clockwise; those not shared are the outline.
    after = {}
    for cx, cy in cells:
        for a, b, beyond in (((cx, cy), (cx + 1, cy), (cx, cy - 1)), ((cx + 1, cy), (cx + 1, cy + 1), (cx + 1, cy)),
                             ((cx + 1, cy + 1), (cx, cy + 1), (cx, cy + 1)), ((cx, cy + 1), (cx, cy), (cx - 1, cy))):
            if beyond not in cells:
                after[a] = b
    start = min(after)
    loop = [start]
    p = after[start]
    while p != start:
        loop.append(p)
        p = after[p]
    return [[(float(x), float(y)) for x, y in loop]]
