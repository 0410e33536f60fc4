"""The default solve of a large matrix with symmetric values factorises it
as L·D·Lᵀ on the supernodal structure: one triangle of factors, and each
multiplier of a saddle-point matrix (an empty diagonal entry) eliminated
together with the unknown it follows as one 2×2 pivot. Checked here
against another library's pivoting LU (SciPy's SuperLU) and by the
backward error in long double, on hand-built saddle-point matrices of
10^4 unknowns (the smallest the supernodal path takes); the "detailed"
verbosity line names the factorisation that ran, and the order in which
a model lists its relations changes neither that path nor the bits."""
import hashlib
import re

import numpy as np
import pytest
import scipy.sparse as sp
import scipy.sparse.linalg as spla

import _rororide as r
from test_solve_guarantees import backward_error, grid_laplacian, hand_built, load_of


def saddle(m, soft, terms, eps=0.0, seed=3):
    """The Laplacian of an m × m grid (+0.01·I) with every 7th unknown held
    by a relation of `terms` terms (coefficient 1 on it, 0.5 and -0.25 on
    the next unknowns along the row), each with a multiplier of empty
    diagonal appended after the grid's unknowns. The held unknowns' rows
    and columns of the grid's matrix are scaled by `soft`: at 1e-6 their
    own stiffness is 1e-12 of their coupling to the multiplier, so that
    eliminating each alone would meet multipliers of 1e12. `eps`: the
    multipliers' diagonal is −eps (a stabilised saddle point)."""
    n, rows, cols, vals = grid_laplacian(m)
    held = np.arange(0, n - terms, 7)
    s = np.ones(n)
    s[held] = soft
    vals = vals * s[rows] * s[cols]
    coefficients = np.array([1.0, 0.5, -0.25])[:terms]
    lam = n + np.arange(held.size)
    on = (held[:, None] + np.arange(terms)).ravel()
    at = np.repeat(lam, terms)
    c = np.tile(coefficients, held.size)
    rows = np.concatenate([rows, on, at] + ([lam] if eps else []))
    cols = np.concatenate([cols, at, on] + ([lam] if eps else []))
    vals = np.concatenate([vals, c, c] + ([np.full(lam.size, -eps)] if eps else []))
    rng = np.random.default_rng(seed)
    return n + held.size, rows, cols, vals, rng.normal(size=n + held.size), held.size


# (case, soft, terms, eps, declared symmetry, factorisation expected: a
# pattern, {pairs} the number of multipliers). Before the LDLᵀ every one
# ran the LU; the soft held unknowns (1×1 pivots refused) ran the
# pivoting LU on one thread, as they still do where the matrix does not
# declare its symmetry, and the line says why. A multiplier of three terms
# follows its unknown where the analysis leaves them in one supernode
# (most of them). A multiplier stabilised by −eps is paired with its
# unknown where eps is below 1/100 of its row's largest entry (a pivot of
# its own would make multipliers beyond 100; such saddles went to the
# pivoting LU), and eliminated alone above.
CASES = [
    ("held unknowns", 1.0, 1, 0.0, "full", r"supernodal LDLᵀ, {pairs} 2×2 pivot\(s\)"),
    ("soft held unknowns", 1e-6, 1, 0.0, "full", r"supernodal LDLᵀ, {pairs} 2×2 pivot\(s\)"),
    ("relations of three terms", 1.0, 3, 0.0, "full", r"supernodal LDLᵀ, 1[34]\d\d 2×2 pivot\(s\)"),
    ("stabilised by -1e-10", 1.0, 1, 1e-10, "full", r"supernodal LDLᵀ, {pairs} 2×2 pivot\(s\)"),
    ("stabilised by -0.1", 1.0, 1, 0.1, "full", r"supernodal LDLᵀ, 0 2×2 pivot\(s\)"),
    ("declared without symmetry", 1.0, 1, 0.0, "none", r"supernodal LU"),
    ("soft, declared without symmetry", 1e-6, 1, 0.0, "none",
     r"pivoting LU on one thread: the supernodal LU refused the pivot at \(node \d+, 'T'\): zero, not finite, or a "
     r"multiplier beyond 100"),
]


@pytest.mark.parametrize("case, soft, terms, eps, symmetry, expected", CASES, ids=[c[0] for c in CASES])
def test_a_saddle_point_matrix_is_solved_by_the_factorisation_its_values_allow(capfd, case, soft, terms, eps, symmetry,
                                                                               expected):
    n, rows, cols, vals, b, pairs = saddle(100, soft, terms, eps)
    mat, nodes, pts = hand_built(n, rows, cols, vals, symmetry=symmetry)
    capfd.readouterr()
    x = np.array(r.solve(mat, load_of(pts, nodes, b), cache=False, verbosity="detailed").values(nodes, "T"))
    line = capfd.readouterr().out
    assert re.fullmatch(rf"solve: {n} DOF, {vals.size} nnz, lu — factorized in \S+ by the "
                        + expected.format(pairs=pairs) + "\n", line), line
    assert backward_error(n, rows, cols, vals, x, b) <= 2e-16
    a = sp.csc_matrix((vals, (rows, cols)), shape=(n, n))
    reference = spla.spsolve(a, b)
    assert np.abs(x - reference).max() <= 1e-12 * np.abs(reference).max()


