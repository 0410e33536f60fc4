"""Flat-facet shells from Python, thick and discrete Kirchhoff, on TRI3 and
QUA4: the membrane patch test on a tilted, distorted plate, pure bending
under end moments, the rigid motions of a folded surface, internal forces
against the stiffness, the section strains and the section law, the
refusals, the texts and the archive round trip."""
import math
import pathlib
import re
import runpy

import numpy as np
import pytest

from _rororide import (Coords, ElementField, FiniteElementSpace, Mesh, NodeField, dirichlet, geometric,
                       integrate_behavior, internal_forces, load, mass, material_field, poi1_from_nodes, save, shell,
                       shell_deformation, solve, stiffness)

PRIMALS = ["u_x", "u_y", "u_z", "r_x", "r_y", "r_z"]
DUALS = ["f_x", "f_y", "f_z", "m_x", "m_y", "m_z"]
MAIN = ["eps_xx", "eps_yy", "eps_xy", "kappa_xx", "kappa_yy", "kappa_xy", "drill"]
SHEAR = ["gamma_xz", "gamma_yz"]
FORCES = ["N_xx", "N_yy", "N_xy", "M_xx", "M_yy", "M_xy", "M_drill", "Q_xz", "Q_yz"]
FORMS = [("thick", "TRI3"), ("thick", "QUA4"), ("kirchhoff", "TRI3"), ("kirchhoff", "QUA4")]
E, NU, H = 2.1e3, 0.3, 0.05

# How an assembly names the shell sub-model in a refusal: as the model's
# display lists it.
SUB = r"^Shell sub-model #[0-9a-f]+: "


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
    return np.array([[[z.value(c, g, n) for n in names] for g in range(z.gauss_count())]
                     for c in range(z.cell_count())])


# ---- membrane patch test ------------------------------------------------------------


@pytest.mark.parametrize("model, element", FORMS)
def test_membrane_patch_on_a_tilted_distorted_plate(model, element):
    # A linear in-plane displacement imposed on the boundary is reproduced
    # exactly inside, with its constant strains and a zero drilling strain.
    nx, ny = 3, 3
    plane = grid(nx, ny, 2.0, 1.5, distort=0.3)
    pts = np.column_stack([plane, np.zeros(len(plane))]) @ TILT.T + [0.3, -0.2, 1.0]
    m, fes, nodes = surface(pts, cells_of(nx, ny, element), element, model)
    mat = material(m)
    k = stiffness(m, mat)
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
    strains = zone_values(shell_deformation(node_field(nodes, exact), fes, model, mat), MAIN)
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


@pytest.mark.parametrize("model, element", FORMS)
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
    strains = zone_values(shell_deformation(node_field(nodes, exact), fes, model, mat), MAIN)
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


# ---- rigid motions, internal forces ------------------------------------------------

# Two plane facets meeting at a fold along the y axis, both distorted.
FOLD = {
    "QUA4": ([[0, 0, 0], [0, 1.2, 0], [-1.0, 1.1, 0.3], [-0.9, -0.1, 0.27], [0.8, 0.0, 0.9], [0.9, 1.3, 1.0125]],
             [(0, 1, 2, 3), (0, 4, 5, 1)]),
    "TRI3": ([[0, 0, 0], [0, 1.2, 0], [-1.0, 1.1, 0.3], [0.8, 0.2, 0.9]], [(0, 1, 2), (0, 3, 1)]),
}


# A doubly curved patch, z = 0.6·x·y + 0.3·x², on a distorted 3 × 3 grid:
# neighbouring facets meet at a few degrees, so every corner's rotation is
# tied to its nodal director (the thick facets), and the quadrangles are
# warped.
def curved_patch(element, n=3):
    xy = grid(n, n, 1.0, 1.0, distort=0.2)
    points = np.column_stack([xy, 0.6 * xy[:, 0] * xy[:, 1] + 0.3 * xy[:, 0] ** 2])
    return points, cells_of(n, n, element)


SURFACES = {"fold": lambda element: FOLD[element], "curved": curved_patch}


def rigid_modes(points):
    p = np.asarray(points, float)
    modes = [np.column_stack([np.tile(t, (len(p), 1)), np.zeros((len(p), 3))]) for t in np.eye(3)]
    modes += [np.column_stack([np.cross(w, p), np.tile(w, (len(p), 1))]) for w in np.eye(3)]
    return modes


