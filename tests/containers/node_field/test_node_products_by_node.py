"""psca paired node fields zone by zone through their supports, so the same nodes held in zones built
otherwise gave an empty field; it must pair values node by node as `*` and xty do. Frames of an
Evolution holding the same nodes in differently built zones were refused for the same reason.

Values are functions of the node positions (`positions`), so the reference is numpy on the
coordinates, whatever zones hold a node."""
import numpy as np
import pytest

import _rororide as r


def layout():
    """Six nodes; a QUA4 zone and a TRI3 zone sharing nodes 1 and 4."""
    co = r.Coords(2)
    n = [co.add_node(p) for p in ([0.5, 0.25], [1, 0], [2, 0.5], [0, 1], [1, 1.5], [2, 1])]
    q = r.Mesh(co, "QUA4")
    q[0].add_cell([n[0], n[1], n[4], n[3]])
    t = r.Mesh(co, "TRI3")
    t[0].add_cell([n[1], n[2], n[5]])
    t[0].add_cell([n[1], n[5], n[4]])
    return n, q | t


def xy(field):
    """(X, Y) -> (a, b): a = X, b = Y."""
    return field.rename_component("X", "a").rename_component("Y", "b")


# (label, x's support, y's support, how y is made from positions, reference product at (X, Y))
CASES = [
    ("mesh x POI1, both names", "mesh", "poi", lambda f: xy(f) * 2.0 + 1.0,
     lambda X, Y: X * (2 * X + 1) + Y * (2 * Y + 1)),
    ("POI1 x mesh, both names", "poi", "mesh", lambda f: xy(f) - 3.0, lambda X, Y: X * (X - 3) + Y * (Y - 3)),
    ("one shared name", "mesh", "poi", lambda f: f.rename_component("X", "a").rename_component("Y", "c"),
     lambda X, Y: X * X),
    ("y on part of the nodes", "mesh", "part", lambda f: xy(f), lambda X, Y: (X * X + Y * Y) * PART(X, Y)),
]
PART_NODES = (1, 2, 3)


def PART(X, Y):
    n, _ = layout()
    inside = {tuple(n[i].position()) for i in PART_NODES}
    return 1.0 if (X, Y) in inside else 0.0


@pytest.mark.parametrize("label,xs,ys,make_y,want", CASES, ids=[c[0] for c in CASES])
def test_psca_pairs_values_node_by_node(label, xs, ys, make_y, want):
    n, mesh = layout()
    supports = {"mesh": mesh, "poi": r.poi1_from_nodes(n), "part": r.poi1_from_nodes([n[i] for i in PART_NODES])}
    x = xy(r.positions(supports[xs]))
    y = make_y(r.positions(supports[ys]))
    p = r.psca(x, y)
    assert p.components() == ["psca"]
    expected = np.array([want(*node.position()) for node in n])
    got = np.array([p.value(node, "psca") for node in n])
    np.testing.assert_allclose(got, expected, rtol=0, atol=1e-14)
    # Summed over the distinct nodes, the products are the scalar product; `*` agrees node by node.
    assert r.xty(x, y) == pytest.approx(expected.sum(), rel=1e-14)
    if label.endswith("both names"):
        prod = x * y
        for node, e in zip(n, expected):
            assert prod.value(node, "a") + prod.value(node, "b") == pytest.approx(e, rel=1e-14)


def test_psca_of_fields_without_a_common_node_is_refused():
    n, mesh = layout()
    x = xy(r.positions(mesh))
    far = n[0].coords().add_node([9.0, 9.0])
    lone = xy(r.positions(r.poi1_from_nodes([far])))
    with pytest.raises(RuntimeError, match=r"^psca: y holds none of the nodes of x \(x: zone 0 of 4 node\(s\) "
                                           r"\[a, b\], zone 1 of 4 node\(s\) \[a, b\]; y: zone 0 of 1 node\(s\)"):
        r.psca(x, lone)


@pytest.mark.parametrize("order", ["POI1 first", "mesh first"])
def test_evolution_accepts_frames_holding_the_same_nodes_in_other_zones(order):
    n, mesh = layout()
    t0 = r.positions(r.poi1_from_nodes(n)).rename_component("X", "T").filter_components(["T"])
    t1 = r.positions(mesh).rename_component("Y", "T").filter_components(["T"]) * 2.0
    steps = [(0.0, t0), (1.0, t1)] if order == "POI1 first" else [(0.0, t1), (1.0, t0)]
    evo = r.Evolution(steps)
    mid = evo.interpolate(0.25)
    for node in n:
        X, Y = node.position()
        a, b = (X, 2 * Y) if order == "POI1 first" else (2 * Y, X)
        assert mid.value(node, "T") == pytest.approx(0.75 * a + 0.25 * b, rel=1e-14)


def test_evolution_refuses_a_frame_lacking_a_node_or_component():
    n, mesh = layout()
    full = r.positions(mesh).filter_components(["X"])
    short = r.positions(r.poi1_from_nodes(n[:5])).filter_components(["X"])
    with pytest.raises(RuntimeError, match=rf"the step at 1 has no value at node {n[5].id} for component X, "
                                           r"which the first step holds"):
        r.Evolution([(0.0, full), (1.0, short)])
    other_name = r.positions(r.poi1_from_nodes(n)).filter_components(["Y"])
    with pytest.raises(RuntimeError, match=r"the step at 1 has no value at node \d+ for component X"):
        r.Evolution([(0.0, full), (1.0, other_name)])
