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


# ---------------------------------------------------------------------------
# A hoop stress on the axis. The TRI3 edge-midpoint rule weighs its point on
# the axis 2πr|J|w = 0, which dropped the finite hoop term N_a·σθθ of the
# nodes on the axis: with σθθ ≠ 0 their internal forces were π/6 where the
# exact ones are 0, and a cylinder under pressure came out 25 % wrong,
# converging as O(h). Every law, both rules, and `divergence` must now give
# the exact integrals of a uniform state, and the solutions must converge as
# O(h²) to the closed forms of a cylinder, a disc and a sphere.

ALL_LAWS = {
    "elasticity": [("E", E), ("nu", NU)],
    "plasticity_isotropic": [("E", E), ("nu", NU), ("sigma_y", SY), ("H", H)],
    "plasticity_perfect": [("E", E), ("nu", NU), ("sigma_y", SY)],
    "drucker_prager": [("E", E), ("nu", NU), ("friction", 0.2), ("k", 1.0), ("psi", 0.1)],
    "ottosen": [("E", E), ("nu", NU), ("a", 1.2759), ("b", 3.1962), ("k_1", 11.7365), ("k_2", 0.9801),
                ("sigma_c", 1.0)],
    "gurson": [("E", E), ("nu", NU), ("sigma_y", 1.0), ("q_1", 1.5), ("q_2", 1.0), ("q_3", 2.25), ("f_0", 0.02),
               ("f_c", 0.15), ("f_f", 0.25)],
    "creep_norton": [("E", E), ("nu", NU), ("K", 1.0), ("n", 3.0)],
    "creep_blackburn": [("E", E), ("nu", NU), ("A_1", 0.01), ("alpha_1", 1.0), ("r_1", 2.0), ("B_s", 0.001),
                        ("beta_s", 1.0)],
    "creep_lemaitre": [("E", E), ("nu", NU), ("K", 1.0), ("N", 3.0), ("M", 0.5)],
    "viscoplasticity_chaboche": [("E", E), ("nu", NU), ("k", 0.5), ("K", 1.0), ("n", 3.0), ("C_1", 50.0),
                                 ("gamma_1", 10.0), ("b", 5.0), ("Q", 0.5)],
    "viscoplasticity_lemaitre_chaboche": [("E", E), ("nu", NU), ("k", 0.5), ("K", 1.0), ("n", 3.0), ("C_1", 50.0),
                                          ("gamma_1", 10.0), ("b", 5.0), ("Q", 0.5), ("S", 0.01), ("s", 1.0),
                                          ("D_c", 0.3)],
    "mazars": [("E", E), ("nu", NU), ("eps_d0", D0), ("A_t", AT), ("B_t", BT), ("A_c", 1.2), ("B_c", 1e3)],
    "damage_tc": [("E", E), ("nu", NU), ("f_t", 3.0), ("f_c", 30.0), ("A_t", 0.8), ("A_c", 0.6)],
    # First axis along z, the other two (r and the hoop) alike: a uniform
    # state with σrr = σθθ, as equilibrium on the axis needs.
    "damage_sic_sic": [("E", E), ("nu", NU), ("eps_0_1", 1e-4), ("eps_c_1", 1e-3), ("d_max_1", 0.5),
                       ("eps_0_2", 1e-4), ("eps_c_2", 1e-3), ("d_max_2", 0.3), ("eps_0_3", 1e-4),
                       ("eps_c_3", 1e-3), ("d_max_3", 0.3), ("V1X", 0.0), ("V1Y", 1.0)],
}
RULES = [None, "REDUCED"]
# A uniform state with a hoop strain: u_r = A·r, u_z = B·z + C. Past yield,
# creep and damage onset for every law above in one step from rest.
A_R, B_Z, C_Z = 0.006, -0.003, 0.3


def irregular_section(nr=4, nz=5, seed=3):
    """TRI3 section [0, R] × [0, H], alternating diagonals, interior nodes
    moved at random (nodes on the axis along it only): every square of the
    first column has a triangle with an edge on the axis."""
    rng = np.random.default_rng(seed)
    c = Coords.axisymmetric()
    g = {}
    for i in range(nr + 1):
        for j in range(nz + 1):
            x, y = RADIUS * i / nr, HEIGHT * j / nz
            if 0 < j < nz:
                y += rng.uniform(-0.25, 0.25) * HEIGHT / nz
                if 0 < i < nr:
                    x += rng.uniform(-0.25, 0.25) * RADIUS / nr
            g[i, j] = c.add_node([x, y])
    m = Mesh(c, "TRI3")
    for i in range(nr):
        for j in range(nz):
            a, b, cc, d = g[i, j], g[i + 1, j], g[i + 1, j + 1], g[i, j + 1]
            if (i + j) % 2 == 0:
                m[0].add_cell([a, b, cc]), m[0].add_cell([a, cc, d])
            else:
                m[0].add_cell([a, b, d]), m[0].add_cell([b, cc, d])
    outer = {n for (i, j), n in g.items() if i == nr or j in (0, nz)}
    return m, g, outer


