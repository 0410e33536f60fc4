"""The pressure-sensitive, porous, creep and visco-plastic laws at one Gauss
point against closed forms or an independent scalar root solve written
here (Norton, Lemaitre and Blackburn creep; Drucker-Prager cone and apex,
with and without hardening; Ottosen's hydrostatic yield and its von Mises
limit; Gurson at zero porosity against the radial return; Chaboche without
hardening against Norton), the refusals of bad data and of a missing time
step, and each law's assembled tangent against central differences of
the assembled internal forces."""
import math

import numpy as np
import pytest

import _rororide as r
from _rororide import ElementField, FiniteElementSpace

from test_plasticity import FULL, HEX, LAM, MU, PLANE, SQUARE, at, displacement, distorted_quads, one_cell, \
    radial_return, von_mises

E, NU = 200.0, 0.3
BULK = LAM + 2 * MU / 3
ELASTIC = [("E", E), ("nu", NU)]

MATERIALS = {
    "drucker_prager": ELASTIC + [("friction", 0.2), ("k", 1.0), ("psi", 0.1)],
    "ottosen": ELASTIC + [("a", 1.2759), ("b", 3.1962), ("k_1", 11.7365), ("k_2", 0.9801), ("sigma_c", 1.0)],
    "gurson": ELASTIC + [("sigma_y", 1.0), ("q_1", 1.5), ("q_2", 1.0), ("q_3", 2.25), ("f_0", 0.02), ("f_c", 0.15),
                         ("f_f", 0.25)],
    "creep_norton": ELASTIC + [("K", 1.0), ("n", 3.0)],
    "creep_blackburn": ELASTIC + [("A_1", 0.01), ("alpha_1", 1.0), ("r_1", 2.0), ("B_s", 0.001), ("beta_s", 1.0)],
    "creep_lemaitre": ELASTIC + [("K", 1.0), ("N", 3.0), ("M", 0.5)],
    "viscoplasticity_chaboche": ELASTIC + [("k", 0.5), ("K", 1.0), ("n", 3.0), ("C_1", 50.0), ("gamma_1", 10.0),
                                           ("b", 5.0), ("Q", 0.5)],
}
MATERIALS["viscoplasticity_lemaitre_chaboche"] = MATERIALS["viscoplasticity_chaboche"] + [("S", 0.01), ("s", 1.0),
                                                                                          ("D_c", 0.3)]
RATE_DEPENDENT = ["creep_norton", "creep_blackburn", "creep_lemaitre", "viscoplasticity_chaboche",
                  "viscoplasticity_lemaitre_chaboche"]
MIXED = {"xx": 0.01, "yy": -0.004, "zz": 0.003, "yz": 0.002, "xz": -0.005, "xy": 0.007}


class Cell:
    """One cell of a law whose Gauss points all see the strain given to
    `step` (dict of suffix → tensor component)."""

    def __init__(self, law, materials=None, kinematics="solid"):
        mesh, _ = one_cell(HEX, "HEX8") if kinematics == "solid" else one_cell(SQUARE, "QUA4")
        self.fes = FiniteElementSpace(mesh)
        self.body = getattr(r, law)(self.fes, kinematics)
        self.names = FULL if kinematics == "solid" else PLANE
        self.mat = r.material_field(self.body, MATERIALS[law] if materials is None else materials)

    def step(self, strain, prev=None, dt=None):
        d = ElementField(self.fes, ["eps_" + s for s in self.names])
        for s in self.names:
            d[0].set_uniform("eps_" + s, strain.get(s, 0.0))
        return self.body.integrate_behavior(d, self.mat, prev=prev, dt=dt)


def point(law, strain, materials=None, kinematics="solid", dt=None):
    """The state of one step from rest."""
    return Cell(law, materials, kinematics).step(strain, dt=dt)


def stress(state):
    return np.array([at(state, "sigma_" + s) for s in FULL])


def plastic(state):
    return np.array([at(state, "eps_p_" + s) for s in FULL])


def trial(strain):
    eps = np.array([strain.get(s, 0.0) for s in FULL])
    t = 2 * MU * eps
    t[:3] += LAM * eps[:3].sum()
    return t


def split(s):
    """Mean, deviator (tensor shears) and the von Mises stress."""
    mean = s[:3].mean()
    dev = s.copy()
    dev[:3] -= mean
    return mean, dev, math.sqrt(1.5 * (dev[:3] @ dev[:3] + 2 * dev[3:] @ dev[3:]))


