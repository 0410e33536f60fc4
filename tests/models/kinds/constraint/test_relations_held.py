"""Relations on unknowns that no sub-model assembles. `dirichlet` imposing
u_x = 0.1 on coincident nodes of `mesh.copy()` used to solve with the
model's own edge at u_x = 0: relations that read no unknown a sub-model
assembles, alone or through the nodes they share, hold nothing of the model
and are refused when it is assembled or solved, naming the relations, the
node and the model's node at its place. A node that only relations read and
that they determine and tie to the model (a reference point tied to a face,
a probe, the far nodes of a held ground, an embedded node carrying a load)
solves, wherever it lies; one they leave free is refused naming it (a
ground nothing holds: "hold the ground")."""
import re

import numpy as np
import pytest

import _rororide as r


class Plate:
    """A 4 x 1 strip of QUA4 in plane stress, clamped on its left edge."""

    def __init__(self, nx=4):
        c = r.Coords(2)
        self.g = {(i, j): c.add_node([float(i), float(j)]) for j in range(2) for i in range(nx + 1)}
        m = r.Mesh(c, "QUA4")
        for i in range(nx):
            m[0].add_cell([self.g[i, 0], self.g[i + 1, 0], self.g[i + 1, 1], self.g[i, 1]])
        self.mesh = m
        self.phys = r.elasticity(r.FiniteElementSpace(m), "plane_stress")
        left = r.poi1_from_nodes([self.g[0, 0], self.g[0, 1]])
        self.base = (self.phys | r.dirichlet(self.phys, "u_x", left, left.barycenter())
                     | r.dirichlet(self.phys, "u_y", left, left.barycenter()))

    def stiffness(self, model):
        lists = [[("E", 1.0), ("nu", 0.3)]] + [[] for _ in range(len(model) - 1)]
        k = r.stiffness(model, r.material_field_per_sub_model(model, lists))
        k.finalize()
        return k


def copy_dirichlet(p):
    copy = p.mesh.copy()
    right = r.poi1_from_nodes([copy.nearest_node([4.0, 0.0]), copy.nearest_node([4.0, 1.0])])
    return right, r.dirichlet(p.phys, "u_x", right, right.barycenter())


def copy_mpc(p):
    tip = r.poi1_from_nodes([p.mesh.copy().nearest_node([4.0, 1.0])])
    mid = r.poi1_from_nodes([p.g[2, 1]])
    return tip, r.mpc(p.phys, [(tip, "u_y", 1.0), (mid, "u_y", -1.0)], tip.barycenter())


def test_a_relation_on_nodes_of_a_copy_is_refused_at_assembly_and_at_solve():
    p = Plate()
    held, relation = copy_dirichlet(p)
    model = p.base | relation
    foreign = held.node(0, 0, 0).id
    own = p.mesh.nearest_node(held.node(0, 0, 0).position()).id
    message = re.escape("relation 0 of Dirichlet (position 3 in the model, multiplier node ") + r"\d+\) and " + re.escape(
        "relation 1 of Dirichlet (position 3 in the model, multiplier node ") + r"\d+" + re.escape(
        f") read only unknowns that no sub-model assembles ('u_x' at node {foreign}: node {own} of the model lies "
        "there), and no relation ties them to one that a sub-model assembles, so they hold nothing of the model")
    with pytest.raises(RuntimeError, match="^stiffness: " + message):
        p.stiffness(model)
    # The solvers that read a model check it too, whatever matrix they get.
    k = p.stiffness(p.base)
    load = r.NodeField(r.poi1_from_nodes([p.g[4, 1]]), ["f_x", "f_y"])
    for name, call in (("solve_eliminate", lambda: r.solve_eliminate(k, model, load)),
                       ("solve_unilateral", lambda: r.solve_unilateral(k, model, load))):
        with pytest.raises(RuntimeError, match=f"^{name}: " + message):
            call()


def test_a_copy_node_tied_to_the_model_is_a_probe():
    """The tip of a copy tied to the model's mid node reads an assembled
    unknown: it is a probe there, not a copy, and follows the mid node."""
    p = Plate()
    tip, relation = copy_mpc(p)
    force = r.NodeField(r.poi1_from_nodes([p.g[4, 1]]), ["f_x", "f_y"])
    force[0].set_value(p.g[4, 1], "f_y", -1.0)
    u = r.solve(p.stiffness(p.base | relation), force)
    bare = r.solve(p.stiffness(p.base), force)
    node = tip.node(0, 0, 0)
    assert u.value(node, "u_y") == bare.value(p.g[2, 1], "u_y") != 0.0
    np.testing.assert_allclose(u.values(list(p.g.values()), "u_y"), bare.values(list(p.g.values()), "u_y"),
                               rtol=1e-13, atol=1e-15)


