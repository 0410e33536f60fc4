"""No planar mesher returns a needle triangle (a corner under 1°) or a flat
cap (a corner over 175°) where the contour leaves room for better: on gear
outlines, whose flanks run straight to a fraction of a degree between
contour nodes, grid_surface returned triangles of 0.083° and 179.83° near
the tooth roots and pave_surface one of 0.119° made of three consecutive
contour nodes, where triangulate_surface keeps 7.8°; on a wavy polygon of
the fuzzing's long-contour family grid_surface returned one of 1.46° and
176.8° (a node between five nearly collinear contour nodes, which only a
re-fill dropping that node mends). The angles are measured with numpy from
the returned positions; a refusal is allowed, a needle is not."""
import json
import math
import os
import random
import sys

import numpy as np
import pytest

import _rororide as r
from gear_contours import gear
from planar_checks import check_planar, corner_points
from test_contour_loops import contour
from test_pave_surface import snapshot

# Whole families of meshes: run once, in the plain run (the spilling run
# checks the allocator on the smaller mesher tests).
pytestmark = pytest.mark.plain_only

DATA = os.path.join(os.path.dirname(__file__), "..", "data", "meshers")
FUZZ = os.path.join(os.path.dirname(__file__), "..", "fuzz")


def paved_gear():
    """The gear of the pave_surface report: 90 teeth of 21 nodes, a bore and
    four lightening holes; meshed at its mean contour spacing."""
    loops = gear(random.Random(12345))
    spacing = sum(math.dist(a, b) for l in loops for a, b in zip(l, l[1:] + l[:1])) / sum(map(len, loops))
    return loops, {"size": spacing}


def gear_9():
    """The gear of the grid_surface report (136 teeth, a bore and three
    holes), meshed with relax="none"."""
    d = json.load(open(os.path.join(DATA, "gear_9.json")))
    return [[tuple(p) for p in l] for l in d["loops"]], {"size": 0.03223572619594595, "relax": "none"}


def fuzz_input(seed, mesher, kinds):
    """The loops and keyword arguments of one input of the fuzzing harness
    (tests/fuzz/surface_meshers.py), a pure function of the seed."""
    sys.path.insert(0, FUZZ)
    try:
        import surface_meshers as fuzz
        os.environ[fuzz.KINDS_ENV] = kinds
        return fuzz.make_input(seed, mesher)
    finally:
        os.environ.pop("SURFACE_FUZZ_KINDS", None)
        sys.path.remove(FUZZ)


def wavy_7():
    """3,001 consecutive nodes of the fuzzing's wavy polygon of seed 7
    (12,471 nodes, r = 1 + a sin(k t) with noise, at coordinates of 1e10),
    round the place of the needle, closed through the polygon's centre by
    segments of the element size, and turned as the plane that input was
    laid on turned it (the needle depends on the grid's lie)."""
    kind, loops, _, kwargs, _ = fuzz_input(7, "grid", "big")
    assert kind == "wavy" and kwargs["relax"] == "none"
    loop = loops[0]
    n, h = len(loop), kwargs["size"]
    cut = [loop[(9412 + k) % n] for k in range(-1500, 1501)]
    centre = tuple(sum(p[i] for p in loop) / n for i in range(2))
    for a, b in ((cut[-1], centre), (centre, cut[0])):
        m = max(1, round(math.dist(a, b) / h))
        cut += [tuple(a[i] + (b[i] - a[i]) * t / m for i in range(2)) for t in range(1, m + 1)]
    cut.pop()
    ox, oy = (sum(p[i] for p in cut) / len(cut) for i in range(2))
    c, s = math.cos(-2.3637180645948805), math.sin(-2.3637180645948805)
    return [[(c * (x - ox) + s * (y - oy), c * (y - oy) - s * (x - ox)) for x, y in cut]], kwargs


