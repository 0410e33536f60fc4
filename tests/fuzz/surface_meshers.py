"""Random and near-degenerate planar contours through the surface meshers
and the surface improvers, each call in a child process, every result
checked independently.

    python tests/fuzz/surface_meshers.py --count 10000 --seed 1 [--jobs 4] [--mesher pave,grid,...|all]

Meshers: pave (pave_surface), grid, grid2 (grid_surface, grid_surface2),
tri, quad (triangulate_surface TRI3 and QUA4); improvers: cleanup, merge
(merge_triangles), regularize, each run on a paved or triangulated mesh of
the input.

Contours (--kinds old, the default): star-shaped polygons, jittered
rectilinear staircases, polygons with a doubled or near-doubled corner (a
node 1e-15 to 1e-8 of the size away from its neighbour), edges cut into
collinear runs, star polygons with a tiny hole, thin slivers (aspect 1e-2
to 1e-6); --kinds new: spirals, graded triangles, airfoils, Koch outlines,
nested loops; --kinds big: gears of up to 150 teeth with up to 9 holes,
wavy polygons of 10^4 to 2·10^4 vertices; --kinds rings: rings of any
radius ratio (0.05-0.96) and segment counts, the hole off centre, and mazes
of corridors one unit wide (36 to 400 unit segments). All at scales from 1e-12 to 1e12
and shifted off the origin; for the meshers, half of them are laid
on a tilted plane in 3-D. A worker process takes the inputs one by one;
when it dies on a signal or a call runs longer than the time limit, the
input is recorded and a new worker carries on.

A result is valid when every corner of every cell turns strictly the way
of the contour (exactly, in rational arithmetic, where floating point is
not clear), every edge is used at most once in each direction, the edges
used once are exactly the contour's segments, the area is the contour's,
no edge to a new node is shorter than 1e-9 of its cell's longest edge, and
the contour nodes have not moved, no quadrangle has a corner over 170°,
no triangle one under 1° or over 175° where the contour leaves room for
better (triangle_bound_applies); an improver must also keep its worst
cell at least as good as its input's. A refusal (RuntimeError) is valid
when it adds no node. Prints one line per signal, timeout or invalid
output, then the tally; exits 1 when any of them occurred."""
import argparse
import math
import os
import random
import sys
from fractions import Fraction

import child_pool

# The gear outlines of the planar mesher tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "mesher"))
from gear_contours import gear  # noqa: E402
from ring_maze_contours import maze as unit_maze, ring  # noqa: E402

TIME_LIMIT = 60.0
# A quadrangle with a wider corner is all but a triangle with a node on a
# side (a scaled Jacobian below 0.17): no mesher may return one.
MAX_QUAD_CORNER = 170.0
# A triangle with a corner outside these is a needle or a flat cap: no
# mesher may return one where the contour leaves room for better (see
# triangle_bound_applies).
MIN_TRI_CORNER = 1.0
MAX_TRI_CORNER = 175.0
MESHERS = ["pave", "grid", "grid2", "tri", "quad"]
IMPROVERS = ["cleanup", "merge", "regularize"]


# ---- contours ---------------------------------------------------------------

def star(rng, n=None):
    n = n or rng.randint(3, 40)
    angles = sorted(rng.uniform(0, 2 * math.pi) for _ in range(n))
    if len(set(angles)) < 3:
        angles = [2 * math.pi * k / n for k in range(n)]
    radii = [rng.uniform(0.4, 1.0) for _ in angles]
    return [[(r * math.cos(a), r * math.sin(a)) for r, a in zip(radii, angles)]]


def staircase(rng):
    """A rectilinear outline of a random x-monotone staircase, its nodes
    spaced about evenly and jittered by up to a fifth of the spacing."""
    steps = rng.randint(1, 5)
    h = rng.uniform(0.1, 0.4)
    xs = sorted(rng.uniform(0, 4) for _ in range(steps - 1))
    xs = [0.0] + xs + [4.0]
    ys = [rng.uniform(1, 3) for _ in range(steps)]
    corners = [(0.0, 0.0), (4.0, 0.0)]
    for i in range(steps - 1, -1, -1):
        corners.append((xs[i + 1], ys[i]))
        corners.append((xs[i], ys[i]))
    out = []
    for a, b in zip(corners, corners[1:] + corners[:1]):
        if a == b:
            continue
        n = max(1, round(math.dist(a, b) / h))
        out += [(a[0] + (b[0] - a[0]) * k / n, a[1] + (b[1] - a[1]) * k / n) for k in range(n)]
    j = rng.uniform(0, 0.2) * h
    out = [(x + rng.uniform(-j, j), y + rng.uniform(-j, j)) for x, y in out]
    return [dedupe(out)]


