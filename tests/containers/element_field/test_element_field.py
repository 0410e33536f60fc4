"""The ElementField and SubElementField classes: construction on a
finite-element space, indexing and slicing (no fusion, one component per
sub-space), zone-list editing without tests, reductions, the in-place
component family, point reads and writes through zone views (the point key
refusing with ValueError), selections and the texts."""
import contextlib
import io
import math
import re

import pytest

from _rororide import Coords, ElementField, FiniteElementSpace, Mesh, SubElementField

UNITARY = "expected a unitary ElementField (exactly one subfield(s)), found {}"
NAMES = "components: expected a str or a list of str"
CARRIED_TWICE = ("ElementField: component {} is carried by two zones on the same support <SubFiniteElementSpace #{}>. "
                 "Component fields must be unique per support; call consolidate to fuse zones that legitimately "
                 "share a support.")


def dumped(obj, **options):
    buf = io.StringIO()
    with contextlib.redirect_stdout(buf):
        assert obj.dump(**options) is None
    return buf.getvalue()


def space(coords=None):
    """Two sub-spaces: two QUA4 cells (4 Gauss points each) and one TRI3 cell
    (3 Gauss points)."""
    c = coords or Coords(2)
    p = [c.add_node([float(x), float(y)]) for y in (0, 1) for x in (0, 1, 2)]
    quads = Mesh(c, "QUA4")
    quads[0].add_cell([p[0], p[1], p[4], p[3]])
    quads[0].add_cell([p[1], p[2], p[5], p[4]])
    top = c.add_node([1.0, 2.0])
    tri = Mesh(c, "TRI3")
    tri[0].add_cell([p[3], p[4], top])
    return c, FiniteElementSpace(quads | tri)


def field(components=("E", "nu")):
    """E = 100 * cell + 10 * gauss + zone, nu = 0.25 everywhere."""
    c, fes = space()
    f = ElementField(fes, list(components))
    for i, z in enumerate(f):
        for cell in range(z.cell_count()):
            for g in range(z.gauss_count()):
                z.set(cell, g, 0, 100.0 * cell + 10.0 * g + i)
        if z.component_count() > 1:
            z.set_uniform(components[1], 0.25)
    return c, fes, f


def ids(f):
    return re.findall(r"<SubElementField #([0-9a-f]+)>", repr(f))


def zone_id(z):
    return ids(z | z)[0]


def points(z):
    return [z.point_values(c, g) for c in range(z.cell_count()) for g in range(z.gauss_count())]


# ---- ElementField ----------------------------------------------------------------

def test_construction():
    c, fes = space()
    for f in (ElementField(fes, ["E", "nu"]), ElementField(fespace=fes, components=["E", "nu"])):
        assert len(f) == 2 and f.components() == ["E", "nu"]
        assert [(z.cell_count(), z.gauss_count(), z.components()) for z in f] == [(2, 4, ["E", "nu"]),
                                                                                 (1, 3, ["E", "nu"])]
        assert f.min() == f.max() == 0.0
    f = ElementField.with_components_per_subspace(fespace=fes, components_per_subspace=[["E"], ["k", "E"]])
    assert [z.components() for z in f] == [["E"], ["k", "E"]] and f.components() == ["E", "k"]
    assert ElementField.__text_signature__ == "(fespace, components)"
    assert ElementField.with_components_per_subspace.__text_signature__ == "($cls, fespace, components_per_subspace)"


@pytest.mark.parametrize("call, exc, msg", [
    (lambda fes, m: ElementField(fes, "E"), TypeError, "argument 'components'"),
    (lambda fes, m: ElementField(m, ["E"]), TypeError, "argument 'fespace'"),
    (lambda fes, m: ElementField(fes[0], ["E"]), TypeError, "argument 'fespace'"),
    (lambda fes, m: ElementField(m, "E"), TypeError, "argument 'fespace'"),  # fespace is converted first
    (lambda fes, m: ElementField(fes, []), RuntimeError, "SubElementField requires at least one component"),
    (lambda fes, m: ElementField(fes, ["E", "E"]), RuntimeError, "duplicate component name: E"),
    (lambda fes, m: ElementField(fes[5:9], ["E"]), RuntimeError, "ElementField: FE space has no subspace"),
    (lambda fes, m: ElementField.with_components_per_subspace(fes, [["E"], ["E"], ["E"]]), RuntimeError,
     "ElementField: 3 component list(s) supplied for 2 subspace(s)"),
    (lambda fes, m: ElementField.with_components_per_subspace(fes, ["E", "nu"]), TypeError,
     "argument 'components_per_subspace'"),
    (lambda fes, m: ElementField.with_components_per_subspace(fes, [["E"], []]), RuntimeError,
     "SubElementField requires at least one component"),
])
def test_constructor_errors(call, exc, msg):
    c, fes = space()
    with pytest.raises(exc) as e:
        call(fes, fes.mesh())
    assert str(e.value).startswith(msg)


