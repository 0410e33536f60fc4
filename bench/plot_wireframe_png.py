"""Benchmark of a wireframe saved as PNG against matplotlib's
`LineCollection` of the same edges saved to PNG at the same size (800 x 600
pixels, lines 2 pixels wide, anti-aliased), with the smooth field picture
of the same mesh for scale: a square cut into TRI3 cells. Run by hand, not
in CI:

    python3 bench/plot_wireframe_png.py [--cells 100000 1000000]

Ours draws every edge once (an edge shared by two cells once), 2 pixels
wide, plus the axis triad; matplotlib draws the same unique edges as one
LineCollection on bare axes. Each is timed with the mesh and the edge
segments given, and over the whole path from the user's arrays (points and
triangles): ours `from_arrays` and the plot, matplotlib the unique edges,
their segments and the plot. Both run on one thread in this process,
pinned to one processor (the first of the affinity mask, or --cpu N)
before the module or matplotlib loads; the times are processor seconds
(the machine may be shared), min and median of 3 calls taking turns, with
the memory each call adds (the rise of the resident peak). Printed: the
times, the ratio ours / matplotlib of the minima and medians (below 1:
faster), and the ratio of our wireframe to our smooth field picture, with
matplotlib's version and the load.
"""
import argparse
import os
import sys
import tempfile

import measure_extra
import timing

_CPU = sys.argv[sys.argv.index("--cpu") + 1] if "--cpu" in sys.argv else str(sorted(os.sched_getaffinity(0))[0])
timing.pin(_CPU)  # before the module loads: its pool sizes itself from the mask
os.environ.update(timing.threads_env(1))

import matplotlib  # noqa: E402

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib.collections import LineCollection  # noqa: E402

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
    flat, conn = xyz.ravel(), (tris.ravel() + 1).astype(np.uint64)

    def imported():
        return from_arrays(Coords(2), tags, flat, [("TRI3", conn, [], ["all"])], node_fields=[(["T"], tags, values)])

    meshes, fields, _ = imported()
    mesh, field = meshes["all"], fields[0]
    edges = unique_edges(tris)
    segments = points[edges]  # (E, 2, 2)
    print(f"\n{len(tris)} TRI3 cells, {len(edges)} edges")
    path = os.path.join(out, "x.png")

    def wireframe():
        mesh.plot(save=path, wireframe=True, view=TOP)

    def smooth():
        mesh.plot(save=path, field=field, view=TOP)

    def draw(segs):
        fig = plt.figure(figsize=(8, 6), dpi=100)
        ax = fig.add_axes([0.0, 0.0, 1.0, 1.0])
        ax.set_axis_off()
        # 2 pixels at 100 dots per inch, in points.
        ax.add_collection(LineCollection(segs, linewidths=2 * 72 / 100, colors="#1f3c88", antialiased=True))
        ax.set_xlim(-0.05, 1.05)
        ax.set_ylim(-0.05, 1.05)
        ax.set_aspect("equal")
        fig.savefig(path)
        plt.close(fig)

    def wireframe_from_arrays():
        m, _, _ = imported()
        m["all"].plot(save=path, wireframe=True, view=TOP)

    calls = {"ours wireframe": wireframe, "matplotlib LineCollection": lambda: draw(segments),
             "ours smooth field": smooth, "ours wireframe from arrays": wireframe_from_arrays,
             "matplotlib from arrays": lambda: draw(points[unique_edges(tris)])}
    stats = dict(zip(calls, measure_extra.interleaved([(None, f) for f in calls.values()], 3)))
    for name, st in stats.items():
        print(f"  {name:27s} {st.text()}")
    ours, mpl, sm = stats["ours wireframe"], stats["matplotlib LineCollection"], stats["ours smooth field"]
    print(f"  ratio ours / matplotlib: min {ours.cpu_min / mpl.cpu_min:.2f}, median {ours.cpu_median / mpl.cpu_median:.2f}"
          f"; from the arrays: min {stats['ours wireframe from arrays'].cpu_min / stats['matplotlib from arrays'].cpu_min:.2f}")
    print(f"  ratio wireframe / smooth field: min {ours.cpu_min / sm.cpu_min:.2f}, "
          f"median {ours.cpu_median / sm.cpu_median:.2f}; {timing.load_line()}", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cells", type=float, nargs="*", default=[1e5, 1e6])
    parser.add_argument("--cpu", help="the processor both sides run on (default: the first of the affinity mask)")
    args = parser.parse_args()
    print(timing.machine("matplotlib"))
    print(f"one thread each, pinned to processor {_CPU}; processor seconds min/median of 3 calls taking turns, "
          f"+MiB the memory a call adds; {timing.load_line()}", flush=True)
    with tempfile.TemporaryDirectory() as out:
        for cells in args.cells:
            run(max(1, round((cells / 2) ** 0.5)), out)


if __name__ == "__main__":
    sys.exit(main())
