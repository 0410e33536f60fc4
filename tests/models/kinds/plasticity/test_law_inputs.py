"""What the return-mapping laws refuse and what they report: every
parameter a law reads refused when it is not finite or outside the law's
meaning (a table per law, the law, the component and the point named), a
non-finite strain or previous state, a time step that runs backwards or
is not a number, Drucker-Prager parameters whose plastic multiplier would
be negative; and the cumulated plastic strain `p` of the cutting-plane
laws (Gurson, Ottosen) as the von Mises equivalent of the plastic strain,
equal to the von Mises law's where the surfaces coincide."""
import math

import numpy as np
import pytest

import _rororide as r

from test_plastic_laws import MATERIALS, MIXED, RATE_DEPENDENT, Cell, plastic, point, stress
from test_plasticity import FULL, MATERIALS as VON_MISES

MATERIALS = dict(MATERIALS, plasticity_perfect=VON_MISES["perfect"], plasticity_isotropic=VON_MISES["isotropic"])
NAMES = {"plasticity_perfect": "perfect", "plasticity_isotropic": "isotropic",
         "viscoplasticity_chaboche": "viscoplastic_chaboche",
         "viscoplasticity_lemaitre_chaboche": "viscoplastic_lemaitre_chaboche"}
NAN, INF = float("nan"), float("inf")


def with_value(law, name, value):
    m = [(n, value if n == name else v) for n, v in MATERIALS[law]]
    return m if name in dict(m) else m + [(name, value)]


def dt_of(law):
    return 1.0 if law in RATE_DEPENDENT else None


def shown(value):
    """A value as the messages print it."""
    if value != value:
        return "NaN"
    return {INF: "inf", -INF: "-inf"}.get(value, f"{value:g}")


SUB = r"^Plasticity sub-model #[0-9a-f]+: "


def refused(law, name, value, rule, strain=MIXED):
    message = rf"{SUB}plasticity \({NAMES.get(law, law)}\): {name} = {shown(value)} must {rule}" \
        r".*\(cell 0, Gauss point 0\)$"
    with pytest.raises(RuntimeError, match=message):
        point(law, strain, with_value(law, name, value), dt=dt_of(law))


# Every component each law reads, beyond E and nu (checked by the frame's
# elastic constants): each must be finite. The one check of the material
# data refuses it before the law runs, naming the sub-model and the point.
READ = [(law, name) for law in MATERIALS for name, _ in MATERIALS[law][2:]] + \
    [("drucker_prager", n) for n in ("beta", "delta", "H", "friction_ult", "beta_ult", "k_ult")]


@pytest.mark.parametrize("law, name", READ)
@pytest.mark.parametrize("value", [NAN, INF, -INF])
def test_every_parameter_a_law_reads_must_be_finite(law, name, value):
    message = rf"{SUB}material value '{name}' is {shown(value)} at cell 0, Gauss point 0 — material and section " \
        r"data must be finite numbers$"
    with pytest.raises(RuntimeError, match=message):
        point(law, MIXED, with_value(law, name, value), dt=dt_of(law))


# Values outside each law's meaning, even at an elastic step where the
# law would not use them yet.
OUT_OF_MEANING = [
    ("drucker_prager", "k", -1.0, "be positive"),
    ("ottosen", "a", -0.5, "not be negative"),
    ("ottosen", "b", -1.0, "not be negative"),
    ("ottosen", "k_1", 0.0, "be positive"),
    ("ottosen", "k_2", 1.5, r"lie in \[0, 1\]"),
    ("ottosen", "k_2", -0.1, r"lie in \[0, 1\]"),
    ("gurson", "q_1", 0.0, "be positive"),
    ("gurson", "q_2", -1.0, "not be negative"),
    ("gurson", "q_3", -2.0, "not be negative"),
    ("gurson", "f_0", 1.0, r"lie in \[0, 1\)"),
    ("gurson", "f_0", -0.01, r"lie in \[0, 1\)"),
    ("gurson", "f_c", -0.1, "not be negative"),
    ("gurson", "f_f", -0.1, "not be negative"),
    ("creep_norton", "n", 0.0, "be positive"),
    ("creep_lemaitre", "N", -1.0, "be positive"),
    ("creep_lemaitre", "M", -0.5, "not be negative"),
    ("creep_blackburn", "A_1", -0.01, "not be negative"),
    ("creep_blackburn", "alpha_1", -1.0, "not be negative"),
    ("creep_blackburn", "r_1", -2.0, "not be negative"),
    ("creep_blackburn", "B_s", -0.001, "not be negative"),
    ("creep_blackburn", "beta_s", -1.0, "not be negative"),
    ("viscoplasticity_chaboche", "k", -0.5, "not be negative"),
    ("viscoplasticity_chaboche", "n", 0.0, "be positive"),
    ("viscoplasticity_chaboche", "C_1", -50.0, "not be negative"),
    ("viscoplasticity_chaboche", "gamma_1", -10.0, "not be negative"),
    ("viscoplasticity_chaboche", "b", -5.0, "not be negative"),
    ("viscoplasticity_lemaitre_chaboche", "s", -1.0, "not be negative"),
    ("viscoplasticity_lemaitre_chaboche", "D_c", 1.0, r"lie in \[0, 1\)"),
]


