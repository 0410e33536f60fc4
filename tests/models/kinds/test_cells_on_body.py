"""Terms built on cells of their own act on the body's nodes there. A flux
on the SEG2 sides that `transfinite(…, "QUA8")` leaves beside its QUA8
cells was accepted and loaded the corner nodes only (a Lamé cylinder
converged at O(h), 1.0e-1 … 1.5e-2, instead of O(h⁴)); a SEG3 side on a
QUA4 body has middle nodes the body lacks. Every term that reads cells on
a body — `flux`, `boundary_transfer`, `radiation`, both sides of
`interface_transfer`, the slave and the master of `contact`, the host of
`embedded` — refuses cells whose type is not the body's there (the body
cell, or its side or face through the cell's corners), naming both types
and `to_quadratic(body | edges)`, and accepts them when they are."""
import re

import numpy as np
import pytest

import _rororide as r


def sub(m, i):
    out = r.Mesh(m.coords())
    out.add_sub(m[i])
    return out


class Bodies:
    """Body A (2 × 1 QUA4 on [0, 2] × [0, 1] in 2-D, one HEX8 on the unit
    cube in 3-D) and body B on top of it with nodes of its own on the
    interface; `top` is A's top side (SEG2 / QUA4), `bottom` B's bottom
    side, its nodes facing `top`'s one by one. The quadratic ones come from
    one `to_quadratic` of all four, so that a side shares the middle nodes
    of its body."""

    def __init__(self, dim):
        c = self.c = r.Coords(dim)
        self.dim = dim
        if dim == 2:
            a = {(i, j): c.add_node([float(i), float(j)]) for j in range(2) for i in range(3)}
            b = {(i, j): c.add_node([float(i), 1.0 + j]) for j in range(2) for i in range(3)}
            body_a, body_b = r.Mesh(c, "QUA4"), r.Mesh(c, "QUA4")
            top, bottom = r.Mesh(c, "SEG2"), r.Mesh(c, "SEG2")
            for i in range(2):
                body_a[0].add_cell([a[i, 0], a[i + 1, 0], a[i + 1, 1], a[i, 1]])
                body_b[0].add_cell([b[i, 0], b[i + 1, 0], b[i + 1, 1], b[i, 1]])
                top[0].add_cell([a[i + 1, 1], a[i, 1]])
                bottom[0].add_cell([b[i + 1, 0], b[i, 0]])
        else:
            a = {(i, j, k): c.add_node([float(i), float(j), float(k)]) for k in range(2) for j in range(2)
                 for i in range(2)}
            b = {(i, j, k): c.add_node([float(i), float(j), 1.0 + k]) for k in range(2) for j in range(2)
                 for i in range(2)}
            body_a, body_b = r.Mesh(c, "HEX8"), r.Mesh(c, "HEX8")
            top, bottom = r.Mesh(c, "QUA4"), r.Mesh(c, "QUA4")
            hexa = lambda n: [n[0, 0, 0], n[1, 0, 0], n[1, 1, 0], n[0, 1, 0],
                              n[0, 0, 1], n[1, 0, 1], n[1, 1, 1], n[0, 1, 1]]
            body_a[0].add_cell(hexa(a))
            body_b[0].add_cell(hexa(b))
            top[0].add_cell([a[0, 0, 1], a[1, 0, 1], a[1, 1, 1], a[0, 1, 1]])
            bottom[0].add_cell([b[0, 0, 0], b[1, 0, 0], b[1, 1, 0], b[0, 1, 0]])
        q = r.to_quadratic(body_a | top | body_b | bottom)
        self.linear = (body_a, top, body_b, bottom)
        self.quadratic = tuple(sub(q, i) for i in range(4))

    def far_point(self):
        """A new node above the top side, off every body."""
        return self.c.add_node([0.5, 1.5] if self.dim == 2 else [0.5, 0.5, 1.5])

    def held_line(self):
        """A ground of nodes of its own above the top side, in no body."""
        if self.dim == 2:
            g = [self.c.add_node([x, 1.25]) for x in (-1.0, 3.0)]
            m = r.Mesh(self.c, "SEG2")
        else:
            g = [self.c.add_node([x, y, 1.25]) for x, y in ((-1, -1), (2, -1), (2, 2), (-1, 2))]
            m = r.Mesh(self.c, "QUA4")
        m[0].add_cell(g)
        return m


