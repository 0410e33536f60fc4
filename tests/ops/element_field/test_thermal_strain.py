"""The thermal strain alpha·(T − t_ref) at the Gauss points: its components
follow `deformation` in every configuration, shears are exactly zero,
its zones are found by subspace, and an elastic body loaded by it expands
freely without stress."""
import re

import numpy as np
import pytest

from _rororide import (Coords, FiniteElementSpace, Mesh, NodeField, SubElementField, deformation, dirichlet,
                       elasticity, integrate_behavior, internal_forces, interp_to_gauss, material_field,
                       poi1_from_nodes, solve, stiffness, thermal_strain)


def zone_values(zone, component):
    return np.array([zone.value(c, g, component) for c in range(zone.cell_count()) for g in range(zone.gauss_count())])


def body(kind):
    """One cell of each configuration and its nodes."""
    if kind == "3d":
        c = Coords(3)
        nodes = [c.add_node(p) for p in ([0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1])]
        m = Mesh(c, "TET4")
    else:
        c = Coords.axisymmetric() if kind == "axisymmetric" else Coords(2)
        nodes = [c.add_node(p) for p in ([1, 0], [2, 0], [2, 1], [1, 1])]
        m = Mesh(c, "QUA4")
    m[0].add_cell(nodes)
    return FiniteElementSpace(m), nodes


def temperature_at_gauss(fes, nodes, values):
    t = NodeField(poi1_from_nodes(nodes), ["T"])
    for n, v in zip(nodes, values):
        t[0].set_value(n, "T", v)
    return interp_to_gauss(t, fes)


@pytest.mark.parametrize("kind,names", [
    ("plane", ["eps_xx", "eps_xy", "eps_yy"]),
    ("axisymmetric", ["eps_xx", "eps_xy", "eps_yy", "eps_zz"]),
    ("3d", ["eps_xx", "eps_xy", "eps_xz", "eps_yy", "eps_yz", "eps_zz"]),
])
def test_components_follow_deformation_and_shears_are_zero(kind, names):
    fes, nodes = body(kind)
    temps = [20.0, 35.0, 50.0, 5.0][:len(nodes)]
    t = temperature_at_gauss(fes, nodes, temps)
    mats = material_field(elasticity(fes, "full_3d" if kind == "3d" else "axisymmetric" if kind == "axisymmetric"
                                     else "plane_stress"), [("E", 1.0), ("nu", 0.0), ("alpha", -2e-5), ("rho", 3.0)])
    eps = thermal_strain(t, mats, fes, 10)
    assert len(eps) == 1 and eps[0].components() == names
    want = (zone_values(t[0], "T") - 10.0) * -2e-5
    for name in names:
        got = zone_values(eps[0], name)
        if name[-2] == name[-1]:
            assert np.array_equal(got, want)
        else:
            assert np.all(got == 0.0)
    # Same names on the same subspaces as the strain of a displacement.
    u = NodeField(poi1_from_nodes(nodes), ["u_x", "u_y", "u_z"][:3 if kind == "3d" else 2])
    assert (deformation(u, fes) - eps)[0].components() == names


def test_t_equal_to_t_ref_gives_zero():
    fes, nodes = body("plane")
    t = temperature_at_gauss(fes, nodes, [0.0] * 4)
    t[0].set_uniform("T", 15.0)
    mats = material_field(elasticity(fes, "plane_stress"), [("E", 1.0), ("nu", 0.0), ("alpha", 1e-5)])
    eps = thermal_strain(t, mats, fes, 15.0)
    assert all(np.all(zone_values(eps[0], n) == 0.0) for n in eps[0].components())


def test_refusals():
    fes, nodes = body("plane")
    t = temperature_at_gauss(fes, nodes, [15.0] * 4)
    mats = material_field(elasticity(fes, "plane_stress"), [("E", 1.0), ("nu", 0.0), ("alpha", 1e-5)])
    with pytest.raises(RuntimeError, match=r"SubElementFields live on the FE space .*sub_for_fespace needs a unique "
                                           r"zone"):
        thermal_strain(t | interp_to_gauss(NodeField(poi1_from_nodes(nodes), ["P"]), fes), mats, fes, 0.0)
    no_alpha = material_field(elasticity(fes, "plane_stress"), [("E", 1.0), ("nu", 0.0)])
    with pytest.raises(RuntimeError, match=re.escape('carries all of ["alpha"] — supply it via material_field')):
        thermal_strain(t, no_alpha, fes, 0.0)
    with pytest.raises(RuntimeError, match=re.escape("thermal_strain: temperature: missing component 'T'")):
        thermal_strain(mats, mats, fes, 0.0)
    with pytest.raises(TypeError):
        thermal_strain(t[0], mats, fes, 0.0)
    assert isinstance(t[0], SubElementField)