def test_the_same_relations_on_the_model_own_nodes_solve():
    """The mend refuses only the foreign node: on the model's own right edge
    u_x = 0.1 is imposed (a uniform stretch: u_x = 0.1·x/4 along the edges of
    a strip free to contract, nu = 0), and the tie holds u_y(tip) = u_y(mid)."""
    p = Plate()
    right = r.poi1_from_nodes([p.g[4, 0], p.g[4, 1]])
    left = r.poi1_from_nodes([p.g[0, 0], p.g[0, 1]])
    corner = r.poi1_from_nodes([p.g[0, 0]])
    at = right.barycenter()
    model = (p.phys | r.dirichlet(p.phys, "u_x", left, left.barycenter())
             | r.dirichlet(p.phys, "u_y", corner, corner.barycenter())
             | r.dirichlet(p.phys, "u_x", right, at))
    k = r.stiffness(model, r.material_field_per_sub_model(model, [[("E", 1.0), ("nu", 0.0)], [], [], []]))
    k.finalize()
    rhs = r.NodeField(at, ["imposed_u_x"])
    rhs.add_to_component("imposed_u_x", 0.1)
    u = r.solve(k, rhs)
    xs = [p.g[i, j] for i in range(5) for j in range(2)]
    np.testing.assert_allclose(u.values(xs, "u_x"), [0.1 * n.position()[0] / 4 for n in xs], atol=1e-14)
    tip, mid = r.poi1_from_nodes([p.g[4, 1]]), r.poi1_from_nodes([p.g[2, 1]])
    tied = p.base | r.mpc(p.phys, [(tip, "u_y", 1.0), (mid, "u_y", -1.0)], tip.barycenter())
    force = r.NodeField(tip, ["f_x", "f_y"])
    force[0].set_value(p.g[4, 1], "f_y", -1.0)
    u = r.solve(p.stiffness(tied), force)
    assert u.value(p.g[4, 1], "u_y") == pytest.approx(u.value(p.g[2, 1], "u_y"), abs=1e-12)
    assert u.value(p.g[4, 1], "u_y") < 0.0


class Ground:
    """Two QUA4 on a ground line of two free nodes below them (contact),
    held at the top left node in x; the ground is held by dirichlet or not."""

    def __init__(self, held, assemble=True):
        c = r.Coords(2)
        g = {(i, j): c.add_node([float(i), float(j)]) for j in range(2) for i in range(3)}
        m = r.Mesh(c, "QUA4")
        for i in range(2):
            m[0].add_cell([g[i, 0], g[i + 1, 0], g[i + 1, 1], g[i, 1]])
        self.g = g
        phys = r.elasticity(r.FiniteElementSpace(m), "plane_stress")
        self.ground_nodes = [c.add_node([-1.0, 0.0]), c.add_node([3.0, 0.0])]
        ground = r.Mesh(c, "SEG2")
        ground[0].add_cell([self.ground_nodes[1], self.ground_nodes[0]])
        slave = r.poi1_from_nodes([g[0, 0], g[1, 0], g[2, 0]])
        top = r.poi1_from_nodes([g[0, 1]])
        model = phys | r.contact(phys, slave, ground, ["u_x", "u_y"]) | r.dirichlet(phys, "u_x", top, top.barycenter())
        lists = [[("E", 1.0), ("nu", 0.3)], [], []]
        if held:
            gp = r.poi1_from_nodes(self.ground_nodes)
            model = model | r.dirichlet(phys, "u_x", gp, gp.barycenter()) | r.dirichlet(phys, "u_y", gp, gp.barycenter())
            lists += [[], []]
        self.model = model
        self.lists = lists
        if assemble:
            self.assemble()
        self.load = r.NodeField(r.poi1_from_nodes([g[1, 1]]), ["f_x", "f_y"])
        self.load[0].set_value(g[1, 1], "f_y", -1.0)


    def assemble(self):
        self.k = r.stiffness(self.model, r.material_field_per_sub_model(self.model, self.lists))
        self.k.finalize()


def test_a_rigid_foundation_held_by_dirichlet_and_used_by_contact_solves():
    # The body pressed on a held ground: its bottom rests at u_y = 0, the
    # loaded top node moves down.
    s = Ground(held=True)
    u = r.solve_unilateral(s.k, s.model, s.load)
    np.testing.assert_allclose(u.values([s.g[0, 0], s.g[1, 0], s.g[2, 0]], "u_y"), [0.0, 0.0, 0.0], atol=1e-12)
    np.testing.assert_allclose(u.values(s.ground_nodes, "u_y"), [0.0, 0.0], atol=1e-15)
    assert u.value(s.g[1, 1], "u_y") < -0.1


def test_a_ground_nothing_holds_is_named_by_one_of_its_own_nodes():
    # It used to name node 0 of the body (held) as 'NodeId(0)', then the
    # solve's singularity; the contact cannot determine the ground, so the
    # model is refused when it is assembled, asking to hold the ground.
    s = Ground(held=False, assemble=False)
    with pytest.raises(RuntimeError) as e:
        s.assemble()
    named = re.search(r"constrains 'u_[xy]' at node (\d+), which no sub-model assembles and the relations do not "
                      r"determine — .* hold the ground \(dirichlet on the master's nodes", str(e.value))
    assert str(e.value).startswith("stiffness: relation "), str(e.value)
    assert named and int(named.group(1)) in [n.id for n in s.ground_nodes], str(e.value)
    assert "NodeId" not in str(e.value)


class HeatBar:
    """Nodes 0..4 of a 1-D conduction bar (k = 1) held at T0 = 0, a copy of
    its mesh (coincident nodes that the model does not assemble), and room
    for nodes of the relations' own beyond its end."""

    def __init__(self):
        self.c = r.Coords(1)
        self.n = [self.c.add_node([float(i)]) for i in range(5)]
        self.mesh = r.Mesh(self.c, "SEG2")
        for i in range(4):
            self.mesh[0].add_cell([self.n[i], self.n[i + 1]])
        self.heat = r.heat_conduction(r.FiniteElementSpace(self.mesh))
        p0 = r.poi1_from_nodes([self.n[0]])
        self.base = self.heat | r.dirichlet(self.heat, "T", p0, p0.barycenter())
        self.copy = self.mesh.copy()

    def at(self, x):
        return self.c.add_node([x])

    def of_copy(self, i):
        return self.copy.nearest_node([float(i)])

    def tie(self, terms):
        """mpc Σ a·T(node) = 0 with a multiplier node of its own."""
        return r.mpc(self.heat, [(r.poi1_from_nodes([p]), "T", a) for p, a in terms],
                     r.poi1_from_nodes([self.at(100.0 + len(terms))]))


