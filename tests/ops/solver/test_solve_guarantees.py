"""What every direct solve promises, checked on systems nobody tuned for
it: a solution whose componentwise backward error
max_i |b − A·x|_i / (|A|·|x| + |b|)_i (recomputed here in long double) is
at most 1e-13, or a refusal; a singular matrix refused whatever its load
by every path (LU and Cholesky, solve, Matrix.solve, solve_eliminate,
both active-set modes, cached and fresh), naming an unknown of the motion
it leaves free; and storage that no longer holds the blocks' values never
read."""
import re

import numpy as np
import pytest

import _rororide as r
from _rororide import Coords, FiniteElementSpace, Matrix, Mesh, NodeField, poi1_from_nodes

REFINED = re.compile(r"solve: the solution could not be refined to round-off accuracy — its backward error stays at "
                     r"(\S+) \(relative residual \S+\) after \d+ step\(s\) of refinement")


def grid_laplacian(m, shift=0.01):
    """The 5-point Laplacian of an m × m grid plus shift·I, as (n, rows,
    cols, values): symmetric positive definite, condition about 8/shift."""
    i, j = np.meshgrid(np.arange(m), np.arange(m), indexing="ij")
    k = (i * m + j).ravel()
    rows, cols, vals = [k], [k], [np.full(k.size, 4.0 + shift)]
    for di, dj in ((1, 0), (-1, 0), (0, 1), (0, -1)):
        ii, jj = (i + di).ravel(), (j + dj).ravel()
        inside = (ii >= 0) & (ii < m) & (jj >= 0) & (jj < m)
        rows.append(k[inside])
        cols.append((ii * m + jj)[inside])
        vals.append(np.full(inside.sum(), -1.0))
    return m * m, np.concatenate(rows), np.concatenate(cols), np.concatenate(vals)


def hand_built(n, rows, cols, vals, symmetry="full"):
    c = Coords(1)
    nodes = [c.add_node([float(i)]) for i in range(n)]
    pts = poi1_from_nodes(nodes)
    m = Matrix.block(pts, pts, ["q"], ["T"], symmetry=symmetry)
    block = m[0]
    for i, j, v in zip(rows.tolist(), cols.tolist(), vals.tolist()):
        block.add_entry(nodes[i], "q", nodes[j], "T", v)
    m.finalize()
    return m, nodes, pts


def load_of(pts, nodes, b):
    f = NodeField(pts, ["q"])
    for node, v in zip(nodes, b.tolist()):
        f[0].set_value(node, "q", v)
    return f


def conjugate_gradients(n, rows, cols, vals, b, tol=1e-15):
    """A⁻¹·b for a well-conditioned symmetric positive definite A, by plain
    conjugate gradients in numpy (an oracle independent of the library)."""
    def apply(v):
        return np.bincount(rows, weights=vals * v[cols], minlength=n)
    x = np.zeros(n)
    res = b.copy()
    p = res.copy()
    rr = res @ res
    for _ in range(10 * n):
        if np.sqrt(rr) <= tol * np.linalg.norm(b):
            break
        ap = apply(p)
        alpha = rr / (p @ ap)
        x += alpha * p
        res -= alpha * ap
        rr, rr_old = res @ res, rr
        p = res + (rr / rr_old) * p
    return x


def bicgstab(n, rows, cols, vals, b, tol=1e-14):
    """A⁻¹·b for a well-conditioned unsymmetric A, by plain BiCGSTAB in
    numpy (an oracle independent of the library)."""
    def apply(v):
        return np.bincount(rows, weights=vals * v[cols], minlength=n)
    x = np.zeros(n)
    res = b.copy()
    shadow = res.copy()
    rho = alpha = omega = 1.0
    v = p = np.zeros(n)
    for _ in range(1000):
        if np.linalg.norm(res) <= tol * np.linalg.norm(b):
            break
        rho, rho_old = shadow @ res, rho
        p = res + (rho / rho_old) * (alpha / omega) * (p - omega * v)
        v = apply(p)
        alpha = rho / (shadow @ v)
        s = res - alpha * v
        t = apply(s)
        omega = (t @ s) / (t @ t)
        x += alpha * p + omega * s
        res = s - omega * t
    return x


