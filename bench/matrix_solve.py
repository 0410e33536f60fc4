"""The direct solver against its peers on the 5-point Laplacian of an n×n
grid (n² unknowns, Dirichlet boundary, symmetric positive definite). Run by
hand, not in CI:

    python3 bench/matrix_solve.py [--runs 3] [n ...]      (default n: 500 1000)

Each method runs in its own process on the same matrix and right-hand side
(all ones) and times the factorisation with one solve, best and median of
--runs runs (at least 3); every solution's residual |Ax - b| / |b| is
checked. The processor time of the process (all its threads) is printed
beside the wall time: on a busy machine it still shows the work done. The methods:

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
against the Cholesky peers, our LU against the LU peers. Thread counts: our
solver runs the factorisation on the calling thread (BLAS and CHOLMOD on
one thread); the C floor does the same; scikit-sparse and SciPy run on
one thread too (SuperLU has no threads; scikit-sparse, which uses the
system CHOLMOD and BLAS, runs with OMP_NUM_THREADS=1 OMP_THREAD_LIMIT=1).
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
    times, cpu = [], []
    for _ in range(runs):
        c0, t0 = time.process_time(), time.perf_counter()
        x = solve(k, rhs, method=method, cache=False)
        times.append(time.perf_counter() - t0)
        cpu.append(time.process_time() - c0)
    ids = [node_id for node_id, _ in k.col_dofs()]
    nodes = [coords.acquire(i) for i in ids]
    xs = np.zeros(a.shape[0])
    xs[np.array(ids)] = x.values(nodes, "T")
    return times, cpu, residual(a, xs, b)


def child_sksparse(tmp, runs):
    from sksparse.cholmod import cholesky

    a, b = load_npz(tmp)
    a32 = sp.csc_matrix((a.data, a.indices.astype(np.int32), a.indptr.astype(np.int32)), shape=a.shape)
    times, cpu = [], []
    for _ in range(runs):
        c0, t0 = time.process_time(), time.perf_counter()
        x = cholesky(a32, mode="supernodal")(b)
        times.append(time.perf_counter() - t0)
        cpu.append(time.process_time() - c0)
    return times, cpu, residual(a, x, b)


def child_splu(tmp, spd, runs):
    a, b = load_npz(tmp)
    times, cpu = [], []
    for _ in range(runs):
        c0, t0 = time.process_time(), time.perf_counter()
        if spd:
            lu = spla.splu(a, permc_spec="MMD_AT_PLUS_A", diag_pivot_thresh=0.0, options={"SymmetricMode": True})
        else:
            lu = spla.splu(a)
        x = lu.solve(b)
        times.append(time.perf_counter() - t0)
        cpu.append(time.process_time() - c0)
    return times, cpu, residual(a, x, b)


def load_npz(tmp):
    a = sp.load_npz(os.path.join(tmp, "a.npz")).tocsc()
    return a, np.ones(a.shape[0])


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


def write_floor_input(a, tmp):
    n, nnz = a.shape[0], a.nnz
    with open(os.path.join(tmp, "a.bin"), "wb") as f:
        np.array([n, nnz], dtype=np.int64).tofile(f)
        a.indptr.astype(np.int64).tofile(f)
        a.indices.astype(np.int64).tofile(f)
        a.data.astype(np.float64).tofile(f)
        np.ones(n).tofile(f)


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


def run_floor(exe, tmp, method, runs):
    out = subprocess.run([exe, os.path.join(tmp, "a.bin"), method, str(runs)], check=True, capture_output=True,
                         text=True).stdout
    lines = [line.split() for line in out.strip().splitlines()]
    return {"times": [float(t) for t, _, _ in lines], "cpu": [float(c) for _, c, _ in lines],
            "residual": max(float(r) for _, _, r in lines)}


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
        print(f"   {name:16s} best {min(t):8.3f} s   median {statistics.median(t):8.3f} s   "
              f"(cpu best {min(c):8.3f} s)   residual {r['residual']:.1e} {ok}")
    pairs = [("ours cholesky", p) for p in ("scikit-sparse", "splu spd", "floor cholmod", "floor cholmod_l")]
    pairs += [("ours lu", p) for p in ("splu", "floor umfpack")]
    for ours, peer in pairs:
        if peer in results:
            o, p = results[ours]["times"], results[peer]["times"]
            oc, pc = results[ours]["cpu"], results[peer]["cpu"]
            print(f"   {ours} / {peer}: best {min(o) / min(p):5.2f}   median "
                  f"{statistics.median(o) / statistics.median(p):5.2f}   cpu best {min(oc) / min(pc):5.2f}")
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("sizes", type=int, nargs="*", default=[500, 1000])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--child", help=argparse.SUPPRESS)
    parser.add_argument("--method", help=argparse.SUPPRESS)
    args = parser.parse_args()
    runs = max(3, args.runs)
    if args.child:
        if args.method.startswith("ours-"):
            times, cpu, res = child_ours(args.child, args.method[5:], runs)
        elif args.method == "sksparse":
            times, cpu, res = child_sksparse(args.child, runs)
        else:
            times, cpu, res = child_splu(args.child, args.method == "splu-spd", runs)
        print(json.dumps({"times": times, "cpu": cpu, "residual": res}))
        return
    print(f"scipy {scipy.__version__}, numpy {np.__version__}; {os.cpu_count()} cores, "
          f"load average {os.getloadavg()[0]:.1f}; OMP_NUM_THREADS={os.environ.get('OMP_NUM_THREADS', 'unset')}")
    print("threads: ours and the C floor 1 (by design); SuperLU 1 (it has no threads); scikit-sparse 1 "
          "(OMP_NUM_THREADS=1 OMP_THREAD_LIMIT=1)")
    with tempfile.TemporaryDirectory() as tmp:
        for n in args.sizes:
            bench(n, runs, tmp)


if __name__ == "__main__":
    main()
