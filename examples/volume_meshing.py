"""A block with a cylindrical hole, filled with tetrahedra, then with
prismatic boundary layers over a tetrahedral core.

The envelope is a fixture made once with gmsh: the boundary of a 4 x 2 x 2
block with a hole of radius 0.6 through it, as 1356 TRI3 facets on 678
nodes whose normals point out of the material (examples/data, MSH 2.2,
physical group "skin"). `triangulate_volume` fills it with TET4 cells of
target edge length 0.2: the envelope's nodes are reused as they are and
interior nodes are added so that the cells come out well shaped.

The script prints the volume enclosed by the envelope and the volume of the
tetrahedra (equal to rounding), the node and cell counts, and the smallest
and mean of the cells' minimum dihedral angles, then writes the mesh to VTK.

`pave_volume` meshes the same solid again from a fresh copy of the
envelope: three layers of 0.04 grown inward from the skin (every TRI3
facet gives one PENTA6 cell per layer, so the walls of the hole and of the
block get thin, regular cells), and a tetrahedral core of edge 0.2 in the
void the layers leave. Its cells are counted by type, their volume summed
(equal to the envelope's) and the core's dihedral angles printed; both
meshes are written to VTK.
"""
import os
import tempfile

import numpy as np

from _rororide import Coords, export_vtk, pave_volume, read_gmsh, to_arrays, triangulate_volume

HERE = os.path.dirname(os.path.abspath(__file__))


def flat(mesh):
    """Node positions and each block's cells as rows of indices into them."""
    d = to_arrays({"m": mesh})
    pts = np.asarray(d["node_coords"]).reshape(-1, 3)
    tags = np.asarray(d["node_tags"])
    index = np.empty(tags.max() + 1, dtype=np.int64)
    index[tags] = np.arange(len(tags))
    blocks = {}
    for t, conn, _, _ in d["blocks"]:
        k = {"TRI3": 3, "TET4": 4, "PENTA6": 6}[t]
        blocks[t] = index[np.asarray(conn)].reshape(-1, k)
    return pts, blocks


def min_dihedral(p, tets):
    """The smallest dihedral angle of each tetrahedron, in degrees."""
    x = p[tets]
    worst = np.full(len(tets), 180.0)
    for i, j, k, l in ((0, 1, 2, 3), (0, 2, 1, 3), (0, 3, 1, 2), (1, 2, 0, 3), (1, 3, 0, 2), (2, 3, 0, 1)):
        e = x[:, j] - x[:, i]
        e /= np.linalg.norm(e, axis=1)[:, None]
        u = x[:, k] - x[:, i]
        v = x[:, l] - x[:, i]
        u -= (u * e).sum(1)[:, None] * e
        v -= (v * e).sum(1)[:, None] * e
        c = (u * v).sum(1) / (np.linalg.norm(u, axis=1) * np.linalg.norm(v, axis=1))
        worst = np.minimum(worst, np.degrees(np.arccos(np.clip(c, -1, 1))))
    return worst


def prism_volumes(p, cells):
    """Volumes of PENTA6 cells by the divergence theorem over their faces,
    each quadrangle the mean of its two splits into triangles."""
    x = p[cells]
    tri = lambda a, b, c: np.einsum("ij,ij->i", x[:, a], np.cross(x[:, b], x[:, c]))
    quad = lambda a, b, c, d: 0.5 * (tri(a, b, c) + tri(a, c, d) + tri(b, c, d) + tri(b, d, a))
    return (tri(0, 2, 1) + tri(3, 4, 5) + quad(0, 1, 4, 3) + quad(1, 2, 5, 4) + quad(2, 0, 3, 5)) / 6


def main():
    coords = Coords(3)
    skin = read_gmsh(coords, os.path.join(HERE, "data", "block_with_hole.msh"))["skin"]
    p, b = flat(skin)
    f = b["TRI3"]
    envelope_volume = np.einsum("ij,ij->i", p[f[:, 0]], np.cross(p[f[:, 1]], p[f[:, 2]])).sum() / 6
    print(f"envelope: {skin.cell_counts()[0]} facets on {coords.node_count()} nodes, encloses {envelope_volume:.9f}")
    print(f"  (a 4 x 2 x 2 block less a cylinder of radius 0.6: {16 - np.pi * 0.36 * 2:.9f} for a smooth hole)")

    solid = triangulate_volume(skin, size=0.2)
    p, b = flat(solid)
    t = b["TET4"]
    vol = np.einsum("ij,ij->i", p[t[:, 1]] - p[t[:, 0]], np.cross(p[t[:, 2]] - p[t[:, 0]], p[t[:, 3]] - p[t[:, 0]])) / 6
    angles = min_dihedral(p, t)
    assert vol.min() > 0 and abs(vol.sum() - envelope_volume) <= 1e-9 * envelope_volume
    print(f"triangulate_volume: {len(t)} TET4 on {len(p)} nodes, volume {vol.sum():.9f}")
    print(f"  minimum dihedral angle {angles.min():.2f} degrees, mean of the cells' minima {angles.mean():.2f}")

    coords2 = Coords(3)
    skin2 = read_gmsh(coords2, os.path.join(HERE, "data", "block_with_hole.msh"))["skin"]
    layered = pave_volume(skin2, layers=3, thickness=0.04, size=0.2)
    p, b = flat(layered)
    prisms, core = b["PENTA6"], b["TET4"]
    core_vol = np.einsum("ij,ij->i", p[core[:, 1]] - p[core[:, 0]],
                         np.cross(p[core[:, 2]] - p[core[:, 0]], p[core[:, 3]] - p[core[:, 0]])) / 6
    layer_vol = prism_volumes(p, prisms)
    total = core_vol.sum() + layer_vol.sum()
    assert core_vol.min() > 0 and layer_vol.min() > 0 and abs(total - envelope_volume) <= 1e-9 * envelope_volume
    angles = min_dihedral(p, core)
    print(f"pave_volume: {len(prisms)} PENTA6 in 3 layers and {len(core)} TET4 on {len(p)} nodes, volume {total:.9f}")
    print(f"  core minimum dihedral angle {angles.min():.2f} degrees, mean of the cells' minima {angles.mean():.2f}")

    with tempfile.TemporaryDirectory() as out:
        for name, mesh in (("block_with_hole.vtk", solid), ("block_with_hole_layers.vtk", layered)):
            path = os.path.join(out, name)
            export_vtk(mesh, path)
            print(f"written {os.path.getsize(path)} bytes of VTK ({name})")


if __name__ == "__main__":
    main()
