"""Euler-Bernoulli and Timoshenko beams from Python in 1-D, plane frames and
space frames: element matrices against worked numbers and the textbook
space-frame matrix, rigid motions (null space of the stiffness, exact
kinetic energy of the consistent mass, zero section strains), closed-form
cantilevers, the six load cases of a space-frame member, internal forces
against the stiffness, the Euler buckling load, the shear-rigid limit,
the refusals, and the texts and archive round trip."""
import math
import pathlib
import re
import runpy

import numpy as np
import pytest

from _rororide import (Coords, ElementField, FiniteElementSpace, Mesh, NodeField, beam_deformation, bernoulli,
                       geometric, integrate_behavior, internal_forces, load, mass, material_field, poi1_from_nodes,
                       save, stiffness, timoshenko)

KINDS = {"bernoulli": bernoulli, "timoshenko": timoshenko}
INTERPOLATION = {"bernoulli": "HERMITE3", "timoshenko": "MODEL_EMBEDDED"}
PRIMALS = {1: ["w", "theta"], 2: ["u_x", "u_y", "r_z"], 3: ["u_x", "u_y", "u_z", "r_x", "r_y", "r_z"]}

# Section constants away from 1 and from each other (I_y ≠ I_z), with
# shear areas that give shear parameters of order 1 on unit-length cells.
E, A, I, I_Y, I_Z, J, G, A_S, A_SY, A_SZ, RHO = 3.0, 0.5, 2.0, 2.0, 0.8, 1.5, 1.1, 0.7, 0.7, 0.4, 1.3


def material(kind, dim, **override):
    if dim == 1:
        values = dict(E=E, I=I, A=A, rho=RHO)
        shear = dict(G=G, A_s=A_S)
    elif dim == 2:
        values = dict(E=E, A=A, I=I, rho=RHO)
        shear = dict(G=G, A_s=A_S)
    else:
        values = dict(E=E, A=A, I_y=I_Y, I_z=I_Z, J=J, G=G, rho=RHO)
        shear = dict(A_sy=A_SY, A_sz=A_SZ)
    if kind == "timoshenko":
        values.update(shear)
    values.update(override)
    return [(k, v) for k, v in values.items() if v is not None]


def raw_material(fes, pairs):
    """An element field with the given uniform components, whatever a
    model would require."""
    f = ElementField(fes, [k for k, _ in pairs])
    for k, v in pairs:
        f[0].set_uniform(k, float(v))
    return f


def dense(m):
    return np.array(m.dense()).reshape(m.n_rows(), m.n_cols())


def beam(kind, points, cells):
    """A beam model on SEG2 cells between the given points, its space and
    its nodes (in the order of the points)."""
    c = Coords(len(points[0]))
    nodes = [c.add_node(list(map(float, p))) for p in points]
    mesh = Mesh(c, "SEG2")
    for a, b in cells:
        mesh[0].add_cell([nodes[a], nodes[b]])
    fes = FiniteElementSpace(mesh, interpolation=INTERPOLATION[kind])
    return KINDS[kind](fes), fes, nodes


def node_field(nodes, names, values):
    """A NodeField on the given nodes with values[k][j] for name j."""
    f = NodeField(poi1_from_nodes(nodes), names)
    for node, row in zip(nodes, values):
        for name, v in zip(names, row):
            f[0].set_value(node, name, float(v))
    return f


def rigid_modes(dim, points):
    """Rigid motions as node-major vectors over PRIMALS[dim] of each point."""
    p = np.array(points, dtype=float)
    modes = []
    if dim == 1:
        modes.append(np.column_stack([np.ones(len(p)), np.zeros(len(p))]))
        modes.append(np.column_stack([p[:, 0], np.ones(len(p))]))
    elif dim == 2:
        for t in np.eye(2):
            modes.append(np.column_stack([np.tile(t, (len(p), 1)), np.zeros(len(p))]))
        modes.append(np.column_stack([-p[:, 1], p[:, 0], np.ones(len(p))]))
    else:
        for t in np.eye(3):
            modes.append(np.column_stack([np.tile(t, (len(p), 1)), np.zeros((len(p), 3))]))
        for w in np.eye(3):
            modes.append(np.column_stack([np.cross(w, p), np.tile(w, (len(p), 1))]))
    return [m.reshape(-1) for m in modes]


def local_frame(ex):
    """The beam local frame: reference Z, or Y when |e_x,z| > 0.999."""
    ex = np.asarray(ex, float) / np.linalg.norm(ex)
    r = np.array([0.0, 1.0, 0.0]) if abs(ex[2]) > 0.999 else np.array([0.0, 0.0, 1.0])
    ey = np.cross(r, ex)
    ey /= np.linalg.norm(ey)
    return np.array([ex, ey, np.cross(ex, ey)])


# One configuration per line: points and cells, 1-D cells running both
# ways, inclined plane and space members, a member along Z.
LAYOUTS = {
    "1d": ([[0.0], [1.3], [0.4], [2.1]], [(0, 1), (2, 1), (3, 2)]),
    "1d_reversed": ([[2.0], [0.0]], [(0, 1)]),
    "2d_inclined": ([[0.0, 0.0], [1.2, 1.6], [2.0, 0.5]], [(0, 1), (2, 1)]),
    "3d_inclined": ([[0.0, 0.0, 0.0], [0.36, 0.48, 0.8], [1.5, -0.2, 1.1]], [(0, 1), (2, 1)]),
    "3d_along_z": ([[0.0, 0.0, 0.0], [0.0, 0.0, 1.4]], [(0, 1)]),
}


