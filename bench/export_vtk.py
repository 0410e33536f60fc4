"""Benchmark of export_vtk against meshio.write on the same data in the same
run: a grid of cubes cut into about 10^6 TET4 cells, with a node field of
three components. Run by hand, not in CI:

    python3 bench/export_vtk.py [n]      (n cubes per side, default 55: 998 250 cells)

Both sides run in one child process pinned to one processor (our pool then
has one worker; meshio has no threads), then in one pinned to every
processor of the parent (our pool on all of them, meshio on one of the
same set), pinned before the module or meshio loads, with OpenMP/BLAS
pools held to as many threads.

Both write legacy VTK files, in text and in binary form, into a temporary
directory: into new files, and over the files of the previous round (as a
script run again does). Then the whole path from the user's numpy arrays
(points, zero-based connectivity, a (nodes, 3) array of values) to a new
binary file: `from_arrays` (mesh and node field) and `export_vtk` against
`meshio.Mesh` and `meshio.write`. The two sides take turns, so that both
see the same load on the machine; binary writes are repeated 9 times, text
writes 3 times. Printed: processor time min/median (wall time too), the
memory each call adds (the rise of the resident peak), the file sizes, the
ratios ours / meshio of the processor-time minima and medians (below 1:
faster), the processor, meshio's version and the load average.
"""
import os
import sys
import tempfile

import measure_extra
import timing

measure_extra.pin_child()  # in a child: pinned before the module or meshio loads

import meshio  # noqa: E402
import numpy as np  # noqa: E402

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


def child(n):
    from _rororide import Coords, export_vtk, from_arrays

    points, tets = grid(n)
    values = np.stack([np.sin(points[:, 0]), points[:, 1] ** 2, points[:, 2] - 0.5], axis=1)
    tags = np.arange(1, len(points) + 1, dtype=np.uint64)
    flat_points = points.ravel().copy()
    conn = (tets.ravel() + 1).astype(np.uint64)
    flat_values = values.ravel().copy()
    names = ["ux", "uy", "uz"]

    def ours_from_arrays():
        meshes, fields, _ = from_arrays(Coords(3), tags, flat_points, [("TET4", conn, ["solid"])],
                                        node_fields=[(names, tags, flat_values)])
        return meshes["solid"], fields[0]

    def peer_from_arrays():
        return meshio.Mesh(points, [("tetra", tets)], point_data={c: values[:, k] for k, c in enumerate(names)})

    mesh, field = ours_from_arrays()
    peer = peer_from_arrays()
    threads = len(os.sched_getaffinity(0))
    print(f"{len(tets)} TET4 cells, {len(points)} nodes, a node field of 3 components; pinned to processors "
          f"{sorted(os.sched_getaffinity(0))}: our pool {threads} thread(s), meshio one; {timing.load_line()}")
    with tempfile.TemporaryDirectory() as out:
        ours_path = os.path.join(out, "ours.vtk")
        peer_path = os.path.join(out, "meshio.vtk")
        cases = [("binary, new files", True, True, None), ("binary, rewritten", True, False, None),
                 ("text, new files", False, True, None),
                 ("binary, new files, from the numpy arrays", True, True, "arrays")]
        for form, binary, fresh, path in cases:
            def remover(p):
                return lambda: os.unlink(p) if fresh and os.path.exists(p) else None

            if path is None:
                def ours():
                    export_vtk(mesh, ours_path, field, binary)

                def theirs():
                    meshio.write(peer_path, peer, file_format="vtk", binary=binary)
            else:
                def ours():
                    m, f = ours_from_arrays()
                    export_vtk(m, ours_path, f, binary)

                def theirs():
                    meshio.write(peer_path, peer_from_arrays(), file_format="vtk", binary=binary)

            s_ours, s_peer = measure_extra.interleaved([(remover(ours_path), ours), (remover(peer_path), theirs)],
                                                       9 if binary else 3)
            print(f"{form}: export_vtk {s_ours.text(wall=True)} ({os.path.getsize(ours_path) / 1e6:.1f} MB); "
                  f"meshio.write {s_peer.text(wall=True)} ({os.path.getsize(peer_path) / 1e6:.1f} MB)")
            print(f"    ratio ours/meshio of processor time: min {s_ours.cpu_min / s_peer.cpu_min:.3f}, median "
                  f"{s_ours.cpu_median / s_peer.cpu_median:.3f}; wall min {s_ours.wall_min / s_peer.wall_min:.3f} "
                  f"({threads} thread(s) vs 1; {timing.load_line()})", flush=True)


def main():
    args = measure_extra.strip_cpus(sys.argv[1:])
    n = int(args[0]) if args else 55
    if measure_extra.child_cpus() is not None:
        child(n)
        return
    print(timing.machine("meshio", "numpy"))
    print(f"min/median of 9 (binary) and 3 (text) calls taking turns; {timing.load_line()}")
    cpus = sorted(os.sched_getaffinity(0))
    for chosen in (measure_extra.idlest(1), cpus):
        measure_extra.run_child(__file__, [str(n)], chosen, json_out=False)
    print(f"at the end: {timing.load_line()}")


if __name__ == "__main__":
    main()
