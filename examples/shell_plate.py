"""Shells: a clamped square plate under uniform pressure.

A square plate of side a = 1 and thickness h = 0.01, clamped on its four
edges (all six unknowns of the boundary nodes held at 0), carries a
uniform pressure q = 1, lumped to the nodes (each cell gives its area over
its nodes). Plate theory gives the centre deflection

    w = 0.00126·q·a⁴/D,   D = E·h³ / (12·(1 − ν²)).

The thin formulation ("kirchhoff") is run on quadrangles (DKQ) and on
triangles (DKT), and the thick one on quadrangles for comparison, as the
mesh is refined: the centre deflection converges to the plate value.

The same plate is then tilted in space (rotated about a skew axis and
moved away from the origin) with the pressure along its normal: the
deflection along the normal is the flat plate's.
"""
import math

import numpy as np

from _rororide import Coords, FiniteElementSpace, Mesh, NodeField, dirichlet, material_field, poi1_from_nodes, shell, solve, stiffness

A, H, E, NU, Q = 1.0, 0.01, 1.0e6, 0.3, 1.0
D = E * H**3 / (12 * (1 - NU**2))
W_PLATE = 0.00126 * Q * A**4 / D
PRIMALS = ["u_x", "u_y", "u_z", "r_x", "r_y", "r_z"]


def rotation(axis, angle):
    axis = np.asarray(axis, float) / np.linalg.norm(axis)
    k = np.array([[0, -axis[2], axis[1]], [axis[2], 0, -axis[0]], [-axis[1], axis[0], 0]])
    return np.eye(3) + math.sin(angle) * k + (1 - math.cos(angle)) * k @ k


def plate(n, element, model, frame=np.eye(3), origin=np.zeros(3)):
    """Centre deflection along the plate's normal, on an n × n mesh."""
    coords = Coords(3)
    grid = [[coords.add_node(list(origin + frame @ [A * i / n, A * j / n, 0.0])) for i in range(n + 1)]
            for j in range(n + 1)]
    mesh = Mesh(coords, element)
    cells = []
    for j in range(n):
        for i in range(n):
            a, b, c, d = grid[j][i], grid[j][i + 1], grid[j + 1][i + 1], grid[j + 1][i]
            if element == "QUA4":
                cells.append([a, b, c, d])
            elif (i < n // 2) == (j < n // 2):  # diagonals symmetric about the centre
                cells += [[a, b, c], [a, c, d]]
            else:
                cells += [[a, b, d], [b, c, d]]
    for cell in cells:
        mesh[0].add_cell(cell)
    surface = shell(FiniteElementSpace(mesh), model)
    boundary = [grid[j][i] for j in range(n + 1) for i in range(n + 1) if i in (0, n) or j in (0, n)]
    points = poi1_from_nodes(boundary)
    model_ = surface
    for v in PRIMALS:
        model_ = model_ | dirichlet(surface, v, points, points.barycenter())
    materials = material_field(model_, [("E", E), ("nu", NU), ("h", H)])
    normal = frame @ [0.0, 0.0, 1.0]
    area = (A / n) ** 2 / (1 if element == "QUA4" else 2)
    share = {}
    for cell in cells:
        for node in cell:
            share[node.id] = share.get(node.id, 0.0) + Q * area / len(cell)
    nodes = [node for row in grid for node in row]
    load = NodeField(poi1_from_nodes(nodes), ["f_x", "f_y", "f_z"])
    for node in nodes:
        for k, name in enumerate(("f_x", "f_y", "f_z")):
            load[0].set_value(node, name, share[node.id] * normal[k])
    u = solve(stiffness(model_, materials), load)
    centre = grid[n // 2][n // 2]
    return sum(u.values([centre], name)[0] * normal[k] for k, name in enumerate(("u_x", "u_y", "u_z")))


print(f"plate theory: w = 0.00126·q·a⁴/D = {W_PLATE:.6e}")
print("  n    DKQ (kirchhoff QUA4)   DKT (kirchhoff TRI3)   thick QUA4")
results = {}
for n in (4, 8, 16, 32):
    row = [plate(n, "QUA4", "kirchhoff"), plate(n, "TRI3", "kirchhoff"), plate(n, "QUA4", "thick")]
    results[n] = row
    print(f"{n:3d}  " + "  ".join(f"{w:.6e} ({w / W_PLATE:.4f})" for w in row))
errors = {n: [abs(w / W_PLATE - 1) for w in row] for n, row in results.items()}
for form in range(3):
    assert errors[32][form] < 0.01 and errors[32][form] < errors[4][form]

tilt, shift = rotation([1.0, 2.0, 0.5], 0.7), np.array([0.4, -1.2, 2.5])
for element in ("QUA4", "TRI3"):
    flat = plate(8, element, "kirchhoff")
    tilted = plate(8, element, "kirchhoff", tilt, shift)
    gap = abs(tilted - flat) / abs(flat)
    print(f"tilted {element} plate, n = 8: normal deflection {tilted:.9e} (flat {flat:.9e}, relative gap {gap:.1e})")
    assert gap < 1e-9
print("ok")