def backward_error(n, rows, cols, vals, x, b):
    """The componentwise backward error, in long double (64-bit significand,
    exponent range 1e±4932: no cancellation to speak of, no underflow)."""
    t = vals.astype(np.longdouble) * x.astype(np.longdouble)[cols]
    ax, abs_ax = np.zeros(n, np.longdouble), np.zeros(n, np.longdouble)
    np.add.at(ax, rows, t)
    np.add.at(abs_ax, rows, np.abs(t))
    bl = b.astype(np.longdouble)
    return float((np.abs(bl - ax) / (abs_ax + np.abs(bl))).max())


# D·A·D with D = diag(10^U(−k, k)), A a grid Laplacian + 0.01 I: symmetric
# positive definite, its entries spanning 1e±2k. The LU used to return
# backward errors of 1.0 (k = 150, n = 100) and 2.6e-10 (k = 50, n = 1024)
# without a word, and to call the matrix singular at k = 50 and 100.
SCALED = [(m, k, seed) for m in (10, 32) for k in (12, 50, 150) for seed in (1, 2, 3)] + [(100, 12, 1), (100, 50, 2),
                                                                                        (100, 150, 3)]


@pytest.mark.parametrize("m, k, seed", SCALED)
def test_scaled_spd_systems_are_solved_to_their_promise(m, k, seed):
    n, rows, cols, vals0 = grid_laplacian(m)
    rng = np.random.default_rng(seed)
    d = 10.0 ** rng.uniform(-k, k, n)
    vals = d[rows] * vals0 * d[cols]
    b = rng.normal(size=n)
    mat, nodes, pts = hand_built(n, rows, cols, vals)
    f = load_of(pts, nodes, b)
    # The unscaled system, solved independently: y = A⁻¹·(b / d), x = y / d.
    y_ref = conjugate_gradients(n, rows, cols, vals0, b / d)
    for method in ("lu", "cholesky"):
        try:
            x = np.array(r.solve(mat, f, method=method, cache=False).values(nodes, "T"))
        except RuntimeError as e:
            # A refusal names the backward error it could not bring down,
            # never a singular matrix (the Cholesky solves every one).
            assert REFINED.match(str(e)), (method, str(e))
            assert float(REFINED.match(str(e)).group(1)) > 1e-13
            continue
        assert backward_error(n, rows, cols, vals, x, b) <= 1e-13, method
        # Forward error: at most the condition number of A (about 800)
        # times round-off, in the unscaled unknowns.
        y = x * d
        assert np.abs(y - y_ref).max() <= 1e-12 * np.abs(y_ref).max(), method


def upwind_convection_diffusion(m, pe=50.0):
    """An upwind convection-diffusion operator on an m × m grid (flow along
    both axes, Péclet number pe), as (n, rows, cols, values): unsymmetric
    in its values, symmetric in its pattern, condition 56 at m = 32."""
    i, j = np.meshgrid(np.arange(m), np.arange(m), indexing="ij")
    k = (i * m + j).ravel()
    rows, cols = [k], [k]
    vals = [np.full(k.size, 4 + pe + pe / 3)]
    for di, dj, v in ((0, -1, -(1 + pe)), (0, 1, -1.0), (-1, 0, -1.0), (1, 0, -(1 + pe / 3))):
        ii, jj = (i + di).ravel(), (j + dj).ravel()
        inside = (ii >= 0) & (ii < m) & (jj >= 0) & (jj < m)
        rows.append(k[inside])
        cols.append((ii * m + jj)[inside])
        vals.append(np.full(inside.sum(), v))
    return m * m, np.concatenate(rows), np.concatenate(cols), np.concatenate(vals)