def on_layout(kind, layout):
    """The model, space, nodes, dimension, material, points and cells of a
    named layout."""
    points, cells = LAYOUTS[layout]
    dim = len(points[0])
    m, fes, nodes = beam(kind, points, cells)
    return m, fes, nodes, dim, material_field(m, material(kind, dim)), points, cells


def dof_order(k):
    return {d: i for i, d in enumerate(k.col_dofs())}


def as_matrix_vector(k, nodes, dim, vector):
    """A node-major vector over (nodes, PRIMALS[dim]) in the matrix's order."""
    order = dof_order(k)
    out = np.zeros(len(order))
    names = PRIMALS[dim]
    for a, node in enumerate(nodes):
        for j, name in enumerate(names):
            out[order[(node.id, name)]] = vector[a * len(names) + j]
    return out


# ---- element matrices -------------------------------------------------------------


def test_worked_element_matrices():
    # 1-D, E·I = 15, cell from 0 to 2: 22.5·[1, 1, −1, 1; 1, 4/3, −1, 2/3; …].
    m, _, _ = beam("bernoulli", [[0.0], [2.0]], [(0, 1)])
    k = dense(stiffness(m, material_field(m, [("E", 15.0), ("I", 1.0)])))
    want = 22.5 * np.array([[1, 1, -1, 1], [1, 4 / 3, -1, 2 / 3], [-1, -1, 1, -1], [1, 2 / 3, -1, 4 / 3]])
    assert np.allclose(k, want, rtol=0, atol=1e-12)
    # 2-D cell (0, 0)–(2, 0), E = A = I = 1: 0.5 axially; 1.5, 1.5, 2 in bending.
    for kind in KINDS:
        m, _, _ = beam(kind, [[0.0, 0.0], [2.0, 0.0]], [(0, 1)])
        no_shear = 0.0 if kind == "timoshenko" else None  # a Bernoulli beam reads no G
        k = dense(stiffness(m, material_field(m, material(kind, 2, E=1.0, A=1.0, I=1.0, G=no_shear))))
        assert (k[0, 0], k[1, 1], k[1, 2], k[2, 2]) == pytest.approx((0.5, 1.5, 1.5, 2.0), abs=1e-12)
    # Mass with ρA = 420, ρI = 1 and no shear: ρA·L/420·[156, 22L, …] plus
    # the rotary ρI/(30L)·[36, 3L, …]; the consistent geometric stiffness
    # under N = 30: N/(30L)·[36, 3L, −36, 3L; 3L, 4L², −3L, −L²; …].
    m, fes, _ = beam("bernoulli", [[0.0, 0.0], [2.0, 0.0]], [(0, 1)])
    mat = material_field(m, [("E", 1.0), ("A", 420.0), ("I", 1.0), ("rho", 1.0)])
    mm = dense(mass(m, mat))
    rot = np.array([[36, 6, -36, 6], [6, 16, -6, -4], [-36, -6, 36, -6], [6, -4, -6, 16]]) / 60
    trans = np.array([[312, 88, 108, -52], [88, 32, 52, -24], [108, 52, 312, -88], [-52, -24, -88, 32]])
    bend = [1, 2, 4, 5]
    assert np.allclose(mm[np.ix_(bend, bend)], trans + rot, rtol=0, atol=1e-10)
    assert np.allclose(mm[np.ix_([0, 3], [0, 3])], [[280, 140], [140, 280]], rtol=0, atol=1e-10)
    stress = ElementField(fes, ["N"])
    stress[0].set_uniform("N", 30.0)
    g = dense(geometric(m, mat, stress))
    want = np.zeros((6, 6))
    want[np.ix_(bend, bend)] = 0.5 * np.array([[36, 6, -36, 6], [6, 16, -6, -4], [-36, -6, 36, -6], [6, -4, -6, 16]])
    assert np.allclose(g, want, rtol=0, atol=1e-12)
    # The same mass on a cell along (0.6, 0.8): rotated, 0.36·280 + 0.64·312.6
    # at (u_x₀, u_x₀).
    m, _, _ = beam("bernoulli", [[0.0, 0.0], [1.2, 1.6]], [(0, 1)])
    mm = dense(mass(m, material_field(m, [("E", 1.0), ("A", 420.0), ("I", 1.0), ("rho", 1.0)])))
    assert mm[0, 0] == pytest.approx(0.36 * 280 + 0.64 * 312.6, abs=1e-10)


def textbook_space_frame(L, phi_y=0.0, phi_z=0.0):
    """The local 12 × 12 space-frame stiffness (u, v, w, θx, θy, θz per node),
    written out entry by entry; with φ the Timoshenko plane matrices."""
    k = np.zeros((12, 12))

    def put(i, j, v):
        k[i, j] = k[j, i] = v

    put(0, 0, E * A / L), put(6, 6, E * A / L), put(0, 6, -E * A / L)
    put(3, 3, G * J / L), put(9, 9, G * J / L), put(3, 9, -G * J / L)
    for (d0, r0, d1, r1), ei, phi, s in (((1, 5, 7, 11), E * I_Z, phi_y, 1.0), ((2, 4, 8, 10), E * I_Y, phi_z, -1.0)):
        f = 1.0 / (1.0 + phi)
        put(d0, d0, 12 * ei * f / L**3), put(d1, d1, 12 * ei * f / L**3), put(d0, d1, -12 * ei * f / L**3)
        put(d0, r0, s * 6 * ei * f / L**2), put(d0, r1, s * 6 * ei * f / L**2)
        put(r0, d1, -s * 6 * ei * f / L**2), put(d1, r1, -s * 6 * ei * f / L**2)
        put(r0, r0, (4 + phi) * ei * f / L), put(r1, r1, (4 + phi) * ei * f / L), put(r0, r1, (2 - phi) * ei * f / L)
    return k


