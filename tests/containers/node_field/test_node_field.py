"""The NodeField and SubNodeField classes: construction, indexing and slicing,
node lookups, reductions, filters and renamings, zone-list editing, the
in-place component family, point reads and writes through zone views, and
the texts."""
import contextlib
import inspect
import io
import math
import re

import pytest

from _rororide import Coords, Mesh, NodeField, SubMesh, SubNodeField, xtx, xty

UNITARY = "expected a unitary NodeField (exactly one subfield(s)), found {}"
NAMES = "components: expected a str or a list of str"


def dumped(obj, **options):
    buf = io.StringIO()
    with contextlib.redirect_stdout(buf):
        assert obj.dump(**options) is None
    return buf.getvalue()


def two_triangles():
    """Nodes 0..4 and a mesh of two TRI3 sub-meshes sharing node 2:
    a = (0, 1, 2), b = (2, 3, 4)."""
    c = Coords(2)
    n = [c.add_node([float(i), float(i % 2)]) for i in range(5)]
    a = Mesh(c, "TRI3")
    a[0].add_cell(n[0:3])
    b = Mesh(c, "TRI3")
    b[0].add_cell(n[2:5])
    return c, n, a | b


def field(components=("T", "q")):
    """A two-zone field with value 10 * node id + component position at every
    node (so the shared node 2 agrees in both zones)."""
    c, n, m = two_triangles()
    f = NodeField(m, list(components))
    for z in f:
        points = z.support_submesh()
        for row in range(z.node_count()):
            node = points[row][0]
            for k in range(z.component_count()):
                z.set(row, k, 10.0 * node.id + k)
    return c, n, m, f


def ids(f):
    """Zone handle texts of a field, in order."""
    return re.findall(r"<SubNodeField #([0-9a-f]+)>", repr(f))


def zone_id(z):
    return ids(z | z)[0]


def rows(z):
    return [z.node_values(r) for r in range(z.node_count())]


# ---- NodeField: construction ---------------------------------------------------

def test_construction_on_a_mesh_and_on_a_submesh():
    c, n, m = two_triangles()
    for f in (NodeField(m, ["T"]), NodeField(support=m, components=["T"])):
        assert len(f) == 2 and f.node_count() == 5 and f.components() == ["T"]
        assert [z.node_count() for z in f] == [3, 3] and f.min() == f.max() == 0.0
        support = f.support_mesh()
        assert isinstance(support, Mesh) and support.element_types() == ["POI1", "POI1"]
    one = NodeField(m[1], ["u_x", "u_y"])
    assert len(one) == 1 and one.components() == ["u_x", "u_y"] and one.node_count() == 3
    assert NodeField.__text_signature__ == "(support, components)"


@pytest.mark.parametrize("support, components, exc, msg", [
    ("mesh", "T", TypeError, "argument 'components' of NodeField(): Can't extract `str` to `Vec`"),
    ("coords", "T", TypeError, "argument 'components'"),  # components are converted first
    ("coords", ["T"], TypeError, "expected a Mesh or a SubMesh"),
    ("mesh", [], RuntimeError, "SubNodeField requires at least one component"),
    ("mesh", ["T", "q", "T"], RuntimeError, "duplicate component name: T"),
    ("sub", [], RuntimeError, "SubNodeField requires at least one component"),
    ("empty", [], RuntimeError, "NodeField: mesh has no submesh"),
])
def test_constructor_errors(support, components, exc, msg):
    c, n, m = two_triangles()
    obj = {"mesh": m, "coords": c, "sub": m[0], "empty": Mesh(c)}[support]
    with pytest.raises(exc) as e:
        NodeField(obj, components)
    assert str(e.value).startswith(msg)


def test_with_components_per_submesh():
    c, n, m = two_triangles()
    f = NodeField.with_components_per_submesh(mesh=m, components_per_submesh=[["T"], ["T", "q"]])
    assert [z.components() for z in f] == [["T"], ["T", "q"]] and f.components() == ["T", "q"]
    with pytest.raises(RuntimeError, match=r"^NodeField: 1 component list\(s\) supplied for 2 submesh\(es\)$"):
        NodeField.with_components_per_submesh(m, [["T"]])
    with pytest.raises(TypeError, match="^argument 'components_per_submesh'"):
        NodeField.with_components_per_submesh(m, ["T", "q"])
    with pytest.raises(TypeError, match="^argument 'mesh'"):
        NodeField.with_components_per_submesh(m[0], [["T"]])
    with pytest.raises(RuntimeError, match="^duplicate component name: q$"):
        NodeField.with_components_per_submesh(m, [["T"], ["q", "q"]])


