"""The Mesh class: an ordered list of shared sub-meshes on one Coords, with
construction, indexing and slicing, unions and their duplicate
suppression, in-place additions, node and cell accessors, colours, copies,
texts, and the `|` of nodes."""
import contextlib
import gc as pygc
import io
import math
import re

import pytest

from _rororide import Cell, Coords, Mesh, Node, SubMesh, to_poi1

UNITARY = "expected a unitary Mesh (exactly one submesh(es)), found {}"


def dumped(obj, **options):
    buf = io.StringIO()
    with contextlib.redirect_stdout(buf):
        assert obj.dump(**options) is None
    return buf.getvalue()


def grid(n=6, dim=2):
    c = Coords(dim)
    nodes = [c.add_node([float(i), float(i % 2)] + [0.0] * (dim - 2)) for i in range(n)]
    return c, nodes


def handle(sub):
    """The handle text of a sub-mesh (read from a cell's debug text): equal
    texts, same sub-mesh."""
    return re.search(r"<SubMesh #[0-9a-f]+>", repr(sub[0])).group(0)


def handles(mesh):
    return [re.search(r"<SubMesh #[0-9a-f]+>", repr(cell)).group(0)
            for cell in (mesh.cell(i, 0) for i in range(len(mesh)))]


def three_parts():
    """A mesh of three sub-meshes a (TRI3), b (SEG2), c (POI1), one cell each."""
    c, n = grid()
    a = Mesh(c, "TRI3")
    a[0].add_cell(n[0:3])
    b = Mesh(c, "SEG2")
    b[0].add_cell(n[3:5])
    p = Mesh(c, "POI1")
    p[0].add_cell([n[5]])
    return c, n, a[0], b[0], p[0], a | b | p


def test_constructor():
    c, _ = grid()
    for m in (Mesh(c), Mesh(c, None), Mesh(coords=c, element_type=None)):
        assert len(m) == 0 and m.cell_count() == 0 and m.element_types() == [] and m.cell_counts() == []
        with pytest.raises(RuntimeError, match="^coords: mesh has no submeshes$"):
            m.coords()
    for text in ("TRI3", "tri3", "  Tri3\t"):
        m = Mesh(c, text)
        assert m.element_types() == ["TRI3"] and m.cell_counts() == [0]
        assert m[0].face_color == (180, 200, 230) and not m[0].is_sealed
    assert Mesh.__text_signature__ == "(coords, element_type=None)"


@pytest.mark.parametrize("args, exc, msg", [
    ((3,), TypeError, "argument 'coords' of Mesh(): 'int' object is not an instance of 'Coords'"),
    ((None,), TypeError, "argument 'coords' of Mesh(): 'None' is not an instance of 'Coords'"),
    (("c", "QUAD4"), ValueError, "argument 'element_type' of Mesh(): unknown element type 'QUAD4' (expected "
                                 "POI1|SEG2|TRI3|QUA4|TET4|PENTA6|PYRA5"
                                 "|HEX8|SEG3|TRI6|QUA8|TET10|PENTA15|HEX20|QUA9|HEX27)"),
    (("c", " tri4 "), ValueError, "argument 'element_type' of Mesh(): unknown element type 'tri4' (expected POI1|"),
    (("c", 3), TypeError, "argument 'element_type' of Mesh(): 'int' object is not an instance of 'str'"),
])
def test_constructor_errors(args, exc, msg):
    c = Coords(2)
    args = tuple(c if a == "c" else a for a in args)
    with pytest.raises(exc) as e:
        Mesh(*args)
    assert str(e.value).startswith(msg)


def test_coords_returns_the_registry():
    c, n = grid()
    m = Mesh(c, "SEG2")
    back = m.coords()
    assert type(back) is Coords and back is not c
    back.add_node([9.0, 9.0])
    assert c.node_count() == 7


