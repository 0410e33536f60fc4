"""Material data were judged law by law: `integrate_behavior` returned a NaN
flux for k = NaN while it refused k = -0.001, `mass` took a negative
density, specific heat or porosity, and the range messages did not say
which of several sub-models of one kind held the bad value. One check now
runs wherever data are read: every operation refuses a value that is not
finite or is out of its sub-model's range, naming the sub-model as the
model's display lists it, the component, the cell and the Gauss point."""
import math
import re

import numpy as np
import pytest

import _rororide as r

NAN, INF = float("nan"), float("inf")
FINITE = "material and section data must be finite numbers"
COEFFICIENT = "a conductivity, diffusivity or transfer coefficient must be ≥ 0"
CAPACITY = "a density, specific heat or storage coefficient must be ≥ 0"
DENSITY = "the density must be ≥ 0"
YOUNG = "the Young modulus must be > 0"
POISSON = "the Poisson ratio must lie strictly between -1 and 0.5"


def two_squares(dim=2):
    """Two unit squares side by side, each its own sub-mesh (so a model on
    them has two sub-models of each kind), and the bottom edge of each."""
    c = r.Coords(dim)
    ids = {(i, j): c.add_node([float(i), float(j)] + [0.0] * (dim - 2)) for i in range(3) for j in range(2)}
    squares, edges = [], []
    for i in range(2):
        s = r.Mesh(c, "QUA4")
        s[0].add_cell([ids[i, 0], ids[i + 1, 0], ids[i + 1, 1], ids[i, 1]])
        squares.append(s)
        e = r.Mesh(c, "SEG2")
        e[0].add_cell([ids[i, 0], ids[i + 1, 0]])
        edges.append(e)
    return r.FiniteElementSpace(squares[0] | squares[1]), r.FiniteElementSpace(edges[0] | edges[1])


def heat():
    fes, _ = two_squares()
    return r.heat_conduction(fes), [("k", 1.0), ("rho", 1.0), ("cp", 1.0)], ["grad_T_x", "grad_T_y"]


def fick():
    fes, _ = two_squares()
    return r.fick(fes, "s"), [("D_s", 1.0), ("poro", 0.3)], ["grad_c_s_x", "grad_c_s_y"]


def elastic():
    fes, _ = two_squares()
    return r.elasticity(fes, "plane_strain"), [("E", 1.0), ("nu", 0.3), ("rho", 1.0)], \
        ["eps_xx", "eps_yy", "eps_xy"]


def drucker_prager():
    fes, _ = two_squares()
    return r.drucker_prager(fes, "plane_strain"), [("E", 200.0), ("nu", 0.3), ("friction", 0.2), ("k", 1.0),
                                                    ("psi", 0.1), ("beta_ult", 0.4), ("k_ult", 2.0),
                                                    ("delta", 10.0)], ["eps_xx", "eps_yy", "eps_zz", "eps_xy"]


def shell():
    fes, _ = two_squares(3)
    return r.shell(fes, "thick"), [("E", 1.0), ("nu", 0.3), ("h", 0.1), ("rho", 1.0)], None


def truss_on_edges():
    _, efes = two_squares()
    return r.truss(efes), [("E", 1.0), ("A", 1.0), ("rho", 1.0)], None


def film():
    fes, efes = two_squares()
    body = r.heat_conduction(fes)
    # The film alone: its two sub-models are the ones the table judges.
    return r.boundary_transfer(efes, body, [("T", "q")]), [("h_T", 2.0), ("a_ext_T", 300.0)], None


def heat_source():
    fes, efes = two_squares()
    return r.flux(efes, r.heat_conduction(fes), "q"), [("phi_q", 5.0)], None


def radiation():
    fes, efes = two_squares()
    return r.radiation(efes, r.heat_conduction(fes)), [("emis", 0.5), ("T_inf", 300.0)], None


def run(op, model, mat, reads):
    """One operation that reads the material data."""
    if op == "stiffness":
        return r.stiffness(model, mat)
    if op == "mass":
        return r.mass(model, mat)
    if op == "external_forces":
        return r.external_forces(model, mat)
    deformation = r.ElementField(model.fespace(), reads)
    if op == "tangent":
        return r.tangent(model, mat, deformation)
    assert op == "integrate_behavior"
    return r.integrate_behavior(model, deformation, mat)


