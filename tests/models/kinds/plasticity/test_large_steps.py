"""Large single steps of the rate-dependent laws (about 30 yield strains,
from rest and from a hardened state) against the backward-Euler equation
x = dt·pdot(x) written here in numpy: a returned state must satisfy it and
match the bisection root, and a refusal is allowed only where a scan finds
no root. Also the two steps that used to be refused although they have a
root: a Chaboche rate whose root lies below the first bracket point, and a
Blackburn sinh rate whose Newton iteration crept. Then Ottosen's plane
stress, the tangents of the laws with unsymmetric or computed tangents
against central differences of the internal forces (3-D and plane
stress), and the same large steps for Ottosen and Gurson in every
kinematics against their criteria and flow rule written here, with a
finite tangent at every accepted state: Gurson under tension, shear,
compaction and hydrostatic compression (its porosity obeying its own
equation down to 1e-37), Gurson without porosity as von Mises bit for bit
in any unit of stress, and a Gurson step with no state refused. Last, the
plane-stress search of the rate laws on random non-proportional paths
from hardened states, a refusal allowed only where the 3-D return brackets
no sigma_zz = 0."""
import math

import numpy as np
import pytest

import _rororide as r
from _rororide import ElementField, FiniteElementSpace

from test_plasticity import FULL, one_cell

TET = [[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]]
E, NU = 200.0, 0.3
MU = E / (2 * (1 + NU))
LAM = E * NU / ((1 + NU) * (1 - 2 * NU))


# Both take one tensor (6 components) or an (..., 6) array of them.
def dev(v):
    w = np.array(v, float)
    w[..., :3] -= w[..., :3].mean(axis=-1, keepdims=True)
    return w


def eq(v):
    return np.sqrt(1.5 * ((v[..., :3] ** 2).sum(axis=-1) + 2 * (v[..., 3:] ** 2).sum(axis=-1)))


def trial(strain, prev):
    d = np.array(strain) - np.array([prev.get("eps_" + s, 0.0) for s in FULL])
    t = np.array([prev.get("sigma_" + s, 0.0) for s in FULL]) + 2 * MU * d
    t[:3] += LAM * d[:3].sum()
    return t


class Chaboche:
    ctor, internals = "viscoplasticity_chaboche", 7
    mat = dict(k=0.5, K=1.0, n=3.0, C_1=50.0, gamma_1=20.0, b=5.0, Q=0.5)

    def equation(self, t, prev, dt):
        m = self.mat
        s = dev(t)
        x0 = np.array([prev.get("X_" + c, 0.0) for c in FULL])
        r0 = prev.get("R", 0.0)
        xi = dev(s - x0)
        j = eq(xi)
        d = 1.5 * xi / j

        def rate(x):
            # x a number or an array of them (the scan's points).
            x = np.asarray(x, dtype=float)
            xc = x[..., None]
            back = (x0 + 2 / 3 * m["C_1"] * xc * d) / (1 + m["gamma_1"] * xc)
            rr = (r0 + m["b"] * m["Q"] * x) / (1 + m["b"] * x)
            o = eq(dev(s - 2 * MU * xc * d - back)) - rr - m["k"]
            return np.where(o > 0, (np.maximum(o, 0.0) / m["K"]) ** m["n"], 0.0)

        return (lambda x: x - dt * rate(x)), j / (3 * MU)


class Norton:
    ctor, internals = "creep_norton", 0
    mat = dict(K=1.0, n=3.0)

    def equation(self, t, prev, dt):
        q = eq(dev(t))
        return (lambda x: x - dt * (np.maximum(q - 3 * MU * x, 0.0) / self.mat["K"]) ** self.mat["n"]), q / (3 * MU)


class Lemaitre:
    ctor, internals = "creep_lemaitre", 0
    mat = dict(K=1.0, N=3.0, M=0.5)

    def equation(self, t, prev, dt):
        q, p0, m = eq(dev(t)), prev.get("p", 0.0), self.mat
        return (lambda x: x - dt * (np.maximum(q - 3 * MU * x, 0.0) / m["K"]) ** m["N"]
                * np.maximum(p0 + x, 1e-12) ** -m["M"]), q / (3 * MU)


class Blackburn:
    ctor, internals = "creep_blackburn", 1
    mat = dict(A_1=0.01, alpha_1=1.0, r_1=1.0, B_s=1e-3, beta_s=1.0)

    def equation(self, t, prev, dt):
        q, pp, m = eq(dev(t)), prev.get("p_prim", 0.0), self.mat

        def g(x):
            qe = np.maximum(q - 3 * MU * x, 0.0)
            s = np.sinh(m["alpha_1"] * qe)
            p1 = np.maximum(0.0, m["r_1"] * (m["A_1"] * s - (m["A_1"] * m["r_1"] * dt * s + pp) / (1 + m["r_1"] * dt)))
            return x - dt * (m["B_s"] * np.sinh(m["beta_s"] * qe) + p1)

        return g, q / (3 * MU)


def lowest_root(g, top):
    """The first sign change of g on a fine scan of [0, top] (then doubling
    top), closed by bisection; None when the scan finds none. g takes a
    number or an array of them (the scan's points at once)."""
    for _ in range(8):
        xs = np.linspace(0.0, top, 20001)
        vals = g(xs)
        hit = np.nonzero(vals >= 0)[0]
        if hit.size:
            lo, hi = xs[hit[0] - 1], xs[hit[0]]
            for _ in range(200):
                mid = 0.5 * (lo + hi)
                lo, hi = (mid, hi) if g(mid) < 0 else (lo, mid)
            return hi
        top *= 2
    return None


def step(law, strain, prev, dt):
    mesh, _ = one_cell(TET, "TET4")
    fes = FiniteElementSpace(mesh)
    model = getattr(r, law.ctor)(fes, "solid")
    mat = r.material_field(model, [("E", E), ("nu", NU)] + list(law.mat.items()))
    d = ElementField(fes, ["eps_" + s for s in FULL])
    for s, v in zip(FULL, strain):
        d[0].set_uniform("eps_" + s, float(v))
    pv = None
    if prev:
        pv = ElementField(fes, list(prev))
        for k, v in prev.items():
            pv[0].set_uniform(k, float(v))
    st = model.integrate_behavior(d, mat, prev=pv, dt=dt)
    return {k: st[0].value(0, 0, k) for k in st[0].components()}


def check_step(law, strain, prev, dt):
    """The law's step against the numpy root of its equation; returns the
    state (None where the law refused and no root exists)."""
    g, top = law.equation(trial(strain, prev), prev, dt)
    root = lowest_root(g, max(top, 1e-12))
    try:
        out = step(law, strain, prev, dt)
    except RuntimeError as e:
        assert root is None, f"refused although x = {root} solves the step: {e}"
        return None
    x = out["p"] - prev.get("p", 0.0)
    assert root is not None
    assert x == pytest.approx(root, rel=1e-8, abs=1e-14)
    # The step's stress: the trial minus 2μ·x along the flow direction.
    t = trial(strain, prev)
    flow = np.array([out["eps_p_" + s] - prev.get("eps_p_" + s, 0.0) for s in FULL])
    assert eq(flow) * 2 / 3 == pytest.approx(x, rel=1e-8, abs=1e-14)  # √(2/3·Δεᵖ:Δεᵖ)
    sigma = np.array([out["sigma_" + s] for s in FULL])
    np.testing.assert_allclose(sigma, t - 2 * MU * flow, rtol=0, atol=1e-8 * max(1.0, np.abs(t).max()))
    return out