def fes(mesh):
    return r.FiniteElementSpace(mesh, "LAGRANGE2" if mesh[0].element_type in ("SEG3", "QUA8", "TRI6", "HEX20")
                                else "LAGRANGE1")


def heat(body):
    return r.heat_conduction(fes(body))


def solid(body, dim):
    return r.elasticity(fes(body), "plane_strain" if dim == 2 else "full_3d")


def displacements(dim):
    return ["u_x", "u_y", "u_z"][:dim]


# Each builder makes the term on `side` over `body` (with body B and its
# own side `other_side` where the term needs a second body, `other` the
# cells given as host), or raises.
def build_flux(k, body, side, **_):
    r.flux(fes(side), heat(body), "q")


def build_boundary_transfer(k, body, side, **_):
    r.boundary_transfer(fes(side), heat(body), [("T", "q")])


def build_radiation(k, body, side, **_):
    r.radiation(fes(side), heat(body))


def build_interface_transfer(k, body, side, body_b, other_side, **_):
    r.interface_transfer(fes(side), fes(other_side), heat(body) | heat(body_b), [("T", "q")])


def build_contact_slave(k, body, side, **_):
    r.contact(solid(body, k.dim), side, k.held_line(), displacements(k.dim))


def build_contact_master(k, body, side, **_):
    r.contact(solid(body, k.dim), r.poi1_from_nodes([k.far_point()]), side, displacements(k.dim))


def build_embedded_host(k, body, other, **_):
    inside = k.c.add_node([0.5, 0.5] if k.dim == 2 else [0.5, 0.5, 0.5])
    r.embedded(solid(body, k.dim), r.poi1_from_nodes([inside]), other, displacements(k.dim))


# The label and the name each refusal gives the cells it judges.
BUILDERS = {build_flux: ("Flux", "the loaded boundary"),
            build_boundary_transfer: ("BoundaryTransfer", "the exchange boundary"),
            build_radiation: ("Radiation", "the radiating boundary"),
            build_interface_transfer: ("InterfaceTransfer", "side_a"),
            build_contact_slave: ("Contact", "the slave mesh"),
            build_contact_master: ("Contact", "the master surface"),
            build_embedded_host: ("Embedded", "the host mesh")}

# (dimension, degree of the body, degree of its side): the side's type, the
# body's, and the body's side type where they differ.
CASES = {
    "SEG2 side of QUA8 body": (2, "quadratic", "linear", ("SEG2", "QUA8", "SEG3")),
    "SEG3 side of QUA4 body": (2, "linear", "quadratic", ("SEG3", "QUA4", "SEG2")),
    "QUA4 face of HEX20 body": (3, "quadratic", "linear", ("QUA4", "HEX20", "QUA8")),
    "QUA8 face of HEX8 body": (3, "linear", "quadratic", ("QUA8", "HEX8", "QUA4")),
    "SEG2 side of QUA4 body": (2, "linear", "linear", None),
    "SEG3 side of QUA8 body": (2, "quadratic", "quadratic", None),
    "QUA4 face of HEX8 body": (3, "linear", "linear", None),
    "QUA8 face of HEX20 body": (3, "quadratic", "quadratic", None),
}


@pytest.mark.parametrize("case", list(CASES))
@pytest.mark.parametrize("build", list(BUILDERS), ids=lambda b: b.__name__[6:])
def test_cells_of_another_degree_than_the_body_are_refused_naming_both(build, case):
    dim, body_degree, side_degree, refused = CASES[case]
    k = Bodies(dim)
    of = {"linear": k.linear, "quadratic": k.quadratic}
    body, _, body_b, _ = of[body_degree]
    _, side, _, other_side = of[side_degree]
    # The host of the other degree is the body's own cells converted the
    # other way (same corners); a matching host is the body itself.
    other = of[side_degree][0]
    if refused is None:
        build(k, body=body, side=side, body_b=body_b, other_side=other_side, other=other)
        return
    side_type, body_type, body_side = refused
    with pytest.raises(RuntimeError) as e:
        build(k, body=body, side=side, body_b=body_b, other_side=other_side, other=other)
    text = str(e.value)
    label, what = BUILDERS[build]
    if build is build_embedded_host:
        # The host's cells lie on the body's cells themselves.
        head = f"{label}: {what} has {other[0].element_type} cells on a body of {body_type} cells — its cell 0 (nodes "
    else:
        word = "side" if dim == 2 else "face"
        head = (f"{label}: {what} has {side_type} cells on a body of {body_type} cells, whose {word} there is "
                f"{body_side} — its cell 0 (nodes ")
    assert text.startswith(head), text
    # A quadratic body cannot be converted again: its linear side is
    # converted alone and welded onto it (followed in the test below).
    route = ("`merge_nodes(to_quadratic(side) | body, tol)`" if (body_degree, side_degree) == ("quadratic", "linear")
             else "`to_quadratic(body | edges)`")
    assert route in text, text
    # Linear cells leave the body's middle nodes out; quadratic ones bring
    # middle nodes the body lacks.
    assert ("lacks" in text) == (side_degree == "linear"), text


