"""The active-set solve of unilateral relations (`solve_unilateral`) on a
chain of unit springs with one-sided obstacles built as multi-point
relations of sense ">=" or "<=": both active-set modes against a
brute-force complementarity oracle, the warm start from the cached
status, the iteration bound, Ctrl-C between iterations, the fall-back of
the Schur mode on a singular base, and the argument and model refusals."""
import itertools
import re
import signal

import numpy as np
import pytest

from _rororide import Matrix, dirichlet, mpc, poi1_from_nodes, solve, solve_unilateral, stiffness
from test_constraints import Chain, couple, fixed_end

MODES = ["schur", "refactorize"]


def still_changing(n, relations):
    """The refusal of a loop stopped by max_iter = n while its status was
    still on its way: how many relations changed in the last iteration."""
    return ("^" + re.escape(f"solve_unilateral: the active set did not converge in {n} iterations: the limit was "
                            "reached while the status still changed (") + r"([1-9]\d*)" +
            re.escape(f" of {relations} relations changed in the last iteration, ") + r"\d+" +
            re.escape(" active) — raise max_iter") + "$")


def cycling(n, back):
    return "^" + re.escape(f"solve_unilateral: the active set did not converge in {n} iterations (cycling: the status "
                           f"of iteration {back} came back — try a looser tol, or check the model)") + "$"


NO_ITERATION = "^" + re.escape("solve_unilateral: the active set did not converge in 0 iterations (max_iter is 0)") + "$"


class Obstacles:
    """A chain of n unit springs along x, node 0 fixed by an imposed value
    (an equality that stays a row of the system), and one unilateral
    relation `a·u_i (sense) g_i` per free node i, as one `mpc`. The matrix
    is written by hand; `reaction_sign` = -1 writes the reaction column
    with the wrong sign (a model whose active set cycles)."""

    def __init__(self, n=4, sense="<=", a=1.0, fixed=True, reaction_sign=1.0):
        self.ch = Chain(n)
        self.n, self.sense, self.a, self.fixed = n, sense, a, fixed
        free = self.ch.nodes[1:] if fixed else self.ch.nodes
        self.free = free
        terms = poi1_from_nodes(free)
        mult = terms.barycenter()
        self.lams = [mult.node(0, i, 0) for i in range(len(free))]
        self.obstacles = mpc(self.ch.model, [(terms, "u_x", a)], mult, sense=sense)
        self.model = self.ch.model | self.obstacles
        k = self.ch.stiffness()
        if fixed:
            imposed, fix_mult, fix_lam = fixed_end(self.ch)
            self.fix = dirichlet(self.ch.model, "u_x", imposed, fix_mult)
            self.model = self.model | self.fix
            couple(k, [[(self.ch.nodes[0], "u_x", "f_x", 1.0)]], [fix_lam], "imposed_u_x", "lambda_u_x")
        for node, lam in zip(free, self.lams):
            c = Matrix.block(poi1_from_nodes([lam]), poi1_from_nodes([node]), ["mpc_rhs"], ["u_x"])
            c[0].add_entry(lam, "mpc_rhs", node, "u_x", a)
            ct = Matrix.block(poi1_from_nodes([node]), poi1_from_nodes([lam]), ["f_x"], ["lambda_mpc"])
            ct[0].add_entry(node, "f_x", lam, "lambda_mpc", reaction_sign * a)
            k.add_subs(c)
            k.add_subs(ct)
        k.finalize()
        self.k = k

    def rhs(self, loads, gaps):
        load = self.ch.load({i: f for i, f in enumerate(loads)})
        return load | self.obstacles.constraint_rhs_by_index(list(enumerate(gaps)))

    def oracle(self, loads, gaps):
        """u at every node and λ per relation, by trying every active set on
        the dense system (numpy) and keeping the one that satisfies the sign
        and feasibility conditions."""
        n = self.n + 1
        k = np.zeros((n, n))
        for i in range(self.n):
            k[i:i + 2, i:i + 2] += [[1.0, -1.0], [-1.0, 1.0]]
        f = np.array(loads, dtype=float)
        dofs = list(range(1, n)) if self.fixed else list(range(n))
        k, f = k[np.ix_(dofs, dofs)], f[dofs]
        m = len(dofs)
        found = []
        for active in itertools.product([0, 1], repeat=m):
            act = [i for i in range(m) if active[i]]
            big = np.zeros((m + len(act), m + len(act)))
            big[:m, :m] = k
            rhs = np.concatenate([f, [gaps[i] for i in act]])
            for j, i in enumerate(act):
                big[m + j, i] = big[i, m + j] = self.a
            try:
                sol = np.linalg.solve(big, rhs)
            except np.linalg.LinAlgError:
                continue
            u, lam = sol[:m], np.zeros(m)
            lam[act] = sol[m:]
            ok = True
            for i in range(m):
                r = self.a * u[i] - gaps[i]
                if self.sense == "<=":
                    ok &= (lam[i] >= -1e-9) if active[i] else (r <= 1e-9)
                else:
                    ok &= (lam[i] <= 1e-9) if active[i] else (r >= -1e-9)
            if ok:
                found.append((u, lam, active))
        assert len(found) == 1
        u, lam, active = found[0]
        full = np.zeros(n)
        full[dofs] = u
        return full, lam, active