def fuzz_gear(seed, mesher):
    """A gear of the fuzzing's long-contour family with the call's keyword
    arguments of that input, in the plane (on seed 26 the input was laid
    on a tilted plane; the needle is there in the plane as well)."""
    def domain():
        kind, loops, _, kwargs, _ = fuzz_input(seed, mesher, "big")
        assert kind == "gear"
        return loops, kwargs
    domain.__name__ = f"gear_{seed}"
    return domain


def triangle_corners(mesh):
    """(smallest, widest) corner in degrees over the mesh's triangles (each
    node's position read once)."""
    lo, hi = 180.0, 0.0
    for _, x in (b for b in corner_points(mesh) if b[0] == "TRI3"):
        for j in range(3):
            u = x[:, j - 1] - x[:, j]
            v = x[:, (j + 1) % 3] - x[:, j]
            cos = (u * v).sum(1) / (np.linalg.norm(u, axis=1) * np.linalg.norm(v, axis=1))
            a = np.degrees(np.arccos(np.clip(cos, -1, 1)))
            lo, hi = min(lo, float(a.min())), max(hi, float(a.max()))
    return lo, hi


MESHER_CALLS = [("pave_surface", "QUA4"), ("grid_surface", "QUA4"), ("grid_surface2", "QUA4"),
                ("triangulate_surface", "TRI3"), ("triangulate_surface", "QUA4")]


# The fuzzing's gears of seeds 26 (402 contour nodes, pave_surface's call:
# 0.625°/178.1° before the re-fills could drop inner nodes) and 29 (1,785
# nodes, grid_surface's call: 0.247°/179.4°). The wavy polygon goes
# without grid_surface2, which takes 9 s on it.
@pytest.mark.parametrize("domain, mesher, element_type",
                         [(g, m, t) for g in (paved_gear, gear_9, fuzz_gear(26, "pave"), fuzz_gear(29, "grid"))
                          for m, t in MESHER_CALLS] +
                         [(wavy_7, m, t) for m, t in MESHER_CALLS if m != "grid_surface2"])
def test_no_needle_triangle(domain, mesher, element_type):
    loops, kwargs = domain()
    kwargs = dict(kwargs)
    if mesher == "triangulate_surface":
        kwargs = {k: v for k, v in kwargs.items() if k == "size"}
    if mesher == "pave_surface":
        kwargs.pop("band", None)
    c, m = contour(*loops)
    before = snapshot(c)
    try:
        mesh = getattr(r, mesher)(m, element_type, **kwargs)
    except RuntimeError as e:
        assert snapshot(c) == before
        assert "internal error" not in str(e)
        return
    check_planar(mesh, m, c, before)
    lo, hi = triangle_corners(mesh)
    assert lo >= 1.0 and hi <= 175.0, (lo, hi)


@pytest.mark.parametrize("improver", ["cleanup", "merge_triangles", "regularize"])
def test_improvers_add_no_needle(improver):
    """The fuzzing's collinear-runs contour of seed 306 (38 nodes, runs of
    collinear nodes at 1e10) meshed by triangulate_surface (QUA4, with its
    left-over triangles): cleanup's collapses left a triangle of 1.62° and
    175.43° beside the cells they merged. An improver's triangles keep the
    bound wherever its input's do."""
    kind, loops, _, kwargs, _ = fuzz_input(306, "cleanup", "old")
    assert kind == "collinear"
    c, m = contour(*loops)
    start = r.triangulate_surface(m, "QUA4", size=kwargs["size"])
    lo, hi = triangle_corners(start)
    assert lo >= 1.0 and hi <= 175.0, "the input already has a needle"
    before = snapshot(c)
    mesh = getattr(r, improver)(start)
    check_planar(mesh, m, c, before)
    lo, hi = triangle_corners(mesh)
    assert lo >= 1.0 and hi <= 175.0, (lo, hi)


