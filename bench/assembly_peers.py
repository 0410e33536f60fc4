"""Assembly of P1 heat conduction (∫ k ∇Nᵢ·∇Nⱼ) and of P1 linear
elasticity, each on about 10^6 TET4 cells, ours against the
compiled peers MFEM (PyMFEM, serial), NGSolve (its TaskManager for
threads) and scikit-fem, on the same mesh. Run by hand, not in CI:

    pip install mfem ngsolve scikit-fem
    python3 bench/assembly_peers.py [--threads T] [--rounds R] [--no-skfem]

The mesh is a structured grid of cubes cut into six tetrahedra each. Every
measurement runs in a child process pinned before anything loads: a
one-thread child to one processor, the same one for every one-thread
child of a round (the idlest when the round starts), so that both sides of
a one-thread comparison run on the same processor and our work-stealing
pool (and NGSolve's) has one worker; a T-thread child
to the T idlest processors, the same set for ours and NGSolve in a round,
so that our pool (one worker per processor it may use) and NGSolve's T
threads share the same processors; OpenMP, MKL and OpenBLAS pools are
held to the same count. Each child times 3 calls: processor seconds (every
thread of the process) and wall seconds of each, and the largest rise of
the resident peak over the resident size before a call (the memory the
call adds, not the mesh that both sides hold). The children of all tools
run one after another in R interleaved rounds (default 1), so a burst of
load from other processes hits every tool alike; min and median are over
every call of every round. Ratios compare processor time (one-thread
runs) or wall time (T-thread runs), min against min.
What is timed:

  ours first    a fresh model: `FiniteElementSpace(mesh)`,
                `heat_conduction(space)` or `elasticity(space, "full_3d")`,
                its material field and `stiffness(...)` (DOF numbering,
                the compressed-row pattern, the cell colouring, which a
                new space computes anew, and the values)
  ours again    `stiffness(...)` of the same model and materials: the
                cached pattern and colouring, values only
  MFEM          a new `FiniteElementSpace` (its DOF tables), a new
                `BilinearForm` with `DiffusionIntegrator` or
                `ElasticityIntegrator`, `Assemble()` and `Finalize()`
  NGSolve fresh a new `H1` or `VectorH1` space, a new `BilinearForm`
                (grad u·grad v, or 2μ ε(u):ε(v) + λ div u div v) and
                `Assemble()`
  NGSolve again `Assemble()` of the same form once more
  scikit-fem    `Basis(mesh, ElementTetP1())` and `asm(...)` to SciPy CSR

All matrices are checked equal through their product with one random
vector (max relative difference printed). Ratios are ours / peer, below 1
ours is faster; every line names both sides' thread counts. The load
average is printed before and after, since the machine may be shared.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

import measure_extra
import timing

CALLS = 3
E, NU = 210.0, 0.3
LAM, MU = E * NU / ((1 + NU) * (1 - 2 * NU)), E / (2 * (1 + NU))
# Cell targets; --scale shrinks them for a quick check of the script.
CASES = {"heat": 10 ** 6, "elasticity": 10 ** 6}
SCALE = float(os.environ.get("ASSEMBLY_PEERS_SCALE", "1"))


def best(f):
    """(the Stats of CALLS calls as a dict, the last call's result)."""
    st = timing.measure(f, CALLS)
    return st.as_dict(), st.result


def tet_box(target):
    """Points and tetrahedra (zero-based) of an n × n × m grid of unit cubes
    cut into six tetrahedra each around the 0-7 diagonal, with at least
    `target` cells; coordinates scaled into the unit cube."""
    n = max(1, round((target / 6) ** (1 / 3)))
    m = -(-target // (6 * n * n))
    x, y, z = np.meshgrid(np.arange(n + 1, dtype=float), np.arange(n + 1, dtype=float),
                          np.arange(m + 1, dtype=float), indexing="ij")
    points = np.stack([x.ravel(), y.ravel(), z.ravel()], axis=1) / n
    vid = np.arange((n + 1) ** 2 * (m + 1)).reshape(n + 1, n + 1, m + 1)
    v = [vid[i:i + n, j:j + n, k:k + m].ravel() for i in (0, 1) for j in (0, 1) for k in (0, 1)]
    tets = np.concatenate([np.stack([v[0], v[a], v[b], v[7]], axis=1)
                           for a, b in ((4, 6), (4, 5), (1, 5), (1, 3), (2, 3), (2, 6))])
    return points, tets


def probe(n_nodes, comps):
    """The random vector every matrix is multiplied with, node-major."""
    return np.random.default_rng(7).standard_normal(n_nodes * comps)


def pin():
    """Pins this process to the processors the parent chose (the idlest
    ones when the round started), so the child's pool has one worker per
    processor it may use."""
    cpus = sorted(os.sched_getaffinity(0))
    chosen = {int(c) for c in os.environ.get("ASSEMBLY_PEERS_CPUS", str(cpus[0])).split(",")} & set(cpus)
    os.sched_setaffinity(0, chosen or {cpus[0]})


def save(y):
    fd, path = tempfile.mkstemp(suffix=".npy")
    os.close(fd)
    np.save(path, y)
    return path


def ours(case, threads):
    pin()
    from _rororide import Coords, FiniteElementSpace, elasticity, from_arrays, heat_conduction, stiffness

    points, tets = tet_box(int(CASES[case] * SCALE))
    tags = np.arange(1, len(points) + 1, dtype=np.uint64)
    meshes, _, _ = from_arrays(Coords(3), tags, points.ravel().copy(),
                               [("TET4", (tets.ravel() + 1).astype(np.uint64), ["body"])])
    if case == "heat":
        make, values = (lambda s: heat_conduction(s)), [("k", 1.0)]
    else:
        make, values = (lambda s: elasticity(s, "full_3d")), [("E", E), ("nu", NU)]

    def first():
        model = make(FiniteElementSpace(meshes["body"]))
        return stiffness(model, model.material_field(values))

    t_first, _ = best(first)
    model = make(FiniteElementSpace(meshes["body"]))
    materials = model.material_field(values)
    stiffness(model, materials)  # fills the model's cached pattern
    t_again, k = best(lambda: stiffness(model, materials))
    comps = 1 if case == "heat" else 3
    # Node ids follow the points (id i is point i); each DOF is
    # (node, variable), the variables numbered in name order (T; ux, uy, uz).
    rows, cols = k.row_dofs(), k.col_dofs()
    col_names = sorted({v for _, v in cols})
    row_names = sorted({v for _, v in rows})
    ci = np.array([n * comps + col_names.index(v) for n, v in cols])
    ri = np.array([n * comps + row_names.index(v) for n, v in rows])
    x = probe(len(points), comps)
    y = np.zeros(len(points) * comps)
    y[ri] = np.asarray(k.mul_dense(x[ci].tolist()))
    return {"cells": len(tets), "nodes": len(points), "first": t_first, "again": t_again, "y": save(y)}


def mfem_child(case):
    pin()
    import mfem.ser as mfem

    points, tets = tet_box(int(CASES[case] * SCALE))
    # MFEM reads its own mesh format: geometry 4 is the tetrahedron.
    with tempfile.NamedTemporaryFile("w", suffix=".mesh", delete=False) as f:
        f.write(f"MFEM mesh v1.0\n\ndimension\n3\n\nelements\n{len(tets)}\n")
        np.savetxt(f, np.column_stack([np.ones(len(tets), int), np.full(len(tets), 4), tets]), fmt="%d")
        f.write(f"\nboundary\n0\n\nvertices\n{len(points)}\n3\n")
        np.savetxt(f, points, fmt="%.17g")
        path = f.name
    mesh = mfem.Mesh(path, 1, 1)
    os.unlink(path)
    comps = 1 if case == "heat" else 3
    fec = mfem.H1_FECollection(1, 3)
    one, lam, mu = mfem.ConstantCoefficient(1.0), mfem.ConstantCoefficient(LAM), mfem.ConstantCoefficient(MU)
    spaces = []

    def assemble():
        spaces.clear()  # the previous space outlives its form's timing
        fes = mfem.FiniteElementSpace(mesh, fec, comps, mfem.Ordering.byVDIM)
        spaces.append(fes)
        a = mfem.BilinearForm(fes)
        a.AddDomainIntegrator(mfem.DiffusionIntegrator(one) if case == "heat" else mfem.ElasticityIntegrator(lam, mu))
        a.Assemble()
        a.Finalize()
        return a

    t, a = best(assemble)
    m = a.SpMat()
    x = probe(len(points), comps)
    xv, yv = mfem.Vector(x), mfem.Vector(len(x))
    m.Mult(xv, yv)
    return {"time": t, "y": save(yv.GetDataArray().copy())}


def ngsolve_mesh(points, tets):
    from netgen.meshing import Element3D, FaceDescriptor, Mesh, MeshPoint, Pnt
    m = Mesh(dim=3)
    m.SetMaterial(1, "body")
    m.Add(FaceDescriptor(surfnr=1, domin=1, bc=1))
    try:
        m.AddPoints(points)
        m.AddElements(dim=3, index=1, data=tets.astype(np.int32), base=0)
    except (AttributeError, TypeError):
        pids = [m.Add(MeshPoint(Pnt(*p))) for p in points]
        for t in tets:
            m.Add(Element3D(1, [pids[i] for i in t]))
    return m


def ngsolve_child(case, threads):
    pin()
    import ngsolve as ng

    ng.SetNumThreads(threads)
    points, tets = tet_box(int(CASES[case] * SCALE))
    mesh = ng.Mesh(ngsolve_mesh(points, tets))
    comps = 1 if case == "heat" else 3

    def fresh():
        fes = ng.H1(mesh, order=1) if case == "heat" else ng.VectorH1(mesh, order=1)
        u, v = fes.TnT()
        if case == "heat":
            form = ng.grad(u) * ng.grad(v) * ng.dx
        else:
            eps = lambda w: ng.Sym(ng.grad(w))  # noqa: E731
            form = (2 * MU * ng.InnerProduct(eps(u), eps(v)) + LAM * ng.div(u) * ng.div(v)) * ng.dx
        a = ng.BilinearForm(fes)
        a += form
        a.Assemble()
        return a

    def run(f):
        if threads == 1:
            return best(f)
        with ng.TaskManager():
            return best(f)

    t_fresh, a = run(fresh)
    t_again, _ = run(lambda: a.Assemble())
    x = probe(len(points), comps)
    # VectorH1 numbers the DOFs component by component.
    xg = ng.GridFunction(a.space)
    xg.vec.FV().NumPy()[:] = x.reshape(-1, comps).T.ravel() if comps > 1 else x
    yv = a.mat.CreateColVector()
    yv.data = a.mat * xg.vec
    y = yv.FV().NumPy().copy()
    if comps > 1:
        y = y.reshape(comps, -1).T.ravel()
    return {"fresh": t_fresh, "again": t_again, "y": save(y)}


def skfem_child(case):
    pin()
    from skfem import Basis, ElementTetP1, ElementVector, MeshTet, asm
    from skfem.models.elasticity import linear_elasticity
    from skfem.models.poisson import laplace

    points, tets = tet_box(int(CASES[case] * SCALE))
    mesh = MeshTet(points.T.copy(), tets.T.copy())
    if case == "heat":
        t, k = best(lambda: asm(laplace, Basis(mesh, ElementTetP1())))
        comps = 1
    else:
        t, k = best(lambda: asm(linear_elasticity(LAM, MU), Basis(mesh, ElementVector(ElementTetP1()))))
        comps = 3
    # ElementVector interleaves the components node by node.
    return {"time": t, "y": save(k @ probe(len(points), comps))}


def run(args):
    # BLAS threads would spin beside the pools; no side uses BLAS here.
    env = dict(os.environ, **timing.threads_env(1))
    out = subprocess.run([sys.executable, __file__] + args, check=True, capture_output=True, text=True, env=env)
    return json.loads(out.stdout.strip().splitlines()[-1])


def load_avg():
    return timing.load_line()


def merge(a, b):
    """The stats of two rounds as one (every call's times; the larger rise);
    other entries (counts, the product file) are the first round's."""
    if isinstance(a, dict) and "cpu" in a:
        return {"cpu": a["cpu"] + b["cpu"], "wall": a["wall"] + b["wall"], "rise": max(a["rise"], b["rise"])}
    return a


def st(d):
    return timing.Stats.from_dict(d)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--threads", type=int, default=min(8, len(os.sched_getaffinity(0))))
    p.add_argument("--rounds", type=int, default=1)
    p.add_argument("--no-skfem", action="store_true")
    p.add_argument("--cases", default="heat,elasticity")
    p.add_argument("--scale", type=float, default=1.0)
    p.add_argument("--child", nargs="+")
    a = p.parse_args()
    if a.child:
        tool, case, *rest = a.child
        threads = int(rest[0]) if rest else 1
        out = {"ours": lambda: ours(case, threads), "mfem": lambda: mfem_child(case),
               "ngsolve": lambda: ngsolve_child(case, threads), "skfem": lambda: skfem_child(case)}[tool]()
        print(json.dumps(out))
        return

    T = a.threads
    os.environ["ASSEMBLY_PEERS_SCALE"] = str(a.scale)
    print(timing.machine("mfem", "ngsolve", "scikit-fem"))
    print(f"Assembly against compiled peers; best of {CALLS} calls × {a.rounds} interleaved rounds; {load_avg()}")
    for case in a.cases.split(","):
        jobs = {("ours", 1): ["ours", case, "1"], ("ours", T): ["ours", case, str(T)], ("mfem", 1): ["mfem", case],
                ("ng", 1): ["ngsolve", case, "1"], ("ng", T): ["ngsolve", case, str(T)]}
        if not a.no_skfem:
            jobs[("skfem", 1)] = ["skfem", case]
        res = {}
        for _ in range(a.rounds):
            # One set of T processors per round, shared by both T-thread sides.
            # One processor per round for every one-thread side.
            many = ",".join(map(str, measure_extra.idlest(T)))
            single = str(measure_extra.idlest(1)[0])
            for key, args in jobs.items():
                os.environ["ASSEMBLY_PEERS_CPUS"] = single if key[1] == 1 else many
                r = run(["--child"] + args)
                old = res.get(key)
                if old is not None:
                    os.unlink(r["y"])
                    r = {k: merge(v, r[k]) for k, v in old.items()}
                res[key] = r
        ref = np.load(res[("mfem", 1)]["y"])
        diffs = {}
        for key, r in res.items():
            diffs[key] = float(np.max(np.abs(np.load(r["y"]) - ref)) / np.max(np.abs(ref)))
            os.unlink(r["y"])
        o1, oT, mf, n1, nT = res[("ours", 1)], res[("ours", T)], res[("mfem", 1)], res[("ng", 1)], res[("ng", T)]
        print(f"{case}: {o1['cells']} TET4 cells, {o1['nodes']} nodes; max relative difference of K·x against MFEM: "
              + ", ".join(f"{k[0]} {k[1]}T {d:.1e}" for k, d in diffs.items()))
        print(f"  (min/median of {CALLS * a.rounds} calls; one-thread sides compared in processor time, "
              f"{T}-thread sides in wall time)")
        rows = [("ours 1T first", o1["first"], False), ("ours 1T again", o1["again"], False),
                (f"ours {T}T first", oT["first"], True), (f"ours {T}T again", oT["again"], True),
                ("MFEM 1T", mf["time"], False), ("NGSolve 1T fresh", n1["fresh"], False),
                ("NGSolve 1T again", n1["again"], False), (f"NGSolve {T}T fresh", nT["fresh"], True),
                (f"NGSolve {T}T again", nT["again"], True)]
        if ("skfem", 1) in res:
            rows.append(("scikit-fem 1T", res[("skfem", 1)]["time"], False))
        for name, d, threaded in rows:
            print(f"  {name:20s} {st(d).text(wall=threaded)}")

        def cpu(d):
            return st(d).cpu_min

        def wall(d):
            return st(d).wall_min

        print(f"  ours 1T first / MFEM 1T = {cpu(o1['first']) / cpu(mf['time']):.2f};  ours {T}T first / NGSolve {T}T "
              f"fresh = {wall(oT['first']) / wall(nT['fresh']):.2f};  ours 1T again / NGSolve 1T again = "
              f"{cpu(o1['again']) / cpu(n1['again']):.2f}")
        print(f"  ours 1T again / MFEM 1T = {cpu(o1['again']) / cpu(mf['time']):.2f};  ours 1T first / NGSolve 1T "
              f"fresh = {cpu(o1['first']) / cpu(n1['fresh']):.2f};  ours {T}T again / NGSolve {T}T again = "
              f"{wall(oT['again']) / wall(nT['again']):.2f}"
              + (f";  ours 1T first / scikit-fem 1T = {cpu(o1['first']) / cpu(res[('skfem', 1)]['time']):.2f}"
                 if ("skfem", 1) in res else ""))
        print(f"  memory the call adds, ours 1T first / MFEM 1T = {o1['first']['rise'] / max(1, mf['time']['rise']):.2f}")
    print(f"done; {load_avg()}")


if __name__ == "__main__":
    main()