LAWS = [Chaboche(), Norton(), Lemaitre(), Blackburn()]


@pytest.mark.parametrize("law", LAWS, ids=lambda l: l.ctor)
@pytest.mark.parametrize("seed", range(4))
def test_large_steps_from_rest_and_from_a_hardened_state(law, seed):
    rng = np.random.default_rng(seed)
    yield_strain = 1.0 / E
    first = rng.normal(size=6) * 30 * yield_strain
    state = check_step(law, first, {}, 1.0)
    if state is None:
        return
    second = first + rng.normal(size=6) * 30 * yield_strain
    check_step(law, second, state, 1.0)


CHABOCHE_PREV = {
    "sigma_xx": 20.12988664269981, "sigma_yy": 19.773037128856963, "sigma_zz": 18.12254269540772,
    "sigma_yz": -1.2651748239898009, "sigma_xz": -0.6231529782612135, "sigma_xy": 0.04131792437790266,
    "eps_p_xx": 0.05399393990765826, "eps_p_yy": 0.029544530597569632, "eps_p_zz": -0.08353847050522789,
    "eps_p_yz": -0.08668297397252024, "eps_p_xz": -0.042695090331603534, "eps_p_xy": 0.0028308819425869026,
    "p": 0.1401345689085314, "eps_xx": 0.09780000338476029, "eps_yy": 0.07103107223469315,
    "eps_zz": -0.052780142685524445, "eps_yz": -0.09490661032845395, "eps_xz": -0.04674558469030142,
    "eps_xy": 0.00309944845104327, "X_xx": 0.4732958365366416, "X_yy": 0.2589791252161577,
    "X_zz": -0.7322749617527992, "X_yz": -0.7598388032059289, "X_xz": -0.3742532685901968,
    "X_xy": 0.02481472253079838, "R": 0.20599871597617034}
CHABOCHE_STRAIN = [0.07614251543510697, 0.0772917239427189, -0.11650058935628517, -0.13320329542081344,
                   -0.04761056431679543, -0.10830369036872262]


def test_a_chaboche_root_below_the_first_bracket_point_is_found():
    law = Chaboche()
    g, top = law.equation(trial(CHABOCHE_STRAIN, CHABOCHE_PREV), CHABOCHE_PREV, 1.0)
    assert g(top) < 0  # the first bracket point alone does not enclose the root
    out = check_step(law, CHABOCHE_STRAIN, CHABOCHE_PREV, 1.0)
    assert out is not None


@pytest.mark.parametrize("exx", [1.0, 2.0])
def test_a_steep_blackburn_rate_converges_to_the_bisection_root(exx):
    out = check_step(Blackburn(), [exx, 0, 0, 0, 0, 0], {}, 1.0)
    assert out is not None


OTTOSEN = [("E", 1000.), ("nu", 0.2), ("a", 1.2759), ("b", 3.1962), ("k_1", 11.7365), ("k_2", 0.9801),
           ("sigma_c", 1.)]


def ottosen_f(s, a=1.2759, b=3.1962, k1=11.7365, k2=0.9801, sc=1.0):
    """Ottosen's criterion from its definition, through the principal
    stresses (numpy's eigenvalues) for J₂, J₃ and the Lode angle."""
    t = np.array([[s[0], s[5], s[4]], [s[5], s[1], s[3]], [s[4], s[3], s[2]]])
    i1 = np.trace(t)
    dv = np.linalg.eigvalsh(t) - i1 / 3
    j2, j3 = 0.5 * (dv @ dv), np.prod(dv)
    c3 = np.clip(1.5 * math.sqrt(3) * j3 / j2 ** 1.5, -1, 1)
    lam = k1 * math.cos(math.acos(k2 * c3) / 3) if c3 >= 0 else k1 * math.cos(math.pi / 3 - math.acos(-k2 * c3) / 3)
    return a * j2 / sc ** 2 + lam * math.sqrt(j2) / sc + b * i1 / sc - 1


def ottosen_state(kinematics, strain):
    pts = TET if kinematics == "solid" else [[0, 0], [1, 0], [0, 1]]
    mesh, _ = one_cell(pts, "TET4" if kinematics == "solid" else "TRI3")
    fes = FiniteElementSpace(mesh)
    model = r.ottosen(fes, kinematics)
    mat = r.material_field(model, OTTOSEN)
    d = ElementField(fes, list(strain))
    for k, v in strain.items():
        d[0].set_uniform(k, v)
    st = model.integrate_behavior(d, mat)
    return {k: st[0].value(0, 0, k) for k in st[0].components()}


@pytest.mark.parametrize("scale", [1.0, 0.5, 2.0])
def test_ottosen_plane_stress_finds_the_thickness_strain_of_a_large_step(scale):
    exx, eyy, exy = 0.005973724580883043 * scale, -0.005036262128416481 * scale, 0.00605569509895625 * scale
    ps = ottosen_state("plane_stress", {"eps_xx": exx, "eps_yy": eyy, "eps_xy": exy})
    stresses = np.array([ps["sigma_xx"], ps["sigma_yy"], ps["sigma_zz"], 0, 0, ps["sigma_xy"]])
    # The cutting-plane return is accurate to about 1e-9 of the stresses
    # (its criterion is met to 1e-12 through a difference normal), so
    # sigma_zz(eps_zz) is resolved to that level, not to the search's 1e-10.
    assert abs(ps["sigma_zz"]) <= 1e-8 * np.abs(stresses).max()
    assert ottosen_f(stresses) == pytest.approx(0.0, abs=1e-6)
    # The same strains with the solved thickness strain in 3-D give the same state.
    full = ottosen_state("solid", {"eps_xx": exx, "eps_yy": eyy, "eps_zz": ps["eps_zz"], "eps_yz": 0.0,
                                   "eps_xz": 0.0, "eps_xy": exy})
    for s in ("xx", "yy", "xy"):
        assert ps["sigma_" + s] == pytest.approx(full["sigma_" + s], rel=1e-9, abs=1e-12)