# ---- NodeField: indexing, slicing, iteration -------------------------------------

@pytest.mark.parametrize("key, zones", [
    (0, [0]), (1, [1]), (-1, [1]), (-2, [0]), (True, [1]),
    (slice(None), [0, 1]), (slice(None, None, -1), [1, 0]), (slice(1, None), [1]), (slice(5, 9), []),
])
def test_zone_keys(key, zones):
    c, n, m, f = field()
    got = f[key]
    if isinstance(got, SubNodeField):
        assert [zone_id(got)] == [ids(f)[i] for i in zones]
    else:
        assert isinstance(got, NodeField) and ids(got) == [ids(f)[i] for i in zones]


@pytest.mark.parametrize("key, exc, msg", [
    (2, IndexError, "NodeField index 2 out of range (len=2)"),
    (-3, IndexError, "NodeField index -3 out of range (len=2)"),
    (1.0, TypeError, "NodeField indices must be integers or slices"),
    ([0, 1], TypeError, "NodeField indices must be integers or slices"),
    (None, TypeError, "NodeField indices must be integers or slices"),
    (2 ** 70, TypeError, "NodeField indices must be integers or slices"),
    ([], RuntimeError, "filter_components: no zone carries any of []"),
    ("zz", RuntimeError, 'filter_components: no zone carries any of ["zz"]'),
    (slice(None, None, 0), ValueError, "slice step cannot be zero"),
])
def test_key_errors(key, exc, msg):
    c, n, m, f = field()
    with pytest.raises(exc) as e:
        f[key]
    assert str(e.value) == msg


def test_names_as_keys_filter_components():
    c, n, m, f = field()
    for key in ("T", ["T"], ("T",), ["T", "zz"]):
        got = f[key]
        assert got.components() == ["T"] and [z.components() for z in got] == [["T"], ["T"]]
        assert [rows(z) for z in got] == [rows(z) for z in f.filter_components(key)]
    both = f[["q", "T"]]
    assert ids(both) == ids(f)  # zones carrying only requested names are shared


def test_iteration():
    c, n, m, f = field()
    assert [zone_id(z) for z in f] == ids(f)
    assert [zone_id(z) for z in reversed(f)] == ids(f)[::-1]
    assert list(f[5:9]) == []
    with pytest.raises(TypeError):
        f[0] = f[1]


def test_slice_consolidates_zones_on_one_support():
    c, n, m, f = field()
    f.add_sub(f[0])
    assert len(f) == 3 and ids(f)[2] == ids(f)[0]
    assert ids(f[:]) == ids(f)[:2]  # the zone listed twice is taken once
    # Two distinct zones on one support fuse (first values kept, equal where both carry a name).
    g = NodeField(m[0], ["T", "r"])
    for r in range(3):
        g[0].set(r, 0, f[0].get(r, 0))
        g[0].set(r, 1, -1.0)
    fused = f[0:1] | g
    assert len(fused) == 1 and fused.components() == ["T", "q", "r"]
    assert rows(fused[0]) == [[0.0, 1.0, -1.0], [10.0, 11.0, -1.0], [20.0, 21.0, -1.0]]
    g[0].set(0, 0, 5.0)
    f.add_sub(g[0])
    with pytest.raises(RuntimeError, match="^incoherent NodeField on shared support: node 0, component T: 0 ≠ 5$"):
        f[:]


# ---- NodeField: lookups and checks ------------------------------------------------

def test_value_takes_the_first_zone_defining_the_pair():
    c, n, m = two_triangles()
    f = NodeField.with_components_per_submesh(m, [["T"], ["T", "q"]])
    f[1].set_value(n[2], "q", 7.0)
    f[1].set_value(n[2], "T", 9.0)
    f[0].set_value(n[2], "T", 1.0)
    assert f.value(n[2], "T") == 1.0  # zone 0 holds node 2 and T
    assert f.value(n[2], "q") == 7.0  # zone 0 holds node 2 but not q
    assert f.value(node=n[4], component="T") == 0.0
    with pytest.raises(RuntimeError, match=r"^no subfield defines \(node 0, component q\)$"):
        f.value(n[0], "q")
    outside = c.add_node([9.0, 9.0])
    with pytest.raises(RuntimeError, match=rf"^no subfield defines \(node {outside.id}, component T\)$"):
        f.value(outside, "T")
    with pytest.raises(RuntimeError, match=r"^incoherent NodeField: node 2, component T: 1 ≠ 9$"):
        f.check()
    f[1].set_value(n[2], "T", 1.0)
    assert f.check() is None


