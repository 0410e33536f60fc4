"""Unilateral contact from Python (`contact`): pairing of each distinct
slave node with its closest master facet in 2-D and 3-D, seen through the
gap load (`contact_gaps`) and the new multiplier nodes; the refusals, with
the Coords left as it was; a slave node lying on its own master facet;
texts; archive records, damaged ones refused on load; a master drawn
facing away from the slave body at any slave node refused by the solve,
naming those nodes; the side each facet type's normal points to, as
help(contact) states it."""
import contextlib
import io
import os
import re

import numpy as np
import pytest

from _rororide import (Coords, FiniteElementSpace, Mesh, NodeField, contact, dirichlet, elasticity, load,
                       material_field, poi1_from_nodes, save, solve_unilateral, stiffness, truss)


def dumped(obj):
    buf = io.StringIO()
    with contextlib.redirect_stdout(buf):
        obj.dump()
    return buf.getvalue()


class Block2D:
    """A 2 × 1 QUA4 block on [0, 2] × [h, h + 1] above a foundation line
    y = 0 from x = 3 to x = −1 (running that way its normal points up, to
    the block), split in two segments at x = 1. The slave mesh is the
    block's bottom edge as SEG2 cells, which share their middle node."""

    def __init__(self, h=0.25, tilt=0.0):
        self.c = Coords(2)
        self.ids = {(i, j): self.c.add_node([float(i), h + j + tilt * i]) for j in range(2) for i in range(3)}
        block = Mesh(self.c, "QUA4")
        for i in range(2):
            block[0].add_cell([self.ids[i, 0], self.ids[i + 1, 0], self.ids[i + 1, 1], self.ids[i, 1]])
        self.model = elasticity(FiniteElementSpace(block), "plane_strain")
        self.ground = [self.c.add_node([x, 0.0]) for x in (3.0, 1.0, -1.0)]
        self.master = Mesh(self.c, "SEG2")
        self.master[0].add_cell(self.ground[:2])
        self.master[0].add_cell(self.ground[1:])
        self.slave = Mesh(self.c, "SEG2")
        self.slave[0].add_cell([self.ids[0, 0], self.ids[1, 0]])
        self.slave[0].add_cell([self.ids[1, 0], self.ids[2, 0]])
        self.bottom = [self.ids[i, 0] for i in range(3)]


def test_each_slave_node_is_paired_once_with_its_gap():
    b = Block2D(h=0.25, tilt=0.5)
    before = b.c.node_count()
    ct = contact(b.model, b.slave, b.master, ["u_x", "u_y"])
    # One new multiplier node per distinct slave node, at its position.
    assert b.c.node_count() == before + 3
    mult = ct.multiplier_mesh()
    assert mult.cell_counts() == [3]
    lams = [mult.node(0, i, 0) for i in range(3)]
    assert [n.position() for n in lams] == [n.position() for n in b.bottom]
    # The gap load: minus the height above the foundation.
    gaps = ct.contact_gaps()
    assert gaps.values(lams, "contact_gap") == pytest.approx([-0.25, -0.75, -1.25], abs=1e-14)
    sub = ct.unit()
    assert str(sub) == "SubModel<Contact>: 3 slave node(s), 2 component(s)"
    assert sub.primal_vars() == ["lambda_contact"] and sub.dual_vars() == ["contact_gap"]
    assert dumped(sub) == ("SubModel<Contact>\n  primal var(s): lambda_contact (multiplier)\n"
                           "  dual var(s):   contact_gap (imposed value / −g₀)\n  slave nodes: 3\n  components:\n"
                           "    u_x (dual f_x)\n    u_y (dual f_y)\n  physics: [Constraint]\n")
    # A model holding it with other constraints still finds it.
    fixed = poi1_from_nodes(b.bottom[:1])
    both = b.model | ct | dirichlet(b.model, "u_x", fixed, fixed.barycenter())
    assert both.contact_gaps().values(lams, "contact_gap") == gaps.values(lams, "contact_gap")


