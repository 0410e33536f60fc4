"""grid_surface and grid_surface2: every output is a valid, conforming
filling of its contour (checked independently), a contour laid out for the
grid gives exactly its grid, the refusals carry their messages and leave
the Coords as it was, runs are reproducible across runs and thread counts,
and Ctrl-C stops a run without adding a node."""
import math
import os
import random
import shutil

import numpy as np
import pytest

from _rororide import Coords, Mesh, grid_surface, grid_surface2, pave_surface
from planar_checks import (THREADS_IN_CHILDREN, check_planar, cells_of, corner_points,
                           outputs_with_one_and_all_threads, scaled_jacobians)
from test_pave_surface import circle, contour_of, gear_with_holes, polyline, snapshot, square

MESHERS = {"grid_surface": grid_surface, "grid_surface2": grid_surface2}


def turned(pts, angle, about=(0.0, 0.0)):
    c, s = math.cos(angle), math.sin(angle)
    return [(about[0] + c * (x - about[0]) - s * (y - about[1]), about[1] + s * (x - about[0]) + c * (y - about[1]))
            for x, y in pts]


def rect_hole(x0, y0, x1, y1, per_side):
    """A clockwise rectangular hole with `per_side[i]` segments on side i."""
    return polyline([(x0, y0), (x0, y1), (x1, y1), (x1, y0)], per_side)


def gear(teeth=12, r_in=4.0, r_out=5.0, per_flank=2, per_land=3):
    """A gear-like outline: lands on two radii joined by radial flanks."""
    pts = []
    step = 2 * math.pi / teeth
    for k in range(teeth):
        a0 = k * step
        for r, a_from, a_to, n in ((r_in, a0, a0 + step / 2, per_land), (r_out, a0 + step / 2, a0 + step, per_land)):
            for m in range(n):
                a = a_from + (a_to - a_from) * m / n
                pts.append((r * math.cos(a), r * math.sin(a)))
            a = a_to
            r2 = r_out if r == r_in else r_in
            for m in range(per_flank):
                rr = r + (r2 - r) * m / per_flank
                pts.append((rr * math.cos(a), rr * math.sin(a)))
    return pts


DOMAINS = {
    "laid_out_square": lambda: contour_of(square(8)),
    "uneven_rectangle": lambda: contour_of(polyline([(0, 0), (5, 0), (5, 3), (0, 3)], [10, 3, 5, 7])),
    "l_shape": lambda: contour_of(polyline([(0, 0), (6, 0), (6, 3), (3, 3), (3, 6), (0, 6)], [6, 3, 3, 3, 3, 6])),
    "turned_rectangle": lambda: contour_of(turned(polyline([(0, 0), (7, 0), (7, 3), (0, 3)], [7, 3, 7, 3]), 0.5)),
    "disc": lambda: contour_of(circle(0, 0, 5, 48)),
    "plate_with_holes": lambda: contour_of(
        polyline([(0, 0), (12, 0), (12, 6), (0, 6)], [24, 12, 24, 12]),
        circle(3, 3, 1.5, 20, cw=True), rect_hole(6.5, 2, 8.5, 4, [4, 4, 4, 4]), circle(10, 2, 0.6, 10, cw=True)),
    "frame_with_square_hole": lambda: contour_of(square(8), rect_hole(3, 3, 5, 5, [2, 2, 2, 2])),
    "gear_with_holes": lambda: contour_of(gear(), circle(0, 0, 1.2, 16, cw=True),
                                          circle(2.5, 0, 0.5, 10, cw=True), circle(-2.5, 0, 0.5, 10, cw=True)),
    "two_domains": lambda: contour_of(square(6), [(p[0] + 10, p[1]) for p in square(4)]),
}


@pytest.mark.parametrize("domain", DOMAINS)
@pytest.mark.parametrize("op", MESHERS)
@pytest.mark.parametrize("band", [0, 2])
def test_output_is_a_valid_conforming_filling(op, domain, band):
    c, contour = DOMAINS[domain]()
    before = snapshot(c)
    mesh = MESHERS[op](contour, "QUA4", band=band)
    check_planar(mesh, contour, c, before)
    assert min(scaled_jacobians(mesh)) > 0