# Regular polygons at sizes up to 30 times finer than their segments:
# nothing forces a needle there, yet nodes came to lie a few thousandths
# of a segment off the contour (triangulate_surface: 0.55° on the hexagon
# and 0.69° on the 12-gon at 30 times finer; grid_surface's band, 0.86° on
# the octagon). The pavers go as far as a tenth of the segment.
REGULAR = [(m, t, k, f) for m, t in MESHER_CALLS for k in (6, 8, 12) for f in (3, 10, 30)
           if f < 30 or m in ("triangulate_surface", "grid_surface")]


@pytest.mark.parametrize("mesher, element_type, k, finer", REGULAR)
def test_no_needle_on_a_regular_polygon(mesher, element_type, k, finer):
    pts = [(math.cos(2 * math.pi * i / k), math.sin(2 * math.pi * i / k)) for i in range(k)]
    c, m = contour(pts)
    before = snapshot(c)
    mesh = getattr(r, mesher)(m, element_type, size=math.dist(pts[0], pts[1]) / finer)
    check_planar(mesh, m, c, before)
    lo, hi = triangle_corners(mesh)
    assert lo >= 1.0 and hi <= 175.0, (lo, hi)



def with_fine_side(corners, side, segments):
    """The convex polygon of `corners` with its side from corner `side` on
    cut into `segments` equal segments, the others left whole."""
    pts = []
    for i, a in enumerate(corners):
        b = corners[(i + 1) % len(corners)]
        n = segments if i == side else 1
        pts += [(a[0] + (b[0] - a[0]) * j / n, a[1] + (b[1] - a[1]) * j / n) for j in range(n)]
    return pts


def triangle_corners_in_space(mesh):
    """(smallest, widest) triangle corner in degrees, from the nodes'
    positions in their own dimension."""
    d = r.to_arrays({"m": mesh}, first_tag=0)
    x = np.asarray(d["node_coords"], dtype=float).reshape(-1, d["dim"])
    lo, hi = 180.0, 0.0
    for t, conn, tags, _ in d["blocks"]:
        if t != "TRI3":
            continue
        p = x[np.asarray(conn, dtype=np.int64).reshape(len(tags), 3)]
        for j in range(3):
            u, v = p[:, j - 1] - p[:, j], p[:, (j + 1) % 3] - p[:, j]
            cos = (u * v).sum(1) / (np.linalg.norm(u, axis=1) * np.linalg.norm(v, axis=1))
            a = np.degrees(np.arccos(np.clip(cos, -1, 1)))
            lo, hi = min(lo, float(a.min())), max(hi, float(a.max()))
    return lo, hi


# Convex polygons with one side cut into 200 segments, meshed at their
# mean spacing, so that their whole sides are up to 100 times the size:
# no node went into the lenses along the whole sides, and the triangles
# spanning them kept corners of 0.84° and 0.89° on two of these (a regular
# pentagon with a side in 1,000 segments: 0.80°, a square so cut on a
# tilted plane, paired into QUA4: 0.65°). Flattened polygons whose corners
# are all over 40°, in 2-D and on a tilted plane.
TILT = ((0.6, 0.8, 0.0), (0.0, 0.0, 1.0))
FINE_SIDED = [
    ([(0.2549, 0.1621), (-0.8932, 0.0754), (-0.8325, -0.0929), (0.519, -0.1433)], 1, 200, True),
    ([(0.9985, 0.0094), (0.954, 0.051), (-0.1184, 0.1689), (-0.1206, 0.1689), (-0.3395, 0.16), (-0.6234, -0.133)],
     0, 200, True),
    ([(0.5047, 0.353), (-0.816, -0.2364), (-0.7225, -0.2828), (0.9256, -0.1548), (0.9931, -0.0479)], 1, 200, False),
    ([(0.9616, 0.1075), (-0.9807, 0.0766), (-0.528, -0.3327), (0.9787, -0.0804)], 3, 200, True),
]


@pytest.mark.parametrize("element_type", ["TRI3", "QUA4"])
@pytest.mark.parametrize("corners, side, segments, in_space", FINE_SIDED,
                         ids=["4-gon_3d", "6-gon_3d", "5-gon_2d", "4-gon_3d_b"])
