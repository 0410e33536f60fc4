"""Von Mises plasticity from Python: the constructors, the radial return at
one Gauss point against its closed form (3-D, plane strain, plane stress),
state carried from step to step, the consistent tangent against central
differences of the assembled internal forces, Newton iterations on a bar
in uniaxial tension against the closed-form hardening curve, the refusals
of bad material data, and results that do not depend on the thread
count."""
import math
import os
import subprocess
import sys

import numpy as np
import pytest

import _rororide as r
from _rororide import Coords, ElementField, FiniteElementSpace, Mesh, NodeField, poi1_from_nodes

from test_elasticity import dumped

E, NU, SY, H = 200.0, 0.3, 1.0, 20.0
LAM, MU = E * NU / ((1 + NU) * (1 - 2 * NU)), E / (2 * (1 + NU))
FULL = ["xx", "yy", "zz", "yz", "xz", "xy"]
PLANE = ["xx", "yy", "xy"]

HEX = [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [0, 0, 1], [1, 0, 1], [1, 1, 1], [0, 1, 1]]
SQUARE = [[0, 0], [1, 0], [1, 1], [0, 1]]


def one_cell(points, etype):
    c = Coords(len(points[0]))
    ids = [c.add_node(p) for p in points]
    m = Mesh(c, etype)
    m[0].add_cell(ids)
    return m, ids


def one_point_mesh(kinematics):
    """One cell of one Gauss point: a TET4 for a 3-D kinematics ("full_3d",
    "solid"), otherwise a TRI3 off the axis (on an axisymmetric Coords for
    "axisymmetric")."""
    if kinematics in ("full_3d", "solid"):
        return one_cell([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]], "TET4")[0]
    c = Coords.axisymmetric() if kinematics == "axisymmetric" else Coords(2)
    ids = [c.add_node(p) for p in [[1, 0], [2, 0], [1, 1]]]
    m = Mesh(c, "TRI3")
    m[0].add_cell(ids)
    return m


def point_state(ctor, kinematics, strain, materials, prev=None):
    """The state of one cell whose Gauss points all see `strain` (dict of
    suffix → tensor component)."""
    mesh, _ = one_cell(HEX, "HEX8") if kinematics == "solid" else one_cell(SQUARE, "QUA4")
    fes = FiniteElementSpace(mesh)
    body = ctor(fes, kinematics)
    names = FULL if kinematics == "solid" else PLANE
    d = ElementField(fes, ["eps_" + s for s in names])
    for s in names:
        d[0].set_uniform("eps_" + s, strain.get(s, 0.0))
    mat = r.material_field(body, materials)
    return body, d, mat, body.integrate_behavior(d, mat, prev=prev)


def at(state, name):
    return state[0].value(0, 0, name)


def radial_return(eps, sy=SY, h=0.0):
    """The closed form from rest: stress (6, tensor shears) and Δp."""
    tr = eps[0] + eps[1] + eps[2]
    trial = np.array([LAM * tr + 2 * MU * e for e in eps[:3]] + [2 * MU * e for e in eps[3:]])
    mean = trial[:3].mean()
    s = trial.copy()
    s[:3] -= mean
    q = math.sqrt(1.5 * (s[:3] @ s[:3] + 2 * s[3:] @ s[3:]))
    if q <= sy:
        return trial, 0.0
    dp = (q - sy) / (3 * MU + h)
    out = s * (sy + h * dp) / q
    out[:3] += mean
    return out, dp


def von_mises(s):
    m = (s[0] + s[1] + s[2]) / 3
    d = [s[0] - m, s[1] - m, s[2] - m]
    return math.sqrt(1.5 * (sum(v * v for v in d) + 2 * (s[3] ** 2 + s[4] ** 2 + s[5] ** 2)))


MATERIALS = {"perfect": [("E", E), ("nu", NU), ("sigma_y", SY)],
             "isotropic": [("E", E), ("nu", NU), ("sigma_y", SY), ("H", H)]}