# Each builder gives the relations added to the bar, the unit sources and
# what to expect: the exact temperatures of the nodes named, or the nodes
# a refusal names (the relation's node, and the model's node it lies on).
def remote_point(b):
    # T(R) = the mean of T3 and T4, the source at R: the relation hands it
    # to nodes 3 and 4 by halves (T3 = 3, T4 = 3.5).
    rp = b.at(10.0)
    return [b.tie([(rp, 1.0), (b.n[3], -0.5), (b.n[4], -0.5)])], [rp], {b.n[3]: 3.0, b.n[4]: 3.5, rp: 3.25}


def probe(b):
    rp = b.at(10.0)
    return [b.tie([(rp, 1.0), (b.n[3], -0.5), (b.n[4], -0.5)])], [b.n[4]], {b.n[4]: 4.0, rp: 3.5}


def chain_end(b):
    # R2 = R1 = T4, the relations given end first, the source at R2.
    r1, r2 = b.at(10.0), b.at(12.0)
    return [b.tie([(r2, 1.0), (r1, -1.0)]), b.tie([(r1, 1.0), (b.n[4], -1.0)])], [r2], {b.n[4]: 4.0, r1: 4.0, r2: 4.0}


def held_apart(b):
    # A node held by a dirichlet of its own that nothing else reads: it
    # holds nothing of the model, wherever it lies (a copy's node 16 off).
    far = b.at(20.0)
    p = r.poi1_from_nodes([far])
    return [r.dirichlet(b.heat, "T", p, p.barycenter())], [b.n[4]], ("nothing", far, b.n[4])


def embedded_load(b):
    # A node at x = 3.25 carrying the source alone: it hands it to nodes 3
    # and 4 by its weights 0.75 and 0.25 (T3 = 3, T4 = 3.25).
    e = b.at(3.25)
    return ([r.embedded(b.heat, r.poi1_from_nodes([e]), b.mesh, ["T"])], [e],
            {b.n[3]: 3.0, b.n[4]: 3.25, e: 0.75 * 3.0 + 0.25 * 3.25})


def dirichlet_on_copy(b):
    p = r.poi1_from_nodes([b.of_copy(4)])
    return [r.dirichlet(b.heat, "T", p, p.barycenter())], [b.n[4]], ("nothing", b.of_copy(4), b.n[4])


def mpc_on_copy(b):
    # Tied to node 2, the copy's node is a probe of it (T2 = 2).
    return [b.tie([(b.of_copy(4), 1.0), (b.n[2], -1.0)])], [b.n[4]], {b.n[4]: 4.0, b.of_copy(4): 2.0}


def embedded_at_a_node(b):
    # An embedded node at the place of node 3 carrying the source: its
    # relation reads node 3 (weight 1), which takes the source (T3 = T4 = 3).
    e = b.of_copy(3)
    return [r.embedded(b.heat, r.poi1_from_nodes([e]), b.mesh, ["T"])], [e], {b.n[3]: 3.0, b.n[4]: 3.0, e: 3.0}


def two_points_one_relation(b):
    # T(R1) + T(R2) = 2·T4 leaves R1 − R2 free.
    r1, r2 = b.at(10.0), b.at(12.0)
    return [b.tie([(r1, 1.0), (r2, 1.0), (b.n[4], -2.0)])], [b.n[4]], ("undetermined", r2, None)


@pytest.mark.parametrize("build", [remote_point, probe, chain_end, held_apart, embedded_load, embedded_at_a_node,
                                   dirichlet_on_copy, mpc_on_copy, two_points_one_relation])
def test_relations_on_nodes_the_model_does_not_assemble(build):
    """A node that only relations read is sound when they determine it (a
    reference point, a probe, a chain's end, a held node apart from the
    body, an embedded node carrying a load, at a node of its host cell too)
    and solves exactly on every path, a copy's node tied to the model too (a
    probe); relations that reach no unknown of the model (a copy's node, a
    node held apart) are refused naming the model's node there or the
    nearest, at assembly and by both solvers that read a model; one the
    relations leave free is refused naming it."""
    b = HeatBar()
    parts, sources, expected = build(b)
    model = b.base
    for p in parts:
        model = model | p
    load = r.NodeField(r.poi1_from_nodes(sources), ["q"])
    for s in sources:
        load[0].set_value(s, "q", 1.0)
    materials = r.material_field(model, [("k", 1.0)])
    if isinstance(expected, dict):
        k = r.stiffness(model, materials)
        k.finalize()
        for name, u in (("solve", r.solve(k, load)), ("solve_eliminate", r.solve_eliminate(k, model, load)),
                        ("solve_unilateral", r.solve_unilateral(k, model, load))):
            got = [u.value(node, "T") for node in expected]
            np.testing.assert_allclose(got, list(expected.values()), rtol=1e-13, atol=1e-13, err_msg=name)
        return
    kind, node, own = expected
    if kind == "nothing":
        there = (f"node {own.id} of the model lies there" if node.position() == own.position() else
                 f"the model's nearest node is node {own.id}, {abs(node.position()[0] - own.position()[0]):g} away")
        said = (f"read only unknowns that no sub-model assembles ('T' at node {node.id}: {there}), and no relation "
                "ties them to one that a sub-model assembles, so they hold nothing of the model")
    else:
        said = (f"constrains 'T' at node {node.id}, which no sub-model assembles and the relations do not "
                "determine")
    with pytest.raises(RuntimeError, match=r"^stiffness: relation 0 of \w+ \(position 2 in the model, multiplier "
                                           r"node \d+\) .*" + re.escape(said)):
        r.stiffness(model, materials)
    k = r.stiffness(b.base, r.material_field(b.base, [("k", 1.0)]))
    k.finalize()
    for name in ("solve_eliminate", "solve_unilateral"):
        with pytest.raises(RuntimeError, match=f"^{name}: relation 0 of " + r"\w+ .*" + re.escape(said)):
            getattr(r, name)(k, model, load)


