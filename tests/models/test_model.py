"""The Model and SubModel classes over truss models: construction, length,
indexing and slicing, the unions and their identity rules, the in-place
appends, the queries (variables, duals, physics filter, spaces), the texts
and dumps, the registry check and the archive round trip."""
import contextlib
import io
import re

import pytest

from _rororide import (Coords, FiniteElementSpace, Mesh, Model, SubModel, heat_conduction, load, save,
                       truss)

TRUSS_DUMP = ("SubModel<Truss>\n  primal var(s): u_x, u_y\n  dual var(s):   f_x, f_y\n"
              "  support: {} node(s)\n  physics: [Mechanical]\n")


def dumped(obj, **options):
    buf = io.StringIO()
    with contextlib.redirect_stdout(buf):
        assert obj.dump(**options) is None
    return buf.getvalue()


def bars(zones=2, coords=None, dim=2):
    """A truss model of `zones` sub-meshes of one SEG2 bar each, and its space."""
    c = coords or Coords(dim)
    mesh = None
    for k in range(zones):
        part = Mesh(c, "SEG2")
        a = [float(k)] + [0.0] * (dim - 1)
        b = [float(k) + 3.0, 4.0] + [0.0] * (dim - 2)
        part[0].add_cell([c.add_node(a), c.add_node(b[:dim])])
        mesh = part if mesh is None else mesh | part
    fes = FiniteElementSpace(mesh)
    return truss(fes), fes


def ids(model):
    """The short identities the model's text shows (at most three)."""
    return re.findall(r"#[0-9a-f]+", str(model))


def sub_id(sub):
    return ids(Model() | sub)[0]


def test_an_empty_model():
    m = Model()
    assert len(m) == 0 and list(m) == []
    assert str(m) == "Model: 0 sub-model(s)"
    assert repr(m) == "Model { count: 0, items: {} }"
    assert dumped(m) == "Model: 0 sub-model(s)\n\n"
    assert m.primal_vars() == [] and m.dual_vars() == [] and m.dual_of("T") is None
    assert len(m[:]) == 0 and len(m.filter("mechanical")) == 0
    with pytest.raises(RuntimeError, match="^Model.fespace: the model has no domain sub-model to integrate on$"):
        m.fespace()
    with pytest.raises(RuntimeError, match=re.escape("expected a unitary Model (exactly one sub-model(s)), found 0")):
        m.unit()


@pytest.mark.parametrize("call,exc,msg", [
    (lambda: Model(1), TypeError, None),
    (lambda: SubModel(), TypeError, None),
    (lambda: Model()[0], IndexError, "Model index 0 out of range (len=0)"),
    (lambda: Model()["a"], TypeError, "Model indices must be integers or slices"),
    (lambda: Model()[2 ** 70], TypeError, "Model indices must be integers or slices"),
    (lambda: Model().filter("heat"), ValueError,
     "argument 'physics' of Model.filter(): unknown physics 'heat' (expected mechanical|thermal|constraint|other|diffusion|radiation)"),
    (lambda: Model().filter(3), TypeError, None),
    (lambda: Model().dump(precision=-1), OverflowError, "dump: precision must be an integer ≥ 0, got -1"),
])
def test_refusals(call, exc, msg):
    with pytest.raises(exc) as info:
        call()
    if msg is not None:
        assert str(info.value) == msg


def test_truss_model_queries():
    m, fes = bars(2)
    assert len(m) == 2
    assert m.primal_vars() == ["u_x", "u_y"] and m.dual_vars() == ["f_x", "f_y"]
    assert m.dual_of("u_y") == "f_y" and m.dual_of("T") is None
    assert len(m.filter(" Mechanical\n")) == 2 and len(m.filter("thermal")) == 0
    space = m.fespace()
    assert len(space) == 2
    assert [str(s) for s in space] == [str(s) for s in fes]
    sub = m[-1]
    assert sub.physics() == ["mechanical"]
    assert sub.primal_vars() == ["u_x", "u_y"] and sub.dual_vars() == ["f_x", "f_y"]
    assert sub.has_behavior() is True
    assert sub.material_components() == ["E", "A"]
    assert str(sub.fespace()) == str(fes[1])
    assert str(sub) == "SubModel<Truss>"
    assert repr(sub) == 'SubModel { kind: "Truss", physics: [Mechanical] }'
    assert dumped(sub) == TRUSS_DUMP.format(2)
    three_d, _ = bars(1, dim=3)
    assert three_d.primal_vars() == ["u_x", "u_y", "u_z"]
    assert bars(1, dim=1)[0].dual_vars() == ["f_x"]