def doubled(rng):
    loop = star(rng)[0]
    k = rng.randrange(len(loop))
    a, b = loop[k], loop[(k + 1) % len(loop)]
    t = 10.0 ** rng.uniform(-15, -8)
    loop.insert(k + 1, (a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t))
    return [loop]


def collinear(rng):
    """A polygon of few corners with every edge cut into a run of nodes
    collinear up to rounding."""
    loop = star(rng, rng.randint(3, 7))[0]
    out = []
    for a, b in zip(loop, loop[1:] + loop[:1]):
        n = rng.randint(1, 9)
        out += [(a[0] + (b[0] - a[0]) * k / n, a[1] + (b[1] - a[1]) * k / n) for k in range(n)]
    return [out]


def tiny_hole(rng):
    outer = star(rng, rng.randint(8, 30))[0]
    r = 10.0 ** rng.uniform(-6, -1.5)
    n = rng.randint(3, 8)
    hole = [(r * math.cos(-2 * math.pi * k / n), r * math.sin(-2 * math.pi * k / n)) for k in range(n)]
    return [outer, hole]


def sliver(rng):
    aspect = 10.0 ** rng.uniform(-6, -2)
    n = rng.randint(1, 6)
    pts = [(k / n, 0.0) for k in range(n)] + [(1.0, aspect)]
    if rng.random() < 0.5:
        pts += [((n - k) / n, aspect) for k in range(1, n)] + [(0.0, aspect)]
    return [dedupe(pts)]


def dedupe(pts):
    out = []
    for p in pts:
        if not out or p != out[-1]:
            out.append(p)
    while len(out) > 1 and out[0] == out[-1]:
        out.pop()
    return out


KINDS = [("star", star), ("staircase", staircase), ("doubled", doubled), ("collinear", collinear),
         ("tiny_hole", tiny_hole), ("sliver", sliver)]


def spiral(rng):
    """A strip wound in an Archimedean spiral of one to three turns, its
    width a fraction of the pitch: long, curved and narrow."""
    turns = rng.uniform(1.0, 3.0)
    pitch = 1.0
    width = pitch * rng.uniform(0.25, 0.6)
    n = rng.randint(30, 120)
    t = [2 * math.pi * turns * k / (n - 1) for k in range(n)]
    r0 = rng.uniform(0.3, 1.0)
    out = [((r0 + pitch * a / (2 * math.pi) + width) * math.cos(a), (r0 + pitch * a / (2 * math.pi) + width) * math.sin(a))
           for a in t]
    inner = [((r0 + pitch * a / (2 * math.pi)) * math.cos(a), (r0 + pitch * a / (2 * math.pi)) * math.sin(a))
             for a in reversed(t)]
    return [out + inner]


def graded_triangle(rng):
    """A triangle whose sides are cut with spacings growing geometrically
    along each side (ratio 1.01 to 1.1)."""
    corners = [(0.0, 0.0), (rng.uniform(0.7, 1.3), 0.0), (rng.uniform(0.2, 0.8), rng.uniform(0.5, 1.2))]
    out = []
    for a, b in zip(corners, corners[1:] + corners[:1]):
        q = rng.uniform(1.01, 1.1)
        n = rng.randint(8, 60)
        w = [q ** k for k in range(n)]
        s, acc = sum(w), 0.0
        for k in range(n):
            out.append((a[0] + (b[0] - a[0]) * acc / s, a[1] + (b[1] - a[1]) * acc / s))
            acc += w[k]
    return [out]


def airfoil(rng):
    """A NACA four-digit section (thickness 6-24 %, camber 0-6 %) with a
    closed, sharp trailing edge and cosine spacing."""
    m, p, th = rng.uniform(0, 0.06), rng.uniform(0.3, 0.5), rng.uniform(0.06, 0.24)
    n = rng.randint(20, 120)
    xs = [0.5 * (1 - math.cos(math.pi * k / n)) for k in range(n + 1)]

    def half(x):
        yt = 5 * th * (0.2969 * math.sqrt(x) - 0.1260 * x - 0.3516 * x ** 2 + 0.2843 * x ** 3 - 0.1036 * x ** 4)
        yc = m / p ** 2 * (2 * p * x - x * x) if x < p else m / (1 - p) ** 2 * (1 - 2 * p + 2 * p * x - x * x)
        return yc, yt
    upper = [(x, half(x)[0] + half(x)[1]) for x in xs]
    lower = [(x, half(x)[0] - half(x)[1]) for x in xs]
    # Trailing edge (x = 1) once, leading edge (x = 0) once.
    return [dedupe(list(reversed(upper))[:-1] + lower[:-1])]


