"""Ctrl-C at several moments of a long surface meshing run (early in the
front or the triangulation, in the middle, late in clean-up, smoothing and
result building): each mesher stops with KeyboardInterrupt "computation
interrupted" from its own poll and adds no node."""
import math

import pytest

from _rororide import grid_surface, grid_surface2, pave_surface, triangulate_surface
from interrupts import interrupted_after
from test_pave_surface import circle, contour_of, polyline

# About 300,000 cells (10^6 triangles for the Delaunay mesher, which is
# faster): seconds of work for each mesher.
SIZE = math.sqrt(55 / 3e5)
SIZE_CDT = math.sqrt(55 / 1e6)


def plate(per_side):
    return contour_of(polyline([(0, 0), (10, 0), (10, 6), (0, 6)], [10 * per_side, 6 * per_side] * 2),
                      circle(3, 3, 1.5, 40, cw=True))


CALLS = {
    "pave_surface": lambda m: pave_surface(m, "QUA4", size=SIZE),
    "grid_surface": lambda m: grid_surface(m, "QUA4", size=SIZE),
    # grid_surface2 lays one grid line per contour node: a dense contour.
    "grid_surface2": lambda m: grid_surface2(m, "QUA4", size=SIZE),
    "triangulate_surface TRI3": lambda m: triangulate_surface(m, "TRI3", size=SIZE_CDT),
    "triangulate_surface QUA4": lambda m: triangulate_surface(m, "QUA4", size=SIZE_CDT),
}


@pytest.mark.parametrize("after", [0.05, 0.5, pytest.param(1.2, marks=pytest.mark.plain_only)])
@pytest.mark.parametrize("mesher", list(CALLS))
def test_ctrl_c_stops_the_mesher_and_adds_no_node(mesher, after):
    c, contour = plate(round(1 / SIZE) if mesher == "grid_surface2" else 4)
    n = c.capacity()
    with interrupted_after(after) as e:
        CALLS[mesher](contour)
    assert str(e.value) == "computation interrupted"
    assert c.capacity() == n