def test_item_access_and_slices():
    c, n, a, b, p, m = three_parts()
    assert handles(m) == [handle(a), handle(b), handle(p)]
    assert handle(m[-1]) == handle(p) and handle(m[True]) == handle(b)
    assert [s.element_type for s in m] == ["TRI3", "SEG2", "POI1"]
    for idx in (3, -4):
        with pytest.raises(IndexError) as e:
            m[idx]
        assert str(e.value) == f"Mesh index {idx} out of range (len=3)"
    for bad in (1.5, "0", None, 2**70):
        with pytest.raises(TypeError) as e:
            m[bad]
        assert str(e.value) == "Mesh indices must be integers or slices"
    assert handles(m[::-1]) == [handle(p), handle(b), handle(a)]
    assert handles(m[1:]) == [handle(b), handle(p)]
    assert handles(m[::2]) == [handle(a), handle(p)]
    assert len(m[5:2]) == 0 and type(m[5:2]) is Mesh
    with pytest.raises(ValueError):
        m[::0]


def test_cell_and_node_accessors():
    c, n, a, b, p, m = three_parts()
    assert type(m.cell(0, 0)) is Cell
    assert repr(m.cell(1, 0)) == repr(m[1][0])
    assert m.node(1, 0, 1).id == 4
    assert c.refcount(4) == 2  # the node object above is gone again


@pytest.mark.parametrize("call, exc, msg", [
    (lambda m: m.cell(9, 0), RuntimeError, "index 9 out of bounds (len=3)"),
    (lambda m: m.cell(0, 1), RuntimeError, "cell index 1 out of range (cell_count=1)"),
    (lambda m: m.cell(-1, 0), OverflowError, None),
    (lambda m: m.node(3, 0, 0), RuntimeError, "index 3 out of bounds (len=3)"),
    (lambda m: m.node(0, 1, 0), RuntimeError, "node: cell index 1 ≥ cell_count 1"),
    (lambda m: m.node(0, 0, 3), RuntimeError, "node: node index 3 ≥ nodes_per_cell 3"),
    (lambda m: m.node(0, 0, -1), OverflowError, "node: node_idx must be an integer ≥ 0, got -1"),
    (lambda m: m.node("0", 0, 0), TypeError, "argument 'submesh_idx' of Mesh.node(): "),
])
def test_accessor_errors(call, exc, msg):
    c, n, a, b, p, m = three_parts()
    with pytest.raises(exc) as e:
        call(m)
    if msg:
        assert str(e.value).startswith(msg)


def test_node_index_check_applies_with_further_cells():
    c, n = grid()
    m = Mesh(c, "TRI3")
    m[0].add_cell(n[0:3])
    m[0].add_cell(n[3:6])
    with pytest.raises(RuntimeError, match="^node: node index 3 ≥ nodes_per_cell 3$"):
        m.node(0, 0, 3)


def test_nearest_node():
    c = Coords(2)
    nodes = [c.add_node(p) for p in ([0.0, 0.0], [2.0, 0.0], [1.0, 5.0], [-2.0, 0.0], [9.0, 9.0])]
    m = Mesh(c, "SEG2")
    m[0].add_cell([nodes[3], nodes[1]])
    m[0].add_cell([nodes[2], nodes[0]])
    m.add_sub(Mesh(c, "POI1")[0])  # an empty part changes nothing
    assert m.nearest_node([0.4, 0.2]).id == 0
    assert m.nearest_node((1.0, 0.0)).id == 0  # tie between 0 and 1: the smaller id
    assert m.nearest_node([-1.0, 0.0]).id == 0  # tie between 0 and 3
    assert m.nearest_node([8.0, 8.0]).id == 2  # node 4 is referenced by no cell
    assert type(m.nearest_node([0.0, 0.0])) is Node


def test_nearest_node_ignores_nan_distances():
    """A NaN distance used to win or lose depending on the order in which the
    node set was walked; it must never beat a number. (Nodes can no longer
    sit at NaN; a NaN query still makes every distance NaN.)"""
    c = Coords(2)
    nodes = [c.add_node([float(i), 0.0]) for i in range(40)]
    m = Mesh(c, "POI1")
    for node in nodes:
        m[0].add_cell([node])
    assert m.nearest_node([37.2, 0.0]).id == 37
    assert m.nearest_node([100.0, 0.0]).id == 39
    assert m.nearest_node([math.nan, 0.0]).id == 0  # every distance is NaN: the smallest id


