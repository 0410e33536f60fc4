"""Ottosen's returns about its apex (J2 = 0, I1 = sigma_c/b), where the
surface has a vertex. A trial sigma_A + C:d returns to the apex when d lies
in the apex's normal cone, and just outside it to a point of the smooth
surface extremely close to the apex. For directions of d's deviator across
the cone's boundary (the boundary found here in numpy from the cone's
definition), every step must be answered: inside, by the apex; outside,
by a stress on the surface that satisfies the closest point's variational
inequality against points of the surface sampled about the apex."""
import math

import numpy as np
import pytest

import _rororide as r
from _rororide import ElementField, FiniteElementSpace

from test_plasticity import FULL, one_cell

E, NU = 200.0, 0.2
A, B, K1, K2, SC = 1.2759, 3.1962, 11.7365, 0.9801, 1.0
MU = E / (2 * (1 + NU))
LAM = E * NU / ((1 + NU) * (1 - 2 * NU))
BULK = LAM + 2 * MU / 3
TET = [[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]]
W = np.array([1, 1, 1, 2, 2, 2.0])  # tensor products of Voigt vectors with tensor shears


def lode(c):
    """lambda/k_1 of cos 3θ = c."""
    c = np.clip(c, -1, 1)
    return np.where(c >= 0, np.cos(np.arccos(np.clip(K2 * c, -1, 1)) / 3),
                    np.cos(np.pi / 3 - np.arccos(np.clip(-K2 * c, -1, 1)) / 3))


def tensor(v):
    return np.array([[v[0], v[5], v[4]], [v[5], v[1], v[3]], [v[4], v[3], v[2]]])


def criterion(s):
    i1 = s[:3].sum()
    dv = np.linalg.eigvalsh(tensor(s)) - i1 / 3
    j2 = 0.5 * dv @ dv
    c = 1.0 if j2 <= 1e-30 else 1.5 * math.sqrt(3) * np.prod(dv) / j2 ** 1.5
    return A * j2 / SC ** 2 + K1 * float(lode(c)) * math.sqrt(j2) / SC + B * i1 / SC - 1


def compliance(s):
    """C⁻¹:s (tensor shears)."""
    e = s / (2 * MU)
    e[:3] -= LAM / (2 * MU * (3 * LAM + 2 * MU)) * s[:3].sum()
    return e


def coaxial(dev, w):
    """Unit deviators coaxial with `dev` of Lode angles w (principal values
    √(2/3)·cos(w − 2πk/3) along dev's principal axes in descending order)."""
    vals, vecs = np.linalg.eigh(tensor(dev))
    vecs = vecs[:, ::-1]
    out = []
    for x in np.atleast_1d(w):
        p = math.sqrt(2 / 3) * np.cos(x - 2 * np.pi * np.arange(3) / 3)
        t = vecs @ np.diag(p) @ vecs.T
        out.append([t[0, 0], t[1, 1], t[2, 2], t[1, 2], t[0, 2], t[0, 1]])
    return np.array(out)


def cone_boundary(e_hat, v):
    """The size t* of a unit deviatoric flow e_hat with volumetric part v at
    which it leaves the apex's normal cone: e:s <= v/(3b)·λ(θ(s))/√2 for
    every unit deviator s, tightest for s coaxial with e, so
    t* = v/(3b·√2) / max_w cos(w − φ)/λ(w) (φ the Lode angle of e_hat)."""
    d = np.linalg.eigvalsh(tensor(e_hat))
    phi = math.acos(np.clip(1.5 * math.sqrt(3) * np.prod(d) / (0.5 * d @ d) ** 1.5, -1, 1)) / 3
    def ratio(w):
        return np.cos(w - phi) / (K1 * lode(np.cos(3 * w)))
    # Its largest on a grid, then by golden sections about it (the value,
    # quadratic about its largest, to the resolution of doubles).
    w = np.linspace(0, np.pi / 3, 2001)
    k = int(np.argmax(ratio(w)))
    lo, hi = w[max(k - 1, 0)], w[min(k + 1, len(w) - 1)]
    for _ in range(80):
        a, b = hi - 0.618033988749895 * (hi - lo), lo + 0.618033988749895 * (hi - lo)
        lo, hi = (lo, b) if ratio(a) >= ratio(b) else (a, hi)
    return v / (3 * B * math.sqrt(2)) / max(float(ratio(0.5 * (lo + hi))), float(ratio(w[k])))


