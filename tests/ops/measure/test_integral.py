"""Integrals of one field component: node fields interpolated with the
field basis of a given space, element fields from their Gauss-point
values; measures of lines, surfaces, solids and solids of revolution, and
the refusals of the binding and of the core."""
import math

import pytest

import _rororide as r
from _rororide import Coords, ElementField, FiniteElementSpace, Mesh, NodeField
from mesh_blocks import TYPES_2D, TYPES_3D, block, space
from test_gradient import MODEL_EMBEDDED, fill, seg2_line, warp

# An affine map with det = 1.5 · 0.8 = 1.2 (2-D) and 1.2 · 1.25 = 1.5
# (3-D): the cells become sheared parallelograms and parallelepipeds whose
# measure is known exactly.
AFFINE = {
    2: (lambda p: [1.5 * p[0] + 0.4 * p[1] + 1.0, 0.8 * p[1] - 0.3], 1.2),
    3: (lambda p: [1.5 * p[0] + 0.4 * p[1] - 0.2 * p[2], 0.8 * p[1] + 0.3 * p[2] + 2.0, 1.25 * p[2]], 1.5),
}


def ones(mesh, name="c"):
    return fill(NodeField(mesh, [name]), lambda p: [1.0])


def element_ones(fes, name="c"):
    f = ElementField(fes, [name])
    for zone in f:
        zone.set_uniform(name, 1.0)
    return f


@pytest.mark.parametrize("etype", TYPES_2D + TYPES_3D)
def test_integral_of_one_is_the_measure(etype):
    d = 3 if etype in TYPES_3D else 2
    fn, det = AFFINE[d]
    mesh = warp(block(Coords(d), etype, n=(3, 2, 2)), fn)
    fes = space(mesh)
    base = 3 * 2 * (2 if d == 3 else 1)
    by_nodes = r.integral(ones(mesh), "c", fes)
    by_points = r.integral(element_ones(fes), "c")
    assert type(by_nodes) is float and type(by_points) is float
    assert by_nodes == pytest.approx(base * det, rel=1e-13)
    assert by_points == pytest.approx(base * det, rel=1e-13)


def test_length_of_a_line_and_of_a_curve_in_space():
    c = Coords(3)
    pts = [c.add_node([math.cos(t), math.sin(t), 0.5 * t]) for t in (0.0, 0.5, 1.0, 1.5)]
    line = Mesh(c, "SEG2")
    for a, b in zip(pts, pts[1:]):
        line[0].add_cell([a, b])
    chords = sum(math.dist(a.position(), b.position()) for a, b in zip(pts, pts[1:]))
    assert r.integral(ones(line), "c", FiniteElementSpace(line)) == pytest.approx(chords, rel=1e-14)


def grid(nx, ny, distort, origin=(0.0, 0.0), coords=None, etype="QUA4"):
    """An nx × ny grid on [x0, x0 + nx] × [y0, y0 + ny] whose interior
    nodes are moved: the cells are distorted, the domain is not."""
    c = coords or Coords(2)
    x0, y0 = origin

    def move(p):
        i, j = p[0] - x0, p[1] - y0
        if 0 < i < nx and 0 < j < ny:
            return [p[0] + distort * (0.7 + 0.1 * i), p[1] - distort * (0.5 + 0.2 * j)]
        return p
    return warp(block(c, etype, n=(nx, ny), origin=origin), move)


@pytest.mark.parametrize("etype", ["TRI3", "QUA4"])
def test_linear_field_on_distorted_cells(etype):
    # Over [0, 3] × [0, 2]: ∫ 1 = 6, ∫ x = 9, ∫ y = 6.
    mesh = grid(3, 2, 0.3, etype=etype)
    fes = FiniteElementSpace(mesh)
    f = fill(NodeField(mesh, ["f", "x"]), lambda p: [2.0 * p[0] + 3.0 * p[1] + 1.0, p[0]])
    assert r.integral(f, "f", fes) == pytest.approx(2 * 9 + 3 * 6 + 6, rel=1e-14)
    assert r.integral(f, component="x", fespace=fes) == pytest.approx(9.0, rel=1e-14)
    assert r.integral(ones(mesh), "c", fes) == pytest.approx(6.0, rel=1e-14)


def test_x_over_the_unit_square_is_one_half():
    mesh = block(Coords(2), "QUA4", n=(1, 1))
    f = fill(NodeField(mesh, ["f"]), lambda p: [p[0]])
    assert r.integral(f, "f", FiniteElementSpace(mesh)) == pytest.approx(0.5, rel=1e-15)


