"""SubEvolution and Evolution: construction and its refusals, interpolation
under the three out-of-range policies, the blend of field samples, the
mapping of fields through a scalar curve, the aggregate operations, frames,
the texts and dumps."""
import contextlib
import io
import math
import re

import numpy as np
import pytest

from _rororide import (Coords, ElementField, Evolution, FiniteElementSpace, Mesh, NodeField, SubEvolution,
                       SubNodeField)

NOT_MIXED = "Evolution: cannot mix {} and {} sub-evolutions"
RANGE = "evolution: abscissa {} is outside the tabulated range [{}, {}]"
GRIDS = "Evolution: sub-evolutions have different abscissa grids — a frame index is ambiguous"


def dumped(obj, **options):
    buf = io.StringIO()
    with contextlib.redirect_stdout(buf):
        assert obj.dump(**options) is None
    return buf.getvalue()


def mesh(n_tri=2):
    """A 2-D strip of `n_tri` triangles on nodes 0 .. n_tri + 1."""
    c = Coords(2)
    n = [c.add_node([float(i), float(i % 2)]) for i in range(n_tri + 2)]
    m = Mesh(c, "TRI3")
    for i in range(n_tri):
        m[0].add_cell(n[i:i + 3])
    return c, n, m


def filled(field, fn):
    """Sets every value of every zone of a node field to fn(node id, component name)."""
    for z in field:
        points = z.support_submesh()
        names = z.components()
        for row in range(z.node_count()):
            node = points[row][0]
            for k, name in enumerate(names):
                z.set(row, k, fn(node.id, name))
    return field


def node_values(zone):
    """{(node id, component): value} of a SubNodeField."""
    points = zone.support_submesh()
    return {(points[r][0].id, name): zone.get(r, k)
            for r in range(zone.node_count()) for k, name in enumerate(zone.components())}


def short_ids(obj):
    return re.findall(r"#([0-9a-f]+)", str(obj))


# ---- SubEvolution construction -----------------------------------------------

def test_samples_are_sorted_and_numbers_may_be_ints_or_bools():
    s = SubEvolution([(1, 2), (0, True)])
    assert s.abscissas() == [0.0, 1.0] and len(s) == 2
    assert s.interpolate(0) == 1.0 and s.interpolate(1.0) == 2.0
    assert (s.out_of_range(), s.abscissa_type(), s.ordinate_type()) == ("error", None, None)
    assert SubEvolution([(2.0, 20.0), (1.0, 10.0), (3.0, 30.0)]).abscissas() == [1.0, 2.0, 3.0]


def test_construction_refusals_come_in_order():
    c, n, m = mesh()
    a = NodeField(m, ["u"])[0]
    other = NodeField(mesh()[2], ["u"])[0]
    two = NodeField(m, ["u", "v"])[0]
    # The samples' own values refused (ValueError, naming the samples by
    # their positions as given, sorted or not), then their kinds.
    cases = [
        ([], ValueError, "SubEvolution requires at least one sample"),
        ([(0.0, 1.0), (0.0, 2.0), (math.nan, 3.0)], ValueError, "SubEvolution: NaN abscissa (sample 2)"),
        ([(1.0, 1.0), (1.0, a)], ValueError, "SubEvolution: duplicate abscissa 1 (samples 0 and 1)"),
        ([(0.0, 1.0), (-0.0, 2.0)], ValueError, "SubEvolution: duplicate abscissa 0 (samples 0 and 1)"),
        ([(-0.0, 1.0), (0.0, 2.0)], ValueError, "SubEvolution: duplicate abscissa -0 (samples 0 and 1)"),
        ([(3.0, 1.0), (1.0, 2.0), (2.0, 0.0), (1.0, 5.0)], ValueError,
         "SubEvolution: duplicate abscissa 1 (samples 1 and 3)"),
        ([(1, 5.0), (0, a)], RuntimeError, "SubEvolution: mixed value kinds (node and scalar)"),
        ([(0, a), (1, other)], RuntimeError, "SubEvolution: node values must share the same support and components"),
        ([(0, a), (1, two)], RuntimeError, "SubEvolution: node values must share the same support and components"),
    ]
    for samples, kind, msg in cases:
        with pytest.raises(kind) as e:
            SubEvolution(samples)
        assert str(e.value) == msg


@pytest.mark.parametrize("samples,msg", [
    ("ab", None),
    ([[0.0, 1.0]], "'list' object is not an instance of 'tuple'"),
    ([[0.0, 1.0, 2.0]], "'list' object is not an instance of 'tuple'"),
    ([1.0, 2.0], "'float' object is not an instance of 'tuple'"),
    (np.zeros((3, 3)), "expected an array of (abscissa, value) rows, of shape (n, 2), got an array of shape (3, 3)"),
    (np.zeros(4), "expected an array of (abscissa, value) rows, of shape (n, 2), got an array of shape (4,)"),
    (np.array(1.0), "expected an array of (abscissa, value) rows, of shape (n, 2), got an array of shape ()"),
    ([(0.0, 1.0, 2.0)], "expected tuple of length 2, but got tuple of length 3"),
    ([("x", 1.0)], None),
    ([(0.0, "x")], "evolution value must be a float, a SubNodeField or a SubElementField"),
])
def test_sample_conversion_errors_are_type_errors(samples, msg):
    with pytest.raises(TypeError) as e:
        SubEvolution(samples)
    # A conversion refusal names the argument and the function; the body's
    # own refusal of a value kind does not need to.
    if msg:
        body = msg.startswith("evolution value")
        assert str(e.value) == (msg if body else f"argument 'samples' of SubEvolution(): {msg}")


