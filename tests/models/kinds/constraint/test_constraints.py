"""Constraints from Python: imposed values (`dirichlet`) and multi-point
relations (`mpc`) over truss and heat-conduction models, their
construction refusals, texts and archive records (damaged ones refused on
load), the loads of their right-hand sides (`constraint_rhs` by node and by
index), the elimination solve against the multiplier solve, and cell
barycentres."""
import contextlib
import io
import os
import re

import numpy as np
import pytest

from _rororide import (Coords, FiniteElementSpace, Matrix, Mesh, Model, NodeField, barycenter, dirichlet,
                       heat_conduction, load, mpc, poi1_from_nodes, save, solve, solve_eliminate, solve_unilateral,
                       stiffness, truss)

NEED_SYMMETRIC = re.escape("solve: Cholesky needs a symmetric matrix")


def dumped(obj):
    buf = io.StringIO()
    with contextlib.redirect_stdout(buf):
        obj.dump()
    return buf.getvalue()


class Chain:
    """n unit bars along x (nodes 0..n), a truss or a heat-conduction model
    over them, and the hand-built stiffness of unit springs between
    neighbours (rows `dual`, columns `primal`)."""

    def __init__(self, n=4, kind="truss", coords=None, x0=0.0):
        self.coords = coords or Coords(1)
        self.nodes = [self.coords.add_node([x0 + i]) for i in range(n + 1)]
        bars = Mesh(self.coords, "SEG2")
        for a, b in zip(self.nodes, self.nodes[1:]):
            bars[0].add_cell([a, b])
        fes = FiniteElementSpace(bars)
        self.model = truss(fes) if kind == "truss" else heat_conduction(fes)
        self.primal, self.dual = ("u_x", "f_x") if kind == "truss" else ("T", "q")
        self.points = poi1_from_nodes(self.nodes)

    def stiffness(self):
        k = Matrix.block(self.points, self.points, [self.dual], [self.primal], symmetry="full")
        for a, b in zip(self.nodes, self.nodes[1:]):
            for r, c, v in ((a, a, 1.0), (b, b, 1.0), (a, b, -1.0), (b, a, -1.0)):
                k[0].add_entry(r, self.dual, c, self.primal, v)
        return k

    def load(self, values):
        f = NodeField(self.points, [self.dual])
        for node, v in values.items():
            f[0].set_value(self.nodes[node], self.dual, float(v))
        return f


def couple(k, relations, mult, rhs_name, lam_name):
    """Append to `k` the relation rows and reaction columns written by hand:
    `relations[i]` is a list of (node, primal, dual, coefficient) for the
    multiplier node `mult[i]`."""
    mm = poi1_from_nodes(mult)
    for node_terms, m in zip(relations, mult):
        for node, primal, dual, a in node_terms:
            one = poi1_from_nodes([node])
            c = Matrix.block(poi1_from_nodes([m]), one, [rhs_name], [primal])
            c[0].add_entry(m, rhs_name, node, primal, a)
            ct = Matrix.block(one, poi1_from_nodes([m]), [dual], [lam_name])
            ct[0].add_entry(node, dual, m, lam_name, a)
            k.add_subs(c)
            k.add_subs(ct)
    del mm
    k.finalize()
    return k


def fixed_end(chain, node=0):
    imposed = poi1_from_nodes([chain.nodes[node]])
    mult = imposed.barycenter()
    return imposed, mult, mult.node(0, 0, 0)


# ---- imposed values ------------------------------------------------------------------------


@pytest.mark.parametrize("kind", ["truss", "heat"])
@pytest.mark.parametrize("g", [0.0, 0.75, -2.5])
def test_imposed_value_solved_with_multipliers_and_by_elimination(kind, g):
    ch = Chain(4, kind)
    imposed, mult, lam = fixed_end(ch)
    fix = dirichlet(ch.model, ch.primal, imposed, mult)
    model = ch.model | fix
    k = couple(ch.stiffness(), [[(ch.nodes[0], ch.primal, ch.dual, 1.0)]], [lam], f"imposed_{ch.primal}",
               f"lambda_{ch.primal}")
    rhs = ch.load({4: 3.0}) | model.constraint_rhs([(ch.nodes[0], g)])
    x = solve(k, rhs)
    y = solve_eliminate(k, model, rhs)
    z = k.solve_eliminate(model, rhs, method="lu", cache=False)
    expected = g + 3.0 * np.arange(5.0)
    np.testing.assert_allclose(x.values(ch.nodes, ch.primal), expected, atol=1e-12)
    np.testing.assert_allclose(y.values(ch.nodes, ch.primal), expected, atol=1e-12)
    assert y.values(ch.nodes, ch.primal) == z.values(ch.nodes, ch.primal)
    # The reaction: the multiplier, and the slave's own row by elimination.
    assert x.values([lam], f"lambda_{ch.primal}")[0] == pytest.approx(3.0, abs=1e-12)
    assert y.values([ch.nodes[0]], ch.dual)[0] == pytest.approx(3.0, abs=1e-12)


