"""Derived meshes on the input's nodes: skins of volume meshes (every 3-D
type, against boundary facets counted with numpy from sorted face keys),
orientation and inversion, chains of segments, borders of surfaces,
consolidation of sub-meshes and cells on a node set."""
import numpy as np
import pytest

import _rororide as r
from _rororide import Coords, Mesh
from mesh_blocks import TYPES_3D, block, node_ids

# Corner lists of the faces of each volume family (corners lead every
# node list, so the quadratic types share their parent's lists).
FACES = {
    "TET": [(0, 1, 2), (0, 1, 3), (1, 2, 3), (0, 2, 3)],
    "PENTA": [(0, 1, 2), (3, 4, 5), (0, 1, 4, 3), (1, 2, 5, 4), (2, 0, 3, 5)],
    "PYRA": [(0, 1, 2, 3), (0, 1, 4), (1, 2, 4), (2, 3, 4), (3, 0, 4)],
    "HEX": [(0, 1, 2, 3), (4, 5, 6, 7), (0, 1, 5, 4), (1, 2, 6, 5), (2, 3, 7, 6), (3, 0, 4, 7)],
}
FACET_TYPE = {("TET4", 3): "TRI3", ("TET10", 3): "TRI6", ("PENTA6", 3): "TRI3", ("PENTA6", 4): "QUA4",
              ("PENTA15", 3): "TRI6", ("PENTA15", 4): "QUA8", ("PYRA5", 3): "TRI3", ("PYRA5", 4): "QUA4",
              ("HEX8", 4): "QUA4", ("HEX20", 4): "QUA8", ("HEX27", 4): "QUA9"}


def boundary_keys(cells, etype):
    """Per corner count, the sorted corner keys used by exactly one cell."""
    cells = np.asarray(cells)
    out = {}
    for n in (3, 4):
        faces = [f for f in FACES[etype.rstrip("0123456789")] if len(f) == n]
        if not faces:
            continue
        keys = np.sort(np.concatenate([cells[:, list(f)] for f in faces]), axis=1)
        uniq, counts = np.unique(keys, axis=0, return_counts=True)
        out[n] = {tuple(k) for k in uniq[counts == 1]}
    return out


@pytest.mark.parametrize("etype", TYPES_3D)
def test_skin_of_every_volume_type_against_face_keys(etype):
    c = Coords(3)
    m = block(c, etype, (3, 2, 2))
    cells = node_ids(m)[0]
    want = boundary_keys(cells, etype)
    s = r.skin(m)
    assert len(s) == 6  # the six flat sides of the box
    got = {}
    for k, t in enumerate(s.element_types()):
        for cell in node_ids(s)[k]:
            n = {"TRI3": 3, "TRI6": 3, "QUA4": 4, "QUA8": 4, "QUA9": 4}[t]
            assert FACET_TYPE[(etype, n)] == t
            got.setdefault(n, []).append(tuple(sorted(cell[:n])))
    for n, keys in want.items():
        assert len(got.get(n, [])) == len(keys) and set(got.get(n, [])) == keys
    # Facets face outward: their corner normal points away from the centre.
    centre = np.array([1.5, 1.0, 1.0])
    for k in range(len(s)):
        sub = s[k]
        for i in range(sub.cell_count()):
            p = np.array([nd.position() for nd in sub[i].nodes()])
            normal = np.cross(p[1] - p[0], p[2] - p[0])
            assert np.dot(normal, p[:3].mean(axis=0) - centre) > 0
    # Quadratic facets carry their mid-side (and centre) nodes.
    assert all(len(cell) == {"TRI3": 3, "TRI6": 6, "QUA4": 4, "QUA8": 8, "QUA9": 9}[t]
               for k, t in enumerate(s.element_types()) for cell in node_ids(s)[k])


