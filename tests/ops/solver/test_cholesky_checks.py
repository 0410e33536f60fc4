"""A Cholesky never solves another matrix than the one stored: values that
are not symmetric are refused naming one pair (the LU solves them), a
non-finite entry and a failing pivot are named by node and variable, a
singular matrix is reported as the Cholesky's failure, and the method
asked for is the one used even when a factorisation of the other method
is cached (also from several threads). Solutions are checked against
numpy on the stored matrix by their componentwise backward error."""
import re
import threading

import numpy as np
import pytest

from _rororide import Coords, Matrix, NodeField, poi1_from_nodes, solve

EPS = np.finfo(float).eps


def backward_error(a, x, b):
    """max_i |b - A x|_i / (|A| |x| + |b|)_i, computed with numpy."""
    r = np.abs(b - a @ x)
    d = np.abs(a) @ np.abs(x) + np.abs(b)
    return float(np.max(np.where(d > 0, r / np.where(d > 0, d, 1.0), r)))


class Block:
    """One block declared symmetric (rows "q", columns "T") holding the
    values of the dense array `a` exactly as given."""

    def __init__(self, a, symmetry="full"):
        self.a = np.array(a, dtype=float)
        n = self.a.shape[0]
        c = Coords(1)
        self.nodes = [c.add_node([float(i)]) for i in range(n)]
        self.pts = poi1_from_nodes(self.nodes)
        self.m = Matrix.block(self.pts, self.pts, ["q"], ["T"], symmetry=symmetry)
        for i, j in zip(*np.nonzero(self.a)):
            self.m[0].add_entry(self.nodes[i], "q", self.nodes[j], "T", float(self.a[i, j]))
        self.m.finalize()

    def load(self, b):
        f = NodeField(self.pts, ["q"])
        for node, v in zip(self.nodes, b):
            f[0].set_value(node, "q", float(v))
        return f

    def x(self, sol):
        return np.array(sol.values(self.nodes, "T"))

    def at(self, i, var):
        return f"(node {self.nodes[i].id}, '{var}')"


def spd(n, seed):
    rng = np.random.default_rng(seed)
    g = rng.normal(size=(n, n))
    return g @ g.T + n * np.eye(n)


# ---- values that are not symmetric -------------------------------------------------------------


def unsymmetric_cases():
    a = spd(100, 1)
    a[17, 40] += 0.5  # one entry of an SPD matrix changed by 0.5
    return [
        ("declared symmetric, A[0,1] = 1 and A[1,0] = 0",
         [[4.0, 1.0, 0.0], [0.0, 4.0, 1.0], [0.0, 1.0, 4.0]], (0, 1)),
        ("100-unknown SPD with one entry changed by 0.5", a, (17, 40)),
    ]


@pytest.mark.parametrize("label, a, pair", unsymmetric_cases(), ids=lambda v: v if isinstance(v, str) else "")
def test_unsymmetric_values_are_refused_for_cholesky_and_solved_by_lu(label, a, pair):
    s = Block(a)
    b = np.arange(1.0, s.a.shape[0] + 1.0)
    i, j = pair
    message = (f"solve: Cholesky needs symmetric values, and this matrix's are not: the entry at row {s.at(i, 'q')}, "
               f"column {s.at(j, 'T')} is ")
    with pytest.raises(RuntimeError, match="^" + re.escape(message)) as e:
        solve(s.m, s.load(b), method="cholesky", cache=False)
    text = str(e.value)
    assert f"while the one at row {s.at(j, 'q')}, column {s.at(i, 'T')} is " in text
    # Both values of the pair, as stored.
    assert re.search(r"is ([-0-9.e]+) while", text).group(1) and \
        float(re.search(r"is ([-0-9.e]+) while", text).group(1)) == s.a[i, j]
    assert float(re.search(r"while the one .* is ([-0-9.e]+)\.", text).group(1)) == s.a[j, i]
    # The LU solves the stored matrix to round-off (checked with numpy).
    x = s.x(solve(s.m, s.load(b), method="lu", cache=False))
    assert backward_error(s.a, x, b) < 4 * EPS
    np.testing.assert_allclose(x, np.linalg.solve(s.a, b), rtol=1e-12, atol=0)


@pytest.mark.parametrize("relative", [0.0, 1e-15, 1e-13])
def test_asymmetry_at_rounding_level_is_solved_to_round_off_of_the_stored_matrix(relative):
    """Assembly may leave mirrored entries a few ulps apart; the Cholesky
    still answers, and its solution is accurate for the matrix stored."""
    a = spd(60, 2)
    rng = np.random.default_rng(3)
    a = a * (1.0 + relative * np.triu(rng.uniform(-1, 1, a.shape), 1))  # upper triangle only
    s = Block(a)
    b = rng.normal(size=60)
    x = s.x(solve(s.m, s.load(b), method="cholesky", cache=False))
    assert backward_error(s.a, x, b) < 4 * EPS


