"""Thick shells on twisted and curved geometry against references computed
independently of the shell code.

Twisted beam (L = 12, width 1.1, 90° twist, E = 29e6, ν = 0.22, clamped,
unit tip load): the reference is beam theory of the twisted section, the
unit-load integral ∫ (L − x)²·[(d·e_w)²/(E·I_w) + (d·e_t)²/(E·I_t)] dx with
the width axis e_w and the thickness axis e_t turning with the twist,
evaluated here with numpy (5.426e-3 and 1.746e-3 at h = 0.32, the
published 5.424e-3 and 1.754e-3). A form whose warped or angled facets let
the section rotations part between neighbouring cells came out 25–32 % too
flexible at h = 0.32 while the thin beam stayed right.

Curved strip (a quarter ring of radius 46, width 20, h = 2, E = 1000,
ν = 0.3, clamped at one end, a unit load along the width at the other):
the reference is the library's own 3-D elasticity on HEX20 cells of the
same ring (documented at SOLID_STRIP)."""
import math

import numpy as np
import pytest

from shell_cases import PRIMALS, Problem, cells_of, near, parameter_grid

FORMS = [("thick", "TRI3"), ("thick", "QUA4"), ("kirchhoff", "TRI3"), ("kirchhoff", "QUA4")]
LENGTH, WIDTH, E_BEAM, NU_BEAM = 12.0, 1.1, 29.0e6, 0.22


def twisted_beam_theory(h, axis):
    """Tip deflection along `axis` ("y" or "z") of the twisted cantilever
    under a unit tip load along it, by beam theory."""
    x = np.linspace(0.0, LENGTH, 20001)
    a = math.pi / 2 * x / LENGTH
    # Width axis (0, cos a, sin a), thickness axis (0, −sin a, cos a).
    along_width, along_thickness = (np.sin(a), np.cos(a)) if axis == "z" else (np.cos(a), -np.sin(a))
    i_width, i_thickness = h * WIDTH ** 3 / 12, WIDTH * h ** 3 / 12
    f = (LENGTH - x) ** 2 * (along_width ** 2 / i_width + along_thickness ** 2 / i_thickness) / E_BEAM
    return float(np.sum((f[1:] + f[:-1]) * np.diff(x)) / 2)


def twisted_beam_tip(nx, ny, element, model, h, axis, diagonals="alternating"):
    grid = parameter_grid(nx, ny)
    x, s = grid[:, 0] * LENGTH, (grid[:, 1] - 0.5) * WIDTH
    twist = math.pi / 2 * x / LENGTH
    pts = np.column_stack([x, s * np.cos(twist), s * np.sin(twist)])
    p = Problem(pts, cells_of(nx, ny, element, diagonals), element, model, dict(E=E_BEAM, nu=NU_BEAM, h=h))
    p.hold(near(x, 0.0), PRIMALS)
    tip = near(x, LENGTH)
    k = {"y": 1, "z": 2}[axis]
    for j, i in enumerate(tip):
        p.loads[i, k] = (0.5 if j in (0, len(tip) - 1) else 1.0) / ny
    return float(np.mean(p.solve()[tip, k]))


def test_beam_theory_reference_reproduces_the_published_thick_values():
    assert twisted_beam_theory(0.32, "z") == pytest.approx(5.424e-3, rel=2e-3)
    assert twisted_beam_theory(0.32, "y") == pytest.approx(1.754e-3, rel=6e-3)


@pytest.mark.parametrize("model, element", FORMS)
@pytest.mark.parametrize("h", [0.32, 0.032])
@pytest.mark.parametrize("axis", ["z", "y"], ids=["in_plane", "out_of_plane"])
def test_twisted_beam_thick_and_thin_at_48_by_8(model, element, h, axis):
    ratio = twisted_beam_tip(48, 8, element, model, h, axis) / twisted_beam_theory(h, axis)
    assert ratio == pytest.approx(1.0, abs=0.03)


