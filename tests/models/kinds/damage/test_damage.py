"""The damage laws from Python at one Gauss point against their closed
forms under uniaxial stress (Mazars' tension and compression branches,
the tension-compression law's thresholds at f_t and f_c and its
unilateral effect, the SiC/SiC saturation along rotated axes), history
carried from step to step, the secant tangent, and refused data."""
import math

import numpy as np
import pytest

import _rororide as r

from test_plasticity import point_state, at

E, NU = 30000.0, 0.2
MAZARS = [("E", E), ("nu", NU), ("eps_d0", 1e-4), ("A_t", 0.9), ("B_t", 1.2e4), ("A_c", 1.3), ("B_c", 1.8e3)]
TC = [("E", E), ("nu", NU), ("f_t", 3.0), ("f_c", 30.0), ("A_t", 0.8), ("A_c", 0.6)]
FULL = ["xx", "yy", "zz", "yz", "xz", "xy"]


def uniaxial(e):
    """The strain of uniaxial stress E·e along x."""
    return {"xx": e, "yy": -NU * e, "zz": -NU * e}


def mazars_branch(a, b, kappa, eps_d0=1e-4):
    return min(max(1 - eps_d0 * (1 - a) / kappa - a * math.exp(-b * (kappa - eps_d0)), 0.0), 0.999999999999)


@pytest.mark.parametrize("e", [5e-5, 1e-4, 2e-4, 1e-3, 4e-3])
def test_mazars_uniaxial_tension_follows_the_tension_branch(e):
    _, _, _, s = point_state(r.mazars, "solid", uniaxial(e), MAZARS)
    d = 0.0 if e <= 1e-4 else mazars_branch(0.9, 1.2e4, e)
    assert at(s, "damage") == pytest.approx(d, abs=1e-14)
    assert at(s, "kappa") == max(1e-4, e)
    assert at(s, "sigma_xx") == pytest.approx((1 - d) * E * e, rel=1e-12)
    assert abs(at(s, "sigma_yy")) < 1e-12 * E * e


@pytest.mark.parametrize("e", [3e-4, 1e-3, 5e-3])
def test_mazars_uniaxial_compression_follows_the_compression_branch(e):
    _, _, _, s = point_state(r.mazars, "solid", uniaxial(-e), MAZARS)
    kappa = math.sqrt(2) * NU * e
    d = 0.0 if kappa <= 1e-4 else mazars_branch(1.3, 1.8e3, kappa)
    assert at(s, "kappa") == pytest.approx(max(kappa, 1e-4), rel=1e-14)
    assert at(s, "damage") == pytest.approx(d, abs=1e-13)
    assert at(s, "sigma_xx") == pytest.approx(-(1 - d) * E * e, rel=1e-11)


def test_mazars_keeps_its_history_and_unloads_to_zero_stress():
    body, d, mat, loaded = point_state(r.mazars, "solid", uniaxial(1e-3), MAZARS)
    for name in FULL:
        d[0].set_uniform("eps_" + name, 0.0)
    unloaded = body.integrate_behavior(d, mat, prev=loaded)
    assert at(unloaded, "kappa") == 1e-3 and at(unloaded, "damage") == 0.0 and at(unloaded, "sigma_xx") == 0.0
    # Reloading below the history keeps the damage of the history.
    for name, v in uniaxial(5e-4).items():
        d[0].set_uniform("eps_" + name, v)
    again = body.integrate_behavior(d, mat, prev=loaded)
    assert at(again, "damage") == pytest.approx(mazars_branch(0.9, 1.2e4, 1e-3), abs=1e-14)
    _, _, _, huge = point_state(r.mazars, "solid", uniaxial(1e8), MAZARS)
    assert at(huge, "damage") == 0.999999999999


def tc_tension(e, a_t=0.8, f_t=3.0):
    ratio = E * e / f_t  # r⁺ / r0⁺
    return 0.0 if ratio <= 1 else min(1 - math.exp(a_t * (1 - ratio)) / ratio, 0.999999999999)


def tc_compression(e, a_c=0.6, f_c=30.0):
    ratio = math.sqrt(E * e / f_c)  # r⁻ / r0⁻: the compression norm grows as sqrt(stress)
    return 0.0 if ratio <= 1 else 1 - (1 - a_c) / ratio - a_c * math.exp(2 * (1 - ratio))


