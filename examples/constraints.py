"""A bar in tension held by constraints, solved two ways.

Five truss elements of axial stiffness EA/L = 100 lie along x; the bar is
fixed at x = 0 by `dirichlet` and pulled by P = 2.5 at its free end.
`stiffness` assembles the model, the bar and its constraint together: the
saddle-point system [[K, Cᵀ], [C, 0]].

1. The saddle-point system is solved directly with Lagrange multipliers
   (`solve`): the multiplier is the support reaction.
2. `solve_eliminate` eliminates the fixed unknown instead and reports the
   reaction in the fixed node's own row (`f_x`). The condensed system has
   no multiplier left and is symmetric positive definite, so it also goes
   to Cholesky; the saddle-point system never does.

Both agree to 1e-10 and the reaction equals the load. Then a second bar is
tied to the free end of the first by `mpc` (u_B(0) − u_A(end) = 0) and the
load moves to the end of the second bar.
"""
from _rororide import (Coords, FiniteElementSpace, Mesh, NodeField, dirichlet, mpc, poi1_from_nodes, solve,
                       solve_eliminate, stiffness, truss)

EA_OVER_L = 100.0
P = 2.5
MATERIAL = [("E", EA_OVER_L), ("A", 1.0)]  # unit element lengths


def bar(coords, n, x0):
    """n unit elements from x0: the nodes, their truss model and the POI1
    mesh of the nodes."""
    nodes = [coords.add_node([x0 + i]) for i in range(n + 1)]
    cells = Mesh(coords, "SEG2")
    for a, b in zip(nodes, nodes[1:]):
        cells[0].add_cell([a, b])
    return nodes, truss(FiniteElementSpace(cells)), poi1_from_nodes(nodes)


coords = Coords(1)

# ---- one bar fixed at x = 0 -----------------------------------------------------
nodes, body, points = bar(coords, 5, 0.0)
support = poi1_from_nodes([nodes[0]])
multipliers = support.barycenter()  # a fresh node on the support
lam = multipliers.node(0, 0, 0)
fixed = dirichlet(body, "u_x", support, multipliers)
model = body | fixed
print(fixed[0])

k = stiffness(model, model.material_field(MATERIAL))
print(k)

load = NodeField(points, ["f_x"])
load[0].set_value(nodes[-1], "f_x", P)
rhs = load | fixed.constraint_rhs([(nodes[0], 0.0)])

with_multipliers = solve(k, rhs)
eliminated = solve_eliminate(k, model, rhs)
by_cholesky = solve_eliminate(k, model, rhs, method="cholesky", cache=False)
u1 = with_multipliers.values(nodes, "u_x")
u2 = eliminated.values(nodes, "u_x")
u3 = by_cholesky.values(nodes, "u_x")
reaction_multiplier = with_multipliers.values([lam], "lambda_u_x")[0]
reaction_row = eliminated.values([nodes[0]], "f_x")[0]
print("u (multipliers): ", [round(v, 12) for v in u1])
print("u (elimination): ", [round(v, 12) for v in u2])
print("reaction:", reaction_multiplier, reaction_row)
assert max(abs(a - b) for a, b in zip(u1, u2)) < 1e-10
assert max(abs(a - b) for a, b in zip(u1, u3)) < 1e-10
assert abs(reaction_multiplier - P) < 1e-10 and abs(reaction_row - P) < 1e-10
assert abs(u1[-1] - 5 * P / EA_OVER_L) < 1e-12
try:
    solve(k, rhs, method="cholesky", cache=False)
    raise AssertionError("Cholesky took the saddle-point system")
except RuntimeError as refused:
    print("saddle point:", refused)

# ---- a second bar tied to the free end -------------------------------------------
nodes_b, body_b, points_b = bar(coords, 3, 5.0)
both = body | body_b
start_b = poi1_from_nodes([nodes_b[0]])
end_a = poi1_from_nodes([nodes[-1]])
tie_multipliers = start_b.barycenter()
tie_lam = tie_multipliers.node(0, 0, 0)
tie = mpc(both, [(start_b, "u_x", 1.0), (end_a, "u_x", -1.0)], tie_multipliers)
support2 = poi1_from_nodes([nodes[0]])
fixed2 = dirichlet(both, "u_x", support2, support2.barycenter())
model2 = both | tie | fixed2
print(tie[0])

k2 = stiffness(model2, model2.material_field(MATERIAL))

load2 = NodeField(points_b, ["f_x"])
load2[0].set_value(nodes_b[-1], "f_x", P)
rhs2 = load2 | tie.constraint_rhs([(nodes_b[0], 0.0)])
x = solve(k2, rhs2)
y = solve_eliminate(k2, model2, rhs2)
all_nodes = nodes + nodes_b
ux, uy = x.values(all_nodes, "u_x"), y.values(all_nodes, "u_x")
print("tied u (multipliers):", [round(v, 12) for v in ux])
print("tied u (elimination):", [round(v, 12) for v in uy])
print("tie force:", x.values([tie_lam], "lambda_mpc")[0])
assert max(abs(a - b) for a, b in zip(ux, uy)) < 1e-10
# Eight elements in series: the end moves by 8·P/(EA/L), the tie carries P.
assert abs(ux[-1] - 8 * P / EA_OVER_L) < 1e-12
assert abs(abs(x.values([tie_lam], "lambda_mpc")[0]) - P) < 1e-10
print("ok")