def test_elimination_reads_the_matrix_symmetry_for_cholesky():
    # Hand-built coupling blocks declare no symmetry, so the matrix does not
    # either: the condensed Cholesky refuses it as the direct one would,
    # naming the function called.
    ch = Chain(2)
    imposed, mult, lam = fixed_end(ch)
    model = ch.model | dirichlet(ch.model, "u_x", imposed, mult)
    k = couple(ch.stiffness(), [[(ch.nodes[0], "u_x", "f_x", 1.0)]], [lam], "imposed_u_x", "lambda_u_x")
    with pytest.raises(RuntimeError, match="^" + re.escape("solve_eliminate: Cholesky needs a symmetric matrix")):
        solve_eliminate(k, model, ch.load({2: 1.0}), method="cholesky")


def test_elimination_without_constraint_is_the_direct_solve():
    ch = Chain(2)
    k = ch.stiffness()
    k.finalize()
    # The chain is free to translate: the direct solve names that motion
    # (its exact stiffness would meet a zero pivot at an unknown of it).
    with pytest.raises(RuntimeError, match="^" + re.escape(
            "solve_eliminate: LU failed (matrix is singular — the structure is not held against a rigid-body motion: "
            "translation along x of the body of node ") + r"\d, in which \(node \d, 'u_x'\)" + re.escape(
            " moves: check that its supports and constraints hold every rigid-body motion)") + "$"):
        solve_eliminate(k, ch.model, ch.load({2: 1.0}))


def test_dirichlet_texts_variables_and_physics():
    ch = Chain(3, "heat")
    imposed = poi1_from_nodes(ch.nodes[:3])
    fix = dirichlet(ch.model, "T", imposed, imposed.barycenter(), sense="≥")
    sub = fix.unit()
    assert str(sub) == "SubModel<Dirichlet(T)>: 3 constrained node(s)"
    assert sub.primal_vars() == ["lambda_T"] and sub.dual_vars() == ["imposed_T"]
    assert sub.physics() == ["constraint"] and not sub.has_behavior()
    assert dumped(sub) == ("SubModel<Dirichlet(T)>\n  primal var(s): lambda_T (multiplier)\n"
                           "  dual var(s):   imposed_T (imposed value)\n  targets primary dual: q\n"
                           "  sense: >=\n  constrained: 3 node(s)\n  multipliers: 3 node(s)\n"
                           "  physics: [Constraint]\n")
    # Filtering by "constraint" keeps it, and the multiplier mesh is shared.
    both = ch.model | fix
    assert len(both.filter("constraint")) == 1
    assert both.multiplier_mesh().cell_count() == 3 and len(ch.model.multiplier_mesh()) == 0


def test_dirichlet_refusals():
    ch = Chain(3)
    other = Chain(1)
    two = poi1_from_nodes(ch.nodes[:2])
    one = poi1_from_nodes(ch.nodes[:1])
    cases = [
        (("T", one, one.barycenter()),
         'Dirichlet: `T` is not a primal of the model it constrains — it declares ["u_x"]'),
        (("u_x", Mesh(ch.coords, "POI1"), Mesh(ch.coords, "POI1")),
         "Dirichlet: imposed_mesh must constrain at least one node"),
        (("u_x", two | one, one),
         "Dirichlet: imposed_mesh has 2 submesh(es) but multiplier_mesh has 1"),
        (("u_x", one, poi1_from_nodes(other.nodes[:1])),
         "Dirichlet: imposed_mesh and multiplier_mesh must share a Coords"),
        (("u_x", two, one),
         "Dirichlet: submesh 0 has 2 constrained node(s) but 1 multiplier(s)"),
    ]
    for args, message in cases:
        with pytest.raises(RuntimeError, match="^" + re.escape(message) + "$"):
            dirichlet(ch.model, *args)
    bars = Mesh(ch.coords, "SEG2")
    bars[0].add_cell(ch.nodes[:2])
    with pytest.raises(RuntimeError, match="^Dirichlet: imposed_mesh submesh 0 must be POI1, got SEG2$"):
        dirichlet(ch.model, "u_x", bars, one)
    with pytest.raises(RuntimeError, match=re.escape("unknown relation sense '=>' (expected '=', '>=' or '<=')")):
        dirichlet(ch.model, "u_x", one, one.barycenter(), sense="=>")