# D1·A·D2 with D1, D2 = diag(10^U(−k, k)) drawn independently and A the
# operator above: rows and columns need factors of their own. Equilibrated
# by their largest entries alone, such a matrix kept condition numbers of
# 1e14 to 1e18 (the scaling D·Â·D⁻¹ with D varying slowly leaves those
# entries in place) and was called singular (2 seeds in 3 at n = 1,024).
# The same entries in a block declared symmetric (symmetry="full") are
# solved alike: the declaration used to give rows and columns one factor,
# which cannot balance D1·A·D2, and both LUs refused the system ("could
# not be refined ... backward error stays at 1.00e+00").
UNSYM_SCALED = [(m, k, seed, "none") for m in (8, 32) for k in (12, 16, 24) for seed in (900, 901)] + [
    (142, 12, 900, "none"), (142, 24, 901, "none"), (32, 8, 5, "full"), (32, 24, 901, "full"), (107, 8, 5, "full")]


@pytest.mark.parametrize("m, k, seed, symmetry", UNSYM_SCALED)
def test_scaled_unsymmetric_systems_are_solved_to_their_promise(m, k, seed, symmetry):
    n, rows, cols, vals0 = upwind_convection_diffusion(m)
    rng = np.random.default_rng(seed)
    d1, d2 = 10.0 ** rng.uniform(-k, k, n), 10.0 ** rng.uniform(-k, k, n)
    vals = d1[rows] * vals0 * d2[cols]
    b = rng.normal(size=n)
    mat, nodes, pts = hand_built(n, rows, cols, vals, symmetry=symmetry)
    x = np.array(r.solve(mat, load_of(pts, nodes, b), cache=False).values(nodes, "T"))
    assert backward_error(n, rows, cols, vals, x, b) <= 1e-13
    if n <= 1024:
        # The unscaled system, solved independently: y = A⁻¹·(b / d1),
        # x = y / d2; the forward error is at most cond(A) (56 at m = 32)
        # times round-off.
        y_ref = bicgstab(n, rows, cols, vals0, b / d1)
        y = x * d2
        assert np.abs(y - y_ref).max() <= 1e-12 * np.abs(y_ref).max()


# ---- singular matrices --------------------------------------------------------------------------

def rigid_refusal(op, method, variables, motion):
    """The refusal of a free rigid-body motion, named (`motion`, of the body
    of some node), moving one of `variables`."""
    return ("^" + re.escape(f"{op}: {method} failed (matrix is singular — the structure is not held against a "
                            f"rigid-body motion: {motion} of the body of node ") + r"\d+, in which " +
            r"\(node \d+, '(" + "|".join(variables) + r")'\)" +
            re.escape(" moves: check that its supports and constraints hold every rigid-body motion)") + "$")


def block_held_in_x(balanced=True, unilateral=False):
    """A 3 × 2 plane-stress block held in u_x along its left edge only, so
    that it is free to translate in y; its load has no y resultant
    (balanced) or pulls it in y. With `unilateral`, a one-sided support
    u_x >= −1 at a right corner, inactive at the solution."""
    c = Coords(2)
    ids = {(i, j): c.add_node([float(i), float(j)]) for i in range(4) for j in range(3)}
    mesh = Mesh(c, "QUA4")
    for i in range(3):
        for j in range(2):
            mesh[0].add_cell([ids[i, j], ids[i + 1, j], ids[i + 1, j + 1], ids[i, j + 1]])
    body = r.elasticity(FiniteElementSpace(mesh), "plane_stress")
    left = [ids[0, j] for j in range(3)]
    held = poi1_from_nodes(left)
    dx = r.dirichlet(body, "u_x", held, held.barycenter())
    model = body | dx
    load = NodeField(poi1_from_nodes([ids[3, 1]]), ["f_x", "f_y"])
    load[0].set_value(ids[3, 1], "f_x" if balanced else "f_y", 1.0)
    rhs = load | dx.constraint_rhs([(n, 0.0) for n in left])
    if unilateral:
        corner = poi1_from_nodes([ids[3, 2]])
        stop = r.dirichlet(body, "u_x", corner, corner.barycenter(), sense=">=")
        model = model | stop
        rhs = rhs | stop.constraint_rhs([(ids[3, 2], -1.0)])
    k = r.stiffness(model, model.material_field([("E", 1.0), ("nu", 0.3)]))
    return k, model, rhs