CTORS = {"perfect": r.plasticity_perfect, "isotropic": r.plasticity_isotropic}


# ---- constructors ----------------------------------------------------------------


@pytest.mark.parametrize("name, label, components", [
    ("plasticity_perfect", "Plasticity", ["E", "nu", "sigma_y"]),
    ("plasticity_isotropic", "Plasticity", ["E", "nu", "sigma_y", "H"]),
    ("drucker_prager", "Plasticity", ["E", "nu", "friction", "k", "psi"]),
    ("ottosen", "Plasticity", ["E", "nu", "a", "b", "k_1", "k_2", "sigma_c"]),
    ("creep_norton", "Plasticity", ["E", "nu", "K", "n"]),
    ("creep_blackburn", "Plasticity", ["E", "nu", "A_1", "alpha_1", "r_1", "B_s", "beta_s"]),
    ("creep_lemaitre", "Plasticity", ["E", "nu", "K", "N", "M"]),
    ("viscoplasticity_chaboche", "Plasticity", ["E", "nu", "k", "K", "n", "C_1", "gamma_1", "b", "Q"]),
    ("viscoplasticity_lemaitre_chaboche", "Plasticity",
     ["E", "nu", "k", "K", "n", "C_1", "gamma_1", "b", "Q", "S", "s", "D_c"]),
    ("gurson", "Plasticity", ["E", "nu", "sigma_y", "q_1", "q_2", "q_3", "f_0", "f_c", "f_f"]),
    ("mazars", "Damage", ["E", "nu", "eps_d0", "A_t", "B_t", "A_c", "B_c"]),
    ("damage_tc", "Damage", ["E", "nu", "f_t", "f_c", "A_t", "A_c"]),
    ("damage_sic_sic", "Damage", ["E", "nu", "eps_0_1", "eps_c_1", "d_max_1", "eps_0_2", "eps_c_2", "d_max_2",
                                  "eps_0_3", "eps_c_3", "d_max_3", "V1X", "V1Y"]),
])
def test_constructors_span_every_sub_space_with_the_law_components(name, label, components):
    c = Coords(2)
    quads = Mesh(c, "QUA4")
    quads[0].add_cell([c.add_node(p) for p in SQUARE])
    tris = Mesh(c, "TRI3")
    tris[0].add_cell([c.add_node(p) for p in ([2, 0], [3, 0], [2, 1])])
    fn = getattr(r, name)
    model = fn(FiniteElementSpace(quads | tris), "plane_strain")
    assert len(model) == 2
    for sub in model:
        assert str(sub) == f"SubModel<{label}>"
        assert sub.material_components() == components
        assert sub.primal_vars() == ["u_x", "u_y"] and sub.has_behavior()
    head = dumped(model[0]).splitlines()[0]
    assert head == ("SubModel<Plasticity(PlaneStrain)>" if label == "Plasticity" else
                    f"SubModel<Damage(PlaneStrain, {name.replace('damage_sic_sic', 'sic_sic')})>")
    assert dumped(fn(fespace=FiniteElementSpace(quads), kinematics="  PLANE_STRESS ")[0]) == \
        dumped(fn(FiniteElementSpace(quads), "plane_stress")[0])
    assert fn.__text_signature__ == "(fespace, kinematics)"


@pytest.mark.parametrize("fn", [r.plasticity_perfect, r.mazars])
def test_constructors_refuse_unknown_or_unsuitable_kinematics(fn):
    mesh, _ = one_cell(HEX, "HEX8")
    fes = FiniteElementSpace(mesh)
    with pytest.raises(ValueError, match=rf"^argument 'kinematics' of {fn.__name__}\(\): unknown kinematics '3d' \(expected "
                                         r"plane_stress\|plane_strain\|axisymmetric\|full_3d\)$"):
        fn(fes, "3d")
    label = "Plasticity" if fn is r.plasticity_perfect else "Damage"
    with pytest.raises(RuntimeError, match=f"^{label}: kinematics PlaneStrain is incompatible with a 3-D space"):
        fn(fes, "plane_strain")
    assert len(fn(FiniteElementSpace(Mesh(Coords(3), "HEX8")), " Solid ")) == 1


