"""Operators of the four field classes: + - * / ** against numbers, fields and
zones (checked against a reference written in Python over the zones'
values, and node fields against numpy at the size of the parallel
kernels), their refusals, unions with sharing, fusion and coherence, the
comparison masks (NaN included), identity equality and unhashability."""
import ctypes
import ctypes.util
import math
import operator
import re

import numpy as np
import pytest

from _rororide import (Coords, ElementField, FiniteElementSpace, Mesh, NodeField, SubElementField, SubNodeField,
                       from_arrays, psca, to_arrays)

OPS = {
    "+": operator.add, "-": operator.sub, "*": operator.mul, "/": operator.truediv, "**": operator.pow,
}


def ref_op(sym):
    if sym == "**":
        return math.pow
    return OPS[sym]


def world():
    """Nodes 0..5 of one Coords; sub-meshes A = (0, 1, 2) and B = (2, 3, 4)
    (TRI3), C = (4, 5) (SEG2)."""
    c = Coords(2)
    n = [c.add_node([float(i), float(i % 2)]) for i in range(6)]
    a, b, s = Mesh(c, "TRI3"), Mesh(c, "TRI3"), Mesh(c, "SEG2")
    a[0].add_cell(n[0:3])
    b[0].add_cell(n[2:5])
    s[0].add_cell(n[4:6])
    return c, n, a | b, s


