"""Copies of meshes on fresh nodes: copy, translate, rotate and the three
mirrors. Orientation-reversing maps re-order the cells so that every
Jacobian stays positive, for every 2-D and 3-D element type; refused calls
leave the registry and the meshes as they were."""
import math

import numpy as np
import pytest

import _rororide as r
from _rororide import Coords, FiniteElementSpace, Mesh
from mesh_blocks import TYPES_2D, TYPES_3D, block, jacobian_determinants, node_ids, positions


def state(coords, *meshes):
    """Everything a refused call must leave unchanged."""
    return (coords.capacity(), coords.node_count(), [node_ids(m) for m in meshes],
            [coords.refcount(i) for i in range(coords.capacity())])


# (name, call, map of one point, reverses orientation)
MAPS_2D = [
    ("reflect about a line", lambda m: m.symmetry_line([0.5, -1.0], [2.0, 3.0]),
     lambda p: _reflect_line(p, np.array([0.5, -1.0]), np.array([2.0, 3.0]))),
    ("half-turn about a point", lambda m: m.symmetry_point([1.0, 2.0]), lambda p: 2 * np.array([1.0, 2.0]) - p),
    ("rotation", lambda m: m.rotate(0.7, [0.3, -0.2]), lambda p: _rot2(p, 0.7, np.array([0.3, -0.2]))),
    ("translation", lambda m: r.translate(m, [1.5, -2.0]), lambda p: p + np.array([1.5, -2.0])),
]
MAPS_3D = [
    ("mirror through a plane", lambda m: m.symmetry_plane([0, 0, 0.5], [1, 0.2, 0.5], [0, 1, 0.9]),
     lambda p: _reflect_plane(p, [0, 0, 0.5], [1, 0.2, 0.5], [0, 1, 0.9])),
    ("inversion through a point", lambda m: r.symmetry_point(m, [0.5, 0.5, 0.5]),
     lambda p: 2 * np.array([0.5, 0.5, 0.5]) - p),
    ("half-turn about a line", lambda m: m.symmetry_line([0, 0, 0], [0, 1, 1]),
     lambda p: _reflect_line(p, np.zeros(3), np.array([0.0, 1.0, 1.0]))),
    ("rotation", lambda m: m.rotate(-1.1, [0.2, 0.1, 0.0], [1.0, 2.0, 0.5]),
     lambda p: _rodrigues(p, -1.1, np.array([0.2, 0.1, 0.0]), np.array([1.0, 2.0, 0.5]))),
]


def _reflect_line(p, a, b):
    u = (b - a) / np.linalg.norm(b - a)
    foot = a + np.dot(p - a, u) * u
    return 2 * foot - p


def _reflect_plane(p, a, b, c):
    a, b, c = (np.array(v, dtype=float) for v in (a, b, c))
    n = np.cross(b - a, c - a)
    n /= np.linalg.norm(n)
    return p - 2 * np.dot(p - a, n) * n


def _rot2(p, t, c):
    d = p - c
    return c + np.array([math.cos(t) * d[0] - math.sin(t) * d[1], math.sin(t) * d[0] + math.cos(t) * d[1]])


def _rodrigues(p, t, c, k):
    k = k / np.linalg.norm(k)
    v = p - c
    return c + math.cos(t) * v + math.sin(t) * np.cross(k, v) + (1 - math.cos(t)) * np.dot(k, v) * k


CASES = ([("2d", t, *m) for t in TYPES_2D for m in MAPS_2D] +
         [("3d", t, *m) for t in TYPES_3D for m in MAPS_3D])


@pytest.mark.parametrize("dim,etype,what,call,point_map", CASES,
                         ids=[f"{c[1]}-{c[2]}" for c in CASES])
