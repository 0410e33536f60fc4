"""pave_volume on bodies with sharp edges and on warped quadrangle skins.

- A layer node lies the thickness asked below the nearest face of the body
  (measured here as its exact distance to the envelope's triangles): at a
  convex edge the facets beside it shrink as their planes move in, and the
  nodes there slide along their surroundings instead of capping the layer;
  at a concave edge the node keeps the thickness from the edge itself.
- Where the room does cap a layer, the warning names the body's own
  narrowest gap, the shallowest layer node and a thickness that, given back,
  goes in whole.
- A quadrangle bounds its cells by the bilinear surface through its corners
  however warped it is: a skin of warped quadrangles gets its layer, and the
  cells fill exactly the volume the quadrangles enclose. A quadrangle
  folded along a diagonal (one corner nearly straight, where a mesher's
  quadrangle spans a turn of the surface) carries its layers and its
  pyramid too.
- Asking for more layers never keeps fewer layer cells than asking for one
  fewer."""
import math
import os
import re

import numpy as np
import pytest

from _rororide import Mesh, pave_volume, to_arrays, triangulate_surface
from envelopes import _cube_sphere, box, box_quads, rotation, surface_mesh
from layered_mesh_checks import cells_of, check_volume_mesh, exported_cells
from volume_checks import voxel_surface

# Tables of bodies at several thicknesses, turns and offsets, once, in the
# plain run: the layer mesher runs in the spilling run through the other
# layer test modules, on the same paths.
pytestmark = pytest.mark.plain_only


def point_triangle_distance(p, a, b, c):
    """Exact distance from points p to triangles abc, arrays (..., 3) that
    broadcast together."""
    def segment(u, v):
        e = v - u
        t = np.clip(((p - u) * e).sum(-1) / (e * e).sum(-1), 0.0, 1.0)
        return np.linalg.norm(p - (u + e * t[..., None]), axis=-1)

    n = np.cross(b - a, c - a)
    n = n / np.linalg.norm(n, axis=-1)[..., None]
    s = ((p - a) * n).sum(-1)
    q = p - n * s[..., None]
    inside = ((np.cross(b - a, q - a) * n).sum(-1) >= 0) & ((np.cross(c - b, q - b) * n).sum(-1) >= 0) & (
        (np.cross(a - c, q - c) * n).sum(-1) >= 0)
    edge = np.minimum(np.minimum(segment(a, b), segment(b, c)), segment(c, a))
    return np.where(inside, np.abs(s), edge)


def triangle_distances(points, corners):
    """Exact distance from each point (n, 3) to the nearest of the
    triangles (m, 3, 3), or of its own triangles (n, m, 3, 3)."""
    points = np.asarray(points, dtype=float)
    corners = np.asarray(corners, dtype=float)
    if corners.ndim == 4:
        p = points[:, None, :]
        return point_triangle_distance(p, corners[:, :, 0], corners[:, :, 1], corners[:, :, 2]).min(axis=1)
    # Only the triangles that may be the nearest are measured exactly: a
    # triangle lies within its corners' largest distance r from its
    # centroid, so its distance from a point is the centroid's within r.
    centroid = corners.mean(axis=1)
    r = np.linalg.norm(corners - centroid[:, None], axis=2).max(axis=1)
    near = np.linalg.norm(points[:, None, :] - centroid[None], axis=2)
    bound = (near + r).min(axis=1)
    i, j = np.nonzero(near - r <= bound[:, None] * (1 + 1e-9))
    d = point_triangle_distance(points[i], corners[j, 0], corners[j, 1], corners[j, 2])
    out = np.full(len(points), np.inf)
    np.minimum.at(out, i, d)
    return out


def envelope_triangles(xyz, facets):
    """The envelope's facets as triangles (m, 3, 3), quadrangles as two."""
    tris = [xyz[f] for t, f in facets if f.shape[1] == 3]
    tris += [xyz[f[:, list(k)]] for t, f in facets if f.shape[1] == 4 for k in ((0, 1, 2), (0, 2, 3))]
    return np.concatenate(tris)


def layer_nodes(mesh, envelope):
    """The positions of the nodes of the HEX8/PENTA6 cells that are not
    envelope nodes, and their distances to the envelope (quadrangles as
    two triangles)."""
    xyz, cells, facets = exported_cells(mesh, envelope)
    given = np.concatenate([f.ravel() for _, f in facets])
    layer = np.concatenate([c.ravel() for t, c in cells if t in ("HEX8", "PENTA6")] + [np.zeros(0, np.int64)])
    inner = np.setdiff1d(layer, given)
    return xyz[inner], triangle_distances(xyz[inner], envelope_triangles(xyz, facets))


def layer_node_depths(mesh, envelope, coords=None):
    """The distance of every node of the HEX8/PENTA6 cells that is not an
    envelope node to the envelope (quadrangles as two triangles)."""
    return layer_nodes(mesh, envelope)[1]


def layers_in_frame(x, facets, layers, turn=None, scale=1.0, thickness=0.1):
    """Layers `thickness` thick grown on the skin (x, facets) turned by
    `turn` and scaled by `scale` (the thickness with it), the mesh checked:
    its layer nodes' positions, their depths below the skin over the
    thickness, and the cell counts."""
    if turn is not None:
        x = x @ turn.T
    c, env = surface_mesh((x * scale).tolist(), facets)
    mesh = pave_volume(env, layers=layers, thickness=thickness * scale)
    _, counts = check_volume_mesh(mesh, env, c)
    at, depth = layer_nodes(mesh, env)
    return at, depth / (thickness * scale), counts


def mean_edge(envelope, coords=None):
    """The mean length of the facets' sides (a side counted once a facet)."""
    d = to_arrays({"envelope": envelope}, first_tag=0)
    xyz = np.asarray(d["node_coords"], dtype=float).reshape(-1, 3)
    sides = [np.asarray(conn, dtype=np.int64).reshape(len(tags), -1) for _, conn, tags, _ in d["blocks"]]
    return float(np.mean(np.concatenate([np.linalg.norm(xyz[np.roll(f, -1, axis=1)] - xyz[f], axis=2).ravel()
                                         for f in sides])))