# Members with their local frames written out by hand: along +X (T = I),
# along +Z (reference Y: e_y = +X, e_z = +Y), and along (0.36, 0.48, 0.8).
MEMBERS = [
    ([1.7, 0.0, 0.0], [[1, 0, 0], [0, 1, 0], [0, 0, 1]]),
    ([0.0, 0.0, 1.7], [[0, 0, 1], [1, 0, 0], [0, 1, 0]]),
    ([0.72, 0.96, 1.6], [[0.36, 0.48, 0.8], [-0.8, 0.6, 0.0], [-0.48, -0.64, 0.6]]),
]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("end, frame", MEMBERS)
def test_space_frame_stiffness_is_the_textbook_matrix_rotated(kind, end, frame):
    m, _, _ = beam(kind, [[0.0, 0.0, 0.0], end], [(0, 1)])
    k = dense(stiffness(m, material_field(m, material(kind, 3))))
    L = float(np.linalg.norm(end))
    phis = (12 * E * I_Z / (G * A_SY * L * L), 12 * E * I_Y / (G * A_SZ * L * L)) if kind == "timoshenko" else (0, 0)
    r = np.array(frame, float)
    t = np.kron(np.eye(4), r)
    assert np.allclose(k, t.T @ textbook_space_frame(L, *phis) @ t, rtol=1e-12, atol=1e-12)


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("layout", LAYOUTS)
def test_rigid_motions_span_the_null_space_and_have_exact_kinetic_energy(kind, layout):
    m, _, ids, dim, mat, points, cells = on_layout(kind, layout)
    k, mm = stiffness(m, mat), mass(m, mat)
    K, M = dense(k), dense(mm)
    modes = [as_matrix_vector(k, ids, dim, r) for r in rigid_modes(dim, points)]
    scale = np.abs(K).max()
    for r in modes:
        assert np.abs(K @ r).max() < 1e-11 * scale
    # Nothing else is free: the null space is exactly the rigid motions.
    eig = np.linalg.eigvalsh(K)
    assert np.sum(eig < 1e-10 * scale) == len(modes)
    assert np.allclose(M, M.T, rtol=0, atol=1e-13 * np.abs(M).max())

    # uᵀ·M·u = ∫ρA|v|² + the rotary inertia of the sections, exactly.
    rng = np.random.default_rng(3)
    p = np.array(points, float)
    for _ in range(3):
        coeffs = rng.normal(size=len(modes))
        u = sum(c * r for c, r in zip(coeffs, rigid_modes(dim, points)))
        per_node = u.reshape(len(points), -1)
        want = 0.0
        for a, b in cells:
            L = float(np.linalg.norm(p[b] - p[a]))
            for s in (0.5 - 0.5 / math.sqrt(3), 0.5 + 0.5 / math.sqrt(3)):  # exact for the quadratic |v|²
                x = p[a] + s * (p[b] - p[a])
                if dim == 1:
                    v = coeffs[0] + coeffs[1] * x[0]
                    want += RHO * A * v * v * 0.5 * L
                elif dim == 2:
                    v = coeffs[:2] + coeffs[2] * np.array([-x[1], x[0]])
                    want += RHO * A * v @ v * 0.5 * L
                else:
                    v = coeffs[:3] + np.cross(coeffs[3:], x)
                    want += RHO * A * v @ v * 0.5 * L
            if dim == 1:
                want += RHO * I * coeffs[1] ** 2 * L
            elif dim == 2:
                want += RHO * I * coeffs[2] ** 2 * L
            else:
                w = local_frame(p[b] - p[a]) @ coeffs[3:]
                want += RHO * L * ((I_Y + I_Z) * w[0] ** 2 + I_Y * w[1] ** 2 + I_Z * w[2] ** 2)
        ug = as_matrix_vector(mm, ids, dim, per_node.reshape(-1))
        assert ug @ M @ ug == pytest.approx(want, rel=1e-12)


def test_timoshenko_tends_to_bernoulli_as_the_shear_stiffness_grows():
    points, cells = LAYOUTS["3d_inclined"]
    eb, _, _ = beam("bernoulli", points, cells)
    k_eb = dense(stiffness(eb, material_field(eb, material("bernoulli", 3))))
    gaps = []
    # The gap shrinks like Φ ∝ 1/(G·A_s).
    for big in (1e4, 1e8, 1e12):
        ts, _, _ = beam("timoshenko", points, cells)
        k = dense(stiffness(ts, material_field(ts, material("timoshenko", 3, A_sy=A_SY * big, A_sz=A_SZ * big))))
        gaps.append(np.abs(k - k_eb).max() / np.abs(k_eb).max())
    assert gaps[0] > 1e3 * gaps[1] > 1e6 * gaps[2] and gaps[2] < 1e-9
    # G·A_s = 0 is the Euler-Bernoulli element exactly (Φ = 0).
    ts, _, _ = beam("timoshenko", [[0.0], [1.5]], [(0, 1)])
    eb, _, _ = beam("bernoulli", [[0.0], [1.5]], [(0, 1)])
    k_ts = dense(stiffness(ts, material_field(ts, material("timoshenko", 1, G=0.0))))
    assert np.allclose(k_ts, dense(stiffness(eb, material_field(eb, material("bernoulli", 1)))), rtol=1e-13, atol=0)