@pytest.mark.parametrize("op", MESHERS)
@pytest.mark.parametrize("angle", [0.0, math.pi / 6])
def test_laid_out_rectangle_gives_its_unit_squares(op, angle):
    # A 10 × 4 rectangle with a node every 1, level or turned by 30°: the
    # grid follows the contour's edge direction and meets every contour
    # node, so there is no band and the mesh is the grid itself.
    c, contour = contour_of(turned(polyline([(0, 0), (10, 0), (10, 4), (0, 4)], [10, 4, 10, 4]), angle, (1, 2)))
    first = c.capacity()
    mesh = MESHERS[op](contour, "QUA4", size=1.0)
    assert mesh.element_types() == ["QUA4"] and mesh.cell_count() == 40
    assert c.capacity() - first == 9 * 3  # only the interior grid nodes are new
    for _, ids in cells_of(mesh):
        p = [c.acquire(i).position() for i in ids]
        sides = [math.dist(p[k], p[(k + 1) % 4]) for k in range(4)]
        assert sides == pytest.approx([1.0] * 4, abs=1e-9)
        assert math.dist(p[0], p[2]) == pytest.approx(math.sqrt(2), abs=1e-9)
    check_planar(mesh, contour, c)


@pytest.mark.parametrize("op", MESHERS)
def test_facing_walls_cut_differently_still_fill(op):
    # The bottom wall is cut into 10, the top into 11; only grid_surface2
    # can give both walls their own lines, but both must fill validly.
    c, contour = contour_of(polyline([(0, 0), (10, 0), (10, 4), (0, 4)], [10, 4, 11, 4]))
    mesh = MESHERS[op](contour, "QUA4", size=1.0)
    check_planar(mesh, contour, c)


def perfect_squares(mesh, c):
    """Cells with four equal sides and equal diagonals (to 1e-9): the grid
    core's cells; paved cells practically never are."""
    count = 0
    for t, ids in cells_of(mesh):
        if t != "QUA4":
            continue
        p = [c.acquire(i).position() for i in ids]
        sides = [math.dist(p[k], p[(k + 1) % 4]) for k in range(4)]
        if max(sides) - min(sides) <= 1e-9 * max(sides) and \
                abs(math.dist(p[0], p[2]) - math.dist(p[1], p[3])) <= 1e-9 * max(sides):
            count += 1
    return count


@pytest.mark.parametrize("op,loops", [
    ("grid_surface", (circle(0, 0, 8, 56),)),
    ("grid_surface2", (square(12), circle(6, 6, 2.2, 16, cw=True))),
])
def test_band_clears_rings_of_core_cells_near_a_curve(op, loops):
    # The grid cannot meet a curve: the cells next to it are cleared, and
    # each unit of `band` clears one more ring of core cells.
    def squares(band):
        c, contour = contour_of(*loops)
        mesh = MESHERS[op](contour, "QUA4", size=1.0, band=band)
        check_planar(mesh, contour, c)
        return perfect_squares(mesh, c)
    counts = [squares(b) for b in (0, 1, 2)]
    assert counts[0] > counts[1] > counts[2] > 0


@pytest.mark.parametrize("op", MESHERS)
@pytest.mark.parametrize("band", [10**6, 2**63, 2**64 - 1])
def test_band_wider_than_the_grid_clears_the_whole_core(op, band):
    # However large (even beyond the signed range), the clearance leaves no
    # core cell: the disc is paved exactly as pave_surface paves it.
    c1, k1 = contour_of(circle(0, 0, 4, 32))
    c2, k2 = contour_of(circle(0, 0, 4, 32))
    a = MESHERS[op](k1, "QUA4", size=0.5, band=band)
    b = pave_surface(k2, "QUA4", size=0.5)
    assert [ids for _, ids in cells_of(a)] == [ids for _, ids in cells_of(b)]


def corner_angles_by_type(mesh):
    """{type: array of the corner angles in degrees, one row per cell},
    from the node positions with numpy."""
    rows = {}
    for t, p in (b for b in corner_points(mesh) if len(b[1])):  # cells × corners × 2
        u = np.roll(p, -1, axis=1) - p
        v = np.roll(p, 1, axis=1) - p
        cross = u[..., 0] * v[..., 1] - u[..., 1] * v[..., 0]
        rows.setdefault(t[:3], []).append(np.degrees(np.arctan2(np.abs(cross), np.sum(u * v, axis=-1))))
    return {t: np.concatenate(r) for t, r in rows.items()}


