"""Linear elasticity from Python: the constructor and its refusals, small
strains and Gauss-point interpolation of node fields, behaviour
integration (σ = Dε), the patch test on distorted meshes of four element
types, and the isotropic material checks."""
import contextlib
import io
import math
import re

import numpy as np
import pytest

import _rororide as r
from _rororide import Coords, ElementField, FiniteElementSpace, Mesh, NodeField


def dumped(obj):
    buf = io.StringIO()
    with contextlib.redirect_stdout(buf):
        obj.dump()
    return buf.getvalue()


def quad_grid(nx=2, ny=2, coords=None, distort=0.0, x0=0.0):
    """An nx × ny QUA4 grid on [x0, x0 + nx] × [0, ny], interior nodes moved."""
    c = coords or Coords(2)
    ids = {}
    for j in range(ny + 1):
        for i in range(nx + 1):
            dx = dy = 0.0
            if 0 < i < nx and 0 < j < ny:
                dx, dy = distort * (0.7 + 0.3 * i), -distort * (0.5 + 0.2 * j)
            ids[i, j] = c.add_node([x0 + i + dx, j + dy])
    m = Mesh(c, "QUA4")
    for j in range(ny):
        for i in range(nx):
            m[0].add_cell([ids[i, j], ids[i + 1, j], ids[i + 1, j + 1], ids[i, j + 1]])
    return m


def hex_grid(n=2, distort=0.0):
    c = Coords(3)
    ids = {}
    for k in range(n + 1):
        for j in range(n + 1):
            for i in range(n + 1):
                p = [float(i), float(j), float(k)]
                if all(0 < v < n for v in (i, j, k)):
                    p = [p[0] + distort, p[1] - 0.6 * distort, p[2] + 0.4 * distort]
                ids[i, j, k] = c.add_node(p)
    m = Mesh(c, "HEX8")
    for k in range(n):
        for j in range(n):
            for i in range(n):
                m[0].add_cell([ids[i, j, k], ids[i + 1, j, k], ids[i + 1, j + 1, k], ids[i, j + 1, k],
                               ids[i, j, k + 1], ids[i + 1, j, k + 1], ids[i + 1, j + 1, k + 1], ids[i, j + 1, k + 1]])
    return m


def node_field(mesh, names, fn):
    """A node field with values fn(position) at every node of the mesh."""
    f = NodeField(mesh, names)
    for zone in f:
        pts = zone.support_submesh()
        for row in range(zone.node_count()):
            node = pts[row][0]
            for name, v in zip(names, fn(node.position())):
                zone[node, name] = v
    return f


def material(fes, **values):
    names = list(values)
    mat = ElementField(fes, names)
    for zone in mat:
        for name, v in values.items():
            zone.set_uniform(name, v)
    return mat


def all_points(zone):
    for c in range(zone.cell_count()):
        for g in range(zone.gauss_count()):
            yield zone.point_values(c, g)


# ---- the constructor ---------------------------------------------------------


@pytest.mark.parametrize("text, shown", [
    ("plane_stress", "PlaneStress"),
    ("  Plane_Strain ", "PlaneStrain"),
    ("PLANE_STRESS", "PlaneStress"),
])
def test_kinematics_names_are_trimmed_and_case_blind(text, shown):
    m = r.elasticity(FiniteElementSpace(quad_grid(1, 1)), text)
    assert str(m[0]) == "SubModel<Elasticity>"
    lines = dumped(m[0]).split("\n")
    assert lines[0] == f"SubModel<Elasticity({shown}, isotropic)>"
    assert lines[1:4] == ["  primal var(s): u_x, u_y", "  dual var(s):   f_x, f_y", "  support: 4 node(s)"]


@pytest.mark.parametrize("text", ["full_3d", "SOLID", " solid "])
def test_solid_is_a_second_name_of_full_3d(text):
    m = r.elasticity(FiniteElementSpace(hex_grid(1)), text, symmetry="orthotropic")
    assert dumped(m[0]).split("\n")[0] == "SubModel<Elasticity(Full3D, orthotropic)>"
    assert dumped(m[0]).split("\n")[1] == "  primal var(s): u_x, u_y, u_z"


