"""Norton and Blackburn creep steps over step size × direction ×
kinematics against a backward-Euler return written here (brentq on the
multiplier, and on eps_zz for plane stress), and the edges of the
multiplier solve: dt = 0 keeps the trial state even where the rate
overflows there, a negative previous primary strain is refused by name,
and a root that Newton's updates approach only slowly (Norton at a huge
stress) is answered to the resolution of doubles."""
import math

import numpy as np
import pytest
from scipy.optimize import brentq

import _rororide as r
from _rororide import ElementField, FiniteElementSpace

from test_plasticity import FULL, one_point_mesh

E, NU = 200.0, 0.3
MU = E / (2 * (1 + NU))
LAM = E * NU / ((1 + NU) * (1 - 2 * NU))
TAKES = {"full_3d": FULL, "plane_strain": ["xx", "yy", "xy"], "axisymmetric": ["xx", "yy", "zz", "xy"],
         "plane_stress": ["xx", "yy", "xy"]}
NORTON = [("K", 0.5), ("n", 7.0)]
BLACKBURN = [("A_1", 0.01), ("alpha_1", 1.0), ("r_1", 2.0), ("B_s", 1e-3), ("beta_s", 1.0)]
PREVIOUS = ["eps_" + s for s in FULL] + ["sigma_" + s for s in FULL] + ["eps_p_" + s for s in FULL] + ["p"]


class Point:
    def __init__(self, ctor, kinematics, params):
        mesh = one_point_mesh(kinematics)
        self.kinematics = kinematics
        self.fes = FiniteElementSpace(mesh)
        self.model = getattr(r, ctor)(self.fes, kinematics)
        self.mat = r.material_field(self.model, [("E", E), ("nu", NU)] + params)

    def step(self, strain, dt, p_prim=None):
        names = TAKES[self.kinematics]
        d = ElementField(self.fes, ["eps_" + s for s in names])
        for s in names:
            d[0].set_uniform("eps_" + s, float(strain[FULL.index(s)]))
        prev = None
        if p_prim is not None:
            comps = PREVIOUS + ["p_prim"]
            if self.kinematics != "full_3d":
                comps = [c for c in comps if c not in ("sigma_yz", "sigma_xz")]
            prev = ElementField(self.fes, comps)
            prev[0].set_uniform("p_prim", p_prim)
        z = self.model.integrate_behavior(d, self.mat, prev=prev, dt=dt)[0]
        return {k: z.value(0, 0, k) for k in z.components()}


def rate(ctor, qe, dt, pp=0.0):
    if ctor == "creep_norton":
        k, n = dict(NORTON)["K"], dict(NORTON)["n"]
        return (qe / k) ** n
    a1, al1, r1, bs, bts = (dict(BLACKBURN)[k] for k in ("A_1", "alpha_1", "r_1", "B_s", "beta_s"))
    s = math.sinh(al1 * qe)
    return bs * math.sinh(bts * qe) + max(0.0, r1 * (a1 * s - (a1 * r1 * dt * s + pp) / (1 + r1 * dt)))


def independent_3d(ctor, eps, dt):
    """Backward Euler from rest: stress, plastic strain (tensor shears), p,
    by brentq on x = dt·rate(q − 3μx) over [0, q/(3μ)]."""
    e = np.array(eps, float)
    trial = 2 * MU * e
    trial[:3] += LAM * e[:3].sum()
    mean = trial[:3].mean()
    s = trial.copy()
    s[:3] -= mean
    q = math.sqrt(1.5 * (np.sum(s[:3] ** 2) + 2 * np.sum(s[3:] ** 2)))
    if q == 0.0 or dt == 0.0:
        return trial, np.zeros(6), 0.0
    top = q / (3 * MU)
    x = brentq(lambda x: x - dt * rate(ctor, max(q - 3 * MU * x, 0.0), dt), 0.0, top, xtol=1e-300, rtol=8.9e-16,
               maxiter=400)
    sig = s * (1 - 3 * MU * x / q)
    sig[:3] += mean
    return sig, 1.5 * x / q * s, x


def independent(ctor, kinematics, eps, dt):
    e = np.array(eps, float)
    if kinematics == "plane_strain":
        e[2] = 0.0
    if kinematics == "plane_stress":
        g = lambda z: independent_3d(ctor, np.r_[e[:2], z, e[3:]], dt)[0][2]
        span = 10 * np.abs(e).max() + 1e-12
        e[2] = brentq(g, -span, span, xtol=1e-300, rtol=8.9e-16, maxiter=400)
    return independent_3d(ctor, e, dt), e


