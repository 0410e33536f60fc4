"""Structured generation against numpy index arithmetic, and the ratios.

Run by hand (not in CI), with the module installed:

    python3 bench/generate_numpy.py [--n 1000] [--layers 10]

Two meshes are built both ways, best of 3 runs each:

- a transfinite QUA4 patch of n × n cells on the unit square (ours:
  `transfinite` on four prebuilt sides; numpy: the bilinear node positions
  and the cell index array of the same structured grid);
- its extrusion to `layers` layers of HEX8 cells (ours: `extrude` of that
  patch; numpy: the layered positions and the HEX8 index array).

The default is 1000 × 1000 cells and 10 layers: 10^7 hexahedra, about
0.6 GB for each side's arrays. The 100 layers of 10^8 hexahedra would need
over 6 GB per side (and more while the registry grows), which this shared
machine cannot spare; pass --layers to try other sizes. Both sides run on
one thread (the generators run on the calling thread; numpy's element-wise
operations are single-threaded), and the ratio printed is ours / numpy
(below 1: ours is faster).
"""

import argparse
import gc
import time

import numpy as np

import _rororide as r

RUNS = 3


def best_s(make):
    best = float("inf")
    for _ in range(RUNS):
        gc.collect()
        t0 = time.perf_counter()
        out = make()
        best = min(best, time.perf_counter() - t0)
        del out
    return best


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
    args = parser.parse_args()
    n, layers = args.n, args.layers
    print(f"patch {n} x {n} QUA4 cells; extrusion to {layers} layers: {n * n * layers} HEX8 cells")
    print("threads: ours 1 (calling thread), numpy 1")

    # Each run of ours works on a fresh registry, so every run adds the
    # same nodes to a registry of the same size.
    def ours_patch():
        c, sides = ours_sides(n)
        t0 = time.perf_counter()
        m = r.transfinite(*sides)
        return time.perf_counter() - t0, (c, m)

    def best_ours(step):
        best = float("inf")
        for _ in range(RUNS):
            gc.collect()
            t, keep = step()
            best = min(best, t)
            del keep
        return best

    t_patch = best_ours(ours_patch)
    t_patch_np = best_s(lambda: numpy_patch(n))
    print(f"transfinite  ours {t_patch * 1e3:9.1f} ms  numpy {t_patch_np * 1e3:9.1f} ms  "
          f"ratio ours/numpy {t_patch / t_patch_np:6.2f}")

    def ours_extrusion():
        c, sides = ours_sides(n)
        patch = r.transfinite(*sides)
        del sides
        t0 = time.perf_counter()
        m = patch.extrude([0.0, 0.0, 1.0], layers)
        return time.perf_counter() - t0, (c, patch, m)

    pos, cells = numpy_patch(n)
    t_ext = best_ours(ours_extrusion)
    t_ext_np = best_s(lambda: numpy_extrusion(pos, cells, layers, 1.0))
    print(f"extrude      ours {t_ext * 1e3:9.1f} ms  numpy {t_ext_np * 1e3:9.1f} ms  "
          f"ratio ours/numpy {t_ext / t_ext_np:6.2f}")


if __name__ == "__main__":
    main()
