"""The threaded Cholesky gives the same solution to the last bit whatever
the number of processors the process may use (its thread pool), and that
solution is the LU's: a clamped 3-D elasticity cube large enough (about
6e9 operations) to take several threads where the pool has them. Each
solve runs in a fresh process restricted to its processors before the
module loads."""
import os
import subprocess
import sys

import pytest

CHILD = r"""
import os, sys
cpus = sorted(os.sched_getaffinity(0))
os.sched_setaffinity(0, set(cpus[:int(sys.argv[1])]))
import numpy as np
from _rororide import solve_eliminate
sys.path.insert(0, sys.argv[3])
from test_cholesky_large import cube_body

model, k, f, nodes = cube_body(18, lambda points: {"f_z": np.where(points[:, 0] == 1.0, -1.0, 0.0)},
                               [("u_x", 0), ("u_y", 0), ("u_z", 0)], 1000.0)

def flat(method):
    u = solve_eliminate(k, model, f, method=method, cache=False)
    return np.stack([np.asarray(u.values(nodes, c)) for c in ("u_x", "u_y", "u_z")], axis=1).ravel()

x = flat("cholesky")
lu = flat("lu") if sys.argv[2] == "lu" else x
import hashlib
print(hashlib.sha256(x.tobytes()).hexdigest(), x.size, float(np.max(np.abs(x - lu)) / np.max(np.abs(lu))))
"""


def run(processors, with_lu):
    out = subprocess.run([sys.executable, "-c", CHILD, str(processors), "lu" if with_lu else "-",
                          os.path.dirname(os.path.abspath(__file__))], check=True,
                         capture_output=True, text=True, env=dict(os.environ, PYTHONHASHSEED="0")).stdout.split()
    return out[0], int(out[1]), float(out[2])


# The same solve on each pool, in children: the spilling run leaves it out
# (the threaded Cholesky and the LU of a 3-D body run there in
# test_cholesky_large).
@pytest.mark.plain_only
@pytest.mark.skipif(len(os.sched_getaffinity(0)) < 2, reason="one processor: no pool of several threads")
def test_threaded_cholesky_gives_the_same_bits_on_every_pool():
    pools = sorted({1, 2, min(4, len(os.sched_getaffinity(0)))})
    results = [run(p, with_lu=(p == 1)) for p in pools]
    digest, size, lu_diff = results[0]
    assert size == 3 * 19 ** 3 and lu_diff < 1e-10
    for pool, (d, s, _) in zip(pools[1:], results[1:]):
        assert (d, s) == (digest, size), f"pool of {pool}"
