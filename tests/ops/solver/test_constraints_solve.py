"""Constraints assembled with their model by `stiffness`: truss, heat and
elastic models, and both physics over two zones, with imposed values and
multi-point relations, solved with Lagrange multipliers and by
elimination (both agree, the reactions are the multipliers), the
condensed system by Cholesky, and the saddle-point system refused by
Cholesky."""
import re

import numpy as np
import pytest

from _rororide import (Coords, FiniteElementSpace, Mesh, NodeField, dirichlet, elasticity, heat_conduction, mpc,
                       poi1_from_nodes, solve, solve_eliminate, stiffness, truss)

from test_assembly import distorted
from test_elasticity_solve import nodes_of, quads_and_triangles

PIVOT = re.compile(r"solve: Cholesky refused this matrix at \(node \d+, '\w+'\) — its pivot there is not positive, "
                   r"so the matrix is not positive definite\. "
                   r"A Lagrange saddle-point never is; solve it with the LU, or eliminate the constraints first\.")


class Case:
    """A model with its constraints, its assembled stiffness and a load:
    `checks` lists (node, variable) to compare between the solves,
    `reactions` (node, dual, multiplier node, multiplier, a) for each
    eliminated unknown: its reaction by elimination must be a times the
    multiplier of its relation, a its coefficient there."""

    def __init__(self, model, materials, load, checks, reactions, exact=None, ids=None):
        self.model, self.ids = model, ids
        self.k = stiffness(model, model.material_field(materials))
        self.load, self.checks, self.reactions, self.exact = load, checks, reactions, exact


def bar_case(kind, g):
    """Four unit bars along x, fixed at x = 0 to g, pulled by 2 at the end:
    the exact answer is g + 2·x / (EA or k)."""
    build, primal, dual, materials, stiff = {
        "truss": (truss, "u_x", "f_x", [("E", 200.0), ("A", 0.5)], 100.0),
        "heat": (heat_conduction, "T", "q", [("k", 100.0)], 100.0),
    }[kind]
    coords = Coords(1)
    nodes = [coords.add_node([float(i)]) for i in range(5)]
    bars = Mesh(coords, "SEG2")
    for a, b in zip(nodes, nodes[1:]):
        bars[0].add_cell([a, b])
    body = build(FiniteElementSpace(bars))
    support = poi1_from_nodes(nodes[:1])
    fixed = dirichlet(body, primal, support, support.barycenter())
    lam = fixed.multiplier_mesh().node(0, 0, 0)
    load = NodeField(poi1_from_nodes(nodes), [dual])
    load[0].set_value(nodes[-1], dual, 2.0)
    rhs = load | fixed.constraint_rhs([(nodes[0], g)])
    exact = {(n, primal): g + 2.0 * i / stiff for i, n in enumerate(nodes)}
    return Case(body | fixed, materials, rhs, list(exact), [(nodes[0], dual, lam, f"lambda_{primal}", 1.0)], exact)


def heat_case():
    """A distorted 4 × 4 TRI3 grid of the unit square, nodes (i, j): the
    bottom edge held at T = 10 + x, a relation of three terms
    T(0, 4) − ½ T(2, 4) − ½ T(4, 4) = 1.5 along the top edge, heat put in
    at two interior nodes."""
    mesh, ids, _ = distorted("TRI3")
    body = heat_conduction(FiniteElementSpace(mesh))
    bottom = [ids[i, 0] for i in range(5)]
    held = poi1_from_nodes(bottom)
    fix = dirichlet(body, "T", held, held.barycenter())
    terms = [(poi1_from_nodes([ids[i, 4]]), "T", a) for i, a in ((0, 1.0), (2, -0.5), (4, -0.5))]
    tie = mpc(body, terms, poi1_from_nodes([ids[0, 4]]).barycenter())
    heat = NodeField(poi1_from_nodes([ids[1, 1], ids[3, 2]]), ["q"])
    heat[0].set_value(ids[1, 1], "q", 4.0)
    heat[0].set_value(ids[3, 2], "q", -1.5)
    rhs = heat | fix.constraint_rhs([(n, 10.0 + n.position()[0]) for n in bottom]) \
        | tie.constraint_rhs_by_index([(0, 1.5)])
    mult = fix.multiplier_mesh()
    reactions = [(n, "q", mult.node(0, i, 0), "lambda_T", 1.0) for i, n in enumerate(bottom)]
    # The term of largest coefficient is eliminated.
    reactions.append((ids[0, 4], "q", tie.multiplier_mesh().node(0, 0, 0), "lambda_mpc", 1.0))
    return Case(body | fix | tie, [("k", 2.0)], rhs, [(n, "T") for n in ids.values()], reactions, ids=ids)


