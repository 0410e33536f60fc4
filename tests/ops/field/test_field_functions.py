"""Field functions of the four field classes: the eleven element-wise
functions (module functions and methods), the products and norms psca,
xty and xtx, and the masks mask_node, mask_element and the mask methods,
all checked against numpy on the same values."""
import math

import numpy as np
import pytest

import _rororide as r
from _rororide import Coords, ElementField, FiniteElementSpace, Mesh, NodeField, SubElementField, SubNodeField

NOT_A_FIELD = "expected a NodeField, SubNodeField, ElementField or SubElementField"

# Values that every function must pass through exactly as numpy (the C
# library) maps them: signed zeros, negatives, infinities and NaN.
SPECIAL = [0.0, -0.0, -1.0, -4.0, 1.0, 0.5, 2.0, 1000.0, -1000.0, 1e-300, math.pi / 2, float("inf"),
           float("-inf"), float("nan"), 3.0, -2.5]

UNARY = [
    ("abs", np.abs), ("sqrt", np.sqrt), ("exp", np.exp), ("log", np.log), ("log10", np.log10),
    ("cos", np.cos), ("sin", np.sin), ("tan", np.tan), ("sinh", np.sinh), ("cosh", np.cosh), ("tanh", np.tanh),
]


# ---- fixtures: one field of each class holding given values ---------------------

