"""Thick shells on coarse meshes of smooth surfaces, whose facets meet at
20-45 degrees, against the discrete Kirchhoff facets on the same mesh.

For these thin shells (R/h = 100 and 250) the two forms should agree, and
the thick answer must vary continuously with the geometry. The thick
facets tie each corner's rotation to a nodal director, the mean normal of
the cells around the node; a neighbour that kept out of that mean beyond
a fixed fold angle (or that was tied harder beyond it) made the thick
answer jump where the facets crossed the angle: 20-60 % softer than
Kirchhoff on a hemisphere of 10-14 facets round, a 15 % step between
roofs folded 29.99 and 30.01 degrees, and, on a 12-facet cylinder (30
degrees exactly), an answer that a rigid turn of the model changed by
0.7 %. The bounds below are those the forms met before the extra tie at
folds (a hard 30-degree cut alone: thick / Kirchhoff up to 1.013 (QUA4)
and 1.057 (TRI3) on the hemisphere, steps of up to 2.3 % at 30 degrees)."""
import math

import numpy as np
import pytest

from shell_cases import Problem, cells_of, hemisphere

KIRCHHOFF_STEP_MARGIN = 0.002


def ring_cells(n_round, n_along, element):
    """Cells of a band closed round: n_round columns (the last joins the
    first), n_along rows, on nodes row-major (row j, column i at
    j·n_round + i)."""
    quads = [(j * n_round + i, j * n_round + (i + 1) % n_round, (j + 1) * n_round + (i + 1) % n_round,
              (j + 1) * n_round + i) for j in range(n_along) for i in range(n_round)]
    if element == "QUA4":
        return quads
    tris = []
    for k, (a, b, c, d) in enumerate(quads):
        i, j = k % n_round, k // n_round
        tris += [(a, b, c), (a, c, d)] if (i + j) % 2 == 0 else [(a, b, d), (b, c, d)]
    return tris


