"""triangulate_volume's quality and size promises, checked on the returned
cells with numpy: no tetrahedron with a dihedral angle below 1 degree
(flat cells between nearly coplanar facets, slivers of interior points) is
returned, or the call is refused naming where; a size whose cells could
not be held is refused at once with an estimate; a reachable size is
reached inside the volume."""
import json
import math
import os
import random

import numpy as np
import pytest

from _rororide import Coords, pave_volume, triangulate_volume
from envelopes import fanned_prism
from layered_mesh_checks import check_volume_mesh as check_layered
from volume_checks import (cells_and_positions, check_volume_mesh, icosphere, min_dihedral_degrees, surface,
                           voxel_surface)

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "meshers")


def slab(eps, m=8):
    """The skin of an m × m × 1 block whose top interior nodes move up or
    down by up to eps."""
    points, facets = voxel_surface(lambda i, j, k: k == 0, m)
    rng = random.Random(5)
    points = [(x, y, z + rng.uniform(-eps, eps)) if z == 1.0 and 0 < x < m and 0 < y < m else (x, y, z)
              for x, y, z in points]
    return points, facets


def voxel_skin():
    with open(os.path.join(DATA, "voxel_skin_326.json")) as f:
        d = json.load(f)
    return d["points"], d["facets"]


CASES = [(f"slab {eps:g}", (lambda eps=eps: slab(eps)), {"size": 1.8}) for eps in (1e-9, 1e-7, 1e-6, 1e-5, 1e-4, 1e-3)]
CASES += [("voxel skin with holes", voxel_skin, {}), ("sphere", lambda: icosphere(1.0, 2), {"size": 0.15})]


@pytest.mark.parametrize("name, make, kwargs", CASES, ids=[c[0] for c in CASES])
def test_no_cell_below_one_degree_is_returned(name, make, kwargs):
    points, facets = make()
    c = Coords(3)
    env = surface(c, points, facets)
    try:
        result = triangulate_volume(env, **kwargs)
    except RuntimeError as e:
        # A refusal must say where the cell is.
        assert "around (" in str(e), str(e)
        return
    tets, x = cells_and_positions(result)
    worst = min_dihedral_degrees(x, tets).min()
    assert worst >= 1.0, f"{name}: a cell with a dihedral angle of {worst:.3g} degrees"


def radius_edge_ratios(x, tets):
    """Circumradius over shortest edge of each cell: the circumcentre c
    solves 2 (p_k - p_0) . c = |p_k|^2 - |p_0|^2, k = 1..3."""
    p = x[tets]
    a = 2 * (p[:, 1:] - p[:, :1])
    b = (p[:, 1:] ** 2).sum(2) - (p[:, :1] ** 2).sum(2)
    c = np.linalg.solve(a, b[..., None])[..., 0]
    radius = np.linalg.norm(c - p[:, 0], axis=1)
    shortest = np.min([np.linalg.norm(p[:, i] - p[:, j], axis=1) for i in range(4) for j in range(i + 1, 4)], axis=0)
    return radius / shortest


RATIO_CASES = [
    ("voxel skin with holes", voxel_skin, {}),
    ("80-facet sphere, size 0.2", lambda: icosphere(1.0, 1), {"size": 0.2}),
    ("320-facet sphere, size 0.15", lambda: icosphere(1.0, 2), {"size": 0.15}),
    ("slab 1e-6", lambda: slab(1e-6), {"size": 1.8}),
]


