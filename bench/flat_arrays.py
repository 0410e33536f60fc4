"""Benchmark of the flat-array import and export on a tetrahedral mesh of
about 10^6 TET4 cells with one node field, next to building the same mesh
in meshio from the same numpy arrays, in the same run. Run by hand, not in
CI:

    python3 bench/flat_arrays.py [--cpu N] [n]     (default n = 56)

The mesh is a structured grid of n × n × m cubes split into six
tetrahedra each (m chosen so that there are at least 10^6 cells). It
prints processor time min and median of 5 calls, with the memory each
call adds (the rise of the resident peak), of:

- import: `from_arrays` of uint64 node tags, float64 coordinates, one
  uint64 connectivity block and a one-component node field (read in place)
  into a fresh Coords;
- export: `to_arrays` of the imported mesh and field, then `numpy.asarray`
  of every array (no copy);
- meshio: `meshio.Mesh(points, [("tetra", connectivity)], point_data=...)`
  from the same arrays (the points reshaped to (nodes, 3) and the
  connectivity to (cells, 4), zero-based),

and the ratios ours / meshio of the minima. Both run on one thread in one
process, pinned to one processor (the first of the affinity mask, or --cpu
N) before the module or meshio loads when run as a script: the import and
the export start no parallel work, and meshio's constructor is plain
numpy. The calls of the sides take turns.
"""

import os
import sys

import timing

if __name__ == "__main__":
    _CPU = sys.argv[sys.argv.index("--cpu") + 1] if "--cpu" in sys.argv else str(sorted(os.sched_getaffinity(0))[0])
    timing.pin(_CPU)  # before the module loads
    os.environ.update(timing.threads_env(1))

import numpy as np  # noqa: E402

import meshio  # noqa: E402
from _rororide import Coords, from_arrays, to_arrays  # noqa: E402

import measure_extra  # noqa: E402
from timing import best  # noqa: E402,F401 (re-exported to the benchmarks that share this grid)

RUNS = 5


def tet_grid(n, cells=10**6):
    """Points, tetrahedra (zero-based) and the triangles of the bottom face
    of an n × n × m grid of cubes cut into six tetrahedra each, m chosen so
    that there are at least `cells` tetrahedra."""
    m = -(-cells // (6 * n * n))
    nx, ny, nz = n + 1, n + 1, m + 1
    x, y, z = np.meshgrid(np.arange(nx, dtype=float), np.arange(ny, dtype=float), np.arange(nz, dtype=float),
                          indexing="ij")
    points = np.stack([x.ravel(), y.ravel(), z.ravel()], axis=1)
    vid = np.arange(nx * ny * nz).reshape(nx, ny, nz)
    # Corners of each cube: v[4i + 2j + k]; six tetrahedra around the 0-7 diagonal.
    v = [vid[i:i + n, j:j + n, k:k + m].ravel() for i in (0, 1) for j in (0, 1) for k in (0, 1)]
    tets = np.concatenate([np.stack([v[0], v[a], v[b], v[7]], axis=1)
                           for a, b in ((4, 6), (4, 5), (1, 5), (1, 3), (2, 3), (2, 6))])
    bottom = np.stack([vid[:-1, :-1, 0].ravel(), vid[1:, :-1, 0].ravel(), vid[1:, 1:, 0].ravel()], axis=1)
    return points, tets, bottom


def main():
    args = [a for i, a in enumerate(sys.argv[1:], 1) if a != "--cpu" and sys.argv[i - 1] != "--cpu"]
    n = int(args[0]) if args else 56
    points, tets, _ = tet_grid(n)
    n_nodes, n_cells = len(points), len(tets)
    node_tags = np.arange(1, n_nodes + 1, dtype=np.uint64)
    flat_coords = points.ravel().copy()
    conn = (tets.ravel() + 1).astype(np.uint64)
    temperature = np.sin(points[:, 0]) + points[:, 2]
    print(timing.machine("meshio", "numpy"))
    print(f"{n_cells} TET4 cells, {n_nodes} nodes, one node field; pinned to processor {_CPU}; processor time "
          f"min/median of {RUNS} calls taking turns; {timing.load_line()}", flush=True)

    def ours_import():
        c = Coords(3)
        return from_arrays(c, node_tags, flat_coords, [("TET4", conn, ["solid"])],
                           node_fields=[(["T"], node_tags, temperature)])

    meshes, fields, _ = ours_import()

    def ours_export():
        d = to_arrays(meshes, node_fields=fields)
        arrays = [np.asarray(d["node_tags"]), np.asarray(d["node_coords"])]
        for _, c, t, _ in d["blocks"]:
            arrays += [np.asarray(c), np.asarray(t)]
        for _, _, v in d["node_fields"]:
            arrays.append(np.asarray(v))
        return d

    d = ours_export()
    assert len(d["blocks"][0][2]) == n_cells
    # Nodes come in order of first use: check the field through the positions.
    exported = np.asarray(d["node_coords"]).reshape(-1, 3)
    assert np.array_equal(np.asarray(d["node_fields"][0][2]), np.sin(exported[:, 0]) + exported[:, 2])

    def peer():
        # What a meshio-based reader does with the same flat arrays: tags to
        # zero-based indices, the (cells, 4) and (nodes, 3) shapes, the field.
        order = np.argsort(node_tags, kind="stable")
        idx = order[np.searchsorted(node_tags, conn, sorter=order)].reshape(-1, 4)
        pts = flat_coords.reshape(-1, 3)
        return meshio.Mesh(pts, [("tetra", idx)], point_data={"T": temperature})

    zero_based = tets.astype(np.int64)
    s_import, s_export, s_meshio, s_bare = measure_extra.interleaved(
        [(None, ours_import), (None, ours_export), (None, peer),
         (None, lambda: meshio.Mesh(points, [("tetra", zero_based)], point_data={"T": temperature}))], RUNS)
    assert np.array_equal(s_meshio.result.cells[0].data, tets)

    print("threads: ours 1 (no parallel work in import or export), meshio 1 (numpy)")
    print(f"import            {s_import.text()}   (nodes, sub-mesh, node field into a new Coords)")
    print(f"export            {s_export.text()}   (flat arrays of the mesh and the field)")
    print(f"meshio            {s_meshio.text()}   (tags to indices, reshapes, meshio.Mesh)")
    print(f"meshio.Mesh only  cpu {s_bare.cpu_min * 1e3:.3f} ms   (zero-based arrays already shaped: a wrapper, no work)")
    print(f"ratio import / meshio = {s_import.cpu_min / s_meshio.cpu_min:.2f}")
    print(f"ratio export / meshio = {s_export.cpu_min / s_meshio.cpu_min:.2f}; at the end: {timing.load_line()}")


if __name__ == "__main__":
    main()
