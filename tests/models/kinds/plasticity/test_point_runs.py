"""The laws over many Gauss points at once, as the kernels integrate them
(runs of cells, batches of points with one material, point by point where a
batch cannot serve): the states of a whole mesh against a vectorised numpy
return of the same strains, from rest and from a previous state, with
materials that change from cell to cell, in 3-D and in plane strain with an
odd number of points; and a bad value at one point named at that point,
wherever it falls in a batch."""
import numpy as np
import pytest

import _rororide as r
from _rororide import Coords, ElementField, FiniteElementSpace, Mesh

E, NU, SY, H = 200.0, 0.3, 1.0, 20.0
ALPHA, K_DP, PSI = 0.2, 1.0, 0.1
FULL = ["xx", "yy", "zz", "yz", "xz", "xy"]
PLANE = ["xx", "yy", "xy"]
LAWS = {
    "plasticity_perfect": [("E", E), ("nu", NU), ("sigma_y", SY)],
    "plasticity_isotropic": [("E", E), ("nu", NU), ("sigma_y", SY), ("H", H)],
    "drucker_prager": [("E", E), ("nu", NU), ("friction", ALPHA), ("k", K_DP), ("psi", PSI)],
    "creep_norton": [("E", E), ("nu", NU), ("K", 1.0), ("n", 3.0)],
}


def hex_grid(n):
    c = Coords(3)
    ids = {(i, j, k): c.add_node([i, j, k]) for i in range(n + 1) for j in range(n + 1) for k in range(n + 1)}
    m = Mesh(c, "HEX8")
    for i in range(n):
        for j in range(n):
            for k in range(n):
                m[0].add_cell([ids[i, j, k], ids[i + 1, j, k], ids[i + 1, j + 1, k], ids[i, j + 1, k],
                               ids[i, j, k + 1], ids[i + 1, j, k + 1], ids[i + 1, j + 1, k + 1], ids[i, j + 1, k + 1]])
    return m


def odd_triangles(n):
    """2n² − 1 triangles (one Gauss point each): an odd number of points."""
    c = Coords(2)
    ids = {(i, j): c.add_node([i, j]) for i in range(n + 1) for j in range(n + 1)}
    m = Mesh(c, "TRI3")
    for i in range(n):
        for j in range(n):
            m[0].add_cell([ids[i, j], ids[i + 1, j], ids[i + 1, j + 1]])
            if (i, j) != (n - 1, n - 1):
                m[0].add_cell([ids[i, j], ids[i + 1, j + 1], ids[i, j + 1]])
    return m


class Body:
    """A law on a mesh, its material with E changed on every `every`-th cell
    from cell `first` (none with every=0), and strains given per Gauss
    point."""

    def __init__(self, law, kinematics, first=3, every=7):
        self.law, self.kinematics = law, kinematics
        mesh = hex_grid(5) if kinematics == "solid" else odd_triangles(6)
        self.fes = FiniteElementSpace(mesh)
        self.body = getattr(r, law)(self.fes, kinematics)
        self.mat = r.material_field(self.body, LAWS[law])
        zone = self.mat[0]
        self.cells, self.gauss = zone.cell_count(), zone.gauss_count()
        self.e = np.full((self.cells, self.gauss), E)
        for c in range(first, self.cells, every) if every else []:
            zone.set_cell_uniform(c, "E", E * (1.0 + 0.05 * (c % 4 + 1)))
            self.e[c] = E * (1.0 + 0.05 * (c % 4 + 1))
        self.e = self.e.ravel()
        self.names = FULL if kinematics == "solid" else PLANE

    def strain(self, eps):
        """The deformation zone of (points, 6) tensor strains (the in-plane
        ones in plane strain)."""
        d = ElementField(self.fes, ["eps_" + s for s in self.names])
        for f, row in enumerate(eps):
            c, g = divmod(f, self.gauss)
            for s in self.names:
                d[0].set_value(c, g, "eps_" + s, float(row[FULL.index(s)]))
        return d

    def step(self, eps, prev=None):
        return self.body.integrate_behavior(self.strain(eps), self.mat, prev=prev,
                                            dt=1.0 if self.law == "creep_norton" else None)

    def read(self, state):
        """Stresses (points, 6), plastic strains (points, 6) and p."""
        z = state[0]
        names = z.components()
        rows = np.array([z.point_values(c, g) for c in range(self.cells) for g in range(self.gauss)])
        col = {n: i for i, n in enumerate(names)}
        stress = np.zeros((len(rows), 6))
        for i, s in enumerate(FULL):
            if "sigma_" + s in col:
                stress[:, i] = rows[:, col["sigma_" + s]]
        return stress, rows[:, [col["eps_p_" + s] for s in FULL]], rows[:, col["p"]]