def test_copies_keep_positive_jacobians_and_map_every_node(dim, etype, what, call, point_map):
    c = Coords(2 if dim == "2d" else 3)
    m = block(c, etype, (2, 2, 1))
    assert jacobian_determinants(m).min() > 0
    before = positions(m)[0]
    used = c.node_count()

    out = call(m)

    # Fresh nodes, one per used node; the input is untouched.
    assert c.node_count() == 2 * used
    assert np.array_equal(positions(m)[0], before)
    assert set(np.ravel(node_ids(out))).isdisjoint(np.ravel(node_ids(m)))
    assert out.element_types() == [etype] and out.cell_counts() == m.cell_counts()
    # Each cell holds the images of the source cell's nodes (possibly
    # re-ordered) and every Jacobian of the copy is positive.
    after = positions(out)[0]
    for src, dst in zip(before, after):
        want = np.array([point_map(p) for p in src])
        assert np.allclose(np.sort(want, axis=0), np.sort(dst, axis=0), atol=1e-12)
    assert jacobian_determinants(out).min() > 0


@pytest.mark.parametrize("dim,etype,call,reorders", [
    (1, "SEG2", lambda m: m.symmetry_point([0.0]), [1, 0]),
    (2, "TRI3", lambda m: m.symmetry_point([0.0, 0.0]), [0, 1, 2]),
    (2, "QUA4", lambda m: m.symmetry_line([0.0, 0.0], [1.0, 0.0]), [0, 3, 2, 1]),
    (3, "TET4", lambda m: m.symmetry_point([0.0, 0.0, 0.0]), [0, 2, 1, 3]),
    (3, "TET4", lambda m: m.symmetry_line([0.0, 0.0, 0.0], [0.0, 0.0, 1.0]), [0, 1, 2, 3]),
    (3, "TET4", lambda m: m.symmetry_plane([0, 0, 0], [1, 0, 0], [0, 1, 0]), [0, 2, 1, 3]),
    (3, "TET4", lambda m: m.rotate(1.0, [0, 0, 0], [1, 1, 1]), [0, 1, 2, 3]),
])
def test_which_maps_reorder_the_cells(dim, etype, call, reorders):
    c = Coords(dim)
    pts = {"SEG2": [[0.5], [2.0]], "TRI3": [[1, 0], [2, 0], [1, 1]], "QUA4": [[0, 1], [1, 1], [1, 2], [0, 2]],
           "TET4": [[1, 0, 0], [2, 0, 0], [1, 1, 0], [1, 0, 1]]}[etype]
    nodes = [c.add_node([float(x) for x in p]) for p in pts]
    m = Mesh(c, etype)
    m[0].add_cell(nodes)
    out = call(m)
    first = c.capacity() - len(pts)
    # Fresh ids follow the source ids; the cell lists them in the order given.
    assert node_ids(out) == [[[first + k for k in reorders]]]


def test_exact_formulas():
    c = Coords(2)
    m = Mesh(c, "POI1")
    m[0].add_cell([c.add_node([1.0, 0.0])])
    out = m.rotate(math.pi / 2, [0.0, 0.0], axis=[0.0])  # any axis is ignored in 2-D
    assert out[0][0].nodes()[0].position() == [6.123233995736766e-17, 1.0]
    assert m.symmetry_line([0.0, 0.0], [1.0, 0.0])[0][0].nodes()[0].position() == [1.0, -0.0]

    c3 = Coords(3)
    m3 = Mesh(c3, "POI1")
    m3[0].add_cell([c3.add_node([1.0, 2.0, 3.0])])
    p = lambda mesh: mesh[0][0].nodes()[0].position()
    assert p(m3.rotate(0.3, [0, 0, 0], [0, 0, 1])) == p(m3.rotate(0.3, [0, 0, 0], [0, 0, 2]))
    assert np.allclose(p(m3.rotate(0.3, [0, 0, 0], [0, 0, -1])), p(m3.rotate(-0.3, [0, 0, 0], [0, 0, 1])))
    assert p(m3.symmetry_plane([0, 0, 0], [1, 0, 0], [0, 1, 0])) == [1.0, 2.0, -3.0]
    assert p(m3.symmetry_plane([0, 1, 0], [0, 0, 0], [1, 0, 0])) == [1.0, 2.0, -3.0]
    twice = m3.symmetry_plane([0, 0, 1], [1, 0, 2], [0, 1, 0]).symmetry_plane([0, 0, 1], [1, 0, 2], [0, 1, 0])
    assert np.allclose(p(twice), [1.0, 2.0, 3.0])


