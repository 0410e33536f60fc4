"""The planar meshers against the size asked and against one another.

A size ten times finer than the segments of a triangle, a square or a
hexagon was ignored without a word: pave_surface and grid_surface2
returned one or two cells, and triangulate_surface as many on the
triangle and the square (no circumcentre could go in, each lying in a
contour edge's diametral circle), where grid_surface filled them at the
size. Each mesher now fills them with interior nodes, or says on the
standard error that its cells stop short of the size. And where the
pavers' front ends in a worse mesh than the triangulation's own
quad-dominant one, they return that one. Meshes are checked independently
(planar_checks); sizes and shapes are measured with numpy."""
import itertools
import math
import random

import numpy as np
import pytest

import _rororide as r
from even_loop_contours import star_round_holes
from planar_checks import check_planar
from test_contour_loops import contour
from test_pave_surface import snapshot

# Tables of whole meshes against each other, once, in the plain run: the
# four planar meshers run in the spilling run through their own test
# modules, on the same paths (the size check, the fallback, the re-fill).
pytestmark = pytest.mark.plain_only

MESHERS = [("triangulate_surface", "TRI3"), ("pave_surface", "QUA4"), ("grid_surface", "QUA4"),
           ("grid_surface2", "QUA4")]


def polygon(k, per_side):
    """A regular k-gon inscribed in the unit circle, each side cut into
    per_side equal segments."""
    pts = []
    for i in range(k):
        a = np.array([math.cos(2 * math.pi * i / k), math.sin(2 * math.pi * i / k)])
        b = np.array([math.cos(2 * math.pi * (i + 1) / k), math.sin(2 * math.pi * (i + 1) / k)])
        pts += [tuple(a + (b - a) * j / per_side) for j in range(per_side)]
    return pts


def area(pts):
    x, y = np.array(pts).T
    return 0.5 * abs(float(np.dot(x, np.roll(y, -1)) - np.dot(np.roll(x, -1), y)))


def mean_size(mesh, a):
    """The edge of the square of the cells' mean area, a triangle counting
    as half a cell (two triangles pair into a quadrangle): the triangles of
    a contour's own nodes and the quadrangles paired from them have one
    mean size."""
    quads = sum(len(s) for s in mesh if s.element_type.startswith("QUA"))
    tris = sum(len(s) for s in mesh if s.element_type.startswith("TRI"))
    return math.sqrt(a / (quads + 0.5 * tris))


def run(mesher, element_type, pts, size, capfd):
    c, m = contour(pts)
    before = snapshot(c)
    capfd.readouterr()
    mesh = getattr(r, mesher)(m, element_type, size=size)
    told = capfd.readouterr().err
    check_planar(mesh, m, c, before)
    return mesh, told


@pytest.mark.parametrize("mesher, element_type", MESHERS)
@pytest.mark.parametrize("k, per_side", [(3, 1), (4, 1), (6, 1), (4, 2)])
def test_fine_size_on_a_coarse_polygon_is_reached_or_told(k, per_side, mesher, element_type, capfd):
    pts = polygon(k, per_side)
    size = math.dist(pts[0], pts[1]) / 10
    a = area(pts)
    mesh, told = run(mesher, element_type, pts, size, capfd)
    reached = mean_size(mesh, a)
    # Short of the size means a mean cell over twice it; then, and only
    # then, the call says so, naming the size asked and the cells it has.
    if reached > 2 * size:
        assert f"stop short of size {size!r}" in told and f"the {mesh.cell_count()} cell(s)" in told, told
    else:
        assert "stop short" not in told, told
    # These polygons leave room: every mesher reaches the size on them.
    assert reached <= 2 * size, (reached, size, mesh.cell_count())


@pytest.mark.parametrize("mesher, element_type", MESHERS)
def test_a_sliver_too_thin_for_the_size_is_told(mesher, element_type, capfd):
    # A 10 by 0.1 rectangle of four segments at size 0.05: no interior
    # node fits between its long sides without laying a flat cell on them,
    # so the cells stay as long as the rectangle, and the call says so.
    pts = [(0.0, 0.0), (10.0, 0.0), (10.0, 0.1), (0.0, 0.1)]
    mesh, told = run(mesher, element_type, pts, 0.05, capfd)
    assert mean_size(mesh, 1.0) > 2 * 0.05
    assert "stop short of size 0.05" in told, told
    assert "up to 10 long" in told, told
    assert f"the {mesh.cell_count()} cell(s)" in told, told


def corner_sines(mesh, c, plane=None):
    """Per cell, the sine of its sharpest or widest corner; in 3-D, in the
    frame of `plane` (two orthonormal vectors it is laid on)."""
    d = r.to_arrays({"mesh": mesh}, first_tag=0)
    dim = max(d["dim"], 2)
    xyz = np.asarray(d["node_coords"], dtype=float).reshape(-1, dim)
    xy = xyz[:, :2] if plane is None else xyz @ np.asarray(plane, dtype=float).T
    out = []
    for t, conn, tags, _ in d["blocks"]:
        x = xy[np.asarray(conn, dtype=np.int64).reshape(len(tags), -1)[:, :4 if t.startswith("QUA") else 3]]
        u = np.roll(x, 1, axis=1) - x
        v = np.roll(x, -1, axis=1) - x
        sin = np.abs(u[..., 0] * v[..., 1] - u[..., 1] * v[..., 0]) / (
            np.linalg.norm(u, axis=2) * np.linalg.norm(v, axis=2))
        out.append(sin.min(axis=1))
    return np.concatenate(out + [np.zeros(0)])


def mean_corner_sine(mesh, c):
    """The mean over the cells of the sine of each one's sharpest or
    widest corner."""
    return float(np.mean(corner_sines(mesh, c)))


def ring(outer, hole, rho, b):
    """An elliptic ring: outline of `outer` segments (semi-axes 1, b), hole
    of `hole` segments scaled by rho and turned a little."""
    o = [(math.cos(2 * math.pi * i / outer), b * math.sin(2 * math.pi * i / outer)) for i in range(outer)]
    h = [(rho * b * math.cos(0.3 - 2 * math.pi * i / hole), rho * b * b * math.sin(0.3 - 2 * math.pi * i / hole))
         for i in range(hole)]
    return o, h


def spiky_star(spikes, hole_segments):
    """A star of spikes far narrower than the contour's mean spacing (base
    0.036, length 0.32) round a round hole of radius 0.3."""
    o = []
    for k in range(spikes):
        a = 2 * math.pi * k / spikes
        o.append((0.68 * math.cos(a), 0.68 * math.sin(a)))
        o.append((math.cos(a + math.pi / spikes), math.sin(a + math.pi / spikes)))
    h = [(0.3 * math.cos(-2 * math.pi * i / hole_segments), 0.3 * math.sin(-2 * math.pi * i / hole_segments))
         for i in range(hole_segments)]
    return o, h


