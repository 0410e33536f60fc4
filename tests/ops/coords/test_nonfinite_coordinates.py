"""set_positions and displace accepted NaN and infinite coordinates (everything downstream then turned
NaN); such an update must be refused naming the node, and leave every node where it was."""
import math

import pytest

import _rororide as r


def square():
    co = r.Coords(2)
    n = [co.add_node(p) for p in ([0.0, 0.0], [1.0, 0.0], [1.0, 1.0], [0.0, 1.0])]
    return n, r.poi1_from_nodes(n)


# (function, component names, node index, axis, value given, text of the refusal)
CASES = [
    ("set_positions", ("X", "Y"), 2, "Y", math.nan, "set_positions: node {id} would get the non-finite coordinate Y = NaN"),
    ("set_positions", ("X", "Y"), 0, "X", math.inf, "set_positions: node {id} would get the non-finite coordinate X = inf"),
    ("displace", ("ux", "uy"), 3, "ux", -math.inf, "displace: node {id} would move to the non-finite coordinate -inf"),
    ("displace", ("ux", "uy"), 1, "uy", math.nan, "displace: node {id} would move to the non-finite coordinate NaN"),
    # finite on its own, but the sum overflows
    ("displace", ("ux", "uy"), 1, "ux", 1.7e308, None),
]


@pytest.mark.parametrize("fn,comps,k,axis,bad,text", CASES)
def test_nonfinite_coordinates_are_refused_and_nothing_moves(fn, comps, k, axis, bad, text):
    n, support = square()
    if bad == 1.7e308:
        n[k].set_position([1.7e308, 0.0])
    before = [list(m.position()) for m in n]
    f = r.NodeField(support, list(comps))
    if fn == "set_positions":
        f = f + 0.5  # every node moves somewhere finite, but one
    f[0].set(k, comps.index(axis), bad)
    expected = (text or "displace: node {id} would move to the non-finite coordinate inf").format(id=n[k].id)
    with pytest.raises(RuntimeError) as e:
        getattr(r, fn)(f)
    assert str(e.value).startswith(expected)
    assert [list(m.position()) for m in n] == before


# ---- every other door through which a position is written -------------------------------------
#
# Node.set_position, Coords.add_node, the copies (translate, rotate, the mirrors), the generators
# and the array importer accepted a NaN or infinite coordinate without a word. Every write of a
# position goes through the registry, which refuses it naming the operation, the node (the id it has,
# or would have been given) and the axis, and changes nothing.

nan, inf = math.nan, math.inf
HUGE = 1.7e308  # finite, but twice it overflows


def unit_square(c):
    n = [c.add_node(p) for p in ([0.0, 0.0], [1.0, 0.0], [1.0, 1.0], [0.0, 1.0])]
    m = r.Mesh(c, "QUA4")
    m[0].add_cell(n)
    return m, n


def unit_cube(c):
    n = [c.add_node([float(x), float(y), float(z)]) for z in (0, 1) for y in (0, 1) for x in (0, 1)]
    m = r.Mesh(c, "HEX8")
    m[0].add_cell([n[i] for i in (0, 1, 3, 2, 4, 5, 7, 6)])
    return m, n


GMSH_WITH_INF = """$MeshFormat
2.2 0 8
$EndMeshFormat
$Nodes
3
1 0 0 0
2 1 0 0
3 0 -inf 0
$EndNodes
$Elements
1
1 2 2 0 1 1 2 3
$EndElements
"""


def setup_2d():
    c = r.Coords(2)
    m, n = unit_square(c)
    return c, m, n


def setup_3d():
    c = r.Coords(3)
    m, n = unit_cube(c)
    return c, m, n


def far_line(c):
    a, b = c.add_node([HUGE, 0.0]), c.add_node([-HUGE, 0.0])
    return a, b


