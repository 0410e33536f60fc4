"""Flat-facet shells from Python, thick and discrete Kirchhoff, on TRI3 and
QUA4: the membrane patch test on a tilted, distorted plate, pure bending
under end moments, the rigid motions of a folded surface, internal forces
against the stiffness, the section strains and the section law, the
refusals, the texts and the archive round trip."""
import math

import numpy as np
import pytest

from _rororide import (Coords, ElementField, FiniteElementSpace, Mesh, NodeField, geometric, integrate_behavior,
                       internal_forces, load, mass, material_field, poi1_from_nodes, save, shell,
                       shell_deformation, stiffness)

PRIMALS = ["u_x", "u_y", "u_z", "r_x", "r_y", "r_z"]
DUALS = ["f_x", "f_y", "f_z", "m_x", "m_y", "m_z"]
MAIN = ["eps_xx", "eps_yy", "eps_xy", "kappa_xx", "kappa_yy", "kappa_xy", "drill"]
SHEAR = ["gamma_xz", "gamma_yz"]
FORCES = ["N_xx", "N_yy", "N_xy", "M_xx", "M_yy", "M_xy", "M_drill", "Q_xz", "Q_yz"]
FORMS = [("thick", "TRI3"), ("thick", "QUA4"), ("kirchhoff", "TRI3"), ("kirchhoff", "QUA4")]
E, NU, H = 2.1e3, 0.3, 0.05


def dense(m):
    return np.array(m.dense()).reshape(m.n_rows(), m.n_cols())


def rotation(axis, angle):
    axis = np.asarray(axis, float) / np.linalg.norm(axis)
    k = np.array([[0, -axis[2], axis[1]], [axis[2], 0, -axis[0]], [-axis[1], axis[0], 0]])
    return np.eye(3) + math.sin(angle) * k + (1 - math.cos(angle)) * k @ k


# A plate tilted out of every coordinate plane.
TILT = rotation([1.0, 2.0, 0.5], 0.7)


def grid(nx, ny, lx, ly, distort=0.0):
    """Plane points of an nx × ny grid on [0, lx] × [0, ly], interior
    points moved by a fixed pseudo-random fraction `distort` of a cell."""
    rng = np.random.default_rng(5)
    pts = []
    for j in range(ny + 1):
        for i in range(nx + 1):
            x, y = lx * i / nx, ly * j / ny
            if 0 < i < nx and 0 < j < ny:
                x += distort * lx / nx * rng.uniform(-1, 1)
                y += distort * ly / ny * rng.uniform(-1, 1)
            pts.append((x, y))
    return np.array(pts)


def cells_of(nx, ny, element):
    quads = [(j * (nx + 1) + i, j * (nx + 1) + i + 1, (j + 1) * (nx + 1) + i + 1, (j + 1) * (nx + 1) + i)
             for j in range(ny) for i in range(nx)]
    if element == "QUA4":
        return quads
    tris = []
    for k, (a, b, c, d) in enumerate(quads):  # alternate the diagonals
        tris += [(a, b, c), (a, c, d)] if k % 2 == 0 else [(a, b, d), (b, c, d)]
    return tris


def surface(points3, cells, element, model, **space_options):
    c = Coords(3)
    nodes = [c.add_node([float(v) for v in p]) for p in points3]
    mesh = Mesh(c, element)
    for cell in cells:
        mesh[0].add_cell([nodes[k] for k in cell])
    fes = FiniteElementSpace(mesh, **space_options)
    return shell(fes, model), fes, nodes


def material(m, **extra):
    values = dict(E=E, nu=NU, h=H)
    values.update(extra)
    return material_field(m, list(values.items()))


def node_field(nodes, values, names=PRIMALS):
    f = NodeField(poi1_from_nodes(nodes), names)
    for node, row in zip(nodes, values):
        for name, v in zip(names, row):
            f[0].set_value(node, name, float(v))
    return f


