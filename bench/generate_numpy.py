"""Structured generation against numpy index arithmetic, and the ratios.

Run by hand (not in CI), with the module installed:

    python3 bench/generate_numpy.py [--n 1000] [--layers 10]

Two meshes are built both ways, the two sides' calls taking turns, 3
each:

- a transfinite QUA4 patch of n × n cells on the unit square (ours: the
  four corners and sides, then `transfinite`, on a fresh registry; numpy:
  the bilinear node positions and the cell index array of the same
  structured grid);
- its extrusion to `layers` layers of HEX8 cells (ours: `extrude` of that
  patch, built untimed before each call; numpy: the layered positions and
  the HEX8 index array from the patch's arrays).

The default is 1000 × 1000 cells and 10 layers: 10^7 hexahedra, about
0.6 GB for each side's arrays. The 100 layers of 10^8 hexahedra would need
over 6 GB per side (and more while the registry grows), which this shared
machine cannot spare; pass --layers to try other sizes. Both sides run on
one thread in one process pinned to one processor (the first of the
affinity mask, or --cpu N) before the module or numpy loads (the
generators run on the calling thread; numpy's element-wise operations are
single-threaded). Printed: processor time min/median, the memory each
call adds (the rise of the resident peak) and the ratio ours / numpy of
the processor-time minima (below 1: ours is faster), with numpy's version
and the load.
"""

import argparse
import os
import sys

import measure_extra
import timing

_CPU = sys.argv[sys.argv.index("--cpu") + 1] if "--cpu" in sys.argv else str(sorted(os.sched_getaffinity(0))[0])
timing.pin(_CPU)  # before the module loads
os.environ.update(timing.threads_env(1))

import numpy as np  # noqa: E402

import _rororide as r  # noqa: E402

RUNS = 3


def numpy_patch(n):
    u = np.linspace(0.0, 1.0, n + 1)
    x, y = np.meshgrid(u, u, indexing="ij")  # node (j, k) at j * (n + 1) + k
    pos = np.stack([x.ravel(), y.ravel(), np.zeros(x.size)], axis=1)
    ids = np.arange((n + 1) * (n + 1), dtype=np.uint32).reshape(n + 1, n + 1)
    cells = np.stack([ids[:-1, :-1], ids[1:, :-1], ids[1:, 1:], ids[:-1, 1:]], axis=-1).reshape(-1, 4)
    return pos, cells


def numpy_extrusion(pos, cells, layers, height):
    nodes = pos.shape[0]
    z = np.linspace(0.0, height, layers + 1)
    layered = np.repeat(pos[None, :, :], layers + 1, axis=0)
    layered[:, :, 2] += z[:, None]
    offsets = (np.arange(layers, dtype=np.uint32) * nodes)[:, None, None]
    bottom = cells[None, :, :] + offsets
    hexes = np.concatenate([bottom, bottom + nodes], axis=2).reshape(-1, 8)
    return layered.reshape(-1, 3), hexes


def ours_sides(n):
    c = r.Coords(3)
    p = [c.add_node(q) for q in ([0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [1.0, 1.0, 0.0], [0.0, 1.0, 0.0])]
    return c, [r.line(p[0], p[1], n), r.line(p[1], p[2], n), r.line(p[2], p[3], n), r.line(p[3], p[0], n)]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--n", type=int, default=1000)
    parser.add_argument("--layers", type=int, default=10)
    parser.add_argument("--cpu", help="the processor both sides run on (default: the first of the affinity mask)")
    args = parser.parse_args()
    n, layers = args.n, args.layers
    print(timing.machine("numpy"))
    print(f"patch {n} x {n} QUA4 cells; extrusion to {layers} layers: {n * n * layers} HEX8 cells")
    print(f"threads: ours 1 (calling thread), numpy 1, pinned to processor {_CPU}; processor time min/median of "
          f"{RUNS} calls taking turns; {timing.load_line()}", flush=True)

    # Each call of ours works on a fresh registry, so every call adds the
    # same nodes to a registry of the same size.
    def ours_patch():
        c, sides = ours_sides(n)
        return c, r.transfinite(*sides)

    s_ours, s_np = measure_extra.interleaved([(None, ours_patch), (None, lambda: numpy_patch(n))], RUNS)
    print(f"transfinite  ours {s_ours.text()}  numpy {s_np.text()}  ratio ours/numpy "
          f"{s_ours.cpu_min / s_np.cpu_min:6.2f}", flush=True)
    del s_ours, s_np

    held = {}

    def fresh_patch():
        held.clear()
        c, sides = ours_sides(n)
        held["patch"] = (c, r.transfinite(*sides))

    pos, cells = numpy_patch(n)
    s_ours, s_np = measure_extra.interleaved(
        [(fresh_patch, lambda: held["patch"][1].extrude([0.0, 0.0, 1.0], layers)),
         (None, lambda: numpy_extrusion(pos, cells, layers, 1.0))], RUNS)
    print(f"extrude      ours {s_ours.text()}  numpy {s_np.text()}  ratio ours/numpy "
          f"{s_ours.cpu_min / s_np.cpu_min:6.2f}")
    print(f"at the end: {timing.load_line()}")


if __name__ == "__main__":
    main()
