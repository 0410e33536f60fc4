"""Point location against VTK's static cell locator on the same meshes and
points. Run by hand, not in CI:

    cmake -S . -B build/bench -G Ninja -DRORORIDE_BENCH=ON
    cmake --build build/bench --target locate_bench
    .venv/bin/python bench/locate_vtk.py --cpp build/bench/locate_bench

The C++ benchmark builds a 100352-cell triangle mesh of the unit square
and a 105456-cell tetrahedron mesh of the unit cube (distorted nodes),
draws 10^5 points in and slightly around them, times `locate_points` on
one thread and on the whole pool, and writes the meshes and points to a
temporary directory. This script reads them, builds the same unstructured
grid for VTK, and times, min and median of --runs calls (at least 3) in
each of --rounds rounds that alternate with runs of ours (so that both
see the same load):

  vtk FindCell    (with --find-cell) vtkStaticCellLocator.FindCell called
                  for each point from Python (locator built inside the
                  timing; Python call overhead included, about a
                  microsecond per call)
  vtk probe       vtkProbeFilter with a vtkStaticCellLocator prototype: the
                  same search run inside VTK, once on VTK's sequential SMP
                  back end and once on its STDThread back end

and prints each peer's processor and wall times (min/median over the
rounds' calls) with its thread count and the memory a call adds (the rise
of the resident peak), and the ratio ours / peer of the wall-time minima
(below 1: ours is faster; the C++ benchmark reports only its best wall
time of the location call, on a process that does nothing else, so
processor and wall time agree on one thread), ours on the same number of
threads when the peer is single-threaded and on the whole pool when it is
threaded, with VTK's version and the load. One-thread runs of both sides
are pinned to the same processor (the idlest when the run starts; ours in
a child process pinned before it starts, so that its pool has one worker;
VTK's sequential probe with this process pinned there), the threaded runs
of both to every processor of the parent, VTK's STDThread pool given that
many threads. The
located counts of ours and VTK's probe are printed too: they agree up to
points that lie within round-off of the mesh boundary.
"""
import argparse
import os
import subprocess
import sys
import tempfile

import measure_extra
import timing

os.environ.update(timing.threads_env(1))

import numpy as np  # noqa: E402
import vtk  # noqa: E402
from vtk.util import numpy_support  # noqa: E402


def merged(old, new):
    """Stats of the calls of two rounds together."""
    if old is None:
        return new
    return timing.Stats(old.cpu + new.cpu, old.wall + new.wall, max(old.rise, new.rise), new.result)


def grid_of(nodes, cells, dim):
    pts = np.zeros((len(nodes), 3))
    pts[:, :dim] = nodes
    ug = vtk.vtkUnstructuredGrid()
    p = vtk.vtkPoints()
    p.SetData(numpy_support.numpy_to_vtk(pts, deep=True))
    ug.SetPoints(p)
    npc = cells.shape[1]
    conn = np.hstack([np.full((len(cells), 1), npc, dtype=np.int64), cells]).ravel()
    ca = vtk.vtkCellArray()
    ca.ImportLegacyFormat(numpy_support.numpy_to_vtkIdTypeArray(conn, deep=True))
    ug.SetCells(vtk.VTK_TRIANGLE if dim == 2 else vtk.VTK_TETRA, ca)
    return ug


def find_cell_loop(ug, queries):
    loc = vtk.vtkStaticCellLocator()
    loc.SetDataSet(ug)
    loc.BuildLocator()
    found = 0
    for q in queries:
        if loc.FindCell(q) >= 0:
            found += 1
    return found