def clamped_and_tied(n, order):
    """A cube of n³ × 6 TET4 clamped on its face x = 0 by three imposed
    values per node, u_z of each of those nodes tied to its neighbour
    along x by a relation of two terms, and u_z of the loaded face's nodes
    held at or below 0 (one-sided; the load pushes them down, so it is
    never active); the relations enter the model in `order` (indices into
    [tie, u_x, u_y, u_z, one-sided]; the one-sided one only if listed)."""
    from test_cholesky_large import cube

    points, tets = cube(n)
    tags = np.arange(1, len(points) + 1, dtype=np.uint64)
    fz = np.where(points[:, 0] == 1.0, -1.0, 0.0)
    coords = r.Coords(3)
    meshes, fields, _ = r.from_arrays(coords, tags, points.ravel().copy(),
                                      [("TET4", (tets.ravel() + 1).astype(np.uint64), ["body"])],
                                      node_fields=[(["f_z"], tags, fz)])
    body = r.elasticity(r.FiniteElementSpace(meshes["body"]), "full_3d")
    nodes = [coords.acquire(i) for i in range(len(points))]
    at = r.poi1_from_nodes([nodes[i] for i in np.flatnonzero(points[:, 0] == 0.0)])
    nxt = r.poi1_from_nodes([nodes[i] for i in np.flatnonzero(points[:, 0] == 1.0 / n)])
    far = r.poi1_from_nodes([nodes[i] for i in np.flatnonzero(points[:, 0] == 1.0)])
    relations = [lambda: r.mpc(body, [(at, "u_z", 1.0), (nxt, "u_z", -1.0)], at.barycenter())]
    relations += [lambda v=v: r.dirichlet(body, v, at, at.barycenter()) for v in ("u_x", "u_y", "u_z")]
    relations.append(lambda: r.mpc(body, [(far, "u_z", 1.0)], far.barycenter(), sense="<="))
    model = body
    for i in order:
        model = model | relations[i]()
    k = r.stiffness(model, r.material_field(model, [("E", 1000.0), ("nu", 0.3)]))
    return model, k, fields[0], nodes


# The solvers that factorise a saddle-point matrix of the relations, each
# with the orders tried and the factorisation named: the default solve,
# and the active-set loop (its status systems: the one-sided relation
# inactive, the others in force; it prints no line for them).
SOLVERS = {
    "solve": (lambda k, model, f: r.solve(k, f, cache=False, verbosity="detailed"),
              [(1, 2, 3, 0), (0, 1, 2, 3), (3, 0, 2, 1)], "by the supernodal LDLᵀ, 1024 2×2 pivot(s)"),
    "solve_unilateral": (lambda k, model, f: r.solve_unilateral(k, model, f, cache=False, verbosity="detailed"),
                         [(1, 2, 3, 4, 0), (4, 0, 3, 2, 1)], ""),
}


@pytest.mark.parametrize("solver", sorted(SOLVERS))
def test_the_order_of_the_relations_changes_neither_the_path_nor_the_bits(capfd, solver):
    # 15³ × 6 TET4: 12,288 unknowns and 1,024 multipliers (1,280 with the
    # one-sided relation). Listing the tie before the imposed values had
    # sent the solve to the pivoting LU on one thread (its multipliers took
    # the held unknowns the imposed values need). The answers are those of
    # the elimination of the equalities.
    call, orders, path = SOLVERS[solver]
    model, k, f, nodes = clamped_and_tied(15, (1, 2, 3, 0))
    e = r.solve_eliminate(k, model, f, cache=False)
    ref = np.concatenate([np.asarray(e.values(nodes, c)) for c in ("u_x", "u_y", "u_z")])
    seen = []
    for order in orders:
        model, k, f, nodes = clamped_and_tied(15, order)
        capfd.readouterr()
        u = call(k, model, f)
        line = re.sub(r"factorized in \S+", "", capfd.readouterr().out)
        x = np.concatenate([np.asarray(u.values(nodes, c)) for c in ("u_x", "u_y", "u_z")])
        assert np.abs(x - ref).max() <= 1e-14 * np.abs(ref).max(), order
        seen.append((line, hashlib.sha256(x.tobytes()).hexdigest()))
    assert path in seen[0][0], seen[0][0]
    assert all(s == seen[0] for s in seen), seen


