"""Material fields from (component, value) pairs: the three module functions
and the methods of Model and SubModel, their component order, the first
pair of a name winning, the refusals and the argument checks."""
import re

import pytest

from _rororide import (Coords, FiniteElementSpace, Mesh, heat_conduction, material_field,
                       material_field_per_sub_model, sub_material_field, truss)


def model_pair():
    """A truss on a bar and a heat conduction on a triangle, on one registry."""
    c = Coords(2)
    bar = Mesh(c, "SEG2")
    bar[0].add_cell([c.add_node([0, 0]), c.add_node([3, 4])])
    tri = Mesh(c, "TRI3")
    tri[0].add_cell([c.add_node(p) for p in ([5, 0], [6, 0], [5, 1])])
    return truss(FiniteElementSpace(bar)) | heat_conduction(FiniteElementSpace(tri))


def uniform(zone):
    """{component: value} of a uniform zone, checked uniform."""
    out = {}
    for k, name in enumerate(zone.components()):
        values = {zone.value(c, g, name) for c in range(zone.cell_count()) for g in range(zone.gauss_count())}
        assert len(values) == 1
        out[name] = values.pop()
    return out


def test_components_in_declared_order_first_pair_wins():
    m = model_pair()
    pairs = [("x", 7.0), ("A", 2.0), ("E", 2.5), ("E", 9.0), ("rho", 3.0), ("k", 4.0)]
    for f in (material_field(m, pairs), m.material_field(pairs)):
        assert len(f) == 2
        assert f[0].components() == ["E", "A", "rho"] and uniform(f[0]) == {"E": 2.5, "A": 2.0, "rho": 3.0}
        assert f[1].components() == ["k", "rho"] and uniform(f[1]) == {"k": 4.0, "rho": 3.0}
    z = sub_material_field(m[0], [("A", 1.0), ("E", 1.0)])
    assert z.components() == ["E", "A"]
    assert m[0].material_field([("A", 1.0), ("E", 1.0)]).components() == ["E", "A"]


def test_per_sub_model_lists():
    m = model_pair()
    f = material_field_per_sub_model(m, [[], [("k", 2.0), ("cp", 5.0)]])
    assert len(f) == 1 and uniform(f[0]) == {"k": 2.0, "cp": 5.0}
    assert len(m.material_field_per_sub_model([[], []])) == 0


@pytest.mark.parametrize("call,exc,msg", [
    (lambda m: material_field(m, []), RuntimeError,
     "material_field: missing required component 'E' (this physics expects: [\"E\", \"A\"])"),
    (lambda m: m.material_field([("E", 1.0), ("A", 1.0)]), RuntimeError,
     "material_field: missing required component 'k' (this physics expects: [\"k\"])"),
    (lambda m: material_field_per_sub_model(m, [[], [], []]), RuntimeError,
     "material_field_per_sub_model: 3 list(s) supplied for 2 sub-model(s)"),
    (lambda m: material_field(m, "EA"), TypeError, None),
    (lambda m: material_field(m, [["E", 1.0]]), TypeError, None),
    (lambda m: material_field(m, [("E", 1.0, 2.0)]), TypeError, None),
    (lambda m: material_field(m, [("E", "x")]), TypeError, None),
    (lambda m: sub_material_field(m, [("E", 1.0)]), TypeError, None),
])
def test_refusals(call, exc, msg):
    with pytest.raises(exc) as info:
        call(model_pair())
    if msg is not None:
        assert str(info.value) == msg
