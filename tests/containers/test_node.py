"""The Node class: a counted reference to one node of a Coords, with its
position, its registry and its display, debug and dump texts."""
import contextlib
import gc as pygc
import io
import re

import pytest

from _rororide import Coords, Node


def node_at(position, coords=None):
    c = coords or Coords(len(position))
    return c, c.add_node(position)


def dumped(obj, **options):
    buf = io.StringIO()
    with contextlib.redirect_stdout(buf):
        assert obj.dump(**options) is None
    return buf.getvalue()


def test_class_cannot_be_instantiated():
    with pytest.raises(TypeError):
        Node()
    with pytest.raises(TypeError):
        Node(Coords(2), 0)


def test_id_is_a_read_only_property():
    c = Coords(1)
    nodes = [c.add_node([float(i)]) for i in range(3)]
    assert [n.id for n in nodes] == [0, 1, 2]
    with pytest.raises(AttributeError):
        nodes[0].id = 5
    assert Node.id.__doc__ == "Stable integer id of this node within its `Coords`."


def test_each_object_holds_one_count():
    c, a = node_at([0.0, 0.0])
    assert c.refcount(0) == 1
    extra = [c.acquire(0) for _ in range(3)]
    assert c.refcount(0) == 4
    extra.pop()
    assert c.refcount(0) == 3
    assert c.gc() == 0 and c.is_alive(0)
    extra.clear()
    assert c.refcount(0) == 1
    del a
    pygc.collect()
    assert c.refcount(0) == 0 and c.is_alive(0)
    assert c.gc() == 1 and not c.is_alive(0)


def test_position_and_set_position_follow_the_active_configuration():
    c, n = node_at([1.0, 2.0])
    c.add_config("moved")
    c.select(1)
    n.set_position([3.0, -4.5])
    assert n.position() == [3.0, -4.5]
    c.select(0)
    assert n.position() == [1.0, 2.0]
    c.select(1)
    assert n.position() == [3.0, -4.5]
    n.set_position(coords=(0, 1))
    assert n.position() == [0.0, 1.0]


def test_position_returns_a_new_list():
    c, n = node_at([1.0, 2.0])
    p = n.position()
    p[0] = 42.0
    assert n.position() == [1.0, 2.0]
    assert n.position() is not n.position()


@pytest.mark.parametrize("coords, exc, msg", [
    ([1.0], RuntimeError, "set_position: expected 2 coordinates, got 1"),
    ([1.0, 2.0, 3.0], RuntimeError, "set_position: expected 2 coordinates, got 3"),
    ([], RuntimeError, "set_position: expected 2 coordinates, got 0"),
    (None, TypeError, "argument 'coords'"),
    ("ab", TypeError, "argument 'coords'"),
    (5.0, TypeError, "argument 'coords'"),
    ([1.0, "x"], TypeError, "argument 'coords'"),
])
def test_set_position_errors_leave_the_position(coords, exc, msg):
    c, n = node_at([1.0, 2.0])
    with pytest.raises(exc) as e:
        n.set_position(coords)
    if exc is RuntimeError:
        assert str(e.value) == msg
    else:
        assert msg in str(e.value)
    assert n.position() == [1.0, 2.0]


def test_set_position_negative_radius_in_axisymmetric_registry():
    c, n = node_at([1.0, 0.0], Coords.axisymmetric())
    with pytest.raises(RuntimeError) as e:
        n.set_position([-2.5, 1.0])
    assert str(e.value) == ("set_position: negative radius x = -2.5 in an axisymmetric Coords "
                            "(x = r ≥ 0, y = z along the axis of revolution)")
    assert n.position() == [1.0, 0.0]
    n.set_position([0.0, -3.0])  # only x is a radius
    assert n.position() == [0.0, -3.0]


def test_coords_returns_a_new_object_on_the_same_registry():
    c, n = node_at([0.0, 0.0])
    k = n.coords()
    assert k is not c and k != c
    assert k.node_count() == c.node_count() == 1
    m = k.add_node([1.0, 1.0])
    assert c.node_count() == 2 and c.refcount(m.id) == 1
    # The Node keeps its registry alive after every Coords object is gone.
    del c, k
    pygc.collect()
    assert n.coords().node_count() == 2


def test_display_and_debug_texts():
    c = Coords(2)
    for i in range(7):
        c.add_node([0.0, 0.0])
    n = c.add_node([1.0, 2.5])
    assert str(n) == "<Node #7>"
    m = re.fullmatch(r"Node \{ id: NodeId\(7\), handle: <Coords #([0-9a-f]+)>, position: \[1\.0, 2\.5\] \}",
                     repr(n))
    assert m, repr(n)
    # Nodes of one registry show the same handle, another registry another.
    same = re.search(r"#([0-9a-f]+)>", repr(c.acquire(0))).group(1)
    other = re.search(r"#([0-9a-f]+)>", repr(Coords(2).add_node([0.0, 0.0]))).group(1)
    assert same == m.group(1)
    assert other != m.group(1)


@pytest.mark.parametrize("position, options, text", [
    ([1.0, 2.5], {}, "Node #0 @ (1.000, 2.500)"),
    ([1.0, 2.5], {"precision": 1}, "Node #0 @ (1.0, 2.5)"),
    ([-0.0, -1.25, 1e6], {"precision": 2}, "Node #0 @ (-0.00, -1.25, 1000000.00)"),
    ([7.0], {"max_rows": 0, "max_cols": 0}, "Node #0 @ (7.000)"),
])
def test_dump(position, options, text):
    c, n = node_at(position)
    assert dumped(n, **options) == text + "\n"


def test_dump_of_the_documented_node():
    c = Coords(2)
    for _ in range(7):
        c.add_node([0.0, 0.0])
    assert dumped(c.add_node([1.0, 2.5])) == "Node #7 @ (1.000, 2.500)\n"


@pytest.mark.parametrize("options, exc", [
    ({"precision": -1}, OverflowError),
    ({"max_rows": -1}, OverflowError),
    ({"precision": None}, TypeError),
])
def test_dump_option_errors(options, exc):
    c, n = node_at([1.0])
    buf = io.StringIO()
    with contextlib.redirect_stdout(buf), pytest.raises(exc):
        n.dump(**options)
    assert buf.getvalue() == ""


@pytest.mark.parametrize("name, sig", [
    ("position", "($self)"),
    ("set_position", "($self, coords)"),
    ("coords", "($self)"),
    ("dump", "($self, precision=3, max_rows=20, max_cols=12)"),
])
def test_text_signatures(name, sig):
    assert getattr(Node, name).__text_signature__ == sig


def test_docstrings():
    assert Node.__doc__.startswith("A node of a `Coords`: a stable identifier")
    assert Node.position.__doc__.endswith("This node's coordinates in the active coordinate set.")
    assert Node.set_position.__doc__.startswith("Overwrite this node's coordinates in the active configuration.")


def test_identity_not_equality():
    c, a = node_at([0.0])
    b = c.acquire(0)
    assert a is not b and a != b
    assert len({a, b}) == 2
