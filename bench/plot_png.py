"""Benchmark of a field plot saved as PNG against matplotlib's `tripcolor`
with Gouraud shading saved to PNG at the same size (800 x 600 pixels): a
square cut into TRI3 cells, coloured by a node field. Run by hand, not in
CI:

    python3 bench/plot_png.py [--cells 100000 1000000] [--svg] [--huge]

Ours draws the mesh with the default smooth colouring (`smooth=4`: each
cell coloured through its node values, cut into as many pieces as show on
screen) and, as every field plot does, the boundary of the mesh (the
outlines of cells too small on screen are left out), the colour bar, the
component box and the axis triad; matplotlib draws the Gouraud-shaded
triangles without edges and a colour bar. Both run on this one thread
(matplotlib's Agg is single-threaded; our plots never start threads). The
two alternate, 3 runs each; the script prints the best and median times,
the ratio ours / matplotlib (below 1: faster), and our peak memory during
the plot over what the process held before it, per cell (the peak resident
size is reset through /proc/self/clear_refs before the plot).

`--svg` also writes the same plot as SVG and prints its time and size.
`--huge` plots 10^7 cells once (no peer) to show it completes.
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
import matplotlib.tri as mtri  # noqa: E402
import numpy as np  # noqa: E402

import timing  # noqa: E402
from _rororide import Coords, from_arrays  # noqa: E402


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


def status(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    return 0


def peak_bytes(fn):
    """Peak resident size during fn() over the resident size before it."""
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        return float("nan")
    before = status("VmRSS")
    fn()
    return status("VmHWM") - before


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

    memory = peak_bytes(ours)
    times = {"ours": [], "matplotlib": []}
    for _ in range(3):
        for name, fn in (("ours", ours), ("matplotlib", peer)):
            t = time.perf_counter()
            fn()
            times[name].append(time.perf_counter() - t)
    for name, ts in times.items():
        print(f"  {name}: best {min(ts):.3f} s, median {statistics.median(ts):.3f} s")
    print(f"  ratio ours / matplotlib: best {min(times['ours']) / min(times['matplotlib']):.2f}, "
          f"median {statistics.median(times['ours']) / statistics.median(times['matplotlib']):.2f}")
    print(f"  our peak memory during the plot: {memory / cells:.0f} bytes per cell")
    if svg:
        path = os.path.join(out, "ours.svg")
        t = time.perf_counter()
        memory = peak_bytes(lambda: mesh.plot(save=path, field=field, view=(0.0, 90.0, 1.0)))
        print(f"  SVG: {time.perf_counter() - t:.2f} s, {os.path.getsize(path) / 1e6:.1f} MB, "
              f"peak {memory / cells:.0f} bytes per cell")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cells", type=float, nargs="*", default=[1e5, 1e6])
    parser.add_argument("--svg", action="store_true")
    parser.add_argument("--huge", action="store_true")
    args = parser.parse_args()
    print(timing.machine("matplotlib"))
    print(f"one thread each; load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    with tempfile.TemporaryDirectory() as out:
        for cells in args.cells:
            run(max(1, round((cells / 2) ** 0.5)), args.svg, out)
        if args.huge:
            n = round((1e7 / 2) ** 0.5)
            points, tris = grid(n)
            mesh, field = build(points, tris, np.sin(4 * points[:, 0]))
            del points, tris
            path = os.path.join(out, "huge.png")
            t = time.perf_counter()
            try:
                memory = peak_bytes(lambda: mesh.plot(save=path, field=field, view=(0.0, 90.0, 1.0)))
                print(f"\n{2 * n * n} cells: plotted in {time.perf_counter() - t:.1f} s, "
                      f"peak {memory / (2 * n * n):.0f} bytes per cell")
            except MemoryError as e:
                print(f"\n{2 * n * n} cells: MemoryError ({e})")


if __name__ == "__main__":
    sys.exit(main())