def _rows(a):
    return [(float(x), float(y)) for x, y in a]


XY = np.array([[2.0, -1.0], [0.0, 0.5], [1.0, 4.0], [3.5, 2.0]])


@pytest.mark.parametrize("samples", [
    XY, XY.astype(np.float32), (XY * 2).astype(np.int32), np.asfortranarray(XY), XY.T.copy().T,
    np.column_stack([XY[:, 1], XY[:, 0]])[:, ::-1], [tuple(r) for r in XY], tuple(tuple(r) for r in XY),
], ids=["float64", "float32", "int32", "fortran", "transposed", "reversed-columns", "tuples", "tuple-of-tuples"])
def test_any_sequence_of_pairs_builds_the_curve(samples):
    # The same curve whatever the container: abscissas sorted, values
    # interpolated as numpy does, for SubEvolution and scalar Evolution.
    ref = np.asarray(samples, dtype=float)
    order = np.argsort(ref[:, 0], kind="stable")
    xs, ys = ref[order, 0], ref[order, 1]
    probes = np.linspace(xs[0], xs[-1], 9)
    for curve in (SubEvolution(samples), Evolution(samples)[0]):
        assert curve.abscissas() == xs.tolist()
        assert [curve.interpolate(float(x)) for x in probes] == pytest.approx(np.interp(probes, xs, ys), abs=1e-12)


NUMERIC = [np.float16, np.float32, np.float64, np.longdouble, np.int8, np.int16, np.int32, np.int64, np.uint8,
           np.uint16, np.uint32, np.uint64]


@pytest.mark.parametrize("dtype", [np.dtype(t).newbyteorder(o) for t in NUMERIC for o in "<>"],
                         ids=lambda d: d.str)
def test_arrays_of_every_numeric_type_in_either_byte_order_are_read_as_their_values(dtype):
    # Samples every type holds exactly, as a C, a Fortran and a strided
    # array: the abscissas numpy's own conversion gives, exactly, and the
    # values interpolated as numpy interpolates them (to rounding), for
    # SubEvolution and scalar Evolution.
    rows = [[0, 1], [1, 3], [2, 2], [5, 7], [6, 120]]
    if dtype.kind == "f":
        rows[1][1] = 3.5
    wide = np.zeros((len(rows), 5), dtype=dtype)
    wide[:, [1, 3]] = np.array(rows, dtype=dtype)
    for a in (np.array(rows, dtype=dtype), np.asfortranarray(np.array(rows, dtype=dtype)), wide[:, 1::2]):
        xs, ys = a[:, 0].astype(np.float64), a[:, 1].astype(np.float64)
        probes = np.linspace(0.0, 6.0, 13)
        for curve in (SubEvolution(a), Evolution(a)[0]):
            assert curve.abscissas() == xs.tolist()
            assert [curve.interpolate(float(p)) for p in probes] == pytest.approx(np.interp(probes, xs, ys), rel=1e-15)


@pytest.mark.parametrize("dtype", ["c8", "c16", "O", "U3", "S2", "M8[s]", "m8[s]"])
def test_arrays_of_other_types_are_refused_naming_the_dtype(dtype):
    a = np.zeros((2, 2), dtype=dtype)
    for cls, arg in ((SubEvolution, "samples"), (Evolution, "steps")):
        with pytest.raises(TypeError) as e:
            cls(a)
        assert str(e.value) == (f"argument '{arg}' of {cls.__name__}(): expected an array of numbers (a float or "
                                f"integer type), got an array of dtype {np.dtype(dtype)}")


def test_array_samples_keep_the_refusals_of_tuples():
    for bad, msg in [(np.array([[0.0, 1.0], [0.0, 2.0]]), "SubEvolution: duplicate abscissa 0 (samples 0 and 1)"),
                     (np.array([[np.nan, 1.0]]), "SubEvolution: NaN abscissa (sample 0)"),
                     (np.zeros((0, 2)), "SubEvolution requires at least one sample")]:
        for samples in (bad, _rows(bad)):
            with pytest.raises(ValueError) as e:
                SubEvolution(samples)
            assert str(e.value) == msg
    with pytest.raises(ValueError, match="Evolution: at least one step is required"):
        Evolution(np.zeros((0, 2)))


def test_whole_fields_are_not_samples():
    f = NodeField(mesh()[2], ["u"])
    with pytest.raises(TypeError, match="evolution value must be a float, a SubNodeField or a SubElementField"):
        SubEvolution([(0.0, f)])
    assert len(SubEvolution([(0.0, f[0])])) == 1


@pytest.mark.parametrize("text,name", [(None, "error"), ("error", "error"), (" Clamp ", "clamp"),
                                       ("EXTRAPOLATE", "extrapolate"), ("\tclamp\n", "clamp")])
def test_policy_names(text, name):
    assert SubEvolution([(0.0, 1.0)], text).out_of_range() == name
    assert Evolution([(0.0, 1.0)], out_of_range=text).out_of_range() == name


