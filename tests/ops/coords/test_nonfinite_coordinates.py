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