def test_no_needle_beside_a_finely_divided_side(corners, side, segments, in_space, element_type):
    from test_pave_surface import check_filled_in_space, tilted_loop
    pts = with_fine_side(corners, side, segments)
    if in_space:
        c, m, ids = tilted_loop(pts, *TILT)
        before = snapshot(c)
        mesh = r.triangulate_surface(m, element_type)
        check_filled_in_space(mesh, c, ids, *TILT, before)
    else:
        c, m = contour(pts)
        before = snapshot(c)
        mesh = r.triangulate_surface(m, element_type)
        check_planar(mesh, m, c, before)
    lo, hi = triangle_corners_in_space(mesh)
    assert lo >= 1.0 and hi <= 175.0, (lo, hi)


def laid(pts, plane, turn, scale):
    """`pts` turned by `turn` (radians) and scaled, in 2-D (plane None) or
    laid at o + x·e1 + y·e2 on the plane (o, e1, e2): (coords, contour,
    node ids in loop order)."""
    c_, s_ = math.cos(turn), math.sin(turn)
    q = [(scale * (c_ * x - s_ * y), scale * (s_ * x + c_ * y)) for x, y in pts]
    c = r.Coords(2 if plane is None else 3)
    if plane is None:
        nodes = [c.add_node([x, y]) for x, y in q]
    else:
        o, e1, e2 = plane
        nodes = [c.add_node([o[a] + x * e1[a] + y * e2[a] for a in range(3)]) for x, y in q]
    m = r.Mesh(c, "SEG2")
    for i in range(len(nodes)):
        m[0].add_cell([nodes[i], nodes[(i + 1) % len(nodes)]])
    return c, m, [n.id for n in nodes]


def checked_mesh(pts, plane, turn, scale, mesher, element_type, **kwargs):
    """The mesh of the laid contour, checked as a filling of it (in 2-D, or
    in space about its plane), with its (smallest, widest) triangle corner."""
    from test_pave_surface import check_filled_in_space
    c, m, ids = laid(pts, plane, turn, scale)
    before = snapshot(c)
    mesh = getattr(r, mesher)(m, element_type, **kwargs)
    if plane is None:
        check_planar(mesh, m, c, before)
    else:
        check_filled_in_space(mesh, c, ids, plane[1], plane[2], before)
    return mesh, triangle_corners_in_space(mesh)


def sharp_triangle(beta_a, beta_b, segments):
    """The triangle over the unit side from (0, 0) to (1, 0), cut into
    `segments`, with corners of beta_a and beta_b degrees at its ends."""
    a, b = math.radians(beta_a), math.radians(beta_b)
    t = math.sin(b) / math.sin(a + b)
    return with_fine_side([(0.0, 0.0), (1.0, 0.0), (t * math.cos(a), t * math.sin(a))], 0, segments)


# Where a whole side meets a finely divided one at a sharp corner, every
# triangle round the corner has it as a node: they turn from the whole
# side, of length L, to the first short segment, of length s, and one
# with corners of at least φ turning by δ there shortens the distance to
# the corner by at most sin(φ + δ)/sin(φ) (about 2 for δ = φ = 1°), so a
# corner of β degrees allows L/s up to about 2^β and no more: on a 5°
# corner a whole side 33 segments long already forces a corner under 1°,
# whatever the mesher. A corner of 175° at most takes a turn of 4° per
# halving instead (L/s up to about 1.5^β): the reported 15.8° corner
# beside a side 740 segments long allows 1° but not that, so only the
# smallest corner is held here. The corners: both ends of the fine side
# sharp, turned, scaled and on a tilted plane; 40° is where a corner
# takes the turns down to the short segments (below) or half the corner
# in 4° turns (at and above). The meshes need not be the same in each
# frame (the planar meshers give a contour one mesh only up to rounding).
TILTED = ((-2.0, 5.0, 1.5), (1 / 3, 2 / 3, 2 / 3), (2 / 3, -2 / 3, 1 / 3))
FRAMES = {"2d": (None, 0.7, 1.0), "2d_turned_1e3": (None, 2.3, 1e3), "tilted": (TILTED, 0.7, 1.0),
          "tilted_turned_1e-3": (TILTED, 4.0, 1e-3)}
