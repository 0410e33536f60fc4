"""A short, fixed-seed run of the surface mesher fuzzing harness
(tests/fuzz/surface_meshers.py): random and near-degenerate contours through
every surface mesher and improver in child processes; no signal, no time
out, no internal error and no invalid mesh."""
import os
import subprocess
import sys

import pytest

HARNESS = os.path.join(os.path.dirname(__file__), "..", "fuzz", "surface_meshers.py")


# The harness's work is the meshers' (in its children), not the
# allocator's: the two runs of it below are left out of the spilling run,
# which runs every mesher and improver in their own tests.
@pytest.mark.plain_only
def test_a_short_fuzzing_run_finds_no_fault():
    proc = subprocess.run([sys.executable, HARNESS, "--count", "60", "--seed", "7001", "--jobs", "2",
                           "--time-limit", "60"], capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, proc.stdout[-3000:] + proc.stderr[-2000:]
    tallies = [l for l in proc.stdout.splitlines() if l.split(":")[0] in
               ("pave", "grid", "grid2", "tri", "quad", "cleanup", "merge", "regularize")]
    assert len(tallies) == 8
    # Most inputs are meshed, not refused.
    assert all(int(l.split("ok ")[1].split(",")[0]) >= 15 for l in tallies), tallies


@pytest.mark.plain_only
def test_a_short_run_of_the_long_contour_families_finds_no_fault():
    """Spirals, graded triangles, airfoils, Koch outlines and nested loops
    (a wrongly wound island must be refused naming both loops), through the
    five meshers; every quadrangle within the corner bound."""
    proc = subprocess.run([sys.executable, HARNESS, "--kinds", "new", "--count", "6", "--seed", "9001", "--jobs", "2",
                           "--mesher", "pave,grid,grid2,tri,quad", "--time-limit", "60"],
                          capture_output=True, text=True, timeout=900)
    assert proc.returncode == 0, proc.stdout[-3000:] + proc.stderr[-2000:]
    tallies = [l for l in proc.stdout.splitlines() if l.split(":")[0] in ("pave", "grid", "grid2", "tri", "quad")]
    assert len(tallies) == 5


@pytest.mark.parametrize("seed, mesher", [
    # A contour on a tilted plane with two nodes 34 apart at coordinates of
    # 1e11; the corner at the second turns left in the meshing plane and
    # right in space. The paver returned a quad turned back there.
    (409299, "pave"),
    # A doubled star of 11 nodes on a tilted plane at a scale of 1e-10:
    # the Delaunay mesher returned a contour triangle turned back in space,
    # in both of its modes.
    (945679, "tri"),
    (945679, "quad"),
    # A 2-D contour at 1e-10 with two nodes one unit in the last place
    # apart: the harness judged corners on positions shifted by the
    # contour's centre, where the two came out equal, and called a valid
    # cell flat. Corners are judged on the positions themselves.
    (970484, "cleanup"),
])
def test_fuzzing_finds_with_doubled_nodes_are_meshed_validly_or_refused(seed, mesher):
    proc = subprocess.run([sys.executable, HARNESS, "--count", "1", "--seed", str(seed), "--mesher", mesher],
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stdout[-3000:] + proc.stderr[-2000:]
    assert "invalid 0" in proc.stdout


def harness():
    """The harness as a module, for its own rules."""
    sys.path.insert(0, os.path.dirname(HARNESS))
    import surface_meshers
    return surface_meshers


def best_tip_fan(corner, ratio, steps=240):
    """By search, the least amount (degrees) by which some corner of a fan
    of one or two triangles round a contour corner of `corner` degrees,
    between segments of lengths 1 and `ratio`, falls outside the triangle
    bounds; the second triangle's inner node anywhere in the corner (a
    grid of steps² places, all measured at once)."""
    import math
    import numpy as np
    fuzz = harness()
    phi = math.radians(corner)
    a, o, b = np.array([math.cos(phi), math.sin(phi)]), np.zeros(2), np.array([ratio, 0.0])

    def excess(p, q, r):
        """The triangles' worst excess over the bounds; p, q, r broadcast
        as (..., 2) arrays of corners."""
        p, q, r = np.broadcast_arrays(p, q, r)
        worst = np.zeros(p.shape[:-1])
        for x, y, z in ((p, q, r), (q, r, p), (r, p, q)):
            u, v = x - y, z - y
            angle = np.degrees(np.arctan2(np.abs(u[..., 0] * v[..., 1] - u[..., 1] * v[..., 0]),
                                          u[..., 0] * v[..., 0] + u[..., 1] * v[..., 1]))
            worst = np.maximum(worst, np.maximum(fuzz.MIN_TRI_CORNER - angle, angle - fuzz.MAX_TRI_CORNER))
        return worst

    d = 0.05 + 1.5 * ratio * np.arange(1, steps) / steps
    t = phi * np.arange(1, steps) / steps
    z = np.stack([d[:, None] * np.cos(t)[None], d[:, None] * np.sin(t)[None]], axis=-1)
    fans = np.maximum(excess(a, o, z), excess(z, o, b))
    return min(float(excess(a, o, b)), float(fans.min()))


@pytest.mark.parametrize("corner, ratio", [(2.58, 3.96), (2.58, 1.5), (4.0, 2.5), (4.0, 6.0)])
def test_the_harness_holds_triangles_to_their_bounds_only_where_a_fan_can_meet_them(corner, ratio):
    """A spike of 2.58° whose sides differ by a factor 3.96 (a fuzzing
    find, whose triangulation was reported invalid) admits no fan of
    triangles within 1° and 175° without a node on its sides; the harness's
    test of that agrees with a search over such fans."""
    assert harness().fan_bridges(corner, ratio) == (best_tip_fan(corner, ratio) <= 0)



@pytest.mark.parametrize("plane", [None, ([0.6, 0.8, 0.0], [0.0, 0.6, 0.8])], ids=["2d", "tilted"])
@pytest.mark.parametrize("how, fault", [("none", None), ("turned", "turns back"), ("left_out", "boundary edges"),
                                        ("twice", "used twice"), ("needle", "has corners of")])
def test_the_harness_check_finds_each_fault_whether_judged_at_once_or_cell_by_cell(plane, how, fault):
    """The check judges all cells at once and walks them one by one only
    where that finds or suspects a fault: on a valid mesh both say so, and
    each spoiled copy of it is caught by both, with the walk's message. The
    mesh: a unit square fanned round a node at its centre (for "needle",
    0.001 above its lower side: corners of 0.11° there)."""
    import _rororide as r
    fuzz = harness()
    c = r.Coords(3 if plane else 2)
    contour, loops_ids, before, normal, centre = fuzz.lay_loops(c, [[(0, 0), (1, 0), (1, 1), (0, 1)]], plane)
    inner = (0.5, 0.001 if how == "needle" else 0.5)
    at = [inner[0] * a + inner[1] * b for a, b in zip(*plane)] if plane else list(inner)
    middle = c.add_node(at).id
    ring = loops_ids[0]
    cells = [[ring[j], ring[(j + 1) % 4], middle] for j in range(4)]
    if how == "turned":
        cells[0] = cells[0][::-1]
    elif how == "left_out":
        cells = cells[1:]
    elif how == "twice":
        cells = cells + [cells[0]]
    mesh = r.Mesh(c, "TRI3")
    for ids in cells:
        mesh[0].add_cell([c.acquire(i) for i in ids])
    args = (mesh, c, loops_ids, before, normal, centre, True, True)
    walked = fuzz._check_cell_by_cell(*args)
    assert fuzz._clean_at_once(*args) == (walked is None)
    assert fuzz.check(*args) == walked
    if fault is None:
        assert walked is None
    else:
        assert walked is not None and fault in walked, walked
