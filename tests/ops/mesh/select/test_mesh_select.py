"""Value-band selection of a field's nodes or cells, compared with numpy
masks over the same values: bounds and their strictness, tested
components, skipped zones, Gauss points, and the band refusals."""
import numpy as np
import pytest

import _rororide as r
from _rororide import Coords, ElementField, FiniteElementSpace, Mesh, NodeField
from mesh_blocks import block, node_ids


def node_field(seed=0, zones=("TRI3", "QUA4"), names=(["u_x", "u_y"], ["u_x", "T"])):
    """A node field with one zone per sub-mesh, random values with a few
    NaN and exact hits of the bounds used below."""
    rng = np.random.default_rng(seed)
    c = Coords(2)
    mesh = None
    for k, t in enumerate(zones):
        mesh = block(c, t, (3, 2), origin=(4.0 * k, 0.0), mesh=mesh)
    f = NodeField.with_components_per_submesh(mesh, [list(n) for n in names])
    values = []
    for z in range(len(f)):
        zone = f[z]
        v = rng.choice([-1.0, 0.0, 0.25, 0.5, 1.0, 2.0, np.nan], size=(zone.node_count(), zone.component_count()))
        for i in range(v.shape[0]):
            for j in range(v.shape[1]):
                zone.set(i, j, float(v[i, j]))
        values.append(v)
    return c, mesh, f, values


def rows_kept(v, cols, ge=None, gt=None, le=None, lt=None):
    keep = np.ones(v.shape[0], dtype=bool)
    for j in cols:
        x = v[:, j]
        with np.errstate(invalid="ignore"):
            if ge is not None: keep &= x >= ge
            if gt is not None: keep &= x > gt
            if le is not None: keep &= x <= le
            if lt is not None: keep &= x < lt
    return keep


def zone_nodes(zone):
    return [cell[0] for cell in node_ids(zone.support_mesh())[0]]


BANDS = [dict(ge=0.0), dict(gt=0.0), dict(le=0.5), dict(lt=0.5), dict(ge=0.25, le=1.0), dict(gt=0.25, lt=1.0),
         dict(ge=1.0, le=1.0), dict(gt=1.0, lt=1.0), dict(ge=float("nan")), dict(lt=float("inf"))]


@pytest.mark.parametrize("band", BANDS, ids=[str(b) for b in BANDS])
@pytest.mark.parametrize("components", [None, ["u_x"], ["u_x", "u_x"], [], ["T"], ["u_y", "u_x"]])
def test_node_selection_against_numpy(band, components):
    _, _, f, values = node_field()
    out = f.select(components=components, **band)
    got = node_ids(out)
    want = []
    for z in range(len(f)):
        zone = f[z]
        names = zone.components()
        if components is not None and any(n not in names for n in components):
            continue  # skipped zone: no sub-mesh at all
        cols = range(len(names)) if components is None else [names.index(n) for n in components]
        keep = rows_kept(values[z], cols, **band)
        ids = zone_nodes(zone)
        want.append([[i] for i, k in zip(ids, keep) if k])
    assert got == want
    assert out.element_types() == ["POI1"] * len(want)
    # The function and the single-zone method agree with the field method.
    assert node_ids(r.select(f, components=components, **band)) == got
    for z in range(len(f)):
        sub = f[z].select(components=components, **band)
        assert len(sub) in (0, 1)


def test_cells_pass_only_when_every_gauss_point_does():
    c = Coords(2)
    mesh = block(c, "QUA4", (3, 1)) | block(c, "TRI3", (1, 1), origin=(5.0, 0.0))
    fes = FiniteElementSpace(mesh)
    f = ElementField(fes, ["s", "t"])
    rng = np.random.default_rng(3)
    values = []
    for z in range(len(f)):
        zone = f[z]
        v = rng.choice([0.0, 0.5, 1.0, 3.0], size=(zone.cell_count(), zone.gauss_count(), 2))
        v[0, :, :] = 0.5  # a cell fully in band
        v[1, :, 0] = 0.5
        v[1, -1, 0] = 3.0  # one Gauss point out of band
        for cc in range(v.shape[0]):
            for g in range(v.shape[1]):
                for k in range(2):
                    zone.set(cc, g, k, float(v[cc, g, k]))
        values.append(v)
    for comps, cols in ((None, [0, 1]), (["s"], [0]), (["t", "s"], [1, 0])):
        out = f.select(ge=0.25, le=1.0, components=comps)
        want = []
        for z in range(len(f)):
            ok = np.all((values[z][:, :, cols] >= 0.25) & (values[z][:, :, cols] <= 1.0), axis=(1, 2))
            want.append([cell for cell, k in zip(node_ids(mesh)[z], ok) if k])
        assert node_ids(out) == want
        assert out.element_types() == ["QUA4", "TRI3"]
        assert node_ids(r.select(f[1], ge=0.25, le=1.0, components=comps)) == [want[1]]
    kept = node_ids(f.select(ge=0.25, le=1.0, components=["s"]))[0]
    assert node_ids(mesh)[0][0] in kept and node_ids(mesh)[0][1] not in kept
    # Selecting everything reproduces the connectivity; results are unsealed copies.
    everything = f.select(lt=float("inf"), components=[])
    assert node_ids(everything) == node_ids(mesh)
    assert not everything[0].is_sealed and mesh[0].is_sealed


@pytest.mark.parametrize("bounds,message", [
    (dict(ge=1.0, gt=0.0), "value band: give at most one lower bound (`ge` or `gt`, not both)"),
    (dict(le=1.0, lt=0.0), "value band: give at most one upper bound (`le` or `lt`, not both)"),
    (dict(), "value band: at least one bound (`ge`/`gt`/`le`/`lt`) must be given"),
    (dict(components=["u_x"]), "value band: at least one bound (`ge`/`gt`/`le`/`lt`) must be given"),
    (dict(ge=2.0, le=1.0), "value band: lower bound (2) is greater than upper bound (1)"),
])
def test_band_refusals(bounds, message):
    c, mesh, f, _ = node_field()
    capacity = c.capacity()
    for call in (lambda: f.select(**bounds), lambda: r.select(f, **bounds), lambda: f[0].select(**bounds)):
        with pytest.raises(RuntimeError) as e:
            call()
        assert str(e.value) == message
    assert c.capacity() == capacity


def test_argument_errors():
    _, mesh, f, _ = node_field()
    with pytest.raises(TypeError, match="^expected a NodeField, SubNodeField, ElementField or SubElementField$"):
        r.select(mesh, ge=0.0)
    with pytest.raises(TypeError, match="^expected a NodeField, SubNodeField, ElementField or SubElementField$"):
        r.select("field", ge=0.0, gt=1.0)  # the class test comes before the band checks
    with pytest.raises(TypeError) as e:
        f.select(ge=0.0, components="u_x")
    assert "Can't extract `str` to `Vec`" in str(e.value)
    assert e.value.__notes__ == ["while processing 'components'"]
    with pytest.raises(TypeError) as e:
        r.select(f, ge="zero")
    assert e.value.__notes__ == ["while processing 'ge'"]
    # A zone lacking a listed component gives an empty Mesh.
    assert len(f[0].select(ge=0.0, components=["T"])) == 0
