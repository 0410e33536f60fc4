"""The shared rules of every binding: argument matching against the text
signature, conversion errors naming their parameter, the mapping of core
errors to exceptions (an interruption is KeyboardInterrupt, never
RuntimeError), and the exclusive borrow of a receiver."""
import signal
import time

import numpy as np
import pytest

from _rororide import Coords, Matrix, Mesh, NodeField, poi1_from_nodes, solve, to_poi1


def points(n=3):
    coords = Coords(2)
    nodes = [coords.add_node([float(i), 0.0]) for i in range(n)]
    return coords, nodes, poi1_from_nodes(nodes)


@pytest.mark.parametrize("call, message", [
    (lambda m: poi1_from_nodes(), "poi1_from_nodes() missing 1 required positional argument: 'nodes'"),
    (lambda m: to_poi1(m, 1), "to_poi1() takes 1 positional arguments but 2 were given"),
    (lambda m: to_poi1(mesh=m, extra=1), "to_poi1() got an unexpected keyword argument 'extra'"),
    (lambda m: to_poi1(m, mesh=m), "to_poi1() got multiple values for argument 'mesh'"),
    (lambda m: m.to_poi1(1), "to_poi1() takes no arguments (1 given)"),
    (lambda m: Matrix.block(m, m, ["q"]),
     "Matrix.block() missing 1 required positional argument: 'primal_vars'"),
])
def test_argument_matching_errors(call, message):
    _, _, mesh = points()
    with pytest.raises(TypeError) as e:
        call(mesh)
    assert str(e.value).endswith(message)


def test_keywords_and_positions_are_interchangeable():
    _, nodes, mesh = points()
    assert to_poi1(mesh=mesh).cell_count() == to_poi1(mesh).cell_count() == 3


def test_conversion_errors_carry_the_parameter_name():
    _, _, mesh = points()
    # Module functions: the converter's exception, with a note naming the parameter.
    with pytest.raises(TypeError) as e:
        to_poi1(mesh[0])
    assert "while processing 'mesh'" in getattr(e.value, "__notes__", [])
    # The message itself names the argument and the function.
    with pytest.raises(TypeError) as e:
        to_poi1(mesh[0])
    assert str(e.value) == "argument 'mesh' of to_poi1(): 'SubMesh' object is not an instance of 'Mesh'"
    with pytest.raises(TypeError, match=r"^argument 'precision' of Mesh\.dump\(\): "):
        mesh.dump(precision="3")
    with pytest.raises(OverflowError, match="^dump: precision must be an integer ≥ 0, got -1$"):
        mesh.dump(precision=-1)
    with pytest.raises(OverflowError, match="^dump: precision must be at most 65535, got 65536$"):
        mesh.dump(precision=65536)


def test_a_str_with_a_lone_surrogate_is_a_type_error_naming_the_argument():
    _, _, mesh = points()
    field = NodeField(mesh, ["T"])
    calls = [
        ("component", "NodeField.sum()", lambda: field.sum("\ud800")),
        ("new", "NodeField.rename_component()", lambda: field.rename_component("T", "a\udfffb")),
        ("symmetry", "Matrix.block()", lambda: Matrix.block(mesh, mesh, ["q"], ["T"], symmetry="\ud800")),
    ]
    for name, function, call in calls:
        with pytest.raises(TypeError) as e:
            call()
        assert str(e.value).startswith(f"argument '{name}' of {function}: 'str' object holds a lone surrogate")


def test_in_place_method_cannot_take_its_own_receiver():
    _, _, mesh = points()
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        mesh.add_subs(mesh)
    assert len(mesh) == 1


def laplacian_system(n):
    coords = Coords(2)
    nodes = [coords.add_node([float(i % n), float(i // n)]) for i in range(n * n)]
    mesh = poi1_from_nodes(nodes)
    k = Matrix.block(mesh, mesh, ["q"], ["T"], symmetry="full")
    sub = k[0]
    for i in range(n * n):
        sub.add_entry(nodes[i], "q", nodes[i], "T", 4.0)
        for j in (i + 1, i + n):
            if (j == i + 1 and (i + 1) % n == 0) or j >= n * n:
                continue
            sub.add_entry(nodes[i], "q", nodes[j], "T", -1.0)
            sub.add_entry(nodes[j], "q", nodes[i], "T", -1.0)
    k.finalize()
    f = NodeField(mesh, ["q"])
    f[0].set_value(nodes[0], "q", 1.0)
    return k, f


@pytest.mark.parametrize("raised", [KeyboardInterrupt, TimeoutError])
def test_a_signal_during_a_solve_is_an_interruption(raised):
    # A handler that raises while the solver polls its probe ends the solve
    # with KeyboardInterrupt("computation interrupted"); the handler's own
    # exception is discarded. The factorisation takes far longer than the
    # timer, so the signal arrives inside the call.
    k, f = laplacian_system(60)
    delay = None
    for _ in range(5):
        start = time.perf_counter()
        solve(k, f, cache=False)
        delay = (time.perf_counter() - start) / 20
        fired = []

        def handler(signum, frame):
            fired.append(signum)
            raise raised("from the handler")

        old = signal.signal(signal.SIGALRM, handler)
        try:
            signal.setitimer(signal.ITIMER_REAL, delay)
            try:
                solve(k, f, cache=False)
            except KeyboardInterrupt as e:
                assert str(e) == "computation interrupted"
                assert fired
                return
            except raised:
                continue  # the signal came before the call began: try again
            finally:
                signal.setitimer(signal.ITIMER_REAL, 0)
        finally:
            signal.signal(signal.SIGALRM, old)
    pytest.fail("the signal never arrived during a solve")