def bisect(fn, lo, hi, steps=200):
    """The root of a function that is negative at lo and positive at hi."""
    for _ in range(steps):
        mid = 0.5 * (lo + hi)
        if fn(mid) > 0:
            hi = mid
        else:
            lo = mid
    return 0.5 * (lo + hi)


# ---- creep ---------------------------------------------------------------------------


def creep_rate(law, dt, p_n=0.0, p_prim=0.0):
    """The law's rate as a function of the relaxed equivalent stress and of
    the multiplier, written from the rate laws."""
    m = dict(MATERIALS[law])
    if law == "creep_norton":
        return lambda qe, x: (qe / m["K"]) ** m["n"]
    if law == "creep_lemaitre":
        return lambda qe, x: (qe / m["K"]) ** m["N"] * max(p_n + x, 1e-12) ** -m["M"]

    def blackburn(qe, x):
        s = math.sinh(m["alpha_1"] * qe)
        primary = m["r_1"] * (m["A_1"] * s - (m["A_1"] * m["r_1"] * dt * s + p_prim) / (1 + m["r_1"] * dt))
        return m["B_s"] * math.sinh(m["beta_s"] * qe) + max(0.0, primary)
    return blackburn


@pytest.mark.parametrize("law", ["creep_norton", "creep_lemaitre", "creep_blackburn"])
@pytest.mark.parametrize("strain, dt", [({"xx": 0.01}, 1.0), (MIXED, 0.05), (MIXED, 20.0)])
def test_creep_laws_solve_the_backward_euler_multiplier(law, strain, dt):
    state = point(law, strain, dt=dt)
    mean, dev, q = split(trial(strain))
    rate = creep_rate(law, dt)
    dp = bisect(lambda x: x - dt * rate(max(q - 3 * MU * x, 0.0), x), 0.0, q / (3 * MU))
    assert at(state, "p") == pytest.approx(dp, rel=1e-10)
    want = dev * (q - 3 * MU * dp) / q
    want[:3] += mean
    assert stress(state) == pytest.approx(want, abs=1e-10)
    # The plastic strain increment is deviatoric, of equivalent value Δp.
    ep = plastic(state)
    assert ep[:3].sum() == pytest.approx(0.0, abs=1e-15)
    assert math.sqrt(2 / 3 * (ep[:3] @ ep[:3] + 2 * ep[3:] @ ep[3:])) == pytest.approx(dp, rel=1e-10)
    if law == "creep_blackburn":
        m = dict(MATERIALS[law])
        qe = q - 3 * MU * dp
        assert at(state, "p_prim") == pytest.approx(
            m["A_1"] * m["r_1"] * dt * math.sinh(m["alpha_1"] * qe) / (1 + m["r_1"] * dt), rel=1e-10)


def test_linear_norton_relaxes_by_its_closed_form():
    # n = 1: Δp = dt·q/(K + 3μ·dt) exactly, and the stress relaxes by the
    # factor K/(K + 3μ·dt) per step at a held strain.
    k, dt = 50.0, 0.1
    mat = ELASTIC + [("K", k), ("n", 1.0)]
    strain = {"xx": 0.01}
    cell, state, q = Cell("creep_norton", mat), None, split(trial(strain))[2]
    for step in range(1, 6):
        state = cell.step(strain, prev=state, dt=dt)
        assert von_mises(stress(state)) == pytest.approx(q * (k / (k + 3 * MU * dt)) ** step, rel=1e-12)
    first = point("creep_norton", strain, mat, dt=dt)
    assert at(first, "p") == pytest.approx(dt * q / (k + 3 * MU * dt), rel=1e-13)


@pytest.mark.parametrize("law", RATE_DEPENDENT)
def test_rate_dependent_laws_need_dt_and_keep_the_trial_stress_at_dt_zero(law):
    with pytest.raises(RuntimeError, match=r"^Plasticity: this law is rate-dependent and needs a time increment — "
                                           r"pass `dt` to integrate_behavior$"):
        point(law, MIXED)
    mesh, ids = distorted_quads()
    fes = FiniteElementSpace(mesh)
    body = getattr(r, law)(fes, "plane_strain")
    mat = r.material_field(body, MATERIALS[law])
    d = r.deformation(displacement(mesh, ids, [(0.01 * n.position()[0], 0.0) for n in ids.values()]), fes)
    with pytest.raises(RuntimeError, match=r"^Plasticity: this law is rate-dependent .* pass `dt` to tangent$"):
        r.tangent(body, mat, d)
    state = point(law, MIXED, dt=0.0)
    assert stress(state) == pytest.approx(trial(MIXED), abs=1e-12)
    assert at(state, "p") == 0.0 and not plastic(state).any()