def numpy_step(law, eps, e, prev):
    """The law's return of every point from the previous (strain, stress,
    plastic strain, p), written with numpy alone."""
    prev_eps, prev_sig, prev_pl, p_n = prev
    lam, mu = e * NU / ((1 + NU) * (1 - 2 * NU)), e / (2 * (1 + NU))
    d = eps - prev_eps
    trial = prev_sig + 2 * mu[:, None] * d
    trial[:, :3] += (lam * d[:, :3].sum(axis=1))[:, None]
    mean = trial[:, :3].mean(axis=1)
    s = trial.copy()
    s[:, :3] -= mean[:, None]
    q = np.sqrt(1.5 * ((s[:, :3] ** 2).sum(axis=1) + 2 * (s[:, 3:] ** 2).sum(axis=1)))
    safe = np.where(q > 0, q, 1.0)
    if law == "drucker_prager":
        bulk = lam + 2 * mu / 3
        i1 = 3 * mean
        f = q + ALPHA * i1 - K_DP
        u = np.maximum(f, 0.0) / (9 * bulk * ALPHA * PSI + 3 * mu)
        cone = (f > 0) & (q - 3 * mu * u >= 0)
        apex = (f > 0) & ~cone
        stress = np.where(cone[:, None], s * ((q - 3 * mu * u) / safe)[:, None], s)
        stress[:, :3] += np.where(cone, (i1 - 9 * bulk * PSI * u) / 3, mean)[:, None]
        tip = K_DP / (3 * ALPHA)
        stress[apex] = [tip, tip, tip, 0.0, 0.0, 0.0]
        plastic = prev_pl + np.where(cone, 1.5 * u / safe, 0.0)[:, None] * s
        plastic[:, :3] += np.where(cone, PSI * u, 0.0)[:, None]
        plastic[apex] += s[apex] / (2 * mu[apex, None])
        plastic[apex, :3] += ((i1[apex] - 3 * tip) / (9 * bulk[apex]))[:, None]
        return stress, plastic, p_n + np.where(cone, u, np.where(apex, q / (3 * mu), 0.0))
    if law == "creep_norton":
        # x = ((q − 3μx)/K)^n by Newton from the upper end of [0, q/(3μ)].
        upper = q / (3 * mu)
        x = upper.copy()
        for _ in range(200):
            qe = np.maximum(q - 3 * mu * x, 0.0)
            res = x - qe ** 3
            if np.all(np.abs(res) <= (np.abs(x) + 1) * 1e-15):
                break
            x = np.clip(x - res / (1 + 9 * mu * qe ** 2), 0.0, upper)
        dp, yield_ = x, q - 3 * mu * x
    else:
        h = H if law == "plasticity_isotropic" else 0.0
        yield_ = SY + h * p_n
        dp = np.maximum(q - yield_, 0.0) / (3 * mu + h)
        yield_ = yield_ + h * dp
    flows = dp > 0
    stress = np.where(flows[:, None], s * (yield_ / safe)[:, None], s)
    stress[:, :3] += mean[:, None]
    plastic = prev_pl + np.where(flows, 1.5 * dp / safe, 0.0)[:, None] * s
    return stress, plastic, p_n + dp


def plane(eps, kinematics):
    """Strains of the kinematics: no out-of-plane components in plane strain."""
    if kinematics == "plane_strain":
        eps[:, 2:5] = 0.0
    return eps


@pytest.mark.parametrize("law", list(LAWS))
@pytest.mark.parametrize("kinematics", ["solid", "plane_strain"])
def test_a_mesh_of_points_two_steps_against_numpy(law, kinematics):
    b = Body(law, kinematics)
    n = b.cells * b.gauss
    rng = np.random.default_rng(11)
    # About half the points flow at the first step; the second loads some
    # further and unloads others.
    eps1 = plane(0.003 * rng.standard_normal((n, 6)), kinematics)
    eps2 = plane(eps1 + 0.002 * rng.standard_normal((n, 6)), kinematics)
    rest = (np.zeros((n, 6)), np.zeros((n, 6)), np.zeros((n, 6)), np.zeros(n))
    s1 = b.step(eps1)
    ref1 = numpy_step(law, eps1, b.e, rest)
    ours1 = b.read(s1)
    s2 = b.step(eps2, prev=s1)
    ref2 = numpy_step(law, eps2, b.e, (eps1, ours1[0], ours1[1], ours1[2]))
    ours2 = b.read(s2)
    tol = 1e-9 if law == "creep_norton" else 1e-12
    for ours, ref in [(ours1, ref1), (ours2, ref2)]:
        stress, plastic, p = ref
        if kinematics == "plane_strain":
            stress = stress.copy()
            stress[:, 3:5] = 0.0
        scale = np.max(np.abs(stress))
        assert np.max(np.abs(ours[0] - stress)) <= tol * scale
        assert np.max(np.abs(ours[1] - plastic)) <= tol * scale / E * 10
        assert np.max(np.abs(ours[2] - p)) <= tol * scale / E * 10
    if law != "creep_norton":  # (Norton creeps wherever there is a deviator)
        assert 0.2 < np.mean(ref1[2] > 0.0) < 0.9
    if law == "drucker_prager":
        assert np.any(ref1[0][:, 3] == 0.0), "no point returned to the apex"


