"""Gradients of node fields at the Gauss points of a finite-element space:
exactness on distorted meshes of every Lagrange element type, component
naming and order, zones per subspace, partial coverage, axisymmetric
sections and the refusals."""
import math

import pytest

import _rororide as r
from _rororide import Coords, FiniteElementSpace, Mesh, NodeField
from mesh_blocks import TYPES_2D, TYPES_3D, block, space

MODEL_EMBEDDED = (
    "this FE subspace is MODEL_EMBEDDED — it declares no field basis, so it has no shape values. Its "
    "formulation owns the interpolation, so evaluating a field inside one of its elements is that "
    "formulation's business.")


def nodes_of(zone):
    pts = zone.support_submesh()
    return [pts[row][0] for row in range(zone.node_count())]


def fill(field, fn):
    """Sets every zone's components to fn(position) at its nodes."""
    for zone in field:
        names = zone.components()
        for node in nodes_of(zone):
            for name, v in zip(names, fn(node.position())):
                zone[node, name] = v
    return field


def warp(mesh, fn):
    """Moves every node of the mesh to fn(position)."""
    p = r.positions(mesh)
    fill(p, fn)
    r.set_positions(p)
    return mesh


def bend2(p):
    x, y = p
    return [x + 0.12 * math.sin(1.3 * y + 0.2), y + 0.1 * math.sin(0.9 * x) + 0.05 * x]


def bend3(p):
    x, y, z = p
    return [x + 0.1 * math.sin(1.1 * y + 0.3 * z), y + 0.08 * math.sin(0.9 * z + 0.4 * x),
            z + 0.07 * math.sin(1.2 * x) + 0.05 * y]


def points(zone):
    for c in range(zone.cell_count()):
        for g in range(zone.gauss_count()):
            yield c, g, zone.point_values(c, g)


# Two linear fields, T and P, and their constant gradients.
GRAD = {2: [[2.0, 3.0], [-1.0, 0.5]], 3: [[2.0, 3.0, -4.0], [-1.0, 0.5, 0.25]]}


def linear(d):
    return lambda p: [1.0 + sum(g[a] * p[a] for a in range(d)) for g in GRAD[d]]


@pytest.mark.parametrize("etype", TYPES_2D + TYPES_3D)
def test_gradient_of_a_linear_field_is_exact_on_a_distorted_mesh(etype):
    d = 3 if etype in TYPES_3D else 2
    mesh = warp(block(Coords(d), etype, n=(2, 2, 2)), bend3 if d == 3 else bend2)
    fes = space(mesh)
    field = fill(NodeField(mesh, ["T", "P"]), linear(d))
    grad = r.gradient(field, fes)
    axes = "xyz"[:d]
    assert grad.components() == [f"grad_{c}_{a}" for c in "TP" for a in axes]
    want = GRAD[d][0] + GRAD[d][1]
    zone = grad[0]
    assert (zone.cell_count(), zone.gauss_count()) == (fes[0].cell_count(), fes[0].gauss_count())
    for _, _, row in points(zone):
        assert list(row) == pytest.approx(want, rel=1e-12, abs=1e-12)
    # The NodeField method runs the same body.
    again = field.gradient(fes)
    assert [list(row) for _, _, row in points(again[0])] == [list(row) for _, _, row in points(zone)]


def test_a_line_in_one_dimension_and_a_surface_in_three():
    c1 = Coords(1)
    a, b, e = (c1.add_node([x]) for x in (0.0, 0.5, 2.0))
    line = Mesh(c1, "SEG2")
    line[0].add_cell([a, b])
    line[0].add_cell([b, e])
    t = fill(NodeField(line, ["T"]), lambda p: [3.0 * p[0] - 1.0])
    g = r.gradient(t, FiniteElementSpace(line))
    assert g.components() == ["grad_T_x"]
    assert all(list(row) == pytest.approx([3.0], rel=1e-14) for _, _, row in points(g[0]))

    # A flat triangle tilted in space: the gradient is the in-plane part of
    # the field's gradient, with three axes named.
    c3 = Coords(3)
    tri = Mesh(c3, "TRI3")
    tri[0].add_cell([c3.add_node(p) for p in ([0, 0, 0], [1, 0, 1], [0, 1, 0])])
    t3 = fill(NodeField(tri, ["T"]), lambda p: [p[0] + p[2]])
    g3 = r.gradient(t3, FiniteElementSpace(tri))
    assert g3.components() == ["grad_T_x", "grad_T_y", "grad_T_z"]
    for _, _, row in points(g3[0]):
        assert list(row) == pytest.approx([1.0, 0.0, 1.0], abs=1e-14)