def block_on_ground(x0, x1, count, gap):
    """A 1 × 0.5 block of 4 × 2 QUA4 at `gap` above a ground line of `count`
    nodes over [x0, x1] (normals up), every ground node held by dirichlet,
    the bottom in contact with it, pressed down by 0.01 on each top node.
    The bottom nodes and the top nodes' u_y."""
    c = r.Coords(2)
    ids = {(i, j): c.add_node([i / 4, gap + 0.5 * j / 2]) for j in range(3) for i in range(5)}
    block = r.Mesh(c, "QUA4")
    for j in range(2):
        for i in range(4):
            block[0].add_cell([ids[i, j], ids[i + 1, j], ids[i + 1, j + 1], ids[i, j + 1]])
    g = [c.add_node([x, 0.0]) for x in np.linspace(x1, x0, count)]
    ground = r.Mesh(c, "SEG2")
    for a, b in zip(g[:-1], g[1:]):
        ground[0].add_cell([a, b])
    ph = r.elasticity(r.FiniteElementSpace(block), "plane_stress")
    gp = r.poi1_from_nodes(g)
    bottom = [ids[i, 0] for i in range(5)]
    left = r.poi1_from_nodes([ids[0, 0]])
    model = (ph | r.dirichlet(ph, "u_x", gp, gp.barycenter()) | r.dirichlet(ph, "u_y", gp, gp.barycenter())
             | r.contact(ph, r.poi1_from_nodes(bottom), ground, ["u_x", "u_y"])
             | r.dirichlet(ph, "u_x", left, left.barycenter()))
    k = r.stiffness(model, r.material_field(model, [("E", 1.0), ("nu", 0.3)]))
    k.finalize()
    top = [ids[i, 2] for i in range(5)]
    f = r.NodeField(r.poi1_from_nodes(top), ["f_x", "f_y"])
    for t in top:
        f[0].set_value(t, "f_y", -0.01)
    u = r.solve_unilateral(k, model, f | model.contact_gaps(), cache=False)
    return u.values(bottom, "u_y"), u.values(top, "u_y")


def test_a_ground_longer_than_the_body_solves_as_the_ground_under_it():
    """The far ground nodes are held by dirichlet and reached by no
    contact: they were refused as relations that hold nothing. The block
    closes its gap and rests there (u_y = −gap at the bottom), the same on
    a ground trimmed under the body; a ground touching the block (its nodes
    on the block's bottom nodes, held and reached by contact) too."""
    trimmed_bottom, trimmed_top = block_on_ground(0.0, 1.0, 5, 0.01)
    for x0, x1, count, gap in ((-1.0, 2.0, 13, 0.01), (-1.0, 2.0, 13, 0.0)):
        bottom, top = block_on_ground(x0, x1, count, gap)
        np.testing.assert_allclose(bottom, [-gap] * 5, rtol=0, atol=1e-12)
        np.testing.assert_allclose(np.array(top) + gap, np.array(trimmed_top) + 0.01, rtol=1e-10, atol=1e-14)
    np.testing.assert_allclose(trimmed_bottom, [-0.01] * 5, rtol=0, atol=1e-12)