@pytest.mark.parametrize("name, make, kwargs", RATIO_CASES, ids=[c[0] for c in RATIO_CASES])
def test_elongated_cells_are_refined_without_making_slivers(name, make, kwargs):
    # Cells whose circumcentre falls outside the volume or crowds a facet
    # get a point nearer to them; before, these inputs kept cells with a
    # radius-edge ratio of 2.3 to 39 (a regular tetrahedron has 0.61, the
    # refinement aims at 2.05). No envelope node may be added for it, and
    # no cell may become a sliver.
    points, facets = make()
    c = Coords(3)
    env = surface(c, points, facets)
    before = c.capacity()
    result = triangulate_volume(env, **kwargs)
    # Only TET4 cells whose skin is exactly the envelope's facets.
    assert result.element_types() == ["TET4"]
    check_volume_mesh(result, env, c, before)
    tets, x = cells_and_positions(result)
    ratios = radius_edge_ratios(x, tets)
    assert ratios.max() <= 2.5, f"{name}: largest radius-edge ratio {ratios.max():.3g}"
    worst = min_dihedral_degrees(x, tets).min()
    assert worst >= 10.0, f"{name}: a cell with a dihedral angle of {worst:.3g} degrees"


def checked_tetrahedra(points, facets, size=None):
    """triangulate_volume of the envelope (at `size`, or its default),
    checked to be TET4 cells filling the envelope exactly; their nodes and
    positions."""
    c = Coords(3)
    env = surface(c, points, facets)
    before = c.capacity()
    result = triangulate_volume(env, size=size)
    assert result.element_types() == ["TET4"]
    check_volume_mesh(result, env, c, before)
    return cells_and_positions(result)


@pytest.mark.parametrize("sides, height", [(200, 0.12)] + [pytest.param(*case, marks=pytest.mark.plain_only)
                                                      for case in [(320, 0.1), (340, 0.15)]])
def test_a_prism_with_fanned_caps_is_meshed_without_a_sliver(sides, height):
    # Every cell on a cap's fan facet has an edge at the fan's centre where
    # only an interior point low over the thin facet, far from the centre,
    # keeps the angle above a degree; these were refused for a cell kept at
    # 0.6-0.9 degrees after every improvement.
    points, facets = fanned_prism(sides, height)
    tets, x = checked_tetrahedra(points, facets)
    # The cells fill the prism: its volume in closed form.
    p = x[tets]
    volume = np.einsum("ij,ij->i", p[:, 1] - p[:, 0], np.cross(p[:, 2] - p[:, 0], p[:, 3] - p[:, 0])).sum() / 6
    exact = sides / 2 * math.sin(2 * math.pi / sides) * height
    assert abs(volume - exact) <= 1e-12 * exact
    worst = min_dihedral_degrees(x, tets).min()
    assert worst >= 1.0, f"a cell with a dihedral angle of {worst:.3g} degrees"


@pytest.mark.parametrize("subdivisions, inner", [(1, 0.97), (2, 0.98)])
def test_a_thin_spherical_shell_keeps_its_cells_across_the_gap(subdivisions, inner):
    # Between two concentric icospheres 2-3 % apart, the cells across the
    # gap keep 2-3 degrees; breaking them up by points inside the gap left
    # cells far flatter (down to 1e-4 degrees), and these shells were
    # refused. The cavity's facets face inwards.
    outer_points, outer_facets = icosphere(1.0, subdivisions)
    inner_points, inner_facets = icosphere(inner, subdivisions)
    n = len(outer_points)
    points = outer_points + inner_points
    facets = outer_facets + [(a + n, c + n, b + n) for a, b, c in inner_facets]
    tets, x = checked_tetrahedra(points, facets)
    worst = min_dihedral_degrees(x, tets).min()
    assert worst >= 1.0, f"a cell with a dihedral angle of {worst:.3g} degrees"


def test_a_size_whose_cells_cannot_be_held_is_refused_at_once_with_an_estimate():
    points, facets = icosphere(1.0, 2)
    c = Coords(3)
    env = surface(c, points, facets)
    before = c.capacity()
    with pytest.raises(RuntimeError) as e:
        triangulate_volume(env, size=1e-6)
    text = str(e.value)
    assert text.startswith("triangulate_volume: size 1e-06 would need about "), text
    # The estimate: the enclosed volume over that of a regular tetrahedron
    # of the size's edge (the icosphere encloses a little less than 4π/3).
    estimate = float(text.split("about ")[1].split(" ")[0])
    assert 0.7 * (4 / 3 * math.pi) / (1e-18 / (6 * math.sqrt(2))) < estimate < 1.01 * (4 / 3 * math.pi) / (
        1e-18 / (6 * math.sqrt(2)))
    assert c.capacity() == before


