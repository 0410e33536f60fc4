"""A gear-like outline with holes meshed by the three planar meshers that
fill a contour from inside.

The outline has 16 teeth (lands on radii 8 and 10 joined by radial
flanks); inside are a keyed square bore and four circular holes (clockwise
loops, so they are holes). `grid_surface` and `grid_surface2` lay a
structured grid core of squares inside the contour and pave only the band
between the core and the contour with the advancing front of
`pave_surface`; `triangulate_surface` refines a constrained Delaunay
triangulation to the size (TRI3), and with QUA4 merges adjacent triangles
into convex quadrangles, the few without a partner staying triangles. The
script prints for each mesh the cell counts, how many cells are exact
rectangles (grid cells), and the minimum and mean corner angles, then
writes every mesh to VTK.
"""
import math
import os
import tempfile

import numpy as np

from _rororide import Coords, Mesh, export_vtk, grid_surface, grid_surface2, triangulate_surface


def closed_loop(coords, pts):
    """A closed SEG2 loop through new nodes at `pts`, in the given order."""
    nodes = [coords.add_node(list(p)) for p in pts]
    m = Mesh(coords, "SEG2")
    for i in range(len(nodes)):
        m[0].add_cell([nodes[i], nodes[(i + 1) % len(nodes)]])
    return m


def gear(teeth, r_root, r_tip, h):
    """Counter-clockwise outline: lands on two radii, radial flanks."""
    pts = []
    step = 2 * math.pi / teeth
    for k in range(teeth):
        for r, a0, a1 in ((r_root, k * step, (k + 0.5) * step), (r_tip, (k + 0.5) * step, (k + 1) * step)):
            n = max(2, round(r * (a1 - a0) / h))
            pts += [(r * math.cos(a0 + (a1 - a0) * m / n), r * math.sin(a0 + (a1 - a0) * m / n)) for m in range(n)]
            other = r_tip if r == r_root else r_root
            nf = max(1, round((r_tip - r_root) / h))
            pts += [((r + (other - r) * m / nf) * math.cos(a1), (r + (other - r) * m / nf) * math.sin(a1))
                    for m in range(nf)]
    return pts


def polygon(corners, h):
    pts = []
    for a, b in zip(corners, corners[1:] + corners[:1]):
        n = max(1, round(math.dist(a, b) / h))
        pts += [(a[0] + (b[0] - a[0]) * m / n, a[1] + (b[1] - a[1]) * m / n) for m in range(n)]
    return pts


def circle_cw(cx, cy, r, h):
    n = max(8, round(2 * math.pi * r / h))
    return [(cx + r * math.cos(-2 * math.pi * k / n), cy + r * math.sin(-2 * math.pi * k / n)) for k in range(n)]


def contour(h):
    coords = Coords(2)
    # A square bore of side 4 with a key slot on its right side, clockwise.
    bore = polygon([(-2, -2), (-2, 2), (2, 2), (2, 0.5), (3, 0.5), (3, -0.5), (2, -0.5), (2, -2)], h)
    loops = [gear(16, 8.0, 10.0, h), bore]
    loops += [circle_cw(5.0 * math.cos(a), 5.0 * math.sin(a), 1.0, h)
              for a in (math.pi / 4, 3 * math.pi / 4, 5 * math.pi / 4, 7 * math.pi / 4)]
    mesh = None
    for pts in loops:
        l = closed_loop(coords, pts)
        mesh = l if mesh is None else mesh | l
    return coords, mesh


def report(label, mesh, coords):
    angles, deviation, squares = [], [], 0
    for s, t in enumerate(mesh.element_types()):
        for cell in mesh[s]:
            p = [np.array(n.position()[:2]) for n in cell][:4 if t.startswith("QUA") else 3]
            m = len(p)
            for k in range(m):
                u, v = p[(k + 1) % m] - p[k], p[k - 1] - p[k]
                a = math.degrees(math.acos(np.dot(u, v) / (np.linalg.norm(u) * np.linalg.norm(v))))
                angles.append(a)
                # Distance from the ideal corner: 90 degrees in a quadrangle, 60 in a triangle.
                deviation.append(abs(a - (90.0 if m == 4 else 60.0)))
            if m == 4:
                # Grid cells are exact rectangles; paved cells practically never are.
                squares += all(abs(np.dot(p[(k + 1) % 4] - p[k], p[k - 1] - p[k])) <=
                               1e-9 * np.linalg.norm(p[(k + 1) % 4] - p[k]) * np.linalg.norm(p[k - 1] - p[k])
                               for k in range(4))
    counts = dict(zip(mesh.element_types(), mesh.cell_counts()))
    print(f"{label}: cells {counts}, grid rectangles {squares}, nodes {len({n.id for s in range(len(mesh)) for c in mesh[s] for n in c})}, "
          f"corner angle min {min(angles):.1f} deg, mean distance from the ideal angle {np.mean(deviation):.1f} deg")


h = 0.5
meshers = (("grid_surface", lambda c: grid_surface(c, "QUA4", size=h)),
           ("grid_surface2", lambda c: grid_surface2(c, "QUA4", size=h)),
           ("triangulate_surface TRI3", lambda c: triangulate_surface(c, "TRI3", size=h)),
           ("triangulate_surface QUA4", lambda c: triangulate_surface(c, "QUA4", size=h)))
with tempfile.TemporaryDirectory() as out:
    for name, mesher in meshers:
        coords, outline = contour(h)
        mesh = mesher(outline)
        report(name, mesh, coords)
        path = os.path.join(out, "gear_" + name.replace(" ", "_").lower() + ".vtk")
        export_vtk(mesh, path)
        print(f"  written {os.path.getsize(path)} bytes of VTK")