def test_values_from_nodes_submeshes_and_meshes():
    c, n, m, f = field()
    assert f.values([n[4], n[0], n[4]], "q") == [41.0, 1.0, 41.0]
    assert f.values([], "T") == []
    assert f.values(m[1], "T") == [20.0, 30.0, 40.0]  # a TRI3 sub-mesh: its cell's nodes
    assert f.values(m, "T") == [0.0, 10.0, 20.0, 20.0, 30.0, 40.0]  # every cell, repeats included
    assert f.values(f[1].support_submesh(), "q") == [21.0, 31.0, 41.0]  # POI1: one per cell
    for bad in (42, "T", [n[0], 3], None):
        with pytest.raises(TypeError, match="^expected a list of Node, a SubMesh, or a Mesh$"):
            f.values(bad, "T")
    with pytest.raises(TypeError, match="^argument 'component'"):
        f.values(42, 3)  # the component is converted first
    with pytest.raises(RuntimeError, match=r"^no subfield defines \(node 1, component zz\)$"):
        f.values([n[1]], "zz")


def test_a_node_of_another_coords_is_refused():
    """A node's id names a different node in another registry: reading it
    must not silently return the value of the node with that id here."""
    c, n, m, f = field()
    other = Coords(2)
    stranger = [other.add_node([0.0, float(i)]) for i in range(3)]
    refusal = "mismatched Coords — node {} belongs to another Coords than the field"
    z = f[0]
    for call, op in [
        (lambda: f.value(stranger[1], "T"), "value"),
        (lambda: f.values([n[0], stranger[2]], "T"), "values"),
        (lambda: z.value(stranger[1], "T"), "value"),
        (lambda: z[stranger[1], "T"], "value"),
        (lambda: z.get_by_node(stranger[1], 0), "get_by_node"),
        (lambda: z.set_by_node(stranger[1], 0, 1.0), "set_by_node"),
        (lambda: z.set_value(stranger[1], "T", 1.0), "set_value"),
    ]:
        with pytest.raises(RuntimeError) as e:
            call()
        node = 2 if op == "values" else 1
        assert str(e.value) == f"{op}: " + refusal.format(node)
    with pytest.raises(RuntimeError, match="^set_value: mismatched Coords"):
        z[stranger[1], "T"] = 5.0
    sub = Mesh(other, "SEG2")
    sub[0].add_cell(stranger[0:2])
    with pytest.raises(RuntimeError, match="^values: mismatched Coords — node 0 belongs"):
        f.values(sub, "T")
    assert rows(z) == [[0.0, 1.0], [10.0, 11.0], [20.0, 21.0]]  # nothing was written
    assert NodeField(m, ["T"])[5:9].values([], "T") == []


def test_support_mesh_and_node_count():
    c, n, m, f = field()
    f.add_sub(f[1])
    s = f.support_mesh()
    assert len(s) == 3 and s.cell_counts() == [3, 3, 3] and f.node_count() == 5
    assert s[1].is_sealed  # the zones' own supports, not copies
    empty = f[5:9]
    assert len(empty.support_mesh()) == 0 and empty.node_count() == 0 and empty.components() == []


# ---- NodeField: reductions, filters, renaming, unit ---------------------------------

def test_min_max_sum():
    c, n, m, f = field()
    assert (f.min(), f.max()) == (0.0, 41.0)  # every component pooled
    assert (f.min("q"), f.max(component="T"), f.min(None)) == (1.0, 40.0, 0.0)
    assert f.sum("T") == 0 + 10 + 20 + 30 + 40  # node 2, in both zones, is one node: it counts once
    f[0].set(0, 0, math.nan)
    assert f.min("T") == 10.0 and f.max() == 41.0  # NaN is passed over
    for call, msg in [
        (lambda: f.max("zz"), "max: no sub-field defines component zz"),
        (lambda: f.sum("zz"), "sum: no sub-field defines component zz"),
        (lambda: f[5:9].min(), "min: the field holds no value"),
        (lambda: f[5:9].max("T"), "max: no sub-field defines component T"),
    ]:
        with pytest.raises(RuntimeError) as e:
            call()
        assert str(e.value) == msg