# ---- the radial return at one point ---------------------------------------------


@pytest.mark.parametrize("law", ["perfect", "isotropic"])
@pytest.mark.parametrize("strain", [
    {"xx": 0.02},
    {"xx": 0.01, "yy": -0.004, "zz": 0.003, "yz": 0.002, "xz": -0.005, "xy": 0.007},
    {"xx": 0.001, "yy": 0.001, "zz": 0.001},  # hydrostatic: elastic whatever sigma_y
    {"xy": 0.001},  # below yield
])
def test_3d_radial_return_matches_the_closed_form(law, strain):
    h = H if law == "isotropic" else 0.0
    _, _, _, state = point_state(CTORS[law], "solid", strain, MATERIALS[law])
    eps = [strain.get(s, 0.0) for s in FULL]
    want, dp = radial_return(eps, h=h)
    got = [at(state, "sigma_" + s) for s in FULL]
    assert got == pytest.approx(want, abs=1e-12)
    assert at(state, "p") == pytest.approx(dp, abs=1e-15)
    ep = [at(state, "eps_p_" + s) for s in FULL]
    # The plastic strain is deviatoric, and it is what the elastic strain lost.
    assert sum(ep[:3]) == pytest.approx(0.0, abs=1e-15)
    for i in range(6):
        elastic = eps[i] - ep[i]
        trace = sum(eps[:3]) - sum(ep[:3])
        assert got[i] == pytest.approx((LAM * trace if i < 3 else 0.0) + 2 * MU * elastic, abs=1e-12)
    if dp > 0:
        assert von_mises(got) == pytest.approx(SY + h * dp, rel=1e-13)
    assert [at(state, "eps_" + s) for s in FULL] == eps


def test_plane_strain_returns_sigma_zz_and_a_zero_thickness_strain():
    strain = {"xx": 0.012, "yy": -0.002, "xy": 0.004}
    _, _, _, state = point_state(r.plasticity_perfect, "plane_strain", strain, MATERIALS["perfect"])
    assert state.components()[:3] == ["sigma_xx", "sigma_yy", "sigma_xy"] and len(state.components()) == 17
    assert state.components()[-1] == "sigma_zz"
    want, dp = radial_return([strain.get(s, 0.0) for s in FULL])
    got = [at(state, n) for n in ("sigma_xx", "sigma_yy", "sigma_zz", "sigma_xy")]
    assert got == pytest.approx([want[0], want[1], want[2], want[5]], abs=1e-12)
    assert at(state, "eps_zz") == 0.0 and at(state, "p") == pytest.approx(dp, abs=1e-15) and dp > 0


@pytest.mark.parametrize("strain", [{"xx": 0.003}, {"xx": 0.02, "yy": 0.004, "xy": -0.006}, {"xx": 0.002, "xy": 0.001}])
def test_plane_stress_finds_the_thickness_strain_with_no_out_of_plane_stress(strain):
    _, _, _, state = point_state(r.plasticity_isotropic, "plane_stress", strain, MATERIALS["isotropic"])
    ezz = at(state, "eps_zz")
    assert ezz != 0.0
    assert abs(at(state, "sigma_zz")) < (MU + 1) * 1e-10
    # The 3-D closed form at the completed strain gives the same stresses.
    want, dp = radial_return([strain.get("xx", 0.0), strain.get("yy", 0.0), ezz, 0.0, 0.0, strain.get("xy", 0.0)],
                             h=H)
    got = [at(state, "sigma_" + s) for s in PLANE]
    assert got == pytest.approx([want[0], want[1], want[5]], abs=1e-9)
    assert at(state, "p") == pytest.approx(dp, abs=1e-12)
    if dp == 0.0:
        # Elastic: the thickness strain of the elastic estimate.
        assert ezz == pytest.approx(-(strain["xx"] + strain.get("yy", 0.0)) * LAM / (LAM + 2 * MU), rel=1e-12)


