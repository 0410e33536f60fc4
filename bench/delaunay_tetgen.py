"""Delaunay tetrahedralisation of random points against TetGen's, through
its Python binding (`pip install tetgen`), on the same points and one
thread. Run by hand, not in CI:

    cmake -S . -B build/bench -G Ninja -DRORORIDE_BENCH=ON
    cmake --build build/bench --target delaunay_bench
    .venv/bin/python bench/delaunay_tetgen.py --cpp build/bench/delaunay_bench

The C++ benchmark draws the points, writes them to a temporary file and
times `delaunay` (best of three). This script reads the same points and
times TetGen's Delaunay tetrahedralisation of the point cloud (switches
"Q", without "p", so one placeholder face the binding insists on is
ignored; best of --runs, the binding's conversion of the result included) and
prints both times, the tetrahedron counts and the ratio ours / TetGen's
(below 1: ours is faster).
"""
import argparse
import os
import subprocess
import tempfile
import time

import numpy as np
import tetgen

# After a run without "p" the binding still reads the output's face markers,
# which TetGen leaves unset for a point cloud, and crashes (tetgen 0.8.4):
# the benchmark does not need them.
tetgen.TetGen.triface_markers = property(lambda self: None)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cpp", required=True, help="the delaunay_bench executable")
    ap.add_argument("--points", type=int, default=1_000_000)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "points.f64")
        out = subprocess.run([args.cpp, str(args.points), path], check=True, capture_output=True, text=True)
        n, ours_ms, ours_tets = out.stdout.split()
        pts = np.fromfile(path, dtype="<f8").reshape(-1, 3)
    best = float("inf")
    count = 0
    for _ in range(args.runs):
        t0 = time.perf_counter()
        # The binding refuses an input without faces; without the "p"
        # switch TetGen ignores them and tetrahedralises the point cloud.
        tg = tetgen.TetGen(pts, np.array([[0, 1, 2]], dtype=np.int32))
        elems = tg.tetrahedralize(switches="Q")[1]
        best = min(best, time.perf_counter() - t0)
        count = len(elems)
    peer_ms = best * 1000
    print(f"points {n}")
    print(f"ours    {float(ours_ms):9.1f} ms  {ours_tets} tetrahedra (1 thread)")
    print(f"tetgen  {peer_ms:9.1f} ms  {count} tetrahedra (1 thread)")
    print(f"ratio ours / tetgen: {float(ours_ms) / peer_ms:.2f}")


if __name__ == "__main__":
    main()