# ---- solved cases against closed forms --------------------------------------------


def solve_clamped(k, f, clamped):
    """Solves K·u = f with every dof of the clamped nodes held at 0."""
    K = dense(k)
    keep = [i for i, (node, _) in enumerate(k.col_dofs()) if node not in clamped]
    u = np.zeros(len(K))
    u[keep] = np.linalg.solve(K[np.ix_(keep, keep)], f[keep])
    return u


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("points, cells", [
    ([[0.0], [2.5]], [(0, 1)]),                   # one cell
    ([[2.5], [0.0]], [(1, 0)]),                   # one cell from the tip to the root
    ([[0.0], [1.0], [2.5]], [(0, 1), (2, 1)]),    # two cells running opposite ways
])
def test_cantilever_tip_deflection_rotation_and_moments(kind, points, cells):
    # Root at x = 0, tip at x = 2.5 (the point with the larger coordinate),
    # tip load P up. Tip: P·L³/(3EI) (+ P·L/(G·A_s)), rotation P·L²/(2EI);
    # the moment along the beam is P·(L − x); with γ = dw/dx − θ the shear
    # strain is P/(G·A_s), so V = P (and M′ = −V).
    P, L = 0.7, 2.5
    m, fes, ids = beam(kind, points, cells)
    mat = material_field(m, material(kind, 1))
    k = stiffness(m, mat)
    root = ids[[p[0] for p in points].index(0.0)]
    tip = ids[[p[0] for p in points].index(L)]
    f = np.zeros(len(k.col_dofs()))
    f[dof_order(k)[(tip.id, "w")]] = P
    u = solve_clamped(k, f, {root.id})
    shear = P * L / (G * A_S) if kind == "timoshenko" else 0.0
    assert u[dof_order(k)[(tip.id, "w")]] == pytest.approx(P * L**3 / (3 * E * I) + shear, rel=1e-12)
    assert u[dof_order(k)[(tip.id, "theta")]] == pytest.approx(P * L**2 / (2 * E * I), rel=1e-12)

    disp = node_field(ids, ["w", "theta"], [[u[dof_order(k)[(n.id, v)]] for v in ("w", "theta")] for n in ids])
    strains = beam_deformation(disp, fes, mat)
    state = integrate_behavior(m, strains, mat)
    positions = [p[0] for p in points]
    zone = state[0]
    for cell, (a, b) in enumerate(cells):
        for g in range(zone.gauss_count()):
            xi = [-1 / math.sqrt(3), 1 / math.sqrt(3)][g]
            x = positions[a] + (xi + 1) / 2 * (positions[b] - positions[a])
            assert zone.value(cell, g, "M") == pytest.approx(P * (L - x), abs=1e-12)
            if kind == "timoshenko":
                assert zone.value(cell, g, "V") == pytest.approx(P, abs=1e-12)
    # The internal forces balance the load: the tip load at the tip, the
    # reactions at the root.
    fi = internal_forces(m, state, disp, mat)
    assert fi.values([tip], "f_w")[0] == pytest.approx(P, abs=1e-12)
    assert fi.values([root], "f_w")[0] == pytest.approx(-P, abs=1e-12)
    assert fi.values([root], "m_theta")[0] == pytest.approx(-P * L, abs=1e-12)


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("end, frame", MEMBERS)
def test_space_frame_member_under_six_loads(kind, end, frame):
    # A cantilever member under a tip load in each local direction at once:
    # axial, both bendings (I_y ≠ I_z) by force and moment, and torsion.
    Fx, Fy, Fz, Mx, My, Mz = 0.3, -0.2, 0.25, 0.4, -0.15, 0.35
    m, _, ids = beam(kind, [[0.0, 0.0, 0.0], end], [(0, 1)])
    mat = material_field(m, material(kind, 3))
    k = stiffness(m, mat)
    r = np.array(frame, float)
    f_global = np.concatenate([r.T @ [Fx, Fy, Fz], r.T @ [Mx, My, Mz]])
    f = as_matrix_vector(k, ids, 3, np.concatenate([np.zeros(6), f_global]))
    u = solve_clamped(k, f, {ids[0].id})
    order = dof_order(k)
    tip = np.array([u[order[(ids[1].id, v)]] for v in PRIMALS[3]])
    disp, rot = r @ tip[:3], r @ tip[3:]
    L = float(np.linalg.norm(end))
    sy = Fy * L / (G * A_SY) if kind == "timoshenko" else 0.0
    sz = Fz * L / (G * A_SZ) if kind == "timoshenko" else 0.0
    want_disp = [Fx * L / (E * A),
                 Fy * L**3 / (3 * E * I_Z) + Mz * L**2 / (2 * E * I_Z) + sy,
                 Fz * L**3 / (3 * E * I_Y) - My * L**2 / (2 * E * I_Y) + sz]
    want_rot = [Mx * L / (G * J),
                -Fz * L**2 / (2 * E * I_Y) + My * L / (E * I_Y),
                Fy * L**2 / (2 * E * I_Z) + Mz * L / (E * I_Z)]
    assert disp == pytest.approx(want_disp, rel=1e-11)
    assert rot == pytest.approx(want_rot, rel=1e-11)


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("layout", ["1d", "1d_reversed", "2d_inclined", "3d_inclined", "3d_along_z"])
def test_internal_forces_of_the_section_forces_are_the_stiffness_times_u(kind, layout):
    # beam_deformation → integrate_behavior → internal_forces is K·u for a
    # linear law, whatever the cells' orientation.
    m, fes, ids, dim, mat, _, _ = on_layout(kind, layout)
    k = stiffness(m, mat)
    rng = np.random.default_rng(11)
    names = PRIMALS[dim]
    values = rng.normal(size=(len(ids), len(names)))
    disp = node_field(ids, names, values)
    state = integrate_behavior(m, beam_deformation(disp, fes, mat), mat)
    fi = internal_forces(m, state, disp, mat)
    ku = dense(k) @ as_matrix_vector(k, ids, dim, values.reshape(-1))
    duals = {1: ["f_w", "m_theta"], 2: ["f_x", "f_y", "m_z"], 3: ["f_x", "f_y", "f_z", "m_x", "m_y", "m_z"]}[dim]
    order = {d: i for i, d in enumerate(k.row_dofs())}
    for node in ids:
        for name in duals:
            assert fi.values([node], name)[0] == pytest.approx(ku[order[(node.id, name)]], abs=1e-11 * np.abs(ku).max())


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("layout", LAYOUTS)
def test_section_strains_of_rigid_motions_are_zero(kind, layout):
    _, fes, ids, dim, mat, points, _ = on_layout(kind, layout)
    for r in rigid_modes(dim, points):
        strains = beam_deformation(node_field(ids, PRIMALS[dim], r.reshape(len(ids), -1)), fes, mat)
        zone = strains[0]
        assert zone.components() == {1: ["kappa", "gamma"], 2: ["eps", "kappa", "gamma"],
                                     3: ["eps", "kappa_y", "kappa_z", "torsion", "gamma_y", "gamma_z"]}[dim]
        for c in range(zone.cell_count()):
            for g in range(zone.gauss_count()):
                assert max(map(abs, zone.point_values(c, g))) < 1e-12