CASES = [
    # sense, coefficient, loads at nodes 0..4, right-hand sides of the four relations
    ("<=", 1.0, [0, 1, 1, 1, 1], [0.5, 5.0, 5.0, 7.0]),
    ("<=", 1.0, [0, 0, 0, 0, 2], [10.0, 10.0, 10.0, 3.0]),
    ("<=", 1.0, [0, 1, 1, 1, 1], [100.0, 100.0, 100.0, 100.0]),
    ("<=", 1.0, [0, -1, 3, -1, 2], [0.5, 0.5, 0.5, 0.5]),
    (">=", -1.0, [0, 1, 1, 1, 1], [-0.5, -5.0, -5.0, -7.0]),
    (">=", 1.0, [0, 0, -1, 0, -2], [-0.5, -3.0, -4.0, -4.5]),
    (">=", 2.0, [0, -2, 1, 0, -1], [-1.0, -1.0, 0.0, -3.0]),
]


@pytest.mark.parametrize("sense,a,loads,gaps", CASES)
def test_both_modes_reach_the_complementary_state(sense, a, loads, gaps):
    ob = Obstacles(sense=sense, a=a)
    u_ref, lam_ref, active = ob.oracle(loads, gaps)
    results = {}
    for mode in MODES:
        x = solve_unilateral(ob.k, ob.model, ob.rhs(loads, gaps), active_set=mode, cache=False)
        u = np.array(x.values(ob.ch.nodes, "u_x"))
        lam = np.array(x.values(ob.lams, "lambda_mpc"))
        np.testing.assert_allclose(u, u_ref, atol=1e-10)
        np.testing.assert_allclose(lam, lam_ref, atol=1e-10)
        # An inactive relation reports exactly zero.
        assert all(lam[i] == 0.0 for i in range(len(active)) if not active[i])
        results[mode] = np.concatenate([u, lam])
    np.testing.assert_allclose(results["schur"], results["refactorize"], rtol=1e-12, atol=1e-12)


@pytest.mark.parametrize("mode", MODES)
def test_warm_start_from_the_cached_status(mode):
    ob = Obstacles()
    loads, gaps = [0, 1, 1, 1, 1], [0.5, 5.0, 5.0, 7.0]
    rhs = ob.rhs(loads, gaps)
    # From every relation active, the converged state needs more than one
    # iteration; with the cache, the next solve starts from it and
    # converges in one.
    with pytest.raises(RuntimeError, match=still_changing(1, 4)):
        solve_unilateral(ob.k, ob.model, rhs, active_set=mode, max_iter=1)
    first = ob.k.solve_unilateral(ob.model, rhs, active_set=mode)
    again = solve_unilateral(ob.k, ob.model, rhs, active_set=mode, max_iter=1)
    assert again.values(ob.ch.nodes, "u_x") == pytest.approx(first.values(ob.ch.nodes, "u_x"), abs=1e-13)
    # Without the cache the solve starts from every relation active again.
    with pytest.raises(RuntimeError, match=still_changing(1, 4)):
        solve_unilateral(ob.k, ob.model, rhs, active_set=mode, max_iter=1, cache=False)


def test_each_mode_keeps_its_own_last_status():
    # A converged solve stores its status for the next solve of its own
    # mode only: after the Schur mode, refactorizing starts again from
    # every relation active (and needs more than one iteration); after
    # refactorizing, it starts from its own converged status.
    ob = Obstacles()
    rhs = ob.rhs([0, 1, 1, 1, 1], [0.5, 5.0, 5.0, 7.0])
    solve_unilateral(ob.k, ob.model, rhs, active_set="schur")
    solve_unilateral(ob.k, ob.model, rhs, active_set="schur", max_iter=1)
    with pytest.raises(RuntimeError, match=still_changing(1, 4)):
        solve_unilateral(ob.k, ob.model, rhs, active_set="refactorize", max_iter=1)
    solve_unilateral(ob.k, ob.model, rhs, active_set="refactorize")
    solve_unilateral(ob.k, ob.model, rhs, active_set="refactorize", max_iter=1)


@pytest.mark.parametrize("mode", MODES)
def test_a_pulling_relation_is_released_after_two_iterations(mode):
    # u_1 >= 0 with the end pulled outwards: the first iteration (active)
    # gives a positive multiplier, the second (released) a positive
    # residual, and the multiplier comes back exactly 0.
    ob = Obstacles(n=1, sense=">=")
    rhs = ob.rhs([0, 1.0], [0.0])
    # Released in the first iteration: a status still on its way, not a
    # cycle.
    with pytest.raises(RuntimeError, match=still_changing(1, 1).replace(r"([1-9]\d*)", "1")):
        solve_unilateral(ob.k, ob.model, rhs, active_set=mode, max_iter=1, cache=False)
    x = solve_unilateral(ob.k, ob.model, rhs, active_set=mode, max_iter=2)
    assert x.values(ob.lams, "lambda_mpc") == [0.0]
    np.testing.assert_allclose(x.values(ob.ch.nodes, "u_x"), [0.0, 1.0], atol=1e-12)


