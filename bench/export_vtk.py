"""Benchmark of export_vtk against meshio.write on the same data in the same
run: a grid of cubes cut into about 10^6 TET4 cells, with a node field of
three components. Run by hand, not in CI:

    python3 bench/export_vtk.py [n]      (n cubes per side, default 55: 998 250 cells)

Both sides run in one child process pinned to one processor (our pool then
has one worker; meshio has no threads), then in one pinned to every
processor of the parent (our pool on all of them, meshio on one of the
same set); the load average is printed with each.

Both write legacy VTK files, in text and in binary form, into a temporary
directory: into new files, and over the files of the previous round (as a
script run again does). The two writers alternate, so that both see the
same load on the machine; the binary writes are repeated 9 times, the
text writes 3 times. It prints the best and the median times, the file sizes and the
ratios ours / meshio (below 1: faster), with the number of threads the
worker pool may use.
"""
import statistics
import os
import subprocess
import sys
import tempfile
import time

import meshio
import numpy as np

# The six tetrahedra of a cube (corner k of the cube is (k & 1, k >> 1 & 1, k >> 2 & 1)),
# all right-handed, around the diagonal 0-7.
CUBE_TETS = [(0, 1, 3, 7), (0, 3, 2, 7), (0, 2, 6, 7), (0, 6, 4, 7), (0, 4, 5, 7), (0, 5, 1, 7)]


def grid(n):
    """Points (N x 3) and TET4 connectivity (C x 4) of an n^3 grid of cubes."""
    m = n + 1
    i, j, k = np.meshgrid(np.arange(m), np.arange(m), np.arange(m), indexing="ij")
    points = np.stack([i.ravel(), j.ravel(), k.ravel()], axis=1).astype(float) / n
    idx = np.arange(m ** 3).reshape(m, m, m)
    corners = [idx[a:n + a, b:n + b, c:n + c].ravel() for c in (0, 1) for b in (0, 1) for a in (0, 1)]
    tets = np.concatenate([np.stack([corners[t] for t in tet], axis=1) for tet in CUBE_TETS])
    return points, tets


def alternate(a, b, repeat):
    """Times of a and of b, each a pair (untimed preparation, timed call),
    called in turn `repeat` times each."""
    ta, tb = [], []
    for _ in range(repeat):
        for (prepare, fn), times in ((a, ta), (b, tb)):
            prepare()
            t = time.perf_counter()
            fn()
            times.append(time.perf_counter() - t)
    return ta, tb


def child(n):
    from _rororide import Coords, Mesh, NodeField, export_vtk

    points, tets = grid(n)
    values = np.stack([np.sin(points[:, 0]), points[:, 1] ** 2, points[:, 2] - 0.5], axis=1)
    print(f"{len(tets)} TET4 cells, {len(points)} nodes, a node field of 3 components")

    t = time.perf_counter()
    coords = Coords(3)
    nodes = [coords.add_node(p) for p in points.tolist()]
    mesh = Mesh(coords, "TET4")
    sub = mesh[0]
    for tet in tets.tolist():
        sub.add_cell([nodes[a] for a in tet])
    field = NodeField(mesh, ["ux", "uy", "uz"])
    zone = field[0]
    row_nodes = zone.support_submesh()
    for row in range(zone.node_count()):
        node = row_nodes[row][0].id
        for c in range(3):
            zone.set(row, c, float(values[node, c]))
    print(f"built the mesh and the field in {time.perf_counter() - t:.1f} s (not timed below)")

    peer = meshio.Mesh(points, [("tetra", tets)],
                       point_data={"ux": values[:, 0], "uy": values[:, 1], "uz": values[:, 2]})
    threads = len(os.sched_getaffinity(0))
    print(f"pinned to processors {sorted(os.sched_getaffinity(0))}: our pool {threads} thread(s), "
          f"meshio {meshio.__version__} one; load average {os.getloadavg()[0]:.1f}")
    with tempfile.TemporaryDirectory() as out:
        for binary, fresh in ((True, True), (True, False), (False, True)):
            form = ("binary" if binary else "text") + (", new files" if fresh else ", rewritten")
            ours_path = os.path.join(out, "ours.vtk")
            peer_path = os.path.join(out, "meshio.vtk")

            def remover(p):
                return lambda: os.unlink(p) if fresh and os.path.exists(p) else None

            ours, theirs = alternate(
                (remover(ours_path), lambda: export_vtk(mesh, ours_path, field, binary)),
                (remover(peer_path), lambda: meshio.write(peer_path, peer, file_format="vtk", binary=binary)),
                9 if binary else 3)
            print(f"{form}: export_vtk best {min(ours):.3f} s, median {statistics.median(ours):.3f} s "
                  f"({os.path.getsize(ours_path) / 1e6:.1f} MB); meshio.write best {min(theirs):.3f} s, "
                  f"median {statistics.median(theirs):.3f} s ({os.path.getsize(peer_path) / 1e6:.1f} MB)")
            print(f"    ratio ours/meshio: best {min(ours) / min(theirs):.3f}, "
                  f"median {statistics.median(ours) / statistics.median(theirs):.3f} ({threads} threads vs 1; "
                  f"load average {os.getloadavg()[0]:.1f})")


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--cpus=")]
    n = int(args[0]) if args else 55
    pinned = [a.split("=", 1)[1] for a in sys.argv[1:] if a.startswith("--cpus=")]
    if pinned:
        os.sched_setaffinity(0, {int(c) for c in pinned[0].split(",")})
        child(n)
        return
    cpus = sorted(os.sched_getaffinity(0))
    for chosen in ([cpus[-1]], cpus):
        sys.stdout.flush()
        subprocess.run([sys.executable, __file__, str(n), "--cpus=" + ",".join(map(str, chosen))], check=True)

if __name__ == "__main__":
    main()