@pytest.mark.parametrize("name, value", [("f_0", 0.15), ("f_0", 0.2), ("f_c", 0.01), ("f_c", 0.25), ("f_f", 0.1)])
def test_gurson_porosities_out_of_order_are_refused(name, value):
    # f_0 < f_c < f_f: coalescence above the initial porosity, before failure.
    m = dict(with_value("gurson", name, value))
    message = rf"{SUB}plasticity \(gurson\): f_c = {shown(m['f_c'])} must lie in \(f_0, f_f\) = " \
        rf"\({shown(m['f_0'])}, {shown(m['f_f'])}\)"
    with pytest.raises(RuntimeError, match=message):
        point("gurson", {"xx": 1e-9}, list(m.items()))


def test_gurson_failure_porosity_must_be_a_volume_fraction():
    refused("gurson", "f_f", 1.0, r"lie in \[0, 1\)", strain={"xx": 1e-9})


@pytest.mark.parametrize("law, name, value, rule", OUT_OF_MEANING)
def test_parameters_outside_the_law_meaning_are_refused_even_at_an_elastic_step(law, name, value, rule):
    refused(law, name, value, rule, strain={"xx": 1e-9})


@pytest.mark.parametrize("psi", [-1.0, -2.0])
def test_drucker_prager_refuses_a_negative_plastic_multiplier(psi):
    # 9K·alpha·psi + 3·mu·beta·delta ≤ 0: the multiplier f/den would be
    # negative and p would decrease.
    with pytest.raises(RuntimeError, match=r"^Plasticity sub-model #[0-9a-f]+: plasticity \(drucker_prager\): the plastic multiplier's denominator "
                                           r"9·K·friction·psi \+ 3·mu·beta·delta = -?[0-9.]+ must be positive"
                                           r".*\(cell 0, Gauss point 0\)$"):
        point("drucker_prager", {"xx": 1e-9}, with_value("drucker_prager", "psi", psi))
    # At the ultimate friction too, when hardening moves it.
    soft = with_value("drucker_prager", "psi", 0.1) + [("H", -1.0), ("k_ult", 0.5), ("friction_ult", -2.0)]
    with pytest.raises(RuntimeError, match=r"denominator 9·K·friction_ult·psi \+ 3·mu·beta_ult·delta = "):
        point("drucker_prager", {"xx": 1e-9}, soft)
    # A small negative psi that keeps the denominator positive is fine.
    state = point("drucker_prager", MIXED, with_value("drucker_prager", "psi", -0.05))
    assert state.max("p") > 0


@pytest.mark.parametrize("law", list(MATERIALS))
@pytest.mark.parametrize("component, value", [("xx", NAN), ("xy", INF), ("zz", -INF)])
def test_a_non_finite_strain_is_refused_naming_the_component(law, component, value):
    strain = dict(MIXED, **{component: value})
    with pytest.raises(RuntimeError, match=rf"^Plasticity sub-model #[0-9a-f]+: plasticity \({NAMES.get(law, law)}\): the strain eps_{component} = "
                                           rf"{shown(value)} is not finite.*\(cell 0, Gauss point 0\)$"):
        point(law, strain, MATERIALS[law], dt=dt_of(law))


