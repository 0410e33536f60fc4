"""Transport data were accepted whatever their sign: negative conductivity, film coefficient or
emissivity, emissivity above 1, a non-positive absolute temperature for radiation. Each must be
refused where it enters, naming the sub-model, the component, the cell and the Gauss point; a
field computed on a second FiniteElementSpace of the same boundary must be refused naming the
sub-model and the cause. Linear sub-models now give their stiffness to `tangent`."""
import re

import numpy as np
import pytest

import _rororide as r


def body_and_edge():
    co = r.Coords(2)
    n = [co.add_node(p) for p in ([0, 0], [1, 0], [2, 0], [0, 1], [1, 1], [2, 1])]
    body = r.Mesh(co, "QUA4")
    body[0].add_cell([n[0], n[1], n[4], n[3]])
    body[0].add_cell([n[1], n[2], n[5], n[4]])
    edge = r.Mesh(co, "SEG2")
    edge[0].add_cell([n[0], n[1]])
    edge[0].add_cell([n[1], n[2]])
    return n, body, edge


def set_at(field, component, cell, gauss, value):
    """The material field's value at one Gauss point of its first zone holding the component."""
    for z in range(len(field)):
        comps = field[z].components()
        if component in comps:
            field[z].set(cell, gauss, comps.index(component), value)
            return
    raise AssertionError(component)


RANGE = {"k": "must be ≥ 0", "h_T": "must be ≥ 0", "D_salt": "must be ≥ 0",
         "emis": "an emissivity must lie between 0 and 1", "T_inf": "absolute temperatures, which must be > 0"}

# (sub-model label, component, bad value, how the matrix is asked for)
CASES = [
    ("HeatConduction", "k", -1.0, "stiffness"),
    ("HeatConduction", "k", -1e-300, "behaviour"),
    ("BoundaryTransfer", "h_T", -0.5, "stiffness"),
    ("Fick", "D_salt", -2.0, "stiffness"),
    ("Radiation", "emis", 1.5, "stiffness"),
    ("Radiation", "emis", -0.1, "behaviour"),
    ("Radiation", "T_inf", 0.0, "stiffness"),
    ("Radiation", "T_inf", -20.0, "behaviour"),
]


@pytest.mark.parametrize("label,component,bad,where", CASES)
def test_transport_data_out_of_range_are_refused_where_they_enter(label, component, bad, where):
    n, body, edge = body_and_edge()
    fes, efes = r.FiniteElementSpace(body), r.FiniteElementSpace(edge)
    if label == "Fick":
        model = r.fick(fes, "salt")
        values = [("D_salt", 1.0)]
        unknown = "c_salt"
    else:
        cond = r.heat_conduction(fes)
        extra = {"BoundaryTransfer": r.boundary_transfer(efes, cond, [("T", "q")]),
                 "Radiation": r.radiation(efes, cond)}.get(label)
        model = cond if extra is None else cond | extra
        values = [("k", 1.0)] + {"BoundaryTransfer": [("h_T", 2.0), ("a_ext_T", 300.0)],
                                 "Radiation": [("emis", 0.5), ("T_inf", 300.0)]}.get(label, [])
        unknown = "T"
    mat = model.material_field(values)
    set_at(mat, component, 1, 1, bad)
    t = r.NodeField(body, [unknown]) + 350.0
    with pytest.raises(RuntimeError) as e:
        if where == "stiffness":
            r.stiffness(model, mat)
        else:
            deformation = r.gradient(t, fes)
            if label == "Radiation":
                deformation = deformation | r.interp_to_gauss(t, efes)
            r.integrate_behavior(model, deformation, mat)
    text = str(e.value)
    # The sub-model as the model's display lists it.
    assert re.match(rf"{label} sub-model #[0-9a-f]+: material value '{component}' is ", text), text
    assert re.search(r" at cell 1, Gauss point 1 — ", text), text
    assert RANGE[component] in text