def matrix_vector(k, nodes, values):
    """Node-major values over PRIMALS as a vector in the matrix's column order."""
    order = {d: i for i, d in enumerate(k.col_dofs())}
    out = np.zeros(len(order))
    for node, row in zip(nodes, values):
        for name, v in zip(PRIMALS, row):
            out[order[(node.id, name)]] = v
    return out


def solve_fixed(k, f, fixed):
    """K·u = f with the dofs of `fixed` (index → value) imposed."""
    kd = dense(k)
    u = np.zeros(len(kd))
    held = sorted(fixed)
    for i in held:
        u[i] = fixed[i]
    free = [i for i in range(len(kd)) if i not in fixed]
    u[free] = np.linalg.solve(kd[np.ix_(free, free)], f[free] - kd[np.ix_(free, held)] @ u[held])
    return u


def zone_values(field, names):
    """(cells, points, len(names)) values of the first zone."""
    z = field[0]
    out = []
    cell = 0
    while True:
        try:
            z.value(cell, 0, names[0])
        except RuntimeError:
            break
        row = []
        g = 0
        while True:
            try:
                row.append([z.value(cell, g, n) for n in names])
            except RuntimeError:
                break
            g += 1
        out.append(row)
        cell += 1
    return np.array(out)


# ---- membrane patch test ------------------------------------------------------------


@pytest.mark.parametrize("model, element", FORMS)
def test_membrane_patch_on_a_tilted_distorted_plate(model, element):
    # A linear in-plane displacement imposed on the boundary is reproduced
    # exactly inside, with its constant strains and a zero drilling strain.
    nx, ny = 3, 3
    plane = grid(nx, ny, 2.0, 1.5, distort=0.3)
    pts = np.column_stack([plane, np.zeros(len(plane))]) @ TILT.T + [0.3, -0.2, 1.0]
    m, fes, nodes = surface(pts, cells_of(nx, ny, element), element, model)
    k = stiffness(m, material(m))
    a = np.array([[1e-3, 4e-4], [-2e-4, 6e-4]])  # ∂(u, v)/∂(x, y) in the plate's plane
    omega = 0.5 * (a[1, 0] - a[0, 1])
    exact = []
    for p in plane:
        u = TILT @ np.array([*(a @ p), 0.0])
        r = TILT @ np.array([0.0, 0.0, omega])
        exact.append([*u, *r])
    exact = np.array(exact)
    order = {d: i for i, d in enumerate(k.col_dofs())}
    boundary = [i for i, (x, y) in enumerate(plane) if min(x, y) < 1e-12 or x > 2.0 - 1e-12 or y > 1.5 - 1e-12]
    fixed = {order[(nodes[i].id, name)]: exact[i][j] for i in boundary for j, name in enumerate(PRIMALS)}
    u = solve_fixed(k, np.zeros(len(order)), fixed)
    assert np.allclose(u, matrix_vector(k, nodes, exact), rtol=0, atol=1e-12)
    strains = zone_values(shell_deformation(node_field(nodes, exact), fes, model), MAIN)
    # Each facet's frame has e_x along its first edge: the tensor turns
    # with it, its invariants do not.
    eps = 0.5 * (a + a.T)
    exx, eyy, gxy = strains[..., 0], strains[..., 1], strains[..., 2]
    assert np.allclose(exx + eyy, np.trace(eps), atol=1e-14)
    assert np.allclose(exx * eyy - gxy ** 2 / 4, np.linalg.det(eps), atol=1e-14)
    assert np.allclose(strains[..., 3:], 0.0, atol=1e-14)


def in_first_edge_frames(plane, cells, tensor):
    """A symmetric 2 × 2 tensor in each facet's frame (e_x along its first
    edge, the plate's normal +z), as (xx, yy, engineering xy) per cell."""
    out = []
    for c in cells:
        ex = plane[c[1]] - plane[c[0]]
        ex = ex / np.linalg.norm(ex)
        q = np.array([ex, [-ex[1], ex[0]]])
        t = q @ tensor @ q.T
        out.append((t[0, 0], t[1, 1], 2 * t[0, 1]))
    return np.array(out)


# ---- pure bending -------------------------------------------------------------------