@pytest.mark.parametrize("e", [0.9e-4, 1.5e-4, 4e-4, 2e-3])
def test_damage_tc_tension_starts_at_f_t(e):
    _, _, _, s = point_state(r.damage_tc, "solid", uniaxial(e), TC)
    assert at(s, "d_plus") == pytest.approx(tc_tension(e), abs=1e-12)
    assert at(s, "d_minus") == 0.0
    assert at(s, "sigma_xx") == pytest.approx((1 - tc_tension(e)) * E * e, rel=1e-10)


@pytest.mark.parametrize("stress", [15.0, 29.7, 30.3, 45.0, 90.0])
def test_damage_tc_compression_starts_at_f_c(stress):
    # The compression threshold used to be f_c/sqrt(E), in other units
    # than the norm it bounds: damage started at 0.04 MPa for f_c = 30 MPa.
    e = stress / E
    _, _, _, s = point_state(r.damage_tc, "solid", uniaxial(-e), TC)
    assert (at(s, "d_minus") > 0) == (stress > 30.0)
    assert at(s, "d_minus") == pytest.approx(tc_compression(e), abs=1e-12)
    assert at(s, "sigma_xx") == pytest.approx(-(1 - tc_compression(e)) * stress, rel=1e-10)


def test_damage_tc_closes_the_crack_in_compression():
    body, d, mat, cracked = point_state(r.damage_tc, "solid", uniaxial(1e-3), TC)
    assert at(cracked, "d_plus") > 0.5
    for name, v in uniaxial(-5e-4).items():
        d[0].set_uniform("eps_" + name, v)
    closed = body.integrate_behavior(d, mat, prev=cracked)
    # The compressive stiffness is back: the tension damage stays in the
    # history but does not act.
    assert at(closed, "d_plus") == at(cracked, "d_plus")
    assert at(closed, "sigma_xx") == pytest.approx(-(1 - at(closed, "d_minus")) * E * 5e-4, rel=1e-10)


@pytest.mark.parametrize("angle", [0.0, 30.0, 135.0])
def test_sic_sic_damage_saturates_along_its_axis(angle):
    # Plane strain, a stretch e along the first material axis only: the
    # normal stress along it is (1 − d_1)(λ + 2μ)e with d_1 → d_max_1.
    t = math.radians(angle)
    ax = (math.cos(t), math.sin(t))
    e = 0.05
    strain = {"xx": e * ax[0] ** 2, "yy": e * ax[1] ** 2, "xy": e * ax[0] * ax[1]}
    mat = [("E", E), ("nu", NU), ("eps_0_1", 1e-4), ("eps_c_1", 1e-3), ("d_max_1", 0.5),
           ("eps_0_2", 1e-4), ("eps_c_2", 1e-3), ("d_max_2", 0.3), ("eps_0_3", 1e-4), ("eps_c_3", 1e-3),
           ("d_max_3", 0.2), ("V1X", 2 * ax[0]), ("V1Y", 2 * ax[1])]
    _, _, _, s = point_state(r.damage_sic_sic, "plane_strain", strain, mat)
    d1 = 0.5 * (1 - math.exp(-(e - 1e-4) / 1e-3))
    assert at(s, "d_1") == pytest.approx(d1, rel=1e-12) and at(s, "d_2") == 0.0 and at(s, "d_3") == 0.0
    assert at(s, "kappa_1") == pytest.approx(e, rel=1e-12)
    lam, mu = E * NU / ((1 + NU) * (1 - 2 * NU)), E / (2 * (1 + NU))
    sig = np.array([[at(s, "sigma_xx"), at(s, "sigma_xy")], [at(s, "sigma_xy"), at(s, "sigma_yy")]])
    along = np.array(ax) @ sig @ np.array(ax)
    assert along == pytest.approx((1 - d1) * (lam + 2 * mu) * e, rel=1e-12)


@pytest.mark.parametrize("ctor, mat, message", [
    (r.damage_sic_sic, [("V1X", 0.0), ("V1Y", 0.0)], r"material frame: V1 is null — the orthotropy axes must be "
                                                     r"non-null and independent"),
    (r.mazars, [("E", 0.0)], r"material value 'E' is 0 at"),
    (r.damage_tc, [("nu", -1.0)], r"material value 'nu' is -1 at"),
])
def test_refused_material_data_names_the_point(ctor, mat, message):
    sic_sic = {"E": E, "nu": NU, "eps_0_1": 1.0, "eps_c_1": 1.0, "d_max_1": 0.5, "eps_0_2": 1.0, "eps_c_2": 1.0,
               "d_max_2": 0.5, "eps_0_3": 1.0, "eps_c_3": 1.0, "d_max_3": 0.5, "V1X": 1.0, "V1Y": 0.0}
    base = {r.damage_sic_sic: sic_sic, r.mazars: dict(MAZARS), r.damage_tc: dict(TC)}[ctor]
    base.update(dict(mat))
    with pytest.raises(RuntimeError, match=f"^Damage sub-model #[0-9a-f]+: {message}.*cell 0, Gauss point 0"):
        point_state(ctor, "plane_strain", {"xx": 1e-3}, list(base.items()))