def test_unknown_options_and_wrong_types():
    fes = FiniteElementSpace(quad_grid(1, 1))
    with pytest.raises(ValueError, match=r"^argument 'kinematics' of elasticity\(\): unknown kinematics 'plane' \(expected plane_stress\|plane_strain\|axisymmetric\|full_3d\)$"):
        r.elasticity(fes, " plane ")
    with pytest.raises(ValueError, match=r"^argument 'symmetry' of elasticity\(\): unknown symmetry 'cubic'"):
        r.elasticity(fes, "plane_stress", "cubic")
    with pytest.raises(TypeError):
        r.elasticity(fes, 3)
    with pytest.raises(TypeError):
        r.elasticity(fes)
    with pytest.raises(TypeError):
        r.elasticity(fes[0], "plane_stress")


def axisymmetric_quads():
    return quad_grid(2, 1, coords=Coords.axisymmetric(), x0=1.0)


@pytest.mark.parametrize("mesh, kinematics, message", [
    (lambda: quad_grid(1, 1), "full_3d",
     "Elasticity: kinematics Full3D is incompatible with a 2-D space (2-D ⇒ plane_stress|plane_strain|axisymmetric, 3-D ⇒ full_3d)"),
    (lambda: hex_grid(1), "plane_strain",
     "Elasticity: kinematics PlaneStrain is incompatible with a 3-D space (2-D ⇒ plane_stress|plane_strain|axisymmetric, 3-D ⇒ full_3d)"),
    (lambda: quad_grid(1, 1), "axisymmetric",
     "Elasticity: the `axisymmetric` kinematics requires an axisymmetric geometry (build the Coords with `Coords.axisymmetric()`)"),
    (axisymmetric_quads, "plane_strain",
     "Elasticity: kinematics PlaneStrain on an axisymmetric geometry — a body of revolution requires the `axisymmetric` kinematics (its integrals already carry the 2πr factor)"),
])
def test_kinematics_must_fit_the_geometry(mesh, kinematics, message):
    with pytest.raises(RuntimeError) as e:
        r.elasticity(FiniteElementSpace(mesh()), kinematics)
    assert str(e.value) == message


def test_a_surface_in_3d_is_not_a_solid():
    c = Coords(3)
    n = [c.add_node(p) for p in ([0, 0, 0], [1, 0, 0], [0, 1, 0])]
    m = Mesh(c, "TRI3")
    m[0].add_cell(n)
    with pytest.raises(RuntimeError) as e:
        r.elasticity(FiniteElementSpace(m), "full_3d")
    assert str(e.value) == (
        "Elasticity: a 2-D element in a 3-D space is a manifold, not a solid — a boundary mesh carries loads "
        "(flux, convection), and a bar or beam is a structural physics of its own (truss, frame, timoshenko)")


def test_archive_round_trip(tmp_path):
    fes = FiniteElementSpace(axisymmetric_quads())
    m = r.elasticity(fes, "axisymmetric", "anisotropic")
    path = str(tmp_path / "elastic.ror")
    r.save(path, {"m": m})
    back = r.load(path)["m"]
    assert dumped(back[0]) == dumped(m[0])
    assert dumped(back[0]).startswith("SubModel<Elasticity(Axisymmetric, anisotropic)>")


# ---- strains and interpolation --------------------------------------------------


def test_strain_components_by_dimension():
    m = quad_grid(1, 1)
    q = FiniteElementSpace(m)
    u2 = node_field(m, ["a", "b"], lambda p: (0.0, 0.0))
    assert r.deformation(u2, q).components() == ["eps_xx", "eps_xy", "eps_yy"]
    h = hex_grid(1)
    u3 = node_field(h, ["u_x", "u_y", "u_z"], lambda p: (0.0, 0.0, 0.0))
    assert r.deformation(u3, FiniteElementSpace(h)).components() == [
        "eps_xx", "eps_xy", "eps_xz", "eps_yy", "eps_yz", "eps_zz"]
    a = axisymmetric_quads()
    ua = node_field(a, ["u_x", "u_y"], lambda p: (0.0, 0.0))
    assert r.deformation(ua, FiniteElementSpace(a)).components() == ["eps_xx", "eps_xy", "eps_yy", "eps_zz"]
    assert len(r.deformation(ua, FiniteElementSpace(a)[:0])) == 0


