"""The Coords class: a registry of nodes with counts, collection,
configurations, an optional permutation, and its display, debug and dump
texts."""
import contextlib
import gc as pygc
import inspect
import io
import math
import re

import pytest

from _rororide import Coords, Node

RADIUS_MSG = ("{}: negative radius x = {} in an axisymmetric Coords "
              "(x = r ≥ 0, y = z along the axis of revolution)")


def fresh_with(n, dim=2):
    """A registry with n nodes at (i, i, ...) whose Node objects are dropped."""
    c = Coords(dim)
    for i in range(n):
        c.add_node([float(i)] * dim)
    return c


# ---- construction -----------------------------------------------------------

@pytest.mark.parametrize("dim", [1, 2, 3, 4, 255])
def test_fresh_registry(dim):
    c = Coords(dim)
    assert c.dim == dim
    assert c.node_count() == 0 and c.capacity() == 0
    assert c.names() == ["default"]
    assert c.active == 0
    assert c.permutation() is None
    assert c.is_axisymmetric is False


@pytest.mark.parametrize("arg, exc, msg", [
    (0, OverflowError, "Coords: dim must be ≥ 1, got 0"),
    (256, OverflowError, "Coords: dim must be at most 255, got 256"),
    (-1, OverflowError, "Coords: dim must be ≥ 1, got -1"),
    ("3", TypeError, "dim"),
    (2.0, TypeError, "dim"),
    (None, TypeError, "dim"),
])
def test_constructor_errors(arg, exc, msg):
    with pytest.raises(exc) as e:
        Coords(arg)
    if exc is OverflowError:
        assert str(e.value) == msg
    elif msg:
        assert msg in str(e.value)


def test_constructor_keyword_and_argument_count():
    assert Coords(dim=3).dim == 3
    with pytest.raises(TypeError):
        Coords()
    with pytest.raises(TypeError):
        Coords(2, 3)
    with pytest.raises(TypeError):
        Coords(dims=2)


def test_axisymmetric_registry():
    a = Coords.axisymmetric()
    assert a.dim == 2 and a.is_axisymmetric is True
    assert str(a) == ('Coords: dim=2 (axisymmetric), configs=1 (active="default"), '
                      "nodes=0 (0 collected), permutation: identity")
    with pytest.raises(TypeError):
        Coords.axisymmetric(2)


@pytest.mark.parametrize("x", [0.0, -0.0, 3.5])
def test_axisymmetric_accepts(x):
    a = Coords.axisymmetric()
    n = a.add_node([x, 1.0])
    got = n.position()[0]
    assert got == x or (math.isnan(x) and math.isnan(got))
    if x == 0.0:
        assert math.copysign(1.0, got) == math.copysign(1.0, x)


@pytest.mark.parametrize("x, shown", [
    (-1.0, "-1"),
    (-0.25, "-0.25"),
    (-1e-300, "-1e-300"),
])
def test_axisymmetric_refuses_negative_radius(x, shown):
    a = Coords.axisymmetric()
    with pytest.raises(RuntimeError) as e:
        a.add_node([x, 0.0])
    assert str(e.value) == RADIUS_MSG.format("add_node", shown)
    assert a.capacity() == 0
    # set_position checks the radius too and keeps the old position.
    n = a.add_node([1.0, 2.0])
    with pytest.raises(RuntimeError) as e:
        n.set_position([x, 0.0])
    assert str(e.value) == RADIUS_MSG.format("set_position", shown)
    assert n.position() == [1.0, 2.0]


# ---- counts, collection, ids ------------------------------------------------

