"""Benchmark of finalization and of the direct solver on the 5-point
Laplacian of an n×n grid (n² unknowns), next to SciPy's sparse solvers on
the same matrix in the same run. Run by hand, not in CI:

    python3 bench/matrix_solve.py [n ...]      (default: 250 500 1000)

For each n it prints the time of each phase: building the block through
`add_entry` (Python calls), `finalize`, then for LU and Cholesky the first
`solve` (factorisation and substitution), a second `solve` reusing the
cached factorisation (substitution only) and their difference (the
factorisation); then SciPy's `splu` (factorisation), its `solve`, and
`spsolve` (SciPy's default sparse solve). The solutions are compared with
each other.
"""
import sys
import time

import numpy as np
import scipy
import scipy.sparse as sp
import scipy.sparse.linalg as spla

from _rororide import Coords, Matrix, NodeField, from_live_nodes


def blas_in_use():
    """The BLAS library the sparse solvers were loaded with (their speed
    depends on it): read from this process's memory map."""
    with open("/proc/self/maps") as f:
        paths = {line.split()[-1] for line in f if "libblas" in line or "openblas" in line}
    return ", ".join(sorted(p for p in paths if "scipy" not in p)) or "unknown"


def laplacian_entries(n):
    """(row, col, value) of the 5-point Laplacian, Dirichlet boundary."""
    idx = np.arange(n * n).reshape(n, n)
    rows, cols, vals = [idx.ravel()], [idx.ravel()], [np.full(n * n, 4.0)]
    for a, b in ((idx[:, :-1], idx[:, 1:]), (idx[:-1, :], idx[1:, :])):
        for r, c in ((a, b), (b, a)):
            rows.append(r.ravel())
            cols.append(c.ravel())
            vals.append(np.full(r.size, -1.0))
    return np.concatenate(rows), np.concatenate(cols), np.concatenate(vals)


def timed(fn):
    t = time.perf_counter()
    out = fn()
    return out, time.perf_counter() - t


def run(n):
    print(f"== n = {n}: {n * n} unknowns")
    rows, cols, vals = laplacian_entries(n)
    print(f"   {len(vals)} entries")

    def build():
        coords = Coords(2)
        nodes = [coords.add_node([float(i % n), float(i // n)]) for i in range(n * n)]
        mesh = from_live_nodes(coords)
        k = Matrix.block(mesh, mesh, ["q"], ["T"], symmetry="full")
        add = k[0].add_entry
        for r, c, v in zip(rows.tolist(), cols.tolist(), vals.tolist()):
            add(nodes[r], "q", nodes[c], "T", v)
        return coords, nodes, mesh, k

    (coords, nodes, mesh, k), t_build = timed(build)
    print(f"   build (Python add_entry)     {t_build:8.3f} s")
    _, t_fin = timed(k.finalize)
    print(f"   finalize                     {t_fin:8.3f} s")

    rhs = NodeField(mesh, ["q"])
    rhs.add_to_component("q", 1.0)
    b = np.ones(n * n)

    ours, first = {}, {}
    for method in ("lu", "cholesky"):
        m = k * 1.0  # same storage, fresh cache
        x1, t1 = timed(lambda: m.solve(rhs, method=method))
        x2, t2 = timed(lambda: m.solve(rhs, method=method))
        sol = np.array(x1.values(nodes, "T"))
        ours[method] = sol
        first[method] = t1
        print(f"   {method:8s} first solve          {t1:8.3f} s   cached solve {t2:7.3f} s   "
              f"factorisation ≈ {t1 - t2:7.3f} s")

    a = sp.csc_matrix((vals, (rows, cols)), shape=(n * n, n * n))
    lu, t_splu = timed(lambda: spla.splu(a))
    xs, t_lus = timed(lambda: lu.solve(b))
    print(f"   scipy splu                   {t_splu:8.3f} s   splu.solve   {t_lus:7.3f} s")
    xd, t_sps = timed(lambda: spla.spsolve(a, b))
    print(f"   scipy spsolve                {t_sps:8.3f} s")

    ref = xd
    for method, sol in ours.items():
        err = np.max(np.abs(sol - ref)) / np.max(np.abs(ref))
        print(f"   {method:8s} vs spsolve: max relative difference {err:.2e}")
    print(f"   spsolve / our Cholesky (factorise + solve): {t_sps / first['cholesky']:.2f}×")
    print(f"   splu + solve / our LU (factorise + solve):   {(t_splu + t_lus) / first['lu']:.2f}×")

if __name__ == "__main__":
    print(f"scipy {scipy.__version__}, numpy {np.__version__}; our BLAS: {blas_in_use()}")
    for arg in sys.argv[1:] or ["250", "500", "1000"]:
        run(int(arg))