@pytest.mark.parametrize("kinematics", ["solid", "plane_strain", "plane_stress"])
def test_a_zero_increment_from_a_plastic_state_changes_nothing(kinematics):
    strain = {"xx": 0.02, "yy": -0.003, "xy": 0.005}
    body, d, mat, state = point_state(r.plasticity_isotropic, kinematics, strain, MATERIALS["isotropic"])
    again = body.integrate_behavior(d, mat, prev=state)
    assert again.components() == state.components()
    assert again[0].point_values(0, 0) == pytest.approx(state[0].point_values(0, 0), abs=1e-12)
    # In plane stress the re-solved thickness strain may move within the
    # iteration's tolerance.
    assert at(again, "p") == pytest.approx(at(state, "p"), rel=1e-12) and at(state, "p") > 0


@pytest.mark.parametrize("kinematics", ["solid", "plane_stress"])
def test_isotropic_hardening_with_h_zero_is_perfect_plasticity(kinematics):
    strain = {"xx": 0.02, "yy": -0.003, "xy": 0.005}
    _, _, _, perfect = point_state(r.plasticity_perfect, kinematics, strain, MATERIALS["perfect"])
    _, _, _, iso = point_state(r.plasticity_isotropic, kinematics, strain, MATERIALS["perfect"] + [("H", 0.0)])
    assert iso[0].point_values(0, 0) == perfect[0].point_values(0, 0)


def test_the_previous_state_is_read_by_name_and_hardening_accumulates():
    # Two steps of 0.01 equal one of 0.02 under proportional loading; the
    # output zone (its own component order) is the previous zone.
    body, d1, mat, s1 = point_state(r.plasticity_isotropic, "solid", {"xx": 0.01}, MATERIALS["isotropic"])
    _, _, _, one_step = point_state(r.plasticity_isotropic, "solid", {"xx": 0.02}, MATERIALS["isotropic"])
    fes = body.fespace()
    d = ElementField(fes, ["eps_" + s for s in FULL])
    d[0].set_uniform("eps_xx", 0.02)
    two_steps = body.integrate_behavior(d, mat, prev=s1)
    assert at(two_steps, "sigma_xx") - at(two_steps, "sigma_yy") == pytest.approx(SY + H * at(two_steps, "p"))
    assert at(two_steps, "p") == pytest.approx(at(one_step, "p"), rel=1e-12)
    assert at(s1, "p") < at(two_steps, "p")


# Every refusal names the sub-model as the model's display lists it, the
# component or the law's condition, the cell and the Gauss point.
@pytest.mark.parametrize("law, materials, message", [
    ("perfect", [("E", -5.0), ("nu", NU), ("sigma_y", SY)],
     r"material value 'E' is -5 at cell 0, Gauss point 0 — the Young modulus must be > 0$"),
    ("perfect", [("E", E), ("nu", 0.5), ("sigma_y", SY)],
     r"material value 'nu' is 0.5 at cell 0, Gauss point 0 — the Poisson ratio must lie strictly between -1 and 0.5$"),
    ("perfect", [("E", E), ("nu", NU), ("sigma_y", 0.0)],
     r"plasticity \(perfect\): the yield stress sigma_y \+ H·p = 0 must be positive.*\(cell 0, Gauss point 0\)$"),
    ("isotropic", [("E", E), ("nu", NU), ("sigma_y", SY), ("H", -3 * MU)],
     r"plasticity \(isotropic\): 3·mu \+ H = 0 must be positive.*\(cell 0, Gauss point 0\)$"),
])
def test_bad_material_data_is_refused_with_the_point(law, materials, message):
    with pytest.raises(RuntimeError, match=f"^Plasticity sub-model #[0-9a-f]+: {message}"):
        point_state(CTORS[law], "solid", {"xx": 0.02}, materials)


