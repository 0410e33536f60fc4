"""Accurate, reproducible direct solves.

Every direct solve refines its solution until the backward error is at
round-off level, and refuses one that cannot get there; the number of
threads a factorisation uses depends on the process's settings only, so
one solve run in several processes (one of them on a machine made busy
on purpose) gives the same bits, and solves on different processor
counts agree to round-off."""
import hashlib
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from _rororide import Coords, Matrix, Mesh, NodeField, poi1_from_nodes, solve

HERE = os.path.dirname(os.path.abspath(__file__))


def hand_matrix(a, symmetric=False):
    """A Matrix of the dense array `a` on n fresh nodes of one variable,
    with a load field for b."""
    n = len(a)
    coords = Coords(1)
    nodes = [coords.add_node([float(i)]) for i in range(n)]
    points = poi1_from_nodes(nodes)
    m = Matrix.block(points, points, ["f"], ["u"], symmetry="full" if symmetric else "none")
    for i in range(n):
        for j in range(n):
            if a[i][j] != 0.0:
                m[0].add_entry(nodes[i], "f", nodes[j], "u", float(a[i][j]))
    m.finalize()
    return m, nodes, points


def load_of(points, nodes, b):
    f = NodeField(points, ["f"])
    for n, v in zip(nodes, b):
        f[0].set_value(n, "f", float(v))
    return f


def backward_error(k, u, rhs, coords):
    """The componentwise backward error max |b − A·x| / (|A|·|x| + |b|) of
    a solution, computed with numpy from the matrix's entries; rows where
    that denominator is round-off of the row's scale ‖A_i‖₁·‖x‖∞ + |b_i|
    are measured against |A|·|x| + ‖A_i‖₁·‖x‖∞ instead."""
    rows = {d: i for i, d in enumerate(k.row_dofs())}
    cols = k.col_dofs()
    x = np.array([u.value(coords.acquire(n), v) for n, v in k.col_dofs()])
    b = np.zeros(len(rows))
    for (n, v), i in rows.items():
        if v == "f_z":
            b[i] = rhs.value(coords.acquire(n), v)
    a = np.array(k.dense()).reshape(len(rows), len(cols))
    ax, abs_ax, norm = a @ x, np.abs(a) @ np.abs(x), np.abs(a).sum(axis=1)
    r = np.abs(b - ax)
    d = abs_ax + np.abs(b)
    scale = norm * np.max(np.abs(x)) + np.abs(b)
    d = np.where(d > 1e3 * len(b) * np.finfo(float).eps * scale, d, abs_ax + norm * np.max(np.abs(x)))
    return np.max(np.where(r > 0, r / np.where(d > 0, d, 1.0), 0.0))


def test_a_solve_is_refined_to_round_off():
    """A clamped DKT plate: the solution's backward error, measured with
    numpy on the dense matrix, is at round-off. (Factors that lost
    accuracy, refined or refused, are checked in the C++ solver tests.)"""
    k, u, rhs, coords = dkt_plate(12, full=True)
    assert backward_error(k, u, rhs, coords) < 4e-16


def test_a_mechanism_keeps_the_singular_message():
    # A free bar of two springs: the load cannot be carried.
    a = np.array([[1.0, -1.0, 0.0], [-1.0, 2.0, -1.0], [0.0, -1.0, 1.0]])
    m, nodes, points = hand_matrix(a, symmetric=True)
    with pytest.raises(RuntimeError, match=r"^solve: LU failed \(matrix is singular"):
        solve(m, load_of(points, nodes, [1.0, 0.0, 0.0]))


CHILD = textwrap.dedent("""
    import hashlib, os, sys
    cpus = sorted(os.sched_getaffinity(0))
    os.sched_setaffinity(0, set(cpus[:int(sys.argv[1])]))
    sys.path.insert(0, {here!r})
    import numpy as np
    import test_solve_accuracy
    u = getattr(test_solve_accuracy, sys.argv[3])()
    print(hashlib.sha256(u.tobytes()).hexdigest())
    np.save(sys.argv[2], u)
""")