def elastic_case():
    """A distorted 4 × 4 QUA4 grid of the unit square in plane stress: the
    left edge held in x, its bottom node in y too, the right edge pulled
    to u_x = 0.01, the top corners tied by u_y(4, 4) − u_y(0, 4) = 0.002,
    a downward load at node (2, 4)."""
    mesh, ids, _ = distorted("QUA4")
    body = elasticity(FiniteElementSpace(mesh), "plane_stress")
    left, right = [ids[0, j] for j in range(5)], [ids[4, j] for j in range(5)]
    hold_x = poi1_from_nodes(left + right)
    fix_x = dirichlet(body, "u_x", hold_x, hold_x.barycenter())
    pin = poi1_from_nodes([ids[0, 0]])
    fix_y = dirichlet(body, "u_y", pin, pin.barycenter())
    corner = poi1_from_nodes([ids[4, 4]])
    tie = mpc(body, [(corner, "u_y", 1.0), (poi1_from_nodes([ids[0, 4]]), "u_y", -1.0)], corner.barycenter())
    push = NodeField(poi1_from_nodes([ids[2, 4]]), ["f_x", "f_y"])
    push[0].set_value(ids[2, 4], "f_y", -0.3)
    rhs = push | fix_x.constraint_rhs([(n, 0.01 if n in right else 0.0) for n in left + right]) \
        | tie.constraint_rhs([(ids[4, 4], 0.002)])
    mx, my = fix_x.multiplier_mesh(), fix_y.multiplier_mesh()
    reactions = [(n, "f_x", mx.node(0, i, 0), "lambda_u_x", 1.0) for i, n in enumerate(left + right)]
    reactions.append((ids[0, 0], "f_y", my.node(0, 0, 0), "lambda_u_y", 1.0))
    # Of two equal coefficients the later term is eliminated.
    reactions.append((ids[0, 4], "f_y", tie.multiplier_mesh().node(0, 0, 0), "lambda_mpc", -1.0))
    checks = [(n, v) for n in ids.values() for v in ("u_x", "u_y")]
    return Case(body | fix_x | fix_y | tie, [("E", 1000.0), ("nu", 0.3)], rhs, checks, reactions, ids=ids)


def two_physics_case():
    """Elasticity and heat conduction over a QUA4 zone and a TRI3 zone
    welded at x = 2: clamped at x = 0, held at T = 5 at x = 4 and T = 1
    along the weld (nodes both zones share), loaded down at x = 4."""
    mesh = quads_and_triangles()
    fes = FiniteElementSpace(mesh)
    both = elasticity(fes, "plane_strain") | heat_conduction(fes)
    nodes = nodes_of(mesh)
    at = {x: [n for n in nodes if n.position()[0] == x] for x in (0.0, 2.0, 4.0)}
    left, weld, right = (poi1_from_nodes(at[x]) for x in (0.0, 2.0, 4.0))
    fix_x, fix_y = dirichlet(both, "u_x", left, left.barycenter()), dirichlet(both, "u_y", left, left.barycenter())
    hot, warm = dirichlet(both, "T", right, right.barycenter()), dirichlet(both, "T", weld, weld.barycenter())
    load = NodeField(right, ["f_x", "f_y"])
    for n in at[4.0]:
        load[0].set_value(n, "f_y", -0.1)
    rhs = load | hot.constraint_rhs([(n, 5.0) for n in at[4.0]]) | warm.constraint_rhs([(n, 1.0) for n in at[2.0]])
    reactions = [(n, dual, c.multiplier_mesh().node(0, i, 0), lam, 1.0)
                 for c, x, dual, lam in ((fix_x, 0.0, "f_x", "lambda_u_x"), (fix_y, 0.0, "f_y", "lambda_u_y"),
                                         (hot, 4.0, "q", "lambda_T"), (warm, 2.0, "q", "lambda_T"))
                 for i, n in enumerate(at[x])]
    checks = [(n, v) for n in nodes for v in ("u_x", "u_y", "T")]
    return Case(both | fix_x | fix_y | hot | warm, [("E", 100.0), ("nu", 0.3), ("k", 2.0)], rhs, checks, reactions)