SHARP = [(10, 13, 100), (12, 12, 300), (12, 15, 300), (15, 18, 1000), (20, 20, 1000), (30, 25, 300),
         (35, 45, 300), (40, 40, 300)]


@pytest.mark.parametrize("element_type", ["TRI3", "QUA4"])
@pytest.mark.parametrize("frame", FRAMES)
@pytest.mark.parametrize("beta_a, beta_b, segments", SHARP, ids=[f"{a}-{b}deg_{n}" for a, b, n in SHARP])
def test_no_needle_at_sharp_corners_beside_a_finely_divided_side(beta_a, beta_b, segments, frame, element_type):
    plane, turn, scale = FRAMES[frame]
    _, (lo, _) = checked_mesh(sharp_triangle(beta_a, beta_b, segments), plane, turn, scale, "triangulate_surface",
                              element_type, size=4 * scale / segments)
    assert lo >= 1.0, lo


# The reported triangle: the regular triangle turned 1.1 rad and stretched
# 2.5 × 0.6 (corners 93.6°, 15.8° and 70.6°), its 3.67-long side between
# the first two cut into 700 segments; every planar mesher kept a corner
# of 0.40-0.80° there, at the default size and at 0.25, in 2-D and on a
# tilted plane. And a square (the regular 4-gon turned 0.37 rad) with a
# side in 2,000 segments at size 0.25: 0.94° at its corners, whose whole
# sides (5.7 sizes) got no fan.
def reported_triangle():
    corners = [(2.5 * math.cos(1.1 + 2 * math.pi * i / 3), 0.6 * math.sin(1.1 + 2 * math.pi * i / 3)) for i in range(3)]
    return with_fine_side(corners, 0, 700)


def reported_square():
    corners = [(math.cos(0.37 + math.pi * i / 2), math.sin(0.37 + math.pi * i / 2)) for i in range(4)]
    return with_fine_side(corners, 0, 2000)


REPORTED = [(reported_triangle, plane, m, t, size) for plane in ("2d", "tilted") for m, t in MESHER_CALLS
            for size in (None, 0.25)] + [(reported_square, "2d", "triangulate_surface", "TRI3", 0.25)]


@pytest.mark.parametrize("domain, plane, mesher, element_type, size", REPORTED)
def test_no_needle_on_the_reported_polygons_with_a_finely_divided_side(domain, plane, mesher, element_type, size):
    kwargs = {} if size is None else {"size": size}
    _, (lo, _) = checked_mesh(domain(), None if plane == "2d" else TILTED, 0.0, 1.0, mesher, element_type, **kwargs)
    assert lo >= 1.0, lo


def corner_bound(beta, ratio):
    """The widest smallest corner, in degrees, that the triangles round a
    contour corner of `beta` degrees can keep when the corner's two sides
    are kept as given: one whole, of length L, the other's first segment
    of length s, L/s = `ratio`.

    The triangles at the corner form a fan from the whole side to that
    segment. One of them, with corners of at least φ and turning by θ at the
    corner, has its far side at most sin(θ + φ)/sin(φ) times its near one
    from the corner (the ratio of the sines of its two other corners, of
    which the far one is at least φ and their sum 180° − θ); the m
    triangles share out beta, each θ at least φ, and since
    log sin(θ + φ) is concave the product is largest at equal turns and,
    for fewer than beta/φ triangles, grows with m. So L/s is at most
    (sin(beta/m + φ)/sin φ)^m with m = ⌊beta/φ⌋, about 2^beta at φ = 1°,
    and the widest φ that reaches `ratio` is the bound."""
    b = math.radians(beta)

    def reach(phi):
        return max(m * (math.log(math.sin(b / m + phi)) - math.log(math.sin(phi)))
                   for m in range(1, int(b / phi + 1e-12) + 1))

    lo, hi = 1e-9, b
    for _ in range(80):
        mid = 0.5 * (lo + hi)
        lo, hi = (mid, hi) if reach(mid) >= math.log(ratio) else (lo, mid)
    return math.degrees(lo)