# ---- multi-point relations --------------------------------------------------------------------


def tied_bars(g=0.0):
    """Two chains of two bars on one Coords, bar B starting where A ends;
    the end of A tied to the start of B by u_B − u_A = g; A fixed at 0."""
    coords = Coords(1)
    a = Chain(2, coords=coords)
    b = Chain(2, coords=coords, x0=2.0)
    model = a.model | b.model
    end_a = poi1_from_nodes([a.nodes[2]])
    start_b = poi1_from_nodes([b.nodes[0]])
    tie_mult = start_b.barycenter()
    tie = mpc(model, [(start_b, "u_x", 1.0), (end_a, "u_x", -1.0)], tie_mult)
    imposed, fix_mult, fix_lam = fixed_end(a)
    fix = dirichlet(model, "u_x", imposed, fix_mult)
    return a, b, model, tie, fix, tie_mult.node(0, 0, 0), fix_lam


def test_tie_with_several_terms_solved_both_ways():
    a, b, model, tie, fix, tie_lam, fix_lam = tied_bars()
    full = model | tie | fix
    k = a.stiffness()
    k.add_subs(b.stiffness())
    couple(k, [[(b.nodes[0], "u_x", "f_x", 1.0), (a.nodes[2], "u_x", "f_x", -1.0)]], [tie_lam], "mpc_rhs",
           "lambda_mpc")
    couple(k, [[(a.nodes[0], "u_x", "f_x", 1.0)]], [fix_lam], "imposed_u_x", "lambda_u_x")
    load = (a.load({}) | b.load({2: 1.5}) | tie.constraint_rhs_by_index([(0, 0.25)])
            | fix.constraint_rhs([(a.nodes[0], 0.0)]))
    x = solve(k, load)
    y = solve_eliminate(k, full, load)
    expected_a = [0.0, 1.5, 3.0]
    expected_b = [3.25, 4.75, 6.25]
    np.testing.assert_allclose(x.values(a.nodes, "u_x"), expected_a, atol=1e-12)
    np.testing.assert_allclose(x.values(b.nodes, "u_x"), expected_b, atol=1e-12)
    np.testing.assert_allclose(y.values(a.nodes + b.nodes, "u_x"), expected_a + expected_b, atol=1e-10)
    assert x.values([tie_lam], "lambda_mpc")[0] == pytest.approx(1.5, abs=1e-12)


def test_mpc_texts():
    a, b, model, tie, fix, _, _ = tied_bars()
    sub = tie.unit()
    assert str(sub) == "SubModel<Mpc>: 1 relation(s), 2 term(s) each"
    assert sub.primal_vars() == ["lambda_mpc"] and sub.dual_vars() == ["mpc_rhs"]
    assert dumped(sub) == ("SubModel<Mpc>\n  primal var(s): lambda_mpc (multiplier)\n"
                           "  dual var(s):   mpc_rhs (imposed value / g)\n  sense: =\n  relations: 1\n  terms:\n"
                           "    +1 · u_x (dual f_x)\n    -1 · u_x (dual f_x)\n  physics: [Constraint]\n")


def test_mpc_refusals():
    coords = Coords(1)
    ch = Chain(3, coords=coords)
    other = Chain(1)
    one = poi1_from_nodes(ch.nodes[:1])
    two = poi1_from_nodes(ch.nodes[1:3])
    mult = poi1_from_nodes(ch.nodes[3:4]).barycenter()
    cases = [
        ([], mult, "Mpc: at least one term is required"),
        ([(one, "T", 1.0)], mult, 'MpcTerm: `T` is not a primal of the model it constrains — it declares ["u_x"]'),
        ([(one, "u_x", 1.0)], Mesh(coords, "POI1"), "Mpc: multiplier_mesh must carry at least one node"),
        ([(one, "u_x", 1.0), (poi1_from_nodes(other.nodes[:1]), "u_x", 1.0)], mult,
         "Mpc: term 1 mesh and multiplier_mesh must share a Coords"),
        ([(two, "u_x", 1.0)], mult, "Mpc: term 0 submesh 0 has 2 node(s) but multiplier has 1"),
        ([(one | poi1_from_nodes(ch.nodes[:1]), "u_x", 1.0)], mult, "Mpc: multiplier_mesh has 1 submesh(es) but term 0 has 2"),
    ]
    for terms, m, message in cases:
        with pytest.raises(RuntimeError, match="^" + re.escape(message) + "$"):
            mpc(ch.model, terms, m)
    # A term must be a (mesh, variable, coefficient) tuple: a list is a type
    # error, a tuple of another length the binding's length error.
    with pytest.raises(TypeError):
        mpc(ch.model, [[one, "u_x", 1.0]], mult)
    with pytest.raises(ValueError, match="expected tuple of length 3, but got tuple of length 4"):
        mpc(ch.model, [(one, "u_x", "f_x", 1.0)], mult)