def elastic_cube():
    """u of a clamped 3-D elastic cube of 12,288 unknowns, by Cholesky of
    the condensed system (large and thick enough that the old policy gave
    it several threads when the machine was quiet)."""
    from _rororide import solve_eliminate
    from test_cholesky_large import cube_body

    def loads(points):
        return {"f_x": np.where(points[:, 0] == 1.0, 1.0, 0.0), "f_z": np.zeros(len(points))}

    model, k, f, nodes = cube_body(15, loads, [("u_x", 0), ("u_y", 0), ("u_z", 0)], 200.0)
    u = solve_eliminate(k, model, f, method="cholesky")
    return np.array([u.values(nodes, v) for v in ("u_x", "u_y", "u_z")])


def dkt_plate(n=60, full=False):
    """u_z, r_x, r_y of a clamped square DKT plate of n × n × 2 facets
    under a uniform load (its saddle-point system by LU); with `full`, the
    matrix, the solution and the load."""
    from _rororide import FiniteElementSpace, dirichlet, material_field, shell, stiffness
    coords = Coords(3)
    grid = [[coords.add_node([i / n, j / n, 0.0]) for i in range(n + 1)] for j in range(n + 1)]
    mesh = Mesh(coords, "TRI3")
    for j in range(n):
        for i in range(n):
            a, b, c, d = grid[j][i], grid[j][i + 1], grid[j + 1][i + 1], grid[j + 1][i]
            mesh[0].add_cell([a, b, c])
            mesh[0].add_cell([a, c, d])
    surface = shell(FiniteElementSpace(mesh), "kirchhoff")
    edge = poi1_from_nodes([grid[j][i] for j in range(n + 1) for i in range(n + 1) if i in (0, n) or j in (0, n)])
    model = surface
    for v in ["u_x", "u_y", "u_z", "r_x", "r_y", "r_z"]:
        model = model | dirichlet(surface, v, edge, edge.barycenter())
    nodes = [x for row in grid for x in row]
    load = NodeField(poi1_from_nodes(nodes), ["f_z"])
    for x in nodes:
        load[0].set_value(x, "f_z", 1.0 / n ** 2)
    k = stiffness(model, material_field(model, [("E", 1e6), ("nu", 0.3), ("h", 0.01)]))
    u = solve(k, load)
    if full:
        return k, u, load, coords
    return np.array([u.values(nodes, v) for v in ["u_z", "r_x", "r_y"]])


def run_child(what, threads, out, busy=0):
    """Runs the solve `what` (a function of this file) in a child on the
    first `threads` processors, with `busy` spinning processes beside it;
    returns the digest of its solution, saved to `out`."""
    spinners = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(busy)]
    try:
        proc = subprocess.run([sys.executable, "-c", CHILD.format(here=HERE), str(threads), str(out), what],
                              capture_output=True, text=True, timeout=600)
    finally:
        for s in spinners:
            s.kill()
            s.wait()
    assert proc.returncode == 0, proc.stderr
    return proc.stdout.split()[0]


# The same solve three times in children, once beside busy processes: the
# spilling run leaves it out (the Cholesky of a 3-D body runs there in
# test_cholesky_large).
@pytest.mark.plain_only
def test_the_same_solve_gives_the_same_bits_in_every_run_whatever_the_load(tmp_path):
    everyone = len(os.sched_getaffinity(0))
    digests = [run_child("elastic_cube", everyone, tmp_path / f"run{i}.npy", busy=busy)
               for i, busy in enumerate((0, everyone, 0))]
    assert digests[0] == digests[1] == digests[2]


@pytest.mark.plain_only
def test_a_dkt_shell_gives_the_same_solution_whatever_the_thread_count(tmp_path):
    counts = sorted({1, 2, len(os.sched_getaffinity(0))})
    solutions = []
    for t in counts:
        run_child("dkt_plate", t, tmp_path / f"t{t}.npy")
        solutions.append(np.load(tmp_path / f"t{t}.npy"))
    scale = np.max(np.abs(solutions[0]))
    assert scale > 0
    for s in solutions[1:]:
        assert np.max(np.abs(s - solutions[0])) <= 1e-10 * scale