@pytest.mark.parametrize("surface_name", SURFACES)
@pytest.mark.parametrize("model, element", FORMS)
def test_rigid_motions_of_a_folded_surface_are_in_the_null_space(model, element, surface_name):
    points, cells = SURFACES[surface_name](element)
    m, fes, nodes = surface(points, cells, element, model)
    mat = material(m)
    k = stiffness(m, mat)
    kd = dense(k)
    assert np.allclose(kd, kd.T, rtol=0, atol=1e-12 * np.abs(kd).max())
    scale = np.abs(kd).max()
    for mode in rigid_modes(points):
        # Rotations are exact rigid motions only for the linearised
        # kinematics, which is what the facets are built on.
        assert np.abs(kd @ matrix_vector(k, nodes, mode)).max() < 1e-12 * scale
        strains = shell_deformation(node_field(nodes, mode), fes, model, mat)
        names = MAIN + (SHEAR if model == "thick" else [])
        assert np.abs(zone_values(strains, names)).max() < 1e-12
    # No further zero-energy mode: the null space is exactly the six.
    eig = np.linalg.eigvalsh(kd)
    assert np.sum(np.abs(eig) < 1e-9 * scale) == 6


@pytest.mark.parametrize("surface_name", SURFACES)
@pytest.mark.parametrize("model, element", FORMS)
def test_internal_forces_of_the_section_forces_are_the_stiffness_times_u(model, element, surface_name):
    # shell_deformation → integrate_behavior → internal_forces is K·u on a
    # folded and on a curved surface, the shear of the thick facets and the
    # tie of their rotations to the nodal directors included.
    points, cells = SURFACES[surface_name](element)
    m, fes, nodes = surface(points, cells, element, model)
    mat = material(m, k_s=0.7) if model == "thick" else material(m)
    k = stiffness(m, mat)
    values = np.random.default_rng(3).normal(size=(len(nodes), 6))
    disp = node_field(nodes, values)
    state = integrate_behavior(m, shell_deformation(disp, fes, model, mat), mat)
    fi = internal_forces(m, state, disp, mat)
    ku = dense(k) @ matrix_vector(k, nodes, values)
    order = {d: i for i, d in enumerate(k.row_dofs())}
    for node in nodes:
        for name in DUALS:
            assert fi.values([node], name)[0] == pytest.approx(ku[order[(node.id, name)]],
                                                               abs=1e-12 * np.abs(ku).max())


def turned_cells(cells, shift):
    """Each cell's nodes listed from another corner (the same cell, the
    same winding)."""
    return [tuple(c[shift % len(c):]) + tuple(c[:shift % len(c)]) for c in cells]


def cell_invariants(strains, model):
    """Per cell, from the mean over its Gauss points (the points and the
    in-plane frame turn with the first corner): trace and determinant of
    the membrane strain and of the curvature, the drilling strain and,
    for thick, the size of the transverse shear."""
    mean = strains.mean(axis=1)
    out = []
    for first in (0, 3):
        xx, yy, xy = mean[:, first], mean[:, first + 1], mean[:, first + 2]
        out += [xx + yy, xx * yy - xy ** 2 / 4]
    out.append(mean[:, 6])
    if model == "thick":
        out.append(np.hypot(mean[:, 7], mean[:, 8]))
    return np.column_stack(out)


@pytest.mark.parametrize("model, element", FORMS)
def test_every_result_is_the_same_whichever_corner_the_cells_start_from(model, element):
    # Displacements under a load in every direction, the internal forces of
    # the resulting section forces and the strain invariants of each cell on
    # the doubly curved, warped patch, for each corner a cell may start from.
    points, cells = curved_patch(element, n=4)
    held = [i for i, p in enumerate(points) if p[0] == 0.0]
    loaded = int(np.argmax(points[:, 0] + points[:, 1]))
    results = []
    for shift in range(len(cells[0])):
        m, fes, nodes = surface(points, turned_cells(cells, shift), element, model)
        mat = material(m, k_s=0.7) if model == "thick" else material(m)
        whole = m
        root = poi1_from_nodes([nodes[i] for i in held])
        for name in PRIMALS:
            whole = whole | dirichlet(m, name, root, root.barycenter())
        force = node_field([nodes[loaded]], [[1.0, -2.0, 3.0, 0.05, -0.025, 0.0125]], DUALS)
        u = solve(stiffness(whole, material(whole, k_s=0.7) if model == "thick" else material(whole)), force)
        values = np.array([[u.values([n], name)[0] for name in PRIMALS] for n in nodes])
        disp = node_field(nodes, values)
        strains = shell_deformation(disp, fes, model, mat)
        state = integrate_behavior(m, strains, mat)
        fi = internal_forces(m, state, disp, mat)
        forces = np.array([[fi.values([n], name)[0] for name in DUALS] for n in nodes])
        names = MAIN + (SHEAR if model == "thick" else [])
        results.append((values, forces, cell_invariants(zone_values(strains, names), model)))
    first = results[0]
    for other in results[1:]:
        for a, b in zip(first, other):
            assert np.allclose(b, a, rtol=0, atol=1e-9 * np.abs(a).max())