def test_a_rigid_punch_tied_to_a_loaded_reference_node_solves():
    """The punch's nodes and its reference node R appear only in relations
    (ties to R, contact with the block, u_x of R held), and R's u_y only in
    ties whose other unknowns the ties already fix: the contact, while
    active, determines it. A guard that let only equalities determine such
    unknowns refused this sound model. Block 1 × 1, E = 1, nu = 0, held at
    its bottom, punch 0.1 above it, F = 0.01 on R: uniform compression,
    u_y(top) = −F, u_y(R) = −F − 0.1."""
    c = r.Coords(2)
    ids = {(i, j): c.add_node([i / 2, j / 2]) for j in range(3) for i in range(3)}
    block = r.Mesh(c, "QUA4")
    for j in range(2):
        for i in range(2):
            block[0].add_cell([ids[i, j], ids[i + 1, j], ids[i + 1, j + 1], ids[i, j + 1]])
    ph = r.elasticity(r.FiniteElementSpace(block), "plane_stress")
    bottom = r.poi1_from_nodes([ids[i, 0] for i in range(3)])
    model = ph | r.dirichlet(ph, "u_x", bottom, bottom.barycenter()) | r.dirichlet(ph, "u_y", bottom,
                                                                                   bottom.barycenter())
    ends = [c.add_node([-0.5, 1.1]), c.add_node([1.5, 1.1])]  # left to right: normal down, to the block
    punch = r.Mesh(c, "SEG2")
    punch[0].add_cell(ends)
    ref = c.add_node([0.5, 2.0])
    at = r.poi1_from_nodes([ref])
    for k, end in enumerate(ends):
        for v in ("u_x", "u_y"):
            mult = r.poi1_from_nodes([c.add_node([5.0 + k, 5.0 + (v == "u_y")])])
            model = model | r.mpc(ph, [(r.poi1_from_nodes([end]), v, 1.0), (at, v, -1.0)], mult)
    top = [ids[i, 2] for i in range(3)]
    ct = r.contact(ph, r.poi1_from_nodes(top), punch, ["u_x", "u_y"])
    model = model | r.dirichlet(ph, "u_x", at, at.barycenter()) | ct
    k = r.stiffness(model, r.material_field(model, [("E", 1.0), ("nu", 0.0)]))
    k.finalize()
    f = r.NodeField(at, ["f_x", "f_y"])
    f[0].set_value(ref, "f_y", -0.01)
    u = r.solve_unilateral(k, model, f | ct.contact_gaps(), cache=False)
    np.testing.assert_allclose(u.values(top, "u_y"), [-0.01] * 3, rtol=1e-12)
    assert u.value(ref, "u_y") == pytest.approx(-0.11, rel=1e-12)


# ---- extra nodes against a KKT system written by hand --------------------------------------------


class Extra:
    """A 2 × 1 plate of 4 × 2 QUA4 in plane stress (E = 1, nu = 0.3), nodes
    g[i, j] at (i/2, j/2), optionally over a lower plate of the same cells
    at y in [-1, 0] (its nodes lo[i, j], clamped at its bottom). Each
    constraint added here is also written by hand as rows of a KKT system:
    (terms [(node id, variable, coefficient)], right-hand side, contact)."""

    EXTENT = 2.0  # of the model's nodes, along x

    def __init__(self, lower=False):
        c = self.c = r.Coords(2)
        self.g, upper = self.grid(0.0)
        meshes = [upper]
        if lower:
            self.lo, below = self.grid(-1.0)
            meshes.append(below)
        self.mesh = upper
        self.bodies = [r.elasticity(r.FiniteElementSpace(m), "plane_stress") for m in meshes]
        self.phys = self.bodies[0]
        for b in self.bodies[1:]:
            self.phys = self.phys | b
        self.parts, self.rows, self.forces, self.imposed = [], [], {}, []
        self.copies = set()  # (extra node id, model node id) pairs of copies
        self.refusal = None  # "nothing" (relations reaching no assembled unknown) or "master copy"
        self.spare = 0
        if lower:
            self.hold([self.lo[i, 0] for i in range(5)], "u_x")
            self.hold([self.lo[i, 0] for i in range(5)], "u_y")

    def grid(self, y0):
        ids = {(i, j): self.c.add_node([i / 2, y0 + j / 2]) for j in range(3) for i in range(5)}
        m = r.Mesh(self.c, "QUA4")
        for j in range(2):
            for i in range(4):
                m[0].add_cell([ids[i, j], ids[i + 1, j], ids[i + 1, j + 1], ids[i, j + 1]])
        return ids, m

    def at(self, x, y):
        return self.c.add_node([x, y])

    def copy_of(self, node, off=0.0):
        """A new node at `node`'s place, `off` of the extent away along x."""
        p = node.position()
        n = self.at(p[0] + off * self.EXTENT, p[1])
        self.copies.add((n.id, node.id))
        return n

    def mult(self):
        self.spare += 1
        return r.poi1_from_nodes([self.at(50.0 + self.spare, 50.0)])

    def hold(self, nodes, var, value=0.0):
        p = r.poi1_from_nodes(nodes)
        m = p.barycenter()
        self.parts.append(r.dirichlet(self.phys, var, p, m))
        if value:
            self.imposed.append((m, "imposed_" + var, value))
        self.rows += [([(n.id, var, 1.0)], value, False) for n in nodes]

    def tie(self, terms, var):
        """Σ a·u_var(node) = 0."""
        self.parts.append(r.mpc(self.phys, [(r.poi1_from_nodes([n]), var, a) for n, a in terms], self.mult()))
        self.rows.append(([(n.id, var, a) for n, a in terms], 0.0, False))

    def embed(self, point, weights):
        """`point` embedded in the upper plate; `weights`: {host node: shape value}."""
        self.parts.append(r.embedded(self.phys, r.poi1_from_nodes([point]), self.mesh, ["u_x", "u_y"]))
        for v in ("u_x", "u_y"):
            self.rows.append(([(point.id, v, 1.0)] + [(n.id, v, -w) for n, w in weights.items()], 0.0, False))

    def press(self, slaves, master, feet):
        """Contact of `slaves` on the SEG2 line through `master` (listed
        right to left: normals up); `feet[k]`: {master node: weight} under
        slave k. Zero gaps: u_y(s) − Σ w·u_y(a) ≥ 0."""
        line = r.Mesh(self.c, "SEG2")
        for a, b in zip(master[:-1], master[1:]):
            line[0].add_cell([a, b])
        self.parts.append(r.contact(self.phys, r.poi1_from_nodes(slaves), line, ["u_x", "u_y"]))
        for s, foot in zip(slaves, feet):
            self.rows.append(([(s.id, "u_y", 1.0)] + [(a.id, "u_y", -w) for a, w in foot.items()], 0.0, True))

    def push(self, node, fx, fy):
        self.forces[node.id] = (node, fx, fy)

    def model(self):
        m = self.phys
        for p in self.parts:
            m = m | p
        return m

    def materials(self, model):
        return r.material_field_per_sub_model(
            model, [[("E", 1.0), ("nu", 0.3)] if k < len(self.bodies) else [] for k in range(len(model))])

    def load(self, model):
        nodes = [n for n, _, _ in self.forces.values()]
        f = r.NodeField(r.poi1_from_nodes(nodes), ["f_x", "f_y"])
        for n, fx, fy in self.forces.values():
            f[0].set_value(n, "f_x", fx)
            f[0].set_value(n, "f_y", fy)
        for m, name, value in self.imposed:
            g = r.NodeField(m, [name])
            g.add_to_component(name, value)
            f = f | g
        return f | model.contact_gaps() if any(c for _, _, c in self.rows) else f

    def reference(self):
        """The KKT system [[K, Cᵀ], [C, 0]] of the physics-only matrix and
        the rows written by hand, every contact row taken as active: the
        displacement of every unknown, and the contact rows' multipliers."""
        k = r.stiffness(self.phys, r.material_field(self.phys, [("E", 1.0), ("nu", 0.3)]))
        k.finalize()
        cols = [(n, v) for n, v in k.col_dofs()]
        dual = {"f_x": "u_x", "f_y": "u_y"}
        rows = [(n, dual[v]) for n, v in k.row_dofs()]
        keys = list(cols)
        for terms, _, _ in self.rows:
            keys += [(n, v) for n, v, _ in terms if (n, v) not in keys]
        index = {key: i for i, key in enumerate(keys)}
        nu, nc = len(keys), len(self.rows)
        a = np.zeros((nu + nc, nu + nc))
        kd = np.array(k.dense()).reshape(k.n_rows(), k.n_cols())
        ri = [index[key] for key in rows]
        ci = [index[key] for key in cols]
        a[np.ix_(ri, ci)] = kd
        b = np.zeros(nu + nc)
        for n, fx, fy in self.forces.values():
            b[index[n.id, "u_x"]] += fx
            b[index[n.id, "u_y"]] += fy
        for i, (terms, rhs, _) in enumerate(self.rows):
            for n, v, coef in terms:
                a[nu + i, index[n, v]] += coef
                a[index[n, v], nu + i] += coef
            b[nu + i] = rhs
        x = np.linalg.solve(a, b)
        pressed = [x[nu + i] for i, (_, _, c) in enumerate(self.rows) if c]
        return {key: x[i] for key, i in index.items()}, pressed