def test_sums_and_norms_count_each_node_once():
    # Node 2 lies in both zones; a zone listed twice is one zone.
    c, n, m, f = field()
    twice = f[0:1]
    twice.add_sub(f[0])
    for g in (f[0:1], twice):
        assert g.sum("T") == 0 + 10 + 20 and xtx(g) == 0 + 1 + 100 + 121 + 400 + 441
    assert xtx(f) == sum((10.0 * i) ** 2 + (10.0 * i + 1) ** 2 for i in range(5))
    assert xtx(f, ["q"]) == sum((10.0 * i + 1) ** 2 for i in range(5))
    assert xty(f, twice) == xtx(f[0:1])  # the pairs both fields define, each once
    assert xty(twice, f) == xtx(f[0:1])


def test_a_zone_without_nodes():
    c, n, m, f = field()
    empty = NodeField(Mesh(c, "POI1"), ["T"])
    assert empty.node_count() == 0 and len(empty) == 1
    f.add_subs(empty)
    with pytest.raises(RuntimeError, match=r"^min: no value for component T \(empty support\)$"):
        f.min("T")
    assert f.min() == 0.0 and f.max("q") == 41.0  # pooled, and a component the empty zone lacks
    assert f.sum("T") == 100.0  # the empty zone adds nothing
    z = empty[0]
    assert math.copysign(1.0, z.sum("T")) == -1.0 and z.sum("T") == 0.0
    with pytest.raises(RuntimeError, match="^max: the field holds no value$"):
        z.max()


def test_filter_and_rename():
    c, n, m = two_triangles()
    f = NodeField.with_components_per_submesh(m, [["T"], ["T", "q"]])
    only_q = f.filter_components("q")
    assert len(only_q) == 1 and only_q.components() == ["q"]
    assert ids(f.filter_components(["T", "q", "zz"])) == ids(f)  # whole zones are shared
    t = f.filter_components(("T",))
    assert ids(t)[0] == ids(f)[0] and ids(t)[1] != ids(f)[1]
    renamed = f.rename_component("q", "flux")
    assert renamed.components() == ["T", "flux"] and f.components() == ["T", "q"]
    assert ids(renamed)[0] == ids(f)[0] and ids(renamed)[1] != ids(f)[1]
    assert f.rename_component(old="T", new="T").components() == ["T", "q"]
    for call, exc, msg in [
        (lambda: f.filter_components(["zz", "yy"]), RuntimeError, 'filter_components: no zone carries any of ["zz", "yy"]'),
        (lambda: f.filter_components(3), TypeError, NAMES),
        (lambda: f.rename_component("zz", "a"), RuntimeError, "rename_component: no zone carries component `zz`"),
        (lambda: f.rename_component("T", "q"), RuntimeError, "rename_component: target `q` already names another component"),
    ]:
        with pytest.raises(exc) as e:
            call()
        assert str(e.value) == msg


def test_unit():
    c, n, m, f = field()
    one = f[1:]
    assert zone_id(one.unit()) == ids(f)[1]
    for bad, count in ((f, 2), (f[5:9], 0)):
        with pytest.raises(RuntimeError) as e:
            bad.unit()
        assert str(e.value) == UNITARY.format(count)


# ---- NodeField: zone-list editing ------------------------------------------------

def test_add_sub_and_add_subs():
    c, n, m, f = field()
    before = ids(f)
    f.add_sub(f[0])
    assert ids(f) == before + before[:1]
    other = NodeField(Mesh(Coords(2), "POI1"), ["T"])
    with pytest.raises(RuntimeError, match="^mismatched Coords$"):
        f.add_sub(other[0])
    with pytest.raises(RuntimeError, match="^mismatched Coords$"):
        f.add_subs(other)
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        f.add_subs(f)
    with pytest.raises(TypeError, match="^argument 'sub'"):
        f.add_sub(f)
    assert ids(f) == before + before[:1]
    g = NodeField(m[0], ["T"])
    g.add_subs(other=f)
    assert len(g) == 4