def test_count_lifecycle():
    c = Coords(2)
    a = c.add_node([0.0, 0.0])
    assert a.id == 0 and c.refcount(0) == 1
    b = c.acquire(0)
    assert c.refcount(0) == 2
    del a
    assert c.refcount(0) == 1
    del b
    pygc.collect()
    # Count 0: collectable, not collected.
    assert c.refcount(0) == 0 and c.is_alive(0) and c.node_count() == 1
    assert c.gc() == 1
    assert not c.is_alive(0)
    assert c.capacity() == 1 and c.node_count() == 0
    assert c.refcount(0) == 0
    with pytest.raises(RuntimeError) as e:
        c.acquire(0)
    assert str(e.value) == "node 0 not found or collected"
    assert c.gc() == 0
    # Ids are never reused: the next node takes a new slot.
    d = c.add_node([1.0, 1.0])
    assert d.id == 1 and c.capacity() == 2
    assert not c.is_alive(0)


def test_gc_collects_only_unheld_nodes_in_any_order():
    c = Coords(1)
    held = [c.add_node([float(i)]) for i in range(10)]
    keep = {1, 4, 9}
    held = [n for n in held if n.id in keep]
    assert c.gc() == 7
    assert [i for i in range(10) if c.is_alive(i)] == sorted(keep)
    assert c.capacity() == 10 and c.node_count() == 3
    # Positions of the survivors are untouched.
    assert [n.position() for n in held] == [[1.0], [4.0], [9.0]]
    assert str(c).endswith("nodes=3 (7 collected), permutation: identity")


def test_acquire_counts_each_object():
    c = fresh_with(1)
    objs = [c.acquire(0) for _ in range(5)]
    assert c.refcount(0) == 5
    assert all(o.id == 0 for o in objs)
    assert len({id(o) for o in objs}) == 5
    objs.clear()
    assert c.refcount(0) == 0


@pytest.mark.parametrize("query", [2, 10**6, 2**32 - 1])
def test_unknown_ids_answer_false_and_zero(query):
    c = fresh_with(2)
    assert c.is_alive(query) is False
    assert c.refcount(query) == 0
    with pytest.raises(RuntimeError) as e:
        c.acquire(query)
    assert str(e.value) == f"node {query} not found or collected"


@pytest.mark.parametrize("method", ["is_alive", "refcount", "acquire"])
@pytest.mark.parametrize("arg, exc", [
    (-1, OverflowError),
    (2**32, OverflowError),
    ("0", TypeError),
    (0.0, TypeError),
    (None, TypeError),
])
def test_id_argument_errors(method, arg, exc):
    c = fresh_with(1)
    with pytest.raises(exc) as e:
        getattr(c, method)(arg)
    if exc is TypeError:
        assert "argument 'id'" in str(e.value)
    assert c.refcount(0) == 0


# ---- add_node -----------------------------------------------------------------

@pytest.mark.parametrize("dim, given", [(2, 1), (2, 3), (3, 0), (1, 2)])
def test_add_node_wrong_length(dim, given):
    c = Coords(dim)
    with pytest.raises(RuntimeError) as e:
        c.add_node([1.0] * given)
    assert str(e.value) == f"add_node: expected {dim} coordinates, got {given}"
    assert c.capacity() == 0


@pytest.mark.parametrize("coords", ["ab", 3, None, [1.0, "x"], {1.0, 2.0}])
def test_add_node_type_errors_name_the_argument(coords):
    c = Coords(2)
    with pytest.raises(TypeError, match="argument 'coords'"):
        c.add_node(coords)
    assert c.capacity() == 0


def test_add_node_accepts_any_sequence_and_keyword():
    c = Coords(3)
    assert c.add_node((1, 2, 3)).position() == [1.0, 2.0, 3.0]
    assert c.add_node(coords=range(3)).position() == [0.0, 1.0, 2.0]


def test_add_node_goes_to_every_configuration():
    c = Coords(2)
    c.add_config("b")
    c.add_config("c")
    n = c.add_node([1.5, -2.0])
    for k in range(3):
        c.select(k)
        assert n.position() == [1.5, -2.0]
    # set_position writes the active configuration only.
    c.select(1)
    n.set_position([7.0, 8.0])
    expected = {0: [1.5, -2.0], 1: [7.0, 8.0], 2: [1.5, -2.0]}
    for k, pos in expected.items():
        c.select(k)
        assert n.position() == pos


