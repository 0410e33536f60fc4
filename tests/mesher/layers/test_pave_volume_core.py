"""pave_volume with its tetrahedral core: boxes of quadrangles give HEX8
layers, PYRA5 caps and a TET4 core, boxes of triangles PENTA6 layers and a
TET4 core, mixed envelopes all four; layers have the asked count and
thickness; every result passes the independent volume check (positive
cells, conforming faces, boundary = envelope, volume = envelope's);
Ctrl-C during the core raises KeyboardInterrupt and adds no node."""
import numpy as np
import pytest

from _rororide import Mesh, invert, pave_volume
from envelopes import box, surface_mesh
from interrupts import interrupted_after
from layered_mesh_checks import cells_of, check_volume_mesh


@pytest.mark.parametrize("tri, n, layers, thickness, counts", [
    (False, 1, 1, 0.5, {"HEX8": 6, "PYRA5": 6}),
    (False, 1, 3, 0.5, {"HEX8": 18, "PYRA5": 6}),
    (False, 2, 3, None, {"HEX8": 72, "PYRA5": 24}),
    (False, 3, 1, None, {"HEX8": 54, "PYRA5": 54}),
    (True, 1, 1, 0.5, {"PENTA6": 12}),
    (True, 2, 2, 0.4, {"PENTA6": 96}),
])
def test_box_layers_pyramids_and_core_fill_the_box(tri, n, layers, thickness, counts):
    c, envelope = box((4, 4, 4), (n, n, n), tri)
    mesh = pave_volume(envelope, layers=layers, thickness=thickness)
    types = [t for t in ["HEX8", "PENTA6", "PYRA5"] if t in counts] + ["TET4"]
    assert mesh.element_types() == types
    volume, found = check_volume_mesh(mesh, envelope, c)
    assert found.pop("TET4") > 0
    assert found == counts
    assert volume == pytest.approx(64, rel=1e-12)


def test_layers_have_the_asked_thickness_on_a_cube():
    # Six quadrangles, room everywhere above the thickness: each layer moves
    # every face inward by exactly the thickness, so the layer nodes lie on
    # the planes k·t from the faces.
    t, k = 0.5, 3
    c, envelope = box((10, 10, 10))
    mesh = pave_volume(envelope, layers=k, thickness=t)
    hexes = [ids for typ, ids in cells_of(mesh) if typ == "HEX8"]
    xyz = np.array([c.acquire(i).position() for ids in hexes for i in ids])
    expected = sorted({j * t for j in range(k + 1)} | {10 - j * t for j in range(k + 1)})
    for axis in range(3):
        # (offsets carry a regularisation of 1e-12 relative: hence 1e-9)
        assert np.unique(np.round(xyz[:, axis], 9)).tolist() == pytest.approx(expected, abs=1e-9)
    # The pyramids stand on the last inner cube, apex a quarter of its side in.
    inner = 10 - 2 * k * t
    pyr = [ids for typ, ids in cells_of(mesh) if typ == "PYRA5"]
    for ids in pyr:
        base = np.array([c.acquire(i).position() for i in ids[:4]])
        apex = np.array(c.acquire(ids[4]).position())
        centre = base.mean(axis=0)
        assert np.linalg.norm(apex - centre) == pytest.approx(0.25 * inner, rel=1e-9)
        assert np.linalg.norm(apex - 5.0) == pytest.approx(0.25 * inner, rel=1e-9)


def test_the_default_thickness_is_the_mean_edge():
    runs = []
    for thickness in (None, 1.0):
        c, envelope = box((4, 4, 4), (4, 4, 4))  # every edge of length 1
        mesh = pave_volume(envelope, thickness=thickness)
        runs.append([(t, [tuple(c.acquire(i).position()) for i in ids]) for t, ids in cells_of(mesh)])
    assert runs[0] == runs[1]