def test_skin_faces_types_and_angles():
    c = Coords(3)
    m = block(c, "HEX8", (2, 1, 1))
    s = m.skin()
    assert s.cell_counts() == [2, 2, 1, 2, 2, 1] or sorted(s.cell_counts()) == [1, 1, 2, 2, 2, 2]
    assert node_ids(m.skin(angle_deg=None)) == node_ids(s) == node_ids(m.skin(1.0))
    assert m.skin(angle_deg=180.0).cell_counts() == [10]  # every neighbour joins
    # A TET4 glued to a TET10 on a shared triangle: that triangle is interior.
    c = Coords(3)
    pts = [[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1], [0, 0, -1]]
    n = [c.add_node(p) for p in pts]
    mids = {}

    def mid(a, b):
        key = tuple(sorted((a, b)))
        if key not in mids:
            mids[key] = c.add_node(list((np.array(pts[a]) + np.array(pts[b])) / 2))
        return mids[key]

    t4 = Mesh(c, "TET4")
    t4[0].add_cell([n[0], n[1], n[2], n[3]])
    t10 = Mesh(c, "TET10")
    a, b, cc, d = 0, 2, 1, 4
    t10[0].add_cell([n[a], n[b], n[cc], n[d], mid(a, b), mid(b, cc), mid(a, cc), mid(a, d), mid(b, d), mid(cc, d)])
    s = (t4 | t10 | Mesh(c, "POI1")).skin(angle_deg=0.0)
    assert sum(s.cell_counts()) == 6
    assert sorted(s.element_types()) == ["TRI3"] * 3 + ["TRI6"] * 3


@pytest.mark.parametrize("make,message", [
    (lambda: Mesh(Coords(3)), "coords: mesh has no submeshes"),
    (lambda: block(Coords(2), "QUA4", (1, 1)), "skin: only 3-D volume meshes are supported, got dim=2"),
    (lambda: (lambda c: block(c, "HEX8", (1, 1, 1)) | Mesh(c, "TRI3"))(Coords(3)),
     "skin: only volume meshes are supported, got TRI3 (topological dim 2)"),
    (lambda: (lambda c: Mesh(c, "SEG3"))(Coords(3)), "skin: only volume meshes are supported, got SEG3 (topological dim 1)"),
    (lambda: Mesh(Coords(3), "POI1"), "skin: mesh has no volume cells"),
])
def test_skin_refusals(make, message):
    with pytest.raises(RuntimeError) as e:
        r.skin(make())
    assert str(e.value) == message
    assert len(r.skin(Mesh(Coords(3), "HEX8"))) == 0  # volume sub-meshes without cells


# ---- orientation ----------------------------------------------------------

def tri_mesh(cells, pts=((0, 0), (1, 0), (1, 1), (0, 1), (2, 0), (2, 1))):
    c = Coords(2)
    n = [c.add_node(list(map(float, p))) for p in pts]
    m = Mesh(c, "TRI3")
    for cell in cells:
        m[0].add_cell([n[i] for i in cell])
    return c, n, m


def test_orient_and_invert():
    _, n, m = tri_mesh([(0, 1, 2), (0, 3, 2)])  # the second runs clockwise
    assert node_ids(r.orient(m)) == [[[0, 1, 2], [0, 2, 3]]]
    assert node_ids(m.invert()) == [[[0, 2, 1], [0, 2, 3]]]
    assert node_ids(m.invert().invert()) == node_ids(m)
    # Two disjoint parts, each seeded by its own lowest cell (the second
    # part's seed runs clockwise and keeps doing so).
    _, _, two = tri_mesh([(0, 1, 2), (4, 6, 5), (0, 3, 2), (6, 5, 7)],
                         pts=((0, 0), (1, 0), (1, 1), (0, 1), (3, 0), (4, 0), (4, 1), (5, 1)))
    assert node_ids(two.orient()) == [[[0, 1, 2], [4, 6, 5], [0, 2, 3], [6, 7, 5]]]
    # A closed chain of segments in mixed directions: head to tail afterwards.
    c = Coords(2)
    p = [c.add_node([np.cos(a), np.sin(a)]) for a in np.linspace(0, 2 * np.pi, 6)[:-1]]
    seg = Mesh(c, "SEG2")
    for a, b in [(0, 1), (2, 1), (2, 3), (4, 3), (4, 0)]:
        seg[0].add_cell([p[a], p[b]])
    o = node_ids(seg.orient())[0]
    assert o[0] == [0, 1]
    ends = {a: b for a, b in o}
    assert sorted(ends) == [0, 1, 2, 3, 4] and sorted(ends.values()) == [0, 1, 2, 3, 4]
    # Colour, type and cell order are kept; POI1 cells never change.
    m[0].face_color = (1, 2, 3)
    pts = Mesh(m.coords(), "POI1")
    pts[0].add_cell([n[4]])
    out = (m | pts).invert()
    assert out[0].face_color == (1, 2, 3) and node_ids(out)[1] == [[4]]
    with pytest.raises(RuntimeError, match="^coords: mesh has no submeshes$"):
        r.orient(Mesh(Coords(2)))
    with pytest.raises(RuntimeError, match="^coords: mesh has no submeshes$"):
        r.invert(Mesh(Coords(2)))