@pytest.mark.parametrize("cls", [SubEvolution, Evolution])
def test_policy_refusals_name_the_argument(cls):
    with pytest.raises(ValueError) as e:
        cls([(0.0, 1.0)], out_of_range=" clip ")
    assert str(e.value) == (f"argument 'out_of_range' of {cls.__name__}(): unknown out_of_range policy 'clip' "
                            "(expected error|clamp|extrapolate)")
    assert e.value.__notes__ == ["while processing 'out_of_range'"]
    with pytest.raises(TypeError) as e:
        cls([(0.0, 1.0)], out_of_range=2)
    assert e.value.__notes__ == ["while processing 'out_of_range'"]
    with pytest.raises(TypeError) as e:
        cls([(0.0, 1.0)], abscissa_type=3)
    assert e.value.__notes__ == ["while processing 'abscissa_type'"]


def test_type_names():
    s = SubEvolution([(0.0, 1.0)], abscissa_type="T", ordinate_type="k")
    assert (s.abscissa_type(), s.ordinate_type()) == ("T", "k")
    zone = NodeField(mesh()[2], ["u"])[0]
    assert SubEvolution([(0.0, zone)], abscissa_type="t").abscissa_type() == "t"
    with pytest.raises(RuntimeError, match=re.escape("ordinate type applies to scalar evolutions only (this one is node)")):
        SubEvolution([(0.0, zone)], ordinate_type="u")


# ---- interpolation -------------------------------------------------------------

@pytest.mark.parametrize("x,policy,expected", [
    (0.25, None, 2.5), (0.0, None, 0.0), (1.0, None, 10.0),
    (2.0, "extrapolate", 20.0), (2.0, "clamp", 10.0), (-1.0, "extrapolate", -10.0), (-1.0, "clamp", 0.0),
    (1.5, "extrapolate", 15.0), (math.inf, "clamp", 10.0),
])
def test_scalar_interpolation(x, policy, expected):
    s = SubEvolution([(0.0, 0.0), (1.0, 10.0)])
    assert s.interpolate(x, policy) == expected
    assert s.interpolate(x=x, out_of_range=policy) == expected


@pytest.mark.parametrize("a,b,x,expected", [(2.0, 4.0, 0.25, 2.5), (2.0, 4.0, 1.5, 5.0), (2.0, 4.0, -1.0, 0.0)])
def test_blend_of_numbers(a, b, x, expected):
    assert SubEvolution([(0.0, a), (1.0, b)], "extrapolate").interpolate(x) == expected


def test_out_of_range_errors_print_shortest_numbers():
    s = SubEvolution([(0.0, 0.0), (1.0, 10.0)])
    # Plain while short, with an exponent where plain decimals would be long.
    for x, text in [(2.0, "2"), (-1.0, "-1"), (1e21, "1e+21"), (-1e-7, "-1e-07"), (-0.001, "-0.001")]:
        with pytest.raises(RuntimeError) as e:
            s.interpolate(x)
        assert str(e.value) == RANGE.format(text, 0, 1)
    with pytest.raises(RuntimeError, match=re.escape(RANGE.format(-0.5, "0.1", "0.3"))):
        SubEvolution([(0.1, 1.0), (0.3, 2.0)]).interpolate(-0.5)


def test_single_sample():
    s = SubEvolution([(2.5, 7.0)])
    assert s.interpolate(2.5) == 7.0
    with pytest.raises(RuntimeError, match=re.escape(RANGE.format(3, 2.5, 2.5))):
        s.interpolate(3.0)
    assert s.interpolate(3.0, "clamp") == 7.0 and s.interpolate(-9.0, "extrapolate") == 7.0


def test_exact_hits_are_stored_values_bit_for_bit():
    v = 0.1 + 0.2
    s = SubEvolution([(0.0, 1.0 / 3.0), (0.7, v), (1.0, -2.0)])
    assert s.interpolate(0.7) == v and s.interpolate(0.0) == 1.0 / 3.0
    assert s.interpolate(0.35) == 0.5 * (1.0 / 3.0) + 0.5 * v


def test_bisection_over_many_samples_matches_a_reference():
    xs = [i * 0.5 + (0.01 if i % 3 == 0 else 0.0) for i in range(101)]
    ys = [math.sin(x) for x in xs]
    s = SubEvolution(list(zip(xs, ys)))
    for k in range(400):
        x = xs[0] + (xs[-1] - xs[0]) * k / 399
        i = max(j for j in range(len(xs)) if xs[j] <= x)
        if xs[i] == x:
            expected = ys[i]
        else:
            t = (x - xs[i]) / (xs[i + 1] - xs[i])
            expected = (1 - t) * ys[i] + t * ys[i + 1]
        assert s.interpolate(x) == expected


def test_nan_queries_are_refused_under_every_policy():
    for s in (SubEvolution([(0.0, 1.0)]), SubEvolution([(0.0, 1.0), (1.0, 2.0)])):
        for policy in (None, "clamp", "extrapolate"):
            with pytest.raises(RuntimeError, match="NaN"):
                s.interpolate(math.nan, policy)


def test_policy_override_is_for_one_call():
    s = SubEvolution([(0.0, 0.0), (1.0, 10.0)], "clamp")
    assert s.interpolate(5.0) == 10.0
    assert s.interpolate(5.0, "extrapolate") == 50.0
    with pytest.raises(RuntimeError):
        s.interpolate(5.0, "error")
    assert s.out_of_range() == "clamp"


