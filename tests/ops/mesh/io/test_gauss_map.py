"""gauss_to_external and match_gauss: the library's Gauss rules carried
into another format's reference element (an affine image of the library's,
its nodes in that format's numbering) and matched against a rule given
there."""
import numpy as np
import pytest

from _rororide import Coords, FiniteElementSpace, Mesh, gauss_to_external, match_gauss

TRI3 = [0.0, 0.0, 1.0, 0.0, 0.0, 1.0]
QUA4 = [-1.0, -1.0, 1.0, -1.0, 1.0, 1.0, -1.0, 1.0]


def library_rule(element_type, nodes):
    """The full rule of one cell of the type, as its finite-element space
    tabulates it."""
    c = Coords(len(nodes[0]))
    m = Mesh(c, element_type)
    m[0].add_cell([c.add_node(list(p)) for p in nodes])
    sub = FiniteElementSpace(m)[0]
    xi = [x for g in range(sub.gauss_count()) for x in sub.gauss_xi(g)]
    return xi, [sub.gauss_weight(g) for g in range(sub.gauss_count())]


def pairs(flat):
    return [flat[i:i + 2] for i in range(0, len(flat), 2)]


def test_the_identity_map_returns_the_library_rule():
    xi, w = gauss_to_external("TRI3", TRI3, "rororide")
    assert (xi, w) == library_rule("TRI3", pairs(TRI3))
    assert match_gauss("TRI3", TRI3, xi, w, "rororide") == list(range(len(w)))
    xi, w = gauss_to_external("QUA4", QUA4, "vtk")
    assert (xi, w) == library_rule("QUA4", pairs(QUA4))


@pytest.mark.parametrize("element_type,ref,scale_points,shift,weight_factor", [
    ("TRI3", [2 * v for v in TRI3], 2.0, 0.0, 4.0),
    ("QUA4", [0.0, 0.0, 1.0, 0.0, 1.0, 1.0, 0.0, 1.0], 0.5, 0.5, 0.25),
    # Listed clockwise: still an affine image (negative determinant); the
    # weights use its absolute value.
    ("QUA4", [-1.0, -1.0, -1.0, 1.0, 1.0, 1.0, 1.0, -1.0], None, None, 1.0),
])
def test_scaled_and_shifted_elements(element_type, ref, scale_points, shift, weight_factor):
    lib_xi, lib_w = gauss_to_external(element_type, QUA4 if element_type == "QUA4" else TRI3, "rororide")
    xi, w = gauss_to_external(element_type, ref, "rororide")
    assert w == pytest.approx([weight_factor * x for x in lib_w], rel=1e-15)
    if scale_points is not None:
        assert xi == pytest.approx([scale_points * x + shift for x in lib_xi], rel=1e-15, abs=1e-15)
    else:  # ξ ↔ η
        assert xi == pytest.approx([v for x, y in pairs(lib_xi) for v in (y, x)])
    assert match_gauss(element_type, ref, xi, w, "rororide") == list(range(len(w)))


def test_reordered_coincident_and_wrong_rules():
    xi, w = gauss_to_external("QUA4", QUA4, "rororide")
    n = len(w)
    rev = [x for p in reversed(pairs(xi)) for x in p]
    assert match_gauss("QUA4", QUA4, rev, w[::-1], "rororide") == list(reversed(range(n)))
    # Two external points at the first library point: indices need not be
    # distinct, the first match wins.
    dup_xi = xi[:2] + xi[:2] + xi[4:]
    dup_w = [w[0], w[0]] + w[2:]
    with pytest.raises(RuntimeError, match=r"^QUA4: Gauss point 1 of rororide's rule has no counterpart"):
        match_gauss("QUA4", QUA4, dup_xi, dup_w, "rororide")
    with pytest.raises(RuntimeError, match=rf"^QUA4: the external rule has {n + 1} point\(s\), rororide's has {n}$"):
        match_gauss("QUA4", QUA4, xi + xi[:2], w + w[:1], "rororide")
    with pytest.raises(RuntimeError, match=rf"^QUA4: the external rule has {n} point\(s\), rororide's has {n}$"):
        match_gauss("QUA4", QUA4, xi[:-1], w, "rororide")
    moved = list(xi)
    moved[5] += 1e-6
    with pytest.raises(RuntimeError, match=r"^QUA4: Gauss point 2 of rororide's rule has no counterpart in the "
                                           r"external rule \(not the same quadrature\)$"):
        match_gauss("QUA4", QUA4, moved, w, "rororide")
    heavy = list(w)
    heavy[3] *= 1 + 1e-6
    with pytest.raises(RuntimeError, match=r"^QUA4: Gauss point 3 of rororide's rule has no counterpart"):
        match_gauss("QUA4", QUA4, xi, heavy, "rororide")
    nan = list(xi)
    nan[0] = float("nan")
    with pytest.raises(RuntimeError, match=r"^QUA4: Gauss point 0 of rororide's rule has no counterpart"):
        match_gauss("QUA4", QUA4, nan, w, "rororide")