def test_radial_expansion_and_simple_shear():
    a = axisymmetric_quads()
    ua = node_field(a, ["u_r", "u_z"], lambda p: (0.01 * p[0], 0.0))
    for xx, xy, yy, hoop in all_points(r.deformation(ua, FiniteElementSpace(a))[0]):
        assert xx == pytest.approx(0.01, abs=1e-15) and hoop == pytest.approx(0.01, abs=1e-15)
        assert xy == pytest.approx(0.0, abs=1e-15) and yy == pytest.approx(0.0, abs=1e-15)
    q = quad_grid(2, 2, distort=0.2)
    us = node_field(q, ["u_x", "u_y"], lambda p: (0.3 * p[1], 0.0))
    for xx, xy, yy in all_points(r.deformation(us, FiniteElementSpace(q))[0]):
        assert (xx, xy, yy) == pytest.approx((0.0, 0.15, 0.0), abs=1e-14)


def test_strain_needs_one_component_per_axis():
    h = hex_grid(1)
    u = node_field(h, ["u_x", "u_y", "u_z", "T"], lambda p: (0, 0, 0, 1))
    with pytest.raises(RuntimeError) as e:
        r.deformation(u, FiniteElementSpace(h))
    assert str(e.value) == ("deformation: the displacement field carries 4 component(s) but the FE space is 3-D — "
                            "expected exactly one displacement component per axis")
    with pytest.raises(TypeError):
        r.deformation(u[0], FiniteElementSpace(h))


def test_interp_to_gauss_function_and_method_agree():
    q = quad_grid(2, 1, distort=0.0)
    fes = FiniteElementSpace(q)
    t = node_field(q, ["T", "c"], lambda p: (1.0 + 2.0 * p[0] + 3.0 * p[1] + 0.5 * p[0] * p[1], 7.0))
    a, b = r.interp_to_gauss(t, fes), t.interp_to_gauss(fes)
    assert a.components() == ["T", "c"]
    za, zb = a[0], b[0]
    pts = list(all_points(za))
    assert pts == list(all_points(zb))
    assert all(c == pytest.approx(7.0, abs=1e-14) for _, c in pts)
    # Bilinear on a rectangular grid: the mean over a cell's points is the
    # value at its centre.
    for cell, (xc, yc) in enumerate([(0.5, 0.5), (1.5, 0.5)]):
        mean = sum(za.point_values(cell, g)[0] for g in range(4)) / 4
        assert mean == pytest.approx(1.0 + 2.0 * xc + 3.0 * yc + 0.5 * xc * yc, abs=1e-13)


# ---- behaviour integration and the patch test -----------------------------------


def d_matrix(kinematics, e, nu):
    if kinematics == "plane_stress":
        f = e / (1 - nu * nu)
        return [[f, f * nu, 0], [f * nu, f, 0], [0, 0, f * (1 - nu) / 2]]
    lam, mu = e * nu / ((1 + nu) * (1 - 2 * nu)), e / (2 * (1 + nu))
    n = 3 if kinematics == "full_3d" else 2
    d = [[0.0] * (n + (3 if n == 3 else 1)) for _ in range(n + (3 if n == 3 else 1))]
    for i in range(n):
        for j in range(n):
            d[i][j] = lam + (2 * mu if i == j else 0)
    for k in range(n, len(d)):
        d[k][k] = mu
    return d


def tri6_mesh():
    return r.to_quadratic(r.convert(quad_grid(2, 2, distort=0.25), "TRI3"))


def tet10_mesh():
    return r.to_quadratic(r.convert(hex_grid(2, distort=0.2), "TET4"))


GRAD2 = [[1e-3, 4e-3], [-2e-3, 3e-3]]
GRAD3 = [[1e-3, 4e-3, -1e-3], [-2e-3, 3e-3, 2e-3], [5e-4, 1e-3, -3e-3]]


