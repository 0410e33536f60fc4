"""pave_volume's layers beside a convex edge: a plate's face meets a small
hole's wall at the hole's rim, and a node of the wall a little below the rim
(a surface mesher puts one there) stepped straight out of the wall into the
layers that come down from the face. The room ahead rightly capped it, and
every layer of the body was grown again thinner: on a 3 x 2 x 0.4 plate
with a hole of radius 0.25, two layers of 0.04 went in at 0.77 of the
depth asked and three at 0.52, where the plate has room for 0.18. Such a
node now slides away from the rim along the wall as the rim's own nodes
go down, and every layer node lies within a tenth of its layer's depth.

Depths are measured independently: the exact distance of every layer node
to the envelope's triangles, over k times the thickness for a node of the
k-th layer (its layer counted along the layer cells' edges across the
layers)."""
import math
import os

import numpy as np
import pytest

from _rororide import Coords, Mesh, pave_volume, triangulate_surface
from envelopes import rotation, surface_mesh
from layered_mesh_checks import cells_of, check_volume_mesh, exported_cells
from test_pave_volume_sharp_bodies import envelope_triangles, triangle_distances

# The cells' edges from a facet's corner to the same corner one layer in.
ACROSS = {"PENTA6": [(k, k + 3) for k in range(3)], "HEX8": [(k, k + 4) for k in range(4)]}


def holed_plate(segments, below_rim, size=0.35, radius=0.25, plate=(3.0, 2.0, 0.4)):
    """(points, facets) of a plate with a round hole through its middle: the
    faces triangulated by triangulate_surface, the hole's wall a polygon of
    `segments` sides in rows at the rims, `below_rim` under each rim and
    halfway, the rows at the rims and halfway at the same angles and the
    other two turned by half a side (as a surface mesher staggers them), the
    plate's sides one row of triangle pairs. Facets turned out of the body."""
    sx, sy, h = plate
    cx, cy = sx / 2, sy / 2
    c = Coords(2)
    nx, ny = round(sx / size), round(sy / size)
    outline = ([(sx * i / nx, 0.0) for i in range(nx)] + [(sx, sy * j / ny) for j in range(ny)]
               + [(sx * (nx - i) / nx, sy) for i in range(nx)] + [(0.0, sy * (ny - j) / ny) for j in range(ny)])
    # Clockwise round the hole.
    hole = [(cx + radius * math.cos(-2 * math.pi * k / segments), cy + radius * math.sin(-2 * math.pi * k / segments))
            for k in range(segments)]
    loops, rims = [], []
    for pts in (outline, hole):
        nodes = [c.add_node(list(p)) for p in pts]
        loop = Mesh(c, "SEG2")
        for i in range(len(nodes)):
            loop[0].add_cell([nodes[i], nodes[(i + 1) % len(nodes)]])
        loops.append(loop)
        rims.append([node.id for node in nodes])
    cap = triangulate_surface(loops[0] | loops[1], "TRI3", size=size)
    xy, tris = {}, []
    for _, ids in cells_of(cap):
        for i in ids:
            xy.setdefault(i, c.acquire(i).position())
        tris.append(ids)
    order = {i: k for k, i in enumerate(xy)}
    n = len(xy)
    points = [(p[0], p[1], 0.0) for p in xy.values()] + [(p[0], p[1], h) for p in xy.values()]
    facets = [[order[i] for i in t] for t in tris] + [[n + order[i] for i in t] for t in tris]

    def row(turned, z):
        first = len(points)
        for k in range(segments):
            a = -2 * math.pi * (k + 0.5 * turned) / segments
            points.append((cx + radius * math.cos(a), cy + radius * math.sin(a), z))
        return list(range(first, first + segments))

    rows = [([order[i] for i in rims[1]], 0), (row(1, below_rim), 1), (row(0, h / 2), 0), (row(1, h - below_rim), 1),
            ([n + order[i] for i in rims[1]], 0)]
    for (lo, lo_turned), (hi, hi_turned) in zip(rows, rows[1:]):
        for k in range(segments):
            k1 = (k + 1) % segments
            if lo_turned == hi_turned:
                facets += [[lo[k], lo[k1], hi[k1]], [lo[k], hi[k1], hi[k]]]
            elif not lo_turned:
                facets += [[lo[k], lo[k1], hi[k]], [hi[k], lo[k1], hi[k1]]]
            else:
                facets += [[lo[k], hi[k1], hi[k]], [lo[k], lo[k1], hi[k1]]]
    outer = [order[i] for i in rims[0]]
    for k in range(len(outer)):
        a, b = outer[k], outer[(k + 1) % len(outer)]
        facets += [[a, b, n + b], [a, n + b, n + a]]
    x = np.array(points)
    out = []
    for f in facets:
        p = x[f]
        normal = np.cross(p[1] - p[0], p[2] - p[0])
        centre = p.mean(axis=0)
        if np.allclose(p[:, 2], 0.0) or np.allclose(p[:, 2], h):
            want = np.array([0.0, 0.0, 1.0 if centre[2] > h / 2 else -1.0])
        elif np.hypot(centre[0] - cx, centre[1] - cy) < 1.01 * radius:
            want = np.array([cx - centre[0], cy - centre[1], 0.0])
        else:
            want = np.array([float(centre[0] > sx - 1e-9) - float(centre[0] < 1e-9),
                             float(centre[1] > sy - 1e-9) - float(centre[1] < 1e-9), 0.0])
        out.append(f if normal @ want > 0 else f[::-1])
    return x.tolist(), out