@pytest.mark.parametrize("law", list(LAWS))
@pytest.mark.parametrize("kinematics", ["solid", "plane_strain"])
def test_batches_of_one_material_give_the_point_by_point_states_bit_for_bit(law, kinematics):
    # One material everywhere: the points go in batches. A second body has
    # E changed on one cell in eight, so that every batch of 64 points holds
    # two materials and goes point by point; its other points have the
    # first body's inputs and must get its states to the bit.
    batched, single = Body(law, kinematics, every=0), Body(law, kinematics, first=0, every=8)
    n = batched.cells * batched.gauss
    rng = np.random.default_rng(17)
    eps1 = plane(0.003 * rng.standard_normal((n, 6)), kinematics)
    eps2 = plane(eps1 + 0.002 * rng.standard_normal((n, 6)), kinematics)
    same = (single.e == E)
    assert 0.8 < np.mean(same) < 0.95
    s_b, s_s = batched.step(eps1), single.step(eps1)
    first = batched.read(s_b)
    for step in range(2):
        ours, ref = batched.read(s_b), single.read(s_s)
        for a, b in zip(ours, ref):
            np.testing.assert_array_equal(a[same], b[same])
        if step == 0:
            s_b, s_s = batched.step(eps2, prev=s_b), single.step(eps2, prev=s_s)
    # (And the batches are the law: against numpy from rest.)
    stress, _, p = numpy_step(law, eps1, batched.e, (np.zeros((n, 6)),) * 3 + (np.zeros(n),))
    if kinematics == "plane_strain":
        stress[:, 3:5] = 0.0
    tol = 1e-9 if law == "creep_norton" else 1e-12
    assert np.max(np.abs(first[0] - stress)) <= tol * np.max(np.abs(stress))
    assert np.max(np.abs(first[2] - p)) <= tol * np.max(np.abs(stress)) / E * 10


@pytest.mark.parametrize("law", ["plasticity_perfect", "drucker_prager", "creep_norton"])
@pytest.mark.parametrize("cell, gauss", [(0, 0), (21, 5), (100, 7)])
def test_a_non_finite_strain_is_named_at_its_point(law, cell, gauss):
    b = Body(law, "solid")
    n = b.cells * b.gauss
    eps = 0.006 * np.random.default_rng(3).standard_normal((n, 6))
    eps[cell * b.gauss + gauss, 4] = np.nan
    # A second bad point further on: the first in point order is named.
    eps[min(n - 1, cell * b.gauss + gauss + 9), 0] = np.inf
    with pytest.raises(RuntimeError, match=rf"the strain eps_xz = NaN is not finite \(cell {cell}, Gauss point "
                                           rf"{gauss}\)$"):
        b.step(eps)


@pytest.mark.parametrize("law", ["plasticity_perfect", "plasticity_isotropic"])
def test_a_yield_stress_refused_on_one_cell_is_named_at_its_first_point(law):
    b = Body(law, "solid")
    b.mat[0].set_cell_uniform(42, "sigma_y", -1.0)
    eps = 1e-6 * np.ones((b.cells * b.gauss, 6))
    with pytest.raises(RuntimeError, match=r"yield stress sigma_y \+ H·p = -1 must be positive .*"
                                           r"\(cell 42, Gauss point 0\)$"):
        b.step(eps)


def test_a_non_finite_previous_state_is_named_at_its_point():
    b = Body("drucker_prager", "solid")
    n = b.cells * b.gauss
    eps = 0.006 * np.random.default_rng(5).standard_normal((n, 6))
    state = b.step(eps)
    state[0].set_value(77, 2, "eps_p_yy", float("nan"))
    with pytest.raises(RuntimeError, match=r"the previous state's eps_p_yy = NaN is not finite "
                                           r"\(cell 77, Gauss point 2\)$"):
        b.step(eps, prev=state)