@pytest.mark.parametrize("make, kinematics", [
    (lambda: quad_grid(3, 2, distort=0.3), "plane_stress"),
    (tri6_mesh, "plane_strain"),
    (lambda: hex_grid(2, distort=0.25), "full_3d"),
    (tet10_mesh, "full_3d"),
], ids=["QUA4", "TRI6", "HEX8", "TET10"])
def test_patch_linear_displacement_gives_constant_strain_and_d_eps(make, kinematics):
    mesh = make()
    quadratic = str(mesh[0].element_type) in ("TRI6", "TET10")
    fes = FiniteElementSpace(mesh, "LAGRANGE2" if quadratic else None)
    dim = 3 if kinematics == "full_3d" else 2
    grad = GRAD3 if dim == 3 else GRAD2
    names = ["u_x", "u_y", "u_z"][:dim]
    u = node_field(mesh, names, lambda p: [0.1 * (i + 1) + sum(grad[i][j] * p[j] for j in range(dim))
                                           for i in range(dim)])
    eps = r.deformation(u, fes)
    pairs = [(i, j) for i in range(dim) for j in range(i, dim)]
    want = [(grad[i][j] + grad[j][i]) / 2 for i, j in pairs]
    for row in all_points(eps[0]):
        assert list(row) == pytest.approx(want, abs=1e-15)
    model = r.elasticity(fes, kinematics)
    e, nu = 200e3, 0.3
    stress = model.integrate_behavior(eps, material(fes, E=e, nu=nu))
    if dim == 2:
        order = [(0, 0), (1, 1), (0, 1)]
        assert stress.components() == ["sigma_xx", "sigma_yy", "sigma_xy"]
    else:
        order = [(0, 0), (1, 1), (2, 2), (1, 2), (0, 2), (0, 1)]
        assert stress.components() == ["sigma_xx", "sigma_yy", "sigma_zz", "sigma_yz", "sigma_xz", "sigma_xy"]
    strain = [(grad[i][j] + grad[j][i]) / 2 * (1 if i == j else 2) for i, j in order]
    d = d_matrix(kinematics, e, nu)
    sigma = [sum(d[a][b] * strain[b] for b in range(len(order))) for a in range(len(order))]
    for row in all_points(stress[0]):
        assert list(row) == pytest.approx(sigma, rel=1e-12, abs=1e-9)


def test_axisymmetric_stress_carries_the_hoop_component():
    a = axisymmetric_quads()
    fes = FiniteElementSpace(a)
    u = node_field(a, ["u_x", "u_y"], lambda p: (1e-3 * p[0], 0.0))
    s = r.integrate_behavior(r.elasticity(fes, "axisymmetric"), r.deformation(u, fes), material(fes, E=1.0, nu=0.25))
    assert s.components() == ["sigma_xx", "sigma_yy", "sigma_zz", "sigma_xy"]
    lam, mu = 0.25 / (1.25 * 0.5), 1 / 2.5
    for xx, yy, hoop, xy in all_points(s[0]):
        assert (xx, yy, hoop, xy) == pytest.approx((2e-3 * (lam + mu), 2e-3 * lam, 2e-3 * (lam + mu), 0.0), abs=1e-15)


def refusal(kind, name, shown, cell, point, why):
    """A refused material value: the sub-model as the model's display lists
    it, the component, the cell, the Gauss point and the reason."""
    return (rf"^{kind} sub-model #[0-9a-f]+: " +
            re.escape(f"material value '{name}' is {shown} at cell {cell}, Gauss point {point} — {why}") + "$")


YOUNG = "the Young modulus must be > 0"
POISSON = "the Poisson ratio must lie strictly between -1 and 0.5"
FINITE = "material and section data must be finite numbers"


@pytest.mark.parametrize("e, nu, name, shown, why", [
    (0.0, 0.3, "E", "0", YOUNG),
    (-5.0, 0.3, "E", "-5", YOUNG),
    (float("inf"), 0.3, "E", "inf", FINITE),
    (1.0, 0.5, "nu", "0.5", POISSON),
    (1.0, -1.0, "nu", "-1", POISSON),
    (1.0, float("nan"), "nu", "NaN", FINITE),
])
def test_isotropic_constants_out_of_range_are_refused(e, nu, name, shown, why):
    q = quad_grid(1, 1)
    fes = FiniteElementSpace(q)
    u = node_field(q, ["u_x", "u_y"], lambda p: (1e-3 * p[0], 0.0))
    with pytest.raises(RuntimeError, match=refusal("Elasticity", name, shown, 0, 0, why)):
        r.integrate_behavior(r.elasticity(fes, "plane_stress"), r.deformation(u, fes), material(fes, E=e, nu=nu))