@pytest.mark.parametrize("mode", MODES)
def test_iteration_bound(mode):
    ob = Obstacles()
    rhs = ob.rhs([0, 1, 1, 1, 1], [0.5, 5.0, 5.0, 7.0])
    with pytest.raises(RuntimeError, match=NO_ITERATION):
        solve_unilateral(ob.k, ob.model, rhs, active_set=mode, max_iter=0)
    # A reaction written with the wrong sign makes the status flip for
    # ever between active (iterations 1, 3, ...) and released (2, 4, ...):
    # at the bound the message says it cycles and which status came back.
    cyc = Obstacles(n=1, reaction_sign=-1.0)
    for bound, back in ((7, 2), (8, 1)):
        with pytest.raises(RuntimeError, match=cycling(bound, back)):
            solve_unilateral(cyc.k, cyc.model, cyc.rhs([0, 1.0], [0.0]), active_set=mode, max_iter=bound,
                             cache=False)
    # A loop stopped on its way names how many relations still changed;
    # the same solve with room enough converges.
    with pytest.raises(RuntimeError, match=still_changing(1, 4)):
        solve_unilateral(ob.k, ob.model, rhs, active_set=mode, max_iter=1, cache=False)
    solve_unilateral(ob.k, ob.model, rhs, active_set=mode, cache=False)


@pytest.mark.parametrize("mode", MODES)
def test_ctrl_c_between_iterations_raises_keyboard_interrupt(mode):
    cyc = Obstacles(n=1, reaction_sign=-1.0)
    rhs = cyc.rhs([0, 1.0], [0.0])

    def interrupt(signum, frame):
        # Once: a timer still firing after the call has raised would raise
        # again in whatever Python code runs next (pytest's own, on a
        # loaded machine).
        signal.setitimer(signal.ITIMER_REAL, 0, 0)
        raise KeyboardInterrupt

    # The loop never converges and its bound is out of reach: only the
    # interrupt ends it.
    previous = signal.signal(signal.SIGALRM, interrupt)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.2)
        with pytest.raises(KeyboardInterrupt, match="^computation interrupted$"):
            solve_unilateral(cyc.k, cyc.model, rhs, active_set=mode, max_iter=2**62)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0, 0)
        signal.signal(signal.SIGALRM, previous)
    # The matrix is still usable afterwards.
    ob = Obstacles()
    x = solve_unilateral(ob.k, ob.model, ob.rhs([0, 0, 0, 0, 2], [10.0, 10.0, 10.0, 3.0]), active_set=mode)
    assert x.values(ob.ch.nodes, "u_x")[4] == pytest.approx(3.0, abs=1e-12)


def test_schur_falls_back_on_a_singular_base():
    # A floating chain held only by a one-sided support at node 0: with
    # every relation released the system is singular, so the Schur mode
    # must hand over to refactorizing, and both reach the oracle's state.
    ob = Obstacles(n=3, sense=">=", fixed=False)
    loads, gaps = [0, 0, 0, -1.0], [0.0, -10.0, -10.0, -10.0]
    u_ref, lam_ref, active = ob.oracle(loads, gaps)
    assert active == (1, 0, 0, 0)
    for mode in MODES + MODES:  # the second round reuses the cached state
        x = solve_unilateral(ob.k, ob.model, ob.rhs(loads, gaps), active_set=mode)
        np.testing.assert_allclose(x.values(ob.ch.nodes, "u_x"), u_ref, atol=1e-10)
        np.testing.assert_allclose(x.values(ob.lams, "lambda_mpc"), lam_ref, atol=1e-10)


def test_function_and_method_and_options():
    ob = Obstacles()
    rhs = ob.rhs([0, 1, 1, 1, 1], [0.5, 5.0, 5.0, 7.0])
    a = solve_unilateral(ob.k, ob.model, rhs, cache=False)
    b = ob.k.solve_unilateral(ob.model, rhs, method=" LU ", active_set=None, cache=False, verbosity="Brief")
    c = solve_unilateral(ob.k, ob.model, rhs, "cholesky", "Refactorize", False, 100, 1e-10, "silent")
    assert a.values(ob.ch.nodes, "u_x") == b.values(ob.ch.nodes, "u_x")
    np.testing.assert_allclose(a.values(ob.ch.nodes, "u_x"), c.values(ob.ch.nodes, "u_x"), atol=1e-13)
    for bad in ["SCHUR", " schur", "refactorise", ""]:
        with pytest.raises(ValueError, match="^" + re.escape(
                f"unknown active-set method '{bad}' (expected 'schur' or 'refactorize')") + "$"):
            solve_unilateral(ob.k, ob.model, rhs, active_set=bad)
    with pytest.raises(ValueError, match=re.escape("unknown solver method 'qr' (expected lu|cholesky)")):
        solve_unilateral(ob.k, ob.model, rhs, method="qr")
    with pytest.raises(OverflowError, match="^" + re.escape("solve_unilateral: max_iter must be an integer ≥ 0, got -1")):
        solve_unilateral(ob.k, ob.model, rhs, max_iter=-1)
    for kw in [dict(method=None), dict(verbosity=None), dict(tol="small"), dict(cache=1)]:
        with pytest.raises(TypeError):
            solve_unilateral(ob.k, ob.model, rhs, **kw)


