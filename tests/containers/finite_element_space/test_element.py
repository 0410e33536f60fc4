"""The Element class: one cell of one sub-space, with the sub-space's Gauss
rows, this cell's geometry, its cell and counted nodes, and its texts."""
import contextlib
import gc as pygc
import inspect
import io
import re

import pytest

from _rororide import Cell, Coords, Element, FiniteElementSpace, Mesh, Node

GAUSS_INDEX = "SubFiniteElementSpace: gauss index {} ≥ n_g {}"


def dumped(obj, **options):
    buf = io.StringIO()
    with contextlib.redirect_stdout(buf):
        assert obj.dump(**options) is None
    return buf.getvalue()


def two_triangles():
    """A TRI3 sub-space of two cells of different shapes on a 2-D registry:
    (0,0),(1,0),(0,1) and (1,0),(3,0),(0,1)."""
    c = Coords(2)
    n = [c.add_node(p) for p in ([0.0, 0.0], [1.0, 0.0], [0.0, 1.0], [3.0, 0.0])]
    m = Mesh(c, "TRI3")
    m[0].add_cell([n[0], n[1], n[2]])
    m[0].add_cell([n[1], n[3], n[2]])
    return c, FiniteElementSpace(m)


def test_properties_of_a_triangle():
    _, fes = two_triangles()
    e = fes.element(0, 0)
    assert (e.index, e.nodes_per_cell, e.ref_dim, e.space_dim, e.gauss_count) == (0, 3, 2, 2, 3)
    assert sum(e.n_at_g(0)) == pytest.approx(1.0)
    assert len(e.dn_at_g(0)) == 6 and len(e.jacobian(0)) == 4 and len(e.dn_dx(0)) == 6
    assert len(e.gauss_xi(g=2)) == 2 and e.gauss_weight(1) == pytest.approx(1 / 6)


def test_gauss_rows_are_shared_and_geometry_is_per_cell():
    _, fes = two_triangles()
    a, b = fes[0][0], fes[0][1]
    for g in range(3):
        assert a.n_at_g(g) == b.n_at_g(g) == fes[0].n_at_g(g)
        assert a.dn_at_g(g) == b.dn_at_g(g)
        assert a.gauss_xi(g) == b.gauss_xi(g) and a.gauss_weight(g) == b.gauss_weight(g)
        assert a.jacobian(g) == [1.0, 0.0, 0.0, 1.0]
        assert b.jacobian(g) == [2.0, -1.0, 0.0, 1.0]
        assert a.det_jacobian(g) == 1.0 and b.det_jacobian(g) == 2.0
        assert b.dn_dx(g) == fes[0].dn_dx(1, g)


def test_segment_measure():
    c = Coords(2)
    m = Mesh(c, "SEG2")
    m[0].add_cell([c.add_node([0.0, 0.0]), c.add_node([3.0, 4.0])])
    e = FiniteElementSpace(m)[0][0]
    assert [e.det_jacobian(g) for g in range(e.gauss_count)] == [2.5, 2.5]


@pytest.mark.parametrize("method", ["gauss_xi", "gauss_weight", "n_at_g", "dn_at_g",
                                    "jacobian", "det_jacobian", "dn_dx"])
def test_gauss_index_errors(method):
    _, fes = two_triangles()
    f = getattr(fes[0][1], method)
    with pytest.raises(RuntimeError) as e:
        f(3)
    assert str(e.value) == GAUSS_INDEX.format(3, 3)
    with pytest.raises(OverflowError, match=f"^{method}: g must be an integer ≥ 0, got -1$"):
        f(-1)
    with pytest.raises(TypeError, match="g"):
        f("0")


def test_degenerate_cell():
    c = Coords(2)
    n = [c.add_node([1.0, 1.0]) for _ in range(3)]
    m = Mesh(c, "TRI3")
    m[0].add_cell(n)
    e = FiniteElementSpace(m)[0][0]
    assert e.jacobian(0) == [0.0] * 4 and e.det_jacobian(0) == 0.0
    with pytest.raises(RuntimeError, match="inverse_small: singular matrix"):
        e.dn_dx(0)


def test_cell_and_nodes():
    c, fes = two_triangles()
    e = fes[0][1]
    cell = e.cell()
    assert isinstance(cell, Cell) and cell.index == 1
    assert repr(cell) == repr(fes.mesh()[0][1])      # same sub-mesh, same index
    before = [c.refcount(i) for i in (1, 3, 2)]
    nodes = e.nodes()
    assert all(isinstance(n, Node) for n in nodes)
    assert [n.id for n in nodes] == [1, 3, 2]
    assert [c.refcount(i) for i in (1, 3, 2)] == [r + 1 for r in before]
    del nodes
    pygc.collect()
    assert [c.refcount(i) for i in (1, 3, 2)] == before


def test_texts():
    _, fes = two_triangles()
    e = fes[0][0]
    sub = re.search(r"<SubFiniteElementSpace #[0-9a-f]+>", repr(fes)).group(0)
    assert str(e) == "Element #0 @ " + sub
    assert repr(e) == "Element { fespace: " + sub + ", idx: 0 }"
    assert dumped(fes[0][1], precision=1) == ("Element #1 (3 Gauss point(s))\n"
                                              "Cell<TRI3> #1\n"
                                              "node    x    y\n"
                                              "   1  1.0  0.0\n"
                                              "   3  3.0  0.0\n"
                                              "   2  0.0  1.0\n\n")
    assert "1.000" in dumped(e)
    with pytest.raises(OverflowError, match="^dump: max_rows must be an integer ≥ 0, got -1$"):
        e.dump(max_rows=-1)


def test_class_is_a_read_only_view():
    _, fes = two_triangles()
    e = fes[0][0]
    with pytest.raises(TypeError):
        Element()
    for prop in ("index", "nodes_per_cell", "space_dim", "ref_dim", "gauss_count"):
        with pytest.raises(AttributeError):
            setattr(e, prop, 1)
    assert fes[0][0] != fes[0][0]


@pytest.mark.parametrize("member, signature", [
    (Element.cell, "(self, /)"),
    (Element.nodes, "(self, /)"),
    (Element.gauss_xi, "(self, /, g)"),
    (Element.jacobian, "(self, /, g)"),
    (Element.dump, "(self, /, precision=3, max_rows=20, max_cols=12)"),
])
def test_signatures(member, signature):
    assert str(inspect.signature(member)) == signature