def test_a_plane_stress_iteration_that_cannot_converge_fails():
    # A strain that is not a number never brings sigma_zz to 0: the step
    # fails instead of handing back the last secant point as a state (it is
    # refused before the iteration starts).
    with pytest.raises(RuntimeError, match=r"^Plasticity sub-model #[0-9a-f]+: plasticity \(perfect\): the strain eps_xx = NaN is not finite "
                                           r"\(cell 0, Gauss point 0\)$"):
        point_state(r.plasticity_perfect, "plane_stress", {"xx": float("nan")}, MATERIALS["perfect"])


# ---- tangent -----------------------------------------------------------------------


def distorted_quads(nx=2, ny=2):
    c = Coords(2)
    ids = {(i, j): c.add_node([i + 0.15 * math.sin(1.3 * i + 2 * j), j + 0.1 * math.cos(i + 0.7 * j)])
           for j in range(ny + 1) for i in range(nx + 1)}
    m = Mesh(c, "QUA4")
    for j in range(ny):
        for i in range(nx):
            m[0].add_cell([ids[i, j], ids[i + 1, j], ids[i + 1, j + 1], ids[i, j + 1]])
    return m, ids


def displacement(mesh, ids, values):
    u = NodeField(mesh, ["u_x", "u_y"])
    for (key, n), (vx, vy) in zip(ids.items(), values):
        u[0].set_value(n, "u_x", vx)
        u[0].set_value(n, "u_y", vy)
    return u


@pytest.mark.parametrize("kinematics", ["plane_strain", "plane_stress"])
def test_the_tangent_is_the_derivative_of_the_internal_forces(kinematics):
    # From a plastic previous state, a second step: the assembled tangent
    # against central differences of the assembled internal forces.
    mesh, ids = distorted_quads()
    fes = FiniteElementSpace(mesh)
    body = r.plasticity_isotropic(fes, kinematics)
    mat = r.material_field(body, MATERIALS["isotropic"])
    rng = np.random.default_rng(3)
    pos = {k: n.position() for k, n in ids.items()}
    u1 = displacement(mesh, ids, [(0.012 * p[0], -0.004 * p[1]) for p in pos.values()])
    prev = body.integrate_behavior(r.deformation(u1, fes), mat)
    base = np.array([(0.018 * p[0] + 0.003 * p[1], -0.006 * p[1]) for p in pos.values()]) \
        + 1e-3 * rng.uniform(-1, 1, (len(ids), 2))

    def forces(values):
        u = displacement(mesh, ids, values)
        f = body.internal_forces(body.integrate_behavior(r.deformation(u, fes), mat, prev=prev), u, mat)
        return f, u

    f0, u0 = forces(base)
    t = r.tangent(body, mat, r.deformation(u0, fes), prev=prev)
    dofs = t.col_dofs()
    assert t.row_dofs() == [(n, "f_" + v[2:]) for n, v in dofs]
    node = {n.id: (k, n) for k, n in ids.items()}
    keys = list(ids)
    dense = np.array(t.dense()).reshape(t.n_rows(), t.n_cols())
    h = 1e-7
    plastic = body.integrate_behavior(r.deformation(u0, fes), mat, prev=prev)
    assert plastic.max("p") > prev.max("p")
    for j, (nid, var) in enumerate(dofs):
        col = []
        for sign in (1, -1):
            v = base.copy()
            v[keys.index(node[nid][0]), 0 if var == "u_x" else 1] += sign * h
            f, _ = forces(v)
            col.append(np.array([f.value(node[i][1], fv) for i, fv in t.row_dofs()]))
        fd = (col[0] - col[1]) / (2 * h)
        assert dense[:, j] == pytest.approx(fd, abs=2e-6 * np.abs(dense).max())
    # The plastic tangent is softer than the elastic stiffness.
    k = np.array(r.stiffness(body, mat).dense()).reshape(dense.shape)
    assert np.trace(dense) < np.trace(k)