# ---- the in-place component family -------------------------------------------------

@pytest.mark.parametrize("method, scalar, op", [
    ("add_to_component", 2.0, lambda v, s: v + s),
    ("sub_to_component", 2, lambda v, s: v - s),
    ("mul_to_component", -3.0, lambda v, s: v * s),
    ("div_to_component", 4.0, lambda v, s: v / s),
    ("div_to_component", math.nan, lambda v, s: math.nan),
])
def test_component_family(method, scalar, op):
    c, n, m = two_triangles()
    f = NodeField.with_components_per_submesh(m, [["q"], ["T", "q"]])
    for z in f:
        for r in range(z.node_count()):
            for k in range(z.component_count()):
                z.set(r, k, 1.0 + r + 10 * k)
    views = list(f)
    expected = [[[op(v, scalar) if z.components()[k] == "T" else v for k, v in enumerate(row)] for row in rows(z)]
                for z in f]
    assert getattr(f, method)("T", scalar) is None
    got = [rows(z) for z in views]  # the views see the change
    assert repr(got) == repr(expected)
    # On a zone view: only that zone changes.
    z = NodeField(m[0], ["T", "u"])[0]
    z.set(1, 0, 8.0)
    getattr(z, method)(component="T", scalar=scalar)
    assert repr(rows(z)) == repr([[op(0.0, scalar), 0.0], [op(8.0, scalar), 0.0], [op(0.0, scalar), 0.0]])


def test_component_family_refusals_change_nothing():
    c, n, m, f = field()
    z = f[0]
    before = [rows(x) for x in f]
    for target, missing in ((f, "no sub-field defines component zz"), (z, "unknown component: zz")):
        for method in ("add_to_component", "sub_to_component", "mul_to_component", "div_to_component"):
            with pytest.raises(RuntimeError) as e:
                getattr(target, method)("zz", 2.0)
            assert str(e.value) == missing
        for zero in (0.0, -0.0, 0):
            for name in ("T", "zz"):  # the divisor is tested first
                with pytest.raises(RuntimeError, match="^div_to_component: division by zero$"):
                    target.div_to_component(name, zero)
        with pytest.raises(TypeError, match="^argument 'scalar'"):
            target.add_to_component("T", "2")
    assert [rows(x) for x in f] == before


# ---- SubNodeField -------------------------------------------------------------------

def test_zone_class_is_a_view_without_constructor_or_length():
    c, n, m, f = field()
    for args in ((), (m, ["T"])):
        with pytest.raises(TypeError):
            SubNodeField(*args)
    z = f[0]
    with pytest.raises(TypeError):
        len(z)
    for attempt in (lambda: list(z), lambda: [x for x in z], lambda: 1.0 in z):
        with pytest.raises(TypeError, match=f"^{NAMES}$"):
            attempt()
    f[0].set(0, 0, 5.0)
    assert z.get(0, 0) == 5.0 == f.value(n[0], "T") == f[0][n[0], "T"]
    assert (z.node_count(), z.component_count(), z.components()) == (3, 2, ["T", "q"])
    assert (z.component_index("q"), z.component_index("zz")) == (1, None)
    with pytest.raises(TypeError):
        z.node_count(1)


@pytest.mark.parametrize("call, exc, msg", [
    (lambda z, n: z.get(3, 0), RuntimeError, "node index 3 ≥ node_count 3"),
    (lambda z, n: z.get(3, 9), RuntimeError, "node index 3 ≥ node_count 3"),
    (lambda z, n: z.get(0, 2), RuntimeError, "component index 2 ≥ component_count 2"),
    (lambda z, n: z.set(0, 2, 1.0), RuntimeError, "component index 2 ≥ component_count 2"),
    (lambda z, n: z.node_values(3), RuntimeError, "node index 3 ≥ node_count 3"),
    (lambda z, n: z.get(-1, 0), OverflowError, ""),
    (lambda z, n: z.get_by_node(n[4], 0), RuntimeError, "node 4 not in field support"),
    (lambda z, n: z.get_by_node(n[1], 2), RuntimeError, "component index 2 ≥ component_count 2"),
    (lambda z, n: z.set_by_node(n[4], 9, 1.0), RuntimeError, "node 4 not in field support"),
    (lambda z, n: z.value(n[4], "zz"), RuntimeError, "node 4 not in field support"),
    (lambda z, n: z.value(n[1], "zz"), RuntimeError, "unknown component: zz"),
    (lambda z, n: z.set_value(n[4], "zz", 1.0), RuntimeError, "node 4 not in field support"),
    (lambda z, n: z[n[4], "T"], RuntimeError, "node 4 not in field support"),
    (lambda z, n: z.value(3, "T"), TypeError, "argument 'node'"),
    (lambda z, n: z.min("zz"), RuntimeError, "unknown component: zz"),
    (lambda z, n: z.sum("zz"), RuntimeError, "unknown component: zz"),
])
def test_zone_point_refusals(call, exc, msg):
    c, n, m, f = field()
    z = f[0]
    before = rows(z)
    with pytest.raises(exc) as e:
        call(z, n)
    assert str(e.value).startswith(msg)
    assert rows(z) == before


