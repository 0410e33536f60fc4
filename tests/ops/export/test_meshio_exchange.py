"""The flat-array export read by meshio, a peer that keeps cells in VTK's
node order: exported in gmsh's order and carried into meshio's with
meshio's own gmsh table, every cell type lands with the connectivity,
points and type names meshio expects, and a meshio round trip keeps them."""
import numpy as np
import pytest

from _rororide import Coords, from_arrays, to_arrays

import meshio
import meshio._mesh
from meshio.gmsh.common import _gmsh_to_meshio_order, _meshio_to_gmsh_order

# meshio 5.3.5 knows wedge15 cells but lacks their dimension, so it cannot
# build a mesh holding one; give it the missing entry.
meshio._mesh.topological_dimension.setdefault("wedge15", 3)

MESHIO_TYPE = {
    "POI1": "vertex", "SEG2": "line", "SEG3": "line3", "TRI3": "triangle", "TRI6": "triangle6", "QUA4": "quad",
    "QUA8": "quad8", "QUA9": "quad9", "TET4": "tetra", "TET10": "tetra10", "PYRA5": "pyramid", "PENTA6": "wedge",
    "PENTA15": "wedge15", "HEX8": "hexahedron", "HEX20": "hexahedron20", "HEX27": "hexahedron27",
}
NODES = {"POI1": 1, "SEG2": 2, "SEG3": 3, "TRI3": 3, "TRI6": 6, "QUA4": 4, "QUA8": 8, "QUA9": 9, "TET4": 4,
         "TET10": 10, "PYRA5": 5, "PENTA6": 6, "PENTA15": 15, "HEX8": 8, "HEX20": 20, "HEX27": 27}


def mesh_of_every_type():
    """Two cells of every type, each on nodes of its own, all in one group
    per type; cells listed in the library's order."""
    rng = np.random.default_rng(3)
    c = Coords(3)
    tags, blocks, tag = [], [], 1
    for t, n in NODES.items():
        conn = np.arange(tag, tag + 2 * n, dtype=np.uint64)
        tags.extend(conn.tolist())
        tag += 2 * n
        blocks.append((t, conn, [t]))
    meshes, _, _ = from_arrays(c, np.array(tags, dtype=np.uint64), rng.random(3 * len(tags)), blocks)
    return meshes


def to_meshio(d, from_gmsh):
    points = np.asarray(d["node_coords"]).reshape(-1, d["dim"])
    first = d["node_tags"][0]
    cells = []
    for t, conn, _, _ in d["blocks"]:
        idx = np.asarray(conn).reshape(-1, NODES[t]) - first
        name = MESHIO_TYPE[t]
        cells.append((name, _gmsh_to_meshio_order(name, idx) if from_gmsh else idx))
    return meshio.Mesh(points, cells)


def test_gmsh_export_wrapped_into_meshio():
    meshes = mesh_of_every_type()
    gmsh = to_arrays(meshes, order="gmsh")
    ours = to_arrays(meshes)
    m = to_meshio(gmsh, from_gmsh=True)
    assert [b.type for b in m.cells] == [MESHIO_TYPE[t] for t in NODES]
    assert m.points.shape == (len(gmsh["node_tags"]), 3)
    assert np.array_equal(m.points, np.asarray(ours["node_coords"]).reshape(-1, 3))
    # Per type: meshio's reading of the gmsh numbering is the library's own
    # numbering (VTK's), and meshio's writing of it gives the gmsh export.
    for block, (t, conn_vtk, _, _), (_, conn_gmsh, _, _) in zip(m.cells, ours["blocks"], gmsh["blocks"]):
        vtk = np.asarray(conn_vtk).reshape(-1, NODES[t]) - 1
        assert np.array_equal(block.data, vtk), t
        assert np.array_equal(_meshio_to_gmsh_order(block.type, vtk) + 1,
                              np.asarray(conn_gmsh).reshape(-1, NODES[t])), t
    # The types whose numbering differs between the two are exactly the
    # ones that carry a table of their own.
    differ = {t for (t, a, _, _), (_, b, _, _) in zip(ours["blocks"], gmsh["blocks"]) if a.tolist() != b.tolist()}
    assert differ == {"TET10", "PENTA15", "HEX20", "HEX27"}


@pytest.mark.parametrize("fmt,ext", [("vtu", ".vtu"), ("gmsh22", ".msh")])
def test_meshio_writes_and_reads_back_the_same_cells(tmp_path, fmt, ext):
    meshes = mesh_of_every_type()
    d = to_arrays(meshes)
    m = to_meshio(d, from_gmsh=False)
    path = tmp_path / ("mesh" + ext)
    meshio.write(path, m, file_format=fmt, **({"binary": False} if fmt == "gmsh22" else {}))
    back = meshio.read(path)
    assert np.allclose(back.points, m.points)
    got = {b.type: b.data for b in back.cells}
    for b in m.cells:
        assert np.array_equal(got[b.type], b.data), b.type