@pytest.mark.parametrize("key, zones", [
    (0, [0]), (-2, [0]), (-1, [1]), (False, [0]),
    (slice(None, None, -1), [1, 0]), (slice(5, 9), []), (slice(0, 1), [0]),
])
def test_zone_keys(key, zones):
    c, fes, f = field()
    got = f[key]
    if isinstance(got, SubElementField):
        assert [zone_id(got)] == [ids(f)[i] for i in zones]
    else:
        assert isinstance(got, ElementField) and ids(got) == [ids(f)[i] for i in zones]
    assert [zone_id(z) for z in f] == ids(f) and list(f[5:9]) == []


@pytest.mark.parametrize("key, exc, msg", [
    (2, IndexError, "ElementField index 2 out of range (len=2)"),
    (-3, IndexError, "ElementField index -3 out of range (len=2)"),
    (0.5, TypeError, "ElementField indices must be integers or slices"),
    ([0], TypeError, "ElementField indices must be integers or slices"),
    ([], RuntimeError, "filter_components: no zone carries any of []"),
])
def test_key_errors(key, exc, msg):
    c, fes, f = field()
    with pytest.raises(exc) as e:
        f[key]
    assert str(e.value) == msg
    with pytest.raises(TypeError):
        f[0] = f[1]


def test_zones_are_never_tested_when_appended_but_slices_are():
    c, fes, f = field()
    f.add_sub(f[0])
    assert len(f) == 3
    support = re.search(r"<SubFiniteElementSpace #([0-9a-f]+)>", repr(f[0])).group(1)
    with pytest.raises(RuntimeError) as e:
        f[:]
    assert str(e.value) == CARRIED_TWICE.format("E", support)
    assert len(f[1:]) == 2 and f.max("E") == 130.0  # the field itself keeps working
    # Zones of another registry are accepted too.
    other_c, other_fes = space(Coords(2))
    f.add_subs(ElementField(other_fes, ["k"]))
    assert len(f) == 5 and f.components() == ["E", "nu", "k"]
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        f.add_subs(f)
    with pytest.raises(TypeError, match="^argument 'sub'"):
        f.add_sub(f)
    assert len(f) == 5


def test_reductions_filter_rename_unit():
    c, fes, f = field()
    assert (f.min(), f.max(), f.min("E"), f.max("nu")) == (0.0, 130.0, 0.0, 0.25)
    assert f.sum("E") == 520.0 + 33.0  # plain sums of the Gauss-point values, zone after zone
    assert f.sum("nu") == 0.25 * 11
    for call, msg in [
        (lambda: f.max("zz"), "max: no sub-field defines component zz"),
        (lambda: f.sum("zz"), "sum: no sub-field defines component zz"),
        (lambda: f[5:9].min(), "min: the field holds no value"),
        (lambda: f.filter_components("zz"), 'filter_components: no zone carries any of ["zz"]'),
        (lambda: f.rename_component("zz", "a"), "rename_component: no zone carries component `zz`"),
        (lambda: f.rename_component("E", "nu"), "rename_component: target `nu` already names another component"),
        (lambda: f.unit(), UNITARY.format(2)),
        (lambda: f[5:9].unit(), UNITARY.format(0)),
    ]:
        with pytest.raises(RuntimeError) as e:
            call()
        assert str(e.value) == msg
    assert f["nu"].components() == ["nu"] and ids(f[("nu", "E")]) == ids(f)
    assert f.rename_component("nu", "poisson").components() == ["E", "poisson"]
    assert zone_id(f[1:].unit()) == ids(f)[1]


def test_a_subspace_without_cells():
    c, fes, f = field()
    empty = ElementField(FiniteElementSpace(Mesh(c, "TRI3")), ["E"])
    assert empty[0].cell_count() == 0
    f.add_subs(empty)
    with pytest.raises(RuntimeError, match=r"^max: no value for component E \(empty support\)$"):
        f.max("E")
    assert f.min() == 0.0 and f.sum("E") == 553.0
    z = empty[0]
    assert math.copysign(1.0, z.sum("E")) == -1.0
    for call, msg in ((lambda: z.max(), "max: the field holds no value"),
                      (lambda: z.max("E"), "max: no value for component E (empty support)")):
        with pytest.raises(RuntimeError) as e:
            call()
        assert str(e.value) == msg


