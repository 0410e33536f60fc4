"""How the planar meshers read the loops of a contour: a loop inside another
of the same orientation is refused naming both (it was meshed twice over),
a loop nested at any depth with alternating orientations is meshed once,
two consecutive nodes at one place are named as a zero-length segment (not
as a crossing), every size that is no length (inf, 0, negative, NaN) is
refused alike, and two loops touching to rounding on a tilted plane are
refused naming both."""
import json
import math
import os

import numpy as np
import pytest

import _rororide as r
from _rororide import Coords, Mesh
from planar_checks import cells_of, check_planar
from test_pave_surface import snapshot

MESHERS = [
    ("pave_surface", lambda m, **k: r.pave_surface(m, "QUA4", **k)),
    ("grid_surface", lambda m, **k: r.grid_surface(m, "QUA4", **k)),
    ("grid_surface2", lambda m, **k: r.grid_surface2(m, "QUA4", **k)),
    ("triangulate_surface", lambda m, **k: r.triangulate_surface(m, "TRI3", **k)),
    ("triangulate_surface", lambda m, **k: r.triangulate_surface(m, "QUA4", **k)),
]
IDS = ["pave", "grid", "grid2", "tri", "quad"]


def polygon(n, radius, clockwise=False, centre=(0.0, 0.0)):
    t = 2 * np.pi * np.arange(n) / n
    if clockwise:
        t = -t
    return [(centre[0] + radius * math.cos(a), centre[1] + radius * math.sin(a)) for a in t]


def contour(*loops):
    """One SEG2 sub-mesh per loop, in the given order and orientation."""
    c = Coords(2)
    m = None
    for pts in loops:
        nodes = [c.add_node(list(p)) for p in pts]
        sub = Mesh(c, "SEG2")
        for i in range(len(nodes)):
            sub[0].add_cell([nodes[i], nodes[(i + 1) % len(nodes)]])
        m = sub if m is None else m | sub
    return c, m


def shoelace(pts):
    x, y = np.array(pts).T
    return 0.5 * float(np.dot(x, np.roll(y, -1)) - np.dot(np.roll(x, -1), y))


def covering(mesh, c, p):
    """How many cells hold the point p strictly inside."""
    hits = 0
    for t, ids in cells_of(mesh):
        k = 3 if t == "TRI3" else 4
        x = np.array([c.acquire(i).position()[:2] for i in ids[:k]])
        e = np.roll(x, -1, axis=0) - x
        w = np.asarray(p) - x
        hits += bool(np.all(e[:, 0] * w[:, 1] - e[:, 1] * w[:, 0] > 0))
    return hits


# (loops in contour order, index of the inner offending loop, of the loop
# round it, the rule the message states)
NESTED = [
    # A 12-gon with a 0.3 copy inside, both counter-clockwise: the island
    # given with the wrong winding, which every mesher covered twice.
    ([polygon(12, 1.0), polygon(12, 0.3)], 1, 0, "a hole runs clockwise"),
    # The same, the inner loop listed first.
    ([polygon(12, 0.3), polygon(12, 1.0)], 0, 1, "a hole runs clockwise"),
    # A clockwise loop inside a hole (a hole in a hole).
    ([polygon(16, 1.0), polygon(12, 0.6, True), polygon(8, 0.2, True)], 2, 1,
     "a loop inside a hole is an island and runs counter-clockwise"),
    # Three levels, the innermost counter-clockwise inside an island.
    ([polygon(20, 1.0), polygon(16, 0.7, True), polygon(12, 0.45), polygon(8, 0.2)], 3, 2,
     "a hole runs clockwise"),
]


@pytest.mark.parametrize("name, call", MESHERS, ids=IDS)
@pytest.mark.parametrize("loops, inner, outer, rule", NESTED)
def test_a_loop_inside_a_loop_of_the_same_orientation_is_refused_naming_both(name, call, loops, inner, outer, rule):
    c, m = contour(*loops)
    first = [sum(len(l) for l in loops[:k]) for k in range(len(loops))]
    before = snapshot(c)
    with pytest.raises(RuntimeError) as e:
        call(m, size=0.1)
    text = str(e.value)
    assert text.startswith(f"{name}: the loop of contour[{inner}] (from node {first[inner]}) lies inside the loop of "
                           f"contour[{outer}] (from node {first[outer]})"), text
    assert rule in text and "crosses itself" not in text
    assert snapshot(c) == before


# Loops nested three and four deep with alternating orientations: every
# ring between two loops is meshed once (the hole of an island is attached
# to the island, not to the first outer loop holding its points).
ALTERNATING = [
    [polygon(24, 1.0), polygon(20, 0.7, True), polygon(16, 0.45)],
    # The innermost hole's points lie inside the outer loop listed first too.
    [polygon(24, 1.0), polygon(16, 0.45), polygon(20, 0.7, True), polygon(12, 0.25, True)],
]