def test_a_node_behind_the_master_has_a_negative_gap_and_3d_facets_pair_by_distance():
    b = Block2D(h=-0.5)
    ct = contact(b.model, b.slave, b.master, ["u_x", "u_y"])
    lams = [ct.multiplier_mesh().node(0, i, 0) for i in range(3)]
    assert ct.contact_gaps().values(lams, "contact_gap") == pytest.approx([0.5] * 3, abs=1e-14)
    # 3-D: a TRI3 foundation in z = 0 (counter-clockwise from above, so its
    # normal is +z) and points above and beside it.
    c = Coords(3)
    corners = [c.add_node(p) for p in ([0.0, 0.0, 0.0], [2.0, 0.0, 0.0], [0.0, 2.0, 0.0])]
    tri = Mesh(c, "TRI3")
    tri[0].add_cell(corners)
    hexa = Mesh(c, "HEX8")
    top = [c.add_node([x, y, z]) for z in (0.5, 1.5) for x, y in ((0.5, 0.5), (1.5, 0.5), (1.5, 1.5), (0.5, 1.5))]
    hexa[0].add_cell(top)
    model = elasticity(FiniteElementSpace(hexa), "full_3d")
    ct3 = contact(model, poi1_from_nodes(top[:4]), tri, ["u_x", "u_y", "u_z"])
    lams = [ct3.multiplier_mesh().node(0, i, 0) for i in range(4)]
    g = ct3.contact_gaps().values(lams, "contact_gap")
    # (1.5, 1.5) lies beside the triangle: its foot is (1, 1) on the
    # hypotenuse, but the gap is the normal part of the offset, 0.5, like
    # that of the points above the triangle.
    assert g == pytest.approx([-0.5] * 4, abs=1e-14)


def test_refusals_leave_the_coords_unchanged():
    b = Block2D()
    other = Block2D()
    c1 = Coords(1)
    line_nodes = [c1.add_node([float(x)]) for x in range(3)]
    bar = Mesh(c1, "SEG2")
    bar[0].add_cell(line_nodes[:2])
    pt = Mesh(c1, "POI1")
    pt[0].add_cell(line_nodes[2:])
    bar_model = truss(FiniteElementSpace(bar))
    cases = [
        ((b.model, b.slave, b.master, ["u_x", "T"]),
         'Contact: `T` is not a primal of the model it constrains — it declares ["u_x", "u_y"]'),
        ((b.model, Mesh(b.c), b.master, ["u_x", "u_y"]), "coords: mesh has no submeshes"),
        ((b.model, b.slave, Mesh(b.c), ["u_x", "u_y"]), "coords: mesh has no submeshes"),
        ((b.model, other.slave, b.master, ["u_x", "u_y"]), "Contact: slave and master meshes must share a Coords"),
        ((b.model, b.slave, b.master, ["u_x"]),
         "Contact: 1 component(s) for a 2-D space — the normal couples every displacement component, give one "
         "(variable, dual) pair per dimension, in ambient order"),
        ((b.model, b.slave, b.master, []),
         "Contact: 0 component(s) for a 2-D space — the normal couples every displacement component, give one "
         "(variable, dual) pair per dimension, in ambient order"),
        ((b.model, Mesh(b.c, "SEG2"), b.master, ["u_x", "u_y"]), "Contact: slave mesh carries no node"),
        # A facet normal exists only in 2-D and 3-D.
        ((bar_model, bar, pt, ["u_x"]),
         "project_points: facet normals exist only in 2-D and 3-D spaces, but the surface mesh lives in 1-D"),
        # A slave node that is a node of its master facet: +n and −n on
        # the same unknown leave nothing of its relation.
        ((b.model, poi1_from_nodes(b.ground[1:2]), b.master, ["u_x", "u_y"]),
         f"Contact: the relation of slave node {b.ground[1].id} has no term left once its terms on the same degree "
         "of freedom are merged — the node is a node of the master facet it is paired with, so its coefficients "
         "cancel; take it out of the slave mesh or of the master surface"),
    ]
    for args, message in cases:
        before = (b.c.node_count(), c1.node_count())
        with pytest.raises(RuntimeError, match="^" + re.escape(message) + "$"):
            contact(*args)
        assert (b.c.node_count(), c1.node_count()) == before, message
    with pytest.raises(TypeError):
        contact(b.model, b.slave, b.master, "u_x")


def test_contact_gaps_needs_exactly_one_contact():
    b = Block2D()
    ct = contact(b.model, b.slave, b.master, ["u_x", "u_y"])
    with pytest.raises(RuntimeError, match="^contact_gaps: model holds no contact sub-model$"):
        b.model.contact_gaps()
    with pytest.raises(RuntimeError, match="^" + re.escape(
            "contact_gaps: model holds several contact sub-models; call it on a single-contact model (the `contact` "
            "object)") + "$"):
        (ct | contact(b.model, b.slave, b.master, ["u_x", "u_y"])).contact_gaps()