# (constructor, materials, dt, smallest uniaxial yield strain). Ottosen's
# tensile strength is about sigma_c/10.
TANGENT_LAWS = [
    ("drucker_prager", [("E", 200.), ("nu", 0.3), ("friction", 0.2), ("k", 1.), ("psi", 0.1)], None, 1 / 200.),
    ("viscoplasticity_lemaitre_chaboche", [("E", 200.), ("nu", 0.3), ("k", 0.5), ("K", 1.0), ("n", 3.0),
                                           ("C_1", 50.0), ("gamma_1", 20.0), ("b", 5.0), ("Q", 0.5), ("S", 1.0),
                                           ("s", 1.0), ("D_c", 0.9)], 1.0, 1 / 200.),
    ("ottosen", [("E", 200.)] + OTTOSEN[1:], None, 0.3 / 200.),
    ("gurson", [("E", 200.), ("nu", 0.3), ("sigma_y", 1.0), ("q_1", 1.5), ("q_2", 1.0), ("q_3", 2.25), ("f_0", 0.02),
                ("f_c", 0.15), ("f_f", 0.25)], None, 1 / 200.),
]


@pytest.mark.parametrize("kinematics", ["plane_stress", "solid"])
@pytest.mark.parametrize("ctor, materials, dt, ey", TANGENT_LAWS, ids=[t[0] for t in TANGENT_LAWS])
@pytest.mark.parametrize("seed", [0, 1, 2])
def test_the_tangent_is_the_symmetric_part_of_the_jacobian(ctor, materials, dt, ey, seed, kinematics):
    # A plastic first step, then a second one from its state: the tangent
    # against central differences of the internal forces of the second step
    # (the whole plane-stress response in plane stress, sigma_zz = 0 solved).
    c = r.Coords(2 if kinematics == "plane_stress" else 3)
    points = ([1, 0], [2, 0.2], [1.3, 1]) if kinematics == "plane_stress" else \
        ([1, 0, 0], [2, 0.2, 0.1], [1.3, 1, -0.2], [1.1, 0.3, 0.9])
    ids = [c.add_node(p) for p in points]
    mesh = r.Mesh(c, "TRI3" if kinematics == "plane_stress" else "TET4")
    mesh[0].add_cell(ids)
    fes = FiniteElementSpace(mesh)
    model = getattr(r, ctor)(fes, kinematics)
    mat = r.material_field(model, materials)
    names = ["u_x", "u_y"] if kinematics == "plane_stress" else ["u_x", "u_y", "u_z"]
    n = len(ids) * len(names)

    def nf(v):
        u = r.NodeField(mesh, names)
        for k, (node, nm) in enumerate([(node, nm) for node in ids for nm in names]):
            u[0].set_value(node, nm, float(v[k]))
        return u

    def forces(v, prev):
        u = nf(v)
        st = model.integrate_behavior(r.deformation(u, fes), mat, prev=prev, dt=dt)
        f = model.internal_forces(st, u, mat)
        return np.array([f.value(node, "f_" + nm[2:]) for node in ids for nm in names])

    rng = np.random.default_rng(seed)
    u1 = rng.normal(size=n) * ey * 3
    u1[::len(names)] += 3 * ey * np.array(points)[:, 0]  # a stretch along x, so that the first step yields
    u2 = 1.6 * u1 + rng.normal(size=n) * ey * 2  # loading on, mostly
    st1 = model.integrate_behavior(r.deformation(nf(u1), fes), mat, dt=dt)
    st2 = model.integrate_behavior(r.deformation(nf(u2), fes), mat, prev=st1, dt=dt)
    assert st2[0].value(0, 0, "p") > st1[0].value(0, 0, "p") > 0  # plastic in both steps
    k = r.tangent(model, mat, r.deformation(nf(u2), fes), prev=st1, dt=dt)
    kd = np.array(k.dense()).reshape(k.n_rows(), k.n_cols())
    order = [(node.id, nm) for node in ids for nm in names]
    perm = [order.index((node, v)) for node, v in k.col_dofs()]
    h = 1e-6 * np.abs(u2).max()
    jac = np.zeros((n, n))
    for j in range(n):
        a, b = u2.copy(), u2.copy()
        a[j] += h
        b[j] -= h
        jac[:, j] = (forces(a, st1) - forces(b, st1)) / (2 * h)
    jac = jac[np.ix_(perm, perm)]
    sym = 0.5 * (jac + jac.T)
    assert np.abs(kd - sym).max() <= 1e-6 * np.abs(jac).max()


# ---- Ottosen and Gurson -------------------------------------------------------------
#
# Their return is the closest point of backward Euler (started from a
# cutting-plane return). A returned state must satisfy, checked here with
# the criteria written from their definitions: the criterion at the stress
# (0 where p grew; where it did not, the trial is admissible and kept), the
# elastic law sigma = trial - C:d(eps_p), p grown by the equivalent of
# d(eps_p), the flow d(eps_p) = dlambda·n along the normal at the final
# stress with dlambda >= 0 (at Ottosen's apex: inside its normal cone; on
# Gurson's collapsed surface, the origin, any flow), Gurson's porosity
# within [0, f_f] and grown by (1 - f)·tr d(eps_p), and sigma_zz = 0 in
# plane stress. A refusal is allowed only where no state exists: in plane
# stress where no eps_zz brings sigma_zz of the 3-D return to 0 (a scan
# over a wide range, every sign change closed by bisection), and never in
# the other kinematics, where the return alone decides.

CP_ELASTIC = [("E", E), ("nu", NU)]
CP_LAWS = {
    "ottosen": (CP_ELASTIC + OTTOSEN[2:], 1.0 / E),
    "gurson": (CP_ELASTIC + [("sigma_y", 1.0), ("q_1", 1.5), ("q_2", 1.0), ("q_3", 2.25), ("f_0", 0.02),
                             ("f_c", 0.15), ("f_f", 0.25)], 1.0 / E),
}
# The strain components each kinematics takes (the others: 0).
CP_KINEMATICS = {"solid": FULL, "plane_strain": ["xx", "yy", "xy"], "axisymmetric": ["xx", "yy", "zz", "xy"],
                 "plane_stress": ["xx", "yy", "xy"]}


def gurson_phi(s, f, sy=1.0, q1=1.5, q2=1.0, q3=2.25, fc=0.15, ff=0.25):
    """The GTN criterion from its definition (tensor form)."""
    fs = f if f <= fc else min(fc + (f - fc) * (1 / q1 - fc) / (ff - fc), 1 / q1)
    t = np.array([[s[0], s[5], s[4]], [s[5], s[1], s[3]], [s[4], s[3], s[2]]])
    sm = np.trace(t) / 3
    d = t - sm * np.eye(3)
    q = math.sqrt(1.5 * np.sum(d * d))
    return (q / sy) ** 2 + 2 * q1 * fs * math.cosh(1.5 * q2 * sm / sy) - (1 + q3 * fs * fs)


def tensor_gradient(fun, s):
    """d fun / d sigma as a tensor in Voigt order (shear entries: the tensor
    entry), by central differences with a step well inside the radius of
    the deviatoric part (the criteria bend sharply near an apex)."""
    h = 1e-5 * max(eq(dev(s)), 1e-4 * max(1.0, np.abs(s).max()))
    g = np.zeros(6)
    for i in range(6):
        a, b = np.array(s, float), np.array(s, float)
        a[i] += h
        b[i] -= h
        g[i] = (fun(a) - fun(b)) / (2 * h) * (1.0 if i < 3 else 0.5)
    return g