def test_the_loop_prints_nothing_and_equalities_alone_are_a_direct_solve(capfd):
    ob = Obstacles()
    rhs = ob.rhs([0, 1, 1, 1, 1], [0.5, 5.0, 5.0, 7.0])
    solve_unilateral(ob.k, ob.model, rhs, verbosity="detailed")
    assert capfd.readouterr().out == ""
    # Only the imposed value (an equality): the direct solve, which reports.
    ch = Chain(2)
    imposed, mult, lam = fixed_end(ch)
    model = ch.model | dirichlet(ch.model, "u_x", imposed, mult)
    k = couple(ch.stiffness(), [[(ch.nodes[0], "u_x", "f_x", 1.0)]], [lam], "imposed_u_x", "lambda_u_x")
    x = solve_unilateral(k, model, ch.load({2: 1.0}), verbosity="brief")
    assert capfd.readouterr().out == "solve_unilateral: 4 DOF, 9 nnz, lu\n"
    assert x.values(ch.nodes, "u_x") == pytest.approx([0.0, 1.0, 2.0], abs=1e-12)
    assert x.values(ch.nodes, "u_x") == solve(k, ch.load({2: 1.0})).values(ch.nodes, "u_x")
    # The method reaches the direct solve: this hand-built matrix declares
    # no symmetry, so Cholesky is refused as `solve` refuses it.
    with pytest.raises(RuntimeError, match="^solve_unilateral: Cholesky needs a symmetric matrix"):
        solve_unilateral(k, model, ch.load({2: 1.0}), method="cholesky")


def test_refusals_of_the_model_and_the_matrix():
    ob = Obstacles(n=2)
    rhs = ob.rhs([0, 1, 1], [5.0, 5.0])
    # A matrix without the relations' rows: assembled from another model.
    bare = ob.ch.stiffness()
    bare.finalize()
    with pytest.raises(RuntimeError, match="^" + re.escape(
            f"solve_unilateral: the model's relation at multiplier node {ob.lams[0].id} ('mpc_rhs') is not a row of "
            "the matrix — pass the matrix assembled from this model") + "$"):
        solve_unilateral(bare, ob.model, rhs)
    # Blocks appended after finalize drop the storage.
    extra = Matrix.block(poi1_from_nodes(ob.ch.nodes[:1]), poi1_from_nodes(ob.ch.nodes[:1]), ["f_x"], ["u_x"])
    extra[0].add_entry(ob.ch.nodes[0], "f_x", ob.ch.nodes[0], "u_x", 0.0)
    ob.k.add_subs(extra)
    with pytest.raises(RuntimeError, match="^Matrix has not been finalized; call finalize\\(\\) before solving or reading it$"):
        solve_unilateral(ob.k, ob.model, rhs)
    ob.k.finalize()
    assert solve_unilateral(ob.k, ob.model, rhs).values(ob.ch.nodes, "u_x")[2] == pytest.approx(3.0, abs=1e-12)


@pytest.mark.parametrize("mode", MODES)
def test_a_relation_given_twice_is_solved_in_both_modes(mode):
    # The same one-sided relation twice: once both are active their rows
    # coincide and the status system is singular. That start used to fail
    # the solve; the loop now starts from a status without the repeat, and
    # the obstacle's reaction is the sum of the two multipliers.
    ch = Chain(2)
    imposed, fix_mult, fix_lam = fixed_end(ch)
    end = poi1_from_nodes(ch.nodes[2:])
    mults = [end.barycenter(), end.barycenter()]
    stops = [mpc(ch.model, [(end, "u_x", 1.0)], m, sense="<=") for m in mults]
    model = ch.model | dirichlet(ch.model, "u_x", imposed, fix_mult) | stops[0] | stops[1]
    k = couple(ch.stiffness(), [[(ch.nodes[0], "u_x", "f_x", 1.0)]], [fix_lam], "imposed_u_x", "lambda_u_x")
    for m in mults:
        couple(k, [[(ch.nodes[2], "u_x", "f_x", 1.0)]], [m.node(0, 0, 0)], "mpc_rhs", "lambda_mpc")
    rhs = ch.load({2: 5.0}) | stops[0].constraint_rhs_by_index([(0, 0.5)]) | stops[1].constraint_rhs_by_index(
        [(0, 0.5)])
    x = solve_unilateral(k, model, rhs, active_set=mode, cache=False)
    assert x.values(ch.nodes, "u_x") == pytest.approx([0.0, 0.25, 0.5], abs=1e-12)
    lams = [x.values([m.node(0, 0, 0)], "lambda_mpc")[0] for m in mults]
    # Two unit springs in series carry 0.25; the stops take the rest of 5.
    assert sum(lams) == pytest.approx(4.75, abs=1e-12)
    assert all(v >= -1e-10 for v in lams)


