"""pave_volume's layers are the thickness asked: on a torus every thickness
gave the same layer, 0.036 deep (the room ahead of a node was bounded by
the facets around it on its own smooth surface), and on a box the
smoothing pushed nodes at the box's edges up to 18 times deeper than
asked. Depths here are measured independently: the distance from each
inner corner of a layer cell to the plane of its outer facet. Where the
room ahead caps a layer, one warning names the thickness asked, the depth
reached and a thickness that fits, and that thickness does fit; where the
layers asked leave the core too thin a void to fill, they are grown at the
thickness that fits, and that is said. Quadrangle skins keep their HEX8
layer where the same skin in triangles keeps its PENTA6 layer."""
import re

import numpy as np
import pytest

from _rororide import pave_volume
from envelopes import box, box_quads, rotation, surface_mesh, torus_surface
from layered_mesh_checks import cells_of, check_volume_mesh
from volume_checks import voxel_surface


def layer_depths(mesh, coords):
    """Per HEX8/PENTA6 cell, the distances of its inner corners from the
    plane of its outer facet (the outer facet's nodes come last)."""
    out = []
    for kind, ids in cells_of(mesh):
        if kind not in ("HEX8", "PENTA6"):
            continue
        k = len(ids) // 2
        x = np.array([coords.acquire(i).position() for i in ids])
        inner, outer = x[:k], x[k:]
        # Newell's normal of the outer facet, pointing out of the material.
        n = sum(np.cross(outer[j], outer[(j + 1) % k]) for j in range(k))
        n /= np.linalg.norm(n)
        out.append((outer.mean(axis=0) - inner) @ n)
    return np.array(out)


def torus(nu=24, nv=12):
    return surface_mesh(*torus_surface(1.0, 0.3, nu, nv))


SKINS = {
    "box 6x6x1 of triangles": lambda: box((6, 6, 1), (6, 6, 2), tri=True),
    "box 6x6x1 of quadrangles": lambda: box((6, 6, 1), (6, 6, 2)),
    "torus R 1, r 0.3": torus,
    # Edges of 0.12 on average: the default layer has room.
    "torus R 1, r 0.3, finer": lambda: torus(48, 24),
}


@pytest.mark.parametrize("name, thickness, layers", [
    ("box 6x6x1 of triangles", 0.01, 1),
    ("box 6x6x1 of triangles", 0.1, 1),
    ("box 6x6x1 of quadrangles", 0.1, 2),
    ("torus R 1, r 0.3", 0.05, 1),
    ("torus R 1, r 0.3", 0.1, 1),
    ("torus R 1, r 0.3, finer", None, 1),
])
def test_every_layer_is_the_thickness_asked_where_there_is_room(name, thickness, layers, capfd):
    c, env = SKINS[name]()
    mesh = pave_volume(env, layers=layers, thickness=thickness)
    err = capfd.readouterr().err
    _, counts = check_volume_mesh(mesh, env, c)
    assert counts.get("HEX8", 0) + counts.get("PENTA6", 0) == layers * env.cell_count(), (counts, err)
    # The default is the envelope's mean edge length.
    if thickness is None:
        x = {i: np.array(c.acquire(i).position()) for _, ids in cells_of(env) for i in ids}
        edges = [np.linalg.norm(x[ids[j]] - x[ids[(j + 1) % len(ids)]]) for _, ids in cells_of(env)
                 for j in range(len(ids))]
        thickness = float(np.mean(edges))
    depth = layer_depths(mesh, c)
    assert depth.min() >= 0.9 * thickness and depth.max() <= 1.1 * thickness, (depth.min(), depth.max(), thickness)
    assert "thick everywhere" not in err and "instead" not in err, err


