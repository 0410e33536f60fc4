"""Contact pairs every slave node with a master facet at the least
distance: random points around and inside boxes whose skins are TRI3
(a cube cut into tetrahedra, a gmsh box) or QUA4 (HEX8 cubes), and a
square's SEG2 outline in 2-D. The foot read back from the contact's
relation rows (Σ w·X over the facet's nodes) must be as far from the
point as the surface is by a brute-force numpy point-to-triangle (or
point-to-segment) distance, and the initial gap must be the closed form
of a box: the largest outward offset of a point outside (the facet most
nearly facing the point wins a tie on an edge or a corner), minus the
distance of a point inside. A point near an edge of a tetrahedral skin
used to take the plane distance of a facet of another side: a
negative gap, a penetration, for a point well outside."""
import os

import numpy as np
import pytest

import _rororide as rr

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "data", "contact")


def cube(kind, n=1):
    c = rr.Coords(3)
    a, b = c.add_node([0.0, 0.0, 0.0]), c.add_node([1.0, 0.0, 0.0])
    m = rr.extrude(rr.extrude(rr.line(a, b, n), [0.0, 1.0, 0.0], n), [0.0, 0.0, 1.0], n)
    return (rr.convert(m, "TET4") if kind == "TET4" else m), c, (0.0, 0.0, 0.0), (1.0, 1.0, 1.0)


def gmsh_box():
    c = rr.Coords(3)
    return rr.read_gmsh(c, os.path.join(DATA, "tet4_box.msh"))["solid"], c, (0.0, 0.0, 0.0), (1.0, 1.0, 2.0)


def square(n=3):
    """A unit square meshed in triangles, its outline (SEG2, counter-
    clockwise, so that its normals point outward) the master."""
    c = rr.Coords(2)
    corners = [(0.0, 0.0), (1.0, 0.0), (1.0, 1.0), (0.0, 1.0)]
    loop = []
    for (x0, y0), (x1, y1) in zip(corners, corners[1:] + corners[:1]):
        loop += [c.add_node([x0 + (x1 - x0) * k / n, y0 + (y1 - y0) * k / n]) for k in range(n)]
    outline = rr.Mesh(c, "SEG2")
    for a, b in zip(loop, loop[1:] + loop[:1]):
        outline[0].add_cell([a, b])
    return (rr.triangulate_surface(outline, "TRI3", size=1.0 / n), outline), c, (0.0, 0.0), (1.0, 1.0)


def facets(skin):
    """(node ids, positions) of every cell of the skin."""
    out = []
    for s in range(len(skin)):
        sub = skin[s]
        for i in range(sub.cell_count()):
            nodes = sub[i].nodes()
            out.append(([n.id for n in nodes], np.array([n.position() for n in nodes])))
    return out


def segment_distance(p, a, b):
    """Distance of each point p (n, d) to each segment a–b (m, d): (n, m)."""
    ab = b - a
    ap = p[:, None, :] - a[None]
    t = np.clip((ap * ab).sum(-1) / (ab * ab).sum(-1), 0.0, 1.0)
    return np.linalg.norm(ap - t[..., None] * ab, axis=-1)


def triangle_distance(p, a, b, c):
    """Distance of each point (n, 3) to each triangle (m, 3 corners): the
    plane distance where the point's projection falls inside the
    triangle, else the least distance to its three sides."""
    d = np.minimum(np.minimum(segment_distance(p, a, b), segment_distance(p, b, c)), segment_distance(p, c, a))
    nrm = np.cross(b - a, c - a)
    nrm /= np.linalg.norm(nrm, axis=-1)[:, None]
    h = ((p[:, None, :] - a[None]) * nrm).sum(-1)
    q = p[:, None, :] - h[..., None] * nrm
    inside = np.ones(h.shape, dtype=bool)
    for u, v in ((a, b), (b, c), (c, a)):
        inside &= (np.cross(v - u, q - u) * nrm).sum(-1) >= 0.0
    return np.where(inside, np.abs(h), d)


def surface_distance(points, cells):
    if points.shape[1] == 2:
        a = np.array([x[0] for _, x in cells])
        b = np.array([x[1] for _, x in cells])
        return segment_distance(points, a, b).min(axis=1)
    tris = []
    for _, x in cells:
        tris.append(x[[0, 1, 2]])
        if len(x) == 4:  # planar quadrangles of a box: two triangles
            tris.append(x[[0, 2, 3]])
    tris = np.array(tris)
    return triangle_distance(points, tris[:, 0], tris[:, 1], tris[:, 2]).min(axis=1)


def box_gap(points, lo, hi):
    """The gap a box's outward skin gives: outside, the largest outward
    offset along an axis; inside, minus the distance to the nearest side."""
    lo, hi = np.array(lo), np.array(hi)
    out = np.maximum(0.0, np.maximum(lo - points, points - hi)).max(axis=1)
    depth = np.minimum(points - lo, hi - points).min(axis=1)
    return np.where(out > 0.0, out, -depth)


