"""Embedded nodes from Python (`embedded`): a truss bar in a plate tied to
the plate's interpolation, location in every element type of the plane and
of space (inside, on a facet, on a vertex, outside), the refusals (a node
of its own host cell among them), the relation order and right-hand
sides, texts and archive records.

The relations are read through the constraint's reaction
(`internal_forces`): with λ = 1 on one multiplier the reaction is the
relation's coefficients (+1 on the immersed node, −w_j on the host nodes),
and the value at the multiplier node is u(i) − Σ w_j u(h_j) for the given
u."""
import contextlib
import io
import os
import re

import numpy as np
import pytest

from _rororide import (Coords, ElementField, FiniteElementSpace, Mesh, NodeField, dirichlet, elasticity, embedded,
                       heat_conduction, load, material_field_per_sub_model, poi1_from_nodes, save, solve,
                       solve_eliminate, stiffness, truss)
from mesh_blocks import TYPES_2D, TYPES_3D, block, space


def dumped(obj):
    buf = io.StringIO()
    with contextlib.redirect_stdout(buf):
        obj.dump()
    return buf.getvalue()


def support_nodes(field):
    m = field.support_mesh()
    return [m[s][c].nodes()[0] for s in range(len(m)) for c in range(m[s].cell_count())]


def reaction(tie, values, any_space):
    """The tie's reaction to a solution holding `values`, a dict {(node,
    component): value}, as a dict {(node id, component): value}."""
    nodes = sorted({n for n, _ in values}, key=lambda n: n.id)
    comps = sorted({c for _, c in values})
    u = NodeField(poi1_from_nodes(nodes), comps)
    for (n, c), v in values.items():
        u[0].set_value(n, c, v)
    none = ElementField(any_space, ["unused"])
    f = tie.internal_forces(none, u, none)
    out = {}
    for n in support_nodes(f):
        for c in f.components():
            out[(n.id, c)] = f.value(n, c)
    return out


def coefficients(tie, k, any_space, lam="lambda_u_x", dual="f_x"):
    """{node id: coefficient} of the nonzero coefficients of the relation of
    immersed node k for the component whose multiplier is `lam` (the
    reaction also lists, with 0, the nodes of the other relations)."""
    m = tie.multiplier_mesh().node(0, k, 0)
    r = reaction(tie, {(m, lam): 1.0}, any_space)
    return {n: v for (n, c), v in r.items() if c == dual and v != 0.0}


# ---- a bar in a plate ------------------------------------------------------------------------------


class BarInPlate:
    """A plate of two unit squares (QUA4, x in [0, 2], y in [0, 1]) in
    plane stress, and a truss bar of two fresh nodes lying in it."""

    def __init__(self, bar_points=((0.25, 0.5), (1.5, 0.25))):
        self.coords = Coords(2)
        self.plate = block(self.coords, "QUA4", n=(2, 1), h=1.0)
        self.fes = FiniteElementSpace(self.plate)
        self.bar_nodes = [self.coords.add_node(list(p)) for p in bar_points]
        self.bar = Mesh(self.coords, "SEG2")
        for a, b in zip(self.bar_nodes, self.bar_nodes[1:]):
            self.bar[0].add_cell([a, b])
        self.model = elasticity(self.fes, "plane_stress") | truss(FiniteElementSpace(self.bar))

    def plate_nodes(self):
        return {n.id: n for c in range(self.plate[0].cell_count()) for n in self.plate[0][c].nodes()}

    def at(self, x, y):
        return next(n for n in self.plate_nodes().values() if n.position() == [x, y])


