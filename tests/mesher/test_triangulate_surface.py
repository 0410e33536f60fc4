"""triangulate_surface: every output is a valid, conforming filling of its
contour (checked independently), TRI3 output is locally Delaunay and keeps
its angles, QUA4 output is quad-dominant, the exact small cases hold, the
refusals carry their messages and leave the Coords as it was, runs are
reproducible whatever the number of threads, and Ctrl-C stops a run
without adding a node."""
import math
import os
import shutil

import numpy as np
import pytest

from _rororide import Coords, Mesh, triangulate_surface
from interrupts import interrupted_after
from planar_checks import THREADS_IN_CHILDREN, cells_of, check_planar, outputs_with_one_and_all_threads
from test_pave_surface import circle, contour_of, polyline, snapshot, square


def gear(teeth=10, r_in=4.0, r_out=5.0, per_flank=3, per_land=4):
    """A gear-like outline, counter-clockwise."""
    pts = []
    step = 2 * math.pi / teeth
    for k in range(teeth):
        a0 = k * step
        ring = [(r_in, a0), (r_in, a0 + 0.45 * step), (r_out, a0 + 0.55 * step), (r_out, a0 + 0.9 * step)]
        counts = [per_land, per_flank, per_land, per_flank]
        for i, (r, a) in enumerate(ring):
            r2, b = ring[(i + 1) % 4] if i < 3 else (r_in, a0 + step)
            for j in range(counts[i]):
                t = j / counts[i]
                rr, aa = r + (r2 - r) * t, a + (b - a) * t
                pts.append((rr * math.cos(aa), rr * math.sin(aa)))
    return pts


DOMAINS = {
    "square": lambda: contour_of(square(8)),
    "l_shape": lambda: contour_of(polyline([(0, 0), (4, 0), (4, 2), (2, 2), (2, 4), (0, 4)], [8, 4, 4, 4, 4, 8])),
    "circle": lambda: contour_of(circle(0, 0, 5, 48)),
    "uneven": lambda: contour_of(polyline([(0, 0), (5, 0), (5, 3), (0, 3)], [10, 3, 5, 7])),
    "plate_with_holes": lambda: contour_of(
        polyline([(0, 0), (12, 0), (12, 6), (0, 6)], [24, 12, 24, 12]),
        circle(3, 3, 1.5, 20, cw=True), circle(7, 3, 1.0, 14, cw=True), circle(10, 2, 0.6, 10, cw=True)),
    "gear_with_holes": lambda: contour_of(gear(), circle(0, 0, 1.0, 16, cw=True), circle(2.5, 0, 0.5, 10, cw=True)),
    "two_domains": lambda: contour_of(square(6), [(p[0] + 10, p[1]) for p in square(4)]),
    # Collinear and cocircular points everywhere: ties the perturbation breaks.
    "grid_points_on_a_line": lambda: contour_of(polyline([(0, 0), (10, 0), (10, 1), (0, 1)], [40, 4, 40, 4])),
}


def positions(c, ids):
    return np.array([c.acquire(i).position()[:2] for i in ids], dtype=float)


def triangle_angles(p):
    """The three angles of each triangle of an (n, 3, 2) array."""
    out = []
    for k in range(3):
        u = p[:, (k + 1) % 3] - p[:, k]
        w = p[:, (k + 2) % 3] - p[:, k]
        cos = (u * w).sum(1) / (np.linalg.norm(u, axis=1) * np.linalg.norm(w, axis=1))
        out.append(np.arccos(np.clip(cos, -1, 1)))
    return np.stack(out, 1)


@pytest.mark.parametrize("name", DOMAINS)
@pytest.mark.parametrize("etype", ["TRI3", "QUA4"])
def test_output_is_a_valid_conforming_filling(name, etype):
    c, contour = DOMAINS[name]()
    before = snapshot(c)
    mesh = triangulate_surface(contour, etype)
    check_planar(mesh, contour, c, before)
    types = mesh.element_types()
    assert types in (["TRI3"],) if etype == "TRI3" else types in (["QUA4"], ["QUA4", "TRI3"])