def test_the_tangent_of_an_elastic_step_is_the_stiffness():
    mesh, ids = distorted_quads()
    fes = FiniteElementSpace(mesh)
    body = r.plasticity_perfect(fes, "plane_stress")
    mat = r.material_field(body, MATERIALS["perfect"])
    u = displacement(mesh, ids, [(1e-4 * n.position()[1], 0.0) for n in ids.values()])
    assert r.tangent(body, mat, r.deformation(u, fes)).dense() == r.stiffness(body, mat).dense()


# ---- Newton iterations on a bar in uniaxial tension --------------------------------


def set_first(field, node, component, value):
    """Sets the value in the first zone that holds the node and component
    (where a solve reads it)."""
    for zone in field:
        try:
            zone.set_value(node, component, value)
            return
        except (KeyError, ValueError, RuntimeError, IndexError):
            pass
    raise AssertionError("no zone holds the node")


def newton_bar(ctor, kinematics, materials, stretches):
    """One unit cell held on its symmetry planes and pulled at x = 1 to
    each stretch in turn; Newton iterations with the consistent tangent.
    Returns per step (sigma_xx, p, residual norms)."""
    if kinematics == "solid":
        mesh, ids = one_cell(HEX, "HEX8")
        names = ["u_x", "u_y", "u_z"]
    else:
        mesh, ids = one_cell(SQUARE, "QUA4")
        names = ["u_x", "u_y"]
    fes = FiniteElementSpace(mesh)
    body = ctor(fes, kinematics)
    model = body
    for axis, var in enumerate(names):
        held = poi1_from_nodes([n for n in ids if n.position()[axis] == 0])
        model = model | r.dirichlet(body, var, held, held.barycenter())
    right = poi1_from_nodes([n for n in ids if n.position()[0] == 1])
    pull = r.dirichlet(body, "u_x", right, right.barycenter())
    model = model | pull
    lam = [pull.multiplier_mesh().node(0, i, 0) for i in range(right[0].cell_count())]
    mat = r.material_field(model, materials)
    k_c = r.stiffness(model, mat).filter("constraint")
    u, prev, out = NodeField(mesh, names), None, []
    for stretch in stretches:
        norms = []
        for _ in range(20):
            d = r.deformation(u.filter_components(names), fes)
            state = model.integrate_behavior(d, mat, prev=prev)
            f_int = model.internal_forces(state, u, mat)
            res = f_int * -1.0
            for n in lam:
                set_first(res, n, "imposed_u_x", stretch - f_int.value(n, "imposed_u_x"))
            norms.append(math.sqrt(sum(v * v for z in res for i in range(z.node_count()) for v in z.node_values(i))))
            if norms[-1] < 1e-12:
                break
            k = r.tangent(model, mat, d, prev=prev) | k_c
            k.assemble()
            du = r.solve(k, res)
            u = du if len(u) == 1 else u + du
        prev = state
        out.append((at(state, "sigma_xx"), at(state, "p"), norms))
    return out


@pytest.mark.parametrize("kinematics", ["solid", "plane_stress"])
@pytest.mark.parametrize("law", ["perfect", "isotropic"])
def test_uniaxial_tension_follows_the_hardening_curve_with_quadratic_newton(kinematics, law):
    h = H if law == "isotropic" else 0.0
    stretches = [0.003, 0.006, 0.01, 0.015]
    steps = newton_bar(CTORS[law], kinematics, MATERIALS[law], stretches)
    tangent_modulus = E * h / (E + h)
    for eps, (sigma, p, norms) in zip(stretches, steps):
        yield_strain = SY / E
        want = E * eps if eps <= yield_strain else SY + tangent_modulus * (eps - yield_strain)
        # Plane stress holds sigma_zz to (mu + 1)·1e-10, not to rounding.
        tol = 1e-10 if kinematics == "solid" else 1e-7
        assert sigma == pytest.approx(want, rel=tol)
        assert p == pytest.approx(max(0.0, eps - yield_strain) * E / (E + h), rel=tol, abs=1e-14)
        assert norms[-1] < 1e-12 and len(norms) <= 6
        # Quadratic near the solution: each norm below a constant times the
        # square of the one before.
        tail = [n for n in norms[1:] if n > 1e-13]
        for a, b in zip(tail, tail[1:]):
            assert b <= 50.0 * a * a