def test_a_bar_embedded_in_a_plate_follows_the_plate_interpolation():
    p = BarInPlate()
    before = p.coords.node_count()
    tie = embedded(p.model, p.bar, p.plate, ["u_x", "u_y"])
    assert str(tie[0]) == "SubModel<Embedded>: 2 immersed node(s), 2 component(s)"
    assert tie.primal_vars() == ["lambda_u_x", "lambda_u_y"]
    assert tie.dual_vars() == ["imposed_u_x", "imposed_u_y"]
    # One fresh multiplier node per bar node, at its position.
    assert p.coords.node_count() == before + 2
    mult = tie.multiplier_mesh()
    assert [mult.node(0, k, 0).position() for k in range(2)] == [[0.25, 0.5], [1.5, 0.25]]
    assert {mult.node(0, k, 0).id for k in range(2)}.isdisjoint({n.id for n in p.bar_nodes})

    # The coefficients: +1 on the bar node, minus the bilinear shape
    # functions of its square on the corners.
    at = p.at
    expected = [
        {p.bar_nodes[0].id: 1.0, at(0.0, 0.0).id: -0.375, at(1.0, 0.0).id: -0.125, at(1.0, 1.0).id: -0.125,
         at(0.0, 1.0).id: -0.375},
        {p.bar_nodes[1].id: 1.0, at(1.0, 0.0).id: -0.375, at(2.0, 0.0).id: -0.375, at(2.0, 1.0).id: -0.125,
         at(1.0, 1.0).id: -0.125},
    ]
    for k in range(2):
        got = coefficients(tie, k, p.fes)
        assert set(got) == set(expected[k])
        for n, v in expected[k].items():
            assert got[n] == pytest.approx(v, abs=1e-14)
        # The other component's rows receive nothing from this multiplier.
        m = mult.node(0, k, 0)
        assert all(v == 0.0 for (n, c), v in reaction(tie, {(m, "lambda_u_x"): 1.0}, p.fes).items() if c == "f_y")

    # A bilinear displacement of the plate, taken by the bar nodes at their
    # own positions, satisfies every relation; moving a bar node off it by
    # 0.1 leaves exactly that in its relation.
    def ux(x, y):
        return 1.0 + 2.0 * x + 3.0 * y + 4.0 * x * y

    def uy(x, y):
        return -x + 0.5 * y - 0.25 * x * y

    values = {}
    for n in list(p.plate_nodes().values()) + p.bar_nodes:
        x, y = n.position()
        values[(n, "u_x")] = ux(x, y)
        values[(n, "u_y")] = uy(x, y)
    r = reaction(tie, values, p.fes)
    lams = [mult.node(0, k, 0).id for k in range(2)]
    for m in lams:
        assert r[(m, "imposed_u_x")] == pytest.approx(0.0, abs=1e-13)
        assert r[(m, "imposed_u_y")] == pytest.approx(0.0, abs=1e-13)
    values[(p.bar_nodes[1], "u_y")] += 0.1
    r = reaction(tie, values, p.fes)
    assert r[(lams[1], "imposed_u_y")] == pytest.approx(0.1, abs=1e-13)
    assert r[(lams[0], "imposed_u_y")] == pytest.approx(0.0, abs=1e-13)