def koch(rng):
    """A Koch snowflake outline of one to three generations."""
    pts = [(math.cos(2 * math.pi * k / 3 + math.pi / 2), math.sin(2 * math.pi * k / 3 + math.pi / 2)) for k in range(3)]
    for _ in range(rng.randint(1, 3)):
        nxt = []
        for a, b in zip(pts, pts[1:] + pts[:1]):
            dx, dy = (b[0] - a[0]) / 3, (b[1] - a[1]) / 3
            p1, p3 = (a[0] + dx, a[1] + dy), (a[0] + 2 * dx, a[1] + 2 * dy)
            # The bump points outward of a counter-clockwise outline.
            c, s = math.cos(-math.pi / 3), math.sin(-math.pi / 3)
            p2 = (p1[0] + dx * c - dy * s, p1[1] + dx * s + dy * c)
            nxt += [a, p1, p2, p3]
        pts = nxt
    if signed_area(pts) < 0:
        pts.reverse()
    return [pts]


def nested(rng):
    """An outline with a loop inside it, half of the time counter-clockwise
    like the outline (an island given with the wrong winding, which must be
    refused, never meshed twice), else clockwise (a hole), sometimes with a
    counter-clockwise island inside that hole."""
    # Angles spread evenly enough that no side comes within 0.9 of the
    # centre: the inner loops never touch the outline.
    m = rng.randint(8, 24)
    angles = [2 * math.pi * (k + rng.uniform(-0.3, 0.3)) / m for k in range(m)]
    radii = [rng.uniform(1.2, 2.0) for _ in angles]
    outer = [(r * math.cos(a), r * math.sin(a)) for r, a in zip(radii, angles)]
    n = rng.randint(4, 16)
    r = rng.uniform(0.2, 0.6)
    inner = [(r * math.cos(2 * math.pi * k / n), r * math.sin(2 * math.pi * k / n)) for k in range(n)]
    choice = rng.random()
    if choice < 0.5:
        return [outer, inner]  # same winding: refused
    hole = list(reversed(inner))
    if choice < 0.75:
        return [outer, hole]
    island = [(0.4 * x, 0.4 * y) for x, y in inner]
    return [outer, hole, island]


# Families of the longer contours (hundreds of nodes): their inputs come
# from seeds run with --kinds new; the first families keep their seeds.
NEW_KINDS = [("spiral", spiral), ("graded_triangle", graded_triangle), ("airfoil", airfoil), ("koch", koch),
             ("nested", nested)]
KINDS_ENV = "SURFACE_FUZZ_KINDS"


def wavy(rng):
    """A polygon of 10,000 to 20,000 vertices, r = 1 + a sin(k t) plus a
    little noise: long contours, where a step quadratic in the contour's
    length shows."""
    n = rng.randint(10000, 20000)
    a, k = rng.uniform(0.05, 0.3), rng.randint(3, 40)
    out = []
    for i in range(n):
        t = 2 * math.pi * i / n
        r = 1 + a * math.sin(k * t) + rng.uniform(-1e-4, 1e-4)
        out.append((r * math.cos(t), r * math.sin(t)))
    return [out]


# Families of the largest contours (thousands of nodes), run with --kinds
# big: gears, and wavy polygons of 10^4 vertices.
BIG_KINDS = [("gear", gear), ("wavy", wavy)]


def maze(rng):
    """A maze of 3 x 3 to 10 x 10 rooms (see ring_maze_contours.maze)."""
    return unit_maze(rng, rng.randint(3, 10))


# Rings narrower or wider than the size and mazes of unit corridors, run
# with --kinds rings: the pavers' fronts overran each other on the first
# and stalled on the second.
RING_KINDS = [("ring", ring), ("maze", maze)]


def signed_area(loop):
    return 0.5 * sum(a[0] * b[1] - b[0] * a[1] for a, b in zip(loop, loop[1:] + loop[:1]))


def tilt(rng):
    """A random orthonormal pair (e1, e2) and origin: the plane a 2-D
    contour is laid on in 3-D."""
    a = [rng.gauss(0, 1) for _ in range(3)]
    b = [rng.gauss(0, 1) for _ in range(3)]
    na = math.sqrt(sum(x * x for x in a))
    e1 = [x / na for x in a]
    d = sum(x * y for x, y in zip(b, e1))
    b = [x - d * y for x, y in zip(b, e1)]
    nb = math.sqrt(sum(x * x for x in b))
    return e1, [x / nb for x in b]