def test_stiffness_reads_the_material_at_every_gauss_point():
    # A material that varies inside a cell enters the stiffness point by
    # point, as it enters the tangent (the stiffness used to read the
    # cell's first point only: 65 % off for E = 1, 2, 3, 4 on one QUA4).
    q = quad_grid(1, 1)
    fes = FiniteElementSpace(q)
    model = r.elasticity(fes, "plane_stress")
    mat = material(fes, E=1.0, nu=0.25)
    k_unit = np.array(r.stiffness(model, mat).dense())
    assert mat[0].gauss_count() == 4
    for g, e in enumerate([1.0, 2.0, 3.0, 4.0]):
        mat[0].set_value(0, g, "E", e)
    k = r.stiffness(model, mat)
    strain = ElementField(fes, ["eps_xx", "eps_yy", "eps_xy"])
    assert r.tangent(model, mat, strain).dense() == k.dense()
    # On the unit square every Gauss point adds the same share of the
    # trace: the trace scales with the mean modulus, 2.5.
    assert np.trace(np.array(k.dense()).reshape(8, 8)) == pytest.approx(2.5 * np.trace(k_unit.reshape(8, 8)), rel=1e-14)


@pytest.mark.parametrize("point", [1, 2, 3])
@pytest.mark.parametrize("assemble", ["stiffness", "tangent"])
def test_a_bad_modulus_at_any_gauss_point_is_refused(point, assemble):
    q = quad_grid(1, 1)
    fes = FiniteElementSpace(q)
    model = r.elasticity(fes, "plane_stress")
    mat = material(fes, E=1.0, nu=0.25)
    mat[0].set_value(0, point, "E", -1.0)
    strain = ElementField(fes, ["eps_xx", "eps_yy", "eps_xy"])
    call = {"stiffness": lambda: r.stiffness(model, mat), "tangent": lambda: r.tangent(model, mat, strain)}[assemble]
    with pytest.raises(RuntimeError, match=refusal("Elasticity", "E", "-1", 0, point, YOUNG)):
        call()


@pytest.mark.parametrize("name, value, shown, why", [
    ("E", -2.0, "-2", YOUNG),
    ("E", float("nan"), "NaN", FINITE),
    ("A", 0.0, "0", "a section constant (area, inertia, thickness) must be > 0"),
], ids=["negative_E", "nan_E", "zero_A"])
def test_a_bar_section_is_checked_at_every_gauss_point(name, value, shown, why):
    # The section of a bar is read once per cell, but a bad value at any of
    # its points is refused.
    c = Coords(2)
    m = Mesh(c, "SEG2")
    m[0].add_cell([c.add_node([0.0, 0.0]), c.add_node([3.0, 4.0])])
    fes = FiniteElementSpace(m)
    bar = r.truss(fes)
    mat = material(fes, E=100.0, A=5.0)
    last = mat[0].gauss_count() - 1
    mat[0].set_value(0, last, name, value)
    with pytest.raises(RuntimeError, match=refusal("Truss", name, shown, 0, last, why)):
        r.stiffness(bar, mat)


def test_feeding_the_state_back_and_two_laws_on_one_subspace():
    q = quad_grid(2, 1, distort=0.0)
    fes = FiniteElementSpace(q)
    model = r.elasticity(fes, "plane_stress") | r.heat_conduction(fes)
    inputs = ElementField(fes, ["eps_xx", "eps_xy", "eps_yy", "grad_T_x", "grad_T_y"])
    for name, v in [("eps_xx", 1e-3), ("eps_xy", 5e-4), ("eps_yy", -1e-3), ("grad_T_x", 2.0), ("grad_T_y", -1.0)]:
        inputs[0].set_uniform(name, v)
    mat = material(fes, E=100.0, nu=0.0, k=3.0)
    first = r.integrate_behavior(model, inputs, mat)
    assert len(first) == 2
    assert first[0].components() == ["sigma_xx", "sigma_yy", "sigma_xy"]
    assert first[1].components() == ["flux_x", "flux_y"]
    # Both states live on the one subspace; each law finds its own.
    second = model.integrate_behavior(inputs, mat, prev=first, dt=0.1)
    for a, b in zip(first, second):
        assert list(all_points(a)) == list(all_points(b))
    assert list(all_points(second[0]))[0] == pytest.approx((0.1, -0.1, 0.05))
    with pytest.raises(RuntimeError, match="sigma_xx"):
        model.integrate_behavior(inputs, mat, prev=first[1:])


# ---- internal forces --------------------------------------------------------------


def nodal(field, name):
    """{position: value} of one component over every zone of a node field (summed)."""
    out = {}
    for zone in field:
        pts = zone.support_submesh()
        for row in range(zone.node_count()):
            node = pts[row][0]
            key = tuple(round(v, 9) for v in node.position())
            out[key] = out.get(key, 0.0) + zone[node, name]
    return out


