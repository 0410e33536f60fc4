"""The SubFiniteElementSpace class: the element catalogue seen through
sub-spaces (Gauss counts, weights, shape values, reduced rules), the cell
geometry, indexing into elements, unions and the texts."""
import contextlib
import inspect
import io
import math
import re

import pytest

from _rororide import Coords, Element, FiniteElementSpace, Mesh, SubFiniteElementSpace

GAUSS_INDEX = "SubFiniteElementSpace: gauss index {} ≥ n_g {}"

# Reference cells: (reference measure, centroid, GAUSS point count).
REFERENCE = {
    "SEG2": (2.0, [0.0], 2),
    "SEG3": (2.0, [0.0], 3),
    "TRI3": (0.5, [1 / 3, 1 / 3], 3),
    "TRI6": (0.5, [1 / 3, 1 / 3], 6),
    "QUA4": (4.0, [0.0, 0.0], 4),
    "QUA8": (4.0, [0.0, 0.0], 9),
    "QUA9": (4.0, [0.0, 0.0], 9),
    "TET4": (1 / 6, [0.25, 0.25, 0.25], 4),
    "TET10": (1 / 6, [0.25, 0.25, 0.25], 11),
    "PENTA6": (0.5, [1 / 3, 1 / 3, 0.5], 6),
    "PENTA15": (0.5, [1 / 3, 1 / 3, 0.5], 18),
    "PYRA5": (4 / 3, [0.0, 0.0, 0.25], 8),
    "HEX8": (8.0, [0.0, 0.0, 0.0], 8),
    "HEX20": (8.0, [0.0, 0.0, 0.0], 27),
    "HEX27": (8.0, [0.0, 0.0, 0.0], 27),
}
TYPES = list(REFERENCE)
QUADRATIC = {"SEG3", "TRI6", "QUA8", "QUA9", "TET10", "PENTA15", "HEX20", "HEX27"}

_HEX_CORNERS = [(-1, -1, -1), (1, -1, -1), (1, 1, -1), (-1, 1, -1),
                (-1, -1, 1), (1, -1, 1), (1, 1, 1), (-1, 1, 1)]
_HEX_EDGES = [(0, -1, -1), (1, 0, -1), (0, 1, -1), (-1, 0, -1), (0, -1, 1), (1, 0, 1),
              (0, 1, 1), (-1, 0, 1), (-1, -1, 0), (1, -1, 0), (1, 1, 0), (-1, 1, 0)]
_H = 0.5
# Reference node positions of every type, in the library's node order.
REF_NODES = {
    "SEG2": [(-1,), (1,)],
    "SEG3": [(-1,), (1,), (0,)],
    "TRI3": [(0, 0), (1, 0), (0, 1)],
    "TRI6": [(0, 0), (1, 0), (0, 1), (_H, 0), (_H, _H), (0, _H)],
    "QUA4": [(-1, -1), (1, -1), (1, 1), (-1, 1)],
    "QUA8": [(-1, -1), (1, -1), (1, 1), (-1, 1), (0, -1), (1, 0), (0, 1), (-1, 0)],
    "QUA9": [(-1, -1), (1, -1), (1, 1), (-1, 1), (0, -1), (1, 0), (0, 1), (-1, 0), (0, 0)],
    "TET4": [(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1)],
    "TET10": [(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1), (_H, 0, 0), (_H, _H, 0), (0, _H, 0),
              (0, 0, _H), (_H, 0, _H), (0, _H, _H)],
    "PENTA6": [(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1), (1, 0, 1), (0, 1, 1)],
    "PENTA15": [(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1), (1, 0, 1), (0, 1, 1),
                (_H, 0, 0), (_H, _H, 0), (0, _H, 0), (_H, 0, 1), (_H, _H, 1), (0, _H, 1),
                (0, 0, _H), (1, 0, _H), (0, 1, _H)],
    "PYRA5": [(-1, -1, 0), (1, -1, 0), (1, 1, 0), (-1, 1, 0), (0, 0, 1)],
    "HEX8": _HEX_CORNERS,
    "HEX20": _HEX_CORNERS + _HEX_EDGES,
    "HEX27": _HEX_CORNERS + _HEX_EDGES + [(-1, 0, 0), (1, 0, 0), (0, -1, 0), (0, 1, 0),
                                          (0, 0, -1), (0, 0, 1), (0, 0, 0)],
}


def dumped(obj, **options):
    buf = io.StringIO()
    with contextlib.redirect_stdout(buf):
        assert obj.dump(**options) is None
    return buf.getvalue()