def plate_with_slot(per_unit):
    """A 12 × 6 plate with a 3 × 2 rectangular hole, every side cut at
    1/per_unit: the grid's lines follow the hole, so they miss the outer
    sides' nodes, and a band about one cell wide runs along the whole outer
    contour."""
    n = [round(12 * per_unit), round(6 * per_unit), round(12 * per_unit), round(6 * per_unit)]
    hole = rect_hole(5, 2, 8, 4, [round(2 * per_unit), round(3 * per_unit), round(2 * per_unit), round(3 * per_unit)])
    return polyline([(0, 0), (12, 0), (12, 6), (0, 6)], n), hole


@pytest.mark.parametrize("op", MESHERS)
def test_band_one_cell_wide_along_a_long_contour_gets_one_row_of_fair_cells(op):
    # About 20,000 cells: the front used to split the one-cell band chord
    # by chord (a pass over the whole loop each time) and left quads with
    # corners of 18° and 170°; cut into pieces, the band becomes one row of
    # quadrangles, with a triangle where the core's spacing and the
    # contour's drift apart by a whole cell.
    per_unit = 1 / math.sqrt(66 / 20000)
    c, contour = contour_of(*plate_with_slot(per_unit))
    before = snapshot(c)
    mesh = MESHERS[op](contour, "QUA4", size=1 / per_unit)
    check_planar(mesh, contour, c, before)
    angles = corner_angles_by_type(mesh)
    assert angles["QUA"].min() >= 40
    assert angles["QUA"].max() <= 140
    assert angles.get("TRI", np.full((1, 3), 90.0)).min() >= 40


@pytest.mark.parametrize("op", MESHERS)
@pytest.mark.parametrize("size", [0.5, 0.2, pytest.param(0.15, marks=pytest.mark.plain_only)])
def test_band_cells_on_the_gear_have_no_sharp_corner(op, size):
    # The gear of examples/gear_meshing.py at the example's size and up to
    # about 10^4 cells: the pieces the band is cut into that no front row
    # fits came back from the front with triangles of 6°-14° and
    # quadrangles of 172° (grid_surface: 4 triangles under 15° at 0.15);
    # they are filled on their own nodes now, and the core's boundary nodes
    # move for a sliver the smoothing cannot reach. A quadrangle the front
    # laid over two segments of the root circle had a corner of 178.6° (at
    # 0.2); it is split into two triangles.
    c, contour = gear_with_holes(size)
    before = snapshot(c)
    mesh = MESHERS[op](contour, "QUA4", size=size)
    check_planar(mesh, contour, c, before)
    angles = corner_angles_by_type(mesh)
    assert angles["QUA"].min() >= 10
    assert angles["QUA"].max() <= 170
    if "TRI" in angles:
        assert angles["TRI"].min() >= 15


@pytest.mark.parametrize("op", MESHERS)
@pytest.mark.parametrize("loops,all_quad", [
    ((circle(0, 0, 12, 302),), False),
    ((circle(0, 0, 12, 302),), True),
    ((polyline([(0, 0), (30, 0), (30, 15), (0, 15)], [131, 53, 131, 53]), circle(10, 7.5, 4, 100, cw=True),
      circle(22, 6, 2.5, 64, cw=True)), False),
], ids=["disc", "disc_all_quad", "plate_with_round_holes"])
def test_long_curved_bands_cut_into_pieces_stay_valid(op, loops, all_quad):
    # Bands long enough to be cut into pieces before the front starts:
    # the result is a valid, conforming filling, with only quadrangles when
    # all_quad is asked for.
    c, contour = contour_of(*loops)
    before = snapshot(c)
    mesh = MESHERS[op](contour, "QUA4", size=0.25, all_quad=all_quad)
    check_planar(mesh, contour, c, before)
    if all_quad:
        assert mesh.element_types() == ["QUA4"]
    assert min(scaled_jacobians(mesh)) > 0


def wavy(n, a, k, seed=1):
    """r = 1 + a sin(k t) with noise of 1e-4, n nodes: no contour edge
    lies along an axis for long, so grid_surface2's one line per run node
    leaves its core in many pieces."""
    rng = random.Random(seed)
    return [((1 + a * math.sin(k * t) + rng.uniform(-1e-4, 1e-4)) * math.cos(t),
             (1 + a * math.sin(k * t) + rng.uniform(-1e-4, 1e-4)) * math.sin(t))
            for t in (2 * math.pi * i / n for i in range(n))]


