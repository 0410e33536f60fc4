"""The zones a law reads in behaviour integration, tangent assembly and
internal forces are looked up by role: a deformation, a state or a
previous state that lacks a component the law reads fails naming the
role, the missing component, what was expected and what the field
carries, instead of sending the user to `material_field`."""
import re

import pytest

import _rororide as r
from _rororide import Coords, ElementField, FiniteElementSpace, Mesh, NodeField

E, NU = 200.0, 0.3
PLANE = ["eps_xx", "eps_yy", "eps_xy"]
GURSON = [("E", E), ("nu", NU), ("sigma_y", 1.0), ("q_1", 1.5), ("q_2", 1.0), ("q_3", 2.25), ("f_0", 0.02),
          ("f_c", 0.15), ("f_f", 0.25)]
CHABOCHE = [("E", E), ("nu", NU), ("k", 0.5), ("K", 1.0), ("n", 3.0), ("C_1", 50.0), ("gamma_1", 10.0), ("b", 5.0),
            ("Q", 0.5)]


def quad():
    c = Coords(2)
    ids = [c.add_node(p) for p in ([0, 0], [1, 0], [1, 1], [0, 1])]
    m = Mesh(c, "QUA4")
    m[0].add_cell(ids)
    u = NodeField(m, ["u_x", "u_y"])
    for n in ids:
        u[0].set_value(n, "u_x", 0.01 * n.position()[0])
    return FiniteElementSpace(m), u


def message(role, missing, expected, carried, sub_model="Plasticity"):
    """The lookup's refusal, named with the sub-model that needed the zone."""
    names = lambda ns: "[" + ", ".join(f'"{n}"' for n in ns) + "]"
    return "^" + re.escape(f"{sub_model}: {role}: missing component '{missing}' — expected {names(expected)}, this field carries "
                           f"{names(carried)}") + "$"


def plane_state_reads(internals):
    """What a 2-D plane plasticity law reads from its previous state, in
    the order it reads them: the strain echo, the stresses, the plastic
    strain, p, then the law's internals (not the components it only
    writes)."""
    six = ("xx", "yy", "zz", "yz", "xz", "xy")
    return (["eps_" + s for s in six] + ["sigma_xx", "sigma_yy", "sigma_xy", "sigma_zz"]
            + ["eps_p_" + s for s in six] + ["p"] + internals)


def test_a_previous_state_of_another_law_names_the_missing_internal():
    fes, u = quad()
    gurson = r.gurson(fes, "plane_strain")
    perfect = r.plasticity_perfect(fes, "plane_strain")
    d = r.deformation(u, fes)
    prev = perfect.integrate_behavior(d, r.material_field(perfect, [("E", E), ("nu", NU), ("sigma_y", 1.0)]))
    mat = r.material_field(gurson, GURSON)
    want = message("previous state", "porosity", plane_state_reads(["porosity"]), prev.components())
    with pytest.raises(RuntimeError, match=want):
        gurson.integrate_behavior(d, mat, prev=prev)
    with pytest.raises(RuntimeError, match=want):
        r.tangent(gurson, mat, d, prev=prev)


def test_a_previous_state_missing_one_internal_names_it():
    fes, u = quad()
    body = r.viscoplasticity_chaboche(fes, "plane_strain")
    mat = r.material_field(body, CHABOCHE)
    d = r.deformation(u, fes)
    state = body.integrate_behavior(d, mat, dt=1.0)
    kept = [n for n in state.components() if n != "R"]
    partial = state.filter_components(kept)
    reads = plane_state_reads(["X_" + s for s in ("xx", "yy", "zz", "yz", "xz", "xy")] + ["R"])
    with pytest.raises(RuntimeError, match=message("previous state", "R", reads, kept)):
        body.integrate_behavior(d, mat, prev=partial, dt=1.0)


def test_a_deformation_missing_a_component_names_it():
    fes, u = quad()
    body = r.plasticity_perfect(fes, "plane_strain")
    mat = r.material_field(body, [("E", E), ("nu", NU), ("sigma_y", 1.0)])
    d = r.deformation(u, fes).filter_components(["eps_xx", "eps_yy"])
    want = message("deformation", "eps_xy", PLANE, ["eps_xx", "eps_yy"])
    with pytest.raises(RuntimeError, match=want):
        body.integrate_behavior(d, mat)
    with pytest.raises(RuntimeError, match=want):
        r.tangent(body, mat, d)


def test_a_state_missing_a_stress_names_it_in_the_internal_forces():
    fes, u = quad()
    body = r.plasticity_perfect(fes, "plane_strain")
    mat = r.material_field(body, [("E", E), ("nu", NU), ("sigma_y", 1.0)])
    state = body.integrate_behavior(r.deformation(u, fes), mat)
    kept = [n for n in state.components() if n != "sigma_xy"]
    with pytest.raises(RuntimeError, match=r"^state: missing component 'sigma_xy' — expected \[.*\], this field "
                                           r"carries \[.*\]$"):
        body.internal_forces(state.filter_components(kept), u, mat)


def test_a_field_without_a_zone_on_the_sub_space_names_the_role():
    fes, u = quad()
    other, _ = quad()
    body = r.plasticity_perfect(fes, "plane_strain")
    mat = r.material_field(body, [("E", E), ("nu", NU), ("sigma_y", 1.0)])
    # named with the sub-model that needed the zone
    with pytest.raises(RuntimeError, match=r"^\w+(\([^)]*\))?: deformation: no SubElementField in this ElementField matches the FE "
                                           r"space <SubFiniteElementSpace #[0-9a-f]+>$"):
        body.integrate_behavior(ElementField(other, PLANE), mat)
