"""Curves and evolutions in archives: the exact payloads, sharing of curves and
supports, round trips, and the refusal at load of damaged curve records (and
at save of a curve the load would refuse)."""
import math
import struct

import pytest

from _rororide import Coords, ElementField, Evolution, FiniteElementSpace, Mesh, NodeField, SubEvolution, load, save
from test_archive import archive, f64s, inline, obj, parse, text, uvar


def f64(x):
    return struct.pack("<d", x)


def option(name):
    return b"\x00" if name is None else b"\x01" + text(name)


def curve_payload(xs, values, policy=0, abscissa_type=None, ordinate_type=None, count=None):
    """values: numbers, or (support id, components, flat values) node zones."""
    out = f64s(xs) + uvar(len(values) if count is None else count)
    for v in values:
        if isinstance(v, tuple):
            support, names, vals = v
            out += uvar(1) + uvar(support) + uvar(len(names)) + b"".join(text(n) for n in names) + f64s(vals)
        else:
            out += uvar(0) + f64(v)
    return out + uvar(policy) + option(abscissa_type) + option(ordinate_type)


def written(tmp_path, objects):
    p = tmp_path / "w.ror"
    save(str(p), objects)
    return p.read_bytes()


def loaded(tmp_path, data):
    p = tmp_path / "d.ror"
    p.write_bytes(data)
    return load(str(p))


def short_id(obj):
    return str(obj | obj).split("#")[1].rstrip("]")


def segment_mesh():
    c = Coords(1)
    n = [c.add_node([float(i)]) for i in range(3)]
    m = Mesh(c, "SEG2")
    m[0].add_cell(n[0:2])
    m[0].add_cell(n[1:3])
    return m


def node_steps(m, count=2):
    out = []
    for s in range(count):
        f = NodeField(m, ["u", "v"])
        z = f[0]
        for row in range(z.node_count()):
            z.set(row, 0, 10.0 * s + row)
            z.set(row, 1, -row - 0.5)
        out.append((float(s), f))
    return out


# ---- exact forms ------------------------------------------------------------------

@pytest.mark.parametrize("policy,index,at,ot", [
    (None, 0, None, None), ("clamp", 1, "T", None), ("extrapolate", 2, None, "k"), ("error", 0, "time", "F")])
def test_curve_record_and_evolution_entry(tmp_path, policy, index, at, ot):
    s = SubEvolution([(1.0, 2.5), (-0.5, 4.0)], policy, at, ot)
    e = Evolution([(0.0, 1.0)], out_of_range="clamp")
    e.add_sub(s)
    e.add_sub(s)
    records, roots = parse(written(tmp_path, {"e": e}))
    kinds = [t for t, _ in records.values()]
    assert kinds == ["SubEvolution", "SubEvolution"]  # the shared curve is one record
    assert records[1] == ("SubEvolution", curve_payload([-0.5, 1.0], [4.0, 2.5], index, at, ot))
    assert roots["e"] == inline("Evolution", uvar(3) + uvar(0) + uvar(1) + uvar(1) + uvar(1))


def test_absent_names_are_two_zero_bytes(tmp_path):
    records, _ = parse(written(tmp_path, {"s": SubEvolution([(0.0, 1.0)])}))
    assert records[0][1].endswith(uvar(0) + b"\x00\x00")
    records, _ = parse(written(tmp_path, {"s": SubEvolution([(0.0, 1.0)], abscissa_type="T")}))
    assert records[0][1].endswith(uvar(0) + b"\x01\x01T\x00")


def test_node_samples_name_their_support_record(tmp_path):
    m = segment_mesh()
    steps = node_steps(m)
    e = Evolution(steps)
    records, roots = parse(written(tmp_path, {"e": e, "f": steps[0][1]}))
    kinds = [t for t, _ in records.values()]
    assert kinds.count("SubMesh") == 1  # the point view both hold, once
    assert kinds.count("Coords") == 1 and kinds.count("SubEvolution") == 1
    payload = next(p for t, p in records.values() if t == "SubEvolution")
    view_id = [rid for rid, (t, _) in records.items() if t == "SubMesh"][-1]
    z0 = steps[0][1][0]
    z1 = steps[1][1][0]
    vals = lambda z: [z.get(r, k) for r in range(z.node_count()) for k in range(2)]
    assert payload == curve_payload([0.0, 1.0], [(view_id, ["u", "v"], vals(z0)), (view_id, ["u", "v"], vals(z1))])