def plate(ex):
    """The upper plate held at its bottom, loaded at its top corners."""
    ex.hold([ex.g[i, 0] for i in range(5)], "u_x")
    ex.hold([ex.g[i, 0] for i in range(5)], "u_y")
    ex.push(ex.g[4, 2], 0.02, -0.01)
    ex.push(ex.g[0, 2], 0.0, -0.03)


def to_the_top_mean(ex, point):
    top = [ex.g[i, 2] for i in range(5)]
    for v in ("u_x", "u_y"):
        ex.tie([(point, 1.0)] + [(t, -0.2) for t in top], v)
    ex.push(point, 0.5, -1.0)


def mpc_case(place):
    ex = Extra()
    plate(ex)
    if place in ("off the model's nodes", "on a term's node", "on a node of no term"):
        # A reference point tied to the mean of the top edge, loaded there.
        at = {"off the model's nodes": (1.0, 1.5), "on a term's node": (1.0, 1.0), "on a node of no term": (1.0, 0.5)}[place]
        point = ex.at(*at)
        to_the_top_mean(ex, point)
        return ex
    # The top right corner kept level with the top centre, through a copy:
    # tied to the model, the copy's node is a probe of it.
    off = {"copy, 1e-9 off": 1e-9, "copy, 1e-7 off": 1e-7}.get(place, 0.0)
    corner = ex.copy_of(ex.g[4, 2], off)
    ex.tie([(corner, 1.0), (ex.g[2, 2], -1.0)], "u_y")
    if place == "copy, two relations":
        ex.hold([corner], "u_x", 0.1)
    ex.copies.clear()
    return ex


def dirichlet_case(place):
    ex = Extra()
    plate(ex)
    off = {"copy, 1e-9 off": 1e-9, "copy, 1e-7 off": 1e-7, "at the threshold": -1e-5,
           "beyond the threshold": -2e-5}.get(place, 0.0)
    if place == "off the model's nodes":
        ex.hold([ex.at(3.0, 0.0)], "u_x")  # a node of a longer ground, held apart
    elif place == "on a term's node":
        # A reference point at the top centre holding the edge's mean.
        point = ex.at(1.0, 1.0)
        ex.hold([point], "u_y", -0.01)
        ex.tie([(point, 1.0)] + [(ex.g[i, 2], -0.2) for i in range(5)], "u_y")
    elif place == "on a node of no term":
        ex.hold([ex.copy_of(ex.g[2, 1])], "u_x", 0.1)
    elif place in ("at the threshold", "beyond the threshold"):
        # Left of the left edge by the tolerance (exact in binary), or twice it.
        node = ex.copy_of(ex.g[0, 1], off)
        ex.hold([node], "u_x")
    else:
        right = [ex.copy_of(ex.g[4, j], off) for j in (1, 2)]
        ex.hold(right, "u_x", 0.1)
        if place == "copy, two relations":
            ex.tie([(right[1], 1.0), (right[0], -1.0)], "u_x")
    # Whatever their place, dirichlet on nodes that nothing else reads.
    ex.refusal = None if place == "on a term's node" else "nothing"
    return ex