def linear_field(mesh, nodes, a, b, c, d=0.0):
    u = NodeField(mesh, ["u_x", "u_y"])
    for n in nodes:
        x, y = n.position()
        u[0].set_value(n, "u_x", a * x)
        u[0].set_value(n, "u_y", b * y + c + d * x)
    return u


@pytest.mark.parametrize("rule", RULES, ids=["GAUSS", "REDUCED"])
@pytest.mark.parametrize("law", ALL_LAWS)
def test_a_uniform_hoop_state_is_exact_on_the_axis_for_every_law(law, rule):
    mesh, g, outer = irregular_section()
    fes = FiniteElementSpace(mesh, None, rule)
    body = getattr(r, law)(fes, "axisymmetric")
    mat = r.material_field(body, ALL_LAWS[law])
    nodes = list(g.values())
    u = linear_field(mesh, nodes, A_R, B_Z, C_Z)
    strain = r.deformation(u, fes)
    state = body.integrate_behavior(strain, mat, dt=1.0)
    zs, zt = strain[0], state[0]
    # The strains are exact at every Gauss point (on the axis the hoop one
    # is the limit ∂u_r/∂r), so the state is the same at every point.
    stress = ["sigma_xx", "sigma_yy", "sigma_zz", "sigma_xy"]
    ref = [zt.value(0, 0, s) for s in stress]
    scale = max(abs(v) for v in ref)
    assert abs(ref[2]) > 0.1 * scale  # a hoop stress that the axis point must not drop
    for cell in range(zs.cell_count()):
        for k in range(zs.gauss_count()):
            for comp, v in (("eps_xx", A_R), ("eps_zz", A_R), ("eps_yy", B_Z), ("eps_xy", 0.0)):
                assert zs.value(cell, k, comp) == pytest.approx(v, rel=1e-12, abs=1e-15)
            for s, v in zip(stress, ref):
                assert zt.value(cell, k, s) == pytest.approx(v, rel=1e-9, abs=1e-9 * scale)
    # A uniform stress is in equilibrium: the internal forces, and the weak
    # divergence of the stress, vanish at every node off the loaded
    # boundary, the nodes on the axis included (π/6·σθθ there before).
    fi = body.internal_forces(state, u, mat)
    div = r.divergence(state, "sigma")
    free = [n for n in nodes if n not in outer]
    load = max(abs(v) for comp in ("f_x", "f_y") for v in fi.values(list(outer), comp))
    for comp, dcomp in (("f_x", "div_sigma_x"), ("f_y", "div_sigma_y")):
        assert np.abs(fi.values(free, comp)).max() <= 1e-12 * load
        assert np.abs(div.values(free, dcomp)).max() <= 1e-12 * load


@pytest.mark.parametrize("rule", RULES, ids=["GAUSS", "REDUCED"])
def test_every_admissible_linear_field_is_reproduced_with_the_axis_free(rule):
    # u_r = a·r, u_z = b·z + c + d·r imposed on the outer boundary only; the
    # shear d needs the body force −σrz/r = −G·d/r along z, whose consistent
    # nodal forces are −2π·G·d·∫N_a dA = −2π·G·d·area/3 per corner.
    mesh, g, outer = irregular_section(seed=11)
    fes = FiniteElementSpace(mesh, None, rule)
    body = r.elasticity(fes, "axisymmetric")
    a, b, c, d = -2e-3, 5e-3, 0.1, 3e-3
    nodes = list(g.values())
    pos = {n.id: n.position() for n in nodes}
    outer_nodes = sorted(outer, key=lambda n: pos[n.id])
    sup = poi1_from_nodes(outer_nodes)
    hold_x = r.dirichlet(body, "u_x", sup, sup.barycenter())
    hold_y = r.dirichlet(body, "u_y", sup, sup.barycenter())
    model = body | hold_x | hold_y
    mat = r.material_field(model, [("E", E), ("nu", NU)])
    rhs = hold_x.constraint_rhs([(n, a * pos[n.id][0]) for n in outer_nodes]) | hold_y.constraint_rhs(
        [(n, b * pos[n.id][1] + c + d * pos[n.id][0]) for n in outer_nodes])
    shear = E / (2 * (1 + NU)) * d
    fz = {}
    for cell in range(len(mesh[0])):
        corners = [n for n in mesh[0][cell].nodes()]
        (x0, y0), (x1, y1), (x2, y2) = (pos[n.id] for n in corners)
        area = 0.5 * abs((x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0))
        for n in corners:
            fz[n.id] = fz.get(n.id, 0.0) - 2 * math.pi * shear * area / 3
    body_force = NodeField(poi1_from_nodes(nodes), ["f_y"])
    for n in nodes:
        body_force[0].set_value(n, "f_y", fz[n.id])
    u = r.solve(r.stiffness(model, mat), rhs | body_force)
    assert any(pos[n.id][0] == 0.0 for n in nodes)
    for n in nodes:
        x, y = pos[n.id]
        assert u.value(n, "u_x") == pytest.approx(a * x, abs=1e-14)
        assert u.value(n, "u_y") == pytest.approx(b * y + c + d * x, abs=1e-14)


