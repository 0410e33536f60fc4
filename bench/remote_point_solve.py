"""The default solve of a clamped TET4 cube (n³ × 6 cells, face x = 0 held
by imposed values) loaded through a remote point (a node no sub-model
assembles, tied by one relation per component to the mean of the far
face) against the same cube loaded on the face directly. Run by hand, not
in CI:

    python3 bench/remote_point_solve.py [--runs 3] [n ...]      (default n: 15 24)

Prints, per n, the factorisation each solve ran (the "detailed" line), the
processor time of the process (all its threads) of `solve(k, load,
cache=False)`, min and median of --runs runs, and the ratio remote / face
(1.2 at most is the aim: the remote point adds three unknowns and three
multipliers), and how far the remote point's answer is from the same
model's solve_eliminate with the Cholesky."""
import argparse
import io
import os
import statistics
import sys
import time

import numpy as np

import _rororide as r


def cube(n, remote):
    nx = n + 1
    x, y, z = np.meshgrid(*(np.arange(nx, dtype=float),) * 3, indexing="ij")
    pts = np.stack([x.ravel(), y.ravel(), z.ravel()], axis=1) / n
    vid = np.arange(nx ** 3).reshape(nx, nx, nx)
    v = [vid[i:i + n, j:j + n, k:k + n].ravel() for i in (0, 1) for j in (0, 1) for k in (0, 1)]
    tets = np.concatenate([np.stack([v[0], v[a], v[b], v[7]], axis=1)
                           for a, b in ((4, 6), (4, 5), (1, 5), (1, 3), (2, 3), (2, 6))])
    tags = np.arange(1, len(pts) + 1, dtype=np.uint64)
    coords = r.Coords(3)
    meshes, _, _ = r.from_arrays(coords, tags, pts.ravel().copy(),
                                 [("TET4", (tets.ravel() + 1).astype(np.uint64), ["body"])])
    body = r.elasticity(r.FiniteElementSpace(meshes["body"]), "full_3d")
    nodes = [coords.acquire(i) for i in range(len(pts))]
    held = r.poi1_from_nodes([nodes[i] for i in np.flatnonzero(pts[:, 0] == 0.0)])
    far = [nodes[i] for i in np.flatnonzero(pts[:, 0] == 1.0)]
    model = body
    for c in ("u_x", "u_y", "u_z"):
        model = model | r.dirichlet(body, c, held, held.barycenter())
    if remote:
        ref = coords.add_node([1.5, 0.5, 0.5])
        point = r.poi1_from_nodes([ref])
        for c in ("u_x", "u_y", "u_z"):
            model = model | r.mpc(body, [(r.poi1_from_nodes([ref]), c, -1.0)]
                                  + [(r.poi1_from_nodes([x]), c, 1.0 / len(far)) for x in far], point.barycenter())
        load = r.NodeField(point, ["f_x", "f_y", "f_z"])
        load[0].set_value(ref, "f_z", -1.0)
    else:
        ref = None
        load = r.NodeField(r.poi1_from_nodes(far), ["f_x", "f_y", "f_z"])
        for x in far:
            load[0].set_value(x, "f_z", -1.0 / len(far))
    k = r.stiffness(model, r.material_field(model, [("E", 1000.0), ("nu", 0.3)]))
    k.finalize()
    return model, k, load, ref


def line_of(k, load):
    """The detailed line of one solve (written on the process's stdout)."""
    r_fd, w_fd = os.pipe()
    saved = os.dup(1)
    sys.stdout.flush()
    os.dup2(w_fd, 1)
    try:
        r.solve(k, load, cache=False, verbosity="detailed")
    finally:
        sys.stdout.flush()
        os.dup2(saved, 1)
        os.close(w_fd)
    text = os.read(r_fd, 1 << 16).decode()
    os.close(r_fd)
    return text.strip().split(" by the ", 1)[-1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("n", type=int, nargs="*", default=[15, 24])
    args = ap.parse_args()
    for n in args.n:
        times = {}
        for remote in (False, True):
            model, k, load, ref = cube(n, remote)
            path = line_of(k, load)
            runs = []
            for _ in range(max(args.runs, 1)):
                t = time.process_time()
                u = r.solve(k, load, cache=False)
                runs.append(time.process_time() - t)
            times[remote] = runs
            label = "remote point" if remote else "load on the face"
            print(f"n = {n}, {label}: {k.n_rows()} unknowns, processor s min {min(runs):.3f} median "
                  f"{statistics.median(runs):.3f}; {path}", flush=True)
            if remote:
                e = r.solve_eliminate(k, model, load, method="cholesky", cache=False)
                print(f"    u_z of the point {u.value(ref, 'u_z'):.12e}, solve_eliminate {e.value(ref, 'u_z'):.12e}")
        print(f"n = {n}: ratio remote / face, processor min {min(times[True]) / min(times[False]):.2f}, median "
              f"{statistics.median(times[True]) / statistics.median(times[False]):.2f}", flush=True)


if __name__ == "__main__":
    main()