# ---- section strains and law ------------------------------------------------------------


def test_section_law_and_strain_layout():
    # The plate in z = 0 with its first edges along +x has the global frame;
    # a random field gives the same membrane and drilling strains in both
    # formulations, the assumed transverse shear in the thick one (each
    # covariant component interpolated between the mean shears of two
    # opposite sides), and the law's section forces (k_s = 5/6 when the
    # material has none).
    plane = grid(2, 1, 2.0, 1.0)
    pts = np.column_stack([plane, np.zeros(len(plane))])
    cells = cells_of(2, 1, "QUA4")
    thick, fes, nodes = surface(pts, cells, "QUA4", "thick")
    values = np.random.default_rng(8).normal(size=(len(nodes), 6))
    disp = node_field(nodes, values)
    mat = material(thick)
    st = shell_deformation(disp, fes, "thick", mat)
    sk = shell_deformation(disp, fes, "kirchhoff")
    assert st[0].components() == MAIN + SHEAR and sk[0].components() == MAIN
    a, b = zone_values(st, MAIN + SHEAR), zone_values(sk, MAIN)
    assert a.shape == (2, 4, 9) and b.shape == (2, 4, 7)
    assert np.array_equal(a[..., [0, 1, 2, 6]], b[..., [0, 1, 2, 6]])
    # Unit squares: γ_xz varies across y only, between the shears of the
    # sides 0-1 (y = 0) and 3-2 (y = 1), γ_yz across x between those of the
    # sides 0-3 and 1-2. A side's shear is φ/(1 + φ) of its mean gap, Δw/L +
    # the mean section rotation along it (β_x = r_y, β_y = -r_x), φ =
    # 12·D/(k_s·G·h·L²) its bending over its shear stiffness (L = 1).
    g = 1 / math.sqrt(3)
    phi = 12 * (E * H ** 3 / (12 * (1 - NU ** 2))) / (5 / 6 * E / (2 * (1 + NU)) * H)
    share = phi / (1 + phi)
    for c, ids in enumerate(cells):
        u = values[list(ids)]
        mean_x = [share * ((u[j, 2] - u[i, 2]) + 0.5 * (u[i, 4] + u[j, 4])) for i, j in ((0, 1), (3, 2))]
        mean_y = [share * ((u[j, 2] - u[i, 2]) - 0.5 * (u[i, 3] + u[j, 3])) for i, j in ((0, 3), (1, 2))]
        for p, (xi, eta) in enumerate([(-g, -g), (g, -g), (g, g), (-g, g)]):
            t, s_ = (1 + eta) / 2, (1 + xi) / 2
            assert a[c, p, 7] == pytest.approx((1 - t) * mean_x[0] + t * mean_x[1], rel=1e-12, abs=1e-14)
            assert a[c, p, 8] == pytest.approx((1 - s_) * mean_y[0] + s_ * mean_y[1], rel=1e-12, abs=1e-14)
    # The membrane strains of the first cell at its first point, by hand
    # from the bilinear shape functions (unit square: x = 0.5(1 + ξ)).
    xi, eta = 0.5 * (1 - g), 0.5 * (1 - g)
    n4 = [(1 - xi) * (1 - eta), xi * (1 - eta), xi * eta, (1 - xi) * eta]
    dx = [-(1 - eta), 1 - eta, eta, -eta]
    dy = [-(1 - xi), -xi, xi, 1 - xi]
    ids = cells[0]
    u = [values[k, 0] for k in ids]
    v = [values[k, 1] for k in ids]
    exx = sum(d * q for d, q in zip(dx, u))
    eyy = sum(d * q for d, q in zip(dy, v))
    gxy = sum(d * q for d, q in zip(dy, u)) + sum(d * q for d, q in zip(dx, v))
    drill = sum(n * values[k, 5] for n, k in zip(n4, ids)) - 0.5 * (sum(d * q for d, q in zip(dx, v)) -
                                                                     sum(d * q for d, q in zip(dy, u)))
    assert a[0, 0, [0, 1, 2, 6]] == pytest.approx([exx, eyy, gxy, drill], rel=1e-12)
    state = integrate_behavior(thick, st, material(thick))
    forces = zone_values(state, FORCES)
    c, gmod, kb = E * H / (1 - NU ** 2), E / (2 * (1 + NU)), H * H / 12
    # The drilling modulus: 0.001·G·h plus a tenth of the bending stiffness
    # per unit area, D/A = kb·c on these unit squares.
    drilling = 0.001 * gmod * H + 0.1 * kb * c
    s = a[0, 0]
    expected = [c * (s[0] + NU * s[1]), c * (s[1] + NU * s[0]), c * (1 - NU) / 2 * s[2],
                kb * c * (s[3] + NU * s[4]), kb * c * (s[4] + NU * s[3]), kb * c * (1 - NU) / 2 * s[5],
                drilling * s[6], 5 / 6 * gmod * H * s[7], 5 / 6 * gmod * H * s[8]]
    assert forces[0, 0] == pytest.approx(expected, rel=1e-12)
    assert state[0].components() == FORCES