def test_interpolate_argument_kinds():
    s = SubEvolution([(0.0, 0.0), (1.0, 10.0)])
    assert s.interpolate(True) == 10.0
    with pytest.raises(TypeError, match="interpolate expects a float, a SubNodeField or a SubElementField"):
        s.interpolate("0.5")
    with pytest.raises(TypeError, match="interpolate expects a float, a SubNodeField or a SubElementField"):
        s.interpolate(NodeField(mesh()[2], ["T"]))


# ---- field samples ---------------------------------------------------------------

def test_node_blend_matches_names_not_positions():
    c, n, m = mesh()
    a = filled(NodeField(m, ["u_x", "u_y"]), lambda i, k: i + (100.0 if k == "u_y" else 0.0))
    b = filled(NodeField(m, ["u_y", "u_x"]), lambda i, k: 10.0 * i + (1000.0 if k == "u_y" else 0.0))
    s = SubEvolution([(0.0, a[0]), (1.0, b[0])])
    r = s.interpolate(0.25)
    assert isinstance(r, SubNodeField) and r.components() == ["u_x", "u_y"]
    va, vb, vr = node_values(a[0]), node_values(b[0]), node_values(r)
    assert vr.keys() == va.keys()
    for key in va:
        assert vr[key] == 0.75 * va[key] + 0.25 * vb[key]
    # The result shares only the support: changing it leaves the curve alone.
    r.set(0, 0, -1.0)
    assert node_values(s.interpolate(0.25)) == vr
    # And the samples were copied: changing the field leaves the curve alone.
    a[0].set(0, 0, 12345.0)
    assert node_values(s.interpolate(0.0)) == va


def test_node_blend_refusals():
    c, n, m = mesh()
    t = NodeField(m, ["T"])[0]
    p = filled(NodeField(m, ["p"]), lambda i, k: 1.0)[0]
    s = SubEvolution([(0.0, t), (1.0, p)])
    with pytest.raises(RuntimeError) as e:
        s.interpolate(0.5)
    assert str(e.value) == 'check_same_components: mismatched components (["T"] vs ["p"])'
    assert s.interpolate(1.0).components() == ["p"] and s.interpolate(0.0).components() == ["T"]


def test_blend_of_large_fields_is_the_reference_blend():
    # Enough values for the scaling to be split over several tasks.
    c, n, m = mesh(400)
    a = filled(NodeField(m, ["a", "b"]), lambda i, k: math.sin(i) + (k == "b"))
    b = filled(NodeField(m, ["a", "b"]), lambda i, k: math.cos(i) * 3 - (k == "b"))
    s = SubEvolution([(1.0, a[0]), (3.0, b[0])], "extrapolate")
    for x in (1.5, 2.9, 4.0):
        t = (x - 1.0) / 2.0
        va, vb = node_values(a[0]), node_values(b[0])
        got = node_values(s.interpolate(x))
        assert all(got[k] == (1 - t) * va[k] + t * vb[k] for k in va)


def element_space():
    c = Coords(2)
    p = [c.add_node([float(x), float(y)]) for y in (0, 1) for x in (0, 1, 2)]
    quads = Mesh(c, "QUA4")
    quads[0].add_cell([p[0], p[1], p[4], p[3]])
    quads[0].add_cell([p[1], p[2], p[5], p[4]])
    return c, quads, FiniteElementSpace(quads)


def element_field(fes, components, fn):
    f = ElementField(fes, list(components))
    for z in f:
        for cell in range(z.cell_count()):
            for g in range(z.gauss_count()):
                for k in range(len(components)):
                    z.set(cell, g, k, fn(cell, g, k))
    return f


def test_element_samples():
    c, m, fes = element_space()
    a = element_field(fes, ["s"], lambda cell, g, k: cell * 10.0 + g)
    b = element_field(fes, ["s"], lambda cell, g, k: -cell * 10.0 - g)
    s = SubEvolution([(0.0, a[0]), (2.0, b[0])])
    r = s.interpolate(0.5)
    assert r.cell_count() == 2 and r.gauss_count() == 4 and r.components() == ["s"]
    for cell in range(2):
        for g in range(4):
            assert r.get(cell, g, 0) == 0.75 * a[0].get(cell, g, 0) + 0.25 * b[0].get(cell, g, 0)
    other = element_field(FiniteElementSpace(m), ["s"], lambda *_: 0.0)
    with pytest.raises(RuntimeError, match="element values must share the same support and components"):
        SubEvolution([(0.0, a[0]), (1.0, other[0])])


# ---- mapping a field through a scalar curve -----------------------------------------

def conductivity(**kw):
    return SubEvolution([(0.0, 1.0), (100.0, 3.0)], abscissa_type="T", **kw)


def k_of(t):
    """The conductivity curve at t, blended as the library blends."""
    w = t / 100.0
    return (1.0 - w) * 1.0 + w * 3.0


def test_mapping_a_node_zone():
    c, n, m = mesh()
    f = filled(NodeField(m, ["p", "T"]), lambda i, k: 25.0 * i if k == "T" else -1.0)
    r = conductivity().interpolate(f[0])
    assert isinstance(r, SubNodeField) and r.components() == ["value"]
    assert r.node_count() == f[0].node_count()
    ts = node_values(f[0])
    for (node, _), v in node_values(r).items():
        assert v == k_of(ts[(node, "T")])
    assert conductivity(ordinate_type="k").interpolate(f[0]).components() == ["k"]


