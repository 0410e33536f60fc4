"""The LU of a thin system (a 2-D heat problem, whose factor is too thin to
share) runs on the calling thread alone, as `solve`'s docstring says,
whichever OpenBLAS build the solver libraries loaded: the process's
processor time during the solve stays close to its wall time, on the main
thread and on another Python thread (the OpenMP build of OpenBLAS takes
its thread count from the calling thread's settings)."""
import os
import threading
import time

import numpy as np
import pytest

from _rororide import Coords, FiniteElementSpace, dirichlet, from_arrays, heat_conduction, material_field
from _rororide import poi1_from_nodes, solve_eliminate, stiffness

N = 250  # 251² nodes: an LU of about 0.2 s on one thread


def heat_system(n):
    m = n + 1
    x, y = np.meshgrid(np.arange(m, dtype=float), np.arange(m, dtype=float), indexing="ij")
    points = np.stack([x.ravel(), y.ravel()], axis=1) / n
    vid = np.arange(m * m).reshape(m, m)
    quads = np.stack([vid[:-1, :-1].ravel(), vid[1:, :-1].ravel(), vid[1:, 1:].ravel(), vid[:-1, 1:].ravel()], axis=1)
    tags = np.arange(1, len(points) + 1, dtype=np.uint64)
    coords = Coords(2)
    meshes, fields, _ = from_arrays(coords, tags, points.ravel().copy(),
                                    [("QUA4", (quads.ravel() + 1).astype(np.uint64), ["plate"])],
                                    node_fields=[(["q"], tags, np.ones(len(points)))])
    model = heat_conduction(FiniteElementSpace(meshes["plate"]))
    nodes = [coords.acquire(i) for i in range(len(points))]
    edge = poi1_from_nodes([nodes[i] for i in np.flatnonzero(points[:, 0] == 0.0)])
    model = model | dirichlet(model, "T", edge, edge.barycenter())
    k = stiffness(model, material_field(model, [("k", 1.0)]))
    return k, model, fields[0], nodes


# The other thread in the plain run only: the same solves, on another
# calling thread, as the main thread's case runs in the spilling run (the
# spilling allocator is one for the whole process, whichever thread asks).
@pytest.mark.skipif(len(os.sched_getaffinity(0)) < 2, reason="one processor: no other thread could run")
@pytest.mark.parametrize("where", ["main thread", pytest.param("other thread", marks=pytest.mark.plain_only)])
def test_a_thin_lu_runs_on_the_calling_thread_alone(where):
    k, model, rhs, nodes = heat_system(N)
    solve_eliminate(k, model, rhs, method="lu", cache=False)  # libraries loaded, first-touch costs paid
    got = {}

    def timed():
        spans = []
        for _ in range(3):
            c0, t0 = time.process_time(), time.perf_counter()
            x = solve_eliminate(k, model, rhs, method="lu", cache=False)
            spans.append((time.process_time() - c0, time.perf_counter() - t0))
        got["spans"], got["x"] = spans, x

    if where == "main thread":
        timed()
    else:
        t = threading.Thread(target=timed)
        t.start()
        t.join()
    # The least processor time of three solves against its own wall time:
    # several threads of a BLAS team show as processor time well above the
    # wall time (up to the processor count), waiting for the processor on a
    # busy machine only as less.
    cpu, wall = min(got["spans"])
    assert cpu <= 1.25 * wall + 0.02, got["spans"]
    # And the solution is the solution: T grows away from the held edge.
    t = np.asarray(got["x"].values(nodes, "T"))
    assert np.all(np.isfinite(t)) and t.max() > 0