# ---- refusals -----------------------------------------------------------------------


def space_of(dim, element, points, cells, **options):
    c = Coords(dim)
    nodes = [c.add_node(p) for p in points]
    mesh = Mesh(c, element)
    for cell in cells:
        mesh[0].add_cell([nodes[k] for k in cell])
    return FiniteElementSpace(mesh, **options), nodes


SQUARE = [[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [1.0, 1.0, 0.0], [0.0, 1.0, 0.0]]
MID = [[0.5, 0.0, 0.0], [1.0, 0.5, 0.0], [0.5, 1.0, 0.0], [0.0, 0.5, 0.0], [0.5, 0.5, 0.0]]
SPACES = {
    "tri3_in_2d": lambda: space_of(2, "TRI3", [[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]], [(0, 1, 2)]),
    "seg2_in_3d": lambda: space_of(3, "SEG2", SQUARE[:2], [(0, 1)]),
    "tri6": lambda: space_of(3, "TRI6", SQUARE[:3] + [MID[0], MID[1], [0.5, 0.5, 0.0]], [(0, 1, 2, 3, 4, 5)], interpolation="LAGRANGE2"),
    "qua8": lambda: space_of(3, "QUA8", SQUARE + MID[:4], [tuple(range(8))], interpolation="LAGRANGE2"),
    "qua9": lambda: space_of(3, "QUA9", SQUARE + MID, [tuple(range(9))], interpolation="LAGRANGE2"),
    "embedded": lambda: space_of(3, "QUA4", SQUARE, [(0, 1, 2, 3)], interpolation="MODEL_EMBEDDED"),
}
SURFACE_MSG = ("Shell: a shell is a surface in space — expected a 2-D element in a 3-D configuration, "
               "got a {}-D element in {}-D")
EMBEDDED_MSG = ("this FE subspace is MODEL_EMBEDDED — it declares no field basis, so it has no shape values. "
                "Its formulation owns the interpolation, so evaluating a field inside one of its elements is that "
                "formulation's business.")
REFUSALS = {
    "tri3_in_2d": SURFACE_MSG.format(2, 2),
    "seg2_in_3d": SURFACE_MSG.format(1, 3),
    "tri6": "Shell ({}): expected TRI3 or QUA4, got TRI6",
    "qua8": "Shell ({}): expected TRI3 or QUA4, got QUA8",
    "qua9": "Shell ({}): expected TRI3 or QUA4, got QUA9",
    "embedded": EMBEDDED_MSG,
}


@pytest.mark.parametrize("model", ["thick", "kirchhoff"])
@pytest.mark.parametrize("case", SPACES)
def test_the_model_and_its_strains_refuse_what_is_not_a_facet_surface(case, model):
    # shell_deformation refuses with the model's own message before any
    # cell is read (quadratic cells would overflow the facet buffers).
    fes, nodes = SPACES[case]()
    msg = REFUSALS[case].format(model)
    with pytest.raises(RuntimeError) as e:
        shell(fes, model)
    assert str(e.value) == msg
    field = node_field(nodes, np.zeros((len(nodes), 6)))
    with pytest.raises(RuntimeError) as e:
        shell_deformation(field, fes, model)
    assert str(e.value) == msg


def test_degenerate_facets_and_bad_arguments():
    fes, nodes = space_of(3, "TRI3", [[0, 0, 0], [0, 0, 0], [0, 1, 0], [1, 1, 0], [2, 2, 0]], [(0, 1, 2), (0, 3, 4)])
    m = shell(fes, "kirchhoff")
    with pytest.raises(RuntimeError, match=SUB + r"cell 0 is degenerate \(the first edge is null\)$"):
        stiffness(m, material(m))
    fes, nodes = space_of(3, "TRI3", [[0, 0, 0], [1, 1, 0], [2, 2, 0]], [(0, 1, 2)])
    m = shell(fes, "thick")
    with pytest.raises(RuntimeError, match=r"^Shell: cell 0 is degenerate \(the normal is null\)$"):
        shell_deformation(node_field(nodes, np.zeros((3, 6))), fes, "thick", material(m))
    # A quadrangle whose last side has zero length.
    fes, nodes = space_of(3, "QUA4", [[0, 0, 0], [1, 0, 0], [1, 1, 0], [1, 1, 0]], [(0, 1, 2, 3)])
    m = shell(fes, "kirchhoff")
    with pytest.raises(RuntimeError, match=SUB + r"cell 0 has a side of zero length between "
                                                 r"local nodes 2 and 3$"):
        stiffness(m, material(m))
    fes, nodes = space_of(3, "QUA4", SQUARE, [(0, 1, 2, 3)])
    assert len(shell(fes, "  KirchHoff ")) == 1
    with pytest.raises(ValueError, match=r"^argument 'model' of shell\(\): unknown shell model 'plate' \(expected thick\|kirchhoff\)$"):
        shell(fes, " plate ")
    field = node_field(nodes, np.zeros((4, 5)), PRIMALS[:5])
    with pytest.raises(RuntimeError, match=r"^shell_deformation: the field must carry a 'r_z' component "
                                           r"\(has: \[u_x, u_y, u_z, r_x, r_y\]\)$"):
        shell_deformation(field, fes, "thick")
    with pytest.raises(RuntimeError, match=r"^unknown shell model 'plate' \(expected thick\|kirchhoff\)$"):
        shell_deformation(field, fes, " plate")
    # The thick strains depend on the section (each side's share of shear).
    full = node_field(nodes, np.zeros((4, 6)))
    with pytest.raises(RuntimeError, match=r"^shell_deformation: the thick strains depend on each facet's section "
                                           r"\(E, nu, h, k_s\) — pass the shell's material field$"):
        shell_deformation(full, fes, "thick")
    with pytest.raises(RuntimeError, match=r'carries all of \["E", "nu", "h"\] — supply it via material_field$'):
        shell_deformation(full, fes, "thick", ElementField(fes, ["E", "nu"]))
    with pytest.raises(TypeError):
        shell_deformation(fes, fes, "plate")


# ---- texts, other matrices, archive ---------------------------------------------------


@pytest.mark.parametrize("model", ["thick", "kirchhoff"])
def test_texts_other_matrices_and_archive_round_trip(model, tmp_path, capsys):
    points, cells = FOLD["QUA4"]
    m, fes, nodes = surface(points, cells, "QUA4", model)
    sub = m[0]
    assert str(sub) == "SubModel<Shell>"
    sub.dump()
    assert capsys.readouterr().out == (f"SubModel<Shell({model})>\n  primal var(s): u_x, u_y, u_z, r_x, r_y, r_z\n"
                                       "  dual var(s):   f_x, f_y, f_z, m_x, m_y, m_z\n  support: 6 node(s)\n"
                                       "  physics: [Mechanical]\n")
    assert sub.material_components() == ["E", "nu", "h"]
    mat = material(m, rho=7.8)
    assert mass(m, mat).n_rows() == 6 * len(nodes)
    path = tmp_path / "shell.ror"
    save(str(path), {"s": m})
    again = load(str(path))["s"]
    assert str(again[0]) == str(sub)
    assert stiffness(again, material(again)).dense() == stiffness(m, mat).dense()


def test_the_plate_example(capsys):
    example = pathlib.Path(__file__).resolve().parents[4] / "examples" / "shell_plate.py"
    runpy.run_path(str(example))
    assert capsys.readouterr().out.endswith("ok\n")


# ---- warped facets, zero-energy modes, bending patch ----------------------------------


@pytest.mark.parametrize("model", ["thick", "kirchhoff"])
@pytest.mark.parametrize("lift", [0.05, 0.3])
def test_warped_quadrangles_do_not_strain_under_rigid_motions(model, lift):
    # A square with node 2 lifted out of the plane of the other three, and
    # a tilted pair of warped cells: every rigid motion is in the null
    # space to round-off (the facet lies on its mean plane, tied to the
    # nodes by rigid links), and nothing else is.
    square = [[0, 0, 0], [1, 0, 0], [1, 1, lift], [0, 1, 0]]
    pair = [[0, 0, 0], [1, 0, 0.1], [2, 0, -0.2], [0, 1, 0.3], [1, 1, -lift], [2, 1.2, 0.1]]
    for points, cells in ((square, [(0, 1, 2, 3)]), ((np.array(pair) @ TILT.T).tolist(), [(0, 1, 4, 3), (1, 2, 5, 4)])):
        m, fes, nodes = surface(points, cells, "QUA4", model)
        mat = material(m)
        k = stiffness(m, mat)
        kd = dense(k)
        norm_k = np.linalg.norm(kd, 2)
        for mode in rigid_modes(points):
            u = matrix_vector(k, nodes, mode)
            assert np.abs(kd @ u).max() <= 1e-12 * norm_k * np.linalg.norm(u)
            strains = shell_deformation(node_field(nodes, mode), fes, model, mat)
            names = MAIN + (SHEAR if model == "thick" else [])
            assert np.abs(zone_values(strains, names)).max() < 1e-12
        eig = np.linalg.eigvalsh(kd)
        assert np.sum(np.abs(eig) < 1e-9 * norm_k) == 6


@pytest.mark.parametrize("model, element", FORMS)
@pytest.mark.parametrize("distort", [0.0, 0.35])
def test_a_free_flat_mesh_has_exactly_six_zero_energy_modes(model, element, distort):
    plane = grid(3, 3, 1.0, 1.0, distort=distort)
    pts = np.column_stack([plane, np.zeros(len(plane))]) @ TILT.T
    m, _, _ = surface(pts, cells_of(3, 3, element), element, model)
    kd = dense(stiffness(m, material(m)))
    eig = np.linalg.eigvalsh(kd)
    assert np.sum(eig < 1e-9 * eig.max()) == 6


# The distorted patch of five quadrangles in a 0.24 × 0.12 rectangle.
PATCH_POINTS = [(0, 0), (0.24, 0), (0.24, 0.12), (0, 0.12), (0.04, 0.02), (0.18, 0.03), (0.16, 0.08), (0.08, 0.08)]
PATCH_QUADS = [(0, 1, 5, 4), (1, 2, 6, 5), (2, 3, 7, 6), (3, 0, 4, 7), (4, 5, 6, 7)]


@pytest.mark.parametrize("model, element", FORMS)
@pytest.mark.parametrize("thickness", [0.001, 0.1])
def test_bending_patch_test_on_the_distorted_patch(model, element, thickness):
    # w = 1e-3·(x² + xy + y²)/2 with its Kirchhoff rotations imposed on the
    # four outer nodes is reproduced at the four inner ones: constant
    # moments, no shear, so thick and thin agree with plate theory.
    cells = PATCH_QUADS if element == "QUA4" else [t for a, b, c, d in PATCH_QUADS for t in ((a, b, c), (a, c, d))]
    pts = np.column_stack([np.array(PATCH_POINTS, float), np.zeros(8)]) @ TILT.T
    m, _, nodes = surface(pts, cells, element, model)
    k = stiffness(m, material_field(m, [("E", 1.0e6), ("nu", 0.25), ("h", thickness)]))
    exact = []
    for x, y in PATCH_POINTS:
        w, wx, wy = 1e-3 * (x * x + x * y + y * y) / 2, 1e-3 * (x + y / 2), 1e-3 * (y + x / 2)
        exact.append([*(TILT @ [0.0, 0.0, w]), *(TILT @ [wy, -wx, 0.0])])
    order = {d: i for i, d in enumerate(k.col_dofs())}
    fixed = {order[(nodes[i].id, name)]: exact[i][j] for i in range(4) for j, name in enumerate(PRIMALS)}
    u = solve_fixed(k, np.zeros(len(order)), fixed)
    want = matrix_vector(k, nodes, exact)
    inner = [order[(nodes[i].id, name)] for i in range(4, 8) for name in PRIMALS]
    assert np.abs(u[inner] - want[inner]).max() <= 1e-3 * np.abs(want[inner]).max()


# ---- refusals of impossible facets, sections and spaces ------------------------------------


@pytest.mark.parametrize("model", ["thick", "kirchhoff"])
@pytest.mark.parametrize("points, cells, message", [
    ([[0, 0, 0], [2, 0, 0], [0, 2, 0], [2, 2, 0]], [(0, 1, 2, 3)], "cell 0 is degenerate (the normal is null)"),
    ([[0, 0, 0], [2, 0, 0], [0.3, 0.3, 0], [0, 2, 0], [5, 5, 5]], [(0, 1, 2, 3)],
     "cell 0 is not a convex quadrangle (its corner 2 is folded or flat) — a bow-tie or re-entrant cell"),
    ([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0.5, 1e-9, 0]], [(0, 1, 2), (0, 1, 3)],
     "cell 1 is degenerate (the normal is null)"),
], ids=["bow_tie", "re_entrant", "sliver"])
def test_impossible_facets_are_refused_naming_the_cell(model, points, cells, message):
    element = "QUA4" if len(cells[0]) == 4 else "TRI3"
    m, _, _ = surface(points, cells, element, model)
    with pytest.raises(RuntimeError) as e:
        stiffness(m, material(m))
    assert re.fullmatch(SUB + re.escape(message), str(e.value))