CASES = {
    "truss bar, g = 0": lambda: bar_case("truss", 0.0),
    "truss bar, g = 0.3": lambda: bar_case("truss", 0.3),
    "heat bar, g = -1.25": lambda: bar_case("heat", -1.25),
    "heat plate with a tie": heat_case,
    "elastic plate with a tie": elastic_case,
    "elasticity and heat over two zones": two_physics_case,
}


def values(solution, checks):
    return np.array([solution.value(n, v) for n, v in checks])


@pytest.mark.parametrize("name", list(CASES))
def test_elimination_agrees_with_the_multipliers(name):
    case = CASES[name]()
    k = case.k
    assert k.symmetric  # every block declares it, the constraint pairs included
    x = solve(k, case.load)
    y = solve_eliminate(k, case.model, case.load)
    z = k.solve_eliminate(case.model, case.load, method="cholesky", cache=False)
    np.testing.assert_allclose(values(y, case.checks), values(x, case.checks), atol=1e-10, rtol=0)
    np.testing.assert_allclose(values(z, case.checks), values(x, case.checks), atol=1e-10, rtol=0)
    if case.exact:
        np.testing.assert_allclose(values(x, case.checks), [case.exact[c] for c in case.checks], atol=1e-10)
    # The elimination reports each eliminated unknown's reaction in its own
    # dual row: its share a·λ of the direct solve's multiplier.
    for node, dual, mult, lam, a in case.reactions:
        assert y.value(node, dual) == pytest.approx(a * x.value(mult, lam), abs=1e-10)
        assert z.value(node, dual) == pytest.approx(a * x.value(mult, lam), abs=1e-10)
    # The saddle-point system itself is never positive definite.
    with pytest.raises(RuntimeError) as refused:
        solve(k, case.load, method="cholesky", cache=False)
    assert PIVOT.fullmatch(str(refused.value)), str(refused.value)


def test_the_relations_hold_in_both_solves():
    case = elastic_case()
    ids = case.ids
    for sol in (solve(case.k, case.load), solve_eliminate(case.k, case.model, case.load)):
        assert sol.value(ids[4, 4], "u_y") - sol.value(ids[0, 4], "u_y") == pytest.approx(0.002, abs=1e-12)
        for j in range(5):
            assert sol.value(ids[0, j], "u_x") == pytest.approx(0.0, abs=1e-12)
            assert sol.value(ids[4, j], "u_x") == pytest.approx(0.01, abs=1e-12)
        assert sol.value(ids[0, 0], "u_y") == pytest.approx(0.0, abs=1e-12)
    case = heat_case()
    ids = case.ids
    for sol in (solve(case.k, case.load), solve_eliminate(case.k, case.model, case.load)):
        t = {key: sol.value(n, "T") for key, n in ids.items()}
        assert t[0, 4] - 0.5 * t[2, 4] - 0.5 * t[4, 4] == pytest.approx(1.5, abs=1e-12)
        assert all(t[i, 0] == pytest.approx(10.0 + i / 4, abs=1e-12) for i in range(5))