# Closed forms, each with an axis the mesh reaches by TRI3 edges: a long
# solid cylinder (radius 1, u_z = 0) under external pressure p, the same
# cylinder spinning (body force ρω²·r), and a solid sphere (radius 1) under
# the radial body force k·x. M = λ + 2μ.
LAM = E * NU / ((1 + NU) * (1 - 2 * NU))
M = LAM + E / (1 + NU)
P, RHO_W2, K_BODY = 1.0, 1.0, 1.0


def pressure_exact(x, y):
    return -P * (1 + NU) * (1 - 2 * NU) / E * x, 0.0


def spinning_exact(x, y):
    return RHO_W2 * (1 + NU) * (1 - 2 * NU) * x / (8 * E * (1 - NU)) * ((3 - 2 * NU) - x * x), 0.0


def sphere_exact(x, y):
    # u_ρ = −kρ³/(10M) + A·ρ, A from σρρ(1) = 0.
    a = K_BODY * (3 * M + 2 * LAM) / (10 * M * (M + 2 * LAM))
    f = -K_BODY * (x * x + y * y) / (10 * M) + a
    return f * x, f * y


# Dunavant's degree-4 rule on the reference triangle: the body loads
# N_a·b·2πr are cubic, so their nodal forces come out exact.
_DA, _DB, _DC, _DD = 0.445948490915965, 0.10810301816807, 0.091576213509771, 0.816847572980458
DUNAVANT = [((_DA, _DA), 0.1116907948390055), ((_DB, _DA), 0.1116907948390055), ((_DA, _DB), 0.1116907948390055),
            ((_DC, _DC), 0.054975871827661), ((_DD, _DC), 0.054975871827661), ((_DC, _DD), 0.054975871827661)]


def body_load(cells, pos, body):
    """Consistent nodal forces ∫N_a·b·2πr dA of the body force b(x, y)."""
    f = {}
    for tri in cells:
        (x0, y0), (x1, y1), (x2, y2) = (pos[k] for k in tri)
        det = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0)
        for (s, t), w in DUNAVANT:
            shape = (1 - s - t, s, t)
            x, y = x0 + s * (x1 - x0) + t * (x2 - x0), y0 + s * (y1 - y0) + t * (y2 - y0)
            bx, by = body(x, y)
            for k, nk in zip(tri, shape):
                fx, fy = f.get(k, (0.0, 0.0))
                f[k] = (fx + nk * bx * 2 * math.pi * x * det * w, fy + nk * by * 2 * math.pi * x * det * w)
    return f


def cylinder_section(n):
    """[0, 1] × [0, 1/2] in 2n × n squares cut along one diagonal."""
    pts = {(i, j): (i / (2 * n), j / (4 * n)) for i in range(2 * n + 1) for j in range(2 * n + 1)}
    cells = []
    for i in range(2 * n):
        for j in range(2 * n):
            cells += [((i, j), (i + 1, j), (i + 1, j + 1)), ((i, j), (i + 1, j + 1), (i, j + 1))]
    return pts, cells


def quarter_disc(n):
    """The quarter disc r, z ≥ 0 of radius 1: n rings of n sectors each
    around a fan at the centre; the sector edges at φ = 90° lie on the axis."""
    pts = {(0, 0): (0.0, 0.0)}
    for i in range(1, n + 1):
        for j in range(n + 1):
            phi = 0.5 * math.pi * j / n
            pts[i, j] = (0.0 if j == n else i / n * math.cos(phi), i / n * math.sin(phi))
    cells = [((0, 0), (1, j), (1, j + 1)) for j in range(n)]
    for i in range(1, n):
        for j in range(n):
            cells += [((i, j), (i + 1, j), (i + 1, j + 1)), ((i, j), (i + 1, j + 1), (i, j + 1))]
    return pts, cells


