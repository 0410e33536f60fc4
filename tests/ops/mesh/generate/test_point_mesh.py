"""Point meshes from Python: from_live_nodes, poi1_from_nodes and to_poi1
(function and Mesh method), with the argument conventions shared by the
mesh-operation bindings."""
import gc as pygc
import re

import pytest

import _rororide as r
from _rororide import Coords, Mesh, from_live_nodes, poi1_from_nodes, to_poi1


def point_ids(sub):
    assert sub.element_type == "POI1"
    return [cell[0].id for cell in sub]


def handles(mesh):
    return re.findall(r"<SubMesh #[0-9a-f]+>", repr(mesh))


def raises_with_note(exc, msg, param, call):
    with pytest.raises(exc) as e:
        call()
    said = re.match(rf"argument '{param}' of \w+\(\): (.*)", str(e.value))
    assert said and said.group(1).startswith(msg), str(e.value)
    assert getattr(e.value, "__notes__", []) == [f"while processing '{param}'"]


def test_signatures_and_shared_docs():
    assert from_live_nodes.__text_signature__ == "(coords)"
    assert poi1_from_nodes.__text_signature__ == "(nodes)"
    assert to_poi1.__text_signature__ == "(mesh)"
    assert Mesh.to_poi1.__text_signature__ == "($self)"
    body = lambda f: f.__doc__.split("\n--\n\n", 1)[-1]
    assert body(to_poi1) == body(Mesh.to_poi1) and "first" in body(to_poi1)
    names = list(vars(r))
    assert names.index("from_live_nodes") < names.index("poi1_from_nodes") < names.index("to_poi1")


def test_from_live_nodes_takes_live_nodes_in_id_order():
    c = Coords(2)
    nodes = [c.add_node([float(i), 0.0]) for i in range(4)]
    del nodes[2]
    pygc.collect()
    assert c.gc() == 1
    m = from_live_nodes(c)
    assert m.element_types() == ["POI1"] and point_ids(m[0]) == [0, 1, 3]
    assert not m[0].is_sealed and m[0].face_color == (180, 200, 230)
    assert [c.refcount(i) for i in (0, 1, 3)] == [2, 2, 2]
    empty = from_live_nodes(Coords(3))
    assert len(empty) == 1 and empty.cell_counts() == [0]


def test_poi1_from_nodes_keeps_order_and_repeats():
    c = Coords(1)
    n = [c.add_node([float(i)]) for i in range(6)]
    m = poi1_from_nodes([n[5], n[2], n[5]])
    assert point_ids(m[0]) == [5, 2, 5]
    assert (c.refcount(5), c.refcount(2)) == (1 + 2, 1 + 1)  # the Node objects keep their own one count
    m = poi1_from_nodes(nodes=(n[0],))
    assert point_ids(m[0]) == [0]


def test_poi1_from_nodes_errors():
    c = Coords(1)
    n = [c.add_node([float(i)]) for i in range(3)]
    with pytest.raises(RuntimeError) as e:
        poi1_from_nodes([])
    assert str(e.value) == "poi1_from_nodes: nodes must not be empty"
    raises_with_note(TypeError, "Can't extract `str` to `Vec`", "nodes", lambda: poi1_from_nodes("abc"))
    raises_with_note(TypeError, "'int' object is not an instance of 'Node'", "nodes",
                     lambda: poi1_from_nodes([n[0], 4]))
    raises_with_note(TypeError, "", "nodes", lambda: poi1_from_nodes(5))


def test_poi1_from_nodes_refuses_mixed_coords():
    """Nodes of another registry used to be read by id in the first node's
    registry and silently named other nodes."""
    c = Coords(1)
    n = [c.add_node([float(i)]) for i in range(3)]
    other = Coords(1)
    foreign = [other.add_node([9.0]) for _ in range(2)]
    with pytest.raises(RuntimeError) as e:
        poi1_from_nodes([n[0], n[1], foreign[1]])
    assert str(e.value) == ("poi1_from_nodes: mismatched Coords — nodes[2] (node 1) belongs to another "
                            "Coords than nodes[0]")
    assert [c.refcount(i) for i in range(3)] == [1, 1, 1]
    assert [other.refcount(i) for i in range(2)] == [1, 1]


def two_part_mesh():
    """A QUA4 part with cells (0 1 2 3) and (1 4 5 2), a SEG2 part with (3 0)."""
    c = Coords(2)
    n = [c.add_node([float(i), 0.0]) for i in range(6)]
    q = Mesh(c, "QUA4")
    q[0].add_cell([n[0], n[1], n[2], n[3]])
    q[0].add_cell([n[1], n[4], n[5], n[2]])
    s = Mesh(c, "SEG2")
    s[0].add_cell([n[3], n[0]])
    return c, n, q | s


@pytest.mark.parametrize("convert", [to_poi1, lambda m: to_poi1(mesh=m), Mesh.to_poi1, lambda m: m.to_poi1()])
def test_to_poi1_of_each_part(convert):
    c, n, m = two_part_mesh()
    p = convert(m)
    assert p.element_types() == ["POI1", "POI1"]
    assert [point_ids(s) for s in p] == [[0, 1, 2, 3, 4, 5], [3, 0]]
    assert all(s.is_sealed for s in p)
    assert [s.is_sealed for s in m] == [False, False]


def test_to_poi1_views_are_cached_until_the_part_changes():
    c, n, m = two_part_mesh()
    first, second = to_poi1(m), m.to_poi1()
    assert first is not second and handles(first) == handles(second)
    with pytest.raises(RuntimeError, match="^submesh is sealed"):
        first[1].add_cell([n[1]])
    m[1].add_cell([n[5], n[4]])
    third = to_poi1(m)
    assert handles(third)[0] == handles(first)[0] and handles(third)[1] != handles(first)[1]
    assert point_ids(third[1]) == [3, 0, 5, 4]


def test_to_poi1_of_a_point_mesh_is_its_own_view():
    c = Coords(1)
    n = [c.add_node([float(i)]) for i in range(3)]
    m = poi1_from_nodes([n[2], n[0], n[2]])
    p = to_poi1(m)
    assert handles(p) != handles(m) and point_ids(p[0]) == [2, 0]


def test_to_poi1_of_an_empty_mesh():
    assert len(to_poi1(Mesh(Coords(2)))) == 0


def test_to_poi1_argument_errors():
    c, n, m = two_part_mesh()
    raises_with_note(TypeError, "'SubMesh' object is not an instance of 'Mesh'", "mesh", lambda: to_poi1(m[0]))
    raises_with_note(TypeError, "'None' is not an instance of 'Mesh'", "mesh", lambda: to_poi1(None))
    with pytest.raises(TypeError):
        m.to_poi1(m)
    with pytest.raises(TypeError):
        to_poi1()
    with pytest.raises(TypeError, match="unexpected keyword argument 'x'"):
        to_poi1(m, x=1)
    raises_with_note(TypeError, "'Mesh' object is not an instance of 'Coords'", "coords",
                     lambda: from_live_nodes(m))
