"""A gear with a bore and two lightening holes, meshed by constrained
Delaunay triangulation.

The outline is a gear of 12 teeth (counter-clockwise); the bore and the
two holes are clockwise circles, which makes them holes. `triangulate_surface`
meshes it twice: with TRI3 cells (circumcentre refinement to the target size
and 20 degrees, angle-improving flips, smoothing) and with QUA4 cells, where
adjacent triangles are merged into convex quadrangles and the few that find
no partner stay triangles. The script prints the cell counts and the
minimum angle of each mesh and writes both to VTK.
"""
import math
import os
import tempfile

import numpy as np

from _rororide import Coords, Mesh, export_vtk, triangulate_surface


def loop(coords, pts):
    nodes = [coords.add_node(list(p)) for p in pts]
    m = Mesh(coords, "SEG2")
    for i in range(len(nodes)):
        m[0].add_cell([nodes[i], nodes[(i + 1) % len(nodes)]])
    return m


def gear(teeth, r_root, r_tip, h):
    """Points along a gear outline, about h apart, counter-clockwise."""
    step = 2 * math.pi / teeth
    corners = []
    for k in range(teeth):
        a = k * step
        corners += [(r_root, a), (r_root, a + 0.4 * step), (r_tip, a + 0.5 * step), (r_tip, a + 0.85 * step)]
    xy = [(r * math.cos(t), r * math.sin(t)) for r, t in corners]
    pts = []
    for i, p in enumerate(xy):
        q = xy[(i + 1) % len(xy)]
        n = max(1, round(math.dist(p, q) / h))
        pts += [(p[0] + (q[0] - p[0]) * j / n, p[1] + (q[1] - p[1]) * j / n) for j in range(n)]
    return pts


def circle(cx, cy, r, h):
    n = max(8, round(2 * math.pi * r / h))
    return [(cx + r * math.cos(-2 * math.pi * k / n), cy + r * math.sin(-2 * math.pi * k / n)) for k in range(n)]


def min_angle(mesh, coords):
    """Smallest interior angle over all cells, in degrees."""
    worst = 180.0
    for s in range(len(mesh)):
        for cell in mesh[s]:
            p = np.array([n.position()[:2] for n in cell])
            m = len(p)
            for k in range(m):
                u, w = p[(k + 1) % m] - p[k], p[k - 1] - p[k]
                c = np.dot(u, w) / (np.linalg.norm(u) * np.linalg.norm(w))
                worst = min(worst, math.degrees(math.acos(max(-1.0, min(1.0, c)))))
    return worst


h = 0.25
coords = Coords(2)
contour = loop(coords, gear(12, 4.0, 5.0, h))
for cx, cy, r in ((0.0, 0.0, 1.2), (2.4, 0.0, 0.5), (-2.4, 0.0, 0.5)):
    contour = contour | loop(coords, circle(cx, cy, r, h))

with tempfile.TemporaryDirectory() as out:
    for etype in ("TRI3", "QUA4"):
        mesh = triangulate_surface(contour, etype, size=h)
        counts = dict(zip(mesh.element_types(), mesh.cell_counts()))
        print(f"{etype}: cells {counts}, minimum angle {min_angle(mesh, coords):.1f} degrees")
        path = os.path.join(out, f"gear_{etype.lower()}.vtk")
        export_vtk(mesh, path)
        print(f"written {os.path.getsize(path)} bytes of VTK")