def test_orient_volumes_of_two_degrees_and_a_mobius_strip():
    c = Coords(3)
    m = block(c, "TET4", (1, 1, 1))
    ids = node_ids(m)[0]
    flipped = Mesh(c, "TET4")
    for k, cell in enumerate(ids):
        nodes = [c.acquire(i) for i in (cell if k % 2 == 0 else [cell[0], cell[2], cell[1], cell[3]])]
        flipped[0].add_cell(nodes)
    assert node_ids(flipped.orient()) == node_ids(m)
    # A Möbius strip of QUA4 cells: no error, and all but one seam agree.
    c = Coords(3)
    k = 8
    ring = []
    for i in range(k):
        t = 2 * np.pi * i / k
        w = np.array([np.cos(t / 2) * np.cos(t), np.cos(t / 2) * np.sin(t), np.sin(t / 2)]) * 0.3
        centre = np.array([np.cos(t), np.sin(t), 0.0])
        ring.append((c.add_node(list(centre - w)), c.add_node(list(centre + w))))
    strip = Mesh(c, "QUA4")
    for i in range(k):
        a, b = ring[i], ring[(i + 1) % k]
        if i + 1 < k:
            strip[0].add_cell([a[0], b[0], b[1], a[1]])
        else:
            strip[0].add_cell([a[0], b[1], b[0], a[1]])
    assert strip.orient().cell_count() == k


# ---- chains ------------------------------------------------------------------

def seg_mesh(cells, etype="SEG2", npts=8):
    c = Coords(2)
    n = [c.add_node([float(i), 0.0]) for i in range(npts)]
    m = Mesh(c, etype)
    for cell in cells:
        m[0].add_cell([n[i] for i in cell])
    return m


@pytest.mark.parametrize("cells,expected", [
    ([(2, 3), (0, 1), (2, 1), (3, 4)], [[0, 1], [1, 2], [2, 3], [3, 4]]),   # scrambled, one reversed
    ([(1, 0), (1, 2), (2, 3)], [[0, 1], [1, 2], [2, 3]]),                   # no end cell leaves its end: the smaller
    ([(1, 0), (1, 2), (3, 2)], [[3, 2], [2, 1], [1, 0]]),                   # start where a cell leaves its end
    ([(4, 3), (3, 2), (2, 1)], [[4, 3], [3, 2], [2, 1]]),                   # all one way: order only
    ([(3, 5), (5, 3)], [[3, 5], [5, 3]]),                                   # a closed chain of two
    ([(2, 0), (1, 2), (0, 1)], [[0, 1], [1, 2], [2, 0]]),                   # a loop from its smallest node
    ([], []),
])
def test_chain_orders(cells, expected):
    assert node_ids(seg_mesh(cells).chain()) == [expected]


def test_chain_keeps_the_middle_node_of_a_flipped_seg3():
    m = seg_mesh([(0, 1, 5), (2, 1, 6)], "SEG3")
    assert node_ids(r.chain(m)) == [[[0, 1, 5], [1, 2, 6]]]


