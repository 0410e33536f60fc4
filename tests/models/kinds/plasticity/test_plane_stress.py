"""The plane-stress step of the return-mapping laws against a bracketed
numpy reference: Drucker-Prager from rest and along random paths (plain
cone, associated flow, softening cohesion), where the secant started in the
apex region used to stall; the tolerance on sigma_zz relative to the
stresses, checked at three unit scales."""
import math

import numpy as np
import pytest

import _rororide as r
from _rororide import ElementField, FiniteElementSpace

from test_plasticity import SQUARE, one_cell

FULL = ["xx", "yy", "zz", "yz", "xz", "xy"]
PLANE = ["xx", "yy", "xy"]


def lame(e, nu):
    return e * nu / ((1 + nu) * (1 - 2 * nu)), e / (2 * (1 + nu))


def split(s):
    mean = s[:3].mean()
    dev = s.copy()
    dev[:3] -= mean
    return mean, dev, math.sqrt(1.5 * (dev[:3] @ dev[:3] + 2 * dev[3:] @ dev[3:]))


class DruckerPrager:
    """The cone f = q + α·I₁ − k(p), potential q + ψ·I₁, k moving linearly
    with p at rate H until k_ult (closed-form multiplier on each linear
    piece), and the return to the apex, written from the law's definition."""

    def __init__(self, e, nu, alpha, k, psi, h=0.0, k_ult=None):
        self.lam, self.mu = lame(e, nu)
        self.bulk = self.lam + 2 * self.mu / 3
        self.alpha, self.k, self.psi, self.h = alpha, k, psi, h
        self.k_ult = k if k_ult is None else k_ult

    def materials(self):
        m = [("E", self.mu * (3 * self.lam + 2 * self.mu) / (self.lam + self.mu)),
             ("nu", self.lam / (2 * (self.lam + self.mu))), ("friction", self.alpha), ("k", self.k),
             ("psi", self.psi)]
        if self.h:
            m += [("H", self.h), ("k_ult", self.k_ult)]
        return m

    def saturation(self):
        return (self.k_ult - self.k) / self.h if self.h else math.inf

    def cohesion(self, p):
        return self.k + self.h * min(p, self.saturation()) if self.h else self.k

    def trial(self, eps, state):
        d = eps - state["eps"]
        t = state["sigma"] + 2 * self.mu * d
        t[:3] += self.lam * d[:3].sum()
        return t

    def step(self, eps, state):
        t = self.trial(eps, state)
        mean, dev, q = split(t)
        p_n = state["p"]
        f = q + 3 * self.alpha * mean - self.cohesion(p_n)
        if f <= 0:
            return {"eps": eps, "sigma": t, "p": p_n}
        den = 9 * self.bulk * self.alpha * self.psi + 3 * self.mu
        u = f / (den + self.h) if p_n < self.saturation() else f / den
        if p_n + u > self.saturation():
            u = (q + 3 * self.alpha * mean - self.k_ult) / den
        if q - 3 * self.mu * u >= 0 and q > 0:
            s = dev * (q - 3 * self.mu * u) / q
            s[:3] += mean - 3 * self.bulk * self.psi * u
            return {"eps": eps, "sigma": s, "p": p_n + u}
        p = p_n + q / (3 * self.mu)
        return {"eps": eps, "sigma": np.r_[[self.cohesion(p) / (3 * self.alpha)] * 3, [0.0] * 3], "p": p}

    def plane_stress(self, exx, eyy, exy, state):
        """The thickness strain with σ_zz = 0, bracketed by expansion from
        the elastic estimate and bisected to the resolution of doubles."""
        def szz(x):
            return self.step(np.array([exx, eyy, x, 0.0, 0.0, exy]), state)["sigma"][2]
        x0 = state["eps"][2] - (exx - state["eps"][0] + eyy - state["eps"][1]) * self.lam / (self.lam + 2 * self.mu)
        h = 1e-3 * max(abs(x0), 1e-6)
        lo, hi = x0, x0
        while szz(lo) > 0:
            lo -= h
            h *= 2
        h = 1e-3 * max(abs(x0), 1e-6)
        while szz(hi) < 0:
            hi += h
            h *= 2
        for _ in range(200):
            mid = 0.5 * (lo + hi)
            if mid in (lo, hi):
                break
            if szz(mid) > 0:
                hi = mid
            else:
                lo = mid
        x = lo if abs(szz(lo)) < abs(szz(hi)) else hi
        return self.step(np.array([exx, eyy, x, 0.0, 0.0, exy]), state)

    def rest(self):
        return {"eps": np.zeros(6), "sigma": np.zeros(6), "p": 0.0}


