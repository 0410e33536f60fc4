"""Constraints assembled with their model by `stiffness`: truss, heat and
elastic models, and both physics over two zones, with imposed values and
multi-point relations, solved with Lagrange multipliers and by
elimination (both agree, the reactions are the multipliers), the
condensed system by Cholesky, and the saddle-point system refused by
Cholesky."""
import re

import numpy as np
import pytest

from _rororide import (Coords, FiniteElementSpace, Mesh, NodeField, dirichlet, elasticity, heat_conduction,
                       material_field, mpc, poi1_from_nodes, solve, solve_eliminate, solve_unilateral, stiffness, truss)

from test_assembly import distorted
from test_cholesky_large import cube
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


def plate_with_imposed_values():
    """A QUA4 plate clamped on its left edge, its top right corner pulled
    to u_x = 0.013, 3·u_y = 0.7 at its top middle node; the one-sided model
    adds u_y >= -1e-9 at the bottom right corner, which its load makes
    active."""
    c = Coords(2)
    ids = {(i, j): c.add_node([i / 4, j / 4]) for j in range(5) for i in range(5)}
    mesh = Mesh(c, "QUA4")
    for j in range(4):
        for i in range(4):
            mesh[0].add_cell([ids[i, j], ids[i + 1, j], ids[i + 1, j + 1], ids[i, j + 1]])
    body = elasticity(FiniteElementSpace(mesh), "plane_stress")
    left = poi1_from_nodes([ids[0, j] for j in range(5)])
    pulled, scaled, stop = (poi1_from_nodes([ids[k]]) for k in ((4, 4), (2, 4), (4, 0)))
    clamp_x, clamp_y = dirichlet(body, "u_x", left, left.barycenter()), dirichlet(body, "u_y", left, left.barycenter())
    pull = dirichlet(body, "u_x", pulled, pulled.barycenter())
    tie = mpc(body, [(scaled, "u_y", 3.0)], poi1_from_nodes([c.add_node([9.0, 9.0])]))
    model = body | clamp_x | clamp_y | pull | tie
    floor = dirichlet(body, "u_y", stop, stop.barycenter(), sense=">=")
    load = NodeField(stop, ["f_y"])
    load[0].set_value(ids[4, 0], "f_y", -1e5)
    rhs = load | pull.constraint_rhs([(ids[4, 4], 0.013)]) | tie.constraint_rhs([(ids[2, 4], 0.7)])
    imposed = [(ids[0, j], v, 0.0) for j in range(5) for v in ("u_x", "u_y")]
    imposed += [(ids[4, 4], "u_x", 0.013), (ids[2, 4], "u_y", 0.0 + (1.0 / 3.0) * 0.7)]
    return (model, model | floor, rhs, rhs | floor.constraint_rhs([(ids[4, 0], -1e-9)]), imposed,
            (ids[4, 0], "u_y", -1e-9))


def clamped_cube(n=14):
    """A TET4 cube of 10,125 unknowns (the supernodal factorisation's size)
    clamped on x = 0, loaded by f_z = -1 on x = 1; the one-sided model adds
    u_z >= -1e-3 at the loaded corner, which the load makes active."""
    pts, tets = cube(n)
    coords = Coords(3)
    nodes = [coords.add_node(q.tolist()) for q in pts]
    mesh = Mesh(coords, "TET4")
    for t in tets:
        mesh[0].add_cell([nodes[i] for i in t])
    body = elasticity(FiniteElementSpace(mesh), "full_3d")
    face = [nodes[i] for i in np.flatnonzero(pts[:, 0] == 0.0)]
    held = poi1_from_nodes(face)
    model = body
    for w in ("u_x", "u_y", "u_z"):
        model = model | dirichlet(body, w, held, held.barycenter())
    loaded = [nodes[i] for i in np.flatnonzero(pts[:, 0] == 1.0)]
    rhs = NodeField(poi1_from_nodes(loaded), ["f_z"])
    for nd in loaded:
        rhs[0].set_value(nd, "f_z", -1.0)
    corner = nodes[-1]  # the corner (1, 1, 1)
    stop = dirichlet(body, "u_z", poi1_from_nodes([corner]), poi1_from_nodes([corner]).barycenter(), sense=">=")
    return (model, model | stop, rhs, rhs | stop.constraint_rhs([(corner, -1e-3)]),
            [(nd, w, 0.0) for nd in face for w in ("u_x", "u_y", "u_z")], (corner, "u_z", -1e-3))


@pytest.mark.parametrize("build", [plate_with_imposed_values, clamped_cube])
def test_imposed_values_come_back_exactly_on_every_path(build):
    """The default solve returned a clamped cube's displacements as 1e-31 ..
    3.9e-30 where 0 is imposed (solve_eliminate: exactly 0). Every relation
    that imposes a value on one unknown, a·u = g, now gives (1/a)·g exactly
    on every path: clamps, a value given through constraint_rhs, a relation
    of coefficient 3, and on solve_unilateral a one-sided relation the load
    makes active."""
    model, one_sided, rhs, rhs_u, imposed, active = build()
    material = [("E", 2e5), ("nu", 0.3)]
    k = stiffness(model, material_field(model, material))
    ku = stiffness(one_sided, material_field(one_sided, material))
    solutions = {"solve": solve(k, rhs, cache=False),
                 "solve_eliminate": solve_eliminate(k, model, rhs, cache=False),
                 "solve_unilateral": solve_unilateral(ku, one_sided, rhs_u, cache=False)}
    for name, u in solutions.items():
        got = [u.value(n, v) for n, v, _ in imposed]
        assert got == [g for _, _, g in imposed], name
        # Bits: zeros are +0.0, as the elimination gives them.
        assert all(np.copysign(1.0, a) == np.copysign(1.0, b) for a, (_, _, b) in zip(got, imposed)), name
    # The stop is active (the load pushes past it) and holds its value
    # exactly.
    node, var, value = active
    assert solutions["solve_unilateral"].value(node, var) == value


@pytest.mark.parametrize("method", ["lu", "cholesky"])
def test_the_detailed_line_names_the_function_called(capfd, method):
    # solve_eliminate's line began with "solve:".
    case = elastic_case()
    capfd.readouterr()
    solve_eliminate(case.k, case.model, case.load, method=method, cache=False, verbosity="detailed")
    line = capfd.readouterr().out
    assert re.match(r"solve_eliminate: \d+ DOF, \d+ nnz, " + method + " — factorized in ", line), line