def star_round_hole(spikes, inner, hole_segments, hole_radius):
    """A star of `spikes` spikes (tips at radius 1, notches at `inner`) round
    a round hole."""
    o = [((1.0 if k % 2 == 0 else inner) * math.cos(math.pi * k / spikes),
          (1.0 if k % 2 == 0 else inner) * math.sin(math.pi * k / spikes)) for k in range(2 * spikes)]
    h = [(hole_radius * math.cos(-2 * math.pi * i / hole_segments), hole_radius * math.sin(-2 * math.pi * i / hole_segments))
         for i in range(hole_segments)]
    return o, h


def paved_and_triangulated(loops, mesher, **kw):
    """The paver's mesh of the loops (checked: valid, contour kept) with its
    Coords, and triangulate_surface's QUA4 mesh of a fresh copy with its."""
    c0, m0 = contour(*loops)
    reference = r.triangulate_surface(m0, "QUA4", **kw)
    c, m = contour(*loops)
    before = snapshot(c)
    mesh = getattr(r, mesher)(m, "QUA4", **kw)
    check_planar(mesh, m, c, before)
    return mesh, c, reference, c0


# Thin rings the fronts close at once by loop closure's splits: before,
# mean corner sines 0.331 and 0.635 against the triangulation's 0.466 and
# 0.744, with as many triangles or more. A star of 120 spikes narrower
# than the size, whittled a notch at a time: pave_surface kept a paving of
# 58 % triangles with a mean of 0.471 and 194 cells under a sine of 0.3
# against the triangulation's 60 %, 0.586 and 120. Stars of 88 and 55
# spikes whose pavings the smoothing sheared along the spikes were kept
# for their share of quadrangles (36 % and 19 % triangles against the
# triangulation's 55 % and 60 %) with every cell or four in five poorly
# shaped: mean sines 0.109 and 0.344 against 0.624 and 0.613.
@pytest.mark.parametrize("mesher", ["pave_surface", "grid_surface", "grid_surface2"])
@pytest.mark.parametrize("loops", [ring(24, 10, 0.9, 1.0), ring(12, 10, 0.6, 0.7), spiky_star(120, 120),
                                   star_round_hole(88, 0.32998746025575154, 193, 0.1514019330209936),
                                   star_round_hole(55, 0.5414157215940846, 84, 0.23720275031675536)],
                         ids=["24_10", "12_10", "star_120", "star_88", "star_55"])
def test_pavers_do_no_worse_than_the_triangulation(loops, mesher):
    mesh, c, reference, c0 = paved_and_triangulated(loops, mesher)
    assert mean_corner_sine(mesh, c) >= mean_corner_sine(reference, c0) - 1e-12


def poor_cells(mesh, c):
    """The cells whose sharpest or widest corner has a sine under 0.3."""
    return int((corner_sines(mesh, c) < 0.3).sum())


def triangles(mesh):
    return sum(len(s) for s in mesh if s.element_type.startswith("TRI"))


def cells_by_corners(mesh, c):
    """The cells as a set with repeats, each cell by its corners'
    coordinates whatever corner it starts at and whichever way it turns:
    for each corner count, the bytes of the rows of corner coordinates
    (each row's corners in lexicographic order, the rows in lexicographic
    order). Two meshes have equal values exactly when they hold the same
    cells at the same places."""
    d = r.to_arrays({"m": mesh})
    tags = np.asarray(d["node_tags"], dtype=np.int64)
    x = np.asarray(d["node_coords"], dtype=float).reshape(len(tags), -1)[:, :2]
    order = np.argsort(tags)
    out = {}
    for t, conn, cell_tags, _ in d["blocks"]:
        k = 4 if t.startswith("QUA") else 3
        conn = np.asarray(conn, dtype=np.int64).reshape(len(cell_tags), -1)[:, :k]
        p = x[order[np.searchsorted(tags, conn, sorter=order)]] + 0.0  # -0.0 as 0.0
        # Each cell's corners in lexicographic order (x, then y).
        inner = np.lexsort((p[:, :, 1], p[:, :, 0]), axis=1)
        p = np.take_along_axis(p, inner[:, :, None], axis=1).reshape(len(p), 2 * k)
        out.setdefault(k, []).append(p)
    result = []
    for k in sorted(out):
        rows = np.concatenate(out[k])
        rows = rows[np.lexsort(rows.T[::-1])]
        result.append((k, rows.tobytes()))
    return tuple(result)


def comb(teeth, width, length):
    """A 20 × 3 bar with `teeth` teeth `width` wide and `length` long on top,
    its segments about 0.5 long (a tooth's end one segment)."""
    def seg(a, b):
        n = max(1, round(math.dist(a, b) / 0.5))
        return [(a[0] + (b[0] - a[0]) * k / n, a[1] + (b[1] - a[1]) * k / n) for k in range(n)]
    o = seg((0, 0), (20, 0)) + seg((20, 0), (20, 3))
    x, gap = 20.0, 20 / teeth
    for k in range(teeth):
        right = 20 - k * gap - gap / 2 + width / 2
        left = right - width
        o += seg((x, 3), (right, 3)) + seg((right, 3), (right, 3 + length)) + seg((right, 3 + length), (left, 3 + length))
        o += seg((left, 3 + length), (left, 3))
        x = left
    return [o + seg((x, 3), (0, 3)) + seg((0, 3), (0, 0))]


def perforated_plate(side, per_row, radius):
    """A square plate (segments 0.5 long) with per_row² round holes of 8
    segments in a grid."""
    pitch = side / per_row
    holes = [[(pitch * (i + 0.5) + radius * math.cos(-math.pi * k / 4), pitch * (j + 0.5) + radius * math.sin(-math.pi * k / 4))
              for k in range(8)] for i in range(per_row) for j in range(per_row)]
    n = round(2 * side)
    o = ([(side * k / n, 0) for k in range(n)] + [(side, side * k / n) for k in range(n)] +
         [(side - side * k / n, side) for k in range(n)] + [(0, side - side * k / n) for k in range(n)])
    return [o] + holes


# Contours whose spikes are a fraction of the size wide take the
# triangulation's mesh without a front tried first (it would give way to
# that mesh after costing ten times it or more); contours with narrow
# parts that the front paves as well or better keep their paving: a comb
# of teeth a twentieth of the size wide (the rows lay the bar and one cell
# across each tooth) and a plate of 64 holes a tenth of the size across
# (paved over and graded down to, 75 poorly shaped cells against the
# triangulation's 101; told apart from spikes only by the holes being
# smaller than a cell).
@pytest.mark.parametrize("mesher", ["pave_surface", "grid_surface", "grid_surface2"])
@pytest.mark.parametrize("loops, size, narrow", [(spiky_star(120, 120), None, True),
                                                 (comb(20, 0.02, 10), None, False),
                                                 (perforated_plate(4, 8, 0.05), 0.5, False)],
                         ids=["spiky_star", "comb", "perforated_plate"])