# ---- round trips ------------------------------------------------------------------

def test_round_trip_keeps_curves_shared_and_values(tmp_path):
    s = SubEvolution([(0.0, 1.0), (2.0, 5.0)], "extrapolate", "t", "F")
    e = Evolution([(0.0, 0.0)], out_of_range="clamp")
    e.add_sub(s)
    e.add_sub(s)
    p = tmp_path / "rt.ror"
    save(str(p), {"e": e, "s": s})
    back = load(str(p))
    le, ls = back["e"], back["s"]
    assert len(le) == 3 and le.out_of_range() == "clamp"
    assert short_id(le[1]) == short_id(le[2]) == short_id(ls)
    assert short_id(le[1]) != short_id(le[0])
    assert (ls.abscissas(), ls.out_of_range(), ls.abscissa_type(), ls.ordinate_type()) == (
        [0.0, 2.0], "extrapolate", "t", "F")
    assert ls.interpolate(3.0) == 7.0 and le.interpolate(5.0) == [0.0, 5.0, 5.0]


def test_round_trip_of_field_evolutions_shares_supports(tmp_path):
    m = segment_mesh()
    steps = node_steps(m, 3)
    p = tmp_path / "f.ror"
    save(str(p), {"e": Evolution(steps), "f": steps[2][1]})
    back = load(str(p))
    frames = back["e"].frames()
    assert [f[0].get(2, 0) for f in frames] == [2.0, 12.0, 22.0]
    # The loaded field and the loaded frames stand on one support again.
    assert len(back["f"] | frames[2]) == 1

    c = Coords(2)
    n = [c.add_node([float(x), float(y)]) for y in (0, 1) for x in (0, 1)]
    quads = Mesh(c, "QUA4")
    quads[0].add_cell([n[0], n[1], n[3], n[2]])
    fes = FiniteElementSpace(quads)
    fields = []
    for s in range(2):
        f = ElementField(fes, ["s"])
        f[0].set_uniform("s", float(s + 1))
        fields.append((float(s), f))
    save(str(p), {"e": Evolution(fields)})
    assert load(str(p))["e"].interpolate(0.5)[0].get(0, 3, 0) == 1.5


def test_a_curve_with_an_infinite_abscissa_is_not_saved(tmp_path):
    p = tmp_path / "keep.ror"
    save(str(p), {"x": 1})
    before = p.read_bytes()
    s = SubEvolution([(0.0, 1.0), (math.inf, 2.0)])
    for objects in ({"s": s}, {"e": s | s}):
        with pytest.raises(RuntimeError, match="cannot be archived"):
            save(str(p), objects)
    assert p.read_bytes() == before


# ---- damaged records -------------------------------------------------------------

def scalar_archive(payload, entry=None):
    return archive(records=[(0, "SubEvolution", payload)],
                   roots=[("s", obj(0) if entry is None else entry)])


@pytest.mark.parametrize("payload,fragment", [
    (curve_payload([], []), "at least one sample"),
    (curve_payload([0.0, 1.0], [1.0]), "2 abscissa(s) for 1 value(s)"),
    (curve_payload([0.0], [1.0, 2.0]), "1 abscissa(s) for 2 value(s)"),
    (curve_payload([1.0, 0.0], [1.0, 2.0]), "not strictly increasing"),
    (curve_payload([0.0, 0.0], [1.0, 2.0]), "not strictly increasing"),
    (curve_payload([math.nan], [1.0]), "not a finite number"),
    (curve_payload([0.0, math.inf], [1.0, 2.0]), "not a finite number"),
    (curve_payload([-math.inf, 0.0], [1.0, 2.0]), "not a finite number"),
    (curve_payload([0.0], [1.0], policy=3), "expected variant index 0 <= i < 3"),
    (curve_payload([0.0], [1.0])[:-1], "cut short"),
    (curve_payload([0.0], [1.0], count=3), "cut short"),
    (f64s([0.0]) + uvar(1) + uvar(3) + f64(1.0) + b"\x00\x00\x00", "expected variant index 0 <= i < 3"),
])
def test_damaged_scalar_curves_are_refused(tmp_path, payload, fragment):
    with pytest.raises(RuntimeError) as e:
        loaded(tmp_path, scalar_archive(payload))
    assert fragment in str(e.value)