def test_mixed_envelope_gives_all_four_cell_types():
    # The top face in triangles, the rest in quadrangles, on shared nodes.
    c, quads = box((3, 3, 3), (3, 3, 3))
    mixed = Mesh(c, "QUA4") | Mesh(c, "TRI3")
    for cell in quads[0]:
        nodes = list(cell)
        if all(n.position()[2] == 3 for n in nodes):
            mixed[1].add_cell([nodes[0], nodes[1], nodes[2]])
            mixed[1].add_cell([nodes[0], nodes[2], nodes[3]])
        else:
            mixed[0].add_cell(nodes)
    mesh = pave_volume(mixed, layers=2, thickness=0.3)
    assert mesh.element_types() == ["HEX8", "PENTA6", "PYRA5", "TET4"]
    _, found = check_volume_mesh(mesh, mixed, c)
    assert found["HEX8"] == 2 * 45 and found["PENTA6"] == 2 * 18 and found["PYRA5"] == 45


def test_a_block_with_a_cavity():
    # The material between a box and a box-shaped hole: layers grow from
    # both surfaces and the core fills the space between them.
    c, outer = box((6, 6, 6), (3, 3, 3))
    _, hole = box((2, 2, 2), (1, 1, 1), origin=(2, 2, 2), coords=c)
    envelope = outer | invert(hole)
    mesh = pave_volume(envelope, layers=1, thickness=0.4)
    volume, found = check_volume_mesh(mesh, envelope, c)
    assert found["HEX8"] == 54 + 6 and found["PYRA5"] == 54 + 6
    assert volume == pytest.approx(216 - 8, rel=1e-12)


def test_ctrl_c_during_the_core_raises_keyboard_interrupt_and_adds_no_node():
    c, envelope = box((4, 4, 4), (16, 16, 16))
    n = c.capacity()
    # The layer over 1536 facets takes well under 0.1 s, the core of some
    # 10^5 tetrahedra about 2 s: the alarm goes off in the core.
    with interrupted_after(0.5) as e:
        pave_volume(envelope, layers=1, thickness=0.1)
    assert str(e.value) == "computation interrupted"
    # The layer's nodes and the apexes are appended only with the core's.
    assert c.capacity() == n


def thin_slab():
    """A 28 × 55 × 6.5 box of triangles, two cells along x: layers 7.8
    thick from both sides meet inside it."""
    a, b, h = 28.3451, 55.3459, 6.5339
    points = [(0, 0, 0), (0, b, 0), (0, b, h), (0, 0, h), (a, 0, 0), (a, b, 0), (a, b, h), (a, 0, h),
              (a / 2, 0, h), (a / 2, 0, 0), (a / 2, b, h), (a / 2, b, 0)]
    facets = [(2, 1, 0), (2, 0, 3), (4, 5, 6), (4, 6, 7), (8, 3, 0), (8, 0, 9), (7, 8, 9), (7, 9, 4), (1, 2, 10),
              (1, 10, 11), (10, 6, 5), (10, 5, 11), (1, 11, 9), (1, 9, 0), (5, 4, 9), (5, 9, 11), (3, 8, 10),
              (3, 10, 2), (8, 7, 6), (8, 6, 10)]
    return surface_mesh(points, facets)


@pytest.mark.parametrize("make, layers, thickness, said", [
    # Layers from both sides of the slab met: two layer nodes ended up 1e-3
    # of the cells around them apart, and a layer was taken back. The
    # layers the room caps there would leave the core a void far thinner
    # than its facets, so they are grown at the thickness that fits first.
    (thin_slab, 3, 7.81, "The layers are grown 0.544 thick instead."),
    # Pyramids on facing squares across a thin gap: their apexes 2e-5 apart.
    # The core now breaks up the cells between them by interior points, so
    # the layer may stay; either way no short edge is returned.
    (lambda: box((0.0938, 0.0548, 0.0715), (3, 1, 2)), 2, None, None),
])
def test_nodes_the_layers_leave_too_close_take_a_layer_back(make, layers, thickness, said, capfd):
    c, envelope = make()
    mesh = pave_volume(envelope, layers=layers, thickness=thickness)
    check_volume_mesh(mesh, envelope, c)
    given = {i for _, ids in cells_of(envelope) for i in ids}
    for t, ids in cells_of(mesh):
        if t != "TET4":
            continue
        x = {i: np.array(c.acquire(i).position()) for i in ids}
        edges = [(np.linalg.norm(x[a] - x[b]), a not in given or b not in given)
                 for k, a in enumerate(ids) for b in ids[k + 1:]]
        longest = max(length for length, _ in edges)
        assert all(length >= 1e-3 * longest for length, placed in edges if placed), (ids, edges)
    if said:
        assert said in capfd.readouterr().err
