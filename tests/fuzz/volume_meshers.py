"""Random closed envelopes through triangulate_volume and pave_volume, each
call in a child process, every result checked independently.

    python tests/fuzz/volume_meshers.py --count 5000 --seed 1 [--jobs 4] [--mesher tet|layers|both] [--quick]

Envelopes: boxes of structured surface grids (random sides, divisions and
diagonals; QUA4 or TRI3 for the layer mesher), tori, random star-shaped
surfaces, boxes with nodes moved off their planes by a hair
(near-coplanar), spheres with nodes moved off the sphere by a hair
(near-cospherical), boxes with a box cavity, prisms over polygons of
hundreds of sides, thin spherical shells, slabs whose top nodes move
by 1e-9 to 1e-3 (nearly coplanar facets) and STL-like cylinders (tall side
triangles, fanned caps); the tally gives the smallest
dihedral angle of the meshes (as "smallest quality"). A worker process takes
the inputs one by one; when it dies on a signal or a call runs longer than
the time limit, the input is recorded and a new worker carries on.

A result is valid when every cell is positive at every corner (the corner
and its three edge neighbours, an exact sign where floating point cannot
decide), every face is used by at most two cells, the faces used once are
exactly the envelope's facets (with POI1 markers, nodes added on the
surface: the skin covers the envelope's area), the volume is the
envelope's, and no edge to a new node is shorter than 1e-3 of its cell's
longest edge. A refusal (RuntimeError) is a valid outcome. Prints one
line per signal, timeout or invalid output, then the tally; exits 1 when
any of them occurred."""
import argparse
import math
import os
import random
import sys
from fractions import Fraction

import child_pool

# The cell tables and the envelope builder of the layer tests.
_TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path[:0] = [os.path.join(_TESTS, "mesher"), os.path.join(_TESTS, "mesher", "layers")]
from envelopes import box_quads, fanned_prism, stl_prism, surface_mesh  # noqa: E402
from layered_mesh_checks import CORNERS, FACES  # noqa: E402

TIME_LIMIT = 60.0
# Small inputs only (the test command's short run): set by --quick.
QUICK = False


# ---- envelopes --------------------------------------------------------------

def grid_box(rng, quads):
    """The skin of an nx × ny × nz block of sides (a, b, c)."""
    n = [rng.randint(1, 2 if QUICK else 4) for _ in range(3)]
    size = [rng.uniform(0.3, 3.0) for _ in range(3)]
    return box_surface(n, size, (0.0, 0.0, 0.0), quads, rng, outward=True)


def box_surface(n, size, origin, quads, rng, outward):
    points, cells = box_quads(size, n, origin)
    facets = []
    for _, q in cells:
        if not outward:
            q = q[::-1]
        if quads:
            facets.append(tuple(q))
        elif rng.random() < 0.5:
            facets += [(q[0], q[1], q[2]), (q[0], q[2], q[3])]
        else:
            facets += [(q[1], q[2], q[3]), (q[1], q[3], q[0])]
    return [tuple(p) for p in points], facets


def box_with_cavity(rng, quads):
    n = [rng.randint(2, 4) for _ in range(3)]
    size = [float(k) for k in n]
    points, facets = box_surface(n, size, (0.0, 0.0, 0.0), quads, rng, outward=True)
    lo = [rng.randint(0, k - 2) + rng.uniform(0.3, 0.45) for k in n]
    hi = [lo[a] + rng.uniform(0.2, min(1.0, n[a] - lo[a] - 0.3)) for a in range(3)]
    m = [1, 1, 1]
    inner, inner_facets = box_surface(m, [hi[a] - lo[a] for a in range(3)], lo, quads, rng, outward=False)
    off = len(points)
    return points + inner, facets + [tuple(i + off for i in f) for f in inner_facets]


def torus(rng, quads):
    major = rng.uniform(1.0, 3.0)
    minor = rng.uniform(0.15, 0.7) * major / 2
    nu, nv = (rng.randint(6, 8), rng.randint(4, 5)) if QUICK else (rng.randint(6, 14), rng.randint(4, 9))
    points = []
    for i in range(nu):
        u = 2 * math.pi * i / nu
        for j in range(nv):
            v = 2 * math.pi * j / nv
            r = major + minor * math.cos(v)
            points.append((r * math.cos(u), r * math.sin(u), minor * math.sin(v)))
    node = lambda i, j: (i % nu) * nv + (j % nv)
    qs = [(node(i, j), node(i + 1, j), node(i + 1, j + 1), node(i, j + 1)) for i in range(nu) for j in range(nv)]
    return orient(points, split(qs, quads, rng))