def test_archive_round_trip_and_a_damaged_record(tmp_path):
    b = Block2D(h=0.25, tilt=0.5)
    ct = contact(b.model, b.slave, b.master, ["u_x", "u_y"])
    path = os.path.join(tmp_path, "c.ror")
    save(path, {"contact": ct, "model": b.model})
    back = load(path)
    assert str(back["contact"][0]) == str(ct[0]) and dumped(back["contact"][0]) == dumped(ct[0])
    mult = back["contact"].multiplier_mesh()
    lams = [mult.node(0, i, 0) for i in range(3)]
    assert back["contact"].contact_gaps().values(lams, "contact_gap") == pytest.approx([-0.25, -0.75, -1.25],
                                                                                       abs=1e-14)
    # A multiplier mesh grown after construction leaves a multiplier node
    # without pairing: refused on load rather than read past its end.
    bad = contact(b.model, b.slave, b.master, ["u_x", "u_y"])
    bad.multiplier_mesh()[0].add_cell([b.ids[0, 1]])
    save(path, {"m": bad})
    with pytest.raises(Exception, match=re.escape(
            "Contact: 3 slave node(s) and 4 multiplier node(s) for 3 pairing(s) — the file is damaged")):
        load(path)


# ---- solved with assembled matrices ------------------------------------------------------------


@pytest.mark.parametrize("mode", ["schur", "refactorize"])
@pytest.mark.parametrize("at", [0, 1])
def test_block_on_a_rigid_foundation_under_a_point_load(mode, at):
    # The 2 × 1 block rests on the ground line (gap 0), whose nodes are
    # held: a rigid foundation. Pressed down at top node `at` (the corner
    # or the middle), with u_x held at the top left corner only, it rests
    # on frictionless contact alone (with every pair released it would
    # float: the default mode then refactorizes by itself). The contact
    # forces balance the load and its moment, and no gap closes below 0;
    # under the corner load the block pivots on that corner.
    b = Block2D(h=0.0)
    ground = poi1_from_nodes(b.ground)
    gm = ground.barycenter()
    corner = poi1_from_nodes([b.ids[0, 1]])
    hold = [dirichlet(b.model, "u_x", ground, gm), dirichlet(b.model, "u_y", ground, gm),
            dirichlet(b.model, "u_x", corner, corner.barycenter())]
    ct = contact(b.model, b.slave, b.master, ["u_x", "u_y"])
    model = b.model | ct
    for h in hold:
        model = model | h
    k = stiffness(model, material_field(model, [("E", 100.0), ("nu", 0.25)]))
    P = 3.0
    load = NodeField(poi1_from_nodes([b.ids[at, 1]]), ["f_x", "f_y"])
    load[0].set_value(b.ids[at, 1], "f_y", -P)
    rhs = load | ct.contact_gaps()
    x = solve_unilateral(k, model, rhs, active_set=mode, cache=False)
    y = k.solve_unilateral(model, rhs, active_set="refactorize" if mode == "schur" else "schur", cache=False)
    lams = [ct.multiplier_mesh().node(0, i, 0) for i in range(3)]
    lam = x.values(lams, "lambda_contact")
    assert lam == pytest.approx(y.values(lams, "lambda_contact"), abs=1e-12)
    assert all(v <= 0.0 for v in lam)
    assert -sum(lam) == pytest.approx(P, rel=1e-12)
    # Moments about x = 0: Σ x_i · F_i = x_load · P.
    assert sum(-v * n.position()[0] for v, n in zip(lam, b.bottom)) == pytest.approx(at * P, abs=1e-10)
    if at == 0:
        assert lam[0] == pytest.approx(-P, rel=1e-12) and lam[1:] == pytest.approx([0.0, 0.0], abs=1e-12)
    else:
        assert all(v < 0.0 for v in lam)
    uy = x.values(b.bottom, "u_y")
    assert min(uy) >= -1e-10  # the ground does not move: u_y is the gap change
    assert all(abs(u) < 1e-10 for u, v in zip(uy, lam) if v != 0.0)


def test_the_contact_example(capsys):
    import pathlib
    import runpy
    example = pathlib.Path(__file__).resolve().parents[4] / "examples" / "contact.py"
    g = runpy.run_path(str(example))
    assert capsys.readouterr().out.endswith("ok\n")
    assert g["state_x"] == g["state_y"] and 0 < sum(g["state_x"]) < len(g["slaves"])
    assert g["press"] == pytest.approx(g["resultant"], rel=1e-9)
    assert min(g["gaps"]) > -1e-8


