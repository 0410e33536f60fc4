"""The SubMesh class: a view of one sub-mesh shared by every object and mesh
that lists it; its cells, counts, seal, colour, unions and texts."""
import contextlib
import gc as pygc
import io
import re

import pytest

from _rororide import Coords, Mesh, SubMesh, to_poi1

SEALED = ("submesh is sealed: it is already used by a finite-element space, field or matrix and can no "
          "longer be modified")


def dumped(obj, **options):
    buf = io.StringIO()
    with contextlib.redirect_stdout(buf):
        assert obj.dump(**options) is None
    return buf.getvalue()


def grid(n=4, dim=2):
    c = Coords(dim)
    nodes = [c.add_node([float(i), float(i % 2)] + [0.0] * (dim - 2)) for i in range(n)]
    return c, nodes


def tri_mesh():
    """TRI3 cells (0, 1, 2) and (2, 1, 3)."""
    c, n = grid(4)
    m = Mesh(c, "TRI3")
    s = m[0]
    s.add_cell([n[0], n[1], n[2]])
    s.add_cell([n[2], n[1], n[3]])
    return c, n, m, s


def cell_ids(sub):
    return [[node.id for node in cell] for cell in sub]


def sealed_submesh():
    """A sealed sub-mesh: the cached point view of a fresh TRI3 sub-mesh."""
    c, n, m, s = tri_mesh()
    return c, n, to_poi1(m)[0]


def test_class_cannot_be_instantiated():
    with pytest.raises(TypeError):
        SubMesh()


def test_signatures_and_docs():
    sigs = {
        "add_cell": "($self, nodes)",
        "cell_count": "($self)",
        "duplicate": "($self)",
        "dump": "($self, precision=3, max_rows=20, max_cols=12)",
    }
    for name, sig in sigs.items():
        assert getattr(SubMesh, name).__text_signature__ == sig
    assert SubMesh.add_cell.__doc__.endswith("Append a cell from its list of nodes; returns the new cell's index.")
    assert SubMesh.cell_count.__doc__.endswith("Number of cells in this submesh.")
    assert SubMesh.face_color.__doc__.startswith("Face colour as an `(r, g, b)` tuple of bytes.")
    assert "Mesh(coords, element_type)" in SubMesh.__doc__


def test_new_submesh_and_properties():
    c, _ = grid()
    s = Mesh(c, "QUA8")[0]
    assert s.element_type == "QUA8"
    assert s.is_sealed is False
    assert s.face_color == (180, 200, 230)
    assert len(s) == s.cell_count() == 0
    for prop in ("element_type", "is_sealed"):
        with pytest.raises(AttributeError):
            setattr(s, prop, 1)


def test_add_cell_returns_indices_and_counts_each_occurrence():
    c, n, m, s = tri_mesh()
    # Each node object holds one count; each connectivity entry another.
    assert [c.refcount(i) for i in range(4)] == [2, 3, 3, 2]
    assert s.add_cell([n[3], n[3], n[0]]) == 2
    assert [c.refcount(i) for i in range(4)] == [3, 3, 3, 4]
    assert len(s) == s.cell_count() == 3
    assert cell_ids(s) == [[0, 1, 2], [2, 1, 3], [3, 3, 0]]


@pytest.mark.parametrize("count", [0, 2, 4])
def test_add_cell_wrong_node_count(count):
    c, n, m, s = tri_mesh()
    before = [c.refcount(i) for i in range(4)]
    with pytest.raises(RuntimeError, match=re.escape(f"add_cell(TRI3): expected 3 nodes, got {count}")):
        s.add_cell((n * 2)[:count])
    assert len(s) == 2 and [c.refcount(i) for i in range(4)] == before