def cell_corners_in_space(mesh):
    """{type: (smallest, widest) corner in degrees} over the mesh's
    triangles and quadrangles, from the nodes' positions in their own
    dimension (atan2 of the cross product's length and the dot product:
    exact enough at hundredths of a degree)."""
    d = r.to_arrays({"m": mesh}, first_tag=0)
    x = np.asarray(d["node_coords"], dtype=float).reshape(-1, d["dim"])
    if x.shape[1] == 2:
        x = np.hstack([x, np.zeros((len(x), 1))])
    out = {}
    for t, conn, tags, _ in d["blocks"]:
        k = 3 if t == "TRI3" else 4
        p = x[np.asarray(conn, dtype=np.int64).reshape(len(tags), -1)[:, :k]]
        a = [np.degrees(np.arctan2(np.linalg.norm(np.cross(p[:, j - 1] - p[:, j], p[:, (j + 1) % k] - p[:, j]), axis=1),
                                   ((p[:, j - 1] - p[:, j]) * (p[:, (j + 1) % k] - p[:, j])).sum(1))) for j in range(k)]
        out[t] = (float(min(v.min() for v in a)), float(max(v.max() for v in a)))
    return out


# Corners of 3-12° beside a side in 80-2,265 segments. Every planar
# mesher keeps the contour's segments whole (check_planar and
# check_filled_in_space hold the boundary to them), so corner_bound holds
# for every mesh of these contours, and a corner of 1° is out of reach
# where it is under 1° (a 5° corner beside a whole side 300 segments long:
# 0.60°). No mesh may beat the bound: one that did would have split a
# whole side. The meshes reach it to within a sixth, or 1° where the bound
# is wider: the triangulation lays at such a corner the fan the bound
# describes, and a paver whose own closure there keeps a sharper triangle
# under 1° gives way to the triangulation's mesh. Before that fan the
# triangulation's halving fan, graded along the whole side, kept 0.30-1.08
# of the bound or of 1°, whichever is less (the 10° corner beside 317
# segments: 0.67-0.79° where 1.19° is possible; pave_surface's own paving
# of the 4° corner: 0.15° of 0.51°), the needle mend trading its last
# corner down for a less flat one. The 10° corners beside 2,265, 1,071,
# 560, 343, 187 and 80 segments: bounds of 0.90°, 1.00°, 1.10°, 1.18°
# (where 1° becomes the target), 1.30° and 1.57° (where the halving fan
# is kept, its plan keeping 1.29°). Quadrangles keep corners of 1.5° and
# more.
CORNER_BOUND = [(3, 70, 2000), (4, 7, 300), (5, 8, 300), (5, 70, 1000), (6, 70, 100), (8, 11, 100), (8, 70, 2000),
                (10, 13, 550), (12, 15, 2000), (12, 70, 1000), (10, 70, 2265), (10, 70, 1071), (10, 70, 560),
                (10, 70, 343), (10, 70, 187), (10, 70, 80)]
# The share of the bound the meshes keep where it is under 1° (and their
# target there).
CORNER_SHARE = 0.85


