"""Closed envelopes for the boundary-layer mesher: boxes whose faces are
split into n × n quadrangles (or each quadrangle into two triangles), with
outward normals."""
import itertools
import math

import numpy as np

from _rororide import Coords, Mesh


def rotation(angle, axis):
    """The 3 × 3 matrix turning by `angle` (radians) about `axis`."""
    a = np.asarray(axis, dtype=float) / np.linalg.norm(axis)
    k = np.array([[0, -a[2], a[1]], [a[2], 0, -a[0]], [-a[1], a[0], 0]])
    return np.eye(3) + math.sin(angle) * k + (1 - math.cos(angle)) * k @ k


def box_quads(size=(1.0, 1.0, 1.0), n=(1, 1, 1), origin=(0.0, 0.0, 0.0)):
    """The skin of the box origin + [0, size], `n` cells per axis: its
    points, and per quadrangle of a face ((i, j), corners), the corners
    in order about the outward normal, the quadrangles a face after
    another and along each face's two axes."""
    index, points, quads = {}, [], []

    def node(key):
        if key not in index:
            index[key] = len(points)
            points.append([origin[a] + size[a] * key[a] / n[a] for a in range(3)])
        return index[key]

    for a in range(3):
        u, v = (a + 1) % 3, (a + 2) % 3
        for side in (0, n[a]):
            for i, j in itertools.product(range(n[u]), range(n[v])):
                corners = []
                for du, dv in ((0, 0), (1, 0), (1, 1), (0, 1)):
                    idx = [0, 0, 0]
                    idx[a], idx[u], idx[v] = side, i + du, j + dv
                    corners.append(node(tuple(idx)))
                # u × v points along +a: keep that order on the far side.
                quads.append(((i, j), corners if side else corners[::-1]))
    return points, quads


def box(size=(1.0, 1.0, 1.0), n=(1, 1, 1), tri=False, origin=(0.0, 0.0, 0.0), coords=None):
    """(coords, envelope) of the box origin + [0, size]; `n` cells per axis."""
    c = coords if coords is not None else Coords(3)
    points, quads = box_quads(size, n, origin)
    ids = [c.add_node(p) for p in points]
    m = Mesh(c, "TRI3" if tri else "QUA4")
    for _, q in quads:
        q = [ids[k] for k in q]
        if tri:
            m[0].add_cell([q[0], q[1], q[2]])
            m[0].add_cell([q[0], q[2], q[3]])
        else:
            m[0].add_cell(q)
    return c, m


def _cube_sphere(n):
    """Unit directions and outward quadrangles of a cube's surface (n × n
    cells per face) pushed onto the unit sphere."""
    index, points, quads = {}, [], []

    def node(key):
        if key not in index:
            p = [2.0 * k / n - 1.0 for k in key]
            r = sum(x * x for x in p) ** 0.5
            index[key] = len(points)
            points.append([x / r for x in p])
        return index[key]

    for a in range(3):
        u, v = (a + 1) % 3, (a + 2) % 3
        for side in (0, n):
            for i, j in itertools.product(range(n), range(n)):
                q = []
                for du, dv in ((0, 0), (1, 0), (1, 1), (0, 1)):
                    idx = [0, 0, 0]
                    idx[a], idx[u], idx[v] = side, i + du, j + dv
                    q.append(node(tuple(idx)))
                quads.append(q if side else q[::-1])
    return points, quads


def sphere_shell(outer=1.0, inner=0.8, n=4, tri=False, twisted=False):
    """(coords, envelope) of the solid between two concentric spheres: the
    same cube-sphere surface at both radii, the outer one facing out, the
    inner one facing into the hole. Its layers grow toward each other,
    meet half-way and weld, so the front vanishes and no core is left.
    `twisted` (with `tri`) splits the inner quadrangles along their other
    diagonal: the two sides then meet node for node but not facet for
    facet, and welding leaves a flat double front behind."""
    points, quads = _cube_sphere(n)
    c = Coords(3)
    out = [c.add_node([outer * x for x in p]) for p in points]
    hole = [c.add_node([inner * x for x in p]) for p in points]
    m = Mesh(c, "TRI3" if tri else "QUA4")
    # Triangles split both spheres along the same diagonal, so that the two
    # sides of the gap still face each other facet for facet.
    if not tri:
        split = [(q, q) for q in quads]
    else:
        split = [(t, u) for q in quads for t, u in zip(((q[0], q[1], q[2]), (q[0], q[2], q[3])),
                                                        ((q[1], q[2], q[3]), (q[1], q[3], q[0])) if twisted
                                                        else ((q[0], q[1], q[2]), (q[0], q[2], q[3])))]
    for cell, hole_cell in split:
        m[0].add_cell([out[k] for k in cell])
        m[0].add_cell([hole[k] for k in hole_cell[::-1]])
    return c, m


