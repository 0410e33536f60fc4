"""pave_surface: every output is a valid, conforming filling of its contour
(checked independently), structured inputs give their exact counts, the
refusals carry their messages and leave the Coords as it was, runs are
reproducible, and Ctrl-C stops a run without adding a node."""
import math
import os
import shutil
import sys

import numpy as np
import pytest

from _rororide import Coords, Mesh, consolidate_mesh, pave_surface
from planar_checks import (THREADS_IN_CHILDREN, check_planar, cells_of, corner_points,
                           outputs_with_one_and_all_threads, scaled_jacobians)


# ---- contours ---------------------------------------------------------------

def loop(c, pts, z=None):
    """A closed SEG2 loop through new nodes at `pts`, in the given order."""
    nodes = [c.add_node(list(p) + ([z] if z is not None else [])) for p in pts]
    m = Mesh(c, "SEG2")
    for i in range(len(nodes)):
        m[0].add_cell([nodes[i], nodes[(i + 1) % len(nodes)]])
    return m


def polyline(corners, per_side):
    """Points along a closed polygon, `per_side[i]` segments on side i."""
    pts = []
    for i, a in enumerate(corners):
        b = corners[(i + 1) % len(corners)]
        n = per_side[i]
        pts += [(a[0] + (b[0] - a[0]) * k / n, a[1] + (b[1] - a[1]) * k / n) for k in range(n)]
    return pts


def circle(cx, cy, r, n, cw=False):
    pts = [(cx + r * math.cos(2 * math.pi * k / n), cy + r * math.sin(2 * math.pi * k / n)) for k in range(n)]
    return pts[::-1] if cw else pts


def square(n, side=None):
    side = float(n) if side is None else side
    return polyline([(0, 0), (side, 0), (side, side), (0, side)], [n] * 4)


def contour_of(*loops, dim=2, z=None):
    c = Coords(dim)
    m = None
    for pts in loops:
        l = loop(c, pts, z)
        m = l if m is None else m | l
    return c, m


def snapshot(c):
    return {i: c.acquire(i).position() for i in range(c.capacity())}


DOMAINS = {
    "square": lambda: contour_of(square(8)),
    "rectangle": lambda: contour_of(polyline([(0, 0), (6, 0), (6, 2), (0, 2)], [12, 4, 12, 4])),
    "l_shape": lambda: contour_of(polyline([(0, 0), (4, 0), (4, 2), (2, 2), (2, 4), (0, 4)], [8, 4, 4, 4, 4, 8])),
    "circle": lambda: contour_of(circle(0, 0, 5, 48)),
    "uneven": lambda: contour_of(polyline([(0, 0), (5, 0), (5, 3), (0, 3)], [10, 3, 5, 7])),
    "plate_with_holes": lambda: contour_of(
        polyline([(0, 0), (12, 0), (12, 6), (0, 6)], [24, 12, 24, 12]),
        circle(3, 3, 1.5, 20, cw=True), circle(7, 3, 1.0, 14, cw=True), circle(10, 2, 0.6, 10, cw=True)),
    "two_domains": lambda: contour_of(square(6), [(p[0] + 10, p[1]) for p in square(4)]),
}


@pytest.mark.parametrize("name", DOMAINS)
@pytest.mark.parametrize("relax", ["free", "along", "none"])
def test_output_is_a_valid_conforming_filling(name, relax):
    c, contour = DOMAINS[name]()
    before = snapshot(c)
    mesh = pave_surface(contour, "QUA4", relax=relax)
    check_planar(mesh, contour, c, before)
    assert min(scaled_jacobians(mesh)) > 0


@pytest.mark.parametrize("name", ["circle", "plate_with_holes"])
def test_runs_are_identical(name):
    results = []
    for _ in range(2):
        c, contour = DOMAINS[name]()
        mesh = pave_surface(contour, "QUA4")
        results.append([(t, [c.acquire(i).position() for i in ids]) for t, ids in cells_of(mesh)])
    assert results[0] == results[1]


def test_square_of_20_along_gives_its_400_squares():
    c, contour = contour_of(square(20))
    mesh = pave_surface(contour, "QUA4", size=1.0, relax="along")
    assert mesh.element_types() == ["QUA4"]
    assert mesh.cell_count() == 400
    check_planar(mesh, contour, c)


def test_four_segment_square_is_one_quadrangle_without_new_node():
    c, contour = contour_of([(0, 0), (1, 0), (1, 1), (0, 1)])
    n = c.capacity()
    mesh = pave_surface(contour, "QUA4", all_quad=True)
    assert mesh.element_types() == ["QUA4"] and mesh.cell_count() == 1
    assert c.capacity() == n