class CuttingPoint:
    """One Gauss point of a cutting-plane law under one kinematics."""

    def __init__(self, ctor, kinematics):
        self.ctor, self.kinematics = ctor, kinematics
        if kinematics == "solid":
            mesh, _ = one_cell(TET, "TET4")
        else:
            c = r.Coords.axisymmetric() if kinematics == "axisymmetric" else r.Coords(2)
            ids = [c.add_node(p) for p in ([1, 0], [2, 0], [1, 1])]
            mesh = r.Mesh(c, "TRI3")
            mesh[0].add_cell(ids)
        self.fes = FiniteElementSpace(mesh)
        self.model = getattr(r, ctor)(self.fes, kinematics)
        self.mat = r.material_field(self.model, CP_LAWS[ctor][0])

    def step(self, strain, prev=None):
        comps = CP_KINEMATICS[self.kinematics]
        d = ElementField(self.fes, ["eps_" + s for s in comps])
        for s in comps:
            d[0].set_uniform("eps_" + s, float(strain[FULL.index(s)]))
        st = self.model.integrate_behavior(d, self.mat, prev=prev)
        return st, {k: st[0].value(0, 0, k) for k in st[0].components()}

    def tangent(self, strain, prev=None):
        comps = CP_KINEMATICS[self.kinematics]
        d = ElementField(self.fes, ["eps_" + s for s in comps])
        for s in comps:
            d[0].set_uniform("eps_" + s, float(strain[FULL.index(s)]))
        return np.array(r.tangent(self.model, self.mat, d, prev=prev).dense())


def cp_vec(state, name):
    return np.array([state.get(name + s, 0.0) for s in FULL])


def sigma_zz_scan(ctor, strain, prev, lo, hi, n=4001):
    """sigma_zz of the 3-D return over eps_zz in [lo, hi], in-plane strains
    held and out-of-plane shears 0; NaN where the return refuses."""
    point = CuttingPoint(ctor, "solid")
    pv = None
    if prev is not None:
        pv = ElementField(point.fes, list(dict.fromkeys(list(prev) + ["eps_" + s for s in FULL] +
                                                        ["sigma_" + s for s in FULL] +
                                                        ["eps_p_" + s for s in FULL])))
        for k in pv[0].components():
            pv[0].set_uniform(k, float(prev.get(k, 0.0)))
    out = []
    for x in np.linspace(lo, hi, n):
        e = np.array(strain, float)
        e[2], e[3], e[4] = x, 0.0, 0.0
        try:
            out.append(point.step(e, pv)[1]["sigma_zz"])
        except RuntimeError:
            out.append(np.nan)
    return np.array(out)


def sigma_zz_root(ctor, strain, prev, lo, hi):
    """An eps_zz in [lo, hi] where the 3-D return gives sigma_zz = 0 (to 1e-9
    of the stresses), or None: every sign change of a scan is closed by
    bisection, which ends either at a root or at a jump of the return (a
    cutting-plane return whose path changes with the trial is not
    continuous), which is no root."""
    xs = np.linspace(lo, hi, 2001)
    zz = sigma_zz_scan(ctor, strain, prev, lo, hi, len(xs))
    for k in range(len(xs) - 1):
        if not (np.isfinite(zz[k]) and np.isfinite(zz[k + 1])) or (zz[k] > 0) == (zz[k + 1] > 0):
            continue
        a, b, fa = xs[k], xs[k + 1], zz[k]
        for _ in range(80):
            mid = 0.5 * (a + b)
            fm = sigma_zz_scan(ctor, strain, prev, mid, mid, 1)[0]
            if not np.isfinite(fm):
                break
            if abs(fm) <= 1e-9 * max(1.0, abs(fa)):
                return mid
            a, b, fa = (mid, b, fm) if (fm > 0) == (fa > 0) else (a, mid, fa)
    return None


def check_cutting_step(point, strain, prev_state, prev_values):
    """The law's step against its equations; returns (state, values), or
    None where the law refused and no state exists."""
    ctor, kinematics = point.ctor, point.kinematics
    strain = np.array(strain, float)
    for i, s in enumerate(FULL):
        if s not in CP_KINEMATICS[kinematics]:
            strain[i] = 0.0
    pv = prev_values or {}
    try:
        st, out = point.step(strain, prev_state)
    except RuntimeError as e:
        assert kinematics == "plane_stress", f"{ctor} ({kinematics}) refused a 3-D return: {e}"
        # No eps_zz within a wide range brings sigma_zz to 0.
        x0 = pv.get("eps_zz", 0.0)
        span = 10 * np.abs(strain - cp_vec(pv, "eps_")).max() + 1e-3
        root = sigma_zz_root(ctor, strain, prev_values, x0 - span, x0 + span)
        assert root is None, f"refused although eps_zz = {root} brings sigma_zz to 0: {e}"
        return None
    # Every accepted state has a finite tangent.
    assert np.isfinite(point.tangent(strain, prev_state)).all()
    eps = cp_vec(out, "eps_")
    d_eps = eps - cp_vec(pv, "eps_")
    t = cp_vec(pv, "sigma_") + 2 * MU * d_eps
    t[:3] += LAM * d_eps[:3].sum()
    sigma = cp_vec(out, "sigma_")
    d_p = cp_vec(out, "eps_p_") - cp_vec(pv, "eps_p_")
    grew = out["p"] - pv.get("p", 0.0)
    scale = max(1.0, np.abs(t).max())
    f_prev = pv.get("porosity", 0.02)
    crit = (lambda s: ottosen_f(s)) if ctor == "ottosen" else (lambda s: gurson_phi(s, out["porosity"]))
    if kinematics == "plane_stress":
        assert abs(sigma[2]) <= 1e-9 * scale
    if grew == 0.0:
        assert crit(t) <= 1e-12 and np.abs(sigma - t).max() <= 1e-12 * scale
        return st, out
    assert abs(crit(sigma)) <= 1e-8
    # The elastic law and the equivalent plastic strain increment.
    c_dp = 2 * MU * d_p
    c_dp[:3] += LAM * d_p[:3].sum()
    np.testing.assert_allclose(sigma, t - c_dp, rtol=0, atol=1e-9 * scale)
    assert grew == pytest.approx(eq(d_p) * 2 / 3, rel=1e-9)
    if ctor == "gurson":
        f_new = out["porosity"]
        assert 0.0 <= f_new <= 0.25
        if f_new < 0.25:
            # Porosity growth by the volumetric plastic strain, backward
            # Euler (in compaction f may fall to 1e-37: relative).
            assert f_new == pytest.approx(f_prev + (1 - f_new) * d_p[:3].sum(), rel=1e-7, abs=1e-14)
            if f_prev > 1e-80:
                # Compaction never closes the voids: the flow's trace
                # vanishes with f (below 1e-80 the root lies below the
                # doubles, and the voids close).
                assert f_new > 0
        else:
            # Held at f_f only where growth passes it.
            assert f_prev + (1 - 0.25) * d_p[:3].sum() >= 0.25 - 1e-9
        if np.abs(sigma).max() <= 1e-12 * scale and abs(gurson_phi(np.zeros(6), f_new)) <= 1e-12:
            # Collapsed: at f_f (f* = 1/q_1, q_3 = q_1^2; or within rounding
            # of it) the origin is the only admissible stress, and every flow
            # is normal to a point.
            return st, out
    if ctor == "ottosen" and eq(dev(sigma)) <= 1e-9 * scale:
        # At the apex (J2 = 0, I1 = sigma_c/b) the flow lies in the normal
        # cone: v = tr d(eps_p) >= 0 and, for every deviatoric direction s of
        # unit norm, e:s <= v/(3b)·lambda(theta(s))/sqrt(2) (e the deviator of
        # d(eps_p)), the cone's dual written from the tangent cone
        # lambda·sqrt(J2) + b·I1 <= 0; checked on random directions.
        b, k1, k2 = 3.1962, 11.7365, 0.9801
        assert sigma[:3] == pytest.approx([1 / (3 * b)] * 3, rel=1e-9)
        v, e = d_p[:3].sum(), dev(d_p)
        assert v > 0
        rng = np.random.default_rng(7)
        for w in rng.normal(size=(4000, 6)):
            w = dev(w)
            w /= math.sqrt(w[:3] @ w[:3] + 2 * w[3:] @ w[3:])
            t3 = np.array([[w[0], w[5], w[4]], [w[5], w[1], w[3]], [w[4], w[3], w[2]]])
            c3 = np.clip(1.5 * math.sqrt(3) * np.linalg.det(t3) / 0.5 ** 1.5, -1, 1)
            lam = k1 * (math.cos(math.acos(k2 * c3) / 3) if c3 >= 0 else
                        math.cos(math.pi / 3 - math.acos(-k2 * c3) / 3))
            assert e[:3] @ w[:3] + 2 * e[3:] @ w[3:] <= v / (3 * b) * lam / math.sqrt(2) + 1e-12 * abs(v)
        return st, out
    # The flow: d(eps_p) = dlambda·n at the final stress, dlambda >= 0.
    n = tensor_gradient(crit, sigma)
    dl = (d_p[:3] @ n[:3] + 2 * d_p[3:] @ n[3:]) / (n[:3] @ n[:3] + 2 * n[3:] @ n[3:])
    assert dl > 0
    np.testing.assert_allclose(d_p, dl * n, rtol=0, atol=1e-6 * np.abs(d_p).max())
    return st, out


