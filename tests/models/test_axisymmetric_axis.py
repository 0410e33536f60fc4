"""Axisymmetric cells with Gauss points on the axis (r = 0): the default TRI3
rule puts one at the mid-point of an edge along the axis, where the hoop
strain u_r/r was 0/0 and the stiffness came out NaN. There the hoop term
takes its limit ∂u_r/∂r (u_r vanishes on the axis), in every operator that
divides by r: the B matrix (stiffness, tangent), the internal forces, the
geometric stiffness, the strains and the divergence of a stress.

A solid cylinder (radius 1, height 2) meshed in TRI3 touching the axis,
held axially at its base and pulled by a uniform traction σ on its top,
has the uniform uniaxial state: u_z = ε·z and u_r = ε_r·r, with ε and
ε_r from the closed form of each law (elasticity, von Mises with linear
hardening below and past yield, Mazars damage in tension). It must come
out exactly, with the default rule, nothing held radially."""
import math

import numpy as np
import pytest

import _rororide as r
from _rororide import Coords, FiniteElementSpace, Mesh, NodeField, poi1_from_nodes

E, NU = 200.0, 0.3
SY, H = 1.0, 20.0
D0, AT, BT = 1e-4, 0.9, 5e3
RADIUS, HEIGHT, NX, NY = 1.0, 2.0, 4, 6


def cylinder():
    """TRI3 section [0, R] × [0, H], squares cut along alternating
    diagonals; every square of the first column has a triangle with an
    edge on the axis."""
    c = Coords.axisymmetric()
    g = {(i, j): c.add_node([RADIUS * i / NX, HEIGHT * j / NY]) for i in range(NX + 1) for j in range(NY + 1)}
    m = Mesh(c, "TRI3")
    for i in range(NX):
        for j in range(NY):
            a, b, cc, d = g[i, j], g[i + 1, j], g[i + 1, j + 1], g[i, j + 1]
            if (i + j) % 2 == 0:
                m[0].add_cell([a, b, cc]), m[0].add_cell([a, cc, d])
            else:
                m[0].add_cell([a, b, d]), m[0].add_cell([b, cc, d])
    return m, g


def top_traction(g, sigma):
    """Consistent nodal forces of a uniform axial traction on z = H:
    2π·σ·∫ N_a r dr over each top edge."""
    f = {}
    for i in range(NX):
        ra, rb = RADIUS * i / NX, RADIUS * (i + 1) / NX
        h = rb - ra
        for node, share in ((g[i, NY], h * (2 * ra + rb) / 6), (g[i + 1, NY], h * (ra + 2 * rb) / 6)):
            f[node] = f.get(node, 0.0) + 2 * math.pi * sigma * share
    field = NodeField(poi1_from_nodes(list(f)), ["f_y"])
    for node, v in f.items():
        field[0].set_value(node, "f_y", v)
    return field


def mazars_strain(sigma):
    """ε of the uniaxial tension σ = E·ε·(1 − D_t(ε)) on the rising branch,
    by bisection (D_t = 1 − ε_d0(1 − A_t)/ε − A_t·exp(−B_t(ε − ε_d0)))."""
    def stress(e):
        d = 0.0 if e <= D0 else 1 - D0 * (1 - AT) / e - AT * math.exp(-BT * (e - D0))
        return E * e * (1 - d)
    lo, hi = 0.0, 1.0 / BT + 1e-12  # the peak of the branch is at ε = 1/B_t
    assert stress(hi) > sigma
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        lo, hi = (mid, hi) if stress(mid) < sigma else (lo, mid)
    return 0.5 * (lo + hi)


def plastic_strains(sigma):
    """(ε_z, ε_r) of uniaxial stress σ, von Mises with R = H·p."""
    p = max(0.0, sigma - SY) / H
    return sigma / E + p, -NU * sigma / E - p / 2


LAWS = {
    "elasticity": (r.elasticity, [("E", E), ("nu", NU)], 1.0, (1.0 / E, -NU / E)),
    "plasticity, elastic": (r.plasticity_isotropic, [("E", E), ("nu", NU), ("sigma_y", SY), ("H", H)], 0.6,
                            plastic_strains(0.6)),
    "plasticity, yielded": (r.plasticity_isotropic, [("E", E), ("nu", NU), ("sigma_y", SY), ("H", H)], 1.5,
                            plastic_strains(1.5)),
    "damage": (r.mazars, [("E", E), ("nu", NU), ("eps_d0", D0), ("A_t", AT), ("B_t", BT), ("A_c", 1.2),
                          ("B_c", 1e3)], 0.023, (mazars_strain(0.023), -NU * mazars_strain(0.023))),
}


