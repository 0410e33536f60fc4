"""The same (node, variable) imposed by several constraints: two symmetry
planes that meet impose their common unknowns twice on the shared edge.
Such models used to be refused by `solve` as singular and by
`solve_eliminate` as chaining; they must give the displacement of the
model with the duplicates removed by hand, report the reaction once (on
the first constraint, 0 on the others), and refuse different values on
one (node, variable) naming the node, the variable and both values."""
import re

import numpy as np
import pytest

from _rororide import (Coords, FiniteElementSpace, Mesh, NodeField, dirichlet, elasticity, material_field, mpc,
                       poi1_from_nodes, shell, solve, solve_eliminate, stiffness)

N = 6


def quarter_plate(kind):
    """A quarter of a square plate, [0, 1]², with its symmetry planes at
    x = 0 and y = 0. Shells ("kirchhoff", "thick") are simply supported on
    the outer edges and carry a uniform lateral load; the plane-stress
    solid is pulled along x on its outer edge and its corner at the origin
    is pinned as well. Returns the nodes, the body, the supports as
    (variable, nodes) lists with the duplicates and without them, and the
    load."""
    coords = Coords(3 if kind != "plane_stress" else 2)
    grid = {(i, j): coords.add_node([i / N, j / N] + ([0.0] if kind != "plane_stress" else []))
            for j in range(N + 1) for i in range(N + 1)}
    element = "TRI3" if kind == "kirchhoff" else "QUA4"
    mesh = Mesh(coords, element)
    for j in range(N):
        for i in range(N):
            a, b, c, d = grid[i, j], grid[i + 1, j], grid[i + 1, j + 1], grid[i, j + 1]
            if element == "QUA4":
                mesh[0].add_cell([a, b, c, d])
            else:
                mesh[0].add_cell([a, b, c])
                mesh[0].add_cell([a, c, d])
    fes = FiniteElementSpace(mesh)
    x0 = [grid[0, j] for j in range(N + 1)]
    y0 = [grid[i, 0] for i in range(N + 1)]
    x1 = [grid[N, j] for j in range(N + 1)]
    y1 = [grid[i, N] for i in range(N + 1)]
    nodes = list(grid.values())
    if kind == "plane_stress":
        body = elasticity(fes, "plane_stress")
        # The corner pin repeats u_x of the plane x = 0 and u_y of y = 0.
        dup = [("u_x", x0), ("u_y", y0), ("u_x", [grid[0, 0]]), ("u_y", [grid[0, 0]])]
        single = [("u_x", x0), ("u_y", y0)]
        load = NodeField(poi1_from_nodes(x1), ["f_x"])
        for j, n in enumerate(x1):
            load[0].set_value(n, "f_x", 0.5 / N if j in (0, N) else 1.0 / N)
        return nodes, body, dup, single, load, ["u_x", "u_y"]
    body = shell(fes, kind)
    # x = 0: u_x, r_y, r_z held; y = 0: u_y, r_x, r_z held, so r_z twice at
    # the origin; the outer edges hold u_z, twice at (1, 1).
    dup = [("u_x", x0), ("r_y", x0), ("r_z", x0), ("u_y", y0), ("r_x", y0), ("r_z", y0), ("u_z", x1), ("u_z", y1)]
    single = [("u_x", x0), ("r_y", x0), ("r_z", x0), ("u_y", y0), ("r_x", y0), ("r_z", y0[1:]), ("u_z", x1),
              ("u_z", y1[:-1])]
    load = NodeField(poi1_from_nodes(nodes), ["f_z"])
    for n in nodes:
        load[0].set_value(n, "f_z", 1.0 / N ** 2)
    return nodes, body, dup, single, load, ["u_x", "u_y", "u_z", "r_x", "r_y", "r_z"]


MATERIALS = {"kirchhoff": [("E", 1e4), ("nu", 0.3), ("h", 0.05)], "thick": [("E", 1e4), ("nu", 0.3), ("h", 0.05)],
             "plane_stress": [("E", 100.0), ("nu", 0.3)]}