def test_component_family():
    c, fes, f = field()
    view = f[0]
    before = points(view)
    f.mul_to_component("E", 2)
    assert points(view) == [[2 * e, nu] for e, nu in before]
    f.sub_to_component(component="nu", scalar=0.5)
    assert f.max("nu") == -0.25
    view.div_to_component("E", 2.0)
    view.add_to_component("E", 1)
    assert points(view) == [[e + 1, -0.25] for e, nu in before]
    for target, missing in ((f, "no sub-field defines component zz"), (view, "unknown component: zz")):
        with pytest.raises(RuntimeError) as e:
            target.add_to_component("zz", 1.0)
        assert str(e.value) == missing
        for zero in (0.0, -0.0):
            with pytest.raises(RuntimeError, match="^div_to_component: division by zero$"):
                target.div_to_component("zz", zero)
    assert points(view) == [[e + 1, -0.25] for e, nu in before]


def test_texts_and_dumps():
    c, fes, f = field()
    z = f[1]
    assert str(z) == "SubElementField: 1 cell(s) × 3 gauss × 2 component(s) [E, nu]"
    assert re.fullmatch(r'SubElementField \{ support: <SubFiniteElementSpace #[0-9a-f]+>, cell_count: 1, '
                        r'gauss_count: 3, components: \["E", "nu"\] \}', repr(z))
    assert re.fullmatch(r"ElementField: 2 subfield\(s\) \[#[0-9a-f]+, #[0-9a-f]+\]", str(f))
    lines = dumped(z, precision=2).splitlines()
    assert lines[0] == str(z) and lines[2].split() == ["cell", "gauss", "E", "nu"]
    assert [line.split() for line in lines[3:6]] == [["0", "0", "1.00", "0.25"], ["0", "1", "11.00", "0.25"],
                                                    ["0", "2", "21.00", "0.25"]]
    whole = dumped(f, max_rows=2, max_cols=1)
    assert whole.startswith(str(f) + "\n── [0] <SubElementField #") and "(6 ligne(s) de plus)" in whole
    assert "(2 colonne(s) de plus)" in whole
    for obj in (z, f):
        with pytest.raises(TypeError):
            obj.dump(precision=None)
        with pytest.raises(OverflowError, match="^dump: precision must be at most 65535, got 70000$"):
            obj.dump(precision=70000)


# ---- SubElementField -------------------------------------------------------------

def test_zone_class_is_a_view_without_constructor_or_length():
    c, fes, f = field()
    for args in ((), (fes, ["E"])):
        with pytest.raises(TypeError):
            SubElementField(*args)
    z = f[0]
    with pytest.raises(TypeError):
        len(z)
    with pytest.raises(TypeError, match=f"^{NAMES}$"):
        list(z)
    f[0].set(1, 3, 1, 5.0)
    assert z.get(1, 3, 1) == 5.0 == f[0].value(1, 3, "nu") == z[1, 3, "nu"]
    z.set_value(0, 0, "nu", 7.0)
    assert f[0][(0, 0, "nu")] == 7.0
    assert (z.component_count(), z.components(), z.component_index("nu"), z.component_index("zz")) == \
        (2, ["E", "nu"], 1, None)


@pytest.mark.parametrize("call, msg", [
    (lambda z: z.get(2, 0, 0), "SubElementField: cell index 2 ≥ cell_count 2"),
    (lambda z: z.get(2, 9, 9), "SubElementField: cell index 2 ≥ cell_count 2"),
    (lambda z: z.get(0, 4, 0), "SubElementField: gauss index 4 ≥ gauss_count 4"),
    (lambda z: z.get(0, 0, 2), "SubElementField: component index 2 ≥ component_count 2"),
    (lambda z: z.set(0, 0, 2, 1.0), "SubElementField: component index 2 ≥ component_count 2"),
    (lambda z: z.value(5, 0, "zz"), "unknown component: zz"),  # the name is looked up first
    (lambda z: z.value(5, 0, "nu"), "SubElementField: cell index 5 ≥ cell_count 2"),
    (lambda z: z.set_value(0, 4, "nu", 1.0), "SubElementField: gauss index 4 ≥ gauss_count 4"),
    (lambda z: z.point_values(0, 4), "SubElementField: gauss index 4 ≥ gauss_count 4"),
    (lambda z: z.set_cell_uniform(5, "zz", 1.0), "SubElementField: cell index 5 ≥ cell_count 2"),  # cell first
    (lambda z: z.set_cell_uniform(0, "zz", 1.0), "unknown component: zz"),
    (lambda z: z.set_uniform("zz", 1.0), "unknown component: zz"),
    (lambda z: z.min("zz"), "unknown component: zz"),
    (lambda z: z.rename_component("zz", "E"), "unknown component: zz"),
    (lambda z: z.rename_component("E", "nu"), "rename_component: target `nu` already names another component"),
])
def test_zone_point_refusals(call, msg):
    c, fes, f = field()
    z = f[0]
    before = points(z)
    with pytest.raises(RuntimeError) as e:
        call(z)
    assert str(e.value) == msg
    assert points(z) == before
    with pytest.raises(OverflowError):
        z.get(-1, 0, 0)