def test_mapping_refusals():
    c, n, m = mesh()
    hot = filled(NodeField(m, ["T"]), lambda i, k: 150.0 * i)
    cases = [
        (SubEvolution([(0.0, 1.0)]), hot[0],
         "evolution: set the abscissa type to map a field (it selects which field component to look up)"),
        (SubEvolution([(0.0, 1.0)], abscissa_type="theta"), hot[0],
         "evolution: the field has no component 'theta' matching the abscissa type"),
        (SubEvolution([(0.0, hot[0])]), hot[0],
         "evolution: a field can only be mapped through a scalar-valued evolution"),
        (conductivity(), hot[0], RANGE.format(150, 0, 100)),
    ]
    for curve, field, msg in cases:
        with pytest.raises(RuntimeError) as e:
            curve.interpolate(field)
        assert str(e.value) == msg
    clamped = conductivity().interpolate(hot[0], "clamp")
    assert sorted(set(node_values(clamped).values())) == [1.0, 3.0]


def test_mapping_element_zones_point_by_point():
    c, m, fes = element_space()
    f = element_field(fes, ["T", "q"], lambda cell, g, k: 10.0 * cell + g if k == 0 else 99.0)
    r = conductivity(ordinate_type="k").interpolate(f[0])
    assert (r.cell_count(), r.gauss_count(), r.components()) == (2, 4, ["k"])
    for cell in range(2):
        for g in range(4):
            assert r.get(cell, g, 0) == k_of(10.0 * cell + g)


def test_mapping_whole_fields():
    c = Coords(2)
    n = [c.add_node([float(i), 0.0]) for i in range(4)]
    parts = []
    for i in range(3):
        p = Mesh(c, "SEG2")
        p[0].add_cell([n[i], n[i + 1]])
        parts.append(p)
    m = parts[0] | parts[1] | parts[2]
    f = filled(NodeField(m, ["T"]), lambda i, k: 30.0 * i)
    e = Evolution([(0.0, 1.0), (100.0, 3.0)], abscissa_type="T", ordinate_type="k")
    r = e.interpolate(f)
    assert isinstance(r, NodeField) and len(r) == 3 and r.components() == ["k"]
    for zr, zf in zip(r, f):
        assert zr.support_submesh()[0][0].id == zf.support_submesh()[0][0].id
        ts = node_values(zf)
        assert all(v == k_of(ts[(node, "T")]) for (node, _), v in node_values(zr).items())
    # The evolution's policy applies, not the curve's.
    wide = filled(NodeField(m, ["T"]), lambda i, k: 60.0 * i)
    curve = SubEvolution([(0.0, 1.0), (100.0, 3.0)], "clamp", "T")
    assert curve.interpolate(wide[2]).node_count() == 2
    with pytest.raises(RuntimeError, match="outside the tabulated range"):
        (curve | curve).interpolate(wide)
    clamped = Evolution([(0.0, 1.0), (100.0, 3.0)], out_of_range="clamp", abscissa_type="T")
    assert clamped.interpolate(wide).max("value") == 3.0
    assert clamped.interpolate(wide, "extrapolate").max("value") == k_of(180.0)
    # Element fields map zone by zone too.
    c2, quads, fes = element_space()
    ef = element_field(fes, ["T"], lambda cell, g, k: 10.0 * cell)
    er = e.interpolate(ef)
    assert isinstance(er, ElementField) and er.components() == ["k"] and er[0].get(1, 3, 0) == k_of(10.0)


def test_mapping_needs_a_single_scalar_curve():
    f = NodeField(mesh()[2], ["T"])
    two = Evolution([(0.0, 1.0)], abscissa_type="T") | SubEvolution([(0.0, 2.0)], abscissa_type="T")
    for evo, count in [(two, 2), (two[0:0], 0)]:
        with pytest.raises(RuntimeError) as e:
            evo.interpolate(f)
        assert str(e.value) == f"evolution: mapping a field needs a single-curve evolution, but this one has {count} curve(s)"
    nodes = Evolution([(0.0, f)])
    with pytest.raises(RuntimeError, match="a field can only be mapped through a scalar-valued evolution"):
        nodes.interpolate(f)
    with pytest.raises(TypeError, match="interpolate expects a float, a NodeField or an ElementField"):
        nodes.interpolate(f[0])


# ---- Evolution construction -----------------------------------------------------------

def test_evolution_constructor_kinds():
    e = Evolution([(1, 2.0), (0, 1)])
    assert len(e) == 1 and e[0].abscissas() == [0.0, 1.0] and e.interpolate(0.5) == [1.5]
    f = NodeField(mesh()[2], ["u"])
    with pytest.raises(ValueError, match="Evolution: at least one step is required"):
        Evolution([])
    with pytest.raises(TypeError):
        Evolution([(0, 1.0), (1, f)])
    with pytest.raises(TypeError, match="NodeField"):
        Evolution([(0, f), (1, 2.0)])
    with pytest.raises(TypeError, match="Evolution step value must be a float, a NodeField or an ElementField"):
        Evolution([(0, f[0])])
    with pytest.raises(TypeError, match="Evolution step value must be a float, a NodeField or an ElementField"):
        Evolution([(0, "1.0")])
    with pytest.raises(RuntimeError, match=re.escape("ordinate type applies to scalar evolutions only (this one is node)")):
        Evolution([(0, f)], ordinate_type="x")
    e = Evolution([(0, 1.0)], abscissa_type="t", ordinate_type="F")
    assert (e.abscissa_type(), e.ordinate_type()) == ("t", "F")
    assert (e[0].abscissa_type(), e[0].ordinate_type()) == ("t", "F")