def test_radiation_refuses_a_nonpositive_surface_temperature():
    n, body, edge = body_and_edge()
    fes, efes = r.FiniteElementSpace(body), r.FiniteElementSpace(edge)
    glow = r.radiation(efes, r.heat_conduction(fes))
    mat = glow.material_field([("emis", 0.5), ("T_inf", 300.0)])
    t = r.NodeField(body, ["T"]) - 10.0  # degrees Celsius, not kelvin
    with pytest.raises(RuntimeError, match=r"^Radiation sub-model #[0-9a-f]+: the surface temperature 'T' is -10 at cell 0, Gauss point 0 "
                                           r"— radiation works on absolute temperatures"):
        r.tangent(glow, mat, r.interp_to_gauss(t, efes))


def test_zero_coefficients_are_accepted():
    n, body, edge = body_and_edge()
    fes = r.FiniteElementSpace(body)
    cond = r.heat_conduction(fes)
    k = r.stiffness(cond, cond.material_field([("k", 0.0)]))
    assert not np.asarray(k.dense()).any()


def test_radiation_names_itself_and_the_space_for_a_field_on_another_space():
    n, body, edge = body_and_edge()
    fes = r.FiniteElementSpace(body)
    glow = r.radiation(r.FiniteElementSpace(edge), r.heat_conduction(fes))
    model = glow
    mat = model.material_field([("emis", 0.9), ("T_inf", 300.0)])
    t = r.NodeField(body, ["T"]) + 310.0
    with pytest.raises(RuntimeError) as e:
        r.integrate_behavior(model, r.interp_to_gauss(t, r.FiniteElementSpace(edge)), mat)
    text = str(e.value)
    assert text.startswith("Radiation: deformation: no SubElementField")
    assert "another FiniteElementSpace built on the same mesh" in text and "the very space the model was built on" in text


def strip():
    c = r.Coords(2)
    ids = {(i, j): c.add_node([0.01 * i, 0.005 * j]) for j in range(3) for i in range(11)}
    fin = r.Mesh(c, "QUA4")
    for j in range(2):
        for i in range(10):
            fin[0].add_cell([ids[i, j], ids[i + 1, j], ids[i + 1, j + 1], ids[i, j + 1]])
    face = r.Mesh(c, "SEG2")
    for i in range(10):
        face[0].add_cell([ids[i, 0], ids[i + 1, 0]])
    return fin, face


def test_tangent_holds_every_physics_sub_model():
    fin, face = strip()
    fes, ffes = r.FiniteElementSpace(fin), r.FiniteElementSpace(face)
    body = r.heat_conduction(fes)
    glow = r.radiation(ffes, body)
    film = r.boundary_transfer(ffes, body, [("T", "q")])
    model = body | glow | film
    mat = model.material_field([("k", 200.0), ("emis", 0.9), ("T_inf", 300.0), ("h_T", 5.0), ("a_ext_T", 300.0)])
    t = r.NodeField(fin, ["T"]) + 400.0
    at = r.gradient(t, fes) | r.interp_to_gauss(t, ffes)

    def by_dof(m):
        keys = m.row_dofs()
        d = np.asarray(m.dense()).reshape(m.n_rows(), m.n_cols())
        return {(a, b): d[i, j] for i, a in enumerate(keys) for j, b in enumerate(m.col_dofs()) if d[i, j] != 0}

    # linear sub-models alone: the tangent is the stiffness, bit for bit
    for linear in (body, film, body | film):
        assert by_dof(r.tangent(linear, mat, at)) == by_dof(r.stiffness(linear, mat))
    kt = r.tangent(model, mat, at)
    assert kt.n_rows() == kt.n_cols() == 33
    # the whole tangent is the linear stiffness plus the radiation tangent
    parts = r.stiffness(body | film, mat) + r.tangent(glow, mat, at)
    parts.assemble()
    whole, summed = by_dof(kt), by_dof(parts)
    assert whole.keys() == summed.keys()
    for key in whole:
        assert whole[key] == pytest.approx(summed[key], rel=1e-13)
