"""The LU of large structurally symmetric matrices (10^4 unknowns and
more, every diagonal entry non-zero) runs without pivoting on the
supernodal structure of a nested-dissection ordering; a pivot or
multiplier it must refuse hands the matrix to the pivoting LU. Checked
here: its solution to the last bit on every pool of threads and equal to
the Cholesky's, matrices that need pivoting still solved at round-off
backward error (long double residuals in numpy), and a singular matrix
refused as the pivoting LU refuses it."""
import os
import re
import subprocess
import sys

import numpy as np
import pytest

import _rororide as r
from test_solve_guarantees import backward_error, grid_laplacian, hand_built, load_of, rigid_refusal

CHILD = r"""
import os, sys
cpus = sorted(os.sched_getaffinity(0))
os.sched_setaffinity(0, set(cpus[:int(sys.argv[1])]))
import numpy as np
from _rororide import solve, solve_eliminate
sys.path.insert(0, sys.argv[2])
from test_cholesky_large import cube_body

# 19 x 19 x 18 free nodes: 19,494 unknowns, about 2e10 operations.
model, k, f, nodes = cube_body(18, lambda points: {"f_x": np.where(points[:, 0] == 1.0, 1.0, 0.0),
                                                   "f_z": np.where(points[:, 0] == 1.0, -0.5 * points[:, 1], 0.0)},
                               [("u_x", 0), ("u_y", 0), ("u_z", 0)], 1000.0)

def flat(u):
    return np.stack([np.asarray(u.values(nodes, c)) for c in ("u_x", "u_y", "u_z")], axis=1).ravel()

x = flat(solve_eliminate(k, model, f, method="lu", cache=False))
ch = flat(solve_eliminate(k, model, f, method="cholesky", cache=False))
# The default solve of the saddle-point system (the LDLᵀ with a 2×2 pivot
# per held unknown and its multiplier).
sp = flat(solve(k, f, cache=False))
import hashlib
print(hashlib.sha256(x.tobytes()).hexdigest(), x.size, float(np.max(np.abs(x - ch)) / np.max(np.abs(ch))),
      hashlib.sha256(sp.tobytes()).hexdigest(), float(np.max(np.abs(sp - ch)) / np.max(np.abs(ch))))
"""


def run(processors):
    out = subprocess.run([sys.executable, "-c", CHILD, str(processors), os.path.dirname(os.path.abspath(__file__))],
                         check=True, capture_output=True, text=True,
                         env=dict(os.environ, PYTHONHASHSEED="0")).stdout.split()
    return out[0], int(out[1]), float(out[2]), out[3], float(out[4])


# The same solves on each pool, in children: the spilling run leaves it
# out (the LU without pivoting runs there in the tests below, the
# Cholesky of a 3-D body in test_cholesky_large).
@pytest.mark.plain_only
@pytest.mark.skipif(len(os.sched_getaffinity(0)) < 2, reason="one processor: no pool of several threads")
def test_threaded_lu_gives_the_same_bits_on_every_pool_and_the_choleskys_solution():
    pools = sorted({1, 2, min(4, len(os.sched_getaffinity(0)))})
    results = [run(p) for p in pools]
    digest, size, cholesky_diff, saddle_digest, saddle_diff = results[0]
    assert size == 3 * 19 ** 3 and cholesky_diff < 1e-10 and saddle_diff < 1e-14
    for pool, (d, s, diff, sd, sdiff) in zip(pools[1:], results[1:]):
        assert (d, s, sd) == (digest, size, saddle_digest), f"pool of {pool}"
        assert diff < 1e-10 and sdiff < 1e-14


def skew_grid(m, diagonal):
    """diagonal·I + S on an m × m grid, S skew-symmetric (+1 towards the
    next node along each axis, −1 back): structurally symmetric with a
    full diagonal, but an LU without pivoting meets multipliers of
    1/diagonal at its first pivots."""
    n, rows, cols, vals = grid_laplacian(m, shift=0.0)
    off = rows != cols
    vals = np.where(off, np.where(cols > rows, 1.0, -1.0), diagonal)
    return n, rows, cols, vals


@pytest.mark.parametrize("diagonal", [1e-3, 1e-8, 0.5])
def test_a_matrix_that_needs_pivoting_is_solved_to_round_off(diagonal):
    # At diagonal 1e-3 and 1e-8 the multipliers (1e3, 1e8) are beyond what
    # the LU without pivoting accepts: the pivoting LU solves it; at 0.5
    # (multipliers of 2) the LU without pivoting keeps it.
    n, rows, cols, vals = skew_grid(101, diagonal)
    rng = np.random.default_rng(5)
    b = rng.normal(size=n)
    mat, nodes, pts = hand_built(n, rows, cols, vals, symmetry="none")
    x = np.array(r.solve(mat, load_of(pts, nodes, b), cache=False).values(nodes, "T"))
    assert backward_error(n, rows, cols, vals, x, b) <= 1e-13