@pytest.mark.parametrize("mode", MODES)
def test_a_structure_unsupported_once_its_relation_releases_is_refused_in_both_modes(mode):
    # A chain held only by the one-sided support u_0 >= 0 and pulled away
    # from it: the support releases and nothing holds the chain, which used
    # to come back as a solution of round-off size 1e16.
    ch = Chain(2)
    stop_at = poi1_from_nodes(ch.nodes[:1])
    mult = stop_at.barycenter()
    stop = mpc(ch.model, [(stop_at, "u_x", 1.0)], mult, sense=">=")
    k = couple(ch.stiffness(), [[(ch.nodes[0], "u_x", "f_x", 1.0)]], [mult.node(0, 0, 0)], "mpc_rhs", "lambda_mpc")
    rhs = ch.load({2: 1.0}) | stop.constraint_rhs_by_index([(0, 0.0)])
    # The chain's stiffness is exact (no round-off), so the LU meets a zero
    # pivot, at an unknown of the free motion.
    with pytest.raises(RuntimeError, match="^" + re.escape(
            "solve_unilateral: LU failed (matrix is singular — its factorisation met a zero pivot at ") +
            r"\(node \d, 'u_x'\)" + re.escape(
            ": the structure may not be supported (check that its supports and constraints hold every rigid-body "
            "motion), or its equations repeat one another)") + "$"):
        solve_unilateral(k, ch.model | stop, rhs, active_set=mode, cache=False)


def test_an_ill_conditioned_base_is_not_used():
    # A chain held only by the one-sided support u_0 >= 0 and a ground
    # spring of 1e-12 at its far end: with the support released the system
    # is nearly singular (condition ~1e12). The base passes its check (the
    # vector of ones is nearly its null vector), but a correction from its
    # factors would lose about four digits: the Schur mode notices it by
    # the residual. Its status solves are refined against the status's own
    # system, as the refactorizing mode refines its solves, so both modes
    # agree to round-off.
    ch = Chain(2)
    k = ch.stiffness()
    k[0].add_entry(ch.nodes[2], "f_x", ch.nodes[2], "u_x", 1e-12)
    stop_at = poi1_from_nodes(ch.nodes[:1])
    mult = stop_at.barycenter()
    stop = mpc(ch.model, [(stop_at, "u_x", 1.0)], mult, sense=">=")
    couple(k, [[(ch.nodes[0], "u_x", "f_x", 1.0)]], [mult.node(0, 0, 0)], "mpc_rhs", "lambda_mpc")
    model = ch.model | stop
    rhs = ch.load({2: -1.0}) | stop.constraint_rhs_by_index([(0, 0.0)])
    x = solve_unilateral(k, model, rhs, active_set="schur", cache=False)
    y = solve_unilateral(k, model, rhs, active_set="refactorize", cache=False)
    np.testing.assert_allclose(x.values(ch.nodes, "u_x"), y.values(ch.nodes, "u_x"), rtol=1e-13, atol=0)
    assert x.values(ch.nodes, "u_x") == pytest.approx([0.0, -1.0, -2.0], abs=1e-10)
    assert x.values([mult.node(0, 0, 0)], "lambda_mpc")[0] < 0.0


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("force, expected", [(0.1, 0.3), (1.0, 1.0), (-1.0, -0.5)])
def test_a_box_on_one_unknown_is_solved_from_any_start(mode, force, expected):
    # u_3 >= -0.5 and u_3 <= 1 on the free end of a chain of three unit
    # bars: with both relations active the system is singular (one row,
    # two values), which used to fail the solve before its first status
    # change, whatever the answer.
    ch = Chain(3)
    imposed, fix_mult, _ = fixed_end(ch)
    fix = dirichlet(ch.model, "u_x", imposed, fix_mult)
    end = poi1_from_nodes(ch.nodes[3:])
    low = mpc(ch.model, [(end, "u_x", 1.0)], end.barycenter(), sense=">=")
    high = mpc(ch.model, [(end, "u_x", 1.0)], end.barycenter(), sense="<=")
    model = ch.model | fix | low | high
    k = stiffness(model, model.material_field([("E", 1.0), ("A", 1.0)]))
    rhs = ch.load({3: force}) | low.constraint_rhs_by_index([(0, -0.5)]) | high.constraint_rhs_by_index([(0, 1.0)])
    x = solve_unilateral(k, model, rhs, active_set=mode)
    assert x.values(ch.nodes[3:], "u_x")[0] == pytest.approx(expected, abs=1e-12)
    # Warm started from the kept status, the same answer.
    assert solve_unilateral(k, model, rhs, active_set=mode).values(ch.nodes[3:], "u_x")[0] == pytest.approx(
        expected, abs=1e-12)


def kkt_oracle(n, relations, f):
    """u of the chain of n unit springs (nodes 0..n) under nodal forces f and
    `relations` [(terms [(node, a)], sense, g)], by trying every set of
    active inequalities: the set whose KKT system has a solution with u
    determined, feasible, with multipliers of the right sign."""
    k = np.zeros((n + 1, n + 1))
    for i in range(n):
        k[i:i + 2, i:i + 2] += [[1.0, -1.0], [-1.0, 1.0]]
    rows = []
    for terms, sense, g in relations:
        a = np.zeros(n + 1)
        for node, coefficient in terms:
            a[node] += coefficient
        rows.append((a, sense, g))
    eqs = [j for j, r in enumerate(rows) if r[1] == "="]
    ineqs = [j for j, r in enumerate(rows) if r[1] != "="]
    found = []
    for size in range(len(ineqs) + 1):
        for chosen in itertools.combinations(ineqs, size):
            act = eqs + list(chosen)
            m = np.zeros((n + 1 + len(act),) * 2)
            rhs = np.concatenate([f, [rows[j][2] for j in act]])
            m[:n + 1, :n + 1] = k
            for q, j in enumerate(act):
                a, sense = rows[j][:2]
                m[:n + 1, n + 1 + q] = a if sense == "<=" else -a
                m[n + 1 + q, :n + 1] = a
            z = np.linalg.lstsq(m, rhs, rcond=None)[0]
            _, sv, vt = np.linalg.svd(m)
            null = vt[sv < 1e-10 * sv.max()]
            if np.abs(m @ z - rhs).max() > 1e-9 or (len(null) and np.abs(null[:, :n + 1]).max() > 1e-8):
                continue
            u, mu = z[:n + 1], z[n + 1:]
            signs = all(mu[q] >= -1e-9 for q, j in enumerate(act) if rows[j][1] != "=")
            slack = all((1 if rows[j][1] == ">=" else -1) * (rows[j][0] @ u - rows[j][2]) >= -1e-9
                        for j in ineqs if j not in chosen)
            if signs and slack:
                found.append(u)
    assert found and all(np.allclose(u, found[0], atol=1e-7) for u in found), "not a well-posed case"
    return found[0]


