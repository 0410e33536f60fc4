"""Matrix algebra keeps its values: a lumped matrix, its scalar products
and quotients, and sums and differences of assembled and lumped matrices
hold the right entries before and after `assemble()` (the sum of two
assembled matrices is assembled at once), each checked against
numpy on the dense matrices; backward Euler with a lumped capacity (the
idiom `m / dt + k`) equals a numpy recurrence step for step.

A lumped matrix used to be storage without blocks, so every operation that
rebuilds from the blocks dropped it: `(lump(M) / dt + K).assemble()` was K
alone and `(lump(M) * 2).assemble()` all zeros."""
import numpy as np
import pytest

import _rororide as r
from _rororide import Coords, FiniteElementSpace, Mesh, NodeField, lump, poi1_from_nodes

RHO_CP, DT = 3.0, 0.5


@pytest.fixture(scope="module")
def rod():
    """Conduction in a rod of four uneven SEG2 cells (k = 2, rho·cp = 3):
    the stiffness K and the consistent capacity M, both assembled."""
    c = Coords(1)
    nodes = [c.add_node([x]) for x in (0.0, 0.5, 1.5, 1.75, 3.0)]
    mesh = Mesh(c, "SEG2")
    for a, b in zip(nodes, nodes[1:]):
        mesh[0].add_cell([a, b])
    body = r.heat_conduction(FiniteElementSpace(mesh))
    mat = r.material_field(body, [("k", 2.0), ("rho", RHO_CP), ("cp", 1.0)])
    return nodes, r.stiffness(body, mat), r.mass(body, mat)


def table(m, rows, cols):
    """The dense matrix laid out on the given degrees of freedom."""
    d = np.array(m.dense()).reshape(m.n_rows(), m.n_cols())
    ri = {dof: i for i, dof in enumerate(m.row_dofs())}
    ci = {dof: j for j, dof in enumerate(m.col_dofs())}
    out = np.zeros((len(rows), len(cols)))
    for i, rd in enumerate(rows):
        for j, cd in enumerate(cols):
            if rd in ri and cd in ci:
                out[i, j] = d[ri[rd], ci[cd]]
    return out


EXPRESSIONS = {
    # name: (how it is made from K, M and L = lump(M); its numpy reference)
    "lump(M)": (lambda k, m, l: l, lambda k, m, l: l),
    "lump(M) * 2": (lambda k, m, l: l * 2, lambda k, m, l: 2 * l),
    "2.5 * lump(M)": (lambda k, m, l: 2.5 * l, lambda k, m, l: 2.5 * l),
    "lump(M) / dt": (lambda k, m, l: l / DT, lambda k, m, l: l / DT),
    "-lump(M)": (lambda k, m, l: -l, lambda k, m, l: -l),
    "lump(M) / dt + K": (lambda k, m, l: l / DT + k, lambda k, m, l: l / DT + k),
    "K + lump(M) / dt": (lambda k, m, l: k + l / DT, lambda k, m, l: k + l / DT),
    "K - lump(M)": (lambda k, m, l: k - l, lambda k, m, l: k - l),
    "lump(M) - K * 3": (lambda k, m, l: l - k * 3, lambda k, m, l: l - 3 * k),
    "lump(M) + lump(M)": (lambda k, m, l: l + l, lambda k, m, l: 2 * l),
    "M / dt + K": (lambda k, m, l: m / DT + k, lambda k, m, l: m / DT + k),
    "(lump(M) + K) * 2": (lambda k, m, l: (l + k) * 2, lambda k, m, l: 2 * (l + k)),
}


@pytest.mark.parametrize("name", list(EXPRESSIONS))
def test_algebra_with_lumped_matrices_keeps_the_values(rod, name):
    _, k, m = rod
    rows, cols = k.row_dofs(), k.col_dofs()
    kd, md = table(k, rows, cols), table(m, rows, cols)
    ld = np.diag(md.sum(axis=1))
    make, reference = EXPRESSIONS[name]
    got = make(k, m, lump(m))
    want = reference(kd, md, ld)
    # Products, quotients, sums and differences of assembled operands are
    # assembled at once.
    np.testing.assert_allclose(table(got, rows, cols), want, rtol=1e-14, atol=1e-14)
    got.assemble()  # rebuilt from the blocks
    np.testing.assert_allclose(table(got, rows, cols), want, rtol=1e-14, atol=1e-14)
    assert sorted(got.row_dofs()) == sorted(rows)