def test_a_cube_pressed_onto_a_rigid_quadrangle_in_3d():
    # A HEX8 cube whose bottom is tilted (its corners 0, 0.001, 0.002 and
    # 0.001 above a rigid QUA4 ground in z = 0, numbered counter-clockwise
    # seen from above so that its normal is +z) is pushed down by 0.0012
    # at its top. The lowest corner touches, the highest stays open; every
    # pair is either closed or free of force, and the contact forces carry
    # what the press applies, in both modes alike.
    c = Coords(3)
    lift = {(0, 0): 0.0, (1, 0): 0.001, (1, 1): 0.002, (0, 1): 0.001}
    corners = [(0, 0), (1, 0), (1, 1), (0, 1)]
    bottom = [c.add_node([x, y, lift[x, y]]) for x, y in corners]
    top = [c.add_node([x, y, 1.0]) for x, y in corners]
    cube = Mesh(c, "HEX8")
    cube[0].add_cell(bottom + top)
    ground_nodes = [c.add_node(p) for p in ([-1.0, -1.0, 0.0], [2.0, -1.0, 0.0], [2.0, 2.0, 0.0], [-1.0, 2.0, 0.0])]
    ground = Mesh(c, "QUA4")
    ground[0].add_cell(ground_nodes)
    body = elasticity(FiniteElementSpace(cube), "full_3d")
    ct = contact(body, poi1_from_nodes(bottom), ground, ["u_x", "u_y", "u_z"])
    press = poi1_from_nodes(top)
    pm = press.barycenter()
    held = poi1_from_nodes(ground_nodes)
    hm = held.barycenter()
    constraints = [dirichlet(body, v, press, pm) for v in ("u_x", "u_y", "u_z")]
    constraints += [dirichlet(body, v, held, hm) for v in ("u_x", "u_y", "u_z")]
    model = body | ct
    for d in constraints:
        model = model | d
    k = stiffness(model, material_field(model, [("E", 10.0), ("nu", 0.2)]))
    rhs = ct.contact_gaps() | constraints[2].constraint_rhs([(n, -0.0012) for n in top])
    lams = [ct.multiplier_mesh().node(0, i, 0) for i in range(4)]
    results = []
    for mode in ("schur", "refactorize"):
        x = solve_unilateral(k, model, rhs, active_set=mode, cache=False)
        lam = x.values(lams, "lambda_contact")
        reaction = sum(x.values([pm.node(0, i, 0) for i in range(4)], "lambda_u_z"))
        assert -sum(lam) == pytest.approx(reaction, rel=1e-10)
        gaps = [lift[xy] + u for xy, u in zip(corners, x.values(bottom, "u_z"))]
        assert min(gaps) > -1e-12
        for g, v in zip(gaps, lam):
            assert v <= 0.0 and (v == 0.0 or abs(g) < 1e-12)
        assert lam[0] < 0.0 and lam[2] == 0.0 and gaps[2] > 1e-6
        results.append(lam + x.values(bottom + top, "u_z"))
    assert results[0] == pytest.approx(results[1], abs=1e-12)


def test_a_slave_node_at_a_corner_of_its_skewed_facet_is_refused():
    """A slave node that is a corner of its own warped QUA4 facet has weight
    1 there only up to round-off: its relation used to be accepted with a
    row of pure round-off (a singular saddle point) whenever the merged
    coefficients were not exactly zero."""
    rng = np.random.default_rng(7)
    ref = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [0, 0, 1], [1, 0, 1], [1, 1, 1], [0, 1, 1]], float)
    for _ in range(40):
        c = Coords(3)
        ids = [c.add_node(list(p)) for p in ref + rng.uniform(-0.2, 0.2, ref.shape)]
        cube = Mesh(c, "HEX8")
        cube[0].add_cell(ids)
        body = elasticity(FiniteElementSpace(cube), "full_3d")
        top = Mesh(c, "QUA4")
        top[0].add_cell(ids[4:])
        corner = ids[int(rng.integers(4, 8))]
        with pytest.raises(RuntimeError, match="^" + re.escape(
                f"Contact: the relation of slave node {corner.id} has no term left once its terms on the same degree "
                "of freedom are merged")):
            contact(body, poi1_from_nodes([corner]), top, ["u_x", "u_y", "u_z"])