def test_one_zone_per_subspace_in_order_and_an_empty_space():
    c = Coords(2)
    quads = block(c, "QUA4", n=(2, 1))
    both = block(c, "TRI3", n=(1, 1), origin=(2.0, 0.0), mesh=quads)
    fes = FiniteElementSpace(both)
    field = fill(NodeField(both, ["T"]), lambda p: [5.0 * p[0] - 2.0 * p[1]])
    g = r.gradient(field, fes)
    assert len(g) == 2
    assert [(z.cell_count(), z.gauss_count()) for z in g] == [(2, 4), (2, 3)]
    for zone in g:
        assert zone.components() == ["grad_T_x", "grad_T_y"]
        assert all(list(row) == pytest.approx([5.0, -2.0], abs=1e-13) for _, _, row in points(zone))
    assert len(r.gradient(field, fes[:0])) == 0
    # An empty space gives an empty field whatever the field, even one
    # without components.
    assert len(r.gradient(field[:0], fes[:0])) == 0


def test_nodes_the_field_does_not_hold_read_zero():
    # The unit square as one QUA4 cell; the field holds node 0 only, so the
    # gradient is that of its shape function N0 = (1 − x)(1 − y).
    c = Coords(2)
    ids = [c.add_node(p) for p in ([0, 0], [1, 0], [1, 1], [0, 1])]
    m = Mesh(c, "QUA4")
    m[0].add_cell(ids)
    fes = FiniteElementSpace(m)
    t = NodeField(r.poi1_from_nodes([ids[0]]), ["T"])
    t[0][ids[0], "T"] = 4.0
    g = r.gradient(t, fes)[0]
    for _, gi, row in points(g):
        x, y = ((v + 1.0) / 2.0 for v in fes[0].gauss_xi(gi))
        assert list(row) == pytest.approx([-4.0 * (1 - y), -4.0 * (1 - x)], abs=1e-14)


def test_components_split_over_two_zones():
    c = Coords(2)
    m = block(c, "TRI3", n=(1, 1))
    fes = FiniteElementSpace(m)
    t = fill(NodeField(m, ["T"]), lambda p: [p[0]])
    q = fill(NodeField(m, ["Q"]), lambda p: [2.0 * p[1]])
    t.add_sub(q[0])
    g = r.gradient(t, fes)
    assert g.components() == ["grad_T_x", "grad_T_y", "grad_Q_x", "grad_Q_y"]
    for _, _, row in points(g[0]):
        assert list(row) == pytest.approx([1.0, 0.0, 0.0, 2.0], abs=1e-14)


def test_axisymmetric_section_has_in_plane_derivatives_only():
    c = Coords.axisymmetric()
    m = warp(block(c, "QUA4", n=(2, 2), origin=(1.0, 0.0)), lambda p: [p[0] + 0.1 * p[1] * p[0], p[1]])
    fes = FiniteElementSpace(m)
    t = fill(NodeField(m, ["T"]), lambda p: [2.0 * p[0] + 3.0 * p[1]])
    g = r.gradient(t, fes)
    assert g.components() == ["grad_T_x", "grad_T_y"]
    assert all(list(row) == pytest.approx([2.0, 3.0], abs=1e-13) for _, _, row in points(g[0]))


def test_gather_buffer_limit():
    c = Coords(3)
    hex27 = block(c, "HEX27", n=(1, 1, 1))
    four = NodeField(hex27, ["a", "b", "c", "d"])
    with pytest.raises(RuntimeError) as e:
        r.gradient(four, space(hex27))
    assert str(e.value) == ("nodal_pointwise: 27 nodes × 4 components exceeds the 96 values a cell's gather "
                            "buffer holds")
    # HEX8 with twelve components is exactly 96 values.
    hex8 = block(c, "HEX8", n=(1, 1, 1), origin=(3.0, 0.0, 0.0))
    names = [f"c{i}" for i in range(12)]
    field = fill(NodeField(hex8, names), lambda p: [i * p[0] for i in range(12)])
    g = r.gradient(field, FiniteElementSpace(hex8))
    assert len(g.components()) == 36
    assert list(g[0].point_values(0, 0))[-3:] == pytest.approx([11.0, 0.0, 0.0], abs=1e-13)


def seg2_line():
    c = Coords(2)
    m = Mesh(c, "SEG2")
    m[0].add_cell([c.add_node([0.0, 0.0]), c.add_node([2.0, 0.0])])
    return m