def test_coincident_points_match_the_first():
    # Every library point listed twice would be too many points; instead a
    # rule whose first point is repeated in place of another matches both
    # library points that land there (only possible for a degenerate rule,
    # so build one from a degenerate element: all nodes at one point).
    ref = [0.0] * 6
    xi, w = gauss_to_external("TRI3", ref, "rororide")
    assert set(w) == {0.0} and set(xi) == {0.0}
    assert match_gauss("TRI3", ref, xi, w, "rororide") == [0] * len(w)


def test_tolerance_follows_the_size_of_the_element():
    big = [1000.0 * v for v in TRI3]
    xi, w = gauss_to_external("TRI3", big, "rororide")
    near = [x + 5e-6 for x in xi]
    assert match_gauss("TRI3", big, near, w, "rororide") == list(range(len(w)))
    far = [x + 2e-5 for x in xi]
    with pytest.raises(RuntimeError, match="no counterpart"):
        match_gauss("TRI3", big, far, w, "rororide")
    small_xi, small_w = gauss_to_external("TRI3", TRI3, "rororide")
    with pytest.raises(RuntimeError, match="no counterpart"):
        match_gauss("TRI3", TRI3, [x + 2e-8 for x in small_xi], small_w, "rororide")


def test_node_orders_of_the_reference_element():
    # TET10 in the library's numbering, handed over as gmsh's: nodes 8 and
    # 9 trade places, which an affine map cannot do.
    tet10 = [0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, .5, 0, 0, .5, .5, 0, 0, .5, 0, 0, 0, .5, .5, 0, .5, 0, .5, .5]
    tet10 = [float(v) for v in tet10]
    xi, w = gauss_to_external("TET10", tet10, "rororide")
    with pytest.raises(RuntimeError, match=r"^TET10: the external reference element is not an affine image of "
                                           r"rororide's \(node 8 does not land where the Gmsh numbering puts it\)$"):
        gauss_to_external("TET10", tet10, "gmsh")
    gmsh = tet10[:24] + tet10[27:30] + tet10[24:27]
    assert gauss_to_external("TET10", gmsh, " GMSH ") == (xi, w)
    assert match_gauss("TET10", gmsh, xi, w, "gmsh") == list(range(len(w)))
    # A mid-side node off the middle.
    tri6 = [0.0, 0.0, 1.0, 0.0, 0.0, 1.0, 0.5, 0.0, 0.5, 0.5, 0.0, 0.6]
    with pytest.raises(RuntimeError, match=r"^TRI6: the external reference element is not an affine image of "
                                           r"rororide's \(node 5 does not land where the Med numbering puts it\)$"):
        gauss_to_external("TRI6", tri6, "med")


@pytest.mark.parametrize("call,exc,msg", [
    (lambda: gauss_to_external("POI1", [], "rororide"), RuntimeError, r"^POI1: no reference element to map$"),
    (lambda: gauss_to_external("TRI3", [0.0] * 5, "rororide"), RuntimeError,
     r"^TRI3: the reference element holds 3 nodes of 2 coordinates, got 5 values$"),
    (lambda: match_gauss("POI1", [1.0], [], [], "rororide"), RuntimeError, r"^POI1: no reference element to map$"),
    (lambda: gauss_to_external("TRI3", [0.0] * 5, "abaqus"), ValueError,
     r"^unknown node order 'abaqus' \(expected 'rororide', 'gmsh' or 'med'\)$"),
    (lambda: gauss_to_external("TRI3", "0 1", "gmsh"), TypeError,
     r"^argument 'ref_nodes' of gauss_to_external\(\): Can't extract `str` to `Vec`"),
    (lambda: match_gauss("TRI7", TRI3, [], [], "gmsh"), ValueError,
     r"^argument 'element_type' of match_gauss\(\): unknown element type 'TRI7'"),
    (lambda: match_gauss("TRI3", TRI3, [], [], None), TypeError, None),
])
def test_refusals(call, exc, msg):
    with pytest.raises(exc, match=msg):
        call()


def test_every_type_in_every_order_matches_its_own_carried_rule():
    # From the export's reference elements (the library's nodes renumbered),
    # through numpy arrays.
    from test_to_arrays import TYPES, reference_nodes
    for t in TYPES:
        for order in ("rororide", "gmsh", "med"):
            ref = np.array(reference_nodes(t, order))
            xi, w = gauss_to_external(t, ref, order)
            assert (xi, w) == gauss_to_external(t, reference_nodes(t, "rororide"), "rororide")
            assert match_gauss(t, ref, np.array(xi), np.array(w), order) == list(range(len(w)))