def test_small_facets_are_judged_by_their_own_size():
    # A well-shaped triangle with legs of 1e-8 is a facet like any other:
    # its stiffness is the unit one's scaled by its size. With the
    # thickness scaled alike (the drilling term follows the ratio of the
    # thickness to the facet's size), the in-plane translations' block is
    # the unit one's times 1e-8.
    small, _, _ = surface([[0, 0, 0], [1e-8, 0, 0], [0, 1e-8, 0]], [(0, 1, 2)], "TRI3", "kirchhoff")
    unit, _, _ = surface([[0, 0, 0], [1, 0, 0], [0, 1, 0]], [(0, 1, 2)], "TRI3", "kirchhoff")
    ks, ku = dense(stiffness(small, material(small, h=1e-8 * H))), dense(stiffness(unit, material(unit)))
    assert np.all(np.isfinite(ks))
    translations = [6 * i + a for i in range(3) for a in (0, 1)]
    assert np.allclose(1e8 * ks[np.ix_(translations, translations)], ku[np.ix_(translations, translations)],
                       rtol=1e-9)


def section_refusal(name, shown, point, reason):
    """The refusal of a section value: the sub-model as the model's display
    lists it, the component, the cell and the Gauss point."""
    return SUB + re.escape(f"material value '{name}' is {shown} at cell 0, Gauss point {point} — {reason}") + "$"


