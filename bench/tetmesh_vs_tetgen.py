"""Quality tetrahedral meshing against TetGen, through its Python binding
(`pip install tetgen`), on the same envelope and one thread. Run by hand,
not in CI:

    .venv/bin/python bench/tetmesh_vs_tetgen.py [--targets 100000 1000000]

The envelope is the demo's block with a cylindrical hole
(examples/data/block_with_hole.msh). For each target count the script
picks our `size` from the envelope's volume (a regular tetrahedron of edge
s fills s^3 / (6 sqrt 2)), runs `triangulate_volume`, then gives TetGen the
same radius-edge bound (switch q2.05, our refinement bound) and a volume
bound (switch a) corrected until its tet count is within 3 % of ours.
Both sides run pinned to one core (the process's CPU affinity), best of
--runs; TetGen's time includes the binding's conversions, ours the
building of the result mesh. Printed per target: both counts, both times,
the ratio ours / TetGen's (below 1: ours is faster) and the smallest
dihedral angle of each mesh.
"""
import argparse
import math
import os
import time

os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[0]})

import numpy as np  # noqa: E402
import tetgen  # noqa: E402

from _rororide import Coords, read_gmsh, to_arrays, triangulate_volume  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, "..", "examples", "data", "block_with_hole.msh")


def envelope():
    c = Coords(3)
    return c, read_gmsh(c, FIXTURE)["skin"]


def arrays(mesh, kind):
    d = to_arrays({"m": mesh})
    pts = np.asarray(d["node_coords"]).reshape(-1, 3)
    tags = np.asarray(d["node_tags"])
    index = np.empty(tags.max() + 1, dtype=np.int64)
    index[tags] = np.arange(len(tags))
    for t, conn, _, _ in d["blocks"]:
        if t == kind:
            return pts, index[np.asarray(conn)].reshape(-1, 4 if kind == "TET4" else 3)
    raise ValueError(kind)


def min_dihedral(p, tets):
    x = p[tets]
    worst = np.full(len(tets), 180.0)
    for i, j, k, l in ((0, 1, 2, 3), (0, 2, 1, 3), (0, 3, 1, 2), (1, 2, 0, 3), (1, 3, 0, 2), (2, 3, 0, 1)):
        e = x[:, j] - x[:, i]
        e /= np.linalg.norm(e, axis=1)[:, None]
        u = x[:, k] - x[:, i]
        v = x[:, l] - x[:, i]
        u -= (u * e).sum(1)[:, None] * e
        v -= (v * e).sum(1)[:, None] * e
        c = (u * v).sum(1) / (np.linalg.norm(u, axis=1) * np.linalg.norm(v, axis=1))
        worst = np.minimum(worst, np.degrees(np.arccos(np.clip(c, -1, 1))))
    return float(worst.min())


def ours(size, runs):
    best, out = math.inf, None
    for _ in range(runs):
        c, env = envelope()
        t0 = time.perf_counter()
        m = triangulate_volume(env, size=size)
        best = min(best, time.perf_counter() - t0)
        out = m
    p, t = arrays(out, "TET4")
    return best, len(t), min_dihedral(p, t)


def theirs(pts, faces, volume_bound, runs):
    best, out = math.inf, None
    for _ in range(runs):
        t0 = time.perf_counter()
        tg = tetgen.TetGen(pts, faces)
        nodes, elems = tg.tetrahedralize(switches=f"pq2.05a{volume_bound:.6g}Q")[:2]
        best = min(best, time.perf_counter() - t0)
        out = (np.asarray(nodes), np.asarray(elems))
    return best, len(out[1]), min_dihedral(*out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--targets", type=int, nargs="+", default=[100_000, 1_000_000])
    ap.add_argument("--runs", type=int, default=1)
    args = ap.parse_args()
    _, env = envelope()
    pts, faces = arrays(env, "TRI3")
    volume = np.einsum("ij,ij->i", pts[faces[:, 0]], np.cross(pts[faces[:, 1]], pts[faces[:, 2]])).sum() / 6
    print(f"{'target':>9} {'ours':>9} {'tetgen':>9} {'ours s':>8} {'tetgen s':>8} {'ratio':>6} "
          f"{'min dih ours':>12} {'min dih tetgen':>14}")
    for target in args.targets:
        # Refined meshes hold about twice the cells of regular tetrahedra of
        # edge `size` filling the volume: 1.25 = 2^(1/3) corrects for it.
        size = 1.25 * (6 * math.sqrt(2) * volume / target) ** (1 / 3)
        t_ours, n_ours, d_ours = ours(size, args.runs)
        bound = volume / n_ours
        for _ in range(6):
            t_tg, n_tg, d_tg = theirs(pts, faces, bound, 1)
            if abs(n_tg - n_ours) <= 0.03 * n_ours:
                break
            bound *= n_tg / n_ours
        if args.runs > 1:
            t_tg, n_tg, d_tg = theirs(pts, faces, bound, args.runs)
        print(f"{target:>9} {n_ours:>9} {n_tg:>9} {t_ours:>8.2f} {t_tg:>8.2f} {t_ours / t_tg:>6.2f} "
              f"{d_ours:>12.2f} {d_tg:>14.2f}", flush=True)


if __name__ == "__main__":
    main()