# Directions: hydrostatic (±), nearly hydrostatic, uniaxial, shear.
DIRECTIONS = {"hydro+": [1, 1, 1, 0, 0, 0], "hydro-": [-1, -1, -1, 0, 0, 0],
              "near-hydro": [-1 - 1e-6, -1 + 1e-6, -1, 0, 0, 1e-6], "uniaxial": [1, 0, 0, 0, 0, 0],
              "shear": [0, 0, 0, 0, 0, 0.5]}
CASES = [(ctor, kin, d, h) for ctor in ("creep_norton", "creep_blackburn")
         for kin in ("full_3d", "plane_strain", "axisymmetric", "plane_stress")
         for d in DIRECTIONS for h in (1e-4, 3e-2)]


@pytest.mark.parametrize("ctor,kinematics,direction,h", CASES)
def test_a_creep_step_is_the_backward_euler_root(ctor, kinematics, direction, h):
    params = NORTON if ctor == "creep_norton" else BLACKBURN
    eps = h * np.array(DIRECTIONS[direction], float)
    if kinematics in ("plane_strain", "plane_stress"):
        eps[3] = eps[4] = 0.0
    if kinematics == "axisymmetric":
        eps[3] = eps[4] = 0.0
    out = Point(ctor, kinematics, params).step(eps, 0.5)
    (sig, ep, x), e3 = independent(ctor, kinematics, eps, 0.5)
    got = np.array([out.get("sigma_" + s, 0.0) for s in FULL])
    scale = max(np.abs(sig).max(), 1e-300)
    assert np.abs(got - sig).max() <= 1e-9 * scale + 1e-14
    assert out["p"] == pytest.approx(x, rel=1e-9, abs=1e-15)
    assert np.array([out["eps_p_" + s] for s in FULL]) == pytest.approx(ep, rel=1e-8, abs=1e-15)
    if kinematics == "plane_stress":
        assert out["eps_zz"] == pytest.approx(e3[2], rel=1e-8, abs=1e-14)


def test_dt_zero_keeps_the_trial_state_where_the_rate_overflows():
    """eps_xx = 5: sinh(alpha_1·q) overflows at the trial stress; dt = 0
    returns the trial state and keeps p_prim, as it does at eps_xx = 0.5."""
    pt = Point("creep_blackburn", "full_3d", BLACKBURN)
    for exx in (0.5, 5.0):
        out = pt.step([exx, 0, 0, 0, 0, 0], 0.0, p_prim=0.003)
        assert out["sigma_xx"] == (LAM + 2 * MU) * exx
        assert out["p"] == 0.0 and out["p_prim"] == 0.003
    # and a positive dt creeps there (the rate is huge, the step finite)
    assert pt.step([5.0, 0, 0, 0, 0, 0], 1e-6)["p"] > 0.0


@pytest.mark.parametrize("pp", [-0.01, -1e-300])
def test_a_negative_previous_primary_strain_is_refused_by_name(pp):
    pt = Point("creep_blackburn", "full_3d", BLACKBURN)
    with pytest.raises(RuntimeError, match=r"plasticity \(creep_blackburn\): the previous p_prim = .* must not be "
                                           r"negative — "):
        pt.step([5e-4, 0, 0, 0, 0, 0], 500.0, p_prim=pp)
    # zero is a state the law reaches, and is answered
    out = pt.step([5e-4, 0, 0, 0, 0, 0], 500.0, p_prim=0.0)
    sig, ep, x = independent_3d("creep_blackburn", [5e-4, 0, 0, 0, 0, 0], 500.0)
    assert out["p"] == pytest.approx(x, rel=1e-9)


@pytest.mark.parametrize("h,dt", [(1e5, 100.0), (1e5, 1.0), (1e4, 100.0), (1e5, 1e-4)])
def test_norton_at_a_huge_stress_answers_its_root(h, dt):
    """Newton's updates from half the relaxation multiplier creep towards
    the root of a seventh power; the answer is the root to a few units of
    x's last place, and the stress left after near-full relaxation with it."""
    out = Point("creep_norton", "full_3d", NORTON).step([h, 0, 0, 0, 0, 0], dt)
    q = 2 * MU * h
    x = brentq(lambda x: x - dt * (max(q - 3 * MU * x, 0.0) / 0.5) ** 7, 0.0, q / (3 * MU), xtol=1e-300,
               rtol=8.9e-16)
    assert abs(out["p"] - x) <= 8 * np.spacing(x)
