"""Gurson steps over step size × direction (hydrostatic both ways, nearly
hydrostatic, uniaxial, shear) × kinematics, from an ordinary porosity and
from just below the porosity where the surface vanishes, against the
backward-Euler equations written here in numpy and solved by scipy from
the trial (independent starts, no use of the law's answer):

  sigma = sigma_t - dl·C:n(sigma, f),  Phi(sigma, f) = 0,
  f = f_n + (1 - f)·dl·tr n(sigma, f),  (plane stress: sigma_zz = 0),

every answered state checked against them to the tolerance the law
states: the stress equations within 1e-9 of max(sigma_y, |sigma_t|), Phi
within 1e-10, the porosity equation within 1e-12, sigma_zz within 1e-9 of
max(sigma_y, |sigma|) in plane stress."""
import math

import numpy as np
import pytest
from scipy.optimize import root

import _rororide as r
from _rororide import ElementField, FiniteElementSpace

from test_plasticity import FULL, one_point_mesh

E, NU, SY = 200.0, 0.3, 1.0
Q1, Q2, Q3, FC, FF = 1.5, 1.0, 1.0, 0.15, 0.25
MU = E / (2 * (1 + NU))
LAM = E * NU / ((1 + NU) * (1 - 2 * NU))
W = np.array([1, 1, 1, 2, 2, 2.0])
SLOPE = (1 / Q1 - FC) / (FF - FC)
F_V = FC + (1 / (Q1 + math.sqrt(Q1 * Q1 - Q3)) - FC) / SLOPE
TAKES = {"full_3d": FULL, "plane_strain": ["xx", "yy", "xy"], "axisymmetric": ["xx", "yy", "zz", "xy"],
         "plane_stress": ["xx", "yy", "xy"]}
PREVIOUS = ["eps_" + s for s in FULL] + ["sigma_" + s for s in FULL] + ["eps_p_" + s for s in FULL] + ["p", "porosity"]


def fstar(f):
    return f if f <= FC else min(FC + (f - FC) * SLOPE, 1 / Q1)


def phi(s, f):
    m = s[:3].mean()
    d = s.copy()
    d[:3] -= m
    return 1.5 * np.sum(W * d * d) / SY ** 2 + 2 * Q1 * fstar(f) * math.cosh(1.5 * Q2 * m / SY) - 1 - Q3 * fstar(f) ** 2


def normal(s, f):
    """dPhi/dsigma with tensor shears."""
    m = s[:3].mean()
    d = s.copy()
    d[:3] -= m
    n = 3 * d / SY ** 2
    n[:3] += Q1 * fstar(f) * math.sinh(1.5 * Q2 * m / SY) * Q2 / SY
    return n


def C(e):
    s = 2 * MU * np.asarray(e, float)
    s[:3] += LAM * np.sum(e[:3])
    return s


def equations(sig, dl, f, trial, f_n):
    n = normal(sig, f)
    return sig - trial + dl * C(n), phi(sig, f), f - f_n - (1 - f) * dl * n[:3].sum()


def independent(kinematics, eps, f_n):
    """The backward-Euler root from several starts built from the trial;
    (sigma, dl, f, eps_zz) of the best converged one, or None."""
    ps = kinematics == "plane_stress"
    e = np.array(eps, float)
    scale = max(SY, np.abs(C(e)).max())

    def F(x):
        ee = e.copy()
        if ps:
            ee[2] = x[8] * 1e-3
        sig, dl, f = x[:6] * scale, x[6] * scale * scale / (2 * MU), x[7]
        a, b, c = equations(sig, dl, f, C(ee), f_n)
        out = list(a / scale) + [b, c]
        return out + ([sig[2] / scale] if ps else [])

    best = None
    for frac in (0.9, 0.5, 0.2, 0.05):
        ee = e.copy()
        if ps:
            ee[2] = -LAM / (LAM + 2 * MU) * (e[0] + e[1])
        t = C(ee) * frac
        for dl0 in (1e-4, 1e-2, 1.0):
            x0 = list(t / scale) + [dl0, f_n] + ([ee[2] * 1e3] if ps else [])
            s = root(F, x0, method="hybr", options=dict(xtol=1e-15, maxfev=20000))
            res = np.abs(F(s.x)).max()
            if res < 1e-12 and s.x[6] >= 0 and 0 <= s.x[7] < F_V and (best is None or res < best[1]):
                best = (s.x, res)
    if best is None:
        return None
    x = best[0]
    return x[:6] * scale, x[6] * scale * scale / (2 * MU), x[7], (x[8] * 1e-3 if ps else e[2])


class Point:
    def __init__(self, kinematics):
        mesh = one_point_mesh(kinematics)
        self.kinematics = kinematics
        self.fes = FiniteElementSpace(mesh)
        self.model = r.gurson(self.fes, kinematics)
        self.mat = r.material_field(self.model, [("E", E), ("nu", NU), ("sigma_y", SY), ("q_1", Q1), ("q_2", Q2),
                                                 ("q_3", Q3), ("f_0", 0.02), ("f_c", FC), ("f_f", FF)])

    def step(self, strain, porosity):
        names = TAKES[self.kinematics]
        d = ElementField(self.fes, ["eps_" + s for s in names])
        for s in names:
            d[0].set_uniform("eps_" + s, float(strain[FULL.index(s)]))
        comps = PREVIOUS if self.kinematics == "full_3d" else [c for c in PREVIOUS if c not in ("sigma_yz", "sigma_xz")]
        prev = ElementField(self.fes, comps)
        prev[0].set_uniform("porosity", porosity)
        z = self.model.integrate_behavior(d, self.mat, prev=prev)[0]
        return {k: z.value(0, 0, k) for k in z.components()}