@pytest.mark.parametrize("law, materials, message", [
    ("creep_norton", ELASTIC + [("K", 0.0), ("n", 3.0)], r"plasticity \(creep_norton\): K = 0 must be positive"),
    ("creep_lemaitre", ELASTIC + [("K", -2.5), ("N", 3.0), ("M", 0.5)],
     r"plasticity \(creep_lemaitre\): K = -2.5 must be positive"),
    ("viscoplasticity_chaboche", [(n, 0.0 if n == "K" else v) for n, v in MATERIALS["viscoplasticity_chaboche"]],
     r"plasticity \(viscoplastic_chaboche\): K = 0 must be positive"),
    ("viscoplasticity_lemaitre_chaboche",
     [(n, -1.0 if n == "S" else v) for n, v in MATERIALS["viscoplasticity_lemaitre_chaboche"]],
     r"plasticity \(viscoplastic_lemaitre_chaboche\): S = -1 must be positive"),
])
def test_viscous_laws_refuse_bad_data_naming_the_point(law, materials, message):
    with pytest.raises(RuntimeError, match=f"^Plasticity sub-model #[0-9a-f]+: {message}.*\\(cell 0, Gauss point 0\\)$"):
        point(law, MIXED, materials, dt=1.0)


def test_a_rate_that_stays_positive_at_zero_stress_is_refused_by_its_primary_strain():
    # A negative primary strain makes Blackburn's rate positive even when
    # the stress is fully relaxed: no multiplier solves the step within
    # full relaxation, and the refusal names the previous state's value.
    cell = Cell("creep_blackburn")
    state = cell.step(MIXED, dt=1.0)
    state[0].set_uniform("p_prim", -1e30)
    with pytest.raises(RuntimeError, match=r"^Plasticity sub-model #[0-9a-f]+: plasticity \(creep_blackburn\): the previous p_prim = "
                                           r"-1e\+?30 must not be negative — "):
        cell.step(MIXED, prev=state, dt=1.0)


# ---- Chaboche ------------------------------------------------------------------------


@pytest.mark.parametrize("strain, dt", [(MIXED, 0.5), ({"xx": 0.02}, 5.0)])
def test_chaboche_without_hardening_or_offset_is_norton(strain, dt):
    chaboche = ELASTIC + [("k", 0.0), ("K", 2.0), ("n", 4.0), ("C_1", 0.0), ("gamma_1", 3.0), ("b", 0.0),
                          ("Q", 7.0)]
    norton = point("creep_norton", strain, ELASTIC + [("K", 2.0), ("n", 4.0)], dt=dt)
    vp = point("viscoplasticity_chaboche", strain, chaboche, dt=dt)
    assert stress(vp) == pytest.approx(stress(norton), abs=1e-11)
    assert plastic(vp) == pytest.approx(plastic(norton), abs=1e-14)
    assert at(vp, "p") == pytest.approx(at(norton, "p"), rel=1e-11) and at(vp, "p") > 0
    assert [at(vp, n) for n in ("X_xx", "X_yy", "X_zz", "X_yz", "X_xz", "X_xy", "R")] == [0.0] * 7


def chaboche_multiplier(strain, dt, k, big_k, n, c1, gamma1, b, q):
    """The least x > 0 of x = dt·ṗ(x) from rest, the flow direction held at
    the trial's: a scan fine enough for the narrowest window where the
    overstress turns round, then bisection. From rest the back stress
    lies along the flow direction d too, so the shifted stress is
    dev − (2μx + (2/3)·C₁·x/(1 + γ₁x))·d."""
    t = trial(strain)
    dev = t.copy()
    dev[:3] -= t[:3].mean()
    weight = np.array([1.0, 1, 1, 2, 2, 2])
    j = math.sqrt(1.5 * (weight * dev ** 2).sum())
    d = 1.5 * dev / j

    def g(x):
        x = np.atleast_1d(np.asarray(x, float))
        xi = dev[None, :] - (2 * MU * x + (2 / 3) * c1 * x / (1 + gamma1 * x))[:, None] * d[None, :]
        xi[:, :3] -= xi[:, :3].mean(axis=1, keepdims=True)
        over = np.sqrt(1.5 * (weight * xi ** 2).sum(axis=1)) - b * q * x / (1 + b * x) - k
        return x - dt * np.where(over > 0, np.maximum(over, 0) / big_k, 0.0) ** n

    xs = np.linspace(0.0, 1.5 * j / (3 * MU), 200001)
    i = int(np.argmax(g(xs) >= 0))
    lo, hi = xs[i - 1], xs[i]
    for _ in range(100):
        mid = 0.5 * (lo + hi)
        lo, hi = (mid, hi) if g(mid)[0] < 0 else (lo, mid)
    return lo