@pytest.mark.parametrize("name", ["circle", "plate_with_holes", "gear_with_holes", "grid_points_on_a_line"])
def test_interior_edges_are_locally_delaunay(name):
    # The flips that improve the smallest angle converge to the Delaunay
    # diagonal of every convex pair: the two angles facing an interior
    # edge add up to at most pi, up to the flips' own tolerance.
    c, contour = DOMAINS[name]()
    mesh = triangulate_surface(contour, "TRI3", size=0.4)
    tris = [ids for _, ids in cells_of(mesh)]
    apex = {}
    for t in tris:
        for k in range(3):
            apex[(t[k], t[(k + 1) % 3])] = t[(k + 2) % 3]
    worst = 0.0
    checked = 0
    for (a, b), o in apex.items():
        if (b, a) not in apex or a > b:
            continue
        q = apex[(b, a)]
        pa, pb, po, pq = positions(c, [a, b, o, q])
        ang = lambda at, x, y: math.acos(np.clip(np.dot(x - at, y - at) / (np.linalg.norm(x - at) * np.linalg.norm(y - at)), -1, 1))
        worst = max(worst, ang(po, pa, pb) + ang(pq, pa, pb) - math.pi)
        checked += 1
    assert checked > 100
    assert worst < 1e-3


def mean_boundary_edge(c, contour):
    segs = [[c.acquire(n.id).position()[:2] for n in cell] for s in range(len(contour)) for cell in contour[s]]
    return float(np.mean([math.dist(a, b) for a, b in segs]))


@pytest.mark.parametrize("name", ["square", "circle", "plate_with_holes", "gear_with_holes"])
def test_refinement_reaches_the_size_with_sound_angles(name):
    # Contours discretised evenly: the default size is their edge length,
    # refinement stops at it, and smoothing afterwards stretches a few
    # edges a little.
    c, contour = DOMAINS[name]()
    h = mean_boundary_edge(c, contour)
    mesh = triangulate_surface(contour, "TRI3")
    p = np.stack([positions(c, ids) for _, ids in cells_of(mesh)])
    longest = np.linalg.norm(p - np.roll(p, 1, axis=1), axis=2).max(1)
    assert np.quantile(longest, 0.95) <= 1.05 * h
    assert longest.max() <= 1.3 * h
    assert np.degrees(triangle_angles(p).min()) > 25


@pytest.mark.parametrize("h", [0.2, 0.13, 0.1])
def test_smoothing_keeps_the_smallest_angle_of_refinement(h):
    # The plate of the benchmark against Triangle, every loop at the size.
    # Smoothing that only refused to turn a triangle pushed points towards
    # the contour and left triangles of 23 degrees here (and under 20 on
    # others); refinement alone reaches 25-30.
    n = lambda length: max(3, round(length / h))
    c, contour = contour_of(
        polyline([(0, 0), (12, 0), (12, 6), (0, 6)], [n(12), n(6), n(12), n(6)]),
        circle(3, 3, 1.5, n(3 * math.pi), cw=True), circle(7.5, 3, 1.0, n(2 * math.pi), cw=True),
        circle(10.2, 1.8, 0.6, n(1.2 * math.pi), cw=True))
    mesh = triangulate_surface(contour, "TRI3", size=h)
    p = np.stack([positions(c, ids) for _, ids in cells_of(mesh)])
    assert np.degrees(triangle_angles(p).min()) > 27