@pytest.mark.parametrize("model", ["thick", "kirchhoff"])
@pytest.mark.parametrize("name, value, shown, reason", [
    ("h", -0.1, "-0.1", "the thickness must be > 0"),
    ("h", 0.0, "0", "the thickness must be > 0"),
    ("E", -1.0, "-1", "the Young modulus must be > 0"),
    ("nu", 0.7, "0.7", "the Poisson ratio of a shell must lie in (-1, 0.5]"),
    ("nu", -1.0, "-1", "the Poisson ratio of a shell must lie in (-1, 0.5]"),
])
def test_impossible_sections_are_refused_naming_the_cell_and_component(model, name, value, shown, reason):
    points, cells = FOLD["QUA4"]
    m, fes, nodes = surface(points, cells, "QUA4", model)
    mat = material(m, **{name: value})
    with pytest.raises(RuntimeError, match=section_refusal(name, shown, 0, reason)):
        stiffness(m, mat)
    if model == "thick":
        # The thick strains read the section themselves, and refuse it alike.
        with pytest.raises(RuntimeError, match="^" + re.escape(
                f"shell_deformation: material value '{name}' is {shown} at cell 0, Gauss point 0 — {reason}")):
            shell_deformation(node_field(nodes, np.zeros((6, 6))), fes, model, mat)
        return
    with pytest.raises(RuntimeError, match=section_refusal(name, shown, 0, reason)):
        integrate_behavior(m, shell_deformation(node_field(nodes, np.zeros((6, 6))), fes, model), mat)