@pytest.mark.parametrize("law", ["viscoplasticity_chaboche", "viscoplasticity_lemaitre_chaboche"])
def test_chaboche_finds_the_root_where_the_overstress_turns_round(law):
    # Steps of hundreds of yield strains over a long dt: the residual is
    # positive only in a window narrower than the scan's spacing, just
    # below where the trial deviator is cancelled (from rest the damage
    # does not enter the equation). Each is answered with that root.
    params = dict(k=1.0, K=2.0, n=3.0, C_1=50.0, gamma_1=10.0, b=5.0, Q=0.5)
    materials = ELASTIC + list(params.items()) + ([("S", 0.5), ("s", 1.0), ("D_c", 0.9)] if "lemaitre" in law
                                                  else [])
    dt = 486.6651399173684
    for ezz in (-20.0, -10.0, 0.0, 6.0, 10.0):
        strain = {"xx": -3.3999530271849494, "yy": -3.029207119972136, "zz": ezz, "xy": -0.24284107468450195}
        expected = chaboche_multiplier(strain, dt, *params.values())
        got = at(point(law, strain, materials, dt=dt), "p")
        assert got == pytest.approx(expected, rel=1e-9), ezz


def test_chaboche_back_stress_makes_reverse_flow_start_earlier():
    # After a tension that left a back stress, unloading to a compressive
    # stress whose equivalent value is half the offset k (no flow from
    # rest) flows in reverse: the Bauschinger effect.
    m = dict(MATERIALS["viscoplasticity_chaboche"])
    cell = Cell("viscoplasticity_chaboche")
    first = cell.step({"xx": 0.02}, dt=1.0)
    assert at(first, "X_xx") > 0 and at(first, "R") > 0 and at(first, "p") > 0
    # A uniaxial strain step changes the deviator along (1, -1/2, -1/2):
    # s_xx moves by -(4/3)·mu·d; aim at s_xx = -k/3 (J = k/2).
    s_xx = split(stress(first))[1][0]
    d = (s_xx + m["k"] / 3) / (4 / 3 * MU)
    target = {"xx": 0.02 - d}
    assert split(stress(cell.step(target, prev=first, dt=0.0)))[2] == pytest.approx(m["k"] / 2, rel=1e-12)
    assert at(cell.step({"xx": -m["k"] / 2 / (2 * MU)}, dt=1.0), "p") == 0.0
    back = cell.step(target, prev=first, dt=1.0)
    assert at(back, "p") > at(first, "p")
    assert at(back, "eps_p_xx") < at(first, "eps_p_xx")
    # X and R follow their implicit updates along the flow direction.
    m = dict(MATERIALS["viscoplasticity_chaboche"])
    dp = at(first, "p")
    assert at(first, "R") == pytest.approx(m["b"] * m["Q"] * dp / (1 + m["b"] * dp), rel=1e-12)
    d = plastic(first) / dp
    assert at(first, "X_xx") == pytest.approx(2 / 3 * m["C_1"] * dp * d[0] / (1 + m["gamma_1"] * dp), rel=1e-12)


@pytest.mark.parametrize("law", ["viscoplasticity_chaboche", "viscoplasticity_lemaitre_chaboche"])
@pytest.mark.parametrize("dt", [1.0, 100.0])
def test_chaboche_solves_large_steps_with_kinematic_hardening(law, dt):
    # Relaxed far along the flow direction the shifted stress turns over
    # and the overstress grows again; the multiplier is the root before.
    state = point(law, {"xx": 0.05, "xy": 0.01}, dt=dt)
    p = at(state, "p")
    m = dict(MATERIALS[law])
    assert p > 0
    # The step's own equation: p = dt·((J(σ/φ − X) − R − k)/K)^n at the end
    # state (X, R implicit, φ from the start of the step = 1).
    s = stress(state)
    x = np.array([at(state, "X_" + c) for c in FULL])
    _, dev, _ = split(s)
    xi = dev - x
    xi[:3] -= xi[:3].mean()
    j = math.sqrt(1.5 * (xi[:3] @ xi[:3] + 2 * xi[3:] @ xi[3:]))
    over = j - at(state, "R") - m["k"]
    assert over > 0 and p == pytest.approx(dt * (over / m["K"]) ** m["n"], rel=1e-8)


