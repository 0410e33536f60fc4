"""numpy timings of the operations of fields_bench, and the ratios.

Run by hand (not in CI):

    python3 bench/fields_numpy.py [--rows N] [--cpp PATH_TO_fields_bench]

Times numpy on an (N, 3) float64 array doing what fields_bench does on a
node field of N nodes with three components, best of 7 runs, and prints
milliseconds per operation. With --cpp it runs the C++ benchmark with the
same N and prints, for each operation, both times and the ratio
C++ / numpy (below 1: the field core is faster).
"""

import argparse
import subprocess
import time

import numpy as np

RUNS = 7


def best_ms(f):
    best = float("inf")
    for _ in range(RUNS):
        t0 = time.perf_counter()
        f()
        best = min(best, (time.perf_counter() - t0) * 1e3)
    return best


def numpy_times(rows):
    rng = np.random.default_rng(1)
    a = rng.uniform(-2.0, 2.0, size=(rows, 3))
    b = rng.uniform(-2.0, 2.0, size=(rows, 3))

    def add_to_component():
        a[:, 1] += 1.5

    def combine_scalar():
        return a * 2.0

    def merge_field_sub():
        return a - b

    def masked_fold():
        m = ((a >= -1.0) & (a <= 1.0)).astype(np.float64)
        inside = a * m
        return np.fmax.reduce(inside[:, 1])

    return {
        "add_to_component": best_ms(add_to_component),
        "combine_scalar": best_ms(combine_scalar),
        "merge_field_sub": best_ms(merge_field_sub),
        "masked_fold": best_ms(masked_fold),
    }


def cpp_times(path, rows):
    out = subprocess.run([path, str(rows)], check=True, capture_output=True, text=True).stdout
    times = {}
    for line in out.splitlines():
        name, value = line.split()
        if name != "values":
            times[name] = float(value)
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=int, default=3400000)
    parser.add_argument("--cpp", help="path to the fields_bench executable")
    args = parser.parse_args()
    print(f"{args.rows * 3} values ({args.rows} rows × 3 components)")
    ref = numpy_times(args.rows)
    if not args.cpp:
        for name, ms in ref.items():
            print(f"{name:18s} numpy {ms:9.3f} ms")
        return
    ours = cpp_times(args.cpp, args.rows)
    for name, ms in ref.items():
        mine = ours[name]
        print(f"{name:18s} numpy {ms:9.3f} ms   fields {mine:9.3f} ms   ratio {mine / ms:6.2f}")


if __name__ == "__main__":
    main()
