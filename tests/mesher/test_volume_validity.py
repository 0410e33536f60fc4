"""Inputs on which the volume meshers once returned cells no analysis can
use (near-duplicate nodes, prisms turned inside out) as success. Each must
now give a mesh that passes the independent checks (every cell positive
at every corner, boundary = envelope, volume = envelope's, no vanishing
edge) or be refused; the layer mesher says on standard error where it
held a layer back."""
import os

import numpy as np
import pytest

from _rororide import pave_volume, triangulate_volume
from envelopes import surface_mesh, torus_surface
from layered_mesh_checks import check_volume_mesh as check_layered
from volume_checks import check_volume_mesh as check_tets

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "meshers")


def fixture(name):
    points = np.loadtxt(os.path.join(DATA, name + "_points.txt"))
    facets = np.loadtxt(os.path.join(DATA, name + "_facets.txt"), dtype=int)
    return surface_mesh(points.tolist(), facets.tolist())


def shortest_relative_edge(mesh, coords, given):
    """The smallest ratio, over the TET4 cells, of an edge to a node not in
    `given` to the cell's longest edge."""
    ids = np.array([[n.id for n in cell] for cell in mesh[0]], dtype=np.int64).reshape(-1, 4)
    nodes, at = np.unique(ids, return_inverse=True)
    xyz = np.array([coords.acquire(int(i)).position() for i in nodes], dtype=float).reshape(-1, 3)
    x = xyz[at.reshape(ids.shape)]
    new = ~np.isin(ids, np.fromiter(given, dtype=np.int64, count=len(given)))
    pairs = [(i, j) for i in range(4) for j in range(i + 1, 4)]
    lengths = np.stack([np.linalg.norm(x[:, i] - x[:, j], axis=1) for i, j in pairs], axis=1)
    touches = np.stack([new[:, i] | new[:, j] for i, j in pairs], axis=1)
    ratios = np.where(touches, lengths / lengths.max(axis=1)[:, None], np.inf)
    return float(ratios.min()) if len(ratios) else np.inf


def check_triangulated(c, env, capfd):
    """triangulate_volume(env) gives only TET4 cells, valid and keeping every
    facet, with no added node squeezed against a cell, and warns of nothing
    (such as nodes added on the surface)."""
    before = c.capacity()
    mesh = triangulate_volume(env)
    assert mesh.element_types() == ["TET4"]
    check_tets(mesh, env, c, before)
    assert shortest_relative_edge(mesh, c, set(range(before))) > 1e-3
    assert capfd.readouterr().err == ""


def test_box_with_near_coincident_cells_gives_a_valid_mesh():
    c, env = fixture("box_coincident_tets")
    before = c.capacity()
    given = set(range(before))
    mesh = triangulate_volume(env, size=0.6808550312070841)
    check_tets(mesh, env, c, before)
    assert shortest_relative_edge(mesh, c, given) > 1e-3


LAYERED = [
    ("box_layers_inverted", dict(layers=2, size=0.5011904619280412)),
    ("hull_layers_inverted", dict(layers=1, thickness=0.9289812116008412, size=2.1500842504284776)),
    ("coarse torus", dict(layers=2)),
]


@pytest.mark.parametrize("name, kwargs", LAYERED, ids=[n for n, _ in LAYERED])
def test_layers_never_turn_a_cell_inside_out(name, kwargs, capfd):
    if name == "coarse torus":
        c, env = surface_mesh(*torus_surface(2.0, 0.44071582792745856, 9, 7))
    else:
        c, env = fixture(name)
    before = c.capacity()
    try:
        mesh = pave_volume(env, **kwargs)
    except RuntimeError as e:
        # A refusal must leave the Coords as it was.
        assert c.capacity() == before, str(e)
        return
    check_layered(mesh, env, c)


def block_skin(n, h):
    """convert(skin(block), "TRI3") of an n × n × n block of HEX8 cells of
    side h: the surface users have, every square of it cospherical with its
    neighbours."""
    from _rororide import Coords, convert, skin
    from mesh_blocks import block
    c = Coords(3)
    return c, convert(skin(block(c, "HEX8", n=n, h=h)), "TRI3")


@pytest.mark.parametrize("n, h", [((3, 3, 3), 1.0), ((6, 6, 1), 1.0), ((4, 2, 3), 2.0),
                                  pytest.param((10, 10, 10), 0.1, marks=pytest.mark.plain_only)],
                         ids=["box 3x3x3", "thin plate", "brick", "box 10x10x10 of side 0.1"])