def test_narrow_contours_take_the_triangulation_and_sound_ones_their_paving(loops, size, narrow, mesher):
    kw = {} if size is None else {"size": size}
    mesh, c, reference, c0 = paved_and_triangulated(loops, mesher, **kw)
    if narrow:
        assert cells_by_corners(mesh, c) == cells_by_corners(reference, c0)
    else:
        assert cells_by_corners(mesh, c) != cells_by_corners(reference, c0)
        assert poor_cells(mesh, c) <= poor_cells(reference, c0)
        assert triangles(mesh) < triangles(reference)


def regular(cx, cy, radius, n, ccw=True, phase=0.0):
    pts = [(cx + radius * math.cos(phase + 2 * math.pi * k / n), cy + radius * math.sin(phase + 2 * math.pi * k / n))
           for k in range(n)]
    return pts if ccw else pts[::-1]


def near_touching():
    """A 12-gon of radius 1 with a 12-gon hole whose corner comes within
    1e-4 of the middle of the outline's first side, and a 7-gon hole."""
    a = math.pi / 12
    d = math.cos(a) - 1e-4 - 0.2
    return [regular(0, 0, 1.0, 12), regular(d * math.cos(a), d * math.sin(a), 0.2, 12, ccw=False, phase=a),
            regular(-0.4, -0.3, 0.11, 7, ccw=False)]


# A paving with triangles is set against the triangulation's mesh before
# its re-paving, and gives way to it there when that is plainly better
# (on the near-touching holes, mean corner sines 0.535 against 0.763,
# half the cells triangles against 28 %). The star with round holes of
# seed 32 is the paving nearest to giving way that is kept: without the
# margins of that early test, its measures before the re-paving would have
# given it away (they trail the triangulation's a little).
@pytest.mark.parametrize("mesher", ["pave_surface", "grid_surface", "grid_surface2"])
@pytest.mark.parametrize("family, replaced", [("near_touching", True), ("star_32", False)])
def test_pavings_the_triangulation_plainly_beats_give_way_before_their_re_paving(family, replaced, mesher):
    loops = near_touching() if family == "near_touching" else star_round_holes(random.Random(32))
    mesh, c, reference, c0 = paved_and_triangulated(loops, mesher)
    if replaced:
        assert cells_by_corners(mesh, c) == cells_by_corners(reference, c0)
    else:
        assert cells_by_corners(mesh, c) != cells_by_corners(reference, c0)
        assert triangles(mesh) < triangles(reference)


def off_centre_ring(outer, hole, radius, offset, offset_y=0.0, turn=0.0):
    """The unit circle in `outer` segments round a hole of `hole` segments
    and `radius`, its centre moved `offset` along x (and `offset_y` along
    y), its nodes turned by `turn` radians."""
    o = [(math.cos(2 * math.pi * i / outer), math.sin(2 * math.pi * i / outer)) for i in range(outer)]
    h = [(offset + radius * math.cos(turn - 2 * math.pi * i / hole),
          offset_y + radius * math.sin(turn - 2 * math.pi * i / hole)) for i in range(hole)]
    return o, h


def measures(mesh, c, plane=None):
    """Cells, share of triangles, mean and worst corner sine (the scaled
    Jacobian of a convex cell)."""
    s = corner_sines(mesh, c, plane)
    return len(s), triangles(mesh) / len(s), float(s.mean()), float(s.min())


TOLD_TRIANGULATED = "instead of a paving"
# The pavers hold two means equal to this (kMeanNoise).
MEAN_NOISE = 0.002


# A ring whose hole comes within a few cells of its outline: the free front
# gave way on it (its walk stopped near the end), and the triangulation's
# mesh stood for it silently: 13,415 cells, 21 % triangles, worst scaled
# Jacobian 0.26, where the same call with all_quad paves 8,421 quadrangles
# of worst 0.61. The paver now gives all_quad's paving. So it does where
# only the pavers' last try (rows that thin, slits zipped) paves without
# all_quad: on the 3,000/1,000 ring with its hole off by 0.03 that try
# has 82,223 cells, 0.4 % triangles and a worst of 0.51, against
# all_quad's 90,807 quadrangles at 0.62.
@pytest.mark.parametrize("loops", [off_centre_ring(1000, 300, 0.93, 0.025), off_centre_ring(3000, 1000, 0.9, 0.03)],
                         ids=["1000_300", "3000_1000"])
def test_a_front_that_gives_way_is_no_worse_than_all_quad(loops, capfd):
    mesh, c, reference, c0 = paved_and_triangulated(loops, "pave_surface")
    told = capfd.readouterr().err
    c1, m1 = contour(*loops)
    quads_only = r.pave_surface(m1, "QUA4", all_quad=True)
    cells, share, mean, worst = measures(mesh, c)
    q_cells, q_share, q_mean, q_worst = measures(quads_only, c1)
    t_cells, t_share, t_mean, t_worst = measures(reference, c0)
    assert worst >= q_worst and mean >= q_mean and share <= q_share and cells <= q_cells
    assert worst > t_worst and mean > t_mean and share < t_share and cells < t_cells
    assert TOLD_TRIANGULATED not in told, told


# Thin rings of some 3,000 outline segments round 1,000, the hole off
# centre by 1-2 % of the outline's radius: no front paved them (the
# outline's first row kept its node count, every corner of a loop of
# 3,000 being too wide to tuck, while the hole's rows ran up to it, and
# the crescent left between them closed a notch per stuck turn until the
# walk's bound stopped it), and the triangulation's mesh stood for them
# with the warning: on 3,001/999 (hole 0.92 off by 0.02) 143,592 cells,
# 17.6 % triangles, worst scaled Jacobian 0.33 and mean 0.87, where an
# earlier version's paving had 68,307 cells, 18.6 % triangles, 0.53 and
# 0.89 (EARLIER_3001_999). The pavers' last try, with rows that thin and
# slits zipped, paves them. The even one had all_quad's paving, 75,475
# quadrangles with a worst of 0.28 and 14 cells under 0.6; the last try's
# has 70,050 cells, 0.4 % triangles and a worst of 0.61.
THIN_RINGS = {"3001_999": off_centre_ring(3001, 999, 0.92, 0.02),
              "2999_1001": off_centre_ring(2999, 1001, 0.93, 0.02),
              "3000_1000": off_centre_ring(3000, 1000, 0.91, 0.02)}
EARLIER_3001_999 = (68307, 0.186, 0.885, 0.527)  # cells, share of triangles, mean and worst


def turned_loops(loops, turn, scale):
    a = math.radians(turn)
    return [[(scale * (x * math.cos(a) - y * math.sin(a)), scale * (x * math.sin(a) + y * math.cos(a))) for x, y in l]
            for l in loops]


# The first also turned by 30° and scaled by 1,000: the try's rules are
# read off angles and spacings over the size alone.
@pytest.mark.parametrize("name, turn, scale", [(name, 0, 1.0) for name in THIN_RINGS] + [("3001_999", 30, 1e3)],
                         ids=list(THIN_RINGS) + ["3001_999-turned_scaled"])