# ---- two laws on one sub-space, archive, threads ----------------------------------


def test_two_laws_on_one_sub_space_each_find_their_own_state():
    mesh, ids = distorted_quads()
    fes = FiniteElementSpace(mesh)
    plastic = r.plasticity_perfect(fes, "plane_strain")
    damage = r.mazars(fes, "plane_strain")
    model = plastic | damage
    mat = r.material_field(model, MATERIALS["perfect"] + [("eps_d0", 1e-4), ("A_t", 1.0), ("B_t", 1e4),
                                                          ("A_c", 1.2), ("B_c", 1.5e3)])
    u = displacement(mesh, ids, [(0.01 * n.position()[0], 0.0) for n in ids.values()])
    d = r.deformation(u, fes)
    first = model.integrate_behavior(d, mat)
    assert len(first) == 2 and "p" in first[0].components() and "kappa" in first[1].components()
    second = model.integrate_behavior(d, mat, prev=first)
    for a, b in zip(first, second):
        assert a.components() == b.components()
    assert r.tangent(model, mat, d, prev=first).n_rows() == 18


def test_state_round_trips_through_save_and_load(tmp_path):
    mesh, ids = distorted_quads()
    fes = FiniteElementSpace(mesh)
    model = r.plasticity_isotropic(fes, "plane_stress") | r.damage_tc(fes, "plane_stress")
    mat = r.material_field(model, MATERIALS["isotropic"] + [("f_t", 3.0), ("f_c", 30.0), ("A_t", 1.0),
                                                             ("A_c", 0.5)])
    u = displacement(mesh, ids, [(0.01 * n.position()[0], 0.002 * n.position()[1]) for n in ids.values()])
    state = model.integrate_behavior(r.deformation(u, fes), mat)
    path = tmp_path / "plastic.ror"
    r.save(str(path), {"model": model, "state": state, "mat": mat, "fes": fes, "u": u})
    back = r.load(str(path))
    assert [dumped(s) for s in back["model"]] == [dumped(s) for s in model]
    for a, b in zip(back["state"], state):
        assert a.components() == b.components()
        assert [a.point_values(c, g) for c in range(4) for g in range(4)] == \
            [b.point_values(c, g) for c in range(4) for g in range(4)]
    # The loaded model continues from the loaded state.
    d = r.deformation(back["u"], back["fes"])
    again = back["model"].integrate_behavior(d, back["mat"], prev=back["state"])
    assert again[0].point_values(0, 0) == pytest.approx(state[0].point_values(0, 0), abs=1e-12)


_THREADS_CHILD = r"""
import math, os, struct, sys
cpus = sorted(os.sched_getaffinity(0))
os.sched_setaffinity(0, set(cpus[:int(sys.argv[1])]))
import _rororide as r
from _rororide import Coords, FiniteElementSpace, Mesh, NodeField
c = Coords(2)
n = 40
ids = {(i, j): c.add_node([i + 0.2 * math.sin(i * j), j + 0.2 * math.cos(i + j)])
       for j in range(n + 1) for i in range(n + 1)}
mesh = Mesh(c, "QUA4")
for j in range(n):
    for i in range(n):
        mesh[0].add_cell([ids[i, j], ids[i + 1, j], ids[i + 1, j + 1], ids[i, j + 1]])
fes = FiniteElementSpace(mesh)
m = r.plasticity_isotropic(fes, "plane_stress")
mat = r.material_field(m, [("E", 200.0), ("nu", 0.3), ("sigma_y", 1.0), ("H", 20.0)])
u = NodeField(mesh, ["u_x", "u_y"])
for (i, j), node in ids.items():
    u[0].set_value(node, "u_x", 0.0004 * i * (1 + 0.1 * math.sin(j)))
    u[0].set_value(node, "u_y", -0.0001 * j * i / n)
d = r.deformation(u, fes)
s = m.integrate_behavior(d, mat)
out = [v for c in range(n * n) for g in range(4) for v in s[0].point_values(c, g)]
t = r.tangent(m, mat, d, prev=s)
out += t.mul_dense([math.sin(k) for k in range(t.n_cols())])
sys.stdout.write(struct.pack("<%dd" % len(out), *out).hex())
"""


