"""Benchmark of node welding, skins and mesh freeing next to the same
operations written with numpy, in the same run. Run by hand, not in CI:

    .venv/bin/python bench/mesh_editing.py [--nodes N] [--cubes K] [--hexes H] [--runs R] [--only WHAT]

merge_nodes: N nodes (default 10^6) of which half duplicate the other half
exactly, welded with tol = 1e-9, against numpy's `np.unique` over the
coordinates rounded to multiples of tol (with `return_inverse`, which also
gives every node its representative).

skin: the TET4 cells of K³ cubes split six ways (default K = 55, about
10^6 cells) and the HEX8 cells of H³ cubes (default H = 100, 10^6 cells),
against numpy: the three smallest node ids of every cell face, sorted and
packed into one 64-bit key, `np.unique` with counts on those keys, the keys used once.

free: the TET4 mesh above imported with `from_arrays` into a fresh Coords
(the build), then released (`del` of the only references: every sub-mesh
gives back its node counts), against the build.

Both sides' results are checked against each other (welded count;
boundary facet count). Each case runs in a child process pinned to one
core (another core in each run) and in one that sees every core (ours then runs on a pool of that
many threads; numpy is single-threaded either way); the children run
interleaved R times (default 3) and the best time of each is kept. Prints
the times, the ratio ours / numpy (below 1: ours is faster; for free, the
free / build ratio), the thread counts and the load averages seen.
"""
import argparse
import gc
import itertools
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np


def timed(f):
    t0 = time.perf_counter()
    out = f()
    return time.perf_counter() - t0, out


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