def two_zone_steps():
    """A mesh of two SEG2 sub-meshes and three node fields on it."""
    c = Coords(1)
    n = [c.add_node([float(i)]) for i in range(3)]
    a, b = Mesh(c, "SEG2"), Mesh(c, "SEG2")
    a[0].add_cell(n[0:2])
    b[0].add_cell(n[1:3])
    m = a | b
    fields = [filled(NodeField(m, ["u"]), lambda i, k, s=s: 100.0 * s + i) for s in range(3)]
    return m, fields


def test_node_evolution_sorts_steps_and_gives_frames():
    m, fs = two_zone_steps()
    e = Evolution([(2.0, fs[2]), (0.0, fs[0]), (1.0, fs[1])])
    assert len(e) == 2 and e.shared_abscissas() == [0.0, 1.0, 2.0]
    frames = e.frames()
    assert len(frames) == 3 and all(isinstance(f, NodeField) and len(f) == 2 for f in frames)
    for frame, field in zip(frames, fs):
        for zf, zs in zip(frame, field):
            assert node_values(zf) == node_values(zs)
    # Frames and interpolation results are copies.
    frames[0][0].set(0, 0, -5.0)
    assert node_values(e.frames()[0][0]) == node_values(fs[0][0])
    mid = e.interpolate(0.5)
    assert isinstance(mid, NodeField) and len(mid) == 2
    assert node_values(mid[1]) == {k: v + 50.0 for k, v in node_values(fs[0][1]).items()}
    with pytest.raises(TypeError, match="frames: this evolution tabulates scalars, not fields"):
        Evolution([(0.0, 1.0)]).frames()


def test_node_evolution_refusals():
    m, fs = two_zone_steps()
    with pytest.raises(ValueError, match=r"^SubEvolution: duplicate abscissa 1 \(samples 0 and 1\)$"):
        Evolution([(1.0, fs[0]), (1.0, fs[1])])
    missing = fs[1][0:1]  # only the first zone
    with pytest.raises(RuntimeError) as e:
        Evolution([(0.0, fs[0]), (1.0, missing)])
    # The second zone's own nodes have no value in that step (read node by node, whatever the zones).
    assert re.fullmatch(r"Evolution: the step at 1 has no value at node \d+ for component \w+, "
                        r"which the first step holds", str(e.value)), str(e.value)
    with pytest.raises(RuntimeError) as e:
        Evolution([(0.0, fs[0][0:0]), (1.0, fs[1])])
    assert str(e.value) == "Evolution: the first field has no zone"
    # A later step with an extra zone elsewhere builds as if it were not there.
    elsewhere = Mesh(m.coords(), "SEG2")
    elsewhere[0].add_cell([m.node(0, 0, 0), m.node(1, 0, 1)])
    extra = fs[1][:]
    extra.add_sub(NodeField(elsewhere, ["u"])[0])
    assert len(extra) == 3
    assert len(Evolution([(0.0, fs[0]), (1.0, extra)])) == 2


def test_zones_sharing_one_support_keep_their_own_values():
    """Two zones on one support (two component groups of one sub-mesh) each
    get their own curve, paired by rank on the support across steps, instead
    of every zone repeating the first one's values."""
    c, n, m = mesh()
    steps = []
    for s in range(2):
        t = filled(NodeField(m, ["T"]), lambda i, k, s=s: 10.0 * s + i)
        p = filled(NodeField(m, ["p"]), lambda i, k, s=s: -100.0 * s - i)
        field = NodeField(m, ["T"])[0:0]
        field.add_sub(t[0])
        field.add_sub(p[0])
        steps.append((float(s), field))
    e = Evolution(steps)
    assert len(e) == 2
    assert [z.components() for z in e.frames()[1]] == [["T"], ["p"]]
    for frame, (_, field) in zip(e.frames(), steps):
        assert [node_values(z) for z in frame] == [node_values(z) for z in field]
    # A later step lacking one of the components is refused, naming it.
    short = NodeField(m, ["T"])
    with pytest.raises(RuntimeError, match=r"the step at 1 has no value at node \d+ for component p, which the first"):
        Evolution([(0.0, steps[0][1]), (1.0, short)])


def test_element_zones_sharing_one_space_keep_their_own_values():
    c, m, fes = element_space()
    steps = []
    for s in range(2):
        f = element_field(fes, ["s"], lambda cell, g, k, s=s: s + cell)
        f.add_sub(element_field(fes, ["t"], lambda cell, g, k, s=s: -10.0 * s - g)[0])
        steps.append((float(s), f))
    frames = Evolution(steps).frames()
    assert [[z.components() for z in f] for f in frames] == [[["s"], ["t"]]] * 2
    assert [f[1].get(1, 3, 0) for f in frames] == [-3.0, -13.0]
    assert [f[0].get(1, 3, 0) for f in frames] == [1.0, 2.0]


