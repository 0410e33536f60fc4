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
processor (the idlest when it starts) and in one pinned to every processor
of the parent (ours then runs on a pool of that many threads; numpy is
single-threaded either way), pinned before the module or numpy loads with
OpenMP/BLAS pools held to as many threads. In each child the two sides'
calls take turns R times (default 3): merge_nodes on a fresh import each
time (the import untimed, as numpy's rows are given), skin timed on the
imported mesh and again from the user's arrays (`from_arrays` and `skin`,
as numpy starts from the connectivity). Prints processor time min/median
(wall time too on several threads), the memory each call adds (the rise
of the resident peak), the ratio ours / numpy of the processor-time
minima (below 1: ours is faster; for free, the free / build ratio), the
thread counts, numpy's version and the load averages.
"""
import argparse
import gc
import itertools
import json
import os
import sys
import tempfile

import measure_extra
import timing

measure_extra.pin_child()  # in a child: pinned before the module or numpy loads

import numpy as np  # noqa: E402


def stats(calls, runs):
    """The Stats of each (prepare, f) of `calls`, taking turns, as dicts."""
    return [st.as_dict() for st in measure_extra.interleaved(calls, runs)]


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


def bench_merge(rr, n, runs):
    rng = np.random.default_rng(7)
    half = rng.random((n // 2, 3))
    pts = np.concatenate([half, half])[rng.permutation(n // 2 * 2)]
    tags = np.arange(1, len(pts) + 1, dtype=np.uint64)
    flat = pts.ravel().copy()
    tol = 1e-9
    held = {}

    def fresh():
        # Welding changes the mesh: every call gets a new import (untimed).
        held.clear()
        meshes, _, _ = rr.from_arrays(rr.Coords(3), tags, flat, [("POI1", tags, ["points"])])
        held["m"] = meshes["points"]

    def numpy_weld():
        keys = np.round(pts / tol).astype(np.int64)
        _, first, inverse = np.unique(keys, axis=0, return_index=True, return_inverse=True)
        return first[inverse.ravel()]  # each node's representative (its cluster's first index)

    weld = tallied(lambda: rr.merge_nodes(held["m"], tol))
    s_ours, s_np = measure_extra.interleaved([(fresh, weld), (None, numpy_weld)], runs)
    welded_np = int(np.count_nonzero(s_np.result != np.arange(len(pts))))
    assert s_ours.result == welded_np == n // 2
    return {"merge_nodes": (s_ours.as_dict(), s_np.as_dict())}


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


def bench_skin(rr, xyz, cells, type_name, runs):
    m = imported(rr, xyz, cells, type_name)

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

    s_ours, s_arrays, s_np = measure_extra.interleaved(
        [(None, lambda: rr.skin(m)), (None, lambda: rr.skin(imported(rr, xyz, cells, type_name))),
         (None, numpy_skin)], runs)
    for st in (s_ours, s_arrays):
        assert sum(st.result.cell_counts()) == len(s_np.result), (sum(st.result.cell_counts()), len(s_np.result))
    name = f"skin {type_name} {len(cells)}"
    return {name: (s_ours.as_dict(), s_np.as_dict()), name + " from arrays": (s_arrays.as_dict(), s_np.as_dict())}


def bench_free(rr, xyz, cells, runs):
    tags = np.arange(1, len(xyz) + 1, dtype=np.uint64)
    conn = (cells.ravel() + 1).astype(np.uint64)
    flat = xyz.ravel().copy()
    holder = []

    def build():
        return rr.from_arrays(rr.Coords(3), tags, flat, [("TET4", conn, ["solid"])])

    def prepare():
        holder.clear()
        holder.append(build())

    gc.disable()  # the release alone: no collection of anything else inside the timing
    try:
        s_build, s_free = measure_extra.interleaved([(holder.clear, build), (prepare, holder.clear)], runs)
    finally:
        gc.enable()
    return {f"free TET4 {len(cells)}": (s_free.as_dict(), s_build.as_dict())}


def child(a):
    """Every case measured in this process; prints JSON."""
    import _rororide as rr  # after the pin: the pool sizes itself to the processors it may use

    cases = {}
    want = set(a.only.split(","))
    if "merge" in want:
        cases.update(bench_merge(rr, a.nodes, a.runs))
    if "skin" in want or "free" in want:
        xyz, tets = kuhn_tets(a.cubes)
        if "skin" in want:
            cases.update(bench_skin(rr, xyz, tets, "TET4", a.runs))
        if "free" in want:
            cases.update(bench_free(rr, xyz, tets, a.runs))
    if "skin" in want:
        xyz, hx = hexes(a.hexes)
        cases.update(bench_skin(rr, xyz, hx, "HEX8", a.runs))
    print(json.dumps({"threads": len(os.sched_getaffinity(0)), "cpus": sorted(os.sched_getaffinity(0)),
                      "cases": cases}))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nodes", type=int, default=1_000_000)
    ap.add_argument("--cubes", type=int, default=55)
    ap.add_argument("--hexes", type=int, default=100)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--only", default="merge,skin,free")
    ap.add_argument("--cpus", help=argparse.SUPPRESS)  # set in the children
    a = ap.parse_args()
    if a.cpus:
        child(a)
        return
    print(timing.machine("numpy"))
    print(f"min/median of {max(3, a.runs)} calls taking turns, processor time; numpy on 1 thread; "
          f"{timing.load_line()}", flush=True)
    args = measure_extra.strip_cpus(sys.argv[1:])
    for cpus in (measure_extra.idlest(1), sorted(os.sched_getaffinity(0))):
        got = measure_extra.run_child(__file__, args, cpus)
        threads = got["threads"]
        print(f"ours on {threads} thread(s), processors {','.join(map(str, got['cpus']))}; {timing.load_line()}")
        for name, (ours, peer) in got["cases"].items():
            o, p = timing.Stats.from_dict(ours), timing.Stats.from_dict(peer)
            what = "free/build" if name.startswith("free") else "ours/numpy"
            peer_name = "build" if name.startswith("free") else "numpy"
            line = (f"  {name:<30} ours {o.text(wall=threads > 1)}   {peer_name} {p.text(wall=threads > 1)}   "
                    f"{what} {o.cpu_min / p.cpu_min:6.3f}")
            if threads > 1:
                line += f" (wall {o.wall_min / p.wall_min:6.3f})"
            print(line, flush=True)
    print(f"at the end: {timing.load_line()}")


if __name__ == "__main__":
    main()