# (label, setup, call(c, m, n) -> does the write, op in the message, whether the id named is a new one, axis,
#  value shown)
DOORS = [
    ("Node.set_position", setup_2d, lambda c, m, n: n[2].set_position([nan, 1.0]), "set_position", 2, "x", "NaN"),
    ("Node.set_position, 2nd configuration", setup_2d,
     lambda c, m, n: (c.add_config("moved"), c.select(1), n[1].set_position([0.0, -inf])), "set_position", 1, "y",
     "-inf"),
    ("Coords.add_node", setup_2d, lambda c, m, n: c.add_node([inf, 0.0]), "add_node", None, "x", "inf"),
    ("Coords.add_node, axisymmetric", lambda: (r.Coords.axisymmetric(), None, None),
     lambda c, m, n: c.add_node([-inf, 0.0]), "add_node", None, "r", "-inf"),
    ("translate", setup_2d, lambda c, m, n: r.translate(m, [nan, 0.0]), "translate", None, "x", "NaN"),
    ("Mesh.translate", setup_3d, lambda c, m, n: m.translate([0.0, 0.0, inf]), "translate", None, "z", "inf"),
    ("rotate 2-D", setup_2d, lambda c, m, n: r.rotate(m, nan, [0.0, 0.0]), "rotate", None, "x", "NaN"),
    ("rotate 3-D", setup_3d, lambda c, m, n: r.rotate(m, 1.0, [0.0, 0.0, 0.0], [nan, 0.0, 1.0]), "rotate", None, "x",
     "NaN"),
    ("symmetry_point", setup_2d, lambda c, m, n: r.symmetry_point(m, [nan, 0.0]), "symmetry_point", None, "x", "NaN"),
    ("symmetry_line", setup_2d, lambda c, m, n: r.symmetry_line(m, [0.0, 0.0], [nan, 1.0]), "symmetry_line", None,
     "x", "NaN"),
    ("symmetry_plane", setup_3d, lambda c, m, n: r.symmetry_plane(m, [0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.0, 1.0, inf]),
     "symmetry_plane", None, "x", "NaN"),
    ("line (overflowing midpoint)", setup_2d, lambda c, m, n: r.line(*far_line(c), 2), "line", None, "x", "-inf"),
    ("extrude (overflowing layer)", setup_2d,
     lambda c, m, n: r.extrude(r.line(c.add_node([HUGE, 0.0]), c.add_node([HUGE, 1.0]), 1), [HUGE, 0.0], 1),
     "extrude", None, "x", "inf"),
    # the readers name the node by the input's own tag (a NaN at tag 20 or at the file's node 3), not by the id it
    # would have had, under the function called
    ("from_arrays", setup_2d,
     lambda c, m, n: r.from_arrays(c, [10, 20, 30], [0.0, 0.0, nan, 0.0, 0.0, 1.0],
                                   [("TRI3", [10, 20, 30], [], ["g"])]),
     "from_arrays", "20", "x", "NaN"),
    ("read_gmsh_str", setup_2d, lambda c, m, n: r.read_gmsh_str(c, GMSH_WITH_INF), "gmsh", "3", "y", "-inf"),
]


@pytest.mark.parametrize("label,setup,call,op,named,axis,shown", DOORS, ids=[d[0] for d in DOORS])
def test_every_door_refuses_a_nonfinite_coordinate_and_moves_nothing(label, setup, call, op, named, axis, shown):
    c, m, n = setup()
    configs = []
    for k in range(len(c.names())):
        c.select(k)
        configs.append([c.acquire(i).position() if c.is_alive(i) else None for i in range(c.capacity())])
    c.select(0)
    capacity = c.capacity()
    with pytest.raises(RuntimeError) as e:
        call(c, m, n)
    # an existing node is named by its id; a new one by the id it would have had (the first free one on,
    # counting the nodes the call made before, such as the two ends of the line)
    text = str(e.value)
    verb = "would get"
    if isinstance(named, int):
        node = str(n[named].id)
    elif isinstance(named, str):
        node, verb = named, "has"
    else:
        node = r"\d+"
    import re
    assert re.match(rf"^{op}: node {node} {verb} the non-finite coordinate {axis} = {re.escape(shown)} "
                    r"\(coordinates must be finite numbers\)", text), text
    if named is None:
        assert int(text.split("node ")[1].split(" ")[0]) >= capacity
    # nothing moved, in any configuration, and no node was added by the refused write
    made_before = {"line (overflowing midpoint)": 2, "extrude (overflowing layer)": 2}.get(label, 0)
    assert c.capacity() == capacity + made_before
    for k, before in enumerate(configs):
        c.select(k)
        assert [c.acquire(i).position() if c.is_alive(i) else None for i in range(capacity)] == before