def test_a_thin_ring_no_plain_front_paves_is_paved(name, turn, scale, capfd):
    mesh, c, reference, c0 = paved_and_triangulated(turned_loops(THIN_RINGS[name], turn, scale), "pave_surface")
    told = capfd.readouterr().err
    assert TOLD_TRIANGULATED not in told, told
    cells, share, mean, worst = measures(mesh, c)
    t_cells, t_share, t_mean, t_worst = measures(reference, c0)
    assert worst > t_worst and mean > t_mean and share < t_share and cells < t_cells
    assert share < 0.01, share
    # Against the earlier paving: fewer cells, fewer triangles, a better
    # mean; its worst cell, one where the fronts met, is 0.46-0.60 with
    # the frame (0.53 before), above the triangulation's as asserted.
    if name == "3001_999":
        e_cells, e_share, e_mean, _ = EARLIER_3001_999
        assert cells < e_cells and share < e_share and mean > e_mean, (cells, share, mean)


def beaten_outright(mine, theirs):
    """Whether the measures `theirs` (a mesh of quadrangles alone) are at
    least as good as `mine` on every count, worst and mean corner sine,
    cells and share of triangles, and better on one (the mean and the
    cells to the noise of a paving: 0.002 and 1 %)."""
    cells, share, mean, worst = mine
    q_cells, q_share, q_mean, q_worst = theirs
    return (q_worst >= worst and q_mean >= mean - 0.002 and q_cells <= 1.01 * cells and q_share <= share and
            (q_worst, q_share) != (worst, share))


# Rings whose pavings kept a few triangles where the same call with
# all_quad gives as many cells, all quadrangles, none worse: 120/40
# segments, hole 0.5 off by 0.1, pave_surface 809 cells, 4 % triangles,
# worst corner sine 0.36, all_quad 815 at 0.68; 200/50, hole 0.6 off by
# 0.05, grid_surface 1,719 cells, 9 % triangles, worst 0.25, all_quad
# 1,733 at 0.44. Each paver's mesh is now never beaten outright by its
# own all_quad mesh. Larger rings were not compared (a paving of over
# 50,000 cells): 600/600, hole 0.5 off by 0.2, pave_surface and
# grid_surface2 50,498 cells, 0.19 % triangles, worst 0.61, all_quad
# 50,749 at 0.70; 2,000/700, hole 0.85 off by (0.05, 0.02), pave_surface
# 64,558 cells, 0.57 % triangles, worst 0.32, all_quad 64,917 at 0.67.
LARGER_RINGS = {"600_600": off_centre_ring(600, 600, 0.5, 0.2),
                "2000_700": off_centre_ring(2000, 700, 0.85, 0.05, 0.02)}


@pytest.mark.parametrize("loops, mesher",
                         [pytest.param(loops, mesher, id=f"{name}-{mesher}")
                          for name, loops in (("120_40", off_centre_ring(120, 40, 0.5, 0.1)),
                                              ("200_50", off_centre_ring(200, 50, 0.6, 0.05)),
                                              ("600_600", LARGER_RINGS["600_600"]))
                          for mesher in ("pave_surface", "grid_surface", "grid_surface2")] +
                         [pytest.param(LARGER_RINGS["2000_700"], "pave_surface", id="2000_700-pave_surface")])
def test_a_kept_paving_is_not_beaten_outright_by_all_quad(loops, mesher):
    c, m = contour(*loops)
    before = snapshot(c)
    mesh = getattr(r, mesher)(m, "QUA4")
    check_planar(mesh, m, c, before)
    c1, m1 = contour(*loops)
    quads_only = getattr(r, mesher)(m1, "QUA4", all_quad=True)
    assert triangles(quads_only) == 0
    assert not beaten_outright(measures(mesh, c), measures(quads_only, c1))


# Off-centre rings whose pavings keep a few triangles where the same call's
# all_quad paving is better on its worst cell and its mean, in 3-5 % more
# cells (600/200 segments, hole 0.92 off by 0.02: pave_surface 2,742 cells,
# 3.4 % triangles, worst corner sine 0.374, mean 0.911, against 2,878
# quadrangles at 0.617 and 0.917) were returned without a word. The paving
# is kept for its fewer cells, and one warning says so with the figures of
# both; a paving all_quad does not beat on those three (grid_surface's,
# whose all_quad paving holds 1.4-1.9 times the cells at a lower mean)
# draws none.
# The paving set against the mesh is the one all_quad=True returns: the
# grid meshers had laid it with their bands cut for the call's all_quad,
# not its own (the 400/160 ring with its hole's nodes turned by 0.1:
# grid_surface kept 7.1 % triangles at a worst of 0.364 and a mean of
# 0.917 without a word, where all_quad=True gives 0.489 and 0.925). Where
# that paving is stopped at its work budget (a ring of 454/444 segments:
# grid_surface's cored rungs are refused with all_quad before its pure
# paving ends), the mesh was not compared, and the warning says so.
TOLD_UNCOMPARED = "all_quad=True may pave it better"


@pytest.mark.parametrize("loops, mesher",
                         [pytest.param(off_centre_ring(*ring), mesher, id=f"{ring[0]}_{ring[1]}-{mesher}")
                          for ring in ((600, 200, 0.92, 0.02), (400, 160, 0.776, 0.074))
                          for mesher in ("pave_surface", "grid_surface", "grid_surface2")] +
                         [pytest.param(off_centre_ring(*ring, turn=0.1), mesher,
                                       id=f"{ring[0]}_{ring[1]}_turned-{mesher}")
                          for ring, meshers in (((400, 160, 0.776, 0.074), ("grid_surface", "grid_surface2")),
                                                ((454, 444, 0.333, 0.013), ("grid_surface",)))
                          for mesher in meshers])
def test_a_paving_all_quad_shapes_better_is_told(loops, mesher, capfd):
    c, m = contour(*loops)
    before = snapshot(c)
    capfd.readouterr()
    mesh = getattr(r, mesher)(m, "QUA4")
    told = capfd.readouterr().err
    check_planar(mesh, m, c, before)
    c1, m1 = contour(*loops)
    quads_only = getattr(r, mesher)(m1, "QUA4", all_quad=True)
    cells, share, mean, worst = measures(mesh, c)
    q_cells, q_share, q_mean, q_worst = measures(quads_only, c1)
    assert q_share == 0
    worse_shaped = q_worst > worst and q_mean > mean and share > 0
    compared = "all_quad=True paves it" in told
    if TOLD_UNCOMPARED in told:
        assert not compared and f"{100 * share:.1f} % triangles" in told and f"{worst:.3f}" in told, told
        assert f"in {cells} cells" in told, told
    else:
        assert worse_shaped == compared, told
    if compared:
        assert f"{100 * share:.1f} % triangles" in told and f"{worst:.3f}" in told and f"{mean:.3f}" in told
        assert f"in {cells} cells" in told and f"in {q_cells} cells" in told, told


def laid_loops(loops, turn=0.0, scale=1.0):
    """The loops turned by `turn` degrees and scaled: (coords, contour)."""
    return contour(*turned_loops(loops, turn, scale))