def make_input(seed, mesher):
    """The loops, the placement and the call of one input, a pure function
    of the seed."""
    rng = random.Random(seed)
    families = {"new": NEW_KINDS, "big": BIG_KINDS, "rings": RING_KINDS}.get(os.environ.get(KINDS_ENV), KINDS)
    kind, make = families[rng.randrange(len(families))]
    loops = make(rng)
    if signed_area(loops[0]) < 0:
        loops[0].reverse()
    # The nested family keeps its windings (a wrongly wound island is the
    # point); other holes run clockwise.
    for h in loops[1:] if kind != "nested" else []:
        if signed_area(h) > 0:
            h.reverse()
    scale = 10.0 ** rng.choice([rng.uniform(-12, -10), rng.uniform(-2, 2), rng.uniform(10, 12)])
    shift = [rng.uniform(-10, 10) * scale for _ in range(2)]
    loops = [[(scale * x + shift[0], scale * y + shift[1]) for x, y in l] for l in loops]
    plane = tilt(rng) if mesher in MESHERS and rng.random() < 0.5 else None
    segs = sum(len(l) for l in loops)
    perimeter = sum(math.dist(a, b) for l in loops for a, b in zip(l, l[1:] + l[:1]))
    mean = perimeter / segs
    area = abs(sum(signed_area(l) for l in loops))
    kwargs = {}
    # The big families always get a size: at their contours' own spacing
    # a wavy polygon of 2·10^4 vertices holds 2·10^7 cells.
    if rng.random() < 0.7 or kind in dict(BIG_KINDS):
        # Sizes around the contour's spacing, never asking for more than
        # about 4,000 cells (200,000 for the big families; the fuzzing is
        # about shapes, not sizes).
        kwargs["size"] = max(mean * rng.uniform(0.3, 2.0), math.sqrt(area / (4000 if kind not in dict(BIG_KINDS)
                                                                               else 200000)))
    if mesher in ("pave", "grid", "grid2"):
        kwargs["relax"] = rng.choice([None, "free", "along", "none"])
        kwargs["all_quad"] = rng.random() < 0.3
        if mesher != "pave" and rng.random() < 0.3:
            kwargs["band"] = rng.randint(0, 2)
    if mesher == "regularize":
        kwargs["sweeps"] = rng.randint(1, 40)
        kwargs["angular"] = rng.random() < 0.5
    base = rng.choice(["pave", "tri", "quad"]) if mesher in IMPROVERS else None
    return kind, loops, plane, kwargs, base


# ---- checks -----------------------------------------------------------------

def corner_sign(a, b, d, normal):
    """The sign of ((b − a) × (d − b)) · normal: exact (rational) when
    floating point cannot tell; 0 for collinear corners."""
    def cross(u, v):
        if len(u) == 2:
            return (u[0] * v[1] - u[1] * v[0],)
        return (u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0])
    u = [y - x for x, y in zip(a, b)]
    v = [y - x for x, y in zip(b, d)]
    c = cross(u, v)
    x = sum(p * q for p, q in zip(c, normal))
    scale = math.sqrt(sum(t * t for t in u)) * math.sqrt(sum(t * t for t in v))
    if abs(x) > 1e-9 * scale:
        return 1 if x > 0 else -1
    fa, fb, fd = ([Fraction(t) for t in p] for p in (a, b, d))
    c = cross([y - x for x, y in zip(fa, fb)], [y - x for x, y in zip(fb, fd)])
    if all(t == 0 for t in c):
        return 0
    x = sum(p * Fraction(q) for p, q in zip(c, normal))
    return (x > 0) - (x < 0)


def corner_angle(a, b, d):
    """The angle at b between b → a and b → d, in degrees."""
    u = [p - q for p, q in zip(a, b)]
    v = [p - q for p, q in zip(d, b)]
    nu, nv = math.sqrt(sum(t * t for t in u)), math.sqrt(sum(t * t for t in v))
    c = sum(p * q for p, q in zip(u, v)) / (nu * nv)
    return math.degrees(math.acos(max(-1.0, min(1.0, c))))


def fan_bridges(corner, ratio):
    """Whether triangles fanned round a contour corner of `corner` degrees,
    between its two segments, can take their lengths' ratio (≥ 1) with
    every triangle corner within MIN_TRI_CORNER and MAX_TRI_CORNER. The
    fan's k triangles split the corner evenly, each between sides s ≤ t
    from the corner node: its angle β opposite s must be at least
    MIN_TRI_CORNER and leave the one opposite t at most MAX_TRI_CORNER, so
    t/s ≤ cos θ + sin θ / tan β at the apex θ; the fan bridges the product
    of k such factors. (At a corner of 2.58° between segments a factor 3.96
    apart, no fan of one or two triangles does: the least a corner falls
    outside the bounds is 1.55°, numerically.)"""
    best = 0.0
    for k in range(1, int(corner / MIN_TRI_CORNER) + 1):
        apex = corner / k
        beta = max(MIN_TRI_CORNER, 180.0 - MAX_TRI_CORNER - apex)
        if apex + beta > 180.0 - MIN_TRI_CORNER:
            continue
        th, b = math.radians(apex), math.radians(beta)
        best = max(best, (math.cos(th) + math.sin(th) / math.tan(b)) ** k)
        if best >= ratio:
            return True
    return best >= ratio


