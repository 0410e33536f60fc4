"""The direct solver against its peers on the 5-point Laplacian of an n×n
grid (n² unknowns, Dirichlet boundary, symmetric positive definite). Run by
hand, not in CI:

    python3 bench/matrix_solve.py [--runs 3] [n ...]      (default n: 500 1000)

Each method runs in its own process on the same matrix and right-hand side
(all ones) and times the factorisation with one solve, min and median of
--runs runs (at least 3); every solution's residual |Ax - b| / |b| is
checked. The processor time of the process (all its threads) is printed
beside the wall time, min and median: on a busy machine it still shows the
work done; and the peak memory each call adds to what its process held
before it (the peak resident size reset before every call, bench/timing.py
runs_with_rise): our process also holds the mesh, the model and the
matrix, which a whole-process peak would count against us. The methods:

  ours cholesky / ours lu   `solve(k, rhs, method=..., cache=False)`, from Python
  scikit-sparse             CHOLMOD's supernodal Cholesky through scikit-sparse
                            (skipped when it is not installed)
  splu spd                  SciPy's SuperLU with the options for symmetric
                            positive definite matrices (MMD on AᵀA+A ordering,
                            no pivoting, symmetric mode)
  splu                      SciPy's SuperLU with its defaults
  floor cholmod / umfpack   CHOLMOD (32- and 64-bit indices) and UMFPACK called
                            from C (bench/solve_floor.c, compiled here)

Ratios are printed as ours / peer (below 1: ours is faster): our Cholesky
against the Cholesky peers, our LU against the LU peers. Thread counts: a
Laplacian's factor is too thin for our solver to share, so it runs on the
calling thread (BLAS and CHOLMOD on one thread); the C floor does the
same; scikit-sparse and SciPy run on one thread too (SuperLU has no
threads; scikit-sparse, which uses the system CHOLMOD and BLAS, runs with
OMP_NUM_THREADS=1 OMP_THREAD_LIMIT=1). Every child, and the C floor, is
pinned to the same one processor (the last of the parent's set).

    python3 bench/matrix_solve.py --elasticity 46 [--thread-counts 1,6] [--factors cholesky,lu,saddle]
                                  [--busy 8] [--orderings default,metis,nesdis,amd] [--saddle 31]

solves 3-D P1 elasticity on a clamped cube of 46³ × 6 TET4 (304,842
unknowns) with our whole chain (`stiffness`, `dirichlet`,
`solve_eliminate(..., method="cholesky")`) against MKL PARDISO through
pypardiso (SPD mode, the same matrix assembled with numpy); with --factors
lu our LU (`solve_eliminate(..., method="lu")`) against PARDISO's LU (real
unsymmetric mode, mtype 11, the whole matrix); with --factors saddle the
default call, `solve(k, load)` of the saddle-point system the clamp makes
(the multipliers included), against PARDISO's symmetric indefinite
factorisation (mtype -2, the upper triangle, its best mode for this
matrix) and its LU (mtype 11) of the same saddle-point matrix, both
printed. Each side runs in a process pinned to the same
processors (the last --thread-counts of the parent's set) with
MKL_NUM_THREADS and OMP_NUM_THREADS set to that count (our pool follows
the processors); each row gives wall and processor times (min and
median), the memory each call adds and the process's peak, and each
ratio line the peer's version and how far the solutions differ. The C
floor runs CHOLMOD on one thread with the given orderings; --busy starts
that many busy processes beside every measurement; --saddle N compares
our default solve of the saddle-point system with the Cholesky of the
condensed one on N³ cubes.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
import scipy

import timing
import scipy.sparse as sp
import scipy.sparse.linalg as spla

RESIDUAL_LIMIT = 1e-8


def laplacian(n):
    """The 5-point Laplacian in compressed columns."""
    idx = np.arange(n * n).reshape(n, n)
    rows, cols, vals = [idx.ravel()], [idx.ravel()], [np.full(n * n, 4.0)]
    for a, b in ((idx[:, :-1], idx[:, 1:]), (idx[:-1, :], idx[1:, :])):
        for r, c in ((a, b), (b, a)):
            rows.append(r.ravel())
            cols.append(c.ravel())
            vals.append(np.full(r.size, -1.0))
    a = sp.csc_matrix((np.concatenate(vals), (np.concatenate(rows), np.concatenate(cols))), shape=(n * n, n * n))
    a.sort_indices()
    return a


def residual(a, x, b):
    return float(np.linalg.norm(a @ x - b) / np.linalg.norm(b))


# ---- children: one method each, prints {"times": [...], "residual": r} ----

def child_ours(tmp, method, runs):
    from _rororide import load, solve

    d = load(os.path.join(tmp, "ours.ror"))
    k, rhs, coords = d["k"], d["rhs"], d["coords"]
    k.finalize()  # an archive keeps the entries, not the assembled storage
    a, b = load_npz(tmp)
    r, x = timing.runs_with_rise(runs, lambda: solve(k, rhs, method=method, cache=False))
    ids = [node_id for node_id, _ in k.col_dofs()]
    nodes = [coords.acquire(i) for i in ids]
    xs = np.zeros(a.shape[0])
    xs[np.array(ids)] = x.values(nodes, "T")
    return r, residual(a, xs, b)


def child_sksparse(tmp, runs):
    from sksparse.cholmod import cholesky

    a, b = load_npz(tmp)
    a32 = sp.csc_matrix((a.data, a.indices.astype(np.int32), a.indptr.astype(np.int32)), shape=a.shape)
    r, x = timing.runs_with_rise(runs, lambda: cholesky(a32, mode="supernodal")(b))
    return r, residual(a, x, b)


def child_splu(tmp, spd, runs):
    a, b = load_npz(tmp)

    def call():
        if spd:
            lu = spla.splu(a, permc_spec="MMD_AT_PLUS_A", diag_pivot_thresh=0.0, options={"SymmetricMode": True})
        else:
            lu = spla.splu(a)
        return lu.solve(b)

    r, x = timing.runs_with_rise(runs, call)
    return r, residual(a, x, b)


def load_npz(tmp, name="a"):
    a = sp.load_npz(os.path.join(tmp, name + ".npz")).tocsc()
    b = os.path.join(tmp, name + "_b.npy")
    return a, np.load(b) if os.path.exists(b) else np.ones(a.shape[0])


# ---- parent ---------------------------------------------------------------

def build_ours(n, tmp):
    """Our matrix of the same Laplacian (node i is unknown i), saved with
    its right-hand side: each child loads it instead of adding 5 n² entries
    from Python again."""
    from _rororide import Coords, Matrix, NodeField, from_live_nodes, save

    a = laplacian(n).tocoo()
    coords = Coords(2)
    nodes = [coords.add_node([float(i % n), float(i // n)]) for i in range(n * n)]
    mesh = from_live_nodes(coords)
    k = Matrix.block(mesh, mesh, ["q"], ["T"], symmetry="full")
    add = k[0].add_entry
    for r, c, v in zip(a.row.tolist(), a.col.tolist(), a.data.tolist()):
        add(nodes[r], "q", nodes[c], "T", v)
    k.finalize()
    rhs = NodeField(mesh, ["q"])
    rhs.add_to_component("q", 1.0)
    save(os.path.join(tmp, "ours.ror"), {"k": k, "rhs": rhs, "coords": coords})


def write_floor_input(a, tmp, b=None):
    n, nnz = a.shape[0], a.nnz
    with open(os.path.join(tmp, "a.bin"), "wb") as f:
        np.array([n, nnz], dtype=np.int64).tofile(f)
        a.indptr.astype(np.int64).tofile(f)
        a.indices.astype(np.int64).tofile(f)
        a.data.astype(np.float64).tofile(f)
        (np.ones(n) if b is None else b).astype(np.float64).tofile(f)


def build_floor(tmp):
    cc = shutil.which("cc") or shutil.which("gcc")
    if not cc:
        return None
    exe = os.path.join(tmp, "solve_floor")
    src = os.path.join(os.path.dirname(os.path.abspath(__file__)), "solve_floor.c")
    cmd = [cc, "-O2", "-fopenmp", "-I/usr/include/suitesparse", src, "-o", exe,
           "-lumfpack", "-lcholmod", "-lsuitesparseconfig", "-lm"]
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        print("   (C floor not built: " + r.stderr.strip().splitlines()[-1] + ")")
        return None
    return exe


def run_child(args, env=None):
    r = subprocess.run(args, capture_output=True, text=True, env=env)
    if r.returncode != 0:
        sys.exit(f"{' '.join(args[-2:])} failed:\n{r.stderr}")
    return json.loads(r.stdout.strip().splitlines()[-1])


def run_floor(exe, tmp, method, runs, ordering="default", threads=1):
    out = subprocess.run([exe, os.path.join(tmp, "a.bin"), method, str(runs), ordering, str(threads)], check=True,
                         capture_output=True, text=True, preexec_fn=lambda: timing.pin_last(threads)).stdout
    lines = [[float(v) for v in line.split()] for line in out.strip().splitlines()]
    r = {"times": [v[0] for v in lines], "cpu": [v[1] for v in lines], "residual": max(v[2] for v in lines),
         "peak_kb": max(v[7] for v in lines)}
    if lines[0][4] >= 0:
        r.update(analysis=[v[3] for v in lines], factor=[v[4] for v in lines], lnz=lines[0][5], flops=lines[0][6])
    return r


def sksparse_available():
    try:
        import sksparse.cholmod  # noqa: F401
        return True
    except ImportError:
        return False


def bench(n, runs, tmp):
    print(f"== n = {n}: {n * n} unknowns")
    a = laplacian(n)
    sp.save_npz(os.path.join(tmp, "a.npz"), a)
    write_floor_input(a, tmp)
    t0 = time.perf_counter()
    build_ours(n, tmp)
    print(f"   {a.nnz} stored entries; our matrix built from Python and saved in {time.perf_counter() - t0:.1f} s")
    me = [sys.executable, os.path.abspath(__file__), "--child", tmp, "--runs", str(runs)]
    results = {}
    results["ours cholesky"] = run_child(me + ["--method", "ours-cholesky"])
    results["ours lu"] = run_child(me + ["--method", "ours-lu"])
    if sksparse_available():
        # Same thread settings as ours: one OpenMP thread for the BLAS, and
        # no more than one for CHOLMOD's own loops (with the library
        # defaults, its spinning threads make it many times slower on a
        # busy machine, which would not measure the factorisation).
        one = dict(os.environ, OMP_NUM_THREADS="1", OMP_THREAD_LIMIT="1")
        results["scikit-sparse"] = run_child(me + ["--method", "sksparse"], env=one)
    results["splu spd"] = run_child(me + ["--method", "splu-spd"])
    results["splu"] = run_child(me + ["--method", "splu"])
    exe = build_floor(tmp)
    if exe:
        for m in ("cholmod", "cholmod_l", "umfpack"):
            results[f"floor {m}"] = run_floor(exe, tmp, m, runs)
    for name, r in results.items():
        t, c = r["times"], r["cpu"]
        ok = "ok" if r["residual"] < RESIDUAL_LIMIT else "RESIDUAL TOO LARGE"
        memory = (f"   rise {max(r['rise_kb']) / 1024:7.1f} MiB" if "rise_kb" in r
                  else f"   process peak {r['peak_kb'] / 1024:7.1f} MiB")
        print(f"   {name:16s} best {min(t):8.3f} s   median {statistics.median(t):8.3f} s   "
              f"cpu best {min(c):8.3f} s median {statistics.median(c):8.3f} s{memory}   residual {r['residual']:.1e} {ok}")
    pairs = [("ours cholesky", p) for p in ("scikit-sparse", "splu spd", "floor cholmod", "floor cholmod_l")]
    pairs += [("ours lu", p) for p in ("splu", "floor umfpack")]
    for ours, peer in pairs:
        if peer in results:
            o, p = results[ours]["times"], results[peer]["times"]
            oc, pc = results[ours]["cpu"], results[peer]["cpu"]
            rise = ""
            if "rise_kb" in results[peer]:
                rise = f"   memory rise {max(results[ours]['rise_kb']) / max(max(results[peer]['rise_kb']), 1):5.2f}"
            print(f"   {ours} / {peer}: best {min(o) / min(p):5.2f}   median "
                  f"{statistics.median(o) / statistics.median(p):5.2f}   cpu best {min(oc) / min(pc):5.2f}   "
                  f"median {statistics.median(oc) / statistics.median(pc):5.2f}{rise}")
    return results


# ---- 3-D elasticity: ours against PARDISO, threads and peak memory --------

E_MODULUS, POISSON = 1000.0, 0.3


def cube_tets(n):
    """Points and tetrahedra (zero-based) of the unit cube cut into n³
    cubes of six tetrahedra each."""
    nx = n + 1
    x, y, z = np.meshgrid(*(np.arange(nx, dtype=float),) * 3, indexing="ij")
    points = np.stack([x.ravel(), y.ravel(), z.ravel()], axis=1) / n
    vid = np.arange(nx ** 3).reshape(nx, nx, nx)
    v = [vid[i:i + n, j:j + n, k:k + n].ravel() for i in (0, 1) for j in (0, 1) for k in (0, 1)]
    tets = np.concatenate([np.stack([v[0], v[a], v[b], v[7]], axis=1)
                           for a, b in ((4, 6), (4, 5), (1, 5), (1, 3), (2, 3), (2, 6))])
    return points, tets


def clamped_and_loaded(points):
    """The face x = 0 is clamped; each node of the face x = 1 carries a
    downward unit force."""
    return np.flatnonzero(points[:, 0] == 0.0), np.flatnonzero(points[:, 0] == 1.0)


def elasticity_matrix(n):
    """The stiffness of linear P1 elasticity on cube_tets(n), assembled with
    numpy (the peer's side), with the clamped unknowns removed: the SPD
    matrix (compressed columns, both triangles), the load and the kept
    unknowns (3 · node + component)."""
    points, tets = cube_tets(n)
    lam = E_MODULUS * POISSON / ((1 + POISSON) * (1 - 2 * POISSON))
    mu = E_MODULUS / (2 * (1 + POISSON))
    d = np.zeros((6, 6))
    d[:3, :3] = lam
    d[range(3), range(3)] += 2 * mu
    d[range(3, 6), range(3, 6)] = mu
    ndof = 3 * len(points)
    total = sp.csr_matrix((ndof, ndof))
    for start in range(0, len(tets), 200000):
        t = tets[start:start + 200000]
        m = np.ones((len(t), 4, 4))
        m[:, :, 1:] = points[t]
        g = np.linalg.inv(m)[:, 1:, :]  # gradients of the barycentric coordinates
        vol = np.abs(np.linalg.det(m)) / 6
        b = np.zeros((len(t), 6, 12))
        for a in range(4):
            gx, gy, gz = g[:, 0, a], g[:, 1, a], g[:, 2, a]
            b[:, 0, 3 * a], b[:, 1, 3 * a + 1], b[:, 2, 3 * a + 2] = gx, gy, gz
            b[:, 3, 3 * a + 1], b[:, 3, 3 * a + 2] = gz, gy
            b[:, 4, 3 * a], b[:, 4, 3 * a + 2] = gz, gx
            b[:, 5, 3 * a], b[:, 5, 3 * a + 1] = gy, gx
        ke = np.einsum("cki,kl,clj->cij", b, d, b, optimize=True) * vol[:, None, None]
        dofs = (3 * t[:, :, None] + np.arange(3)).reshape(len(t), 12)
        total = total + sp.csr_matrix((ke.ravel(), (np.repeat(dofs, 12, axis=1).ravel(), np.tile(dofs, (1, 12)).ravel())),
                                      shape=(ndof, ndof))
    clamped, loaded = clamped_and_loaded(points)
    held = (3 * clamped[:, None] + np.arange(3)).ravel()
    free = np.setdiff1d(np.arange(ndof), held)
    a = total[free][:, free].tocsc()
    a.sort_indices()
    f = np.zeros(ndof)
    f[3 * loaded + 2] = -1.0
    # The saddle-point system of the same clamp, [[K, Cᵀ], [C, 0]] with one
    # row of C per held unknown (u = 0), as `solve` receives it.
    c = sp.csr_matrix((np.ones(len(held)), (np.arange(len(held)), held)), shape=(len(held), ndof))
    saddle = sp.bmat([[total, c.T], [c, None]], format="csc")
    saddle.sort_indices()
    return a, f[free], free, saddle, np.concatenate([f, np.zeros(len(held))])


def child_ours_elasticity(tmp, n, threads, runs, factor="cholesky"):
    """Our whole chain on cube_tets(n): mesh from arrays, elasticity, the
    clamp as imposed values, `stiffness`, then the timed solve: with
    `factor` "cholesky" or "lu" that factorisation of the condensed system
    (`solve_eliminate`), with "saddle" the default `solve` of the
    saddle-point system (no method given)."""
    timing.pin_last(threads)
    from _rororide import (Coords, FiniteElementSpace, dirichlet, elasticity, from_arrays, material_field,
                           poi1_from_nodes, solve, solve_eliminate, stiffness)

    points, tets = cube_tets(n)
    clamped, loaded = clamped_and_loaded(points)
    tags = np.arange(1, len(points) + 1, dtype=np.uint64)
    fz = np.zeros(len(points))
    fz[loaded] = -1.0
    coords = Coords(3)
    meshes, fields, _ = from_arrays(coords, tags, points.ravel().copy(),
                                    [("TET4", (tets.ravel() + 1).astype(np.uint64), ["body"])],
                                    node_fields=[(["f_z"], tags, fz)])
    load = fields[0]
    body = elasticity(FiniteElementSpace(meshes["body"]), "full_3d")
    nodes = [coords.acquire(i) for i in range(len(points))]
    support = poi1_from_nodes([nodes[i] for i in clamped])
    model = body
    for var in ("u_x", "u_y", "u_z"):
        model = model | dirichlet(body, var, support, support.barycenter())
    k = stiffness(model, material_field(model, [("E", E_MODULUS), ("nu", POISSON)]))
    del points, tets, fz
    if factor == "saddle":
        call = lambda: solve(k, load, cache=False)  # noqa: E731
    else:
        call = lambda: solve_eliminate(k, model, load, method=factor, cache=False)  # noqa: E731
    r, u = timing.runs_with_rise(runs, call)
    x = np.stack([np.asarray(u.values(nodes, c)) for c in ("u_x", "u_y", "u_z")], axis=1).ravel()
    np.save(os.path.join(tmp, "ours_x.npy"), x)
    r.update(process_peak_kb=timing.memory_kb("VmPeak"), threads=threads)
    return r


def child_pardiso(tmp, threads, runs, factor="cholesky", mtype=None):
    """MKL PARDISO through pypardiso: real symmetric positive definite
    (mtype 2, the upper triangle) of the condensed system, or for `factor`
    "lu" real unsymmetric (mtype 11, the whole matrix, PARDISO's defaults)
    of it, or for "saddle" the saddle-point system in `mtype` -2 (real
    symmetric indefinite, the upper triangle with every diagonal entry
    stored, zeros included, as PARDISO asks) or 11; analysis,
    factorisation and one solve, on `threads` processors with
    MKL_NUM_THREADS = threads."""
    timing.pin_last(threads)
    import pypardiso

    a, b = load_npz(tmp, "s" if factor == "saddle" else "e")
    if mtype is None:
        mtype = 2 if factor == "cholesky" else 11
    if mtype in (2, -2):
        upper = sp.triu(a, format="coo")
        n = a.shape[0]
        given = sp.csr_matrix((np.concatenate([upper.data, np.zeros(n)]),
                               (np.concatenate([upper.row, np.arange(n)]), np.concatenate([upper.col, np.arange(n)]))),
                              shape=a.shape)
        del upper
    else:
        given = a.tocsr()
    given.sort_indices()
    del a

    def call():
        solver = pypardiso.PyPardisoSolver(mtype=mtype)
        x = solver.solve(given, b)
        solver.free_memory(everything=True)
        return x

    r, x = timing.runs_with_rise(runs, call)
    np.save(os.path.join(tmp, "pardiso_x.npy"), x)
    r.update(threads=threads)
    return r


def busy_processes(count):
    """`count` processes that keep one processor busy each, until killed."""
    return [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(count)]


def peer_version():
    """The peer's version as printed beside each ratio."""
    from importlib import metadata

    out = []
    for p in ("pypardiso", "mkl"):
        try:
            out.append(f"{p} {metadata.version(p)}")
        except metadata.PackageNotFoundError:
            out.append(f"{p} not installed")
    return ", ".join(out)


# What each --factors entry times on our side and on the peer's.
FACTOR_WORK = {
    "cholesky": ("solve_eliminate(method=\"cholesky\") of the condensed system",
                 "PARDISO SPD (mtype 2) of the condensed system"),
    "lu": ("solve_eliminate(method=\"lu\") of the condensed system", "PARDISO LU (mtype 11) of the condensed system"),
    "saddle": ("solve() (the default call) of the saddle-point system",
               "PARDISO symmetric indefinite (mtype -2) and LU (mtype 11) of the same saddle-point system"),
}
# The peer's modes each factorisation is compared with (None: its default).
PEER_MTYPES = {"cholesky": [None], "lu": [None], "saddle": [-2, 11]}


def show_row(name, r):
    """One measured row: wall and processor times (min, median), and the
    peak memory each call added (its largest over the runs) beside the
    process's peak."""
    wall, cpu = timing.min_median(r["times"]), timing.min_median(r["cpu"])
    if "factor" in r:  # the C floor
        extra = (f"   analysis {min(r['analysis']):6.2f} s, factor {min(r['factor']):6.2f} s, "
                 f"nnz(L) {r['lnz']:.3g}, {r['flops']:.3g} flops, process peak {r['peak_kb'] / 2**20:5.2f} GiB")
    else:
        extra = (f"   rise {max(r['rise_kb']) / 2**20:5.2f} GiB (process peak {r['peak_kb'] / 2**20:5.2f} GiB)")
    print(f"   {name:16s} wall min {wall[0]:7.2f} s median {wall[1]:7.2f} s   cpu min {cpu[0]:7.2f} s "
          f"median {cpu[1]:7.2f} s{extra}", flush=True)


def show_ratio(ours, peer, o, p, threads, diff):
    ow, pw = timing.min_median(o["times"]), timing.min_median(p["times"])
    oc, pc = timing.min_median(o["cpu"]), timing.min_median(p["cpu"])
    rise = max(o["rise_kb"]) / max(max(p["rise_kb"]), 1)
    print(f"   {ours} / {peer} ({threads} pinned processor(s), {peer_version()}): wall min {ow[0] / pw[0]:5.2f} "
          f"median {ow[1] / pw[1]:5.2f}   cpu min {oc[0] / pc[0]:5.2f} median {oc[1] / pc[1]:5.2f}   "
          f"memory rise {rise:5.2f}; solutions differ by {diff:.1e} (relative)", flush=True)


def bench_elasticity(n, runs, tmp, thread_counts, busy, saddle_n, orderings, factors=("cholesky",)):
    t0 = time.perf_counter()
    a, b, free, saddle, saddle_b = elasticity_matrix(n)
    sp.save_npz(os.path.join(tmp, "e.npz"), a)
    np.save(os.path.join(tmp, "e_b.npy"), b)
    sp.save_npz(os.path.join(tmp, "s.npz"), saddle)
    np.save(os.path.join(tmp, "s_b.npy"), saddle_b)
    write_floor_input(a, tmp, b)
    print(f"== 3-D elasticity, cube of {n}³ × 6 TET4, one face clamped: {a.shape[0]} unknowns condensed "
          f"({a.nnz} stored entries), {saddle.shape[0]} in the saddle-point system (peer's matrices built with "
          f"numpy in {time.perf_counter() - t0:.0f} s)")
    del a, saddle
    for factor in factors:
        print(f"   {factor}: ours {FACTOR_WORK[factor][0]}; peer {FACTOR_WORK[factor][1]}")
    me = [sys.executable, os.path.abspath(__file__), "--child", tmp, "--runs", str(runs), "--cells", str(n)]
    exe = build_floor(tmp)
    workers = busy_processes(busy) if busy else []
    if busy:
        print(f"   {busy} busy processes running beside every measurement")
    try:
        for threads in thread_counts:
            # Both sides pinned to the same processors (the last `threads`
            # of this process's set) with the same thread counts.
            env = timing.thread_env(threads)
            print(f"   -- {threads} thread(s), {timing.load_text()}", flush=True)
            rows = {}
            for factor in factors:
                ours = f"ours {factor}"
                rows[ours] = run_child(me + ["--method", "ours-elasticity", "--threads", str(threads), "--factor",
                                             factor], env=env)
                show_row(ours, rows[ours])
                for mtype in PEER_MTYPES[factor]:
                    peer = f"pardiso {factor}" + ("" if mtype is None else f" {mtype}")
                    try:
                        rows[peer] = run_child(me + ["--method", "pardiso", "--threads", str(threads), "--factor",
                                                     factor] + ([] if mtype is None else ["--mtype", str(mtype)]),
                                               env=env)
                        show_row(peer, rows[peer])
                    except SystemExit as e:  # pypardiso missing or failing: say so, keep the rest
                        print(f"   (PARDISO skipped: {str(e).strip().splitlines()[-1]})")
                        continue
                    x_ours = np.load(os.path.join(tmp, "ours_x.npy"))
                    x_peer = np.load(os.path.join(tmp, "pardiso_x.npy"))
                    x_ours = x_ours[:x_peer.size] if factor == "saddle" else x_ours[free]
                    x_peer = x_peer[:x_ours.size]
                    diff = float(np.max(np.abs(x_ours - x_peer)) / np.max(np.abs(x_peer)))
                    show_ratio(ours, peer, rows[ours], rows[peer], threads, diff)
            # The floor on one thread only: an unpinned OpenMP team spins
            # between kernels and, beside other running tasks, took several
            # times the one-thread time.
            if exe and threads == 1:
                for ordering in orderings:
                    show_row(f"floor {ordering}", run_floor(exe, tmp, "cholmod", runs, ordering, threads))
        if saddle_n:
            bench_saddle(saddle_n, runs, tmp)
    finally:
        for w in workers:
            w.kill()
            w.wait()


def bench_saddle(n, runs, tmp):
    """Our two ways of solving a clamped body: the default `solve` of the
    saddle-point system against the Cholesky of the condensed one
    (`solve_eliminate(..., method="cholesky")`), each in its own process on
    every processor."""
    me = [sys.executable, os.path.abspath(__file__), "--child", tmp, "--runs", str(runs), "--cells", str(n)]
    threads = len(os.sched_getaffinity(0))
    print(f"== saddle point against elimination, cube of {n}³ × 6 TET4 ({3 * (n + 1) ** 2 * n} unknowns after "
          f"the clamp), {threads} threads, {timing.load_text()}")
    res = {}
    for name, factor in (("solve (saddle point)", "saddle"), ("solve_eliminate cholesky", "cholesky")):
        res[name] = run_child(me + ["--method", "ours-elasticity", "--threads", str(threads), "--factor", factor],
                              env=timing.thread_env(threads))
        show_row(name, res[name])
    s, e = res["solve (saddle point)"], res["solve_eliminate cholesky"]
    print(f"   saddle point / elimination: wall min {min(s['times']) / min(e['times']):5.2f}, "
          f"memory rise {max(s['rise_kb']) / max(max(e['rise_kb']), 1):5.2f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("sizes", type=int, nargs="*", default=[500, 1000])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--child", help=argparse.SUPPRESS)
    parser.add_argument("--method", help=argparse.SUPPRESS)
    parser.add_argument("--threads", type=int, default=1, help=argparse.SUPPRESS)
    parser.add_argument("--elasticity", type=int, metavar="N",
                        help="instead of the Laplacians: 3-D elasticity on N³ cubes of six TET4 (46: 3.0·10^5 "
                             "unknowns) against PARDISO")
    parser.add_argument("--cells", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--thread-counts", default="1,6", help="thread counts of the elasticity runs (default 1,6)")
    parser.add_argument("--orderings", default="default",
                        help="orderings of the C floor's CHOLMOD runs: default, amd, metis, nesdis, natural, "
                             "comma-separated (default: default)")
    parser.add_argument("--busy", type=int, default=0, help="busy processes beside the elasticity runs")
    parser.add_argument("--factors", default="cholesky",
                        help="factorisations of the elasticity runs against PARDISO's: cholesky, lu (both of "
                             "the condensed system), saddle (the default solve of the saddle-point system against "
                             "PARDISO's LU of it), comma-separated (default: cholesky)")
    parser.add_argument("--factor", default="cholesky", help=argparse.SUPPRESS)
    parser.add_argument("--mtype", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--saddle", type=int, metavar="N", default=0,
                        help="also solve the saddle-point system against elimination on N³ cubes (31: 9.5·10^4)")
    args = parser.parse_args()
    runs = max(1, args.runs)
    if args.child and args.method in ("ours-elasticity", "pardiso"):
        if args.method == "pardiso":
            r = child_pardiso(args.child, args.threads, runs, args.factor, args.mtype)
        else:
            r = child_ours_elasticity(args.child, args.cells, args.threads, runs, args.factor)
        print(json.dumps(r))
        return
    if args.child:
        timing.pin_last(1)  # every Laplacian solver on the same one processor
        if args.method.startswith("ours-"):
            r, res = child_ours(args.child, args.method[5:], runs)
        elif args.method == "sksparse":
            r, res = child_sksparse(args.child, runs)
        else:
            r, res = child_splu(args.child, args.method == "splu-spd", runs)
        r["residual"] = res
        print(json.dumps(r))
        return
    print(timing.machine("scipy", "scikit-sparse", "pypardiso", "mkl"))
    print(f"scipy {scipy.__version__}, numpy {np.__version__}; {os.cpu_count()} cores, "
          f"load average {os.getloadavg()[0]:.1f}; OMP_NUM_THREADS={os.environ.get('OMP_NUM_THREADS', 'unset')}")
    print("threads: every Laplacian solver in a child pinned to the same one processor (ours: a pool of one; "
          "the C floor 1; SuperLU 1, it has no threads; scikit-sparse 1, OMP_NUM_THREADS=1 OMP_THREAD_LIMIT=1)")
    with tempfile.TemporaryDirectory() as tmp:
        if args.elasticity or args.saddle:
            counts = [int(t) for t in args.thread_counts.split(",")]
            if args.elasticity:
                bench_elasticity(args.elasticity, runs, tmp, counts, args.busy, args.saddle, args.orderings.split(","),
                                 args.factors.split(","))
            else:
                bench_saddle(args.saddle, runs, tmp)
            return
        for n in args.sizes:
            bench(n, runs, tmp)


if __name__ == "__main__":
    main()