@pytest.mark.parametrize("kinematics", list(CP_KINEMATICS))
@pytest.mark.parametrize("ctor", list(CP_LAWS))
@pytest.mark.parametrize("seed", range(8))
def test_cutting_plane_large_steps_from_rest_and_from_a_hardened_state(ctor, kinematics, seed):
    rng = np.random.default_rng(seed)
    ey = CP_LAWS[ctor][1]
    first = rng.normal(size=6) * 30 * ey
    point = CuttingPoint(ctor, kinematics)
    done = check_cutting_step(point, first, None, None)
    if done is None:
        return
    second = first + rng.normal(size=6) * 30 * ey
    check_cutting_step(point, second, *done)


@pytest.mark.parametrize("seed", range(4))
def test_ottosen_thickness_stress_grows_with_the_thickness_strain(seed):
    # The closest point onto a convex surface is a monotone map, so with
    # the in-plane strains held, sigma_zz of the 3-D return never falls as
    # eps_zz grows, and plane stress has one root. (A cutting-plane return
    # after a large step did not have this: its sigma_zz(eps_zz) dipped and
    # jumped, and neighbouring strains found different roots.)
    rng = np.random.default_rng(seed)
    strain = rng.normal(size=6) * 30 * CP_LAWS["ottosen"][1]
    zz = sigma_zz_scan("ottosen", strain, None, strain[2] - 0.2, strain[2] + 0.2, 801)
    assert np.isfinite(zz).all()
    assert np.diff(zz).min() >= -1e-9 * np.abs(zz).max()


# Gurson under each kind of loading: directions of the strain step (3-D;
# each kinematics keeps its components), of moderate and of large size,
# from rest and then a second step in another direction from the state
# reached. Compaction and hydrostatic compression close the voids towards
# (never to) 0, where f·cosh of the mean stress stays of order one: the
# returned porosity can be 1e-37 and still obey the porosity equation.
GURSON_LOADINGS = {
    "tension": [1.0, 0.3, 0.2, 0.05, -0.1, 0.2],
    "hydrostatic_tension": [1.0, 1.0, 1.0, 0.02, 0.0, 0.03],
    "shear": [0.05, -0.05, 0.0, 0.3, 0.4, 1.0],
    "compaction": [-1.0, -0.4, -0.3, 0.1, -0.2, 0.5],
    "hydrostatic_compression": [-1.0, -1.0, -1.0, 0.02, -0.03, 0.05],
}
GURSON_PATHS = [("tension", "compaction"), ("compaction", "tension"), ("shear", "hydrostatic_compression"),
                ("hydrostatic_compression", "shear"), ("hydrostatic_tension", "hydrostatic_compression"),
                ("hydrostatic_compression", "hydrostatic_tension")]


@pytest.mark.parametrize("kinematics", list(CP_KINEMATICS))
@pytest.mark.parametrize("path", GURSON_PATHS, ids="-then-".join)
@pytest.mark.parametrize("size", [3, 30])
def test_gurson_states_obey_the_backward_euler_equations_in_every_loading(kinematics, path, size):
    point = CuttingPoint("gurson", kinematics)
    first = np.array(GURSON_LOADINGS[path[0]]) * size / E
    done = check_cutting_step(point, first, None, None)
    if done is None:
        return
    second = first + np.array(GURSON_LOADINGS[path[1]]) * size / E
    check_cutting_step(point, second, *done)


def test_gurson_under_strong_hydrostatic_compression_keeps_its_stress():
    # A trial mean stress of -57.6 sigma_y: the voids close (f falls to
    # about 4e-37, never to f_f) and the stress stays near -54 sigma_y,
    # the trial less the bulk modulus times the volumetric plastic strain
    # -f_0 (the root of the same equations by numpy's own Newton on f).
    strain = [-0.10818994124572523, -0.14199416379930474, -0.09549779497066722, -0.05572721109898481,
              -0.07565211806495077, -0.15]
    point = CuttingPoint("gurson", "solid")
    _, out = check_cutting_step(point, strain, None, None)
    k = LAM + 2 * MU / 3
    t = trial(strain, {})
    assert 0 < out["porosity"] < 1e-30
    mean = np.mean([out["sigma_" + s] for s in ("xx", "yy", "zz")])
    assert mean == pytest.approx(t[:3].mean() + k * (0.02 - out["porosity"]) / (1 - out["porosity"]), rel=1e-12)