@pytest.mark.parametrize("model, element", [("kirchhoff", "TRI3"), ("kirchhoff", "QUA4"), ("thick", "QUA4")])
def test_pure_bending_under_end_moments_is_exact(model, element):
    # A strip clamped at x = 0 with moments M per unit width at x = L bends
    # into w = -κx²/2 with rotation r_y = κx, κ = M / D (nu = 0: no
    # anticlastic curvature restrained by the clamp).
    nx, ny, lx, ly, h = 4, 2, 2.0, 1.0, 0.1
    plane = grid(nx, ny, lx, ly)
    pts = np.column_stack([plane, np.zeros(len(plane))])
    m, fes, nodes = surface(pts, cells_of(nx, ny, element), element, model)
    mat = material_field(m, [("E", E), ("nu", 0.0), ("h", h)])
    k = stiffness(m, mat)
    moment = 0.3
    kappa = moment / (E * h ** 3 / 12)
    order = {d: i for i, d in enumerate(k.col_dofs())}
    f = np.zeros(len(order))
    for i, (x, y) in enumerate(plane):
        if abs(x - lx) < 1e-12:
            share = ly / ny * (0.5 if y < 1e-12 or y > ly - 1e-12 else 1.0)
            f[order[(nodes[i].id, "r_y")]] = moment * share
    fixed = {order[(nodes[i].id, n)]: 0.0 for i, (x, _) in enumerate(plane) if x < 1e-12 for n in PRIMALS}
    u = solve_fixed(k, f, fixed)
    exact = np.array([[0, 0, -kappa * x * x / 2, 0, kappa * x, 0] for x, _ in plane])
    assert np.allclose(u, matrix_vector(k, nodes, exact), rtol=0, atol=1e-10 * kappa * lx * lx)
    cells = cells_of(nx, ny, element)
    strains = zone_values(shell_deformation(node_field(nodes, exact), fes, model), MAIN)
    expected = in_first_edge_frames(plane, cells, np.array([[kappa, 0.0], [0.0, 0.0]]))
    assert np.allclose(strains[..., 3:6], expected[:, None, :], rtol=0, atol=1e-12 * kappa)
    assert np.allclose(strains[..., [0, 1, 2, 6]], 0.0, atol=1e-12 * kappa)


@pytest.mark.parametrize("element", ["TRI3", "QUA4"])
@pytest.mark.parametrize("w, dw, hessian", [
    (lambda x, y: x * x / 2, lambda x, y: (x, 0.0), [[1, 0], [0, 0]]),
    (lambda x, y: y * y / 2, lambda x, y: (0.0, y), [[0, 0], [0, 1]]),
    (lambda x, y: x * y, lambda x, y: (y, x), [[0, 1], [1, 0]]),
    (lambda x, y: 0.5 + 2 * x - y, lambda x, y: (2.0, -1.0), [[0, 0], [0, 0]]),
])
def test_discrete_kirchhoff_curvatures_of_quadratic_deflections(element, w, dw, hessian):
    # Corner values of a quadratic w with the Kirchhoff rotations r_x =
    # ∂w/∂y, r_y = -∂w/∂x give the curvatures -∂²w at every Gauss point of
    # distorted facets, in each facet's frame.
    plane = grid(2, 2, 1.0, 1.2, distort=0.35)
    cells = cells_of(2, 2, element)
    pts = np.column_stack([plane, np.zeros(len(plane))])
    m, fes, nodes = surface(pts, cells, element, "kirchhoff")
    values = [[0, 0, w(x, y), dw(x, y)[1], -dw(x, y)[0], 0] for x, y in plane]
    strains = zone_values(shell_deformation(node_field(nodes, values), fes, "kirchhoff"), MAIN)
    expected = in_first_edge_frames(plane, cells, -np.array(hessian, float))
    assert np.allclose(strains[..., 3:6], expected[:, None, :], rtol=0, atol=1e-12)
    assert np.allclose(strains[..., [0, 1, 2, 6]], 0.0, atol=1e-12)
