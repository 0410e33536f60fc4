"""all_quad on domains whose loops are all even: the triangles the front
leaves are paired away along paths of quadrangles and the quadrangles wider
than 170° mended, instead of the call being refused. On discs of 20-80
segments with one round hole of 8-24 (every loop even) pave_surface with
all_quad refused 147 of 336 ("could close only with N triangles", "N
quadrangles keep a corner wider than 170°") where the plain call meshed
335. Every mesh is checked independently (planar_checks) and its corners
measured with numpy; at least 95 % of the inputs the plain call meshes
must come back all quadrangles, and a refusal must name its count."""
import math
import re

import numpy as np
import pytest

import _rororide as r
from planar_checks import check_planar
from test_contour_loops import contour
from test_pave_surface import snapshot

# Whole families of meshes: run once, in the plain run (the spilling run
# checks the allocator on the smaller mesher tests).
pytestmark = pytest.mark.plain_only


def ring(cx, cy, rad, n, clockwise=False, scale=(1.0, 1.0)):
    pts = [(cx + scale[0] * rad * math.cos(2 * math.pi * k / n), cy + scale[1] * rad * math.sin(2 * math.pi * k / n))
           for k in range(n)]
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


def widest_corner(mesh, c):
    widest = 0.0
    for s in mesh:
        x = np.array([[c.acquire(n.id).position()[:2] for n in cell][:4] for cell in s])
        u = np.roll(x, 1, axis=1) - x
        v = np.roll(x, -1, axis=1) - x
        cos = (u * v).sum(2) / (np.linalg.norm(u, axis=2) * np.linalg.norm(v, axis=2))
        widest = max(widest, float(np.degrees(np.arccos(np.clip(cos, -1, 1))).max()))
    return widest


@pytest.mark.parametrize("family", [discs_with_a_hole, ellipses_with_two_holes])
@pytest.mark.parametrize("mesher", ["pave_surface", "grid_surface"])
def test_even_loops_are_meshed_with_quadrangles_only(family, mesher):
    meshed = plain_meshed = 0
    for loops in family():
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
        assert widest_corner(mesh, c) <= 170.0
        meshed += 1
        plain_meshed += 1
    assert meshed >= 0.95 * plain_meshed, (meshed, plain_meshed)