def voxel_body(voxels, n, refine=3, quads=False):
    """The skin of a union of unit voxels (i, j, k) in [0, n)³, each unit
    square in refine² pairs of triangles, or quadrangles."""
    points, facets = voxel_surface(lambda i, j, k: (i // refine, j // refine, k // refine) in voxels, n * refine,
                                   h=1.0 / refine)
    if quads:
        facets = [(f[0], f[1], f[2], s[2]) if s[1] == f[2] else (s[0], s[1], s[2], f[2])
                  for f, s in zip(facets[0::2], facets[1::2])]
    return surface_mesh(points, facets)


def square_frame(refine=3, quads=False):
    """A 3 × 3 × 1 block with a 1 × 1 square hole through it: convex edges
    outside and around the hole's rims, concave edges along the hole's
    corners, each meeting the top and bottom faces at a corner of theirs
    that turns back (270° of face around it)."""
    return voxel_body({(i, j, 0) for i in range(3) for j in range(3)} - {(1, 1, 0)}, 3, refine, quads)


def l_block(refine=3, quads=False):
    """A 2 × 2 × 1 block with one quarter cut away: one concave edge, met by
    the top and bottom faces."""
    return voxel_body({(0, 0, 0), (1, 0, 0), (0, 1, 0)}, 2, refine, quads)


def extruded_gear(teeth=6, inner=0.8, outer=1.0, height=0.25, size=0.125):
    """A gear outline (lands on two radii joined by radial flanks) extruded
    by `height`: its caps triangulated, its sides in rows of two triangles."""
    outline = []
    step = 2 * math.pi / teeth
    for k in range(teeth):
        for r, a0, a1 in ((inner, k * step, (k + 0.5) * step), (outer, (k + 0.5) * step, (k + 1) * step)):
            n = max(2, round(r * (a1 - a0) / size))
            outline += [(r * math.cos(a0 + (a1 - a0) * m / n), r * math.sin(a0 + (a1 - a0) * m / n))
                        for m in range(n)]
            other = outer if r == inner else inner
            nf = max(1, round((outer - inner) / size))
            outline += [((r + (other - r) * m / nf) * math.cos(a1), (r + (other - r) * m / nf) * math.sin(a1))
                        for m in range(1, nf)]
    from _rororide import Coords
    c = Coords(2)
    nodes = [c.add_node(list(p)) for p in outline]
    loop = Mesh(c, "SEG2")
    for i in range(len(nodes)):
        loop[0].add_cell([nodes[i], nodes[(i + 1) % len(nodes)]])
    cap = triangulate_surface(loop, "TRI3", size=size)
    xy = {}
    tris = []
    for _, ids in cells_of(cap):
        for i in ids:
            xy.setdefault(i, c.acquire(i).position())
        tris.append(ids)
    order = {i: k for k, i in enumerate(xy)}
    rim = [order[node.id] for node in nodes]
    n = len(xy)
    layers = max(1, round(height / size))
    points = [(p[0], p[1], 0.0) for p in xy.values()] + [(p[0], p[1], height) for p in xy.values()]
    # Rows of the side walls between the caps' rim nodes.
    rows = [rim] + [[len(points) + m * len(rim) + j for j in range(len(rim))] for m in range(layers - 1)] + [
        [n + i for i in rim]]
    for m in range(1, layers):
        points += [(xy_p[0], xy_p[1], height * m / layers) for xy_p in (outline[j] for j in range(len(rim)))]
    facets = [tuple(order[i] for i in reversed(t)) for t in tris] + [tuple(n + order[i] for i in t) for t in tris]
    for lo, hi in zip(rows, rows[1:]):
        for j in range(len(rim)):
            a, b = lo[j], lo[(j + 1) % len(rim)]
            facets += [(a, b, hi[(j + 1) % len(rim)]), (a, hi[(j + 1) % len(rim)], hi[j])]
    return surface_mesh(points, facets)


def edge_strip_box(size, strip, cell):
    """A box of quadrangles whose faces' rows along every edge are `strip`
    wide and the others about `cell`: the narrow rows a surface mesher
    leaves between a box's edge and a feature near it, far narrower than
    the mean edge."""
    ticks = [np.concatenate(([0.0], np.linspace(strip, s - strip, max(1, round((s - 2 * strip) / cell)) + 1), [s]))
             for s in size]
    n = tuple(len(t) - 1 for t in ticks)
    points, quads = box_quads((1.0, 1.0, 1.0), n)
    return surface_mesh([[ticks[a][round(p[a] * n[a])] for a in range(3)] for p in points], [q for _, q in quads])


def placed(make, angle, axis, shift=(0.0, 0.0, 0.0), scale=1.0):
    """The body `make` gives, scaled by `scale`, turned by `angle` about
    `axis` and moved by `shift`, with the turn (a 3 × 3 matrix) that was
    applied."""
    c, env = make()
    ids = sorted({i for _, f in cells_of(env) for i in f})
    at = {i: k for k, i in enumerate(ids)}
    x = np.array([c.acquire(i).position() for i in ids])
    turn = rotation(angle, axis)
    return surface_mesh((scale * x @ turn.T + np.array(shift)).tolist(),
                        [[at[i] for i in f] for _, f in cells_of(env)]), turn


def turned(make, angle=0.3, scale=1000.0, axis=(1.0, 0.0, 0.0)):
    """The body `make` gives, turned by `angle` about `axis` (x unless
    told) and scaled by `scale`."""
    return placed(make, angle, axis, scale=scale)[0]


BODIES = {
    "cube of 7 x 7 triangle pairs a face": lambda: box(n=(7, 7, 7), tri=True),
    "cube of 7 x 7 quadrangles a face": lambda: box(n=(7, 7, 7)),
    "square frame": square_frame,
    "square frame of quadrangles": lambda: square_frame(quads=True),
    "square frame, turned and scaled": lambda: turned(square_frame),
    # Turned off every axis, a flat face's nodes have two directions in
    # which their facets' planes do not differ at all; solved directly,
    # their offsets took the round-off of those directions for a step and
    # pointed out of the body along the face (a cube so turned kept 210 of
    # its 588 layer cells, its faces' nodes told saddles).
    "cube of triangle pairs, turned off the axes": lambda: turned(lambda: box(n=(7, 7, 7), tri=True), 1.1, 1.0,
                                                                (3, -1, 2)),
    "L-shaped block, turned off the axes": lambda: turned(l_block, 0.5, 0.01, (0, 1, 1)),
    "L-shaped block": l_block,
    "L-shaped block of quadrangles": lambda: l_block(quads=True),
    "extruded gear": extruded_gear,
    "gmsh box with two holes": lambda: surface_mesh(*gmsh_skin("box_two_holes_quad_skin")),
    "gmsh box with one hole": lambda: surface_mesh(*gmsh_skin("box_hole_quad_skin")),
    "gmsh box with one hole, turned off the axes and scaled": lambda: turned(
        lambda: surface_mesh(*gmsh_skin("box_hole_quad_skin")), 1.1, 0.01, (3, -1, 2)),
    "gmsh box with a square hole": lambda: surface_mesh(*gmsh_skin("box_square_hole_quad_skin")),
    "cube with rows 0.05 wide along its edges": lambda: edge_strip_box((1.0, 1.0, 1.0), 0.05, 0.15),
    # (scaled by 0.01)
    "cube with rows 0.05 wide along its edges, turned off the axes and scaled": lambda: turned(
        lambda: edge_strip_box((1.0, 1.0, 1.0), 0.05, 0.15), 1.1, 0.01, (3, -1, 2)),
    "flat box with rows 0.04 wide along its edges": lambda: edge_strip_box((3.0, 1.2, 0.5), 0.04, 0.12),
}


@pytest.mark.parametrize("name, layers, thickness", [
    # The default (the mean edge, 0.16) is deeper than the facets beside
    # the edges are wide (0.14).
    ("cube of 7 x 7 triangle pairs a face", 1, None),
    ("cube of 7 x 7 triangle pairs a face", 1, 0.1),
    ("cube of 7 x 7 quadrangles a face", 1, None),
    # Three layers of it from every side leave a core 0.02 thick: the
    # nodes along an edge of the cube slide along it as its corners move in.
    ("cube of 7 x 7 triangle pairs a face", 3, None),
    ("square frame", 1, 0.15),
    # Where a concave edge meets a face, its node goes the thickness from
    # the face and from the edge alike, and the face's nodes beside it
    # open around it (the default, 1/3 and 0.38, is as deep as the facets
    # are wide).
    ("square frame of quadrangles", 1, None),
    # Of triangles the default is 0.38: at two of the hole's corners a
    # triangle of the face's fan spans the corner's whole right angle, its
    # far edge 0.24 from the edge, and the node there goes 0.38 from it;
    # the face's nodes around it are untangled along the face, each facet
    # right side out and none nearer the hole's walls than the thickness.
    ("square frame", 1, None),
    ("square frame, turned and scaled", 1, None),
    ("cube of triangle pairs, turned off the axes", 1, None),
    ("cube of triangle pairs, turned off the axes", 2, 0.1),
    ("L-shaped block, turned off the axes", 1, None),
    ("L-shaped block", 1, None),
    ("L-shaped block of quadrangles", 1, None),
    ("extruded gear", 1, None),
    ("extruded gear", 1, 0.05),
    # Each hole's wall turns by 45° from one quadrangle to the next: at
    # its rims concave edges meet the top and bottom faces, whose
    # quadrangles around them open as the frame's triangles do.
    ("gmsh box with two holes", 1, None),
    # The face between the hole's rim and the box's side is 0.3 wide, and
    # both of its convex edges push its nodes across it: the spread of
    # their slides folded its uneven quadrangles, and the layer went in at
    # half the thickness everywhere (0.496 of it on average at the default,
    # 0.393 least; at 0.1, 0.36 least), its facets shortened, a pyramid
    # over them crossing its neighbour's, every node's room halved.
    ("gmsh box with one hole", 1, None),
    ("gmsh box with one hole", 1, 0.1),
    ("gmsh box with one hole, turned off the axes and scaled", 1, None),
    # At the hole's corners the layer's quadrangles turn across the
    # corner; the pyramid of the quadrangle beside one stood within a
    # hundredth of an edge of a face of its pyramid, and the core could not
    # break up the sliver between them: no layer at the default (0.117) or
    # at 0.12, while 0.11 went in whole.
    ("gmsh box with a square hole", 1, None),
    ("gmsh box with a square hole", 1, 0.12),
    # Rows along the edges far narrower than the mean edge (0.13, 0.11):
    # layers of a quarter to a third of the mean edge had let no node
    # slide, and their rows closed up under the second layer, which was
    # held back there or grown again thinner (two layers of 0.04 kept
    # nodes 0.71 of it deep; of 0.05, 0.82; of 0.03 on the flat box, one
    # layer 0.66 of it deep). A node now slides by the share of its own
    # sides.
    ("cube with rows 0.05 wide along its edges", 2, 0.04),
    ("cube with rows 0.05 wide along its edges", 2, 0.05),
    ("cube with rows 0.05 wide along its edges, turned off the axes and scaled", 2, 0.0004),
    ("flat box with rows 0.04 wide along its edges", 2, 0.03),
])
def test_every_layer_node_lies_the_thickness_asked_below_the_nearest_face(name, layers, thickness, capfd):
    c, env = BODIES[name]()
    asked = thickness if thickness is not None else mean_edge(env, c)
    mesh = pave_volume(env, layers=layers, thickness=thickness)
    err = capfd.readouterr().err
    _, counts = check_volume_mesh(mesh, env, c)
    assert counts.get("HEX8", 0) + counts.get("PENTA6", 0) == layers * env.cell_count(), (counts, err)
    depth = layer_node_depths(mesh, env, c) / asked
    assert np.all(np.abs(depth - np.clip(np.round(depth), 1, layers)) <= 0.1), (depth.min(), depth.max(), err)
    assert depth.max() >= layers - 0.1
    assert "instead" not in err and "thick everywhere" not in err, err


def test_an_attempt_whose_own_sides_slides_keep_fewer_layers_gives_way_to_the_even_slides(capfd):
    # A flat box whose rows along the edges are 0.03 wide (cells 0.15),
    # four layers of 0.05: with every node sliding by its own sides'
    # share, the attempt kept one layer; with every node sliding by the
    # mean edge's share (as all did before), three. The attempt with more
    # layer cells is the one returned.
    c, env = edge_strip_box((3.0, 1.2, 0.5), 0.03, 0.15)
    mesh = pave_volume(env, layers=4, thickness=0.05)
    err = capfd.readouterr().err
    _, counts = check_volume_mesh(mesh, env, c)
    assert counts.get("HEX8", 0) + counts.get("PENTA6", 0) >= 3 * env.cell_count(), (counts, err)


@pytest.mark.parametrize("tri", [False, True], ids=["quadrangles", "triangles"])
@pytest.mark.parametrize("axis, angle", [((1, 2, 3), 0.7), ((3, -1, 2), 1.1)])
def test_a_turned_box_gets_the_layers_of_the_box(tri, axis, angle, capfd):
    # On a face turned off the axes a node's facets are coplanar only up to
    # round-off; its offset had been solved by Cramer's rule over a
    # determinant of 1e-24 and came out of any length and sign: two layers
    # 0.1 thick kept 0.6 of a layer on quadrangles and 1.4 on triangles,
    # saddles held back around nodes of flat faces.
    layers, thickness = 2, 0.1
    depths = []
    for c, env in (box(n=(4, 4, 4), tri=tri), turned(lambda: box(n=(4, 4, 4), tri=tri), angle, 1.0, axis)):
        mesh = pave_volume(env, layers=layers, thickness=thickness)
        _, counts = check_volume_mesh(mesh, env, c)
        err = capfd.readouterr().err
        assert counts.get("HEX8", 0) + counts.get("PENTA6", 0) == layers * env.cell_count(), (counts, err)
        assert "holds back" not in err, err
        depths.append(layer_node_depths(mesh, env, c) / thickness)
    # The layers as deep as the box's own: each node a whole number of
    # layers deep.
    for depth in depths:
        assert np.all(np.abs(depth - np.clip(np.round(depth), 1, layers)) <= 0.05), (depth.min(), depth.max())
    assert depths[1].mean() == pytest.approx(depths[0].mean(), abs=0.01)


def thin_disc(thick=0.02, sides=48):
    """A disc of radius 1, `thick` thick: caps fanned from their centres,
    the rim one row of triangle pairs."""
    rim = [(math.cos(2 * math.pi * k / sides), math.sin(2 * math.pi * k / sides)) for k in range(sides)]
    points = [(x, y, z) for z in (0.0, thick) for x, y in rim] + [(0.0, 0.0, 0.0), (0.0, 0.0, thick)]
    facets = []
    for i in range(sides):
        j = (i + 1) % sides
        facets += [(i, j, sides + j), (i, sides + j, sides + i), (2 * sides, j, i), (2 * sides + 1, sides + i,
                                                                                        sides + j)]
    return surface_mesh(points, facets)


def whole_layers(depth, layers):
    """Whether depths below the envelope, in units of the thickness, put
    every layer node within a tenth of it of a whole number of layers (1 to
    `layers`), the innermost `layers` deep."""
    nearest = np.clip(np.round(depth), 1, layers)
    return bool(len(depth) and np.all(np.abs(depth - nearest) <= 0.1) and depth.max() >= layers - 0.1)


def cylinder():
    return surface_mesh(*gmsh_filleted_cylinder())


def box_with_hole():
    return surface_mesh(*gmsh_box_with_hole())


# Any wording that offers a thickness as one that fits (the regrowing
# warnings had offered the one they regrew at, never tried).
OFFERED = r"thickness of (?:at most )?([\d.e-]+) would (?:fit|leave)|at most ([\d.e-]+) would fit"


@pytest.mark.parametrize("make, layers, thickness, gap", [
    # The filleted cylinder: the default is 0.19. The nodes at its folded
    # quadrangles' straight corners stay about 0.7 of any thickness deep,
    # so no thickness keeps every layer node within a tenth (regrowing had
    # offered 0.15, 0.0753 and 0.1, which given back kept 1.995 layers a
    # facet, 3 of 4, or nodes 0.7 deep).
    (cylinder, 2, 0.38, None),
    (cylinder, 4, 0.1, None),
    (cylinder, 4, None, None),
    (cylinder, 3, None, None),
    # The face between the hole's rim and the box's side is 0.3 wide.
    (box_with_hole, 1, 0.13, 0.3),
    (box_with_hole, 1, 0.15, 0.3),
    (box_with_hole, 2, 0.13, 0.3),
    # 0.25 thick: two layers of 0.055 leave six nodes 0.13 of it off (said
    # nothing of before).
    (extruded_gear, 2, 0.055, 0.25),
    (lambda: turned(extruded_gear, 1.1, 1000.0, (3, -1, 2)), 2, 55.0, 250.0),
    # The cap faces its twin 0.02 away; the facets of the rim stand beside
    # it and are no gap of the body.
    (thin_disc, 1, None, 0.02),
    (thin_disc, 2, None, 0.02),
    # 1 thick: three layers of the default thickness (0.16) go in from
    # every side, four do not.
    (lambda: box(n=(7, 7, 7), tri=True), 4, None, 1.0),
])
def test_a_capped_layer_names_the_gap_the_shallowest_node_and_a_thickness_that_goes_in(make, layers, thickness, gap,
                                                                                     capfd):
    c, env = make()
    asked = thickness if thickness is not None else mean_edge(env, c)
    mesh = pave_volume(env, layers=layers, thickness=thickness)
    err = capfd.readouterr().err
    check_volume_mesh(mesh, env, c)
    depth = layer_node_depths(mesh, env, c)
    # Short of the layers asked.
    assert not whole_layers(depth / asked, layers)
    # Every thickness offered as one that fits, given back: every layer on
    # every facet, each layer node within a tenth of it of its layer's
    # depth below the nearest face, and nothing said.
    offered = [a or b for a, b in re.findall(OFFERED, err)]
    for x in offered:
        fits = float(x)
        assert 0 < fits < asked
        c, env = make()
        again = pave_volume(env, layers=layers, thickness=fits)
        told = capfd.readouterr().err
        _, counts = check_volume_mesh(again, env, c)
        assert counts.get("HEX8", 0) + counts.get("PENTA6", 0) == layers * env.cell_count(), (x, counts, told)
        given = layer_node_depths(again, env, c) / fits
        assert whole_layers(given, layers), (x, given.min(), given.max(), told)
        assert told == "", told
    # Said once, in the closing warning, with the body's own narrowest gap
    # and the shallowest layer node of the mesh returned.
    closing = [line for line in err.splitlines() if "the shallowest layer node lies" in line]
    assert len(closing) == 1, err
    line = closing[0]
    assert len(offered) <= 1 and all(f"thickness of {x} would fit" in line for x in offered), err
    if gap is not None:
        said = re.search(r"across as little as ([\d.e-]+),", line)
        assert said and float(said[1]) == pytest.approx(gap, rel=0.05), line
    said = re.search(r"the shallowest layer node lies ([\d.e-]+) below the envelope", line)
    assert float(said[1]) == pytest.approx(depth.min(), rel=5e-3), (line, depth.min())
    if not offered:
        # None is named, and that is said with the thicknesses tried: the
        # thinnest of them, given back, does not keep every layer either.
        tried = re.search(r"no thickness tried \(([\d.e, -]+)\) keeps all \d+ layer\(s\) that thick", line)
        assert tried, line
        least = float(tried[1].split(", ")[-1])
        c, env = make()
        again = pave_volume(env, layers=layers, thickness=least)
        capfd.readouterr()
        _, counts = check_volume_mesh(again, env, c)
        assert (counts.get("HEX8", 0) + counts.get("PENTA6", 0) < layers * env.cell_count()
                or not whole_layers(layer_node_depths(again, env, c) / least, layers))


def warped_skin(n=3, jitter=0.1):
    """(points, quadrangles) of a sphere: the cube-sphere's nodes moved
    along it at random (seeded) by up to `jitter` of a cell, so that its
    quadrangles are warped unevenly, as a mesher's recombined quadrangles
    on a curved surface are."""
    points, quads = _cube_sphere(n)
    rng = np.random.default_rng(7)
    x = np.array(points) + rng.uniform(-jitter / n, jitter / n, (len(points), 3))
    return (x / np.linalg.norm(x, axis=1)[:, None]).tolist(), quads


def gmsh_skin(name):
    """(points, facets) of a skin gmsh recombined into quadrangles, stored
    by its script in tests/data/meshers."""
    here = os.path.join(os.path.dirname(__file__), "..", "..", "data", "meshers")
    points = np.loadtxt(os.path.join(here, f"{name}_points.txt")).tolist()
    with open(os.path.join(here, f"{name}_facets.txt")) as f:
        facets = [[int(v) for v in line.split()] for line in f]
    return points, facets


def gmsh_box_with_hole():
    """(points, facets) of a box with a round hole through it, its surface
    recombined into quadrangles by gmsh (tests/data/meshers/
    make_gmsh_quad_skins.py): the quadrangles on the hole's wall are
    warped, each a little differently."""
    return gmsh_skin("box_hole_quad_skin")


def gmsh_filleted_cylinder():
    """(points, facets) of a cylinder with filleted rims, recombined by gmsh
    (tests/data/meshers/make_gmsh_quad_skins.py): warped
    quadrangles on the fillets, and where a fillet meets the side a few
    folded along a diagonal, one corner nearly straight (177.7°)."""
    return gmsh_skin("filleted_cylinder_quad_skin")


WARPED_SKINS = {"sphere": warped_skin, "gmsh box with a hole": gmsh_box_with_hole}


@pytest.mark.parametrize("skin, layers, thickness", [
    ("sphere", 1, None), ("sphere", 2, 0.1), ("sphere", 3, 0.05),
    ("gmsh box with a hole", 1, None), ("gmsh box with a hole", 1, 0.05), ("gmsh box with a hole", 2, 0.03),
])
def test_a_skin_of_warped_quadrangles_gets_its_layers(skin, layers, thickness, capfd):
    points, quads = WARPED_SKINS[skin]()
    # Warped indeed: the two diagonals of some quadrangle pass more than
    # 5 % of their length apart.
    q = np.array(points)[np.array(quads)]
    normal = np.cross(q[:, 2] - q[:, 0], q[:, 3] - q[:, 1])
    normal /= np.linalg.norm(normal, axis=1)[:, None]
    apart = np.abs(((q[:, 0] - q[:, 1] + q[:, 2] - q[:, 3]) * normal).sum(-1)) / 2
    assert (apart / np.linalg.norm(q[:, 2] - q[:, 0], axis=1)).max() > 0.05
    c, env = surface_mesh(points, quads)
    mesh = pave_volume(env, layers=layers, thickness=thickness)
    err = capfd.readouterr().err
    # The cells fill the volume the bilinear quadrangles enclose, each
    # positive at every corner, and the quadrangles carry their layers (on
    # the box, where the hole's wall meets the faces, the layer may stop
    # short of a few, as the warnings say).
    _, counts = check_volume_mesh(mesh, env, c)
    share = counts.get("HEX8", 0) / (layers * len(quads))
    assert share == 1 if skin == "sphere" else share >= 0.95, (counts, err)
    assert share == 1 or "holds back" in err, err


@pytest.mark.parametrize("layers", [1, 2])
def test_a_first_layer_stopped_on_a_wedge_is_grown_again_thinner_and_its_gap_named(layers, capfd):
    # The gmsh ball with an off-axis hole: where the hole's rim is farthest
    # from the centre the sphere meets the wall at 53°, and a layer of 0.06
    # would make its inner surface pass through itself there. The first
    # layer was taken back and the mesh had none, the closing warning
    # saying the front faced "no other part of itself within 0.133" while
    # the layer had faced the wall across 0.0529. The gap the first
    # layer's growth measured now stands whether the layer is kept or not:
    # the layers are grown again thin enough for it, and every warning
    # names that one gap.
    points, facets = gmsh_skin("sphere_off_hole_quad_skin")
    c, env = surface_mesh(points, facets)
    mesh = pave_volume(env, layers=layers, thickness=0.06)
    err = capfd.readouterr().err
    _, counts = check_volume_mesh(mesh, env, c)
    assert counts.get("HEX8", 0) + counts.get("PENTA6", 0) >= len(facets), (counts, err)
    assert "no other part of itself" not in err, err
    gaps = {float(g) for g in re.findall(r"as little as ([\d.e-]+)", err)}
    assert len(gaps) == 1 and 0 < gaps.pop() < 0.06, err
    closing = [line for line in err.splitlines() if "the shallowest layer node lies" in line]
    assert len(closing) == 1 and "across as little as" in closing[0], err


def random_turn(seed):
    """A random rotation (a proper one: the skin keeps its outward side)."""
    q, r = np.linalg.qr(np.random.default_rng(seed).normal(size=(3, 3)))
    q = q * np.sign(np.diag(r))
    return q if np.linalg.det(q) > 0 else q * np.array([-1.0, 1.0, 1.0])


def bent_box_with_hole(bend):
    """The gmsh box with a hole, its top and bottom faces bent into
    parabolic cylinders z + bend·(x − 0.5)² (the sides and the hole's wall
    stay where they were, in their planes and on their cylinder): the
    facets of the faces no longer lie in one plane, the more so the larger
    `bend`."""
    points, facets = gmsh_box_with_hole()
    x = np.array(points)
    x[:, 2] += bend * (x[:, 0] - 0.5) ** 2
    return x, facets


def bent_box_depths(bend, turn=None, scale=1.0):
    """Per layer node of one layer 0.1 thick on the bent box, its depth
    below the skin over the thickness (sorted), and the cell counts."""
    _, depth, counts = layers_in_frame(*bent_box_with_hole(bend), 1, turn, scale)
    return np.sort(depth), counts


# One table over the flatness the untangling of a face's facets beside an
# edge asks of them: where the spread of the slides folds facets of the
# top face beside the hole's rim, they are untangled where they are, but
# only on a face flat to about 1.4° at each node (on a curved front the
# nodes' planes are no face to untangle in), and from there to about 2.9°
# in part. The rule had been a step: bent by 0.13543, the box's layer was
# as on the flat box (its shallowest node 0.95 of the thickness deep, the
# mean 0.993); bent by 0.13544, where a facet beside the rim passed the
# bound, the layer nodes there were left to shorter steps: the shallowest
# 0.36 deep, the mean 0.962, and two facets held back. Just under the
# bound, at it and over it, every layer cell is kept, positive at each
# corner, the layer as deep as on the flat box, and a turned copy at a
# thousandth and at a thousand times the size (the thickness scaled alike)
# gets the same depths.
@pytest.mark.parametrize("bend", [0.13, 0.13543, 0.13544, 0.14, 0.15])
def test_a_face_bent_across_the_untangling_s_flatness_keeps_the_layer_of_the_flat_face(bend, capfd):
    flat, flat_counts = bent_box_depths(0.0)
    depth, counts = bent_box_depths(bend)
    err = capfd.readouterr().err
    assert counts.get("HEX8", 0) == flat_counts.get("HEX8", 0) == 349, (counts, err)
    assert "holds back" not in err, err
    assert depth.min() >= 0.9, (depth.min(), err)
    assert depth.mean() == pytest.approx(flat.mean(), abs=0.002), (depth.mean(), flat.mean())
    # (The sweeps of the slides and of the untangling carry the round-off
    # of the turn on: a few nodes come up to 3e-6 of the thickness apart.)
    turn = random_turn(int(bend * 1e5))
    for scale in (1e-3, 1e3):
        assert bent_box_depths(bend, turn, scale)[0] == pytest.approx(depth, abs=1e-5), (bend, scale)


def least_cell_depth(mesh, coords=None):
    """The least distance from an inner corner of a HEX8 cell (nodes 0-3,
    where the layer moved its facet to) to the cell's outer face (nodes 4-7,
    the facet it moved from, as two triangles): how thin the thinnest layer
    cell is, whichever layer it is in."""
    d = to_arrays({"mesh": mesh}, first_tag=0)
    xyz = np.asarray(d["node_coords"], dtype=float).reshape(-1, 3)
    hexes = np.concatenate([np.asarray(conn, dtype=np.int64).reshape(len(tags), 8)
                            for t, conn, tags, _ in d["blocks"] if t == "HEX8"])
    outer = xyz[hexes[:, 4:]]
    tris = np.stack([outer[:, [0, 1, 2]], outer[:, [0, 2, 3]]], axis=1)  # (cells, 2, 3, 3)
    points = xyz[hexes[:, :4]].reshape(-1, 3)
    return float(triangle_distances(points, np.repeat(tris, 4, axis=0)).min())


@pytest.mark.parametrize("layers, thickness, kept, deep, thinnest", [
    # At the default thickness (the mean edge, 0.19) the fillets (radius
    # 0.25) leave the layer's inner surface tightly curved, and the folded
    # quadrangles where a fillet meets the side cannot carry a pyramid over
    # their centre: their apex stands over the fold.
    # The first layer goes in nearly as thick as asked; of a second, the
    # folded quadrangles' cells hold back a few facets.
    (1, None, 1, 0.9, None), (2, None, 1, None, None),
    # Three asked at the default go in (0.1 thick, to leave the core half
    # of the body's narrowest gap); two had, the second layer's quadrangles
    # on the fillets sheared by the first (below).
    (3, None, 3, None, None),
    # Thin layers go in one over another: the offset of a node at a folded
    # quadrangle's straight corner is turned to see that corner's triangle.
    (3, 0.02, 3, None, None),
    # Thicker ones too: the node at the straight corner moves as its two
    # neighbours along the corner do, so the moved corner stays right side
    # out at a full step (shortened instead, the step had left nodes there
    # 0.0004 deep, a sliver of the core over them, and one layer).
    # The nodes around a quadrangle on a fillet no longer step along the
    # directions in which their facets' planes barely differ: those steps,
    # in unlike directions, had sheared the first layer's quadrangles there
    # (a corner of 120° went 170°), and the second layer's cells on them
    # went in 0.001 deep, the third not at all.
    (2, 0.1, 2, None, 0.1), (3, 0.1, 3, None, None),
])
def test_quadrangles_folded_across_a_turn_of_the_surface_get_their_layers(layers, thickness, kept, deep, thinnest,
                                                                           capfd):
    # Every facet gets its layers, the cells fill the bilinear quadrangles'
    # volume, and every cell is positive at each corner (a pyramid: both
    # splits of its base).
    points, facets = gmsh_filleted_cylinder()
    # Folded indeed: seen along its normal, some quadrangle has a corner
    # nearly straight.
    q = np.array(points)[np.array([f for f in facets if len(f) == 4])]
    normal = np.cross(q[:, 2] - q[:, 0], q[:, 3] - q[:, 1])
    before, after = np.roll(q, 1, axis=1) - q, np.roll(q, -1, axis=1) - q
    turn = np.degrees(np.arctan2((np.cross(after, before) * normal[:, None]).sum(-1) /
                                 np.linalg.norm(normal, axis=1)[:, None], (before * after).sum(-1)))
    assert turn.max() > 177
    c, env = surface_mesh(points, facets)
    mesh = pave_volume(env, layers=layers, thickness=thickness)
    err = capfd.readouterr().err
    _, counts = check_volume_mesh(mesh, env, c)
    cells = counts.get("HEX8", 0) + counts.get("PENTA6", 0)
    assert cells >= kept * len(facets), (counts, err)
    # A layer grown again thinner says why (the facets beside the fillets'
    # edges leave no gap of the body to name: the reason had been left
    # empty, "went in: . The layers are grown …"), and offers no thickness
    # as one that fits: only the closing warning names one, once tried.
    assert ": ." not in err, err
    for line in err.splitlines():
        if "thick instead" in line:
            assert "would fit" not in line and "would leave" not in line, line
    # A pyramid on every quadrangle, and on every side a layer leaves where
    # it stops short.
    quadrangles = sum(len(f) == 4 for f in facets)
    assert counts.get("PYRA5", 0) == quadrangles or (cells % len(facets) and counts.get("PYRA5", 0) > quadrangles), \
        counts
    if deep is not None:
        # The layer goes in nearly as thick as asked on average (one
        # crossing near a barely moved node had halved every node's room).
        depth = layer_node_depths(mesh, env, c)
        assert depth.mean() >= deep * (thickness or mean_edge(env, c)), (depth.mean(), err)
    if thinnest is not None:
        # No layer cell is far thinner than its layer.
        assert least_cell_depth(mesh, c) >= thinnest * thickness, (least_cell_depth(mesh, c), err)
    # A thickness the closing warning names as one that would fit goes in
    # whole when given back; where none tried does (the straight corners'
    # nodes stay shallower at any thickness), none is named. (Three layers
    # of 0.1 named 0.1 itself, whose third layer has a node 0.001 deep.)
    closing = [line for line in err.splitlines() if "thick everywhere" in line]
    for named in re.findall(r"thickness of ([\d.e-]+) would fit", "".join(closing)):
        c, env = surface_mesh(points, facets)
        again = pave_volume(env, layers=layers, thickness=float(named))
        told = capfd.readouterr().err
        _, counts = check_volume_mesh(again, env, c)
        assert counts.get("HEX8", 0) + counts.get("PENTA6", 0) == layers * len(facets), (named, counts, told)
        assert layer_node_depths(again, env, c).min() >= 0.9 * float(named), (named, told)


def cylinder_with_straight_corners(theta):
    """The gmsh filleted cylinder with the node at each of its nearly
    straight quadrangle corners (177.7°, seen along the quadrangle's normal)
    moved across the line of its two neighbours, its height off that line
    along the normal kept, so that the corner is `theta` degrees."""
    points, facets = gmsh_filleted_cylinder()
    x = np.array(points)
    for f in (f for f in facets if len(f) == 4):
        q = x[f]
        normal = np.cross(q[2] - q[0], q[3] - q[1])
        normal /= np.linalg.norm(normal)
        for j in range(4):
            p, v, n = f[j - 1], f[j], f[(j + 1) % 4]
            a, b = x[p] - x[v], x[n] - x[v]
            a, b = a - normal * (a @ normal), b - normal * (b @ normal)
            if np.degrees(np.arccos(a @ b / np.linalg.norm(a) / np.linalg.norm(b))) < 175:
                continue
            middle = (x[p] + x[n]) / 2
            line = x[n] - x[p]
            line -= normal * (line @ normal)
            half = np.linalg.norm(line) / 2
            off = x[v] - middle
            up = normal * (off @ normal)
            side = off - up - line * (off @ line) / (line @ line)
            x[v] = middle + up + side / np.linalg.norm(side) * half / math.tan(math.radians(theta) / 2)
    return x, facets


@pytest.mark.parametrize("theta", [169.9, 170.0, 170.1])
def test_a_folded_quadrangle_s_straight_corner_gets_the_same_layers_turned_and_scaled(theta, capfd):
    # On either side of the straight-corner rule (170°) and at it, a turned
    # and scaled copy keeps the same layers as deep. (At 170.0° itself,
    # which side a corner fell on had been round-off: a turned copy's
    # shallowest node was 0.36 of the thickness deep, the cylinder's 0.49.)
    c, s = math.cos(0.7), math.sin(0.7)
    turn = np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]]) @ np.array([[1, 0, 0], [0, c, -s], [0, s, c]])
    assert straight_corner_layers(theta, turn, 1e3)[0] == pytest.approx(straight_corner_layers(theta)[0], abs=1e-6)