def bench_merge(rr, n):
    rng = np.random.default_rng(7)
    half = rng.random((n // 2, 3))
    pts = np.concatenate([half, half])[rng.permutation(n // 2 * 2)]
    tags = np.arange(1, len(pts) + 1, dtype=np.uint64)
    c = rr.Coords(3)
    meshes, _, _ = rr.from_arrays(c, tags, pts.ravel().copy(), [("POI1", tags, ["points"])])
    m = meshes["points"]
    tol = 1e-9

    t_ours, welded = timed(tallied(lambda: rr.merge_nodes(m, tol)))

    def numpy_weld():
        keys = np.round(pts / tol).astype(np.int64)
        _, first, inverse = np.unique(keys, axis=0, return_index=True, return_inverse=True)
        return first[inverse.ravel()]  # each node's representative (its cluster's first index)

    t_np, rep = timed(numpy_weld)
    welded_np = int(np.count_nonzero(rep != np.arange(len(pts))))
    assert welded == welded_np == n // 2
    return t_ours, t_np


def grid_points(k):
    g = np.arange(k + 1)
    return np.stack(np.meshgrid(g, g, g, indexing="ij"), -1).reshape(-1, 3).astype(float)


def kuhn_tets(k):
    """Node positions and TET4 connectivity of k³ cubes split six ways."""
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
    return grid_points(k), np.concatenate(tets)


def hexes(k):
    """Node positions and HEX8 connectivity (outward-ordered) of k³ cubes."""
    idx = lambda i, j, l: (i * (k + 1) + j) * (k + 1) + l
    i, j, l = (a.ravel() for a in np.meshgrid(np.arange(k), np.arange(k), np.arange(k), indexing="ij"))
    corners = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1)]
    return grid_points(k), np.stack([idx(i + a, j + b, l + c) for a, b, c in corners], -1)


FACES = {
    "TET4": [[1, 2, 3], [0, 3, 2], [0, 1, 3], [0, 2, 1]],
    "HEX8": [[0, 3, 2, 1], [4, 5, 6, 7], [0, 1, 5, 4], [1, 2, 6, 5], [2, 3, 7, 6], [3, 0, 4, 7]],
}


def imported(rr, xyz, cells, type_name):
    tags = np.arange(1, len(xyz) + 1, dtype=np.uint64)
    conn = (cells.ravel() + 1).astype(np.uint64)
    meshes, _, _ = rr.from_arrays(rr.Coords(3), tags, xyz.ravel().copy(), [(type_name, conn, ["solid"])])
    return meshes["solid"]


def bench_skin(rr, xyz, cells, type_name):
    m = imported(rr, xyz, cells, type_name)
    t_ours, out = timed(lambda: rr.skin(m))

    # numpy's fast form: the three smallest node ids of a facet, sorted and
    # packed into one 64-bit key (21 bits each; in a conforming mesh no two
    # facets share three nodes), then `np.unique` on that 1-D array
    # (several times faster than `np.unique(axis=0)` on the rows of ids).
    width, bits = 3, 21
    assert len(xyz) < 1 << bits, f"{len(xyz)} nodes do not fit 21-bit ids"

    def numpy_skin():
        faces = np.concatenate([cells[:, f] for f in FACES[type_name]])
        ids = np.sort(faces, axis=1).astype(np.uint64)
        keys = ids[:, 0]
        for c in range(1, width):
            keys = (keys << np.uint64(bits)) | ids[:, c]
        _, index, counts = np.unique(keys, return_index=True, return_counts=True)
        return faces[index[counts == 1]]

    t_np, boundary = timed(numpy_skin)
    assert sum(out.cell_counts()) == len(boundary), (sum(out.cell_counts()), len(boundary))
    return t_ours, t_np


def bench_free(rr, xyz, cells):
    tags = np.arange(1, len(xyz) + 1, dtype=np.uint64)
    conn = (cells.ravel() + 1).astype(np.uint64)
    flat = xyz.ravel().copy()
    gc.collect()
    gc.disable()
    t_build, out = timed(lambda: rr.from_arrays(rr.Coords(3), tags, flat, [("TET4", conn, ["solid"])]))
    holder = [out]
    del out
    t_free, _ = timed(lambda: holder.clear())
    gc.enable()
    return t_free, t_build


def child(a):
    """One measurement of every case in this process; prints JSON."""
    if a.threads == 1:
        os.sched_setaffinity(0, {a.core})
    import _rororide as rr  # after the pin: the pool sizes itself to the cores it may use

    cases = {}
    want = set(a.only.split(","))
    if "merge" in want:
        cases["merge_nodes"] = bench_merge(rr, a.nodes)
    if "skin" in want or "free" in want:
        xyz, tets = kuhn_tets(a.cubes)
        if "skin" in want:
            cases[f"skin TET4 {len(tets)}"] = bench_skin(rr, xyz, tets, "TET4")
        if "free" in want:
            cases[f"free TET4 {len(tets)}"] = bench_free(rr, xyz, tets)
    if "skin" in want:
        xyz, hx = hexes(a.hexes)
        cases[f"skin HEX8 {len(hx)}"] = bench_skin(rr, xyz, hx, "HEX8")
    print(json.dumps({"threads": len(os.sched_getaffinity(0)), "cases": cases}))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nodes", type=int, default=1_000_000)
    ap.add_argument("--cubes", type=int, default=55)
    ap.add_argument("--hexes", type=int, default=100)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--only", default="merge,skin,free")
    ap.add_argument("--threads", type=int, default=0, help=argparse.SUPPRESS)  # set in the children
    ap.add_argument("--core", type=int, default=0, help=argparse.SUPPRESS)
    a = ap.parse_args()
    if a.threads:
        child(a)
        return
    pool = len(os.sched_getaffinity(0))
    best = {}
    loads = []
    cores = sorted(os.sched_getaffinity(0))
    for r in range(a.runs):
        for threads in (1, pool):
            loads.append(os.getloadavg()[0])
            # The one-core child moves from core to core between runs: on a
            # shared machine one core may be far busier than the others.
            core = cores[(2 * r + 1) % len(cores)]
            out = subprocess.run([sys.executable, __file__, *sys.argv[1:], "--threads", str(threads),
                                  "--core", str(core)], check=True, capture_output=True, text=True).stdout
            got = json.loads(out.splitlines()[-1])
            for name, (ours, peer) in got["cases"].items():
                key = (name, got["threads"])
                old = best.get(key, (float("inf"), float("inf")))
                best[key] = (min(old[0], ours), min(old[1], peer))
    print(f"best of {a.runs} interleaved runs; numpy on 1 thread; 1-minute load average "
          f"{min(loads):.1f} to {max(loads):.1f}")
    for (name, threads), (ours, peer) in best.items():
        what = "free/build" if name.startswith("free") else "ours/numpy"
        peer_name = "build" if name.startswith("free") else "numpy"
        print(f"{name:<22} ours on {threads} thread(s) {ours * 1e3:9.1f} ms   {peer_name} {peer * 1e3:9.1f} ms   "
              f"{what} {ours / peer:6.3f}")


if __name__ == "__main__":
    main()
