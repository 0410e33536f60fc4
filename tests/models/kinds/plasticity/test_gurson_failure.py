"""Gurson where the surface collapses or vanishes. With q_3 = q_1² the
surface shrinks to the origin at f_f (zero stress the only admissible
state there, a failed point); with q_3 < q_1² it vanishes at a porosity
below f_f (no stress at all is admissible past it).

Plane stress: a failed point solves sigma_zz = 0 at every eps_zz that
reaches it, so the search must take it only where no regular state brings
sigma_zz to 0. Random in-plane stretches (tens of yield strains, where
coalescence is reached) are checked against a root search written here
over eps_zz of the 3-D return (a scan, every sign change between regular
points closed by bisection), and every accepted state against the law's
equations written here in numpy.

Past the vanishing surface there is one decision whatever the step: a
refusal naming that porosity, in every kinematics, from below it and from
a previous porosity already past it."""
import math

import numpy as np
import pytest

import _rororide as r
from _rororide import ElementField, FiniteElementSpace

from test_plasticity import FULL, one_point_mesh

E, NU = 200.0, 0.3
MU = E / (2 * (1 + NU))
LAM = E * NU / ((1 + NU) * (1 - 2 * NU))
Q1, FC, FF = 1.5, 0.15, 0.25
# Strain components each kinematics takes.
TAKES = {"solid": FULL, "plane_strain": ["xx", "yy", "xy"], "axisymmetric": ["xx", "yy", "zz", "xy"],
         "plane_stress": ["xx", "yy", "xy"]}
PREVIOUS = (["eps_" + s for s in FULL] + ["sigma_" + s for s in FULL] + ["eps_p_" + s for s in FULL] +
            ["p", "porosity"])


def effective(f):
    return f if f <= FC else min(FC + (f - FC) * (1 / Q1 - FC) / (FF - FC), 1 / Q1)


def phi(s, f, q2, q3):
    """The GTN criterion from its definition (sigma_y = 1)."""
    fs = effective(f)
    t = np.array([[s[0], s[5], s[4]], [s[5], s[1], s[3]], [s[4], s[3], s[2]]])
    sm = np.trace(t) / 3
    d = t - sm * np.eye(3)
    return 1.5 * np.sum(d * d) + 2 * Q1 * fs * math.cosh(1.5 * q2 * sm) - (1 + q3 * fs * fs)


def vanishing_porosity(q3):
    """Where 2·q_1·f* = 1 + q_3·f*² first holds: past it Phi(0) > 0."""
    fs = 1 / (Q1 + math.sqrt(Q1 * Q1 - q3))
    return fs if fs <= FC else FC + (fs - FC) * (FF - FC) / (1 / Q1 - FC)


class Point:
    """One Gauss point of a Gurson model under one kinematics."""

    def __init__(self, kinematics, q2, q3, f0):
        self.kinematics = kinematics
        mesh = one_point_mesh(kinematics)
        self.fes = FiniteElementSpace(mesh)
        self.model = r.gurson(self.fes, kinematics)
        self.mat = r.material_field(self.model, [("E", E), ("nu", NU), ("sigma_y", 1.0), ("q_1", Q1), ("q_2", q2),
                                                 ("q_3", q3), ("f_0", f0), ("f_c", FC), ("f_f", FF)])

    def step(self, strain, porosity=None):
        """The state reached from rest, or from zero stress and strain at
        the given porosity."""
        names = TAKES[self.kinematics]
        d = ElementField(self.fes, ["eps_" + s for s in names])
        for s in names:
            d[0].set_uniform("eps_" + s, float(strain[FULL.index(s)]))
        prev = None
        if porosity is not None:
            comps = PREVIOUS if self.kinematics != "plane_stress" else \
                [c for c in PREVIOUS if c not in ("sigma_yz", "sigma_xz")]
            prev = ElementField(self.fes, comps)
            prev[0].set_uniform("porosity", porosity)
        z = self.model.integrate_behavior(d, self.mat, prev=prev)[0]
        return {k: z.value(0, 0, k) for k in z.components()}


def vec(state, prefix):
    return np.array([state.get(prefix + s, 0.0) for s in FULL])


def regular_sigma_zz(solid, strain, x):
    """sigma_zz of the 3-D return at eps_zz = x, or NaN where it refuses or
    returns a failed point (zero stress)."""
    e = np.array(strain, float)
    e[2] = x
    try:
        out = solid.step(e)
    except RuntimeError:
        return np.nan
    return np.nan if not np.abs(vec(out, "sigma_")).any() else out["sigma_zz"]