# ---- configurations -----------------------------------------------------------

def test_configurations():
    c = fresh_with(2)
    assert c.add_config("deformed") == 1
    assert c.names() == ["default", "deformed"]
    assert c.active == 0
    with pytest.raises(RuntimeError) as e:
        c.select(2)
    assert str(e.value) == "select: index 2 ≥ configuration count (2)"
    assert c.active == 0
    c.select(config=1)
    assert c.active == 1
    # A new configuration copies the active one, whatever it is.
    n = c.acquire(1)
    n.set_position([5.0, 6.0])
    assert c.add_config("deformed") == 2  # names need not be unique
    assert c.names() == ["default", "deformed", "deformed"]
    assert c.active == 1
    c.select(2)
    assert n.position() == [5.0, 6.0]
    c.select(0)
    assert n.position() == [1.0, 1.0]


def test_names_returns_a_copy():
    c = Coords(1)
    names = c.names()
    names.append("x")
    assert c.names() == ["default"]


@pytest.mark.parametrize("call, exc", [
    (lambda c: c.select(-1), OverflowError),
    (lambda c: c.select("1"), TypeError),
    (lambda c: c.add_config(1), TypeError),
    (lambda c: c.add_config(None), TypeError),
])
def test_configuration_argument_errors(call, exc):
    c = Coords(2)
    with pytest.raises(exc):
        call(c)
    assert c.names() == ["default"] and c.active == 0


# ---- permutation ------------------------------------------------------------------

@pytest.mark.parametrize("perm, msg", [
    ([0, 1], "set_permutation: length 2 ≠ capacity 3"),
    ([0, 1, 2, 3], "set_permutation: length 4 ≠ capacity 3"),
    ([0, 1, 3], "set_permutation: value 3 ≥ capacity 3"),
    ([0, 1, 1], "set_permutation: duplicate value 1"),
    # The first failing entry in list order is the one reported.
    ([2, 2, 7], "set_permutation: duplicate value 2"),
    ([5, 0, 0], "set_permutation: value 5 ≥ capacity 3"),
])
def test_set_permutation_refusals(perm, msg):
    c = fresh_with(3)
    c.set_permutation([2, 0, 1])
    with pytest.raises(RuntimeError) as e:
        c.set_permutation(perm)
    assert str(e.value) == msg
    assert c.permutation() == [2, 0, 1]


def test_permutation_two_slots_edge_cases():
    c = fresh_with(2)
    with pytest.raises(RuntimeError, match="^set_permutation: duplicate value 0$"):
        c.set_permutation([0, 0])
    with pytest.raises(RuntimeError, match="^set_permutation: value 2 ≥ capacity 2$"):
        c.set_permutation([2, 0])
    assert c.permutation() is None


def test_permutation_lifecycle():
    empty = Coords(2)
    empty.set_permutation([])
    assert empty.permutation() == []
    assert str(empty).endswith("permutation: custom")

    c = fresh_with(3)
    c.set_permutation(perm=[1, 2, 0])
    got = c.permutation()
    assert got == [1, 2, 0]
    got[0] = 99
    assert c.permutation() == [1, 2, 0]
    # New nodes extend the permutation with their own ids, collection
    # leaves it alone.
    c.add_node([0.0, 0.0])
    assert c.permutation() == [1, 2, 0, 3]
    assert c.gc() == 4
    assert c.permutation() == [1, 2, 0, 3]
    with pytest.raises(RuntimeError, match="length 3 ≠ capacity 4"):
        c.set_permutation([0, 1, 2])
    c.clear_permutation()
    c.clear_permutation()
    assert c.permutation() is None
    assert str(c).endswith("permutation: identity")