def test_a_stiff_bar_in_a_pulled_plate_moves_with_the_plate_and_stiffens_it():
    # A 4 × 2 plate clamped on x = 0 and pulled on x = 4; a bar of three
    # elements lies in it, away from the clamped cells.
    c = Coords(2)
    plate = block(c, "QUA4", n=(4, 2), h=1.0)
    sheet = elasticity(FiniteElementSpace(plate), "plane_stress")
    at = {tuple(n.position()): n for i in range(plate[0].cell_count()) for n in plate[0][i].nodes()}
    points = [(1.2 + 0.8 * i, 0.7 + 0.2 * i) for i in range(4)]
    bar_nodes = [c.add_node(list(p)) for p in points]
    bar = Mesh(c, "SEG2")
    for a, b in zip(bar_nodes, bar_nodes[1:]):
        bar[0].add_cell([a, b])
    physics = sheet | truss(FiniteElementSpace(bar))
    tie = embedded(physics, bar, plate, ["u_x", "u_y"])
    left = poi1_from_nodes([at[(0.0, y)] for y in (0.0, 1.0, 2.0)])
    lams = left.barycenter()
    clamp = dirichlet(physics, "u_x", left, lams) | dirichlet(physics, "u_y", left, lams)
    right = [at[(4.0, y)] for y in (0.0, 1.0, 2.0)]
    pull = NodeField(poi1_from_nodes(right), ["f_x", "f_y"])
    for n, v in zip(right, (0.25, 0.5, 0.25)):
        pull[0].set_value(n, "f_x", v)

    def solved(model, per_sub_model):
        k = stiffness(model, material_field_per_sub_model(model, per_sub_model))
        return k, solve(k, pull)

    sheet_material = [("E", 100.0), ("nu", 0.25)]
    model = physics | tie | clamp
    k, u = solved(model, [sheet_material, [("E", 1000.0), ("A", 0.05)], [], [], []])
    v = solve_eliminate(k, model, pull)

    def plate_at(x, y, comp):
        i, j = min(int(x), 3), min(int(y), 1)
        s, t = x - i, y - j
        w = {(i, j): (1 - s) * (1 - t), (i + 1, j): s * (1 - t), (i + 1, j + 1): s * t, (i, j + 1): (1 - s) * t}
        return sum(wk * u.value(at[(float(a), float(b))], comp) for (a, b), wk in w.items())

    for n, p in zip(bar_nodes, points):
        for comp in ("u_x", "u_y"):
            assert u.value(n, comp) == pytest.approx(plate_at(*p, comp), abs=1e-14)
            assert v.value(n, comp) == pytest.approx(u.value(n, comp), abs=1e-12)
    assert u.value(bar_nodes[-1], "u_x") > u.value(bar_nodes[0], "u_x") > 0.0
    # The clamp takes the whole pull; the bar makes the plate stiffer.
    assert sum(u.value(lams.node(0, i, 0), "lambda_u_x") for i in range(3)) == pytest.approx(1.0, abs=1e-12)
    _, alone = solved(sheet | clamp, [sheet_material, [], []])
    assert u.value(right[1], "u_x") < 0.95 * alone.value(right[1], "u_x")


def test_relations_are_component_major_and_loaded_by_index():
    p = BarInPlate()
    tie = embedded(p.model, p.bar, p.plate, ["u_x", "u_y"])
    lams = [tie.multiplier_mesh().node(0, k, 0) for k in range(2)]
    # Relation c·2 + k: component c of bar node k.
    g = tie.constraint_rhs_by_index([(1, 0.5), (2, -0.25)])
    assert g.values(lams, "imposed_u_x") == [0.0, 0.5]
    assert g.values(lams, "imposed_u_y") == [-0.25, 0.0]
    with pytest.raises(RuntimeError, match=re.escape(
            "constraint_rhs_by_index: relation index 4 out of range (this constraint has 4 relation(s))")):
        tie.constraint_rhs_by_index([(4, 1.0)])


def test_the_immersed_cells_only_supply_their_nodes():
    # Bars sharing a node list it once; a POI1 mesh over the same nodes in
    # the same order gives the same ties.
    p = BarInPlate(((0.25, 0.5), (1.5, 0.25), (1.75, 0.75)))
    bars = embedded(p.model, p.bar, p.plate, ["u_x"])
    dots = embedded(p.model, poi1_from_nodes(p.bar_nodes), p.plate, ["u_x"])
    assert str(bars[0]) == str(dots[0]) == "SubModel<Embedded>: 3 immersed node(s), 1 component(s)"
    for k in range(3):
        assert coefficients(bars, k, p.fes) == coefficients(dots, k, p.fes)


# ---- every element type -----------------------------------------------------------------------------