def test_a_folded_quadrangle_s_straight_corner_does_not_jump_across_the_rule():
    # The neighbours' mean is blended in from 150° and fully taken from 170°:
    # corners on either side of 170°, at it and well inside the blend keep
    # the layers as deep. (The rule had been a step at 170°: the node at a
    # corner of 169.9° took shorter steps, the shallowest node 0.29 of the
    # thickness deep against 0.70 at 170.1°, and 0.52 at 165°.)
    depths = {theta: straight_corner_layers(theta)[0] for theta in (160, 169.9, 170, 170.1)}
    for theta, depth in depths.items():
        assert depth.min() == pytest.approx(depths[170.1].min(), abs=0.05), theta
        assert depth.mean() == pytest.approx(depths[170.1].mean(), abs=0.01), theta


def straight_corner_layers(theta, turn=None, scale=1.0):
    """Two layers 0.1 thick on the cylinder with straight corners of
    `theta` degrees: per layer node its depth below the skin over the
    thickness, and the same for the layer nodes within 1.5 thicknesses of a
    straight corner's node (each sorted)."""
    x, facets = cylinder_with_straight_corners(theta)
    corners = x[np.linalg.norm(x - np.array(gmsh_filleted_cylinder()[0]), axis=1) > 0]
    if turn is not None:
        corners = corners @ turn.T
    at, depth, counts = layers_in_frame(x, facets, 2, turn, scale)
    assert counts.get("HEX8", 0) + counts.get("PENTA6", 0) == 2 * len(facets), counts
    near = np.linalg.norm(at[:, None] - corners[None] * scale, axis=2).min(axis=1) < 0.15 * scale
    return np.sort(depth), np.sort(depth[near])


