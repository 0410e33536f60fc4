"""Read a gmsh mesh and list its groups, then hand it on as flat arrays.

The file is a fixture of the test suite: a 1 x 1 x 2 box meshed by gmsh
into quadratic tetrahedra (TET10), with the volume in the physical group
"solid" and its bottom face (TRI6) in "base", written as binary MSH 4.1.

read_gmsh adds the nodes that the elements use to the Coords it is given
and returns one Mesh per physical group, all on that Coords, so the node
shared by "base" and "solid" is one node. The script prints each group's
element types and cell counts, checks that the base lies at z = 0, and
lays the whole model out as flat arrays in gmsh's node order (what a
writer for another tool would use).
"""
import os

import numpy as np

from _rororide import Coords, read_gmsh, to_arrays

here = os.path.dirname(os.path.abspath(__file__))
path = os.path.join(here, "..", "tests", "data", "gmsh", "tet10_v41b.msh")

coords = Coords(3)
groups = read_gmsh(coords, path)
print(f"{os.path.basename(path)}: {coords.node_count()} nodes")
for name, mesh in groups.items():
    parts = ", ".join(f"{t} x {n}" for t, n in zip(mesh.element_types(), mesh.cell_counts()))
    print(f"  {name:6s} {parts}")

base = groups["base"]
z = [n.position()[2] for k in range(base[0].cell_count()) for n in base[0][k].nodes()]
assert max(abs(v) for v in z) < 1e-12, "the base face lies at z = 0"

flat = to_arrays(groups, order="gmsh")
points = np.asarray(flat["node_coords"]).reshape(-1, flat["dim"])
print(f"flat arrays: {len(points)} points, bounding box {points.min(axis=0)} .. {points.max(axis=0)}")
for t, conn, tags, names in flat["blocks"]:
    print(f"  block {t:6s} {len(tags):4d} cells in {names}")