def stored_skin(name):
    """(points, facets) of a skin stored in tests/data/meshers."""
    here = os.path.join(os.path.dirname(__file__), "..", "..", "data", "meshers")
    points = np.loadtxt(os.path.join(here, f"{name}_points.txt")).tolist()
    with open(os.path.join(here, f"{name}_facets.txt")) as f:
        facets = [[int(v) for v in line.split()] for line in f]
    return points, facets


# The gmsh skins (OpenCASCADE kernel, triangles) of the plate with a hole of
# radius 0.25 through (1.5, 1), at sizes 0.35 (586 facets; a node of the
# wall 0.067 under each rim) and 0.2 (1,278 facets; 0.066 under).
SKINS = {
    "gmsh plate, size 0.35": lambda: stored_skin("plate_small_hole_skin"),
    "gmsh plate, size 0.2": lambda: stored_skin("plate_small_hole_fine_skin"),
    "12-sided hole, a row 0.066 under the rims": lambda: holed_plate(12, 0.066),
    "12-sided hole, a row 0.1 under the rims": lambda: holed_plate(12, 0.1),
    "16-sided hole, a row 0.04 under the rims": lambda: holed_plate(16, 0.04),
    "16-sided hole, a row 0.066 under the rims": lambda: holed_plate(16, 0.066),
}


def layer_levels(xyz, cells, skin):
    """Per node, its layer (0 on the skin, -1 off the layers), counted along
    the layer cells' edges across the layers."""
    level = np.full(len(xyz), -1)
    level[skin] = 0
    pairs = np.concatenate([ids[:, list(e)] for t, ids in cells if t in ACROSS for e in ACROSS[t]])
    for _ in range(len(pairs)):
        changed = False
        for a, b in ((0, 1), (1, 0)):
            step = (level[pairs[:, a]] >= 0) & (level[pairs[:, b]] < 0)
            level[pairs[step, b]] = level[pairs[step, a]] + 1
            changed = changed or step.any()
        if not changed:
            break
    return level


@pytest.mark.parametrize("name, layers, turn, scale", [
    ("gmsh plate, size 0.35", 2, None, 1.0),
    ("gmsh plate, size 0.35", 3, None, 1.0),
    ("gmsh plate, size 0.35", 3, (1.1, (3, -1, 2)), 0.01),
    ("gmsh plate, size 0.2", 2, None, 1.0),
    ("12-sided hole, a row 0.066 under the rims", 2, None, 1.0),
    ("12-sided hole, a row 0.066 under the rims", 3, None, 1.0),
    ("12-sided hole, a row 0.066 under the rims", 3, (0.7, (1, 2, 0)), 1000.0),
    ("12-sided hole, a row 0.1 under the rims", 3, None, 1.0),
    ("16-sided hole, a row 0.04 under the rims", 3, None, 1.0),
    ("16-sided hole, a row 0.066 under the rims", 3, None, 1.0),
])
def test_every_layer_node_beside_a_small_holes_rim_lies_its_layers_depth_deep(name, layers, turn, scale, capfd):
    points, facets = SKINS[name]()
    x = np.asarray(points) * scale
    if turn is not None:
        x = x @ rotation(*turn).T
    thickness = 0.04 * scale
    c, env = surface_mesh(x.tolist(), facets)
    mesh = pave_volume(env, layers=layers, thickness=thickness)
    err = capfd.readouterr().err
    _, counts = check_volume_mesh(mesh, env, c)
    assert counts.get("PENTA6", 0) == layers * len(facets), (counts, err)
    xyz, cells, skin_facets = exported_cells(mesh, env)
    skin = np.unique(np.concatenate([f.ravel() for _, f in skin_facets]))
    level = layer_levels(xyz, cells, skin)
    inner = np.nonzero(level > 0)[0]
    assert level.max() == layers
    depth = triangle_distances(xyz[inner], envelope_triangles(xyz, skin_facets)) / (level[inner] * thickness)
    worst = np.argmax(np.abs(depth - 1))
    assert np.abs(depth - 1).max() <= 0.1, (depth[worst], level[inner][worst], xyz[inner][worst], err)
    # Not grown again thinner.
    assert "instead" not in err, err