def test_terms_on_one_degree_of_freedom_are_merged_and_cancelling_ones_refused():
    ch = Chain(2)
    one = poi1_from_nodes(ch.nodes[2:3])
    mult = one.barycenter()
    with pytest.raises(RuntimeError, match=re.escape(
            "Mpc: relation 0 (multiplier node 3) has no term left once its terms on the same degree of freedom "
            "are merged — its coefficients cancel")):
        mpc(ch.model, [(one, "u_x", 1.0), (one, "u_x", -1.0)], mult)
    # 1·u + 1·u = g is 2·u = g: the elimination solves it.
    lam = mult.node(0, 0, 0)
    fixed = poi1_from_nodes(ch.nodes[:1])
    fm = fixed.barycenter()
    twice = mpc(ch.model, [(one, "u_x", 1.0), (one, "u_x", 1.0)], mult)
    fix = dirichlet(ch.model, "u_x", fixed, fm)
    model = ch.model | twice | fix
    k = couple(ch.stiffness(), [[(ch.nodes[2], "u_x", "f_x", 2.0)]], [lam], "mpc_rhs", "lambda_mpc")
    couple(k, [[(ch.nodes[0], "u_x", "f_x", 1.0)]], [fm.node(0, 0, 0)], "imposed_u_x", "lambda_u_x")
    rhs = ch.load({}) | twice.constraint_rhs([(ch.nodes[2], 3.0)])
    y = solve_eliminate(k, model, rhs)
    x = solve(k, rhs)
    np.testing.assert_allclose(y.values(ch.nodes, "u_x"), [0.0, 0.75, 1.5], atol=1e-12)
    np.testing.assert_allclose(x.values(ch.nodes, "u_x"), [0.0, 0.75, 1.5], atol=1e-12)


def test_a_term_given_with_a_zero_coefficient_stays_in_its_relation():
    # u(a) + 0·u(b) = g: b is still read by the relation (it keys its load),
    # while 0·u(b) alone states nothing and is refused.
    ch = Chain(2)
    a = poi1_from_nodes(ch.nodes[1:2])
    b = poi1_from_nodes(ch.nodes[2:3])
    mult = a.barycenter()
    tie = mpc(ch.model, [(a, "u_x", 1.0), (b, "u_x", 0.0)], mult)
    lam = mult.node(0, 0, 0)
    assert tie.constraint_rhs([(ch.nodes[2], 1.5)]).values([lam], "mpc_rhs") == [1.5]
    with pytest.raises(RuntimeError, match=re.escape(
            f"Mpc: relation 0 (multiplier node {lam.id}) has only zero coefficients left once its terms on the same degree "
            "of freedom are merged — its coefficients cancel")):
        mpc(ch.model, [(b, "u_x", 0.0)], mult)


# ---- right-hand sides ------------------------------------------------------------------------


def test_constraint_rhs_by_node_and_by_index():
    ch = Chain(3, "heat")
    imposed = poi1_from_nodes(ch.nodes[:3])
    mult = imposed.barycenter()
    fix = dirichlet(ch.model, "T", imposed, mult)
    lams = [mult.node(0, i, 0) for i in range(3)]
    by_node = fix.constraint_rhs([(ch.nodes[1], 0.5)])
    assert by_node.values(lams, "imposed_T") == [0.0, 0.5, 0.0]
    by_index = fix.constraint_rhs_by_index([(1, 0.5), (2, -1.0)])
    assert by_index.values(lams, "imposed_T") == [0.0, 0.5, -1.0]
    assert fix.constraint_rhs([]).values(lams, "imposed_T") == [0.0, 0.0, 0.0]
    # The same value twice is accepted.
    assert fix.constraint_rhs([(ch.nodes[0], 2.0), (ch.nodes[0], 2.0)]).values(lams[:1], "imposed_T") == [2.0]
    cases = [
        (lambda: fix.constraint_rhs([(ch.nodes[3], 1.0)]), "constraint_rhs: node 3 is not constrained by this Dirichlet"),
        (lambda: fix.constraint_rhs([(ch.nodes[0], 1.0), (ch.nodes[0], 2.0)]),
         "constraint_rhs: conflicting values (1 and 2) for the same relation (multiplier node 4, slot imposed_T)"),
        (lambda: fix.constraint_rhs_by_index([(3, 1.0)]),
         "constraint_rhs_by_index: relation index 3 out of range (this constraint has 3 relation(s))"),
        (lambda: fix.constraint_rhs_by_index([(2, 0.5), (2, 0.25)]),
         "constraint_rhs_by_index: conflicting values (0.5 and 0.25) for the same relation (multiplier node 6, "
         "slot imposed_T)"),
        (lambda: ch.model.constraint_rhs([]), "constraint_rhs: model holds no constraint sub-model"),
        (lambda: (ch.model | fix | dirichlet(ch.model, "T", imposed, imposed.barycenter())).constraint_rhs_by_index([]),
         "constraint_rhs: model holds several constraint sub-models; call it on a single-constraint model "
         "(e.g. the `dirichlet` / `mpc` object)"),
    ]
    for call, message in cases:
        with pytest.raises(RuntimeError, match="^" + re.escape(message) + "$"):
            call()
    with pytest.raises(OverflowError):
        fix.constraint_rhs_by_index([(-1, 1.0)])