@pytest.mark.parametrize("law", list(MATERIALS))
def test_a_non_finite_previous_state_is_refused_naming_the_component(law):
    cell = Cell(law, MATERIALS[law])
    prev = cell.step({"xx": 1e-4}, dt=dt_of(law))
    names = prev.components()
    for name in [n for n in names if n.startswith(("sigma_", "eps_p_"))][:2] + ["p", names[-1]]:
        bad = cell.step({"xx": 1e-4}, dt=dt_of(law))
        bad[0].set_uniform(name, INF if name != "p" else NAN)
        with pytest.raises(RuntimeError, match=rf"^Plasticity sub-model #[0-9a-f]+: plasticity \({NAMES.get(law, law)}\): the previous state's "
                                               rf"{name} = {'NaN' if name == 'p' else 'inf'} is not finite.*\(cell 0, Gauss point 0\)$"):
            cell.step(MIXED, prev=bad, dt=dt_of(law))


@pytest.mark.parametrize("law", RATE_DEPENDENT)
@pytest.mark.parametrize("dt", [-1.0, -0.5, INF, NAN])
def test_a_time_step_that_is_negative_or_not_finite_is_refused(law, dt):
    with pytest.raises(RuntimeError, match=rf"^Plasticity sub-model #[0-9a-f]+: plasticity \({NAMES.get(law, law)}\): the time step dt = {shown(dt)} "
                                           rf"must be finite and not negative.*\(cell 0, Gauss point 0\)$"):
        point(law, MIXED, dt=dt)


@pytest.mark.parametrize("law", RATE_DEPENDENT)
def test_a_zero_time_step_keeps_the_trial_state_from_a_crept_state(law):
    cell = Cell(law)
    crept = cell.step(MIXED, dt=1.0)
    assert crept.max("p") > 0
    again = cell.step(MIXED, prev=crept, dt=0.0)
    assert again[0].point_values(0, 0) == crept[0].point_values(0, 0)


# ---- p of the cutting-plane laws ------------------------------------------------------


def equivalent(d_eps_p):
    """The von Mises equivalent √(2/3·Δε:Δε) of a plastic strain increment
    (tensor shears, counted twice)."""
    return math.sqrt(2 / 3 * (d_eps_p[:3] @ d_eps_p[:3] + 2 * d_eps_p[3:] @ d_eps_p[3:]))


def zero_porosity():
    return [(n, 0.0 if n == "f_0" else v) for n, v in MATERIALS["gurson"]]


@pytest.mark.parametrize("seed", range(4))
def test_gurson_without_porosity_is_von_mises_in_every_output(seed):
    rng = np.random.default_rng(seed)
    gurson, mises = Cell("gurson", zero_porosity()), Cell("plasticity_perfect", VON_MISES["perfect"])
    g = m = None
    strain = dict.fromkeys(FULL, 0.0)
    for _ in range(4):
        strain = {k: v + rng.normal(0.0, 0.01) for k, v in strain.items()}
        g, m = gurson.step(strain, prev=g), mises.step(strain, prev=m)
        assert stress(g) == pytest.approx(stress(m), abs=1e-7)
        assert plastic(g) == pytest.approx(plastic(m), abs=1e-9)
        assert g.max("p") == pytest.approx(m.max("p"), rel=1e-7)
        assert g.max("porosity") == 0.0
    assert m.max("p") > 0.01


@pytest.mark.parametrize("law, strain", [
    ("gurson", {"xx": 0.006, "yy": 0.0048, "zz": 0.0054, "xy": 0.002}),
    ("gurson", MIXED),
    ("ottosen", MIXED),
    ("ottosen", {s: 0.0015 for s in ("xx", "yy", "zz")}),
])
def test_the_cutting_plane_laws_report_the_equivalent_plastic_strain(law, strain):
    cell = Cell(law)
    first = cell.step(strain)
    assert first.max("p") == pytest.approx(equivalent(plastic(first)), rel=1e-12) and first.max("p") > 0
    later = {k: 2 * v for k, v in strain.items()}
    second = cell.step(later, prev=first)
    dp = second.max("p") - first.max("p")
    assert dp == pytest.approx(equivalent(plastic(second) - plastic(first)), rel=1e-9) and dp > 0


def test_ottosen_cylinder_reports_the_radial_return_p():
    from test_plasticity import radial_return
    k1, sc = 2.0, 1.0
    sy = math.sqrt(3) * sc / (k1 * math.cos(math.pi / 6))
    mat = [("E", 200.0), ("nu", 0.3), ("a", 0.0), ("b", 0.0), ("k_1", k1), ("k_2", 0.0), ("sigma_c", sc)]
    state = point("ottosen", MIXED, mat)
    _, dp = radial_return([MIXED[s] for s in FULL], sy=sy)
    assert state.max("p") == pytest.approx(dp, rel=1e-8)