def test_structured_boxes_keep_every_facet_without_surface_nodes(n, h, capfd):
    c, env = block_skin(n, h)
    check_triangulated(c, env, capfd)


def voxels(inside, n):
    from volume_checks import surface, voxel_surface
    from _rororide import Coords
    c = Coords(3)
    return c, surface(c, *voxel_surface(inside, n))


# Structured surfaces whose recovery needs points inside the volume next to
# re-entrant edges and inner walls: the cells crossing a missing diagonal
# straddle envelope facets that are already in the mesh.
VOXEL_ENVELOPES = {
    "L-shape": (lambda i, j, k: k < 2 and (i < 1 or j < 1), 3),
    "box with a box cavity": (lambda i, j, k: (i, j, k) != (1, 1, 1), 3),
    "box with a 3x3x3 cavity": (lambda i, j, k: not (1 <= i <= 3 and 1 <= j <= 3 and 1 <= k <= 3), 5),
    "ring": (lambda i, j, k: not (i == 1 and j == 1), 3),
}


@pytest.mark.parametrize("name", list(VOXEL_ENVELOPES) + ["torus 9x7", "torus 16x8"])
def test_reentrant_structured_envelopes_keep_every_facet(name, capfd):
    if name.startswith("torus"):
        # The quadrangles of a torus of revolution are planar trapezoids,
        # flat only up to rounding: one diagonal lies a hair outside the
        # other, on the hull or inside.
        nu, nv = map(int, name.split()[1].split("x"))
        c, env = surface_mesh(*torus_surface(2.0, 0.5, nu, nv))
    else:
        c, env = voxels(*VOXEL_ENVELOPES[name])
    check_triangulated(c, env, capfd)


def twisted_prism(n):
    """An n-sided prism whose top is turned by half a side against its
    bottom, its sides cut along their inward-folding diagonals."""
    import math
    bottom = [(math.cos(2 * math.pi * i / n), math.sin(2 * math.pi * i / n), 0.0) for i in range(n)]
    top = [(math.cos(2 * math.pi * i / n + math.pi / n), math.sin(2 * math.pi * i / n + math.pi / n), 1.0)
           for i in range(n)]
    facets = [(0, i + 1, i) for i in range(1, n - 1)] + [(n, n + i, n + i + 1) for i in range(1, n - 1)]
    for i in range(n):
        j = (i + 1) % n
        facets += [(i, j, n + j), (i, n + j, n + i)]
    return surface_mesh(bottom + top, facets)


def rough_envelope(name, seed):
    """A star-shaped sphere whose nodes sit at random radii, a torus whose
    quadrangles are cut along random diagonals, or a twisted prism."""
    if name == "twisted prism":
        return twisted_prism(seed)
    rng = np.random.default_rng(seed)
    if name == "star":
        from volume_checks import icosphere
        points, facets = icosphere(1.0, 2)
        radii = rng.uniform(0.6, 1.4, len(points))
        return surface_mesh([tuple(r * x for x in p) for r, p in zip(radii, points)], facets)
    points, quads = torus_surface(2.0, 0.6, 12, 7, tri=False)
    facets = []
    for q in quads:
        if rng.random() < 0.5:
            facets += [(q[0], q[1], q[2]), (q[0], q[2], q[3])]
        else:
            facets += [(q[1], q[2], q[3]), (q[1], q[3], q[0])]
    return surface_mesh(points, facets)


@pytest.mark.parametrize("name, seed", [("star", 1), ("star", 2), ("torus", 1), ("torus", 2), ("twisted prism", 5),
                                        ("twisted prism", 8)])
def test_rough_envelopes_keep_every_facet(name, seed, capfd):
    # Edges that no plane shared with a crossing edge holds, and pieces of
    # the envelope that cross cells only between corners on their rim.
    c, env = rough_envelope(name, seed)
    check_triangulated(c, env, capfd)


@pytest.mark.parametrize("n, layers, thickness", [(6, 3, 0.05), pytest.param(8, 3, 0.05, marks=pytest.mark.plain_only)])
def test_thin_layers_on_a_finely_divided_box(n, layers, thickness, capfd):
    from envelopes import box
    c, env = box((1, 1, 1), (n, n, n))
    mesh = pave_volume(env, layers=layers, thickness=thickness)
    _, counts = check_layered(mesh, env, c)
    grown, rest = divmod(counts["HEX8"], 6 * n * n)
    assert rest == 0 and grown >= 2
    err = capfd.readouterr().err
    if grown < layers:
        # A layer taken back is said, with the count the mesh has.
        assert f"so the mesh has {grown} layer(s) instead of {layers}" in err
    else:
        assert "instead of" not in err