def sphere_points(k):
    """An icosphere after k subdivisions: (points, triangles)."""
    t = (1 + 5 ** 0.5) / 2
    pts = [(-1, t, 0), (1, t, 0), (-1, -t, 0), (1, -t, 0), (0, -1, t), (0, 1, t),
           (0, -1, -t), (0, 1, -t), (t, 0, -1), (t, 0, 1), (-t, 0, -1), (-t, 0, 1)]
    pts = [unit(p) for p in pts]
    faces = [(0, 11, 5), (0, 5, 1), (0, 1, 7), (0, 7, 10), (0, 10, 11), (1, 5, 9), (5, 11, 4), (11, 10, 2),
             (10, 7, 6), (7, 1, 8), (3, 9, 4), (3, 4, 2), (3, 2, 6), (3, 6, 8), (3, 8, 9), (4, 9, 5),
             (2, 4, 11), (6, 2, 10), (8, 6, 7), (9, 8, 1)]
    for _ in range(k):
        mid = {}

        def m(a, b):
            key = (min(a, b), max(a, b))
            if key not in mid:
                pts.append(unit([(x + y) / 2 for x, y in zip(pts[a], pts[b])]))
                mid[key] = len(pts) - 1
            return mid[key]

        faces = [f for a, b, c in faces
                 for f in ((a, m(a, b), m(c, a)), (b, m(b, c), m(a, b)), (c, m(c, a), m(b, c)),
                           (m(a, b), m(b, c), m(c, a)))]
    return pts, faces


def unit(p):
    s = math.sqrt(sum(x * x for x in p))
    return tuple(x / s for x in p)


def star(rng, quads):
    """A sphere whose nodes sit at random radii: star-shaped about 0."""
    pts, faces = sphere_points(1 if QUICK else rng.randint(1, 2))
    radii = [rng.uniform(0.6, 1.4) for _ in pts]
    return [tuple(r * x for x in p) for r, p in zip(radii, pts)], faces


def near_cospherical(rng, quads):
    pts, faces = sphere_points(1 if QUICK else rng.randint(1, 2))
    eps = 10.0 ** rng.uniform(-15, -9)
    return [tuple((1 + rng.uniform(-eps, eps)) * x for x in p) for p in pts], faces


def near_coplanar(rng, quads):
    """A grid box whose nodes move along their face normals by a hair."""
    points, facets = grid_box(rng, quads)
    eps = 10.0 ** rng.uniform(-14, -8)
    lo = [min(p[a] for p in points) for a in range(3)]
    hi = [max(p[a] for p in points) for a in range(3)]
    out = []
    for p in points:
        q = list(p)
        for a in range(3):
            if p[a] in (lo[a], hi[a]):
                q[a] += rng.uniform(-eps, eps) * (hi[a] - lo[a])
        out.append(tuple(q))
    return out, facets


def prism(rng, quads):
    """A prism over a regular polygon of many sides (neighbouring side
    facets less than a degree apart), its caps fanned from their centres."""
    n = rng.randint(40, 80) if QUICK else rng.randint(300, 640)
    return fanned_prism(n, rng.uniform(0.1, 0.3))


def stl_cylinder(rng, quads):
    """A cylinder as an STL exporter writes it: each side one pair of tall
    triangles from cap to cap, each cap fanned from one rim node (long thin
    facets, often refused: the refusal must come as soon as the mesh would)."""
    n = rng.randint(12, 60) if QUICK else rng.randint(60, 300)
    height = rng.uniform(0.5, 10.0)
    return stl_prism(n, 1.0, height)


def thin_shell(rng, quads):
    """A sphere with a concentric spherical cavity a few hundredths thinner."""
    k = 1 if QUICK else rng.randint(1, 2)
    outer, fo = sphere_points(k)
    inner, fi = sphere_points(k)
    r = 1.0 - rng.uniform(0.02, 0.1)
    points = outer + [tuple(r * x for x in p) for p in inner]
    return points, fo + [(c + len(outer), b + len(outer), a + len(outer)) for a, b, c in fi]


def slab(rng, quads):
    """The skin of an m × m × 1 block whose top interior nodes move up or
    down by up to 1e-9 to 1e-3: facets nearly coplanar with their
    neighbours."""
    m = 4 if QUICK else 8
    points, facets = box_surface([m, m, 1], [float(m), float(m), 1.0], (0.0, 0.0, 0.0), False, rng, outward=True)
    eps = 10.0 ** rng.uniform(-9, -3)
    out = [(x, y, z + rng.uniform(-eps, eps)) if z == 1.0 and 0 < x < m and 0 < y < m else (x, y, z)
           for x, y, z in points]
    return out, facets


def split(quads_list, quads, rng):
    if quads:
        return quads_list
    out = []
    for q in quads_list:
        if rng.random() < 0.5:
            out += [(q[0], q[1], q[2]), (q[0], q[2], q[3])]
        else:
            out += [(q[1], q[2], q[3]), (q[1], q[3], q[0])]
    return out


