"""triangulate_volume on coarse envelopes reaches the size asked or says so,
truly: a regular tetrahedron of edge 1 at size 0.2 came back as 4 cells
(about 125 fit), a triangular prism as 63 of 689, silently, and a 10 x 10 x
0.5 plate of 12 facets warned of "3 cell(s)" over the size when all 24 were,
naming an edge of 4.14 when the longest was 14.15. Every count and length
the warning states is checked here against the returned cells with numpy."""
import math
import re

import numpy as np
import pytest

from _rororide import Coords, pave_volume, triangulate_volume
from envelopes import stl_prism
from volume_checks import cells_and_positions, check_volume_mesh, icosphere, surface, voxel_surface


def outward(points, facets):
    """Convex hull facets turned to face away from the centroid."""
    p = np.asarray(points, float)
    c = p.mean(axis=0)
    out = []
    for a, b, d in facets:
        n = np.cross(p[b] - p[a], p[d] - p[a])
        out.append((a, b, d) if np.dot(n, p[a] - c) > 0 else (a, d, b))
    return [tuple(q) for q in p.tolist()], out


def regular_tetrahedron():
    p = [(x / math.sqrt(8), y / math.sqrt(8), z / math.sqrt(8)) for x, y, z in
         ((1, 1, 1), (1, -1, -1), (-1, 1, -1), (-1, -1, 1))]
    return outward(p, [(0, 1, 2), (0, 3, 1), (0, 2, 3), (1, 3, 2)])


def prism(n, height=1.5):
    """A right prism over a regular n-gon of side 1, its caps fanned from
    one corner: 4n - 4 facets."""
    return outward(*stl_prism(n, 0.5 / math.sin(math.pi / n), height))


def octahedron():
    p = [(1, 0, 0), (-1, 0, 0), (0, 1, 0), (0, -1, 0), (0, 0, 1), (0, 0, -1)]
    return outward(p, [(0, 2, 4), (2, 1, 4), (1, 3, 4), (3, 0, 4), (2, 0, 5), (1, 2, 5), (3, 1, 5), (0, 3, 5)])


def plate(a, b, t):
    """A box a x b x t of 12 facets (the reproducer's plate for 10, 10, 0.5)."""
    p = [(0, 0, 0), (a, 0, 0), (a, b, 0), (0, b, 0), (0, 0, t), (a, 0, t), (a, b, t), (0, b, t)]
    f = [(0, 2, 1), (0, 3, 2), (4, 5, 6), (4, 6, 7), (0, 1, 5), (0, 5, 4), (1, 2, 6), (1, 6, 5), (2, 3, 7),
         (2, 7, 6), (3, 0, 4), (3, 4, 7)]
    return [tuple(map(float, q)) for q in p], f


def l_block():
    """An L-shaped extrusion (2 x 2 less a 1 x 1 corner, height 1), 20
    facets."""
    poly = [(0, 0), (2, 0), (2, 1), (1, 1), (1, 2), (0, 2)]
    n = len(poly)
    points = [(x, y, 0.0) for x, y in poly] + [(x, y, 1.0) for x, y in poly]
    facets = []
    for i in range(n):
        j = (i + 1) % n
        facets += [(i, j, n + j), (i, n + j, n + i)]
    for a, b, c in [(0, 1, 2), (0, 2, 3), (0, 3, 4), (0, 4, 5)]:
        facets += [(a, c, b), (n + a, n + b, n + c)]
    return points, facets


def cube():
    return voxel_surface(lambda i, j, k: True, 1)


# (name, envelope, size). Each is either meshed to the size (at least half
# as many cells as regular tetrahedra of the size's edge fill its volume)
# or warned about.
CASES = [
    ("regular tetrahedron", regular_tetrahedron, 0.2),
    ("regular tetrahedron", regular_tetrahedron, 0.1),
    ("triangular prism", lambda: prism(3), 0.2),
    ("hexagonal prism", lambda: prism(6), 0.2),
    ("octahedron", octahedron, 0.2),
    ("L-block", l_block, 0.2),
    ("plate 10x10x0.5", lambda: plate(10, 10, 0.5), 0.5),
    ("plate 10x10x0.5", lambda: plate(10, 10, 0.5), 0.125),
    ("plate 4x4x1", lambda: plate(4, 4, 1), 0.25),
    ("cube", cube, 0.2),
    ("icosahedron", lambda: icosphere(1.0, 0), 0.2),
]

WARNING = re.compile(
    r"(?P<name>\w+): warning — refinement stopped short of size (?P<size>[0-9.e-]+): the (?P<cells>\d+) cell\(s\) "
    r"reach a mean size of (?P<mean>[0-9.e+-]+) \(about (?P<expected>\d+) would fill the volume at size [0-9.e-]+\), "
    r"(?P<over>\d+) of them with an edge longer than 2 times the size, the largest of edge (?P<longest>[0-9.e+-]+)")


def measured(tets, x, size):
    """Cell count, volume, mean size (edge of the regular tetrahedron of
    the mean cell volume), cells with an edge over twice the size, longest
    edge."""
    p = x[tets]
    volume = np.einsum("ij,ij->i", p[:, 1] - p[:, 0], np.cross(p[:, 2] - p[:, 0], p[:, 3] - p[:, 0])).sum() / 6
    edges = np.stack([np.linalg.norm(p[:, i] - p[:, j], axis=1) for i in range(4) for j in range(i + 1, 4)], axis=1)
    longest = edges.max(axis=1)
    return (len(tets), volume, (6 * math.sqrt(2) * volume / len(tets)) ** (1 / 3), int((longest > 2 * size).sum()),
            longest.max())


def check_warning(err, name, size, tets, x):
    """The warning, when there is one, states the size and counts and
    measures the returned cells as they are."""
    m = WARNING.search(err)
    assert m, err
    cells, volume, mean, over, longest = measured(tets, x, size)
    assert m["name"] == name and float(m["size"]) == size
    assert int(m["cells"]) == cells
    assert int(m["over"]) == over
    assert float(m["longest"]) == pytest.approx(longest, rel=1e-3)
    assert float(m["mean"]) == pytest.approx(mean, rel=5e-3)
    assert int(m["expected"]) == pytest.approx(volume / (size ** 3 / (6 * math.sqrt(2))), abs=1)


@pytest.mark.parametrize("name, make, size", CASES, ids=[f"{c[0]} at {c[2]}" for c in CASES])
def test_a_coarse_envelope_reaches_the_size_or_says_truly_where_it_stopped(name, make, size, capfd):
    c = Coords(3)
    env = surface(c, *make())
    before = c.capacity()
    result = triangulate_volume(env, size=size)
    check_volume_mesh(result, env, c, before)
    err = capfd.readouterr().err
    tets, x = cells_and_positions(result)
    cells, volume, _, _, _ = measured(tets, x, size)
    expected = volume / (size ** 3 / (6 * math.sqrt(2)))
    if cells < 0.5 * expected or err:
        check_warning(err, "triangulate_volume", size, tets, x)


def test_the_core_of_pave_volume_says_its_size_in_pave_volumes_name(capfd):
    # The core of a layered plate is a thinner plate of 12 coarse facets:
    # the warning on its size begins with the function called and counts
    # the core's cells.
    c = Coords(3)
    env = surface(c, *plate(10, 10, 0.5))
    result = pave_volume(env, layers=1, thickness=0.1, size=0.125)
    err = capfd.readouterr().err
    assert "triangulate_volume" not in err, err
    tets, x = cells_and_positions(result)
    check_warning(err, "pave_volume", 0.125, tets, x)