def test_a_flux_on_the_quadratic_side_loads_its_middle_nodes_as_simpson_weights():
    """The Lamé cylinder's path: the SEG2 line that `transfinite(…, "QUA8")`
    was given is refused as the loaded side; the same patch converted with
    its side by `to_quadratic` takes the load with the exact weights of a
    quadratic side, 1/6, 2/3, 1/6 of p·L per cell (Simpson), where the
    corner nodes alone would carry all of it."""
    c = r.Coords(2)
    p0, p1, p2, p3 = (c.add_node(x) for x in ([1.0, 0.0], [2.0, 0.0], [2.0, 0.25], [1.0, 0.25]))
    s1, s2, s3, s4 = r.line(p0, p1, 4), r.line(p1, p2, 1), r.line(p2, p3, 4), r.line(p3, p0, 1)
    body = r.transfinite(s1, s2, s3, s4, "QUA8")
    el = r.elasticity(r.FiniteElementSpace(body, "LAGRANGE2"), "plane_strain")
    with pytest.raises(RuntimeError, match="^" + re.escape(
            "Flux: the loaded boundary has SEG2 cells on a body of QUA8 cells, whose side there is SEG3")):
        r.flux(r.FiniteElementSpace(s1), el, "f_y")
    q = r.to_quadratic(r.transfinite(s1, s2, s3, s4, "QUA4") | s1)
    body, side = sub(q, 0), sub(q, 1)
    el = r.elasticity(r.FiniteElementSpace(body, "LAGRANGE2"), "plane_strain")
    ld = r.flux(r.FiniteElementSpace(side, "LAGRANGE2"), el, "f_y")
    f = r.external_forces(ld, r.material_field(ld, [("phi_f_y", 3.0)]))
    h = 0.25  # cell length along s1
    for i in range(side[0].cell_count()):
        a, b, m = (side.node(0, i, j) for j in range(3))
        assert m.position()[0] == pytest.approx(0.5 * (a.position()[0] + b.position()[0]), abs=1e-15)
        assert f.value(m, "f_y") == pytest.approx(3.0 * h * 2.0 / 3.0, rel=1e-13)
    ends = [side.node(0, 0, 0), side.node(0, 3, 1)]
    assert [f.value(n, "f_y") for n in ends] == pytest.approx([3.0 * h / 6.0] * 2, rel=1e-13)
    assert f.sum("f_y") == pytest.approx(3.0 * 1.0, rel=1e-13)