@pytest.mark.parametrize("size", [0.2, 0.1])
def test_the_size_asked_is_reached_inside_the_volume(size, capfd):
    # An 80-facet sphere (facet edges about 0.62): cells away from the
    # envelope must come down to the size asked, so a smaller size gives
    # proportionally more cells; before, 0.2 and 0.1 gave the same mesh.
    points, facets = icosphere(1.0, 1)
    c = Coords(3)
    result = triangulate_volume(surface(c, points, facets), size=size)
    tets, x = cells_and_positions(result)
    centre = x[tets].mean(axis=1)
    deep = np.linalg.norm(centre, axis=1) < 0.5
    edges = [np.linalg.norm(x[tets[deep, i]] - x[tets[deep, j]], axis=1) for i in range(4) for j in range(i + 1, 4)]
    assert np.median(np.concatenate(edges)) <= size
    assert "stopped short" not in capfd.readouterr().err


def box_skin(dims, n=1):
    """The skin of a box of the given dimensions, each face an n × n grid of
    squares cut into two triangles: (points, facets)."""
    points, facets = voxel_surface(lambda i, j, k: True, n, h=1.0 / n)
    return [tuple(p[a] * dims[a] for a in range(3)) for p in points], facets


# The smallest dihedral angle (degrees) and the largest radius-edge ratio
# each envelope's meshes keep at the sizes below, measured on the returned
# cells. The 1x2x3 box is thinner than its facets are long: every point in
# its middle is far from the facets' corners, and the size inside is paid
# for by thin cells next to the facets. Before the seeding was graded from
# the facets and crowded points were taken out, at size 0.1 the 12-facet
# cube kept 7.1 degrees and ratios up to 44, the box ratios up to 148, the
# 48-facet cube ratios up to 8.1 and the icosahedron 9.1 degrees.
COARSE = [
    ("cube, 12 facets", lambda: box_skin((1, 1, 1)), 10.0, 13.0),
    ("cube, 48 facets", lambda: box_skin((1, 1, 1), 2), 11.0, 4.5),
    ("box 1x2x3, 12 facets", lambda: box_skin((1, 2, 3)), 5.0, 100.0),
    ("icosahedron, 20 facets", lambda: icosphere(1.0, 0), 9.5, 12.0),
    ("icosphere, 80 facets", lambda: icosphere(1.0, 1), 12.0, 7.5),
]


@pytest.mark.parametrize("size", [0.2, 0.15, pytest.param(0.1, marks=pytest.mark.plain_only)])
@pytest.mark.parametrize("name, make, angle, ratio", COARSE, ids=[c[0] for c in COARSE])
def test_a_coarse_envelope_is_refined_to_the_size_or_says_where_it_stopped(name, make, angle, ratio, size, capfd):
    # Every circumcentre of a coarse skin can fall in the sphere of some
    # facet (a 12-facet cube is covered by them), and these skins came back
    # as their first 6-48 cells whatever the size, silently. The cells must
    # now number about as many as regular tetrahedra of the size's edge fill
    # the volume (graded from the facets, so a generous factor), or a
    # warning must say the refinement stopped short of the size. The cells
    # keep the envelope's angle and radius-edge bounds.
    points, facets = make()
    c = Coords(3)
    env = surface(c, points, facets)
    before = c.capacity()
    result = triangulate_volume(env, size=size)
    check_volume_mesh(result, env, c, before)
    tets, x = cells_and_positions(result)
    p = x[tets]
    volume = np.einsum("ij,ij->i", p[:, 1] - p[:, 0], np.cross(p[:, 2] - p[:, 0], p[:, 3] - p[:, 0])).sum() / 6
    expected = volume / (size ** 3 / (6 * math.sqrt(2)))
    err = capfd.readouterr().err
    if f"stopped short of size {size:g}" in err:
        assert "the largest of edge " in err, err
        return
    assert expected / 6 <= len(tets) <= 4 * expected, f"{name}: {len(tets)} cells where about {expected:.0f} fit"
    worst = min_dihedral_degrees(x, tets).min()
    assert worst >= angle, f"{name}: a cell with a dihedral angle of {worst:.3g} degrees"
    longest = radius_edge_ratios(x, tets).max()
    assert longest <= ratio, f"{name}: a cell with a radius-edge ratio of {longest:.3g}"


