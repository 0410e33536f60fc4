"""all_quad on domains whose loops are all even: the triangles the front
leaves are paired away along paths of quadrangles and the quadrangles wider
than 170° mended, instead of the call being refused. On discs of 20-80
segments with one round hole of 8-24 (every loop even) pave_surface with
all_quad refused 147 of 336 ("could close only with N triangles", "N
quadrangles keep a corner wider than 170°") where the plain call meshed
335; discs with three holes, plates with two to four holes and notched
plates with a hole were refused 9-24 % of the time (holes the rows never
reached, loops closed by fans of long cells, triangles left at corners).
Every mesh is checked independently (planar_checks) and its corners
measured with numpy; at least 95 % of the inputs the plain call meshes
must come back all quadrangles, and a refusal must name its count."""
import json
import math
import os
import random
import re

import numpy as np
import pytest

import _rororide as r
from even_loop_contours import polygon, slot_plate, star_round_holes
from planar_checks import check_planar, widest_quad_corner
from test_contour_loops import contour
from test_pave_surface import snapshot

# Whole families of meshes: run once, in the plain run (the spilling run
# checks the allocator on the smaller mesher tests).
pytestmark = pytest.mark.plain_only


def ring(cx, cy, rad, n, clockwise=False, scale=(1.0, 1.0), phase=0.0):
    pts = [(cx + scale[0] * rad * math.cos(phase + 2 * math.pi * k / n),
            cy + scale[1] * rad * math.sin(phase + 2 * math.pi * k / n)) for k in range(n)]
    return pts[::-1] if clockwise else pts


def discs_with_a_hole():
    """Every fourth input of the report's family."""
    out = [[ring(0, 0, 5.0, n), ring(cx, cy, 2.0, h, clockwise=True)]
           for n in range(20, 81, 4) for h in (8, 10, 12, 14, 16, 20, 24)
           for cx, cy in ((0, 0), (0.7, -0.4), (1.5, 1.0))]
    return out[::4]


def ellipses_with_two_holes():
    """An ellipse of 24-78 segments with two holes of 8-20."""
    return [[ring(0, 0, 6.0, n, scale=(1.0, 3.5 / 6.0)), ring(-2.5, 0, 1.0, a, clockwise=True),
             ring(2.5, 0.3, 0.9, b, clockwise=True)]
            for n in (24, 36, 50, 62, 78) for a in (8, 12, 16, 20) for b in (10, 14)]


def discs_with_three_holes():
    """A disc of 20-80 segments with three round holes of radius 1 and 8-20
    segments at 120° on a circle of radius 2.6-2.8, turned and shifted;
    every third input."""
    out = []
    for n in (20, 32, 44, 56, 68, 80):
        for sizes in ((8, 8, 8), (10, 12, 14), (16, 16, 16), (20, 14, 8)):
            for turn, (ox, oy), rc in ((0.0, (0, 0), 2.8), (0.4, (0.3, -0.2), 2.8), (1.0, (0, 0.3), 2.6)):
                centres = [(ox + rc * math.cos(turn + 2 * math.pi * k / 3), oy + rc * math.sin(turn + 2 * math.pi * k / 3))
                           for k in range(3)]
                out.append([ring(0, 0, 5.0, n)] + [ring(x, y, 1.0, h, clockwise=True)
                                                   for (x, y), h in zip(centres, sizes)])
    return out[::3]


def plates_with_holes():
    """A 10 x 6 plate of 32-104 segments with two to four round holes
    (radius 0.8 or 1.1, 8-22 segments; the four-hole plates leave gaps of
    0.2 between holes); every third input from the second (both radii)."""
    centres = {2: [(3, 3), (7, 3)], 3: [(2.5, 3), (5, 3.2), (7.5, 2.8)],
               4: [(2.7, 1.8), (7.3, 1.8), (2.7, 4.2), (7.3, 4.2)]}
    out = [[polygon([(0, 0), (10, 0), (10, 6), (0, 6)], (nx, ny, nx, ny))]
           + [ring(x, y, rad, h + 2 * (i % 2), clockwise=True) for i, (x, y) in enumerate(centres[holes])]
           for nx, ny in ((10, 6), (14, 8), (20, 12), (26, 16), (32, 20))
           for holes in (2, 3, 4) for h in (8, 12, 16, 20) for rad in (0.8, 1.1)]
    return out[1::3]