@pytest.mark.parametrize("model", ["thick", "kirchhoff"])
@pytest.mark.parametrize("element, needed", [("TRI3", 3), ("QUA4", 4)])
def test_a_shell_needs_the_full_gauss_rule(model, element, needed):
    # One reduced point leaves 15-17 zero-energy modes per quadrangle.
    points = SQUARE if element == "QUA4" else SQUARE[:3]
    fes, nodes = space_of(3, element, points, [tuple(range(len(points)))], quadrature="REDUCED")
    message = (f"Shell ({model}): a facet needs at least {needed} Gauss points per cell, got 1 — build the "
               "subspace with the GAUSS rule")
    with pytest.raises(RuntimeError) as e:
        shell(fes, model)
    assert str(e.value) == message
    with pytest.raises(RuntimeError) as e:
        shell_deformation(node_field(nodes, np.zeros((len(nodes), 6))), fes, model)
    assert str(e.value) == message


# ---- section values that vary inside a cell ------------------------------------------

# One flat facet of each kind whose Gauss points all carry the same weight
# (the unit square, the unit right triangle), so a value read at every
# point enters the energy through its plain mean over the points.
UNIFORM_FACETS = {"QUA4": (SQUARE, [(0, 1, 2, 3)], 1.0), "TRI3": (SQUARE[:3], [(0, 1, 2)], 0.5)}