# Where a paver's mesh with triangles or a poor cell loses to the same
# call's all_quad paving, the paver returns that paving, cell for cell:
# pave_surface on 120/40 (807 cells, 32 triangles, worst corner sine 0.64
# -> 804 quadrangles, 0.70), 2,000/700 (64,558, 366, 0.32 -> 64,917,
# 0.67) and 1,200/1,200 (202,510, 216, 0.60 -> 203,049, 0.70);
# grid_surface on 200/50 (1,718, 160, 0.44 -> 1,726, 0.44, the mean
# 0.8690); grid_surface2, whose ladder comes to pure paving there, on
# 600/600 (50,498, 98, 0.61 -> 50,749, 0.70) and 2,000/700; pave_surface
# on 800/200 (30,159, 148, 0.53 -> 30,361, 0.61), also turned by 30° and
# scaled by 1,000 (its finish ends elsewhere when the contour moves by
# round-off, and all_quad's paving still wins). The all_quad paving set
# against a mesh is held to twice the work of the pavings that made that
# mesh (in units that count walk and cells, not seconds); on these rings
# it took 0.90 to 1.11 times that work, and it still wins.
ALL_QUAD_WINS = [
    ("120_40", "pave_surface", 0, 1.0), ("200_50", "grid_surface", 0, 1.0), ("600_600", "grid_surface2", 0, 1.0),
    ("2000_700", "pave_surface", 0, 1.0), ("2000_700", "grid_surface2", 0, 1.0), ("1200_1200", "pave_surface", 0, 1.0),
    ("800_200", "pave_surface", 0, 1.0), ("800_200", "pave_surface", 30, 1e3),
]
WINNING_RINGS = {"120_40": off_centre_ring(120, 40, 0.5, 0.1), "200_50": off_centre_ring(200, 50, 0.6, 0.05),
                 "800_200": off_centre_ring(800, 200, 0.5, 0.1), "1200_1200": off_centre_ring(1200, 1200, 0.5, 0.2),
                 **LARGER_RINGS}


@pytest.mark.parametrize("name, mesher, turn, scale",
                         [pytest.param(*case, id=f"{case[0]}-{case[1]}" + ("-turned_scaled" if case[2] else ""))
                          for case in ALL_QUAD_WINS])
def test_all_quad_paving_that_wins_is_returned(name, mesher, turn, scale):
    found = []
    for all_quad in (False, True):
        c, m = laid_loops(WINNING_RINGS[name], turn, scale)
        mesh = getattr(r, mesher)(m, "QUA4", all_quad=all_quad)
        found.append((triangles(mesh), cells_by_corners(mesh, c)))
    (tris, mine), (q_tris, theirs) = found
    assert tris == q_tris == 0
    assert mine == theirs


def elliptic_ring(outer, hole, radius, offset, ax, ay):
    """An ellipse of half-axes ax, ay in `outer` segments round a hole of
    `hole` segments, the same ellipse scaled by `radius`, its centre moved
    `offset` along x."""
    o = [(ax * math.cos(2 * math.pi * i / outer), ay * math.sin(2 * math.pi * i / outer)) for i in range(outer)]
    h = [(offset + radius * ax * math.cos(-2 * math.pi * i / hole), radius * ay * math.sin(-2 * math.pi * i / hole))
         for i in range(hole)]
    return o, h


def perimeter(pts):
    p = np.array(pts)
    return float(np.hypot(*(np.roll(p, -1, axis=0) - p).T).sum())


# A paving at the size holds about the cells the area asks at that size: a
# disc's paving (64 to 2,000 segments, at their own spacing) holds 1.16 to
# 1.21 times the area over the size squared. A ring gets the same bound and
# some room for the rows where its outline's and hole's spacings meet: at
# most RING_CELLS times the area over the squared mean contour segment (the
# pavers' default size), what an earlier paving of the 3,000/1,000-segment
# ring reached (86,318 cells; rebuilt and measured again: 18.3 % of them
# triangles, scaled Jacobian mean 0.887, worst 0.551, against today's
# 90,807 quadrangles, mean 0.984, worst 0.616). grid_surface holds
# 0.88-1.10 on these.
# Today the free front on that ring runs the hole's rows to the outline's
# first row on its thin side, and every row on the crescent left crosses
# itself where the crescent tapers and is laid whole at 0.55 of the size:
# 90,807 cells, 1.36 times; all_quad on the 600/400 ring with its hole of
# radius 0.5 off by 0.1, 1.44 times.
RING_CELLS = 1.29
RING_LOOPS = {
    "3000_1000_off": off_centre_ring(3000, 1000, 0.9, 0.03),
    "600_400_thin_off": off_centre_ring(600, 400, 0.9, 0.03),
    "600_400_wide_off": off_centre_ring(600, 400, 0.5, 0.1),
    "800_200_off": off_centre_ring(800, 200, 0.5, 0.1),
    "200_100_off": off_centre_ring(200, 100, 0.5, 0.1),
    "200_100": off_centre_ring(200, 100, 0.5, 0.0),
    "400_200_ellipse_off": elliptic_ring(400, 200, 0.6, 0.05, 1.4, 1.0),
    "1000_600_ellipse_off": elliptic_ring(1000, 600, 0.8, 0.05, 1.3, 0.9),
}
RING_CROSSING_ROWS = {("3000_1000_off", "pave_surface", False), ("3000_1000_off", "pave_surface", True),
                      ("600_400_wide_off", "pave_surface", True)}


@pytest.mark.parametrize("mesher, all_quad", [("pave_surface", False), ("pave_surface", True),
                                              ("grid_surface", False)])
@pytest.mark.parametrize("name", list(RING_LOOPS))
def test_a_smooth_ring_holds_about_the_cells_its_area_asks(name, mesher, all_quad, request):
    if (name, mesher, all_quad) in RING_CROSSING_ROWS:
        request.applymarker(pytest.mark.xfail(strict=True, reason="rows crossing on a tapered crescent are laid "
                                                                  "whole at 0.55 of the size"))
    loops = RING_LOOPS[name]
    c, m = contour(*loops)
    before = snapshot(c)
    mesh = getattr(r, mesher)(m, "QUA4", all_quad=all_quad)
    check_planar(mesh, m, c, before)
    size = (perimeter(loops[0]) + perimeter(loops[1])) / (len(loops[0]) + len(loops[1]))
    asked = (area(loops[0]) - area(loops[1])) / size ** 2
    cells = sum(len(s) for s in mesh)
    assert cells <= RING_CELLS * asked, (cells, cells / asked)