@pytest.mark.parametrize("method", ["lu", "cholesky"])
def test_a_large_free_body_is_refused_as_the_small_one(method):
    # The pure Neumann Laplacian of a 101 × 101 grid (10,201 unknowns): its
    # uniform value is free. The LU without pivoting meets a round-off
    # pivot only at its last column, which has no multipliers to refuse:
    # the singularity test speaks, as for the pivoting LU.
    n, rows, cols, vals = grid_laplacian(101, shift=0.0)
    off = rows != cols
    degree = np.bincount(rows[off], minlength=n).astype(float)
    vals = np.where(off, vals, degree[rows])
    mat, nodes, pts = hand_built(n, rows, cols, vals)
    b = np.ones(n)
    b -= b.mean()
    if method == "lu":
        with pytest.raises(RuntimeError, match=rigid_refusal("solve", "LU", ["T"], "a uniform value of T")):
            r.solve(mat, load_of(pts, nodes, b), method=method, cache=False)
    else:
        with pytest.raises(RuntimeError, match=re.escape("solve: Cholesky")):
            r.solve(mat, load_of(pts, nodes, b), method=method, cache=False)


# A regular 12 × 12 block whose LU without pivoting keeps every multiplier
# under 98 (so that the supernodal LU accepts its pivots) but grows its
# entries about 250 times; condition number 1e13, a hundred times below
# the refusal. Its block-diagonal matrix of 10,212 unknowns was called
# "singular or nearly so" by the LU without pivoting, while the pivoting
# LU solved it at a backward error of 7e-17.
NO_PIVOT_BLOCK = np.array([
    [-0.6161221547024044, -0.9999999021456637, -0.5537477726011073, 1.00000005561902, -0.3288796036965307, -0.38206826642986963,
     0.6318572912883008, 0.00838860313465831, -0.6715905613009006, -0.9250107151607567, -0.9800812800214104, 0.9999998702405323],
    [-0.5184412640005698, 0.5298643088135737, 0.08302879748298236, 0.3054769102953056, 0.4980801854656893, -0.07732113690419001,
     -0.3509178378389227, 0.35597561603553607, -0.10168787563789479, 0.9999999836640203, 0.40396152598168217, -0.5876755771134462],
    [0.033750128675947136, -0.41202923914483236, -0.5421272452579432, 0.9999999757820894, 0.16489633341556736, -0.6286128593049751,
     0.10043405242567516, -0.12326321795262188, -0.188572342493939, 0.11342886956122102, 0.49767162145397975, -0.6324103080967697],
    [-0.5609716560922711, -0.10237138619848073, -0.9999999945315734, -0.28078064919027407, 0.5548454877529104, 0.13714807936881152,
     0.41330254168316605, 0.017679278651278853, -0.3883380200863213, 0.2838517952470395, 0.3795639810731333, -0.7798704957909801],
    [-0.5014213010113496, 0.3555750322050035, 0.12018073255004011, -0.3132157256384094, -0.11689674899843731, -1.0000000217114289,
     -0.25473099125248155, -0.7134558177758995, 0.47990122284761383, 0.8613285676616719, -0.3414432347379752, 0.17359915204115076],
    [-0.6624916086246099, 0.21532052676436303, 1.0000000256265462, 0.4487426265018174, 0.5389041595124585, -0.27765078451825587,
     -0.46417593401685703, 0.5821643590754767, 0.4036515995013759, -0.8275496512419347, 0.4531979136578782, -0.31377576814598046],
    [0.49052559273545726, -0.34085905057626315, -0.9024307941355851, 0.6733970784922443, 0.383203987926237, 0.5274338526826098,
     0.5218980810763709, -1.0000000337921202, 1.0000000018407147, 0.2350623931661441, -0.5115157592712344, 0.37319854301652716],
    [0.9564853006874902, 0.5984085996981264, -1.000000005563062, 0.5799521041152969, -0.2544062192801645, -0.18789866894479068,
     -0.4070805626871352, 0.12049684410911918, 0.5687533097500136, -0.08976498461215845, -0.7999555161099977, 0.6000883574598276],
    [-0.9999998937247705, 0.4516815745732959, 0.03210037823565531, 0.4437808167088591, 1.000000274140632, -0.3429351807021776,
     -0.1925936232185375, -0.2853903147076434, 0.0752102845354556, -0.32120183724065576, -0.7032615818583539, 0.2539885226817122],
    [-0.5812605158040913, -0.4501109040487321, 0.1341551471916248, -1.0000000023274915, 0.01652649798975552, 0.9584432907764971,
     -0.9535403344880152, -0.6900801894401297, 0.18843127984403424, -0.03979038799573166, 1.000000002783715, -0.6443950258798484],
    [-0.02136443922039701, 0.9592219333974448, -0.17940058722543537, -0.49922751469701904, -0.5670984865716729, -0.4847138571268259,
     -0.9999999405546249, -0.22194343648479078, -0.3265995470311627, -0.036094873852476825, 0.1932480837724081, 0.5048778693810664],
    [0.18461692115256598, -0.3105769926185356, 0.11224321858049709, 0.049743978331658056, -0.9999997708166986, 0.18204683253446463,
     -0.2247083134169483, 0.5662106837170797, -0.3034071408575888, -0.6713912283109725, 0.8156988902824263, 0.3025575090663413],
])