class Point:
    def __init__(self):
        mesh, _ = one_cell(TET, "TET4")
        self.fes = FiniteElementSpace(mesh)
        self.model = r.ottosen(self.fes, "solid")
        self.mat = r.material_field(self.model, [("E", E), ("nu", NU), ("a", A), ("b", B), ("k_1", K1),
                                                 ("k_2", K2), ("sigma_c", SC)])

    def step(self, strain):
        d = ElementField(self.fes, ["eps_" + s for s in FULL])
        for s, v in zip(FULL, strain):
            d[0].set_uniform("eps_" + s, float(v))
        z = self.model.integrate_behavior(d, self.mat)[0]
        return np.array([z.value(0, 0, "sigma_" + s) for s in FULL])


# Sizes of the deviatoric flow relative to the cone's boundary t*: inside,
# on it to rounding, and just outside (where the closest point is within
# 1e-12 .. 1e-3 of the stresses from the apex).
FACTORS = [0.99, 1 - 1e-6, 1 + 1e-9, 1 + 1e-8, 1 + 1e-7, 1 + 1e-6, 1 + 1e-5, 1 + 1e-3]


@pytest.mark.parametrize("seed", range(3))
def test_ottosen_answers_every_return_across_the_apex_cone(seed):
    point = Point()
    apex = np.r_[[SC / (3 * B)] * 3, 0, 0, 0]
    rng = np.random.default_rng(seed)
    v = 2e-3
    # Random directions, and on the first table the two meridians (the
    # flow's principal values two alike: tension and compression).
    meridians = [np.r_[2, -1, -1, 0, 0, 0], np.r_[-2, 1, 1, 0, 0, 0]] if seed == 0 else []
    for e_hat in meridians + list(rng.normal(size=(12, 6))):
        e_hat = np.array(e_hat, float)
        e_hat[:3] -= e_hat[:3].mean()
        e_hat /= math.sqrt(e_hat @ (W * e_hat))
        t_star = cone_boundary(e_hat, v)
        for factor in FACTORS:
            d = v / 3 * np.r_[1, 1, 1, 0, 0, 0] + factor * t_star * e_hat
            strain = compliance(apex) + d
            trial = apex.copy()
            trial[:3] += LAM * d[:3].sum()
            trial += 2 * MU * d
            sigma = point.step(strain)
            dev = sigma - np.r_[[sigma[:3].mean()] * 3, 0, 0, 0]
            size = math.sqrt(dev @ (W * dev))
            if factor < 1:
                np.testing.assert_allclose(sigma, apex, rtol=0, atol=1e-12)
                continue
            if size == 0.0:
                # The apex only to rounding of the boundary.
                assert factor <= 1 + 1e-9
                np.testing.assert_allclose(sigma, apex, rtol=0, atol=1e-12)
                continue
            assert abs(criterion(sigma)) <= 1e-9
            # The variational inequality of the closest point in the
            # energy norm: (trial − sigma):C⁻¹:(tau − sigma) <= 0 for every
            # admissible tau; taken at points of the surface coaxial with
            # the trial, from 1e-13 to 1e-1 of sigma_c off the apex, and
            # at the apex.
            flow = compliance(trial - sigma)
            dirs = coaxial(trial - np.r_[[trial[:3].mean()] * 3, 0, 0, 0], np.linspace(0, np.pi / 3, 25))
            lam = K1 * lode(1.5 * math.sqrt(3) * np.linalg.det(np.array([tensor(u) for u in dirs])) / 0.5 ** 1.5)
            rho = np.logspace(-13, -1, 25)[:, None]
            taus = rho[..., None] * dirs[None]
            taus[..., :3] += (SC / B * (1 - A * rho * rho / 2 / SC ** 2 - lam * rho / math.sqrt(2) / SC) / 3)[..., None]
            taus = np.vstack([taus.reshape(-1, 6), apex])
            gaps = (taus - sigma) @ (W * flow)
            norms = np.sqrt(np.einsum("ij,ij->i", taus - sigma, (taus - sigma) * W))
            assert (gaps <= 1e-9 * math.sqrt(flow @ (W * flow)) * norms + 1e-15).all(), \
                f"not the closest point at {factor}: {gaps.max()}"
