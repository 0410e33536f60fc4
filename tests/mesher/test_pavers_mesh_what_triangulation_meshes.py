"""The three pavers refused contours that relax="none" or
triangulate_surface mesh: a plain ring (R = 1 of 32 segments round a hole
of radius 0.85 and 16) and rings of other ratios at the defaults ("the
advancing front did not converge": the freely relaxed rows of outline and
hole overran each other and the loop left grew outward), mazes of unit
corridors (whittled a cell at a time and stopped as stalled) and gears
with holes whose teeth no row fits. They now fall back to the relaxation
that converges, and a domain no front can pave is filled by the
triangulation with its triangles paired into quadrangles. Every mesh is
checked independently (planar_checks) and its quadrangles' corners
measured with numpy."""
import random

import pytest

import _rororide as r
from gear_contours import gear
from planar_checks import check_planar, widest_quad_corner
from ring_maze_contours import annulus, maze
from test_contour_loops import contour
from test_pave_surface import snapshot

PAVERS = ["pave_surface", "grid_surface", "grid_surface2"]

# Each refused by all three pavers at their defaults before.
CONTOURS = {
    "ring_32_16_r0.85": lambda: annulus(32, 16, 0.85, phase=0.4798),
    "ring_16_12_r0.6": lambda: annulus(16, 12, 0.6, phase=0.597, offset=0.028),
    "ring_24_12_r0.8": lambda: annulus(24, 12, 0.8, phase=1.708, offset=0.0016),
    "maze_400_a": lambda: maze(random.Random(2)),
    "maze_400_b": lambda: maze(random.Random(7)),
    # A gear of 122 teeth with four holes (refused by all three), and one of
    # 180 teeth with eight (refused by pave_surface with every relaxation).
    "gear_a": lambda: gears(2),
    "gear_b": lambda: gears(12),
}


def gears(k):
    rng = random.Random(0)
    return [gear(rng) for _ in range(k + 1)][k]


# The spilling run leaves out the larger gear: gear_a takes the same
# fallbacks (refused by all three before) at about half the contour, and
# gear_b's meshes took twice their plain time there (7 of the 11 seconds
# this table took in that run).
CASES = [(name, None) if name != "gear_b" else pytest.param(name, None, marks=pytest.mark.plain_only)
         for name in CONTOURS] + [("ring_32_16_r0.85", "free")]


@pytest.mark.parametrize("mesher", PAVERS)
@pytest.mark.parametrize("name, relax", CASES)
def test_contours_the_triangulation_meshes_are_paved_at_the_defaults(name, relax, mesher):
    loops = CONTOURS[name]()
    c0, m0 = contour(*loops)
    r.triangulate_surface(m0, "TRI3")  # the reference: these contours can be meshed
    c, m = contour(*loops)
    before = snapshot(c)
    mesh = getattr(r, mesher)(m, "QUA4", **({} if relax is None else {"relax": relax}))
    check_planar(mesh, m, c, before)
    assert widest_quad_corner(mesh) <= 170.0