def again(call):
    """`call` twice with the cache on: the second solve uses the factors
    the first one kept, and must decide as it did."""
    def run(k, model, rhs):
        with pytest.raises(RuntimeError):
            call(k, model, rhs)
        call(k, model, rhs)
    return run


PATHS = {
    "solve lu": lambda k, model, rhs: r.solve(k, rhs, cache=False),
    "solve lu cached": again(lambda k, model, rhs: r.solve(k, rhs, cache=True)),
    "Matrix.solve": lambda k, model, rhs: k.solve(rhs, cache=False),
    "solve_eliminate lu": lambda k, model, rhs: r.solve_eliminate(k, model, rhs, cache=False),
    "solve_eliminate lu cached": again(lambda k, model, rhs: r.solve_eliminate(k, model, rhs, cache=True)),
}


@pytest.mark.parametrize("balanced", [True, False], ids=["balanced load", "load it cannot carry"])
@pytest.mark.parametrize("path", list(PATHS) + ["solve_eliminate cholesky", "schur", "refactorize"])
def test_a_free_rigid_motion_is_refused_by_every_path(path, balanced):
    # The block used to be answered with u_y = 0.33 at a corner (0.32 by
    # solve_eliminate) under the balanced load, while the Cholesky refused.
    k, model, rhs = block_held_in_x(balanced, unilateral=path in ("schur", "refactorize"))
    if path in PATHS:
        op = "solve" if path.startswith("solve lu") or path == "Matrix.solve" else "solve_eliminate"
        with pytest.raises(RuntimeError, match=rigid_refusal(op, "LU", ["u_y"], "translation along y")):
            PATHS[path](k, model, rhs)
    elif path == "solve_eliminate cholesky":
        # The reduced matrix is semi-definite: its Cholesky stops at a pivot
        # of the free motion.
        with pytest.raises(RuntimeError, match=re.escape("solve_eliminate: Cholesky refused this matrix at (node ") +
                           r"\d+, 'u_y'\)"):
            r.solve_eliminate(k, model, rhs, method="cholesky", cache=False)
    else:
        with pytest.raises(RuntimeError, match=rigid_refusal("solve_unilateral", "LU", ["u_y"], "translation along y")):
            r.solve_unilateral(k, model, rhs, active_set=path, cache=False)


def soft_layer_strip(e_soft):
    """A 6 × 1 strip clamped at its left end whose middle column of cells
    has Young's modulus e_soft (the others 1): with e_soft = 1e-20 the part
    beyond the layer has lost its stiffness, as a tangent does near a limit
    load; its motion is no rigid-body motion of the structure."""
    c = Coords(2)
    ids = {(i, j): c.add_node([float(i), float(j)]) for i in range(7) for j in range(2)}
    parts = []
    for cells in ((0, 1, 2), (3,), (4, 5)):
        mesh = Mesh(c, "QUA4")
        for i in cells:
            mesh[0].add_cell([ids[i, 0], ids[i + 1, 0], ids[i + 1, 1], ids[i, 1]])
        parts.append(r.elasticity(FiniteElementSpace(mesh), "plane_stress"))
    body = parts[0] | parts[1] | parts[2]
    left = poi1_from_nodes([ids[0, 0], ids[0, 1]])
    model = body
    rhs = None
    for v in ("u_x", "u_y"):
        d = r.dirichlet(parts[0], v, left, left.barycenter())
        model = model | d
        g = d.constraint_rhs([(ids[0, 0], 0.0), (ids[0, 1], 0.0)])
        rhs = g if rhs is None else rhs | g
    load = NodeField(poi1_from_nodes([ids[6, 1]]), ["f_x", "f_y"])
    load[0].set_value(ids[6, 1], "f_y", 1.0)
    mat = r.material_field_per_sub_model(model, [[("E", 1.0), ("nu", 0.3)], [("E", e_soft), ("nu", 0.3)],
                                                 [("E", 1.0), ("nu", 0.3)]] + [[]] * 2)
    return r.stiffness(model, mat), model, load | rhs, ids