def embedded_case(place):
    ex = Extra()
    plate(ex)
    if place == "off the model's nodes":
        # Inside the cell [1, 1.5] × [0.5, 1] at local (0.2, 0.4).
        point = ex.at(1.1, 0.7)
        ex.embed(point, {ex.g[2, 1]: 0.48, ex.g[3, 1]: 0.12, ex.g[3, 2]: 0.08, ex.g[2, 2]: 0.32})
    else:
        point = ex.copy_of(ex.g[2, 1])
        ex.copies.clear()
        ex.embed(point, {ex.g[2, 1]: 1.0})
    ex.push(point, 0.3, -1.0)
    return ex


def contact_case(place):
    ground = place in ("off the model's nodes", "on a term's node", "on a node of no term")
    ex = Extra(lower=not ground)
    ex.hold([ex.g[2, 2]], "u_x")
    for i in range(5):
        ex.push(ex.g[i, 2], 0.0, -0.01)
    bottom = [ex.g[i, 0] for i in range(5)]
    if place == "off the model's nodes":
        # A held ground whose nodes lie between the body's: each foot halfway.
        xs = [2.25 - 0.5 * k for k in range(6)]
        line = [ex.at(x, 0.0) for x in xs]
        ex.press(bottom, line, [{line[4 - i]: 0.5, line[5 - i]: 0.5} for i in range(5)])
    elif place in ("on a term's node", "on a node of no term"):
        # A held ground on the body's bottom nodes, longer than the body;
        # with the middle three in contact, its nodes under the corners lie
        # on nodes that no relation reading them reads.
        line = [ex.at(x, 0.0) for x in (3.0, 2.0, 1.5, 1.0, 0.5, 0.0, -1.0)]
        slaves = bottom if place == "on a term's node" else bottom[1:4]
        ex.press(slaves, line, [{line[5 - round(2 * s.position()[0])]: 1.0} for s in slaves])
    else:
        # The master drawn on a copy of the lower plate's top nodes.
        off = {"copy, 1e-9 off": 1e-9, "copy, 1e-7 off": 1e-7}.get(place, 0.0)
        if place == "copy, one relation":
            line = [ex.copy_of(ex.lo[3, 2], off), ex.copy_of(ex.lo[1, 2], off)]
            ex.press([ex.g[2, 0]], line, [{line[0]: 0.5, line[1]: 0.5}])
            ex.refusal = "master copy"
            return ex
        line = [ex.copy_of(ex.lo[i, 2], off) for i in range(4, -1, -1)]
        ex.press(bottom, line, [{line[4 - i]: 1.0} for i in range(5)])
        if place == "copy, two relations":
            ex.hold(line, "u_x")
            ex.hold(line, "u_y")
        ex.refusal = "master copy"
        return ex
    ex.hold(line, "u_x")
    ex.hold(line, "u_y")
    return ex


PLACES = ["off the model's nodes", "on a term's node", "on a node of no term", "copy, one relation",
          "copy, two relations", "copy, 1e-9 off", "copy, 1e-7 off"]
CASES = ([(mpc_case, p) for p in PLACES]
         + [(dirichlet_case, p) for p in PLACES + ["at the threshold", "beyond the threshold"]]
         + [(embedded_case, p) for p in PLACES[:2]]
         + [(contact_case, p) for p in PLACES])
HOLDS_NOTHING = re.compile(r"(\w+): relation \d+ of (\w+) \(position \d+ in the model, multiplier node \d+\).* read "
                           r"only unknowns that no sub-model assembles \('u_[xy]' at node (\d+): (?:node (\d+) of the "
                           r"model lies there|the model's nearest node is node (\d+), \S+ away)\), and no relation ties "
                           r"them to one that a sub-model assembles, so they hold nothing of the model — ")
MASTER_COPY = re.compile(r"(\w+): relation \d+ of Contact \(position \d+ in the model, multiplier node \d+\) reads "
                         r"'u_[xy]' at node (\d+) of its master, which no sub-model assembles and which lies in a cell "
                         r"of a body that no contact reads \(the cell of nodes [\d, ]+\) — the master is drawn on a "
                         r"copy of that body")