def notched_plates_with_a_hole():
    """An L-shaped plate and a plate with a slot cut in from one side, each
    with one round hole of 8-20 segments; every second input."""
    out = []
    for s in (1, 2, 3):
        ell = polygon([(0, 0), (8, 0), (8, 3), (3, 3), (3, 8), (0, 8)], (4 * s, 2 * s, 3 * s, 3 * s, 2 * s, 4 * s))
        out += [[ell, ring(x, y, rad, h, clockwise=True)]
                for h in (8, 12, 16, 20) for x, y, rad in ((1.5, 1.5, 0.7), (1.5, 5.5, 0.8), (5.5, 1.5, 0.9))]
    for s in (1, 2, 3):
        slot = polygon([(0, 0), (10, 0), (10, 6), (5.5, 6), (5.5, 3), (4.5, 3), (4.5, 6), (0, 6)],
                       (5 * s, 3 * s, 2 * s + 1, 2 * s, s, 2 * s, 2 * s + 1, 3 * s))
        out += [[slot, ring(x, y, rad, h, clockwise=True)]
                for h in (8, 12, 16, 20) for x, y, rad in ((2.2, 3, 1.0), (7.8, 2.5, 1.2), (5, 1.5, 0.6))]
    return out[::2]


def thin_annuli():
    """Rings of radius ratio 0.93 (32/32, 48/24 and 64/32 segments), the
    hole turned at random: refused with "N quadrangles keep a corner wider
    than 170°" although one row of quadrangles fits (89.8 % all quadrangles
    over all three meshers)."""
    rng = random.Random(18)
    return [[ring(0, 0, 1.0, n), ring(0, 0, 0.93, h, clockwise=True, phase=rng.uniform(0, 2 * math.pi))]
            for n, h in ((32, 32), (48, 24), (64, 32)) for _ in range(4)]


def slot_plates():
    """Plates of 8-10 x 2-3.2 with one to three stadium slots at random
    angles (every loop even); 93.8-95.8 % were all quadrangles."""
    rng = random.Random(63)
    return [slot_plate(rng) for _ in range(40)]


def stars_with_round_holes():
    """Stars of 2p = 8-24 vertices (inner radius 0.45-0.8) with one round
    hole of 6-20 segments or two of 6-16 ("the front could close only
    with 2 triangles" down to an 18-vertex star with a 10-gon hole)."""
    rng = random.Random(160)
    return [star_round_holes(rng) for _ in range(16)]


@pytest.mark.parametrize("family", [discs_with_a_hole, ellipses_with_two_holes, discs_with_three_holes,
                                    plates_with_holes, notched_plates_with_a_hole, thin_annuli, slot_plates,
                                    stars_with_round_holes])
@pytest.mark.parametrize("mesher", ["pave_surface", "grid_surface", "grid_surface2"])
def test_even_loops_are_meshed_with_quadrangles_only(family, mesher):
    meshed = plain_meshed = 0
    for loops in family():
        assert all(len(loop) % 2 == 0 for loop in loops)
        c, m = contour(*loops)
        before = snapshot(c)
        try:
            mesh = getattr(r, mesher)(m, "QUA4", all_quad=True)
        except RuntimeError as e:
            assert snapshot(c) == before
            text = str(e)
            if "all_quad was asked for" in text:
                assert re.search(r"\d+ (triangles|quadrangles)", text), text
            c2, m2 = contour(*loops)
            try:
                getattr(r, mesher)(m2, "QUA4")
                plain_meshed += 1
            except RuntimeError:
                pass
            continue
        assert [s.element_type for s in mesh] == ["QUA4"]
        check_planar(mesh, m, c, before)
        assert widest_quad_corner(mesh) <= 170.0
        meshed += 1
        plain_meshed += 1
    assert meshed >= 0.95 * plain_meshed, (meshed, plain_meshed)