def test_add_cell_refuses_a_node_of_another_coords():
    """A node of another registry used to be taken by its id alone and named
    whatever node had that id here."""
    c, n, m, s = tri_mesh()
    other, foreign = grid(4)
    before = [c.refcount(i) for i in range(4)]
    msg = "add_cell(TRI3): mismatched Coords — node 3 belongs to another Coords than the submesh"
    with pytest.raises(RuntimeError, match=re.escape(msg)):
        s.add_cell([n[0], n[1], foreign[3]])
    assert len(s) == 2
    assert [c.refcount(i) for i in range(4)] == before
    assert [other.refcount(i) for i in range(4)] == [1, 1, 1, 1]


@pytest.mark.parametrize("nodes, exc, msg", [
    ("abc", TypeError, "argument 'nodes' of SubMesh.add_cell(): Can't extract `str` to `Vec`"),
    (3, TypeError, "argument 'nodes' of SubMesh.add_cell(): 'int' object is not an instance of 'Sequence'"),
    ([1, 2, 3], TypeError, "argument 'nodes' of SubMesh.add_cell(): 'int' object is not an instance of 'Node'"),
])
def test_add_cell_argument_errors(nodes, exc, msg):
    c, n, m, s = tri_mesh()
    with pytest.raises(exc, match=re.escape(msg)):
        s.add_cell(nodes)
    assert len(s) == 2


def test_sealed_submesh_refuses_cells_but_takes_a_colour():
    c, n, s = sealed_submesh()
    assert s.is_sealed
    for nodes in ([n[0]], [n[0], n[1]]):  # whatever the node count
        with pytest.raises(RuntimeError) as e:
            s.add_cell(nodes)
        assert str(e.value) == SEALED
    s.face_color = (220, 60, 60)
    assert s.face_color == (220, 60, 60)


@pytest.mark.parametrize("value, exc, msg", [
    ([220, 60, 60], TypeError, "argument 'rgb' of SubMesh.face_color: 'list' object is not an instance of 'tuple'"),
    ((256, 0, 0), OverflowError, None),
    ((-1, 0, 0), OverflowError, None),
    ((220, 60), ValueError, "argument 'rgb' of SubMesh.face_color: expected tuple of length 3, but got tuple of length 2"),
    ((1.0, 2, 3), TypeError, "argument 'rgb' of SubMesh.face_color: "),
    (None, TypeError, "argument 'rgb' of SubMesh.face_color: 'None' is not an instance of 'tuple'"),
])
def test_face_color_setter_errors(value, exc, msg):
    c, n, m, s = tri_mesh()
    with pytest.raises(exc) as e:
        s.face_color = value
    if msg:
        assert str(e.value).startswith(msg)
    assert s.face_color == (180, 200, 230)


def test_face_color_cannot_be_deleted():
    c, n, m, s = tri_mesh()
    with pytest.raises(AttributeError):
        del s.face_color


def test_changes_show_through_every_view():
    c, n, m, s = tri_mesh()
    m2 = m | Mesh(c, "SEG2")
    m[0].face_color = (1, 2, 3)
    assert m[0].face_color == m2[0].face_color == s.face_color == (1, 2, 3)
    m2[0].add_cell([n[1], n[2], n[3]])
    assert len(s) == 3 and m.cell_count() == 3


def test_item_access():
    c, nodes = grid(6)
    s = Mesh(c, "SEG2")[0]
    for i in range(5):
        s.add_cell([nodes[i], nodes[i + 1]])
    assert [cell.index for cell in (s[0], s[4], s[-1], s[-5], s[True])] == [0, 4, 4, 0, 1]
    assert [cell.index for cell in s] == [0, 1, 2, 3, 4]
    for idx in (5, -6, 10**6):
        with pytest.raises(IndexError) as e:
            s[idx]
        assert str(e.value) == f"submesh index {idx} out of range (len=5)"
    with pytest.raises(TypeError, match=r"^argument 'idx' of SubMesh\[\]: "):
        s[0:2]
    with pytest.raises(TypeError, match=r"^argument 'idx' of SubMesh\[\]: "):
        s["0"]
    with pytest.raises(OverflowError):
        s[2**70]