D = 1e-6
DIRECTIONS = {"hydro+": [1, 1, 1, 0, 0, 0], "hydro-": [-1, -1, -1, 0, 0, 0],
              "near-hydro+": [1 + D, 1 - D, 1, 0, 0, D / 2], "near-hydro-": [-1 - D, -1 + D, -1, 0, 0, D / 2],
              "uniaxial": [1, 0, 0, 0, 0, 0], "shear": [0.1, 0, 0, 0, 0, 0.5]}
ORDINARY = [("ordinary", 0.04, kin, d, h) for kin in TAKES for d in DIRECTIONS for h in (4e-3, 3e-2)]
# From 1e-11 below the vanishing porosity: compaction and a small mixed step.
NEAR = [("near f_v", F_V - 1e-11, kin, d, 1.5e-7) for kin in TAKES
        for d in ("hydro-", "near-hydro-", "mixed")]
DIRECTIONS["mixed"] = [1.1290276767115148, -0.2596434522103923, -1.334607741169456, 0, 0, 0.19743763654027774]


@pytest.mark.parametrize("label,f_n,kinematics,direction,h", ORDINARY + NEAR)
def test_a_gurson_step_is_the_backward_euler_root(label, f_n, kinematics, direction, h):
    eps = h * np.array(DIRECTIONS[direction], float)
    if kinematics != "full_3d":
        eps[3] = eps[4] = 0.0
    if kinematics in ("plane_strain",):
        eps[2] = 0.0
    ref = independent(kinematics, eps, f_n)
    try:
        out = Point(kinematics).step(eps, f_n)
    except RuntimeError as e:
        assert ref is None, f"refused although the root {ref} exists: {e}"
        return
    sig = np.array([out.get("sigma_" + s, 0.0) for s in FULL])
    ep = np.array([out["eps_p_" + s] for s in FULL])
    f = out["porosity"]
    e3 = eps.copy()
    e3[2] = out.get("eps_zz", eps[2])
    trial = C(e3)
    scale = max(SY, np.abs(trial).max())
    if kinematics == "plane_stress":
        assert abs(sig[2]) <= 1e-9 * max(SY, np.abs(sig).max())
    if out["p"] == 0.0:
        # elastic: the trial is admissible and is the answer
        assert phi(trial, f_n) <= 0.0 and f == f_n
        assert np.abs(sig - trial).max() <= 1e-12 * scale
        return
    # The answer against the equations: dl from the flow along the normal.
    n = normal(sig, f)
    dl = np.sum(W * ep * n) / np.sum(W * n * n)
    a, b, c = equations(sig, dl, f, trial, f_n)
    assert np.abs(a).max() <= 1e-9 * scale
    assert abs(b) <= 1e-10 and abs(c) <= 1e-12
    assert np.abs(ep - dl * n).max() <= 1e-9 * scale / (2 * MU)
    # and against the independent root, where scipy found one
    if ref is not None:
        assert np.abs(sig - ref[0]).max() <= 1e-8 * scale
        assert f == pytest.approx(ref[2], abs=1e-12)


# Small steps from f_v - 1e-11 whose root lies within the porosity's last
# 1e-8: the volumetric flow was stopped a thousand times short of the
# normal's (plane stress: sigma_zz left at 2 % of the stress).
NEAR_STEPS = [("axisymmetric", [1.1290276767115148e-07, -2.596434522103923e-08, -1.334607741169456e-07, 0, 0,
                                1.9743763654027774e-08]),
              ("plane_strain", [1.388383472459876e-08, -5.720822345336227e-08, 0, 0, 0, 8.083599632991603e-08]),
              ("plane_stress", [-7.073973733677707e-08, -9.825422268485642e-09, 0, 0, 0, 6.999536155181809e-08]),
              ("plane_stress", [-1.582909761904863e-07, 8.102732342564433e-08, 0, 0, 0, 1.14730851244177e-09])]


@pytest.mark.parametrize("kinematics,strain", NEAR_STEPS)
def test_a_step_near_the_vanishing_porosity_is_its_root(kinematics, strain):
    DIRECTIONS["given"] = strain
    test_a_gurson_step_is_the_backward_euler_root("near f_v", F_V - 1e-11, kinematics, "given", 1.0)


# The return takes the equivalent stress from the flow rule where the
# trial's deviator is no larger than its mean stress, and solves the
# normality form above it: steps on either side of the switch and at it
# must give one continuous answer (a change of the strain by 1e-12 of
# itself moves the stress by about as much, never by a jump).
@pytest.mark.parametrize("h", [4e-3, -4e-3, 3e-2, -3e-2])
def test_the_answer_is_continuous_where_the_return_switches_form(h):
    K = LAM + 2 * MU / 3
    at = 3 * K / (2 * math.sqrt(3) * MU)  # deviator's equivalent stress equal to |mean stress|
    point = Point("full_3d")
    stresses = []
    for rel in (-1e-12, 0.0, 1e-12):
        d = at * (1 + rel)
        eps = h * np.array([1 + d, 1 - d, 1, 0, 0, 0.0])
        trial = C(eps)
        dev = trial.copy()
        dev[:3] -= trial[:3].mean()
        if rel == 0.0:
            assert math.sqrt(1.5 * np.sum(W * dev * dev)) == pytest.approx(abs(trial[:3].mean()), rel=1e-14)
        out = point.step(eps, 0.04)
        assert out["p"] > 0.0
        stresses.append(np.array([out.get("sigma_" + s, 0.0) for s in FULL]))
    size = np.abs(stresses[1]).max()
    assert np.abs(stresses[0] - stresses[1]).max() <= 1e-10 * size
    assert np.abs(stresses[2] - stresses[1]).max() <= 1e-10 * size