def reference_space(etype, scale=1.0, shift=0.0, interpolation=None, quadrature=None, dim=None):
    """A one-cell sub-space whose cell is the reference cell mapped by
    x = scale·ξ + shift (in a registry of the reference dimension unless
    `dim` says otherwise; extra coordinates are 0)."""
    pts = REF_NODES[etype]
    rd = len(pts[0])
    dim = dim or rd
    c = Coords(dim)
    nodes = [c.add_node([scale * x + shift for x in p] + [0.0] * (dim - rd)) for p in pts]
    m = Mesh(c, etype)
    m[0].add_cell(nodes)
    if interpolation is None and etype in QUADRATIC:
        interpolation = "LAGRANGE2"
    return FiniteElementSpace(m, interpolation, quadrature)[0]


def segment(a, b, cells=1, **kw):
    """A sub-space of SEG2 cells along a straight line from a to b."""
    c = Coords(len(a))
    nodes = [c.add_node([a[i] + (b[i] - a[i]) * k / cells for i in range(len(a))])
             for k in range(cells + 1)]
    m = Mesh(c, "SEG2")
    for k in range(cells):
        m[0].add_cell(nodes[k:k + 2])
    return FiniteElementSpace(m, **kw)[0]


# ---- the element catalogue through sub-spaces --------------------------------

@pytest.mark.parametrize("etype", TYPES)
def test_gauss_rule_of_every_type(etype):
    measure, _, count = REFERENCE[etype]
    s = reference_space(etype)
    assert s.element_type == etype
    assert s.gauss_count() == count
    assert s.ref_dim == len(REF_NODES[etype][0]) == s.space_dim
    assert s.nodes_per_cell == len(REF_NODES[etype])
    weights = [s.gauss_weight(g) for g in range(count)]
    assert math.fsum(weights) == pytest.approx(measure, rel=1e-14)
    for g in range(count):
        assert len(s.gauss_xi(g)) == s.ref_dim


@pytest.mark.parametrize("etype", TYPES)
def test_shape_values_at_gauss_points(etype):
    """Partition of unity, reproduction of the reference coordinates, and
    reference derivatives summing to zero over the nodes."""
    s = reference_space(etype)
    pts = REF_NODES[etype]
    npc, rd = s.nodes_per_cell, s.ref_dim
    for g in range(s.gauss_count()):
        n = s.n_at_g(g)
        dn = s.dn_at_g(g)
        assert len(n) == npc and len(dn) == npc * rd
        assert math.fsum(n) == pytest.approx(1.0, abs=1e-14)
        xi = s.gauss_xi(g)
        for j in range(rd):
            assert math.fsum(n[a] * pts[a][j] for a in range(npc)) == pytest.approx(xi[j], abs=1e-14)
            assert math.fsum(dn[a * rd + j] for a in range(npc)) == pytest.approx(0.0, abs=1e-13)
            # d(ξ_k)/dξ_j = δ_jk through the nodal values.
            for k in range(rd):
                d = math.fsum(dn[a * rd + j] * pts[a][k] for a in range(npc))
                assert d == pytest.approx(1.0 if j == k else 0.0, abs=1e-13)


@pytest.mark.parametrize("etype", TYPES)
def test_reduced_rule_is_the_centroid(etype):
    measure, centroid, _ = REFERENCE[etype]
    s = reference_space(etype, quadrature="REDUCED")
    assert s.quadrature == "REDUCED"
    assert s.gauss_count() == 1
    assert s.gauss_weight(0) == pytest.approx(measure, rel=1e-15)
    assert s.gauss_xi(0) == pytest.approx(centroid, rel=1e-15)
    with pytest.raises(RuntimeError, match=GAUSS_INDEX.format(1, 1)):
        s.gauss_weight(1)


@pytest.mark.parametrize("etype", TYPES)
def test_geometry_of_a_scaled_reference_cell(etype):
    """x = 2ξ + 1: J = 2·I, the measure is 2^rd everywhere, the physical
    derivatives are half the reference ones, and the weighted measures add
    up to the cell's volume."""
    s = reference_space(etype, scale=2.0, shift=1.0)
    rd = s.ref_dim
    total = 0.0
    for g in range(s.gauss_count()):
        jac = s.jacobian(0, g)
        assert jac == pytest.approx([2.0 if i == j else 0.0 for i in range(rd) for j in range(rd)], abs=1e-13)
        det = s.det_jacobian(0, g)
        assert det == pytest.approx(2.0 ** rd, rel=1e-13)
        assert s.dn_dx(0, g) == pytest.approx([v / 2 for v in s.dn_at_g(g)], abs=1e-12)
        total += s.gauss_weight(g) * det
    assert total == pytest.approx(REFERENCE[etype][0] * 2.0 ** rd, rel=1e-13)


