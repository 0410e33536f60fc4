"""Build a finite-element space on a small mesh and look at its geometry.

The mesh is the one of mesh_by_hand.py with two nodes moved: node 5 is
raised, so the right quadrilateral is a trapezoid whose Jacobian changes
from one Gauss point to the next, and node 6 is pulled to the right:

           6
          /|\\
         / | 5
        /  |/|
     3-----4 |
     |     | |
     0-----1-2

Each sub-mesh becomes one sub-space (LAGRANGE1, GAUSS by default); the
script prints the Gauss rule of each sub-space, then the Jacobian
determinant of every cell at every Gauss point, and checks that the
weighted determinants add up to the area enclosed by the mesh's outline.
"""
from _rororide import Coords, FiniteElementSpace, Mesh

coords = Coords(2)
positions = [[0.0, 0.0], [1.0, 0.0], [2.0, 0.0], [0.0, 1.0], [1.0, 1.0], [2.0, 1.5], [1.5, 2.0]]
n = [coords.add_node(p) for p in positions]

quads = Mesh(coords, "QUA4")
quads[0].add_cell([n[0], n[1], n[4], n[3]])
quads[0].add_cell([n[1], n[2], n[5], n[4]])
roof = Mesh(coords, "TRI3")
roof[0].add_cell([n[3], n[4], n[6]])
roof[0].add_cell([n[4], n[5], n[6]])
mesh = quads | roof

fes = FiniteElementSpace(mesh)
print(fes)
print("sub-meshes sealed:", [mesh[i].is_sealed for i in range(len(mesh))])
print()

area = 0.0
for sub in fes:
    print(sub)
    for g in range(sub.gauss_count()):
        print(f"  point {g}: xi = {sub.gauss_xi(g)}, weight = {sub.gauss_weight(g):.6f}")
    for element in sub:
        dets = [element.det_jacobian(g) for g in range(element.gauss_count)]
        area += sum(element.gauss_weight(g) * d for g, d in enumerate(dets))
        print(f"  {element}: det J = " + ", ".join(f"{d:.4f}" for d in dets))
    print()

# The same area from the outline 0-1-2-5-6-3 (shoelace formula).
outline = [positions[i] for i in (0, 1, 2, 5, 6, 3)]
exact = 0.5 * sum(a[0] * b[1] - b[0] * a[1] for a, b in zip(outline, outline[1:] + outline[:1]))
print(f"area from the quadrature: {area:.12g}, from the outline: {exact:.12g}")

# One element in detail: its cell, the Jacobian and the physical gradients.
e = fes.element(1, 1)
print()
e.dump(precision=2)
print("J at point 0:", [round(v, 6) for v in e.jacobian(0)])
print("dN/dx at point 0:", [round(v, 6) for v in e.dn_dx(0)])

# A REDUCED space on the same mesh: one point per cell.
reduced = FiniteElementSpace(mesh, quadrature="REDUCED")
print()
print(reduced[0], "/", reduced[1])
