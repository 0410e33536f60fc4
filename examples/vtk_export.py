"""A small mesh with a temperature at its nodes and a stress per cell,
written as legacy VTK files (text and binary) and read back with meshio;
then a time series of the temperature, with the JSON index that ParaView
opens as one dataset with a time slider.

        6
       /|\\
      / | \\
     3--4--5
     |  |  |
     0--1--2
"""
import json
import os
import tempfile

import meshio

from _rororide import Coords, ElementField, Evolution, FiniteElementSpace, Mesh, NodeField, export_vtk

coords = Coords(2)
positions = [[0.0, 0.0], [1.0, 0.0], [2.0, 0.0], [0.0, 1.0], [1.0, 1.0], [2.0, 1.0], [1.0, 2.0]]
n = [coords.add_node(p) for p in positions]
quads = Mesh(coords, "QUA4")
quads[0].add_cell([n[0], n[1], n[4], n[3]])
quads[0].add_cell([n[1], n[2], n[5], n[4]])
roof = Mesh(coords, "TRI3")
roof[0].add_cell([n[3], n[4], n[6]])
roof[0].add_cell([n[4], n[5], n[6]])
mesh = quads | roof


def temperature_field(time):
    """T = 20 + 10 y + time at every node, set through the zone views."""
    field = NodeField(mesh, ["T"])
    for zone in field:
        points = zone.support_submesh()  # the zone's nodes, in row order
        for row in range(zone.node_count()):
            y = points[row][0].position()[1]
            zone.set(row, 0, 20.0 + 10.0 * y + time)
    return field


temperature = temperature_field(0.0)

# A stress per cell: the same value at every Gauss point of a cell, so its
# per-cell mean (what VTK receives) is that value.
stress = ElementField(FiniteElementSpace(mesh), ["sxx", "syy"])
for z, zone in enumerate(stress):
    for cell in range(zone.cell_count()):
        zone.set_cell_uniform(cell, "sxx", 100.0 * z + cell)
        zone.set_cell_uniform(cell, "syy", -1.0)

with tempfile.TemporaryDirectory() as out:
    for binary in (False, True):
        form = "binary" if binary else "text"
        nodes_path = os.path.join(out, f"temperature_{form}.vtk")
        cells_path = os.path.join(out, f"stress_{form}.vtk")
        export_vtk(mesh, nodes_path, temperature, binary=binary)
        export_vtk(mesh, cells_path, stress, binary=binary)

        back = meshio.read(nodes_path)
        print(f"{form}: {len(back.points)} points,", ", ".join(f"{len(b.data)} {b.type}" for b in back.cells))
        print("  T at the points:", back.point_data["T"].ravel().tolist())
        cells = meshio.read(cells_path)
        print("  sxx per cell:", [v for block in cells.cell_data["sxx"] for v in block.ravel().tolist()])

    with open(os.path.join(out, "temperature_text.vtk")) as f:
        print("\nThe text form begins:")
        print("".join(f.readlines()[:8]), end="")

    # A time series: one file per time and an index that lists them.
    series = Evolution([(t, temperature_field(t)) for t in (0.0, 0.5, 1.0)])
    index_path = os.path.join(out, "heating.vtk.series")
    export_vtk(mesh, index_path, series, binary=True)
    index = json.load(open(index_path))
    print("\nseries:", [(f["name"], f["time"]) for f in index["files"]])
    last = meshio.read(os.path.join(out, index["files"][-1]["name"]))
    print("T at the top node at the last time:", last.point_data["T"].ravel()[-1])