# With f_0 = 0 the surface is von Mises' and the porosity stays 0: the
# outputs are von Mises' bit for bit, on random paths in every kinematics
# and in any unit of stress.
@pytest.mark.parametrize("kinematics", list(CP_KINEMATICS))
@pytest.mark.parametrize("unit", [1.0, 1e-6, 1e6])
def test_gurson_without_porosity_is_von_mises_bit_for_bit(kinematics, unit):
    def model(ctor, materials):
        point = CuttingPoint("gurson", kinematics)
        point.model = getattr(r, ctor)(point.fes, kinematics)
        point.mat = r.material_field(point.model, [(n, v * unit if n in ("E", "sigma_y") else v)
                                                   for n, v in materials])
        return point

    gurson = model("gurson", [("E", E), ("nu", NU), ("sigma_y", 1.0), ("q_1", 1.5), ("q_2", 1.0), ("q_3", 2.25),
                              ("f_0", 0.0), ("f_c", 0.15), ("f_f", 0.25)])
    mises = model("plasticity_perfect", [("E", E), ("nu", NU), ("sigma_y", 1.0)])
    rng = np.random.default_rng(len(kinematics))
    for path in range(4):
        strain, pg, pm = np.zeros(6), None, None
        for _ in range(5):
            strain = strain + rng.normal(size=6) * 10 / E + (rng.normal() * 30 / E) * np.array([1, 1, 1, 0, 0, 0])
            np.testing.assert_array_equal(gurson.tangent(strain, pg), mises.tangent(strain, pm))
            pg, og = gurson.step(strain, pg)
            pm, om = mises.step(strain, pm)
            assert og.pop("porosity") == 0.0
            assert og == om
        assert og["p"] > 0


def test_gurson_plane_stress_tangent_at_a_collapsed_point_is_finite():
    # A step that brings the porosity to f_f in plane stress: the material
    # carries nothing, and its tangent is 0, not the NaN of condensing a
    # zero thickness stiffness.
    point = CuttingPoint("gurson", "plane_stress")
    strain = np.array([0.3, 0.25, 0.0, 0.0, 0.0, 0.2])
    _, out = point.step(strain)
    assert out["porosity"] == 0.25 and max(abs(out["sigma_" + s]) for s in ("xx", "yy", "xy")) == 0.0
    k = point.tangent(strain)
    assert np.isfinite(k).all() and np.abs(k).max() == 0.0


# The plane-stress search of the rate laws on random non-proportional
# paths of 10-30 yield strains per step, each from the state the last
# left: a refusal is allowed only where no eps_zz at which the 3-D return
# answers on both sides brings sigma_zz through 0. (It used to give up
# where the 3-D return refused at its elastic estimate of eps_zz, a
# hardened Chaboche state's step having no root there but one nearby.)
class RatePoint:
    def __init__(self, law, kinematics):
        pts = TET if kinematics == "solid" else [[0, 0], [1, 0], [0, 1]]
        mesh, _ = one_cell(pts, "TET4" if kinematics == "solid" else "TRI3")
        self.fes = FiniteElementSpace(mesh)
        self.model = getattr(r, law.ctor)(self.fes, kinematics)
        self.mat = r.material_field(self.model, [("E", E), ("nu", NU)] + list(law.mat.items()))

    def step(self, strain, prev):
        d = ElementField(self.fes, list(strain))
        for k, v in strain.items():
            d[0].set_uniform(k, float(v))
        pv = None
        if prev:
            pv = ElementField(self.fes, list(prev))
            for k, v in prev.items():
                pv[0].set_uniform(k, float(v))
        st = self.model.integrate_behavior(d, self.mat, prev=pv, dt=1.0)
        return {k: st[0].value(0, 0, k) for k in st[0].components()}


PLANE_CHABOCHE_PREV = {
    'sigma_xx': 3.06977629095017, 'sigma_yy': 3.725967914902542, 'sigma_xy': -0.13633181503119196,
    'eps_p_xx': 0.05634784587154011, 'eps_p_yy': 0.12739176091627588, 'eps_p_zz': -0.18373960678781598,
    'eps_p_yz': 0.0, 'eps_p_xz': 0.0, 'eps_p_xy': -0.045090930228668474, 'p': 0.28201515903273877,
    'eps_xx': 0.06610777545344965, 'eps_yy': 0.14141693605387584, 'eps_zz': -0.19393322309497002, 'eps_yz': 0.0,
    'eps_xz': 0.0, 'eps_xy': -0.045977087026371224, 'sigma_zz': 3.24998694622991e-10, 'X_xx': 0.6579893017892344,
    'X_yy': 0.7808250908991065, 'X_zz': -1.4388143926883408, 'X_yz': 0.0, 'X_xz': 0.0,
    'X_xy': -0.006901168417393888, 'R': 0.34123434473614206}


def test_chaboche_plane_stress_finds_a_root_past_a_refused_estimate():
    # The 3-D return refuses at the elastic estimate of eps_zz (-0.211: no
    # root of the rate equation there) but answers on both sides of the
    # root at -0.2367.
    s2 = {"eps_xx": 0.1190468063114615, "eps_yy": 0.1288214763820184, "eps_xy": -0.12097708702637122}
    out = RatePoint(Chaboche(), "plane_stress").step(s2, PLANE_CHABOCHE_PREV)
    prev3 = dict(PLANE_CHABOCHE_PREV, sigma_yz=0.0, sigma_xz=0.0)
    full = RatePoint(Chaboche(), "solid").step(dict(s2, eps_zz=out["eps_zz"], eps_yz=0.0, eps_xz=0.0), prev3)
    assert out["eps_zz"] == pytest.approx(-0.236651847259, rel=1e-6)
    assert abs(full["sigma_zz"]) <= 1e-8 * abs(full["sigma_xx"])
    for c in ("xx", "yy", "xy"):
        assert out["sigma_" + c] == pytest.approx(full["sigma_" + c], rel=1e-8)


class LemaitreChaboche:
    ctor, internals = "viscoplasticity_lemaitre_chaboche", 8
    mat = dict(k=0.5, K=1.0, n=3.0, C_1=50.0, gamma_1=20.0, b=5.0, Q=0.5, S=1.0, s=1.0, D_c=0.9)


