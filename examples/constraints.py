"""A bar in tension held by constraints, solved two ways.

Five truss elements of axial stiffness EA/L = 100 lie along x; the bar is
fixed at x = 0 by `dirichlet` and pulled by P = 2.5 at its free end.

1. The saddle-point system [[K, Cᵀ], [C, 0]] is solved directly with
   Lagrange multipliers (`solve`): the multiplier is the support reaction.
2. `solve_eliminate` eliminates the fixed unknown instead and reports the
   reaction in the fixed node's own row (`f_x`).

Both agree to 1e-10 and the reaction equals the load. Then a second bar is
tied to the free end of the first by `mpc` (u_B(0) − u_A(end) = 0) and the
load moves to the end of the second bar.

The stiffness block and the coupling blocks are written by hand here, entry
for entry what the constraint sub-models put in the stiffness; the
constraint models give the relations, the multiplier nodes and the load of
their right-hand sides.
"""
from _rororide import (Coords, FiniteElementSpace, Matrix, Mesh, NodeField, dirichlet, mpc, poi1_from_nodes, solve,
                       solve_eliminate, truss)

EA_OVER_L = 100.0
P = 2.5


def bar(coords, n, x0):
    """n unit elements from x0: the nodes, their truss model and the
    stiffness block (rows f_x, columns u_x)."""
    nodes = [coords.add_node([x0 + i]) for i in range(n + 1)]
    cells = Mesh(coords, "SEG2")
    for a, b in zip(nodes, nodes[1:]):
        cells[0].add_cell([a, b])
    model = truss(FiniteElementSpace(cells))
    points = poi1_from_nodes(nodes)
    return nodes, model, springs(nodes, points), points


def springs(nodes, points):
    """The stiffness block of the elements between consecutive nodes."""
    k = Matrix.block(points, points, ["f_x"], ["u_x"], symmetry="full")
    for a, b in zip(nodes, nodes[1:]):
        for r, c, v in ((a, a, 1.0), (b, b, 1.0), (a, b, -1.0), (b, a, -1.0)):
            k[0].add_entry(r, "f_x", c, "u_x", EA_OVER_L * v)
    return k


def couple(k, multiplier, terms, rhs_name, lam_name):
    """The relation Σ a·u(node) = g of one multiplier node as its C and Cᵀ
    blocks, appended to k."""
    m = poi1_from_nodes([multiplier])
    for node, a in terms:
        n = poi1_from_nodes([node])
        c = Matrix.block(m, n, [rhs_name], ["u_x"])
        c[0].add_entry(multiplier, rhs_name, node, "u_x", a)
        ct = Matrix.block(n, m, ["f_x"], [lam_name])
        ct[0].add_entry(node, "f_x", multiplier, lam_name, a)
        k.add_subs(c)
        k.add_subs(ct)


coords = Coords(1)

# ---- one bar fixed at x = 0 -----------------------------------------------------
nodes, body, k, points = bar(coords, 5, 0.0)
support = poi1_from_nodes([nodes[0]])
multipliers = support.barycenter()  # a fresh node on the support
lam = multipliers.node(0, 0, 0)
fixed = dirichlet(body, "u_x", support, multipliers)
model = body | fixed
print(fixed[0])

couple(k, lam, [(nodes[0], 1.0)], "imposed_u_x", "lambda_u_x")
k.finalize()
print(k)

load = NodeField(points, ["f_x"])
load[0].set_value(nodes[-1], "f_x", P)
rhs = load | fixed.constraint_rhs([(nodes[0], 0.0)])

with_multipliers = solve(k, rhs)
eliminated = solve_eliminate(k, model, rhs)
u1 = with_multipliers.values(nodes, "u_x")
u2 = eliminated.values(nodes, "u_x")
reaction_multiplier = with_multipliers.values([lam], "lambda_u_x")[0]
reaction_row = eliminated.values([nodes[0]], "f_x")[0]
print("u (multipliers): ", [round(v, 12) for v in u1])
print("u (elimination): ", [round(v, 12) for v in u2])
print("reaction:", reaction_multiplier, reaction_row)
assert max(abs(a - b) for a, b in zip(u1, u2)) < 1e-10
assert abs(reaction_multiplier - P) < 1e-10 and abs(reaction_row - P) < 1e-10
assert abs(u1[-1] - 5 * P / EA_OVER_L) < 1e-12

# ---- a second bar tied to the free end -------------------------------------------
nodes_b, body_b, k_b, points_b = bar(coords, 3, 5.0)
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

k2 = springs(nodes, points)
k2.add_subs(k_b)
couple(k2, tie_lam, [(nodes_b[0], 1.0), (nodes[-1], -1.0)], "mpc_rhs", "lambda_mpc")
couple(k2, fixed2.multiplier_mesh().node(0, 0, 0), [(nodes[0], 1.0)], "imposed_u_x", "lambda_u_x")
k2.finalize()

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
