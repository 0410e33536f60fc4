"""Unknowns that only relations read must be determined by them: a relation
fixes one by a coefficient above round-off (larger in size than 1e-12
times the relation's largest), and the relations must read the unknowns
of one node along as many independent directions. A contact ground that
nothing holds is read along its normal alone: level, it was refused
asking to hold the ground; tilted by 0.1 (its normal then has a component
on both axes) it passed and the solve met a zero pivot at a ground node
("the structure may not be supported"). A coefficient of 1e-13 was
refused for lacking "a coefficient that is not zero"."""
import re

import numpy as np
import pytest

import _rororide as r


class Block:
    """A 4 × 2 QUA4 block on [0, 1] × [0.3, 0.8] (plane stress, E = 1,
    ν = 0.3) held in x at its top left node, over a ground segment of
    two nodes of its own through (−1, −slope) and (2, 2·slope) (in 3-D a
    2 × 2 × 1 HEX8 block over one triangle in z = slope·(x + y/2): nine
    relations for its nine unknowns), pressed down on its top."""

    def __init__(self, dim, slope, held):
        c = self.c = r.Coords(dim)
        if dim == 2:
            ids = {(i, j): c.add_node([i / 4, 0.3 + 0.5 * j / 2]) for j in range(3) for i in range(5)}
            body = r.Mesh(c, "QUA4")
            for j in range(2):
                for i in range(4):
                    body[0].add_cell([ids[i, j], ids[i + 1, j], ids[i + 1, j + 1], ids[i, j + 1]])
            bottom = [ids[i, 0] for i in range(5)]
            self.top = [ids[i, 2] for i in range(5)]
            pins = [[ids[0, 2]]]
            self.ground = [c.add_node([2.0, 2.0 * slope]), c.add_node([-1.0, -slope])]
            master = r.Mesh(c, "SEG2")
            variables = ["u_x", "u_y"]
        else:
            ids = {(i, j, k): c.add_node([i / 2, j / 2, 0.3 + 0.5 * k]) for k in range(2) for j in range(3)
                   for i in range(3)}
            body = r.Mesh(c, "HEX8")
            for j in range(2):
                for i in range(2):
                    n = lambda a, b, k: ids[i + a, j + b, k]
                    body[0].add_cell([n(0, 0, 0), n(1, 0, 0), n(1, 1, 0), n(0, 1, 0),
                                      n(0, 0, 1), n(1, 0, 1), n(1, 1, 1), n(0, 1, 1)])
            bottom = [ids[i, j, 0] for j in range(3) for i in range(3)]
            self.top = [ids[i, j, 1] for j in range(3) for i in range(3)]
            # u_y held at a second node too: the turn about the vertical.
            pins = [[ids[0, 0, 1]], [ids[0, 0, 1], ids[2, 0, 1]]]
            self.ground = [c.add_node([x, y, slope * (x + 0.5 * y)]) for x, y in ((-1, -1), (3, -1), (-1, 3))]
            master = r.Mesh(c, "TRI3")
            variables = ["u_x", "u_y", "u_z"]
        master[0].add_cell(self.ground)
        self.vertical = variables[-1]
        self.phys = r.elasticity(r.FiniteElementSpace(body), "plane_stress" if dim == 2 else "full_3d")
        self.contact = r.contact(self.phys, r.poi1_from_nodes(bottom), master, variables)
        model = self.phys | self.contact
        for v, pin in zip(variables[:-1], pins):
            p = r.poi1_from_nodes(pin)
            model = model | r.dirichlet(self.phys, v, p, p.barycenter())
        if held:
            g = r.poi1_from_nodes(self.ground)
            for v in variables:
                model = model | r.dirichlet(self.phys, v, g, g.barycenter())
        self.model = model
        self.bottom = bottom

    def stiffness(self):
        return r.stiffness(self.model, r.material_field(self.model, [("E", 1.0), ("nu", 0.3)]))


@pytest.mark.parametrize("dim, slope", [(2, 0.0), (2, 0.1), (2, -0.3), (3, 0.0), (3, 0.1)])
def test_a_ground_that_only_contact_reads_is_told_to_hold_whatever_its_tilt(dim, slope):
    free = Block(dim, slope, held=False)
    with pytest.raises(RuntimeError) as e:
        free.stiffness()
    text = str(e.value)
    named = re.search(r"^stiffness: relation \d+ of Contact \(position 1 in the model, multiplier node \d+\) "
                      r"constrains 'u_[xyz]' at node (\d+), which no sub-model assembles and the relations do not "
                      r"determine — .* hold the ground \(dirichlet on the master's nodes", text)
    assert named and int(named.group(1)) in [n.id for n in free.ground], text
    # Held, the same ground carries the block: no bottom node passes
    # through it, and the contact forces balance the load along the
    # vertical (the pins hold only the horizontal directions).
    held = Block(dim, slope, held=True)
    k = held.stiffness()
    load = r.NodeField(r.poi1_from_nodes(held.top), [f"f_{v[-1]}" for v in ("u_x", "u_y", "u_z")[:dim]])
    for t in held.top:
        load[0].set_value(t, f"f_{held.vertical[-1]}", -0.01)
    u = r.solve_unilateral(k, held.model, load | held.contact.contact_gaps())
    normal = np.array([-slope, 1.0] if dim == 2 else [-slope, -0.5 * slope, 1.0])
    normal /= np.linalg.norm(normal)
    for n in held.bottom:
        x = np.array(n.position()) + np.array([u.value(n, v) for v in ("u_x", "u_y", "u_z")[:dim]])
        ground0 = np.array(held.ground[0].position())
        assert (x - ground0) @ normal > -1e-12
    mult = held.contact.multiplier_mesh()
    lam = u.values([mult.node(0, i, 0) for i in range(len(held.bottom))], "lambda_contact")
    assert -np.sum(lam) * normal[-1] == pytest.approx(0.01 * len(held.top), rel=1e-9)