def test_indexing_slicing_and_iteration():
    m, _ = bars(3)
    subs = list(m)
    assert len(subs) == 3
    assert sub_id(m[-1]) == sub_id(subs[2]) and sub_id(m[0]) == sub_id(subs[0])
    with pytest.raises(IndexError, match=re.escape("Model index 3 out of range (len=3)")):
        m[3]
    with pytest.raises(IndexError, match=re.escape("Model index -4 out of range (len=3)")):
        m[-4]
    assert ids(m[::-1]) == [sub_id(s) for s in reversed(subs)]
    assert len(m[5:]) == 0
    with pytest.raises(ValueError):
        m[::0]
    assert sub_id(m[1:2].unit()) == sub_id(subs[1])


def test_texts_and_dump():
    m, _ = bars(4)
    assert re.fullmatch(r"Model: 4 sub-model\(s\) \[#[0-9a-f]+, #[0-9a-f]+, #[0-9a-f]+, … \+1\]", str(m))
    assert str(m[:1]) == f"Model: 1 sub-model(s) [{sub_id(m[0])}]"
    assert repr(m[:1]).startswith("Model { count: 1, items: {<SubModel #")
    text = dumped(m[:2])
    lines = text.split("\n")
    assert lines[0] == str(m[:2])
    assert re.fullmatch(r"── \[0\] <SubModel #[0-9a-f]+> ──", lines[1])
    assert lines[2:7] == ["  " + l for l in TRUSS_DUMP.format(2).split("\n")[:5]]
    assert re.fullmatch(r"── \[1\] <SubModel #[0-9a-f]+> ──", lines[7])
    assert text.endswith("  physics: [Mechanical]\n\n")  # the text's own line end, then print's


def test_unions_share_and_deduplicate_by_identity():
    m, _ = bars(2)
    a, b = m[0], m[1]
    assert len(a | a) == 1
    assert ids(a | b) == [sub_id(a), sub_id(b)]
    assert ids(b | m) == [sub_id(b), sub_id(a)]
    assert ids(m | a) == [sub_id(a), sub_id(b)]
    assert ids(m | m) == ids(m)
    twice = Model()
    twice.add_sub(a)
    twice.add_sub(a)
    assert len(twice) == 2 and twice.primal_vars() == ["u_x", "u_y"]
    assert ids(twice | Model()) == [sub_id(a)]
    twice.add_subs(m)
    assert len(twice) == 4
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        twice.add_subs(twice)
    assert len(twice) == 4
    for bad in (3, "x", None):
        with pytest.raises(TypeError):
            m | bad
        with pytest.raises(TypeError):
            bad | a


def test_sub_models_on_two_registries_are_refused():
    m1, _ = bars(1)
    m2, _ = bars(1)
    for call in (lambda: m1 | m2, lambda: m1[0] | m2[0], lambda: m1 | m2[0], lambda: m1.add_sub(m2[0])):
        with pytest.raises(RuntimeError, match="^mismatched Coords$"):
            call()
    assert len(m1) == 1


def test_truss_constructor_refusals():
    c = Coords(2)
    tri = Mesh(c, "TRI3")
    tri[0].add_cell([c.add_node(p) for p in ([0, 0], [1, 0], [0, 1])])
    with pytest.raises(RuntimeError, match="^Truss: the FE subspace holds TRI3 cells — a truss is built on SEG2"):
        truss(FiniteElementSpace(tri))
    axi = Coords.axisymmetric()
    bar = Mesh(axi, "SEG2")
    bar[0].add_cell([axi.add_node([1.0, 0.0]), axi.add_node([2.0, 0.0])])
    with pytest.raises(RuntimeError, match="^Truss: axisymmetric geometries are not supported — a segment in a "
                                           "meridian plane is a shell of revolution, not a bar$"):
        truss(FiniteElementSpace(bar))
    _, fes = bars(1)
    with pytest.raises(TypeError):
        truss(fes[0])


def test_archive_round_trip(tmp_path):
    m, _ = bars(2)
    doubled = m | Model()
    doubled.add_sub(m[0])
    path = str(tmp_path / "model.ror")
    save(path, {"m": doubled, "s": m[1]})
    back = load(path)
    model, sub = back["m"], back["s"]
    assert isinstance(model, Model) and isinstance(sub, SubModel)
    assert len(model) == 3
    got = ids(model)
    assert got[0] == got[2] != got[1]
    assert got[1] == sub_id(sub)  # one object, reached from two roots
    assert dumped(model[0]) == TRUSS_DUMP.format(2)
    assert model.fespace()[0] is not None and len(model.fespace()) == 3
    save(path, {"empty": Model()})
    assert len(load(path)["empty"]) == 0