# ---- properties and tables ---------------------------------------------------

def test_properties_of_a_hermite_subspace():
    s = segment([0.0, 0.0], [3.0, 4.0], interpolation="HERMITE3")
    assert (s.element_type, s.interpolation, s.quadrature) == ("SEG2", "HERMITE3", "GAUSS")
    assert (s.ref_dim, s.space_dim, s.nodes_per_cell, s.is_axisymmetric) == (1, 2, 2, False)
    assert s.cell_count() == len(s) == 1
    # The exposed tables are the geometric ones, also for HERMITE3.
    assert len(s.n_at_g(0)) == 2 and len(s.dn_at_g(1)) == 2
    assert s.dn_at_g(0) == [-0.5, 0.5]


def test_axisymmetry_is_inherited_from_the_coords():
    c = Coords.axisymmetric()
    nodes = [c.add_node(p) for p in ([1.0, 0.0], [2.0, 0.0], [2.0, 1.0])]
    m = Mesh(c, "TRI3")
    m[0].add_cell(nodes)
    assert FiniteElementSpace(m)[0].is_axisymmetric is True


@pytest.mark.parametrize("prop", ["element_type", "interpolation", "quadrature", "ref_dim", "space_dim",
                                  "is_axisymmetric", "nodes_per_cell"])
def test_properties_are_read_only(prop):
    s = segment([0.0], [1.0])
    with pytest.raises(AttributeError):
        setattr(s, prop, getattr(s, prop))


def test_rows_are_copies():
    s = segment([0.0], [1.0])
    row = s.gauss_xi(0)
    row[0] = 99.0
    assert s.gauss_xi(0) != [99.0]


# ---- errors ------------------------------------------------------------------

@pytest.mark.parametrize("method", ["gauss_xi", "gauss_weight", "n_at_g", "dn_at_g"])
def test_gauss_index_errors(method):
    s = segment([0.0], [1.0])
    f = getattr(s, method)
    with pytest.raises(RuntimeError) as e:
        f(2)
    assert str(e.value) == GAUSS_INDEX.format(2, 2)
    with pytest.raises(OverflowError, match=f"^{method}: g must be an integer ≥ 0, got -1$"):
        f(-1)
    with pytest.raises(TypeError, match="g"):
        f("0")
    assert f(g=1) == getattr(s, method)(1)


@pytest.mark.parametrize("method", ["jacobian", "det_jacobian", "dn_dx"])
def test_cell_geometry_errors(method):
    s = segment([0.0, 0.0], [1.0, 0.0], cells=2)
    f = getattr(s, method)
    # The Gauss index is checked before the cell index.
    with pytest.raises(RuntimeError, match=GAUSS_INDEX.format(2, 2)):
        f(2, 2)
    with pytest.raises(RuntimeError, match="SubFiniteElementSpace: cell index 2 ≥ cell_count 2"):
        f(2, 0)
    with pytest.raises(OverflowError, match=f"^{method}: cell_idx must be an integer ≥ 0, got -1$"):
        f(-1, 0)
    with pytest.raises(TypeError, match="cell_idx"):
        f(1.0, 0)
    f(cell_idx=1, g=1)


def test_degenerate_and_inverted_cells():
    c = Coords(2)
    n = [c.add_node(p) for p in ([0.0, 0.0], [1.0, 0.0], [0.0, 1.0], [2.0, 2.0], [2.0, 2.0])]
    m = Mesh(c, "TRI3")
    m[0].add_cell([n[0], n[1], n[2]])
    m[0].add_cell([n[0], n[2], n[1]])   # inverted orientation
    m[0].add_cell([n[3], n[4], n[3]])   # collapsed to a point
    s = FiniteElementSpace(m)[0]
    for g in range(3):
        assert s.det_jacobian(0, g) == s.det_jacobian(1, g) == 1.0
        assert s.jacobian(2, g) == [0.0] * 4
        assert s.det_jacobian(2, g) == 0.0
    with pytest.raises(RuntimeError, match="inverse_small: singular matrix"):
        s.dn_dx(2, 0)


def test_position_changes_reach_the_geometry():
    c = Coords(2)
    a, b = c.add_node([0.0, 0.0]), c.add_node([3.0, 4.0])
    m = Mesh(c, "SEG2")
    m[0].add_cell([a, b])
    s = FiniteElementSpace(m)[0]
    assert s.jacobian(0, 0) == [1.5, 2.0]
    assert s.det_jacobian(0, 1) == 2.5
    assert s.dn_dx(0, 0) == pytest.approx([-0.12, -0.16, 0.12, 0.16], abs=1e-15)
    b.set_position([0.0, 1.0])
    assert s.det_jacobian(0, 0) == 0.5