# One table over the straight-corner rule's two bounds (the neighbours'
# mean blended in from 150°, fully taken from 170°): just under, at and
# just over each, and inside the blend. Measured on the layer nodes of two
# layers 0.1 thick: at every angle every layer cell is kept, positive at
# each corner; the layers, and the layer nodes around the straight
# corners, go in as deep at an angle as at the nearest angles of the table
# on either side; and a turned copy at a thousandth and at a thousand times
# the size (the thickness scaled alike) gets the same depths.
STRAIGHT_CORNER_ANGLES = [149.0, 150.0, 151.0, 160.0, 169.9, 170.0, 170.1]


@pytest.fixture(scope="module")
def straight_corner_table():
    return {theta: straight_corner_layers(theta) for theta in STRAIGHT_CORNER_ANGLES}


@pytest.mark.parametrize("theta", STRAIGHT_CORNER_ANGLES)
def test_the_straight_corner_rule_gives_like_layers_at_under_and_over_its_bounds(theta, straight_corner_table):
    depth, around = straight_corner_table[theta]
    # Measured: the shallowest layer node 0.70 of the thickness deep at
    # every angle, the mean 1.472 over both layers' nodes; around the
    # corners the shallowest 0.86-0.91, the mean 0.93-0.94.
    assert len(around) >= 5
    at = STRAIGHT_CORNER_ANGLES.index(theta)
    for other in STRAIGHT_CORNER_ANGLES[max(at - 1, 0):at + 2]:
        all_other, around_other = straight_corner_table[other]
        assert depth.min() == pytest.approx(all_other.min(), abs=0.02), (theta, other)
        assert depth.mean() == pytest.approx(all_other.mean(), abs=0.002), (theta, other)
        assert around.min() == pytest.approx(around_other.min(), abs=0.06), (theta, other)
        assert around.mean() == pytest.approx(around_other.mean(), abs=0.02), (theta, other)
    turn = random_turn(int(theta * 10))
    for scale in (1e-3, 1e3):
        turned_depth, turned_around = straight_corner_layers(theta, turn, scale)
        assert turned_depth == pytest.approx(depth, abs=1e-5), (theta, scale)
        assert turned_around == pytest.approx(around, abs=1e-5), (theta, scale)