def triangle_bound_applies(loops):
    """Whether the contour leaves room for triangles within MIN_TRI_CORNER
    and MAX_TRI_CORNER: no contour corner sharper than twice the smallest
    bound, none whose two segments differ in length by more than a fan of
    triangles at it can take (fan_bridges), segments within a factor 100
    of each other in length, and no node nearer a segment it is not on
    than a quarter of the shortest segment (checked on contours of up to
    3,000 nodes). A sliver, a node doubled to 1e-8, a sharp spike with
    sides of unequal lengths, or a hole a thousand times finer than the
    outline forces thin cells whatever the mesher does."""
    lengths = [math.dist(a, b) for l in loops for a, b in zip(l, l[1:] + l[:1])]
    if min(lengths) < 1e-2 * max(lengths):
        return False
    for l in loops:
        for a, b, d in zip(l[-1:] + l[:-1], l, l[1:] + l[:1]):
            turn = math.atan2((b[0] - a[0]) * (d[1] - b[1]) - (b[1] - a[1]) * (d[0] - b[0]),
                              (b[0] - a[0]) * (d[0] - b[0]) + (b[1] - a[1]) * (d[1] - b[1]))
            corner = math.degrees(math.pi - turn)
            if corner < 2 * MIN_TRI_CORNER:
                return False
            sides = sorted((math.dist(a, b), math.dist(b, d)))
            if not fan_bridges(corner, sides[1] / sides[0]):
                return False
    if len(lengths) > 3000:
        return True
    shortest = min(lengths)
    segs = [(a, b) for l in loops for a, b in zip(l, l[1:] + l[:1])]
    for l in loops:
        for p in l:
            for a, b in segs:
                if p in (a, b):
                    continue
                dx, dy = b[0] - a[0], b[1] - a[1]
                t = max(0.0, min(1.0, ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / (dx * dx + dy * dy)))
                if math.dist(p, (a[0] + t * dx, a[1] + t * dy)) < 0.25 * shortest:
                    return False
    return True


def check(mesh, coords, loops_ids, before, normal, centre, corner_bound=True, tri_bound=True):
    """None when the mesh fills the loops validly, else the first fault. A
    mesher's quadrangle must have no corner wider than MAX_QUAD_CORNER; with
    tri_bound, its triangle none below MIN_TRI_CORNER or above
    MAX_TRI_CORNER.

    Every cell is first judged at once with numpy; only a mesh in which
    that finds a fault, or a value too near a bound for floating point to
    settle, is walked cell by cell (exactly where a corner is nearly flat),
    and that walk's answer, with the first fault's message, is the one
    returned."""
    if _clean_at_once(mesh, coords, loops_ids, before, normal, centre, corner_bound, tri_bound):
        return None
    return _check_cell_by_cell(mesh, coords, loops_ids, before, normal, centre, corner_bound, tri_bound)