def test_fresh_nodes_are_one_per_used_node_in_id_order():
    c = Coords(2)
    ids = [c.add_node([float(i), 0.0]) for i in range(8)]
    a = Mesh(c, "SEG2")
    a[0].add_cell([ids[7], ids[3]])
    b = Mesh(c, "POI1")
    b[0].add_cell([ids[5]])
    b[0].add_cell([ids[3]])
    src = a | b
    out = r.translate(src, [0.0, 1.0])
    assert c.capacity() == 11
    assert node_ids(out) == [[[10, 8]], [[9], [8]]]
    assert out[0][0].nodes()[0].position() == [7.0, 1.0]
    assert [c.refcount(i) for i in (8, 9, 10)] == [2, 1, 1]  # cell occurrences only


def test_copy_on_fresh_or_on_the_same_nodes():
    c = Coords(2)
    m = block(c, "TRI3", (1, 1))
    FiniteElementSpace(m)  # seals the sub-mesh
    assert m[0].is_sealed
    fresh = m.copy()
    same = r.copy(m, new_nodes=False)
    for out in (fresh, same):
        assert not out[0].is_sealed and out.cell_counts() == m.cell_counts()
        assert out[0].face_color == m[0].face_color
    assert c.node_count() == 8
    assert set(np.ravel(node_ids(fresh))).isdisjoint(np.ravel(node_ids(m)))
    assert node_ids(same) == node_ids(m)
    # Moving a node of the source moves it in the same-node copy only.
    m[0][0].nodes()[0].set_position([9.0, 9.0])
    assert same[0][0].nodes()[0].position() == [9.0, 9.0]
    assert fresh[0][0].nodes()[0].position() == [0.0, 0.0]
    empty = Mesh(c)
    for flag in (True, False):
        e = empty.copy(new_nodes=flag)
        assert len(e) == 0 and e is not empty
    with pytest.raises(TypeError):
        m.copy(new_nodes=None)


def test_several_configurations_get_the_image_of_the_active_one():
    c = Coords(2)
    m = Mesh(c, "POI1")
    n = c.add_node([1.0, 2.0])
    m[0].add_cell([n])
    c.add_config("moved")
    c.select(1)
    n.set_position([5.0, 5.0])
    out = m.translate([1.0, 0.0])
    fresh = out[0][0].nodes()[0]
    assert fresh.position() == [6.0, 5.0]
    c.select(0)
    assert fresh.position() == [6.0, 5.0]


REFUSALS = [
    (3, lambda m: m.translate([1.0, 2.0]), "translate: vector has 2 components but the mesh is 3-D"),
    (3, lambda m: m.rotate(1.0, [0.0, 0.0]), "rotate: center has 2 components but the mesh is 3-D"),
    (3, lambda m: m.rotate(1.0, [0.0, 0.0, 0.0]), "rotate: a 3-D mesh needs a rotation axis"),
    (3, lambda m: m.rotate(1.0, [0, 0, 0], None), "rotate: a 3-D mesh needs a rotation axis"),
    (3, lambda m: m.rotate(1.0, [0, 0, 0], [1, 0]), "rotate: axis has 2 components but must be 3-D"),
    (3, lambda m: m.rotate(1.0, [0, 0, 0], [0, 0, 0]), "rotate: axis must be non-zero"),
    (1, lambda m: m.rotate(1.0, [0.0]), "rotate: only 2-D and 3-D meshes are supported (got 1-D)"),
    (1, lambda m: m.rotate(1.0, [0.0, 0.0]), "rotate: center has 2 components but the mesh is 1-D"),
    (3, lambda m: m.symmetry_point([0.0]), "symmetry_point: center has 1 components but the mesh is 3-D"),
    (3, lambda m: m.symmetry_line([0, 0, 0], [0, 0]), "symmetry_line: b has 2 components but the mesh is 3-D"),
    (1, lambda m: m.symmetry_line([0.0], [1.0]), "symmetry_line: needs a 2-D or 3-D mesh (got 1-D)"),
    (3, lambda m: m.symmetry_line([1, 2, 3], [1, 2, 3]), "symmetry_line: the direction a → b must be non-zero"),
    (2, lambda m: m.symmetry_plane([0, 0], [1, 0], [0, 1]),
     "symmetry_plane: three points span a plane in 3-D only (the mesh is 2-D — use symmetry_line for the mirror "
     "about a line)"),
    (2, lambda m: m.symmetry_plane([0, 0, 0], [1, 0, 0], [0, 1, 0]),
     "symmetry_plane: a has 3 components but the mesh is 2-D"),
    (3, lambda m: m.symmetry_plane([0, 0, 0], [1, 1, 1], [2, 2, 2]),
     "symmetry_plane: a, b and c are aligned (or coincide) — they span no plane"),
    (3, lambda m: m.symmetry_plane([0, 0, 0], [0, 0, 0], [0, 1, 0]),
     "symmetry_plane: a, b and c are aligned (or coincide) — they span no plane"),
    # |b - a| overflows: the alignment test compares with NaN and passes.
    (3, lambda m: m.symmetry_plane([0, 0, 0], [1e200, 0, 0], [0, 0, 0]),
     "symmetry_plane: the plane normal must be non-zero"),
]