def test_refusals_of_the_core():
    q = block(Coords(2), "QUA4", n=(1, 1))
    t = fill(NodeField(q, ["T"]), lambda p: [p[0]])
    with pytest.raises(RuntimeError) as e:
        r.gradient(t, FiniteElementSpace(q, "MODEL_EMBEDDED"))
    assert str(e.value) == MODEL_EMBEDDED

    line = seg2_line()
    w = fill(NodeField(line, ["w"]), lambda p: [p[0]])
    with pytest.raises(RuntimeError) as e:
        r.gradient(w, FiniteElementSpace(line, "HERMITE3"))
    assert str(e.value) == (
        "gradient: a HERMITE3 subspace carries a value and a slope per node (a beam basis), which a node field "
        "does not hold — take the gradient on a LAGRANGE1 or LAGRANGE2 subspace of the same submesh")
    # The same line with its Lagrange basis is fine.
    assert r.gradient(w, FiniteElementSpace(line)).components() == ["grad_w_x", "grad_w_y"]

    with pytest.raises(RuntimeError) as e:
        r.gradient(t[:0], FiniteElementSpace(q))
    assert str(e.value) == "SubElementField requires at least one component"

    # A cell whose nodes all lie on one line has a singular Jacobian.
    c = Coords(2)
    flat = Mesh(c, "TRI3")
    flat[0].add_cell([c.add_node(p) for p in ([0, 0], [1, 1], [2, 2])])
    with pytest.raises(RuntimeError) as e:
        r.gradient(fill(NodeField(flat, ["T"]), lambda p: [1.0]), FiniteElementSpace(flat))
    assert str(e.value) == "inverse_small: singular matrix"


def test_a_refused_subspace_after_a_good_one_returns_nothing():
    c = Coords(2)
    good = block(c, "QUA4", n=(1, 1))
    bad = block(c, "QUA4", n=(1, 1), origin=(1.0, 0.0))
    fes = FiniteElementSpace(good) | FiniteElementSpace(bad, "MODEL_EMBEDDED")
    t = fill(NodeField(good | bad, ["T"]), lambda p: [p[0]])
    with pytest.raises(RuntimeError, match="MODEL_EMBEDDED"):
        t.gradient(fes)


@pytest.mark.parametrize("call, param", [
    (lambda t, fes: r.gradient(t[0], fes), "field"),
    (lambda t, fes: r.gradient(t, fes[0]), "fespace"),
    (lambda t, fes: r.gradient(None, fes), "field"),
    (lambda t, fes: t.gradient(fes[0]), "fespace"),
    (lambda t, fes: t.gradient(fespace=3), "fespace"),
])
def test_wrong_argument_classes_name_the_parameter(call, param):
    q = block(Coords(2), "QUA4", n=(1, 1))
    t = fill(NodeField(q, ["T"]), lambda p: [p[0]])
    with pytest.raises(TypeError) as e:
        call(t, FiniteElementSpace(q))
    assert e.value.__notes__ == [f"while processing '{param}'"]


def test_arguments_by_keyword_and_signature_errors():
    q = block(Coords(2), "QUA4", n=(1, 1))
    t = fill(NodeField(q, ["T"]), lambda p: [p[0]])
    fes = FiniteElementSpace(q)
    g = r.gradient(fespace=fes, field=t)
    assert g.components() == ["grad_T_x", "grad_T_y"]
    for bad in (lambda: r.gradient(t), lambda: r.gradient(t, fes, fes), lambda: r.gradient(t, fespace=fes, x=1),
                lambda: r.gradient(t, fes, field=t)):
        with pytest.raises(TypeError):
            bad()
    assert r.NodeField.gradient.__text_signature__ == "($self, fespace)"
    assert r.NodeField.gradient.__doc__ == r.gradient.__doc__


def test_heat_conduction_reads_the_gradient_as_its_deformation():
    # The flux of heat conduction is k·∇T with the sign of the gradient.
    mesh = warp(block(Coords(2), "TRI6", n=(2, 2)), bend2)
    fes = space(mesh)
    model = r.heat_conduction(fes)
    t = fill(NodeField(mesh, ["T"]), lambda p: [2.0 * p[0] + 3.0 * p[1]])
    flux = r.integrate_behavior(model, t.gradient(fes), r.material_field(model, [("k", 5.0)]))
    assert flux.components() == ["flux_x", "flux_y"]
    assert all(list(row) == pytest.approx([10.0, 15.0], rel=1e-12) for _, _, row in points(flux[0]))


@pytest.mark.parametrize("op, message", [
    (lambda t, fes: r.gradient(t, fes), "gradient: field is not attached to the same Coords as fespace"),
    (lambda t, fes: r.integral(t, "T", fes), "integral: field is not attached to the same Coords as fespace"),
])
def test_a_field_on_another_coords_is_refused(op, message):
    # Node ids name nodes of one registry only: the same ids on a copy of
    # the mesh's registry are other nodes.
    q = block(Coords(2), "QUA4", n=(1, 1))
    twin = block(Coords(2), "QUA4", n=(1, 1))
    t = fill(NodeField(twin, ["T"]), lambda p: [p[0]])
    with pytest.raises(RuntimeError) as e:
        op(t, FiniteElementSpace(q))
    assert str(e.value) == message