@pytest.mark.parametrize("etype", TYPES_2D + TYPES_3D)
def test_location_in_every_element_type(etype):
    d = 2 if etype in TYPES_2D else 3
    c = Coords(d)
    host = block(c, etype, n=(1, 1, 1), h=1.0)  # the unit square or cube, filled with cells
    fes = space(host)
    target = heat_conduction(fes)
    positions = {}
    for s in range(len(host)):
        for cell in range(host[s].cell_count()):
            for n in host[s][cell].nodes():
                positions[n.id] = np.array(n.position())
    inside = [0.31, 0.62, 0.47][:d]
    on_face = [0.0, 0.37, 0.61][:d]   # on the boundary face x = 0
    vertex = [1.0, 1.0, 1.0][:d]
    immersed = [c.add_node(p) for p in (inside, on_face, vertex)]
    tie = embedded(target, poi1_from_nodes(immersed), host, ["T"])
    for k, p in enumerate((inside, on_face, vertex)):
        got = coefficients(tie, k, fes, lam="lambda_T", dual="q")
        assert got.pop(immersed[k].id) == 1.0
        w = {n: -v for n, v in got.items()}
        assert sum(w.values()) == pytest.approx(1.0, abs=1e-12)
        x = sum(wj * positions[n] for n, wj in w.items())
        assert x == pytest.approx(np.array(p), abs=1e-12)
        if k == 1:
            # Nodes off the face have no weight on it.
            assert all(abs(wj) < 1e-12 for n, wj in w.items() if positions[n][0] != 0.0)
        if k == 2:
            corner = next(n for n, x in positions.items() if list(x) == vertex)
            assert w[corner] == pytest.approx(1.0, abs=1e-12)
            assert all(abs(wj) < 1e-12 for n, wj in w.items() if n != corner)
    # Outside: counted, with the position of the first one.
    before = c.node_count()
    far = [c.add_node(p) for p in (inside, [1.5] + inside[1:], [0.5] * (d - 1) + [-0.01], [2.0] * d)]
    with pytest.raises(RuntimeError, match="^" + re.escape(
            "Embedded: 3 immersed node(s) lie outside the host mesh (first at index 1); the immersed mesh must "
            "be contained in the host") + "$"):
        embedded(target, poi1_from_nodes(far), host, ["T"])
    assert c.node_count() == before + 4  # the refused call added no multiplier node


def test_a_node_on_a_face_shared_by_two_cells_goes_to_the_first_cell():
    p = BarInPlate(((1.0, 0.5),))
    p.bar = poi1_from_nodes(p.bar_nodes)
    tie = embedded(p.model, p.bar, p.plate, ["u_x"])
    got = coefficients(tie, 0, p.fes)
    # Cell 0 is the left square: its corners on x = 1 carry the weights.
    assert got == pytest.approx({p.bar_nodes[0].id: 1.0, p.at(1.0, 0.0).id: -0.5, p.at(1.0, 1.0).id: -0.5},
                                abs=1e-14)
    # Its corners on x = 0 stay in the relation with weight zero: the
    # relation is keyed by them, and not by the right square's far corners.
    lam = tie.multiplier_mesh().node(0, 0, 0)
    assert tie.constraint_rhs([(p.at(0.0, 1.0), 2.0)]).values([lam], "imposed_u_x") == [2.0]
    with pytest.raises(RuntimeError, match=re.escape(
            f"constraint_rhs: node {p.at(2.0, 1.0).id} is not constrained by this Embedded")):
        tie.constraint_rhs([(p.at(2.0, 1.0), 2.0)])


# ---- refusals ---------------------------------------------------------------------------------------


def test_refusals_leave_the_coords_as_they_were():
    p = BarInPlate()
    other = Coords(2)
    elsewhere = block(other, "QUA4", n=(1, 1))
    own = poi1_from_nodes([p.at(1.0, 1.0)])  # a node of the plate itself
    cases = [
        (p.model, Mesh(p.coords, "POI1"), Mesh(p.coords, "POI1"), ["T"],
         'Embedded: `T` is not a primal of the model it constrains — it declares ["u_x", "u_y"]'),
        (p.model, p.bar, p.plate, [], "Embedded: at least one component is required"),
        (p.model, p.bar[:0], p.plate, ["u_x"], "coords: mesh has no submeshes"),
        (p.model, p.bar, elsewhere, ["u_x"], "Embedded: immersed and host meshes must share a Coords"),
        (p.model, Mesh(p.coords, "SEG2"), p.plate, ["u_x"], "Embedded: immersed mesh carries no node"),
        (p.model, own, p.plate, ["u_x", "u_y"],
         f"Embedded: immersed node {p.at(1.0, 1.0).id} (index 0) is a node of its own host cell (submesh 0, "
         "cell 0), so its tie u − Σ w·u cancels to nothing — leave the host's nodes out of the immersed mesh"),
    ]
    before = p.coords.node_count()
    for target, immersed, host, variables, message in cases:
        with pytest.raises(RuntimeError, match="^" + re.escape(message) + "$"):
            embedded(target, immersed, host, variables)
    assert p.coords.node_count() == before
    with pytest.raises(TypeError):
        embedded(p.model, p.bar, p.plate, "u_x")
    with pytest.raises(TypeError):
        embedded(p.model, p.bar, p.plate, ["u_x"], tol="big")


