"""The direct solver from Python: `solve` and `Matrix.solve` on a table
of hand-built systems, every refusal with its exact text, the options,
the cache and its invalidation, the verbosity line, multipliers in the
solution and the product of a matrix with a node field."""
import re
import threading

import numpy as np
import pytest

from _rororide import Coords, Matrix, NodeField, poi1_from_nodes, solve

NEED_SYMMETRIC = (
    "solve: Cholesky needs a symmetric matrix, and this one does not declare itself symmetric. "
    "A Cholesky reads only one triangle, so it would not fail on the other half — it would quietly "
    "use the wrong one. Solve with the LU, or fix the model's symmetry declaration.")
# An exactly singular matrix: the LU meets a zero pivot, named by its unknown.
SINGULAR = re.compile(r"solve: LU failed \(matrix is singular — its factorisation met a zero pivot at "
                      r"\(node \d+, 'T'\): the structure may not be supported \(check that its supports and "
                      r"constraints hold every rigid-body motion\), or its equations repeat one another\)")
# A pivot that fails on a positive diagonal: singular, nearly so, or
# indefinite, but no saddle point.
SEMI_DEFINITE = re.compile(r"solve: Cholesky refused this matrix at \(node \d+, 'T'\) — its pivot there is not "
                           r"positive, so the matrix is not positive definite although its diagonal is: it is singular, "
                           r"a motion of that unknown left free \(check that its supports and constraints hold every "
                           r"rigid-body motion\), or nearly so \(a tangent that has lost its stiffness\), or indefinite\.")
NOT_FINALIZED = "Matrix has not been finalized; call finalize() before solving or reading it"
PIVOT = re.compile(r"solve: Cholesky refused this matrix at \(node \d+, '\w+'\) — its pivot there is not positive, "
                   r"so the matrix is not positive definite\. "
                   r"A Lagrange saddle-point never is; solve it with the LU, or eliminate the constraints first\.")


class System:
    """One square block on n point nodes (rows "q", columns "T")."""

    def __init__(self, a, symmetry="none", finalize=True):
        self.a = np.array(a, dtype=float)
        n = self.a.shape[0]
        self.coords = Coords(2)
        self.nodes = [self.coords.add_node([float(i), 0.0]) for i in range(n)]
        self.mesh = poi1_from_nodes(self.nodes)
        self.m = Matrix.block(self.mesh, self.mesh, ["q"], ["T"], symmetry=symmetry)
        for i in range(n):
            for j in range(n):
                if self.a[i, j]:
                    self.m[0].add_entry(self.nodes[i], "q", self.nodes[j], "T", self.a[i, j])
        if finalize:
            self.m.finalize()

    def load(self, b):
        f = NodeField(self.mesh, ["q"])
        for node, v in zip(self.nodes, b):
            f[0].set_value(node, "q", float(v))
        return f

    def values(self, x, comp="T"):
        return np.array(x.values(self.nodes, comp))


SPD = [[4, 1, 0], [1, 3, 1], [0, 1, 2]]
GENERAL = [[2, 1, 0], [0, 3, 1], [1, 0, 4]]


@pytest.mark.parametrize("a, symmetry, method, error", [
    (SPD, "full", "lu", None),
    (SPD, "full", "cholesky", None),
    (SPD, "none", "lu", None),
    (GENERAL, "none", "lu", None),
    (GENERAL, "none", "cholesky", NEED_SYMMETRIC),
    ([[1, 2], [2, 4]], "none", "lu", SINGULAR),
    ([[1, 2], [2, 4]], "full", "lu", SINGULAR),
    ([[1, 2], [2, 4]], "full", "cholesky", SEMI_DEFINITE),
    ([[0, 1], [1, 0]], "full", "lu", None),
    # No stored entry at all: singular, not a malformed argument.
    ([[0, 0], [0, 0]], "none", "lu", SINGULAR),
    ([[0, 0], [0, 0]], "full", "lu", SINGULAR),
    ([[0, 0], [0, 0]], "full", "cholesky", PIVOT),
])
def test_hand_built_systems(a, symmetry, method, error, capfd):
    s = System(a, symmetry)
    b = np.arange(1.0, len(a) + 1)
    if error is None:
        x = s.values(solve(s.m, s.load(b), method=method))
        np.testing.assert_allclose(x, np.linalg.solve(s.a, b), rtol=1e-13)
        # The method gives the same answer.
        y = s.values(s.m.solve(s.load(b), method=method, cache=False))
        np.testing.assert_array_equal(x, y)
        return
    with pytest.raises(RuntimeError) as e:
        solve(s.m, s.load(b), method=method)
    if isinstance(error, str):
        assert str(e.value) == error
    else:
        assert error.fullmatch(str(e.value)), str(e.value)
    # The solver libraries print nothing of their own.
    assert capfd.readouterr() == ("", "")