def test_a_lumped_matrix_keeps_its_orders_total_and_physics(rod):
    _, k, m = rod
    lm = lump(m)
    assert lm.row_dofs() == m.row_dofs() and lm.col_dofs() == m.col_dofs()
    assert sum(lm.dense()) == pytest.approx(sum(m.dense()), rel=1e-15)
    assert lm.physics() == m.physics() and len(lm.filter("thermal")) == len(lm)
    assert lm.symmetric


def test_backward_euler_with_a_lumped_capacity_follows_numpy(rod):
    nodes, k, m = rod
    rows, cols = k.row_dofs(), k.col_dofs()
    kd, md = table(k, rows, cols), table(m, rows, cols)
    ld = np.diag(md.sum(axis=1))
    # C dT/dt + K T = F, a heat input of 1.5 at the rod's left end.
    load = NodeField(poi1_from_nodes([nodes[0]]), ["q"])
    load[0].set_value(nodes[0], "q", 1.5)
    f = np.array([1.5 if (i == nodes[0].id and v == "q") else 0.0 for i, v in rows])
    t = NodeField(poi1_from_nodes(nodes), ["T"])
    for n in nodes:
        t[0].set_value(n, "T", 20.0 + 4.0 * n.position()[0] ** 2)
    tn = np.array([20.0 + 4.0 * n.position()[0] ** 2 for n in nodes])
    order = [next(j for j, n in enumerate(nodes) if n.id == i) for i, _ in cols]
    tn = tn[order]
    ml = lump(m)
    system = ml / DT + k
    system.assemble()
    a = ld / DT + kd
    for _ in range(6):
        t = system.solve((ml / DT) * t + load)
        tn = np.linalg.solve(a, ld @ tn / DT + f)
        np.testing.assert_allclose([t.value(nodes[order[j]], "T") for j in range(len(cols))], tn, rtol=1e-13)
    # The heat put in is stored: capacity times the rise equals the input.
    stored = np.diag(ld) @ (tn - np.array([20.0 + 4.0 * nodes[order[j]].position()[0] ** 2
                                           for j in range(len(cols))]))
    assert stored == pytest.approx(1.5 * 6 * DT, rel=1e-12)


def plate_mass(permuted):
    """The consistent mass of a plane-strain plate (two unknowns per node),
    optionally on a registry whose nodes carry a permutation."""
    c = Coords(2)
    ids = {(i, j): c.add_node([float(i), float(j)]) for i in range(4) for j in range(3)}
    if permuted:
        c.set_permutation(list(reversed(range(c.node_count()))))
    m = Mesh(c, "QUA4")
    for i in range(3):
        for j in range(2):
            m[0].add_cell([ids[i, j], ids[i + 1, j], ids[i + 1, j + 1], ids[i, j + 1]])
    body = r.elasticity(FiniteElementSpace(m), "plane_strain")
    return r.mass(body, r.material_field(body, [("E", 200.0), ("nu", 0.3), ("rho", 2.0)]))


@pytest.mark.parametrize("permuted", [False, True], ids=["plain", "permuted"])
def test_a_lumped_matrix_keeps_its_orders_through_an_archive(tmp_path, permuted):
    """Loaded matrices are assembled from their blocks again: the blocks of a
    lumped matrix give back the orders of the matrix it was lumped from."""
    m = plate_mass(permuted)
    lm = lump(m)
    want = np.asarray(m.dense()).reshape(m.n_rows(), -1).sum(axis=1)
    r.save(tmp_path / "l.ror", {"L": lm, "M": m})
    back = r.load(tmp_path / "l.ror")
    for name, orig in (("M", m), ("L", lm)):
        b = back[name]
        b.assemble()
        assert b.row_dofs() == orig.row_dofs() and b.col_dofs() == orig.col_dofs(), name
        np.testing.assert_array_equal(np.asarray(b.dense()), np.asarray(orig.dense()))
    np.testing.assert_allclose(np.diag(np.asarray(back["L"].dense()).reshape(lm.n_rows(), -1)), want, rtol=1e-14)
    lm.assemble()  # in memory too
    assert lm.row_dofs() == m.row_dofs()