def test_odd_loop_costs_a_triangle_and_all_quad_avoids_it_on_even_loops():
    c, contour = contour_of(polyline([(0, 0), (5, 0), (5, 3), (0, 3)], [5, 3, 5, 2]))
    mesh = pave_surface(contour, "QUA4")
    types = mesh.element_types()
    assert types[0] == "QUA4" and types.count("TRI3") <= 1
    tris = sum(1 for t, _ in cells_of(mesh) if t == "TRI3")
    assert tris % 2 == 1
    check_planar(mesh, contour, c)
    c, contour = contour_of(polyline([(0, 0), (5, 0), (5, 3), (0, 3)], [5, 3, 5, 3]))
    mesh = pave_surface(contour, "QUA4", all_quad=True)
    assert mesh.element_types() == ["QUA4"]
    check_planar(mesh, contour, c)


def test_planar_contour_in_3d_keeps_its_plane():
    c, contour = contour_of(square(6), dim=3, z=1.0)
    first = c.capacity()
    mesh = pave_surface(contour, "QUA4")
    assert c.capacity() > first
    assert all(c.acquire(i).position()[2] == pytest.approx(1.0, abs=1e-12) for i in range(first, c.capacity()))
    assert mesh.cell_count() > 0


@pytest.mark.parametrize("etype,expected", [("QUA8", "QUA8"), ("QUA9", "QUA9")])
def test_quadratic_types(etype, expected):
    c, contour = contour_of(square(4))
    mesh = pave_surface(contour, etype)
    assert mesh.element_types() == [expected]


def test_method_twin_gives_the_same_cells():
    c1, k1 = contour_of(circle(0, 0, 3, 24))
    c2, k2 = contour_of(circle(0, 0, 3, 24))
    a = pave_surface(k1, "QUA4")
    b = k2.pave_surface("QUA4")
    assert [ids for _, ids in cells_of(a)] == [ids for _, ids in cells_of(b)]


# ---- refusals ---------------------------------------------------------------

ODD_HOLE = ([(0, 0), (4, 0), (4, 4), (0, 4)], circle(2, 2, 1, 7, cw=True))


@pytest.mark.parametrize("loops,kwargs,message", [
    ((square(4),), dict(element_type="TRI3"), "pave_surface: element_type must be QUA4, QUA8 or QUA9, got TRI3"),
    ((square(4),), dict(element_type="QUA4", size=0.0), "pave_surface: size must be > 0, got 0"),
    ((square(4),), dict(element_type="QUA4", size=-1.0), "pave_surface: size must be > 0, got -1"),
    ((square(4),), dict(element_type="QUA4", size=float("nan")), "pave_surface: size must be > 0, got NaN"),
    (([(0, 0), (2, 0), (3, 1), (1, 2), (0, 1)],), dict(element_type="QUA4", all_quad=True),
     "pave_surface: all_quad was asked for, but the outer boundary loop has 5 segments — an odd number. A polygon "
     "with an odd number of sides has no filling by quadrangles alone, and paving cannot change that parity. "
     "Re-mesh that loop with an even number of segments."),
    (ODD_HOLE, dict(element_type="QUA4", all_quad=True),
     "pave_surface: all_quad was asked for, but the hole loop has 7 segments — an odd number. A polygon "
     "with an odd number of sides has no filling by quadrangles alone, and paving cannot change that parity. "
     "Re-mesh that loop with an even number of segments."),
])
def test_refusals_name_the_problem_and_add_no_node(loops, kwargs, message):
    c, contour = contour_of(*loops)
    n = c.capacity()
    with pytest.raises(RuntimeError) as e:
        pave_surface(contour, **kwargs)
    assert str(e.value) == message
    assert c.capacity() == n


