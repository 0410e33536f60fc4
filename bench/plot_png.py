"""Benchmark of a field plot saved as PNG against matplotlib's `tripcolor`
with Gouraud shading, a colour bar and `savefig` at the same size (800 x 600
pixels): a square cut into TRI3 cells, coloured by a node field. Run by
hand, not in CI:

    python3 bench/plot_png.py [--cells 100000 1000000] [--runs 3] [--cpu N] [--svg] [--huge]

Ours draws the mesh with the default smooth colouring (`smooth=4`: each
cell coloured through its node values, cut into as many pieces as show on
screen) and, as every field plot does, the boundary of the mesh (the
outlines of cells too small on screen are left out), the colour bar, the
component box and the axis triad; matplotlib draws the Gouraud-shaded
triangles without edges and a colour bar. Both run in this one process,
pinned to one processor (`--cpu`, by default the last of the set the script
may use) with every thread pool (OpenMP, MKL, OpenBLAS) held to one thread
(matplotlib's Agg is single-threaded; our plots never start threads). Each
side is timed from the mesh and field in memory to the file written; the
script prints, per side, the processor time (user and system, min and
median of `--runs` >= 3 calls) and the peak memory one call adds to what
the process held before it, then the ratio ours / matplotlib (below 1:
faster) of the minima and of the medians, with matplotlib's version, the
processor and the load average.

`--svg` also writes the same plot as SVG and prints its time and size.
`--huge` plots 10^7 cells once (no peer) to show it completes.
"""
import argparse
import os
import sys
import tempfile
import time

import timing


def _pinned_cpu():
    """Pins the process to `--cpu` (read ahead of the other arguments) and
    holds every thread pool to one thread, before numpy, matplotlib or the
    module loads and sizes a pool to the whole machine."""
    cpu = sorted(os.sched_getaffinity(0))[-1]
    if "--cpu" in sys.argv[:-1]:
        cpu = int(sys.argv[sys.argv.index("--cpu") + 1])
    os.environ.update(timing.threads_env(1))
    return timing.pin([cpu])


CPUS = _pinned_cpu()

import matplotlib  # noqa: E402

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import matplotlib.tri as mtri  # noqa: E402
import numpy as np  # noqa: E402

from _rororide import Coords, from_arrays  # noqa: E402


RUNS = 3


def grid(n):
    """Points (N x 2) and TRI3 connectivity (2 n^2 x 3) of an n x n grid."""
    m = n + 1
    i, j = np.meshgrid(np.arange(m), np.arange(m), indexing="ij")
    points = np.stack([i.ravel(), j.ravel()], axis=1).astype(float) / n
    idx = np.arange(m * m).reshape(m, m)
    a, b, c, d = idx[:-1, :-1].ravel(), idx[1:, :-1].ravel(), idx[1:, 1:].ravel(), idx[:-1, 1:].ravel()
    tris = np.concatenate([np.stack([a, b, c], axis=1), np.stack([a, c, d], axis=1)])
    return points, tris


def build(points, tris, values):
    tags = np.arange(1, len(points) + 1, dtype=np.uint64)
    xyz = np.zeros((len(points), 3))
    xyz[:, :2] = points
    meshes, fields, _ = from_arrays(Coords(2), tags, xyz.ravel(),
                                    [("TRI3", (tris.ravel() + 1).astype(np.uint64), [], ["all"])],
                                    node_fields=[(["T"], tags, values)])
    return meshes["all"], fields[0]


def run(n, svg, out):
    points, tris = grid(n)
    values = np.sin(4 * points[:, 0]) * np.cos(3 * points[:, 1])
    cells = len(tris)
    t = time.perf_counter()
    mesh, field = build(points, tris, values)
    print(f"\n{cells} TRI3 cells, {len(points)} nodes (built in {time.perf_counter() - t:.1f} s, not timed)")
    triangulation = mtri.Triangulation(points[:, 0], points[:, 1], tris)
    ours_path = os.path.join(out, "ours.png")
    peer_path = os.path.join(out, "matplotlib.png")

    def ours():
        mesh.plot(save=ours_path, field=field, view=(0.0, 90.0, 1.0))

    def peer():
        fig = plt.figure(figsize=(8, 6), dpi=100)
        ax = fig.add_subplot()
        col = ax.tripcolor(triangulation, values, shading="gouraud")
        fig.colorbar(col)
        fig.savefig(peer_path)
        plt.close(fig)

    s_ours = timing.measure(ours, RUNS)
    s_peer = timing.measure(peer, RUNS)
    print(f"  ours {s_ours.text()} ({s_ours.rise / cells:.0f} bytes per cell); matplotlib {s_peer.text()}")
    print(f"  ratio ours / matplotlib: {s_ours.cpu_min / s_peer.cpu_min:.2f} (min), "
          f"{s_ours.cpu_median / s_peer.cpu_median:.2f} (median)")
    if svg:
        path = os.path.join(out, "ours.svg")
        s_svg = timing.measure(lambda: mesh.plot(save=path, field=field, view=(0.0, 90.0, 1.0)), RUNS)
        print(f"  SVG: {s_svg.text()}, {os.path.getsize(path) / 1e6:.1f} MB")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cells", type=float, nargs="*", default=[1e5, 1e6])
    parser.add_argument("--svg", action="store_true")
    parser.add_argument("--huge", action="store_true")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--cpu", type=int)  # read by _pinned_cpu
    args = parser.parse_args()
    global RUNS
    RUNS = max(3, args.runs)
    print(timing.machine("matplotlib", "numpy"))
    print(f"both sides on processor {CPUS}, one thread each; {timing.load_line()}")
    with tempfile.TemporaryDirectory() as out:
        for cells in args.cells:
            run(max(1, round((cells / 2) ** 0.5)), args.svg, out)
        if args.huge:
            n = round((1e7 / 2) ** 0.5)
            points, tris = grid(n)
            mesh, field = build(points, tris, np.sin(4 * points[:, 0]))
            del points, tris
            path = os.path.join(out, "huge.png")
            try:
                s_huge = timing.measure(lambda: mesh.plot(save=path, field=field, view=(0.0, 90.0, 1.0)), 3)
                print(f"\n{2 * n * n} cells: {s_huge.text()} ({s_huge.rise / (2 * n * n):.0f} bytes per cell)")
            except MemoryError as e:
                print(f"\n{2 * n * n} cells: MemoryError ({e})")
    print(timing.load_line())


if __name__ == "__main__":
    sys.exit(main())
