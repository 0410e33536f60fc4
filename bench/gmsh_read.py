"""Benchmark of read_gmsh on a gmsh file of about 10^6 TET4 cells, next to
meshio.read of the same file in the same run. Run by hand, not in CI:

    python3 bench/gmsh_read.py [--format v41b|v41|v22b|v22] [--n 56] [--cells 1000000] [--keep PATH]

The file (a structured grid of n × n × m cubes split into six tetrahedra
each, m chosen for at least --cells tetrahedra, with one physical volume
and its bottom face as a physical surface) is written by this script with
numpy in the chosen MSH form, so neither gmsh nor any other generator is
needed. The two readers take turns, 5 reads each; it prints the best time
of each, the time per cell, the ratio ours / meshio (below 1: faster) and
the 1-minute load averages seen. Both run on one thread.
"""
import argparse
import os
import tempfile
import time

import numpy as np

import meshio
from _rororide import Coords, read_gmsh

from flat_arrays import RUNS, tet_grid  # same grid as the flat-array benchmark


def timed(f):
    t0 = time.perf_counter()
    out = f()
    return time.perf_counter() - t0, out


def write_msh(path, fmt, points, tets, bottom):
    binary = fmt.endswith("b")
    n_nodes, n_tets, n_tris = len(points), len(tets), len(bottom)
    tags = np.arange(1, n_nodes + 1)
    with open(path, "wb") as f:
        w = f.write
        if fmt.startswith("v41"):
            w(b"$MeshFormat\n4.1 %d 8\n" % binary)
            if binary:
                w(np.array([1], "<i4").tobytes() + b"\n")
            w(b'$EndMeshFormat\n$PhysicalNames\n2\n2 2 "bottom"\n3 1 "solid"\n$EndPhysicalNames\n')
            if binary:
                w(b"$Entities\n" + np.array([0, 0, 1, 1], "<u8").tobytes())
                w(np.array([1], "<i4").tobytes() + np.zeros(6).tobytes() + np.array([1], "<u8").tobytes() +
                  np.array([2], "<i4").tobytes() + np.array([0], "<u8").tobytes())
                w(np.array([1], "<i4").tobytes() + np.zeros(6).tobytes() + np.array([1], "<u8").tobytes() +
                  np.array([1], "<i4").tobytes() + np.array([0], "<u8").tobytes())
                w(b"\n$EndEntities\n$Nodes\n" + np.array([1, n_nodes, 1, n_nodes], "<u8").tobytes())
                w(np.array([3, 1, 0], "<i4").tobytes() + np.array([n_nodes], "<u8").tobytes())
                w(tags.astype("<u8").tobytes() + points.astype("<f8").tobytes())
                w(b"\n$EndNodes\n$Elements\n" + np.array([2, n_tets + n_tris, 1, n_tets + n_tris], "<u8").tobytes())
                w(np.array([2, 1, 2], "<i4").tobytes() + np.array([n_tris], "<u8").tobytes())
                w(np.column_stack([np.arange(1, n_tris + 1), bottom + 1]).astype("<u8").tobytes())
                w(np.array([3, 1, 4], "<i4").tobytes() + np.array([n_tets], "<u8").tobytes())
                w(np.column_stack([np.arange(n_tris + 1, n_tris + n_tets + 1), tets + 1]).astype("<u8").tobytes())
                w(b"\n$EndElements\n")
            else:
                w(b"$Entities\n0 0 1 1\n1 0 0 0 0 0 0 1 2 0\n1 0 0 0 0 0 0 1 1 0\n$EndEntities\n")
                w(b"$Nodes\n1 %d 1 %d\n3 1 0 %d\n" % (n_nodes, n_nodes, n_nodes))
                np.savetxt(f, tags, fmt="%d")
                np.savetxt(f, points, fmt="%.17g")
                w(b"$EndNodes\n$Elements\n2 %d 1 %d\n" % (n_tets + n_tris, n_tets + n_tris))
                w(b"2 1 2 %d\n" % n_tris)
                np.savetxt(f, np.column_stack([np.arange(1, n_tris + 1), bottom + 1]), fmt="%d")
                w(b"3 1 4 %d\n" % n_tets)
                np.savetxt(f, np.column_stack([np.arange(n_tris + 1, n_tris + n_tets + 1), tets + 1]), fmt="%d")
                w(b"$EndElements\n")
        else:
            w(b"$MeshFormat\n2.2 %d 8\n" % binary)
            if binary:
                w(np.array([1], "<i4").tobytes() + b"\n")
            w(b'$EndMeshFormat\n$PhysicalNames\n2\n2 2 "bottom"\n3 1 "solid"\n$EndPhysicalNames\n')
            w(b"$Nodes\n%d\n" % n_nodes)
            if binary:
                rec = np.zeros(n_nodes, dtype=[("t", "<i4"), ("x", "<f8", 3)])
                rec["t"], rec["x"] = tags, points
                w(rec.tobytes() + b"\n")
            else:
                np.savetxt(f, np.column_stack([tags, points]), fmt=["%d", "%.17g", "%.17g", "%.17g"])
            w(b"$EndNodes\n$Elements\n%d\n" % (n_tets + n_tris))
            for code, phys, conn, first in ((2, 2, bottom, 1), (4, 1, tets, n_tris + 1)):
                ids = np.arange(first, first + len(conn))
                rows = np.column_stack([ids, np.full(len(conn), phys), np.full(len(conn), 1), conn + 1])
                if binary:
                    w(np.array([code, len(conn), 2], "<i4").tobytes() + rows.astype("<i4").tobytes())
                else:
                    np.savetxt(f, np.column_stack([ids, np.full(len(conn), code), np.full(len(conn), 2),
                                                   rows[:, 1:]]), fmt="%d")
            w((b"\n" if binary else b"") + b"$EndElements\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--format", default="v41b", choices=["v41b", "v41", "v22b", "v22"])
    ap.add_argument("--n", type=int, default=56)
    ap.add_argument("--cells", type=int, default=10**6)
    ap.add_argument("--keep")
    a = ap.parse_args()
    points, tets, bottom = tet_grid(a.n, a.cells)
    path = a.keep or os.path.join(tempfile.mkdtemp(), f"grid_{a.format}.msh")
    write_msh(path, a.format, points, tets, bottom)
    print(f"{len(tets)} TET4 + {len(bottom)} TRI3 cells, {len(points)} nodes, MSH {a.format}, "
          f"{os.path.getsize(path) / 2**20:.1f} MiB; best of {RUNS}")

    del points
    t_ours = t_meshio = float("inf")
    loads = []
    for _ in range(RUNS):
        loads.append(os.getloadavg()[0])
        t, meshes = timed(lambda: read_gmsh(Coords(3), path))
        assert meshes["solid"].cell_counts() == [len(tets)] and meshes["bottom"].cell_counts() == [len(bottom)]
        del meshes
        t_ours = min(t_ours, t)
        t, m = timed(lambda: meshio.read(path))
        assert sum(len(b.data) for b in m.cells) == len(tets) + len(bottom)
        del m
        t_meshio = min(t_meshio, t)
    cells = len(tets) + len(bottom)
    print(f"threads: ours 1 (the reader starts no parallel work), meshio 1; "
          f"1-minute load average {min(loads):.1f} to {max(loads):.1f}")
    print(f"read_gmsh    {t_ours * 1e3:9.1f} ms   {t_ours / cells * 1e9:6.1f} ns/cell")
    print(f"meshio.read  {t_meshio * 1e3:9.1f} ms   {t_meshio / cells * 1e9:6.1f} ns/cell")
    print(f"ratio read_gmsh / meshio.read = {t_ours / t_meshio:.2f}")
    if not a.keep:
        os.remove(path)


if __name__ == "__main__":
    main()