# Spiky stars whose Delaunay triangulation misses many contour edges next
# to one another: a later corridor walks through triangles an earlier one
# re-made. With the links around a corridor left stale, recovery ran off
# the mesh or lost an edge on these.
SPIKY_STARS = [
    [(1.0, 0.0), (0.576, 0.169), (0.252, 0.162), (0.098, 0.113), (0.125, 0.273), (0.043, 0.297), (-0.142, 0.99),
     (-0.062, 0.136), (-0.655, 0.756), (-0.841, 0.541), (-0.576, 0.169), (-1.0, 0.0), (-0.288, -0.085),
     (-0.126, -0.081), (-0.655, -0.756), (-0.062, -0.136), (-0.085, -0.594), (0.142, -0.99), (0.249, -0.546),
     (0.196, -0.227), (0.126, -0.081), (0.144, -0.042)],
    [(0.6, 0.0), (0.287, 0.088), (0.496, 0.338), (0.623, 0.782), (0.11, 0.279), (0.045, 0.598), (-0.223, 0.975),
     (-0.5, 0.866), (-0.44, 0.408), (-0.135, 0.065), (-0.989, 0.149), (-0.989, -0.149), (-0.135, -0.065),
     (-0.22, -0.204), (-0.15, -0.26), (-0.223, -0.975), (0.011, -0.15), (0.365, -0.931), (0.623, -0.782),
     (0.124, -0.084), (0.143, -0.044)],
    [(0.15, 0.0), (0.144, 0.04), (0.256, 0.156), (0.41, 0.439), (0.138, 0.266), (0.031, 0.147), (-0.02, 0.299),
     (-0.1, 0.283), (-0.087, 0.123), (-0.776, 0.631), (-0.138, 0.06), (-0.991, 0.136), (-0.991, -0.136),
     (-0.917, -0.398), (-0.465, -0.379), (-0.087, -0.123), (-0.1, -0.283), (-0.068, -0.998), (0.031, -0.147),
     (0.46, -0.888), (0.102, -0.11), (0.256, -0.156), (0.144, -0.04)],
]


@pytest.mark.parametrize("pts", SPIKY_STARS)
@pytest.mark.parametrize("size", [10.0, None])
def test_adjacent_missing_edges_are_all_recovered(pts, size):
    c, contour = contour_of(pts)
    mesh = triangulate_surface(contour, "TRI3", size=size)
    check_planar(mesh, contour, c)


def test_finely_discretised_curve_with_inflections_is_meshed():
    # 16000 points on a seven-lobed curve: consecutive segments turn by
    # less than 1e-4 rad near the inflections. A tie-breaking perturbation
    # of 1e-7 of the diagonal flipped the local convexity there and the
    # mesh came back refused with cells turned inside out.
    n = 16000
    pts = []
    for k in range(n):
        t = 2 * math.pi * k / n
        r = 1 + 0.3 * math.sin(7 * t)
        pts.append((r * math.cos(t), r * math.sin(t)))
    c, contour = contour_of(pts)
    mesh = triangulate_surface(contour, "TRI3", size=1.0)
    assert mesh.element_types() == ["TRI3"]
    assert mesh.cell_count() >= n - 2


def test_square_of_four_nodes_gives_two_triangles_or_one_quadrangle():
    for etype, expected in [("TRI3", (["TRI3"], 2)), ("QUA4", (["QUA4"], 1))]:
        c, contour = contour_of([(0, 0), (1, 0), (1, 1), (0, 1)])
        n = c.capacity()
        mesh = triangulate_surface(contour, etype, size=2.0)
        assert (mesh.element_types(), mesh.cell_count()) == expected
        assert c.capacity() == n
        check_planar(mesh, contour, c)


def test_no_size_meshes_with_the_mean_boundary_edge():
    pts = polyline([(0, 0), (5, 0), (5, 3), (0, 3)], [10, 3, 5, 7])
    mean = 16.0 / 25
    c1, k1 = contour_of(pts)
    c2, k2 = contour_of(pts)
    a = triangulate_surface(k1, "TRI3")
    b = triangulate_surface(k2, "TRI3", size=mean)
    assert [ids for _, ids in cells_of(a)] == [ids for _, ids in cells_of(b)]
    assert c1.capacity() == c2.capacity() > len(pts)


