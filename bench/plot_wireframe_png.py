"""Benchmark of a wireframe saved as PNG against matplotlib's
`LineCollection` of the same edges saved to PNG at the same size (800 x 600
pixels, lines 2 pixels wide, anti-aliased), with the smooth field picture
of the same mesh for scale: a square cut into TRI3 cells. Run by hand, not
in CI:

    python3 bench/plot_wireframe_png.py [--cells 100000 1000000]

Ours draws every edge once (an edge shared by two cells once), 2 pixels
wide, plus the axis triad; matplotlib draws the same unique edges as one
LineCollection on bare axes. Both run on this one thread; the times are
processor seconds (the machine may be shared), the best and median of 3
alternating runs. Printed: the times, the ratio ours / matplotlib (below 1:
faster), and the ratio of our wireframe to our smooth field picture.
"""
import argparse
import os
import statistics
import sys
import tempfile
import time

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib.collections import LineCollection  # noqa: E402

import timing  # noqa: E402
from _rororide import Coords, from_arrays  # noqa: E402

TOP = (0.0, 90.0, 1.0)


def grid(n):
    """Points (N x 2) and TRI3 connectivity (2 n^2 x 3) of an n x n grid."""
    m = n + 1
    i, j = np.meshgrid(np.arange(m), np.arange(m), indexing="ij")
    points = np.stack([i.ravel(), j.ravel()], axis=1).astype(float) / n
    idx = np.arange(m * m).reshape(m, m)
    a, b, c, d = idx[:-1, :-1].ravel(), idx[1:, :-1].ravel(), idx[1:, 1:].ravel(), idx[:-1, 1:].ravel()
    tris = np.concatenate([np.stack([a, b, c], axis=1), np.stack([a, c, d], axis=1)])
    return points, tris


def unique_edges(tris):
    e = np.concatenate([tris[:, [0, 1]], tris[:, [1, 2]], tris[:, [2, 0]]])
    return np.unique(np.sort(e, axis=1), axis=0)


def run(n, out):
    points, tris = grid(n)
    values = np.sin(4 * points[:, 0]) * np.cos(3 * points[:, 1])
    tags = np.arange(1, len(points) + 1, dtype=np.uint64)
    xyz = np.zeros((len(points), 3))
    xyz[:, :2] = points
    meshes, fields, _ = from_arrays(Coords(2), tags, xyz.ravel(),
                                    [("TRI3", (tris.ravel() + 1).astype(np.uint64), [], ["all"])],
                                    node_fields=[(["T"], tags, values)])
    mesh, field = meshes["all"], fields[0]
    edges = unique_edges(tris)
    segments = points[edges]  # (E, 2, 2)
    print(f"\n{len(tris)} TRI3 cells, {len(edges)} edges")
    path = os.path.join(out, "x.png")

    def wireframe():
        mesh.plot(save=path, wireframe=True, view=TOP)

    def smooth():
        mesh.plot(save=path, field=field, view=TOP)

    def peer():
        fig = plt.figure(figsize=(8, 6), dpi=100)
        ax = fig.add_axes([0.0, 0.0, 1.0, 1.0])
        ax.set_axis_off()
        # 2 pixels at 100 dots per inch, in points.
        ax.add_collection(LineCollection(segments, linewidths=2 * 72 / 100, colors="#1f3c88", antialiased=True))
        ax.set_xlim(-0.05, 1.05)
        ax.set_ylim(-0.05, 1.05)
        ax.set_aspect("equal")
        fig.savefig(path)
        plt.close(fig)

    times = {"ours wireframe": [], "matplotlib LineCollection": [], "ours smooth field": []}
    calls = dict(zip(times, (wireframe, peer, smooth)))
    for _ in range(3):
        for name, fn in calls.items():
            t = time.process_time()
            fn()
            times[name].append(time.process_time() - t)
    for name, ts in times.items():
        print(f"  {name:27s} best {min(ts):7.3f} s, median {statistics.median(ts):7.3f} s")
    ours, mpl, sm = (times[k] for k in times)
    print(f"  ratio ours / matplotlib: best {min(ours) / min(mpl):.2f}, "
          f"median {statistics.median(ours) / statistics.median(mpl):.2f}")
    print(f"  ratio wireframe / smooth field: best {min(ours) / min(sm):.2f}, "
          f"median {statistics.median(ours) / statistics.median(sm):.2f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cells", type=float, nargs="*", default=[1e5, 1e6])
    args = parser.parse_args()
    print(timing.machine("matplotlib"))
    print(f"one thread each, processor seconds; load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    with tempfile.TemporaryDirectory() as out:
        for cells in args.cells:
            run(max(1, round((cells / 2) ** 0.5)), out)


if __name__ == "__main__":
    sys.exit(main())