def test_section_strains_of_a_bent_cell():
    # w₁ = θ₁ = w₂ = 0, θ₂ = θ, Φ = 0: kappa = θ·(6t − 2)/L, gamma = 0; with a
    # shear area the shear strain is constant along the cell and non-zero.
    theta, L = 0.3, 2.0
    m, fes, ids = beam("bernoulli", [[0.0], [L]], [(0, 1)])
    disp = node_field(ids, ["w", "theta"], [[0, 0], [0, theta]])
    eb = beam_deformation(disp, fes, material_field(m, [("E", E), ("I", I)]))[0]
    for g, xi in enumerate([-1 / math.sqrt(3), 1 / math.sqrt(3)]):
        t = (xi + 1) / 2
        assert eb.value(0, g, "kappa") == pytest.approx(theta * (6 * t - 2) / L, abs=1e-14)
        assert eb.value(0, g, "gamma") == 0.0
    ts = beam_deformation(disp, fes, raw_material(fes, [("E", E), ("I", I), ("G", G), ("A_s", A_S)]))[0]
    assert ts.value(0, 0, "gamma") == pytest.approx(ts.value(0, 1, "gamma"), abs=1e-15)
    assert abs(ts.value(0, 0, "gamma")) > 1e-3


@pytest.mark.parametrize("dim", [2, 3])
def test_euler_buckling_load_from_the_geometric_stiffness(dim):
    # A pinned-pinned column of length 1 under unit compression: the
    # smallest λ of K·x = λ·(−K_G)·x tends to π²·E·I_min/L².
    n = 16
    points = [[i / n] + [0.0] * (dim - 1) for i in range(n + 1)]
    m, fes, ids = beam("bernoulli", points, [(i, i + 1) for i in range(n)])
    # A section whose torsional buckling load G·J·A/(I_y + I_z) lies above
    # the flexural one.
    mat = material_field(m, material("bernoulli", dim, A=100.0))
    stress = ElementField(fes, ["N"])
    stress[0].set_uniform("N", -1.0)
    k = stiffness(m, mat)
    K, KG = dense(k), dense(geometric(m, mat, stress))
    a, b = ids[0].id, ids[-1].id
    held = {(a, "u_x"), (a, "u_y"), (b, "u_y")}
    if dim == 3:
        held |= {(a, "u_z"), (b, "u_z"), (a, "r_x")}
    keep = [i for i, d in enumerate(k.col_dofs()) if d not in held]
    Kr, Gr = K[np.ix_(keep, keep)], -KG[np.ix_(keep, keep)]
    mu = np.linalg.eigvals(np.linalg.solve(Kr, Gr)).real
    critical = 1.0 / mu.max()
    exact = math.pi**2 * E * (I if dim == 2 else min(I_Y, I_Z))
    assert critical == pytest.approx(exact, rel=5e-3)
    # No compression, no geometric stiffness; tension stiffens.
    stress[0].set_uniform("N", 0.0)
    assert not np.any(dense(geometric(m, mat, stress)))