# Chains whose status loop met a singular system: every relation active
# is singular (more relations than the unknowns they read, or a dependence
# through the held node 0), releasing every wrong multiplier leaves a free
# chain, activating every violated relation makes the active ones
# dependent. (n, node 0 held, relations, forces.)
HARD_CHAINS = [
    (3, True, [([(2, 1.0)], "<=", 0.964), ([(3, 1.0)], ">=", 0.959), ([(2, -1.0), (1, 2.0)], "<=", -0.048),
               ([(3, 2.0), (0, 2.0)], ">=", 0.535)], [0.14, -0.81, -0.22, -0.85]),
    (2, False, [([(1, -1.0)], ">=", -0.765), ([(1, 2.0), (0, 1.0)], ">=", 0.102), ([(0, 1.0)], ">=", 0.547)],
     [0.64, -0.2, -0.41]),
    (4, False, [([(4, 2.0)], "<=", 0.648), ([(0, -1.0)], ">=", 0.842), ([(1, 2.0), (4, 2.0)], ">=", 0.825),
                ([(4, 1.0), (0, -1.0)], "<=", -0.899)], [-0.46, -0.26, 0.69, -1.0, 0.78]),
    (5, False, [([(1, 2.0)], "<=", 0.554), ([(0, 2.0), (1, 1.0)], "<=", -0.348), ([(0, 2.0)], ">=", -0.47),
                ([(0, 2.0), (1, 1.0)], "<=", 0.5)], [0.99, -0.98, 0.83, 0.79, 0.96, 0.0]),
    (5, True, [([(3, 2.0)], "<=", -0.707), ([(5, 1.0)], "<=", 0.913), ([(5, 1.0)], "<=", -0.634),
               ([(5, -1.0)], "<=", 0.895)], [0.3, -0.26, 0.17, -0.68, 0.99, 0.44]),
]


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("case", range(len(HARD_CHAINS)))
def test_statuses_with_singular_systems_are_passed_over(mode, case):
    n, held, relations, forces = HARD_CHAINS[case]
    ch = Chain(n)
    model, rhs = ch.model, ch.load(dict(enumerate(forces)))
    every = list(relations)
    if held:
        imposed, mult, _ = fixed_end(ch)
        fix = dirichlet(ch.model, "u_x", imposed, mult)
        model, rhs = model | fix, rhs | fix.constraint_rhs([(ch.nodes[0], 0.0)])
        every.append(([(0, 1.0)], "=", 0.0))
    for terms, sense, g in relations:
        meshes = [(poi1_from_nodes([ch.nodes[i]]), "u_x", a) for i, a in terms]
        rel = mpc(ch.model, meshes, poi1_from_nodes([ch.nodes[terms[0][0]]]).barycenter(), sense=sense)
        model, rhs = model | rel, rhs | rel.constraint_rhs_by_index([(0, g)])
    k = stiffness(model, model.material_field([("E", 1.0), ("A", 1.0)]))
    x = solve_unilateral(k, model, rhs, active_set=mode, cache=False)
    np.testing.assert_allclose(x.values(ch.nodes, "u_x"), kkt_oracle(n, every, np.array(forces)), atol=1e-9)


def bar_of_eight():
    """A truss of 7 unit bars (E·A = 100) on nodes x = 0..7."""
    from _rororide import Coords, FiniteElementSpace, Mesh, truss
    c = Coords(1)
    n = [c.add_node([float(i)]) for i in range(8)]
    m = Mesh(c, "SEG2")
    for a, b in zip(n, n[1:]):
        m[0].add_cell([a, b])
    return n, truss(FiniteElementSpace(m))


def support(body, node, sense="="):
    p = poi1_from_nodes([node])
    return dirichlet(body, "u_x", p, p.barycenter(), sense=sense)


def multiplier(x, d):
    return x.value(d.multiplier_mesh().node(0, 0, 0), "lambda_u_x")