def test_a_singular_matrix_without_rigid_motion_is_not_blamed_on_the_supports():
    k, model, rhs, ids = soft_layer_strip(1e-20)
    not_rigid = (re.escape("LU failed (matrix is singular or nearly so — its solution is undetermined along a "
                           "motion in which (node ") + r"\d+, 'u_[xy]'\)" +
                 re.escape(" moves most, which is not a rigid-body motion: a mechanism, constraints that repeat one "
                           "another, or a tangent that has lost its stiffness near a limit load)") + "$")
    with pytest.raises(RuntimeError, match="^solve: " + not_rigid):
        r.solve(k, rhs, cache=False)
    with pytest.raises(RuntimeError, match="^solve_eliminate: " + not_rigid):
        r.solve_eliminate(k, model, rhs, cache=False)
    # A soft layer that still carries the load is solved: the tip moves
    # further the softer it is.
    tips = []
    for e in (1.0, 1e-3):
        k, model, rhs, ids = soft_layer_strip(e)
        tips.append(r.solve(k, rhs, cache=False).value(ids[6, 1], "u_y"))
    assert 0.0 < tips[0] < tips[1]


# ---- entries and loads the solvers cannot use -----------------------------------------------------

@pytest.mark.parametrize("bad", [float("nan"), float("inf")])
@pytest.mark.parametrize("symmetry", ["none", "full"])
def test_the_lu_names_a_non_finite_entry(bad, symmetry):
    n, rows, cols, vals = grid_laplacian(3)
    vals = vals.copy()
    at = np.nonzero((rows == 4) & (cols == 5))[0][0]
    vals[at] = bad
    if symmetry == "full":
        vals[np.nonzero((rows == 5) & (cols == 4))[0][0]] = bad
    mat, nodes, pts = hand_built(n, rows, cols, vals, symmetry)
    f = load_of(pts, nodes, np.ones(n))
    with pytest.raises(RuntimeError) as e:
        r.solve(mat, f)
    text = str(e.value)
    spelt = "NaN" if np.isnan(bad) else "inf"
    assert text.startswith(f"solve: the LU cannot factorise a matrix with a non-finite entry: {spelt} at row "), text
    # Row and column are the (node, variable) pairs of the entry (the
    # mirror entry for a symmetric matrix may come first).
    assert re.search(r"at row \(node (4|5), 'q'\), column \(node (5|4), 'T'\)", text), text


# ---- every unknown imposed ------------------------------------------------------------------------

@pytest.mark.parametrize("method", ["lu", "cholesky"])
def test_solve_eliminate_with_every_unknown_imposed(method):
    c = Coords(1)
    n = [c.add_node([float(i)]) for i in range(2)]
    mesh = Mesh(c, "SEG2")
    mesh[0].add_cell([n[0], n[1]])
    body = r.truss(FiniteElementSpace(mesh))
    p = poi1_from_nodes(n)
    d = r.dirichlet(body, "u_x", p, p.barycenter())
    model = body | d
    k = r.stiffness(model, model.material_field([("E", 100.0), ("A", 1.0)]))
    f = NodeField(poi1_from_nodes([n[1]]), ["f_x"])
    f[0].set_value(n[1], "f_x", 1.0)
    rhs = f | d.constraint_rhs([(n[0], 0.0), (n[1], 0.1)])
    direct = r.solve(k, rhs, cache=False)
    u = r.solve_eliminate(k, model, rhs, method=method, cache=False)
    assert u.values(n, "u_x") == [0.0, 0.1]
    # Reactions f − K·u (EA/L = 100): the multipliers of the direct solve.
    assert u.values(n, "f_x") == pytest.approx([10.0, -9.0], abs=1e-12)
    lam = [direct.value(m, "lambda_u_x") for m in [d.multiplier_mesh().node(0, i, 0) for i in range(2)]]
    assert u.values(n, "f_x") == pytest.approx(lam, abs=1e-12)


# ---- storage changed since finalize() ---------------------------------------------------------------

STALE = ("Matrix: its blocks changed since its storage was built (entries added or set after finalize()); call "
         "finalize() again before solving or reading it")