def test_constraint_rhs_of_a_relation_read_by_several_nodes():
    # Relations u(a_r) − u(b_r): node 1 is b of relation 0 and a of relation 1.
    ch = Chain(3)
    a = poi1_from_nodes([ch.nodes[0], ch.nodes[1]])
    b = poi1_from_nodes([ch.nodes[1], ch.nodes[2]])
    mult = a.barycenter()
    tie = mpc(ch.model, [(a, "u_x", 1.0), (b, "u_x", -1.0)], mult)
    lams = [mult.node(0, i, 0) for i in range(2)]
    assert tie.constraint_rhs([(ch.nodes[0], 1.0), (ch.nodes[2], 2.0)]).values(lams, "mpc_rhs") == [1.0, 2.0]
    with pytest.raises(RuntimeError, match="^" + re.escape(
            "constraint_rhs: node 1 keys several relations of this Mpc — node keying is ambiguous, use "
            "constraint_rhs_by_index") + "$"):
        tie.constraint_rhs([(ch.nodes[1], 1.0)])
    assert tie.constraint_rhs_by_index([(1, 4.0)]).values(lams, "mpc_rhs") == [0.0, 4.0]


# ---- archives ----------------------------------------------------------------------------------


def test_archive_round_trip(tmp_path):
    a, b, model, tie, fix, _, _ = tied_bars()
    path = os.path.join(tmp_path, "c.ror")
    save(path, {"tie": tie, "fix": fix})
    back = load(path)
    assert str(back["tie"][0]) == str(tie[0]) and dumped(back["tie"][0]) == dumped(tie[0])
    assert str(back["fix"][0]) == str(fix[0]) and dumped(back["fix"][0]) == dumped(fix[0])
    assert back["fix"].multiplier_mesh().cell_count() == 1


def test_damaged_records_are_refused_on_load(tmp_path):
    # Meshes grown after construction leave relations without a partner:
    # such a record is refused instead of being read past its ends.
    ch = Chain(3)
    imposed = poi1_from_nodes(ch.nodes[:1])
    fix = dirichlet(ch.model, "u_x", imposed, imposed.barycenter())
    imposed[0].add_cell([ch.nodes[1]])
    term = poi1_from_nodes(ch.nodes[2:3])
    tie = mpc(ch.model, [(term, "u_x", 1.0)], term.barycenter())
    term[0].add_cell([ch.nodes[3]])
    for obj, message in ((fix, "Dirichlet: submesh 0 has 2 constrained node(s) but 1 multiplier(s)"),
                         (tie, "Mpc: term 0 submesh 0 has 2 node(s) but multiplier has 1")):
        path = os.path.join(tmp_path, "bad.ror")
        save(path, {"m": obj})
        with pytest.raises(Exception, match=re.escape(message + " — the file is damaged")):
            load(path)


# ---- barycentres -------------------------------------------------------------------------------

NODES_PER_CELL = {"POI1": 1, "SEG2": 2, "SEG3": 3, "TRI3": 3, "TRI6": 6, "QUA4": 4, "QUA8": 8, "QUA9": 9,
                  "TET4": 4, "TET10": 10, "PYRA5": 5, "PENTA6": 6, "PENTA15": 15, "HEX8": 8, "HEX20": 20,
                  "HEX27": 27}