def _clean_at_once(mesh, coords, loops_ids, before, normal, centre, corner_bound, tri_bound):
    """True when every check of check() passes beyond doubt, judged on all
    cells at once; False when one fails or may fail."""
    import numpy as np
    for i, q in before.items():
        if coords.acquire(i).position() != q:
            return False
    blocks = []
    for sub_mesh in mesh:
        t = sub_mesh.element_type
        if t not in ("TRI3", "QUA4", "QUA8", "QUA9"):
            return False
        k = 3 if t == "TRI3" else 4
        cells = [[n.id for n in cell][:k] for cell in sub_mesh]
        if cells:
            blocks.append((k, np.array(cells, dtype=np.int64)))
    ids = np.unique(np.concatenate([b.ravel() for _, b in blocks] + [np.array(list(before), dtype=np.int64)]))
    x = np.array([coords.acquire(int(i)).position() for i in ids], dtype=float)
    dim = x.shape[1]
    nrm = np.array(normal, dtype=float)
    given = np.isin(ids, np.array(list(before), dtype=np.int64))
    edges = []
    total = 0.0
    ctr = np.array(centre, dtype=float)
    for k, cells in blocks:
        c = np.searchsorted(ids, cells)
        s = np.sort(c, axis=1)
        if np.any(s[:, 1:] == s[:, :-1]):
            return False
        p = x[c]
        lengths = []
        for j in range(k):
            a, b, d = p[:, j - 1], p[:, j], p[:, (j + 1) % k]
            u, v = b - a, d - b
            if dim == 2:
                cr = (u[:, 0] * v[:, 1] - u[:, 1] * v[:, 0]) * nrm[0]
            else:
                cr = (np.stack([u[:, 1] * v[:, 2] - u[:, 2] * v[:, 1], u[:, 2] * v[:, 0] - u[:, 0] * v[:, 2],
                                u[:, 0] * v[:, 1] - u[:, 1] * v[:, 0]], axis=1) * nrm).sum(1)
            scale = np.sqrt((u * u).sum(1)) * np.sqrt((v * v).sum(1))
            # Nearly flat corners are the exact walk's to judge.
            if np.any(cr <= 1e-9 * scale):
                return False
            if (k == 4 and corner_bound) or (k == 3 and tri_bound):
                ua, ud = a - b, d - b
                cos = (ua * ud).sum(1) / (np.sqrt((ua * ua).sum(1)) * np.sqrt((ud * ud).sum(1)))
                angle = np.degrees(np.arccos(np.clip(cos, -1.0, 1.0)))
                margin = 1e-6
                if k == 4 and np.any(angle > MAX_QUAD_CORNER - margin):
                    return False
                if k == 3 and (np.any(angle < MIN_TRI_CORNER + margin) or np.any(angle > MAX_TRI_CORNER - margin)):
                    return False
            lengths.append(np.sqrt(((d - b) ** 2).sum(1)))
        lengths = np.stack(lengths, axis=1)
        longest = lengths.max(1)
        for j in range(k):
            new = ~(given[c[:, j]] & given[c[:, (j + 1) % k]])
            if np.any(new & (lengths[:, j] < 1e-8 * longest)):
                return False
            edges.append(np.stack([c[:, j], c[:, (j + 1) % k]], axis=1))
        q = p - ctr
        r = np.roll(q, -1, axis=1)
        if dim == 2:
            total += 0.5 * float((q[:, :, 0] * r[:, :, 1] - r[:, :, 0] * q[:, :, 1]).sum())
        else:
            sv = np.stack([q[:, :, 1] * r[:, :, 2] - q[:, :, 2] * r[:, :, 1], q[:, :, 2] * r[:, :, 0] - q[:, :, 0] * r[:, :, 2],
                           q[:, :, 0] * r[:, :, 1] - q[:, :, 1] * r[:, :, 0]], axis=2).sum(1)
            total += 0.5 * float((sv * nrm).sum())
    if not edges:
        return False
    e = np.concatenate(edges)
    n = len(ids)
    code = e[:, 0] * n + e[:, 1]
    if len(np.unique(code)) != len(code):
        return False
    boundary = e[~np.isin(e[:, 1] * n + e[:, 0], code)]
    segs = np.array([(l[j], l[(j + 1) % len(l)]) for l in loops_ids for j in range(len(l))], dtype=np.int64)
    segs = np.searchsorted(ids, segs)
    if len(boundary) != len(segs) or not np.array_equal(np.sort(boundary[:, 0] * n + boundary[:, 1]),
                                                        np.sort(segs[:, 0] * n + segs[:, 1])):
        return False
    # The contour's nodes are where `before` holds them (checked above).
    area = sum(polygon_area([tuple(a - b for a, b in zip(before[i], centre)) for i in l], normal) for l in loops_ids)
    return abs(total - area) <= 0.5e-9 * abs(area)