def test_shape_refusals():
    c = Coords(2)
    n = [c.add_node([float(i), 0.0]) for i in range(3)]
    three, two = poi1_from_nodes(n), poi1_from_nodes(n[:2])
    rhs = NodeField(three, ["q"])
    rect = Matrix.block(three, two, ["q"], ["T"])
    with pytest.raises(RuntimeError, match="^solve: matrix must be square; got 3×2$"):
        solve(rect, rhs)
    square = Matrix.block(three, three, ["q"], ["T"])
    with pytest.raises(RuntimeError, match=f"^{re.escape(NOT_FINALIZED)}$"):
        square.solve(rhs)
    empty = Matrix()
    empty.finalize()
    with pytest.raises(RuntimeError, match="^solve: matrix is empty$"):
        solve(empty, rhs)


def test_options():
    s = System(SPD, "full")
    f = s.load([1, 2, 3])
    ref = s.values(solve(s.m, f))
    for method in (" LU ", "Cholesky", "\tcholesky\n"):
        np.testing.assert_allclose(s.values(solve(s.m, f, method=method, cache=False)), ref, rtol=1e-13)
    with pytest.raises(ValueError) as e:
        solve(s.m, f, method="chol")
    assert str(e.value) == "argument 'method' of solve(): unknown solver method 'chol' (expected lu|cholesky)"
    with pytest.raises(ValueError) as e:
        s.m.solve(f, verbosity=" loud ")
    assert str(e.value) == "argument 'verbosity' of Matrix.solve(): unknown verbosity 'loud' (expected silent|brief|detailed)"
    for bad in ({"method": None}, {"verbosity": None}, {"cache": 1}):
        with pytest.raises(TypeError, match=next(iter(bad))):
            solve(s.m, f, **bad)
    with pytest.raises(TypeError, match="rhs"):
        solve(s.m, f[0])
    with pytest.raises(TypeError, match="matrix"):
        solve(s.m[0], f)


def test_cache_and_verbosity(capfd):
    s = System([[2, 1], [1, 2]], "full")
    f = s.load([3, 3])
    x = s.m.solve(f, verbosity="brief")
    assert capfd.readouterr().out == "solve: 2 DOF, 4 nnz, lu\n"
    np.testing.assert_allclose(s.values(x), [1.0, 1.0])
    # The cached factorisation serves its own method only: a Cholesky
    # request factorises anew (and replaces it), a repeat prints nothing.
    s.m.solve(f, method="cholesky", verbosity="detailed")
    assert re.fullmatch(r"solve: 2 DOF, 4 nnz, cholesky — factorized in \d+\.\d\d(s|ms|µs|ns) by the supernodal Cholesky\n",
                        capfd.readouterr().out)
    s.m.solve(f, method="cholesky", verbosity="detailed")
    assert capfd.readouterr().out == ""
    s.m.solve(f, method="cholesky", verbosity="detailed", cache=False)
    assert re.fullmatch(r"solve: 2 DOF, 4 nnz, cholesky — factorized in \d+\.\d\d(s|ms|µs|ns) by the supernodal Cholesky\n",
                        capfd.readouterr().out)
    s.m.solve(f, verbosity="brief")
    assert capfd.readouterr().out == "solve: 2 DOF, 4 nnz, lu\n"
    s.m.solve(f, verbosity="brief")
    assert capfd.readouterr().out == ""

    # A cached LU never serves a Cholesky request: on a matrix without
    # symmetry it is refused, cached LU or not.
    g = System(GENERAL)
    g.m.solve(g.load([1, 1, 1]))
    for cache in (True, False):
        with pytest.raises(RuntimeError, match="^solve: Cholesky needs"):
            g.m.solve(g.load([1, 1, 1]), method="cholesky", cache=cache)


# A solve reused the factorisation of values that had since changed: after
# add_entry and finalize() the matrix is factorised again.
def test_changed_values_are_factorised_again(capfd):
    s = System([[2, 1], [1, 2]], "full")
    f = s.load([3, 3])
    s.m.solve(f)
    s.m[0].add_entry(s.nodes[0], "q", s.nodes[0], "T", 2.0)  # [[4, 1], [1, 2]]
    s.m.finalize()
    x = s.values(s.m.solve(s.load([5, 3]), verbosity="brief"))
    assert capfd.readouterr().out == "solve: 2 DOF, 4 nnz, lu\n"
    np.testing.assert_allclose(x, [1.0, 1.0], rtol=1e-15)
    # Appending a block drops the stored matrix and the cache.
    s.m.add_sub(s.m[0])
    with pytest.raises(RuntimeError, match=re.escape(NOT_FINALIZED)):
        s.m.solve(f)


