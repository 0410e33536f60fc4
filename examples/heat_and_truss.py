"""First solves from Python: steady heat conduction in a plate, and a
two-bar truss.

1. A plate 2 × 1 of conductivity k = 3 (unit thickness), meshed with 8 × 4
   QUA4 cells whose interior nodes are moved off the grid. The face x = 0
   is held at T0 = 100 by `dirichlet`; a heat flow Q = 6 enters through the
   face x = 2 (nodal heat inputs "q" shared by the edge lengths); the faces
   y = 0 and y = 1 are insulated. The temperature is that of a 1-D bar,
   T(x) = T0 + Q·x / (k·H), and the bilinear elements reproduce it exactly
   on the distorted mesh: every node is checked to 1e-10.

2. Two bars from the pinned supports A = (0, 0) and B = (4, 0) meet at
   C = (2, 1.5) (length 2.5, sin θ = 0.6), EA = 1000, under a downward
   load P = 12 at C. By hand: each bar carries N = P / (2 sin θ) in
   compression and C moves down by N·L / (EA · sin θ) = P·L / (2·EA·sin²θ).
"""
import math

from _rororide import (Coords, FiniteElementSpace, Mesh, NodeField, dirichlet, heat_conduction, material_field,
                       poi1_from_nodes, solve, stiffness, truss)

# ---- 1. heat conduction in a plate ------------------------------------------------
LX, H, NX, NY = 2.0, 1.0, 8, 4
K, T0, Q = 3.0, 100.0, 6.0

coords = Coords(2)
ids = {}
for j in range(NY + 1):
    for i in range(NX + 1):
        x, y = LX * i / NX, H * j / NY
        if 0 < i < NX and 0 < j < NY:  # distort the interior
            x += 0.06 * math.sin(3.1 * i + 1.7 * j)
            y += 0.05 * math.cos(2.3 * i - 1.1 * j)
        ids[i, j] = coords.add_node([x, y])
plate = Mesh(coords, "QUA4")
for j in range(NY):
    for i in range(NX):
        plate[0].add_cell([ids[i, j], ids[i + 1, j], ids[i + 1, j + 1], ids[i, j + 1]])

body = heat_conduction(FiniteElementSpace(plate))
left = poi1_from_nodes([ids[0, j] for j in range(NY + 1)])
multipliers = left.barycenter()  # one fresh node per held node
hold = dirichlet(body, "T", left, multipliers)
model = body | hold
materials = material_field(model, [("k", K)])
k_matrix = stiffness(model, materials)
print(k_matrix)

right = [ids[NX, j] for j in range(NY + 1)]
heat_in = NodeField(poi1_from_nodes(right), ["q"])
for j, node in enumerate(right):
    share = 0.5 if j in (0, NY) else 1.0
    heat_in[0].set_value(node, "q", Q * share / NY)
rhs = heat_in | hold.constraint_rhs([(ids[0, j], T0) for j in range(NY + 1)])
temperature = solve(k_matrix, rhs)

worst = 0.0
for node in ids.values():
    x = node.position()[0]
    exact = T0 + Q * x / (K * H)
    worst = max(worst, abs(temperature.values([node], "T")[0] - exact))
print(f"plate: largest deviation from T0 + Q·x/(k·H): {worst:.2e}")
assert worst < 1e-10

# The multipliers are the heat flows through the held face: together they
# carry Q out of the plate.
flows = temperature.values([multipliers.node(0, i, 0) for i in range(NY + 1)], "lambda_T")
print(f"plate: heat through the held face {sum(flows):.12f} (Q = {Q})")
assert abs(abs(sum(flows)) - Q) < 1e-10

# ---- 2. a two-bar truss ---------------------------------------------------------
EA, P = 1000.0, 12.0
frame = Coords(2)
a, b, c = frame.add_node([0.0, 0.0]), frame.add_node([4.0, 0.0]), frame.add_node([2.0, 1.5])
bars = Mesh(frame, "SEG2")
bars[0].add_cell([a, c])
bars[0].add_cell([b, c])
members = truss(FiniteElementSpace(bars))
pins = poi1_from_nodes([a, b])
fix_x = dirichlet(members, "u_x", pins, pins.barycenter())
fix_y = dirichlet(members, "u_y", pins, pins.barycenter())
frame_model = members | fix_x | fix_y
k_frame = stiffness(frame_model, material_field(frame_model, [("E", EA), ("A", 1.0)]))

load = NodeField(poi1_from_nodes([c]), ["f_x", "f_y"])
load[0].set_value(c, "f_y", -P)
u = solve(k_frame, load)
length, sin_t = 2.5, 0.6
by_hand = P * length / (2.0 * EA * sin_t**2)
ux, uy = u.values([c], "u_x")[0], u.values([c], "u_y")[0]
print(f"truss: C moves ({ux:.3e}, {uy:.6e}); by hand (0, {-by_hand:.6e})")
assert abs(ux) < 1e-12 and abs(uy + by_hand) < 1e-12
print("ok")