@pytest.mark.parametrize("law", LAWS + [LemaitreChaboche()], ids=lambda l: l.ctor)
@pytest.mark.parametrize("seed", range(6))
def test_rate_law_plane_stress_finds_the_root_the_3d_return_brackets(law, seed):
    plane, solid = RatePoint(law, "plane_stress"), RatePoint(law, "solid")
    rng = np.random.default_rng(100 + seed)
    strain, prev = np.zeros(3), {}
    for _ in range(5):
        strain = strain + rng.normal(size=3) * rng.uniform(10, 30) / E
        s2 = {"eps_xx": strain[0], "eps_yy": strain[1], "eps_xy": strain[2]}
        prev3 = dict(prev, **{k: 0.0 for k in ("sigma_yz", "sigma_xz", "eps_yz", "eps_xz", "eps_p_yz", "eps_p_xz",
                                                "X_yz", "X_xz")}) if prev else {}
        prev3 = {k: v for k, v in prev3.items() if law.internals or not k.startswith("X_")}

        def zz(x):
            try:
                out = solid.step(dict(s2, eps_zz=x, eps_yz=0.0, eps_xz=0.0), prev3)
                return out["sigma_zz"], out
            except RuntimeError:
                return np.nan, None
        try:
            out = plane.step(s2, prev)
        except RuntimeError as e:
            x0 = prev.get("eps_zz", 0.0)
            xs = np.linspace(x0 - 0.6, x0 + 0.6, 241)
            vals = np.array([zz(x)[0] for x in xs])
            crossing = np.isfinite(vals[:-1]) & np.isfinite(vals[1:]) & ((vals[:-1] > 0) != (vals[1:] > 0))
            assert not crossing.any(), f"refused although sigma_zz changes sign near {xs[np.argmax(crossing)]}: {e}"
            return
        scale = max(1.0, max(abs(out["sigma_" + c]) for c in ("xx", "yy", "xy")))
        assert abs(out["sigma_zz"]) <= 1e-8 * scale
        full = zz(out["eps_zz"])[1]
        for c in ("xx", "yy", "xy"):
            assert out["sigma_" + c] == pytest.approx(full["sigma_" + c], rel=1e-8, abs=1e-10 * scale)
        prev = out
    assert prev["p"] > 0  # the path flowed


def test_gurson_step_with_no_state_is_refused_naming_the_point():
    # With q_3 < q_1² the surface vanishes before f_f (no stress, not even
    # 0, is admissible once 2·q_1·f* > 1 + q_3·f*²), and a hydrostatic
    # stretch that would grow the porosity past that has no state: refused,
    # naming the point. The stretch's porosity at zero stress is past it.
    point = CuttingPoint("gurson", "solid")
    point.mat = r.material_field(point.model, [("E", E), ("nu", NU), ("sigma_y", 1.0), ("q_1", 1.5), ("q_2", 1.0),
                                               ("q_3", 1.0), ("f_0", 0.02), ("f_c", 0.15), ("f_f", 0.25)])
    strain = [0.1, 0.1, 0.1, 0.001, 0.0, 0.0]
    v = 3 * 0.1  # the whole volumetric strain plastic
    f_end = (0.02 + v) / (1 + v)
    fs = 0.15 + (min(f_end, 0.25) - 0.15) * (1 / 1.5 - 0.15) / (0.25 - 0.15)
    assert 1 + 1.0 * fs * fs - 2 * 1.5 * fs < 0
    # No state below it either: along f (v = (f − f_0)/(1 − f), p = p_t − K·v,
    # q from the criterion), the flow's deviatoric and volumetric parts
    # never reach the normal's ratio, v·2q − Δε_q·∂Φ/∂p < 0, wherever the
    # surface has a point at that p.
    t = trial(strain, {})
    pt, qt, k = t[:3].mean(), eq(dev(t)), LAM + 2 * MU / 3
    f = np.linspace(0.02, f_end, 200001)[1:]
    v = (f - 0.02) / (1 - f)
    p = pt - k * v
    fs = np.where(f > 0.15, 0.15 + (f - 0.15) * (1 / 1.5 - 0.15) / 0.1, f)
    rr = 1 + fs * fs - 3 * fs * np.cosh(1.5 * p)
    q = np.sqrt(np.maximum(rr, 0))
    g = 2 * v * q - (qt - q) / (3 * MU) * 3 * 1.5 * fs * np.sinh(1.5 * p)
    assert (g[rr >= 0] < 0).all()
    # The refusal names the cause, which smaller steps do not cure: the
    # porosity where f* = (q_1 − √(q_1² − q_3))/q_3 and the surface vanishes.
    fs_v = (1.5 - math.sqrt(1.5 ** 2 - 1.0)) / 1.0
    f_v = 0.15 + (fs_v - 0.15) / ((1 / 1.5 - 0.15) / (0.25 - 0.15))
    with pytest.raises(RuntimeError, match=r"^Plasticity sub-model #[0-9a-f]+: plasticity \(gurson\): the porosity would "
                                           r"pass ([0-9.]+), where the yield surface vanishes \(q_3 = 1 < q_1² = 2\.25"
                                           r".* — .*\(cell 0, Gauss point 0\)$") as refused:
        point.step(strain)
    named = float(str(refused.value).split("would pass ")[1].split(",")[0])
    assert named == pytest.approx(f_v, rel=1e-12)


def test_gurson_plane_stress_finds_the_roots_where_sigma_zz_turns_back():
    # q_2 = 1.3, q_3 = 1.8, one step of about 100 yield strains from rest:
    # past coalescence sigma_zz(eps_zz) of the 3-D return is not monotone
    # (negative at the elastic estimate, -0.151, and refused from about
    # -0.11 up) and changes sign near -0.2055 and -0.1965, both below the
    # estimate, between the points of a march. The step was refused; its
    # state must obey the backward-Euler equations written here, with
    # sigma_zz = 0 at the root nearer the estimate.
    q = dict(q1=1.5, q2=1.3, q3=1.8, fc=0.15, ff=0.25)
    c = r.Coords(2)
    ids = [c.add_node(p) for p in ([0, 0], [1, 0], [0, 1])]
    mesh = r.Mesh(c, "TRI3")
    mesh[0].add_cell(ids)
    fes = FiniteElementSpace(mesh)
    model = r.gurson(fes, "plane_stress")
    mat = r.material_field(model, [("E", E), ("nu", NU), ("sigma_y", 1.0), ("q_1", 1.5), ("q_2", 1.3), ("q_3", 1.8),
                                   ("f_0", 0.02), ("f_c", 0.15), ("f_f", 0.25)])
    given = {"xx": -0.10702524, "yy": 0.46011146, "xy": -0.16383847}
    d = ElementField(fes, ["eps_" + k for k in given])
    for k, v in given.items():
        d[0].set_uniform("eps_" + k, v)
    z = model.integrate_behavior(d, mat)[0]
    out = {k: z.value(0, 0, k) for k in z.components()}
    eps, sigma, d_p = cp_vec(out, "eps_"), cp_vec(out, "sigma_"), cp_vec(out, "eps_p_")
    f = out["porosity"]
    for k, v in given.items():
        assert eps[FULL.index(k)] == v
    assert -0.1975 < eps[2] < -0.1955  # the root nearer the elastic estimate
    t = 2 * MU * eps
    t[:3] += LAM * eps[:3].sum()
    scale = np.abs(t).max()
    assert abs(sigma[2]) <= 1e-9 * scale
    c_dp = 2 * MU * d_p
    c_dp[:3] += LAM * d_p[:3].sum()
    np.testing.assert_allclose(sigma, t - c_dp, rtol=0, atol=1e-9 * scale)
    assert abs(gurson_phi(sigma, f, sy=1.0, q1=q["q1"], q2=q["q2"], q3=q["q3"], fc=q["fc"], ff=q["ff"])) <= 1e-8
    assert f > 0.15  # past coalescence
    assert f == pytest.approx(0.02 + (1 - f) * d_p[:3].sum(), rel=1e-9)
    assert out["p"] == pytest.approx(eq(d_p) * 2 / 3, rel=1e-9)
    n = tensor_gradient(lambda s: gurson_phi(s, f, q1=q["q1"], q2=q["q2"], q3=q["q3"], fc=q["fc"], ff=q["ff"]),
                        sigma)
    dl = (d_p[:3] @ n[:3] + 2 * d_p[3:] @ n[3:]) / (n[:3] @ n[:3] + 2 * n[3:] @ n[3:])
    assert dl > 0
    np.testing.assert_allclose(d_p, dl * n, rtol=0, atol=1e-6 * np.abs(d_p).max())