def build(kind, which, values=None):
    """The model with one `dirichlet` per support of the list `which`
    ("dup" or "single"), its stiffness and the load with the imposed
    values (0, or values[i] for support i). `parts` lists (constraint,
    variable, held nodes)."""
    nodes, body, dup, single, load, primals = quarter_plate(kind)
    model, rhs, parts = body, load, []
    for i, (var, held) in enumerate(dup if which == "dup" else single):
        p = poi1_from_nodes(held)
        d = dirichlet(body, var, p, p.barycenter())
        parts.append((d, var, held))
        model = model | d
        g = 0.0 if values is None else values[i]
        rhs = rhs | d.constraint_rhs([(n, g) for n in held])
    k = stiffness(model, material_field(model, MATERIALS[kind]))
    return nodes, model, k, rhs, parts, primals


def displacements(u, nodes, primals):
    return np.array([u.values(nodes, v) for v in primals])


def reactions(u, parts):
    """{(constraint index, node id, variable): multiplier} of a solution."""
    return {(i, n.id, var): u.value(d.multiplier_mesh().node(0, j, 0), f"lambda_{var}")
            for i, (d, var, held) in enumerate(parts) for j, n in enumerate(held)}


@pytest.mark.parametrize("kind", ["kirchhoff", "thick", "plane_stress"])
def test_a_quarter_plate_with_two_symmetry_planes_solves_as_without_the_duplicates(kind):
    nodes, model, k, rhs, parts, primals = build(kind, "dup")
    nodes1, _, k1, rhs1, parts1, _ = build(kind, "single")
    u1 = solve(k1, rhs1)
    reference = displacements(u1, nodes1, primals)
    scale = np.max(np.abs(reference))
    assert scale > 1e-6
    by_lu = solve(k, rhs)
    solutions = {"solve": by_lu,
                 "solve_eliminate lu": solve_eliminate(k, model, rhs, method="lu", cache=False),
                 "solve_eliminate cholesky": solve_eliminate(k, model, rhs, method="cholesky", cache=False)}
    for name, u in solutions.items():
        np.testing.assert_allclose(displacements(u, nodes, primals), reference, rtol=0, atol=1e-10 * scale,
                                   err_msg=name)
    # The reaction of a (node, variable) imposed twice is reported once: on
    # the first constraint that imposes it, 0 on the others, and the first
    # one's is the reaction of the model without duplicates.
    expected = {(n, var): lam for (_, n, var), lam in reactions(u1, parts1).items()}
    got = reactions(by_lu, parts)
    first = {}
    for (i, n, var), lam in got.items():
        if (n, var) in first:
            assert lam == 0.0, (i, n, var)
        else:
            first[n, var] = i
            assert lam == pytest.approx(expected[n, var], rel=1e-8, abs=1e-10 * max(map(abs, expected.values())))
    assert len(first) == len(expected) < len(got)


@pytest.mark.parametrize("solver", ["solve", "solve_eliminate"])
def test_different_values_on_one_node_and_variable_are_refused_naming_both(solver):
    # Plane stress: supports u_x on x = 0, u_y on y = 0, then the corner pin
    # u_x = 0.25 (differs from the plane's 0) and u_y = 0.
    nodes, model, k, rhs, parts, _ = build("plane_stress", "dup", values=[0.0, 0.0, 0.25, 0.0])
    corner = parts[2][2][0]
    m0, m2 = parts[0][0].multiplier_mesh().node(0, 0, 0), parts[2][0].multiplier_mesh().node(0, 0, 0)
    message = (f"{solver}: (node {corner.id}, 'u_x') is imposed by two constraints with different values, 0 and "
               f"0.25 (multiplier nodes {m0.id} and {m2.id}) — give them the same value or drop one")
    with pytest.raises(RuntimeError, match="^" + re.escape(message) + "$"):
        if solver == "solve":
            solve(k, rhs)
        else:
            solve_eliminate(k, model, rhs)
    # Equal non-zero values are accepted: the corner moved by 0.25 in x on
    # both, which is the single model with its whole plane moved.
    nodes, model, k, rhs, parts, _ = build("plane_stress", "dup", values=[0.25, 0.0, 0.25, 0.0])
    nodes1, _, k1, rhs1, _, _ = build("plane_stress", "single", values=[0.25, 0.0])
    ref = np.array(solve(k1, rhs1).values(nodes1, "u_x"))
    for u in (solve(k, rhs), solve_eliminate(k, model, rhs)):
        np.testing.assert_allclose(u.values(nodes, "u_x"), ref, rtol=0, atol=1e-12)
    assert min(ref) == pytest.approx(0.25)