# ---- the Cholesky's own messages ---------------------------------------------------------------


@pytest.mark.parametrize("bad", [float("nan"), float("inf"), float("-inf")])
def test_non_finite_entry_is_named_by_node_and_variable(bad):
    s = Block(np.diag([2.0, 2.0, 2.0]))
    s.m[0].add_entry(s.nodes[1], "q", s.nodes[1], "T", bad)
    s.m.assemble()
    word = {"nan": "NaN"}.get(str(bad), str(bad))
    with pytest.raises(RuntimeError, match="^" + re.escape(
            f"solve: Cholesky cannot factorise a matrix with a non-finite entry: {word} at row {s.at(1, 'q')}, "
            f"column {s.at(1, 'T')}")):
        solve(s.m, s.load([1, 0, 0]), method="cholesky", cache=False)


def chain(n):
    return np.diag(2.5 * np.ones(n)) - np.diag(np.ones(n - 1), 1) - np.diag(np.ones(n - 1), -1)


@pytest.mark.parametrize("n, node", [(300, 5), (300, 150), (40, 39)])
def test_failing_pivot_is_named_by_its_node_not_its_elimination_position(n, node):
    a = chain(n)
    a[node, node] = -2.5
    s = Block(a)
    with pytest.raises(RuntimeError, match="^" + re.escape(
            f"solve: Cholesky refused this matrix at {s.at(node, 'T')} — its pivot there is not positive")):
        solve(s.m, s.load(np.ones(n)), method="cholesky", cache=False)


def test_numerically_singular_matrix_is_the_cholesky_s_failure_not_the_lu_s():
    i = np.arange(12.0)
    a = 1.0 / (i[:, None] + i[None, :] + 1.0)  # the Hilbert matrix
    s = Block(a)
    b = np.random.default_rng(0).normal(size=12)
    with pytest.raises(RuntimeError) as e:
        solve(s.m, s.load(b), method="cholesky", cache=False)
    assert str(e.value).startswith("solve: ")
    assert "Cholesky" in str(e.value) and "LU" not in str(e.value)


# ---- the method asked for is the one used ------------------------------------------------------


def indefinite():
    a = chain(6)
    a[0, 0] = -3.0
    return a


@pytest.mark.parametrize("first", ["lu", "cholesky"])
def test_a_cached_factorisation_of_the_other_method_is_not_used(first):
    good = Block(spd(8, 4))
    b = np.arange(1.0, 9.0)
    fresh = {m: good.x(solve(good.m, good.load(b), method=m, cache=False)) for m in ("lu", "cholesky")}
    solve(good.m, good.load(b), method=first)  # cached
    for m in ("lu", "cholesky", first):
        x = good.x(solve(good.m, good.load(b), method=m))
        assert x.tobytes() == fresh[m].tobytes(), m
        assert backward_error(good.a, x, b) < 4 * EPS

    bad = Block(indefinite())
    fresh_error = None
    with pytest.raises(RuntimeError) as e:
        solve(bad.m, bad.load(np.ones(6)), method="cholesky", cache=False)
    fresh_error = str(e.value)
    solve(bad.m, bad.load(np.ones(6)), method="lu")  # an LU in the cache
    with pytest.raises(RuntimeError) as e:
        solve(bad.m, bad.load(np.ones(6)), method="cholesky")
    assert str(e.value) == fresh_error
    # The LU still solves it (the refused Cholesky stored nothing).
    x = bad.x(solve(bad.m, bad.load(np.ones(6)), method="lu"))
    np.testing.assert_allclose(x, np.linalg.solve(bad.a, np.ones(6)), rtol=1e-12)


def test_threads_sharing_one_matrix_get_what_the_method_they_ask_for_gives():
    """An indefinite matrix: a Cholesky must refuse it every time, whatever
    an LU solve on another thread left in the cache."""
    s = Block(indefinite())
    load = s.load(np.arange(1.0, 7.0))
    lu_bits = s.x(solve(s.m, load, method="lu", cache=False)).tobytes()
    wrong = []

    def work(k):
        for i in range(20):
            if (i + k) % 2 == 0:
                if s.x(solve(s.m, load, method="lu")).tobytes() != lu_bits:
                    wrong.append((k, i, "lu bits"))
            else:
                try:
                    solve(s.m, load, method="cholesky")
                    wrong.append((k, i, "cholesky accepted an indefinite matrix"))
                except RuntimeError:
                    pass

    threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert wrong == []
