"""Benchmark of node welding and skins next to the same operations written
with numpy, in the same run. Run by hand, not in CI:

    .venv/bin/python bench/mesh_editing.py [--nodes N] [--cubes K]

merge_nodes: N nodes (default 10^6) of which half duplicate the other half
exactly, welded with tol = 1e-9, against numpy's `np.unique` over the
coordinates rounded to multiples of tol (with `return_inverse`, which also
gives every node its representative).

skin: the TET4 cells of K³ cubes split six ways (default K = 55, about
10^6 cells), against numpy: every cell face as a sorted key, `np.unique`
with counts, the keys used once.

Both results are checked against each other (welded count; boundary
facet count). Prints the best of 3 runs of each, the ratio ours / numpy
(below 1: ours is faster) and the thread counts: ours runs on the global
pool (one thread per hardware thread), numpy on one thread. The meshes are
built through the Python API first, which takes a while and is not timed.
"""
import argparse
import itertools
import os
import tempfile
import time

import numpy as np

from _rororide import Coords, Mesh, merge_nodes, skin

RUNS = 3


def best(f):
    t, out = float("inf"), None
    for _ in range(RUNS):
        t0 = time.perf_counter()
        out = f()
        t = min(t, time.perf_counter() - t0)
    return t, out


def tallied(f):
    """f with the tally line of merge_nodes (written to descriptor 1) taken
    off the screen; returns the welded count it reports."""
    def run():
        fd = os.dup(1)
        with tempfile.TemporaryFile() as out:
            os.dup2(out.fileno(), 1)
            try:
                f()
            finally:
                os.dup2(fd, 1)
                os.close(fd)
            out.seek(0)
            return int(out.read().decode().split(": ")[1].split(" ")[0])
    return run


def bench_merge(n):
    rng = np.random.default_rng(7)
    half = rng.random((n // 2, 3))
    pts = np.concatenate([half, half])[rng.permutation(n // 2 * 2)]
    c = Coords(3)
    m = Mesh(c, "POI1")
    sub = m[0]
    for p in pts.tolist():
        sub.add_cell([c.add_node(p)])
    tol = 1e-9

    t_ours, welded = best(tallied(lambda: merge_nodes(m, tol)))

    def numpy_weld():
        keys = np.round(pts / tol).astype(np.int64)
        _, first, inverse = np.unique(keys, axis=0, return_index=True, return_inverse=True)
        return first[inverse.ravel()]  # each node's representative (its cluster's first index)

    t_np, rep = best(numpy_weld)
    welded_np = int(np.count_nonzero(rep != np.arange(len(pts))))
    assert welded == welded_np == n // 2
    return t_ours, t_np


def kuhn_tets(k):
    """Node positions and TET4 connectivity of k³ cubes split six ways."""
    g = np.arange(k + 1)
    xyz = np.stack(np.meshgrid(g, g, g, indexing="ij"), -1).reshape(-1, 3).astype(float)
    idx = lambda i, j, l: (i * (k + 1) + j) * (k + 1) + l
    cubes = np.stack(np.meshgrid(np.arange(k), np.arange(k), np.arange(k), indexing="ij"), -1).reshape(-1, 3)
    tets = []
    e = np.eye(3, dtype=int)
    for p in itertools.permutations(range(3)):
        v0 = cubes
        v1 = v0 + e[p[0]]
        v2 = v1 + e[p[1]]
        v3 = v2 + e[p[2]]
        tets.append(np.stack([idx(*v.T) for v in (v0, v1, v2, v3)], -1))
    return xyz, np.concatenate(tets)


def bench_skin(k):
    xyz, tets = kuhn_tets(k)
    c = Coords(3)
    nodes = [c.add_node(p) for p in xyz.tolist()]
    m = Mesh(c, "TET4")
    sub = m[0]
    for t in tets.tolist():
        sub.add_cell([nodes[i] for i in t])

    t_ours, out = best(lambda: skin(m))

    def numpy_skin():
        faces = np.concatenate([tets[:, [1, 2, 3]], tets[:, [0, 3, 2]], tets[:, [0, 1, 3]], tets[:, [0, 2, 1]]])
        keys = np.sort(faces, axis=1)
        _, index, counts = np.unique(keys, axis=0, return_index=True, return_counts=True)
        return faces[index[counts == 1]]

    t_np, boundary = best(numpy_skin)
    assert sum(out.cell_counts()) == len(boundary) == 12 * k * k
    return t_ours, t_np, len(tets)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nodes", type=int, default=1_000_000)
    ap.add_argument("--cubes", type=int, default=55)
    a = ap.parse_args()
    threads = os.cpu_count()
    print(f"threads: ours {threads} (global pool), numpy 1")
    t_ours, t_np = bench_merge(a.nodes)
    print(f"merge_nodes  {a.nodes:>9} nodes   ours {t_ours * 1e3:9.1f} ms   numpy {t_np * 1e3:9.1f} ms   "
          f"ours/numpy {t_ours / t_np:6.3f}")
    t_ours, t_np, cells = bench_skin(a.cubes)
    print(f"skin         {cells:>9} TET4    ours {t_ours * 1e3:9.1f} ms   numpy {t_np * 1e3:9.1f} ms   "
          f"ours/numpy {t_ours / t_np:6.3f}")


if __name__ == "__main__":
    main()