class Strip:
    """A 2 × 1 QUA4 strip clamped at its left edge, its right edge pulled
    up by f (heat-free plane stress, E = 1, ν = 0.3), and a reference node
    R off the body that only relations read."""

    def __init__(self):
        c = self.c = r.Coords(2)
        self.g = {(i, j): c.add_node([float(i), float(j)]) for j in range(2) for i in range(3)}
        m = r.Mesh(c, "QUA4")
        for i in range(2):
            m[0].add_cell([self.g[i, 0], self.g[i + 1, 0], self.g[i + 1, 1], self.g[i, 1]])
        self.phys = r.elasticity(r.FiniteElementSpace(m), "plane_stress")
        left = r.poi1_from_nodes([self.g[0, 0], self.g[0, 1]])
        self.base = (self.phys | r.dirichlet(self.phys, "u_x", left, left.barycenter())
                     | r.dirichlet(self.phys, "u_y", left, left.barycenter()))
        self.ref = r.poi1_from_nodes([c.add_node([3.0, 0.5])])

    def tie(self, terms):
        """mpc Σ a·u(node) = 0 over (mesh, variable, a) terms."""
        return r.mpc(self.phys, terms, r.poi1_from_nodes([self.c.add_node([5.0, 5.0])]))


@pytest.mark.parametrize("coefficient, refused", [(1e-13, True), (1e-12, True), (1e-11, False), (1.0, False)])
def test_a_coefficient_within_round_off_fixes_nothing_and_the_refusal_states_the_bound(coefficient, refused):
    s = Strip()
    tip = r.poi1_from_nodes([s.g[2, 1]])
    model = s.base | s.tie([(s.ref, "u_y", coefficient), (tip, "u_y", -1.0)])
    material = r.material_field(model, [("E", 1.0), ("nu", 0.3)])
    if not refused:
        # Admitted: the relation can fix R (u_y(R) = u_y(tip) / coefficient).
        r.stiffness(model, material)
        return
    with pytest.raises(RuntimeError, match="^" + re.escape(
            f"stiffness: relation 0 of Mpc (position 3 in the model, multiplier node ") + r"\d+" + re.escape(
            f") constrains 'u_y' at node {s.ref.node(0, 0, 0).id}, which no sub-model assembles and the relations do "
            "not determine (each relation fixes at most one such unknown, by a coefficient above round-off — larger "
            "in size than 1e-12 times the relation's largest coefficient —")):
        r.stiffness(model, material)


@pytest.mark.parametrize("second", [(1.0, -1.0), (2.0, 2.0)])
def test_relations_must_read_the_unknowns_of_a_node_along_independent_directions(second):
    """u_x(R) + u_y(R) = u_y(A) and a·u_x(R) + b·u_y(R) = u_y(B): with
    (a, b) = (1, −1) R is determined, u_x(R) = (u_y(A) + u_y(B))/2 and
    u_y(R) = (u_y(A) − u_y(B))/2; with (2, 2) both relations read R along
    one direction (each unknown still has a relation with a coefficient on
    it), R is free along the other and the model is refused at assembly."""
    s = Strip()
    a_node, b_node = s.g[1, 1], s.g[2, 1]
    a, b = r.poi1_from_nodes([a_node]), r.poi1_from_nodes([b_node])
    model = (s.base | s.tie([(s.ref, "u_x", 1.0), (s.ref, "u_y", 1.0), (a, "u_y", -1.0)])
             | s.tie([(s.ref, "u_x", second[0]), (s.ref, "u_y", second[1]), (b, "u_y", -1.0)]))
    material = r.material_field(model, [("E", 1.0), ("nu", 0.3)])
    if second == (2.0, 2.0):
        with pytest.raises(RuntimeError, match=re.escape(
                f"at node {s.ref.node(0, 0, 0).id}, which no sub-model assembles and the relations do not determine")):
            r.stiffness(model, material)
        return
    k = r.stiffness(model, material)
    load = r.NodeField(r.poi1_from_nodes([b_node]), ["f_x", "f_y"])
    load[0].set_value(b_node, "f_y", 0.01)
    u = r.solve(k, load)
    ya, yb = u.value(a_node, "u_y"), u.value(b_node, "u_y")
    assert yb > 0.0
    ref = s.ref.node(0, 0, 0)
    assert u.value(ref, "u_x") == pytest.approx(0.5 * (ya + yb), rel=1e-12)
    assert u.value(ref, "u_y") == pytest.approx(0.5 * (ya - yb), rel=1e-12)