BLOB_VOXELS = {
    "n4 #1": (4, [(0, 1, 1), (1, 1, 1), (1, 2, 1), (1, 2, 2), (1, 3, 1), (1, 3, 2), (2, 1, 0), (2, 1, 1), (2, 2, 0),
                  (2, 2, 1), (2, 2, 2), (2, 3, 0), (2, 3, 1), (2, 3, 2), (2, 3, 3), (3, 2, 1), (3, 2, 2), (3, 2, 3),
                  (3, 3, 2), (3, 3, 3)]),
}


def blob_skin(name, kind):
    n, voxels = BLOB_VOXELS[name]
    inside = set(voxels)
    points, tris = voxel_surface(lambda i, j, k: (i, j, k) in inside, n)
    if kind == "TRI3":
        return points, tris
    # The voxel squares back from their two triangles.
    return points, [(f[0], f[1], f[2], s[2]) if s[1] == f[2] else (s[0], s[1], s[2], f[2])
                    for f, s in zip(tris[0::2], tris[1::2])]


@pytest.mark.parametrize("name", BLOB_VOXELS)
@pytest.mark.parametrize("kind", ["QUA4", "TRI3"])
def test_more_layers_asked_keep_at_least_the_layer_cells_of_fewer(name, kind, capfd):
    points, facets = blob_skin(name, kind)
    kept = []
    for layers in (1, 2, 3):
        c, env = surface_mesh(points, facets)
        _, counts = check_volume_mesh(pave_volume(env, layers=layers), env, c)
        kept.append(counts.get("HEX8", 0) + counts.get("PENTA6", 0))
    err = capfd.readouterr().err
    assert kept[0] > 0, err
    assert kept[1] >= kept[0] and kept[2] >= kept[1], (kept, err)