# A polygon with one side in 200 segments and the others whole, 60-100
# times the size: grid_surface's core came to a band or two from the long
# sides and the band closed against them in needles fanned from their
# ends, so its paving gave way to the triangulation's mesh (a square: 5,551
# cells, 22 % triangles; a triangle 3,381, 23 %), with a warning. Each
# paver now keeps its own paving there, long sides fanned as the
# triangulation fans them, with no needle and fewer triangles than the
# triangulation's mesh (grid_surface: 2,919 cells, 11 %; 2,098, 11 %).
# Two long sides meeting at 51.8° (a triangle's apex over a base in 400
# segments): their fans took half the corner each, 24°, and left a wedge
# of 3.8° that grid_surface's paving closed in a triangle of corner sine
# 0.066, below every cell of the triangulation's mesh (0.070); one fan
# takes a level fewer there now, and the paving's worst cell is a fan's
# (4°, as the triangulation's).
@pytest.mark.parametrize("mesher", ["pave_surface", "grid_surface", "grid_surface2"])
@pytest.mark.parametrize("corners, segments", [([(0, 0), (1, 0), (1, 1), (0, 1)], 200),
                                               ([(0, 0), (1, 0), (0.4, 0.8)], 200),
                                               ([(0, 0), (1, 0), (0.5, 0.5 / math.tan(math.radians(25.9)))], 400)],
                         ids=["square", "triangle", "apex_51.8"])
def test_long_sides_beside_a_finely_divided_one_keep_the_paving(corners, segments, mesher, capfd):
    from test_triangle_corner_bound import triangle_corners_in_space, with_fine_side
    loops = [with_fine_side(corners, 0, segments)]
    capfd.readouterr()
    mesh, c, reference, c0 = paved_and_triangulated(loops, mesher)
    told = capfd.readouterr().err
    assert TOLD_TRIANGULATED not in told, told
    lo, hi = triangle_corners_in_space(mesh)
    assert lo >= 1.0 and hi <= 175.0, (lo, hi)
    cells, share, mean, worst = measures(mesh, c)
    t_cells, t_share, t_mean, t_worst = measures(reference, c0)
    # The mean to the pavers' own noise in means (kMeanNoise): grid_surface2's
    # closure on the triangle, its triangles below the triangulation's
    # worst cell mended (0.023 -> 0.062), takes more cells than it had,
    # each cavity better but its cells under the paving's mean: 0.8406 ->
    # 0.8394, the triangulation 0.8401.
    assert share <= t_share and mean >= t_mean - MEAN_NOISE, (share, t_share, mean, t_mean)
    # grid_surface's fanned paving keeps the triangulation's worst cell too
    # (the closures spanning a whole side do not all: the square's
    # pave_surface paving has a cell of 0.043 against 0.070, up from 0.019,
    # its paving with the long sides fanned, at 0.070, holding twice its
    # triangles; grid_surface2's on the triangle 0.062, up from 0.023).
    if mesher == "grid_surface":
        assert worst >= t_worst - 1e-9, (worst, t_worst)
    # grid_surface holds no more cells than the triangulation's mesh.
    # grid_surface2's lines through every node of the fine side hold the
    # square at 5,683 cells against the triangulation's 5,551: its paving,
    # that much finer than the size, is set against grid_surface's and
    # gives way to it only where that is no worse shaped. grid_surface's
    # square (2,919 cells, 11 % triangles, mean 0.883) is not, against its
    # 0.8 % and 0.947, so it keeps its own cells. Where it holds more cells
    # than the triangulation, grid_surface's mesh of the same contour must
    # be worse on the worst cell, the mean or the triangles.
    if mesher == "grid_surface":
        assert cells <= t_cells, (cells, t_cells)
    if mesher == "grid_surface2" and cells > t_cells:
        c1, m1 = contour(*loops)
        g_cells, g_share, g_mean, g_worst = measures(r.grid_surface(m1, "QUA4"), c1)
        assert g_share > share or g_mean < mean or g_worst < worst, (g_share, share, g_mean, mean, g_worst, worst)


# Convex polygons with one side in 300 or 600 segments, a third to a
# fifteenth of the contour's mean spacing, in 2-D and on a tilted plane:
# the grid pavers' rows closed against that side in triangles fanned from
# one inner node to its nodes, and the paving, kept for its mean and its
# share of quadrangles, had a worst cell below every cell of the
# triangulation's mesh (grid_surface 0.040 and 0.066, grid_surface2 0.040,
# against 0.070). Such cells are now re-filled by the triangulation, with
# the cells round them (and grid_surface2's paving of the 7-gon, finer
# than the size, gives way to grid_surface's).
FINE_SIDED_FANS = [
    ("grid_surface", [(0.7595908258000679, 0.5207385375201484), (0.42775367269314024, 0.7236965566412202),
                      (-0.8286018376774298, 0.4482300952875944), (-0.9718544917251133, 0.1886167842416921),
                      (0.18974552162506886, -0.7860969579674099)], 2, 300, False),
    ("grid_surface", [(0.8924565790678494, 0.2520866301378864), (0.6674975791752563, 0.4160781780856787),
                      (-0.016451981099087146, 0.5587096140082022), (-0.9759972824194694, 0.12169375902573767),
                      (-0.649855120398027, -0.4247092517147803), (-0.11947455241878424, -0.554782810100662),
                      (0.8467722292996742, -0.29724895495602), (0.9947299345218538, -0.057292132200183206)], 7, 300,
     True),
    ("grid_surface2", [(0.4059824203443547, 0.6148408415386172), (0.09931866494334679, 0.6694536232755963),
                       (-0.8732152942721415, -0.32786902944640933), (-0.7499345306409824, -0.4450521233851087),
                       (-0.6147519512491384, -0.5306354336007828), (-0.0457397585320811, -0.6720759257416412),
                       (0.3834634067859571, -0.6213501126865778)], 6, 600, False),
]
TILTED = ((0.6, 0.8, 0.0), (-0.48, 0.36, 0.8))


# The first of them also turned and scaled (turn in degrees, scale): the
# re-fill answers alike (0.070 each time, where the old paving kept 0.040
# unturned, turned by 30° and scaled by 1,000).
FINE_SIDED_FANS_TURNED = ([case + (0, 1.0) for case in FINE_SIDED_FANS] +
                          [FINE_SIDED_FANS[0] + frame for frame in [(30, 1.0), (0, 1e3), (75, 1e-3)]])
FINE_SIDED_FANS_IDS = ["5-gon_2d", "8-gon_3d", "7-gon_2d", "5-gon_2d_turned", "5-gon_2d_scaled_up",
                       "5-gon_2d_turned_scaled_down"]

# Cells the re-fill left below the triangulation's worst, each a triangle
# in a corner whose patch is bounded by long edges (a patch re-fills
# worse than it): pave_surface's closures laid along the inner side of a
# long side's fan, their apex all but on it (a triangle with a side in
# 1,000 segments, at its corner of 73° between the long sides: 0.029
# against 0.033; another, side in 300, at its corner of 48° beside the
# fine side: 0.046 against 0.070), and grid_surface's last fan cell in a
# corner between the fine side and a fanned one (53°, side in 1,000:
# 0.057 against 0.060; 40°, side in 300: 0.044 against 0.045). They are
# now mended with their neighbours as needles are, the floor for the
# bound: 0.037, 0.079, 0.067 and 0.059. A free front's closure spanning
# a whole long side of a hexagon stayed short (0.032 -> 0.054 against
# 0.070 in 300 segments, a third of the area in cells over 4 times the
# size squared): the domain is now paved again with that side fanned
# first, as the triangulation fans it, and that paving is kept, its worst
# cell the fan's 0.070 (12,859 cells against 8,248, 1.5 % triangles
# against 19 %, mean corner sine 0.969 against 0.865). Turned by 75° and
# scaled by 1,000, and on a tilted plane, two of them were already paved
# above the floor: the rule holds in every frame.
TRIANGLE_40_73 = [(0.38645219219130994, 0.8045948754354696), (-0.9859756275658181, -0.14558924164242953),
                  (-0.08294283863258102, -0.8693638525164776)]