def test_zone_point_reads_and_writes():
    c, fes, f = field()
    z = f[0]
    assert z.point_values(1, 3) == [130.0, 0.25] and z.get(1, 2, 0) == 120.0 and z.value(0, 1, "E") == 10.0
    z.set_cell_uniform(1, "nu", 0.3)
    assert [p[1] for p in points(z)] == [0.25] * 4 + [0.3] * 4 and [p[0] for p in points(z)][4] == 100.0
    z.set_uniform(component="E", value=-1.0)
    assert [p[0] for p in points(z)] == [-1.0] * 8
    z[1, 0, "E"] = 3
    assert z.get(1, 0, 0) == 3.0 and f[0].get(1, 0, 0) == 3.0


def test_point_key_refuses_with_value_error_where_value_raises_runtime_error():
    c, fes, f = field()
    z = f[0]
    with pytest.raises(ValueError, match="^unknown component: zz$"):
        z[0, 0, "zz"]
    with pytest.raises(RuntimeError, match="^unknown component: zz$"):
        z.value(0, 0, "zz")
    with pytest.raises(ValueError, match="^SubElementField: cell index 2 ≥ cell_count 2$"):
        z[2, 0, "E"]
    for key in ((-1, 0, "nu"), [0, 0, "nu"], (0, 0.0, "nu"), 3):
        with pytest.raises(TypeError, match=f"^{NAMES}$"):
            z[key]


def test_zone_item_assignment_refusals():
    c, fes, f = field()
    z = f[1]
    before = points(z)
    for key, value, exc, msg in [
        ([0, 0, "E"], 1.0, TypeError, "argument 'key' of SubElementField[]: "),
        ((0, 0), 1.0, ValueError, "argument 'key' of SubElementField[]: expected tuple of length 3, but got tuple of length 2"),
        ((-1, 0, "E"), 1.0, OverflowError, ""),
        ((0, 0, "E"), "x", TypeError, "argument 'value' of SubElementField[]: "),
        ((5, 9, "zz"), 1.0, RuntimeError, "unknown component: zz"),
        ((1, 0, "E"), 1.0, RuntimeError, "SubElementField: cell index 1 ≥ cell_count 1"),
        ((0, 3, "E"), 1.0, RuntimeError, "SubElementField: gauss index 3 ≥ gauss_count 3"),
    ]:
        with pytest.raises(exc) as e:
            z[key] = value
        assert str(e.value).startswith(msg)
    with pytest.raises(NotImplementedError, match="^can't delete item$"):
        del z[0, 0, "E"]
    assert points(z) == before


@pytest.mark.parametrize("key, selected", [
    (["nu", "E"], ["E", "nu"]), (("nu", "E"), ["E", "nu"]), (["nu", "zz"], ["nu"]), ("E", ["E"]),
])
def test_zone_selection(key, selected):
    c, fes, f = field()
    z = f[0]
    for got in (z[key], z.filter_components(key)):
        assert got.components() == selected and (got.cell_count(), got.gauss_count()) == (2, 4)
        assert points(got) == [[p[["E", "nu"].index(s)] for s in selected] for p in points(z)]
        assert re.search(r"<SubFiniteElementSpace #[0-9a-f]+>", repr(got)).group(0) == \
            re.search(r"<SubFiniteElementSpace #[0-9a-f]+>", repr(z)).group(0)
    assert z["nu", "E"].components() == ["E", "nu"]
    for bad, exc, msg in (("zz", RuntimeError, 'select_components: this sub-field carries none of ["zz"]'),
                          ([], RuntimeError, "select_components: this sub-field carries none of []"),
                          (7, TypeError, NAMES)):
        with pytest.raises(exc) as e:
            z[bad]
        assert str(e.value) == msg


def test_zone_reductions():
    c, fes, f = field()
    z = f[0]
    z.set(0, 0, 0, math.nan)
    assert (z.min("E"), z.max(), z.max("E"), z.sum("nu")) == (10.0, 130.0, 130.0, 2.0)
    assert math.isnan(z.sum("E"))
    r = z.rename_component("E", "E")
    assert r.components() == ["E", "nu"] and zone_id(r) != zone_id(z)
    assert z.rename_component(old="nu", new="poisson").components() == ["E", "poisson"]
    assert z.components() == ["E", "nu"]