def test_zone_point_reads_and_writes():
    c, n, m, f = field()
    z = f[1]  # nodes 2, 3, 4
    assert z.get(1, 1) == 31.0 and z.node_values(2) == [40.0, 41.0]
    assert z.get_by_node(n[3], 1) == 31.0 and z.value(n[4], "T") == 40.0 == z[n[4], "T"] == z[(n[4], "T")]
    z.set_by_node(n[3], 0, -1.0)
    z.set_value(n[4], "q", -2.0)
    z[n[2], "q"] = 7
    assert rows(z) == [[20.0, 7.0], [-1.0, 31.0], [40.0, -2.0]]
    assert f.value(n[3], "T") == -1.0  # the field holds the same zone


def test_zone_item_assignment_refusals():
    c, n, m, f = field()
    z = f[0]
    before = rows(z)
    for key, value, exc, msg in [
        ([n[0], "T"], 1.0, TypeError, "argument 'key' of SubNodeField[]: "),
        ((n[0], "T", 1), 1.0, ValueError, "argument 'key' of SubNodeField[]: expected tuple of length 2, but got tuple of length 3"),
        (("T", n[0]), 1.0, TypeError, "argument 'key' of SubNodeField[]: "),
        ((n[0], "T"), "1", TypeError, "argument 'value' of SubNodeField[]: "),
        ((n[4], "zz"), 1.0, RuntimeError, "node 4 not in field support"),
        ((n[0], "zz"), 1.0, RuntimeError, "unknown component: zz"),
    ]:
        with pytest.raises(exc) as e:
            z[key] = value
        assert str(e.value).startswith(msg)
    for key in ((n[0], "T"), "anything", 3):
        with pytest.raises(NotImplementedError, match="^can't delete item$"):
            del z[key]
    assert rows(z) == before


@pytest.mark.parametrize("key, selected", [
    (["q", "T"], ["T", "q"]),
    (("q", "T"), ["T", "q"]),
    (["q", "zz"], ["q"]),
    (["T", "T"], ["T"]),
    ("q", ["q"]),
])
def test_zone_selection(key, selected):
    c, n, m, f = field()
    z = f[1]
    for got in (z[key], z.filter_components(key), z.filter_components(components=key)):
        assert got.components() == selected
        assert rows(got) == [[row[["T", "q"].index(s)] for s in selected] for row in rows(z)]
        assert got.support_submesh()[0][0].id == 2
    if isinstance(key, tuple):
        assert z[key[0], key[1]].components() == selected


@pytest.mark.parametrize("key, exc, msg", [
    ("zz", RuntimeError, 'select_components: this sub-field carries none of ["zz"]'),
    ([], RuntimeError, "select_components: this sub-field carries none of []"),
    (3, TypeError, NAMES),
    (None, TypeError, NAMES),
    ({"T"}, TypeError, NAMES),
    ({"T": 1}, TypeError, NAMES),
    (["T", 3], TypeError, NAMES),
    ("list of node and name", TypeError, NAMES),
])
def test_zone_selection_refusals(key, exc, msg):
    c, n, m, f = field()
    z = f[0]
    if key == "list of node and name":
        key = [n[0], "T"]
    for call in (lambda: z[key], lambda: z.filter_components(key)):
        with pytest.raises(exc) as e:
            call()
        assert str(e.value) == msg
    with pytest.raises(exc) as e:
        f.filter_components(key)
    assert str(e.value) == msg.replace("select_components: this sub-field carries none of",
                                       "filter_components: no zone carries any of")