@pytest.mark.parametrize("etype", sorted(NODES_PER_CELL))
def test_barycenter_is_the_mean_of_the_cell_nodes(etype):
    rng = np.random.default_rng(len(etype) * 7 + NODES_PER_CELL[etype])
    c = Coords(3)
    mesh = Mesh(c, etype)
    cells = []
    for _ in range(3):
        xyz = rng.uniform(-2.0, 5.0, size=(NODES_PER_CELL[etype], 3))
        nodes = [c.add_node(list(p)) for p in xyz]
        mesh[0].add_cell(nodes)
        cells.append(xyz)
    before = c.node_count()
    for out in (barycenter(mesh), mesh.barycenter()):
        assert out.element_types() == ["POI1"] and out.cell_count() == 3
        for i, xyz in enumerate(cells):
            node = out.node(0, i, 0)
            np.testing.assert_allclose(node.position(), xyz.mean(axis=0), rtol=1e-14, atol=1e-14)
    assert c.node_count() == before + 6


def test_barycenter_values():
    c = Coords(2)
    tri = Mesh(c, "TRI3")
    tri[0].add_cell([c.add_node([0.0, 0.0]), c.add_node([1.0, 0.0]), c.add_node([0.0, 1.0])])
    assert tri.barycenter().node(0, 0, 0).position() == pytest.approx([1 / 3, 1 / 3], abs=1e-16)
    # A POI1 mesh gives fresh nodes at the same places, in order.
    pts = [c.add_node([float(i), 2.0 * i]) for i in range(10)]
    chosen = [pts[4], pts[7], pts[9]]
    copy = poi1_from_nodes(chosen).barycenter()
    fresh = [copy.node(0, i, 0) for i in range(3)]
    assert [n.position() for n in fresh] == [n.position() for n in chosen]
    assert len({n.id for n in fresh} | {n.id for n in chosen}) == 6
    # Two submeshes of 3 and 5 cells: consecutive identifiers across both.
    m = poi1_from_nodes(pts[:3]) | poi1_from_nodes(pts[3:8])
    out = m.barycenter()
    assert out.cell_counts() == [3, 5]
    ids = [out.node(s, i, 0).id for s, n in ((0, 3), (1, 5)) for i in range(n)]
    assert ids == list(range(ids[0], ids[0] + 8))
    # An empty submesh gives an empty POI1 submesh and no node.
    before = c.node_count()
    assert Mesh(c, "TRI3").barycenter().cell_counts() == [0]
    assert c.node_count() == before


def test_the_constraints_example(capsys):
    import pathlib
    import runpy
    example = pathlib.Path(__file__).resolve().parents[4] / "examples" / "constraints.py"
    g = runpy.run_path(str(example))
    out = capsys.readouterr().out
    assert out.endswith("ok\n")
    # Both solves agree and the reaction is the load.
    assert max(abs(a - b) for a, b in zip(g["u1"], g["u2"])) < 1e-10
    assert g["reaction_multiplier"] == pytest.approx(g["P"], abs=1e-10)
    assert g["reaction_row"] == pytest.approx(g["P"], abs=1e-10)
    # The condensed system went to Cholesky; the saddle-point one was refused.
    assert max(abs(a - b) for a, b in zip(g["u1"], g["u3"])) < 1e-10
    assert "saddle point: solve: Cholesky refused this matrix at (node " in out


# ---- elimination refusals and cache --------------------------------------------------------------


def elimination_case(case):
    """A 3-element chain, its stiffness alone (no coupling block is needed
    for the refusals), a model of the constraints the case names, the load
    and the chain's nodes."""
    ch = Chain(3)
    n = ch.nodes

    def fix(i, sense=None):
        p = poi1_from_nodes([n[i]])
        return dirichlet(ch.model, "u_x", p, p.barycenter(), sense=sense)

    def tie(i, j):
        a, b = poi1_from_nodes([n[i]]), poi1_from_nodes([n[j]])
        return mpc(ch.model, [(a, "u_x", 1.0), (b, "u_x", -1.0)], a.barycenter())

    if case == "unilateral":
        parts = [fix(0, ">=")]
    elif case == "twice":
        parts = [fix(0), fix(0)]
    elif case == "master then fixed":
        parts = [tie(0, 1), fix(0)]
    elif case == "slave as master":
        parts = [fix(1), tie(0, 1)]
    else:
        # A second chain laid over the first: its node 4 lies on node 0.
        other = Chain(1, coords=ch.coords, x0=0.0)
        p = poi1_from_nodes([other.nodes[0]])
        parts = [dirichlet(other.model, "u_x", p, p.barycenter())]
    model = ch.model
    for part in parts:
        model = model | part
    k = ch.stiffness()
    k.finalize()
    return model, k, ch.load({3: 1.0}), ch.nodes