@pytest.mark.parametrize("cells,message", [
    ([(0, 1), (1, 2), (1, 3)],
     "chain: node 1 carries 3 segments; a chain admits at most 2 (split the branches into separate submeshes)"),
    ([(0, 1), (2, 2)], "chain: cell 1 starts and ends on node 2"),
    ([(0, 1), (2, 3)], "chain: 4 free ends found; the submesh is not one continuous chain (disjoint pieces)"),
    ([(0, 1), (1, 0), (2, 3), (3, 4)],
     "chain: only 2 of the 4 cells are reachable from the chain's start; the submesh is not one continuous chain "
     "(disjoint pieces)"),
])
def test_chain_refusals(cells, message):
    with pytest.raises(RuntimeError) as e:
        seg_mesh(cells).chain()
    assert str(e.value) == message


def test_chain_refuses_other_types():
    c = Coords(2)
    m = seg_mesh([(0, 1)])
    with pytest.raises(RuntimeError, match=r"^chain: expects a line mesh \(SEG2 or SEG3\), got POI1$"):
        (m | Mesh(m.coords(), "POI1")).chain()
    with pytest.raises(RuntimeError, match="^coords: mesh has no submeshes$"):
        Mesh(c).chain()


# ---- borders -----------------------------------------------------------------

def quad_grid(skip=()):
    c = Coords(2)
    n = {(i, j): c.add_node([float(i), float(j)]) for j in range(4) for i in range(4)}
    m = Mesh(c, "QUA4")
    for j in range(3):
        for i in range(3):
            if (i, j) not in skip:
                m[0].add_cell([n[i, j], n[i + 1, j], n[i + 1, j + 1], n[i, j + 1]])
    return m


def signed_area(mesh, k):
    sub = mesh[k]
    p = np.array([sub[i].nodes()[0].position() for i in range(sub.cell_count())])
    x, y = p[:, 0], p[:, 1]
    return 0.5 * np.sum(x * np.roll(y, -1) - np.roll(x, -1) * y)


def test_border_loops_and_pieces():
    _, _, tri = tri_mesh([(0, 1, 2)])
    assert node_ids(tri.border()) == [[[0, 1], [1, 2], [2, 0]]]
    holed = quad_grid(skip={(1, 1)})
    b = r.border(holed)
    assert len(b) == 2 and b.cell_counts() == [12, 4]
    assert signed_area(b, 0) == 9.0 and signed_area(b, 1) == -1.0
    # A square of two triangles, cut at its corners.
    _, _, sq = tri_mesh([(0, 1, 2), (0, 2, 3)])
    assert node_ids(sq.border(angle_deg=45.0)) == [[[0, 1]], [[1, 2]], [[2, 3]], [[3, 0]]]
    assert node_ids(sq.border(angle_deg=135.0)) == node_ids(sq.border()) == [[[0, 1], [1, 2], [2, 3], [3, 0]]]
    # Its corners turn by exactly 90°: no turn is more than 90, one loop
    # (the rounding of cos(90°) used to split it); a hair below, 4 pieces.
    assert node_ids(sq.border(angle_deg=90.0)) == node_ids(sq.border())
    assert len(sq.border(angle_deg=89.9999)) == 4
    # Two triangles sharing only a corner: two loops; a closed surface: none.
    _, _, bow = tri_mesh([(0, 1, 2), (2, 5, 3)])
    assert len(bow.border()) == 2
    _, _, twice = tri_mesh([(0, 1, 2), (0, 1, 2)])
    assert len(twice.border()) == 0


@pytest.mark.parametrize("make,message", [
    (lambda: seg_mesh([(0, 1)]), "border: only surface meshes (TRI3/QUA4) are supported, got SEG2"),
    (lambda: Mesh(Coords(2), "POI1"), "border: mesh has no surface cells (TRI3/QUA4)"),
    (lambda: Mesh(Coords(2)), "coords: mesh has no submeshes"),
    (lambda: tri_mesh([(0, 1, 2), (0, 2, 1), (0, 1, 3)])[2],
     "border: boundary is not a closed loop (open or non-manifold at node 0)"),
])
def test_border_refusals(make, message):
    with pytest.raises(RuntimeError) as e:
        make().border()
    assert str(e.value) == message


