"""The Cell class: a read-only view of one cell that reads its sub-mesh on
every call and hands its nodes out as counted Node objects."""
import contextlib
import gc as pygc
import io
import re

import pytest

from _rororide import Cell, Coords, Mesh, Node


def dumped(obj, **options):
    buf = io.StringIO()
    with contextlib.redirect_stdout(buf):
        assert obj.dump(**options) is None
    return buf.getvalue()


def tri_cell():
    c = Coords(2)
    nodes = [c.add_node(p) for p in ([0.0, 0.0], [1.0, 0.5], [0.25, 1.0])]
    m = Mesh(c, "TRI3")
    m[0].add_cell([nodes[2], nodes[0], nodes[1]])
    return c, m[0][0]


def test_class_cannot_be_instantiated():
    with pytest.raises(TypeError):
        Cell()


def test_properties_and_signatures():
    c, cell = tri_cell()
    assert cell.index == 0 and cell.element_type == "TRI3"
    with pytest.raises(AttributeError):
        cell.index = 1
    assert Cell.nodes.__text_signature__ == "($self)"
    assert Cell.dump.__text_signature__ == "($self, precision=3, max_rows=20, max_cols=12)"
    assert Cell.index.__doc__ == "Index of this cell within its submesh."
    assert Cell.element_type.__doc__ == 'Element type name of this cell (e.g. `"TRI3"`).'
    assert Cell.__doc__.startswith("One cell of a mesh — the ordered nodes of a single element.")


@pytest.mark.parametrize("idx, node_id", [(0, 2), (1, 0), (2, 1), (-1, 1), (-2, 0), (-3, 2), (True, 0)])
def test_item_access(idx, node_id):
    c, cell = tri_cell()
    node = cell[idx]
    assert type(node) is Node and node.id == node_id


@pytest.mark.parametrize("idx", [3, -4, 2**40])
def test_item_out_of_range_shows_the_index_as_passed(idx):
    c, cell = tri_cell()
    with pytest.raises(IndexError) as e:
        cell[idx]
    assert str(e.value) == f"cell index {idx} out of range (len=3)"


@pytest.mark.parametrize("idx", [slice(0, 2), "0", 1.0, None])
def test_item_needs_an_integer(idx):
    c, cell = tri_cell()
    with pytest.raises(TypeError, match=r"^argument 'idx' of Cell\[\]: "):
        cell[idx]


def test_iteration_and_nodes_agree():
    c, cell = tri_cell()
    assert len(cell) == 3
    assert [n.id for n in cell] == [n.id for n in cell.nodes()] == [2, 0, 1]


def test_every_node_object_holds_one_count():
    c, cell = tri_cell()
    base = [c.refcount(i) for i in range(3)]
    nodes = cell.nodes()
    first = cell[0]
    assert [c.refcount(i) for i in range(3)] == [base[0] + 1, base[1] + 1, base[2] + 2]
    del nodes, first
    pygc.collect()
    assert [c.refcount(i) for i in range(3)] == base


def test_view_follows_the_submesh():
    c = Coords(1)
    n = [c.add_node([float(i)]) for i in range(3)]
    m = Mesh(c, "POI1")
    s = m[0]
    s.add_cell([n[0]])
    early = s[0]
    s.add_cell([n[2]])
    assert len(early) == 1 and early[0].id == 0
    assert s[1][0].id == 2 and m.cell(0, 1).index == 1


@pytest.mark.parametrize("element_type, count", [("POI1", 1), ("SEG3", 3), ("QUA8", 8), ("HEX27", 27)])
def test_length_is_the_node_count_of_the_type(element_type, count):
    c = Coords(3)
    nodes = [c.add_node([float(i), 0.0, 0.0]) for i in range(count)]
    m = Mesh(c, element_type)
    m[0].add_cell(nodes)
    cell = m[0][0]
    assert len(cell) == count and cell.element_type == element_type


def test_display_and_debug():
    c, cell = tri_cell()
    h = re.search(r"<SubMesh #[0-9a-f]+>", repr(cell)).group(0)
    assert str(cell) == f"Cell #0 @ {h}"
    assert repr(cell) == f"Cell {{ submesh: {h}, idx: 0 }}"


def test_dump():
    c, cell = tri_cell()
    assert dumped(cell, precision=2) == (
        "Cell<TRI3> #0\n"
        "node     x     y\n"
        "   2  0.25  1.00\n"
        "   0  0.00  0.00\n"
        "   1  1.00  0.50\n\n")
    assert dumped(cell, max_rows=1, max_cols=1) == (
        "Cell<TRI3> #0\n"
        "node      x  …\n"
        "   2  0.250  …\n"
        "   ⋮      ⋮  ⋮\n"
        "… (2 ligne(s) de plus)\n"
        "… (1 colonne(s) de plus)\n\n")


def test_dump_of_a_3d_cell_has_three_axes():
    c = Coords(3)
    n = c.add_node([1.0, 2.0, 3.0])
    m = Mesh(c, "POI1")
    m[0].add_cell([n])
    assert dumped(m[0][0], precision=0) == "Cell<POI1> #0\nnode  x  y  z\n   0  1  2  3\n\n"


def test_dump_option_errors():
    c, cell = tri_cell()
    with pytest.raises(OverflowError, match="^dump: precision must be an integer ≥ 0, got -1$"):
        cell.dump(precision=-1)
    with pytest.raises(OverflowError, match="^dump: precision must be at most 65535, got 70000$"):
        cell.dump(precision=70000)
