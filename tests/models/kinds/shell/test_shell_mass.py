"""The shell's consistent mass: ρh on the translations and ρh³/12 on the two
in-plane rotations. It used to be missing altogether (`mass` of a shell had
no rows, and a stiffened plate weighed as much as its stiffener). Checked
against the kinetic energy of rigid motions of a plate body, the total mass
of a stiffened plate and the natural frequencies of a simply supported
plate (Kirchhoff's series)."""
import math

import numpy as np
import pytest

from _rororide import Coords, FiniteElementSpace, Mesh, bernoulli, mass, material_field, shell, stiffness
from shell_cases import Problem, cells_of, near, parameter_grid
from test_shell import FORMS, PRIMALS, dense, rotation


@pytest.mark.parametrize("model, element", FORMS)
def test_rigid_motions_of_a_free_plate_carry_the_exact_kinetic_energy(model, element):
    # A 2 × 1.5 plate of thickness h, tilted and moved off the origin, on a
    # distorted mesh. For a rigid velocity v(r) = t + ω × r the energy of the
    # plate body is ρ·∫∫|v(p + z·n)|² dz dA = ρh·∫|t + ω × p|² dA +
    # ρh³/12·|ω × n|²·A, integrated here over the rectangle by Gauss points.
    lx, ly, h, rho = 2.0, 1.5, 0.2, 3.0
    frame, origin = rotation([1.0, -2.0, 0.7], 0.9), np.array([0.4, -1.0, 2.0])
    grid = parameter_grid(4, 3, jitter=0.3) * [lx, ly]
    points = np.column_stack([grid, np.zeros(len(grid))]) @ frame.T + origin
    p = Problem(points, cells_of(4, 3, element), element, model, dict(E=1.0, nu=0.3, h=h, rho=rho))
    m = mass(p.model, material_field(p.model, list(p.material.items())))
    md = dense(m)
    assert np.allclose(md, md.T, rtol=0, atol=1e-14 * np.abs(md).max())
    order = {d: i for i, d in enumerate(m.col_dofs())}
    normal = frame @ [0.0, 0.0, 1.0]
    g = np.array([-1.0, 1.0]) / math.sqrt(3.0)
    rng = np.random.default_rng(11)
    for _ in range(4):
        t, w = rng.normal(size=3), rng.normal(size=3)
        u = np.zeros(len(order))
        for node, x in zip(p.nodes, points):
            for name, v in zip(PRIMALS, [*(t + np.cross(w, x)), *w]):
                u[order[(node.id, name)]] = v
        exact = 0.0
        for a in g:
            for b in g:
                x = frame @ [lx * (1 + a) / 2, ly * (1 + b) / 2, 0.0] + origin
                exact += rho * h * np.sum((t + np.cross(w, x)) ** 2) * lx * ly / 4
        exact += rho * h ** 3 / 12 * np.sum(np.cross(w, normal) ** 2) * lx * ly
        assert u @ md @ u == pytest.approx(exact, rel=1e-12)


def test_a_stiffened_plate_weighs_its_plate_and_its_stiffener():
    # A 1 × 1 steel plate 0.01 thick (78.5) with a beam of section 1e-3
    # along its middle (7.85): 86.35 moves with a unit translation.
    c = Coords(3)
    nodes = [[c.add_node([i / 2, j / 2, 0.0]) for i in range(3)] for j in range(3)]
    plate = Mesh(c, "QUA4")
    for j in range(2):
        for i in range(2):
            plate[0].add_cell([nodes[j][i], nodes[j][i + 1], nodes[j + 1][i + 1], nodes[j + 1][i]])
    rib = Mesh(c, "SEG2")
    for i in range(2):
        rib[0].add_cell([nodes[1][i], nodes[1][i + 1]])
    model = shell(FiniteElementSpace(plate), "kirchhoff") | bernoulli(FiniteElementSpace(rib, interpolation="HERMITE3"))
    mat = material_field(model, [("E", 2.1e11), ("nu", 0.3), ("h", 0.01), ("rho", 7850.0), ("A", 1e-3),
                                 ("I_y", 1e-7), ("I_z", 1e-7), ("J", 2e-7), ("G", 8e10)])
    m = mass(model, mat)
    md = dense(m)
    for axis in ("u_x", "u_y", "u_z"):
        u = np.array([1.0 if name == axis else 0.0 for _, name in m.col_dofs()])
        assert u @ md @ u == pytest.approx(86.35, rel=1e-12)


def eigen_ratios(n, element, model, jitter):
    """The first three natural frequencies of the simply supported square
    plate (hard support; membrane and drilling held) over Kirchhoff's
    ω_mn = π²(m² + n²)·√(D/ρh): modes (1, 1), (1, 2) and (2, 1)."""
    e, nu, h, rho = 1.0e6, 0.3, 1e-3, 2.0
    g = parameter_grid(n, n, jitter)
    pts = np.column_stack([g, np.zeros(len(g))])
    p = Problem(pts, cells_of(n, n, element), element, model, dict(E=e, nu=nu, h=h, rho=rho))
    mat = material_field(p.model, list(p.material.items()))
    k = stiffness(p.model, mat)
    K, M = dense(k), dense(mass(p.model, mat))
    order = {d: i for i, d in enumerate(k.col_dofs())}
    x, y = pts[:, 0], pts[:, 1]
    edge_x, edge_y = set(near(x, 0) + near(x, 1)), set(near(y, 0) + near(y, 1))
    held = set()
    for i, node in enumerate(p.nodes):
        names = ["u_x", "u_y", "r_z"] + (["u_z"] if i in edge_x | edge_y else [])
        names += (["r_x"] if i in edge_x else []) + (["r_y"] if i in edge_y else [])
        held |= {order[(node.id, name)] for name in names}
    free = [i for i in range(len(order)) if i not in held]
    li = np.linalg.inv(np.linalg.cholesky(K[np.ix_(free, free)]))
    mu = np.linalg.eigvalsh(li @ M[np.ix_(free, free)] @ li.T)[::-1][:3]
    d = e * h ** 3 / (12 * (1 - nu ** 2))
    exact = np.array([math.pi ** 2 * s for s in (2, 5, 5)]) * math.sqrt(d / (rho * h))
    return np.sqrt(1 / mu) / exact


@pytest.mark.parametrize("model, element", FORMS)
@pytest.mark.parametrize("jitter", [0.0, 0.3])
def test_frequencies_of_a_simply_supported_plate_converge_to_kirchhoffs(model, element, jitter):
    coarse, fine = eigen_ratios(4, element, model, jitter), eigen_ratios(8, element, model, jitter)
    # From above, at the rate of the bending energy (error / 4 per halving).
    assert np.all(fine > 1.0) and np.all(fine - 1 <= (coarse - 1) / 3)
    assert fine[0] == pytest.approx(1.0, abs=0.045)