@pytest.mark.parametrize("outer, hole, cells, new_nodes", [(32, 32, 32, 0), (48, 24, 72, 36), (64, 32, 96, 48)])
@pytest.mark.parametrize("mesher", ["pave_surface", "grid_surface", "grid_surface2"])
def test_a_thin_ring_is_one_row_of_quadrangles(mesher, outer, hole, cells, new_nodes):
    """A ring of ratio 0.93, narrower than its segments: with equal counts
    one row of quadrangles joins each outline node to a hole node, with
    2:1 counts a transition row of six quadrangles and three new nodes per
    two hole segments; with and without all_quad."""
    for all_quad in (False, True):
        c, m = contour(ring(0, 0, 1.0, outer), ring(0, 0, 0.93, hole, clockwise=True, phase=0.3))
        before = snapshot(c)
        mesh = getattr(r, mesher)(m, "QUA4", all_quad=all_quad)
        check_planar(mesh, m, c, before)
        assert [s.element_type for s in mesh] == ["QUA4"]
        assert mesh.cell_count() == cells
        assert c.capacity() - len(before) == new_nodes
        assert widest_quad_corner(mesh) <= 170.0


REPORTED = os.path.join(os.path.dirname(__file__), "..", "data", "meshers", "even_loops_all_quad.json")


# The report's even-loop contours that all_quad refused ("46 quadrangles
# keep a corner wider than 170°", "the front could close only with 2
# triangles"). slot_plate#63 is left out: see the tests after this one.
@pytest.mark.parametrize("name", ["annulus#18", "annulus#20", "annulus#32", "slot_plate#85", "slot_plate#88",
                                  "star_holes#160", "star_holes#169"])
@pytest.mark.parametrize("mesher", ["pave_surface", "grid_surface", "grid_surface2"])
def test_reported_even_loops_are_meshed_with_quadrangles_only(mesher, name):
    with open(REPORTED) as f:
        loops = [[tuple(p) for p in loop] for loop in json.load(f)[name]]
    c, m = contour(*loops)
    before = snapshot(c)
    mesh = getattr(r, mesher)(m, "QUA4", all_quad=True)
    check_planar(mesh, m, c, before)
    assert [s.element_type for s in mesh] == ["QUA4"]
    assert widest_quad_corner(mesh) <= 170.0


def slot_plate_63(lower=0.0):
    """slot_plate#63 with its third slot moved down by `lower`. As reported,
    that slot's top node (7.1889, 2.8758) lies 0.0099 below the outer
    segment from x = 6.7097 to 7.6682 at y = 2.8857."""
    with open(REPORTED) as f:
        loops = [[tuple(p) for p in loop] for loop in json.load(f)["slot_plate#63"]]
    loops[3] = [(x, y - lower) for x, y in loops[3]]
    return loops


# The corner triangle over that outer segment has for its only interior
# sides two triangles it cannot merge with (their unions are not convex):
# taken first, it found no path and was stuck, and so was the triangle its
# path would have reached ("could close only with 2 triangles"). Its
# neighbours once paired away are quadrangles a path can cross. Lowered by
# 0.04-0.1 (the angle the segment subtends at the node 168-154°) all three
# meshers refused before (pave_surface and grid_surface2 at every lowering).
@pytest.mark.parametrize("lower", [0.04, 0.06, 0.1])
@pytest.mark.parametrize("mesher", ["pave_surface", "grid_surface", "grid_surface2"])
def test_a_slot_close_under_a_long_contour_segment_is_meshed_with_quadrangles_only(mesher, lower):
    c, m = contour(*slot_plate_63(lower))
    before = snapshot(c)
    mesh = getattr(r, mesher)(m, "QUA4", all_quad=True)
    check_planar(mesh, m, c, before)
    assert [s.element_type for s in mesh] == ["QUA4"]
    assert widest_quad_corner(mesh) <= 170.0