# The volume the envelope encloses is summed about the skin's own centre,
# as the cells' is: a warped skin a few thousand sizes from the origin was
# refused with "the cells fill ... but the envelope encloses ... (internal
# error)", the round-off of the shares taken about the origin (growing
# with the cube of the distance) outgrowing the check.
@pytest.mark.parametrize("skin", ["gmsh box with a hole", "filleted cylinder", "gmsh box with two holes"])
@pytest.mark.parametrize("shift", [(5e3, -3e3, 7e3), (2e4, 1e4, 0.0), (1e6, 0.0, 0.0)])
def test_a_skin_far_from_the_origin_gets_the_layers_it_gets_at_the_origin(skin, shift, capfd):
    points, facets = {"gmsh box with a hole": gmsh_box_with_hole, "filleted cylinder": gmsh_filleted_cylinder,
                      "gmsh box with two holes": lambda: gmsh_skin("box_two_holes_quad_skin")}[skin]()
    layered = []
    for at in ((0.0, 0.0, 0.0), shift):
        c, env = surface_mesh((np.array(points) + at).tolist(), facets)
        _, counts = check_volume_mesh(pave_volume(env, layers=1), env, c)
        layered.append((counts.get("HEX8", 0), counts.get("PENTA6", 0)))
    err = capfd.readouterr().err
    assert "internal error" not in err
    assert layered[1] == layered[0] and sum(layered[0]) >= 0.99 * len(facets), (layered, err)