def test_results_do_not_depend_on_the_thread_count():
    counts = sorted({1, 2, len(os.sched_getaffinity(0))})
    runs = [subprocess.run([sys.executable, "-c", _THREADS_CHILD, str(t)], check=True, capture_output=True,
                           text=True).stdout for t in counts]
    assert len(runs[0]) > 0 and all(x == runs[0] for x in runs[1:])


def test_the_plastic_tube_example(capsys):
    import pathlib
    import runpy
    example = pathlib.Path(__file__).resolve().parents[4] / "examples" / "plastic_tube.py"
    runpy.run_path(str(example))
    out = capsys.readouterr().out
    assert out.endswith("ok\n") and "plastic zone: none" in out


@pytest.mark.parametrize("ctor, materials", [
    (r.plasticity_isotropic, MATERIALS["isotropic"]),
    (r.mazars, [("E", E), ("nu", NU), ("eps_d0", 1e-4), ("A_t", 0.9), ("B_t", 1e4), ("A_c", 1.2), ("B_c", 1e3)]),
])
def test_a_first_step_without_prev_starts_from_the_zero_state(ctor, materials):
    # Without `prev` no zero zone is built; the step must equal one from an
    # explicit zero state.
    mesh, ids = distorted_quads()
    fes = FiniteElementSpace(mesh)
    body = ctor(fes, "plane_stress")
    mat = r.material_field(body, materials)
    u = displacement(mesh, ids, [(0.02 * n.position()[0] ** 2, -0.004 * n.position()[1]) for n in ids.values()])
    d = r.deformation(u, fes)
    rest = body.integrate_behavior(d, mat)
    zero = ElementField(fes, rest.components())
    explicit = body.integrate_behavior(d, mat, prev=zero)
    for c in range(4):
        for g in range(4):
            assert rest[0].point_values(c, g) == explicit[0].point_values(c, g)


@pytest.mark.parametrize("ctor, materials", [(r.plasticity_perfect, MATERIALS["perfect"]),
                                             (r.plasticity_isotropic, MATERIALS["isotropic"])])
def test_axisymmetric_points_return_with_the_hoop_strain(ctor, materials):
    # The hoop strain is the third strain; the four stresses come back in
    # the order xx, yy, zz (hoop), xy and match the 3-D closed form.
    c = Coords.axisymmetric()
    ids = [c.add_node([1.0 + p[0], p[1]]) for p in SQUARE]
    mesh = Mesh(c, "QUA4")
    mesh[0].add_cell(ids)
    fes = FiniteElementSpace(mesh)
    body = ctor(fes, "axisymmetric")
    strain = {"xx": 0.004, "yy": -0.012, "zz": 0.009, "xy": 0.003}
    d = ElementField(fes, ["eps_" + s for s in ("xx", "yy", "zz", "xy")])
    for s, v in strain.items():
        d[0].set_uniform("eps_" + s, v)
    state = body.integrate_behavior(d, r.material_field(body, materials))
    assert state.components()[:4] == ["sigma_xx", "sigma_yy", "sigma_zz", "sigma_xy"]
    assert "sigma_zz" not in state.components()[4:] and len(state.components()) == 17
    want, dp = radial_return([strain.get(s, 0.0) for s in FULL], h=dict(materials).get("H", 0.0))
    got = [at(state, "sigma_" + s) for s in ("xx", "yy", "zz", "xy")]
    assert got == pytest.approx([want[0], want[1], want[2], want[5]], abs=1e-12)
    assert at(state, "p") == pytest.approx(dp, abs=1e-15) and dp > 0
    assert at(state, "eps_zz") == strain["zz"]
