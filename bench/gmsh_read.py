"""Benchmark of read_gmsh on a gmsh file of about 10^6 TET4 cells, next to
meshio.read of the same file in the same run. Run by hand, not in CI:

    python3 bench/gmsh_read.py [--format v41b|v41|v22b|v22] [--n 56] [--cells 1000000] [--keep PATH]

The file (a structured grid of n × n × m cubes split into six tetrahedra
each, m chosen for at least --cells tetrahedra, with one physical volume
and its bottom face as a physical surface) is written by this script with
numpy in the chosen MSH form, so neither gmsh nor any other generator is
needed. Both run one thread in one process pinned to one processor (the
first of the affinity mask, or --cpu N) before the module or meshio loads,
OpenMP/BLAS pools held to one thread. The two readers take turns, --runs
reads each (5 by default, at least 3); it prints processor time min and
median (wall time too), the memory each read adds (the rise of the
resident peak), the time per cell, the ratio ours / meshio of the
processor-time minima (below 1: faster), meshio's version and the load
average.
"""
import argparse
import os
import sys
import tempfile

import measure_extra
import timing

_CPU = sys.argv[sys.argv.index("--cpu") + 1] if "--cpu" in sys.argv else str(sorted(os.sched_getaffinity(0))[0])
timing.pin(_CPU)  # before the module loads
os.environ.update(timing.threads_env(1))

import numpy as np  # noqa: E402

import meshio  # noqa: E402
from _rororide import Coords, read_gmsh  # noqa: E402

from flat_arrays import tet_grid  # noqa: E402 (same grid as the flat-array benchmark)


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
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--cpu", help="the processor both readers run on (default: the first of the affinity mask)")
    ap.add_argument("--keep")
    a = ap.parse_args()
    points, tets, bottom = tet_grid(a.n, a.cells)
    path = a.keep or os.path.join(tempfile.mkdtemp(), f"grid_{a.format}.msh")
    write_msh(path, a.format, points, tets, bottom)
    print(timing.machine("meshio", "numpy"))
    print(f"{len(tets)} TET4 + {len(bottom)} TRI3 cells, {len(points)} nodes, MSH {a.format}, "
          f"{os.path.getsize(path) / 2**20:.1f} MiB; one thread each, pinned to processor {_CPU}; min/median of "
          f"{max(3, a.runs)} reads taking turns; {timing.load_line()}", flush=True)
    del points
    n_tets, n_tris = len(tets), len(bottom)

    def ours():
        meshes = read_gmsh(Coords(3), path)
        assert meshes["solid"].cell_counts() == [n_tets] and meshes["bottom"].cell_counts() == [n_tris]
        return meshes

    def theirs():
        m = meshio.read(path)
        assert sum(len(b.data) for b in m.cells) == n_tets + n_tris
        return m

    s_ours, s_peer = measure_extra.interleaved([(None, ours), (None, theirs)], a.runs)
    cells = n_tets + n_tris
    print(f"read_gmsh    {s_ours.text(wall=True)}   {s_ours.cpu_min / cells * 1e9:6.1f} ns/cell")
    print(f"meshio.read  {s_peer.text(wall=True)}   {s_peer.cpu_min / cells * 1e9:6.1f} ns/cell")
    print(f"ratio read_gmsh / meshio.read of processor time: min {s_ours.cpu_min / s_peer.cpu_min:.2f}, "
          f"median {s_ours.cpu_median / s_peer.cpu_median:.2f}; at the end: {timing.load_line()}")
    if not a.keep:
        os.remove(path)


if __name__ == "__main__":
    main()