@pytest.mark.parametrize("model, element", FORMS)
def test_thick_twisted_beam_approaches_its_reference_under_refinement(model, element):
    errors = [abs(twisted_beam_tip(n, n // 6, element, model, 0.32, "z") / twisted_beam_theory(0.32, "z") - 1.0)
              for n in (12, 24, 48)]
    # No form drifts away as the mesh is refined: the finest mesh is the
    # closest (up to a small wobble once converged).
    assert errors[2] <= min(errors[:2]) + 0.005


# ---- the diagonal pattern of triangles on twisted surfaces -------------------------------
#
# Where facets meet at an angle, a nodal rotation about the surface normal
# is a drilling rotation for one facet and partly a bending rotation for
# its neighbour. The thick triangles used to bend under such a rotation
# alternating from node to node (between the nodes where eight and four
# triangles meet), and on a union-jack pattern they converged to a more
# flexible answer than on uniform diagonals: 1.0085 against 1.0016 of a
# 20-node solid on this strip at 384 × 64, 2.3 % on the hyperbolic
# paraboloid below at 64 × 64. Before the mend: 0.42 % apart on the strip
# at 48 × 8, and 1.7 % on the paraboloid at 16 × 16.


def test_thick_triangles_on_a_twisted_strip_do_not_depend_on_the_diagonals():
    uniform, alternating = (twisted_beam_tip(48, 8, "TRI3", "thick", 0.32, "z", d) for d in ("uniform", "alternating"))
    assert alternating / uniform == pytest.approx(1.0, abs=1e-3)


def hypar_deflection(n, element, diagonals="alternating", h=0.2):
    """z = x·y/2 on the unit square, E = 1e6, ν = 0.3, clamped along x = 0,
    a unit downward load per area shared by each cell's nodes; u_z at
    (1, 1/2)."""
    grid = parameter_grid(n, n)
    pts = np.column_stack([grid, 0.5 * grid[:, 0] * grid[:, 1]])
    p = Problem(pts, cells_of(n, n, element, diagonals), element, "thick", dict(E=1.0e6, nu=0.3, h=h))
    p.hold(near(grid[:, 0], 0.0), PRIMALS)
    p.pressure((0.0, 0.0, -1.0))
    corner = near(np.hypot(grid[:, 0] - 1.0, grid[:, 1] - 0.5), 0.0)
    return float(p.solve()[corner[0], 2])


def test_thick_triangles_on_a_hyperbolic_paraboloid_agree_with_quadrangles_for_both_diagonal_patterns():
    quads = hypar_deflection(16, "QUA4")
    for diagonals in ("uniform", "alternating"):
        assert hypar_deflection(16, "TRI3", diagonals) / quads == pytest.approx(1.0, abs=2e-3)


def strip_tip(nc, nw, element, model, h, radius=46.0, width=20.0, e=1.0e3, nu=0.3):
    """Quarter ring (R cos φ, R sin φ, z), clamped at φ = 0, a unit load
    along z spread over the end edge at φ = 90°; the mean u_z there
    (trapezoid weights over the edge)."""
    grid = parameter_grid(nc, nw)
    phi, z = grid[:, 0] * math.pi / 2, grid[:, 1] * width
    pts = np.column_stack([radius * np.cos(phi), radius * np.sin(phi), z])
    p = Problem(pts, cells_of(nc, nw, element), element, model, dict(E=e, nu=nu, h=h))
    p.hold(near(grid[:, 0], 0.0), PRIMALS)
    tip = near(grid[:, 0], 1.0)
    weights = np.array([0.5 if j in (0, len(tip) - 1) else 1.0 for j in range(len(tip))]) / nw
    for w, i in zip(weights, tip):
        p.loads[i, 2] = w
    return float(np.dot(weights, p.solve()[tip, 2]))


# The 3-D solid of the same strip (h = 2): the library's own full_3d
# elasticity on HEX20 cells of the ring r ∈ [45, 47], φ ∈ [0, 90°],
# z ∈ [0, 20], nodes on the exact ring, clamped at φ = 0, a uniform traction
# along z on the end face (consistent nodal loads, total 1), the mean u_z
# along the mid-surface line of the end face. Computed once on refined
# meshes (cells along the ring × across the width × through the thickness):
# 30 × 6 × 2 gave 1.393307, 60 × 10 × 2 (21 495 unknowns) 1.404927 and
# 120 × 20 × 4 (142 707 unknowns) 1.410360; the finest is the reference. The shells before the drilling term
# followed the thickness gave 1.54 (thick, 1.09 of it); the discrete
# Kirchhoff facets, thin theory, give 1.31-1.32 (0.93).
SOLID_STRIP = 1.410360


@pytest.mark.parametrize("element", ["TRI3", "QUA4"])
def test_thick_curved_strip_against_its_solid(element):
    assert strip_tip(48, 8, element, "thick", 2.0) / SOLID_STRIP == pytest.approx(1.0, abs=0.05)


def test_the_structural_limits_note_is_the_same_in_the_three_docstrings():
    from _rororide import bernoulli, shell, timoshenko
    heading = "Limits of the structural elements"
    notes = [f.__doc__[f.__doc__.index(heading):] for f in (bernoulli, timoshenko, shell)]
    assert notes[0] == notes[1] == notes[2]
    # The figures a user acts on: the membrane's in-plane bending and the
    # tilt at which a 3-D beam's section axes turn.
    for figure in ("0.093", "0.032", "0.86 and 0.67", "0.999", "2.56", "0.166", "0.333", "45 degrees",
                   "leaning towards Y", "material_field_per_sub_model", "no geometric stiffness",
                   "open folds", "1.046"):
        assert figure in notes[0]


def documented_axes(e_x):
    """The section axes the note describes: e_y = Z x e_x normalised, or
    Y x e_x within about 2.56 degrees of vertical; e_z = e_x x e_y."""
    up = np.array([0.0, 1.0, 0.0]) if abs(e_x[2]) > 0.999 else np.array([0.0, 0.0, 1.0])
    e_y = np.cross(up, e_x)
    e_y /= np.linalg.norm(e_y)
    return e_y, np.cross(e_x, e_y)


@pytest.mark.parametrize("azimuth", [0.0, 45.0, 90.0])
@pytest.mark.parametrize("tilt", [2.5, 2.6])
def test_the_documented_turn_of_the_beam_section_axes_near_vertical(tilt, azimuth):
    # A cantilever column (length 1, E = 1) with I_y = 1, I_z = 2 under a
    # unit load along X, leaning towards `azimuth`: beam theory on the axes
    # the note describes, L^3/(3 E I) along each axis for the load's share
    # on it (I_z along e_y, I_y along e_z). The axes turn by 90 degrees at
    # 2.56 degrees for a member leaning towards X, by 45 towards the azimuth
    # 45, and not at all towards Y.
    from _rororide import (Coords, FiniteElementSpace, Mesh, NodeField, bernoulli, dirichlet, material_field,
                           poi1_from_nodes, solve, stiffness)
    a, b = math.radians(tilt), math.radians(azimuth)
    e_x = np.array([math.sin(a) * math.cos(b), math.sin(a) * math.sin(b), math.cos(a)])
    c = Coords(3)
    base, top = c.add_node([0.0, 0.0, 0.0]), c.add_node(list(e_x))
    m = Mesh(c, "SEG2")
    m[0].add_cell([base, top])
    beam = bernoulli(FiniteElementSpace(m, interpolation="HERMITE3"))
    pts = poi1_from_nodes([base])
    model = beam
    for v in PRIMALS:
        model = model | dirichlet(beam, v, pts, pts.barycenter())
    mat = material_field(model, [("E", 1.0), ("A", 1e6), ("I_y", 1.0), ("I_z", 2.0), ("J", 1.0), ("G", 1.0)])
    load = NodeField(poi1_from_nodes([top]), ["f_x", "f_y", "f_z"])
    load[0].set_value(top, "f_x", 1.0)
    u = solve(stiffness(model, mat), load)
    e_y, e_z = documented_axes(e_x)
    f = np.array([1.0, 0.0, 0.0])
    want = (f @ e_y) * e_y / (3.0 * 2.0) + (f @ e_z) * e_z / (3.0 * 1.0)
    got = [u.values([top], n)[0] for n in ("u_x", "u_y")]
    assert got == pytest.approx(list(want[:2]), abs=1e-3 * abs(want[0]))
