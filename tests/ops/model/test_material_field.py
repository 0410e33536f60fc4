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
    pairs = [("A", 2.0), ("E", 2.5), ("E", 9.0), ("rho", 3.0), ("k", 4.0)]
    for f in (material_field(m, pairs), m.material_field(pairs)):
        assert len(f) == 2
        assert f[0].components() == ["E", "A", "rho"] and uniform(f[0]) == {"E": 2.5, "A": 2.0, "rho": 3.0}
        assert f[1].components() == ["k", "rho"] and uniform(f[1]) == {"k": 4.0, "rho": 3.0}
    z = sub_material_field(m[0], [("A", 1.0), ("E", 1.0)])
    assert z.components() == ["E", "A"]
    assert m[0].material_field([("A", 1.0), ("E", 1.0)]).components() == ["E", "A"]


DRUCKER_PRAGER = [("E", 200.0), ("nu", 0.3), ("friction", 0.2), ("k", 1.0), ("psi", 0.1)]


def drucker_prager_on_a_tet():
    from _rororide import drucker_prager
    c = Coords(3)
    m = Mesh(c, "TET4")
    m[0].add_cell([c.add_node(p) for p in ([0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1])])
    return drucker_prager(FiniteElementSpace(m), "full_3d")


# A name that no law or physics of the library reads is refused by every builder of a material field,
# naming it, the names the model reads and the nearest known name: a misspelt optional component
# (Drucker-Prager's beta_ult, k_ult, delta) would otherwise be dropped and its term run with the default.
@pytest.mark.parametrize("build, bad, accepted, near", [
    (lambda: material_field(model_pair()[1:], [("k", 1.0), ("kk", 2.0)]), "kk", ["k", "rho", "cp"], "k"),
    (lambda: material_field(drucker_prager_on_a_tet(), DRUCKER_PRAGER + [("beta_ul", 0.4)]), "beta_ul", None,
     "beta_ult"),
    (lambda: material_field(drucker_prager_on_a_tet(), DRUCKER_PRAGER + [("k_ulti", 2.0)]), "k_ulti", None, "k_ult"),
    (lambda: drucker_prager_on_a_tet().material_field(DRUCKER_PRAGER + [("Delta", 10.0)]), "Delta", None, "delta"),
    (lambda: material_field(model_pair(), [("E", 1.0), ("A", 1.0), ("k", 1.0), ("ro", 1.0)]), "ro",
     ["E", "A", "rho", "k", "cp"], "rho"),
    (lambda: sub_material_field(model_pair()[0], [("E", 1.0), ("A", 1.0), ("Ee", 1.0)]), "Ee", ["E", "A", "rho"],
     "E"),
    (lambda: model_pair()[0].material_field([("E", 1.0), ("A", 1.0), ("rhoo", 1.0)]), "rhoo", ["E", "A", "rho"],
     "rho"),
    (lambda: material_field_per_sub_model(model_pair(), [[("E", 1.0), ("A", 1.0), ("sigma_why", 1.0)], []]),
     "sigma_why", ["E", "A", "rho"], "sigma_y"),
], ids=["heat", "dp_beta_ult", "dp_k_ult", "dp_delta_method", "model", "sub", "sub_method", "per_sub_model"])
def test_a_component_no_law_reads_is_refused_naming_the_nearest(build, bad, accepted, near):
    with pytest.raises(RuntimeError) as e:
        build()
    text = str(e.value)
    assert re.match(rf"^material_field(_per_sub_model)?: '{bad}' is not a material component of ", text), text
    assert text.endswith(f", nor of any other law or physics — did you mean '{near}'?"), text
    if accepted is not None:
        assert "which reads [" + ", ".join(f'"{n}"' for n in accepted) + "]," in text, text
    else:
        assert '"beta_ult", "k_ult"' in text and '"delta"' in text


def beam_2d():
    from _rororide import bernoulli
    c = Coords(2)
    b = Mesh(c, "SEG2")
    b[0].add_cell([c.add_node([0, 0]), c.add_node([1, 0])])
    return bernoulli(FiniteElementSpace(b, "HERMITE3"))


def elastic_quad():
    from _rororide import elasticity
    c = Coords(2)
    m = Mesh(c, "QUA4")
    m[0].add_cell([c.add_node(p) for p in ([0, 0], [1, 0], [1, 1], [0, 1])])
    return elasticity(FiniteElementSpace(m), "plane_strain")


PLASTIC = [("E", 200e3), ("nu", 0.3), ("sigma_y", 250.0), ("H", 1e3)]
SECTIONS = [("E", 1.0), ("A", 2.0), ("I", 3.0), ("I_y", 4.0), ("I_z", 5.0), ("J", 6.0), ("G", 7.0), ("rho", 8.0)]


