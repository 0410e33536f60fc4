"""all_quad on plain shapes whose loops are all even: stars with a star
hole and a smooth ring of a thousand segments. The pavers refused them:
on the stars "quadrangles keep a corner wider than 170°" where the gap
between the outline's notches and the hole's tips is narrower than the
size and the triangulation's fill was tried only down to 0.71 of it (it
now goes on to 0.49 and 0.35); on the ring "the advancing
front did not converge" when the front, 96 % through the cells the area
holds, had walked four times the count of segments and cells (a
converging front on a ring walks about 25 times it). The refusal that
stays advises what fits the call: at the default size it names the size
used (the contour's own spacing) instead of advising it. Meshes are checked
independently (planar_checks) and their corners measured with numpy."""
import math
import random

import pytest

import _rororide as r
from planar_checks import check_planar, widest_quad_corner
from test_contour_loops import contour
from test_pave_surface import snapshot

PAVERS = ["pave_surface", "grid_surface", "grid_surface2"]


def star(points, tip, notches, turn, centre=(0.0, 0.0), clockwise=False):
    """A star of `points` tips at radius `tip` and notches at the radii
    `notches` (one per tip), 2 * points segments."""
    pts = []
    for i in range(2 * points):
        a = turn + math.pi * i / points
        rad = tip if i % 2 == 0 else notches[i // 2]
        pts.append((centre[0] + rad * math.cos(a), centre[1] + rad * math.sin(a)))
    return pts[::-1] if clockwise else pts


def star_with_star_hole(seed):
    """A random star of 5-24 tips (notches at 0.4-0.9, all alike half the
    time) round a star hole of 3-8 tips inside its notches."""
    rng = random.Random(seed)
    p = rng.randint(5, 24)
    notches = [rng.uniform(0.4, 0.9)] * p if rng.random() < 0.5 else [rng.uniform(0.4, 0.9) for _ in range(p)]
    q = rng.randint(3, 8)
    tip = rng.uniform(0.3, 0.97) * min(notches)
    inner = [tip * rng.uniform(0.35, 0.8) for _ in range(q)]
    if rng.random() < 0.5:
        inner = [inner[0]] * q
    outer = star(p, 1.0, notches, rng.uniform(0, math.pi))
    hole = star(q, tip, inner, rng.uniform(0, math.pi), (rng.uniform(-0.05, 0.05), rng.uniform(-0.05, 0.05)),
                clockwise=True)
    return outer, hole


SHAPES = {
    # 18 tips round notches at 0.39, a hole of 4 tips at 0.206 (notches
    # 0.09-0.13): the contour of the report.
    "star_18_4": lambda: (star(18, 1.0, [0.39] * 18, 0.0),
                          star(4, 0.206, [0.093, 0.124, 0.127, 0.087], 0.4, clockwise=True)),
    "star_family_60": lambda: star_with_star_hole(60),
    "star_family_177": lambda: star_with_star_hole(177),
    "star_family_194": lambda: star_with_star_hole(194),
}


@pytest.mark.parametrize("mesher", PAVERS)
@pytest.mark.parametrize("shape", SHAPES)
def test_a_star_with_a_star_hole_is_meshed_with_quadrangles_only(shape, mesher):
    loops = SHAPES[shape]()
    assert all(len(l) % 2 == 0 for l in loops)
    c, m = contour(*loops)
    before = snapshot(c)
    mesh = getattr(r, mesher)(m, "QUA4", all_quad=True)
    check_planar(mesh, m, c, before)
    assert mesh.element_types() == ["QUA4"]
    assert widest_quad_corner(mesh) <= 170.0


@pytest.mark.plain_only
@pytest.mark.parametrize("mesher", ["pave_surface", "grid_surface2"])
def test_a_smooth_ring_of_a_thousand_segments_is_meshed_with_quadrangles_only(mesher):
    # A circle of 600 segments round an ellipse of 400 (0.6 by 0.5, off
    # centre by 0.01): about 23,000 cells, more than all_quad's fill by the
    # triangulation takes, so only the front can do it.
    outer = [(math.cos(2 * math.pi * i / 600), math.sin(2 * math.pi * i / 600)) for i in range(600)]
    hole = [(0.01 + 0.6 * math.cos(-2 * math.pi * i / 400), 0.5 * math.sin(-2 * math.pi * i / 400))
            for i in range(400)]
    c, m = contour(outer, hole)
    before = snapshot(c)
    mesh = getattr(r, mesher)(m, "QUA4", all_quad=True)
    check_planar(mesh, m, c, before)
    assert mesh.element_types() == ["QUA4"]
    assert widest_quad_corner(mesh) <= 170.0


# Stars the pavers still refuse with all_quad: two triangles no path of
# quadrangles pairs (seed 34), and a front folded where the contour is
# uneven (seed 121, meshed at half the spacing). At the default size the
# advice names the size used, the mean spacing, instead of asking for a
# size closer to it (or a larger one); given a size, it stays as it was.
REFUSED = [(34, "the size used is the contour's own mean spacing ({:.4g})", "closer to the contour's own spacing"),
           (121, "the contour's own mean spacing ({:.4g}): discretise it more evenly, or ask for a smaller size",
            "ask for a larger one")]


@pytest.mark.parametrize("mesher", PAVERS)
@pytest.mark.parametrize("seed, fitted, given", REFUSED)
def test_a_refusal_at_the_default_size_does_not_advise_that_size(seed, fitted, given, mesher):
    loops = star_with_star_hole(seed)
    c, m = contour(*loops)
    before = snapshot(c)
    spacing = sum(math.dist(l[i], l[(i + 1) % len(l)]) for l in loops for i in range(len(l))) / sum(map(len, loops))
    with pytest.raises(RuntimeError) as e:
        getattr(r, mesher)(m, "QUA4", all_quad=True)
    assert snapshot(c) == before
    text = str(e.value)
    assert "closer to the contour's own spacing" not in text and "a larger one" not in text, text
    assert fitted.format(spacing) in text, text
    with pytest.raises(RuntimeError) as e:
        getattr(r, mesher)(m, "QUA4", all_quad=True, size=spacing)
    assert given in str(e.value)