@pytest.mark.parametrize("case, message", [
    ("unilateral", "solve_eliminate: the relation at multiplier node 4 is one-sided ('>=') — solve it with "
                   "solve_unilateral"),
    ("foreign node", "solve_eliminate: relation 0 of Dirichlet (position 1 in the model, multiplier node 6) read only "
                     "unknowns that no sub-model assembles ('u_x' at node 4: node 0 of the model lies there), and no "
                     "relation ties them to one that a sub-model assembles, so they hold nothing of the model — take "
                     "their nodes from the mesh of the model they constrain (a node of a copy of the mesh is another "
                     "node, however near), or tie them to the model by a relation"),
])
def test_elimination_refusals(case, message):
    model, k, rhs, _ = elimination_case(case)
    with pytest.raises(RuntimeError, match="^" + re.escape(message) + "$"):
        solve_eliminate(k, model, rhs)


@pytest.mark.parametrize("case, exact", [
    ("twice", [0.0, 1.0, 2.0, 3.0]),
    ("master then fixed", [0.0, 0.0, 1.0, 2.0]),
    ("slave as master", [0.0, 0.0, 1.0, 2.0]),
])
def test_repeated_and_chained_relations_are_eliminated(case, exact):
    """A node held twice, and a tie whose master or slave is also held:
    elimination used to refuse them ("chaining is out of scope"). They
    solve as the multipliers do, with the exact answer of three unit
    springs pulled by 1 at the end."""
    model, _, rhs, nodes = elimination_case(case)
    k = stiffness(model, model.material_field([("E", 1.0), ("A", 1.0)]))
    for u in (solve_eliminate(k, model, rhs), solve_eliminate(k, model, rhs, method="cholesky", cache=False),
              solve(k, rhs)):
        got = [u.value(n, "u_x") for n in nodes]
        np.testing.assert_allclose(got, exact, rtol=0, atol=1e-12)


def test_the_condensation_is_cached_on_the_matrix(capfd):
    ch = Chain(3, "heat")
    imposed, mult, lam = fixed_end(ch)
    model = ch.model | dirichlet(ch.model, "T", imposed, mult)
    k = couple(ch.stiffness(), [[(ch.nodes[0], "T", "q", 1.0)]], [lam], "imposed_T", "lambda_T")
    capfd.readouterr()
    first = solve_eliminate(k, model, ch.load({3: 1.0}), verbosity="brief")
    printed = capfd.readouterr().out
    assert printed.count("\n") == 1
    # The stored condensation serves the next solve, with a new load: no
    # factorisation, so nothing printed.
    second = solve_eliminate(k, model, ch.load({3: 2.0}), verbosity="brief")
    assert capfd.readouterr().out == ""
    np.testing.assert_allclose(second.values(ch.nodes, "T"), 2 * np.array(first.values(ch.nodes, "T")), atol=1e-12)
    # Without the cache it factorises again, and a direct solve with the
    # cache replaces the stored condensation.
    solve_eliminate(k, model, ch.load({3: 1.0}), cache=False, verbosity="brief")
    assert capfd.readouterr().out.count("\n") == 1
    solve(k, ch.load({3: 1.0}) | model.filter("constraint").constraint_rhs([]), verbosity="brief")
    capfd.readouterr()
    solve_eliminate(k, model, ch.load({3: 1.0}), verbosity="brief")
    assert capfd.readouterr().out.count("\n") == 1


# ---- relations that are accepted only to fail or disagree later --------------------------


def bar_model(n=3):
    """A truss chain of n unit bars (E = A = 1), node 0 held by a `dirichlet`
    with its own multiplier node."""
    ch = Chain(n)
    imposed, mult, _ = fixed_end(ch)
    fix = dirichlet(ch.model, "u_x", imposed, mult)
    return ch, fix


def test_a_node_listed_twice_is_one_position_of_the_constraint_blocks():
    """A POI1 mesh may list a constrained node twice (one node tied to two
    others); the blocks used to be refused at assembly because their
    support listed that node twice."""
    ch, fix = bar_model(3)
    n = ch.nodes
    twice = poi1_from_nodes([n[1], n[1]])
    tie = mpc(ch.model, [(twice, "u_x", 1.0), (poi1_from_nodes([n[2], n[3]]), "u_x", -1.0)], twice.barycenter())
    model = ch.model | fix | tie
    k = stiffness(model, model.material_field([("E", 1.0), ("A", 1.0)]))
    load_ = ch.load({3: 1.0})
    # Nodes 1, 2 and 3 move together, pulled by the one bar from node 0.
    for u in (solve(k, load_), solve_eliminate(k, model, load_)):
        np.testing.assert_allclose(u.values(n, "u_x"), [0.0, 1.0, 1.0, 1.0], atol=1e-12)
    # An imposed value listing its node twice: two relations on one unknown.
    held = poi1_from_nodes([n[0], n[0]])
    hold = dirichlet(ch.model, "u_x", held, held.barycenter())
    k = stiffness(ch.model | hold, ch.model.material_field([("E", 1.0), ("A", 1.0)]))
    lams = [hold.multiplier_mesh().node(0, i, 0) for i in range(2)]
    assert [k.get(lam, "imposed_u_x", n[0], "u_x") for lam in lams] == [1.0, 1.0]
    assert [k.get(n[0], "f_x", lam, "lambda_u_x") for lam in lams] == [1.0, 1.0]