def test_gurson_vanishing_surface_is_named_on_a_path_of_steps():
    # Hydrostatic stretch in steps with q_3 = 1 < q_1²: the steps up to
    # 0.065 hold (porosity 0.1896); a step to 0.067 or 0.08 would grow it
    # past where the surface vanishes, 0.19490, which no smaller step
    # passes either (0.066 holds at 0.1923, and the next is refused alike).
    point = CuttingPoint("gurson", "solid")
    point.mat = r.material_field(point.model, [("E", E), ("nu", NU), ("sigma_y", 1.0), ("q_1", 1.5), ("q_2", 1.0),
                                               ("q_3", 1.0), ("f_0", 0.02), ("f_c", 0.15), ("f_f", 0.25)])
    f_v = 0.15 + (1 / (1.5 + math.sqrt(1.25)) - 0.15) / ((1 / 1.5 - 0.15) / 0.1)
    prev = None
    for e in (0.01, 0.02, 0.03, 0.05, 0.06, 0.065):
        prev, out = point.step([e, e, e, 0.0, 0.0, 0.0], prev)
        assert out["porosity"] < f_v
    for e, before in ((0.067, prev), (0.08, prev), (0.067, point.step([0.066] * 3 + [0.0] * 3, prev)[0])):
        with pytest.raises(RuntimeError, match="the yield surface vanishes") as refused:
            point.step([e, e, e, 0.0, 0.0, 0.0], before)
        message = str(refused.value)
        assert "may be too large" not in message
        assert float(message.split("would pass ")[1].split(",")[0]) == pytest.approx(f_v, rel=1e-12)


# Every law's plane-stress step shares one search for sigma_zz(eps_zz) = 0
# over the law's 3-D return. An accepted step must be a 3-D state of that
# return with sigma_zz = 0; a refusal is allowed only where a scan of the
# 3-D return finds no sign change of sigma_zz between two points it answers.
PLANE_STRESS_LAWS = {
    "plasticity_isotropic": [("sigma_y", 1.0), ("H", 20.0)],
    "plasticity_perfect": [("sigma_y", 1.0)],
    "drucker_prager": [("friction", 0.2), ("k", 1.0), ("psi", 0.1)],
    "ottosen": OTTOSEN[2:],
    "gurson": [("sigma_y", 1.0), ("q_1", 1.5), ("q_2", 1.3), ("q_3", 1.8), ("f_0", 0.02), ("f_c", 0.15),
               ("f_f", 0.25)],
    "creep_norton": [("K", 1.0), ("n", 3.0)],
    "creep_blackburn": [("A_1", 0.01), ("alpha_1", 1.0), ("r_1", 2.0), ("B_s", 0.001), ("beta_s", 1.0)],
    "creep_lemaitre": [("K", 1.0), ("N", 3.0), ("M", 0.5)],
    "viscoplasticity_chaboche": [("k", 0.5), ("K", 1.0), ("n", 3.0), ("C_1", 50.0), ("gamma_1", 10.0), ("b", 5.0),
                                 ("Q", 0.5)],
    "viscoplasticity_lemaitre_chaboche": [("k", 0.5), ("K", 1.0), ("n", 3.0), ("C_1", 50.0), ("gamma_1", 10.0),
                                          ("b", 5.0), ("Q", 0.5), ("S", 0.01), ("s", 1.0), ("D_c", 0.3)],
}


def law_point(ctor, kinematics):
    if kinematics == "solid":
        mesh, _ = one_cell(TET, "TET4")
    else:
        c = r.Coords(2)
        ids = [c.add_node(p) for p in ([0, 0], [1, 0], [0, 1])]
        mesh = r.Mesh(c, "TRI3")
        mesh[0].add_cell(ids)
    fes = FiniteElementSpace(mesh)
    model = getattr(r, ctor)(fes, kinematics)
    mat = r.material_field(model, [("E", E), ("nu", NU)] + PLANE_STRESS_LAWS[ctor])
    scale = OTTOSEN[-1][1] / 10 if ctor == "ottosen" else 1.0  # a yield stress

    def step(strain):
        names = FULL if kinematics == "solid" else ["xx", "yy", "xy"]
        d = ElementField(fes, ["eps_" + s for s in names])
        for s in names:
            d[0].set_uniform("eps_" + s, float(strain[FULL.index(s)]))
        z = model.integrate_behavior(d, mat, dt=1.0)[0]
        return {k: z.value(0, 0, k) for k in z.components()}
    return step, scale


@pytest.mark.parametrize("seed", range(3))
@pytest.mark.parametrize("ctor", list(PLANE_STRESS_LAWS))
def test_every_laws_plane_stress_step_is_a_root_of_its_3d_return(ctor, seed):
    plane, yield_stress = law_point(ctor, "plane_stress")
    solid, _ = law_point(ctor, "solid")
    rng = np.random.default_rng(100 + seed)
    strain = np.zeros(6)
    strain[[0, 1, 5]] = rng.normal(size=3) * 30 * yield_stress / E
    try:
        out = plane(strain)
    except RuntimeError as e:
        x0 = -(strain[0] + strain[1]) * LAM / (LAM + 2 * MU)
        xs = np.linspace(x0 - 2.0, x0 + 2.0, 801)
        zz = []
        for x in xs:
            try:
                zz.append(solid(np.r_[strain[:2], x, 0.0, 0.0, strain[5]])["sigma_zz"])
            except RuntimeError:
                zz.append(np.nan)
        zz = np.array(zz)
        both = np.isfinite(zz[:-1]) & np.isfinite(zz[1:])
        assert not (both & ((zz[:-1] > 0) != (zz[1:] > 0))).any(), f"refused with sigma_zz changing sign: {e}"
        return
    eps = cp_vec(out, "eps_")
    sigma = cp_vec(out, "sigma_")
    scale = max(np.abs(sigma).max(), yield_stress)
    assert abs(sigma[2]) <= 1e-9 * scale
    again = solid(eps)
    np.testing.assert_allclose(cp_vec(again, "sigma_"), sigma, rtol=0, atol=1e-12 * scale)