@pytest.mark.parametrize("clockwise", [False, True])
def test_a_master_taken_from_the_border_of_clockwise_cells_stops_the_punch(clockwise):
    """A punch pressed by 0.02 onto an elastic foundation whose contact master is the top piece of
    `border(foundation)`: with clockwise foundation cells (as gmsh meshes a clockwise curve loop) the border
    ran clockwise, the master's normals pointed down and the punch went through by the whole press travel
    with no contact force. Whatever the cells' sense, the punch must stop on the foundation."""
    from _rororide import border
    co = Coords(2)

    def grid(nx, ny, x0, x1, y0, y1, cw):
        ids = {(i, j): co.add_node([x0 + (x1 - x0) * i / nx, y0 + (y1 - y0) * j / ny])
               for j in range(ny + 1) for i in range(nx + 1)}
        m = Mesh(co, "QUA4")
        for j in range(ny):
            for i in range(nx):
                q = [ids[i, j], ids[i + 1, j], ids[i + 1, j + 1], ids[i, j + 1]]
                m[0].add_cell(q[::-1] if cw else q)
        return m, ids

    fnd, fid = grid(8, 2, -1.0, 3.0, -1.0, 0.0, clockwise)
    pun, pid = grid(4, 2, 0.0, 2.0, 0.0, 1.0, False)
    bodies = elasticity(FiniteElementSpace(fnd), "plane_strain") | elasticity(FiniteElementSpace(pun), "plane_strain")
    bottom = poi1_from_nodes([fid[i, 0] for i in range(9)])
    top_nodes = [pid[i, 2] for i in range(5)]
    top = poi1_from_nodes(top_nodes)
    fixes = [dirichlet(bodies, v, s, s.barycenter()) for s in (bottom, top) for v in ("u_x", "u_y")]
    pieces = border(fnd, 30.0)
    piece = next(pieces[s] for s in range(len(pieces))
                 if all(abs(n.position()[1]) < 1e-12 for cell in pieces[s] for n in cell.nodes()))
    master, slave = Mesh(co, "SEG2"), Mesh(co, "SEG2")
    for cell in piece:
        master[0].add_cell(cell.nodes())
    for i in range(4):
        slave[0].add_cell([pid[i, 0], pid[i + 1, 0]])
    touch = contact(bodies, slave, master, ["u_x", "u_y"])
    model = bodies | fixes[0] | fixes[1] | fixes[2] | fixes[3] | touch
    k = stiffness(model, material_field(model, [("E", 1000.0), ("nu", 0.3)]))
    x = solve_unilateral(k, model, touch.contact_gaps() | fixes[3].constraint_rhs([(n, -0.02) for n in top_nodes]),
                         tol=1e-9)
    lam = x.values([touch.multiplier_mesh().node(0, i, 0) for i in range(5)], "lambda_contact")
    gap = pid[2, 0].position()[1] + x.values([pid[2, 0]], "u_y")[0] - x.values([fid[4, 2]], "u_y")[0]
    assert gap > -1e-9
    assert -sum(lam) > 1.0


@pytest.mark.parametrize("mode", ["schur", "refactorize"])
@pytest.mark.parametrize("facing, max_iter", [("toward", 100), ("away", 100), ("left half away", 100),
                                              ("left half away", 2)])
def test_a_master_facing_away_from_the_block_is_named(mode, facing, max_iter):
    """The block 0.25 above a held ground line, pressed down in its middle.
    With the master's normals up it closes the gap and rests on the ground
    (u_y = −0.25 along its bottom); drawn the other way, every relation
    releases and the block floats. That was refused as "a mechanism,
    constraints that repeat one another, or a tangent that has lost its
    stiffness"; with only the left segment reversed the solve converged to
    the bottom-left node pulled 0.056 through the ground. Both are refused
    before the loop, whatever max_iter, naming the slave nodes facing away:
    those above a reversed segment (x < 1; the node at x = 1 is paired
    with the segment that faces it)."""
    b = Block2D(h=0.25)
    if facing != "toward":
        b.master = Mesh(b.c, "SEG2")
        b.master[0].add_cell([b.ground[2], b.ground[1]] if facing == "away" else [b.ground[0], b.ground[1]])
        b.master[0].add_cell([b.ground[1], b.ground[0]] if facing == "away" else [b.ground[2], b.ground[1]])
    ground = poi1_from_nodes(b.ground)
    gm = ground.barycenter()
    corner = poi1_from_nodes([b.ids[0, 1]])
    ct = contact(b.model, b.slave, b.master, ["u_x", "u_y"])
    model = (b.model | ct | dirichlet(b.model, "u_x", ground, gm) | dirichlet(b.model, "u_y", ground, gm)
             | dirichlet(b.model, "u_x", corner, corner.barycenter()))
    k = stiffness(model, material_field(model, [("E", 100.0), ("nu", 0.25)]))
    load = NodeField(poi1_from_nodes([b.ids[1, 1]]), ["f_x", "f_y"])
    load[0].set_value(b.ids[1, 1], "f_y", -3.0)
    rhs = load | ct.contact_gaps()
    if facing == "toward":
        x = solve_unilateral(k, model, rhs, active_set=mode, cache=False, max_iter=max_iter)
        np.testing.assert_allclose(x.values(b.bottom, "u_y"), [-0.25] * 3, rtol=0, atol=1e-12)
        return
    away = [n.id for n in b.bottom] if facing == "away" else [b.bottom[0].id]
    which = ("at every slave node (3 of 3: " if facing == "away" else "at 1 of its 3 slave nodes (") + ", ".join(
        map(str, away)) + ")"
    with pytest.raises(RuntimeError, match="^" + re.escape(
            "solve_unilateral: the master surface of Contact (position 1 in the model) faces away from its slave "
            f"body {which} — at slave node {away[0]} its normal (0, -1) points away from the body's cells") + ".*"
            + re.escape("reverse the node order of its cells that face away;") + ".*$"):
        solve_unilateral(k, model, rhs, active_set=mode, cache=False, max_iter=max_iter)