@pytest.mark.parametrize("etype", ["QUA4", "TRI3", "QUA8"])
def test_axisymmetric_measure_is_the_volume_of_revolution(etype):
    # The section [1, 3] × [0, 2] turned about the axis: π (3² − 1²) · 2.
    mesh = block(Coords.axisymmetric(), etype, n=(2, 2), origin=(1.0, 0.0))
    fes = space(mesh)
    want = math.pi * (9 - 1) * 2
    assert r.integral(ones(mesh), "c", fes) == pytest.approx(want, rel=1e-13)
    assert r.integral(element_ones(fes), "c") == pytest.approx(want, rel=1e-13)
    # ∫ r dV = 2π ∫∫ r² dr dz = 2π · (27 − 1)/3 · 2.
    radius = fill(NodeField(mesh, ["r"]), lambda p: [p[0]])
    assert r.integral(radius, "r", fes) == pytest.approx(2 * math.pi * 26 / 3 * 2, rel=1e-13)


def test_subspaces_add_up_and_an_empty_space_gives_zero():
    c = Coords(2)
    both = block(c, "TRI3", n=(1, 1), origin=(2.0, 0.0), mesh=block(c, "QUA4", n=(2, 1)))
    fes = FiniteElementSpace(both)
    assert r.integral(ones(both), "c", fes) == pytest.approx(3.0, rel=1e-15)
    assert r.integral(ones(both), "c", fes[:0]) == 0.0
    assert r.integral(ones(both)[:0], "anything", fes[:0]) == 0.0


def unit_square():
    c = Coords(2)
    ids = [c.add_node(p) for p in ([0, 0], [1, 0], [1, 1], [0, 1])]
    m = Mesh(c, "QUA4")
    m[0].add_cell(ids)
    return m, ids


def test_the_first_zone_defining_a_node_gives_its_value():
    m, ids = unit_square()
    fes = FiniteElementSpace(m)
    whole = ones(m, "T")
    corner = NodeField(r.poi1_from_nodes([ids[0]]), ["T"])
    corner[0][ids[0], "T"] = 101.0
    # ∫ N0 = 1/4 over the unit square.
    first_corner = NodeField(r.poi1_from_nodes([ids[0]]), ["T"])
    first_corner[0][ids[0], "T"] = 101.0
    first_corner.add_sub(whole[0])
    assert r.integral(first_corner, "T", fes) == pytest.approx(1.0 + 100.0 / 4, rel=1e-15)
    whole.add_sub(corner[0])
    assert r.integral(whole, "T", fes) == pytest.approx(1.0, rel=1e-15)
    # A zone that holds the node but not the component is passed over.
    other = NodeField(m, ["Q"])
    other.add_sub(ones(m, "T")[0])
    assert r.integral(other, "T", fes) == pytest.approx(1.0, rel=1e-15)


def test_a_node_without_the_component_is_named():
    m, ids = unit_square()
    fes = FiniteElementSpace(m)
    partial = NodeField(r.poi1_from_nodes([ids[0], ids[1], ids[3]]), ["T"])
    with pytest.raises(RuntimeError) as e:
        r.integral(partial, "T", fes)
    assert str(e.value) == f"no subfield defines (node {ids[2].id}, component T)"
    with pytest.raises(RuntimeError) as e:
        r.integral(ones(m, "T"), "U", fes)
    assert str(e.value) == f"no subfield defines (node {ids[0].id}, component U)"


def test_element_field_sums_the_zones_that_carry_the_component():
    c = Coords(2)
    both = block(c, "TRI3", n=(1, 1), origin=(2.0, 0.0), mesh=block(c, "QUA4", n=(2, 1)))
    fes = FiniteElementSpace(both)
    quads = ElementField(fes[0:1], ["a"])
    tris = ElementField(fes[1:2], ["b", "c"])
    quads[0].set_uniform("a", 2.0)
    tris[0].set_uniform("c", 3.0)
    field = quads | tris
    assert r.integral(field, "a") == pytest.approx(4.0, rel=1e-15)
    assert r.integral(field, "c", fes) == pytest.approx(3.0, rel=1e-15)
    assert r.integral(field, "b") == 0.0
    twice = element_ones(fes[1:2], "a") | quads
    assert r.integral(twice, "a") == pytest.approx(1.0 + 4.0, rel=1e-15)
    with pytest.raises(RuntimeError) as e:
        r.integral(field, "z")
    assert str(e.value) == "integral: no sub-field defines component z"
    with pytest.raises(RuntimeError) as e:
        r.integral(field[:0], "a")
    assert str(e.value) == "integral: no sub-field defines component a"


