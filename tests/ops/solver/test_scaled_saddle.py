"""A symmetric saddle point written in other units is the same system:
D·A·D, with every unknown and every relation's multiplier scaled by a
factor of its own (D = diag(10^U(−k, k))), is answered by every solver
(`solve`, `solve_eliminate` by LU and by Cholesky, `solve_unilateral` in
both active-set modes) as A is, to the accuracy of a SciPy reference of A
refined in long double, and an A that is truly ill-conditioned is refused
by all of them in any units. Values symmetric only within the symmetry
test are solved as accurately as by the LU of the matrix as stored on
every path.

Faults pinned (a grid Laplacian + 0.01·I, κ ≈ 80, held by three-term
relations): the scaled saddle was refused as ill-conditioned from k = 12
("condition number about 1.2e+18", 3.5e+30 at k = 20) by every path but
the elimination's LU, which answered it 1e3 wrong, as the elimination
answered k = 8 200 wrong: the reduction of the relations dropped a
coefficient 1e-12 times the relation's largest as round-off; from k = 2
the supernodal LDLᵀ refused a pivot and the one-thread LU ran. A truly
ill-conditioned saddle (κ ≈ 6e15) was answered 140 % wrong at k = 8. On a
saddle of κ ≈ 1e11 with asymmetry 5e-13, the elimination's Cholesky had
forward errors of 8.5e-10, the pivoting LU and the active set 2e-10 to
5e-10, where the LU of the stored matrix refined to convergence has 1e-11."""
import functools
import re

import numpy as np
import pytest
import scipy.sparse as sp
import scipy.sparse.linalg as spla

import _rororide as r
from test_solve_guarantees import grid_laplacian
from test_symmetric_saddle import long_double_residual

# A relation per held unknown h: T_h + 0.5·T_(h+1) − 0.25·T_(h+3) = g
# (holds the Laplacian + shift·I); for the free-edged Laplacian,
# T_h − 0.5·T_(h+1) − 0.5·T_(h+2) = 0, which leaves a uniform T free, so
# that the condition number is about 8/shift.
HELD = {False: ((0, 1, 3), (1.0, 0.5, -0.25)), True: ((0, 1, 2), (1.0, -0.5, -0.5))}