# ---- consolidation and cells on a node set -----------------------------------

def test_consolidate():
    c, n, t1 = tri_mesh([(0, 1, 2), (0, 2, 3)])
    t1[0].face_color = (9, 9, 9)
    q = Mesh(c, "QUA4")
    q[0].add_cell([n[1], n[4], n[5], n[2]])
    t2 = Mesh(c, "TRI3")
    t2[0].add_cell([n[1], n[2], n[0]])   # a rotated copy: another cell
    t2[0].add_cell([n[0], n[2], n[3]])   # an exact duplicate: dropped
    p = Mesh(c, "POI1")
    p[0].add_cell([n[3]])
    p[0].add_cell([n[3]])
    out = (t1 | q | t2 | p | Mesh(c, "SEG2")).consolidate()
    assert out.element_types() == ["TRI3", "QUA4", "POI1", "SEG2"]
    assert node_ids(out) == [[[0, 1, 2], [0, 2, 3], [1, 2, 0]], [[1, 4, 5, 2]], [[3]], []]
    assert out[0].face_color == (9, 9, 9)
    assert node_ids(r.consolidate_mesh(t1 | t1.copy(new_nodes=False))) == node_ids(t1)
    assert not hasattr(r, "consolidate") and not hasattr(Mesh, "consolidate_mesh")
    with pytest.raises(RuntimeError, match="^coords: mesh has no submeshes$"):
        r.consolidate_mesh(Mesh(c))


def test_elements_on():
    c, n, tri = tri_mesh([(0, 1, 2), (0, 2, 3)])
    pts = Mesh(c, "POI1")
    pts[0].add_cell([n[0]])
    pts[0].add_cell([n[1]])
    assert node_ids(tri.elements_on(pts)) == [[]]
    assert node_ids(r.elements_on(tri, pts, strict=False)) == [[[0, 1, 2], [0, 2, 3]]]
    surface = Mesh(c, "TRI3")
    surface[0].add_cell([n[0], n[2], n[3]])
    seg = Mesh(c, "SEG2")
    seg[0].add_cell([n[4], n[5]])
    three = seg | tri | Mesh(c, "QUA4")
    assert node_ids(three.elements_on(surface)) == [[], [[0, 2, 3]], []]
    assert three.elements_on(Mesh(c)).cell_counts() == [0, 0, 0]
    assert len(r.elements_on(Mesh(c), surface)) == 0
    other = Coords(2)
    far = Mesh(other, "POI1")
    far[0].add_cell([other.add_node([0.0, 0.0])])
    with pytest.raises(RuntimeError, match="^elements_on: mesh and points are not attached to the same Coords$"):
        tri.elements_on(far)
    with pytest.raises(TypeError) as e:
        tri.elements_on(pts[0])
    assert e.value.__notes__ == ["while processing 'points'"]


def test_skin_face_of_two_facet_types_lists_them_by_name():
    """A PENTA6 beside a HEX8: their sides in the planes y = 0 and y = 1 are
    one flat face each, made of a QUA4 and a TRI3 facet."""
    c = Coords(3)
    nodes = {}

    def node(p):
        if p not in nodes:
            nodes[p] = c.add_node(list(map(float, p)))
        return nodes[p]

    cube = Mesh(c, "HEX8")
    cube[0].add_cell([node(p) for p in [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0),
                                        (0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1)]])
    prism = Mesh(c, "PENTA6")
    prism[0].add_cell([node(p) for p in [(1, 0, 0), (1, 0, 1), (2, 0, 0), (1, 1, 0), (1, 1, 1), (2, 1, 0)]])
    s = (cube | prism).skin()
    types = s.element_types()
    assert sorted(s.cell_counts()) == [1] * 7 + [2] and len(s) == 8
    pairs = [k for k in range(len(s) - 1) if types[k] == "QUA4" and types[k + 1] == "TRI3"]
    assert len(pairs) == 2
    for k in pairs:
        ys = {n.position()[1] for i in (k, k + 1) for n in s[i][0].nodes()}
        assert len(ys) == 1