def with_remote_points(n, rows, cols, vals, b, groups):
    """Appends to a system of n unknowns one remote point per group of
    unknowns: an unknown no other entry touches (no diagonal entry) and the
    multiplier of the relation tying it to the group's mean (coefficient -1
    on the point, 1/len on each of the group), which has no diagonal entry
    either; the point's load is 1."""
    rows, cols, vals = [rows], [cols], [vals]
    loads = [b]
    for g in groups:
        point, mult = n, n + 1
        on = np.concatenate([[point], g])
        c = np.concatenate([[-1.0], np.full(len(g), 1.0 / len(g))])
        rows += [on, np.full(on.size, mult)]
        cols += [np.full(on.size, mult), on]
        vals += [c, c]
        loads.append([1.0, 0.0])
        n += 2
    return n, np.concatenate(rows), np.concatenate(cols), np.concatenate(vals), np.concatenate(loads)


@pytest.mark.parametrize("terms", [1, 3])
def test_a_remote_point_is_factorised_by_the_ldlt(capfd, terms):
    # A remote point's unknown and its relation's multiplier both lack a
    # diagonal entry and neighbour only each other among such unknowns:
    # they are one 2×2 pivot. Such a matrix went to the pivoting LU on one
    # thread ("an unknown without a diagonal entry has no neighbour to be
    # eliminated with").
    n0, rows, cols, vals, b, pairs = saddle(100, 1.0, terms)
    groups = [np.arange(9000, 9010), np.arange(500, 700, 20)]
    n, rows, cols, vals, b = with_remote_points(n0, rows, cols, vals, b, groups)
    mat, nodes, pts = hand_built(n, rows, cols, vals)
    capfd.readouterr()
    x = np.array(r.solve(mat, load_of(pts, nodes, b), verbosity="detailed").values(nodes, "T"))
    line = capfd.readouterr().out
    assert "by the supernodal LDLᵀ" in line, line
    if terms == 1:
        assert f", {pairs + len(groups)} 2×2 pivot(s)" in line, line
    a = sp.csc_matrix((vals, (rows, cols)), shape=(n, n))
    assert backward_error(n, rows, cols, vals, x, b) <= 2e-16
    reference = spla.spsolve(a, b)
    assert np.abs(x - reference).max() <= 1e-12 * np.abs(reference).max()
    # A re-solve with the factors kept, under another load, against its own
    # reference.
    b2 = np.random.default_rng(7).normal(size=n)
    x2 = np.array(r.solve(mat, load_of(pts, nodes, b2)).values(nodes, "T"))
    assert capfd.readouterr().out == ""
    reference2 = spla.spsolve(a, b2)
    assert np.abs(x2 - reference2).max() <= 1e-12 * np.abs(reference2).max()


def long_double_residual(a, x, b):
    a = a.tocoo()
    t = a.data.astype(np.longdouble) * x.astype(np.longdouble)[a.col]
    ax = np.zeros(a.shape[0], np.longdouble)
    np.add.at(ax, a.row, t)
    return b.astype(np.longdouble) - ax


@pytest.mark.parametrize("method, asymmetry", [("lu", 0.0), ("lu", 5e-13), ("lu", 1e-12),
                                               ("cholesky", 0.0), ("cholesky", 1e-12)])
def test_values_symmetric_only_within_the_test_are_solved_as_stored(method, asymmetry):
    # An ill-conditioned (κ ≈ 1e10) matrix declared symmetric whose upper
    # entries differ from the lower by `asymmetry` relative, within the
    # symmetry test: the LDLᵀ (or the Cholesky) reads one triangle, and its
    # solution is refined against the matrix as stored until the
    # corrections reach round-off. Before, the refinement stopped at
    # corrections of 1e-8 of x: forward errors of 1e-9 against SciPy's LU of
    # the stored matrix refined in long double. The Cholesky needs a
    # positive definite matrix: the grid's Laplacian alone.
    # The grid's Laplacian with free edges (+1e-10·I), and for the LDLᵀ
    # every 7th unknown held by a relation of three terms.
    n, rows, cols, vals = grid_laplacian(110, shift=0.0)
    off = rows != cols
    vals = np.where(off, vals, np.bincount(rows[off], minlength=n)[rows] + 1e-10)
    if method == "lu":
        held = np.arange(0, n - 3, 7)
        lam = n + np.arange(held.size)
        on = (held[:, None] + np.arange(3)).ravel()
        at = np.repeat(lam, 3)
        c = np.tile([1.0, -0.5, -0.5], held.size)
        rows, cols, vals = np.concatenate([rows, on, at]), np.concatenate([cols, at, on]), np.concatenate([vals, c, c])
        n += held.size
    b = np.random.default_rng(1).normal(size=n)
    upper = rows < cols
    vals[upper] *= 1 + asymmetry * np.random.default_rng(5).choice([-1, 1], upper.sum())
    mat, nodes, pts = hand_built(n, rows, cols, vals)
    x = np.array(r.solve(mat, load_of(pts, nodes, b), method=method, cache=False).values(nodes, "T"))
    a = sp.csc_matrix((vals, (rows, cols)), shape=(n, n))
    lu = spla.splu(a)
    reference = lu.solve(b)
    for _ in range(6):
        reference = reference + lu.solve(np.asarray(long_double_residual(a, reference, b), float))
    error = np.abs(x - reference).max() / np.abs(reference).max()
    assert error <= 2e-11, error