def test_a_host_cell_the_model_does_not_assemble_is_refused():
    # The host is the plate plus a square to its right that no sub-model
    # assembles: the bar's second node lies there, and its tie would reach
    # degrees of freedom with no stiffness (singular only at solve).
    p = BarInPlate(((0.25, 0.5), (2.5, 0.5)))
    extra = Mesh(p.coords, "QUA4")
    corners = [p.at(2.0, 0.0), p.coords.add_node([3.0, 0.0]), p.coords.add_node([3.0, 1.0]), p.at(2.0, 1.0)]
    extra[0].add_cell(corners)
    before = p.coords.node_count()
    with pytest.raises(RuntimeError, match=r"^Embedded: node (\d+) of the host mesh \(its cell 2, nodes [\d, ]+\) is not "
                                           r"a node of the body it acts on \(") as e:
        embedded(p.model, p.bar, p.plate | extra, ["u_x", "u_y"])
    assert int(re.search(r"node (\d+)", str(e.value)).group(1)) in (corners[1].id, corners[2].id)
    assert p.coords.node_count() == before
    # Every host cell must be the body's, wherever the immersed nodes lie;
    # the plate alone hosts the bar's first node.
    with pytest.raises(RuntimeError, match=r"^Embedded: node (\d+) of the host mesh"):
        embedded(p.model, poi1_from_nodes(p.bar_nodes[:1]), p.plate | extra, ["u_x", "u_y"])
    embedded(p.model, poi1_from_nodes(p.bar_nodes[:1]), p.plate, ["u_x", "u_y"])


@pytest.mark.parametrize("tol", [float("nan"), -1e-6, float("inf")])
def test_the_tolerance_is_a_finite_number_not_below_zero(tol):
    p = BarInPlate()
    with pytest.raises(ValueError, match=r"^embedded: tol must be a finite number ≥ 0, got "):
        embedded(p.model, p.bar, p.plate, ["u_x"], tol=tol)


def test_the_tolerance_is_in_reference_coordinates():
    # 1e-4 below the plate: ξ is 2e-4 outside the reference square.
    p = BarInPlate(((0.5, -1e-4),))
    p.bar = poi1_from_nodes(p.bar_nodes)
    for tol in (None, 1e-6):
        with pytest.raises(RuntimeError, match="lie outside the host mesh"):
            embedded(p.model, p.bar, p.plate, ["u_x"], tol=tol)
    tie = embedded(p.model, p.bar, p.plate, ["u_x"], tol=1e-3)
    got = coefficients(tie, 0, p.fes)
    assert got[p.at(0.0, 0.0).id] == pytest.approx(-0.5 * 1.0001, abs=1e-12)


# ---- texts and archives -----------------------------------------------------------------------------


def test_dump_and_archive_round_trip(tmp_path):
    p = BarInPlate()
    tie = embedded(p.model, p.bar, p.plate, ["u_x", "u_y"])
    assert dumped(tie[0]) == (
        "SubModel<Embedded>\n"
        "  immersed nodes: 2\n"
        "  components:\n"
        "    u_x (dual f_x, multiplier lambda_u_x, imposed imposed_u_x)\n"
        "    u_y (dual f_y, multiplier lambda_u_y, imposed imposed_u_y)\n"
        "  physics: [Constraint]\n")
    path = os.path.join(tmp_path, "e.ror")
    save(path, {"tie": tie, "fes": p.fes})
    back = load(path)
    assert dumped(back["tie"][0]) == dumped(tie[0])
    for k in range(2):
        a = coefficients(tie, k, p.fes)
        b = coefficients(back["tie"], k, back["fes"])
        assert a == b