# As reported, the segment subtends 177.6° at the slot's node (measured
# here with numpy): a cell over that segment with that node for a corner
# has a corner of at least 177.6° there, so quadrangles within 170° need
# nodes in a strip 0.0099 thick. A refusal must name that corner, not
# leftover triangles.
@pytest.mark.parametrize("mesher", ["pave_surface", "grid_surface", "grid_surface2"])
def test_a_slot_almost_touching_a_long_contour_segment_is_refused_at_its_node(mesher):
    loops = slot_plate_63()
    a, b, x = np.array(loops[0][22]), np.array(loops[0][21]), np.array(loops[3][7])
    u, v = a - x, b - x
    assert np.degrees(np.arccos(u @ v / np.linalg.norm(u) / np.linalg.norm(v))) > 177.0
    c, m = contour(*loops)
    try:
        mesh = getattr(r, mesher)(m, "QUA4", all_quad=True)
    except RuntimeError as e:
        assert str(e).startswith(f"{mesher}: all_quad was asked for, but 1 quadrangles keep a corner wider than 170°")
        near = re.search(r"near \(([-\d.]+), ([-\d.]+)\)", str(e))
        assert np.allclose([float(near[1]), float(near[2])], x, atol=1e-4)
    else:
        assert [s.element_type for s in mesh] == ["QUA4"]
        assert widest_quad_corner(mesh) <= 170.0


# Rings whose counts are neither equal nor 2:1, or whose transitions are
# wider than 170° as laid (thin rings off centre): meshed with triangles
# without all_quad (and the thinnest refused with it: "N quadrangles keep a
# corner wider than 170°"), although one row of quadrangles fits, joined by
# (N - n)/2 transitions of four fine segments to two coarse. At the last
# phase the thin 24/36 ring's best alignment cannot be smoothed within 170°
# (refused by grid_surface and grid_surface2 with all_quad); another one
# can, and its finish re-paves some cells (no longer one row).
@pytest.mark.parametrize("outer, hole, ratio, offset, phase, one_row", [
    (36, 24, 0.85, 0.02, 0.3, True), (40, 28, 0.9, 0.0, 0.3, True), (24, 36, 0.9, 0.0, 0.3, True),
    (30, 40, 0.93, 0.01, 0.3, True), (24, 36, 0.9518, 0.0137, 0.0, True), (8, 16, 0.739, 0.069, 0.3, True),
    (24, 36, 0.9518, 0.0137, 0.3, False)])
@pytest.mark.parametrize("mesher", ["pave_surface", "grid_surface", "grid_surface2"])
def test_rings_of_any_even_counts_within_two_to_one_are_rings_of_quadrangles(mesher, outer, hole, ratio, offset,
                                                                              phase, one_row):
    for all_quad in (False, True):
        c, m = contour(ring(0, 0, 1.0, outer), ring(offset, 0, ratio, hole, clockwise=True, phase=phase))
        before = snapshot(c)
        mesh = getattr(r, mesher)(m, "QUA4", all_quad=all_quad)
        check_planar(mesh, m, c, before)
        assert [s.element_type for s in mesh] == ["QUA4"]
        assert widest_quad_corner(mesh) <= 170.0
        if one_row:
            # A quadrangle per fine segment and two more per transition,
            # each with three new nodes.
            fine, coarse = max(outer, hole), min(outer, hole)
            assert mesh.cell_count() == fine + (fine - coarse)
            assert c.capacity() - len(before) == 3 * (fine - coarse) // 2


