"""Benchmark of a field plot saved as PNG against matplotlib's `tripcolor`
saved to PNG at the same size (800 x 600 pixels): a square cut into about
10^6 TRI3 cells, coloured by a node field. Run by hand, not in CI:

    python3 bench/plot_png.py [n]      (n squares per side, default 707: 999 698 cells)

Ours draws the mesh with flat colouring (`smooth=0`, one colour per cell
from the mean of its node values, as `tripcolor` with node values does)
and, as every mesh plot does, the black outline of each cell, the colour
bar, the component box and the axis triad; matplotlib draws the
triangles without edges and a colour bar. The two alternate, 3 runs each;
it prints the best and the median times and the ratio ours / matplotlib
(below 1: faster).
"""
import os
import statistics
import sys
import tempfile
import time

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import matplotlib.tri as mtri  # noqa: E402
import numpy as np  # noqa: E402

from _rororide import Coords, Mesh, NodeField  # noqa: E402


def grid(n):
    """Points (N x 2) and TRI3 connectivity (2 n^2 x 3) of an n x n grid."""
    m = n + 1
    i, j = np.meshgrid(np.arange(m), np.arange(m), indexing="ij")
    points = np.stack([i.ravel(), j.ravel()], axis=1).astype(float) / n
    idx = np.arange(m * m).reshape(m, m)
    a, b, c, d = idx[:-1, :-1].ravel(), idx[1:, :-1].ravel(), idx[1:, 1:].ravel(), idx[:-1, 1:].ravel()
    tris = np.concatenate([np.stack([a, b, c], axis=1), np.stack([a, c, d], axis=1)])
    return points, tris


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 707
    points, tris = grid(n)
    values = np.sin(4 * points[:, 0]) * np.cos(3 * points[:, 1])
    print(f"{len(tris)} TRI3 cells, {len(points)} nodes")

    t = time.perf_counter()
    coords = Coords(2)
    nodes = [coords.add_node(p) for p in points.tolist()]
    mesh = Mesh(coords, "TRI3")
    sub = mesh[0]
    for tri in tris.tolist():
        sub.add_cell([nodes[k] for k in tri])
    field = NodeField(mesh, ["T"])
    zone = field[0]
    rows = zone.support_submesh()
    for row in range(zone.node_count()):
        zone.set(row, 0, float(values[rows[row][0].id]))
    print(f"built the mesh and the field in {time.perf_counter() - t:.1f} s (not timed below)")

    triangulation = mtri.Triangulation(points[:, 0], points[:, 1], tris)
    with tempfile.TemporaryDirectory() as out:
        ours_path = os.path.join(out, "ours.png")
        peer_path = os.path.join(out, "matplotlib.png")

        def ours():
            mesh.plot(save=ours_path, field=field, smooth=0, view=(0.0, 90.0, 1.0))

        def peer():
            fig = plt.figure(figsize=(8, 6), dpi=100)
            ax = fig.add_subplot()
            col = ax.tripcolor(triangulation, values, shading="flat")
            fig.colorbar(col)
            fig.savefig(peer_path)
            plt.close(fig)

        times = {"ours": [], "matplotlib": []}
        for _ in range(3):
            for name, fn in (("ours", ours), ("matplotlib", peer)):
                t = time.perf_counter()
                fn()
                times[name].append(time.perf_counter() - t)
        for name, ts in times.items():
            print(f"{name}: best {min(ts):.2f} s, median {statistics.median(ts):.2f} s")
        print(f"ratio ours / matplotlib: best {min(times['ours']) / min(times['matplotlib']):.2f}, "
              f"median {statistics.median(times['ours']) / statistics.median(times['matplotlib']):.2f}")


if __name__ == "__main__":
    main()