def test_the_tangent_is_the_secant_stiffness_of_the_damage_reached():
    body, d, mat, s = point_state(r.mazars, "solid", uniaxial(1e-3), MAZARS)
    dmg = at(s, "damage")
    assert 0 < dmg < 1
    k = np.array(r.stiffness(body, mat).dense())
    t = np.array(r.tangent(body, mat, d).dense())
    assert t == pytest.approx((1 - dmg) * k, rel=1e-12, abs=1e-9 * np.abs(k).max())


def test_the_mazars_bar_example(capsys):
    import pathlib
    import runpy
    example = pathlib.Path(__file__).resolve().parents[4] / "examples" / "mazars_bar.py"
    runpy.run_path(str(example))
    assert capsys.readouterr().out.endswith("ok\n")


# ---- refused parameters, strains and history --------------------------------------------


SIC_SIC_3D = [("E", E), ("nu", NU)] + [(f"{n}_{i}", v) for i in (1, 2, 3)
                                       for n, v in (("eps_0", 1e-4), ("eps_c", 1e-3), ("d_max", 0.5))] + \
    [("V1X", 1.0), ("V1Y", 1.0), ("V1Z", 0.0), ("V2X", -1.0), ("V2Y", 1.0), ("V2Z", 0.0)]
LAWS = {"mazars": (r.mazars, MAZARS), "damage_tc": (r.damage_tc, TC), "sic_sic": (r.damage_sic_sic, SIC_SIC_3D)}
NAN, INF = float("nan"), float("inf")


def shown(value):
    if value != value:
        return "NaN"
    return {INF: "inf", -INF: "-inf"}.get(value, f"{value:g}")


def refused_step(law, materials, message, strain=None, prev=None):
    ctor, _ = LAWS[law]
    with pytest.raises(RuntimeError, match=rf"^Damage sub-model #[0-9a-f]+: damage \({law}\): {message}.*\(cell 0, Gauss point 0\)$"):
        point_state(ctor, "solid", uniaxial(1e-3) if strain is None else strain, materials, prev=prev)


@pytest.mark.parametrize("law, name", [(law, n) for law, (_, m) in LAWS.items() for n, _ in m[2:]
                                       if not n.startswith("V")])
@pytest.mark.parametrize("value", [NAN, INF])
def test_every_damage_parameter_must_be_finite(law, name, value):
    # Refused by the one check of the material data, before the law runs.
    materials = [(n, value if n == name else v) for n, v in LAWS[law][1]]
    ctor, _ = LAWS[law]
    with pytest.raises(RuntimeError, match=rf"^Damage sub-model #[0-9a-f]+: material value '{name}' is {shown(value)} "
                                           r"at cell 0, Gauss point 0 — material and section data must be finite"):
        point_state(ctor, "solid", uniaxial(1e-3), materials)


@pytest.mark.parametrize("law, name, value, rule", [
    ("mazars", "eps_d0", 0.0, "be positive"),
    ("mazars", "A_t", -0.1, "not be negative"),
    ("mazars", "B_c", -1.0, "not be negative"),
    ("damage_tc", "f_t", 0.0, "be positive"),
    ("damage_tc", "f_c", -30.0, "be positive"),
    ("damage_tc", "A_c", -0.6, "not be negative"),
    ("sic_sic", "eps_0_2", -1e-4, "not be negative"),
    ("sic_sic", "eps_c_1", 0.0, "be positive"),
    ("sic_sic", "d_max_3", 1.5, r"lie in \[0, 1\]"),
])
def test_damage_parameters_outside_the_law_meaning_are_refused_even_before_damage(law, name, value, rule):
    materials = [(n, value if n == name else v) for n, v in LAWS[law][1]]
    refused_step(law, materials, rf"{name} = {shown(value)} must {rule}", strain=uniaxial(1e-9))


@pytest.mark.parametrize("law", list(LAWS))
@pytest.mark.parametrize("component, value", [("xx", NAN), ("yz", INF)])
def test_a_non_finite_strain_is_refused_by_the_damage_laws(law, component, value):
    refused_step(law, LAWS[law][1], rf"the strain eps_{component} = {shown(value)} is not finite",
                 strain=dict(uniaxial(1e-3), **{component: value}))