@pytest.mark.parametrize("dim,call,message", REFUSALS, ids=[m for _, _, m in REFUSALS])
def test_refused_calls_leave_everything_unchanged(dim, call, message):
    c = Coords(dim)
    m = Mesh(c, "SEG2")
    m[0].add_cell([c.add_node([float(i)] * dim) for i in range(2)])
    before = state(c, m)
    with pytest.raises(RuntimeError) as e:
        call(m)
    assert str(e.value) == message
    assert state(c, m) == before


def test_a_negative_radius_in_an_axisymmetric_registry_adds_no_node():
    c = Coords.axisymmetric()
    m = Mesh(c, "SEG2")
    m[0].add_cell([c.add_node([0.5, 0.0]), c.add_node([1.0, 0.0])])
    before = state(c, m)
    with pytest.raises(RuntimeError, match="^translate: negative radius x = -0.5 in an axisymmetric Coords"):
        m.translate([-1.0, 0.0])
    assert state(c, m) == before
    assert m.translate([1.0, 0.0]).cell_count() == 1


@pytest.mark.parametrize("call", [
    lambda m: m.translate([1.0]), lambda m: m.rotate(1.0, [0.0]), lambda m: m.symmetry_point([]),
    lambda m: m.symmetry_line([], []), lambda m: m.symmetry_plane([], [], []),
])
def test_a_mesh_without_submeshes_is_refused(call):
    with pytest.raises(RuntimeError, match="^coords: mesh has no submeshes$"):
        call(Mesh(Coords(2)))


def test_argument_kinds():
    c = Coords(2)
    m = block(c, "TRI3", (1, 1))
    with pytest.raises(TypeError) as e:
        r.translate(m[0], [0.0, 0.0])
    assert "while processing 'mesh'" in e.value.__notes__
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`"):
        m.translate("xy")
    with pytest.raises(TypeError) as e:
        m.rotate("a", [0.0, 0.0])
    assert e.value.__notes__ == ["while processing 'angle'"]
    with pytest.raises(TypeError) as e:
        m.rotate(1, [0.0, 0.0], axis="z")
    assert e.value.__notes__ == ["while processing 'axis'"]
    assert m.rotate(1, [0.0, 0.0]).cell_count() == 2


def test_meshes_whose_submeshes_have_no_cells():
    c = Coords(3)
    c.add_node([1.0, 1.0, 1.0])
    m = Mesh(c, "TET4") | Mesh(c, "POI1")
    m[1].face_color = (5, 6, 7)
    for out in (m.copy(), m.translate([1, 0, 0]), m.symmetry_plane([0, 0, 0], [1, 0, 0], [0, 1, 0]),
                m.rotate(1.0, [0, 0, 0], [0, 0, 1])):
        assert out.element_types() == ["TET4", "POI1"] and out.cell_counts() == [0, 0]
        assert out[1].face_color == (5, 6, 7)
    assert c.capacity() == 1