@pytest.mark.parametrize("mesh, point, exc, msg", [
    ("empty", [0.0, 0.0], RuntimeError, "coords: mesh has no submeshes"),
    ("nocells", [0.0, 0.0], RuntimeError, "nearest_node: mesh references no nodes"),
    ("full", [0.0, 0.0, 0.0], RuntimeError, "nearest_node: point has 3 coordinates, mesh is 2-D"),
    ("full", [], RuntimeError, "nearest_node: point has 0 coordinates, mesh is 2-D"),
    ("full", "xy", TypeError, "argument 'point' of Mesh.nearest_node(): Can't extract `str` to `Vec`"),
    ("full", ["x", 1.0], TypeError, "argument 'point' of Mesh.nearest_node(): "),
])
def test_nearest_node_errors(mesh, point, exc, msg):
    c, n = grid()
    m = {"empty": Mesh(c), "nocells": Mesh(c, "TRI3") | Mesh(c, "SEG2"), "full": Mesh(c, "POI1")}[mesh]
    if mesh == "full":
        m[0].add_cell([n[0]])
    with pytest.raises(exc) as e:
        m.nearest_node(point)
    assert str(e.value).startswith(msg)


def test_unions_suppress_duplicates():
    c, n, a, b, p, m = three_parts()
    ab, bc = Mesh(c) | a | b, b | Mesh(c) | p
    assert handles(ab | bc) == [handle(a), handle(b), handle(p)]  # merge
    assert handles(ab | b) == [handle(a), handle(b)]  # union_sub, part present
    assert handles(ab | p) == [handle(a), handle(b), handle(p)]
    assert handles(b | ab) == [handle(b), handle(a)]  # union_sub_first
    doubled = Mesh(c) | a
    doubled.add_sub(a)
    assert handles(doubled | doubled) == [handle(a)]
    assert handles(doubled) == [handle(a), handle(a)]  # operands unchanged


def test_unions_with_many_parts_use_identity():
    """From 17 parts on, presence is tested through a set of identities."""
    c, n = grid()
    parts = [Mesh(c, "POI1")[0] for _ in range(20)]
    m = Mesh(c)
    for s in parts:
        m.add_sub(s)
    for s in parts[:5]:
        m.add_sub(s)
    assert len(m) == 25
    u = m | m
    assert len(u) == 20 and handles_no_cells(u) == handles_no_cells(m)[:20]


def handles_no_cells(mesh):
    return re.findall(r"<SubMesh #[0-9a-f]+>", repr(mesh))


def test_unions_refuse_mixed_coords():
    c, n, a, b, p, m = three_parts()
    other = Mesh(Coords(2), "SEG2")
    for make in (lambda: m | other, lambda: m | other[0], lambda: other[0] | m, lambda: a | other[0]):
        with pytest.raises(RuntimeError, match="^mismatched Coords$"):
            make()
    for bad in (3, None, "m", c):
        with pytest.raises(TypeError):
            m | bad
        with pytest.raises(TypeError):
            bad | m


def test_add_sub_and_add_subs():
    c, n, a, b, p, m = three_parts()
    m.add_sub(m[0])
    assert len(m) == 4 and m.cell_count() == 4 and m.cell_counts() == [1, 1, 1, 1]
    assert len(m | m) == 3
    empty = Mesh(Coords(3))
    assert empty.add_sub(a) is None and len(empty) == 1  # an empty mesh admits any part
    with pytest.raises(RuntimeError, match="^mismatched Coords$"):
        m.add_sub(Mesh(Coords(2), "TRI3")[0])
    assert len(m) == 4
    with pytest.raises(TypeError, match=r"^argument 'sub' of Mesh\.add_sub\(\): 'Mesh' object is not an instance of 'SubMesh'$"):
        m.add_sub(m)
    target = Mesh(c) | a
    assert target.add_subs(Mesh(c) | b | a) is None
    assert handles(target) == [handle(a), handle(b), handle(a)]  # no deduplication


