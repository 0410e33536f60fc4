"""Node welding: clusters of nodes within `tol` (through chains) replaced by
their smallest id, by copy (collapsed cells dropped) or in place (refused
before anything is written when a cell would collapse or a sub-mesh is
sealed), with the tally line on file descriptor 1. Pairs are united as they
are found, so a tolerance that joins every node costs linear memory."""
import resource

import numpy as np
import pytest

import _rororide as r
from _rororide import Coords, FiniteElementSpace, Mesh
from mesh_blocks import block, node_ids


def cloud(points):
    """A POI1 mesh with one cell per point, node ids 0, 1, ... in order."""
    points = np.asarray(points, dtype=float)
    c = Coords(points.shape[1])
    m = Mesh(c, "POI1")
    for p in points:
        m[0].add_cell([c.add_node([float(x) for x in p])])
    return c, m


def reps(mesh):
    return [cell[0] for cell in node_ids(mesh)[0]]


def clusters_by_brute_force(points, tol):
    """The smallest id of each point's cluster: union of every pair within
    tol, computed pair by pair."""
    points = np.asarray(points, dtype=float)
    n = len(points)
    parent = list(range(n))

    def find(x):
        while parent[x] != x:
            x = parent[x]
        return x

    d2 = ((points[:, None, :] - points[None, :, :]) ** 2).sum(-1)
    for i, j in zip(*np.nonzero(d2 <= tol * tol)):
        a, b = find(i), find(j)
        if a != b:
            parent[max(a, b)] = min(a, b)
    return [find(i) for i in range(n)]


def test_tally_line_goes_to_file_descriptor_1(capfd):
    c = Coords(2)
    n = [c.add_node(p) for p in ([0, 0], [1, 0], [0.3, 0], [1.2, 0])]
    m = Mesh(c, "TRI3")
    m[0].add_cell([n[0], n[1], n[2]])  # collapses: 0 and 2 weld
    seg = Mesh(c, "SEG2")
    seg[0].add_cell([n[1], n[3]])      # collapses: 1 and 3 weld
    out = r.merge_nodes(m | seg, 0.5)
    assert capfd.readouterr().out == "merge_nodes: 2 node(s) welded, 2 cell(s) dropped, tol = 0.5\n"
    assert out.cell_counts() == [0, 0] and out.element_types() == ["TRI3", "SEG2"]

    keep = Mesh(c, "SEG2")
    keep[0].add_cell([n[0], n[1]])
    keep[0].add_cell([n[2], n[3]])
    assert keep.merge_nodes(0.5, in_place=True) is keep
    assert capfd.readouterr().out == "merge_nodes (in place): 2 node(s) welded, cells untouched, tol = 0.5\n"
    assert node_ids(keep) == [[[0, 1], [0, 1]]]
    r.merge_nodes(keep, 1e-6)
    assert capfd.readouterr().out == "merge_nodes: 0 node(s) welded, 0 cell(s) dropped, tol = 1e-06\n"


@pytest.mark.parametrize("points,tol,expected", [
    ([[0, 0], [1e-300, 0], [0, 0]], 0.0, [0, 1, 0]),                 # tol 0: identical positions only
    ([[0, 0], [1, 0], [2, 0], [2.5, 0]], 1.0, [0, 0, 0, 0]),          # a chain, exact distances weld
    ([[0, 0], [0.9, 0], [1.8, 0], [5, 0]], 1.0, [0, 0, 0, 3]),        # |ac| > tol, joined through b
    ([[3, 3, 3]] * 5, 0.0, [0, 0, 0, 0, 0]),                          # every axis flat: one bucket
    ([[x, 0.0, 7.0] for x in (0, 3, 1, 2.5, 9)], 0.6, [0, 1, 2, 1, 4]),  # one axis with extent
])
def test_clusters_and_representatives(points, tol, expected):
    _, m = cloud(points)
    assert reps(r.merge_nodes(m, tol)) == expected


@pytest.mark.parametrize("seed,tol", [(1, 0.05), (2, 0.12), (3, 0.3), (4, 2.0)])
def test_against_every_pair(seed, tol):
    rng = np.random.default_rng(seed)
    pts = rng.random((300, 3))
    pts[::7] = pts[1::7][: len(pts[::7])]  # some exact duplicates
    _, m = cloud(pts)
    assert reps(r.merge_nodes(m, tol)) == clusters_by_brute_force(pts, tol)


def smallest_of_component(points, tol):
    """The same by label propagation over the dense adjacency: each point
    takes the smallest label among its neighbours until nothing changes."""
    points = np.asarray(points, dtype=float)
    adj = ((points[:, None, :] - points[None, :, :]) ** 2).sum(-1) <= tol * tol
    labels = np.arange(len(points))
    while True:
        new = np.where(adj, labels[None, :], len(points)).min(axis=1)
        if np.array_equal(new, labels):
            return labels.tolist()
        labels = new


@pytest.mark.parametrize("tol", [0.02, 0.05, 0.09, 0.2, 0.6])
def test_crowded_buckets_against_every_pair(tol):
    # Few buckets holding many nodes each, partly joined into one cluster:
    # the bucket-level shortcuts must give the clusters of all close pairs.
    rng = np.random.default_rng(11)
    pts = np.concatenate([rng.random((1500, 3)), rng.random((500, 3)) * 0.1 + 0.45])
    _, m = cloud(pts)
    assert reps(r.merge_nodes(m, tol)) == smallest_of_component(pts, tol)


