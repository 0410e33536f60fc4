"""Symmetric models whose matrices need pivoting — a conducting bar
embedded in a plate, soft held unknowns tied by relations to far unknowns,
a remote point, K − ω²M past the first eigenvalue — solved by every path
(solve, a re-solve with the factors kept, solve_eliminate,
solve_unilateral) below and above 10^4 unknowns. Each answer is checked
against the same system assembled here in numpy from the closed-form
element matrices (the bilinear square's conduction matrix, the bar's
k/L·[[1, −1], [−1, 1]], the lumped capacity, the relations' coefficients)
and solved by SciPy, refined in long double; the "detailed" line must name
the factorisation that ran: the supernodal LDLᵀ above 10^4 unknowns (with
pivoting where the order of the analysis meets a pivot it cannot take),
never the pivoting LU on one thread, which takes only small matrices."""
import os
import re
import subprocess
import sys

import numpy as np
import pytest
import scipy.sparse as sp
import scipy.sparse.linalg as spla

import _rororide as r
from test_solve_guarantees import backward_error, grid_laplacian, hand_built, load_of

# The conduction matrix of a square of QUA4 (any side) for k = 1, nodes
# counter-clockwise.
SQUARE = np.array([[4, -1, -2, -1], [-1, 4, -1, -2], [-2, -1, 4, -1], [-1, -2, -1, 4]]) / 6.0


class System:
    """The model built through the library beside its matrix assembled in
    numpy: unknowns numbered here (`index` of a node id; the multipliers
    after), triplets, loads."""

    def __init__(self):
        self.rows, self.cols, self.vals = [], [], []
        self.index = {}
        self.n = 0

    def unknown(self, node):
        self.index[node.id] = self.n
        self.n += 1
        return self.n - 1

    def add(self, i, j, v):
        self.rows.append(np.atleast_1d(i))
        self.cols.append(np.atleast_1d(j))
        self.vals.append(np.atleast_1d(np.asarray(v, dtype=float)))

    def relation(self, terms):
        """One relation Σ c·T(node) = 0 over [(node, c)], with a multiplier
        of its own (its sign is the library's business: only the
        temperatures are compared)."""
        lam = self.n
        self.n += 1
        for node, c in terms:
            self.add([self.index[node.id], lam], [lam, self.index[node.id]], [c, c])

    def matrix(self):
        return sp.csc_matrix((np.concatenate(self.vals), (np.concatenate(self.rows), np.concatenate(self.cols))),
                             shape=(self.n, self.n))


def reference(a, b):
    """SciPy's solution refined against the matrix in long double."""
    x = spla.spsolve(a, b)
    coo = a.tocoo()
    for _ in range(3):
        t = coo.data.astype(np.longdouble) * x.astype(np.longdouble)[coo.col]
        res = b.astype(np.longdouble).copy()
        np.subtract.at(res, coo.row, t)
        x = (x.astype(np.longdouble) + spla.spsolve(a, res.astype(float))).astype(float)
    return x


