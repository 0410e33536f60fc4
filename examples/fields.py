"""Node and element fields on a small two-type mesh.

The mesh of mesh_by_hand.py: two quadrilaterals with two triangles on top,
on seven nodes of one Coords:

        6
       /|\\
      / | \\
     3--4--5
     |  |  |
     0--1--2

A temperature field gets one zone per sub-mesh (the roof's zone shares the
nodes 3, 4 and 5 with the floor's). Values are set through the zones,
combined with arithmetic and unions, masked by comparisons and dumped.
"""
from _rororide import Coords, ElementField, FiniteElementSpace, Mesh, NodeField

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

# A temperature field: one zone per sub-mesh, on its nodes, all 0.0.
temperature = NodeField(mesh, ["T"])
print(temperature, "on", temperature.node_count(), "nodes")

# Set T = 20 + 10 y at every node, through the zone views. The zones share
# the middle row (nodes 3, 4 and 5), and both get its value, so the field
# stays coherent.
for zone in temperature:
    points = zone.support_submesh()  # a POI1 copy of the zone's nodes, in row order
    for row in range(zone.node_count()):
        node = points[row][0]
        zone[node, "T"] = 20.0 + 10.0 * node.position()[1]
temperature.check()
print("T at the top node:", temperature.value(n[6], "T"))
print("T along the bottom row:", temperature.values([n[0], n[1], n[2]], "T"))

# Arithmetic builds new fields; the original is untouched.
kelvin = temperature + 273.15
rise = temperature - temperature.min("T")
print("in kelvin:", kelvin.min("T"), "to", kelvin.max("T"))
print("rise at the top:", rise.value(n[6], "T"))

# A heat-flux component on the roof only, united with the temperature: the
# union fuses the zones on one support into one zone carrying T then q.
flux = NodeField(roof, ["q"])
flux.add_to_component("q", 0.5)
both = temperature | flux
print(both, both.components())

# A mask: 1.0 where the temperature exceeds 25, 0.0 elsewhere.
hot = temperature > 25.0
print("hot nodes:", [node.id for node in n if hot.value(node, "T") == 1.0])

# In place: every zone carrying T changes, and the views see it.
roof_view = temperature[1]
temperature.mul_to_component("T", 2.0)
print("doubled, through the roof view:", roof_view[n[6], "T"])

# The union shares the floor zone (alone on its support) with `temperature`
# and fused the two roof zones into a new one: the doubling shows in the
# first zone of `both`, not in the second.
print()
both.dump(precision=2)

# Element fields live at Gauss points: a Young's modulus per cell.
fes = FiniteElementSpace(mesh)
material = ElementField(fes, ["E", "nu"])
for zone in material:
    zone.set_uniform("E", 210e9)
    zone.set_uniform("nu", 0.3)
material[1].set_cell_uniform(0, "E", 70e9)
print()
print(material, "E from", material.min("E"), "to", material.max("E"))
soft = material < 100e9
print("Gauss points of the roof's first cell below 100 GPa:",
      [soft[1][0, g, "E"] for g in range(soft[1].gauss_count())])
material[1].dump(precision=3, max_rows=4)