def test_lemaitre_chaboche_damage_grows_and_stops_at_its_cap():
    cell = Cell("viscoplasticity_lemaitre_chaboche")
    small = cell.step({"xx": 0.006}, dt=1.0)
    d = at(small, "damage")
    m = dict(MATERIALS["viscoplasticity_lemaitre_chaboche"])
    q = von_mises(stress(small))
    assert d == pytest.approx(q * q / (2 * E) / m["S"] * at(small, "p"), rel=1e-12) and 0 < d < m["D_c"]
    brittle = [(n, 1e-4 if n == "S" else v) for n, v in MATERIALS["viscoplasticity_lemaitre_chaboche"]]
    big = point("viscoplasticity_lemaitre_chaboche", {"xx": 0.05}, brittle, dt=1.0)
    assert at(big, "damage") == m["D_c"]
    # The next step sees the damaged (effective) stress and flows further.
    again = cell.step({"xx": 0.006}, prev=small, dt=1.0)
    assert at(again, "damage") > d


# ---- Drucker-Prager ------------------------------------------------------------------


def dp_cone(t, alpha, k, psi):
    """The closed-form return of the plain cone f = q + α·I₁ − k."""
    mean, dev, q = split(t)
    u = (q + 3 * alpha * mean - k) / (9 * BULK * alpha * psi + 3 * MU)
    out = dev * (q - 3 * MU * u) / q
    out[:3] += mean - 3 * BULK * psi * u
    return out, u


@pytest.mark.parametrize("psi", [0.2, 0.1, 0.0])
@pytest.mark.parametrize("strain", [MIXED, {"xx": 0.01, "yy": -0.006}, {"xy": 0.01, "xx": -0.003}])
def test_drucker_prager_returns_to_the_cone(psi, strain):
    mat = ELASTIC + [("friction", 0.2), ("k", 1.0), ("psi", psi)]
    state = point("drucker_prager", strain, mat)
    want, u = dp_cone(trial(strain), 0.2, 1.0, psi)
    assert u > 0 and split(trial(strain))[2] > 3 * MU * u
    got = stress(state)
    assert got == pytest.approx(want, abs=1e-12)
    assert at(state, "p") == pytest.approx(u, rel=1e-12)
    # On the cone, with the potential's volumetric flow 3ψu.
    mean, _, q = split(got)
    assert q + 0.2 * 3 * mean - 1.0 == pytest.approx(0.0, abs=1e-12)
    assert plastic(state)[:3].sum() == pytest.approx(3 * psi * u, rel=1e-12, abs=1e-15)


def test_drucker_prager_beyond_the_apex_returns_to_the_tip():
    alpha, k = 0.2, 1.0
    eps = 0.004  # hydrostatic: I₁ = 9K·eps far beyond k/α
    state = point("drucker_prager", {"xx": eps, "yy": eps, "zz": eps}, MATERIALS["drucker_prager"])
    i1 = 9 * BULK * eps
    assert i1 > k / alpha
    assert stress(state) == pytest.approx([k / (3 * alpha)] * 3 + [0.0] * 3, abs=1e-13)
    assert plastic(state) == pytest.approx([(i1 - k / alpha) / (9 * BULK)] * 3 + [0.0] * 3, rel=1e-13)
    assert at(state, "p") == 0.0
    # With a deviator too large for the cone the tip still takes it all.
    strain = {"xx": 0.006, "yy": 0.004, "zz": 0.005, "xy": 0.0005}
    state = point("drucker_prager", strain, MATERIALS["drucker_prager"])
    t = trial(strain)
    mean, dev, q = split(t)
    assert stress(state) == pytest.approx([k / (3 * alpha)] * 3 + [0.0] * 3, abs=1e-13)
    assert at(state, "p") == pytest.approx(q / (3 * MU), rel=1e-13)
    assert plastic(state) == pytest.approx(dev / (2 * MU) + np.r_[[(3 * mean - k / alpha) / (9 * BULK)] * 3,
                                                                  [0.0] * 3], rel=1e-12)