def probe(ug, queries):
    src = vtk.vtkPolyData()
    p = vtk.vtkPoints()
    p.SetData(numpy_support.numpy_to_vtk(np.ascontiguousarray(queries), deep=True))
    src.SetPoints(p)
    f = vtk.vtkProbeFilter()
    f.SetInputData(src)
    f.SetSourceData(ug)
    if hasattr(f, "SetCellLocator"):
        f.SetCellLocator(vtk.vtkStaticCellLocator())
    else:
        f.SetCellLocatorPrototype(vtk.vtkStaticCellLocator())
    f.Update()
    mask = numpy_support.vtk_to_numpy(f.GetOutput().GetPointData().GetArray(f.GetValidPointMaskArrayName()))
    return int(mask.sum())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cpp", required=True, help="path of the locate_bench executable")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--find-cell", action="store_true", help="also time FindCell called from Python")
    args = ap.parse_args()
    smp = vtk.vtkSMPTools
    with tempfile.TemporaryDirectory() as tmp:
        ours = {}

        cpus = sorted(os.sched_getaffinity(0))
        one = measure_extra.idlest(1)[0]

        def run_ours(dump, pinned):
            cpu_set = {one} if pinned else set(cpus)
            out = subprocess.run([args.cpp] + ([tmp] if dump else []), check=True, capture_output=True,
                                 text=True, preexec_fn=lambda: os.sched_setaffinity(0, cpu_set)).stdout
            for line in out.splitlines():
                name, threads, ms, located = line.split()
                old = ours.get((name, int(threads)), (float("inf"), 0))
                ours[(name, int(threads))] = (min(old[0], float(ms)), int(located))

        run_ours(True, True)
        run_ours(False, False)
        grids = {}
        for name, dim in (("TRI3", 2), ("TET4", 3)):
            nodes = np.fromfile(os.path.join(tmp, name + ".nodes")).reshape(-1, dim)
            cells = np.fromfile(os.path.join(tmp, name + ".cells"), dtype=np.int64).reshape(-1, dim + 1)
            points = np.fromfile(os.path.join(tmp, name + ".points")).reshape(-1, dim)
            queries = np.zeros((len(points), 3))
            queries[:, :dim] = points
            grids[name] = (grid_of(nodes, cells, dim), queries, len(cells))
        # Rounds of ours (best of several inside) and VTK's two back ends in
        # turn, so that both sides see the same load; the best of each kept.
        peer = {}
        threads_vtk = 1
        print(timing.machine("vtk", "numpy"))
        print(f"{args.rounds} rounds of {max(3, args.runs)} calls; one-thread runs on processor {one}; "
              f"{timing.load_line()}", flush=True)
        for r in range(args.rounds):
            if r:
                run_ours(False, True)
                run_ours(False, False)
            for name, (ug, queries, _) in grids.items():
                for backend in ("Sequential", "STDThread"):
                    if not smp.SetBackend(backend):
                        continue
                    os.sched_setaffinity(0, {one} if backend == "Sequential" else set(cpus))
                    if backend == "STDThread":
                        # VTK estimates its threads from the machine, not from
                        # the processors this process may use: given as many
                        # as ours has.
                        smp.Initialize(len(cpus))
                        threads_vtk = min(smp.GetEstimatedNumberOfThreads(), len(cpus))
                    st = timing.measure(lambda: probe(ug, queries), args.runs)
                    peer[(name, backend)] = merged(peer.get((name, backend)), st)
        os.sched_setaffinity(0, set(cpus))
        print(f"at the end of the rounds: {timing.load_line()}")
        for name, (ug, queries, n_cells) in grids.items():
            single = ours[(name, 1)]
            pool_threads = max(t for (n, t) in ours if n == name)
            pool = ours[(name, pool_threads)]
            print(f"{name}: {n_cells} cells, {len(queries)} points")
            print(f"  ours                  1 thread   wall min {single[0]:9.2f} ms  located {single[1]}")
            print(f"  ours                  {pool_threads} threads  wall min {pool[0]:9.2f} ms  located {pool[1]}")
            if args.find_cell:
                smp.SetBackend("Sequential")
                os.sched_setaffinity(0, {one})
                st = timing.measure(lambda: find_cell_loop(ug, queries.tolist()), args.runs)
                os.sched_setaffinity(0, set(cpus))
                print(f"  vtk FindCell (Python) 1 thread   {st.text(wall=True)}  located {st.result}   "
                      f"ours/peer {single[0] / (st.wall_min * 1e3):.3f}")
            st = peer[(name, "Sequential")]
            print(f"  vtk probe Sequential  1 thread   {st.text(wall=True)}  located {st.result}   "
                  f"ours/peer {single[0] / (st.wall_min * 1e3):.3f}")
            if (name, "STDThread") in peer:
                st = peer[(name, "STDThread")]
                print(f"  vtk probe STDThread   {threads_vtk} threads  {st.text(wall=True)}  located {st.result}   "
                      f"ours/peer {pool[0] / (st.wall_min * 1e3):.3f} (ours on {pool_threads})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