@pytest.mark.parametrize("build, place", CASES, ids=[f"{b.__name__[:-5]}-{p}" for b, p in CASES])
def test_extra_nodes_solve_as_their_kkt_system_or_are_refused_as_copies(build, place):
    """A node of the relations (no sub-model assembles it), by relation
    kind and by where it lies. When its relations reach an unknown that a
    sub-model assembles (a reference point tied to the edge, at a node it
    does not read too, a copy's node tied to the model, an embedded node, a
    held ground under the body or longer than it), it solves as the KKT
    system of the physics-only matrix and the relations written by hand, on
    every path. Relations that reach none (dirichlet on nodes nothing else
    reads, a copy's or not, at any distance) are refused, naming a node of
    theirs and the model's node nearest to it; a contact master lying in a
    body no contact reads is refused as drawn on a copy of it. Both at
    assembly and by both solvers that read a model."""
    ex = build(place)
    model = ex.model()
    load = ex.load(model)
    if ex.refusal:
        bare = r.stiffness(ex.phys, r.material_field(ex.phys, [("E", 1.0), ("nu", 0.3)]))
        bare.finalize()
        model_nodes = {n.id: n.position() for grid in ([ex.g] + ([ex.lo] if hasattr(ex, "lo") else []))
                       for n in grid.values()}
        for op, call in (("stiffness", lambda: r.stiffness(model, ex.materials(model))),
                         ("solve_eliminate", lambda: r.solve_eliminate(bare, model, load)),
                         ("solve_unilateral", lambda: r.solve_unilateral(bare, model, load))):
            with pytest.raises(RuntimeError) as e:
                call()
            if ex.refusal == "master copy":
                said = MASTER_COPY.match(str(e.value))
                assert said and said[1] == op, str(e.value)
                assert int(said[2]) in {n for n, _ in ex.copies}, str(e.value)
                continue
            said = HOLDS_NOTHING.match(str(e.value))
            assert said and said[1] == op and said[2] == "Dirichlet", str(e.value)
            x = np.array(ex.c.acquire(int(said[3])).position())
            nearest = min(model_nodes, key=lambda n: (np.linalg.norm(np.array(model_nodes[n]) - x), n))
            assert int(said[4] or said[5]) == nearest, str(e.value)
            assert (said[4] is not None) == (np.linalg.norm(np.array(model_nodes[nearest]) - x) == 0.0)
        return
    expected, pressed = ex.reference()
    # Every contact row of the reference presses (all active is then the
    # one-sided answer too).
    assert all(p < 0.0 for p in pressed)
    k = r.stiffness(model, ex.materials(model))
    k.finalize()
    answers = [("solve", lambda: r.solve(k, load)),
               ("solve_unilateral", lambda: r.solve_unilateral(k, model, load, cache=False))]
    if pressed:
        with pytest.raises(RuntimeError, match="^solve_eliminate: the relation at multiplier node \\d+ is one-sided"):
            r.solve_eliminate(k, model, load)
    else:
        answers.append(("solve_eliminate", lambda: r.solve_eliminate(k, model, load, cache=False)))
    for name, call in answers:
        u = call()
        got = [u.value(ex.c.acquire(n), v) for n, v in expected]
        np.testing.assert_allclose(got, list(expected.values()), rtol=1e-10, atol=1e-13, err_msg=name)


@pytest.mark.parametrize("physics", ["heat", "elasticity"])
@pytest.mark.parametrize("loaded", [True, False], ids=["loaded", "probe"])
def test_a_point_at_the_centroid_of_a_face_answers_as_off_the_body(physics, loaded):
    """A node that only relations read enters no equation by its position:
    a point tied to the mean of the top face of a 2 × 2 × 1 HEX8 block
    (loaded there, or a probe beside a load on a corner) answers the same at
    the face's centroid, where a node of the face lies, as off the body —
    it was refused there as a copy's node — and equals the face's mean."""

    def run(where):
        c = r.Coords(3)
        ids = {(i, j, k): c.add_node([i / 2, j / 2, float(k)]) for k in range(2) for j in range(3) for i in range(3)}
        m = r.Mesh(c, "HEX8")
        for j in range(2):
            for i in range(2):
                m[0].add_cell([ids[i, j, 0], ids[i + 1, j, 0], ids[i + 1, j + 1, 0], ids[i, j + 1, 0],
                               ids[i, j, 1], ids[i + 1, j, 1], ids[i + 1, j + 1, 1], ids[i, j + 1, 1]])
        if physics == "heat":
            ph, variables, forces, materials = r.heat_conduction(r.FiniteElementSpace(m)), ["T"], ["q"], [("k", 1.0)]
        else:
            ph = r.elasticity(r.FiniteElementSpace(m), "full_3d")
            variables, forces, materials = ["u_x", "u_y", "u_z"], ["f_x", "f_y", "f_z"], [("E", 1.0), ("nu", 0.3)]
        bottom = r.poi1_from_nodes([ids[i, j, 0] for j in range(3) for i in range(3)])
        top = [ids[i, j, 1] for j in range(3) for i in range(3)]
        model = ph
        for v in variables:
            model = model | r.dirichlet(ph, v, bottom, bottom.barycenter())
        point = c.add_node(where)
        for k, v in enumerate(variables):
            mult = r.poi1_from_nodes([c.add_node([9.0, 9.0, 9.0 + k])])
            model = model | r.mpc(ph, [(r.poi1_from_nodes([point]), v, 1.0)]
                                  + [(r.poi1_from_nodes([t]), v, -1.0 / 9) for t in top], mult)
        at = point if loaded else ids[2, 2, 1]
        f = r.NodeField(r.poi1_from_nodes([at]), forces)
        for k, name in enumerate(forces):
            f[0].set_value(at, name, [1.0, 0.5, -2.0][k])
        k = r.stiffness(model, r.material_field_per_sub_model(model, [materials] + [[]] * (len(model) - 1)))
        k.finalize()
        u = r.solve(k, f)
        return ([u.value(point, v) for v in variables],
                [np.mean([u.value(t, v) for t in top]) for v in variables],
                [u.value(n, v) for n in top for v in variables])

    on, mean_on, nodes_on = run([0.5, 0.5, 1.0])
    off, _, nodes_off = run([0.5, 0.5, 3.0])
    np.testing.assert_allclose(on, mean_on, rtol=1e-12, atol=1e-14)
    np.testing.assert_allclose(nodes_on, nodes_off, rtol=1e-12, atol=1e-14)
    np.testing.assert_allclose(on, off, rtol=1e-12, atol=1e-14)