def fill(f, rule):
    """Sets every value of every zone to rule(zone position, row, component name)."""
    for i, z in enumerate(f):
        for row in range(len(values(z))):
            for k, name in enumerate(z.components()):
                v = rule(i, row, name)
                if isinstance(z, SubNodeField):
                    z.set(row, k, v)
                else:
                    z.set(row // z.gauss_count(), row % z.gauss_count(), k, v)
    return f


def values(z):
    if isinstance(z, SubNodeField):
        return [z.node_values(r) for r in range(z.node_count())]
    return [z.point_values(c, g) for c in range(z.cell_count()) for g in range(z.gauss_count())]


def support(z):
    return re.search(r"support: (<\w+ #[0-9a-f]+>)", repr(z)).group(1)


def table(x):
    """(support, names, rows) of every zone of a field or of one zone."""
    zones = list(x) if isinstance(x, (NodeField, ElementField)) else [x]
    return [(support(z), z.components(), values(z)) for z in zones]


def fields(kind):
    """Operands of one kind: F carries a, b on two supports; G carries b, c
    and c on the same supports plus a zone with a on a third support; H is
    one zone on that third support only."""
    c, n, mesh, seg = world()
    if kind == "node":
        f = NodeField(mesh, ["a", "b"])
        g = NodeField.with_components_per_submesh(mesh, [["b", "c"], ["c"]])
        h = NodeField(seg, ["a"])
    else:
        fes = FiniteElementSpace(mesh)
        f = ElementField(fes, ["a", "b"])
        g = ElementField.with_components_per_subspace(fes, [["b", "c"], ["c"]])
        h = ElementField(FiniteElementSpace(seg), ["a"])
    g.add_subs(h)
    fill(f, lambda i, r, name: 1.0 + 3 * i + r + (0.25 if name == "b" else 0.0))
    fill(g, lambda i, r, name: 2.0 + r / 2 + i + (1.0 if name == "c" else 0.0))
    fill(h, lambda i, r, name: 7.0 + r)
    return f, g, h


# ---- a reference over zone tables ------------------------------------------------

def merge_zone(left, right, op, sym):
    """Left names, then the right names the left lacks; op where both carry a
    name, the left value where only it does, and the right value (negated for
    a subtraction, so that a - b reads as a + (-b)) where only the right does."""
    sup, lnames, lrows = left
    _, rnames, rrows = right
    names = lnames + [x for x in rnames if x not in lnames]
    rows = []
    for lr, rr in zip(lrows, rrows):
        row = []
        for name in names:
            if name in lnames and name in rnames:
                row.append(op(lr[lnames.index(name)], rr[rnames.index(name)]))
            elif name in lnames:
                row.append(lr[lnames.index(name)])
            else:
                v = rr[rnames.index(name)]
                row.append(-v if sym == "-" else v)
        rows.append(row)
    return (sup, names, rows)


def negated(zone, sym):
    sup, names, rows = zone
    return (sup, names, [[-v for v in r] for r in rows]) if sym == "-" else zone


def expected(sym, left, right_kind, right):
    op = ref_op(sym)
    if right_kind == "number":
        return [(s, names, [[op(v, right) for v in r] for r in rows]) for s, names, rows in left]
    if right_kind == "field":
        out, used = [], set()
        for z in left:
            j = next((j for j, rz in enumerate(right) if rz[0] == z[0]), None)
            if j is None:
                out.append(z)
            else:
                used.add(j)
                out.append(merge_zone(z, right[j], op, sym))
        return out + [negated(rz, sym) for j, rz in enumerate(right) if j not in used]
    # one zone merged into every zone on its support
    (zone,) = right
    return [merge_zone(z, zone, op, sym) if z[0] == zone[0] else z for z in left]


def node_ids(z):
    pts = z.support_submesh()
    return [pts[row][0].id for row in range(z.node_count())]


def per_node_expected(sym, left, right):
    """Node fields combine node by node: one zone per support of the
    operands (left's first), carrying the names their zones on it carry; at
    each (node, name), with a and b each operand's value there (its first
    zone holding both): op(a, b), a alone, or b alone (negated for a
    subtraction: a missing value counts as 0 for + and -)."""
    op = ref_op(sym)

    def lookup(zones, node, name):
        for z in zones:
            if name in z.components() and node in node_ids(z):
                return values(z)[node_ids(z).index(node)][z.components().index(name)]
        return None
    groups = []
    for z in list(left) + list(right):
        g = next((g for g in groups if g[0] == support(z)), None)
        if g is None:
            groups.append((support(z), [], node_ids(z)))
            g = groups[-1]
        g[1].extend(x for x in z.components() if x not in g[1])
    out = []
    for sup, names, nodes in groups:
        rows = []
        for node in nodes:
            row = []
            for name in names:
                a, b = lookup(left, node, name), lookup(right, node, name)
                row.append(op(a, b) if a is not None and b is not None else a if a is not None
                           else (-b if sym == "-" else b))
            rows.append(row)
        out.append((sup, names, rows))
    return out


CASES = [(kind, sym, rk) for kind in ("node", "element") for sym in OPS
         for rk in ("int", "bool", "float", "field", "zone", "zone-zone", "zone-number")]


@pytest.mark.parametrize("kind, sym, right_kind", CASES)
def test_arithmetic_matches_the_reference(kind, sym, right_kind):
    f, g, h = fields(kind)
    before = (table(f), table(g))
    if right_kind in ("int", "bool", "float"):
        x = {"int": 2, "bool": True, "float": 0.5}[right_kind]
        left, right, want = f, x, expected(sym, table(f), "number", float(x))
        cls = type(f)
    elif right_kind == "field":
        left, right = f, g
        want = per_node_expected(sym, f, g) if kind == "node" else expected(sym, table(f), "field", table(g))
        cls = type(f)
    elif right_kind == "zone":
        left, right = f, g[0]
        want = per_node_expected(sym, f, [g[0]]) if kind == "node" else expected(sym, table(f), "zone", table(g[0]))
        cls = type(f)
    elif right_kind == "zone-zone":
        left, right, want = f[1], g[1], [merge_zone(table(f[1])[0], table(g[1])[0], ref_op(sym), sym)]
        cls = type(f[1])
    else:
        left, right, want = f[0], 3, expected(sym, table(f[0]), "number", 3.0)
        cls = type(f[0])
    got = OPS[sym](left, right)
    assert type(got) is cls
    assert repr(table(got)) == repr(want)
    assert (table(f), table(g)) == before  # operands are never changed
    if isinstance(got, (NodeField, ElementField)):
        assert not set(re.findall(r"<Sub\w+Field #[0-9a-f]+>", repr(got))) & \
            set(re.findall(r"<Sub\w+Field #[0-9a-f]+>", repr(f) + repr(g)))  # all new zones


def test_subtraction_negates_what_only_the_right_operand_carries():
    """a - b must read as a + (-b) where only b has a value: copying b
    unchanged would turn a - b into a + b there."""
    for kind in ("node", "element"):
        f, g, h = fields(kind)
        d = f - g
        assert d.components() == ["a", "b", "c"]
        assert values(d[0])[0][2] == -values(g[0])[0][1]  # c, only on the right
        if kind == "element":
            assert values(d[2]) == [[-v[0]] for v in values(h[0])]  # a zone only on the right
        else:
            # The zone on C = (4, 5): node 5 only on the right; node 4 also
            # in f's zone on B, whose a is subtracted from.
            assert values(d[2]) == [[f.value(f[1].support_submesh()[2][0], "a") - values(h[0])[0][0]],
                                    [-values(h[0])[1][0]]]
        assert values((f[0] - g[0]))[0] == [values(f[0])[0][0], values(f[0])[0][1] - values(g[0])[0][0],
                                             -values(g[0])[0][1]]


@pytest.mark.parametrize("kind", ["node", "element"])
def test_arithmetic_refusals(kind):
    f, g, h = fields(kind)
    agg, zone = ("NodeField", "SubNodeField") if kind == "node" else ("ElementField", "SubElementField")
    article = "a" if kind == "node" else "an"
    agg_msg = f"unsupported operand: expected a float, {article} {agg}, or a {zone}"
    zone_msg = f"unsupported operand: expected a float or a {zone}"
    other = fields("element" if kind == "node" else "node")[0]
    for sym, op in OPS.items():
        for left, right, exc, msg in [
            (f, "2", TypeError, agg_msg),
            (f, None, TypeError, agg_msg),
            (f, other, TypeError, agg_msg),
            (f, other[0], TypeError, agg_msg),
            (f[0], "2", TypeError, zone_msg),
            (f[0], f, TypeError, zone_msg),  # the zone refuses: the aggregate is never asked
            (f[0], f[1], RuntimeError, "merge_components: operands are not on the same support"),
        ] + ([] if kind == "node" else [  # a node zone is a one-zone field: it combines node by node
            (f, h[0], RuntimeError, "merge_subfield: no zone shares the sub-field's support"),
            (f[5:9], g[0], RuntimeError, "merge_subfield: no zone shares the sub-field's support"),
        ]):
            with pytest.raises(exc) as e:
                op(left, right)
            assert str(e.value) == msg
        for left in (2.0, 2):
            with pytest.raises(TypeError, match="unsupported operand type"):
                op(left, f)
            with pytest.raises(TypeError, match="unsupported operand type"):
                op(left, f[0])
    for x in (f, f[0]):
        with pytest.raises(TypeError, match="^field \\*\\* exponent does not support a modulo argument$"):
            pow(x, 2, 5)
        assert table(pow(x, 2, None)) == table(x ** 2)
        for unary in (operator.neg, abs, operator.invert):
            with pytest.raises(TypeError):
                unary(x)
        for binary in (operator.floordiv, operator.mod, operator.matmul):
            with pytest.raises(TypeError):
                binary(x, 2)
    assert len(f[5:9] + 1) == 0 and len(f[5:9] > 1) == 0


def test_ieee_arithmetic_and_augmented_assignment():
    c, n, mesh, seg = world()
    f = NodeField(mesh[0], ["v"])
    z = f[0]
    for row, v in enumerate((-2.0, 0.0, math.nan)):
        z.set(row, 0, v)
    assert repr(values((f / 0.0)[0])) == "[[-inf], [nan], [nan]]"
    assert repr(values((z / -0.0))) == "[[inf], [nan], [nan]]"
    assert values((f ** 0.0)[0]) == [[1.0]] * 3  # pow(x, 0) is 1, NaN included
    assert repr(values(z ** 0.5)) == "[[nan], [0.0], [nan]]"  # a negative base, a fractional exponent
    alias = f
    f += 1
    assert f is not alias and repr(values(alias[0])) == "[[-2.0], [0.0], [nan]]"
    assert repr(values(f[0])) == "[[-1.0], [1.0], [nan]]"


class Half:
    """A number only through its float conversion."""
    def __float__(self):
        return 0.5


def test_number_operands():
    f, g, h = fields("node")
    for x in (2, True, 2.0, Half()):
        assert table(f + x) == table(f + float(x))
        assert table(f[0] * x) == table(f[0] * float(x))


# ---- unions ------------------------------------------------------------------------

def ids(f):
    return re.findall(r"<Sub\w+Field #([0-9a-f]+)>", repr(f))


def test_unions_share_the_operands_zones():
    for kind in ("node", "element"):
        f, g, h = fields(kind)
        if kind == "node":  # make the zones agree at their shared nodes 2 and 4
            for k in range(2):
                f[1].set(0, k, f[0].get(2, k))
            h[0].set(0, 0, f[1].get(2, 0))
        agg = type(f)
        z0, z1 = ids(f)
        hz = ids(h)[0]
        for result, zones in [
            (f | f, [z0, z1]),
            (f[0] | f[0], [z0]),
            (f[0] | f[1], [z0, z1]),
            (f | h[0], [z0, z1, hz]),
            (f | f[1], [z0, z1]),
            (h[0] | f, [hz, z0, z1]),  # the zone first, through the aggregate's slot
            (f | h, [z0, z1, hz]),
            (h | f, [hz, z0, z1]),
        ]:
            assert type(result) is agg and ids(result) == zones
        u = f | h
        u[2].set_uniform("a", -5.0) if kind == "element" else u[2].set(0, 0, -5.0)
        assert values(h[0])[0][0] == -5.0  # a shared zone: the change shows in the operand


def test_union_refusals():
    fn, gn, hn = fields("node")
    fe, ge, he = fields("element")
    for left, right in [(fn[0], fe), (fn, fe[0]), (fn, 3), (fn[0], "a"), (3, fn), (fe[0], fn[0])]:
        with pytest.raises(TypeError, match="unsupported operand type"):
            left | right
    other = NodeField(Mesh(Coords(2), "POI1"), ["a"])
    for left, right in [(fn, other), (fn[0], other[0]), (other[0], fn)]:
        with pytest.raises(RuntimeError, match="^mismatched Coords$"):
            left | right


def test_node_union_fuses_zones_on_one_support_and_checks_coherence():
    c, n, mesh, seg = world()
    t = NodeField(mesh, ["T"])
    q = NodeField(mesh[0], ["q"])
    fill(t, lambda i, r, name: 100.0 + r)  # node 2 is row 2 of zone 0 and row 0 of zone 1
    t[1].set(0, 0, 102.0)
    u = t | q
    assert len(u) == 2 and [z.components() for z in u] == [["T", "q"], ["T"]]
    assert ids(u)[1] == ids(t)[1] and ids(u)[0] not in ids(t) + ids(q)  # fused into a new zone
    u[1][n[3], "T"] = -1.0
    assert t.value(n[3], "T") == -1.0  # the unfused zone is shared ...
    u[0][n[0], "T"] = -1.0
    assert t.value(n[0], "T") == 100.0  # ... the fused one is not
    t[1].set(0, 0, 5.0)
    with pytest.raises(RuntimeError, match="^incoherent NodeField: node 2, component T: 102 ≠ 5$"):
        t[0] | t[1]
    twin = NodeField(mesh[0], ["T"])
    fill(twin, lambda i, r, name: 100.0 + r)
    twin[0].set(1, 0, 7.0)
    with pytest.raises(RuntimeError,
                       match="^incoherent NodeField on shared support: node 1, component T: 101 ≠ 7$"):
        t | twin
    t[1].set(0, 0, 102.0)
    t[0].set(2, 0, math.nan)
    t[1].set(0, 0, math.nan)
    with pytest.raises(RuntimeError, match="^incoherent NodeField: node 2, component T: NaN ≠ NaN$"):
        t[0] | t[1]
    twice = t[0:1]
    twice.add_sub(t[0])
    assert len(twice | twice) == 1  # a zone listed twice is not compared with itself (NaN at node 2)


def test_element_union_puts_zones_side_by_side_and_refuses_a_component_twice():
    c, n, mesh, seg = world()
    fes = FiniteElementSpace(mesh)
    t, q = ElementField(fes[0:1], ["T"]), ElementField(fes[0:1], ["q"])
    fill(t, lambda i, r, name: 1.0)
    u = t | q
    assert len(u) == 2 and ids(u) == ids(t) + ids(q) and u.components() == ["T", "q"]
    other_t = ElementField(fes[0:1], ["T", "k"])
    sub = re.search(r"<SubFiniteElementSpace #([0-9a-f]+)>", repr(t[0])).group(1)
    with pytest.raises(RuntimeError) as e:
        t[0] | other_t[0]
    assert str(e.value) == (f"ElementField: component T is carried by two zones on the same support "
                            f"<SubFiniteElementSpace #{sub}>. Component fields must be unique per support; "
                            f"call consolidate to fuse zones that legitimately share a support.")


# ---- comparisons ---------------------------------------------------------------------

COMPARE = {"<": operator.lt, "<=": operator.le, ">": operator.gt, ">=": operator.ge}


@pytest.mark.parametrize("kind", ["node", "element"])
@pytest.mark.parametrize("sym", list(COMPARE))
@pytest.mark.parametrize("bound", [2.0, 2, math.nan, -math.inf])
def test_masks(kind, sym, bound):
    f, g, h = fields(kind)
    seq = iter([1.0, 2.0, math.nan, 3.0, -0.0, math.inf] * 10)
    fill(f, lambda i, r, name: next(seq))
    op = COMPARE[sym]
    for x in (f, f[1]):
        mask = op(x, bound)
        assert type(mask) is type(x)
        want = [(s, names, [[1.0 if op(v, bound) else 0.0 for v in row] for row in rows])
                for s, names, rows in table(x)]
        assert table(mask) == want
        mirrored = {"<": ">", "<=": ">=", ">": "<", ">=": "<="}[sym]
        assert table(COMPARE[mirrored](bound, x)) == want  # 2 < x is x > 2
        assert not set(ids(mask)) & set(ids(f))


def test_equality_is_identity_and_fields_are_unhashable():
    for kind in ("node", "element"):
        f, g, h = fields(kind)
        for x in (f, f[0]):
            assert x == x and not (x != x)
            assert x != 2.0 and not (x == 2.0) and x != x + 0.0
            with pytest.raises(TypeError, match="unhashable"):
                hash(x)
            with pytest.raises(TypeError):
                {x}
            for cmp in COMPARE.values():
                with pytest.raises(TypeError):
                    cmp(x, "2")
                with pytest.raises(TypeError):
                    cmp(x, g)
        assert f[0] != f[0]  # two view objects of one zone are two objects


def test_class_signatures_and_registration():
    """The four classes carry the in-place family from one shared definition and the operator slots."""
    for cls in (NodeField, ElementField, SubNodeField, SubElementField):
        for name in ("add_to_component", "sub_to_component", "mul_to_component", "div_to_component"):
            assert getattr(cls, name).__text_signature__ == "($self, component, scalar)"
        for dunder in ("__add__", "__sub__", "__mul__", "__truediv__", "__pow__", "__or__", "__lt__", "__ge__"):
            assert hasattr(cls, dunder)
        assert cls.__hash__ is None
        assert not hasattr(cls, "__neg__") and not hasattr(cls, "__iadd__")
    assert hasattr(SubNodeField, "__setitem__") and not hasattr(NodeField, "__setitem__")


@pytest.mark.parametrize("sym", list(OPS))
def test_node_fields_combine_with_zones_on_any_support(sym):
    """A node zone on the right is the one-zone field it makes: a zone on a
    support that the field lacks combines at the nodes they share (node 4
    lies on B and C) and adds its other nodes, and a field without zones
    gives the zone's own values (negated for a subtraction)."""
    f, g, h = fields("node")
    assert repr(table(OPS[sym](f, h[0]))) == repr(per_node_expected(sym, f, [h[0]]))
    assert repr(table(OPS[sym](f[5:9], g[0]))) == repr(per_node_expected(sym, [], [g[0]]))


# ---- node arithmetic against numpy, at the size of the parallel kernels ------------

# The C library's pow, which `**` calls (numpy's own power may round otherwise).
_LIBM = ctypes.CDLL(ctypes.util.find_library("m"))
_LIBM.pow.restype, _LIBM.pow.argtypes = ctypes.c_double, (ctypes.c_double, ctypes.c_double)
NUMPY_OPS = {"+": np.add, "-": np.subtract, "*": np.multiply, "/": np.divide,
             "**": np.frompyfunc(_LIBM.pow, 2, 1)}
SPECIAL = [math.nan, math.inf, -math.inf, 0.0, -0.0, 5e-324, -1e-310, 1.0, -1.0, 0.5, 2.0, -3.0, 1e308, -1e308]
N_NODES = 40_000  # 120,000 values: several pieces of the flat kernel

# Zones of the left and right operands: (names, which nodes, in which order).
# Zones on the same nodes in the same order share one support; `lo` and
# `hi` overlap on a fifth of the nodes, `lo_reversed` holds the nodes of
# `lo` on a support of its own.
LAYOUTS = {
    "one support": ([("xyz", "all")], [("xyz", "all")]),
    "other names": ([("xyz", "all")], [("zwx", "all")]),
    "zones sharing nodes": ([("xy", "lo"), ("xy", "hi")], [("yz", "hi"), ("x", "lo_reversed")]),
    "two zones on one support": ([("xy", "all"), ("yz", "all")], [("wx", "all"), ("z", "hi")]),
    "a zone on the right": ([("xy", "lo"), ("xy", "hi")], [("yz", "hi")]),
}


def node_sets(n):
    nodes = np.arange(n)
    return {"all": nodes, "lo": nodes[: 3 * n // 5], "hi": nodes[2 * n // 5:], "lo_reversed": nodes[: 3 * n // 5][::-1]}


def per_node(zones, n):
    """(values, defined) per (node, name x..z, w) as `value` reads a field of
    these zones: the first zone that holds the node and carries the name."""
    names = "xyzw"
    v = np.zeros((n, len(names)))
    d = np.zeros((n, len(names)), dtype=bool)
    for zn, idx, zv in zones:
        for j, name in enumerate(zn):
            k = names.index(name)
            new = ~d[idx, k]
            v[idx[new], k] = zv[new, j]
            d[idx[new], k] = True
    return v, d


def operands(layout):
    """The two operands of a layout (the right one a zone for "a zone on the
    right"), the meshes holding their nodes, and the zones' (names, node
    indices, values) of each side."""
    rng = np.random.default_rng(7)
    sets = node_sets(N_NODES)
    c = Coords(1)
    tags = np.arange(1, N_NODES + 1, dtype=np.uint64)
    left_spec, right_spec = LAYOUTS[layout]
    zones = []
    for names, which in left_spec + right_spec:
        idx = sets[which]
        v = rng.uniform(-3.0, 3.0, size=(len(idx), len(names)))
        special = rng.random(v.shape) < 0.3
        v[special] = rng.choice(SPECIAL, size=int(special.sum()))
        zones.append((names, idx, v))
    meshes, made, _ = from_arrays(c, tags, np.arange(float(N_NODES)), [("POI1", tags, ["all"])],
                                  node_fields=[(list(zn), tags[idx], zv.ravel()) for zn, idx, zv in zones])
    n_left = len(left_spec)
    left, right = made[0], made[n_left]
    for f in made[1:n_left]:
        left.add_sub(f[0])
    for f in made[n_left + 1:]:
        right.add_sub(f[0])
    if layout == "a zone on the right":
        right = right[0]
    return left, right, meshes, zones[:n_left], zones[n_left:]


def exported(meshes, field):
    """(names, values per node index and name) of a node field, as `value` reads it."""
    d = to_arrays(meshes, node_fields=[field])
    names, _, flat = d["node_fields"][0]
    node = np.asarray(d["node_coords"]).astype(np.int64)  # a node's coordinate is its index
    got = np.empty((N_NODES, len(names)))
    got[node] = np.asarray(flat).reshape(len(node), len(names))
    return names, got


def same_values(got, want):
    """Equal bits, NaN where numpy has NaN (whatever its sign)."""
    nan = np.isnan(want)
    return np.array_equal(np.isnan(got), nan) and np.array_equal(got[~nan].view(np.uint64),
                                                                  want[~nan].view(np.uint64))


@pytest.mark.parametrize("sym", list(OPS))
@pytest.mark.parametrize("layout", list(LAYOUTS))
def test_node_arithmetic_equals_numpy(layout, sym):
    """Node fields combine node by node: where both operands define a (node,
    name) the result is numpy's (the C library's pow for **) with the same
    bits (NaN where numpy has NaN), where one does its value passes (negated
    for a subtraction on the right), over NaN, infinities, signed zeros and
    subnormals, with zones that share nodes read from the first zone that
    holds the node."""
    left, right, meshes, lzones, rzones = operands(layout)
    names, got = exported(meshes, OPS[sym](left, right))
    va, da = per_node(lzones, N_NODES)
    vb, db = per_node(rzones, N_NODES)
    with np.errstate(all="ignore"):
        both = NUMPY_OPS[sym](va, vb).astype(np.float64)
    right_only = -vb if sym == "-" else vb
    want = np.where(da & db, both, np.where(da, va, np.where(db, right_only, 0.0)))
    assert names == [x for x in "xyzw" if (da | db)[:, "xyzw".index(x)].any()]
    assert same_values(got, want[:, ["xyzw".index(x) for x in names]])


@pytest.mark.parametrize("layout", [k for k in LAYOUTS if k != "a zone on the right"])
def test_node_psca_equals_numpy(layout):
    """psca node by node: at each node the sum from 0.0, in the left
    operand's name order, of the products of the names both operands
    define there."""
    left, right, meshes, lzones, rzones = operands(layout)
    names, got = exported(meshes, psca(left, right))
    va, da = per_node(lzones, N_NODES)
    vb, db = per_node(rzones, N_NODES)
    order = [x for x in left.components() if x in right.components()]
    want = np.zeros(N_NODES)
    with np.errstate(all="ignore"):
        for x in order:
            k = "xyzw".index(x)
            want = want + np.where(da[:, k] & db[:, k], va[:, k] * vb[:, k], 0.0)
    held = da.any(axis=1)  # the result's zones lie on the left operand's supports
    assert names == ["psca"]
    assert same_values(got[held, 0], want[held])
