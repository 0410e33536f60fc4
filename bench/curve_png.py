"""Benchmark of a scalar curve saved as PNG against matplotlib's `plot`
with circle markers (`marker="o", ms=3`) and `savefig` at the same size
(800 x 600 pixels), on the same samples: a noisy sine held, as a user's
data are, in two numpy arrays x and y. Run by hand, not in CI:

    python3 bench/curve_png.py [--samples 200000 1000000] [--runs 3] [--cpu N]

Both sides run in this one process, pinned to one processor (`--cpu`, by
default the last of the set the script may use) with every thread pool
(OpenMP, MKL, OpenBLAS) held to one thread; neither starts threads of its
own. Each side is timed over the whole path from the two arrays to the
file written: ours `SubEvolution(numpy.column_stack([x, y])).plot(save=...)`
(the (n, 2) array is read in place), matplotlib's figure, `plot`, `savefig`
and `close`. The script prints, per side, the processor time (user and
system, min and median of `--runs` >= 3 calls) and the peak memory one call
adds to what the process held before it; then the ratio ours / matplotlib
(below 1: faster) of the minima and of the medians, with matplotlib's
version, the processor and the load average.
"""
import argparse
import os
import sys
import tempfile

import timing


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--samples", type=int, nargs="+", default=[200_000, 1_000_000])
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--cpu", type=int, default=sorted(os.sched_getaffinity(0))[-1])
    args = ap.parse_args()
    # Pinned and held to one thread before numpy, matplotlib or the module
    # loads, so that no pool sizes itself to the whole machine.
    cpus = timing.pin([args.cpu])
    os.environ.update(timing.threads_env(1))

    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import numpy as np

    from _rororide import SubEvolution

    print(timing.machine("matplotlib", "numpy"))
    print(f"both sides on processor {cpus}, one thread each; {timing.load_line()}")
    d = tempfile.mkdtemp()
    ours_path, peer_path = os.path.join(d, "ours.png"), os.path.join(d, "peer.png")
    for n in args.samples:
        x = np.linspace(0, 3, n)
        y = np.sin(30 * x) + 0.05 * np.random.default_rng(1).standard_normal(n)

        def ours():
            SubEvolution(np.column_stack([x, y])).plot(save=ours_path)

        def build():
            return SubEvolution(np.column_stack([x, y]))

        def peer():
            fig = plt.figure(figsize=(8, 6), dpi=100)
            fig.add_subplot(111).plot(x, y, marker="o", ms=3)
            fig.savefig(peer_path)
            plt.close(fig)

        s_ours = timing.measure(ours, args.runs)
        s_peer = timing.measure(peer, args.runs)
        s_build = timing.measure(build, args.runs)
        print(f"{n:>9} samples: ours {s_ours.text()} (of which the curve from the arrays "
              f"cpu {s_build.cpu_min:.3f}/{s_build.cpu_median:.3f} s); matplotlib {s_peer.text()}; "
              f"ratio {s_ours.cpu_min / s_peer.cpu_min:.2f} (min), "
              f"{s_ours.cpu_median / s_peer.cpu_median:.2f} (median)")
    print(timing.load_line())


if __name__ == "__main__":
    sys.exit(main())