def test_add_subs_of_another_coords_leaves_the_list():
    c, n, a, b, p, m = three_parts()
    foreign = Mesh(Coords(2), "SEG2")
    target = Mesh(c) | a
    with pytest.raises(RuntimeError, match="^mismatched Coords$"):
        target.add_subs(foreign)
    assert handles(target) == [handle(a)]
    empty = Mesh(c)
    empty.add_subs(foreign)  # an empty mesh admits the first part of any Coords
    assert len(empty) == 1


def test_add_subs_of_itself_is_a_borrow_conflict():
    c, n, a, b, p, m = three_parts()
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        m.add_subs(m)
    assert len(m) == 3


def test_unit():
    c, n, a, b, p, m = three_parts()
    u = (Mesh(c) | a).unit()
    assert type(u) is SubMesh and handle(u) == handle(a)
    for mesh, count in ((m, 3), (Mesh(c), 0)):
        with pytest.raises(RuntimeError) as e:
            mesh.unit()
        assert str(e.value) == UNITARY.format(count)


def test_set_face_color_returns_a_new_mesh_of_the_same_parts():
    c, n, a, b, p, m = three_parts()
    sealed = to_poi1(m)
    m.add_sub(sealed[0])
    m2 = m.set_face_color((220, 60, 60))
    assert m2 is not m and len(m2) == len(m) and handles(m2) == handles(m)
    assert all(s.face_color == (220, 60, 60) for s in m)
    assert sealed[0].face_color == (220, 60, 60) and sealed[0].is_sealed
    m.add_sub(a)
    assert len(m2) == 4


@pytest.mark.parametrize("rgb, exc", [
    ([1, 2, 3], TypeError), ((1, 2), ValueError), ((1, 2, 3, 4), ValueError), ((0, 0, 256), OverflowError),
])
def test_set_face_color_errors(rgb, exc):
    c, n, a, b, p, m = three_parts()
    with pytest.raises(exc):
        m.set_face_color(rgb)
    assert all(s.face_color == (180, 200, 230) for s in m)


def test_duplicate():
    c, n, a, b, p, m = three_parts()
    sealed = to_poi1(m)
    before = [c.refcount(i) for i in range(6)]
    d = sealed.duplicate()
    assert [s.is_sealed for s in d] == [False, False, False]
    assert handles_no_cells(d) != handles_no_cells(sealed)
    d[0].add_cell([n[5]])
    assert sealed.cell_counts() == [3, 2, 1] and d.cell_counts() == [4, 2, 1]
    twice = Mesh(c) | a
    twice.add_sub(a)
    copies = twice.duplicate()
    copies[0].add_cell(n[0:3])
    assert copies.cell_counts() == [2, 1]
    del d, copies
    pygc.collect()
    assert [c.refcount(i) for i in range(6)] == before


def test_display_and_debug():
    c, n, a, b, p, m = three_parts()
    ids = [h[len("<SubMesh #"):-1] for h in handles(m)]
    assert str(m) == f"Mesh: 3 submesh(es) [#{ids[0]}, #{ids[1]}, #{ids[2]}], 3 cell(s) total"
    five = m | Mesh(c, "TRI3") | Mesh(c, "SEG2")
    assert re.fullmatch(r"Mesh: 5 submesh\(es\) \[#[0-9a-f]+, #[0-9a-f]+, #[0-9a-f]+, … \+2\], 3 cell\(s\) total",
                        str(five))
    assert str(Mesh(c)) == "Mesh: 0 submesh(es), 0 cell(s) total"
    two = Mesh(c) | a | b
    assert repr(two) == ("Mesh { count: 2, summary: 2 cell(s) total, items: {"
                         f"{handles(two)[0]}: {repr(a)}, {handles(two)[1]}: {repr(b)}" "} }")
    assert repr(Mesh(c)) == "Mesh { count: 0, summary: 0 cell(s) total, items: {} }"


