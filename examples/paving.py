"""A plate with three holes of different sizes, paved with quadrangles.

The outer boundary is a 12 × 6 rectangle, the holes are circles of radius
1.5, 1.0 and 0.6 (clockwise, which makes them holes). `pave_surface` lays
rows of QUA4 cells inward from every loop until the fronts meet; the
result is smoothed with `regularize` and written to VTK. The script prints
the cell counts, the minimum and mean scaled Jacobian of the quadrangles
and the number of irregular interior nodes (not shared by exactly four
cells).

Then a mixed mesh (an odd contour leaves a triangle or two) goes through
the three surface improvers: `cleanup` (connectivity), `merge_triangles`
(triangles removed in pairs) and `regularize` (node positions).
"""
import math
import os
import tempfile
from collections import Counter

import numpy as np

from _rororide import (Coords, Mesh, circle, cleanup, export_vtk, line, merge_triangles, pave_surface,
                       regularize)


def cells(mesh):
    for s, t in enumerate(mesh.element_types()):
        for cell in mesh[s]:
            yield t, [n.id for n in cell]


def report(label, mesh, coords):
    """Cell counts, scaled Jacobians of the quadrangles, irregular nodes."""
    xy = {}

    def p(i):
        if i not in xy:
            xy[i] = np.array(coords.acquire(i).position()[:2])
        return xy[i]

    jac, valence, edges = [], Counter(), Counter()
    for t, ids in cells(mesh):
        k = ids[:4] if t.startswith("QUA") else ids[:3]
        for i in range(len(k)):
            valence[k[i]] += 1
            edges[frozenset((k[i], k[(i + 1) % len(k)]))] += 1
        if len(k) == 4:
            q = 1.0
            for i in range(4):
                u, v = p(k[(i + 1) % 4]) - p(k[i]), p(k[i - 1]) - p(k[i])
                q = min(q, (u[0] * v[1] - u[1] * v[0]) / (np.linalg.norm(u) * np.linalg.norm(v)))
            jac.append(q)
    border = {n for e, c in edges.items() if c == 1 for n in e}
    irregular = sum(1 for n, v in valence.items() if n not in border and v != 4)
    counts = dict(zip(mesh.element_types(), mesh.cell_counts()))
    print(f"{label}: cells {counts}, scaled Jacobian min {min(jac):.3f} mean {np.mean(jac):.3f}, "
          f"irregular nodes {irregular}")


coords = Coords(2)
corners = [coords.add_node(p) for p in ([0.0, 0.0], [12.0, 0.0], [12.0, 6.0], [0.0, 6.0])]
outer = (line(corners[0], corners[1], 48) | line(corners[1], corners[2], 24) | line(corners[2], corners[3], 48)
         | line(corners[3], corners[0], 24)).consolidate()
holes = [circle(coords.add_node(list(centre)), [0.0, 0.0, -1.0], radius, n)
         for centre, radius, n in (((3.0, 3.0), 1.5, 40), ((7.5, 3.0), 1.0, 26), ((10.2, 1.8), 0.6, 16))]
contour = outer | holes[0] | holes[1] | holes[2]

# The front closes this plate with a few triangles, which come back in a
# TRI3 sub-mesh; all_quad=True would refuse it rather than return them.
paved = pave_surface(contour, "QUA4", size=0.25)
report("paved", paved, coords)
smoothed = regularize(paved)
report("smoothed", smoothed, coords)
with tempfile.TemporaryDirectory() as out:
    path = os.path.join(out, "plate_with_three_holes.vtk")
    export_vtk(smoothed, path)
    print(f"written {os.path.getsize(path)} bytes of VTK")

# A mixed mesh: an ellipse of 37 segments (odd) paved without front
# relaxation keeps triangles; the improvers then work on it in turn.
c2 = Coords(2)
nodes = [c2.add_node([5.0 * math.cos(2 * math.pi * k / 37), 3.0 * math.sin(2 * math.pi * k / 37)])
         for k in range(37)]
ellipse = Mesh(c2, "SEG2")
for i in range(37):
    ellipse[0].add_cell([nodes[i], nodes[(i + 1) % 37]])
mixed = pave_surface(ellipse, "QUA4", relax="none")
report("mixed", mixed, c2)
cleaned = cleanup(mixed)
report("cleanup", cleaned, c2)
merged = merge_triangles(cleaned)
report("merge_triangles", merged, c2)
report("regularize", regularize(merged, sweeps=20, angular=True), c2)