@pytest.mark.parametrize("perm, exc", [
    ("012", TypeError),
    ([0, -1, 2], OverflowError),
    ([0, 2**32, 1], OverflowError),
    ([0, 1.0, 2], TypeError),
    (None, TypeError),
])
def test_set_permutation_argument_errors(perm, exc):
    c = fresh_with(3)
    with pytest.raises(exc) as e:
        c.set_permutation(perm)
    if exc is TypeError:
        assert "argument 'perm'" in str(e.value)
    assert c.permutation() is None


# ---- display, debug, dump ---------------------------------------------------------

def test_display_texts():
    assert str(Coords(3)) == ('Coords: dim=3, configs=1 (active="default"), '
                              "nodes=0 (0 collected), permutation: identity")
    c = Coords(2)
    keep = [c.add_node([0.0, 0.0]), c.add_node([1.0, 0.0])]
    c.add_node([2.0, 0.0])
    c.gc()
    c.add_config("moved")
    c.select(1)
    c.set_permutation([0, 1, 2])
    assert str(c) == ('Coords: dim=2, configs=2 (active="moved"), '
                      "nodes=2 (1 collected), permutation: custom")
    assert repr(c) == ('Coords { dim: 2, frame: Cartesian, configs: ["default", "moved"], '
                       "active: 1, node_count: 2, capacity: 3, permutation: true }")
    assert repr(Coords.axisymmetric()) == (
        'Coords { dim: 2, frame: Axisymmetric, configs: ["default"], active: 0, '
        "node_count: 0, capacity: 0, permutation: false }")
    assert str(c) != repr(c)
    del keep


def test_debug_text_escapes_configuration_names():
    c = Coords(1)
    c.add_config('say "hi"\n')
    assert 'configs: ["default", "say \\"hi\\"\\n"]' in repr(c)


def dumped(obj, **options):
    buf = io.StringIO()
    with contextlib.redirect_stdout(buf):
        assert obj.dump(**options) is None
    return buf.getvalue()


def test_dump_layout():
    c = Coords(2)
    a = c.add_node([1.0, 2.5])
    c.add_node([-0.0, 10.0])
    c.add_node([3.0, 4.0])
    b = c.acquire(1)
    c.gc()  # collects node 2
    expected = (
        'Coords: dim=2, configs=1 (active="default"), nodes=2 (1 collected), permutation: identity\n'
        "node       x       y  refs\n"
        "   0   1.000   2.500     1\n"
        "   1  -0.000  10.000     1\n"
        "\n"
    )
    assert dumped(c) == expected
    assert dumped(c, precision=1).splitlines()[2:4] == ["   0   1.0   2.5     1", "   1  -0.0  10.0     1"]
    del a, b


def test_dump_axis_names():
    def header(coords):
        return dumped(coords).splitlines()[1].split()
    assert header(Coords(1)) == ["node", "x", "refs"]
    assert header(Coords(3)) == ["node", "x", "y", "z", "refs"]
    assert header(Coords(4)) == ["node", "x", "y", "z", "?", "refs"]
    assert header(Coords.axisymmetric()) == ["node", "r", "z", "refs"]


def test_dump_elision():
    c = fresh_with(5, dim=3)
    assert dumped(c, max_rows=2, max_cols=1).splitlines()[1:] == [
        "node      x  …",
        "   0  0.000  …",
        "   1  1.000  …",
        "   ⋮      ⋮  ⋮",
        "… (3 ligne(s) de plus)",
        "… (3 colonne(s) de plus)",
        "",
    ]
    assert dumped(c, max_rows=0, max_cols=0).splitlines()[1:] == [
        "node  …", "   ⋮  ⋮", "… (5 ligne(s) de plus)", "… (4 colonne(s) de plus)", ""]