def test_a_layer_the_room_caps_is_said_once_with_a_thickness_that_fits(capfd):
    # The tube is 0.6 across: a layer 0.25 deep from all round would leave
    # a tube of 0.05, and the room ahead caps it.
    c, env = torus()
    mesh = pave_volume(env, thickness=0.25)
    err = capfd.readouterr().err
    check_volume_mesh(mesh, env, c)
    lines = [line for line in err.splitlines() if "thick everywhere" in line]
    assert len(lines) == 1, err
    said = re.search(r"the layers are not 0\.25 thick everywhere: layer 1 has (\d+) of its (\d+) cells thinner, "
                     r"([\d.e-]+) deep on average and ([\d.e-]+) at its shallowest node\..* a thickness of "
                     r"([\d.e-]+) would fit", lines[0])
    assert said, lines[0]
    corners = layer_depths(mesh, c)
    depth = corners.mean(axis=1)
    assert int(said[1]) == int(said[2]) == len(depth)
    # The depths said are the depths the cells have, the least that of the
    # shallowest layer node.
    assert float(said[3]) == pytest.approx(depth.mean(), rel=0.05)
    assert float(said[4]) == pytest.approx(corners.min(), rel=0.05)
    assert depth.max() < 0.25
    # The thickness said to fit does: a layer that deep, said nothing of.
    fits = float(said[5])
    assert 0 < fits < 0.25
    c, env = torus()
    mesh = pave_volume(env, thickness=fits)
    err = capfd.readouterr().err
    assert "thick" not in err, err
    depth = layer_depths(mesh, c)
    assert depth.min() >= 0.9 * fits and depth.max() <= 1.1 * fits


@pytest.mark.parametrize("thickness", [None, 0.04])
def test_layers_that_leave_the_core_too_thin_a_void_are_grown_to_fit_and_said(thickness, capfd):
    # A slab 0.1 thick under facets 0.5 long: the default layer (the mean
    # edge) is capped at 0.45 of the slab from both sides, and even 0.04
    # leaves a void of 0.02 that the core cannot fill. Half the slab left to
    # the core gives 0.1 / 4 = 0.025.
    c, env = box((4, 4, 0.1), (8, 8, 1), tri=True)
    mesh = pave_volume(env, thickness=thickness)
    err = capfd.readouterr().err
    _, counts = check_volume_mesh(mesh, env, c)
    assert counts.get("PENTA6", 0) == env.cell_count(), (counts, err)
    assert "The layers are grown 0.025 thick instead." in err, err
    asked = "0.04" if thickness else "(the default: the mean edge length of the envelope)"
    assert asked in err and ("0.1 apart" in err or "across as little as 0.1," in err), err
    depth = layer_depths(mesh, c)
    assert depth.min() >= 0.9 * 0.025 and depth.max() <= 1.1 * 0.025, (depth.min(), depth.max())


# Manifold voxel blobs (unions of unit cubes) of the voxel blob tests.
BLOBS = {
    "n5 #0": (5, [(0, 4, 1), (1, 1, 2), (1, 1, 3), (1, 2, 1), (1, 2, 2), (1, 2, 3), (1, 3, 1), (1, 3, 2), (1, 4, 0),
                  (1, 4, 1), (2, 1, 2), (2, 1, 3), (2, 2, 2), (2, 2, 3), (2, 2, 4), (2, 3, 1), (2, 3, 2), (2, 3, 3),
                  (2, 3, 4), (2, 4, 0), (2, 4, 1), (2, 4, 2), (2, 4, 3), (3, 0, 3), (3, 1, 3), (3, 2, 2), (3, 2, 3),
                  (3, 4, 1), (4, 0, 3), (4, 1, 3), (4, 4, 0), (4, 4, 1)]),
    "n4 #1": (4, [(0, 1, 1), (1, 1, 1), (1, 2, 1), (1, 2, 2), (1, 3, 1), (1, 3, 2), (2, 1, 0), (2, 1, 1), (2, 2, 0),
                  (2, 2, 1), (2, 2, 2), (2, 3, 0), (2, 3, 1), (2, 3, 2), (2, 3, 3), (3, 2, 1), (3, 2, 2), (3, 2, 3),
                  (3, 3, 2), (3, 3, 3)]),
}


def quadrangles(tris):
    """The voxel squares back from their two triangles (a, b, c), (a, c, d)
    or (a, c, b), (a, d, c)."""
    return [(f[0], f[1], f[2], s[2]) if s[1] == f[2] else (s[0], s[1], s[2], f[2])
            for f, s in zip(tris[0::2], tris[1::2])]