@pytest.mark.parametrize("name, call", MESHERS, ids=IDS)
@pytest.mark.parametrize("loops", ALTERNATING)
def test_loops_nested_with_alternating_orientation_are_meshed_once(name, call, loops):
    c, m = contour(*loops)
    before = snapshot(c)
    out = call(m)
    check_planar(out, m, c, before)
    area = sum(shoelace(l) for l in loops)
    total = 0.0
    for t, ids in cells_of(out):
        total += shoelace([c.acquire(i).position()[:2] for i in ids[:3 if t == "TRI3" else 4]])
    assert total == pytest.approx(area, rel=1e-9)
    # One point in each ring that is material, none in the rings that are not.
    radii = sorted((max(math.hypot(*p) for p in l), shoelace(l) > 0) for l in loops)
    for k, (rad, ccw) in enumerate(radii):
        inside = 0.5 * (rad + (radii[k - 1][0] if k else 0.0))
        p = (inside * math.cos(0.123), inside * math.sin(0.123))
        assert covering(out, c, p) == (1 if ccw else 0), (k, rad)


def square_with(doubled_at):
    pts = [(0.0, 0.0), (1.0, 0.0), (2.0, 0.0), (2.0, 1.0), (2.0, 2.0), (1.0, 2.0), (0.0, 2.0), (0.0, 1.0)]
    return pts[:doubled_at + 1] + [pts[doubled_at]] + pts[doubled_at + 1:]


@pytest.mark.parametrize("name, call", MESHERS, ids=IDS)
@pytest.mark.parametrize("at", [0, 3, 7])
def test_two_consecutive_nodes_at_one_place_are_a_zero_length_segment(name, call, at):
    pts = square_with(at)
    c, m = contour(pts)
    before = snapshot(c)
    with pytest.raises(RuntimeError) as e:
        call(m, size=0.5)
    text = str(e.value)
    assert text.startswith(f"{name}: the contour has a zero-length segment at node {at}: nodes {at} and {at + 1}"), text
    assert "crosses itself" not in text
    assert snapshot(c) == before


@pytest.mark.parametrize("name, call", MESHERS, ids=IDS)
def test_a_cell_from_a_node_to_itself_is_a_zero_length_segment(name, call):
    c = Coords(2)
    nodes = [c.add_node(p) for p in ([0, 0], [1, 0], [1, 1], [0, 1])]
    m = Mesh(c, "SEG2")
    for a, b in [(0, 1), (1, 2), (2, 2), (2, 3), (3, 0)]:
        m[0].add_cell([nodes[a], nodes[b]])
    with pytest.raises(RuntimeError) as e:
        call(m, size=0.5)
    assert str(e.value).startswith(f"{name}: the contour has a zero-length segment at node 2"), str(e.value)


@pytest.mark.parametrize("name, call", MESHERS, ids=IDS)
@pytest.mark.parametrize("size, rule", [(math.inf, "size must be a finite length, got inf"),
                                        (0.0, "size must be > 0, got 0"), (-1.0, "size must be > 0, got -1"),
                                        (-math.inf, "size must be > 0, got -inf"),
                                        (math.nan, "size must be > 0, got NaN")])
def test_a_size_that_is_no_length_is_refused_alike_by_every_mesher(name, call, size, rule):
    c, m = contour(polygon(12, 1.0))
    before = snapshot(c)
    with pytest.raises(RuntimeError) as e:
        call(m, size=size)
    assert str(e.value) == f"{name}: {rule}"
    assert snapshot(c) == before


@pytest.mark.parametrize("name, call", MESHERS, ids=IDS)
def test_a_hole_corner_on_an_outline_segment_on_a_tilted_plane_is_blamed_on_the_loops(name, call):
    # A unit square of 40 nodes and a clockwise hole whose corner lies on
    # the middle of an outline segment, laid on a tilted plane: in the
    # meshing plane the corner lands a hair off the segment, and
    # triangulate_surface blamed a flat cell on the element size.
    d = json.load(open(os.path.join(os.path.dirname(__file__), "..", "data", "meshers", "touching_9_tilted.json")))
    e1, e2, o = map(np.array, d["plane"])
    c = Coords(3)
    m = None
    ids = []
    for loop in d["loops"]:
        nodes = [c.add_node((o + x * e1 + y * e2).tolist()) for x, y in loop]
        ids.append(nodes[0].id)
        sub = Mesh(c, "SEG2")
        for i in range(len(nodes)):
            sub[0].add_cell([nodes[i], nodes[(i + 1) % len(nodes)]])
        m = sub if m is None else m | sub
    before = snapshot(c)
    with pytest.raises(RuntimeError) as e:
        call(m, size=d["kwargs"]["size"])
    text = str(e.value)
    assert text.startswith(f"{name}: the contour crosses itself near"), text
    # Both loops are named, by nodes on their touching segments, and the
    # size is not blamed.
    assert "the loop through node" in text and "and the loop through node" in text, text
    outer = range(ids[0], ids[1])
    named = [int(w.rstrip(",")) for w in text.split("the loop through node ")[1:] for w in [w.split()[0]]]
    assert named[0] in outer and named[1] not in outer, text
    assert "size" not in text.split("every loop")[0], text
    assert snapshot(c) == before