@pytest.mark.parametrize("extra", [
    [("H", 5.0), ("k_ult", 1.5)],  # hardening cohesion
    [("H", -4.0), ("k_ult", 0.6), ("friction_ult", 0.1)],  # softening cohesion and friction
    [("H", 200.0), ("k_ult", 1.05), ("beta", 1.2), ("beta_ult", 0.9), ("delta", 0.8)],  # saturates in the step
])
def test_drucker_prager_hardening_lands_on_the_moved_cone(extra):
    mat = MATERIALS["drucker_prager"] + extra
    o = dict(mat)
    alpha, k, psi = o["friction"], o["k"], o["psi"]
    beta, delta, h = o.get("beta", 1.0), o.get("delta", 1.0), o["H"]
    beta_u, alpha_u, k_u = o.get("beta_ult", beta), o.get("friction_ult", alpha), o.get("k_ult", k)
    state = point("drucker_prager", MIXED, mat)
    p = at(state, "p")
    w = min(1.0, max(0.0, h * p / (k_u - k)))
    mean, _, q = split(stress(state))
    f = ((1 - w) * beta + w * beta_u) * q + ((1 - w) * alpha + w * alpha_u) * 3 * mean - ((1 - w) * k + w * k_u)
    assert p > 0 and f == pytest.approx(0.0, abs=1e-11)
    # The multiplier is that of the potential: volumetric flow 3ψp.
    assert plastic(state)[:3].sum() == pytest.approx(3 * psi * p, rel=1e-10)
    _, dev_t, q_t = split(trial(MIXED))
    assert q == pytest.approx(q_t - 3 * MU * delta * p, rel=1e-12)


@pytest.mark.parametrize("extra, message", [
    ([("k", 0.0)], "k = 0"),
    ([("beta", -1.0)], "beta = -1"),
    ([("beta", 2.0), ("beta_ult", 0.0)], "beta_ult = 0"),
    ([("k_ult", -0.25)], "k_ult = -0.25"),
    ([("delta", 0.0)], "delta = 0"),
])
def test_drucker_prager_refuses_non_positive_parameters_even_when_elastic(extra, message):
    mat = [(n, v) for n, v in MATERIALS["drucker_prager"] if n not in dict(extra)] + extra
    with pytest.raises(RuntimeError, match=rf"^Plasticity sub-model #[0-9a-f]+: plasticity \(drucker_prager\): {message} must be positive"):
        point("drucker_prager", {"xx": 1e-6}, mat)


# ---- Ottosen ------------------------------------------------------------------------


def ottosen_f(s, a, b, k1, k2, sc):
    mean, dev, _ = split(s)
    j2 = 0.5 * (dev[:3] @ dev[:3] + 2 * dev[3:] @ dev[3:])
    full = np.array([[dev[0], dev[5], dev[4]], [dev[5], dev[1], dev[3]], [dev[4], dev[3], dev[2]]])
    c = 1.0 if j2 <= 1e-30 else min(1.0, max(-1.0, 1.5 * math.sqrt(3) * np.linalg.det(full) / j2 ** 1.5))
    phi = math.acos(max(-1, min(1, k2 * c))) / 3 if c >= 0 else math.pi / 3 - math.acos(max(-1, min(1, -k2 * c))) / 3
    return a * j2 / sc ** 2 + k1 * math.cos(phi) * math.sqrt(j2) / sc + b * 3 * mean / sc - 1


def test_ottosen_yields_under_hydrostatic_tension_at_sigma_c_over_b():
    o = dict(MATERIALS["ottosen"])
    i1_yield = o["sigma_c"] / o["b"]
    eps_yield = i1_yield / (9 * BULK)
    below = point("ottosen", {s: 0.999 * eps_yield for s in ("xx", "yy", "zz")})
    assert at(below, "p") == 0.0
    above = point("ottosen", {s: 1.5 * eps_yield for s in ("xx", "yy", "zz")})
    assert at(above, "p") > 0
    assert stress(above) == pytest.approx([i1_yield / 3] * 3 + [0.0] * 3, abs=1e-9)


@pytest.mark.parametrize("strain", [MIXED, {"xx": -0.008, "yy": 0.0024, "zz": 0.0024}, {"xy": 0.004},
                                    {"xx": 0.002}, {k: 100 * v for k, v in MIXED.items()}])
def test_ottosen_returns_onto_its_surface(strain):
    o = dict(MATERIALS["ottosen"])
    state = point("ottosen", strain)
    assert at(state, "p") > 0
    assert ottosen_f(stress(state), o["a"], o["b"], o["k_1"], o["k_2"], o["sigma_c"]) == pytest.approx(0, abs=1e-6)
    # The stress moved along C:Δεp (what the elastic strain lost).
    ep = plastic(state)
    eps = np.array([strain.get(s, 0.0) for s in FULL])
    elastic = eps - ep
    assert stress(state) == pytest.approx(2 * MU * elastic + np.r_[[LAM * elastic[:3].sum()] * 3, [0] * 3], abs=1e-9)


