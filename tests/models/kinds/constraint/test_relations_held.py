"""Relations on unknowns that no sub-model assembles. `dirichlet` imposing
u_x = 0.1 on coincident nodes of `mesh.copy()` used to solve with the
model's own edge at u_x = 0, and an `mpc` whose tip came from the copy tied
nothing (tip -180.98, mid -57.80): such a relation is refused when the
model is assembled or solved, naming the relation, the node, the variable
and the model's node it lies on. A node that only relations read and that
they determine (a reference point tied to a face, a probe, the far nodes of
a held ground, an embedded node carrying a load) solves; one they leave
free is refused naming it (a ground nothing holds: "hold the ground")."""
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


@pytest.mark.parametrize("build, label, variable", [(copy_dirichlet, "Dirichlet", "u_x"), (copy_mpc, "Mpc", "u_y")])
def test_a_relation_on_nodes_of_a_copy_is_refused_at_assembly_and_at_solve(build, label, variable):
    p = Plate()
    held, relation = build(p)
    model = p.base | relation
    foreign = held.node(0, 0, 0).id
    own = p.mesh.nearest_node(held.node(0, 0, 0).position()).id
    message = re.escape(f"relation 0 of {label} (position 3 in the model, multiplier node ") + r"\d+" + re.escape(
        f") constrains '{variable}' at node {foreign}, which no sub-model assembles and which lies on node {own} of the "
        f"model — no relation reading it reads node {own}, so it is taken for a node of a copy of the mesh")
    with pytest.raises(RuntimeError, match="^stiffness: " + message):
        p.stiffness(model)
    # The solvers that read a model check it too, whatever matrix they get.
    k = p.stiffness(p.base)
    load = r.NodeField(r.poi1_from_nodes([p.g[4, 1]]), ["f_x", "f_y"])
    for name, call in (("solve_eliminate", lambda: r.solve_eliminate(k, model, load)),
                       ("solve_unilateral", lambda: r.solve_unilateral(k, model, load))):
        with pytest.raises(RuntimeError, match=f"^{name}: " + message):
            call()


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
    # A node held by dirichlet that nothing else reads: the far node of a
    # ground longer than the body. It keeps its value, the bar its own.
    far = b.at(20.0)
    p = r.poi1_from_nodes([far])
    return [r.dirichlet(b.heat, "T", p, p.barycenter())], [b.n[4]], {b.n[4]: 4.0, far: 0.0}


def embedded_load(b):
    # A node at x = 3.25 carrying the source alone: it hands it to nodes 3
    # and 4 by its weights 0.75 and 0.25 (T3 = 3, T4 = 3.25).
    e = b.at(3.25)
    return ([r.embedded(b.heat, r.poi1_from_nodes([e]), b.mesh, ["T"])], [e],
            {b.n[3]: 3.0, b.n[4]: 3.25, e: 0.75 * 3.0 + 0.25 * 3.25})


def dirichlet_on_copy(b):
    p = r.poi1_from_nodes([b.of_copy(4)])
    return [r.dirichlet(b.heat, "T", p, p.barycenter())], [b.n[4]], ("copy", b.of_copy(4), b.n[4])


def mpc_on_copy(b):
    return [b.tie([(b.of_copy(4), 1.0), (b.n[2], -1.0)])], [b.n[4]], ("copy", b.of_copy(4), b.n[4])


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
    body, an embedded node carrying a load) and solves exactly on every
    path; one that lies on a node of the model and that one relation alone
    reads is a copy's node, refused naming both nodes at assembly and by
    both solvers that read a model; one the relations leave free is
    refused naming it."""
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
    if kind == "copy":
        said = (f"constrains 'T' at node {node.id}, which no sub-model assembles and which lies on node {own.id} of "
                f"the model — no relation reading it reads node {own.id}, so it is taken for a node of a copy of the "
                f"mesh, which holds nothing of the model: take node {own.id} from")
    else:
        said = (f"constrains 'T' at node {node.id}, which no sub-model assembles and the relations do not "
                "determine")
    with pytest.raises(RuntimeError, match=r"^stiffness: relation 0 of \w+ \(position 2 in the model, multiplier "
                                           r"node \d+\) " + re.escape(said)):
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