def test_internal_forces_of_a_uniform_stress_are_edge_tractions():
    q = quad_grid(3, 2, distort=0.3)
    fes = FiniteElementSpace(q)
    model = r.elasticity(fes, "plane_stress")
    u = node_field(q, ["u_x", "u_y"], lambda p: (1e-3 * p[0] + 2e-3 * p[1], 5e-4 * p[1]))
    mat = material(fes, E=100.0, nu=0.25)
    state = model.integrate_behavior(r.deformation(u, fes), mat)
    sxx, syy, sxy = list(all_points(state[0]))[0]
    f = r.internal_forces(model, state, u, mat)
    assert f.components() == ["f_x", "f_y"]
    fx, fy = nodal(f, "f_x"), nodal(f, "f_y")
    for p in fx:
        on_left, on_right = p[0] == 0.0, p[0] == 3.0
        on_bottom, on_top = p[1] == 0.0, p[1] == 2.0
        if not (on_left or on_right or on_bottom or on_top):
            assert (fx[p], fy[p]) == pytest.approx((0.0, 0.0), abs=1e-14)  # interior nodes balance
    # Each edge carries its traction σ·n times its length.
    assert sum(v for p, v in fx.items() if p[0] == 3.0 and 0 < p[1] < 2) == pytest.approx(sxx * 1.0, abs=1e-14)
    assert sum(fx.values()) == pytest.approx(0.0, abs=1e-14)
    assert sum(fy.values()) == pytest.approx(0.0, abs=1e-14)
    assert model.internal_forces(state, u, mat).components() == ["f_x", "f_y"]
    assert len(r.internal_forces(model[:0], state, u, mat)) == 0


def test_internal_forces_of_a_bar_and_missing_state():
    c = Coords(2)
    m = Mesh(c, "SEG2")
    m[0].add_cell([c.add_node([0.0, 0.0]), c.add_node([1.0, 0.0])])
    fes = FiniteElementSpace(m)
    bar = r.truss(fes)
    state = ElementField(fes, ["n"])
    state[0].set_uniform("n", 3.0)
    mat = material(fes, E=1.0, A=1.0)
    u = node_field(m, ["u_x", "u_y"], lambda p: (0.0, 0.0))
    f = bar.internal_forces(state, u, mat)
    assert nodal(f, "f_x") == {(0.0, 0.0): -3.0, (1.0, 0.0): 3.0}
    assert set(nodal(f, "f_y").values()) == {0.0}
    q = quad_grid(1, 1)
    qfes = FiniteElementSpace(q)
    with pytest.raises(RuntimeError):
        r.internal_forces(r.elasticity(qfes, "plane_stress"), state, u, material(qfes, E=1.0, nu=0.0))


def test_interp_to_gauss_reads_components_split_over_two_zones():
    q = quad_grid(1, 1)
    fes = FiniteElementSpace(q)
    first = node_field(q, ["u_x"], lambda p: (2.0,))
    second = node_field(q, ["u_y"], lambda p: (5.0,))
    field = first
    field.add_sub(second[0])  # a second zone on the same nodes
    out = r.interp_to_gauss(field, fes)
    assert out.components() == ["u_x", "u_y"]
    # Each component comes from the first zone that carries it at the node.
    assert all(p == pytest.approx((2.0, 5.0), abs=1e-15) for p in all_points(out[0]))


def test_interp_to_gauss_refusals():
    q = quad_grid(1, 1)
    embedded = FiniteElementSpace(q, "MODEL_EMBEDDED")
    with pytest.raises(RuntimeError) as e:
        r.interp_to_gauss(node_field(q, ["T"], lambda p: (1.0,)), embedded)
    assert str(e.value) == (
        "this FE subspace is MODEL_EMBEDDED — it declares no field basis, so it has no shape values. Its "
        "formulation owns the interpolation, so evaluating a field inside one of its elements is that "
        "formulation's business.")
    with pytest.raises(TypeError):
        r.interp_to_gauss(node_field(q, ["T"], lambda p: (1.0,))[0], FiniteElementSpace(q))