def plate(m, kind):
    """A plate of m × m unit squares (QUA4 conduction, k = 1), its edge
    x = 0 held at T = 0, loaded by q at the opposite edge (or at the remote
    point), made into `kind`. Returns (model, matrix, load, system, nodes
    whose T is compared)."""
    c = r.Coords(2)
    sysm = System()
    ids = {}
    for j in range(m + 1):
        for i in range(m + 1):
            ids[i, j] = c.add_node([float(i), float(j)])
            sysm.unknown(ids[i, j])
    mesh = r.Mesh(c, "QUA4")
    for j in range(m):
        for i in range(m):
            corners = [ids[i, j], ids[i + 1, j], ids[i + 1, j + 1], ids[i, j + 1]]
            mesh[0].add_cell(corners)
            at = np.array([sysm.index[x.id] for x in corners])
            sysm.add(np.repeat(at, 4), np.tile(at, 4), SQUARE.ravel())
    body = r.heat_conduction(r.FiniteElementSpace(mesh))
    physics, materials = body, [[("k", 1.0), ("rho", 1.0), ("cp", 1.0)]]
    edge = [ids[0, j] for j in range(m + 1)]
    far = [ids[m, j] for j in range(m + 1)]
    rng = np.random.default_rng(m)
    loaded = {x.id: q for x, q in zip(far, rng.uniform(0.5, 1.5, len(far)))}
    extra = []  # further sub-models of the model (after the held edge), with their materials

    if kind in ("embedded bar", "soft held unknowns tied far"):
        # A bar of conduction elements (k/L) along a slanted line through
        # the plate's cells, its nodes fresh.
        cells = 4 * m // 2
        xs = np.linspace(0.37, m - 0.41, cells + 1)
        pts = np.stack([xs, 0.23 * m + 0.5 * xs + 0.011], axis=1)
        bar_nodes = [c.add_node([float(x), float(y)]) for x, y in pts]
        for x in bar_nodes:
            sysm.unknown(x)
        bar = r.Mesh(c, "SEG2")
        kb = 1e3 if kind == "embedded bar" else 1e-6
        for a, b in zip(bar_nodes, bar_nodes[1:]):
            bar[0].add_cell([a, b])
            length = float(np.linalg.norm(np.subtract(b.position(), a.position())))
            at = np.array([sysm.index[a.id], sysm.index[b.id]])
            sysm.add(np.repeat(at, 2), np.tile(at, 2), kb / length * np.array([1.0, -1.0, -1.0, 1.0]))
        physics = body | r.heat_conduction(r.FiniteElementSpace(bar))
        materials = materials + [[("k", kb), ("rho", 1.0), ("cp", 1.0)]]
        if kind == "embedded bar":
            extra.append((r.embedded(physics, bar, mesh, ["T"]), []))
            for x, (px, py) in zip(bar_nodes, pts):
                i, j = int(px), int(py)
                s, t = px - i, py - j
                sysm.relation([(x, 1.0), (ids[i, j], -(1 - s) * (1 - t)), (ids[i + 1, j], -s * (1 - t)),
                               (ids[i + 1, j + 1], -s * t), (ids[i, j + 1], -(1 - s) * t)])
        else:
            # Each soft bar node held by a relation of 4 or 8 terms: +1 on
            # it, −1/(terms − 1) on plate nodes spread far from it.
            for q, x in enumerate(bar_nodes):
                terms = 4 if q % 2 else 8
                others = [ids[(q * 7 + 13 * t) % (m - 1) + 1, (q * 3 + m // 2 + 5 * t) % (m + 1)]
                          for t in range(terms - 1)]
                coefficients = [(x, 1.0)] + [(o, -1.0 / (terms - 1)) for o in others]
                tie = r.mpc(physics, [(r.poi1_from_nodes([o]), "T", w) for o, w in coefficients],
                            r.poi1_from_nodes([x]).barycenter())
                extra.append((tie, []))
                sysm.relation(coefficients)

    held = r.poi1_from_nodes(edge)
    model = physics | r.dirichlet(physics, "T", held, held.barycenter())
    for x in edge:
        sysm.relation([(x, 1.0)])
    materials = materials + [[]]

    load_nodes = list(far)
    if kind == "remote point":
        # A node no sub-model assembles, tied by one relation to the mean of
        # the far edge, takes the load.
        ref = c.add_node([m + 5.0, m / 2.0])
        sysm.unknown(ref)
        coefficients = [(ref, -1.0)] + [(x, 1.0 / len(far)) for x in far]
        extra.append((r.mpc(physics, [(r.poi1_from_nodes([x]), "T", w) for x, w in coefficients],
                            r.poi1_from_nodes([ref]).barycenter()), []))
        sysm.relation(coefficients)
        loaded = {ref.id: 1.0}
        load_nodes = [ref]
    for sub, mat in extra:
        model = model | sub
        materials = materials + [mat]
    k = r.stiffness(model, r.material_field_per_sub_model(model, materials))

    if kind.startswith("K − ω²M"):
        # The lumped capacity (a quarter square per cell at each corner)
        # times ω² between two eigenvalues near `multiple` λ₁ of the held
        # plate.
        multiple = float(re.search(r"at (\d+) λ₁", kind).group(1))
        mass = np.zeros(sysm.n)
        for j in range(m):
            for i in range(m):
                for x in (ids[i, j], ids[i + 1, j], ids[i + 1, j + 1], ids[i, j + 1]):
                    mass[sysm.index[x.id]] += 0.25
        free = np.array([sysm.index[x.id] for x in ids.values() if x.position()[0] > 0.0])
        kf = sysm.matrix()[free][:, free]
        mf = sp.diags(mass[free]).tocsc()
        lam1 = spla.eigsh(kf, k=1, M=mf, sigma=0.0, which="LM", return_eigenvectors=False)[0]
        near = np.sort(spla.eigsh(kf, k=6, M=mf, sigma=multiple * lam1, which="LM", return_eigenvectors=False))
        above = np.searchsorted(near, multiple * lam1)
        omega2 = 0.5 * (near[max(above - 1, 0)] + near[min(above, 5)])
        nodes_all = [x for x in ids.values()]
        block = r.Matrix.block(r.poi1_from_nodes(nodes_all), r.poi1_from_nodes(nodes_all), ["q"], ["T"],
                               symmetry="full")
        for x in nodes_all:
            block[0].add_entry(x, "q", x, "T", -omega2 * mass[sysm.index[x.id]])
            sysm.add(sysm.index[x.id], sysm.index[x.id], -omega2 * mass[sysm.index[x.id]])
        k.add_subs(block)
        k.assemble()
    else:
        k.finalize()
    f = r.NodeField(r.poi1_from_nodes(load_nodes), ["q"])
    for x in load_nodes:
        f[0].set_value(x, "q", loaded[x.id])
    b = np.zeros(sysm.n)
    for node_id, q in loaded.items():
        b[sysm.index[node_id]] = q
    compared = [x for x in ids.values()]
    return model, k, f, b, sysm, compared


KINDS = ["embedded bar", "soft held unknowns tied far", "remote point", "K − ω²M at 10 λ₁", "K − ω²M at 300 λ₁"]
PATHS = ["solve", "re-solve with kept factors", "solve_eliminate", "solve_unilateral"]
# Squares per side: about 1,000 unknowns (the pivoting LU's size) and
# above 10^4 (the supernodal LDLᵀ's).
SIZES = [30, 102]


def run(path, model, k, f, capfd):
    capfd.readouterr()
    if path == "solve":
        u = r.solve(k, f, cache=False, verbosity="detailed")
    elif path == "re-solve with kept factors":
        # Factorised under another load, then solved again with the
        # factors kept.
        other = r.NodeField(f.support_mesh(), ["q"])
        r.solve(k, other, cache=True, verbosity="detailed")
        line = capfd.readouterr().out
        u = r.solve(k, f, cache=True)
        return u, line
    elif path == "solve_eliminate":
        u = r.solve_eliminate(k, model, f, cache=False, verbosity="detailed")
    else:
        u = r.solve_unilateral(k, model, f, cache=False, verbosity="detailed")
    return u, capfd.readouterr().out


@pytest.mark.parametrize("m", SIZES)
@pytest.mark.parametrize("path", PATHS)
@pytest.mark.parametrize("kind", KINDS)
def test_symmetric_models_needing_pivots_are_factorised_by_the_ldlt(capfd, kind, path, m):
    if kind.startswith("K − ω²M") and path == "solve_unilateral":
        pytest.skip("solve_unilateral takes a positive definite physics")
    model, k, f, b, sysm, compared = plate(m, kind)
    u, line = run(path, model, k, f, capfd)
    x_ref = reference(sysm.matrix(), b)
    got = np.array([u.value(x, "T") for x in compared])
    want = np.array([x_ref[sysm.index[x.id]] for x in compared])
    assert np.abs(got - want).max() <= 1e-10 * np.abs(want).max(), (kind, path, m)
    factorised = re.findall(r"factorized in \S+ by the (.*)", line)
    assert factorised, line
    unknowns = int(re.search(r"(\d+) DOF", line).group(1))
    if unknowns >= 10000:
        assert all(w.startswith("supernodal LDLᵀ") for w in factorised), factorised
    else:
        assert all(w.startswith("pivoting LU on one thread: below 10000 unknowns") or w.startswith("supernodal")
                   or w.startswith("CHOLMOD") for w in factorised), factorised


# ---- the pivoting itself, on hand-built matrices ----------------------------------------------------

def indefinite_grid(m, case):
    """A grid Laplacian (5-point, n = m²) made indefinite: "between
    eigenvalues", shifted to the middle of two distinct eigenvalues near
    the 60th; "tiny pivots", shifted by −1.3 with every 12th-or-so unknown
    (at random) given a diagonal of 1e-12, so that pivots taken in the
    analysis's order meet multipliers of 1e12 throughout the tree."""
    n, rows, cols, vals = grid_laplacian(m, shift=0.0)
    diagonal = rows == cols
    if case == "between eigenvalues":
        c = 2.0 * np.cos(np.pi * np.arange(1, m + 1) / (m + 1))
        ev = np.unique(np.round((4.0 - c[:, None] - c[None, :]).ravel(), 9))
        vals = vals - diagonal * 0.5 * (ev[60] + ev[61])
    else:
        tiny = np.random.default_rng(5).random(n) < 0.08
        vals = np.where(diagonal, np.where(tiny[rows], 1e-12, vals - 1.3), vals)
    return n, rows, cols, vals


@pytest.mark.parametrize("case", ["between eigenvalues", "tiny pivots"])
def test_refused_pivots_are_taken_by_pivoting_within_and_across_supernodes(capfd, case):
    n, rows, cols, vals = indefinite_grid(110, case)
    mat, nodes, pts = hand_built(n, rows, cols, vals)
    b = np.random.default_rng(2).normal(size=n)
    capfd.readouterr()
    x = np.array(r.solve(mat, load_of(pts, nodes, b), cache=False, verbosity="detailed").values(nodes, "T"))
    line = capfd.readouterr().out
    ran = re.search(r"by the supernodal LDLᵀ with pivoting, (\d+) 2×2 pivot\(s\), (\d+) delayed pivot\(s\) \(without "
                    r"pivoting it refused the pivot at \(node \d+, 'T'\)", line)
    assert ran, line
    if case == "tiny pivots":
        # Unknowns whose supernode cannot take them are eliminated in an
        # ancestor's.
        assert int(ran.group(2)) > 0 and int(ran.group(1)) > 0, line
    assert backward_error(n, rows, cols, vals, x, b) <= 2e-16
    a = sp.csc_matrix((vals, (rows, cols)), shape=(n, n))
    want = reference(a, b)
    assert np.abs(x - want).max() <= 1e-11 * np.abs(want).max()


DETERMINISM = r"""
import os, sys, hashlib
os.sched_setaffinity(0, set(sorted(os.sched_getaffinity(0))[:int(sys.argv[1])]))
sys.path.insert(0, sys.argv[2])
import numpy as np
import _rororide as r
from test_solve_guarantees import backward_error, hand_built, load_of
m = 40
i, j, k = np.meshgrid(np.arange(m), np.arange(m), np.arange(m), indexing="ij")
idx = ((i * m + j) * m + k).ravel()
n = m ** 3
rows, cols, vals = [idx], [idx], [np.full(n, 6.0 - 1.2345)]
for d in ((1, 0, 0), (-1, 0, 0), (0, 1, 0), (0, -1, 0), (0, 0, 1), (0, 0, -1)):
    ii, jj, kk = (i + d[0]).ravel(), (j + d[1]).ravel(), (k + d[2]).ravel()
    ok = (ii >= 0) & (ii < m) & (jj >= 0) & (jj < m) & (kk >= 0) & (kk < m)
    rows.append(idx[ok]); cols.append(((ii * m + jj) * m + kk)[ok]); vals.append(np.full(ok.sum(), -1.0))
rows, cols, vals = map(np.concatenate, (rows, cols, vals))
tiny = np.random.default_rng(4).random(n) < 0.08
vals = np.where((rows == cols) & tiny[rows], 1e-12, vals)
a, nodes, pts = hand_built(n, rows, cols, vals)
b = np.random.default_rng(1).normal(size=n)
x = np.array(r.solve(a, load_of(pts, nodes, b), cache=False, verbosity="detailed").values(nodes, "T"))
print(backward_error(n, rows, cols, vals, x, b), hashlib.sha256(x.tobytes()).hexdigest())
"""


def test_the_pivoting_ldlt_gives_the_same_bits_on_any_number_of_threads():
    # A 3-D Laplacian shifted by −1.2345 with 8 % of its diagonal entries
    # 1e-12 (64,000 unknowns, enough operations for several threads; fronts
    # of more than one block of columns, whose columns wait within them and
    # are delayed to their parents), in fresh processes restricted to 1, 2
    # and 4 processors.
    outs = []
    for processors in (1, 2, 4):
        out = subprocess.run([sys.executable, "-c", DETERMINISM, str(processors),
                              os.path.dirname(os.path.abspath(__file__))], check=True, capture_output=True,
                             text=True).stdout
        ran = re.search(r"supernodal LDLᵀ with pivoting, \d+ 2×2 pivot\(s\), (\d+) delayed", out)
        assert ran and int(ran.group(1)) > 0, out
        error, digest = out.split()[-2:]
        assert float(error) <= 2e-16
        outs.append(digest)
    assert outs[0] == outs[1] == outs[2]