@pytest.mark.parametrize("mesher, element_type", MESHER_CALLS)
@pytest.mark.parametrize("frame", ["2d_turned_1e3", "tilted_turned_1e-3"])
@pytest.mark.parametrize("beta_a, beta_b, segments", CORNER_BOUND, ids=[f"{a}-{b}deg_{n}" for a, b, n in CORNER_BOUND])
def test_sharp_corners_beside_a_finely_divided_side_keep_to_the_bound(beta_a, beta_b, segments, frame, mesher,
                                                                      element_type):
    plane, turn, scale = FRAMES[frame]
    a, b = math.radians(beta_a), math.radians(beta_b)
    # The whole sides at the two ends of the unit fine side, over its
    # segments.
    bound = min(corner_bound(beta_a, segments * math.sin(b) / math.sin(a + b)),
                corner_bound(beta_b, segments * math.sin(a) / math.sin(a + b)))
    mesh, _ = checked_mesh(sharp_triangle(beta_a, beta_b, segments), plane, turn, scale, mesher, element_type)
    corners = cell_corners_in_space(mesh)
    lo = corners["TRI3"][0]
    # The fan keeps the bound itself: to the round-off of the corners.
    assert lo <= bound * (1 + 1e-6), (lo, bound)
    assert lo >= min(1.0, CORNER_SHARE * bound), (lo, bound)
    if "QUA4" in corners:
        assert corners["QUA4"][0] >= 1.0, corners["QUA4"]


@pytest.mark.parametrize("beta, ratio, phi", [(10, 2 ** 10 * math.cos(math.radians(1)) ** 10, 1.0),
                                              (5, 2 ** 5 * math.cos(math.radians(1)) ** 5, 1.0),
                                              (2, 4 * math.cos(math.radians(1)) ** 2, 1.0)])
def test_corner_bound_is_the_halving_fan_at_whole_degrees(beta, ratio, phi):
    """At a whole number of degrees the bound's fan is beta triangles of
    corners 1°, 1° and 178° (each halving the distance over cos 1°)."""
    assert corner_bound(beta, ratio) == pytest.approx(phi, abs=1e-6)


def l_shape_with_fine_side(segments):
    """A 3 by 3 square less a 2 by 2 notch, its bottom side in `segments`
    segments, its others in 2 to 6 (segments of 0.5)."""
    return divided_polygon([(0, 0), (3, 0), (3, 1), (1, 1), (1, 3), (0, 3)], [segments, 2, 4, 4, 2, 6])


def divided_polygon(corners, counts):
    """The polygon through `corners`, side i cut into counts[i] segments."""
    pts = []
    for i, a in enumerate(corners):
        b = corners[(i + 1) % len(corners)]
        pts += [(a[0] + (b[0] - a[0]) * j / counts[i], a[1] + (b[1] - a[1]) * j / counts[i]) for j in range(counts[i])]
    return pts


def smallest_corner(mesh):
    """The smallest corner in degrees over every cell of the mesh."""
    lo = 180.0
    for _, x in corner_points(mesh):
        u = np.roll(x, 1, axis=1) - x
        v = np.roll(x, -1, axis=1) - x
        a = np.degrees(np.arctan2(np.abs(u[..., 0] * v[..., 1] - u[..., 1] * v[..., 0]), (u * v).sum(2)))
        lo = min(lo, float(a.min()))
    return lo


# The fans of long contour segments lay triangles of exactly 4° (the apex of
# a 4° isosceles triangle over each side): beside a side in 200 or 800
# segments, segments of 0.5 at a size of 0.12 got them, and every mesher's
# worst corner was 4.000° where the triangulation without fans keeps
# 4.8-10.9° there. A fanned mesh is kept only where its worst cell is
# better (or it alone reaches the size).
@pytest.mark.parametrize("mesher, element_type", MESHER_CALLS)
@pytest.mark.parametrize("segments", [200, 800])
def test_fans_do_not_lower_the_worst_corner_of_a_fair_mesh(segments, mesher, element_type):
    c, m = contour(l_shape_with_fine_side(segments))
    before = snapshot(c)
    mesh = getattr(r, mesher)(m, element_type, size=0.12)
    check_planar(mesh, m, c, before)
    assert smallest_corner(mesh) > 4.5