def test_two_domains_share_one_sub_mesh():
    c, contour = DOMAINS["two_domains"]()
    mesh = triangulate_surface(contour, "TRI3")
    assert mesh.element_types() == ["TRI3"]
    xs = [positions(c, ids)[:, 0].mean() for _, ids in cells_of(mesh)]
    assert min(xs) < 6 and max(xs) > 10


def test_recombination_is_quad_dominant():
    c, contour = DOMAINS["plate_with_holes"]()
    mesh = triangulate_surface(contour, "QUA4", size=0.3)
    cells = cells_of(mesh)
    quads = [ids for t, ids in cells if t == "QUA4"]
    tris = [ids for t, ids in cells if t == "TRI3"]
    # Most triangles find a partner (greedy pairing on a Delaunay mesh
    # leaves somewhat over a tenth of them).
    assert 2 * len(quads) >= 0.8 * (2 * len(quads) + len(tris))
    check_planar(mesh, contour, c)
    # Every quadrangle is strictly convex (checked above) and not a sliver.
    worst = 180.0
    for ids in quads:
        p = positions(c, ids)
        for k in range(4):
            u, w = p[(k + 1) % 4] - p[k], p[k - 1] - p[k]
            worst = min(worst, math.degrees(math.acos(np.dot(u, w) / (np.linalg.norm(u) * np.linalg.norm(w)))))
    assert worst > 20


@pytest.mark.parametrize("name,size", [("gear_with_holes", 0.3), ("plate_with_holes", 0.15)])
def test_recombined_quadrangles_are_nearly_square(name, size):
    # Pairs of Delaunay triangles make quadrangles with corners anywhere in
    # 30-150 degrees (about 15 % outside 45-135 on a gear); smoothing the
    # recombined mesh squares them (gmsh's recombination: 0.02-1.35 %).
    # Matching square pairs first, fewest options first, leaves 11-13 % of
    # the triangles unpaired here (best quality first left 17-18 %).
    c, contour = DOMAINS[name]()
    mesh = triangulate_surface(contour, "QUA4", size=size)
    check_planar(mesh, contour, c)
    cells = cells_of(mesh)
    n_quads = sum(1 for t, _ in cells if t == "QUA4")
    n_tris = len(cells) - n_quads
    assert n_tris / (2 * n_quads + n_tris) < 0.14
    quads = np.stack([positions(c, ids) for t, ids in cells if t == "QUA4"])
    corners = []
    for k in range(4):
        u, w = quads[:, (k + 1) % 4] - quads[:, k], quads[:, k - 1] - quads[:, k]
        cos = (u * w).sum(1) / (np.linalg.norm(u, axis=1) * np.linalg.norm(w, axis=1))
        corners.append(np.degrees(np.arccos(np.clip(cos, -1, 1))))
    corners = np.stack(corners, 1)
    assert corners.min() >= 30 - 1e-9 and corners.max() <= 150 + 1e-9
    outside = ((corners < 45) | (corners > 135)).any(axis=1)
    assert outside.mean() < 0.03


def test_planar_contour_in_3d_keeps_its_plane():
    c, contour = contour_of(square(6), dim=3, z=1.0)
    first = c.capacity()
    mesh = triangulate_surface(contour, "TRI3")
    assert c.capacity() > first
    assert all(c.acquire(i).position()[2] == pytest.approx(1.0, abs=1e-12) for i in range(first, c.capacity()))
    check_planar(mesh, contour, c)


def test_method_twin_gives_the_same_cells():
    c1, k1 = contour_of(circle(0, 0, 3, 24))
    c2, k2 = contour_of(circle(0, 0, 3, 24))
    a = triangulate_surface(k1, "QUA4")
    b = k2.triangulate_surface("QUA4")
    assert [ids for _, ids in cells_of(a)] == [ids for _, ids in cells_of(b)]