TRIANGLE_53 = [(0.25041133424058887, 0.6336336714278473), (-0.9936394822655932, -0.07370039885072549),
               (0.08047720172000833, -0.6523630369432127)]
TRIANGLE_45_48 = [(0.15338254186317227, 0.7427621548741138), (-0.9975916180687964, -0.052135735480723644),
                  (0.8438156437172155, -0.4033638601987477)]
HEXAGON = [(0.8834958760106786, 0.3520247382951409), (0.42468504384423134, 0.6803501155024279),
           (-0.9968490647720456, 0.05960909874457361), (-0.9899644990241429, -0.10619703492910124),
           (0.7126427556528752, -0.5271869657995453), (0.8752248712913342, -0.3635054182316741)]
SLIVERS_BELOW_THE_REFILL = [
    pytest.param("pave_surface", TRIANGLE_40_73, 0, 1000, False, 0, 1.0, id="3-gon_closure_on_a_fan_1000"),
    pytest.param("grid_surface", TRIANGLE_53, 0, 1000, False, 0, 1.0, id="3-gon_fan_in_a_53deg_corner_1000"),
    pytest.param("pave_surface", TRIANGLE_45_48, 1, 300, False, 0, 1.0, id="3-gon_closure_on_a_fan_300"),
    pytest.param("pave_surface", TRIANGLE_45_48, 1, 300, False, 75, 1e3, id="3-gon_closure_on_a_fan_300_turned_scaled"),
    pytest.param("grid_surface", TRIANGLE_40_73, 0, 300, False, 0, 1.0, id="3-gon_fan_in_a_40deg_corner_300"),
    pytest.param("grid_surface", TRIANGLE_40_73, 0, 300, True, 0, 1.0, id="3-gon_fan_in_a_40deg_corner_300_3d"),
    pytest.param("pave_surface", HEXAGON, 1, 300, False, 0, 1.0, id="6-gon_closure_over_a_whole_side_300"),
    pytest.param("pave_surface", HEXAGON, 1, 300, False, 75, 1e3, id="6-gon_closure_over_a_whole_side_300_turned_scaled"),
    pytest.param("pave_surface", HEXAGON, 1, 300, True, 0, 1.0, id="6-gon_closure_over_a_whole_side_300_3d"),
]


@pytest.mark.parametrize("mesher, corners, side, segments, in_space, turn, scale",
                         [pytest.param(*case, id=name)
                          for case, name in zip(FINE_SIDED_FANS_TURNED, FINE_SIDED_FANS_IDS)] + SLIVERS_BELOW_THE_REFILL)
def test_a_kept_paving_keeps_the_triangulations_worst_cell(mesher, corners, side, segments, in_space, turn, scale,
                                                           capfd):
    from test_pave_surface import check_filled_in_space, tilted_loop
    from test_triangle_corner_bound import with_fine_side
    a = math.radians(turn)
    corners = [(scale * (x * math.cos(a) - y * math.sin(a)), scale * (x * math.sin(a) + y * math.cos(a)))
               for x, y in corners]
    pts = with_fine_side(corners, side, segments)
    found = {}
    for fn in ("triangulate_surface", mesher):
        if in_space:
            c, m, ids = tilted_loop(pts, *TILTED)
            before = snapshot(c)
            mesh = getattr(r, fn)(m, "QUA4")
            check_filled_in_space(mesh, c, ids, *TILTED, before)
        else:
            c, m = contour(pts)
            before = snapshot(c)
            mesh = getattr(r, fn)(m, "QUA4")
            check_planar(mesh, m, c, before)
        found[fn] = measures(mesh, c, TILTED if in_space else None)
    assert TOLD_TRIANGULATED not in capfd.readouterr().err
    cells, share, mean, worst = found[mesher]
    t_cells, t_share, t_mean, t_worst = found["triangulate_surface"]
    assert worst >= t_worst - 1e-9, (worst, t_worst)
    assert share < t_share and mean > t_mean, (share, t_share, mean, t_mean)


# Whenever a paver's mesh is the triangulation's (a contour mostly
# narrower than the size, a paving the triangulation plainly beats, a
# thin ring whose closure by splits it beats at the end), one warning says
# so; a paving kept says nothing of it.
@pytest.mark.parametrize("mesher", ["pave_surface", "grid_surface", "grid_surface2"])
@pytest.mark.parametrize("loops", [spiky_star(120, 120), near_touching(), ring(12, 10, 0.6, 0.7),
                                   star_round_holes(random.Random(32))],
                         ids=["spiky_star", "near_touching", "ring_12_10", "star_32"])
def test_a_paver_that_returns_the_triangulation_says_so_once(loops, mesher, capfd):
    capfd.readouterr()
    mesh, c, reference, c0 = paved_and_triangulated(loops, mesher)
    told = capfd.readouterr().err
    is_triangulation = cells_by_corners(mesh, c) == cells_by_corners(reference, c0)
    assert told.count(TOLD_TRIANGULATED) == (1 if is_triangulation else 0), told
    if is_triangulation:
        assert told.startswith(f"{mesher}: warning"), told


GRIDS = {"grid_surface", "grid_surface2"}
SWEEP = 200


def strip(widths):
    """A 10-long rectangle `widths` wide, of four segments."""
    return [(0.0, 0.0), (10.0, 0.0), (10.0, widths), (0.0, widths)]


def coarse_star(seed):
    """A random star-shaped polygon of 3 to 8 segments about the origin,
    stretched 1, 3 or 10 times along x, and a size of a third to a
    thirtieth of the root of its area."""
    rng = random.Random(seed)
    k = rng.randint(3, 8)
    angles = sorted(rng.uniform(0, 2 * math.pi) for _ in range(k))
    radii = [rng.uniform(0.3, 1.0) * (1 if rng.random() < 0.7 else 0.3) for _ in range(k)]
    stretch = rng.choice([1, 1, 3, 10])
    pts = [(stretch * rho * math.cos(t), rho * math.sin(t)) for rho, t in zip(radii, angles)]
    return pts, math.sqrt(area(pts)) / rng.choice([3, 5, 8, 15, 30])


def sizes_and_reasons(pts, size, capfd):
    """Per mesher: whether its cells reach the size, and whether it told
    that the segments leave no room, or that the domain has room."""
    a = area(pts)
    reached, no_room = {}, {}
    for mesher, element_type in MESHERS:
        mesh, told = run(mesher, element_type, pts, size, capfd)
        reached[mesher] = mean_size(mesh, a) <= 2 * size
        no_room[mesher] = "leave no room next to them" in told
        room = "has room for such cells inside" in told
        # Short of the size is told, with one reason or the other.
        assert (no_room[mesher] or room) == (not reached[mesher]), (mesher, told)
    return reached, no_room