def test_two_relations_cannot_share_a_multiplier():
    """Two constraints with one multiplier mesh and one multiplier name were
    accepted; the assembled system then held their sum as one relation
    while the elimination kept both."""
    ch, fix = bar_model(3)
    n = ch.nodes
    mult = fix.multiplier_mesh()
    lam = mult.node(0, 0, 0)
    other = dirichlet(ch.model, "u_x", poi1_from_nodes([n[3]]), mult)
    shared = ("Dirichlet: the multiplier (node {}, 'lambda_u_x') already belongs to a relation of {} in this model "
              "— two relations cannot share one multiplier (the assembled system would hold their sum); give each "
              "constraint a multiplier mesh of its own")
    tie = mpc(ch.model, [(poi1_from_nodes([n[1]]), "u_x", 1.0)], mult)  # "lambda_mpc": another multiplier
    for build, message in [
        (lambda: ch.model | fix | other, shared.format(lam.id, "Dirichlet")),
        (lambda: other | (ch.model | fix), shared.format(lam.id, "Dirichlet")),
        (lambda: ch.model | (fix | other), shared.format(lam.id, "Dirichlet")),
    ]:
        with pytest.raises(RuntimeError, match="^" + re.escape(message) + "$"):
            build()
    assert len(ch.model | fix | tie) == 3
    # One constraint whose multiplier mesh lists a node twice.
    twice = poi1_from_nodes([lam, lam])
    with pytest.raises(RuntimeError, match="^" + re.escape(
            f"Dirichlet: multiplier_mesh lists node {lam.id} more than once for `lambda_u_x` — each relation needs a "
            "multiplier node of its own") + "$"):
        dirichlet(ch.model, "u_x", poi1_from_nodes(n[1:3]), twice)
    with pytest.raises(RuntimeError, match="^Mpc: multiplier_mesh lists node"):
        mpc(ch.model, [(poi1_from_nodes(n[1:3]), "u_x", 1.0)], twice)


@pytest.mark.parametrize("a, shown", [(float("inf"), "inf"), (float("-inf"), "-inf"), (float("nan"), "NaN")])
def test_a_coefficient_must_be_finite(a, shown):
    """An infinite coefficient was refused as cancelling, a NaN accepted."""
    ch, _ = bar_model(2)
    terms = [(poi1_from_nodes([ch.nodes[1]]), "u_x", 1.0), (poi1_from_nodes([ch.nodes[2]]), "u_x", a)]
    with pytest.raises(RuntimeError, match="^" + re.escape(
            f"Mpc: term 1 has coefficient {shown} — a coefficient must be a finite number") + "$"):
        mpc(ch.model, terms, poi1_from_nodes([ch.nodes[1]]).barycenter())


@pytest.mark.parametrize("where", ["load", "imposed value"])
@pytest.mark.parametrize("solver", ["solve", "solve_eliminate", "solve_unilateral"])
@pytest.mark.parametrize("bad", [float("nan"), float("inf")])
def test_a_non_finite_right_hand_side_is_named(where, solver, bad):
    """A NaN or infinite load or imposed value used to reach the
    factorisation and be reported as a singular matrix."""
    ch, fix = bar_model(2)
    model = ch.model | fix
    k = stiffness(model, model.material_field([("E", 1.0), ("A", 1.0)]))
    lam = fix.multiplier_mesh().node(0, 0, 0)
    if where == "load":
        rhs = ch.load({2: bad}) | fix.constraint_rhs([(ch.nodes[0], 0.0)])
        at = f"(node {ch.nodes[2].id}, 'f_x')"
    else:
        rhs = ch.load({2: 1.0}) | fix.constraint_rhs([(ch.nodes[0], bad)])
        at = f"(node {lam.id}, 'imposed_u_x')"
    run = {"solve": lambda: solve(k, rhs), "solve_eliminate": lambda: solve_eliminate(k, model, rhs),
           "solve_unilateral": lambda: solve_unilateral(k, model, rhs)}[solver]
    op = solver  # the direct solve of a model without inequality names the function called
    shown = "NaN" if bad != bad else "inf"
    with pytest.raises(RuntimeError, match="^" + re.escape(
            f"{op}: the right-hand side is {shown} at {at} — loads and imposed values must be finite numbers") + "$"):
        run()
