"""pave_volume's layers where the front closes on itself: the solid between
two concentric spheres grows from both sides, the two fronts meet half-way
and weld, and the result is layer cells only (no pyramid, no core). Each
result is checked independently (positive cells, conforming faces, the
boundary exactly the envelope, the volume the envelope's), the node
references are exactly the cells' uses, and runs are reproducible."""
import numpy as np
import pytest

from _rororide import pave_volume
from envelopes import sphere_shell
from layered_mesh_checks import cells_of, check_volume_mesh


def used(mesh):
    counts = {}
    for _, ids in cells_of(mesh):
        for i in ids:
            counts[i] = counts.get(i, 0) + 1
    return counts


@pytest.mark.parametrize("tri, n, inner, layers", [
    (False, 3, 0.8, 1),
    pytest.param(False, 4, 0.9, 3, marks=pytest.mark.plain_only),
    (True, 3, 0.8, 1),
    (True, 4, 0.8, 2),
])
def test_facing_fronts_weld_and_leave_only_layer_cells(tri, n, inner, layers):
    c, envelope = sphere_shell(1.0, inner, n, tri)
    before = c.capacity()
    facets = envelope.cell_count()
    mesh = pave_volume(envelope, layers=layers)
    cell = "PENTA6" if tri else "HEX8"
    assert mesh.element_types() == [cell]
    # One cell per facet: both fronts moved once and met.
    assert mesh.cell_counts() == [facets]
    check_volume_mesh(mesh, envelope, c)
    # The layer's nodes were appended (one per envelope node); those welding
    # merged away are used by no cell and hold no reference, the others one
    # per use, so dropping the mesh leaves them all collectable.
    assert c.capacity() == 2 * before
    uses = used(mesh)
    for i in range(before, c.capacity()):
        assert c.refcount(i) == uses.get(i, 0), i
    merged = sum(1 for i in range(before, c.capacity()) if i not in uses)
    assert merged == before // 2
    assert c.gc() == merged
    del mesh
    assert c.gc() == before - merged


def test_size_is_checked_even_when_no_core_is_left_to_mesh():
    c, envelope = sphere_shell(1.0, 0.8, 3)
    n = c.capacity()
    with pytest.raises(RuntimeError) as e:
        pave_volume(envelope, size=0.0)
    assert str(e.value) == "pave_volume: size must be > 0, got 0"
    assert c.capacity() == n
    # A valid size is accepted and, with no core, unused.
    assert pave_volume(envelope, size=0.05).cell_counts() == [envelope.cell_count()]


def positions_and_cells(mesh, c):
    return [(t, [tuple(c.acquire(i).position()) for i in ids]) for t, ids in cells_of(mesh)]


def test_runs_are_reproducible_and_the_method_is_the_function():
    results = []
    for call in (lambda m: pave_volume(m, layers=2), lambda m: m.pave_volume(layers=2), lambda m: pave_volume(m, 2)):
        c, envelope = sphere_shell(1.0, 0.85, 4, tri=True)
        mesh = call(envelope)
        results.append((cells_of(mesh), positions_and_cells(mesh, c)))
    assert results[0] == results[1] == results[2]


@pytest.mark.parametrize("scale", [1e-90, 1e90])
def test_the_layers_do_not_depend_on_the_unit_of_length(scale):
    """Lengths are taken without squaring them, so an envelope measured in
    tiny or huge units gives the same cells as the unit one, scaled."""
    meshes = []
    for s in (1.0, scale):
        c, envelope = sphere_shell(s, 0.8 * s, 3, tri=True)
        mesh = pave_volume(envelope, layers=2)
        check_volume_mesh(mesh, envelope, c)
        meshes.append((cells_of(mesh), [[c.acquire(i).position() for i in ids] for _, ids in cells_of(mesh)]))
    assert meshes[0][0] == meshes[1][0]
    for a, b in zip(meshes[0][1], meshes[1][1]):
        assert np.allclose(np.array(b) / scale, a, rtol=1e-9, atol=1e-12)