def plate_and_bar():
    """A heat-conduction model on a QUA4 plate and a truss on a bar, both on
    one registry."""
    c = Coords(2)
    plate = Mesh(c, "QUA4")
    plate[0].add_cell([c.add_node(p) for p in ([0, 0], [1, 0], [1, 1], [0, 1])])
    bar = Mesh(c, "SEG2")
    bar[0].add_cell([c.add_node([2, 0]), c.add_node([2, 3])])
    return heat_conduction(FiniteElementSpace(plate)), truss(FiniteElementSpace(bar))


def test_heat_and_truss_compose():
    heat, bar = plate_and_bar()
    m = heat | bar
    assert m.primal_vars() == ["T", "u_x", "u_y"] and m.dual_vars() == ["q", "f_x", "f_y"]
    assert m.dual_of("T") == "q" and m.dual_of("u_x") == "f_x"
    assert ids(m.filter("thermal")) == [sub_id(heat[0])]
    assert ids(m.filter("MECHANICAL")) == [sub_id(bar[0])]
    assert len(m.filter("radiation")) == 0
    assert len(m.fespace()) == 2
    h = heat.unit()
    assert h.physics() == ["thermal"] and h.material_components() == ["k"]
    assert dumped(h) == ("SubModel<HeatConduction(isotropic)>\n  primal var(s): T\n  dual var(s):   q\n"
                         "  support: 4 node(s)\n  physics: [Thermal]\n")
    assert str(h) == "SubModel<HeatConduction>"


@pytest.mark.parametrize("symmetry,components", [
    (None, ["k"]),
    (" Orthotropic ", ["k_1", "k_2", "k_3", "V1X", "V1Y"]),
    ("anisotropic", ["k_11", "k_12", "k_13", "k_22", "k_23", "k_33", "V1X", "V1Y"]),
])
def test_heat_conduction_symmetries(symmetry, components):
    c = Coords(2)
    plate = Mesh(c, "TRI3")
    plate[0].add_cell([c.add_node(p) for p in ([0, 0], [1, 0], [0, 1])])
    m = heat_conduction(FiniteElementSpace(plate), symmetry=symmetry)
    assert m.unit().material_components() == components


def test_heat_conduction_refusals():
    c = Coords(2)
    plate = Mesh(c, "QUA4")
    plate[0].add_cell([c.add_node(p) for p in ([0, 0], [1, 0], [1, 1], [0, 1])])
    fes = FiniteElementSpace(plate)
    with pytest.raises(ValueError, match=re.escape(
            "unknown symmetry 'cubic' (expected isotropic|orthotropic|anisotropic)")):
        heat_conduction(fes, "cubic")
    with pytest.raises(TypeError):
        heat_conduction(fes[0])
    embedded = FiniteElementSpace.with_choices(plate, [("MODEL_EMBEDDED", "GAUSS")])
    with pytest.raises(RuntimeError, match="^HeatConduction: this FE subspace is MODEL_EMBEDDED"):
        heat_conduction(embedded)
    line = Mesh(c, "SEG2")
    line[0].add_cell([c.add_node([0, 2]), c.add_node([1, 2])])
    hermite = FiniteElementSpace.with_choices(line, [("HERMITE3", "GAUSS")])
    with pytest.raises(RuntimeError, match="^HeatConduction: a HERMITE3 subspace carries values and slopes"):
        heat_conduction(hermite)


def test_heat_conduction_archive_round_trip(tmp_path):
    heat, bar = plate_and_bar()
    ortho = heat_conduction(heat.fespace(), "orthotropic")
    path = str(tmp_path / "models.ror")
    save(path, {"m": heat | bar | ortho})
    back = load(path)["m"]
    assert [str(s) for s in back] == ["SubModel<HeatConduction>", "SubModel<Truss>", "SubModel<HeatConduction>"]
    assert back[2].material_components() == ["k_1", "k_2", "k_3", "V1X", "V1Y"]
    assert dumped(back[0]) == dumped(heat[0])
    # The two heat sub-models still share one subspace.
    spaces = back.fespace()
    assert len(spaces[0] | spaces[2]) == 1 and len(spaces[0] | spaces[1]) == 2