def test_element_values_vary_per_gauss_point():
    # f = the Gauss point's index on each QUA4 cell of a 2 × 1 grid: every
    # point of a unit square weighs 1/4.
    mesh = block(Coords(2), "QUA4", n=(2, 1))
    fes = FiniteElementSpace(mesh)
    f = ElementField(fes, ["g"])
    for cell in range(2):
        for g in range(4):
            f[0].set_value(cell, g, "g", float(g + 10 * cell))
    assert r.integral(f, "g") == pytest.approx(sum((g + 10 * c) / 4 for c in range(2) for g in range(4)))


def test_refusals_of_the_core():
    q = block(Coords(2), "QUA4", n=(1, 1))
    with pytest.raises(RuntimeError) as e:
        r.integral(ones(q), "c", FiniteElementSpace(q, "MODEL_EMBEDDED"))
    assert str(e.value) == MODEL_EMBEDDED
    # The Gauss-point values of an element field need no field basis.
    embedded = FiniteElementSpace(q, "MODEL_EMBEDDED")
    assert r.integral(element_ones(embedded), "c") == pytest.approx(1.0, rel=1e-15)

    line = seg2_line()
    with pytest.raises(RuntimeError) as e:
        r.integral(ones(line), "c", FiniteElementSpace(line, "HERMITE3"))
    assert str(e.value) == (
        "integral: a HERMITE3 subspace carries a value and a slope per node (a beam basis), which a node field "
        "does not hold — integrate on a LAGRANGE1 or LAGRANGE2 subspace of the same submesh")
    assert r.integral(ones(line), "c", FiniteElementSpace(line)) == pytest.approx(2.0, rel=1e-15)


NOT_A_FIELD = "integral: expected a NodeField (with fespace=...) or an ElementField"
NEEDS_SPACE = "integral: a NodeField needs a FiniteElementSpace (fespace=...)"


@pytest.mark.parametrize("args, kwargs, message, note", [
    (("node", "c"), {}, NEEDS_SPACE, None),
    (("node", "c", None), {}, NEEDS_SPACE, None),
    (("node",), {"component": "c", "fespace": None}, NEEDS_SPACE, None),
    (("node0", "c", "fes"), {}, NOT_A_FIELD, None),
    (("elem0", "c"), {}, NOT_A_FIELD, None),
    ((None, "c"), {}, NOT_A_FIELD, None),
    ((1.0, "c", "fes"), {}, NOT_A_FIELD, None),
    (("mesh", "c", "fes"), {}, NOT_A_FIELD, None),
    # Parameters are converted in order before the field is looked at.
    ((None, 3), {}, None, "component"),
    (("elem", "c", 3), {}, None, "fespace"),
    (("elem", "c", "fes0"), {}, None, "fespace"),
    ((None, "c", 3), {}, None, "fespace"),
    (("node", b"c", "fes"), {}, None, "component"),
])
def test_binding_refusals(args, kwargs, message, note):
    q = block(Coords(2), "QUA4", n=(1, 1))
    fes = FiniteElementSpace(q)
    objects = {"node": ones(q), "elem": element_ones(fes), "fes": fes, "mesh": q}
    objects.update({"node0": objects["node"][0], "elem0": objects["elem"][0], "fes0": fes[0]})
    real = [objects[a] if isinstance(a, str) and a in objects else a for a in args]
    with pytest.raises(TypeError) as e:
        r.integral(*real, **kwargs)
    if message is not None:
        assert str(e.value) == message
        assert not getattr(e.value, "__notes__", None)
    else:
        assert e.value.__notes__ == [f"while processing '{note}'"]


def test_signature_errors():
    q = block(Coords(2), "QUA4", n=(1, 1))
    fes = FiniteElementSpace(q)
    f = ones(q)
    for bad in (lambda: r.integral(f), lambda: r.integral(f, "c", fes, fes), lambda: r.integral(f, "c", space=fes),
                lambda: r.integral(f, "c", fes, component="c")):
        with pytest.raises(TypeError):
            bad()