# One list serves several models: a pair that another law or physics reads is ignored, the others used as
# they are -- the elastic predictor from a plastic model's list, a 2-D beam from a list shared with a 3-D
# beam, a bar and a heat conduction from one list, through every builder.
@pytest.mark.parametrize("build, expected", [
    (lambda: material_field(elastic_quad(), PLASTIC)[0], {"E": 200e3, "nu": 0.3}),
    (lambda: material_field(beam_2d(), SECTIONS)[0], {"E": 1.0, "A": 2.0, "I": 3.0, "rho": 8.0}),
    (lambda: sub_material_field(model_pair()[0], [("E", 1.0), ("A", 2.0), ("k", 3.0), ("cp", 4.0)]),
     {"E": 1.0, "A": 2.0}),
    (lambda: model_pair()[0].material_field([("E", 1.0), ("A", 2.0), ("h_T", 1.0), ("D_H2", 1.0)]),
     {"E": 1.0, "A": 2.0}),
    (lambda: material_field_per_sub_model(model_pair(), [[("E", 1.0), ("A", 2.0), ("k", 3.0)], []])[0],
     {"E": 1.0, "A": 2.0}),
    (lambda: material_field(model_pair()[1:], [("k", 3.0), ("E", 1.0), ("emis", 0.5), ("C_16", 2.0)])[0],
     {"k": 3.0}),
], ids=["elastic_from_plastic", "beam_2d_3d", "sub", "sub_method_user_named", "per_sub_model", "heat"])
def test_a_component_another_law_reads_is_ignored(build, expected):
    assert uniform(build()) == expected


def test_the_misspelt_hardening_of_drucker_prager_no_longer_runs_without_it():
    # With the right names the hardening acts (sigma_xy well below the
    # perfectly plastic value); the misspelt names are refused, not dropped.
    from _rororide import ElementField
    dp = drucker_prager_on_a_tet()
    comps = ["eps_xx", "eps_yy", "eps_zz", "eps_yz", "eps_xz", "eps_xy"]
    e = ElementField(dp.fespace(), comps)
    e[0].set_uniform("eps_xy", 0.05)
    sxy = []
    for extra in ([("beta_ult", 0.4), ("k_ult", 2.0), ("delta", 10.0)], []):
        z = dp.integrate_behavior(e, material_field(dp, DRUCKER_PRAGER + extra))[0]
        sxy.append(z.point_values(0, 0)[z.components().index("sigma_xy")])
    assert sxy[0] < 0.6 * sxy[1]
    with pytest.raises(RuntimeError, match="'beta_ul' is not a material component"):
        material_field(dp, DRUCKER_PRAGER + [("beta_ul", 0.4), ("k_ulti", 2.0), ("Delta", 10.0)])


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


def every_kind():
    """One sub-model of every physics kind and law the library offers, with each symmetry and model."""
    import _rororide as r

    def square(dim):
        c = Coords(dim)
        m = Mesh(c, "QUA4")
        m[0].add_cell([c.add_node(list(p) + [0.0] * (dim - 2)) for p in ([0, 0], [1, 0], [1, 1], [0, 1])])
        return FiniteElementSpace(m)

    def hexa():
        c = Coords(3)
        m = Mesh(c, "HEX8")
        m[0].add_cell([c.add_node([x, y, z]) for z in (0, 1) for x, y in ([0, 0], [1, 0], [1, 1], [0, 1])])
        return FiniteElementSpace(m)

    def bar(dim):
        c = Coords(dim)
        m = Mesh(c, "SEG2")
        m[0].add_cell([c.add_node([0.0] * dim), c.add_node([1.0] + [0.0] * (dim - 1))])
        return m

    subs = []
    for s in (None, "orthotropic", "anisotropic"):
        subs += [r.elasticity(square(2), "plane_strain", s), r.elasticity(hexa(), "solid", s),
                 r.heat_conduction(square(2), s), r.heat_conduction(hexa(), s), r.fick(hexa(), "H2", s)]
    laws = ["plasticity_perfect", "plasticity_isotropic", "drucker_prager", "ottosen", "gurson", "creep_norton",
            "creep_blackburn", "creep_lemaitre", "viscoplasticity_chaboche", "viscoplasticity_lemaitre_chaboche",
            "mazars", "damage_tc", "damage_sic_sic"]
    for law in laws:
        subs += [getattr(r, law)(square(2), "plane_strain"), getattr(r, law)(hexa(), "solid")]
    subs += [r.shell(square(3), m) for m in ("kirchhoff", "thick")]
    for dim in (1, 2, 3):
        subs += [r.bernoulli(FiniteElementSpace(bar(dim), "HERMITE3")),
                 r.timoshenko(FiniteElementSpace(bar(dim), "MODEL_EMBEDDED"))]
    subs += [r.truss(FiniteElementSpace(bar(2)))]
    heat = r.heat_conduction(square(2))
    edge = FiniteElementSpace(bar(2))
    subs += [r.radiation(edge, heat), r.flux(edge, heat, "q"), r.boundary_transfer(edge, heat, [("T", "q")])]
    return [s if not hasattr(s, "__len__") else s[0] for s in subs]


def test_every_component_of_every_kind_is_known_to_every_other():
    # The names one list may carry for another model: every component any kind reads is ignored by an
    # elastic model (and a misspelling of one is still refused).
    names = set()
    for sub in every_kind():
        names.update(sub.material_components() or [])
    assert {"sigma_y", "I_y", "J", "h", "D_H2", "D_11_H2", "h_T", "phi_q", "emis", "C_66", "f_0", "E_3"} <= names
    pairs = [("E", 1.0), ("nu", 0.3)] + [(n, 1.0) for n in sorted(names - {"E", "nu"})]
    assert uniform(material_field(elastic_quad(), pairs)[0]) == {"E": 1.0, "nu": 0.3}