def critical_load(kind, dim, length, elements, support, material_pairs):
    """The smallest compression N of K·x = N·(−K_G(N = −1))·x of a column
    along x of `elements` cells, pinned at both ends or clamped at x = 0 and
    free at the other end."""
    n = elements
    points = [[length * i / n] + [0.0] * (dim - 1) for i in range(n + 1)]
    m, fes, ids = beam(kind, points, [(i, i + 1) for i in range(n)])
    mat = material_field(m, material_pairs)
    stress = ElementField(fes, ["N"])
    stress[0].set_uniform("N", -1.0)
    k = stiffness(m, mat)
    K, KG = dense(k), dense(geometric(m, mat, stress))
    a, b = ids[0].id, ids[-1].id
    if support == "pinned":
        held = {(a, "u_x"), (a, "u_y"), (b, "u_y")} | ({(a, "u_z"), (b, "u_z"), (a, "r_x")} if dim == 3 else set())
    else:
        held = {(a, name) for name in PRIMALS[dim]}
    keep = [i for i, d in enumerate(k.col_dofs()) if d not in held]
    mu = np.linalg.eigvals(np.linalg.solve(K[np.ix_(keep, keep)], -KG[np.ix_(keep, keep)])).real
    return 1.0 / mu.max()


@pytest.mark.parametrize("kind, shear_area", [("bernoulli", 0.0), ("timoshenko", 0.0), ("timoshenko", 3.0)])
@pytest.mark.parametrize("dim", [2, 3])
@pytest.mark.parametrize("support, factor", [("pinned", 1.0), ("cantilever", 0.25)])
def test_buckling_load_of_a_column(kind, shear_area, dim, support, factor):
    # The consistent geometric stiffness: one element bounds Euler's load
    # π²EI/(K·L)² from above (+21.6 % pinned, +0.75 % cantilever), two give
    # it within 1 %. A shear area lowers it to Engesser's P_E/(1 + P_E/GA_s),
    # which eight shear-deformable elements give within 1 %.
    length, e, inertia, g = 3.0, 2.0e5, 1.5, 8.0e4
    if dim == 2:
        pairs = [("E", e), ("A", 100.0), ("I", inertia), ("G", g), ("A_s", shear_area), ("rho", 1.0)]
    else:
        pairs = [("E", e), ("A", 100.0), ("I_y", 2 * inertia), ("I_z", inertia), ("J", 4.0), ("G", g),
                 ("A_sy", shear_area), ("A_sz", shear_area), ("rho", 1.0)]
    if kind == "bernoulli":  # no shear areas, and G only for the torsion of a space frame
        pairs = [(n, v) for n, v in pairs if not n.startswith("A_s") and (n != "G" or dim == 3)]
    exact = factor * math.pi ** 2 * e * inertia / length ** 2
    if shear_area:
        exact /= 1 + exact / (g * shear_area)
    one = critical_load(kind, dim, length, 1, support, pairs)
    assert one >= exact * (1 - 1e-12)
    many = critical_load(kind, dim, length, 8 if shear_area else 2, support, pairs)
    assert many == pytest.approx(exact, rel=0.01)


def test_space_frame_geometric_stiffness_lowers_the_torsional_stiffness():
    # N·(I_y + I_z)/(A·L) on the twist: compression lowers G·J/L and a
    # column with a small polar stiffness twists first, at N = G·J·A/(I_y + I_z).
    m, fes, _ = beam("bernoulli", [[0.0, 0.0, 0.0], [2.0, 0.0, 0.0]], [(0, 1)])
    mat = material_field(m, material("bernoulli", 3))
    stress = ElementField(fes, ["N"])
    stress[0].set_uniform("N", -3.0)
    g = dense(geometric(m, mat, stress))
    torsion = -3.0 * (I_Y + I_Z) / (A * 2.0)
    assert g[3, 3] == pytest.approx(torsion, rel=1e-14) and g[3, 9] == pytest.approx(-torsion, rel=1e-14)
    pinned = critical_load("bernoulli", 3, 1.0, 4, "pinned", material("bernoulli", 3))
    assert pinned == pytest.approx(G * J * A / (I_Y + I_Z), rel=1e-12)


SECTION = "a section constant (area, inertia, thickness) must be > 0"


@pytest.mark.parametrize("kind, dim, name, value, reason", [
    ("bernoulli", 2, "I", -1.0, SECTION),
    ("bernoulli", 2, "A", 0.0, SECTION),
    ("bernoulli", 2, "E", -3.0, "the Young modulus must be > 0"),
    ("bernoulli", 1, "I", 0.0, SECTION),
    ("bernoulli", 3, "J", -1.5, SECTION),
    ("bernoulli", 3, "I_y", 0.0, SECTION),
    ("bernoulli", 3, "G", 0.0, "the shear modulus must be > 0"),
    ("timoshenko", 2, "A_s", -0.5, "a shear area must be ≥ 0 (0: shear-rigid)"),
    ("timoshenko", 3, "A_sz", -0.5, "a shear area must be ≥ 0 (0: shear-rigid)"),
    ("timoshenko", 1, "G", -1.0, "the shear modulus must be ≥ 0 (0: shear-rigid)"),
    ("timoshenko", 3, "I_z", -2.0, SECTION),
])
def test_impossible_sections_are_refused_naming_the_cell_and_component(kind, dim, name, value, reason):
    # They used to give structures that move against the load.
    points = [[0.0] * dim, [1.0] + [0.0] * (dim - 1), [2.5] + [0.0] * (dim - 1)]
    m, fes, ids = beam(kind, points, [(0, 1), (1, 2)])
    pairs = material(kind, dim)
    bad = ElementField(fes, [k for k, _ in pairs])
    for k, v in pairs:
        bad[0].set_uniform(k, v)
    for g in range(bad[0].gauss_count()):
        bad[0].set_value(1, g, name, value)
    # The sub-model as the model's display lists it, the component, the
    # cell and its first Gauss point.
    message = rf"^{kind.capitalize()} sub-model #[0-9a-f]+: " + \
        re.escape(f"material value '{name}' is {value:g} at cell 1, Gauss point 0 — {reason}") + "$"
    for assemble in (stiffness, mass):
        with pytest.raises(RuntimeError, match=message):
            assemble(m, bad)
    u = node_field(ids, PRIMALS[dim], np.zeros((3, len(PRIMALS[dim]))))
    strains = beam_deformation(u, fes, material_field(m, pairs))
    with pytest.raises(RuntimeError, match=message):
        integrate_behavior(m, strains, bad)
    # The section strains read E, the second moments and the shear data:
    # they refuse those the same way, naming themselves.
    if name not in ("A", "J"):
        with pytest.raises(RuntimeError, match="^" + re.escape(f"beam_deformation: material value '{name}' is "
                                                                f"{value:g} at cell 1, Gauss point 0 — {reason}")):
            beam_deformation(u, fes, bad)