# (first value at node 0, second value, one-sided relation at node 4: value)
# The one-sided relation u_4 >= g is never active with g = -1.
DUPLICATE_SUPPORTS = [(0.0, 0.0, -1.0), (0.02, 0.02, -1.0), (0.02, 0.02 * (1 + 1e-14), -1.0)]


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("first,second,gap", DUPLICATE_SUPPORTS)
def test_a_support_imposed_twice_beside_a_one_sided_relation(mode, first, second, gap):
    # Two symmetry planes that meet hold node 0 twice; a one-sided relation
    # elsewhere used to make the solve "singular". Pulled by 1 at node 7,
    # u_i = u_0 + i/100; the first support carries the reaction and the
    # second reads 0, as the direct solvers give it. The row of node 0
    # reads 100·(u_0 − u_1) + λ = 0: λ = 1.
    from _rororide import NodeField
    n, body = bar_of_eight()
    d1, d2, g = support(body, n[0]), support(body, n[0]), support(body, n[4], ">=")
    load = NodeField(poi1_from_nodes([n[7]]), ["f_x"])
    load[0].set_value(n[7], "f_x", 1.0)
    model = body | d1 | d2 | g
    rhs = (load | d1.constraint_rhs([(n[0], first)]) | d2.constraint_rhs([(n[0], second)])
           | g.constraint_rhs([(n[4], gap)]))
    k = stiffness(model, model.material_field([("E", 100.0), ("A", 1.0)]))
    x = solve_unilateral(k, model, rhs, active_set=mode, cache=False)
    np.testing.assert_allclose(x.values(n, "u_x"), [first + i / 100 for i in range(8)], rtol=0, atol=1e-13)
    assert multiplier(x, d1) == pytest.approx(1.0, abs=1e-12)
    assert multiplier(x, d2) == 0.0 and multiplier(x, g) == 0.0
    reference = solve(stiffness(body | d1 | d2, (body | d1 | d2).material_field([("E", 100.0), ("A", 1.0)])),
                      load | d1.constraint_rhs([(n[0], first)]) | d2.constraint_rhs([(n[0], second)]), cache=False)
    np.testing.assert_allclose(x.values(n, "u_x"), reference.values(n, "u_x"), rtol=0, atol=1e-13)


@pytest.mark.parametrize("mode", MODES)
def test_supports_imposed_twice_with_different_values_are_refused(mode):
    from _rororide import NodeField
    n, body = bar_of_eight()
    d1, d2, g = support(body, n[0]), support(body, n[0]), support(body, n[4], ">=")
    model = body | d1 | d2 | g
    rhs = (NodeField(poi1_from_nodes([n[7]]), ["f_x"]) | d1.constraint_rhs([(n[0], 0.0)])
           | d2.constraint_rhs([(n[0], 0.25)]) | g.constraint_rhs([(n[4], -1.0)]))
    k = stiffness(model, model.material_field([("E", 100.0), ("A", 1.0)]))
    m1, m2 = d1.multiplier_mesh().node(0, 0, 0), d2.multiplier_mesh().node(0, 0, 0)
    with pytest.raises(RuntimeError, match="^" + re.escape(
            f"solve_unilateral: (node {n[0].id}, 'u_x') is imposed by two constraints with different values, 0 and "
            f"0.25 (multiplier nodes {m1.id} and {m2.id}) — give them the same value or drop one")
            + "$"):
        solve_unilateral(k, model, rhs, active_set=mode, cache=False)


# (load at node 7, bound of both one-sided supports u_7 >= g at node 7)
TWIN_BOUNDS = [(-1.0, 0.01), (-3.0, -0.02), (1.0, 0.01)]


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("force,bound", TWIN_BOUNDS)
def test_two_identical_one_sided_supports_the_first_carries_the_reaction(mode, force, bound):
    # Node 0 fixed, u_7 >= g twice. Active (the free end would go below g):
    # u_i = g·i/7, the bar pulls node 7 back with 100·g/7, so the row of
    # node 7 reads 100·g/7 + λ = f: λ = f − 100·g/7 on the first support,
    # 0 on the second, in both modes. Inactive: u_i = f·i/100, both 0.
    from _rororide import NodeField
    n, body = bar_of_eight()
    fix, s1, s2 = support(body, n[0]), support(body, n[7], ">="), support(body, n[7], ">=")
    model = body | fix | s1 | s2
    load = NodeField(poi1_from_nodes([n[7]]), ["f_x"])
    load[0].set_value(n[7], "f_x", force)
    rhs = (load | fix.constraint_rhs([(n[0], 0.0)]) | s1.constraint_rhs([(n[7], bound)])
           | s2.constraint_rhs([(n[7], bound)]))
    k = stiffness(model, model.material_field([("E", 100.0), ("A", 1.0)]))
    x = solve_unilateral(k, model, rhs, active_set=mode, cache=False)
    active = force / 100 * 7 < bound
    u = [bound * i / 7 if active else force * i / 100 for i in range(8)]
    np.testing.assert_allclose(x.values(n, "u_x"), u, rtol=0, atol=1e-13)
    assert multiplier(x, s1) == pytest.approx(force - 100 * bound / 7 if active else 0.0, abs=1e-12)
    assert multiplier(x, s2) == 0.0


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("bound,refused", [(-1.0, False), (0.0, False), (1.0, True)])
def test_a_one_sided_relation_on_a_held_unknown(mode, bound, refused):
    # u_0 = 0 and u_0 >= g on the same unknown: with g <= 0 the equality
    # carries the reaction and the one-sided multiplier reads 0; with
    # g > 0 nothing satisfies both, and the solve says so. Pushed by 1 at
    # node 7: u_i = −i/100, and the row of node 0 reads
    # 100·(u_0 − u_1) + λ = 0: λ = −1.
    from _rororide import NodeField
    n, body = bar_of_eight()
    fix, low = support(body, n[0]), support(body, n[0], ">=")
    model = body | fix | low
    load = NodeField(poi1_from_nodes([n[7]]), ["f_x"])
    load[0].set_value(n[7], "f_x", -1.0)
    rhs = load | fix.constraint_rhs([(n[0], 0.0)]) | low.constraint_rhs([(n[0], bound)])
    k = stiffness(model, model.material_field([("E", 100.0), ("A", 1.0)]))
    if refused:
        m1, m2 = fix.multiplier_mesh().node(0, 0, 0), low.multiplier_mesh().node(0, 0, 0)
        with pytest.raises(RuntimeError, match="^" + re.escape(
                f"solve_unilateral: (node {n[0].id}, 'u_x') is imposed the value 0 by an equality and bounded >= 1 "
                f"by a one-sided relation (multiplier nodes {m1.id} and {m2.id}) — the two cannot "
                "both hold") + "$"):
            solve_unilateral(k, model, rhs, active_set=mode, cache=False)
        return
    x = solve_unilateral(k, model, rhs, active_set=mode, cache=False)
    np.testing.assert_allclose(x.values(n, "u_x"), [-i / 100 for i in range(8)], rtol=0, atol=1e-13)
    assert multiplier(x, fix) == pytest.approx(-1.0, abs=1e-12) and multiplier(x, low) == 0.0