def test_class_cannot_be_instantiated():
    with pytest.raises(TypeError):
        SubFiniteElementSpace()


# ---- elements and indexing ---------------------------------------------------

def test_indexing_gives_elements():
    s = segment([0.0], [3.0], cells=3)
    assert len(s) == 3
    assert [e.index for e in s] == [0, 1, 2]
    assert [e.index for e in s.elements()] == [0, 1, 2]
    assert s[-1].index == 2 and s[True].index == 1
    assert isinstance(s.element(2), Element)
    for bad in (3, -4):
        with pytest.raises(IndexError) as e:
            s[bad]
        assert str(e.value) == f"subspace element index {bad} out of range (len=3)"
    with pytest.raises(TypeError, match="idx"):
        s[0:1]
    with pytest.raises(TypeError, match="idx"):
        s["0"]
    with pytest.raises(OverflowError):
        s[2 ** 70]
    with pytest.raises(RuntimeError) as e:
        s.element(3)
    assert str(e.value) == "element index 3 out of range (cell_count=3)"


def test_subspace_without_cells():
    c = Coords(2)
    s = FiniteElementSpace(Mesh(c, "QUA4"))[0]
    assert s.cell_count() == 0 and len(s) == 0 and list(s) == [] and s.elements() == []
    assert s.gauss_count() == 4


def test_union_of_subspaces():
    c = Coords(2)
    m = Mesh(c, "TRI3") | Mesh(c, "QUA4")
    fes = FiniteElementSpace(m)
    a, b = fes[0], fes[1]
    assert isinstance(a | a, FiniteElementSpace) and len(a | a) == 1
    assert len(fes[0] | fes[0]) == 1          # two objects, one sub-space
    both = b | a
    assert [s.element_type for s in both] == ["QUA4", "TRI3"]
    with pytest.raises(TypeError):
        a | m
    with pytest.raises(TypeError):
        a | 1


def test_two_views_of_one_subspace():
    fes = FiniteElementSpace(Mesh(Coords(2), "TRI3"))
    a, b = fes[0], fes[0]
    assert a is not b and a != b
    assert str(a) == str(b) and repr(a) == repr(b)


# ---- texts -------------------------------------------------------------------

def test_str_repr_and_dump():
    s = reference_space("TRI3")
    assert str(s) == "SubFiniteElementSpace<TRI3, LAGRANGE1, GAUSS>: 3 Gauss point(s)"
    r = repr(s)
    assert re.fullmatch(r"SubFiniteElementSpace \{ submesh: <SubMesh #[0-9a-f]+>, interpolation: Lagrange1, "
                        r"quadrature: Gauss, space_dim: 2, n_g: 3 \}", r)
    submesh = re.search(r"<SubMesh #[0-9a-f]+>", r).group(0)
    text = dumped(s, precision=2)
    assert text == (str(s) + "\n  submesh: " + submesh + ", space_dim: 2\n"
                    "g    ξ0    ξ1  weight\n"
                    "0  0.50  0.00    0.17\n"
                    "1  0.50  0.50    0.17\n"
                    "2  0.00  0.50    0.17\n\n")
    assert "… (1 ligne(s) de plus)" in dumped(s, max_rows=2)
    with pytest.raises(OverflowError, match="^dump: precision must be an integer ≥ 0, got -1$"):
        s.dump(precision=-1)


@pytest.mark.parametrize("member, signature", [
    (SubFiniteElementSpace.cell_count, "(self, /)"),
    (SubFiniteElementSpace.gauss_count, "(self, /)"),
    (SubFiniteElementSpace.gauss_xi, "(self, /, g)"),
    (SubFiniteElementSpace.gauss_weight, "(self, /, g)"),
    (SubFiniteElementSpace.n_at_g, "(self, /, g)"),
    (SubFiniteElementSpace.dn_at_g, "(self, /, g)"),
    (SubFiniteElementSpace.jacobian, "(self, /, cell_idx, g)"),
    (SubFiniteElementSpace.det_jacobian, "(self, /, cell_idx, g)"),
    (SubFiniteElementSpace.dn_dx, "(self, /, cell_idx, g)"),
    (SubFiniteElementSpace.element, "(self, /, i)"),
    (SubFiniteElementSpace.elements, "(self, /)"),
    (SubFiniteElementSpace.dump, "(self, /, precision=3, max_rows=20, max_cols=12)"),
])
def test_signatures(member, signature):
    assert str(inspect.signature(member)) == signature