def orient(points, facets):
    if enclosed_volume(points, facets) < 0:
        facets = [f[::-1] for f in facets]
    return points, facets


KINDS = [("box", grid_box), ("cavity", box_with_cavity), ("torus", torus), ("star", star),
         ("cospherical", near_cospherical), ("coplanar", near_coplanar), ("prism", prism),
         ("thin shell", thin_shell), ("slab", slab), ("stl cylinder", stl_cylinder)]


def make_input(seed, mesher):
    """The envelope and call of one input, a pure function of the seed."""
    rng = random.Random(seed)
    kind, make = KINDS[rng.randrange(len(KINDS))]
    quads = mesher == "layers" and kind in ("box", "cavity", "coplanar", "torus") and rng.random() < 0.5
    points, facets = make(rng, quads)
    scale = 10.0 ** rng.uniform(-2, 2)
    shift = [rng.uniform(-10, 10) * scale for _ in range(3)]
    points = [tuple(scale * x + s for x, s in zip(p, shift)) for p in points]
    mean = mean_edge(points, facets)
    kwargs = {}
    if mesher == "tet":
        if rng.random() < 0.6:
            kwargs["size"] = mean * rng.uniform(0.4, 2.0)
        if rng.random() < 0.2:
            kwargs["allow_surface_nodes"] = True
    else:
        kwargs["layers"] = rng.randint(1, 2 if QUICK else 4)
        if rng.random() < 0.6:
            kwargs["thickness"] = mean * rng.uniform(0.05, 0.8)
        if rng.random() < 0.5:
            kwargs["size"] = mean * rng.uniform(0.5, 2.0)
    return kind, points, [list(f) for f in facets], kwargs


# ---- checks -----------------------------------------------------------------

def det3(a, b, c):
    return (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0])
            + a[2] * (b[0] * c[1] - b[1] * c[0]))


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def orient3d(a, b, c, d):
    """The sign of ((b − a) × (c − a)) · (d − a), exact: floating point
    when its error bound allows, rational arithmetic otherwise."""
    u, v, w = sub(b, a), sub(c, a), sub(d, a)
    x = det3(u, v, w)
    bound = 1e-12 * (sum(abs(t) for t in u) * sum(abs(t) for t in v) * sum(abs(t) for t in w))
    if abs(x) > bound:
        return 1 if x > 0 else -1
    fa, fb, fc, fd = ([Fraction(t) for t in p] for p in (a, b, c, d))
    x = det3(sub(fb, fa), sub(fc, fa), sub(fd, fa))
    return (x > 0) - (x < 0)


EDGES = {
    "TET4": [(0, 1), (0, 2), (0, 3), (1, 2), (1, 3), (2, 3)],
}


def face_volume(x):
    if len(x) == 3:
        return det3(*x) / 6
    a, b, c, d = x
    return 0.5 * (det3(a, b, c) + det3(a, c, d) + det3(b, c, d) + det3(b, d, a)) / 6


def enclosed_volume(points, facets):
    return sum(face_volume([points[i] for i in f]) for f in facets)


def mean_edge(points, facets):
    s, n = 0.0, 0
    for f in facets:
        for i in range(len(f)):
            a, b = points[f[i]], points[f[(i + 1) % len(f)]]
            s += math.dist(a, b)
            n += 1
    return s / n


def area(x):
    if len(x) == 3:
        a, b, c = x
        u, v = sub(b, a), sub(c, a)
        n = (u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0])
        return 0.5 * math.sqrt(sum(t * t for t in n))
    return area(x[:3]) + area([x[0], x[2], x[3]])