# ---- refusals -----------------------------------------------------------------------


def test_constructor_refusals():
    c = Coords(2)
    seg = Mesh(c, "SEG2")
    seg[0].add_cell([c.add_node([0, 0]), c.add_node([1, 0])])
    with pytest.raises(RuntimeError, match=r"^Bernoulli: the beam interpolates its deflection with cubic Hermite "
                                           r"functions, so it needs a HERMITE3 subspace — got LAGRANGE1\. "):
        bernoulli(FiniteElementSpace(seg))
    with pytest.raises(RuntimeError, match=r"^Timoshenko: this element is the exact beam, .* got LAGRANGE1\.$"):
        timoshenko(FiniteElementSpace(seg))
    with pytest.raises(RuntimeError, match=r"^Timoshenko: .* got HERMITE3\.$"):
        timoshenko(FiniteElementSpace(seg, interpolation="HERMITE3"))
    seg3 = Mesh(c, "SEG3")
    seg3[0].add_cell([c.add_node([0, 0]), c.add_node([1, 0]), c.add_node([0.5, 0])])
    for kind, label in (("bernoulli", "Bernoulli"), ("timoshenko", "Timoshenko")):
        with pytest.raises(RuntimeError, match=f"^{label}: a beam needs SEG2 elements, got SEG3$"):
            KINDS[kind](FiniteElementSpace(seg3, interpolation="MODEL_EMBEDDED"))
    # One Gauss point would give a rank-deficient Hermite stiffness and
    # internal forces that are not K·u: refused.
    for kind, label in (("bernoulli", "Bernoulli"), ("timoshenko", "Timoshenko")):
        with pytest.raises(RuntimeError, match=f"^{label}: a beam needs at least two Gauss points per cell .* got 1 "):
            KINDS[kind](FiniteElementSpace(seg, interpolation=INTERPOLATION[kind], quadrature="REDUCED"))
    # The configurations' unknowns.
    for dim in (1, 2, 3):
        m, _, _ = beam("timoshenko", [[0.0] * dim, [1.0] * dim], [(0, 1)])
        assert m.primal_vars() == PRIMALS[dim]
    assert len(bernoulli(FiniteElementSpace(Mesh(c, "SEG2"))[:0])) == 0


@pytest.mark.parametrize("kind, label", [("bernoulli", "Bernoulli"), ("timoshenko", "Timoshenko")])
@pytest.mark.parametrize("dim", [1, 2, 3])
def test_zero_length_cells_are_refused_everywhere(kind, label, dim):
    m, fes, ids = beam(kind, [[0.5] * dim, [1.0] * dim, [1.0] * dim], [(0, 1), (1, 2)])
    mat = material_field(m, material(kind, dim))
    # Named with the sub-model as the model's display lists it (the
    # plane-frame routines add "Frame").
    named = rf"^{label} sub-model #[0-9a-f]+: (Frame: )?cell 1 has zero length$"
    with pytest.raises(RuntimeError, match=named):
        stiffness(m, mat)
    with pytest.raises(RuntimeError, match=named):
        mass(m, mat)
    disp = node_field(ids, PRIMALS[dim], np.zeros((3, len(PRIMALS[dim]))))
    with pytest.raises(RuntimeError, match="^beam_deformation: cell 1 has zero length$"):
        beam_deformation(disp, fes, mat)
    strains = ElementField(fes, [n for n in beam_deformation_names(dim)])
    with pytest.raises(RuntimeError, match=named):
        integrate_behavior(m, strains, mat)
    if dim > 1:
        stress = ElementField(fes, ["N"])
        with pytest.raises(RuntimeError, match=named):
            geometric(m, mat, stress)


def beam_deformation_names(dim):
    return {1: ["kappa", "gamma"], 2: ["eps", "kappa", "gamma"],
            3: ["eps", "kappa_y", "kappa_z", "torsion", "gamma_y", "gamma_z"]}[dim]