def cut_polygon(corners, counts):
    """The polygon through the corners, side i cut into counts[i] equal
    segments, its points as the report wrote them (a + (b - a)·j / n: the
    meshes hang on the last bit of a point)."""
    loop = []
    for i, (a, b) in enumerate(zip(corners, corners[1:] + corners[:1])):
        loop += [(a[0] + (b[0] - a[0]) * j / counts[i], a[1] + (b[1] - a[1]) * j / counts[i])
                 for j in range(counts[i])]
    return loop


def fine_side_polygon(seed, k, fine):
    """A convex k-gon with corners near the unit circle, its first side cut
    into `fine` segments and the others into 3-5 (the second made even
    where the total is odd). The loop closure's triangulation laid the fans
    of long loop edges beside the fine side, whose triangles (corners near
    172°) paired into quadrangles wider than 170°: all_quad refused."""
    rng = np.random.default_rng(seed)
    rng.uniform(0, 2 * np.pi, k)  # drawn and discarded, as the report's generator does
    ang = np.linspace(0, 2 * np.pi, k, endpoint=False) + rng.uniform(-0.5, 0.5, k) * (np.pi / k)
    corners = [(math.cos(a), math.sin(a)) for a in ang]
    counts = [fine] + [int(rng.integers(3, 6)) for _ in range(k - 1)]
    if sum(counts) % 2:
        counts[1] += 1
    return cut_polygon(corners, counts)


def report_quadrilateral():
    """The reported quadrilateral: one side in 300 segments, the next in 4,
    the two others in 3."""
    rng = np.random.default_rng(133)
    rng.uniform(0, 2 * np.pi, 4)
    ang = np.linspace(0, 2 * np.pi, 4, endpoint=False) + rng.uniform(-0.5, 0.5, 4) * (np.pi / 4)
    return cut_polygon([(math.cos(a), math.sin(a)) for a in ang], (300, 4, 3, 3))


@pytest.mark.parametrize("loop", [report_quadrilateral, lambda: fine_side_polygon(130, 3, 300),
                                  lambda: fine_side_polygon(131, 3, 300), lambda: fine_side_polygon(133, 3, 300)],
                         ids=["quadrilateral_300_4_3_3", "triangle_130", "triangle_131", "triangle_133"])
@pytest.mark.parametrize("mesher", ["pave_surface", "grid_surface", "grid_surface2"])
def test_a_polygon_with_one_finely_divided_side_is_paved_with_quadrangles_only(mesher, loop):
    pts = loop()
    _, m = contour(pts)
    mesh = getattr(r, mesher)(m, "QUA4", size=0.1, all_quad=True)
    d = r.to_arrays({"m": mesh})
    x = np.asarray(d["node_coords"], dtype=float).reshape(-1, 2)
    row = {int(t): i for i, t in enumerate(np.asarray(d["node_tags"]))}
    assert [b[0] for b in d["blocks"]] == ["QUA4"]
    cells = np.vectorize(row.get)(np.asarray(d["blocks"][0][1]).reshape(-1, 4))
    p = x[cells]
    u = np.roll(p, -1, axis=1) - p
    v = np.roll(p, 1, axis=1) - p
    cross = u[..., 0] * v[..., 1] - u[..., 1] * v[..., 0]
    # Every corner turns the same way (counter-clockwise), and no corner is
    # wider than 170°: sin(corner) = cross / (|u| |v|) > 0.
    sine = cross / (np.linalg.norm(u, axis=2) * np.linalg.norm(v, axis=2))
    assert sine.min() > 0
    assert widest_quad_corner(mesh) <= 170.0
    # The cells cover the polygon: their shoelace areas sum to its own.
    area = 0.5 * (p[..., 0] * np.roll(p[..., 1], -1, axis=1) - np.roll(p[..., 0], -1, axis=1) * p[..., 1]).sum()
    q = np.asarray(pts)
    polygon_area = 0.5 * (q[:, 0] * np.roll(q[:, 1], -1) - np.roll(q[:, 0], -1) * q[:, 1]).sum()
    assert area == pytest.approx(polygon_area, rel=1e-10)