def _check_cell_by_cell(mesh, coords, loops_ids, before, normal, centre, corner_bound, tri_bound):
    pos = {}

    def p(i):
        if i not in pos:
            pos[i] = tuple(coords.acquire(i).position())
        return pos[i]

    def shifted(x):
        # Positions relative to the contour's centre, for the area sum only:
        # the subtraction rounds, and two nodes one unit in the last place
        # apart may come out equal, so corners and edges are judged on the
        # positions themselves.
        return [tuple(a - c for a, c in zip(q, centre)) for q in x]

    for i, q in before.items():
        if coords.acquire(i).position() != q:
            return f"contour node {i} moved"
    directed = set()
    total = 0.0
    given = set(before)
    for sub_mesh in mesh:
        t = sub_mesh.element_type
        if t not in ("TRI3", "QUA4", "QUA8", "QUA9"):
            return f"unexpected cell type {t}"
        k = 3 if t == "TRI3" else 4
        for cell in sub_mesh:
            ids = [n.id for n in cell][:k]
            if len(set(ids)) != k:
                return f"{t} cell {ids} repeats a node"
            x = [p(i) for i in ids]
            for j in range(k):
                s = corner_sign(x[j - 1], x[j], x[(j + 1) % k], normal)
                if s <= 0:
                    return f"{t} cell {ids} {'flat' if s == 0 else 'turns back'} at corner {j}"
            if k == 4 and corner_bound:
                widest = max(corner_angle(x[j - 1], x[j], x[(j + 1) % 4]) for j in range(4))
                if widest > MAX_QUAD_CORNER:
                    return f"{t} cell {ids} has a corner of {widest:.4f} degrees"
            if k == 3 and tri_bound:
                angles = [corner_angle(x[j - 1], x[j], x[(j + 1) % 3]) for j in range(3)]
                if min(angles) < MIN_TRI_CORNER or max(angles) > MAX_TRI_CORNER:
                    return f"{t} cell {ids} has corners of {min(angles):.4f} and {max(angles):.4f} degrees"
            lengths = [math.dist(x[j], x[(j + 1) % k]) for j in range(k)]
            for j in range(k):
                new = ids[j] not in given or ids[(j + 1) % k] not in given
                if new and lengths[j] < 1e-9 * max(lengths):
                    return f"{t} cell {ids} has an edge of {lengths[j]:.3e} against {max(lengths):.3e}"
            for j in range(k):
                e = (ids[j], ids[(j + 1) % k])
                if e in directed:
                    return f"edge {e} used twice the same way"
                directed.add(e)
            total += polygon_area(shifted(x), normal)
    boundary = {e for e in directed if (e[1], e[0]) not in directed}
    segs = {(l[j], l[(j + 1) % len(l)]) for l in loops_ids for j in range(len(l))}
    if boundary != segs:
        return f"{len(boundary ^ segs)} boundary edges differ from the contour"
    area = sum(polygon_area(shifted([p(i) for i in l]), normal) for l in loops_ids)
    if abs(total - area) > 1e-9 * abs(area):
        return f"area {total} against the contour's {area}"
    return None


def polygon_area(x, normal):
    if len(x[0]) == 2:
        return 0.5 * sum(a[0] * b[1] - b[0] * a[1] for a, b in zip(x, x[1:] + x[:1]))
    s = [0.0, 0.0, 0.0]
    for a, b in zip(x, x[1:] + x[:1]):
        s[0] += a[1] * b[2] - a[2] * b[1]
        s[1] += a[2] * b[0] - a[0] * b[2]
        s[2] += a[0] * b[1] - a[1] * b[0]
    return 0.5 * sum(u * v for u, v in zip(s, normal))


def cell_quality(x):
    """The improvers' shape measure (see tests/mesher/test_surface_improve.py)."""
    if len(x) == 4:
        q = math.inf
        for k in range(4):
            a, b, d = x[k - 1], x[k], x[(k + 1) % 4]
            u, v = (d[0] - b[0], d[1] - b[1]), (a[0] - b[0], a[1] - b[1])
            den = u[0] ** 2 + u[1] ** 2 + v[0] ** 2 + v[1] ** 2
            q = min(q, 2 * (u[0] * v[1] - u[1] * v[0]) / den if den else 0.0)
        return q
    a, b, d = x
    cross = (b[0] - a[0]) * (d[1] - a[1]) - (b[1] - a[1]) * (d[0] - a[0])
    l2 = max((b[0] - a[0]) ** 2 + (b[1] - a[1]) ** 2, (d[0] - b[0]) ** 2 + (d[1] - b[1]) ** 2,
             (a[0] - d[0]) ** 2 + (a[1] - d[1]) ** 2)
    return cross * 0.5 * (4 / math.sqrt(3)) / l2 if l2 else 0.0


def worst(mesh, coords):
    w = math.inf
    for sub_mesh in mesh:
        k = 3 if sub_mesh.element_type == "TRI3" else 4
        for cell in sub_mesh:
            w = min(w, cell_quality([coords.acquire(n.id).position() for n in cell][:k]))
    return w


# ---- worker and driver ------------------------------------------------------

def lay_loops(c, loops, plane):
    """The SEG2 contour of the 2-D loops in c (on the plane spanned by
    plane = (e1, e2) through the origin when given), the node ids of each
    loop, their positions, the normal the checks use ((1.0,) for a 2-D
    contour) and the loops' centre."""
    from _rororide import Mesh
    contour = None
    loops_ids = []
    for l in loops:
        if plane:
            e1, e2 = plane
            pts = [[x * e1[a] + y * e2[a] for a in range(3)] for x, y in l]
        else:
            pts = [list(q) for q in l]
        nodes = [c.add_node(q) for q in pts]
        loops_ids.append([n.id for n in nodes])
        m = Mesh(c, "SEG2")
        for i in range(len(nodes)):
            m[0].add_cell([nodes[i], nodes[(i + 1) % len(nodes)]])
        contour = m if contour is None else contour | m
    before = {i: c.acquire(i).position() for l in loops_ids for i in l}
    if plane:
        e1, e2 = plane
        normal = (e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0])
    else:
        normal = (1.0,)
    centre = [sum(q[a] for q in before.values()) / len(before) for a in range(len(next(iter(before.values()))))]
    return contour, loops_ids, before, normal, centre


