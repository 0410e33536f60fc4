"""A square plate with a circular hole, meshed in structured blocks.

Eight transfinite patches fill the ring between the hole (radius 1) and
the plate's square boundary (half-width 3). Patch k spans the angles
k·45° to (k+1)·45°: a radial line out from the hole, a piece of the
outer square, a radial line back in and an arc of the hole. Neighbouring
patches share their radial lines (one runs it outwards, the other
inwards), so the surface mesh is conforming. The surface is extruded to
a plate of HEX8 cells, which is then converted to quadratic HEX20 cells.
"""
import math
from functools import reduce

from _rororide import Coords, Mesh, arc, line, transfinite

R, L, THICKNESS = 1.0, 3.0, 0.5
N_RADIAL, N_ARC, N_LAYERS = 6, 4, 2

coords = Coords(3)
centre = coords.add_node([0.0, 0.0, 0.0])


def outer_point(angle):
    """The point of the square boundary seen from the centre at `angle`."""
    c, s = math.cos(angle), math.sin(angle)
    scale = L / max(abs(c), abs(s))
    return [scale * c, scale * s, 0.0]


angles = [k * math.pi / 4 for k in range(8)]
hole = [coords.add_node([R * math.cos(a), R * math.sin(a), 0.0]) for a in angles]
outer = [coords.add_node(outer_point(a)) for a in angles]
radial = [line(hole[k], outer[k], N_RADIAL) for k in range(8)]


def reversed_line(mesh):
    """The same line run the other way, on the same nodes."""
    back = Mesh(coords, "SEG2")
    n = mesh.cell_count()
    for i in reversed(range(n)):
        back[0].add_cell([mesh.node(0, i, 1), mesh.node(0, i, 0)])
    return back


patches = []
for k in range(8):
    j = (k + 1) % 8
    side1 = radial[k]                              # out along angle k
    side2 = line(outer[k], outer[j], N_ARC)        # along the square
    side3 = reversed_line(radial[j])               # back in along angle k + 1
    side4 = arc(hole[j], centre, hole[k], N_ARC)   # along the hole, clockwise
    patches.append(transfinite(side1, side2, side3, side4))

surface = reduce(lambda a, b: a | b, patches)
print("surface:", surface)
print("  nodes:", coords.node_count(), " QUA4 cells:", surface.cell_count())

plate = surface.extrude([0.0, 0.0, THICKNESS], N_LAYERS)
print("plate:", plate)
print("  nodes:", coords.node_count(), " HEX8 cells:", plate.cell_count())

quadratic = plate.to_quadratic()
print("quadratic plate:", quadratic)
print("  nodes:", coords.node_count(), " element types:", sorted(set(quadratic.element_types())),
      " cells:", quadratic.cell_count())