def regular_root(solid, strain, lo, hi, n=121):
    """An eps_zz in [lo, hi] where a regular state of the 3-D return has
    sigma_zz = 0, or None: each sign change between neighbouring regular
    points of a scan is bisected, and counts if it closes on
    |sigma_zz| <= 1e-9 (not a jump of the return)."""
    xs = np.linspace(lo, hi, n)
    zz = np.array([regular_sigma_zz(solid, strain, x) for x in xs])
    for k in np.nonzero(np.isfinite(zz[:-1]) & np.isfinite(zz[1:]) & ((zz[:-1] > 0) != (zz[1:] > 0)))[0]:
        a, b, fa = xs[k], xs[k + 1], zz[k]
        for _ in range(60):
            mid = 0.5 * (a + b)
            fm = regular_sigma_zz(solid, strain, mid)
            if not np.isfinite(fm):
                break
            if abs(fm) <= 1e-9:
                return mid
            a, b, fa = (mid, b, fm) if (fm > 0) == (fa > 0) else (a, mid, fa)
    return None


# (q_2, q_3, f_0): q_3 = q_1², where f_f is a failed point, and two sets
# with q_3 < q_1², where the surface vanishes before f_f.
GURSON_SETS = {"collapsing": (1.0, 2.25, 0.05), "vanishing": (1.0, 1.0, 0.1), "vanishing_q2_1.3": (1.3, 1.8, 0.02)}
# In-plane strains (xx, yy, xy) that reached a failed point although a
# regular state exists: at eps_zz = -0.173 (porosity 0.085), at -0.119
# (0.138; there zero stress at f_f is not even admissible), and at -0.285,
# where sigma_zz rises above 0 over a stretch of 0.006 just before
# coalescence, 0.11 below the elastic estimate.
STRAINS = {"collapsing": [[0.14521412035240566, 0.06854593101476088, -0.08944358661802854],
                          [0.0800361659236159, 0.3211576338803127, -0.018880250356349902]],
           "vanishing": [[0.09100044904805135, 0.07521068223004888, -0.0025562518668267404]],
           "vanishing_q2_1.3": []}


@pytest.mark.parametrize("name", list(GURSON_SETS))
def test_gurson_plane_stress_takes_a_regular_state_wherever_one_exists(name):
    q2, q3, f0 = GURSON_SETS[name]
    plane, solid = Point("plane_stress", q2, q3, f0), Point("solid", q2, q3, f0)
    rng = np.random.default_rng(3)
    failed = 0
    # The steps above, then in-plane stretches of 5-100 yield strains with
    # some shear.
    table = STRAINS[name] + [np.r_[rng.uniform(5, 100, 2), rng.normal() * 10] / E for _ in range(16)]
    for given in table:
        strain = np.zeros(6)
        strain[[0, 1, 5]] = given
        x0 = -(strain[0] + strain[1]) * LAM / (LAM + 2 * MU)
        try:
            out = plane.step(strain)
        except RuntimeError as e:
            assert regular_root(solid, strain, x0 - 0.5, x0 + 0.5) is None, f"refused with a regular state: {e}"
            if q3 < Q1 * Q1:
                assert "the yield surface vanishes" in str(e)
            continue
        eps, sigma, d_p, f = vec(out, "eps_"), vec(out, "sigma_"), vec(out, "eps_p_"), out["porosity"]
        t = 2 * MU * eps
        t[:3] += LAM * eps[:3].sum()
        scale = np.abs(t).max()
        c_dp = 2 * MU * d_p
        c_dp[:3] += LAM * d_p[:3].sum()
        np.testing.assert_allclose(sigma, t - c_dp, rtol=0, atol=1e-9 * scale)
        assert abs(sigma[2]) <= 1e-9 * scale
        assert 0.0 <= f <= FF
        # The porosity equation, the porosity held at f_f only where growth
        # passes it.
        if f < FF:
            assert f == pytest.approx(f0 + (1 - f) * d_p[:3].sum(), rel=1e-9)
        else:
            assert f0 + (1 - FF) * d_p[:3].sum() >= FF
        if not np.abs(sigma).any():
            # A failed point: admissible (the surface is the origin alone),
            # and taken only where no regular state exists.
            failed += 1
            assert abs(phi(sigma, f, q2, q3)) <= 1e-12
            root = regular_root(solid, strain, x0 - 0.5, x0 + 0.5)
            assert root is None, f"a failed point taken although eps_zz = {root} holds a regular state"
            continue
        assert abs(phi(sigma, f, q2, q3)) <= 1e-8
        if q3 < Q1 * Q1:
            assert f <= vanishing_porosity(q3)
    if name == "collapsing":
        assert failed > 0  # the table reaches failed points