def run_one(seed, mesher):
    import _rororide
    from _rororide import Coords
    kind, loops, plane, kwargs, base = make_input(seed, mesher)
    c = Coords(3 if plane else 2)
    contour, loops_ids, before, normal, centre = lay_loops(c, loops, plane)
    n0 = c.capacity()
    calls = {"pave": lambda m, **k: _rororide.pave_surface(m, "QUA4", **k),
             "grid": lambda m, **k: _rororide.grid_surface(m, "QUA4", **k),
             "grid2": lambda m, **k: _rororide.grid_surface2(m, "QUA4", **k),
             "tri": lambda m, **k: _rororide.triangulate_surface(m, "TRI3", **k),
             "quad": lambda m, **k: _rororide.triangulate_surface(m, "QUA4", **k)}
    # Two loops of the same winding, one inside the other: a refusal naming
    # both is the only right answer (the area and boundary checks cannot
    # see a region meshed twice).
    wrong_winding = kind == "nested" and len(loops) == 2 and signed_area(loops[1]) > 0
    if mesher in MESHERS:
        try:
            with child_pool.timed_call():
                result = calls[mesher](contour, **kwargs)
        except RuntimeError as e:
            if c.capacity() != n0:
                return kind, "invalid", f"refused ({e}) but added {c.capacity() - n0} node(s)"
            if "internal error" in str(e):
                return kind, "internal", str(e)
            if wrong_winding and "lies inside the loop of" not in str(e):
                return kind, "invalid", f"a loop inside one of the same winding refused as: {e}"
            return kind, "refused", str(e)
        if wrong_winding:
            return kind, "invalid", "a loop inside one of the same winding was meshed (twice over)"
        fault = check(result, c, loops_ids, before, normal, centre, tri_bound=triangle_bound_applies(loops))
        return kind, ("invalid" if fault else "ok"), fault or ""
    # An improver: on a mesh of the contour made by another mesher.
    size = {"size": kwargs["size"]} if "size" in kwargs else {}
    try:
        start = calls[base](contour, **size)
    except RuntimeError as e:
        return kind, "refused", f"(no input mesh) {e}"
    first = worst(start, c)
    n1 = c.capacity()
    inside = {n.id: n.position() for s in start for cell in s for n in cell}
    try:
        with child_pool.timed_call():
            if mesher == "cleanup":
                result = _rororide.cleanup(start)
            elif mesher == "merge":
                result = _rororide.merge_triangles(start)
            else:
                result = _rororide.regularize(start, sweeps=kwargs["sweeps"], angular=kwargs["angular"])
    except RuntimeError as e:
        if c.capacity() != n1:
            return kind, "invalid", f"refused ({e}) but added {c.capacity() - n1} node(s)"
        return kind, "refused", str(e)
    if any(c.acquire(i).position() != q for i, q in inside.items()):
        return kind, "invalid", "a node of the input mesh moved"
    # An improver is bound by its input's worst cell (below), not by the
    # meshers' quadrangle corner bound; its triangles keep the triangle
    # bound wherever its input's do.
    tri_bound = triangle_bound_applies(loops) and check(start, c, loops_ids, before, normal, centre,
                                                        corner_bound=False) is None
    fault = check(result, c, loops_ids, before, normal, centre, corner_bound=False, tri_bound=tri_bound)
    if not fault and worst(result, c) < first - 1e-12:
        fault = f"worst cell {worst(result, c)} below the input's {first}"
    return kind, ("invalid" if fault else "ok"), fault or ""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--worker", action="store_true")
    ap.add_argument("--count", type=int, default=100)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--mesher", default="all", help="comma-separated list of " + ", ".join(MESHERS + IMPROVERS))
    ap.add_argument("--time-limit", type=float, default=TIME_LIMIT)
    ap.add_argument("--kinds", choices=["old", "new", "big", "rings"], default="old",
                    help="old: the first contour families; new: spirals, graded triangles, airfoils, Koch outlines, "
                         "nested loops; big: gears with holes, wavy polygons of 10^4 vertices; rings: rings and mazes")
    a = ap.parse_args()
    if a.worker:
        child_pool.serve(run_one)
        return 0
    # The workers inherit the families through their environment.
    os.environ[KINDS_ENV] = a.kinds
    meshers = MESHERS + IMPROVERS if a.mesher == "all" else a.mesher.split(",")
    seeds = range(a.seed, a.seed + a.count)
    command = [sys.executable, os.path.abspath(__file__), "--worker"]
    return 0 if child_pool.drive(command, seeds, meshers, a.jobs, a.time_limit) else 1


if __name__ == "__main__":
    sys.exit(main())