def shifted_obstacles(shift):
    """Obstacles (four unit springs, node 0 held, u_i <= g_i at every free
    node) whose physics is K − shift·I on the free nodes, as K − ω²M with a
    unit lumped mass."""
    ob = Obstacles(n=4, sense="<=")
    mass = Matrix.block(ob.ch.points, ob.ch.points, ["f_x"], ["u_x"], symmetry="full")
    for node in ob.ch.nodes[1:]:
        mass[0].add_entry(node, "f_x", node, "u_x", -shift)
    ob.k.add_subs(mass)
    ob.k.finalize()
    return ob


def kkt_points(k, f, gaps):
    """Every (u, λ) of the dense system k·u + λ = f with u_i <= g_i that
    satisfies the relations' conditions: each relation holds, an active
    one's multiplier does not pull (λ_i >= 0), an inactive one's is 0."""
    m = len(f)
    out = []
    for active in itertools.product([0, 1], repeat=m):
        act = [i for i in range(m) if active[i]]
        big = np.zeros((m + len(act), m + len(act)))
        big[:m, :m] = k
        for j, i in enumerate(act):
            big[m + j, i] = big[i, m + j] = 1.0
        sol = np.linalg.solve(big, np.concatenate([f, [gaps[i] for i in act]]))
        u, lam = sol[:m], np.zeros(m)
        lam[act] = sol[m:]
        scale = 1e-9 * max(1.0, np.abs(sol).max())
        if all(lam[i] >= -scale if active[i] else u[i] - gaps[i] <= scale for i in range(m)):
            out.append((u, lam))
    return out


# The free block of the chain's stiffness (nodes 1..4) and its eigenvalues.
FREE_K = (2.0 * np.eye(4) - np.eye(4, k=1) - np.eye(4, k=-1))
FREE_K[3, 3] = 1.0
EIGEN = np.linalg.eigvalsh(FREE_K)


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("where", ["below the first eigenvalue", "between the first and second eigenvalues"])
def test_a_shifted_physics_answers_one_point_of_the_relations_conditions(mode, where):
    """Below the first eigenvalue the physics is positive definite, and the
    answer is the one point satisfying the relations' conditions (numpy
    over every active set). Past it several points satisfy them (the
    assumption the docstring states): the answer is one of them."""
    shift = 0.5 * EIGEN[0] if where.startswith("below") else 0.5 * (EIGEN[0] + EIGEN[1])
    loads, gaps = [0, 1, 1, 1, 1], [1e6, 1e6, 1e6, 0.5]
    ob = shifted_obstacles(shift)
    points = kkt_points(FREE_K - shift * np.eye(4), np.array(loads[1:], float), gaps)
    x = solve_unilateral(ob.k, ob.model, ob.rhs(loads, gaps), active_set=mode, cache=False)
    u = np.array(x.values(ob.ch.nodes[1:], "u_x"))
    lam = np.array(x.values(ob.lams, "lambda_mpc"))
    assert x.values([ob.ch.nodes[0]], "u_x") == [0.0]
    if where.startswith("below"):
        assert len(points) == 1
        np.testing.assert_allclose(u, points[0][0], rtol=1e-12, atol=1e-12)
        np.testing.assert_allclose(lam, points[0][1], rtol=1e-12, atol=1e-12)
        assert lam[3] > 0.0  # the near obstacle binds, so every term is at work
    else:
        assert len(points) > 1
        assert any(np.allclose(u, p, rtol=1e-10, atol=1e-9) and np.allclose(lam, q, rtol=1e-10, atol=1e-10)
                   for p, q in points)