def test_mass_and_geometric_refusals():
    m, fes, _ = beam("bernoulli", [[0.0], [1.0]], [(0, 1)])
    with pytest.raises(RuntimeError, match=r"^Bernoulli sub-model #[0-9a-f]+: Bernoulli mass matrix: material "
                                           r"component `rho` is required$"):
        mass(m, material_field(m, [("E", E), ("I", I)]))
    with pytest.raises(RuntimeError, match=r"^Bernoulli sub-model #[0-9a-f]+: Bernoulli mass matrix: material "
                                           r"component `A` is required$"):
        mass(m, material_field(m, [("E", E), ("I", I), ("rho", RHO)]))
    ts, _, _ = beam("timoshenko", [[0.0, 0.0], [1.0, 0.0]], [(0, 1)])
    with pytest.raises(RuntimeError, match=r"^Timoshenko sub-model #[0-9a-f]+: Timoshenko mass matrix: material "
                                           r"component `rho` is required$"):
        mass(ts, material_field(ts, material("timoshenko", 2, rho=None)))
    # A pure-bending line declares no geometric block: the matrix is empty.
    stress = ElementField(fes, ["N"])
    g = geometric(m, material_field(m, material("bernoulli", 1)), stress)
    assert g.n_rows() == 0 and g.n_cols() == 0


def test_beam_deformation_refusals():
    m, fes, ids = beam("timoshenko", [[0.0, 0.0, 0.0], [1.0, 0.0, 0.0]], [(0, 1)])
    disp = node_field(ids, PRIMALS[3], np.zeros((2, 6)))
    with pytest.raises(RuntimeError, match=r"^beam_deformation: the material carries no `I_z`$"):
        beam_deformation(disp, fes, raw_material(fes, material("timoshenko", 3, I_z=None, I_y=None)))
    with pytest.raises(RuntimeError, match=r"^beam_deformation: the material carries no `E`$"):
        beam_deformation(disp, fes, raw_material(fes, material("timoshenko", 3, E=None)))
    # A material with A_sy but no A_sz gives shear data to the x–y plane only.
    bent = node_field(ids, PRIMALS[3], [[0] * 6, [0, 0.1, 0.2, 0, 0.3, 0.4]])
    zone = beam_deformation(bent, fes, raw_material(fes, material("timoshenko", 3, A_sz=None)))[0]
    assert zone.value(0, 0, "gamma_z") == 0.0 and zone.value(0, 0, "gamma_y") != 0.0
    m1, fes1, ids1 = beam("bernoulli", [[0.0], [1.0]], [(0, 1)])
    with pytest.raises(RuntimeError, match=r"^beam_deformation: the field must carry a 'theta' component "
                                           r"\(has: \[w\]\)$"):
        beam_deformation(node_field(ids1, ["w"], [[0], [0]]), fes1, material_field(m1, material("bernoulli", 1)))
    half = NodeField(poi1_from_nodes(ids1[:1]), ["w", "theta"])
    with pytest.raises(RuntimeError, match=rf"^no subfield defines \(node {ids1[1].id}, component w\)$"):
        beam_deformation(half, fes1, material_field(m1, material("bernoulli", 1)))
    c = Coords(2)
    seg3 = Mesh(c, "SEG3")
    seg3[0].add_cell([c.add_node([0, 0]), c.add_node([1, 0]), c.add_node([0.5, 0])])
    fes3 = FiniteElementSpace(seg3, interpolation="MODEL_EMBEDDED")
    mat3 = ElementField(fes3, ["E", "I"])
    with pytest.raises(RuntimeError, match=r"^beam_deformation: a beam must be SEG2 \(2 nodes/cell\), got 3$"):
        beam_deformation(node_field(ids1, ["u_x"], [[0], [0]]), fes3, mat3)
    assert len(beam_deformation(disp, fes[:0], raw_material(fes, [("E", 1.0)]))) == 0


# ---- texts and archive ---------------------------------------------------------------


def test_texts_and_archive_round_trip(tmp_path, capsys):
    m, fes, ids = beam("timoshenko", [[0.0, 0.0], [1.2, 1.6], [2.0, 0.5]], [(0, 1), (2, 1)])
    sub = m[0]
    assert str(sub) == "SubModel<Timoshenko>"
    sub.dump()
    assert capsys.readouterr().out == ("SubModel<Timoshenko(frame_2d)>\n  primal var(s): u_x, u_y, r_z\n"
                                       "  dual var(s):   f_x, f_y, m_z\n  support: 3 node(s)\n"
                                       "  physics: [Mechanical]\n")
    assert sub.material_components() == ["E", "A", "I", "G", "A_s"]
    eb, _, _ = beam("bernoulli", [[0.0, 0.0, 0.0], [1.0, 2.0, 3.0]], [(0, 1)])
    assert eb[0].material_components() == ["E", "A", "I_y", "I_z", "J", "G"]
    path = tmp_path / "beams.ror"
    save(str(path), {"t": m, "b": eb})
    back = load(str(path))
    for key, original, dim in (("t", m, 2), ("b", eb, 3)):
        again = back[key]
        kind = "timoshenko" if key == "t" else "bernoulli"
        assert str(again[0]) == str(original[0]) and again.primal_vars() == PRIMALS[dim]
        mat_a = material_field(original, material(kind, dim))
        mat_b = material_field(again, material(kind, dim))
        assert stiffness(again, mat_b).dense() == stiffness(original, mat_a).dense()


def test_the_beams_example(capsys):
    example = pathlib.Path(__file__).resolve().parents[4] / "examples" / "beams.py"
    g = runpy.run_path(str(example))
    assert capsys.readouterr().out.endswith("ok\n")
    assert g["portal_gap"] < 1e-10