def test_empty_submesh_has_no_items():
    c, _ = grid()
    s = Mesh(c, "TRI3")[0]
    with pytest.raises(IndexError, match=re.escape("submesh index 0 out of range (len=0)")):
        s[0]
    assert list(s) == []


def test_duplicate_of_a_sealed_submesh():
    c, n, s = sealed_submesh()
    s.face_color = (9, 8, 7)
    before = [c.refcount(i) for i in range(4)]
    d = s.duplicate()
    assert type(d) is SubMesh
    assert not d.is_sealed and s.is_sealed
    assert d.element_type == "POI1" and d.face_color == (9, 8, 7)
    assert cell_ids(d) == cell_ids(s) == [[0], [1], [2], [3]]
    assert [c.refcount(i) for i in range(4)] == [b + 1 for b in before]
    d.add_cell([n[0]])
    assert len(d) == 5 and len(s) == 4
    del d
    pygc.collect()
    assert [c.refcount(i) for i in range(4)] == before


def test_counts_are_released_with_the_last_view():
    c, n, m, s = tri_mesh()
    del n
    pygc.collect()
    assert [c.refcount(i) for i in range(4)] == [1, 2, 2, 1]
    m2 = Mesh(c) | m
    del m, s
    pygc.collect()
    assert [c.refcount(i) for i in range(4)] == [1, 2, 2, 1]  # m2 still lists it
    del m2
    pygc.collect()
    assert [c.refcount(i) for i in range(4)] == [0, 0, 0, 0]


def test_union_of_two_submeshes():
    c, n, m, s = tri_mesh()
    seg = Mesh(c, "SEG2")[0]
    u = s | seg
    assert type(u) is Mesh and u.element_types() == ["TRI3", "SEG2"]
    assert len(s | s) == 1 and len(s | m[0]) == 1  # same sub-mesh through two objects
    other = Mesh(Coords(2), "SEG2")[0]
    with pytest.raises(RuntimeError, match="^mismatched Coords$"):
        s | other
    for bad in (3, "x", None):
        with pytest.raises(TypeError):
            s | bad
        with pytest.raises(TypeError):
            bad | s


def test_display_and_debug():
    c, n, m, s = tri_mesh()
    assert str(s) == "SubMesh<TRI3>: 2 cell(s)"
    assert re.fullmatch(
        r"SubMesh \{ element_type: TRI3, coords: <Coords #[0-9a-f]{1,6}>, cell_count: 2, "
        r"face_color: RgbColor\(180, 200, 230\), sealed: false \}", repr(s))
    assert repr(s) != str(s)


def test_dump_with_elision():
    c, nodes = grid(6)
    s = Mesh(c, "QUA4")[0]
    s.add_cell(nodes[0:4])
    s.add_cell(nodes[2:6])
    s.add_cell(nodes[1:5])
    coords = repr(s).split("coords: ")[1].split(",")[0]
    head = f"SubMesh<QUA4>: 3 cell(s)\n  coords: {coords}, face_color: RgbColor(180, 200, 230), sealed: false\n"
    assert dumped(s) == head + (
        "cell  n0  n1  n2  n3\n"
        "   0   0   1   2   3\n"
        "   1   2   3   4   5\n"
        "   2   1   2   3   4\n\n")
    assert dumped(s, max_rows=1, max_cols=2) == head + (
        "cell  n0  n1  …\n"
        "   0   0   1  …\n"
        "   ⋮   ⋮   ⋮  ⋮\n"
        "… (2 ligne(s) de plus)\n"
        "… (2 colonne(s) de plus)\n\n")


@pytest.mark.parametrize("options, exc", [
    ({"precision": -1}, OverflowError),
    ({"max_rows": -1}, OverflowError),
    ({"max_cols": "1"}, TypeError),
])
def test_dump_option_errors(options, exc):
    c, n, m, s = tri_mesh()
    with pytest.raises(exc):
        s.dump(**options)
