"""Plots written to files: a mesh, a stress field, a revolved section and
a curve.

A square plate (half-width 3) with a circular hole (radius 1), meshed in
eight transfinite QUA4 patches as in plate_with_hole.py but in the plane,
is pulled in x: the left edge x = -3 is clamped, the right edge x = 3
carries a uniform traction. The solved sigma_xx is plotted as a smooth
field with its colour bar (the concentration at the top and bottom of the
hole shows). An axisymmetric section (a thick tube wall) is plotted swept
over 270 degrees, coloured by its radius. The largest sigma_xx against
the load factor is plotted as a curve. Every figure goes to PNG, SVG or
gzip-compressed SVG files in the folder given on the command line (or a
temporary one); the script prints their sizes.
"""
import math
import os
import sys
import tempfile
from functools import reduce

from _rororide import (Coords, Evolution, FiniteElementSpace, Mesh, NodeField, SubEvolution, arc, deformation,
                       dirichlet, elasticity, line, material_field, poi1_from_nodes, positions, solve, stiffness,
                       transfinite)

R, L = 1.0, 3.0
N_RADIAL, N_ARC = 8, 6
E, NU, TRACTION = 1000.0, 0.3, 1.0

out_dir = sys.argv[1] if len(sys.argv) > 1 else tempfile.mkdtemp(prefix="rororide-plots-")
os.makedirs(out_dir, exist_ok=True)
coords = Coords(2)
centre = coords.add_node([0.0, 0.0])


def outer_point(angle):
    c, s = math.cos(angle), math.sin(angle)
    scale = L / max(abs(c), abs(s))
    return [scale * c, scale * s]


def reversed_line(mesh):
    back = Mesh(coords, "SEG2")
    for i in reversed(range(mesh.cell_count())):
        back[0].add_cell([mesh.node(0, i, 1), mesh.node(0, i, 0)])
    return back


angles = [k * math.pi / 4 for k in range(8)]
hole = [coords.add_node([R * math.cos(a), R * math.sin(a)]) for a in angles]
outer = [coords.add_node(outer_point(a)) for a in angles]
radial = [line(hole[k], outer[k], N_RADIAL) for k in range(8)]
patches = []
for k in range(8):
    j = (k + 1) % 8
    patches.append(transfinite(radial[k], line(outer[k], outer[j], N_ARC), reversed_line(radial[j]),
                               arc(hole[j], centre, hole[k], N_ARC)))
plate = reduce(lambda a, b: a | b, patches)

nodes = {}
for part in plate:
    for c in range(part.cell_count()):
        for n in part[c].nodes():
            nodes.setdefault(n.id, n)
nodes = list(nodes.values())
left = [n for n in nodes if abs(n.position()[0] + L) < 1e-9]
right = sorted((n for n in nodes if abs(n.position()[0] - L) < 1e-9), key=lambda n: n.position()[1])

fes = FiniteElementSpace(plate)
body = elasticity(fes, "plane_stress")
clamp = poi1_from_nodes(left)
model = body
for v in ("u_x", "u_y"):
    model = model | dirichlet(body, v, clamp, clamp.barycenter())
materials = material_field(model, [("E", E), ("nu", NU)])
k = stiffness(model, materials)

# Consistent nodal loads of the uniform traction on the right edge.
load = NodeField(poi1_from_nodes(right), ["f_x", "f_y"])
ys = [n.position()[1] for n in right]
for i, n in enumerate(right):
    below = ys[i] - ys[i - 1] if i > 0 else 0.0
    above = ys[i + 1] - ys[i] if i + 1 < len(ys) else 0.0
    load[0].set_value(n, "f_x", TRACTION * (below + above) / 2.0)
u = solve(k, load)
stress = body.integrate_behavior(deformation(u.filter_components(["u_x", "u_y"]), fes), materials)
peak = stress.max("sigma_xx")
print(f"plate: {plate.cell_count()} QUA4 cells, largest sigma_xx {peak:.3f} (traction {TRACTION})")

written = []


def save(name):
    path = os.path.join(out_dir, name)
    written.append(path)
    return path


plate.plot(save=save("plate_mesh.png"), view=(0.0, 90.0, 1.0), title="plate with a hole: mesh")
plate.plot(save=save("plate_mesh.svgz"), view=(0.0, 90.0, 1.0), title="plate with a hole: mesh")
stress.plot(save=save("plate_sigma_xx.png"), component="sigma_xx", view=(0.0, 90.0, 1.0), cmap="jet",
            title="sigma_xx under a uniform traction")
stress.plot(save=save("plate_sigma_xx.svg"), component="sigma_xx", view=(0.0, 90.0, 1.0), cmap="jet", smooth=2,
            title="sigma_xx under a uniform traction")

# An axisymmetric section: a tube wall from r = 1 to r = 1.5, 4 high,
# swept over 270 degrees so the cut shows the section and its colours.
axi = Coords.axisymmetric()
NR, NZ = 3, 8
ids = {(i, j): axi.add_node([1.0 + 0.5 * i / NR, 4.0 * j / NZ]) for j in range(NZ + 1) for i in range(NR + 1)}
wall = Mesh(axi, "QUA4")
for j in range(NZ):
    for i in range(NR):
        wall[0].add_cell([ids[i, j], ids[i + 1, j], ids[i + 1, j + 1], ids[i, j + 1]])
radius = positions(wall)
wall.plot(save=save("tube_revolved.png"), field=radius, component=radius.components()[0], revolve=True,
          revolve_angle=270.0, cmap="coolwarm", title="tube wall swept over 270 degrees")

# The largest sigma_xx and the mean end displacement against the load
# factor (linear: they scale with it).
u_end = sum(u.value(n, "u_x") for n in right) / len(right)
factors = [0.0, 0.25, 0.5, 0.75, 1.0]
curves = SubEvolution([(f, f * peak) for f in factors]) | SubEvolution([(f, 1000.0 * f * u_end) for f in factors])
curves.plot(save=save("load_curves.png"), x_label="load factor", y_label="sigma_xx max | 1000 u_x",
            title="response against the load factor")
curves.plot(save=save("load_curves.svg"), x_label="load factor", y_label="sigma_xx max | 1000 u_x",
            title="response against the load factor")

print(f"figures written to {out_dir}:")
for path in written:
    print(f"{os.path.basename(path)}: {os.path.getsize(path)} bytes")