@pytest.mark.parametrize("kinematics, make", [
    ("plane_strain", lambda: quad_grid(2, 2, distort=0.2)),
    ("full_3d", lambda: hex_grid(1)),
])
def test_orthotropic_with_equal_constants_matches_isotropic(kinematics, make):
    mesh = make()
    fes = FiniteElementSpace(mesh)
    dim = 3 if kinematics == "full_3d" else 2
    grad = GRAD3 if dim == 3 else GRAD2
    u = node_field(mesh, ["u_x", "u_y", "u_z"][:dim],
                   lambda p: [sum(grad[i][j] * p[j] for j in range(dim)) for i in range(dim)])
    eps = r.deformation(u, fes)
    e, nu = 70.0, 0.25
    g = e / (2 * (1 + nu))
    iso = r.elasticity(fes, kinematics)
    ortho = r.elasticity(fes, kinematics, "orthotropic")
    axes = [("V1X", 1.0), ("V1Y", 0.0), ("V1Z", 0.0), ("V2X", 0.0), ("V2Y", 1.0), ("V2Z", 0.0)]
    # A 2-D frame reads V1 in the plane only.
    axes = [(n, v) for n, v in axes if n in ortho[0].material_components()]
    constants = [("E_1", e), ("E_2", e), ("E_3", e), ("nu_12", nu), ("nu_13", nu), ("nu_23", nu),
                 ("G_12", g), ("G_13", g), ("G_23", g)] + axes
    a = iso.integrate_behavior(eps, r.material_field(iso, [("E", e), ("nu", nu)]))
    b = ortho.integrate_behavior(eps, r.material_field(ortho, constants))
    for x, y in zip(all_points(a[0]), all_points(b[0])):
        assert list(y) == pytest.approx(list(x), rel=1e-12, abs=1e-15)


@pytest.mark.parametrize("call, op, remedy", [
    (lambda f, s: r.interp_to_gauss(f, s), "interp_to_gauss", "interpolate"),
    (lambda f, s: r.deformation(f, s), "deformation", "take the strains"),
])
def test_a_node_field_is_not_paired_with_a_beam_basis(call, op, remedy):
    # A HERMITE3 basis has a value and a slope function per node: pairing
    # node k with function k would silently give wrong values.
    c = Coords(2)
    line = Mesh(c, "SEG2")
    line[0].add_cell([c.add_node([0.0, 0.0]), c.add_node([2.0, 0.0])])
    u = NodeField(line, ["u_x", "u_y"])
    with pytest.raises(RuntimeError) as e:
        call(u, FiniteElementSpace(line, "HERMITE3"))
    assert str(e.value) == (
        f"{op}: a HERMITE3 subspace carries a value and a slope per node (a beam basis), which a node field does "
        f"not hold — {remedy} on a LAGRANGE1 or LAGRANGE2 subspace of the same submesh")
    assert call(u, FiniteElementSpace(line))[0].gauss_count() >= 1


def test_density_checks_belong_to_the_mass():
    """The mass refuses a negative or non-finite density, naming the cell and
    Gauss point; the stiffness, which never reads it, does not look at it."""
    q = quad_grid(2, 1)
    fes = FiniteElementSpace(q)
    model = r.elasticity(fes, "plane_strain")
    for rho, shown in [(-1.0, "-1"), (float("nan"), "NaN"), (float("inf"), "inf")]:
        mat = material(fes, E=200.0, nu=0.3, rho=2.0)
        mat[0].set_value(1, 2, "rho", rho)
        why = FINITE if rho != rho or rho == float("inf") else \
            "the density must be ≥ 0 (a negative one makes the mass matrix negative)"
        with pytest.raises(RuntimeError, match=refusal("Elasticity", "rho", shown, 1, 2, why)):
            r.mass(model, mat)
        k = np.array(r.stiffness(model, mat).dense())
        assert np.isfinite(k).all()
    # The density of each Gauss point enters the mass (a constant density
    # gives the total mass rho · area per direction).
    mat = material(fes, E=200.0, nu=0.3, rho=2.0)
    total = np.array(r.mass(model, mat).dense()).sum()
    assert total == pytest.approx(2 * 2.0 * 2.0 * 1.0, rel=1e-13)  # two directions, rho 2, area 2 x 1
    mat[0].set_value(0, 0, "rho", 4.0)
    assert np.array(r.mass(model, mat).dense()).sum() > total


def test_bad_data_names_the_sub_model_and_the_gauss_point():
    q = quad_grid(2, 2)
    fes = FiniteElementSpace(q)
    model = r.elasticity(fes, "plane_stress")
    mat = material(fes, E=1.0, nu=0.3)
    mat[0].set_value(1, 2, "E", float("nan"))
    with pytest.raises(RuntimeError, match=refusal("Elasticity", "E", "NaN", 1, 2, FINITE)):
        r.stiffness(model, mat)