@pytest.mark.parametrize("strain", [MIXED, {"xy": 0.02}, {"yz": 0.01, "xx": 0.004}])
def test_ottosen_cylinder_is_the_von_mises_radial_return(strain):
    # a = b = k_2 = 0: k_1·cos(π/6)·√J₂/σ_c = 1, a von Mises cylinder of
    # radius σ_y = √3·σ_c/(k_1·cos(π/6)). The shear flow is the tensor one.
    k1, sc = 2.0, 1.0
    sy = math.sqrt(3) * sc / (k1 * math.cos(math.pi / 6))
    state = point("ottosen", strain, ELASTIC + [("a", 0.0), ("b", 0.0), ("k_1", k1), ("k_2", 0.0), ("sigma_c", sc)])
    want, _ = radial_return([strain.get(s, 0.0) for s in FULL], sy=sy)
    assert stress(state) == pytest.approx(want, abs=1e-8)


def test_ottosen_refuses_a_non_positive_sigma_c():
    mat = [(n, -1.0 if n == "sigma_c" else v) for n, v in MATERIALS["ottosen"]]
    with pytest.raises(RuntimeError, match=r"^Plasticity sub-model #[0-9a-f]+: plasticity \(ottosen\): sigma_c = -1 must be positive"):
        point("ottosen", {"xx": 1e-6}, mat)


# ---- Gurson -------------------------------------------------------------------------


def gurson_phi(s, f, sy=1.0, q1=1.5, q2=1.0, q3=2.25, fc=0.15, ff=0.25):
    fs = f if f <= fc else min(fc + (f - fc) * (1 / q1 - fc) / max(ff - fc, 1e-12), 1 / q1)
    mean, _, q = split(s)
    return (q / sy) ** 2 + 2 * q1 * fs * math.cosh(max(-500, min(500, 1.5 * q2 * mean / sy))) - (1 + q3 * fs * fs)


def zero_porosity():
    return [(n, 0.0 if n == "f_0" else v) for n, v in MATERIALS["gurson"]]


@pytest.mark.parametrize("strain", [MIXED, {"xy": 0.01}, {"xx": 0.02, "yz": -0.004}, {"xx": 0.5, "xy": 0.3}])
def test_gurson_at_zero_porosity_is_the_von_mises_radial_return(strain):
    state = point("gurson", strain, zero_porosity())
    want, dp = radial_return([strain.get(s, 0.0) for s in FULL], sy=1.0)
    assert dp > 0
    assert stress(state) == pytest.approx(want, abs=1e-7)
    # The flow is deviatoric, so the porosity stays 0; the plastic strain
    # is what the elastic strain lost, along the radial direction.
    assert at(state, "porosity") == 0.0
    ep = plastic(state)
    assert math.sqrt(2 / 3 * (ep[:3] @ ep[:3] + 2 * ep[3:] @ ep[3:])) == pytest.approx(dp, rel=1e-7)


@pytest.mark.parametrize("eps, grows", [(0.006, True), (-0.012, False)])
def test_gurson_porosity_follows_the_volumetric_plastic_strain(eps, grows):
    strain = {"xx": eps, "yy": 0.8 * eps, "zz": 0.9 * eps, "xy": 0.002}
    state = point("gurson", strain)
    f = at(state, "porosity")
    assert at(state, "p") > 0
    assert (f > 0.02) if grows else (0.0 <= f < 0.02)
    assert gurson_phi(stress(state), f) == pytest.approx(0.0, abs=1e-6)
    assert 0.0 <= f <= 0.25


@pytest.mark.parametrize("scale", [5, 20])
def test_gurson_returns_large_increments_onto_its_surface(scale):
    state = point("gurson", {k: scale * v for k, v in MIXED.items()})
    f = at(state, "porosity")
    assert 0.02 < f <= 0.25
    assert gurson_phi(stress(state), f) == pytest.approx(0.0, abs=1e-6)


def test_gurson_starts_from_f0_and_keeps_it_through_an_elastic_step():
    state = point("gurson", {"xx": 1e-4})
    assert at(state, "p") == 0.0 and at(state, "porosity") == 0.02
    assert stress(state) == pytest.approx(trial({"xx": 1e-4}), abs=1e-14)