def full_cylinder(facets, element, model, load="pinched", phase=0.0, scale=1.0, n_along=8):
    """A whole cylinder of `facets` flat facets round (R = 300·scale, length
    2R, h = R/100, E = 3e6, ν = 0.3), diaphragm ends, turned about its axis
    by `phase`: two opposite unit radial loads at mid-length ("pinched") or
    a unit internal pressure. The radial displacement at the first loaded
    node."""
    r, half, h = 300.0 * scale, 300.0 * scale, 3.0 * scale
    angles = phase + np.arange(facets) * 2 * math.pi / facets
    ys = np.linspace(-half, half, n_along + 1)
    pts = np.array([[r * math.sin(a), y, r * math.cos(a)] for y in ys for a in angles])
    p = Problem(pts, ring_cells(facets, n_along, element), element, model, dict(E=3.0e6, nu=0.3, h=h))
    ends = [k for k in range(len(pts)) if abs(abs(pts[k, 1]) - half) < 1e-9 * half]
    mid = [k for k in range(len(pts)) if abs(pts[k, 1]) < 1e-9 * half]
    p.hold(ends, ["u_x", "u_z"])
    p.hold(mid[:1], ["u_y"])
    top = mid[0]
    radial = np.array([math.sin(angles[0]), 0.0, math.cos(angles[0])])
    if load == "pinched":
        p.loads[top, :3] = -radial
        p.loads[mid[facets // 2], :3] = radial
        sign = -1.0
    else:
        p.pressure(lambda c: np.array([c[0], 0.0, c[2]]) / math.hypot(c[0], c[2]))
        sign = 1.0
    return sign * float(p.solve()[top, :3] @ radial)


def coarse_hemisphere(facets, element, model, rows=None):
    """A hemisphere (R = 10, h = 0.04, E = 6.825e7, ν = 0.3) with an 18°
    hole, `facets` facets round and `rows` (facets // 4) rows over 72° of
    latitude, the hole's ring held along the axis; two opposite inward
    unit loads on the equator. The inward displacement under a load."""
    rows = rows or max(2, facets // 4)
    r = 10.0
    theta = np.arange(facets) * 2 * math.pi / facets
    lat = np.linspace(0.0, math.radians(72.0), rows + 1)
    pts = np.array([[r * math.cos(b) * math.cos(a), r * math.cos(b) * math.sin(a), r * math.sin(b)]
                    for b in lat for a in theta])
    p = Problem(pts, ring_cells(facets, rows, element), element, model, dict(E=6.825e7, nu=0.3, h=0.04))
    top = list(range(rows * facets, (rows + 1) * facets))
    p.hold(top, ["u_z"])
    p.hold(top[:1], ["u_x", "u_y"])
    p.hold([top[facets // 4]], ["u_x"])
    radial = pts[0] / r
    p.loads[0, :3] = -radial
    p.loads[facets // 2, :3] = radial
    return -float(p.solve()[0, :3] @ radial)


def thick_over_kirchhoff(case, element, *args, **kw):
    return case(*args, element, "thick", **kw) / case(*args, element, "kirchhoff", **kw)


# (case, its arguments, element, the bounds of thick / Kirchhoff on the same
# mesh). Quarter hemisphere at 2, 3, 4 cells per side (45°, 30°, 22.5° a
# facet round): QUA4 0.9966 / 1.0032 / 1.0076 before the fold tie, TRI3
# 0.9954 / 1.0337 / 1.0466 (the tie made n = 2 1.10 and 1.48). Cylinders
# of 8-16 facets: within 0.23 % (the tie: up to 1.4 %). Hemisphere of
# 10-16 facets round: QUA4 up to 1.013, TRI3 up to 1.057 (the tie: 1.26
# and 1.59).
COARSE = (
    [(hemisphere, (n,), "QUA4", (0.99, 1.01)) for n in (2, 3, 4)]
    + [(hemisphere, (n,), "TRI3", (0.99, 1.05)) for n in (2, 3, 4)]
    + [(full_cylinder, (facets,), element, (0.997, 1.003), {"load": load})
       for facets in (8, 11, 12, 16) for element in ("QUA4", "TRI3") for load in ("pinched", "pressure")]
    + [(coarse_hemisphere, (facets,), "QUA4", (0.99, 1.015)) for facets in (10, 12, 14, 16)]
    + [(coarse_hemisphere, (facets,), "TRI3", (0.99, 1.06)) for facets in (10, 12, 14, 16)]
)


def row_id(row):
    extra = "".join(f"-{k}={v}" for k, v in (row[4] if len(row) > 4 else {}).items())
    return f"{row[0].__name__}-{row[1][0]}-{row[2]}{extra}"


@pytest.mark.parametrize("row", COARSE, ids=row_id)
def test_thick_follows_kirchhoff_on_coarse_smooth_shells(row):
    case, args, element, (low, high) = row[:4]
    kw = row[4] if len(row) > 4 else {}
    ratio = thick_over_kirchhoff(case, element, *args, **kw)
    assert low <= ratio <= high


@pytest.mark.parametrize("element", ["QUA4", "TRI3"])
def test_fewer_rows_of_facets_are_no_further_from_kirchhoff(element):
    # 16 facets round, 3 rows (24° a row) instead of 4 (18°): the tie
    # made QUA4 1.277 from 1.013.
    four, three = (thick_over_kirchhoff(coarse_hemisphere, element, 16, rows=r) - 1.0 for r in (4, 3))
    assert abs(three) <= abs(four) + 1e-3


def folded_roof(theta, element, model, cells_per_strip=1, n_along=16, strips=4, h=0.05):
    """A roof of `strips` flat strips (width 1, length 4, h = 0.05, E = 1000,
    ν = 0.3), each turned by `theta` degrees from the next, diaphragm ends,
    a uniform load along −z; u_z at the middle of the high free edge."""
    step = math.radians(theta)
    section = [np.zeros(2)]
    for a in (np.arange(strips) - (strips - 1) / 2) * step:
        for _ in range(cells_per_strip):
            section.append(section[-1] + np.array([math.cos(a), -math.sin(a)]) / cells_per_strip)
    section = np.array(section) - np.mean(section, axis=0)
    xs = np.linspace(0.0, 4.0, n_along + 1)
    pts = np.array([[x, s[0], s[1]] for s in section for x in xs])
    p = Problem(pts, cells_of(n_along, len(section) - 1, element), element, model, dict(E=1000.0, nu=0.3, h=h))
    p.hold([k for k in range(len(pts)) if pts[k, 0] in (0.0, 4.0)], ["u_y", "u_z"])
    p.hold([0], ["u_x"])
    p.pressure([0.0, 0.0, -1.0])
    probe = int(np.argmin((pts[:, 0] - 2.0) ** 2 + (pts[:, 1] - pts[:, 1].max()) ** 2))
    return float(p.solve()[probe, 2])


# 30° is where the director's cut and the fold tie were; 20° and 40° are
# where the director's fade of a neighbour starts and ends. The finer roof
# (1,105 nodes) in the plain run only: it repeats at a larger size the
# coarse roof's path, and a solve of that size of both shell forms runs in
# the spilling run in test_shell_benchmarks (curved shells at 32 per side).
@pytest.mark.parametrize("theta", [20.0, 30.0, 40.0])
@pytest.mark.parametrize("cells_per_strip, n_along", [(1, 16), pytest.param(4, 64, marks=pytest.mark.plain_only)])
@pytest.mark.parametrize("element", ["QUA4", "TRI3"])
def test_thick_answer_does_not_step_where_the_folds_cross_an_angle(theta, cells_per_strip, n_along, element):
    def step(model):
        before, after = (folded_roof(theta + d, element, model, cells_per_strip, n_along) for d in (-0.01, 0.01))
        return after / before - 1.0

    kirchhoff, thick = step("kirchhoff"), step("thick")
    # Kirchhoff's step is the geometry's own (about -0.1 %).
    assert abs(kirchhoff) < 0.003
    assert abs(thick - kirchhoff) <= KIRCHHOFF_STEP_MARGIN


# Facets meeting at 40°, 30° (the former cut, where rounding decided)
# and 20°.
@pytest.mark.parametrize("facets", [9, 12, 18])
@pytest.mark.parametrize("element", ["QUA4", "TRI3"])
def test_a_rigid_turn_or_a_similar_copy_gives_the_same_thick_answer(facets, element):
    turned = [thick_over_kirchhoff(full_cylinder, element, facets, phase=a) for a in (0.0, 0.001, 0.1, 0.37)]
    scaled = [thick_over_kirchhoff(full_cylinder, element, facets, scale=s / 300.0) for s in (1.0, 7.0, 123.456)]
    values = turned + scaled
    assert max(values) - min(values) < 1e-9
