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
from _rororide import solve_eliminate
sys.path.insert(0, sys.argv[2])
from test_cholesky_large import cube_body

# 19 x 19 x 18 free nodes: 19,494 unknowns, about 2e10 operations.
model, k, f, nodes = cube_body(18, lambda points: {"f_x": np.where(points[:, 0] == 1.0, 1.0, 0.0),
                                                   "f_z": np.where(points[:, 0] == 1.0, -0.5 * points[:, 1], 0.0)},
                               [("u_x", 0), ("u_y", 0), ("u_z", 0)], 1000.0)

def flat(method):
    u = solve_eliminate(k, model, f, method=method, cache=False)
    return np.stack([np.asarray(u.values(nodes, c)) for c in ("u_x", "u_y", "u_z")], axis=1).ravel()

x = flat("lu")
ch = flat("cholesky")
import hashlib
print(hashlib.sha256(x.tobytes()).hexdigest(), x.size, float(np.max(np.abs(x - ch)) / np.max(np.abs(ch))))
"""


def run(processors):
    out = subprocess.run([sys.executable, "-c", CHILD, str(processors), os.path.dirname(os.path.abspath(__file__))],
                         check=True, capture_output=True, text=True,
                         env=dict(os.environ, PYTHONHASHSEED="0")).stdout.split()
    return out[0], int(out[1]), float(out[2])


# The same solves on each pool, in children: the spilling run leaves it
# out (the LU without pivoting runs there in the tests below, the
# Cholesky of a 3-D body in test_cholesky_large).
@pytest.mark.plain_only
@pytest.mark.skipif(len(os.sched_getaffinity(0)) < 2, reason="one processor: no pool of several threads")
def test_threaded_lu_gives_the_same_bits_on_every_pool_and_the_choleskys_solution():
    pools = sorted({1, 2, min(4, len(os.sched_getaffinity(0)))})
    results = [run(p) for p in pools]
    digest, size, cholesky_diff = results[0]
    assert size == 3 * 19 ** 3 and cholesky_diff < 1e-10
    for pool, (d, s, diff) in zip(pools[1:], results[1:]):
        assert (d, s) == (digest, size), f"pool of {pool}"
        assert diff < 1e-10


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
        with pytest.raises(RuntimeError, match=rigid_refusal("solve", "LU", ["T"])):
            r.solve(mat, load_of(pts, nodes, b), method=method, cache=False)
    else:
        with pytest.raises(RuntimeError, match=re.escape("solve: Cholesky")):
            r.solve(mat, load_of(pts, nodes, b), method=method, cache=False)