# The cells stop short of the size on contours of a few long segments; the
# warning says the segments leave no room for cells of the size only where
# no planar mesher reaches the size there. A pentagon 8 by 2 at a
# thirtieth of its base was said to leave no room by three meshers while
# grid_surface filled it with 193 cells at 0.97 of the size; the grid
# meshers at least now reach it there, and on a coarse triangle. Random
# coarse polygons: an 8-gon of segments 7 to 13 sizes long, no point over
# 1.31 sizes from them (seed 291), paved and gridded at 1.0-1.1 sizes,
# was said to leave no room by triangulate_surface, and one of 1.20 sizes
# (543), gridded at 1.9, by triangulate_surface and pave_surface: the room
# asked was a point 1.5 sizes from every segment, more than the meshers
# need. A 7-gon and a 5-gon of 9 square sizes (383, 423): 5 triangles
# stopped short at 2.04 sizes, no room said, where 2 quadrangles and a
# triangle on the same nodes reached 1.92; a triangle now counts as half a
# quadrangle, and both reach the size. Strips of four segments on both
# sides of the room asked now (a point half a size from the contour:
# widths 0.9 and 1.1 sizes) and at it, and of the room asked before.
@pytest.mark.parametrize("pts, size, reaching", [([(0, 0), (8, 0), (8.5, 1), (4, 2), (-0.5, 1)], 8 / 30, GRIDS),
                                                 ([(0, 0), (1, 0), (0.5, 0.3)], 0.05, GRIDS),
                                                 (*coarse_star(291), {"pave_surface"} | GRIDS),
                                                 (*coarse_star(543), GRIDS),
                                                 (*coarse_star(383), {m for m, _ in MESHERS}),
                                                 (*coarse_star(423), {m for m, _ in MESHERS}),
                                                 (strip(0.1), 0.05, set()), (strip(0.1), 0.1 / 0.9, set()),
                                                 (strip(0.1), 0.1, set()), (strip(0.1), 0.1 / 1.1, set()),
                                                 (strip(0.1), 0.1 / 2.9, set()), (strip(0.1), 0.1 / 3, set()),
                                                 (strip(0.1), 0.1 / 3.1, set())],
                         ids=["pentagon", "triangle", "star_291", "star_543", "star_383", "star_423", "strip_2",
                              "strip_0.9", "strip_1", "strip_1.1", "strip_2.9", "strip_3", "strip_3.1"])
def test_no_room_is_told_only_where_no_mesher_reaches_the_size(pts, size, reaching, capfd):
    reached, no_room = sizes_and_reasons(pts, size, capfd)
    assert {m for m, done in reached.items() if done} >= reaching, reached
    if any(no_room.values()):
        assert not any(reached.values()), (reached, no_room)
    if any(reached.values()):
        assert not any(no_room.values()), (reached, no_room)
    # The room is the contour's: one reason for every mesher that stops
    # short, the same whichever it is.
    short = [m for m, done in reached.items() if not done]
    assert len({no_room[m] for m in short}) <= 1, (reached, no_room)


# The pavers judged whether their cells came down to the size with a
# triangle counted as an equilateral one, the size warning with a
# triangle as half a quadrangle: on a 7-gon of 9 square sizes (seed 409)
# their paving of 5 triangles reached 2.04 sizes by the one and 1.90 by
# the other, and each paver gave it up for the triangulation's 10 cells,
# saying that "the paving's cells stopped short of the size" of cells the
# warning takes for reaching it. One rule now: the paving is kept, and
# nothing says its cells stop short.
@pytest.mark.parametrize("mesher", ["pave_surface", "grid_surface", "grid_surface2"])
def test_the_pavers_judge_the_size_reached_as_the_size_warning_does(mesher, capfd):
    pts, size = coarse_star(409)
    mesh, told = run(mesher, "QUA4", pts, size, capfd)
    assert "stopped short" not in told and "stop short" not in told, told
    a = area(pts)
    assert mean_size(mesh, a) <= 2 * size
    # The paving kept is one the two rules judged apart: as equilateral
    # triangles its cells stop short.
    tris = triangles(mesh)
    quads = sum(len(s) for s in mesh if s.element_type.startswith("QUA"))
    assert math.sqrt(a / (quads + math.sqrt(3) / 4 * tris)) > 2 * size


# The room is told by the domain's shape alone: a strip narrower than a
# size leaves none, one as wide or wider has room (a disc of the size's
# diameter fits in it), turned or scaled.
@pytest.mark.parametrize("widths, room", [(0.9, False), (1.0, True), (1.1, True)])
@pytest.mark.parametrize("turn, scale", [(0.0, 1.0), (0.5, 1.0), (0.5, 1000.0)])
def test_room_is_a_disc_of_the_size_clear_of_the_contour(widths, room, turn, scale, capfd):
    c, s = math.cos(turn), math.sin(turn)
    pts = [(scale * (c * x - s * y), scale * (s * x + c * y)) for x, y in strip(0.1)]
    for mesher, element_type in MESHERS:
        mesh, told = run(mesher, element_type, pts, scale * 0.1 / widths, capfd)
        assert ("has room for such cells inside" in told) == room, (mesher, told)
        assert ("leave no room next to them" in told) == (not room), (mesher, told)


# The same over two hundred random coarse polygons at sizes a third to an
# eighth of their extent (those whose corners span over half a turn about
# the origin are left out: they may cross themselves or turn clockwise;
# so are those at the finer sizes, a hundred cells or more each, for
# time).
def test_no_room_is_told_only_where_no_mesher_reaches_the_size_on_random_polygons(capfd):
    checked = 0
    for seed in itertools.count():
        if checked == SWEEP:
            break
        pts, size = coarse_star(seed)
        p = np.array(pts)
        q = np.roll(p, -1, axis=0)
        if not (p[:, 0] * q[:, 1] - p[:, 1] * q[:, 0] > 0).all() or area(pts) > 64.5 * size * size:
            continue
        checked += 1
        reached, no_room = sizes_and_reasons(pts, size, capfd)
        if any(reached.values()):
            assert not any(no_room.values()), (seed, reached, no_room)


# With all_quad, a domain no front paves is filled by the triangulation
# paired into quadrangles and finished like a paving; that is said too.
def test_all_quad_fill_by_the_triangulation_is_told(capfd):
    from test_all_quad_stars_and_rings import star_with_star_hole
    loops = star_with_star_hole(26)
    c, m = contour(*loops)
    before = snapshot(c)
    capfd.readouterr()
    mesh = r.pave_surface(m, "QUA4", all_quad=True)
    told = capfd.readouterr().err
    check_planar(mesh, m, c, before)
    assert triangles(mesh) == 0
    assert told.count(TOLD_TRIANGULATED) == 1 and "with all_quad the triangulation" in told, told
