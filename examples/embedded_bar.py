"""A reinforcing bar embedded in a plate.

A 4 × 2 plate of unit squares (QUA4, plane stress, E = 100, ν = 0.25) is
clamped on x = 0 and pulled by a total force of 1 on x = 4. A truss bar of
three elements (E = 1000, A = 0.05) lies inside it, on nodes of its own
that are not plate nodes. `embedded` ties every bar node to the plate's
interpolation at its position: u(bar node) − Σ w_j u(plate node j) = 0,
w_j the plate's shape functions there, found by point location.

The system is solved with Lagrange multipliers (`solve`) and by
elimination (`solve_eliminate`). Every bar node moves exactly as the plate
interpolates at its position, the clamp takes the whole pull, and the bar
makes the plate stiffer than it is alone.
"""
from _rororide import (Coords, FiniteElementSpace, Mesh, NodeField, dirichlet, elasticity, embedded,
                       material_field_per_sub_model, poi1_from_nodes, solve, solve_eliminate, stiffness, truss)

coords = Coords(2)

# ---- the plate: 4 × 2 unit squares ------------------------------------------------
grid = {(i, j): coords.add_node([float(i), float(j)]) for j in range(3) for i in range(5)}
plate = Mesh(coords, "QUA4")
for j in range(2):
    for i in range(4):
        plate[0].add_cell([grid[(i, j)], grid[(i + 1, j)], grid[(i + 1, j + 1)], grid[(i, j + 1)]])
sheet = elasticity(FiniteElementSpace(plate), "plane_stress")

# ---- the bar: its own nodes, inside the plate ---------------------------------------
points = [(1.2 + 0.8 * i, 0.7 + 0.2 * i) for i in range(4)]
bar_nodes = [coords.add_node(list(p)) for p in points]
bar = Mesh(coords, "SEG2")
for a, b in zip(bar_nodes, bar_nodes[1:]):
    bar[0].add_cell([a, b])
physics = sheet | truss(FiniteElementSpace(bar))

# ---- the tie, the clamp and the pull ------------------------------------------------
tie = embedded(physics, bar, plate, ["u_x", "u_y"])
print(tie[0])
left = poi1_from_nodes([grid[(0, j)] for j in range(3)])
lams = left.barycenter()
clamp = dirichlet(physics, "u_x", left, lams) | dirichlet(physics, "u_y", left, lams)
right = [grid[(4, j)] for j in range(3)]
pull = NodeField(poi1_from_nodes(right), ["f_x", "f_y"])
for n, v in zip(right, (0.25, 0.5, 0.25)):
    pull[0].set_value(n, "f_x", v)

model = physics | tie | clamp
materials = material_field_per_sub_model(model, [[("E", 100.0), ("nu", 0.25)], [("E", 1000.0), ("A", 0.05)],
                                                 [], [], []])
k = stiffness(model, materials)
print(k)
u = solve(k, pull)
v = solve_eliminate(k, model, pull)


def plate_at(x, y, comp):
    """The plate's bilinear interpolation of the solution at (x, y)."""
    i, j = min(int(x), 3), min(int(y), 1)
    s, t = x - i, y - j
    w = {(i, j): (1 - s) * (1 - t), (i + 1, j): s * (1 - t), (i + 1, j + 1): s * t, (i, j + 1): (1 - s) * t}
    return sum(wk * u.value(grid[key], comp) for key, wk in w.items())


print("bar node      u_x (bar)        u_x (plate there)   u_y (bar)        u_y (plate there)")
for n, p in zip(bar_nodes, points):
    bx, by = u.value(n, "u_x"), u.value(n, "u_y")
    px, py = plate_at(*p, "u_x"), plate_at(*p, "u_y")
    print(f"({p[0]:.1f}, {p[1]:.1f})   {bx:.12f}   {px:.12f}      {by:+.12f}   {py:+.12f}")
    assert abs(bx - px) < 1e-14 and abs(by - py) < 1e-14
    assert abs(v.value(n, "u_x") - bx) < 1e-12 and abs(v.value(n, "u_y") - by) < 1e-12

reaction = sum(u.value(lams.node(0, i, 0), "lambda_u_x") for i in range(3))
print("clamp reaction:", reaction)
assert abs(reaction - 1.0) < 1e-12

alone_model = sheet | clamp
alone = solve(stiffness(alone_model, material_field_per_sub_model(alone_model, [[("E", 100.0), ("nu", 0.25)], [],
                                                                                 []])), pull)
with_bar, without = u.value(grid[(4, 1)], "u_x"), alone.value(grid[(4, 1)], "u_x")
print(f"pulled edge moves {with_bar:.6f} with the bar, {without:.6f} without")
assert with_bar < 0.95 * without
print("ok")