@pytest.mark.parametrize("law", list(LAWS))
def test_a_non_finite_history_is_refused_by_the_damage_laws(law):
    ctor, materials = LAWS[law]
    body, d, mat, state = point_state(ctor, "solid", uniaxial(1e-3), materials)
    name = {"mazars": "kappa", "damage_tc": "r_minus", "sic_sic": "kappa_2"}[law]
    state[0].set_uniform(name, INF)
    with pytest.raises(RuntimeError, match=rf"^Damage sub-model #[0-9a-f]+: damage \({law}\): the previous state's {name} = inf is not finite "
                                           rf"\(cell 0, Gauss point 0\)$"):
        body.integrate_behavior(d, mat, prev=state)


@pytest.mark.parametrize("scale", [1.0, 1e-9, 1e9])
def test_sic_sic_axes_parallel_at_any_length_are_refused(scale):
    # V2 = −2·V1: what is left of V2 once its part along V1 is removed is
    # rounding, whatever the axes' lengths.
    axes = {"V1X": scale, "V1Y": scale, "V1Z": 0.0, "V2X": -2 * scale, "V2Y": -2 * scale, "V2Z": 0.0}
    materials = [(n, axes.get(n, v)) for n, v in SIC_SIC_3D]
    with pytest.raises(RuntimeError, match=r"^Damage sub-model #[0-9a-f]+: material frame: V2 is null or parallel to "
                                           r"V1 — "):
        point_state(r.damage_sic_sic, "solid", uniaxial(1e-3), materials)
    # Short axes that are independent give the frame of long ones.
    short = [(n, v * scale if n.startswith("V") else v) for n, v in SIC_SIC_3D]
    _, _, _, a = point_state(r.damage_sic_sic, "solid", uniaxial(1e-3), short)
    _, _, _, b = point_state(r.damage_sic_sic, "solid", uniaxial(1e-3), SIC_SIC_3D)
    assert a[0].point_values(0, 0) == pytest.approx(b[0].point_values(0, 0), rel=1e-13, abs=1e-13)


HISTORY = {"mazars": ["kappa"], "damage_tc": ["r_plus", "r_minus"], "sic_sic": ["kappa_1", "kappa_2", "kappa_3"]}


@pytest.mark.parametrize("law", list(LAWS))
def test_each_law_asks_the_previous_state_for_its_history_alone(law):
    # A state holding only the history gives the same step as the full one
    # (the damages are outputs, never read back); a state without one of the
    # history values is refused naming it.
    ctor, materials = LAWS[law]
    body, d, mat, first = point_state(ctor, "solid", uniaxial(3e-3), materials)
    d[0].set_uniform("eps_xx", 2e-3)
    full = body.integrate_behavior(d, mat, prev=first)
    only = body.integrate_behavior(d, mat, prev=first.filter_components(HISTORY[law]))
    assert at(full, "damage") > 0.0
    for name in full[0].components():
        assert at(only, name) == at(full, name), name
    missing = HISTORY[law][-1]
    with pytest.raises(RuntimeError, match=missing):
        body.integrate_behavior(d, mat, prev=first.filter_components([k for k in first[0].components() if k != missing]))


def test_a_previous_state_needs_only_the_history_the_law_reads():
    # Mazars reads only kappa from the previous state: a state holding only
    # kappa gives the same step as the full one; a state without kappa is
    # refused naming kappa, not a component the law never reads.
    c = r.Coords(3)
    ids = [c.add_node(p) for p in ([0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1])]
    m = r.Mesh(c, "TET4")
    m[0].add_cell(ids)
    fes = r.FiniteElementSpace(m)
    mz = r.mazars(fes, "solid")
    mat = r.material_field(mz, MAZARS)
    d = r.ElementField(fes, ["eps_" + s for s in FULL])
    d[0].set_uniform("eps_xx", 3e-4)
    first = mz.integrate_behavior(d, mat)
    d[0].set_uniform("eps_xx", 2e-4)
    full = mz.integrate_behavior(d, mat, prev=first)
    only = mz.integrate_behavior(d, mat, prev=first.filter_components(["kappa"]))
    for name in full[0].components():
        assert only[0].value(0, 0, name) == full[0].value(0, 0, name)
    # Unloading keeps the history: kappa stays at its largest value, 3e-4 in tension.
    assert full[0].value(0, 0, "kappa") == pytest.approx(3e-4, rel=1e-12)
    foreign = first.filter_components([k for k in first[0].components() if k != "kappa"])
    with pytest.raises(RuntimeError, match="kappa"):
        mz.integrate_behavior(d, mat, prev=foreign)