def test_gurson_refuses_bad_data():
    with pytest.raises(RuntimeError, match=r"^Plasticity sub-model #[0-9a-f]+: plasticity \(gurson\): sigma_y = 0 must be positive"):
        point("gurson", {"xx": 1e-6}, [(n, 0.0 if n == "sigma_y" else v) for n, v in MATERIALS["gurson"]])
    with pytest.raises(RuntimeError, match=r"^Plasticity sub-model #[0-9a-f]+: plasticity \(gurson\): f_f = -0.1 must not be negative"):
        point("gurson", {"xx": 0.01}, [(n, -0.1 if n == "f_f" else v) for n, v in MATERIALS["gurson"]])


# ---- tangent ------------------------------------------------------------------------


STEP = {"drucker_prager": (0.006, 0.002), "ottosen": (0.0012, 0.0005), "gurson": (0.01, 0.003)}
# Laws whose return has a symmetric derivative: their tangent is the
# derivative itself, in plane stress too. The others (non-associated flow,
# cutting-plane returns) assemble the symmetric part of the algorithmic
# tangent, compared in plane strain with the symmetric part of the
# differences.
SYMMETRIC = ["associated_drucker_prager"] + RATE_DEPENDENT
CASES = [(law, "plane_strain") for law in SYMMETRIC + ["drucker_prager", "ottosen", "gurson"]] + \
    [(law, "plane_stress") for law in SYMMETRIC]


@pytest.mark.parametrize("law, kinematics", CASES)
def test_the_tangent_is_the_derivative_of_the_internal_forces(law, kinematics):
    # From a plastic previous state, a second step: the assembled tangent
    # against central differences of the assembled internal forces.
    symmetric = law in SYMMETRIC
    materials = MATERIALS[law.replace("associated_", "")]
    if law == "associated_drucker_prager":
        materials = [(n, 0.2 if n == "psi" else v) for n, v in materials]
        law = "drucker_prager"
    dt = 0.2 if law in RATE_DEPENDENT else None
    first, second = STEP.get(law, (0.004, 0.002))
    mesh, ids = distorted_quads()
    fes = FiniteElementSpace(mesh)
    body = getattr(r, law)(fes, kinematics)
    mat = r.material_field(body, materials)
    rng = np.random.default_rng(5)
    pos = [n.position() for n in ids.values()]
    u1 = displacement(mesh, ids, [(first * p[0], -0.3 * first * p[1]) for p in pos])
    prev = body.integrate_behavior(r.deformation(u1, fes), mat, dt=dt)
    base = np.array([((first + second) * p[0] + 0.2 * second * p[1], -0.3 * (first + second) * p[1]) for p in pos]) \
        + 0.05 * second * rng.uniform(-1, 1, (len(ids), 2))

    def forces(values):
        u = displacement(mesh, ids, values)
        state = body.integrate_behavior(r.deformation(u, fes), mat, prev=prev, dt=dt)
        return body.internal_forces(state, u, mat), u, state

    _, u0, state = forces(base)
    assert state.max("p") > prev.max("p") > 0
    t = r.tangent(body, mat, r.deformation(u0, fes), prev=prev, dt=dt)
    assert t.row_dofs() == [(n, "f_" + v[2:]) for n, v in t.col_dofs()]
    node = {n.id: (k, n) for k, n in ids.items()}
    keys = list(ids)
    dense = np.array(t.dense()).reshape(t.n_rows(), t.n_cols())
    h = 1e-7 * abs(base).max()
    fd = np.zeros_like(dense)
    for j, (nid, var) in enumerate(t.col_dofs()):
        col = []
        for sign in (1, -1):
            v = base.copy()
            v[keys.index(node[nid][0]), 0 if var == "u_x" else 1] += sign * h
            f, _, _ = forces(v)
            col.append(np.array([f.value(node[i][1], fv) for i, fv in t.row_dofs()]))
        fd[:, j] = (col[0] - col[1]) / (2 * h)
    assert dense == pytest.approx(0.5 * (fd + fd.T), abs=1e-4 * np.abs(dense).max())
    if symmetric:
        assert dense == pytest.approx(fd, abs=1e-4 * np.abs(dense).max())


@pytest.mark.parametrize("name", ["creep_relaxation.py", "drucker_prager_cube.py"])
def test_the_examples(name, capsys):
    import pathlib
    import runpy
    runpy.run_path(str(pathlib.Path(__file__).resolve().parents[4] / "examples" / name), run_name="__main__")
    assert capsys.readouterr().out.endswith("ok\n")