def solve_cylinder(ctor, materials, sigma):
    mesh, g = cylinder()
    fes = FiniteElementSpace(mesh)  # the default rule: edge mid-points
    body = ctor(fes, "axisymmetric")
    base = poi1_from_nodes([g[i, 0] for i in range(NX + 1)])
    model = body | r.dirichlet(body, "u_y", base, base.barycenter())
    mat = r.material_field(model, materials)
    holds = r.stiffness(model, mat).filter("constraint")
    load = top_traction(g, sigma)
    scale = math.sqrt(r.xtx(load))
    u = NodeField(mesh, ["u_x", "u_y"])
    # Newton with the consistent tangent (plasticity: a few iterations) or
    # the secant one (damage: linear convergence, about 95 iterations).
    for _ in range(200):
        strain = r.deformation(u.filter_components(["u_x", "u_y"]), fes)
        state = model.integrate_behavior(strain, mat)
        res = load - model.internal_forces(state, u, mat)
        if math.sqrt(r.xtx(res)) <= 1e-12 * scale:
            return fes, g, u, strain, state, model, mat
        k = r.tangent(model, mat, strain) | holds
        k.assemble()
        u = u + r.solve(k, res)
    raise AssertionError("no convergence")


def test_the_default_tri3_rule_puts_gauss_points_on_the_axis():
    mesh, _ = cylinder()
    fes = FiniteElementSpace(mesh)
    gp = r.interp_to_gauss(r.positions(mesh), fes)[0]
    radii = [gp.point_values(c, k)[0] for c in range(gp.cell_count()) for k in range(gp.gauss_count())]
    assert sum(x == 0.0 for x in radii) == NY  # one per triangle with an edge on the axis


@pytest.mark.parametrize("law", LAWS)
def test_a_solid_cylinder_touching_the_axis_stretches_uniformly(law):
    ctor, materials, sigma, (eps_z, eps_r) = LAWS[law]
    fes, g, u, strain, state, model, mat = solve_cylinder(ctor, materials, sigma)
    nodes = list(g.values())
    pos = np.array([n.position() for n in nodes])
    ur, uz = np.array(u.values(nodes, "u_x")), np.array(u.values(nodes, "u_y"))
    # Exact to the iterations' tolerance (the secant iterations of damage
    # stop at a residual of 1e-12, a few 1e-12 of the displacements).
    assert np.abs(ur - eps_r * pos[:, 0]).max() <= 1e-10 * abs(eps_z)
    assert np.abs(uz - eps_z * pos[:, 1]).max() <= 1e-10 * abs(eps_z) * HEIGHT
    # Every Gauss point, those on the axis included, holds the uniform
    # strain (the hoop one there as the limit ∂u_r/∂r) and stress.
    zs, zt = strain[0], state[0]
    for c in range(zs.cell_count()):
        for k in range(zs.gauss_count()):
            assert zs.value(c, k, "eps_zz") == pytest.approx(eps_r, rel=1e-10)
            assert zs.value(c, k, "eps_xx") == pytest.approx(eps_r, rel=1e-10)
            assert zs.value(c, k, "eps_yy") == pytest.approx(eps_z, rel=1e-10)
            assert zt.value(c, k, "sigma_yy") == pytest.approx(sigma, rel=1e-10)
            for comp in ("sigma_xx", "sigma_zz", "sigma_xy"):
                assert abs(zt.value(c, k, comp)) <= 1e-10 * sigma


def test_every_operator_that_divides_by_r_is_finite_on_the_axis():
    # The stiffness, the geometric stiffness, the internal forces and the
    # divergence of the stress, each with a point on the axis: finite, and
    # the internal forces of the uniform state equal K·u and the weak
    # divergence of its stress.
    ctor, materials, sigma, _ = LAWS["elasticity"]
    fes, g, u, strain, state, model, mat = solve_cylinder(ctor, materials, sigma)
    body = r.elasticity(fes, "axisymmetric")
    k = r.stiffness(body, mat)
    k.assemble()
    kg = r.geometric(body, mat, state)
    kg.assemble()
    for m in (k, kg):
        assert np.isfinite(np.array(m.dense())).all()
    nodes = list(g.values())
    fi = body.internal_forces(state, u, mat)
    div = r.divergence(state, "sigma")
    ku = k * u.filter_components(["u_x", "u_y"])
    for comp, dcomp in (("f_x", "div_sigma_x"), ("f_y", "div_sigma_y")):
        a = np.array(fi.values(nodes, comp))
        assert np.isfinite(a).all()
        assert np.abs(a - np.array(ku.values(nodes, comp))).max() <= 1e-12 * sigma
        assert np.abs(a - np.array(div.values(nodes, dcomp))).max() <= 1e-12 * sigma