def test_damaged_records_are_refused_on_load(tmp_path):
    # A multiplier mesh grown after construction no longer pairs with the
    # bindings: refused instead of read past its end.
    p = BarInPlate()
    tie = embedded(p.model, p.bar, p.plate, ["u_x"])
    tie.multiplier_mesh()[0].add_cell([p.at(0.0, 0.0)])
    path = os.path.join(tmp_path, "bad.ror")
    save(path, {"m": tie})
    with pytest.raises(Exception, match=re.escape(
            "Embedded: 2 host binding(s) for 2 immersed and 3 multiplier node(s) — the file is damaged")):
        load(path)


# Curved quadratic cells with a positive Jacobian throughout (checked on a
# dense grid of reference points): the vertices of the straight reference
# cell, the mid-side nodes moved by up to 0.12.
CURVED = {
    "TET10": [[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1],
              [0.552, 0.0351, 0.0267], [0.3977, 0.4391, 0.0179], [-0.0254, 0.6181, 0.1017],
              [-0.0835, 0.0216, 0.5471], [0.4128, -0.045, 0.5518], [0.0963, 0.462, 0.4373]],
    "PENTA15": [[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1], [1, 0, 1], [0, 1, 1],
                [0.4613, -0.1149, 0.0002], [0.5886, 0.4002, -0.0224], [0.0991, 0.5793, 0.0572],
                [0.5506, -0.1181, 0.9846], [0.5935, 0.5533, 0.9645], [0.0145, 0.5286, 1.0873],
                [0.0117, 0.085, 0.5568], [1.1192, -0.0381, 0.5038], [0.0314, 0.8836, 0.5094]],
}


@pytest.mark.parametrize("etype", sorted(CURVED))
def test_every_node_position_of_a_curved_quadratic_cell_is_located(etype):
    """Point location inverted the cell map by an undamped Gauss-Newton from
    the centroid, which on these cells reached a second preimage, outside
    the reference cell, for a point at a vertex (and reported it outside):
    vertex 1 of the TET10, vertex 2 of the PENTA15."""
    c = Coords(3)
    nodes = [c.add_node([float(v) for v in p]) for p in CURVED[etype]]
    host = Mesh(c, etype)
    host[0].add_cell(nodes)
    fes = FiniteElementSpace(host, "LAGRANGE2")
    target = heat_conduction(fes)
    immersed = [c.add_node(n.position()) for n in nodes]
    tie = embedded(target, poi1_from_nodes(immersed), host, ["T"])
    for k, (node, twin) in enumerate(zip(nodes, immersed)):
        got = coefficients(tie, k, fes, lam="lambda_T", dual="q")
        assert got.pop(twin.id) == 1.0
        assert got.pop(node.id) == pytest.approx(-1.0, abs=1e-9)
        assert all(abs(w) < 1e-9 for w in got.values())


def test_a_repeated_variable_is_refused_at_the_call():
    # Each variable ties its own relations: a name given twice would state
    # them twice (a singular system). Refused before any node is added.
    p = BarInPlate(((0.25, 0.5), (1.5, 0.25)))
    before = p.coords.node_count()
    for variables, name, times in ((["u_x", "u_x"], "u_x", 2), (["u_y", "u_x", "u_y"], "u_y", 2)):
        with pytest.raises(RuntimeError, match="^" + re.escape(
                f"Embedded: `{name}` is given {times} times in the variables [{', '.join(variables)}] — give each "
                "variable once") + "$"):
            embedded(p.model, p.bar, p.plate, variables)
    assert p.coords.node_count() == before
    assert embedded(p.model, p.bar, p.plate, ["u_y", "u_x"]) is not None
