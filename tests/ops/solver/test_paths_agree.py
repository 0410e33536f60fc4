"""`solve`, `solve_eliminate` and `solve_unilateral` reach the same decision
on the same system and word it alike, and each checks the model it is given
against the matrix. Faults pinned: a truss chain with one bar 10^12.5 times
stiffer was answered by `solve` and refused by `solve_eliminate`, and at
10^14 `solve` blamed the supports while `solve_eliminate` said "nearly so";
`solve_eliminate` given a model without the matrix's one-sided relation
solved it as an equality (T3 = 100 or 0 where the answer is 3), and its
refusals began "elimination:"; a solution beyond the range of doubles was
called singular; a model whose relation read other terms than the matrix's
row on the same multiplier node was solved by both model-reading solvers
without a word."""
import re

import numpy as np
import pytest

import _rororide as r

from test_cholesky_large import cube


def stiff_chain(power, ne=20):
    """Truss chain of `ne` bars (EA = 2e7, length 0.1) held at node 0 in x
    and every node in y, bar 10 stiffer by 10^power, pulled at the tip."""
    c = r.Coords(2)
    ns = [c.add_node([2.0 * i / ne, 0.0]) for i in range(ne + 1)]
    bars, link = r.Mesh(c, "SEG2"), r.Mesh(c, "SEG2")
    for i in range(ne):
        (link if i == ne // 2 else bars)[0].add_cell([ns[i], ns[i + 1]])
    body = r.truss(r.FiniteElementSpace(bars)) | r.truss(r.FiniteElementSpace(link))
    pa, allp = r.poi1_from_nodes([ns[0]]), r.poi1_from_nodes(ns)
    dx = r.dirichlet(body, "u_x", pa, pa.barycenter())
    dy = r.dirichlet(body, "u_y", allp, allp.barycenter())
    model = body | dx | dy
    k = r.stiffness(model, r.material_field_per_sub_model(
        model, [[("E", 2e11), ("A", 1e-4)], [("E", 2e11 * 10 ** power), ("A", 1e-4)], [], []]))
    load = r.NodeField(r.poi1_from_nodes([ns[-1]]), ["f_x", "f_y"])
    load[0].set_value(ns[-1], "f_x", 1e4)
    rhs = load | dx.constraint_rhs([(ns[0], 0.0)]) | dy.constraint_rhs([(n, 0.0) for n in ns])
    return k, model, rhs, ns


PATHS = {
    "solve": lambda k, model, rhs: r.solve(k, rhs, cache=False),
    "solve_eliminate lu": lambda k, model, rhs: r.solve_eliminate(k, model, rhs, cache=False),
    "solve_eliminate cholesky": lambda k, model, rhs: r.solve_eliminate(k, model, rhs, method="cholesky", cache=False),
    "solve_unilateral": lambda k, model, rhs: r.solve_unilateral(k, model, rhs, cache=False),
}


@pytest.mark.parametrize("power", [12.5, 13.0])
def test_a_stiff_bar_is_answered_by_every_path(power):
    k, model, rhs, ns = stiff_chain(power)
    # Closed form: F·Σ L/EA over the 19 soft bars (the stiff one adds 5e-9·10^-power).
    exact = 1e4 * (19 * 0.1 / 2e7 + 0.1 / (2e7 * 10 ** power))
    tips = {name: call(k, model, rhs).value(ns[-1], "u_x") for name, call in PATHS.items()}
    # Errors below a percent, as the refusal promises (the Cholesky of the
    # eliminated system is the least accurate: 3.8e-3 at 10^12.5).
    for name, tip in tips.items():
        assert tip == pytest.approx(exact, rel=1e-2), name


@pytest.mark.parametrize("power", [13.3, 14.0])
def test_a_stiffer_bar_is_refused_by_every_path_in_the_same_words(power):
    k, model, rhs, ns = stiff_chain(power)
    texts = {}
    for name, call in PATHS.items():
        with pytest.raises(RuntimeError) as e:
            call(k, model, rhs)
        texts[name] = str(e.value)
    pattern = re.compile(r"^(solve|solve_eliminate|solve_unilateral): (LU|Cholesky) failed \(matrix is "
                         r"ill-conditioned — its condition number is about (\S+), beyond 1\.13e\+15, where round-off "
                         r"in its entries alone could make it singular: no solution of it can be trusted\. Its "
                         r"solutions are most sensitive at \(node (\d+), 'u_x'\); look for stiffnesses far apart")
    named, estimates = set(), set()
    for name, text in texts.items():
        m = pattern.match(text)
        assert m and m.group(1) == name.split()[0], text
        estimates.add(m.group(3))
        named.add(int(m.group(4)))
    # One of the two ends of the stiff bar and one estimate, the same for
    # every path, within a factor 3 of numpy's condition number (∞-norm)
    # of the free unknowns' stiffness (springs EA/L in series) scaled to a
    # unit diagonal.
    assert len(named) == 1 and named <= {ns[10].id, ns[11].id}
    springs = np.full(20, 2e8)
    springs[10] *= 10 ** power
    kf = np.diag(springs + np.append(springs[1:], 0.0)) - np.diag(springs[1:], 1) - np.diag(springs[1:], -1)
    scale = 1 / np.sqrt(np.diag(kf))
    reference = np.linalg.cond(scale[:, None] * kf * scale[None, :], np.inf)
    assert len(estimates) == 1 and 1 / 3 < float(estimates.pop()) / reference < 3


class Conduction:
    """Four nodes of a 1-D conduction bar (k = 1), T0 = 0 imposed, a unit
    source at node 3, and a stop T3 <= 100 that the source leaves slack:
    T3 = 3."""

    def __init__(self):
        c = r.Coords(1)
        self.ns = [c.add_node([float(i)]) for i in range(4)]
        m = r.Mesh(c, "SEG2")
        for i in range(3):
            m[0].add_cell([self.ns[i], self.ns[i + 1]])
        self.ht = r.heat_conduction(r.FiniteElementSpace(m))
        p0, p3 = r.poi1_from_nodes([self.ns[0]]), r.poi1_from_nodes([self.ns[3]])
        self.d0 = r.dirichlet(self.ht, "T", p0, p0.barycenter())
        self.stop = r.dirichlet(self.ht, "T", p3, p3.barycenter(), sense="<=")
        self.stop_node = self.stop.multiplier_mesh().node(0, 0, 0)
        self.full = self.ht | self.d0 | self.stop
        self.k = r.stiffness(self.full, r.material_field(self.full, [("k", 1.0)]))
        src = r.NodeField(r.poi1_from_nodes([self.ns[3]]), ["q"])
        src[0].set_value(self.ns[3], "q", 1.0)
        self.rhs = src | self.d0.constraint_rhs([(self.ns[0], 0.0)]) | self.stop.constraint_rhs([(self.ns[3], 100.0)])


def test_solve_eliminate_refuses_a_one_sided_relation_naming_itself():
    s = Conduction()
    assert r.solve_unilateral(s.k, s.full, s.rhs).value(s.ns[3], "T") == pytest.approx(3.0, rel=1e-14)
    with pytest.raises(RuntimeError, match="^" + re.escape(
            f"solve_eliminate: the relation at multiplier node {s.stop_node.id} is one-sided ('<=') — solve it "
            "with solve_unilateral") + "$"):
        r.solve_eliminate(s.k, s.full, s.rhs)


@pytest.mark.parametrize("solver", ["solve_eliminate", "solve_unilateral"])
def test_a_model_without_one_of_the_matrix_relations_is_refused(solver):
    s = Conduction()
    call = getattr(r, solver)
    message = "^" + re.escape(
        f"{solver}: the matrix holds a relation that the model lacks: its row (node {s.stop_node.id}, 'imposed_T') "
        f"on (node {s.ns[3].id}, 'T') — pass the model the matrix was assembled from") + "$"
    if solver == "solve_unilateral":
        # A state kept for the full model is not taken for another one.
        assert call(s.k, s.full, s.rhs, cache=True).value(s.ns[3], "T") == pytest.approx(3.0, rel=1e-14)
    for cache in (True, False):
        with pytest.raises(RuntimeError, match=message):
            call(s.k, s.ht | s.d0, s.rhs, cache=cache)


def test_a_cached_condensation_serves_only_the_relations_it_was_built_for():
    s = Conduction()
    model = s.ht | s.d0
    k = r.stiffness(model, r.material_field(model, [("k", 1.0)]))
    src = r.NodeField(r.poi1_from_nodes([s.ns[3]]), ["q"])
    src[0].set_value(s.ns[3], "q", 1.0)
    rhs = src | s.d0.constraint_rhs([(s.ns[0], 0.0)])
    assert r.solve_eliminate(k, model, rhs, cache=True).value(s.ns[3], "T") == pytest.approx(3.0, rel=1e-14)
    # Another equality in place of d0 (T3 = 5): the matrix's d0 row is not
    # among its relations, and the cached condensation of d0 is not used.
    p3 = r.poi1_from_nodes([s.ns[3]])
    other = r.dirichlet(s.ht, "T", p3, p3.barycenter())
    with pytest.raises(RuntimeError, match=r"^solve_eliminate: the matrix holds a relation that the model lacks"):
        r.solve_eliminate(k, s.ht | other, other.constraint_rhs([(s.ns[3], 5.0)]), cache=True)


def test_a_model_relation_the_saddle_point_matrix_lacks_is_refused():
    # The active-set loop works on the matrix's rows: a relation of the
    # model that the matrix does not hold cannot be imposed there.
    s = Conduction()
    k = r.stiffness(s.ht | s.d0, r.material_field(s.ht | s.d0, [("k", 1.0)]))
    with pytest.raises(RuntimeError, match="^" + re.escape(
            f"solve_unilateral: the model's relation at multiplier node {s.stop_node.id} ('imposed_T') is not a row "
            "of the matrix — pass the matrix assembled from this model") + "$"):
        r.solve_unilateral(k, s.full, s.rhs)


def scaled_laplacian(seed=3, m=10):
    """D·A·D with A the m×m grid Laplacian plus 0.01·I and D = 10^U(-150, 150)."""
    n = m * m
    t = 2 * np.eye(m) - np.eye(m, k=1) - np.eye(m, k=-1)
    a0 = np.kron(np.eye(m), t) + np.kron(t, np.eye(m)) + 0.01 * np.eye(n)
    rng = np.random.default_rng(seed)
    d = 10.0 ** rng.uniform(-150, 150, n)
    c = r.Coords(1)
    nodes = [c.add_node([float(i)]) for i in range(n)]
    pts = r.poi1_from_nodes(nodes)
    mat = r.Matrix.block(pts, pts, ["q"], ["T"], symmetry="full")
    for i, j in zip(*np.nonzero(a0)):
        mat[0].add_entry(nodes[i], "q", nodes[j], "T", float(d[i] * a0[i, j] * d[j]))
    mat.finalize()
    return mat, a0, d, nodes, pts, rng


@pytest.mark.parametrize("method", ["lu", "cholesky"])
def test_a_solution_beyond_the_range_of_doubles_is_called_so(method):
    mat, a0, d, nodes, pts, rng = scaled_laplacian()
    # An ordinary load solves (the matrix is regular): x = D⁻¹·A0⁻¹·D⁻¹·b.
    b = rng.normal(size=len(nodes))
    f = r.NodeField(pts, ["q"])
    for nd, v in zip(nodes, b.tolist()):
        f[0].set_value(nd, "q", v)
    x = np.array(r.solve(mat, f, method=method, cache=False).values(nodes, "T"))
    np.testing.assert_allclose(x * d, np.linalg.solve(a0, b / d), rtol=1e-9)
    # Loads spanning 1e±75 put the solution near 1e330.
    big = b * 10.0 ** rng.uniform(-75, 75, len(nodes))
    for nd, v in zip(nodes, big.tolist()):
        f[0].set_value(nd, "q", v)
    with pytest.raises(RuntimeError) as e:
        r.solve(mat, f, method=method, cache=False)
    m = re.match(r"^solve: the solution is out of range — at \(node (\d+), 'T'\) it is about (\S+), beyond the "
                 r"largest double \(about 1\.8e\+308\), although the matrix is regular", str(e.value))
    assert m, str(e.value)
    # The entry named is the largest of the exact solution x = D⁻¹·A0⁻¹·(D⁻¹·b),
    # and its size is given to two digits (compared in logs: it exceeds doubles).
    y = np.linalg.solve(a0, big / d)
    log_x = np.log10(np.abs(y)) - np.log10(d)
    assert log_x.max() > 308.3
    i = [nd.id for nd in nodes].index(int(m.group(1)))
    assert i == int(np.argmax(log_x))
    mantissa, exponent = m.group(2).split("e+")
    assert abs(np.log10(float(mantissa)) + int(exponent) - log_x[i]) < 0.03


def test_a_sum_of_a_matrix_changed_after_finalize_is_refused_as_a_read_not_a_solve():
    c = r.Coords(1)
    n = [c.add_node([float(i)]) for i in range(2)]
    p = r.poi1_from_nodes(n)
    m = r.Matrix.block(p, p, ["q"], ["T"], symmetry="none")
    for (i, j), v in {(0, 0): 4.0, (0, 1): 1.0, (1, 0): 1.0, (1, 1): 3.0}.items():
        m[0].add_entry(n[i], "q", n[j], "T", v)
    m.finalize()
    m[0].add_entry(n[0], "q", n[0], "T", 2.0)
    s = m + m
    with pytest.raises(RuntimeError, match="^" + re.escape(
            "Matrix has not been finalized; call finalize() before solving or reading it") + "$"):
        s.dense()
    s.finalize()
    assert s.dense() == [12.0, 2.0, 2.0, 6.0]


def test_a_singular_tangent_names_the_lost_stiffness_before_the_supports():
    """Newton iterates that diverge near a limit load end in a singular
    tangent: its refusal names the material's lost stiffness first, where a
    stiffness matrix's names the supports alone. (A free body in the
    elastic range of a plastic law: the same matrix as both kinds.)"""
    c = r.Coords(2)
    ids = {(i, j): c.add_node([float(i), float(j)]) for j in range(2) for i in range(3)}
    mesh = r.Mesh(c, "QUA4")
    for i in range(2):
        mesh[0].add_cell([ids[i, 0], ids[i + 1, 0], ids[i + 1, 1], ids[i, 1]])
    fes = r.FiniteElementSpace(mesh)
    model = r.plasticity_perfect(fes, "plane_stress")
    mat = r.material_field(model, [("E", 200.0), ("nu", 0.3), ("sigma_y", 1.0)])
    u = r.NodeField(r.poi1_from_nodes(list(ids.values())), ["u_x", "u_y"])
    tangent = r.tangent(model, mat, r.deformation(u, fes))
    tangent.assemble()
    stiffness = r.stiffness(model, mat)
    load = r.NodeField(r.poi1_from_nodes([ids[2, 0]]), ["f_x"])
    load[0].set_value(ids[2, 0], "f_x", 1.0)
    np.testing.assert_array_equal(tangent.dense(), stiffness.dense())
    texts = {}
    for name, k in (("tangent", tangent), ("stiffness", stiffness)):
        with pytest.raises(RuntimeError) as e:
            r.solve(k, load, cache=False)
        texts[name] = str(e.value)
    lost = ("the tangent has lost its stiffness (a limit load, or Newton iterates that diverge: take a smaller load "
            "step), or the structure")
    assert texts["tangent"].startswith("solve: LU failed (matrix is singular — " + lost), texts["tangent"]
    assert texts["stiffness"].startswith("solve: LU failed (matrix is singular — the structure"), texts["stiffness"]
    assert texts["tangent"].replace(lost, "the structure") == texts["stiffness"]


def soft_layers(ratio, nl=10, nxl=2, ny=2):
    """A plane-stress bar (nu = 0) of `nl` layers in series, steel
    (E = 2e11) alternating with E = 2e11·ratio, held in x at its left end
    and pulled by 1e3 at its right end. Closed form: u = σ·Σ l_i/E_i."""
    length, height = 1.0, 0.1
    nx = nl * nxl
    c = r.Coords(2)
    ids = {(i, j): c.add_node([length * i / nx, height * j / ny]) for i in range(nx + 1) for j in range(ny + 1)}
    body = None
    for layer in range(nl):
        m = r.Mesh(c, "QUA4")
        for i in range(layer * nxl, (layer + 1) * nxl):
            for j in range(ny):
                m[0].add_cell([ids[i, j], ids[i + 1, j], ids[i + 1, j + 1], ids[i, j + 1]])
        part = r.elasticity(r.FiniteElementSpace(m), "plane_stress")
        body = part if body is None else body | part
    left = [ids[0, j] for j in range(ny + 1)]
    pl, p0 = r.poi1_from_nodes(left), r.poi1_from_nodes([ids[0, 0]])
    dx, dy = r.dirichlet(body, "u_x", pl, pl.barycenter()), r.dirichlet(body, "u_y", p0, p0.barycenter())
    model = body | dx | dy
    es = [2e11 if layer % 2 == 0 else 2e11 * ratio for layer in range(nl)]
    k = r.stiffness(model, r.material_field_per_sub_model(model, [[("E", e), ("nu", 0.0)] for e in es] + [[], []]))
    tip = [ids[nx, j] for j in range(ny + 1)]
    load = r.NodeField(r.poi1_from_nodes(tip), ["f_x", "f_y"])
    for nd, w in zip(tip, (0.25, 0.5, 0.25)):
        load[0].set_value(nd, "f_x", 1e3 * w)
    rhs = load | dx.constraint_rhs([(n, 0.0) for n in left]) | dy.constraint_rhs([(ids[0, 0], 0.0)])
    exact = 1e3 / height * sum(length / nl / e for e in es)
    return k, model, rhs, ids[nx, 1], exact


def test_soft_layers_are_solved_while_round_off_cannot_make_them_singular():
    # 1e10 times softer (condition number 5e14): every path answers within
    # 1e-4 of the closed form (it was refused as "singular or nearly so").
    k, model, rhs, tip, exact = soft_layers(1e-10)
    for name, call in PATHS.items():
        assert call(k, model, rhs).value(tip, "u_x") == pytest.approx(exact, rel=1e-4), name
    # 1e12 times softer: every path refuses, in the same words.
    k, model, rhs, tip, exact = soft_layers(1e-12)
    for name, call in PATHS.items():
        with pytest.raises(RuntimeError, match="^" + name.split()[0] + r": (LU|Cholesky) failed \(matrix is "
                                                                     r"ill-conditioned — its condition number is "):
            call(k, model, rhs)


class TiedBar:
    """A 1-D conduction bar 0..4 (k = 1), T0 = 0, a tie T4 = T2 on its own
    multiplier node and a unit source at node 4: the matrix's system gives
    T4 = T2 = 2. `tie(terms)` is another relation on the same multiplier
    node, `fix(i)` a dirichlet on node i."""

    def __init__(self):
        c = r.Coords(1)
        self.ns = [c.add_node([float(i)]) for i in range(5)]
        m = r.Mesh(c, "SEG2")
        for i in range(4):
            m[0].add_cell([self.ns[i], self.ns[i + 1]])
        self.heat = r.heat_conduction(r.FiniteElementSpace(m))
        self.d0 = self.fix(0)
        self.mult = r.poi1_from_nodes([c.add_node([20.0])])
        self.model = self.heat | self.d0 | self.tie([(4, 1.0), (2, -1.0)])
        self.k = r.stiffness(self.model, r.material_field(self.model, [("k", 1.0)]))
        self.k.finalize()
        src = r.NodeField(r.poi1_from_nodes([self.ns[4]]), ["q"])
        src[0].set_value(self.ns[4], "q", 1.0)
        self.rhs = src | self.d0.constraint_rhs([(self.ns[0], 0.0)])
        self.mult_node = self.mult.node(0, 0, 0).id

    def p(self, i):
        return r.poi1_from_nodes([self.ns[i]])

    def fix(self, i):
        return r.dirichlet(self.heat, "T", self.p(i), self.p(i).barycenter())

    def tie(self, terms):
        return r.mpc(self.heat, [(self.p(i), "T", a) for i, a in terms], self.mult)


class TiedPlate:
    """One QUA4 held on its bottom edge, its top corners tied in u_x on a
    multiplier node of their own; the model ties them in u_y instead."""

    def __init__(self):
        c = r.Coords(2)
        self.ns = [c.add_node(p) for p in ([0.0, 0.0], [1.0, 0.0], [1.0, 1.0], [0.0, 1.0])]
        m = r.Mesh(c, "QUA4")
        m[0].add_cell(self.ns)
        ph = r.elasticity(r.FiniteElementSpace(m), "plane_stress")
        bottom = r.poi1_from_nodes(self.ns[:2])
        base = ph | r.dirichlet(ph, "u_x", bottom, bottom.barycenter()) | r.dirichlet(ph, "u_y", bottom,
                                                                                      bottom.barycenter())
        mult = r.poi1_from_nodes([c.add_node([5.0, 5.0])])
        a, b = r.poi1_from_nodes([self.ns[2]]), r.poi1_from_nodes([self.ns[3]])
        full = base | r.mpc(ph, [(a, "u_x", 1.0), (b, "u_x", -1.0)], mult)
        self.model = base | r.mpc(ph, [(a, "u_y", 1.0), (b, "u_y", -1.0)], mult)
        self.k = r.stiffness(full, r.material_field(full, [("E", 1.0), ("nu", 0.3)]))
        self.k.finalize()
        self.rhs = r.NodeField(a, ["f_x", "f_y"])
        self.rhs[0].set_value(self.ns[2], "f_x", 1.0)
        self.mult_node = mult.node(0, 0, 0).id


def coefficient(s):
    return s.heat | s.d0 | s.tie([(4, 1.0), (2, -2.0)]), (2, "T", -2, -1)


def other_node(s):
    return s.heat | s.d0 | s.tie([(4, 1.0), (1, -1.0)]), (1, "T", -1, 0)


def term_dropped(s):
    return s.heat | s.d0 | s.tie([(4, 1.0)]), (2, "T", 0, -1)


def other_variable(s):
    return s.model, (2, "u_y", 1, 0)


def one_more_relation(s):
    return s.model | s.fix(3), None


@pytest.mark.parametrize("fixture, build", [(TiedBar, coefficient), (TiedBar, other_node), (TiedBar, term_dropped),
                                            (TiedPlate, other_variable), (TiedBar, one_more_relation)])
@pytest.mark.parametrize("solver", ["solve_eliminate", "solve_unilateral"])
def test_a_model_whose_relations_differ_from_the_matrix_is_refused_alike(fixture, build, solver):
    """solve_eliminate answered T4 = 4, 1 and 0.4 for the first, second and
    last model (the matrix's system: T4 = 2), solve_unilateral T4 = 2 for
    the first two: the check compared only which relation rows exist. Both
    now refuse, naming the relation and the term, also after a solve of
    the matrix's own model left its state in the cache."""
    s = fixture()
    model, term = build(s)
    call = getattr(r, solver)
    if fixture is TiedBar:
        assert call(s.k, s.model, s.rhs, cache=True).value(s.ns[4], "T") == pytest.approx(2.0, rel=1e-14)
    if term is None:
        extra = model[len(model) - 1].multiplier_mesh().node(0, 0, 0).id
        said = (f"{solver}: the model's relation at multiplier node {extra} ('imposed_T') is not a row of the matrix "
                "— pass the matrix assembled from this model")
    else:
        i, var, mine, theirs = term
        said = (f"{solver}: relation 0 of Mpc (position {len(model) - 1} in the model, multiplier node "
                f"{s.mult_node}) reads {mine} on (node {s.ns[i].id}, '{var}') where the matrix's row (node "
                f"{s.mult_node}, 'mpc_rhs') holds {theirs} — pass the model the matrix was assembled from")
    for cache in (True, False):
        with pytest.raises(RuntimeError, match="^" + re.escape(said) + "$"):
            call(s.k, model, s.rhs, cache=cache)


def test_every_path_takes_one_decision_at_every_ratio_across_the_threshold():
    # Bar ratios 10^12.6 to 10^13.1 (condition numbers 1e14 to 1.5e15):
    # the Cholesky of the eliminated system answered or refused from one
    # ratio to the next (10^12.99 and 10^13.01 refused, 10^13.0
    # answered) while the LUs answered up to 10^13.07. Each path now
    # answers (within 1 % of the closed form) or refuses at every ratio,
    # all alike, and switches once.
    decisions = []
    for power in np.linspace(12.6, 13.1, 51):
        k, model, rhs, ns = stiff_chain(power)
        exact = 1e4 * (19 * 0.1 / 2e7 + 0.1 / (2e7 * 10 ** power))
        answered = {}
        for name, call in PATHS.items():
            try:
                tip = call(k, model, rhs).value(ns[-1], "u_x")
            except RuntimeError as e:
                assert "ill-conditioned" in str(e), (power, name, str(e))
                answered[name] = False
            else:
                assert tip == pytest.approx(exact, rel=1e-2), (power, name)
                answered[name] = True
        assert len(set(answered.values())) == 1, (power, answered)
        decisions.append(answered["solve"])
    switches = sum(a != b for a, b in zip(decisions, decisions[1:]))
    assert decisions[0] and switches <= 1, decisions


def kkt_reference(k, loads):
    """The matrix's system solved with numpy: a float64 LU refined with
    residuals in long double while each correction at least halves the one
    before (it then stops at about the condition number times long
    double's round-off, 5e-5 at 1e15); `loads` maps (node id, row variable)
    to the load. Values by (node id, column variable)."""
    rows, cols = k.row_dofs(), k.col_dofs()
    a = np.array(k.dense()).reshape(len(rows), len(cols))
    b = np.array([loads.get(d, 0.0) for d in rows], dtype=np.longdouble)
    x = np.linalg.solve(a, b.astype(float)).astype(np.longdouble)
    previous = np.inf
    for _ in range(60):
        dx = np.linalg.solve(a, (b - a.astype(np.longdouble) @ x).astype(float))
        size = np.max(np.abs(dx))
        if not size <= 0.5 * previous:
            break
        x += dx
        previous = size
    return dict(zip(cols, x.astype(float).tolist()))


def thin_cantilever(s, nx=2500, ny=2):
    """Plane-stress QUA4 strip 1 × 10^-s (E = 2e11, nu = 0.3) clamped at
    x = 0, a unit upward load at its top tip; the one-sided model adds
    u_y(tip) >= 0, which the load leaves inactive. No numpy reference at
    15,000 unknowns: answers are held to Euler–Bernoulli's P·L³/(3·E·I),
    which the locking of the QUA4 cells lowers by less than half."""
    h = 10.0 ** -s
    c = r.Coords(2)
    ids = [[c.add_node([i / nx, j * h / ny]) for j in range(ny + 1)] for i in range(nx + 1)]
    mesh = r.Mesh(c, "QUA4")
    for i in range(nx):
        for j in range(ny):
            mesh[0].add_cell([ids[i][j], ids[i + 1][j], ids[i + 1][j + 1], ids[i][j + 1]])
    ph = r.elasticity(r.FiniteElementSpace(mesh), "plane_stress")
    left, tip = r.poi1_from_nodes(ids[0]), ids[nx][ny]
    model = ph | r.dirichlet(ph, "u_x", left, left.barycenter()) | r.dirichlet(ph, "u_y", left, left.barycenter())
    p = r.poi1_from_nodes([tip])
    one_sided = model | r.dirichlet(ph, "u_y", p, p.barycenter(), sense=">=")
    rhs = r.NodeField(p, ["f_y"])
    rhs[0].set_value(tip, "f_y", 1.0)
    euler_bernoulli = 1.0 / (3 * 2e11 * h ** 3 / 12)
    return (model, one_sided, [("E", 2e11), ("nu", 0.3)], rhs, {(tip.id, "f_y"): 1.0},
            [(tip, "u_y", (0.5 * euler_bernoulli, euler_bernoulli))])


def near_incompressible_cube(p, n=4):
    """TET4 cube (6·n³ cells, E = 1000, nu = 0.5 − 10^-p) clamped on x = 0,
    f_z = −1 at each node of x = 1; the one-sided model adds u_z <= 0 at the
    loaded corner, which the load leaves inactive. Reference: numpy's KKT
    solve of the matrix's entries."""
    pts, tets = cube(n)
    coords = r.Coords(3)
    nodes = [coords.add_node(q.tolist()) for q in pts]
    mesh = r.Mesh(coords, "TET4")
    for t in tets:
        mesh[0].add_cell([nodes[i] for i in t])
    body = r.elasticity(r.FiniteElementSpace(mesh), "full_3d")
    face = r.poi1_from_nodes([nodes[i] for i in np.flatnonzero(pts[:, 0] == 0.0)])
    model = body
    for w in ("u_x", "u_y", "u_z"):
        model = model | r.dirichlet(body, w, face, face.barycenter())
    corner = nodes[-1]  # the corner (1, 1, 1)
    pc = r.poi1_from_nodes([corner])
    loaded = [nodes[i] for i in np.flatnonzero(pts[:, 0] == 1.0)]
    rhs = r.NodeField(r.poi1_from_nodes(loaded), ["f_z"])
    for nd in loaded:
        rhs[0].set_value(nd, "f_z", -1.0)
    return (model, model | r.dirichlet(body, "u_z", pc, pc.barycenter(), sense="<="),
            [("E", 1000.0), ("nu", 0.5 - 10.0 ** -p)], rhs, {(nd.id, "f_z"): -1.0 for nd in loaded},
            [(corner, "u_z", None), (loaded[0], "u_x", None)])


def tiny_coefficient(eps):
    """A heat plate (4×4 QUA4, k = 1) held at T = 0 on its bottom edge, a
    unit source at its top middle node, and a probe R off the plate tied by
    eps·T(R) − 0.2·Σ T(top) = 0; the one-sided model adds T(top middle) >= 0,
    which the source leaves inactive. Reference: numpy's KKT solve."""
    c = r.Coords(2)
    ids = {(i, j): c.add_node([i / 4, j / 4]) for j in range(5) for i in range(5)}
    mesh = r.Mesh(c, "QUA4")
    for j in range(4):
        for i in range(4):
            mesh[0].add_cell([ids[i, j], ids[i + 1, j], ids[i + 1, j + 1], ids[i, j + 1]])
    ht = r.heat_conduction(r.FiniteElementSpace(mesh))
    bottom, top = r.poi1_from_nodes([ids[i, 0] for i in range(5)]), [ids[i, 4] for i in range(5)]
    probe = c.add_node([0.5, 2.0])
    tie = r.mpc(ht, [(r.poi1_from_nodes([probe]), "T", eps)] + [(r.poi1_from_nodes([t]), "T", -0.2) for t in top],
                r.poi1_from_nodes([c.add_node([9.0, 9.0])]))
    model = ht | r.dirichlet(ht, "T", bottom, bottom.barycenter()) | tie
    mid = r.poi1_from_nodes([top[2]])
    rhs = r.NodeField(mid, ["q"])
    rhs[0].set_value(top[2], "q", 1.0)
    return (model, model | r.dirichlet(ht, "T", mid, mid.barycenter(), sense=">="), [("k", 1.0)], rhs,
            {(top[2].id, "q"): 1.0}, [(probe, "T", None), (top[0], "T", None)])


# Points on both sides of each threshold: the cantilever's condition
# number crosses the refusal between its two points (10^3.42 and 10^3.44),
# the cube's between its second and third; the probe's coefficient is
# round-off at 1e-12 of the relation's largest (0.2) and below, a
# coefficient just above it.
SCANS = ([(thin_cantilever, s) for s in (3.42, 3.44)]
         + [(near_incompressible_cube, p) for p in (12.0, 13.1, 13.2, 14.0)]
         + [(tiny_coefficient, eps) for eps in (1e-13, 0.2 * 1e-12, 0.2 * 1e-12 * 1.01, 1e-12, 2e-11, 1e-9)])


@pytest.mark.parametrize("build, x", SCANS)
def test_every_path_takes_one_decision_across_slenderness_incompressibility_and_tiny_coefficients(build, x):
    """A thin cantilever at L/h = 10^3.44 was refused by solve and
    solve_unilateral and answered by solve_eliminate; a near-incompressible
    cube switched at another nu through solve_unilateral (an inactive
    one-sided relation added); relation coefficients between 1e-12 and 1e-10
    of the relation's largest were answered by solve and refused by
    solve_eliminate ("zero pivot"). Every path now answers (equal to the
    reference) or refuses at every point, all alike; an ill-conditioned
    matrix is called so with one condition estimate and one unknown."""
    model, one_sided, material, rhs, loads, reads = build(x)
    try:
        k = r.stiffness(model, r.material_field(model, material))
        ku = r.stiffness(one_sided, r.material_field(one_sided, material))
    except RuntimeError as e:
        # The relation's round-off coefficient is refused before any path.
        assert build is tiny_coefficient and "no sub-model assembles" in str(e), str(e)
        assert x <= 0.2 * 1e-12
        return
    k.finalize()
    ku.finalize()
    paths = {"solve": lambda: r.solve(k, rhs, cache=False),
             "solve_eliminate lu": lambda: r.solve_eliminate(k, model, rhs, cache=False),
             "solve_eliminate cholesky": lambda: r.solve_eliminate(k, model, rhs, method="cholesky", cache=False),
             "solve_unilateral": lambda: r.solve_unilateral(ku, one_sided, rhs, cache=False)}
    answers, refusals = {}, {}
    for name, call in paths.items():
        try:
            u = call()
        except RuntimeError as e:
            refusals[name] = str(e)
        else:
            answers[name] = [u.value(nd, var) for nd, var, _ in reads]
    assert not answers or not refusals, (x, list(answers), refusals)
    if refusals:
        said = set()
        for name, text in refusals.items():
            m = re.match(r"^(\w+): (LU|Cholesky) failed \(matrix is ill-conditioned — its condition number is about "
                         r"(\S+), beyond 1\.13e\+15, where round-off in its entries alone could make it singular: no "
                         r"solution of it can be trusted\. Its solutions are most sensitive at (\(node \d+, '\w+'\))",
                         text)
            assert m and m.group(1) == name.split()[0], text
            said.add(m.group(3, 4))
        assert len(said) == 1 and float(said.pop()[0]) > 1.13e15, refusals
        return
    if build is thin_cantilever:
        for name, values in answers.items():
            low, high = reads[0][2]
            assert low < values[0] < high, (x, name, values)
            assert values[0] == pytest.approx(answers["solve"][0], rel=1e-5), (x, name)
        return
    ref = kkt_reference(k, loads)
    # Near the refusal both sides are accurate to about the condition
    # number times long double's round-off (measured 1.4e-6 at 10^13.1).
    tolerance = 1e-5 if build is near_incompressible_cube else 1e-12
    for name, values in answers.items():
        for (nd, var, _), v in zip(reads, values):
            assert v == pytest.approx(ref[(nd.id, var)], rel=tolerance), (x, name, nd.id, var)