@pytest.mark.parametrize("reversed_from, mode", [(0, "refactorize"), (1, "refactorize"), (1, "schur"), (3, "schur")])
def test_a_3d_master_with_some_facets_reversed_names_the_nodes_above_them(reversed_from, mode):
    """A 2 × 2 × 2 HEX8 block 0.01 above a held 3 × 3 QUA4 ground whose
    facet columns from `reversed_from` on are listed clockwise seen from
    above (normal −z). With 6 of 9 slave nodes over reversed facets it was
    called "a mechanism, constraints that repeat one another, or a tangent
    that has lost its stiffness"; it is refused naming those nodes (the
    bottom nodes at x > 1/6, where the reversed columns begin). With no
    facet reversed the block rests on the ground, u_z = −0.01."""
    c = Coords(3)
    n = 2
    ids = {(i, j, k): c.add_node([i / n, j / n, 0.01 + k / n]) for k in range(n + 1) for j in range(n + 1)
           for i in range(n + 1)}
    blk = Mesh(c, "HEX8")
    for k in range(n):
        for j in range(n):
            for i in range(n):
                blk[0].add_cell([ids[i, j, k], ids[i + 1, j, k], ids[i + 1, j + 1, k], ids[i, j + 1, k],
                                 ids[i, j, k + 1], ids[i + 1, j, k + 1], ids[i + 1, j + 1, k + 1], ids[i, j + 1, k + 1]])
    xs = np.linspace(-0.5, 1.5, 4)
    g = {(i, j): c.add_node([xs[i], xs[j], 0.0]) for j in range(4) for i in range(4)}
    ground = Mesh(c, "QUA4")
    for j in range(3):
        for i in range(3):
            q = [g[i, j], g[i + 1, j], g[i + 1, j + 1], g[i, j + 1]]
            ground[0].add_cell(q[::-1] if i >= reversed_from else q)
    ph = elasticity(FiniteElementSpace(blk), "full_3d")
    gp = poi1_from_nodes(list(g.values()))
    bottom = [ids[i, j, 0] for j in range(n + 1) for i in range(n + 1)]
    top = [ids[i, j, n] for j in range(n + 1) for i in range(n + 1)]
    a, b = poi1_from_nodes([ids[0, 0, 0]]), poi1_from_nodes([ids[0, 0, 0], ids[n, 0, 0]])
    model = ph
    for v in ("u_x", "u_y", "u_z"):
        model = model | dirichlet(ph, v, gp, gp.barycenter())
    ct = contact(ph, poi1_from_nodes(bottom), ground, ["u_x", "u_y", "u_z"])
    model = model | ct | dirichlet(ph, "u_x", a, a.barycenter()) | dirichlet(ph, "u_y", b, b.barycenter())
    k = stiffness(model, material_field(model, [("E", 1.0), ("nu", 0.3)]))
    f = NodeField(poi1_from_nodes(top), ["f_x", "f_y", "f_z"])
    for t in top:
        f[0].set_value(t, "f_z", -0.01)
    rhs = f | ct.contact_gaps()
    if reversed_from == 3:
        u = solve_unilateral(k, model, rhs, active_set=mode, cache=False)
        np.testing.assert_allclose(u.values(bottom, "u_z"), [-0.01] * 9, rtol=0, atol=1e-12)
        return
    away = [p.id for p in bottom if p.position()[0] > xs[reversed_from]]
    which = "at every slave node (9 of 9: " if len(away) == 9 else f"at {len(away)} of its 9 slave nodes ("
    with pytest.raises(RuntimeError, match="^" + re.escape(
            "solve_unilateral: the master surface of Contact (position 4 in the model) faces away from its slave "
            f"body {which}{', '.join(map(str, away))}) — at slave node {away[0]} its normal (0, 0, -1) points away")):
        solve_unilateral(k, model, rhs, active_set=mode, cache=False)