@pytest.mark.parametrize("name", ["gear_with_holes", "grid_points_on_a_line"])
def test_runs_are_identical(name):
    results = []
    for _ in range(2):
        c, contour = DOMAINS[name]()
        mesh = triangulate_surface(contour, "QUA4", size=0.3)
        results.append([(t, [c.acquire(i).position() for i in ids]) for t, ids in cells_of(mesh)])
    assert results[0] == results[1]


# ---- refusals ---------------------------------------------------------------

@pytest.mark.parametrize("kwargs,message", [
    (dict(element_type="QUA8"), "triangulate_surface: element_type must be TRI3 or QUA4, got QUA8"),
    (dict(element_type="TRI6"), "triangulate_surface: element_type must be TRI3 or QUA4, got TRI6"),
    (dict(element_type="TRI3", size=0.0), "triangulate_surface: size must be > 0, got 0"),
    (dict(element_type="TRI3", size=-1.5), "triangulate_surface: size must be > 0, got -1.5"),
    (dict(element_type="QUA4", size=float("nan")), "triangulate_surface: size must be > 0, got NaN"),
])
def test_refusals_name_the_problem_and_add_no_node(kwargs, message):
    c, contour = contour_of(square(4))
    n = c.capacity()
    with pytest.raises(RuntimeError) as e:
        triangulate_surface(contour, **kwargs)
    assert str(e.value) == message
    assert c.capacity() == n


@pytest.mark.parametrize("kwargs", [dict(element_type="QUA8"), dict(element_type="TRI3", size=0.0)])
def test_arguments_are_checked_before_the_contour(kwargs):
    c = Coords(2)
    bad = Mesh(c, "TRI3")
    with pytest.raises(RuntimeError, match="^triangulate_surface: (element_type|size) must"):
        triangulate_surface(bad, **kwargs)


def test_contour_errors_come_from_the_parser():
    c = Coords(2)
    bad = Mesh(c, "TRI3")
    with pytest.raises(RuntimeError, match="^triangulate_surface: "):
        triangulate_surface(bad, "TRI3")


CROSSES = "the contour crosses itself near"


def test_failure_in_a_later_domain_leaves_no_node():
    # The second domain's boundary touches itself at one point (a bow tie
    # of two triangles sharing a corner, traversed as one loop): it cannot
    # be filled, and the first domain's nodes must not be kept either.
    c, contour = contour_of(square(6), [(10, 0), (12, 0), (11, 1), (12, 2), (10, 2), (11, 1)])
    n = c.capacity()
    with pytest.raises(RuntimeError, match=rf"^triangulate_surface: {CROSSES} \(12\.000000, 0\.000000\)"):
        triangulate_surface(contour, "TRI3")
    assert c.capacity() == n


@pytest.mark.parametrize("loops,near", [
    # A square whose last side cuts back across its first: positive area,
    # so orientation alone does not reveal it.
    ([[(0, 0), (4, 0), (4, 4), (1, 4), (3, -1)]], (0, 0)),
    # A figure of eight: two lobes of opposite turn.
    ([[(0, 0), (2, 2), (2, 0), (0, 2), (-1, 1)]], (0, 0)),
    # A loop that runs back along its own side.
    ([[(0, 0), (4, 0), (4, 4), (0, 4), (0, 2), (0, 6)]], (4, 4)),
    # A hole touching the outer boundary at one of its corners.
    ([square(4), [(2, 0), (1, 1), (3, 1)]], (1, 0)),
    # Two outer loops that overlap.
    ([square(4), [(p[0] + 3, p[1] + 3) for p in square(4)]], (4, 2)),
])
def test_self_crossing_contour_is_refused_with_a_clear_message(loops, near):
    c, contour = contour_of(*loops)
    n = c.capacity()
    for etype in ("TRI3", "QUA4"):
        with pytest.raises(RuntimeError) as e:
            triangulate_surface(contour, etype)
        assert str(e.value).startswith(f"triangulate_surface: {CROSSES} ({near[0]:.6f}, {near[1]:.6f}) "), str(e.value)
    assert c.capacity() == n