# Every facet of a body turned off the axes carries its layer, as it does
# unturned: the nodes of its flat faces step straight into the body.
@pytest.mark.parametrize("name", ["cube of 7 x 7 triangle pairs a face", "square frame", "square frame of quadrangles",
                                  "L-shaped block of quadrangles"])
@pytest.mark.parametrize("axis, angle", [((1, 2, 3), 0.7), ((0, 1, 1), 0.5), ((3, -1, 2), 1.1)])
def test_a_body_turned_off_the_axes_keeps_every_layer_cell(name, axis, angle, capfd):
    c, env = turned(BODIES[name], angle, 1.0, axis)
    _, counts = check_volume_mesh(pave_volume(env, layers=1), env, c)
    err = capfd.readouterr().err
    assert counts.get("HEX8", 0) + counts.get("PENTA6", 0) == env.cell_count(), (counts, err)
    assert "saddles" not in err and "holds back" not in err, err


def layers_and_core(make, angle=0.0, axis=(1, 0, 0), shift=(0.0, 0.0, 0.0)):
    """pave_volume's one default layer on the placed body: the positions of
    the layer cells' nodes, cell by cell, taken back to the body's own
    place and turn, and the cell counts."""
    (c, env), turn = placed(make, angle, axis, shift)
    mesh = pave_volume(env, layers=1)
    _, counts = check_volume_mesh(mesh, env, c)
    corners = [c.acquire(i).position() for kind, ids in cells_of(mesh) if kind in ("HEX8", "PENTA6") for i in ids]
    return (np.array(corners) - np.array(shift)) @ turn, counts