# In the spilling run grid_surface2 only: the rung to grid_surface's core
# is met there, and grid_surface's own paths run there on smaller domains.
@pytest.mark.parametrize("op", [pytest.param("grid_surface", marks=pytest.mark.plain_only), "grid_surface2"])
@pytest.mark.parametrize("n,a,k", [(1000, 0.2, 13), pytest.param(1000, 0.1, 7, marks=pytest.mark.plain_only)])
def test_wavy_outline_at_its_own_spacing_is_meshed(op, n, a, k):
    # grid_surface2 used to refuse such outlines ("did not converge", "the
    # band round the grid core could not be paved"), where grid_surface
    # meshed them: the band round a core in pieces is not paved, and the
    # ladder goes on to grid_surface's core. The cells number about the
    # area over size²: about 80,000 at 1000 nodes (at 2000 nodes the same
    # checks took 17 s over 320,000 cells).
    c, contour = contour_of(wavy(n, a, k))
    before = snapshot(c)
    size = 2 * math.pi / n
    mesh = MESHERS[op](contour, "QUA4", size=size)
    check_planar(mesh, contour, c, before)
    area = math.pi * (1 + a * a / 2)
    assert 0.5 < mesh.cell_count() * size ** 2 / area < 2
    assert min(scaled_jacobians(mesh)) > 0


def test_curved_contour_gets_a_grid_core_with_grid_surface():
    # A disc of radius 8 at size 1: most of its ~200 cells are core squares.
    c, contour = contour_of(circle(0, 0, 8, 64))
    mesh = grid_surface(contour, "QUA4", size=1.0)
    assert perfect_squares(mesh, c) >= 100
    c, contour = contour_of(circle(0, 0, 8, 64))
    assert perfect_squares(pave_surface(contour, "QUA4", size=1.0), c) < 10


@pytest.mark.parametrize("op", MESHERS)
@pytest.mark.parametrize("etype", ["QUA8", "QUA9"])
def test_quadratic_types(op, etype):
    c, contour = contour_of(square(4))
    assert MESHERS[op](contour, etype).element_types() == [etype]


@pytest.mark.parametrize("op", MESHERS)
def test_method_twin_gives_the_same_cells(op):
    c1, k1 = DOMAINS["plate_with_holes"]()
    c2, k2 = DOMAINS["plate_with_holes"]()
    a = MESHERS[op](k1, "QUA4")
    b = getattr(k2, op)("QUA4")
    assert [ids for _, ids in cells_of(a)] == [ids for _, ids in cells_of(b)]


@pytest.mark.parametrize("op", MESHERS)
def test_planar_contour_in_3d_keeps_its_plane(op):
    c, contour = contour_of(square(6), dim=3, z=2.0)
    first = c.capacity()
    mesh = MESHERS[op](contour, "QUA4")
    assert mesh.cell_count() == 36 and c.capacity() - first == 25
    assert all(c.acquire(i).position()[2] == pytest.approx(2.0, abs=1e-12) for i in range(first, c.capacity()))


@pytest.mark.parametrize("op", MESHERS)
def test_runs_are_identical(op):
    results = []
    for _ in range(2):
        c, contour = DOMAINS["gear_with_holes"]()
        mesh = MESHERS[op](contour, "QUA4")
        results.append([(t, [c.acquire(i).position() for i in ids]) for t, ids in cells_of(mesh)])
    assert results[0] == results[1]


# ---- refusals ---------------------------------------------------------------

@pytest.mark.parametrize("op", MESHERS)
@pytest.mark.parametrize("loops,kwargs,message", [
    ((square(4),), dict(element_type="TRI3"), "{}: element_type must be QUA4, QUA8 or QUA9, got TRI3"),
    ((square(4),), dict(element_type="QUA4", size=0.0), "{}: size must be > 0, got 0"),
    ((square(4),), dict(element_type="QUA4", size=-1.0), "{}: size must be > 0, got -1"),
    ((square(4),), dict(element_type="QUA4", size=float("nan")), "{}: size must be > 0, got NaN"),
    (([(0, 0), (2, 0), (3, 1), (1, 2), (0, 1)],), dict(element_type="QUA4", all_quad=True),
     "{}: all_quad was asked for, but the outer boundary loop has 5 segments — an odd number. A polygon "
     "with an odd number of sides has no filling by quadrangles alone, and paving cannot change that parity. "
     "Re-mesh that loop with an even number of segments."),
    ((square(4), circle(2, 2, 1, 7, cw=True)), dict(element_type="QUA4", all_quad=True),
     "{}: all_quad was asked for, but the hole loop has 7 segments — an odd number. A polygon "
     "with an odd number of sides has no filling by quadrangles alone, and paving cannot change that parity. "
     "Re-mesh that loop with an even number of segments."),
])
def test_refusals_name_the_problem_and_add_no_node(op, loops, kwargs, message):
    c, contour = contour_of(*loops)
    n = c.capacity()
    with pytest.raises(RuntimeError) as e:
        MESHERS[op](contour, **kwargs)
    assert str(e.value) == message.format(op)
    assert c.capacity() == n