def test_a_regular_matrix_the_pivoting_lu_solves_is_not_refused_for_the_path_tried_first():
    blocks = 851
    size = NO_PIVOT_BLOCK.shape[0]
    n = blocks * size
    i, j = np.meshgrid(np.arange(size), np.arange(size), indexing="ij")
    offset = (np.arange(blocks) * size)[:, None]
    rows = (offset + i.ravel()).ravel()
    cols = (offset + j.ravel()).ravel()
    vals = np.tile(NO_PIVOT_BLOCK.ravel(), blocks)
    b = np.random.default_rng(1).normal(size=n)
    mat, nodes, pts = hand_built(n, rows, cols, vals, symmetry="none")
    x = np.array(r.solve(mat, load_of(pts, nodes, b), cache=False).values(nodes, "T"))
    assert backward_error(n, rows, cols, vals, x, b) <= 1e-13
    # Each block against numpy's dense LU (with pivoting): the forward
    # error is at most the condition number times round-off.
    reference = np.linalg.solve(NO_PIVOT_BLOCK, b.reshape(blocks, size).T).T.ravel()
    assert np.abs(x - reference).max() <= 1e-2 * np.abs(reference).max()


@pytest.mark.parametrize("support, ties", [("clamped face", False), ("symmetry planes", False),
                                           ("clamped face", True)])
def test_a_saddle_point_system_is_solved_as_its_elimination(support, ties):
    # The default solve of a body held by imposed values (12,288 unknowns
    # and a multiplier per held one): the multipliers' zero diagonal is
    # eliminated, each right after an unknown of its relation, by the same
    # LU without pivoting. Its displacements and multipliers are those of
    # the elimination (another system, another factorisation), whose
    # reactions are the multipliers. With `ties`, u_x of each node of the
    # loaded face is twice its neighbour's along y (relations of two terms
    # chained through shared nodes).
    from test_cholesky_large import N, SUPPORTS, cube

    points, tets = cube(N)
    coords = r.Coords(3)
    tags = np.arange(1, len(points) + 1, dtype=np.uint64)
    far = points[:, 0] == 1.0
    loads = np.stack([np.where(far, 1.0, 0.0), np.where(far, -0.5 * points[:, 1], 0.0)], axis=1)
    meshes, fields, _ = r.from_arrays(coords, tags, points.ravel().copy(),
                                      [("TET4", (tets.ravel() + 1).astype(np.uint64), ["body"])],
                                      node_fields=[(["f_x", "f_z"], tags, loads.ravel().copy())])
    body = r.elasticity(r.FiniteElementSpace(meshes["body"]), "full_3d")
    nodes = [coords.acquire(i) for i in range(len(points))]
    model, held = body, []
    for var, axis in SUPPORTS[support]:
        on = [nodes[i] for i in np.flatnonzero(points[:, axis] == 0.0)]
        support_mesh = r.poi1_from_nodes(on)
        d = r.dirichlet(body, var, support_mesh, support_mesh.barycenter())
        model = model | d
        held.append((var, on, d.multiplier_mesh()))
    if ties:
        pairs = [(i, j) for i in np.flatnonzero(far) for j in np.flatnonzero(
            far & np.isclose(points[:, 1], points[i, 1] + 1.0 / N) & np.isclose(points[:, 2], points[i, 2]))]
        a = r.poi1_from_nodes([nodes[i] for i, _ in pairs])
        b = r.poi1_from_nodes([nodes[j] for _, j in pairs])
        model = model | r.mpc(body, [(a, "u_x", 1.0), (b, "u_x", -2.0)], a.barycenter())
    k = r.stiffness(model, r.material_field(model, [("E", 200.0), ("nu", 0.3)]))
    saddle = r.solve(k, fields[0], cache=False)
    eliminated = r.solve_eliminate(k, model, fields[0], method="lu", cache=False)
    for var in ("u_x", "u_y", "u_z"):
        a = np.asarray(saddle.values(nodes, var))
        b = np.asarray(eliminated.values(nodes, var))
        assert np.abs(a - b).max() <= 1e-10 * np.abs(b).max(), var
    if ties:
        ux = np.asarray(saddle.values(nodes, "u_x"))
        tied = np.array(pairs)
        np.testing.assert_allclose(ux[tied[:, 0]], 2.0 * ux[tied[:, 1]], rtol=0, atol=1e-12 * np.abs(ux).max())
    for var, on, mult in held:
        lam = np.asarray(saddle.values([mult.node(0, i, 0) for i in range(len(on))], "lambda_" + var))
        reaction = np.asarray(eliminated.values(on, "f_" + var[-1]))
        assert np.abs(lam - reaction).max() <= 1e-9 * np.abs(reaction).max(), var