def solve_section(pts, cells, rule, held_y, loads):
    c = Coords.axisymmetric()
    ids = {k: c.add_node(list(p)) for k, p in pts.items()}
    mesh = Mesh(c, "TRI3")
    for tri in cells:
        mesh[0].add_cell([ids[k] for k in tri])
    fes = FiniteElementSpace(mesh, None, rule)
    body = r.elasticity(fes, "axisymmetric")
    sup = poi1_from_nodes([ids[k] for k in pts if held_y(*pts[k])])
    model = body | r.dirichlet(body, "u_y", sup, sup.barycenter())
    mat = r.material_field(model, [("E", E), ("nu", NU)])
    f = NodeField(poi1_from_nodes([ids[k] for k in loads]), ["f_x", "f_y"])
    for k, (fx, fy) in loads.items():
        f[0].set_value(ids[k], "f_x", fx)
        f[0].set_value(ids[k], "f_y", fy)
    u = r.solve(r.stiffness(model, mat), f)
    return {k: (u.value(ids[k], "u_x"), u.value(ids[k], "u_y")) for k in pts}


def pressure_case(n, rule):
    pts, cells = cylinder_section(n)
    loads = {}
    for j in range(2 * n + 1):  # r = 1: 2π·p·r times each node's share of the height
        share = 1 / (4 * n) * (0.5 if j in (0, 2 * n) else 1.0)
        loads[2 * n, j] = (-P * 2 * math.pi * share, 0.0)
    return pts, solve_section(pts, cells, rule, lambda x, y: True, loads), pressure_exact


def spinning_case(n, rule):
    pts, cells = cylinder_section(n)
    loads = body_load(cells, pts, lambda x, y: (RHO_W2 * x, 0.0))
    return pts, solve_section(pts, cells, rule, lambda x, y: True, loads), spinning_exact


def sphere_case(n, rule):
    pts, cells = quarter_disc(n)
    loads = body_load(cells, pts, lambda x, y: (K_BODY * x, K_BODY * y))
    return pts, solve_section(pts, cells, rule, lambda x, y: y == 0.0, loads), sphere_exact


def nodal_error(pts, u, exact):
    """Root mean square over the nodes of |u − u_exact|, over the largest |u_exact|."""
    err, top = 0.0, 0.0
    for k, (x, y) in pts.items():
        ex, ey = exact(x, y)
        err += (u[k][0] - ex) ** 2 + (u[k][1] - ey) ** 2
        top = max(top, math.hypot(ex, ey))
    return math.sqrt(err / len(pts)) / top


@pytest.mark.parametrize("rule", RULES, ids=["GAUSS", "REDUCED"])
@pytest.mark.parametrize("case, linear", [(pressure_case, True), (spinning_case, False), (sphere_case, False)],
                         ids=["cylinder under pressure", "spinning disc", "sphere under a radial body force"])
def test_solids_of_revolution_converge_as_h_squared_to_their_closed_forms(case, linear, rule):
    errors = [nodal_error(*case(n, rule)) for n in (4, 8, 16)]
    if linear:
        # The uniform state of a pressure: exact on every mesh.
        assert max(errors) <= 1e-12, errors
    else:
        orders = [math.log2(a / b) for a, b in zip(errors, errors[1:])]
        assert min(orders) >= 1.8, (errors, orders)
        assert errors[-1] <= 5e-3, errors


@pytest.mark.parametrize("rule", RULES, ids=["GAUSS", "REDUCED"])
def test_heat_generated_in_a_solid_cylinder_converges_as_h_squared(rule):
    # Conduction has no term in 1/r: its integrand 2πr·k·∇N·∇N vanishes on
    # the axis, where the edge-midpoint rule's zero weight is exact. A
    # uniform source Q in a cylinder held at T = 0 on r = 1:
    # T = Q·(1 − r²)/(4k).
    def error(n):
        pts, cells = cylinder_section(n)
        c = Coords.axisymmetric()
        ids = {k: c.add_node(list(p)) for k, p in pts.items()}
        mesh = Mesh(c, "TRI3")
        for tri in cells:
            mesh[0].add_cell([ids[k] for k in tri])
        body = r.heat_conduction(FiniteElementSpace(mesh, None, rule))
        sup = poi1_from_nodes([ids[k] for k, (x, _) in pts.items() if x == 1.0])
        model = body | r.dirichlet(body, "T", sup, sup.barycenter())
        mat = r.material_field(model, [("k", 1.0)])
        source = NodeField(poi1_from_nodes(list(ids.values())), ["q"])
        for k, (q, _) in body_load(cells, pts, lambda x, y: (1.0, 0.0)).items():
            source[0].set_value(ids[k], "q", q)
        t = r.solve(r.stiffness(model, mat), source)
        err = sum((t.value(ids[k], "T") - (1 - x * x) / 4) ** 2 for k, (x, _) in pts.items())
        return math.sqrt(err / len(pts)) / 0.25
    errors = [error(n) for n in (4, 8, 16)]
    assert min(math.log2(a / b) for a, b in zip(errors, errors[1:])) >= 1.8, errors