class PlaneStressCell:
    def __init__(self, ctor, materials):
        mesh, _ = one_cell(SQUARE, "QUA4")
        self.fes = FiniteElementSpace(mesh)
        self.body = ctor(self.fes, "plane_stress")
        self.mat = r.material_field(self.body, materials)

    def step(self, strain, prev=None):
        d = ElementField(self.fes, ["eps_" + s for s in PLANE])
        for s, v in zip(PLANE, strain):
            d[0].set_uniform("eps_" + s, v)
        return self.body.integrate_behavior(d, self.mat, prev=prev)


def at(state, name):
    return state[0].value(0, 0, name)


def stresses(state):
    return np.array([at(state, "sigma_" + s) for s in ("xx", "yy", "zz", "xy")])


def test_drucker_prager_equibiaxial_plane_stress_reaches_the_cone_from_the_apex_region():
    # σ_xx = σ_yy = s on the cone q + α·I₁ = k: s = k/(1 + 2α). The elastic
    # estimate of ε_zz lies where the return goes to the apex and σ_zz does
    # not depend on ε_zz.
    law = DruckerPrager(200.0, 0.3, 0.2, 1.0, 0.1)
    state = PlaneStressCell(r.drucker_prager, law.materials()).step([0.02, 0.02, 0.0])
    want = law.plane_stress(0.02, 0.02, 0.0, law.rest())
    assert at(state, "sigma_xx") == pytest.approx(1.0 / 1.4, rel=1e-10)
    assert at(state, "sigma_yy") == pytest.approx(1.0 / 1.4, rel=1e-10)
    assert abs(at(state, "sigma_zz")) <= 1e-10
    assert at(state, "eps_zz") == pytest.approx(want["eps"][2], rel=1e-9)
    assert at(state, "eps_zz") == pytest.approx(-0.0283929, abs=1e-7)
    assert at(state, "p") == pytest.approx(want["p"], rel=1e-9)


@pytest.mark.parametrize("law", [
    DruckerPrager(200.0, 0.3, 0.2, 1.0, 0.1),
    DruckerPrager(200.0, 0.3, 0.2, 1.0, 0.2),  # associated
    DruckerPrager(200.0, 0.3, 0.2, 1.0, 0.1, h=-4.0, k_ult=0.6),  # softening cohesion
    DruckerPrager(200.0, 0.3, 0.25, 1.0, 0.05, h=6.0, k_ult=1.4),  # hardening cohesion
], ids=["plain", "associated", "softening", "hardening"])
@pytest.mark.parametrize("seed", range(5))
def test_drucker_prager_plane_stress_follows_the_reference_along_random_paths(law, seed):
    rng = np.random.default_rng(seed)
    cell = PlaneStressCell(r.drucker_prager, law.materials())
    ref, state, strain = law.rest(), None, np.zeros(3)
    for _ in range(6):
        strain = strain + rng.normal(0.0, 0.006, 3)
        state = cell.step(strain, prev=state)
        ref = law.plane_stress(strain[0], strain[1], strain[2], ref)
        want = np.r_[ref["sigma"][[0, 1, 2, 5]]]
        scale = max(1.0, np.abs(want).max())
        assert stresses(state) == pytest.approx(want, abs=1e-9 * scale)
        assert at(state, "p") == pytest.approx(ref["p"], rel=1e-8, abs=1e-12)
        assert at(state, "eps_zz") == pytest.approx(ref["eps"][2], rel=1e-8, abs=1e-12)


def test_a_plane_stress_block_under_equibiaxial_stretch_is_integrated():
    # A 3 × 3 block of quadrilaterals, stretched equally in x and y: every
    # Gauss point is at the equibiaxial point of the cone.
    from _rororide import Coords, Mesh, NodeField
    c = Coords(2)
    ids = {(i, j): c.add_node([i / 3, j / 3]) for j in range(4) for i in range(4)}
    mesh = Mesh(c, "QUA4")
    for j in range(3):
        for i in range(3):
            mesh[0].add_cell([ids[i, j], ids[i + 1, j], ids[i + 1, j + 1], ids[i, j + 1]])
    fes = FiniteElementSpace(mesh)
    law = DruckerPrager(200.0, 0.3, 0.2, 1.0, 0.1)
    body = r.drucker_prager(fes, "plane_stress")
    u = NodeField(mesh, ["u_x", "u_y"])
    for n in ids.values():
        x, y = n.position()
        u[0].set_value(n, "u_x", 0.02 * x)
        u[0].set_value(n, "u_y", 0.02 * y)
    state = body.integrate_behavior(r.deformation(u, fes), r.material_field(body, law.materials()))
    assert state.max("sigma_xx") == pytest.approx(1 / 1.4, rel=1e-10)
    assert state.min("sigma_yy") == pytest.approx(1 / 1.4, rel=1e-10)
    assert max(abs(state.max("sigma_zz")), abs(state.min("sigma_zz"))) <= 1e-10