def torus_surface(major=2.0, minor=0.5, nu=9, nv=7, tri=True):
    """(points, facets) of a torus: nu × nv quadrangles around the major
    and the tube circle (each cut into two triangles with `tri`), normals
    out of the solid."""
    import math
    points = []
    for i in range(nu):
        u = 2 * math.pi * i / nu
        for j in range(nv):
            v = 2 * math.pi * j / nv
            rr = major + minor * math.cos(v)
            points.append((rr * math.cos(u), rr * math.sin(u), minor * math.sin(v)))
    node = lambda i, j: (i % nu) * nv + (j % nv)
    quads = [(node(i, j), node(i + 1, j), node(i + 1, j + 1), node(i, j + 1)) for i in range(nu) for j in range(nv)]
    # (u, v) is right-handed against the outward normal or not: orient by
    # the sign of the enclosed volume.
    def det(a, b, c):
        return (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0])
                + a[2] * (b[0] * c[1] - b[1] * c[0]))
    vol = sum(det(points[q[0]], points[q[1]], points[q[2]]) + det(points[q[0]], points[q[2]], points[q[3]])
              for q in quads)
    if vol < 0:
        quads = [q[::-1] for q in quads]
    if not tri:
        return points, quads
    return points, [t for q in quads for t in ((q[0], q[1], q[2]), (q[0], q[2], q[3]))]


def surface_mesh(points, facets, coords=None):
    """(coords, envelope) of TRI3/QUA4 facets on new nodes at `points`."""
    c = coords if coords is not None else Coords(3)
    ids = [c.add_node([float(x) for x in p]) for p in points]
    tris = [f for f in facets if len(f) == 3]
    quads = [f for f in facets if len(f) == 4]
    m = Mesh(c, "TRI3" if tris else "QUA4")
    for f in tris or quads:
        m[0].add_cell([ids[i] for i in f])
    if tris and quads:
        q = Mesh(c, "QUA4")
        for f in quads:
            q[0].add_cell([ids[i] for i in f])
        m = m | q
    return c, m


def fanned_prism(sides, height):
    """A prism over a regular polygon of unit circumradius, its sides split
    into two triangles and its caps fanned from their centres (the fan's
    facets meet at the centre at 360/sides degrees): (points, facets),
    facets outward."""
    ring = [(math.cos(2 * math.pi * i / sides), math.sin(2 * math.pi * i / sides)) for i in range(sides)]
    points = [(x, y, z) for z in (0.0, height) for x, y in ring] + [(0.0, 0.0, 0.0), (0.0, 0.0, height)]
    bottom, top = 2 * sides, 2 * sides + 1
    facets = []
    for i in range(sides):
        j = (i + 1) % sides
        facets += [(i, j, sides + j), (i, sides + j, sides + i), (bottom, j, i), (top, sides + i, sides + j)]
    return points, facets


def stl_prism(sides, radius, height):
    """A prism over a regular polygon of circumradius `radius` as an STL
    exporter writes it: each side one pair of tall triangles from cap to
    cap, each cap fanned from its first rim node (4 sides - 4 facets):
    (points, facets), facets outward."""
    ring = [(radius * math.cos(2 * math.pi * k / sides), radius * math.sin(2 * math.pi * k / sides))
            for k in range(sides)]
    points = [(x, y, 0.0) for x, y in ring] + [(x, y, height) for x, y in ring]
    facets = []
    for i in range(sides):
        j = (i + 1) % sides
        facets += [(i, j, sides + j), (i, sides + j, sides + i)]
    for i in range(1, sides - 1):
        facets += [(0, i + 1, i), (sides, sides + i, sides + i + 1)]
    return points, facets