def test_zone_reductions_and_renaming():
    c, n, m, f = field()
    z = f[0]
    z.set(1, 1, math.nan)
    assert (z.min(), z.max(), z.max("q"), z.min(component="T")) == (0.0, 21.0, 21.0, 0.0)
    assert z.sum("T") == 30.0
    z.set(0, 1, math.nan)
    z.set(2, 1, math.nan)
    assert math.isnan(z.max("q"))  # every value considered is NaN
    r = z.rename_component("T", "theta")
    assert r.components() == ["theta", "q"] and z.components() == ["T", "q"]
    assert zone_id(r) != zone_id(z) and r.value(n[1], "theta") == 10.0
    assert z.rename_component("T", "T").components() == ["T", "q"]
    for old, new, msg in (("zz", "T", "unknown component: zz"),
                          ("T", "q", "rename_component: target `q` already names another component")):
        with pytest.raises(RuntimeError) as e:
            z.rename_component(old, new)
        assert str(e.value) == msg


def test_zone_supports():
    c, n, m, f = field()
    z = f[1]
    s1, s2 = z.support_submesh(), z.support_submesh()
    assert isinstance(s1, SubMesh) and not s1.is_sealed and s1.element_type == "POI1"
    assert [cell[0].id for cell in s1] == [2, 3, 4]
    s1.add_cell([n[0]])
    assert s1.cell_count() == 4 and s2.cell_count() == 3 and z.node_count() == 3
    mesh = z.support_mesh()
    assert isinstance(mesh, Mesh) and mesh.cell_counts() == [3] and not mesh[0].is_sealed


# ---- texts ----------------------------------------------------------------------------

def test_texts_and_dumps():
    c, n, m, f = field()
    z = f[1]
    assert str(z) == "SubNodeField: 3 node(s), 2 component(s) [T, q]"
    assert re.fullmatch(r'SubNodeField \{ support: <SubMesh #[0-9a-f]+>, node_count: 3, components: \["T", "q"\] \}',
                        repr(z))
    assert re.fullmatch(r"NodeField: 2 subfield\(s\) \[#[0-9a-f]+, #[0-9a-f]+\]", str(f))
    assert repr(f).startswith("NodeField { count: 2, items: {<SubNodeField #")
    text = dumped(z, precision=1)
    lines = text.splitlines()
    assert lines[0] == str(z) and lines[1].startswith("  support: <SubMesh #")
    assert lines[2].split() == ["node", "T", "q"] and lines[3].split() == ["2", "20.0", "21.0"]
    whole = dumped(f, max_rows=1)
    assert whole.startswith(str(f) + "\n── [0] <SubNodeField #")
    assert "  SubNodeField: 3 node(s), 2 component(s) [T, q]" in whole and "(2 ligne(s) de plus)" in whole
    assert dumped(z, precision=65535)
    for obj in (z, f):
        with pytest.raises(TypeError):
            obj.dump(precision=None)
        with pytest.raises(OverflowError, match="^dump: max_rows must be an integer ≥ 0, got -1$"):
            obj.dump(max_rows=-1)
        with pytest.raises(OverflowError, match="^dump: precision must be at most 65535, got 65536$"):
            obj.dump(precision=65536)


def test_signatures():
    expected = {
        NodeField.with_components_per_submesh: "($cls, mesh, components_per_submesh)",
        NodeField.value: "($self, node, component)",
        NodeField.values: "($self, nodes, component)",
        NodeField.min: "($self, component=None)",
        NodeField.add_to_component: "($self, component, scalar)",
        NodeField.dump: "($self, precision=3, max_rows=20, max_cols=12)",
        SubNodeField.get_by_node: "($self, node, comp_idx)",
        SubNodeField.set: "($self, node_idx, comp_idx, value)",
        SubNodeField.div_to_component: "($self, component, scalar)",
        SubNodeField.rename_component: "($self, old, new)",
    }
    for member, sig in expected.items():
        assert member.__text_signature__ == sig
    assert NodeField.add_to_component.__doc__.endswith("Add `scalar` to `component` on every zone that defines it.")
    assert SubNodeField.add_to_component.__doc__.endswith("Add `scalar` to every value of `component` (in place).")
    assert SubNodeField.__doc__.startswith("A **view** into one zone of a `NodeField`, obtained by indexing\n")