# A body turned off the axes or moved far from the origin gets the layers
# it gets in place, node for node, and its tetrahedral core fills the rest
# with about as many cells. Smoothing had moved a layer node where the
# move's gain was round-off, and clamped its moves in axes an eigensolver
# picks at will where two facet planes weigh alike: the frame's inner
# surface came 0.07 from the unturned one, where two pyramids' apexes and a
# node of the surface lay within 1° of one plane, and the core refused that
# cell (the layer regrown 0.249 thick instead of 0.333); the cube's came
# 0.02 away.
@pytest.mark.parametrize("make", [lambda: square_frame(quads=True), lambda: box(n=(7, 7, 7), tri=True),
                                  lambda: l_block(quads=True)],
                         ids=["square frame of quadrangles", "cube of 7 x 7 triangle pairs", "L-block of quadrangles"])
def test_a_body_turned_or_moved_gets_the_layers_and_the_core_it_gets_in_place(make, capfd):
    home, home_counts = layers_and_core(make)
    assert not capfd.readouterr().err
    size = np.ptp(home, axis=0).max()
    for angle, axis, shift in ((0.7, (1, 2, 3), (0.0, 0.0, 0.0)), (1.1, (3, -1, 2), (1e3, -2e3, 3e3)),
                               (0.5, (0, 1, 1), (-4e4, 0.0, 2e4))):
        corners, counts = layers_and_core(make, angle, axis, shift)
        err = capfd.readouterr().err
        assert not err, (angle, err)
        assert {k: v for k, v in counts.items() if k != "TET4"} == {
            k: v for k, v in home_counts.items() if k != "TET4"}, (angle, counts, home_counts)
        # Node for node, up to the round-off of the coordinates.
        assert np.abs(corners - home).max() <= 1e-9 * size * (1 + np.abs(shift).max()), (angle, np.abs(corners - home).max())
        assert 0.75 * home_counts["TET4"] <= counts["TET4"] <= 1.33 * home_counts["TET4"], (angle, counts, home_counts)