@pytest.mark.parametrize("etype, corners", [
    ("SEG2", [[1.0, 0.0], [-1.0, 0.0]]),                                   # a → b toward −x: right of it is +y
    ("TRI3", [[-1.0, -1.0, 0.0], [2.0, -1.0, 0.0], [-1.0, 2.0, 0.0]]),      # (b − a) × (c − a) along +z
    ("QUA4", [[-1.0, -1.0, 0.0], [2.0, -1.0, 0.0], [2.0, 2.0, 0.0], [-1.0, 2.0, 0.0]]),  # counter-clockwise from +z
])
@pytest.mark.parametrize("reverse", [False, True])
def test_help_states_the_side_each_master_facet_type_points_to(etype, corners, reverse):
    """help(contact) tells which side a SEG2, TRI3 and QUA4 master's normal
    points to for a node order; a facet listed as it says has its normal
    toward a point 0.5 above it (gap +0.5, the load −0.5), and the reversed
    list away from it."""
    doc = contact.__doc__
    assert "SEG2 (or SEG3) cell [a, b] has it on the right of the direction from\na to b" in doc
    assert "a TRI3 [a, b, c] has it along (b − a) × (c − a)" in doc
    assert "QUA4 [a, b, c, d]" in doc and "seen turning counter-clockwise" in doc
    dim = len(corners[0])
    c = Coords(dim)
    master = Mesh(c, etype)
    nodes = [c.add_node(x) for x in corners]
    master[0].add_cell(nodes[::-1] if reverse else nodes)
    point = c.add_node([0.0, 0.5] if dim == 2 else [0.0, 0.0, 0.5])
    body = truss(FiniteElementSpace(_segment(c, point)))
    ct = contact(body, poi1_from_nodes([point]), master, ["u_x", "u_y", "u_z"][:dim])
    gap = ct.contact_gaps().values([ct.multiplier_mesh().node(0, 0, 0)], "contact_gap")[0]
    assert gap == pytest.approx(0.5 if reverse else -0.5, abs=1e-15)


def _segment(c, point):
    """A bar from `point` upward, so that the point is a node of a body."""
    top = c.add_node([x + (1.0 if k == len(point.position()) - 1 else 0.0) for k, x in enumerate(point.position())])
    m = Mesh(c, "SEG2")
    m[0].add_cell([point, top])
    return m


@pytest.mark.parametrize("case", ["deep inside, master up", "above, master down"])
def test_a_deformable_master_is_judged_by_its_own_body(case):
    """Block A (2 × 1 QUA4) pressed onto the top of a clamped block B
    (3 × 1 on [−0.5, 2.5] × [−1, 0]), B's top as master. Where the master
    has a body, its side decides: A starting 0.7 deep inside B (deeper
    than the centre of its bottom cells, so A's cells lie behind the
    master there) with the master's normals up is pushed out and rests on
    B's top, the contact forces carrying the load; the same master drawn
    with its normals down, A 0.25 above, is refused naming A's bottom."""
    h = -0.7 if case.startswith("deep") else 0.25
    c = Coords(2)
    a = {(i, j): c.add_node([float(i), h + j]) for j in range(2) for i in range(3)}
    b = {(i, j): c.add_node([i - 0.5, j - 1.0]) for j in range(2) for i in range(4)}
    ma, mb = Mesh(c, "QUA4"), Mesh(c, "QUA4")
    for i in range(2):
        ma[0].add_cell([a[i, 0], a[i + 1, 0], a[i + 1, 1], a[i, 1]])
    for i in range(3):
        mb[0].add_cell([b[i, 0], b[i + 1, 0], b[i + 1, 1], b[i, 1]])
    master = Mesh(c, "SEG2")
    for i in range(3):
        master[0].add_cell([b[i + 1, 1], b[i, 1]] if case.startswith("deep") else [b[i, 1], b[i + 1, 1]])
    bodies = elasticity(FiniteElementSpace(ma | mb), "plane_strain")
    bottom = [a[i, 0] for i in range(3)]
    ct = contact(bodies, poi1_from_nodes(bottom), master, ["u_x", "u_y"])
    clamp = poi1_from_nodes([b[i, 0] for i in range(4)])
    pin = poi1_from_nodes([a[0, 1]])
    model = (bodies | ct | dirichlet(bodies, "u_x", clamp, clamp.barycenter())
             | dirichlet(bodies, "u_y", clamp, clamp.barycenter()) | dirichlet(bodies, "u_x", pin, pin.barycenter()))
    k = stiffness(model, material_field(model, [("E", 100.0), ("nu", 0.25)]))
    top = [a[i, 1] for i in range(3)]
    load = NodeField(poi1_from_nodes(top), ["f_x", "f_y"])
    for t in top:
        load[0].set_value(t, "f_y", -1.0)
    rhs = load | ct.contact_gaps()
    if not case.startswith("deep"):
        with pytest.raises(RuntimeError, match="^" + re.escape(
                "solve_unilateral: the master surface of Contact (position 2 in the model) faces away from its slave "
                f"body at every slave node (3 of 3: {', '.join(str(n.id) for n in bottom)}) — ")):
            solve_unilateral(k, model, rhs, cache=False)
        return
    x = solve_unilateral(k, model, rhs, cache=False)
    # Each bottom node of A ends on B's top, as the contact is linearised:
    # its height equals that of B's top at its initial abscissa (midway
    # between two top nodes of B), both displaced vertically.
    bx = [b[i, 1].position()[0] for i in range(4)]
    by = [x.value(b[i, 1], "u_y") for i in range(4)]
    for n in bottom:
        assert h + x.value(n, "u_y") == pytest.approx(np.interp(n.position()[0], bx, by), abs=1e-12)
    lam = x.values([ct.multiplier_mesh().node(0, i, 0) for i in range(3)], "lambda_contact")
    assert -sum(lam) == pytest.approx(3.0, rel=1e-9)