BOXES = [
    ("cube, 12 facets", (1, 1, 1), 1),
    ("cube, 48 facets", (1, 1, 1), 2),
    ("box 1x2x3, 12 facets", (1, 2, 3), 1),
]


@pytest.mark.parametrize("size", [0.2, 0.15, pytest.param(0.1, marks=pytest.mark.plain_only)])
@pytest.mark.parametrize("name, dims, n", BOXES, ids=[b[0] for b in BOXES])
def test_a_coarse_box_reaches_the_size_inside(name, dims, n, size, capfd):
    # A box whose faces are each one or four pairs of triangles: the facets'
    # spheres cover the whole inside, so no circumcentre could go in, and a
    # 1x2x3 box came back as its 6 first cells with a warning. The inside is
    # now seeded, graded from the facets: the cells number about as many as
    # regular tetrahedra of the size's edge in the box's volume (dims[0] *
    # dims[1] * dims[2], a closed form), those deep inside have edges of
    # about the size, and no cell is a sliver.
    points, facets = box_skin(dims, n)
    c = Coords(3)
    env = surface(c, points, facets)
    before = c.capacity()
    result = triangulate_volume(env, size=size)
    check_volume_mesh(result, env, c, before)
    assert "stopped short" not in capfd.readouterr().err
    tets, x = cells_and_positions(result)
    expected = math.prod(dims) / (size ** 3 / (6 * math.sqrt(2)))
    assert 0.5 * expected <= len(tets) <= 2 * expected, f"{name}: {len(tets)} cells where about {expected:.0f} fit"
    assert min_dihedral_degrees(x, tets).min() >= 5.0
    # Cells whose centroid is at least a third of the thinnest side from
    # every face.
    g = x[tets].mean(axis=1)
    depth = np.min(np.concatenate([g, np.asarray(dims, float) - g], axis=1), axis=1)
    deep = depth >= min(dims) / 3
    assert deep.sum() > 0
    edges = np.concatenate([np.linalg.norm(x[tets[deep, i]] - x[tets[deep, j]], axis=1)
                            for i in range(4) for j in range(i + 1, 4)])
    assert np.median(edges) <= 1.25 * size, f"{name}: median edge {np.median(edges):.3g} inside"


def placements(count, seed):
    """`count` placements (turn, shift, scale) of a body centred at the
    origin: the first leaves it as it is, the others turn it uniformly at
    random, scale it by 0.01 to 100 and move it up to 5 of its sizes."""
    rng = np.random.default_rng(seed)
    out = [(np.eye(3), np.zeros(3), 1.0)]
    while len(out) < count:
        w, x, y, z = rng.normal(size=4)
        n = math.sqrt(w * w + x * x + y * y + z * z)
        w, x, y, z = w / n, x / n, y / n, z / n
        turn = np.array([[1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)],
                         [2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)],
                         [2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)]])
        scale = 10.0 ** rng.uniform(-2, 2)
        out.append((turn, scale * rng.uniform(-5, 5, 3), scale))
    return out


def cube_of_squares(n=7):
    """The unit cube centred at the origin, each face n × n squares cut into
    two triangles."""
    points, facets = voxel_surface(lambda i, j, k: True, n, h=1.0 / n)
    return [tuple(x - 0.5 for x in p) for p in points], facets