def test_storage_changed_since_finalize_is_never_read():
    c = Coords(1)
    nodes = [c.add_node([float(i)]) for i in range(2)]
    pts = poi1_from_nodes(nodes)
    m = Matrix.block(pts, pts, ["q"], ["T"], symmetry="full")
    m[0].add_entry(nodes[0], "q", nodes[0], "T", 1.0)
    m[0].add_entry(nodes[1], "q", nodes[1], "T", 1.0)
    m.finalize()
    f = NodeField(pts, ["q"])
    for node in nodes:
        f[0].set_value(node, "q", 1.0)
    assert m.solve(f).values(nodes, "T") == [1.0, 1.0]  # a factorisation now cached
    m[0].add_entry(nodes[0], "q", nodes[0], "T", 1.0)  # A00 is 2 in the block
    u = NodeField(pts, ["T"])
    for what in (lambda: r.solve(m, f), lambda: m.solve(f, cache=False), lambda: r.solve(m, f, method="cholesky"),
                 m.dense, lambda: m * u):
        with pytest.raises(RuntimeError, match="^" + re.escape(STALE) + "$"):
            what()
    assert m.get(nodes[0], "q", nodes[0], "T") == 2.0  # read from the blocks
    m.finalize()
    assert m.solve(f).values(nodes, "T") == [0.5, 1.0]


# ---- one-sided bounds that contradict each other ----------------------------------------------------

def bar_with_bounds(lo, hi):
    """A 7-bar truss fixed at node 0, pulled at node 7, whose node 7 is
    bounded u_x >= lo and u_x <= hi by two one-sided relations."""
    c = Coords(1)
    n = [c.add_node([float(i)]) for i in range(8)]
    mesh = Mesh(c, "SEG2")
    for a, b in zip(n, n[1:]):
        mesh[0].add_cell([a, b])
    body = r.truss(FiniteElementSpace(mesh))
    at = [poi1_from_nodes([n[i]]) for i in (0, 7)]
    fix = r.dirichlet(body, "u_x", at[0], at[0].barycenter())
    low = r.dirichlet(body, "u_x", at[1], at[1].barycenter(), sense=">=")
    high = r.dirichlet(body, "u_x", at[1], at[1].barycenter(), sense="<=")
    model = body | fix | low | high
    f = NodeField(at[1], ["f_x"])
    f[0].set_value(n[7], "f_x", 1.0)
    rhs = (f | fix.constraint_rhs([(n[0], 0.0)]) | low.constraint_rhs([(n[7], lo)])
           | high.constraint_rhs([(n[7], hi)]))
    return r.stiffness(model, model.material_field([("E", 100.0), ("A", 1.0)])), model, rhs, n


@pytest.mark.parametrize("mode", ["schur", "refactorize"])
def test_bounds_that_contradict_each_other_are_named(mode):
    # They used to be refused as a singular structure.
    k, model, rhs, n = bar_with_bounds(0.02, 0.01)
    with pytest.raises(RuntimeError, match="^" + re.escape(
            "solve_unilateral: (node 7, 'u_x') is bounded >= 0.02 and <= 0.01 by two one-sided relations "
            "(multiplier nodes ") + r"\d+" + re.escape(" and ") + r"\d+" + re.escape(
            ") — the bounds contradict each other, so no solution satisfies both") + "$"):
        r.solve_unilateral(k, model, rhs, active_set=mode, cache=False)
    # Bounds that leave room: the pull (EA/L = 100/7 per unit force, so
    # 0.07 free) stops at the upper one; equal bounds hold the node there.
    for lo, hi in ((0.0, 0.01), (0.01, 0.01)):
        k, model, rhs, n = bar_with_bounds(lo, hi)
        assert r.solve_unilateral(k, model, rhs, active_set=mode, cache=False).value(n[7], "u_x") == \
            pytest.approx(0.01, rel=1e-12)


BEAM_SECTION = [("E", 200.0), ("A", 3.0), ("I_y", 1.0), ("I_z", 2.5), ("J", 0.6), ("G", 77.0)]