def test_variables_must_be_one_displacement_per_axis_in_axis_order():
    # The normal's k-th component multiplies the k-th variable: a list in
    # another order (built from a set or a dict) would pair each normal
    # component with another axis's displacement, and a repeated name
    # leaves an axis out. Both are refused at the call, before any node is
    # added; the 3-D block of the press test takes the same rule.
    b = Block2D()
    cases = [
        (["u_y", "u_x"], "Contact: the variables [u_y, u_x] are not one displacement per axis in axis order — the "
                         "normal's k-th component multiplies the k-th variable: give [u_x, u_y]"),
        (["u_x", "u_x"], "Contact: `u_x` is given 2 times in the variables [u_x, u_x] — give each variable once"),
        (["u_y", "u_y"], "Contact: `u_y` is given 2 times in the variables [u_y, u_y] — give each variable once"),
    ]
    c3 = Coords(3)
    cube = Mesh(c3, "HEX8")
    cube[0].add_cell([c3.add_node([float(x), float(y), float(z)]) for z in (0, 1) for x, y in
                      ((0, 0), (1, 0), (1, 1), (0, 1))])
    solid = elasticity(FiniteElementSpace(cube), "full_3d")
    ground = Mesh(c3, "QUA4")
    ground[0].add_cell([c3.add_node(p) for p in ([-1, -1, -0.5], [2, -1, -0.5], [2, 2, -0.5], [-1, 2, -0.5])])
    bottom = poi1_from_nodes([cube[0][0].nodes()[i] for i in range(4)])
    for order in (["u_z", "u_y", "u_x"], ["u_y", "u_x", "u_z"], ["u_x", "u_z", "u_y"]):
        cases.append((order, f"Contact: the variables [{', '.join(order)}] are not one displacement per axis in "
                             "axis order — the normal's k-th component multiplies the k-th variable: give "
                             "[u_x, u_y, u_z]"))
    cases.append((["u_z", "u_z", "u_z"],
                  "Contact: `u_z` is given 3 times in the variables [u_z, u_z, u_z] — give each variable once"))
    for variables, message in cases:
        three = len(variables) == 3
        coords, args = (c3, (solid, bottom, ground)) if three else (b.c, (b.model, b.slave, b.master))
        before = coords.node_count()
        with pytest.raises(RuntimeError, match="^" + re.escape(message) + "$"):
            contact(*args, variables)
        assert coords.node_count() == before
    # In axis order both are taken.
    assert contact(b.model, b.slave, b.master, ["u_x", "u_y"]) is not None
    assert contact(solid, bottom, ground, ["u_x", "u_y", "u_z"]) is not None


def test_bodies_that_share_their_interface_nodes_are_told_so_at_once():
    # Two QUA4 blocks meshed conformingly (one row of nodes on y = 0 for
    # both): each slave node is a node of its master facet, so the bodies
    # are joined there, not in contact. One refusal names them all,
    # rather than one per node; a single shared node keeps its own text.
    c = Coords(2)
    ids = {(i, j): c.add_node([float(i), float(j)]) for j in range(-1, 2) for i in range(4)}
    lower, upper = Mesh(c, "QUA4"), Mesh(c, "QUA4")
    for i in range(3):
        lower[0].add_cell([ids[i, -1], ids[i + 1, -1], ids[i + 1, 0], ids[i, 0]])
        upper[0].add_cell([ids[i, 0], ids[i + 1, 0], ids[i + 1, 1], ids[i, 1]])
    bodies = elasticity(FiniteElementSpace(lower), "plane_strain") | elasticity(FiniteElementSpace(upper), "plane_strain")
    master = Mesh(c, "SEG2")
    for i in range(3):
        master[0].add_cell([ids[3 - i, 0], ids[2 - i, 0]])  # normal up, toward the upper block
    before = c.node_count()
    with pytest.raises(RuntimeError, match="^" + re.escape(
            f"Contact: 4 of the 4 slave nodes (node {ids[0, 0].id} first) are nodes of the master surface — these "
            "bodies already share their nodes there, so they are joined, not in contact: mesh them apart (each body "
            "with its own nodes on the interface) to let them touch and separate, or leave the contact out to keep "
            "them joined") + "$"):
        contact(bodies, poi1_from_nodes([ids[i, 0] for i in range(4)]), master, ["u_x", "u_y"])
    assert c.node_count() == before
    with pytest.raises(RuntimeError, match=f"^Contact: the relation of slave node {ids[1, 0].id} has no term left"):
        contact(bodies, poi1_from_nodes([ids[1, 0], ids[1, 1]]), master, ["u_x", "u_y"])
