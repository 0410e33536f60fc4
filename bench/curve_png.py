"""Benchmark of a scalar curve saved as PNG against matplotlib's `plot`
with circle markers (`marker="o", ms=3`) and `savefig` at the same size
(800 x 600 pixels), on the same samples: a noisy sine. Run by hand, not in
CI, pinned to one processor for both sides (neither starts threads):

    taskset -c 3 python3 bench/curve_png.py [--samples 200000 1000000]

Both sides are timed in processor seconds, from the samples in memory to
the file written (ours: `SubEvolution.plot(save=...)`; matplotlib: figure,
`plot`, `savefig`, `close`), 3 runs each alternating; the script prints the
best and median times and the ratio ours / matplotlib (below 1: faster),
with matplotlib's version.
"""
import argparse
import os
import statistics
import tempfile
import time

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

from _rororide import SubEvolution  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--samples", type=int, nargs="+", default=[200_000, 1_000_000])
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    d = tempfile.mkdtemp()
    print(f"matplotlib {matplotlib.__version__}")
    for n in args.samples:
        x = np.linspace(0, 3, n)
        y = np.sin(30 * x) + 0.05 * np.random.default_rng(1).standard_normal(n)
        curve = SubEvolution(list(zip(x.tolist(), y.tolist())))
        ours, peer = [], []
        for _ in range(args.runs):
            c0 = time.process_time()
            curve.plot(save=os.path.join(d, "ours.png"))
            ours.append(time.process_time() - c0)
            c0 = time.process_time()
            fig = plt.figure(figsize=(8, 6), dpi=100)
            fig.add_subplot(111).plot(x, y, marker="o", ms=3)
            fig.savefig(os.path.join(d, "peer.png"))
            plt.close(fig)
            peer.append(time.process_time() - c0)
        print(f"{n:>9} samples: ours best {min(ours):.3f} s median {statistics.median(ours):.3f} s; "
              f"matplotlib best {min(peer):.3f} s median {statistics.median(peer):.3f} s; "
              f"ratio {min(ours) / min(peer):.2f}")


if __name__ == "__main__":
    main()