# Steps from zero stress with the porosity just below where the surface
# vanishes (0.19 < 0.194897 for q_3 = 1) and past it (0.2): hydrostatic,
# uniaxial and biaxial, small and large.
VANISHING_STEPS = {
    "hydrostatic_0.01": [0.01, 0.01, 0.01, 0, 0, 0], "hydrostatic_0.05": [0.05, 0.05, 0.05, 0, 0, 0],
    "uniaxial_0.05": [0.05, 0, 0, 0, 0, 0], "uniaxial_1": [1.0, 0, 0, 0, 0, 0],
    "biaxial_0.01": [0.01, 0.01, 0, 0, 0, 0.002], "biaxial_0.05": [0.05, 0.05, 0, 0, 0, 0.01],
    "biaxial_1": [1.0, 1.0, 0, 0, 0, 0],
}


@pytest.mark.parametrize("kinematics", list(TAKES))
def test_gurson_past_its_surface_decides_alike_whatever_the_step(kinematics):
    f_v = vanishing_porosity(1.0)
    point = Point(kinematics, 1.0, 1.0, 0.02)
    for name, strain in VANISHING_STEPS.items():
        strain = np.array(strain, float)
        try:
            out = point.step(strain, porosity=0.19)
        except RuntimeError as e:
            message = str(e)
            assert "may be too large" not in message, name
            assert float(message.split("would pass ")[1].split(",")[0]) == pytest.approx(f_v, rel=1e-12), name
        else:
            # Only a state that keeps below the vanishing porosity, on the
            # surface, is an answer.
            assert out["porosity"] <= f_v, name
            assert abs(phi(vec(out, "sigma_"), out["porosity"], 1.0, 1.0)) <= 1e-8, name
        # From a porosity already past it no step has a state, a zero step
        # included: refused, naming the previous porosity.
        for e in (strain, np.zeros(6)):
            with pytest.raises(RuntimeError, match=r"plasticity \(gurson\): the previous porosity = 0\.2 is past "
                                                   r"([0-9.]+), where the yield surface vanishes") as refused:
                point.step(e, porosity=0.2)
            named = float(str(refused.value).split("is past ")[1].split(",")[0])
            assert named == pytest.approx(f_v, rel=1e-12)
    # q_3 = q_1²: the surface closes on the origin at f_f, which stays
    # admissible (Phi(0) = 0): steps whose growth passes f_f end there, at
    # zero stress and porosity f_f, whatever their size.
    assert phi(np.zeros(6), FF, 1.0, 2.25) == pytest.approx(0.0, abs=1e-15)
    point = Point(kinematics, 1.0, 2.25, 0.02)
    for name, strain in VANISHING_STEPS.items():
        if name.endswith("_1"):
            out = point.step(strain, porosity=0.2)
            assert out["porosity"] == FF and not np.abs(vec(out, "sigma_")).any(), name


@pytest.mark.parametrize("below", [1e-10, 1e-13])
def test_gurson_steps_towards_the_vanishing_surface_decide_once_along_the_path(below):
    # From a porosity just below f_v, in-plane steps of growing size along
    # one direction: the small ones stay elastic (or on the surface below
    # f_v), and once a step is refused for reaching f_v every larger one is
    # too; in plane stress a search for eps_zz must not land on zero stress
    # at f_v for some sizes only. The states taken hold in 3-D at their
    # eps_zz alike.
    f_v = vanishing_porosity(1.0)
    plane, solid = Point("plane_stress", 1.0, 1.0, 0.02), Point("solid", 1.0, 1.0, 0.02)
    for direction in ([1.0, 1.0, 0.0], [1.0, 0.0, 0.0], [1.0, -0.3, 0.4]):
        decisions = []
        for h in np.logspace(-6, 0, 13):
            strain = np.zeros(6)
            strain[[0, 1, 5]] = h / E * np.array(direction) / np.linalg.norm(direction)
            try:
                out = plane.step(strain, porosity=f_v - below)
            except RuntimeError as e:
                message = str(e)
                assert "the porosity would pass" in message and ", no stress is admissible" in message
                assert "smaller steps reach the same point" not in message
                decisions.append(False)
                continue
            decisions.append(True)
            sigma = vec(out, "sigma_")
            assert out["porosity"] <= f_v and np.abs(sigma).any(), (direction, h)
            assert abs(phi(sigma, out["porosity"], 1.0, 1.0)) <= 1e-8 or out["porosity"] == f_v - below
            full = solid.step(vec(out, "eps_"), porosity=f_v - below)
            assert full["porosity"] == pytest.approx(out["porosity"], rel=0, abs=1e-15)
        # Accepted up to a size, refused past it: one decision along the path.
        assert decisions == sorted(decisions, reverse=True), (direction, decisions)
        assert not decisions[-1]