def node_field(values_per_zone, components=("a", "b")):
    """A NodeField of one zone per list in values_per_zone, each on its own
    POI1 sub-mesh, the values laid out node-major."""
    c = Coords(2)
    zones = []
    for values in values_per_zone:
        n = len(values) // len(components)
        nodes = [c.add_node([float(i), 0.0]) for i in range(n)]
        f = NodeField(r.poi1_from_nodes(nodes), list(components))
        z = f[0]
        for i, v in enumerate(values):
            z.set(i // len(components), i % len(components), v)
        zones.append(f)
    out = zones[0]
    for f in zones[1:]:
        out = out | f
    return out


def element_field(values, components=("a", "b")):
    """An ElementField on QUA4 cells (4 Gauss points each) holding `values`
    point-major (len must be a multiple of 4 * len(components))."""
    c = Coords(2)
    per_cell = 4 * len(components)
    cells = len(values) // per_cell
    p = [c.add_node([float(x), float(y)]) for y in (0, 1) for x in range(cells + 1)]
    m = Mesh(c, "QUA4")
    for i in range(cells):
        m[0].add_cell([p[i], p[i + 1], p[cells + 2 + i], p[cells + 1 + i]])
    f = ElementField(FiniteElementSpace(m), list(components))
    z = f[0]
    nc = len(components)
    for i, v in enumerate(values):
        row, k = divmod(i, nc)
        z.set(row // 4, row % 4, k, v)
    return f


def zone_values(z):
    if isinstance(z, SubNodeField):
        return np.array([x for row in range(z.node_count()) for x in z.node_values(row)])
    return np.array([x for cell in range(z.cell_count()) for g in range(z.gauss_count())
                     for x in z.point_values(cell, g)])


def values(f):
    """The values of a field (list of arrays, one per zone) or of a zone."""
    if isinstance(f, (SubNodeField, SubElementField)):
        return [zone_values(f)]
    return [zone_values(z) for z in f]


def special_fields():
    """One field of each class, all holding SPECIAL."""
    nf = node_field([SPECIAL])
    ef = element_field(SPECIAL * 2)
    return {"NodeField": nf, "ElementField": ef, "SubNodeField": nf[0], "SubElementField": ef[0]}


CLASSES = ["NodeField", "ElementField", "SubNodeField", "SubElementField"]


def same_bits(got, want):
    """Equal as IEEE values: NaN where NaN, the same sign on zeros."""
    got, want = np.asarray(got), np.asarray(want)
    assert got.shape == want.shape
    assert np.array_equal(np.isnan(got), np.isnan(want))
    ok = ~np.isnan(want)
    assert np.array_equal(got[ok], want[ok])
    assert np.array_equal(np.signbit(got[ok]), np.signbit(want[ok]))


# ---- element-wise functions -------------------------------------------------------

@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize("name,ref", UNARY, ids=[n for n, _ in UNARY])
def test_unary_against_numpy(name, ref, cls):
    f = special_fields()[cls]
    before = values(f)
    with np.errstate(all="ignore"):
        want = [ref(v) for v in before]
    by_function = getattr(r, name)(f)
    by_keyword = getattr(r, name)(field=f)
    by_method = getattr(f, name)()
    for got in (by_function, by_keyword, by_method):
        assert type(got) is type(f)
        for g, w in zip(values(got), want):
            if name in ("abs", "sqrt"):
                same_bits(g, w)
            else:
                # The C library and numpy may differ in the last bit of a
                # transcendental function; special values must match exactly.
                np.testing.assert_array_max_ulp(g[np.isfinite(w)], w[np.isfinite(w)], maxulp=1)
                same_bits(g[~np.isfinite(w)], w[~np.isfinite(w)])
    for b, a in zip(before, values(f)):
        same_bits(a, b)


def test_the_spelled_out_edge_values():
    f = node_field([[0.0, -1.0, -4.0, -0.0, 1000.0, float("nan")]])
    log = values(r.log(f))[0]
    assert log[0] == float("-inf") and math.isnan(log[1])
    sq = values(r.sqrt(f))[0]
    assert math.isnan(sq[2]) and sq[3] == 0.0 and math.copysign(1.0, sq[3]) == -1.0
    ab = values(r.abs(f))[0]
    assert ab[3] == 0.0 and math.copysign(1.0, ab[3]) == 1.0
    assert values(r.exp(f))[0][4] == float("inf")
    for name, _ in UNARY:
        assert math.isnan(values(getattr(r, name)(f))[0][5])


def test_unary_keeps_structure_and_shares_no_zone():
    f = node_field([[1.0, 2.0], [3.0, 4.0, 5.0, 6.0]], components=("u", "v"))
    g = r.exp(f)
    assert len(g) == 2 and g.components() == ["u", "v"]
    for zf, zg in zip(f, g):
        assert zg.components() == zf.components() and zg.node_count() == zf.node_count()
    g.add_to_component("u", 1.0)
    assert values(f)[0].tolist() == [1.0, 2.0]
    # The result zones sit on the input's supports: they combine zone by zone.
    assert values(g - f)[0].tolist() == pytest.approx([math.exp(1.0) + 1.0 - 1.0, math.exp(2.0) - 2.0])


def test_empty_fields():
    assert len(r.sqrt(node_field([[1.0, 2.0]])[0:0])) == 0
    empty_zone = NodeField(Mesh(Coords(2), "TRI3"), ["a"])[0]
    assert r.cos(empty_zone).node_count() == 0


@pytest.mark.parametrize("bad", [3.0, None, "x"])
def test_unary_refuses_anything_but_a_field(bad):
    with pytest.raises(TypeError, match=NOT_A_FIELD):
        r.abs(bad)
    with pytest.raises(TypeError, match=NOT_A_FIELD):
        r.exp(Mesh(Coords(2), "TRI3"))


def test_unary_argument_errors():
    f = node_field([[1.0, 2.0]])
    with pytest.raises(TypeError):
        r.abs()
    with pytest.raises(TypeError):
        r.abs(f, f)
    with pytest.raises(TypeError):
        f.abs(1)
    assert r.sqrt.__text_signature__ == "(field)"
    for cls in (NodeField, ElementField, SubNodeField, SubElementField):
        assert cls.sqrt.__text_signature__ == "($self)"
        assert cls.sqrt.__doc__.strip() == "Element-wise square root of a field (`nan` for negatives)."


def test_large_field_maps_in_parallel_pieces_like_numpy():
    x = np.random.default_rng(3).uniform(-3.0, 3.0, 100_000)
    c = Coords(1)
    for v in x:
        c.add_node([float(v)])
    f = r.positions(r.from_live_nodes(c))
    same_bits(values(f)[0], x)
    with np.errstate(invalid="ignore"):
        same_bits(values(r.sqrt(f))[0], np.sqrt(x))
    np.testing.assert_array_max_ulp(values(f.exp())[0], np.exp(x), maxulp=1)
    assert r.xtx(f) == pytest.approx(float(x @ x), rel=1e-12)
    same_bits(values(r.psca(f, f))[0], x * x)


# ---- products and norms -------------------------------------------------------------

def two_zone_pair():
    """Zones x (u_x, u_y) and y (u_y, u_x, T) on one support."""
    c = Coords(2)
    nodes = [c.add_node([float(i), 1.0]) for i in range(4)]
    sub = r.poi1_from_nodes(nodes)[0]
    x = NodeField(sub, ["u_x", "u_y"])
    y = NodeField(sub, ["u_y", "u_x", "T"])
    xv = np.arange(8, dtype=float).reshape(4, 2) - 3.5
    yv = np.arange(12, dtype=float).reshape(4, 3) * 0.25 + 1.0
    for i in range(4):
        for k in range(2):
            x[0].set(i, k, xv[i, k])
        for k in range(3):
            y[0].set(i, k, yv[i, k])
    return x, y, xv, yv


def test_psca_pairs_components_by_name():
    x, y, xv, yv = two_zone_pair()
    want = xv[:, 0] * yv[:, 1] + xv[:, 1] * yv[:, 0]
    for a, b in ((x, y), (x[0], y[0])):
        p = r.psca(a, b)
        assert type(p) is type(a)
        z = p if isinstance(p, SubNodeField) else p[0]
        assert z.components() == ["psca"]
        assert values(z)[0].tolist() == want.tolist()
        assert r.xty(a, b) == pytest.approx(want.sum())
    assert r.xtx(x) == pytest.approx((xv ** 2).sum())
    assert r.xtx(x, ["u_x"]) == pytest.approx((xv[:, 0] ** 2).sum())
    assert r.xtx(x, ("u_x", "nothing")) == pytest.approx((xv[:, 0] ** 2).sum())
    assert r.xtx(x, components=None) == r.xtx(x)
    assert r.xty(x[0], x[0]) == pytest.approx(r.xtx(x[0]))
    assert type(r.xtx(x)) is float and type(r.xty(x, y)) is float


def test_products_without_common_component_or_support():
    x, y, _, _ = two_zone_pair()
    t = y.filter_components(["T"])
    assert values(r.psca(x, t)[0])[0].tolist() == [0.0] * 4
    other = node_field([[1.0, 2.0]], components=("u_x", "u_y"))
    # another registry: no node in common, refused rather than an empty field
    with pytest.raises(RuntimeError, match="^mismatched Coords$"):
        r.psca(x, other)
    assert r.xty(x, other) == 0.0
    with pytest.raises(RuntimeError, match="^pscal: operands are not on the same support$"):
        r.psca(x[0], other[0])
    with pytest.raises(RuntimeError, match="^dot: operands are not on the same support$"):
        r.xty(x[0], other[0])


@pytest.mark.parametrize("fn", ["psca", "xty"])
def test_products_need_two_operands_of_one_class(fn):
    x, y, _, _ = two_zone_pair()
    ef = element_field([1.0] * 8)
    cases = [(x, y[0], "NodeFields"), (x[0], y, "SubNodeFields"), (ef, x, "ElementFields"),
             (ef[0], ef, "SubElementFields")]
    for a, b, cls in cases:
        with pytest.raises(TypeError, match=f"^{fn}: both operands must be {cls}$"):
            getattr(r, fn)(a, b)
    with pytest.raises(TypeError, match=NOT_A_FIELD):
        getattr(r, fn)(1.0, x)


def test_xtx_component_errors():
    x, _, _, _ = two_zone_pair()
    with pytest.raises(TypeError) as e:
        r.xtx(x, "u_x")
    assert e.value.__notes__ == ["while processing 'components'"]
    # The names are converted before x is looked at.
    with pytest.raises(TypeError) as e:
        r.xtx(1.0, "u_x")
    assert e.value.__notes__ == ["while processing 'components'"]
    with pytest.raises(RuntimeError, match=r'^xtx_components: no zone defines any of \["q", "p"\]$'):
        r.xtx(x, ["q", "p"])
    with pytest.raises(RuntimeError, match=r'^xtx_components: none of \["q"\] present in this sub-field$'):
        r.xtx(x[0], ["q"])
    with pytest.raises(RuntimeError, match=r"^xtx_components: no zone defines any of \[\]$"):
        r.xtx(x, [])
    assert r.xtx(x[0:0]) == 0.0


# ---- masks ------------------------------------------------------------------------------

BANDS = [
    (dict(ge=1.0), lambda v: v >= 1.0),
    (dict(gt=1.0), lambda v: v > 1.0),
    (dict(le=1.0), lambda v: v <= 1.0),
    (dict(lt=1.0), lambda v: v < 1.0),
    (dict(ge=-1.0, lt=2.0), lambda v: (v >= -1.0) & (v < 2.0)),
    (dict(ge=1.0, le=1.0), lambda v: v == 1.0),
    (dict(gt=1.0, lt=1.0), lambda v: np.zeros(v.shape, dtype=bool)),
]


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize("band,test", BANDS, ids=[str(b) for b, _ in BANDS])
def test_mask_against_numpy(band, test, cls):
    f = special_fields()[cls]
    fn = r.mask_node if "Node" in cls else r.mask_element
    want = [test(v).astype(float) for v in values(f)]
    for got in (fn(f, **band), f.mask(**band)):
        assert type(got) is type(f)
        for g, w in zip(values(got), want):
            assert g.tolist() == w.tolist()


def test_mask_of_listed_components():
    f = node_field([[0.0, 5.0, 2.0, -1.0]], components=("T", "p"))
    m = f.mask(ge=1.0, components=["T"])
    assert values(m)[0].tolist() == [0.0, 1.0, 1.0, 1.0]
    # A zone lacking a listed name is 1.0 throughout.
    assert values(f.mask(ge=1.0, components=["T", "q"]))[0].tolist() == [1.0] * 4
    assert values(r.mask_node(f[0], le=0.0, components=("p",)))[0].tolist() == [1.0, 0.0, 1.0, 1.0]


@pytest.mark.parametrize("band,msg", [
    (dict(ge=1.0, gt=1.0, le=3.0), "value band: give at most one lower bound (`ge` or `gt`, not both)"),
    (dict(le=1.0, lt=1.0), "value band: give at most one upper bound (`le` or `lt`, not both)"),
    (dict(), "value band: at least one bound (`ge`/`gt`/`le`/`lt`) must be given"),
    (dict(ge=2.0, le=1.0), "value band: lower bound (2) is greater than upper bound (1)"),
])
def test_mask_band_errors(band, msg):
    f = node_field([[1.0, 2.0]])
    for call in (lambda: r.mask_node(f, **band), lambda: f.mask(**band), lambda: f[0].mask(**band)):
        with pytest.raises(RuntimeError) as e:
            call()
        assert str(e.value) == msg


def test_mask_dispatch_and_argument_errors():
    nf = node_field([[1.0, 2.0]])
    ef = element_field([1.0] * 8)
    with pytest.raises(TypeError, match="^expected a PyNodeField or PySubNodeField$"):
        r.mask_node(ef, ge=0.0)
    with pytest.raises(TypeError, match="^expected a PyElementField or PySubElementField$"):
        r.mask_element(nf[0], ge=0.0)
    # Bounds and names are converted before the field is dispatched.
    with pytest.raises(TypeError) as e:
        r.mask_node(ef, ge="x")
    assert e.value.__notes__ == ["while processing 'ge'"]
    with pytest.raises(TypeError) as e:
        nf.mask(ge=0.0, components="a")
    assert e.value.__notes__ == ["while processing 'components'"]
    assert r.mask_element(ef, ge=1).components() == ["a", "b"]
    assert NodeField.mask.__text_signature__ == "($self, ge=None, gt=None, le=None, lt=None, components=None)"