# (model, component, bad value, reason, operations that read it)
CASES = [
    (heat, "k", NAN, FINITE, ["stiffness", "tangent", "integrate_behavior"]),
    (heat, "k", -0.001, COEFFICIENT, ["stiffness", "tangent", "integrate_behavior"]),
    (heat, "rho", -1.0, CAPACITY, ["mass"]),
    (heat, "cp", -1.0, CAPACITY, ["mass"]),
    (heat, "cp", INF, FINITE, ["mass"]),
    (fick, "poro", -1.0, CAPACITY, ["mass"]),
    (fick, "D_s", NAN, FINITE, ["stiffness", "integrate_behavior"]),
    (elastic, "E", -1.0, YOUNG, ["stiffness", "tangent", "integrate_behavior"]),
    (elastic, "nu", 0.7, POISSON, ["stiffness", "tangent", "integrate_behavior"]),
    (elastic, "E", NAN, FINITE, ["stiffness", "tangent", "integrate_behavior"]),
    (elastic, "rho", -2.0, DENSITY, ["mass"]),
    (drucker_prager, "k_ult", NAN, FINITE, ["tangent", "integrate_behavior"]),
    (drucker_prager, "nu", -1.0, POISSON, ["stiffness", "tangent", "integrate_behavior"]),
    (shell, "nu", 1.0, "the Poisson ratio of a shell must lie in (-1, 0.5]", ["stiffness", "mass"]),
    (shell, "h", -0.1, "the thickness must be > 0", ["stiffness", "mass"]),
    (shell, "rho", -1.0, DENSITY, ["mass"]),
    (truss_on_edges, "A", 0.0, "a section constant (area, inertia, thickness) must be > 0", ["stiffness"]),
    (truss_on_edges, "rho", -1.0, DENSITY, ["mass"]),
    (film, "h_T", -1.0, COEFFICIENT, ["stiffness", "external_forces"]),
    (film, "a_ext_T", NAN, FINITE, ["stiffness", "external_forces"]),
    (heat_source, "phi_q", NAN, FINITE, ["external_forces"]),
    (radiation, "emis", 1.5, "an emissivity must lie between 0 and 1", ["stiffness"]),
    (radiation, "T_inf", -20.0, "radiation works on absolute temperatures", ["stiffness"]),
]


def shown(v):
    if v != v:
        return "NaN"
    return {INF: "inf", -INF: "-inf"}.get(v, f"{v:g}")


@pytest.mark.parametrize("build, component, value, reason, ops", CASES,
                         ids=[f"{b.__name__}-{c}-{shown(v)}" for b, c, v, _, _ in CASES])
def test_every_operation_refuses_bad_data_naming_the_sub_model_and_the_point(build, component, value, reason, ops):
    model, pairs, reads = build()
    assert len(model) == 2
    # The second sub-model's identity, as the model's display lists it.
    ids = re.search(r"\[(#[0-9a-f]+), (#[0-9a-f]+)\]", str(model)).groups()
    label = str(model[1]).split("<")[1].split(">")[0].split("(")[0]
    mat = r.material_field(model, pairs)
    zone = mat[1]
    point = zone.gauss_count() - 1
    zone.set_value(0, point, component, value)
    want = rf"^{label} sub-model {ids[1]}: " + re.escape(
        f"material value '{component}' is {shown(value)} at cell 0, Gauss point {point} — {reason}")
    for op in ops:
        with pytest.raises(RuntimeError, match=want):
            run(op, model, mat, reads)


@pytest.mark.parametrize("build, component, value, accepted_by", [
    (elastic, "rho", -1.0, ["stiffness", "tangent", "integrate_behavior"]),
    (heat, "rho", -1.0, ["stiffness", "integrate_behavior"]),
    (heat, "k", -1.0, ["mass"]),
])
def test_a_value_is_judged_only_by_the_operations_that_read_it(build, component, value, accepted_by):
    model, pairs, reads = build()
    mat = r.material_field(model, pairs)
    mat[0].set_value(0, 0, component, value)
    for op in accepted_by:
        run(op, model, mat, reads)


def test_the_capacity_matrix_of_good_data_is_positive():
    # The check refuses only what is out of range: a positive capacity
    # gives the total rho·cp·area, 1 per square.
    model, pairs, _ = heat()
    total = np.asarray(r.mass(model, r.material_field(model, pairs)).dense()).sum()
    assert total == pytest.approx(2.0, rel=1e-13)
    assert math.isfinite(total)


def test_the_operations_that_read_material_data_without_a_model_check_it_alike():
    # beam_deformation reads a beam's section (its shear parameter) and
    # thermal_strain the expansion coefficient: each refuses a value that is
    # not finite or out of range, naming itself, the component and the point.
    c = r.Coords(2)
    a, b = c.add_node([0.0, 0.0]), c.add_node([2.0, 0.0])
    line = r.Mesh(c, "SEG2")
    line[0].add_cell([a, b])
    fes = r.FiniteElementSpace(line, interpolation="MODEL_EMBEDDED")
    beam = r.timoshenko(fes)
    section = [("E", 1.0), ("A", 1.0), ("I", 1.0), ("G", 1.0), ("A_s", 1.0)]
    u = r.NodeField(r.poi1_from_nodes([a, b]), ["u_x", "u_y", "r_z"])
    for name, value, why in [("A_s", -1.0, "a shear area must be ≥ 0"), ("E", NAN, FINITE)]:
        mat = r.material_field(beam, section)
        mat[0].set_value(0, 1, name, value)
        with pytest.raises(RuntimeError, match="^" + re.escape(
                f"beam_deformation: material value '{name}' is {shown(value)} at cell 0, Gauss point 1 — {why}")):
            r.beam_deformation(u, fes, mat)
    fes2, _ = two_squares()
    solid = r.elasticity(fes2, "plane_strain")
    mat = r.material_field(solid, [("E", 1.0), ("nu", 0.3), ("alpha", 1e-5)])
    mat[1].set_value(0, 2, "alpha", INF)
    temperature = r.ElementField(fes2, ["T"])
    with pytest.raises(RuntimeError, match="^" + re.escape(
            f"thermal_strain: material value 'alpha' is inf at cell 0, Gauss point 2 — {FINITE}")):
        r.thermal_strain(temperature, mat, fes2, 0.0)