def test_element_evolution():
    c, m, fes = element_space()
    fs = [element_field(fes, ["s"], lambda cell, g, k, s=s: s + cell) for s in range(2)]
    e = Evolution([(0.0, fs[0]), (1.0, fs[1])])
    frames = e.frames()
    assert all(isinstance(f, ElementField) for f in frames)
    assert frames[1][0].get(1, 2, 0) == 2.0
    r = e.interpolate(0.25)
    assert isinstance(r, ElementField) and r[0].get(1, 0, 0) == 1.25
    # Another space of the same cells and Gauss points pairs point by point.
    other = FiniteElementSpace(m)
    r = Evolution([(0.0, fs[0]), (1.0, element_field(other, ["s"], lambda *_: 4.0))]).interpolate(0.25)
    assert r[0].get(1, 0, 0) == 0.75 * 1.0 + 0.25 * 4.0
    # A space of other cells holds none of the first step's points.
    _, m2, fes2 = element_space()
    with pytest.raises(RuntimeError) as err:
        Evolution([(0.0, fs[0]), (1.0, element_field(fes2, ["s"], lambda *_: 0.0))])
    assert "the step at 1 has no zone on the cells and Gauss points of zone 0 of the first step" in str(err.value)


def test_evolution_policy_is_its_own():
    curve = SubEvolution([(0.0, 0.0), (1.0, 1.0)], "extrapolate")
    e = Evolution([(0.0, 0.0), (1.0, 1.0)], out_of_range="clamp")
    assert e.interpolate(3.0) == [1.0] and e.interpolate(3.0, "extrapolate") == [3.0]
    joined = curve | SubEvolution([(0.0, 5.0), (1.0, 6.0)])
    assert joined.out_of_range() == "error"
    with pytest.raises(RuntimeError, match=re.escape(RANGE.format(3, 0, 1))):
        joined.interpolate(3.0)
    assert curve.interpolate(3.0) == 3.0


# ---- Evolution as an aggregate ------------------------------------------------------------

def three():
    curves = [SubEvolution([(0.0, float(i))]) for i in range(3)]
    return curves, curves[0] | curves[1] | curves[2]


def test_indexing():
    curves, e = three()
    assert e.interpolate(0.0) == [0.0, 1.0, 2.0]
    assert e[-1].interpolate(0.0) == 2.0
    for bad in (3, -4):
        with pytest.raises(IndexError) as err:
            e[bad]
        assert str(err.value) == f"Evolution index {bad} out of range (len=3)"
    for bad in (1.0, "a", 2 ** 70):
        with pytest.raises(TypeError, match="Evolution indices must be integers or slices"):
            e[bad]
    assert e[::-1].interpolate(0.0) == [2.0, 1.0, 0.0]
    assert e[1:].interpolate(0.0) == [1.0, 2.0] and len(e[5:]) == 0
    assert e[True].interpolate(0.0) == 1.0
    assert [s.interpolate(0.0) for s in e] == [0.0, 1.0, 2.0]
    assert list(e[0:0]) == []


def test_views_share_the_curve():
    e = Evolution([(0.0, 1.0)], out_of_range="clamp")
    a, b = e[0], e.unit()
    assert a is not b and a != b
    assert len(a | b) == 1 and len(a | e[0]) == 1
    assert e[:].out_of_range() == "error"
    curves, three_zones = three()
    with pytest.raises(RuntimeError) as err:
        three_zones[0:2].unit()
    assert str(err.value) == "expected a unitary Evolution (exactly one sub-evolution(s)), found 2"


def test_unions_and_appends():
    curves, e = three()
    assert len(e | e) == 3
    s = SubEvolution([(0.0, 9.0)])
    assert (e | s).interpolate(0.0) == [0.0, 1.0, 2.0, 9.0]
    assert (s | e).interpolate(0.0) == [9.0, 0.0, 1.0, 2.0]
    assert (curves[1] | e).interpolate(0.0) == [1.0, 0.0, 2.0]
    assert (e | curves[0]).interpolate(0.0) == [0.0, 1.0, 2.0]
    assert (s | e).out_of_range() == "error" and (e | s).out_of_range() == "error"
    for bad in (lambda: s | 1.0, lambda: 1.0 | s, lambda: e | 1.0, lambda: e | NodeField(mesh()[2], ["u"])):
        with pytest.raises(TypeError):
            bad()
    e.add_sub(s)
    e.add_sub(sub=s)
    assert e.interpolate(0.0) == [0.0, 1.0, 2.0, 9.0, 9.0]
    before = e.interpolate(0.0)
    with pytest.raises(RuntimeError):
        e.add_subs(e)
    assert e.interpolate(0.0) == before
    other = Evolution([(0.0, 4.0)])
    other.add_subs(e)
    assert other.interpolate(0.0) == [4.0] + before
    with pytest.raises(TypeError) as err:
        e.add_sub(e)
    assert err.value.__notes__ == ["while processing 'sub'"]


def test_one_kind_per_evolution():
    zone = NodeField(mesh()[2], ["u"])[0]
    node_curve = SubEvolution([(0.0, zone)])
    e = Evolution([(0.0, 1.0)])
    for action in (lambda: e.add_sub(node_curve), lambda: e | node_curve, lambda: SubEvolution([(0.0, 1.0)]) | node_curve):
        with pytest.raises(RuntimeError) as err:
            action()
        assert str(err.value) == NOT_MIXED.format("scalar", "node")
    assert len(e) == 1
    nodes = Evolution([(0.0, NodeField(mesh()[2], ["u"]))])
    with pytest.raises(RuntimeError, match=re.escape(NOT_MIXED.format("node", "scalar"))):
        nodes.add_subs(e)
    assert len(nodes) == 1