def test_dump_of_large_registry_shows_only_the_first_rows():
    c = Coords(2)
    c.add_node([0.0, 0.0])
    for i in range(1, 20000):
        c.add_node([float(i), 0.0])
    lines = dumped(c, max_rows=3).splitlines()
    assert lines[1:] == [
        "node      x      y  refs",
        "   0  0.000  0.000     0",
        "   1  1.000  0.000     0",
        "   2  2.000  0.000     0",
        "   ⋮      ⋮      ⋮     ⋮",
        "… (19997 ligne(s) de plus)",
        "",
    ]


@pytest.mark.parametrize("options, exc", [
    ({"precision": -1}, OverflowError),
    ({"max_rows": -1}, OverflowError),
    ({"max_cols": -2}, OverflowError),
    ({"precision": "3"}, TypeError),
    ({"precision": 65536}, OverflowError),
])
def test_dump_option_errors_print_nothing(options, exc):
    c = fresh_with(2)
    buf = io.StringIO()
    with contextlib.redirect_stdout(buf), pytest.raises(exc):
        c.dump(**options)
    assert buf.getvalue() == ""


# ---- the Python surface -------------------------------------------------------------

SIGNATURES = {
    "axisymmetric": "()",
    "node_count": "()",
    "capacity": "()",
    "is_alive": "(id)",
    "add_node": "(coords)",
    "acquire": "(id)",
    "refcount": "(id)",
    "gc": "()",
    "add_config": "(name)",
    "select": "(config)",
    "names": "()",
    "permutation": "()",
    "set_permutation": "(perm)",
    "clear_permutation": "()",
    "dump": "(precision=3, max_rows=20, max_cols=12)",
}


@pytest.mark.parametrize("name, params", SIGNATURES.items())
def test_text_signatures(name, params):
    member = getattr(Coords, name)
    sig = member.__text_signature__
    receiver = "$cls" if name == "axisymmetric" else "$self"
    inner = params[1:-1]
    assert sig == f"({receiver}{', ' + inner if inner else ''})"


def test_class_docstrings():
    assert Coords.__text_signature__ == "(dim)"
    assert str(inspect.signature(Coords)) == "(dim)"
    assert Coords.__doc__.startswith("The registry of live nodes and their coordinates")
    assert Coords.dim.__doc__ == "Spatial dimension of the coordinates (1, 2 or 3)."
    assert Coords.is_axisymmetric.__doc__ == "Whether these coordinates describe a body of revolution."
    assert Coords.active.__doc__ == "Index of the active configuration."
    assert Coords.gc.__doc__ == "Run the garbage collector; return the number of collected nodes."
    assert 'model.elasticity(fes, "axisymmetric")' in Coords.axisymmetric.__doc__


@pytest.mark.parametrize("prop", ["dim", "is_axisymmetric", "active"])
def test_properties_are_read_only(prop):
    c = Coords(2)
    with pytest.raises(AttributeError):
        setattr(c, prop, 1)


def test_identity_not_equality():
    c = Coords(2)
    n = c.add_node([0.0, 0.0])
    a, b = n.coords(), n.coords()
    assert a is not b and a != b and a != c
    assert len({a, b, c}) == 3
    a.add_node([1.0, 1.0])
    assert b.node_count() == c.node_count() == 2


def test_no_union_and_no_indexing():
    c = Coords(2)
    with pytest.raises(TypeError):
        c | c
    with pytest.raises(TypeError):
        c[0]


def test_registry_outlives_its_coords_object():
    c = Coords(2)
    n = c.add_node([3.0, 4.0])
    del c
    pygc.collect()
    assert n.position() == [3.0, 4.0]
    assert n.coords().node_count() == 1


def test_argument_count_errors():
    c = Coords(2)
    with pytest.raises(TypeError):
        c.node_count(1)
    with pytest.raises(TypeError):
        c.add_node()
    with pytest.raises(TypeError):
        c.add_node([0.0, 0.0], coords=[0.0, 0.0])
    with pytest.raises(TypeError):
        c.is_alive(ident=0)
    assert c.capacity() == 0
