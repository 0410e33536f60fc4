"""Two plates joined through a contact resistance.

Plates A = [0, 1] × [0, 1] and B = [1, 2] × [0, 1], k = 2, each meshed with
its own 6 × 6 QUA4 cells: along x = 1 each has its own nodes, at the same
places. `interface_transfer` joins the two faces with a coefficient h = 0.5
(j·n = h·(T_b − T_a)); face A is held at T = 0 at x = 0, a heat flow
density q = 3 enters through x = 2 (`flux`), the faces y = 0 and y = 1 are
insulated. The temperature is linear in each plate and jumps across the
interface by exactly q/h:
    T_a(x) = q·x/k,   T_b(x) = q/k + q/h + q·(x − 1)/k.
The interface's stiffness is made of two side blocks and the two halves of
one coupling pair, so the assembled matrix still declares itself
symmetric.
"""
from _rororide import (Coords, FiniteElementSpace, Mesh, dirichlet, external_forces, flux, heat_conduction,
                       interface_transfer, poi1_from_nodes, solve, stiffness)

N, K, H, Q = 6, 2.0, 0.5, 3.0
coords = Coords(2)
plates = []
for x0 in (0.0, 1.0):
    ids = {(i, j): coords.add_node([x0 + i / N, j / N]) for j in range(N + 1) for i in range(N + 1)}
    mesh = Mesh(coords, "QUA4")
    for j in range(N):
        for i in range(N):
            mesh[0].add_cell([ids[i, j], ids[i + 1, j], ids[i + 1, j + 1], ids[i, j + 1]])
    plates.append((ids, mesh))
(a, plate_a), (b, plate_b) = plates

# Cell j of one face faces cell j of the other, node for node.
face_a, face_b, outer = Mesh(coords, "SEG2"), Mesh(coords, "SEG2"), Mesh(coords, "SEG2")
for j in range(N):
    face_a[0].add_cell([a[N, j], a[N, j + 1]])
    face_b[0].add_cell([b[0, j], b[0, j + 1]])
    outer[0].add_cell([b[N, j], b[N, j + 1]])

bodies = heat_conduction(FiniteElementSpace(plate_a) | FiniteElementSpace(plate_b))
joint = interface_transfer(FiniteElementSpace(face_a), FiniteElementSpace(face_b), bodies, [("T", "q")])
heat_in = flux(FiniteElementSpace(outer), bodies, "q")
left = poi1_from_nodes([a[0, j] for j in range(N + 1)])
hold = dirichlet(bodies, "T", left, left.barycenter())
model = bodies | joint | heat_in | hold
joint[0].dump()

materials = model.material_field([("k", K), ("h_T", H), ("phi_q", Q)])
matrix = stiffness(model, materials)
print(matrix)
rhs = external_forces(model, materials) | hold.constraint_rhs([(a[0, j], 0.0) for j in range(N + 1)])
temperature = solve(matrix, rhs)

worst = 0.0
for (i, j), node in a.items():
    worst = max(worst, abs(temperature.values([node], "T")[0] - Q * (i / N) / K))
for (i, j), node in b.items():
    worst = max(worst, abs(temperature.values([node], "T")[0] - (Q / K + Q / H + Q * (i / N) / K)))
jumps = [temperature.values([b[0, j]], "T")[0] - temperature.values([a[N, j]], "T")[0] for j in range(N + 1)]
print(f"jump across the interface: {min(jumps):.12f} … {max(jumps):.12f} (q/h = {Q / H})")
print(f"largest deviation from the exact temperatures: {worst:.2e}")
assert worst < 1e-10 and all(abs(d - Q / H) < 1e-10 for d in jumps)