def test_a_loop_drawn_in_pieces_is_refused_naming_the_remedy_that_joins_it():
    # One square loop whose sides were drawn as two sub-meshes: each piece
    # is an open line. The refusal names consolidate_mesh, and the
    # consolidated contour is paved like the loop drawn in one piece.
    c = Coords(2)
    nodes = [c.add_node(list(p)) for p in square(4)]
    halves = [Mesh(c, "SEG2"), Mesh(c, "SEG2")]
    for i in range(len(nodes)):
        halves[i * 2 // len(nodes)][0].add_cell([nodes[i], nodes[(i + 1) % len(nodes)]])
    contour = halves[0] | halves[1]
    with pytest.raises(RuntimeError, match=r"^pave_surface: a boundary submesh is not closed — .*"
                                           r"`consolidate_mesh\(contour\)`$"):
        pave_surface(contour, "QUA4")
    joined = pave_surface(consolidate_mesh(contour), "QUA4")
    _, whole = contour_of(square(4))
    assert joined.cell_count() == pave_surface(whole, "QUA4").cell_count() == 16


def test_element_type_is_checked_before_the_contour():
    c = Coords(2)
    bad = Mesh(c, "TRI3")
    with pytest.raises(RuntimeError, match="element_type must be QUA4, QUA8 or QUA9, got TRI3"):
        pave_surface(bad, "TRI3")


def test_failure_in_a_later_domain_leaves_no_node():
    c, contour = contour_of(square(6), [(10, 0), (12, 0), (13, 1), (11, 2), (10, 1)])
    n = c.capacity()
    with pytest.raises(RuntimeError, match="outer boundary loop has 5 segments"):
        pave_surface(contour, "QUA4", all_quad=True)
    assert c.capacity() == n


def test_self_intersecting_contour_is_refused():
    # A square whose last side cuts back across its first: positive area,
    # so orientation alone does not reveal it.
    c, contour = contour_of([(0, 0), (4, 0), (4, 4), (1, 4), (3, -1)])
    with pytest.raises(RuntimeError, match="pave_surface: the contour crosses itself"):
        pave_surface(contour, "QUA4")


@pytest.mark.parametrize("relax,ok", [(" Along\n", True), ("OFF", True), ("fre", False), (3, False)])
def test_relax_names(relax, ok):
    c, contour = contour_of(square(4))
    if ok:
        pave_surface(contour, "QUA4", relax=relax)
    elif isinstance(relax, str):
        with pytest.raises(ValueError, match=r"unknown front relaxation 'fre' \(expected free\|along\|none\)"):
            pave_surface(contour, "QUA4", relax=relax)
    else:
        with pytest.raises(TypeError):
            pave_surface(contour, "QUA4", relax=relax)


def test_ctrl_c_raises_keyboard_interrupt_and_adds_no_node():
    c, contour = contour_of(circle(0, 0, 50, 600))
    n = c.capacity()

    # Imported here: the scripts run in subprocesses import this module
    # without the tests folder on their path.
    from interrupts import interrupted_after

    # The run takes about a second; the alarm goes off well inside it.
    with interrupted_after(0.05) as e:
        pave_surface(contour, "QUA4", size=0.5)
    # The paver's own poll stopped it (a handler run by the interpreter
    # would give a bare KeyboardInterrupt).
    assert str(e.value) == "computation interrupted"
    assert c.capacity() == n


SCRIPT = """
import sys
sys.path.insert(0, {here!r})
from planar_checks import digest
from test_pave_surface import contour_of, circle
from _rororide import pave_surface
c, contour = contour_of(circle(0, 0, 12, 96))
print(digest(pave_surface(contour, "QUA4", size=0.5)))
"""


@pytest.mark.skipif(shutil.which("taskset") is None or len(os.sched_getaffinity(0)) < 2,
                    reason="needs taskset and at least two cores")
@THREADS_IN_CHILDREN
def test_result_does_not_depend_on_the_number_of_threads():
    # The smoother runs in parallel above 512 nodes; one core gives the
    # pool one thread.
    one, many = outputs_with_one_and_all_threads(SCRIPT.format(here=os.path.dirname(os.path.abspath(__file__))))
    assert int(one.split()[0]) > 1000
    assert one == many


@pytest.mark.parametrize("segments", [3, 4, 5, 6])
def test_hole_of_few_segments_gets_rows_instead_of_being_filled(segments):
    # A hole of at most six segments is a small front loop from the start;
    # it runs clockwise around the hole, so closing it would fill the hole
    # (or report a fold) instead of paving around it.
    c, contour = contour_of(square(10), circle(5, 5, 1.0, segments, cw=True))
    mesh = pave_surface(contour, "QUA4")
    check_planar(mesh, contour, c)


@pytest.mark.parametrize("radius,segments", [(0.5, 6), (0.1, 8), (0.1, 3), (0.05, 16)])
def test_hole_no_row_can_go_around_is_filled_round_by_the_outer_front(radius, segments):
    # The target size is up to twenty times the hole's diameter: no row
    # fits around it, and closing its loop would cover it. It stays in the
    # front until the outer rows close round it, and the region between
    # them is triangulated (these were refused).
    c, contour = contour_of(square(10), circle(5, 5, radius, segments, cw=True))
    before = snapshot(c)
    mesh = pave_surface(contour, "QUA4", size=2.0 if radius == 0.5 else 1.0)
    check_planar(mesh, contour, c, before)
    assert min(scaled_jacobians(mesh)) > 0.3


@pytest.mark.parametrize("radius,segments,size", [(0.5, 6, 2.0), (0.1, 8, 1.0), (0.05, 16, 1.0)])
def test_hole_no_row_can_go_around_is_filled_round_with_quadrangles_when_only_quadrangles_may_fill(
        radius, segments, size):
    # With all_quad the region between the outer rows and the hole is
    # triangulated too and its triangles paired away along paths of
    # quadrangles (every loop is even, so they pair up): quadrangles only,
    # every corner sine above 0.3 (corners within 17.5°-162.5°). This was
    # refused ("no row of cells could be laid around the hole").
    c, contour = contour_of(square(10), circle(5, 5, radius, segments, cw=True))
    before = snapshot(c)
    mesh = pave_surface(contour, "QUA4", size=size, all_quad=True)
    assert [s.element_type for s in mesh] == ["QUA4"]
    check_planar(mesh, contour, c, before)
    assert min(scaled_jacobians(mesh)) > 0.3


# ---- uneven contours --------------------------------------------------------

def star_contour(seed):
    """A random star-shaped polygon (3 to 12 corners, sides discretised at
    uneven spacings), sometimes with a round hole around its centre, and a
    target size or none: the kind of contour a user draws by hand."""
    import random
    rng = random.Random(seed)
    k = rng.randint(3, 12)
    while True:
        angs = sorted(rng.uniform(0, 2 * math.pi) for _ in range(k))
        gaps = [b - a for a, b in zip(angs, angs[1:])] + [angs[0] + 2 * math.pi - angs[-1]]
        if max(gaps) < 0.9 * math.pi:
            break
    corners = [(q * math.cos(a), q * math.sin(a)) for q, a in zip([10 * rng.uniform(0.4, 1.0) for _ in angs], angs)]
    h = rng.uniform(0.3, 2.0)
    pts = []
    for i, a in enumerate(corners):
        b = corners[(i + 1) % k]
        n = max(1, round(math.dist(a, b) / (h * rng.uniform(0.5, 1.8))))
        pts += [(a[0] + (b[0] - a[0]) * j / n, a[1] + (b[1] - a[1]) * j / n) for j in range(n)]
    loops = [pts]
    dmin = min(abs(a[0] * b[1] - a[1] * b[0]) / math.dist(a, b) for a, b in zip(corners, corners[1:] + corners[:1]))
    if rng.random() < 0.3 and dmin > 1.2:
        rad = rng.uniform(0.3, 0.8) * dmin
        n = max(3, round(2 * math.pi * rad / (h * rng.uniform(0.5, 1.5))))
        loops.append(circle(0, 0, rad, n, cw=True))
    size = None if rng.random() < 0.5 else h * rng.uniform(0.5, 2.0)
    return loops, size


# Seeds whose contours once came out overlapping or never finished: a seam
# past a pinched node that left two loops claiming one region (208: the
# leftover loop then grew outward without end), a relaxed front pushed
# across a hole (669), a loop split along a straight stretch of contour
# that cut off a ring of no width (461: its straight stretches are straight
# only to rounding, and the cells that filled them had corners of 180°; it
# is now refused, see test_uneven_contours_are_filled_or_refused_with_a_reason),
# and a pair collapse of the clean-up pass that relaxed a ring node an
# earlier collapse of the same phase had re-cut around, reading its stale
# cell list, and folded a cell it did not see (1273).
@pytest.mark.parametrize("seed", [208, 669, 1273])
def test_uneven_contours_that_once_overlapped_are_filled(seed):
    loops, size = star_contour(seed)
    c, contour = contour_of(*loops)
    before = snapshot(c)
    mesh = pave_surface(contour, "QUA4", size=size)
    check_planar(mesh, contour, c, before)


REFUSAL_REASONS = ("folded onto itself", "cannot fill without overlapping", "turned inside out",
                   "no row of cells could be laid around the hole", "closed around a hole", "did not converge")


def filled_or_refused_with_a_reason(seed):
    loops, size = star_contour(seed)
    c, contour = contour_of(*loops)
    before = snapshot(c)
    try:
        mesh = pave_surface(contour, "QUA4", size=size)
    except RuntimeError as e:
        assert any(r in str(e) for r in REFUSAL_REASONS), (seed, str(e))
        assert snapshot(c) == before
        return
    check_planar(mesh, contour, c, before)


def test_uneven_contours_are_filled_or_refused_with_a_reason():
    """Every contour is either filled validly or refused with one of the
    paver's own messages, never an internal error, and a refusal adds no
    node."""
    for seed in list(range(40)) + [461]:
        filled_or_refused_with_a_reason(seed)


# Seeds whose last small loop crossed itself while winding the right way (a
# row's node pushed past the edge of a hole, or past the loop's own far
# side): sewing its closest nodes together left an edge with a cell on one
# side only or a hole segment without its cell. Such a sewing is undone and
# the loop filled or refused; a self-crossing loop that sews shut cleanly
# (one doubling back along a line next to a grid core) is still sewn.
@pytest.mark.parametrize("seed", [321, 924, 1657, 2097, 2495, 2517])
def test_thin_loops_that_cross_themselves_are_filled_or_refused(seed):
    filled_or_refused_with_a_reason(seed)


def plate_with_square_hole(x0):
    return contour_of(polyline([(0, 0), (12, 0), (12, 6), (0, 6)], [24, 12, 24, 12]), circle(3, 3, 1.5, 20, cw=True),
                      polyline([(x0, 2), (x0, 4), (x0 + 2, 4), (x0 + 2, 2)], [4, 4, 4, 4]),
                      circle(10, 2, 0.6, 10, cw=True))


@pytest.mark.parametrize("x0", [6.0, 6.5])
def test_rows_around_a_small_round_hole_move_away_from_it(x0):
    """The relaxed front around a hole keeps the height of the row it just
    laid: the rows leave the hole and meet the others, instead of piling
    ever thinner rings on the hole (several times the cells of an unrelaxed
    front) or closing the outer loop around a hole they never reached."""
    c, contour = plate_with_square_hole(x0)
    before = snapshot(c)
    mesh = pave_surface(contour, "QUA4", relax="free")
    check_planar(mesh, contour, c, before)
    unrelaxed = pave_surface(plate_with_square_hole(x0)[1], "QUA4", relax="none")
    assert mesh.cell_count() < 1.25 * unrelaxed.cell_count()


# ---- shape of the cells -----------------------------------------------------

def corner_angles(mesh):
    """Every corner angle of every quadrangle, in degrees (from the exact
    positions, independently of the mesher)."""
    out = []
    for _, x in (b for b in corner_points(mesh) if b[0].startswith("QUA")):
        u = np.roll(x, -1, axis=1) - x
        v = np.roll(x, 1, axis=1) - x
        out.extend(np.degrees(np.arctan2(u[..., 0] * v[..., 1] - u[..., 1] * v[..., 0],
                                         u[..., 0] * v[..., 0] + u[..., 1] * v[..., 1])).ravel().tolist())
    return out


@pytest.mark.parametrize("size", [0.28, 0.1, pytest.param(0.05, marks=pytest.mark.plain_only)])
def test_paved_disc_sheds_nodes_instead_of_closing_with_slivers(size):
    """A round front keeping every node down to the centre ended in wedges
    of corners down to 0.6° and up to 179.4° (minimum scaled Jacobian 0.01
    to 0.06). gmsh's recombined quadrangles on the same boundary reach
    0.444 at size 0.05; the paved disc must do at least as well, with no
    corner outside 10°-170° and a node count near the size's (no strip of
    thin cells at the centre)."""
    n = 2 * round(math.pi * 4.0 / size)
    c, contour = contour_of(circle(0, 0, 4.0, n))
    before = snapshot(c)
    mesh = pave_surface(contour, "QUA4", size=size)
    check_planar(mesh, contour, c, before)
    sj = scaled_jacobians(mesh)
    angles = corner_angles(mesh)
    assert min(sj) >= 0.444
    assert 10 <= min(angles) and max(angles) <= 170
    assert mesh.cell_count() < 1.5 * math.pi * 16 / size**2


def l_bracket(h):
    """The L bracket of bench/paving_vs_gmsh.py: an 8×8 L with arms 3 wide
    and a round hole of radius 0.8 in its corner, nodes about h apart."""
    n = 2 * round(math.pi * 0.8 / h)
    return contour_of(sides([(0, 0), (8, 0), (8, 3), (3, 3), (3, 8), (0, 8)], h), circle(1.5, 1.5, 0.8, n, cw=True))


@pytest.mark.parametrize("size", [0.2, 0.1, pytest.param(0.0608, marks=pytest.mark.plain_only)])
def test_paved_l_bracket_has_no_cell_worse_than_gmsh_gives(size):
    """The rows from the two arms meet on the diagonal from the inner
    corner and closed there in small fans of triangles with a squeezed
    quadrangle between them: worst scaled Jacobian 0.461 (corners up to
    152.5°) at size 0.0608 (about 10^4 cells), where gmsh's recombined
    quadrangles on the same boundary reach 0.626 (0.638 at 10^5 cells,
    bench/paving_vs_gmsh.py). The paved bracket must do better at every
    size, keeping its mean."""
    c, contour = l_bracket(size)
    before = snapshot(c)
    mesh = pave_surface(contour, "QUA4", size=size)
    check_planar(mesh, contour, c, before)
    sj = scaled_jacobians(mesh)
    angles = corner_angles(mesh)
    assert min(sj) >= 0.65
    assert sum(sj) / len(sj) >= 0.95
    assert 10 <= min(angles) and max(angles) <= 170


# ---- contours the front once refused ----------------------------------------

def gear_outline(h, teeth=16, r_root=8.0, r_tip=10.0):
    """The outline of examples/gear_meshing.py: lands on two radii joined by
    radial flanks, nodes about h apart, counter-clockwise."""
    pts = []
    step = 2 * math.pi / teeth
    for k in range(teeth):
        for r, a0, a1 in ((r_root, k * step, (k + 0.5) * step), (r_tip, (k + 0.5) * step, (k + 1) * step)):
            n = max(2, round(r * (a1 - a0) / h))
            pts += [(r * math.cos(a0 + (a1 - a0) * m / n), r * math.sin(a0 + (a1 - a0) * m / n)) for m in range(n)]
            other = r_tip if r == r_root else r_root
            nf = max(1, round((r_tip - r_root) / h))
            pts += [((r + (other - r) * m / nf) * math.cos(a1), (r + (other - r) * m / nf) * math.sin(a1))
                    for m in range(nf)]
    return pts


def sides(corners, h):
    return polyline(corners, [max(1, round(math.dist(a, b) / h)) for a, b in zip(corners, corners[1:] + corners[:1])])


def gear_with_holes(h):
    """The gear of examples/gear_meshing.py: a keyed square bore and four
    round holes, every loop at the size h."""
    bore = sides([(-2, -2), (-2, 2), (2, 2), (2, 0.5), (3, 0.5), (3, -0.5), (2, -0.5), (2, -2)], h)
    holes = [circle(5.0 * math.cos(a), 5.0 * math.sin(a), 1.0, max(8, round(2 * math.pi / h)), cw=True)
             for a in (math.pi / 4, 3 * math.pi / 4, 5 * math.pi / 4, 7 * math.pi / 4)]
    return contour_of(gear_outline(h), bore, *holes)


@pytest.mark.parametrize("size", [0.25, 0.2, pytest.param(0.12, marks=pytest.mark.plain_only)])
@pytest.mark.parametrize("relax", ["free", "along", "none"])
def test_gear_with_holes_is_paved(size, relax):
    """Refused at every size up to 0.25 ("folded onto itself"): the rows
    round the holes met at pinched loops no row or fill could close. The
    grid meshers, the Delaunay mesher and gmsh mesh it; so does the paver
    now, without a sliver."""
    c, contour = gear_with_holes(size)
    before = snapshot(c)
    mesh = pave_surface(contour, "QUA4", size=size, relax=relax)
    check_planar(mesh, contour, c, before)
    # gmsh's recombined quadrangles reach 0.444 on a disc.
    assert min(scaled_jacobians(mesh)) >= 0.444
    angles = corner_angles(mesh)
    assert 10 <= min(angles) and max(angles) <= 170


# Rings whose hole is off centre: the front converges, but its rows go
# round both loops many times and the thin side is closed a notch at a
# time, so it walks its loops 36 and 81 times the count of segments and
# cells the area holds. The bound on that walk stopped it, with every
# relaxation, and the domain went to the triangulation paired into
# quadrangles (17-18 % triangles): at 4 times the count the first (as the
# plate with three holes and the gear of examples/gear_meshing.py at 10^5
# cells), at 32 times the count the second.
ECCENTRIC_RINGS = {
    "hole_0.75_off_0.2": (640, 480, 0.75, 0.2),
    "hole_0.9_off_0.08": (800, 600, 0.9, 0.08),
}


@pytest.mark.parametrize("ring", ECCENTRIC_RINGS)
def test_a_converging_front_is_not_stopped_by_the_bound_on_its_walk(ring):
    outer_n, hole_n, radius, offset = ECCENTRIC_RINGS[ring]
    hole = [(offset + p[0], p[1]) for p in circle(0, 0, radius, hole_n, cw=True)]
    c, contour = contour_of(circle(0, 0, 1.0, outer_n), hole)
    before = snapshot(c)
    mesh = pave_surface(contour, "QUA4")
    check_planar(mesh, contour, c, before)
    kinds = [t for t, _ in cells_of(mesh)]
    assert kinds.count("TRI3") <= 0.02 * len(kinds)
    sj = scaled_jacobians(mesh)
    assert sum(sj) / len(sj) >= 0.95

@pytest.mark.parametrize("x0,size", [(5.75, 0.4), (6.0, 0.45), (6.0, 0.4), (7.25, 0.4)])
@pytest.mark.parametrize("relax", ["free", "along", "none"])
def test_plate_with_square_and_round_holes_at_the_size_is_paved(x0, size, relax):
    """Every loop about the size apart from its nodes: the outer loop closed
    round a hole's rows it never reached and the call was refused; the
    region between them is now filled."""
    c, contour = plate_with_square_hole(x0)
    before = snapshot(c)
    mesh = pave_surface(contour, "QUA4", size=size, relax=relax)
    check_planar(mesh, contour, c, before)
    # The last plate leaves 0.15 between the holes for cells of 0.4.
    assert min(scaled_jacobians(mesh)) > 0.3
    angles = corner_angles(mesh)
    assert 10 <= min(angles) and max(angles) <= 170


STAR_WITH_A_DOUBLED_CORNER = [
    (50.78708020427099, -122.97207808920237), (53.09929508585874, -122.37496815676641),
    (48.894888629995734, -121.94056465237807), (46.69685852176211, -118.03451788737355),
    (43.24349361542787, -119.04754175192444), (44.702304166337115, -118.03910443961172),
    (45.134200922979836, -117.2642705638723), (42.935414305998385, -115.72320273830064),
    (38.64040177192798, -115.0141134506807), (36.98587746280921, -115.89951006030964),
    (36.84515595324588, -108.31511094331087), (36.6818465997739, -114.25482525912804),
    (34.75345376960083, -113.24856296990505), (33.30562786192729, -109.96076777829889),
    (21.108028388013718, -116.3681053535451), (27.898621583952455, -121.4427925008635),
    (26.935780184339993, -122.90564530534424), (29.38437102081543, -125.49925060726927),
    (29.820663012114203, -126.47991483318711), (28.52459970477119, -127.21739477558151),
    (24.19017537539893, -133.25244907011378), (28.91867520232235, -130.6522201381035),
    (30.768383606788344, -130.64158707854062), (33.63367138840897, -134.85864889126708),
    (38.37848757324192, -136.57099498794332), (39.02606168166659, -133.01682174636284),
    (41.703241193607184, -138.86798297984294), (44.44051354983465, -136.09603764352784),
    (44.440513549834414, -136.09603764352727), (42.907230736225706, -132.36354645171878),
    (41.704858996371286, -129.00471193918435), (46.59134696971093, -132.01331066448634),
    (43.69394472249941, -129.2959737396513), (44.16284096400191, -127.72809114025887),
    (51.286035280595435, -131.737063590407), (50.08986583479958, -130.4493714149018),
    (51.60270328862415, -126.13785408084266), (45.74824653975622, -123.73812478446123)]


def tilted_loop(pts, e1, e2):
    """The loop through `pts` laid on the plane spanned by e1 and e2 in 3-D:
    (coords, contour, node ids in order)."""
    c = Coords(3)
    nodes = [c.add_node([x * e1[a] + y * e2[a] for a in range(3)]) for x, y in pts]
    contour = Mesh(c, "SEG2")
    for i in range(len(nodes)):
        contour[0].add_cell([nodes[i], nodes[(i + 1) % len(nodes)]])
    return c, contour, [n.id for n in nodes]


def check_filled_in_space(mesh, c, loop_ids, e1, e2, before):
    """The surface fuzzing harness's check in space (surface_meshers.check):
    every corner of every cell turns left about the plane's normal e1 × e2,
    judged exactly on the nodes' positions in space; each edge is used once
    each way and the boundary is the contour's segments; the area is the
    contour's; no edge to a new node is shorter than 1e-9 of its cell's
    longest; the contour nodes stay where they were. Triangles are not held
    to the corner bounds: a node doubled closer than round-off forces thin
    ones."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fuzz"))
    import surface_meshers as fuzz
    normal = (e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0])
    centre = tuple(sum(q[k] for q in before.values()) / len(before) for k in range(3))
    fault = fuzz.check(mesh, c, [loop_ids], before, normal, centre, tri_bound=False)
    assert fault is None, fault


# Two fuzzing finds laid on tilted planes, each with a node doubled closer
# than round-off: a star at scale 100 whose doubled node is 6e-13 away, and
# a polygon at 1e-11 whose doubled node is 2.5e-26 away (meshed at a size
# of 1.85e-12).
TILTED_DOUBLED = {
    "star": (STAR_WITH_A_DOUBLED_CORNER, (-0.8946414418506553, 0.20642406021323612, 0.3962395713308591),
             (-0.09110413035334375, -0.9525204036334622, 0.29052524519309364), {}),
    "polygon": ([(2.0324876874800565e-11, -1.0443384777277254e-11), (2.0322434665576304e-11, -6.28256440616557e-12),
                 (1.9240446160351238e-11, -6.5728967501130884e-12), (1.9213346638352055e-11, -5.3662883438939236e-12),
                 (1.746614844925202e-11, -6.298552404006134e-12), (1.0602717730067607e-11, -5.84950789499967e-12),
                 (9.275408951127993e-12, -4.8535855090148655e-12), (1.078362744503957e-11, -7.423827557156272e-12),
                 (9.159987333104265e-12, -1.038150578220341e-11), (9.720050129439794e-12, -1.3617426696390287e-11),
                 (9.425754102357907e-12, -1.3999018827863108e-11), (7.746969656738295e-12, -1.5103584191848916e-11),
                 (7.74696965673832e-12, -1.510358419184891e-11), (1.163953238297762e-11, -1.3633650639863362e-11),
                 (1.03673586195567e-11, -1.526803196274724e-11), (1.4152848363054738e-11, -1.8024872259174428e-11),
                 (2.0124133045511117e-11, -1.321401146108653e-11), (2.277573631592757e-11, -1.1448110956748983e-11)],
                (-0.8414480042901148, -0.439103448176866, 0.3148863570804064),
                (-0.4086758718240981, 0.8984124695438399, 0.16074534629951817), {"size": 1.8529590864026537e-12}),
}


@pytest.mark.parametrize("mesher", ["pave_surface", "grid_surface", "grid_surface2", "triangulate_surface"])
@pytest.mark.parametrize("name", sorted(TILTED_DOUBLED))
def test_a_tilted_contour_with_a_doubled_node_is_meshed_valid_in_space(name, mesher):
    """The contour's own segment shorter than round-off is no reason to
    refuse: every mesher's cells are judged exactly in space, and here the
    pavers' meshes are as valid there as the triangulation's (they refused
    both contours for that segment)."""
    import _rororide
    pts, e1, e2, kw = TILTED_DOUBLED[name]
    c, contour, ids = tilted_loop(pts, e1, e2)
    before = {i: c.acquire(i).position() for i in ids}
    mesh = getattr(_rororide, mesher)(contour, "QUA4", **kw)
    check_filled_in_space(mesh, c, ids, e1, e2, before)
    # The same star in the plane is meshed too: there the exact tests see it.
    if name == "star" and mesher == "pave_surface":
        c2, flat = contour_of(STAR_WITH_A_DOUBLED_CORNER)
        check_planar(pave_surface(flat, "QUA4"), flat, c2)


# ---- holes smaller than a cell -----------------------------------------------

SMALL_HOLES = [(size, (cx, cy)) for size in (1.0, 0.5)
               for cx, cy in ((5, 3), (7.604, 1.026), (1.159, 4.441), (8.859, 1.833), (3.64, 1.063))]


def polygon_angles(pts):
    """The interior angles (degrees) of a counter-clockwise polygon."""
    out = []
    for k in range(len(pts)):
        a, b, d = pts[k - 1], pts[k], pts[(k + 1) % len(pts)]
        u, v = (a[0] - b[0], a[1] - b[1]), (d[0] - b[0], d[1] - b[1])
        out.append(-math.degrees(math.atan2(u[0] * v[1] - u[1] * v[0], u[0] * v[0] + u[1] * v[1])))
    return out


def small_hole_plate(size, centre):
    per = round(1 / size)
    return contour_of(polyline([(0, 0), (10, 0), (10, 6), (0, 6)], [10 * per, 6 * per] * 2),
                      circle(centre[0], centre[1], 0.02, 6, cw=True))


@pytest.mark.parametrize("mesher", ["pave_surface", "grid_surface", "grid_surface2"])
@pytest.mark.parametrize("size, centre", SMALL_HOLES)
def test_a_hole_smaller_than_a_cell_is_meshed_with_cells_graded_down_to_it(mesher, size, centre):
    # A hole of radius 0.02 in six segments, 25 to 50 times smaller than the
    # size: the rows run over it, and the cells round it are re-filled by
    # the triangulation, graded down to its edges (the hole's nodes are
    # given; the cells next to them must be small and not thin).
    import _rororide
    c, contour = small_hole_plate(size, centre)
    hole = {i for _, ids in cells_of(contour)[-6:] for i in ids}
    before = snapshot(c)
    mesh = getattr(_rororide, mesher)(contour, "QUA4", size=size)
    check_planar(mesh, contour, c, before)
    at_hole = 0
    for t, ids in cells_of(mesh):
        pts = [c.acquire(i).position()[:2] for i in ids[:4 if t.startswith("QUA") else 3]]
        angles = polygon_angles(pts)
        assert min(angles) > 20 and max(angles) < 160, (t, ids, angles)
        if hole & set(ids):
            at_hole += 1
            assert max(math.dist(pts[k], pts[k - 1]) for k in range(len(pts))) < 0.15  # hole edges: 0.02
    assert at_hole >= 6


@pytest.mark.parametrize("mesher", ["pave_surface", "grid_surface", "grid_surface2"])
def test_a_small_hole_near_a_coarse_corner_is_meshed(mesher):
    # Half a cell from the plate's corner, whose contour segments are a
    # whole cell long and get no node added: the mesh is valid, though the
    # cells between the hole and those segments are thin.
    import _rororide
    c, contour = small_hole_plate(1.0, (0.6, 0.5))
    before = snapshot(c)
    check_planar(getattr(_rororide, mesher)(contour, "QUA4", size=1.0), contour, c, before)


# ---- all_quad on large loops ------------------------------------------------

def even(pts):
    """`pts` with a midpoint added on the first side when their count is odd."""
    if len(pts) % 2:
        (ax, ay), (bx, by) = pts[0], pts[1]
        pts = [pts[0], ((ax + bx) / 2, (ay + by) / 2)] + pts[1:]
    return pts


def gear_with_bore_and_hole():
    """A 22-tooth gear (nodes about 0.52 apart) with a round bore and one
    round hole, every loop of an even count: the outer loop gets stuck
    between two sharp corners on its way in."""
    h = 0.5199963519248998
    r_root = 8.469043437052093
    outer = even(gear_outline(h, teeth=22, r_root=r_root, r_tip=9.811805478181604))
    bore = even(circle(0, 0, 1.4342136943403565, round(2 * math.pi * 1.4342136943403565 / 0.6311264859225486),
                       cw=True))
    r = 0.4757061709467396
    hole = even(circle(0.7 * r_root * math.cos(0.3), 0.7 * r_root * math.sin(0.3), r,
                       max(8, round(2 * math.pi * r / 0.5017957851864536)), cw=True))
    return h, contour_of(outer, bore, hole)


@pytest.mark.parametrize("name", ["pave_surface", "grid_surface", "grid_surface2"])
def test_gear_with_even_loops_meshes_all_quad(name):
    """Refused with all_quad ("the front could close only with 4 triangles")
    once a large loop stuck at one spot had a notch of four or six nodes cut
    off there: such a notch between two sharp corners has no filling by
    quadrangles. With all_quad the loop is split along a chord instead."""
    import _rororide
    h, (c, contour) = gear_with_bore_and_hole()
    before = snapshot(c)
    mesh = getattr(_rororide, name)(contour, "QUA4", size=h, all_quad=True)
    check_planar(mesh, contour, c, before)
    assert {t for t, _ in cells_of(mesh)} == {"QUA4"}
