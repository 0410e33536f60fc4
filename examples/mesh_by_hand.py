"""Build a small two-type mesh by hand and print it.

Two quadrilaterals with two triangles on top, on seven nodes of one Coords:

        6
       /|\\
      / | \\
     3--4--5
     |  |  |
     0--1--2
"""
from _rororide import Coords, Mesh

coords = Coords(2)
positions = [[0.0, 0.0], [1.0, 0.0], [2.0, 0.0], [0.0, 1.0], [1.0, 1.0], [2.0, 1.0], [1.0, 2.0]]
n = [coords.add_node(p) for p in positions]

# One sub-mesh per element type; cells list their nodes counter-clockwise.
quads = Mesh(coords, "QUA4")
quads[0].add_cell([n[0], n[1], n[4], n[3]])
quads[0].add_cell([n[1], n[2], n[5], n[4]])

roof = Mesh(coords, "TRI3")
roof[0].add_cell([n[3], n[4], n[6]])
roof[0].add_cell([n[4], n[5], n[6]])
roof[0].face_color = (220, 60, 60)

mesh = quads | roof
print(mesh)
print("element types:", mesh.element_types(), "cells per submesh:", mesh.cell_counts())
print("nearest node to (1.9, 1.2):", mesh.nearest_node([1.9, 1.2]))
print("the roof's second cell:", [node.id for node in mesh[1][1]])
print()
mesh.dump(precision=2)
print(coords)