@pytest.mark.parametrize("cell", ["QUA8", "TRI6", "QUA9"])
def test_the_route_named_for_a_linear_side_of_a_quadratic_body_works(cell):
    """A flux on the SEG2 side of a body made quadratic by `transfinite` was
    told `to_quadratic(body | edges)`, which refuses a quadratic body. The
    route named now is followed from where the user stands (the body's
    space already built): the side converted alone and welded onto the body
    by copy takes the load with Simpson's weights, 1/6, 2/3, 1/6 of p·L per
    cell, on the body's own nodes."""
    c = r.Coords(2)
    a, b, cc, d = (c.add_node(x) for x in ([0.0, 0.0], [1.0, 0.0], [1.0, 1.0], [0.0, 1.0]))
    s1, s2, s3, s4 = r.line(a, b, 4), r.line(b, cc, 4), r.line(cc, d, 4), r.line(d, a, 4)
    body = r.transfinite(s1, s2, s3, s4, cell)
    el = r.elasticity(r.FiniteElementSpace(body, "LAGRANGE2"), "plane_strain")
    with pytest.raises(RuntimeError) as e:
        r.flux(r.FiniteElementSpace(s3), el, "f_y")
    assert "`merge_nodes(to_quadratic(side) | body, tol)`" in str(e.value), str(e.value)
    welded = r.merge_nodes(r.to_quadratic(s3) | body, 1e-9)
    side = r.Mesh(c, "SEG3")
    side.add_sub(welded[0])
    ld = r.flux(r.FiniteElementSpace(side, "LAGRANGE2"), el, "f_y")
    model = el | ld
    fe = r.external_forces(model, r.material_field(el, [("E", 1.0), ("nu", 0.3)])
                           | r.material_field(ld, [("phi_f_y", -1.0)]))
    nodes = [side.nearest_node([x, 1.0]) for x in np.linspace(1.0, 0.0, 9)]
    # The side's nodes are the body's own.
    assert [n.id for n in nodes] == [body.nearest_node([x, 1.0]).id for x in np.linspace(1.0, 0.0, 9)]
    got = [fe.value(n, "f_y") for n in nodes]
    # Nine nodes along the top, 0.25 apart: corners share two cells.
    h = 0.25
    expected = [-h / 6, -2 * h / 3, -h / 3, -2 * h / 3, -h / 3, -2 * h / 3, -h / 3, -2 * h / 3, -h / 6]
    np.testing.assert_allclose(got, expected, rtol=1e-12)


@pytest.mark.parametrize("dim", [2, 3])
@pytest.mark.parametrize("made", ["quadratic apart", "copy"])
@pytest.mark.parametrize("build", list(BUILDERS), ids=lambda b: b.__name__[6:])
def test_cells_with_nodes_that_are_not_the_body_s_are_refused_naming_the_node_there(build, made, dim):
    """A side converted to quadratic apart from its body has middle nodes of
    its own, lying on the body's; a copy of the side has all its nodes of
    its own. A term on them acted on unknowns the body does not have (a
    film on such faces cooled nothing, a foundation deflected 0.678 for
    0.118): refused, naming the foreign node and the body's node at its
    place, and telling to build the boundary with the body. A contact's
    master or slave wholly off the body (a ground, a rigid punch) is
    admitted; one with some nodes of the body and others not is not."""
    k = Bodies(dim)
    body, top, body_b, bottom = k.quadratic
    linear_top = k.linear[1]
    side = r.to_quadratic(linear_top) if made == "quadratic apart" else top.copy()
    other = r.to_quadratic(k.linear[0]) if made == "quadratic apart" else body.copy()
    wholly_off = made == "copy"
    if wholly_off and build in (build_contact_slave, build_contact_master):
        build(k, body=body, side=side, body_b=body_b, other_side=bottom, other=other)
        return
    with pytest.raises(RuntimeError) as e:
        build(k, body=body, side=side, body_b=body_b, other_side=bottom, other=other)
    label, what = BUILDERS[build]
    said = re.match(re.escape(f"{label}: node ") + r"(\d+)" + re.escape(f" of {what} (its cell ") + r"\d+, nodes [\d, ]+"
                    + re.escape(") is not a node of the body it acts on (node ") + r"(\d+)" + re.escape(
                        " of the body lies at its place; " + ("none of the cell's nodes is the body's" if wholly_off
                                                              else "the cell's other nodes are the body's")
                        + "), so the term acts on an unknown the body does not have — build "), str(e.value))
    assert said, str(e.value)
    foreign, own = k.c.acquire(int(said[1])), k.c.acquire(int(said[2]))
    assert foreign.position() == own.position() and foreign.id != own.id
    assert body.nearest_node(own.position()).id == own.id
    assert "`to_quadratic(body | edges)`" in str(e.value) and "`skin`" in str(e.value), str(e.value)
    # The body is quadratic: the route from here is to weld the boundary onto
    # it, followed for the terms that take a boundary and a body.
    assert "`merge_nodes(boundary | body, tol)`" in str(e.value), str(e.value)
    if build in (build_flux, build_boundary_transfer, build_radiation):
        welded = r.merge_nodes(side | body, 1e-9)
        build(k, body=body, side=sub(welded, 0))