def corner_measures(mesh):
    """Smallest corner (degrees), worst and mean corner sine (the scaled
    Jacobian of a convex cell) and share of triangles, over every cell."""
    angles, sines, tris = [], [], 0
    for t, x in corner_points(mesh):
        u = np.roll(x, 1, axis=1) - x
        v = np.roll(x, -1, axis=1) - x
        cross = np.abs(u[..., 0] * v[..., 1] - u[..., 1] * v[..., 0])
        angles.append(np.degrees(np.arctan2(cross, (u * v).sum(2))).min())
        sines.append((cross / np.linalg.norm(u, axis=2) / np.linalg.norm(v, axis=2)).min(axis=1))
        tris += len(x) * (x.shape[1] == 3)
    sines = np.concatenate(sines)
    return min(angles), float(sines.min()), float(sines.mean()), tris / len(sines)


# Polygons with one side finely divided, where the pavers had become worse
# than the release before the fans of long segments on the worst corner.
# The fans had come into the front's loop closures as well (a closure's
# fill by the triangulation): they lift some pavings and lower others. A
# paving whose closures laid fans is paved again without them, and kept
# only where no worse shaped on any measure. And a paving the re-fill
# leaves below the triangulation's worst cell, its mean no higher than
# the triangulation's but for noise, gives way to the triangulation when
# that has no sharper corner. The figures of the release before, measured
# as here (smallest corner in degrees, worst and mean corner sine, share of
# triangles), are the bar on every measure:
# - the triangle with one side in 300 segments at its own spacing, 5.957°,
#   0.1038, 0.8557, 20.3 % (the fanned closures had given 5.529° and
#   0.0964);
# - a skew quadrilateral with one side in 300 segments at 0.1, 4.075°,
#   0.0711, 0.7533, 38.6 % (its paving re-filled to 2.299° and 0.0401);
# - the square with one side in 300 segments at 0.1, the triangulation's
#   5.239°, 0.0913, 0.7610, 38.5 %, which the fanned closures beat on
#   every measure (13.968°, 0.2414, 0.7622, 38.1 %) and the fanless ones
#   do not (10.1°, mean 0.7539, 38.8 %).
def _skew_quad_133():
    rng = random.Random(133)
    ang = [2 * math.pi * i / 4 + rng.uniform(-0.5, 0.5) * math.pi / 4 for i in range(4)]
    return divided_polygon([(math.cos(a), math.sin(a)) for a in ang], [300, 4, 3, 3])


EARLIER_FINE_SIDED = [
    ("triangle_300", lambda: divided_polygon([(math.cos(2 * math.pi * i / 3 + 0.3), math.sin(2 * math.pi * i / 3 + 0.3))
                                              for i in range(3)], [300, 3, 3]),
     None, ("pave_surface", "grid_surface2"), (5.957, 0.1038, 0.8557, 0.203)),
    ("skew_quad_300", _skew_quad_133, 0.1, ("grid_surface2",), (4.075, 0.0711, 0.7533, 0.386)),
    ("square_300", lambda: divided_polygon([(math.cos(math.pi * i / 2 + 0.3), math.sin(math.pi * i / 2 + 0.3))
                                            for i in range(4)], [300, 4, 3, 3]),
     0.1, ("pave_surface", "grid_surface"), (5.239, 0.0913, 0.7610, 0.3848)),
]


@pytest.mark.parametrize("make, size, mesher, earlier",
                         [pytest.param(make, size, mesher, earlier, id=f"{name}-{mesher}")
                          for name, make, size, meshers, earlier in EARLIER_FINE_SIDED for mesher in meshers])
def test_fine_sided_polygons_no_worse_than_the_release_before(make, size, mesher, earlier):
    c, m = contour(make())
    before = snapshot(c)
    mesh = getattr(r, mesher)(m, "QUA4", **({} if size is None else {"size": size}))
    check_planar(mesh, m, c, before)
    corner, worst, mean, share = corner_measures(mesh)
    e_corner, e_worst, e_mean, e_share = earlier
    assert corner >= e_corner - 1e-3 and worst >= e_worst - 1e-4, (corner, worst)
    assert mean >= e_mean - 1e-4 and share <= e_share + 1e-3, (mean, share)