def check(result, coords, envelope_ids, env_facets, given):
    """None when the result is valid, else the first fault found."""
    centre = [sum(coords.acquire(i).position()[a] for i in given) / len(given) for a in range(3)]
    pos = {}

    def p(i):
        if i not in pos:
            q = coords.acquire(i).position()
            pos[i] = tuple(q[a] - centre[a] for a in range(3))
        return pos[i]

    used = {}
    total = 0.0
    markers = 0
    for sub_mesh in result:
        etype = sub_mesh.element_type
        for cell in sub_mesh:
            ids = [n.id for n in cell]
            if etype == "POI1":
                markers += 1
                continue
            if etype not in CORNERS:
                return f"unexpected cell type {etype}"
            if len(set(ids)) != len(ids):
                return f"{etype} cell {ids} repeats a node"
            x = [p(i) for i in ids]
            for c, i, j, k in CORNERS[etype]:
                if orient3d(x[c], x[i], x[j], x[k]) <= 0:
                    return f"{etype} cell {ids} is not positive at corner {c}"
            if etype == "TET4":
                lengths = [(math.dist(x[i], x[j]), ids[i] not in given or ids[j] not in given)
                           for i, j in EDGES["TET4"]]
                longest = max(l for l, _ in lengths)
                for l, new in lengths:
                    if new and l < 1e-3 * longest:
                        return f"TET4 cell {ids} has an edge of {l:.3e} against {longest:.3e}"
            for f in FACES[etype]:
                face = [ids[k] for k in f]
                total += face_volume([p(i) for i in face])
                k = face.index(min(face))
                key = tuple(face[k:] + face[:k])
                used[key] = used.get(key, 0) + 1
    boundary = set()
    for key, n in used.items():
        if n > 1:
            return f"face {key} walked {n} times the same way"
        back = list(reversed(key))
        k = back.index(min(back))
        if tuple(back[k:] + back[:k]) not in used:
            boundary.add(key)
    env = set()
    for f in env_facets:
        face = [envelope_ids[i] for i in f]
        k = face.index(min(face))
        env.add(tuple(face[k:] + face[:k]))
    env_volume = sum(face_volume([p(i) for i in f]) for f in env)
    if markers:
        env_area = sum(area([p(i) for i in f]) for f in env)
        skin_area = sum(area([p(i) for i in f]) for f in boundary)
        if abs(skin_area - env_area) > 1e-9 * env_area:
            return f"skin area {skin_area} against the envelope's {env_area}"
    elif boundary != env:
        return f"{len(boundary ^ env)} faces differ between the skin and the envelope"
    if abs(total - env_volume) > 1e-9 * abs(env_volume):
        return f"volume {total} against the envelope's {env_volume}"
    return None


def min_dihedral(result, coords):
    """The smallest dihedral angle (degrees) of the result's TET4 cells, or
    None without any."""
    worst = None
    for sub_mesh in result:
        if sub_mesh.element_type != "TET4":
            continue
        for cell in sub_mesh:
            x = [coords.acquire(n.id).position() for n in cell]
            normals = []
            for i, (a, b, c) in enumerate(((1, 2, 3), (0, 2, 3), (0, 1, 3), (0, 1, 2))):
                u, v = sub(x[b], x[a]), sub(x[c], x[a])
                n = (u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0])
                if sum(t * t for t in n) == 0:
                    return 0.0
                # Outward: away from the corner opposite the face.
                if sum(n[k] * (x[i][k] - x[a][k]) for k in range(3)) > 0:
                    n = tuple(-t for t in n)
                normals.append(tuple(t / math.sqrt(sum(q * q for q in n)) for t in n))
            for i in range(4):
                for j in range(i + 1, 4):
                    c = -sum(normals[i][k] * normals[j][k] for k in range(3))
                    angle = math.degrees(math.acos(max(-1.0, min(1.0, c))))
                    worst = angle if worst is None else min(worst, angle)
    return worst


# ---- worker and driver ------------------------------------------------------

def run_one(seed, mesher):
    from _rororide import pave_volume, triangulate_volume
    kind, points, facets, kwargs = make_input(seed, mesher)
    c, env = surface_mesh(points, facets)
    ids = list(range(len(points)))  # a fresh Coords numbers its nodes from 0
    before = c.capacity()
    try:
        if mesher == "tet":
            result = triangulate_volume(env, **kwargs)
        else:
            result = pave_volume(env, **kwargs)
    except RuntimeError as e:
        if c.capacity() != before:
            return kind, "invalid", f"refused ({e}) but added {c.capacity() - before} node(s)"
        return kind, "refused", str(e)
    fault = check(result, c, ids, facets, set(ids))
    return kind, ("invalid" if fault else "ok"), fault or "", None if fault else min_dihedral(result, c)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--worker", action="store_true")
    ap.add_argument("--count", type=int, default=100)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--mesher", choices=("tet", "layers", "both"), default="both")
    ap.add_argument("--time-limit", type=float, default=TIME_LIMIT)
    ap.add_argument("--progress", type=int, default=0, help="print the tally every this many inputs")
    ap.add_argument("--quick", action="store_true", help="small envelopes only (seconds per hundred inputs)")
    a = ap.parse_args()
    global QUICK
    QUICK = a.quick
    if a.worker:
        child_pool.serve(run_one)
        return 0
    meshers = ["tet", "layers"] if a.mesher == "both" else [a.mesher]
    seeds = range(a.seed, a.seed + a.count)
    command = [sys.executable, os.path.abspath(__file__), "--worker"] + (["--quick"] if QUICK else [])
    return 0 if child_pool.drive(command, seeds, meshers, a.jobs, a.time_limit, a.progress) else 1


if __name__ == "__main__":
    sys.exit(main())