def test_loops_that_only_come_close_are_meshed():
    # A hole a millionth of the size away from a corner of the boundary,
    # and consecutive sides meeting at sharp and straight corners: all
    # simple.
    hole = [(1e-6, 1e-6), (1.0, 2.0), (2.0, 1.0)]
    c, contour = contour_of(square(4), hole)
    before = snapshot(c)
    mesh = triangulate_surface(contour, "TRI3", size=1.0)
    check_planar(mesh, contour, c, before)


@pytest.mark.parametrize("offset", [(0.0, 0.0), (1e9, 1e9), (-3e8, 7e9)])
@pytest.mark.parametrize("side", [1.0, 1e-3])
def test_a_small_loop_far_from_the_origin_is_meshed(offset, side):
    # The area of a loop is judged against its own extent: far from the
    # origin its shoelace terms are huge, its area is not zero.
    ox, oy = offset
    c, contour = contour_of([(ox + side * x, oy + side * y) for x, y in square(4, 1.0)])
    mesh = triangulate_surface(contour, "TRI3", size=0.5 * side)

    def turn(p):
        return (p[1, 0] - p[0, 0]) * (p[2, 1] - p[0, 1]) - (p[1, 1] - p[0, 1]) * (p[2, 0] - p[0, 0])

    area = 0.0
    for _, ids in cells_of(mesh):
        t = turn((positions(c, ids) - offset) / side)
        assert t > 0
        area += 0.5 * t
    # Against the contour as stored (its corners rounded far out), fanned
    # from its first node.
    ring = (positions(c, range(16)) - offset) / side
    expected = sum(0.5 * turn(ring[[0, k, k + 1]]) for k in range(1, 15))
    assert 0.9 < expected < 1.1
    assert area == pytest.approx(expected, rel=1e-9)


@pytest.mark.parametrize("loop,offset", [
    ([(0, 0), (1, 1), (2, 2)], 0.0),
    ([(0, 0), (1, 1), (2, 2)], 1e9),
    ([(0, 0), (3, 0), (1, 0), (2, 0)], 0.0),
    ([(0, 0), (3, 0), (1, 0), (2, 0)], 1e9),
    ([(0, 0), (0.1, 0.3), (0.2, 0.6), (0.3, 0.9)], 0.0),  # collinear up to the rounding of its points
])
def test_a_loop_without_area_is_refused_wherever_it_lies(loop, offset):
    c, contour = contour_of([(x + offset, y + offset) for x, y in loop])
    with pytest.raises(RuntimeError, match="^triangulate_surface: a boundary loop has zero area$"):
        triangulate_surface(contour, "TRI3")


def test_ctrl_c_raises_keyboard_interrupt_and_adds_no_node():
    c, contour = contour_of(circle(0, 0, 50, 600))
    n = c.capacity()
    # The run takes well over a second; the alarm goes off inside it.
    with interrupted_after(0.05) as e:
        triangulate_surface(contour, "QUA4", size=0.1)
    assert str(e.value) == "computation interrupted"
    assert c.capacity() == n


SCRIPT = """
import sys
sys.path.insert(0, {here!r})
from planar_checks import digest
from test_pave_surface import contour_of, circle
from _rororide import triangulate_surface
c, contour = contour_of(circle(0, 0, 12, 96), circle(3, 2, 2, 30, cw=True))
print(digest(triangulate_surface(contour, "QUA4", size=0.4)))
"""


@pytest.mark.skipif(shutil.which("taskset") is None or len(os.sched_getaffinity(0)) < 2,
                    reason="needs taskset and at least two cores")
@THREADS_IN_CHILDREN
def test_result_does_not_depend_on_the_number_of_threads():
    # Smoothing and the scoring of quadrangles run in parallel above 512
    # items; one core gives the pool one thread.
    one, many = outputs_with_one_and_all_threads(SCRIPT.format(here=os.path.dirname(os.path.abspath(__file__))))
    assert int(one.split()[0]) > 1000
    assert one == many
