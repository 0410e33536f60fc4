"""Which Gauss point a law error names when several are bad: always the
first in (cell, Gauss point) order, whatever the thread timing."""
import re

import numpy as np
import pytest

import _rororide as r


@pytest.mark.parametrize("bad", [(0, 300), (5, 599), (123, 124)])
def test_the_first_bad_point_is_named(bad):
    n = 600
    tet = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]], float)
    tags = np.arange(1, 4 * n + 1, dtype=np.int64)
    xyz = (tet[None] + (2.0 * np.arange(n))[:, None, None] * np.array([1, 0, 0])).ravel()
    mesh = r.from_arrays(r.Coords(3), tags, xyz, [("TET4", tags, [], ["g"])])[0]["g"]
    fes = r.FiniteElementSpace(mesh)
    model = r.plasticity_isotropic(fes, "solid")
    eps = r.ElementField(fes, ["eps_" + s for s in ["xx", "xy", "xz", "yy", "yz", "zz"]])
    eps[0].set_uniform("eps_xx", 1e-3)
    mat = r.material_field(model, [("E", 200.0), ("nu", 0.3), ("sigma_y", 1.0), ("H", 20.0)])
    for c in bad:
        mat[0].set_cell_uniform(c, "nu", 0.7)
    named = set()
    for _ in range(20):
        with pytest.raises(RuntimeError) as e:
            r.integrate_behavior(model, eps, mat)
        named.add(re.search(r"cell \d+, Gauss point \d+", str(e.value)).group())
    assert named == {f"cell {min(bad)}, Gauss point 0"}


@pytest.mark.parametrize("dt, text", [(-1e-300, "-1e-300"), (-1.0, "-1"), (-0.25, "-0.25"), (-1e20, "-1e+20"),
                                      (-123456.5, "-123456.5")])
def test_numbers_in_law_messages_are_short_and_read_back(dt, text):
    c = r.Coords(3)
    ids = [c.add_node(p) for p in ([0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1])]
    m = r.Mesh(c, "TET4")
    m[0].add_cell(ids)
    fes = r.FiniteElementSpace(m)
    model = r.creep_norton(fes, "solid")
    mat = r.material_field(model, [("E", 200.0), ("nu", 0.3), ("K", 1.0), ("n", 3.0)])
    eps = r.ElementField(fes, ["eps_" + s for s in ["xx", "yy", "zz", "yz", "xz", "xy"]])
    with pytest.raises(RuntimeError) as e:
        model.integrate_behavior(eps, mat, dt=dt)
    message = str(e.value)
    assert f"dt = {text} " in message
    assert float(text) == dt  # the printed number reads back to the value given
    assert len(message) < 200