# Bodies and sizes (None: the mean facet edge), each meshed in 16
# placements. Over 300 placements of each, the cell count kept within
# -4 % and +7 % of the median (2 % at 0.1 and on the sphere at 0.15) and
# the shortest edge above 0.15 of the size (0.24 at 0.1, 0.27 and 0.43 on
# the sphere). Before, a circumcentre now and then landed next to a point
# its cell's sphere held (the mesh not being Delaunay there) and set off
# a cascade of elongated cells refined ever smaller around it: 4 of these
# 16 cubes at the mean edge and 2 at 0.1 had 1.14 to 3.3 times the median
# count, edges down to 0.01 of the size.
PLACED = [
    ("cube of 7 x 7 squares a face", cube_of_squares, None),
    ("cube of 7 x 7 squares a face", cube_of_squares, 0.1),
    ("320-facet sphere", lambda: icosphere(1.0, 2), None),
    ("320-facet sphere", lambda: icosphere(1.0, 2), 0.15),
]


# The finer size of each body in the plain run only: it repeats at a larger
# size (more cells refined into the same body) the path its placements at
# the mean edge (0.16 on the cube, 0.30 on the sphere) run in the spilling
# run.
@pytest.mark.parametrize("name, make, size", [
    pytest.param(*c, marks=[pytest.mark.plain_only] if c[2] is not None else [],
                 id=f"{c[0]} at {c[2] or 'its mean edge'}") for c in PLACED])
def test_the_cells_do_not_depend_on_how_the_body_lies(name, make, size):
    # The same body turned, moved or scaled is meshed with about as many
    # cells, none of them with an edge far below the size.
    points, facets = make()
    p0 = np.asarray(points, float)
    if size is None:
        f = np.asarray(facets)
        size = np.linalg.norm(p0[f] - p0[np.roll(f, 1, axis=1)], axis=2).mean()
    counts, shortest = [], []
    for turn, shift, scale in placements(16, 3):
        tets, x = checked_tetrahedra((scale * p0 @ turn.T + shift).tolist(), facets, scale * size)
        p = x[tets]
        edges = np.stack([np.linalg.norm(p[:, i] - p[:, j], axis=1) for i in range(4) for j in range(i + 1, 4)])
        counts.append(len(tets))
        shortest.append(edges.min() / (scale * size))
    median = np.median(counts)
    assert 0.9 * median <= min(counts) and max(counts) <= 1.1 * median, f"{name}: cell counts {sorted(counts)}"
    assert min(shortest) >= 0.1, f"{name}: an edge of {min(shortest):.3g} of the size"


def voxel_blob(seed):
    with open(os.path.join(DATA, f"voxel_blob_{seed}.json")) as f:
        d = json.load(f)
    return d["points"], d["facets"]


@pytest.mark.parametrize("seed", [5, 2])
@pytest.mark.parametrize("mesher", ["triangulate_volume", "pave_volume"])
def test_a_manifold_voxel_blob_is_meshed_on_its_own_surface_nodes(mesher, seed):
    # Recovery stuck on edges across the blob's steps, and both meshers
    # refused as if a node had to be added on the surface, although cutting
    # the skin finer found a fit whose added nodes all went away again.
    points, facets = voxel_blob(seed)
    # Manifold: every edge walked once each way, by two facets.
    walked = [(f[i], f[(i + 1) % 3]) for f in facets for i in range(3)]
    assert len(set(walked)) == len(walked) and {(b, a) for a, b in walked} == set(walked)
    c = Coords(3)
    env = surface(c, points, facets)
    before = c.capacity()
    if mesher == "triangulate_volume":
        result = triangulate_volume(env)
        # TET4 only (no POI1 of added surface nodes), the skin exactly the facets.
        assert result.element_types() == ["TET4"]
        check_volume_mesh(result, env, c, before)
        tets, x = cells_and_positions(result)
        assert min_dihedral_degrees(x, tets).min() >= 1.0
    else:
        check_layered(pave_volume(env), env, c)