def test_a_heated_strip_held_at_one_end_expands_freely_without_stress():
    """A strip of length L in plane stress, held at x = 0 (u_x on that edge,
    u_y at one node), heated by ΔT: the thermal strain drives the load
    through the internal forces of its stress, and the solution is the free
    dilation u = α·ΔT·x (α·ΔT·L at the free end) with zero stress."""
    length, height, n = 4.0, 0.5, 8
    alpha, e_mod, t_ref = 1.2e-5, 200.0, 20.0
    c = Coords(2)
    ids = {(i, j): c.add_node([length * i / n, height * j]) for j in range(2) for i in range(n + 1)}
    strip = Mesh(c, "QUA4")
    for i in range(n):
        strip[0].add_cell([ids[i, 0], ids[i + 1, 0], ids[i + 1, 1], ids[i, 1]])
    fes = FiniteElementSpace(strip)
    solid = elasticity(fes, "plane_stress")
    mat = material_field(solid, [("E", e_mod), ("nu", 0.3), ("alpha", alpha)])
    temps = {key: t_ref + 50.0 for key in ids}
    eps_th = thermal_strain(temperature_at_gauss(fes, list(ids.values()), list(temps.values())), mat, fes, t_ref)
    sigma_th = integrate_behavior(solid, eps_th, mat)
    zero = NodeField(poi1_from_nodes(list(ids.values())), ["u_x", "u_y"])
    load = internal_forces(solid, sigma_th, zero, mat)
    left = poi1_from_nodes([ids[0, 0], ids[0, 1]])
    corner = poi1_from_nodes([ids[0, 0]])
    fx, fy = dirichlet(solid, "u_x", left, left.barycenter()), dirichlet(solid, "u_y", corner, corner.barycenter())
    model = solid | fx | fy
    u = solve(stiffness(model, model.material_field([("E", e_mod), ("nu", 0.3)])), load)
    for (i, j), node in ids.items():
        x, y = node.position()
        assert u.values([node], "u_x")[0] == pytest.approx(alpha * 50.0 * x, rel=1e-9, abs=1e-14)
        assert u.values([node], "u_y")[0] == pytest.approx(alpha * 50.0 * y, rel=1e-9, abs=1e-14)
    mechanical = deformation(u.filter_components(["u_x", "u_y"]), fes) - eps_th
    stress = integrate_behavior(solid, mechanical, mat)
    for name in stress[0].components():
        assert np.allclose(zone_values(stress[0], name), 0.0, atol=1e-9)


def test_bars_beams_and_shells_are_told_they_take_no_alpha():
    # material_field keeps "alpha" only for the solid models; a bar given
    # it drops it. Asking to "supply it via material_field" sent the user
    # round in a circle: the refusal says that such cells take none.
    import _rororide as R
    for dim in (1, 2, 3):
        c = R.Coords(dim)
        n = [c.add_node([x] + [0.0] * (dim - 1)) for x in (0.0, 1.0)]
        m = R.Mesh(c, "SEG2")
        m[0].add_cell(n)
        fs = R.FiniteElementSpace(m)
        bar = R.truss(fs)
        mat = R.material_field(bar, [("E", 200.0), ("A", 0.5), ("alpha", 1e-5)])
        assert mat[0].components() == ["E", "A"]
        T = R.NodeField(R.poi1_from_nodes(n), ["T"])
        for nd in n:
            T[0].set_value(nd, "T", 100.0)
        with pytest.raises(RuntimeError, match=r'^thermal_strain: no "alpha" on the FE space .* — its 1-D cells in a '
                           + str(dim) + r'-D space are bars, beams or shells, which take no expansion coefficient '
                           r'\(material_field keeps "alpha" only for the solid models: elasticity, plasticity, '
                           r'damage\), so they have no thermal strain$'):
            R.thermal_strain(R.interp_to_gauss(T, fs), mat, fs, 0.0)