def test_trailing_bytes_are_ignored(tmp_path):
    s = loaded(tmp_path, scalar_archive(curve_payload([0.0, 1.0], [1.0, 3.0]) + b"\x07\x07"))["s"]
    assert s.interpolate(0.5) == 2.0
    entry = inline("Evolution", uvar(1) + uvar(0) + uvar(2) + b"junk")
    e = loaded(tmp_path, scalar_archive(curve_payload([0.0], [1.0]), entry))["s"]
    assert e.out_of_range() == "extrapolate" and len(e) == 1


def test_damaged_evolution_entries_are_refused(tmp_path):
    with pytest.raises(RuntimeError, match="expected variant index 0 <= i < 3"):
        loaded(tmp_path, scalar_archive(curve_payload([0.0], [1.0]), inline("Evolution", uvar(1) + uvar(0) + uvar(3))))
    with pytest.raises(RuntimeError, match="cut short"):
        loaded(tmp_path, scalar_archive(curve_payload([0.0], [1.0]), inline("Evolution", uvar(2) + uvar(0))))


def field_archive(tmp_path, mutate):
    """A saved node curve whose curve record is decoded, changed by
    mutate(xs, values) and encoded again."""
    m = segment_mesh()
    records, roots = parse(written(tmp_path, {"e": Evolution(node_steps(m)), "a": m}))
    rid = next(r for r, (t, _) in records.items() if t == "SubEvolution")
    # Roots are written in name order: the mesh's own SEG2 sub-mesh ("a")
    # first, then the point view with the evolution ("e").
    seg_id, view_id = [r for r, (t, _) in records.items() if t == "SubMesh"]
    values = [(view_id, ["u", "v"], [float(i) for i in range(6)]), (view_id, ["u", "v"], [1.0] * 6)]
    xs, values = mutate([0.0, 1.0], values, (view_id, seg_id))
    records[rid] = ("SubEvolution", curve_payload(xs, values))
    return archive(records=[(r, t, p) for r, (t, p) in records.items()], roots=list(roots.items()))


@pytest.mark.parametrize("mutate,fragment", [
    (lambda xs, vs, v: (xs, vs), None),
    (lambda xs, vs, v: (xs, [vs[0], 2.0]), "SubEvolution: mixed value kinds (node and scalar)"),
    (lambda xs, vs, v: (xs, [3.0, vs[0]]), "SubEvolution: mixed value kinds (scalar and node)"),
    (lambda xs, vs, v: (xs, [vs[0], (v[0], ["u"], [1.0] * 3)]), "node values must share the same support and components"),
    (lambda xs, vs, v: (xs, [vs[0], (v[0], ["u", "v"], [1.0] * 5)]), "SubNodeField"),
    (lambda xs, vs, v: (xs, [vs[0], (v[0], ["u", "u"], [1.0] * 6)]), "duplicate component name: u"),
    (lambda xs, vs, v: (xs, [vs[0], (v[1], ["u", "v"], [1.0] * 4)]), "POI1"),
    (lambda xs, vs, v: ([1.0, 0.5], vs), "not strictly increasing"),
])
def test_damaged_field_curves_are_refused(tmp_path, mutate, fragment):
    data = field_archive(tmp_path, mutate)
    if fragment is None:
        assert loaded(tmp_path, data)["e"].frames()[0][0].get(1, 1) == 3.0
        return
    with pytest.raises(RuntimeError) as e:
        loaded(tmp_path, data)
    assert fragment in str(e.value)


def test_an_evolution_of_mixed_kinds_is_refused(tmp_path):
    m = segment_mesh()
    records, roots = parse(written(tmp_path, {"e": Evolution(node_steps(m)), "s": SubEvolution([(0.0, 1.0)])}))
    ids = [r for r, (t, _) in records.items() if t == "SubEvolution"]
    roots["e"] = inline("Evolution", uvar(2) + uvar(ids[0]) + uvar(ids[1]) + uvar(0))
    data = archive(records=[(r, t, p) for r, (t, p) in records.items()], roots=list(roots.items()))
    with pytest.raises(RuntimeError, match="Evolution: cannot mix"):
        loaded(tmp_path, data)
    roots["e"] = inline("Evolution", uvar(1) + uvar(ids[0] + 100) + uvar(0))
    with pytest.raises(RuntimeError):
        loaded(tmp_path, archive(records=[(r, t, p) for r, (t, p) in records.items()], roots=list(roots.items())))