def test_grids_and_kinds_of_empty_and_mixed_grids():
    e = SubEvolution([(0.0, 1.0), (1.0, 2.0)]) | SubEvolution([(0.0, 1.0), (1.0, 2.0), (2.0, 3.0)])
    with pytest.raises(RuntimeError) as err:
        e.shared_abscissas()
    assert str(err.value) == GRIDS
    empty = e[0:0]
    with pytest.raises(RuntimeError, match="Evolution: empty evolution"):
        empty.shared_abscissas()
    with pytest.raises(RuntimeError, match="Evolution: cannot interpolate an empty evolution"):
        empty.interpolate(0.0)
    assert (empty.abscissa_type(), empty.ordinate_type()) == (None, None)
    assert e[1:].shared_abscissas() == [0.0, 1.0, 2.0]


# ---- texts ----------------------------------------------------------------------------------

def test_curve_texts():
    s = SubEvolution([(0.0, 1.0), (1.0, 2.0), (2.0, 3.0)])
    assert str(s) == "SubEvolution: 3 sample(s), scalar value(s), out_of_range=error"
    assert repr(s) == 'SubEvolution { samples: 3, kind: "scalar", out_of_range: "error" }'
    c = Coords(2)
    n = [c.add_node([float(i), 0.0]) for i in range(10)]
    m = Mesh(c, "SEG2")
    for i in range(9):
        m[0].add_cell([n[i], n[i + 1]])
    zone = NodeField(m, ["a", "b", "c"])[0]
    node_curve = SubEvolution([(0.5, zone)], "clamp")
    assert str(node_curve) == "SubEvolution: 1 sample(s), node value(s), out_of_range=clamp"
    assert "SubNodeField(10 node(s))" in dumped(node_curve)
    c2, quads, fes = element_space()
    ez = ElementField(fes, ["s"])[0]
    assert "SubElementField(2 cell(s))" in dumped(SubEvolution([(0.0, ez)]))


def test_curve_dump():
    s = SubEvolution([(0.0, 1.0), (2.5, -0.0), (3.5, 2.0)])
    text = dumped(s, precision=0)
    lines = text.splitlines()
    assert lines[0] == str(s)
    assert lines[1].split() == ["abscissa", "value"]
    assert [line.split() for line in lines[2:5]] == [["0", "1"], ["2", "-0"], ["4", "2"]]
    assert dumped(s) == dumped(s, precision=3, max_rows=20, max_cols=12)
    assert [line.split() for line in dumped(s).splitlines()[2:3]] == [["0.000", "1.000"]]
    long = dumped(SubEvolution([(float(i), 0.0) for i in range(50)]), max_rows=5)
    assert "… (45 ligne(s) de plus)" in long and "   5.000" not in long
    with pytest.raises(OverflowError, match="^dump: max_rows must be an integer ≥ 0, got -1$"):
        s.dump(max_rows=-1)


def test_evolution_texts_and_dump():
    assert str(Evolution([(0.0, 1.0)])[0:0]) == "Evolution: 0 sub-evolution(s)"
    curves, e = three()
    ids = short_ids(e)
    assert str(e) == "Evolution: 3 sub-evolution(s) [{}]".format(", ".join("#" + i for i in ids))
    four = e | SubEvolution([(0.0, 0.0)])
    assert str(four).endswith(", … +1]") and short_ids(four)[:3] == ids
    assert short_ids(curves[0] | curves[1])[0] == ids[0]
    assert repr(e[0:1]) == ("Evolution { count: 1, items: {<SubEvolution #%s>: SubEvolution { samples: 1, "
                            'kind: "scalar", out_of_range: "error" }} }' % ids[0])
    assert repr(e[0:0]) == "Evolution { count: 0, items: {} }"
    text = dumped(e[0:2], precision=1)
    lines = text.splitlines()
    assert lines[0] == str(e[0:2])
    assert lines[1] == f"── [0] <SubEvolution #{ids[0]}> ──"
    assert lines[2] == "  " + str(curves[0])
    header = [i for i, line in enumerate(lines) if line.startswith("── [1]")]
    assert header and lines[header[0]] == f"── [1] <SubEvolution #{ids[1]}> ──"
    assert all(line.startswith("  ") for line in lines[1:] if line and not line.startswith("──"))
    # The text ends with the last part's last line; print adds the final newline.
    assert text.endswith(lines[-2] + "\n\n") and lines[-1] == ""
    assert dumped(e[0:0]) == "Evolution: 0 sub-evolution(s)\n\n"
    assert str(e) != repr(e) and str(curves[0]) != repr(curves[0])


def test_docstrings_open_with_text_signatures():
    assert SubEvolution.__text_signature__ == "(samples, out_of_range=None, abscissa_type=None, ordinate_type=None)"
    assert Evolution.__text_signature__ == "(steps, out_of_range=None, abscissa_type=None, ordinate_type=None)"
    for cls, names in [(SubEvolution, ["abscissas", "out_of_range", "abscissa_type", "ordinate_type"]),
                       (Evolution, ["shared_abscissas", "frames", "out_of_range", "abscissa_type", "ordinate_type",
                                    "unit"])]:
        for name in names:
            assert getattr(cls, name).__text_signature__ == "($self)"
        assert cls.interpolate.__text_signature__ == "($self, x, out_of_range=None)"
        assert cls.dump.__text_signature__ == "($self, precision=3, max_rows=20, max_cols=12)"
    assert Evolution.add_sub.__text_signature__ == "($self, sub)"
    assert Evolution.add_subs.__text_signature__ == "($self, other)"
    assert not hasattr(SubEvolution, "__getitem__") and not hasattr(Evolution, "abscissas")