@pytest.mark.parametrize("name", BLOBS)
@pytest.mark.parametrize("thickness", [None, 0.1])
def test_a_quadrangle_skin_keeps_its_layer_where_its_triangles_keep_theirs(name, thickness, capfd):
    # Every HEX8 was taken back: where a layer stops short beside a held
    # quadrangle, its side leans over that quadrangle, and the side's
    # pyramid stood inside the held quadrangle's pyramid. A pyramid now
    # stays short of the pyramid across each edge, not just of its plane.
    n, voxels = BLOBS[name]
    inside = set(voxels)
    points, tris = voxel_surface(lambda i, j, k: (i, j, k) in inside, n)
    kept, said = {}, {}
    for kind, facets in (("HEX8", quadrangles(tris)), ("PENTA6", tris)):
        c, env = surface_mesh(points, facets)
        _, counts = check_volume_mesh(pave_volume(env, layers=1, thickness=thickness), env, c)
        kept[kind] = counts.get(kind, 0) / len(facets)
        said[kind] = capfd.readouterr().err
    assert kept["PENTA6"] > 0.5, kept
    assert kept["HEX8"] > 0.5, (kept, said)
    # Within a tenth of the facets of the triangle skin's layer; else what
    # holds the quadrangles back is said: saddle nodes, whose fans of
    # quadrangles cover more of the skin than fans of triangles.
    if kept["HEX8"] < kept["PENTA6"] - 0.1:
        held = re.search(r"holds back (\d+) facet\(s\) of the front: (\d+) around (\d+) node\(s\) whose facets face "
                         r"opposite ways", said["HEX8"])
        assert held, said["HEX8"]
        assert int(held[2]) >= (kept["PENTA6"] - 0.1 - kept["HEX8"]) * len(tris) / 2, (kept, held[0])


def lattice_box(size, n, turn=None, scale=1.0):
    """(points, facets) of the box [0, size] whose faces are cut into
    n[a] x n[b] squares, each square into two triangles along alternate
    diagonals; optionally turned (a rotation matrix) and scaled."""
    points, quads = box_quads(size, n)
    facets = []
    for (i, j), q in quads:
        facets += ([(q[0], q[1], q[2]), (q[0], q[2], q[3])] if (i + j) % 2
                   else [(q[0], q[1], q[3]), (q[1], q[2], q[3])])
    p = np.array(points) * scale
    return (p if turn is None else p @ turn.T), facets


@pytest.mark.parametrize("size, n, layers, thickness, turn, scale", [
    # The layer's inner surface lies on six planes up to the rounding of
    # the growth: its Delaunay mesh leaves shallow pockets under nearly
    # coplanar hull points, and an inner surface edge across one could not
    # be recovered, so the core failed and no layer was kept (one layer of
    # 0.03, 0.045 or 0.05, turned or scaled too, kept none; 0.06 and two
    # layers of 0.05 kept theirs).
    ((2, 1, 0.5), (8, 4, 2), 1, 0.03, None, 1.0),
    ((2, 1, 0.5), (8, 4, 2), 1, 0.045, None, 1.0),
    ((2, 1, 0.5), (8, 4, 2), 1, 0.05, None, 1.0),
    ((2, 1, 0.5), (8, 4, 2), 1, 0.06, None, 1.0),
    ((2, 1, 0.5), (8, 4, 2), 2, 0.05, None, 1.0),
    ((2, 1, 0.5), (8, 4, 2), 1, 0.05, rotation(0.4, (1, 2, 3)), 1.0),
    ((2, 1, 0.5), (8, 4, 2), 1, 0.05, None, 1000.0),
    # The cube of 7 x 7 squares a face at the default (the mean edge).
    ((1, 1, 1), (7, 7, 7), 1, None, None, 1.0),
])
def test_a_box_with_room_keeps_every_layer_the_thickness_asked(size, n, layers, thickness, turn, scale, capfd):
    points, facets = lattice_box(size, n, turn, scale)
    c, env = surface_mesh(points, facets)
    asked = thickness * scale if thickness is not None else float(np.mean(
        [np.linalg.norm(points[f[k]] - points[f[k - 1]]) for f in facets for k in range(3)]))
    mesh = pave_volume(env, layers=layers, thickness=None if thickness is None else asked)
    err = capfd.readouterr().err
    _, counts = check_volume_mesh(mesh, env, c)
    assert counts.get("PENTA6", 0) == layers * len(facets), (counts, err)
    # Every layer node's depth below the nearest face of the box, in the
    # box's own frame: within a tenth of a multiple of the thickness.
    skin = {i for _, ids in cells_of(env) for i in ids}
    nodes = {i for kind, ids in cells_of(mesh) if kind == "PENTA6" for i in ids} - skin
    x = np.array([c.acquire(i).position() for i in sorted(nodes)]) / scale
    if turn is not None:
        x = x @ turn
    depth = np.minimum(x, np.asarray(size, float) - x).min(axis=1) * scale / asked
    near = np.clip(np.round(depth), 1, layers)
    assert np.abs(depth - near).max() <= 0.1, (depth.min(), depth.max())
    assert "instead" not in err and "could not fill" not in err, err