def modes(points):
    """Nodal rows (node-major over PRIMALS) of a uniform stretch u_x = x
    and of a uniform curvature w = −x²/2 with β_x = θy = x (the plate's
    exact bending mode: no shear, no drilling)."""
    p = np.asarray(points, float)
    stretch = np.zeros((len(p), 6))
    stretch[:, 0] = p[:, 0]
    bend = np.zeros((len(p), 6))
    bend[:, 2] = -0.5 * p[:, 0] ** 2
    bend[:, 4] = p[:, 0]
    return stretch, bend


@pytest.mark.parametrize("model, element", FORMS)
def test_each_gauss_point_enters_the_stiffness_and_mass_with_its_own_section(model, element):
    points, cells, area = UNIFORM_FACETS[element]
    m, fes, nodes = surface(points, cells, element, model)
    mat = material(m, rho=3.0)
    count = mat[0].gauss_count()
    h = np.array([0.05, 0.1, 0.2, 0.4][:count])
    rho = np.array([1.0, 2.0, 5.0, 7.0][:count])
    for g in range(count):
        mat[0].set_value(0, g, "h", float(h[g]))
        mat[0].set_value(0, g, "rho", float(rho[g]))
    k = stiffness(m, mat)
    stretch, bend = modes(points)
    # Closed forms: ½·uᵀKu = ½·area·mean(C)·1² for the stretch,
    # ½·area·mean(D)·1² for the bending, C = E·h/(1 − ν²), D = C·h²/12.
    c = E * h / (1 - NU ** 2)
    us, ub = matrix_vector(k, nodes, stretch), matrix_vector(k, nodes, bend)
    kd = dense(k)
    assert us @ kd @ us == pytest.approx(area * np.mean(c), rel=1e-12)
    assert ub @ kd @ ub == pytest.approx(area * np.mean(c * h ** 2 / 12), rel=1e-12)
    # The mass of a unit translation along z: area·mean(ρ·h).
    mz = np.zeros((len(nodes), 6))
    mz[:, 2] = 1.0
    mm = mass(m, mat)
    uz = matrix_vector(mm, nodes, mz)
    assert uz @ dense(mm) @ uz == pytest.approx(area * np.mean(rho * h), rel=1e-12)


@pytest.mark.parametrize("model", ["thick", "kirchhoff"])
@pytest.mark.parametrize("point", [1, 2, 3])
@pytest.mark.parametrize("name, value, shown, reason", [
    ("nu", 1.0, "1", "the Poisson ratio of a shell must lie in (-1, 0.5]"),
    ("h", -0.1, "-0.1", "the thickness must be > 0"),
    ("E", 0.0, "0", "the Young modulus must be > 0"),
    ("rho", -1.0, "-1", "the density must be ≥ 0 (a negative one makes the mass matrix negative)"),
])
def test_an_impossible_section_at_any_gauss_point_is_refused(model, point, name, value, shown, reason):
    points, cells = FOLD["QUA4"]
    m, fes, nodes = surface(points, cells, "QUA4", model)
    mat = material(m, rho=1.0)
    mat[0].set_value(0, point, name, value)
    for build in (stiffness, mass):
        with pytest.raises(RuntimeError, match=section_refusal(name, shown, point, reason)):
            build(m, mat)


def test_a_zero_shear_factor_at_a_later_gauss_point_is_refused():
    points, cells = FOLD["QUA4"]
    m, fes, nodes = surface(points, cells, "QUA4", "thick")
    mat = material(m, k_s=0.8)
    mat[0].set_value(0, 2, "k_s", 0.0)
    with pytest.raises(RuntimeError, match=section_refusal("k_s", "0", 2, "the shear-correction factor must be > 0")):
        stiffness(m, mat)


@pytest.mark.parametrize("model", ["thick", "kirchhoff"])
@pytest.mark.parametrize("stress", [["N_xx", "N_yy", "N_xy"], ["sigma_xx", "sigma_yy", "sigma_xy"]])
def test_geometric_refuses_a_shell_instead_of_giving_an_empty_matrix(model, stress):
    # A shell has no geometric stiffness here; an empty block would pass for
    # a zero one and a buckling analysis K - lambda*K_G would run without it.
    points, cells = FOLD["QUA4"]
    m, fes, _ = surface(points, cells, "QUA4", model)
    s = ElementField(fes, stress)
    s[0].set_uniform(stress[0], -1.0)
    with pytest.raises(RuntimeError, match=SUB + r"no geometric stiffness is built for shells — .*buckling"):
        geometric(m, material(m), s)
    assert stiffness(m, material(m)).n_rows() == 36