def pair(solid, c, points):
    """Contact of the given points (new slave nodes) against the skin of
    `solid`: per point the foot Σ w·X read from its relation row (the
    master nodes' coefficients are −w·n, the slave's n), its facet's node
    count, and the initial gap."""
    dim = points.shape[1]
    comps = ["u_x", "u_y", "u_z"][:dim]
    solid, skin = solid if dim == 2 else (solid, rr.skin(solid))
    cells = facets(skin)
    where = {i: x[k] for ids, x in cells for k, i in enumerate(ids)}
    body = rr.elasticity(rr.FiniteElementSpace(solid), "full_3d" if dim == 3 else "plane_strain")
    slaves = [c.add_node(list(p)) for p in points]
    ct = rr.contact(body, rr.poi1_from_nodes(slaves), skin, comps)
    lams = [ct.multiplier_mesh().node(0, i, 0) for i in range(len(slaves))]
    gaps = -np.array(ct.contact_gaps().values(lams, "contact_gap"))
    # The slave points belong to no body: each is held by `dirichlet` as
    # well, as a rigid obstacle's nodes are, so that the model's relations
    # hold unknowns something besides the contact sees.
    model = body | ct
    held = rr.poi1_from_nodes(slaves)
    for comp in comps:
        model = model | rr.dirichlet(body, comp, held, held.barycenter())
    k = rr.stiffness(model, rr.material_field(model, [("E", 1.0), ("nu", 0.3)]))
    rows = {lam.id: {} for lam in lams}
    for row_node, row_field, col_node, col_field, value in k.entries():
        if row_field == "contact_gap":
            rows[row_node].setdefault(col_node, np.zeros(dim))[comps.index(col_field)] += value
    feet, sizes = [], []
    for s, lam in zip(slaves, lams):
        row = rows[lam.id]
        normal = row.pop(s.id)
        weights = {node: -v @ normal for node, v in row.items()}
        assert min(weights.values()) > -1e-12 and sum(weights.values()) == pytest.approx(1.0, abs=1e-12)
        feet.append(sum(w * where[node] for node, w in weights.items()))
        sizes.append(len(weights))
    return np.array(feet), gaps, cells


def random_points(lo, hi, count, seed):
    rng = np.random.default_rng(seed)
    lo, hi = np.array(lo), np.array(hi)
    return lo - 0.3 + rng.random((count, len(lo))) * (hi - lo + 0.6)


BODIES = [
    ("cube cut into tetrahedra", lambda: cube("TET4")),
    ("cube of 2x2x2 tetrahedral blocks", lambda: cube("TET4", 2)),
    ("cube of HEX8 (QUA4 skin)", lambda: cube("HEX8", 2)),
    ("gmsh box", gmsh_box),
    ("square in 2-D (SEG2 outline)", square),
]


@pytest.mark.parametrize("name,build", BODIES, ids=[b[0] for b in BODIES])
def test_every_point_is_paired_with_a_facet_at_the_least_distance(name, build):
    solid, c, lo, hi = build()
    points = random_points(lo, hi, 300, seed=len(name))
    feet, gaps, cells = pair(solid, c, points)
    reference = surface_distance(points, cells)
    # The numpy distance to the skin is the distance to the box surface.
    outside = np.linalg.norm(np.maximum(0.0, np.maximum(np.array(lo) - points, points - np.array(hi))), axis=1)
    inside = np.minimum(points - np.array(lo), np.array(hi) - points).min(axis=1)
    np.testing.assert_allclose(reference, np.where(outside > 0.0, outside, inside), atol=1e-12)
    np.testing.assert_allclose(np.linalg.norm(points - feet, axis=1), reference, atol=1e-10)
    np.testing.assert_allclose(gaps, box_gap(points, lo, hi), atol=1e-10)


def test_the_reported_points_near_an_edge_get_a_positive_gap():
    p = np.array([[0.04, -0.092, -0.099]])
    for kind in ("TET4", "HEX8"):
        solid, c, lo, hi = cube(kind)
        feet, gaps, _ = pair(solid, c, p)
        np.testing.assert_allclose(feet, [[0.04, 0.0, 0.0]], atol=1e-12)
        assert gaps[0] == pytest.approx(0.099, abs=1e-12)
    solid, c, lo, hi = gmsh_box()
    q = np.array([[-0.1611, 0.9693, -0.2486]])
    feet, gaps, _ = pair(solid, c, q)
    assert gaps[0] == pytest.approx(0.2486, abs=1e-10)
    np.testing.assert_allclose(np.linalg.norm(q - feet, axis=1), np.hypot(0.1611, 0.2486), atol=1e-10)


@pytest.mark.parametrize("point", [(0.9, 0.8), (0.8, 0.9), (0.95, 0.7), (0.7, 0.97)])
def test_a_node_inside_at_a_re_entrant_corner_takes_the_facet_it_lies_deepest_behind(point):
    # An L-shaped body (the square [0, 2] x [0, 2] less its top-right
    # quarter): a node inside near the re-entrant corner (1, 1) is nearest
    # the corner, a tie between the facets x = 1 (normal +x) and y = 1
    # (normal +y). The tie goes to the normal lying most nearly along the
    # line through the corner and the node, whichever way: the most negative
    # of the two gaps, min(x - 1, y - 1), as the README states.
    c = rr.Coords(2)
    P = {(x, y): c.add_node([float(x), float(y)]) for x in range(3) for y in range(3) if (x, y) != (2, 2)}
    body_mesh = rr.Mesh(c, "QUA4")
    for (x, y) in [(0, 0), (1, 0), (0, 1)]:
        body_mesh[0].add_cell([P[x, y], P[x + 1, y], P[x + 1, y + 1], P[x, y + 1]])
    outline = [(0, 0), (1, 0), (2, 0), (2, 1), (1, 1), (1, 2), (0, 2), (0, 1)]  # counter-clockwise
    master = rr.Mesh(c, "SEG2")
    for a, b in zip(outline, outline[1:] + outline[:1]):
        master[0].add_cell([P[a], P[b]])
    body = rr.elasticity(rr.FiniteElementSpace(body_mesh), "plane_strain")
    con = rr.contact(body, rr.poi1_from_nodes([c.add_node(list(point))]), master, ["u_x", "u_y"])
    lam = con.multiplier_mesh()[0][0].nodes()[0]
    gap = -(body | con).contact_gaps().values([lam], "contact_gap")[0]
    assert gap == pytest.approx(min(point[0] - 1.0, point[1] - 1.0), abs=1e-12)