def clamped_line(kind, xs):
    """Cells joining the nodes at xs in a row, clamped at the first node and
    pulled (truss: along the line, in 1-D) or pushed sideways (beam) at the
    last by 1: (model, stiffness, load, the last node)."""
    truss = kind == "truss"
    c = Coords(1 if truss else 3)
    n = [c.add_node([x] if truss else [x, 0.0, 0.0]) for x in xs]
    mesh = Mesh(c, "SEG2")
    for a, b in zip(n, n[1:]):
        mesh[0].add_cell([a, b])
    sub = r.truss(FiniteElementSpace(mesh)) if truss else r.bernoulli(FiniteElementSpace(mesh, interpolation="HERMITE3"))
    held = poi1_from_nodes([n[0]])
    model = sub
    for v in ("u_x",) if truss else ("u_x", "u_y", "u_z", "r_x", "r_y", "r_z"):
        model = model | r.dirichlet(sub, v, held, held.barycenter())
    mat = r.material_field(model, [("E", 200.0), ("A", 3.0)] if truss else BEAM_SECTION)
    load = NodeField(poi1_from_nodes([n[-1]]), ["f_x" if truss else "f_y"])
    load[0].set_value(n[-1], "f_x" if truss else "f_y", 1.0)
    return model, r.stiffness(model, mat), load, n[-1]


SOLVES = {"solve": lambda model, k, f: r.solve(k, f, cache=False),
          "solve_eliminate": lambda model, k, f: r.solve_eliminate(k, model, f, cache=False),
          "solve_unilateral": lambda model, k, f: r.solve_unilateral(k, model, f, cache=False)}


# (kind, node positions, the short cell, its neighbour named, the node they
# share, the power of the length ratio their stiffnesses go by: a beam's
# sideways stiffness 12EI/L^3, a bar's EA/L), at the free end and between
# two long cells.
SHORT_CELLS = [
    ("bernoulli", [0.0, 2.0, 2.0 + 1e-8], 1, 0, 1, 3),
    ("bernoulli", [0.0, 2.0, 2.0 + 1e-8, 4.0], 1, 0, 1, 3),
    ("truss", [0.0, 2.0, 2.0 + 1e-15], 1, 0, 1, 1),
]


@pytest.mark.parametrize("solve", list(SOLVES))
@pytest.mark.parametrize("kind, xs, short, long, node, power", SHORT_CELLS)
def test_a_cell_far_shorter_than_its_neighbours_is_named_where_the_solve_fails(kind, xs, short, long, node, power,
                                                                               solve):
    # Its stiffness swamps its neighbour's where they add: the structure is
    # supported, and the refusal said it might not be.
    model, k, f, _ = clamped_line(kind, xs)
    with pytest.raises(RuntimeError) as e:
        SOLVES[solve](model, k, f)
    text = str(e.value)
    length = lambda c: abs(xs[c + 1] - xs[c])
    ratio = (length(long) / length(short)) ** power
    assert re.search(
        re.escape(f", where cell {short} of {kind.capitalize()} sub-model #") + r"[0-9a-f]+" +
        re.escape(f" (a SEG2 {length(short):.3g} long) is {ratio:.1e} times as stiff as cell {long} (a SEG2 "
                  f"{length(long):.3g} long) beside it at node {node}, so that round-off loses the latter where they "
                  "add: a cell far smaller than those beside it — give it a size in scale with theirs, or join its "
                  "nodes into one)") + "$", text), text
    assert text.startswith(f"{solve}: LU failed (matrix is "), text
    assert "supported" not in text, text


@pytest.mark.parametrize("solve", list(SOLVES))
def test_a_short_cell_within_round_off_is_solved(solve):
    # A cell 1e-3 long at the tip: its stiffness is 8e9 times its
    # neighbour's, within what round-off keeps: the tip moves as that of a
    # cantilever of the whole length, P L^3 / (3 E I).
    model, k, f, tip = clamped_line("bernoulli", [0.0, 2.0, 2.001])
    u = SOLVES[solve](model, k, f)
    assert u.value(tip, "u_y") == pytest.approx(2.001 ** 3 / (3 * 200.0 * 2.5), rel=1e-9)