@pytest.mark.parametrize("op", MESHERS)
def test_element_type_is_checked_before_the_contour(op):
    bad = Mesh(Coords(2), "TRI3")
    with pytest.raises(RuntimeError, match=f"^{op}: element_type must be QUA4, QUA8 or QUA9, got TRI3$"):
        MESHERS[op](bad, "TRI3")


@pytest.mark.parametrize("op", MESHERS)
@pytest.mark.parametrize("call,error,text", [
    (lambda f, k: f(k, "QUA4", band=None), TypeError, None),
    (lambda f, k: f(k, "QUA4", band=-1), (OverflowError, ValueError, TypeError), None),
    (lambda f, k: f(k, "QUA4", band=1.5), TypeError, None),
    (lambda f, k: f(k, "QUA4", all_quad=1), TypeError, None),
    (lambda f, k: f(k), TypeError, None),
    (lambda f, k: f(k[0], "QUA4"), TypeError, None),
    (lambda f, k: f(k, "QUA4", relax="smooth"), ValueError,
     r"unknown front relaxation 'smooth' \(expected free\|along\|none\)"),
    (lambda f, k: f(k, "QUAD"), ValueError, None),
])
def test_arguments_are_converted_before_the_core_runs(op, call, error, text):
    c, contour = contour_of(square(4))
    n = c.capacity()
    with pytest.raises(error, match=text):
        call(MESHERS[op], contour)
    assert c.capacity() == n


@pytest.mark.parametrize("op", MESHERS)
def test_failure_in_a_later_domain_leaves_no_node(op):
    c, contour = contour_of(square(6), [(10, 0), (12, 0), (13, 1), (11, 2), (10, 1)])
    n = c.capacity()
    with pytest.raises(RuntimeError, match="outer boundary loop has 5 segments"):
        MESHERS[op](contour, "QUA4", all_quad=True)
    assert c.capacity() == n


@pytest.mark.parametrize("op", MESHERS)
def test_ctrl_c_raises_keyboard_interrupt_and_adds_no_node(op):
    # A band wider than the grid clears the whole core, so the front paves
    # the whole disc: long enough for the alarm to land inside the run.
    c, contour = contour_of(circle(0, 0, 50, 600))
    n = c.capacity()

    # Imported here: the scripts run in subprocesses import this module
    # without the tests folder on their path.
    from interrupts import interrupted_after

    with interrupted_after(0.05) as e:
        MESHERS[op](contour, "QUA4", size=0.5, band=10**9)
    assert str(e.value) == "computation interrupted"
    assert c.capacity() == n


SCRIPT = """
import sys
sys.path.insert(0, {here!r})
sys.path.insert(0, {paving!r})
from planar_checks import digest
from test_grid_surface import contour_of, circle
import _rororide
c, contour = contour_of(circle(0, 0, 14, 120), circle(3, 2, 2, 24, cw=True))
print(digest(getattr(_rororide, {op!r})(contour, "QUA4", size=0.4)))
"""


@pytest.mark.skipif(shutil.which("taskset") is None or len(os.sched_getaffinity(0)) < 2,
                    reason="needs taskset and at least two cores")
@pytest.mark.parametrize("op", MESHERS)
@THREADS_IN_CHILDREN
def test_result_does_not_depend_on_the_number_of_threads(op):
    here = os.path.dirname(os.path.abspath(__file__))
    script = SCRIPT.format(here=here, paving=os.path.dirname(here), op=op)
    one, many = outputs_with_one_and_all_threads(script)
    assert int(one.split()[0]) > 1000
    assert one == many
