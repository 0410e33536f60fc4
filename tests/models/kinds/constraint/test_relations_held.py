"""Relations on unknowns that nothing else sees. `dirichlet` imposing
u_x = 0.1 on coincident nodes of `mesh.copy()` used to solve with the
model's own edge at u_x = 0, and an `mpc` whose tip came from the copy tied
nothing (tip -180.98, mid -57.80). Such a relation is refused when the
model is assembled or solved, naming the relation, the node and the
variable; an unknown that two relations use (a rigid foundation held by
`dirichlet` and touched by `contact`) stays admitted."""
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
    message = re.escape(f"relation 0 of {label} (position 3 in the model, multiplier node ") + r"\d+" + re.escape(
        f") constrains '{variable}' at node {foreign}, which no sub-model assembles and no other relation uses — ")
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

    def __init__(self, held):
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
        self.k = r.stiffness(model, r.material_field_per_sub_model(model, lists))
        self.k.finalize()
        self.load = r.NodeField(r.poi1_from_nodes([g[1, 1]]), ["f_x", "f_y"])
        self.load[0].set_value(g[1, 1], "f_y", -1.0)


def test_a_rigid_foundation_held_by_dirichlet_and_used_by_contact_solves():
    # The body pressed on a held ground: its bottom rests at u_y = 0, the
    # loaded top node moves down.
    s = Ground(held=True)
    u = r.solve_unilateral(s.k, s.model, s.load)
    np.testing.assert_allclose(u.values([s.g[0, 0], s.g[1, 0], s.g[2, 0]], "u_y"), [0.0, 0.0, 0.0], atol=1e-12)
    np.testing.assert_allclose(u.values(s.ground_nodes, "u_y"), [0.0, 0.0], atol=1e-15)
    assert u.value(s.g[1, 1], "u_y") < -0.1


def test_a_ground_nothing_holds_is_named_by_one_of_its_own_nodes():
    # It used to name node 0 of the body (held) as 'NodeId(0)'.
    s = Ground(held=False)
    with pytest.raises(RuntimeError) as e:
        r.solve_unilateral(s.k, s.model, s.load)
    named = re.search(r"at \(node (\d+), 'u_[xy]'\)", str(e.value))
    assert str(e.value).startswith("solve_unilateral: LU failed (matrix is singular"), str(e.value)
    assert named and int(named.group(1)) in [n.id for n in s.ground_nodes], str(e.value)
    assert "NodeId" not in str(e.value)