@pytest.mark.parametrize("scale", [1e-6, 1.0, 1e6])
@pytest.mark.parametrize("ctor, materials, strains", [
    (r.plasticity_perfect, [("E", 200.0), ("nu", 0.3), ("sigma_y", 1.0)],
     [[0.02, 0.004, -0.006], [0.021, -0.01, 0.003], [-0.004, 0.002, 0.008]]),
    (r.plasticity_isotropic, [("E", 200.0), ("nu", 0.3), ("sigma_y", 1.0), ("H", 20.0)],
     [[0.02, 0.004, -0.006], [0.021, -0.01, 0.003], [-0.004, 0.002, 0.008]]),
    (r.drucker_prager, [("E", 200.0), ("nu", 0.3), ("friction", 0.2), ("k", 1.0), ("psi", 0.1)],
     [[0.02, 0.02, 0.0], [0.01, -0.004, 0.006], [-0.02, -0.01, 0.003]]),
], ids=["perfect", "isotropic", "drucker_prager"])
def test_the_plane_stress_tolerance_is_relative_to_the_stresses(scale, ctor, materials, strains):
    # E, sigma_y (or k) and H scaled together scale every stress: sigma_zz
    # relative to the yield stress must be as small at every scale, and the
    # stresses must scale exactly up to that accuracy.
    scaled = [(n, v * scale if n in ("E", "sigma_y", "k", "H") else v) for n, v in materials]
    cell, unit = PlaneStressCell(ctor, scaled), PlaneStressCell(ctor, materials)
    state = ref = None
    for strain in strains:
        state, ref = cell.step(strain, prev=state), unit.step(strain, prev=ref)
        assert abs(at(state, "sigma_zz")) <= 1e-10 * scale
        assert stresses(state) / scale == pytest.approx(stresses(ref), abs=1e-9)
        assert at(state, "p") == pytest.approx(at(ref, "p"), rel=1e-8, abs=1e-14)


LAWS = {
    "plasticity_perfect": [("E", 200.0), ("nu", 0.3), ("sigma_y", 1.0)],
    "plasticity_isotropic": [("E", 200.0), ("nu", 0.3), ("sigma_y", 1.0), ("H", 20.0)],
    "drucker_prager": [("E", 200.0), ("nu", 0.3), ("friction", 0.2), ("k", 1.0), ("psi", 0.1), ("H", -2.0),
                       ("k_ult", 0.5)],
    "ottosen": [("E", 200.0), ("nu", 0.3), ("a", 1.2759), ("b", 3.1962), ("k_1", 11.7365), ("k_2", 0.9801),
                ("sigma_c", 1.0)],
    "gurson": [("E", 200.0), ("nu", 0.3), ("sigma_y", 1.0), ("q_1", 1.5), ("q_2", 1.0), ("q_3", 2.25),
               ("f_0", 0.02), ("f_c", 0.15), ("f_f", 0.25)],
    "creep_norton": [("E", 200.0), ("nu", 0.3), ("K", 1.0), ("n", 3.0)],
    "viscoplasticity_chaboche": [("E", 200.0), ("nu", 0.3), ("k", 0.5), ("K", 1.0), ("n", 3.0), ("C_1", 50.0),
                                 ("gamma_1", 10.0), ("b", 5.0), ("Q", 0.5)],
}


@pytest.mark.parametrize("law", list(LAWS))
@pytest.mark.parametrize("seed", range(3))
def test_every_law_keeps_sigma_zz_at_zero_along_random_plane_stress_paths(law, seed):
    # Every step of a path through elastic and plastic states (hardening,
    # softening, cutting-plane and viscous returns) is solved: sigma_zz is
    # within 1e-10 of the largest stress of the point.
    rng = np.random.default_rng(100 + seed)
    dt = 0.5 if law in ("creep_norton", "viscoplasticity_chaboche") else None
    mesh, _ = one_cell(SQUARE, "QUA4")
    fes = FiniteElementSpace(mesh)
    body = getattr(r, law)(fes, "plane_stress")
    mat = r.material_field(body, LAWS[law])
    state, strain = None, np.zeros(3)
    for _ in range(5):
        strain = strain + rng.normal(0.0, 0.004, 3)
        d = ElementField(fes, ["eps_" + s for s in PLANE])
        for s, v in zip(PLANE, strain):
            d[0].set_uniform("eps_" + s, v)
        state = body.integrate_behavior(d, mat, prev=state, dt=dt)
        s = stresses(state)
        assert abs(s[2]) <= 1e-10 * np.abs(s).max() + 1e-300
    assert state.max("p") > 0