def test_dump():
    c, n, a, b, p, m = three_parts()
    text = dumped(Mesh(c) | a | p, max_rows=0)
    ha, hp = handle(a), handle(p)
    coords = repr(a).split("coords: ")[1].split(",")[0]
    assert text == (
        f"{str(Mesh(c) | a | p)}\n"
        f"── [0] {ha} ──\n"
        "  SubMesh<TRI3>: 1 cell(s)\n"
        f"    coords: {coords}, face_color: RgbColor(180, 200, 230), sealed: false\n"
        "  cell  n0  n1  n2\n"
        "     ⋮   ⋮   ⋮   ⋮\n"
        "  … (1 ligne(s) de plus)\n"
        f"── [1] {hp} ──\n"
        "  SubMesh<POI1>: 1 cell(s)\n"
        f"    coords: {coords}, face_color: RgbColor(180, 200, 230), sealed: false\n"
        "  cell  n0\n"
        "     ⋮   ⋮\n"
        "  … (1 ligne(s) de plus)\n\n")
    assert dumped(Mesh(c)) == "Mesh: 0 submesh(es), 0 cell(s) total\n\n"


def test_signatures_and_docs():
    sigs = {
        "element_types": "($self)", "cell_counts": "($self)", "duplicate": "($self)",
        "set_face_color": "($self, rgb)", "node": "($self, submesh_idx, cell_idx, node_idx)",
        "nearest_node": "($self, point)", "cell": "($self, submesh_idx, cell_idx)", "cell_count": "($self)",
        "coords": "($self)", "unit": "($self)", "add_sub": "($self, sub)", "add_subs": "($self, other)",
        "dump": "($self, precision=3, max_rows=20, max_cols=12)", "to_poi1": "($self)",
    }
    for name, sig in sigs.items():
        assert getattr(Mesh, name).__text_signature__ == sig, name
    assert Mesh.element_types.__doc__.endswith("Element type name of each submesh, in order.")
    assert Mesh.cell_count.__doc__.endswith("Total number of cells across all submeshes.")
    assert Mesh.node.__doc__.endswith("The `node_idx`-th node of cell `cell_idx` in submesh `submesh_idx`.")


def test_no_equality_of_its_own():
    c, n, a, b, p, m = three_parts()
    assert m[0] != m[0] and m != m[:]


# ---- the `|` of nodes --------------------------------------------------------

def point_ids(mesh):
    assert mesh.element_types() == ["POI1"]
    return [cell[0].id for cell in mesh[0]]


def test_node_union():
    c, n = grid()
    a, b, d = n[0], n[1], n[3]
    ab = a | b
    assert type(ab) is Mesh and point_ids(ab) == [0, 1]
    assert point_ids(a | a) == [0, 0]
    assert point_ids(ab | d) == [0, 1, 3]
    assert point_ids((ab | d) | b) == [0, 1, 3, 1]  # a node already present is added again
    assert point_ids(ab) == [0, 1]  # the operand is unchanged
    assert c.refcount(0) == 1 + 1  # the Node object and the one remaining mesh ab
    with pytest.raises(RuntimeError) as e:
        (ab | (d | b)) | a
    assert str(e.value) == UNITARY.format(2)
    with pytest.raises(RuntimeError, match="^Mesh \\| Node: expected a unitary POI1 mesh$"):
        Mesh(c, "SEG2") | a
    for make in (lambda: d | ab, lambda: ab[0] | d, lambda: a | 3, lambda: 3 | a, lambda: a | None):
        with pytest.raises(TypeError):
            make()


def test_node_union_refuses_nodes_of_another_coords():
    """A node of another registry used to be read by its id in the first
    registry and silently named a different node."""
    c, n = grid()
    other, foreign = grid()
    with pytest.raises(RuntimeError) as e:
        n[0] | foreign[1]
    assert str(e.value) == "Node | Node: mismatched Coords — node 0 and node 1 belong to different Coords"
    with pytest.raises(RuntimeError) as e:
        (n[0] | n[1]) | foreign[4]
    assert str(e.value) == "Mesh | Node: mismatched Coords — node 4 belongs to another Coords than the mesh"
    assert [other.refcount(i) for i in range(6)] == [1] * 6