# A matrix declaring a symmetry its values lack was solved as its
# transpose by the LU: the system given is solved. A Cholesky, which reads
# one triangle, refuses it rather than solve another matrix.
def test_declared_symmetric_but_not_is_solved_as_given():
    s = System([[2, 1], [0, 3]], "full")
    x = s.values(solve(s.m, s.load([1, 2])))
    np.testing.assert_allclose(x, np.linalg.solve(s.a, [1, 2]), rtol=1e-15)
    with pytest.raises(RuntimeError, match="^solve: Cholesky needs symmetric values"):
        solve(s.m, s.load([1, 2]), method="cholesky", cache=False)


def test_multipliers_and_partial_loads():
    # K u + Cᵀ λ = f, C u = g: u0 imposed to 1 on K = 2 I.
    c = Coords(2)
    n = [c.add_node([float(i), 0.0]) for i in range(2)]
    lam = c.add_node([0.0, 1.0])
    s, mult = poi1_from_nodes(n), poi1_from_nodes([lam])
    k = Matrix.block(s, s, ["f"], ["u"], symmetry="full")
    for i in range(2):
        k[0].add_entry(n[i], "f", n[i], "u", 2.0)
    cc = Matrix.block(mult, s, ["imposed_u"], ["u"])
    ct = Matrix.block(s, mult, ["f"], ["lambda_u"])
    cc[0].add_entry(lam, "imposed_u", n[0], "u", 1.0)
    ct[0].add_entry(n[0], "f", lam, "lambda_u", 1.0)
    m = k | cc | ct
    m.finalize()
    assert m.row_dofs() == [(0, "f"), (1, "f"), (2, "imposed_u")]
    load = NodeField(s, ["f"]) | NodeField(mult, ["imposed_u"])
    load[0].set_value(n[1], "f", 2.0)
    load[1].set_value(lam, "imposed_u", 1.0)
    x = solve(m, load)
    assert len(x) == 2 and x.components() == ["u", "lambda_u"]
    assert x.values(n, "u") == pytest.approx([1.0, 1.0], abs=1e-15)
    assert x.value(lam, "lambda_u") == pytest.approx(-2.0, abs=1e-15)
    # A load that defines nothing at the multiplier's row reads 0 there.
    y = solve(m, load[0:1], cache=False)
    assert y.values(n, "u") == pytest.approx([0.0, 1.0], abs=1e-15)
    # The product of the matrix with the solution gives the load back, over
    # the row degrees of freedom.
    r = m * x
    assert r.values(n, "f") == pytest.approx([0.0, 2.0], abs=1e-15)
    assert r.value(lam, "imposed_u") == pytest.approx(1.0)
    # The sum of two finalized matrices is finalized at once.
    assert ((m + m) * x).values(n, "f") == pytest.approx([0.0, 4.0], abs=1e-15)
    with pytest.raises(RuntimeError, match=re.escape(NOT_FINALIZED)):
        (k + m) * x


# A lumped matrix has no blocks, and its solution came back as a field
# without zones: it is now laid out on the nodes of its degrees of freedom.
def test_lumped_matrix_solution_keeps_its_values():
    s = System([[2, 1], [1, 2]], "full")
    lumped = s.m.lump()
    x = lumped.solve(s.load([3, 6]))
    assert len(x) == 1 and x.components() == ["T"]
    assert s.values(x).tolist() == [1.0, 2.0]
    r = lumped * x
    assert r.values(s.nodes, "q") == [3.0, 6.0]


@pytest.mark.parametrize("method", ["lu", "cholesky"])
def test_solve_on_another_thread_gives_the_same_bits(method):
    # A tridiagonal SPD system large enough for the dense kernels to run;
    # the factorisation on a worker thread must not differ from the main
    # thread's in a single bit (the solver uses one thread wherever it runs).
    n = 60
    a = 4.0 * np.eye(n) - np.eye(n, k=1) - np.eye(n, k=-1)
    s = System(a, symmetry="full")
    rhs = s.load(np.arange(1.0, n + 1.0))
    here = s.values(solve(s.m, rhs, method=method, cache=False))
    there = {}
    worker = threading.Thread(target=lambda: there.setdefault("x", s.values(solve(s.m, rhs, method=method,
                                                                                  cache=False))))
    worker.start()
    worker.join()
    assert np.array_equal(here, there["x"])
    assert np.allclose(a @ here, np.arange(1.0, n + 1.0), atol=1e-12)
