"""Residuals formed by field arithmetic, external − internal, where the
operands live on different supports (loads on a boundary or on a POI1
mesh, internal forces on a body of two sub-meshes, reactions on the
constrained nodes): a node field has one value per (node, component), so
the residual holds each node's total. Each Newton iteration is checked
against a closed form or a numpy solve of the same equations.

These used to give wrong numbers without a word: a read took a node's
first zone, so the other operand's share was lost (a heat step gave
0 3 6 … instead of the line, a radiating slab ran away, a loaded bar read
0.5 instead of 0 at its end)."""
import math

import numpy as np
import pytest

import _rororide as r
from _rororide import Coords, ElementField, FiniteElementSpace, Mesh, NodeField, poi1_from_nodes

SIGMA = 5.670374419e-8


def strip(nx, length=2.0, height=1.0):
    """A row of nx QUA4 cells over [0, length] × [0, height], split into two
    sub-meshes that share the nodes of the middle line."""
    c = Coords(2)
    ids = {(i, j): c.add_node([length * i / nx, height * j]) for j in range(2) for i in range(nx + 1)}
    a, b = Mesh(c, "QUA4"), Mesh(c, "QUA4")
    for i in range(nx):
        (a if i < nx // 2 else b)[0].add_cell([ids[i, 0], ids[i + 1, 0], ids[i + 1, 1], ids[i, 1]])
    mesh = a | b
    assert len(mesh) == 2
    return c, ids, mesh


def edge(c, n0, n1):
    m = Mesh(c, "SEG2")
    m[0].add_cell([n0, n1])
    return m


def field_on(nodes, names, rule):
    """One zone over the nodes, names set by rule(position)."""
    f = NodeField(poi1_from_nodes(nodes), names)
    for n in nodes:
        for name, v in zip(names, rule(n.position())):
            f[0].set_value(n, name, float(v))
    return f


def values(field, nodes, name):
    return np.array(field.values(nodes, name))


# ---- heat: film and radiation ------------------------------------------------------------

class Slab:
    """Heat through a strip of two sub-meshes: a flux q0 enters at x = 0,
    the face x = L loses heat through a film h to t_inf and, optionally, by
    radiation (emissivity eps) to t_inf. Steady state: T is linear in x,
    T(x) = Ts + q0 (L − x) / k, Ts solving q0 = h (Ts − t_inf) + σ eps
    (Ts⁴ − t_inf⁴)."""
    L, K, H, T_INF = 2.0, 40.0, 10.0, 300.0

    def __init__(self, q0, eps=None, nx=4):
        c, self.ids, mesh = strip(nx, self.L)
        self.nodes = list(self.ids.values())
        self.q0, self.eps = q0, eps
        self.fes = FiniteElementSpace(mesh)
        self.face_fes = FiniteElementSpace(edge(c, self.ids[nx, 0], self.ids[nx, 1]))
        cond = r.heat_conduction(self.fes)
        film = r.boundary_transfer(self.face_fes, cond, [("T", "q")])
        heat = r.flux(FiniteElementSpace(edge(c, self.ids[0, 1], self.ids[0, 0])), cond, "q")
        self.linear = cond | film | heat
        self.glow = r.radiation(self.face_fes, cond) if eps else None
        self.model = self.linear | self.glow if eps else self.linear
        self.mat = self.model.material_field([("k", self.K), ("h_T", self.H), ("a_ext_T", self.T_INF),
                                              ("phi_q", q0)] + ([("emis", eps), ("T_inf", self.T_INF)] if eps else []))

    def surface_temperature(self):
        """Ts by Newton on the scalar balance (a reference independent of the
        finite elements)."""
        ts = self.T_INF + self.q0 / self.H
        for _ in range(60):
            g = self.H * (ts - self.T_INF) + SIGMA * (self.eps or 0.0) * (ts ** 4 - self.T_INF ** 4) - self.q0
            dg = self.H + 4 * SIGMA * (self.eps or 0.0) * ts ** 3
            ts -= g / dg
        return ts

    def exact(self):
        ts = self.surface_temperature()
        return np.array([ts + self.q0 * (self.L - n.position()[0]) / self.K for n in self.nodes])

    def residual(self, t):
        state = self.model.integrate_behavior(r.gradient(t, self.fes) | r.interp_to_gauss(t, self.face_fes), self.mat)
        return r.external_forces(self.model, self.mat) - r.internal_forces(self.model, state, t, self.mat)

    def jacobian(self, t):
        k = r.stiffness(self.linear, self.mat)
        if self.glow:
            k = k + r.tangent(self.glow, self.mat, r.interp_to_gauss(t, self.face_fes))
        k.assemble()
        return k


def test_one_newton_step_of_heat_with_a_film_lands_on_the_line():
    slab = Slab(q0=3000.0)
    t0 = field_on(slab.nodes, ["T"], lambda p: [280.0 + 7.0 * p[0] ** 2 - 3.0 * p[1]])
    res = slab.residual(t0)
    assert res.check() is None
    t1 = t0 + r.solve(slab.jacobian(t0), res)
    np.testing.assert_allclose(values(t1, slab.nodes, "T"), slab.exact(), rtol=1e-13)
    # At the answer the residual vanishes at every node, the interface and
    # the loaded edges included, and so does its norm.
    after = slab.residual(t1)
    assert np.abs(values(after, slab.nodes, "q")).max() < 1e-9 * slab.q0
    assert math.sqrt(r.xtx(after)) < 1e-9 * slab.q0


def test_newton_on_a_radiating_slab_converges_quadratically_to_the_balance():
    slab = Slab(q0=11230.0, eps=0.8)
    ts = slab.surface_temperature()
    assert 640.0 < ts < 660.0
    t = field_on(slab.nodes, ["T"], lambda p: [slab.T_INF])
    norms = []
    for _ in range(12):
        res = slab.residual(t)
        norms.append(math.sqrt(r.xtx(res)))
        if norms[-1] < 1e-10 * slab.q0:
            break
        t = t + r.solve(slab.jacobian(t), res)
    np.testing.assert_allclose(values(t, slab.nodes, "T"), slab.exact(), rtol=1e-12)
    assert len(norms) <= 8, norms
    # Quadratic: once close, each residual is about the square of the last
    # one (scaled by the load); a linear rate would give a ratio near 1.
    close = [(a, b) for a, b in zip(norms, norms[1:]) if a < 1e-2 * slab.q0 and b > 1e-12 * slab.q0]
    assert close, norms
    for a, b in close:
        assert b / slab.q0 < 10.0 * (a / slab.q0) ** 2, norms


# ---- solids: a POI1 load, a plastic step, the union with constraint loads -----------------

def held_bar(law, nx=4, **material):
    """A bar of two sub-meshes over [0, 2] × [0, 1], u_x held at x = 0 and
    u_y at the origin."""
    c, ids, mesh = strip(nx)
    fes = FiniteElementSpace(mesh)
    body = law(fes, "plane_stress")
    left = poi1_from_nodes([ids[0, 0], ids[0, 1]])
    pin = poi1_from_nodes([ids[0, 0]])
    hold_x = r.dirichlet(body, "u_x", left, left.barycenter())
    hold_y = r.dirichlet(body, "u_y", pin, pin.barycenter())
    model = body | hold_x | hold_y
    mat = r.material_field(model, list(material.items()))
    rhs = hold_x.constraint_rhs([(ids[0, 0], 0.0), (ids[0, 1], 0.0)]) | hold_y.constraint_rhs([(ids[0, 0], 0.0)])
    return ids, fes, body, model, mat, rhs, hold_x | hold_y


def end_load(ids, nx, total):
    return field_on([ids[nx, 0], ids[nx, 1]], ["f_x"], lambda p: [total / 2])


def test_one_newton_step_of_an_elastic_bar_with_a_poi1_load():
    ids, fes, body, model, mat, rhs, _ = held_bar(r.elasticity, E=10.0, nu=0.0)
    nodes = list(ids.values())
    load = end_load(ids, 4, 1.0) | rhs
    u0 = field_on(nodes, ["u_x", "u_y"], lambda p: [0.1 * p[0] * p[1] + 0.3, 0.05 * p[0]])
    k = r.stiffness(model, mat)

    def residual(u):
        state = model.integrate_behavior(r.deformation(u.filter_components(["u_x", "u_y"]), fes), mat)
        return load - model.internal_forces(state, u, mat)
    # The residual against numpy: load − K·x0 over K's own rows, x0 the guess
    # with no multiplier.
    res = residual(u0)
    node = {n.id: n for n in nodes}
    for zone in rhs:  # the multiplier nodes
        points = zone.support_submesh()
        node.update((points[row][0].id, points[row][0]) for row in range(zone.node_count()))

    def at(field, i, v):  # 0 where the field has no value
        try:
            return field.value(node[i], v)
        except RuntimeError:
            return 0.0
    x0 = np.array([at(u0, i, v) for i, v in k.col_dofs()])
    kd = np.array(k.dense()).reshape(k.n_rows(), k.n_cols())
    want = np.array([at(load, i, v) for i, v in k.row_dofs()]) - kd @ x0
    got = np.array([at(res, i, v) for i, v in k.row_dofs()])
    np.testing.assert_allclose(got, want, atol=1e-13)
    u1 = u0 + r.solve(k, res)
    # u_x = P x / (E A), no lateral strain with nu = 0.
    np.testing.assert_allclose(values(u1, nodes, "u_x"), [0.1 * n.position()[0] for n in nodes], atol=1e-14)
    np.testing.assert_allclose(values(u1, nodes, "u_y"), 0.0, atol=1e-14)
    after = residual(u1)
    assert np.abs(values(after, nodes, "f_x")).max() < 1e-14  # 0 at the loaded end too


def test_a_plastic_step_on_two_sub_meshes_reaches_the_hardening_law():
    E, SY, HARD, P = 200.0, 1.0, 20.0, 1.5
    ids, fes, body, model, mat, rhs, holds = held_bar(r.plasticity_isotropic, E=E, nu=0.3, sigma_y=SY, H=HARD)
    nodes = list(ids.values())
    load = end_load(ids, 4, P) | rhs  # sigma_xx = P over a unit section
    constraint_k = r.stiffness(holds, mat)
    u = NodeField(poi1_from_nodes(nodes), ["u_x", "u_y"])
    norms = []
    for _ in range(20):
        strain = r.deformation(u.filter_components(["u_x", "u_y"]), fes)
        state = model.integrate_behavior(strain, mat)
        res = load - model.internal_forces(state, u, mat)
        norms.append(math.sqrt(r.xtx(res)))
        if norms[-1] < 1e-12 * P:
            break
        k = r.tangent(model, mat, strain) | constraint_k
        k.assemble()
        u = u + r.solve(k, res)
    else:
        raise AssertionError(norms)
    # Uniaxial stress P beyond yield: p = (P − sigma_y) / H, eps_xx = P / E + p.
    p = (P - SY) / HARD
    np.testing.assert_allclose(values(u, nodes, "u_x"), [(P / E + p) * n.position()[0] for n in nodes],
                               rtol=1e-8, atol=1e-14)
    assert len(norms) <= 8, norms
    for zone in state:
        for cell in range(zone.cell_count()):
            for g in range(zone.gauss_count()):
                assert zone.value(cell, g, "p") == pytest.approx(p, rel=1e-8)
                assert zone.value(cell, g, "sigma_xx") == pytest.approx(P, rel=1e-10)


@pytest.mark.parametrize("physics", ["heat", "elasticity"])
def test_internal_forces_of_two_sub_meshes_unite_with_constraint_loads(physics):
    """f_int is coherent (one value per node), so it unites with the
    constraints' right-hand sides, and the union solves: a prescribed
    uniform k·grad T or stress s in a bar held at x = 0 gives T = s x / k or
    u_x = s x / E."""
    c, ids, mesh = strip(4)
    nodes = list(ids.values())
    fes = FiniteElementSpace(mesh)
    left = poi1_from_nodes([ids[0, 0], ids[0, 1]])
    s = 0.75
    if physics == "heat":
        body = r.heat_conduction(fes)
        hold = r.dirichlet(body, "T", left, left.barycenter())
        model, mat = body | hold, r.material_field(body | hold, [("k", 2.0)])
        state = ElementField(fes, ["flux_x", "flux_y"])
        for zone in state:
            zone.set_uniform("flux_x", s)
        f_int = body.internal_forces(state, NodeField(mesh, ["T"]), mat)
        rhs = hold.constraint_rhs([(n, 0.0) for n in (ids[0, 0], ids[0, 1])])
        name, want = "T", [s * n.position()[0] / 2.0 for n in nodes]
    else:
        body = r.elasticity(fes, "plane_stress")
        pin = poi1_from_nodes([ids[0, 0]])
        hold_x, hold_y = r.dirichlet(body, "u_x", left, left.barycenter()), r.dirichlet(body, "u_y", pin, pin.barycenter())
        model = body | hold_x | hold_y
        mat = r.material_field(model, [("E", 3.0), ("nu", 0.0)])
        state = ElementField(fes, ["sigma_xx", "sigma_yy", "sigma_xy"])
        for zone in state:
            zone.set_uniform("sigma_xx", s)
        f_int = body.internal_forces(state, NodeField(mesh, ["u_x", "u_y"]), mat)
        rhs = hold_x.constraint_rhs([(n, 0.0) for n in (ids[0, 0], ids[0, 1])]) \
            | hold_y.constraint_rhs([(ids[0, 0], 0.0)])
        name, want = "u_x", [s * n.position()[0] / 3.0 for n in nodes]
    assert len(f_int) == 2 and f_int.check() is None
    sol = r.solve(r.stiffness(model, mat), f_int | rhs)
    np.testing.assert_allclose(values(sol, nodes, name), want, atol=1e-14)