def test_only_used_nodes_take_part():
    c = Coords(2)
    a = c.add_node([0.0, 0.0])
    c.add_node([0.0, 0.0])  # unused, coincident
    b = c.add_node([0.0, 0.0])
    m = Mesh(c, "POI1")
    m[0].add_cell([b])
    m[0].add_cell([a])
    assert node_ids(r.merge_nodes(m, 0.0)) == [[[0], [0]]]


def test_two_blocks_welded_by_copy_and_in_place():
    c = Coords(3)
    a = block(c, "HEX8", (2, 2, 2))
    b = block(c, "HEX8", (2, 2, 2), origin=(2.0, 0.0, 0.0))
    b[0].face_color = (10, 20, 30)
    before = node_ids(a | b)
    welded = r.merge_nodes(a | b, 1e-9)
    assert node_ids(a | b) == before  # by copy the input is untouched
    assert welded[1].face_color == (10, 20, 30)
    shared = set(np.ravel(node_ids(welded)[0])) & set(np.ravel(node_ids(welded)[1]))
    assert len(shared) == 9
    assert len(set(np.ravel(node_ids(welded)))) == 45
    # In place through a union rewrites both operands' sub-meshes.
    u = a | b
    assert u.merge_nodes(1e-9, in_place=True) is u
    assert node_ids(u) == node_ids(welded)
    assert node_ids(a) + node_ids(b) == node_ids(welded)


def test_in_place_refusals_change_nothing(capfd):
    c = Coords(2)
    n = [c.add_node(p) for p in ([0, 0], [1, 0], [0, 1], [1e-3, 0])]
    ok = Mesh(c, "SEG2")
    ok[0].add_cell([n[0], n[2]])
    tri = Mesh(c, "TRI3")
    tri[0].add_cell([n[3], n[1], n[2]])
    tri[0].add_cell([n[0], n[1], n[3]])
    m = ok | tri
    counts = [c.refcount(i) for i in range(4)]
    with pytest.raises(RuntimeError) as e:
        m.merge_nodes(0.01, in_place=True)
    assert str(e.value) == (
        "merge_nodes(in_place): cell 1 of submesh 1 (TRI3) would collapse — welding it away would change the "
        "cell count, which an in-place weld preserves; lower tol, or weld by copy (in_place = false), which "
        "drops degenerate cells")
    assert node_ids(m) == [[[0, 2]], [[3, 1, 2], [0, 1, 3]]]
    assert [c.refcount(i) for i in range(4)] == counts

    FiniteElementSpace(ok)
    with pytest.raises(RuntimeError, match=r"^merge_nodes\(in_place\): submesh 0 is sealed — a finite-element space"):
        (ok | tri).merge_nodes(0.0, in_place=True)  # nothing would weld: still refused
    # A cell that already repeats a node collapses even at tol 0.
    rep = Mesh(c, "SEG2")
    rep[0].add_cell([n[1], n[1]])
    with pytest.raises(RuntimeError, match=r"^merge_nodes\(in_place\): cell 0 of submesh 0 \(SEG2\) would collapse"):
        rep.merge_nodes(0.0, in_place=True)
    assert r.merge_nodes(rep, 0.0).cell_counts() == [0]
    assert capfd.readouterr().out == "merge_nodes: 0 node(s) welded, 1 cell(s) dropped, tol = 0\n"


@pytest.mark.parametrize("tol,shown", [(-1.0, "-1"), (float("nan"), "NaN"), (-0.25, "-0.25"),
                                       (float("-inf"), "-inf"), (float("inf"), "inf")])
def test_negative_nan_and_infinite_tolerances_are_refused(tol, shown, capfd):
    # An infinite tolerance used to weld every node into one and drop every cell.
    c, m = cloud([[0, 0], [0, 0]])
    before = node_ids(m)
    for call in (lambda: r.merge_nodes(m, tol), lambda: m.merge_nodes(tol, in_place=True)):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == f"merge_nodes: tol must be a finite number ≥ 0, got {shown}"
    assert node_ids(m) == before
    assert capfd.readouterr().out == ""
    # Refused before the mesh is looked at.
    with pytest.raises(ValueError, match="^merge_nodes: tol must be"):
        r.merge_nodes(Mesh(c), tol)


def test_other_refusals_and_empty_meshes(capfd):
    with pytest.raises(RuntimeError, match="^coords: mesh has no submeshes$"):
        r.merge_nodes(Mesh(Coords(2)), 0.1)
    c = Coords(2)
    m = Mesh(c, "TRI3") | Mesh(c, "QUA4")
    out = m.merge_nodes(1.0)
    assert out.element_types() == ["TRI3", "QUA4"] and out.cell_counts() == [0, 0]
    assert capfd.readouterr().out == "merge_nodes: 0 node(s) welded, 0 cell(s) dropped, tol = 1\n"
    with pytest.raises(TypeError):
        m.merge_nodes(0.1, in_place=None)


def test_a_tolerance_joining_every_node_needs_linear_memory(capfd):
    """10^5 nodes with a tolerance beyond the diagonal: every pair is close.
    A list of the ~5·10^9 pairs would need tens of gigabytes; uniting them
    as they are found keeps the peak within a few megabytes."""
    n = 100_000
    rng = np.random.default_rng(5)
    pts = rng.random((n, 3))
    c = Coords(3)
    m = Mesh(c, "POI1")
    sub = m[0]
    for p in pts:
        sub.add_cell([c.add_node(p.tolist())])
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss  # KiB
    out = r.merge_nodes(m, 10.0)
    grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - peak
    assert capfd.readouterr().out == f"merge_nodes: {n - 1} node(s) welded, 0 cell(s) dropped, tol = 10\n"
    assert grown < 200 * 1024
    ids = out[0]
    assert ids.cell_count() == n
    assert {ids[k].nodes()[0].id for k in range(0, n, 997)} == {0}