class Saddle:
    """The grid's Laplacian (m × m) scaled to D·(L + shift·I)·D, every
    `every`-th unknown held by a relation whose coefficients are scaled
    by its multiplier's factor and the unknowns' (D·A·D of the saddle
    point), as a hand-built physics block beside the constraint blocks a
    model of those relations assembles; with `one_sided`, one more
    relation T ≤ 1e100 at the last node that the load never reaches.
    `asymmetry`: the physics block's entries above the diagonal multiplied
    by 1 ± asymmetry (values symmetric within the symmetry test).
    `reference`: the solution of A (unscaled, as stored) by SciPy's LU
    refined in long double, in the units of D·A·D."""

    def __init__(self, m, k, every, free_edges=False, shift=0.01, asymmetry=0.0, one_sided=False, seed=3):
        n0, rows, cols, vals = grid_laplacian(m, shift)
        if free_edges:
            off = rows != cols
            vals = np.where(off, vals, np.bincount(rows[off], minlength=n0)[rows] + shift)
        if asymmetry:
            upper = rows < cols
            vals[upper] *= 1 + asymmetry * np.random.default_rng(5).choice([-1, 1], upper.sum())
        offsets, coefficients = HELD[free_edges]
        held = np.arange(0, n0 - 4, every)
        d = 10.0 ** np.random.default_rng(seed).uniform(-k, k, n0 + held.size)
        du, dl = d[:n0], d[n0:]
        c = r.Coords(2)
        self.nodes = [c.add_node([float(q % m), float(q // m)]) for q in range(n0)]
        chain = r.Mesh(c, "SEG2")
        for q in range(n0 - 1):
            chain[0].add_cell([self.nodes[q], self.nodes[q + 1]])
        body = r.heat_conduction(r.FiniteElementSpace(chain))
        g = np.random.default_rng(2).normal(size=held.size)
        b = np.random.default_rng(1).normal(size=n0)
        pts = r.poi1_from_nodes(self.nodes)
        self.load = r.NodeField(pts, ["q"])
        for node, v in zip(self.nodes, (du * b).tolist()):
            self.load[0].set_value(node, "q", v)
        # Sub-models added in place: `|` copies the model at every step.
        self.model = body | r.Model()
        for t, h in enumerate(held):
            terms = [(r.poi1_from_nodes([self.nodes[h + o]]), "T", float(dl[t] * a * du[h + o]))
                     for o, a in zip(offsets, coefficients)]
            relation = r.mpc(body, terms, r.poi1_from_nodes([self.nodes[h]]).barycenter())
            self.model.add_subs(relation)
            self.load.add_subs(relation.constraint_rhs([(self.nodes[h], float(dl[t] * g[t]))]))
        if one_sided:
            last = r.poi1_from_nodes([self.nodes[-1]])
            stop = r.mpc(body, [(last, "T", 1.0)], last.barycenter(), sense="<=")
            self.model.add_subs(stop)
            self.load.add_subs(stop.constraint_rhs([(self.nodes[-1], 1e100)]))
        relations = r.stiffness(self.model, r.material_field(self.model, [("k", 1.0)])).filter("constraint")
        physics = r.Matrix.block(pts, pts, ["q"], ["T"], symmetry="full")
        for p, q, v in zip(rows.tolist(), cols.tolist(), (du[rows] * vals * du[cols]).tolist()):
            physics[0].add_entry(self.nodes[p], "q", self.nodes[q], "T", v)
        self.matrix = physics | relations
        self.matrix.finalize()
        on = (held[:, None] + np.array(offsets)).ravel()
        at = n0 + np.repeat(np.arange(held.size), len(offsets))
        cf = np.tile(coefficients, held.size)
        a0 = sp.csc_matrix((np.concatenate([vals, cf, cf]), (np.concatenate([rows, on, at]),
                                                            np.concatenate([cols, at, on]))), shape=(n0 + held.size,) * 2)
        rhs = np.concatenate([b, g])
        lu = spla.splu(a0)
        x = lu.solve(rhs)
        for _ in range(6):
            x = x + lu.solve(np.asarray(long_double_residual(a0, x, rhs), float))
        self.reference = x[:n0] / du
        self.du = du
        self.size = n0 + held.size + (1 if one_sided else 0)

    def error(self, u):
        """‖x − x_ref‖∞ / ‖x_ref‖∞ in A's units (D·x)."""
        x = np.asarray(u.values(self.nodes, "T")) * self.du
        ref = self.reference * self.du
        return np.abs(x - ref).max() / np.abs(ref).max()


@functools.lru_cache(maxsize=None)
def systems(m, k, every, **kw):
    """The saddle for solve and solve_eliminate, and the same with the
    one-sided relation for solve_unilateral."""
    return Saddle(m, k, every, **kw), Saddle(m, k, every, one_sided=True, **kw)


PATHS = {
    "solve": lambda s, **o: r.solve(s.matrix, s.load, cache=False, **o),
    "solve_eliminate lu": lambda s, **o: r.solve_eliminate(s.matrix, s.model, s.load, cache=False, **o),
    "solve_eliminate cholesky": lambda s, **o: r.solve_eliminate(s.matrix, s.model, s.load, method="cholesky",
                                                                 cache=False, **o),
    "solve_unilateral refactorize": lambda s, **o: r.solve_unilateral(s.matrix, s.model, s.load, cache=False, **o),
    "solve_unilateral schur": lambda s, **o: r.solve_unilateral(s.matrix, s.model, s.load, active_set="schur",
                                                                cache=False, **o),
}


def system(name, pair):
    return pair[1] if name.startswith("solve_unilateral") else pair[0]


def run(name, pair, **options):
    return PATHS[name](system(name, pair), **options)


# Below the supernodal path (the pivoting LU, CHOLMOD) and above 10^4
# unknowns (the supernodal LDLᵀ and Cholesky).
SIZES = {"476 unknowns": (20, 7), "11,246 unknowns": (105, 50)}


@pytest.mark.parametrize("k", [0, 4, 12, 20])
@pytest.mark.parametrize("size", sorted(SIZES))
def test_a_saddle_in_other_units_is_answered_as_the_saddle_itself(capfd, size, k):
    m, every = SIZES[size]
    pair = systems(m, k, every)
    errors = {}
    for name in PATHS:
        capfd.readouterr()
        u = run(name, pair, verbosity="detailed")
        line = capfd.readouterr().out
        errors[name] = system(name, pair).error(u)
        if pair[0].size > 10000 and name == "solve":
            # The scaling no longer sends the saddle to the pivoting LU.
            assert "by the supernodal LDLᵀ" in line, line
    assert max(errors.values()) <= 1e-11, errors


# (shift, answered): the free-edged saddle of condition about 8/shift, at
# 1e-12 (κ ≈ 1e13, answered to about κ·u) and at 3e-15 (κ ≈ 6e15, beyond
# the refusal at 1.13e15).
REFUSAL = re.compile(r"^(solve|solve_eliminate|solve_unilateral): ((LU|Cholesky) failed \(matrix is (ill-conditioned|"
                     r"singular)|the solution could not be refined to round-off accuracy)")


@pytest.mark.parametrize("k", [0, 2, 8, 12, 20])
@pytest.mark.parametrize("shift, answered", [(1e-12, True), (3e-15, False)])
def test_a_truly_ill_conditioned_saddle_is_judged_alike_in_any_units(k, shift, answered):
    pair = systems(20, k, 7, free_edges=True, shift=shift)
    for name in PATHS:
        if answered:
            error = system(name, pair).error(run(name, pair))
            assert error <= 1e-4, (name, error)
            continue
        with pytest.raises(RuntimeError) as e:
            run(name, pair)
        m = REFUSAL.match(str(e.value))
        assert m and m.group(1) == name.split()[0], (name, str(e.value))


@pytest.mark.parametrize("asymmetry", [0.0, 5e-13, 1e-12])
def test_values_symmetric_within_the_test_are_solved_as_stored_by_every_path(asymmetry):
    # κ ≈ 1e11 (free edges, shift 1e-10), 3,600 unknowns and 514 relations:
    # every path refines against the matrix as stored to the accuracy of
    # its LU refined to convergence (1e-11 before the LDLᵀ came).
    pair = systems(60, 0, 7, free_edges=True, shift=1e-10, asymmetry=asymmetry)
    errors = {name: system(name, pair).error(run(name, pair)) for name in PATHS}
    assert max(errors.values()) <= 2e-11, errors
