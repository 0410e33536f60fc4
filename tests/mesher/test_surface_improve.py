"""cleanup, merge_triangles and regularize on planar TRI3/QUA4 meshes: the
boundary and the area are kept, every cell stays valid, border nodes never
move, the documented pattern changes happen, and the refusals carry their
messages."""
import math
import random
import re
import time

import numpy as np
import pytest

from _rororide import Coords, Mesh, cleanup, merge_triangles, pave_surface, regularize
from planar_checks import cells_of, corners, exported


def grid_mesh(nx, ny, jitter=0.0, seed=1, tris_at=()):
    """An nx × ny grid of unit QUA4 cells (cells listed in `tris_at` split
    into two TRI3), interior nodes shifted by up to `jitter`."""
    rnd = random.Random(seed)
    c = Coords(2)
    ids = {}
    for j in range(ny + 1):
        for i in range(nx + 1):
            x, y = float(i), float(j)
            if 0 < i < nx and 0 < j < ny:
                x += rnd.uniform(-jitter, jitter)
                y += rnd.uniform(-jitter, jitter)
            ids[i, j] = c.add_node([x, y])
    q = Mesh(c, "QUA4")
    t = Mesh(c, "TRI3")
    for j in range(ny):
        for i in range(nx):
            a, b, cc, d = ids[i, j], ids[i + 1, j], ids[i + 1, j + 1], ids[i, j + 1]
            if (i, j) in tris_at:
                t[0].add_cell([a, b, cc])
                t[0].add_cell([a, cc, d])
            else:
                q[0].add_cell([a, b, cc, d])
    return c, (q | t) if tris_at else q


def mesh_of(c, quads=(), tris=()):
    parts = []
    if quads:
        q = Mesh(c, "QUA4")
        for cell in quads:
            q[0].add_cell([c.acquire(i) for i in cell])
        parts.append(q)
    if tris:
        t = Mesh(c, "TRI3")
        for cell in tris:
            t[0].add_cell([c.acquire(i) for i in cell])
        parts.append(t)
    return parts[0] if len(parts) == 1 else parts[0] | parts[1]


def xy(c, i):
    return np.array(c.acquire(i).position()[:2])


def summary(mesh):
    """Boundary edges (undirected, as position pairs), area, and the
    minimum corner cross product (positive: every cell valid)."""
    pos, blocks, _ = exported(mesh)
    directed = []
    area = 0.0
    worst = math.inf
    for t, conn in blocks:
        k = conn[:, :4 if t.startswith("QUA") else 3]  # corners()
        if not len(k):
            continue
        x = pos[k]
        m = k.shape[1]
        nxt = (np.arange(m) + 1) % m
        terms = x[:, :, 0] * x[:, nxt, 1] - x[:, nxt, 0] * x[:, :, 1]
        a = np.zeros(len(k))
        for i in range(m):  # summed corner after corner, as sum() would
            a = a + terms[:, i]
        a = 0.5 * a
        for value in np.abs(a).tolist():
            area += value
        sign = np.where(a > 0, 1.0, -1.0)
        p, q, r = x[:, np.arange(m) - 1], x, x[:, nxt]
        cross = (q[..., 0] - p[..., 0]) * (r[..., 1] - q[..., 1]) - (q[..., 1] - p[..., 1]) * (r[..., 0] - q[..., 0])
        worst = min(worst, float((sign[:, None] * cross).min()))
        directed.append(np.stack([k, k[:, nxt]], axis=2).reshape(-1, 2))
    directed = set(map(tuple, np.concatenate(directed + [np.zeros((0, 2), dtype=np.int64)]).tolist()))
    boundary = {frozenset((tuple(pos[a].tolist()), tuple(pos[b].tolist()))) for a, b in directed
                if (b, a) not in directed}
    return boundary, area, worst


def check_kept(before, after, c):
    b0, a0, _ = before
    b1, a1, w1 = summary(after)
    assert b1 == b0
    assert a1 == pytest.approx(a0, rel=1e-12)
    assert w1 > 0


# ---- regularize -------------------------------------------------------------

def quality(mesh, c):
    out = math.inf
    for t, ids in cells_of(mesh):
        k = [xy(c, i) for i in corners(t, ids)]
        m = len(k)
        for i in range(m):
            u, v = k[(i + 1) % m] - k[i], k[i - 1] - k[i]
            out = min(out, (u[0] * v[1] - u[1] * v[0]) / (np.linalg.norm(u) * np.linalg.norm(v)))
    return out


@pytest.mark.parametrize("angular", [True, False])
def test_regularize_improves_the_worst_cell_and_keeps_the_border(angular):
    c, m = grid_mesh(6, 5, jitter=0.35)
    before = summary(m)
    q0 = quality(m, c)
    n = c.capacity()
    out = regularize(m, sweeps=20, angular=angular)
    check_kept(before, out, c)
    assert quality(out, c) > q0
    assert c.capacity() > n  # moved nodes are duplicated, the input is untouched
    assert quality(m, c) == q0


def test_regularize_in_place_moves_the_input_nodes_and_shares_its_submeshes():
    c, m = grid_mesh(4, 4, jitter=0.3)
    q0 = quality(m, c)
    n = c.capacity()
    out = regularize(m, in_place=True)
    assert out is not m
    handles = lambda mesh: re.findall(r"<SubMesh #[0-9a-f]+>", repr(mesh))
    assert handles(out) == handles(m)
    assert c.capacity() == n and quality(m, c) > q0


def test_regularize_with_no_sweep_reuses_every_node():
    c, m = grid_mesh(3, 3, jitter=0.2)
    out = m.regularize(sweeps=0)
    assert [ids for _, ids in cells_of(out)] == [ids for _, ids in cells_of(m)]


def square_in_two_triangles():
    c = Coords(2)
    a, b, d, e = (c.add_node(p) for p in ([0, 0], [1, 0], [1, 1], [0, 1]))
    m = Mesh(c, "TRI3")
    m[0].add_cell([a, b, d])
    m[0].add_cell([a, d, e])
    return c, m


# Meshes one cell deep: every node is on the boundary, nothing can move.
@pytest.mark.parametrize("make", [lambda: grid_mesh(5, 1), lambda: grid_mesh(1, 4, tris_at=[(0, 1)]),
                                  square_in_two_triangles])
@pytest.mark.parametrize("in_place", [False, True])
def test_regularize_with_no_interior_node_returns_the_mesh_unchanged(make, in_place):
    c, m = make()
    n = c.capacity()
    positions = {i: c.acquire(i).position() for i in range(n)}
    out = regularize(m, in_place=in_place)
    assert cells_of(out) == cells_of(m)
    assert c.capacity() == n
    assert {i: c.acquire(i).position() for i in range(n)} == positions


def test_regularize_refuses_a_mesh_of_three_d_coords_without_cells():
    with pytest.raises(RuntimeError):
        regularize(Mesh(Coords(3), "TRI3"))


def test_three_d_coords_are_refused_by_all_three():
    c = Coords(3)
    a, b, d = c.add_node([0, 0, 0]), c.add_node([1, 0, 0]), c.add_node([0, 1, 0])
    m = Mesh(c, "TRI3")
    m[0].add_cell([a, b, d])
    for op in (regularize, cleanup, merge_triangles):
        name = op.__name__
        with pytest.raises(RuntimeError, match=f"{name}: only 2-D surface meshes are supported, got dim=3"):
            op(m)


# ---- cleanup -----------------------------------------------------------------

def test_cleanup_removes_a_doublet():
    # Two quads sharing both edges of the free node 4 inside a square.
    c = Coords(2)
    for p in [(0, 0), (2, 0), (2, 2), (0, 2), (0.9, 1.1)]:
        c.add_node(list(p))
    m = mesh_of(c, quads=[(0, 1, 4, 3), (1, 2, 3, 4)])
    # Node 4 is interior only if its edges are shared: quads (0,1,4,3) and
    # (1,2,3,4) share 1-4 and 4-3.
    out = cleanup(m)
    assert out.cell_count() == 1
    assert sorted(cells_of(out)[0][1]) == [0, 1, 2, 3]


def test_cleanup_collapses_a_valence_three_star_of_triangles():
    c = Coords(2)
    for p in [(0, 0), (3, 0), (1.5, 2.6), (1.5, 0.9)]:
        c.add_node(list(p))
    m = mesh_of(c, tris=[(0, 1, 3), (1, 2, 3), (2, 0, 3)])
    before = summary(m)
    out = cleanup(m)
    assert out.element_types() == ["TRI3"] and out.cell_count() == 1
    check_kept(before, out, c)


def test_cleanup_keeps_boundary_and_validity_of_a_paved_mesh():
    c = Coords(2)
    pts = [(5 * math.cos(2 * math.pi * k / 37), 3 * math.sin(2 * math.pi * k / 37)) for k in range(37)]
    nodes = [c.add_node(list(p)) for p in pts]
    contour = Mesh(c, "SEG2")
    for i in range(len(nodes)):
        contour[0].add_cell([nodes[i], nodes[(i + 1) % len(nodes)]])
    paved = pave_surface(contour, "QUA4", relax="none")
    before = summary(paved)
    out = cleanup(paved)
    check_kept(before, out, c)
    tris_in = sum(1 for t, _ in cells_of(paved) if t == "TRI3")
    tris_out = sum(1 for t, _ in cells_of(out) if t == "TRI3")
    assert (tris_in - tris_out) % 2 == 0


@pytest.mark.parametrize("n", [200, pytest.param(400, marks=pytest.mark.plain_only)])
def test_cleanup_stops_only_where_nothing_is_left_to_change(n):
    """A quad-dominant merge of a fine triangulation of a wavy outline: the
    pass changes many cells, its later repetitions looking only near the
    changes of the earlier ones. A second call, whose first repetition
    looks everywhere, must find nothing left to do; and the first must
    have kept the boundary, the area and every cell valid."""
    from test_pave_surface import contour_of
    from _rororide import triangulate_surface
    wave = [(1 + 0.2 * math.sin(14 * math.pi * k / n)) for k in range(n)]
    c, contour = contour_of([(r * math.cos(2 * math.pi * k / n), r * math.sin(2 * math.pi * k / n))
                             for k, r in enumerate(wave)])
    merged = merge_triangles(triangulate_surface(contour, "TRI3"))
    before = summary(merged)
    once = cleanup(merged)
    assert once.cell_count() < 0.95 * merged.cell_count()  # the pass had much to do
    check_kept(before, once, c)
    twice = cleanup(once)
    assert sorted(map(tuple, (ids for _, ids in cells_of(twice)))) == sorted(
        map(tuple, (ids for _, ids in cells_of(once))))


def test_cleanup_keeps_the_winding_of_a_clockwise_mesh():
    c, m = grid_mesh(3, 3, jitter=0.2)
    cw = Mesh(c, "QUA4")
    for _, ids in cells_of(m):
        cw[0].add_cell([c.acquire(i) for i in ids[::-1]])
    out = cleanup(cw)
    assert [ids for _, ids in cells_of(out)] == [ids for _, ids in cells_of(cw)]


# ---- merge_triangles -----------------------------------------------------------

@pytest.mark.parametrize("tris_at,left", [
    ({(1, 1)}, 0),                # one split cell: the pair merges back directly
    ({(0, 0), (3, 2)}, 0),        # two pairs
    ({(0, 0)}, 0),
])
def test_merge_triangles_pairs_adjacent_triangles(tris_at, left):
    c, m = grid_mesh(4, 3, tris_at=tris_at)
    before = summary(m)
    n = c.capacity()
    out = merge_triangles(m)
    check_kept(before, out, c)
    assert c.capacity() == n
    assert sum(1 for t, _ in cells_of(out) if t == "TRI3") == left
    assert out.element_types() == ["QUA4"]


def test_merge_triangles_walks_apart_triangles_together():
    # A strip of two quads with a flat triangle at each end: the walk's
    # quads are better than those triangles, so the worst cell does not
    # get worse (with taller end triangles the walk is refused for that).
    c = Coords(2)
    for p in [(0, 0), (1, 0), (2, 0), (2, 1), (1, 1), (0, 1), (-0.3, 0.5), (2.3, 0.5)]:
        c.add_node(list(p))
    m = mesh_of(c, quads=[(0, 1, 4, 5), (1, 2, 3, 4)], tris=[(6, 0, 5), (2, 7, 3)])
    before = summary(m)
    out = merge_triangles(m)
    check_kept(before, out, c)
    assert out.element_types() == ["QUA4"] and out.cell_count() == 3


def test_odd_triangle_count_keeps_one_triangle_after_the_quads():
    c = Coords(2)
    for p in [(0, 0), (1, 0), (2, 0), (2, 1), (1, 1), (0, 1), (2.7, 0.5)]:
        c.add_node(list(p))
    m = mesh_of(c, quads=[(0, 1, 4, 5)], tris=[(1, 2, 3), (1, 3, 4), (2, 6, 3)])
    out = merge_triangles(m)
    assert out.element_types() == ["QUA4", "TRI3"]
    assert sum(1 for t, _ in cells_of(out) if t == "TRI3") == 1


# ---- worst cell and Ctrl-C --------------------------------------------------

def cell_quality(t, p):
    """The shape measure the improvers keep from getting worse: for a
    quadrangle the smallest corner value 2 (u x v) / (|u|^2 + |v|^2), for a
    triangle its doubled area times 2/sqrt(3) over its longest squared side
    (1 for a square and an equilateral triangle, <= 0 when folded)."""
    if t == "QUA4":
        q = math.inf
        for k in range(4):
            a, b, d = p[k - 1], p[k], p[(k + 1) % 4]
            u, v = d - b, a - b
            q = min(q, 2 * (u[0] * v[1] - u[1] * v[0]) / (u @ u + v @ v))
        return q
    a, b, d = p
    cross = (b[0] - a[0]) * (d[1] - a[1]) - (b[1] - a[1]) * (d[0] - a[0])
    return cross * 0.5 * (4 / math.sqrt(3)) / max((b - a) @ (b - a), (d - b) @ (d - b), (a - d) @ (a - d))


def worst_cell(mesh, c):
    return min(cell_quality(t, [xy(c, i) for i in corners(t, ids)]) for t, ids in cells_of(mesh))


@pytest.mark.parametrize("seed", range(6))
@pytest.mark.parametrize("improve", ["cleanup", "merge_triangles", "regularize"])
def test_the_worst_cell_never_gets_worse(improve, seed):
    """Jittered grids with a few split cells: whatever the improver
    changes, its worst cell is at least the input's worst and no cell is
    folded."""
    import _rororide
    rnd = random.Random(seed)
    tris_at = {(rnd.randrange(8), rnd.randrange(6)) for _ in range(6)}
    c, m = grid_mesh(8, 6, jitter=0.35, seed=seed, tris_at=tris_at)
    before = worst_cell(m, c)
    out = getattr(_rororide, improve)(m)
    after = worst_cell(out, c)
    assert after >= before - 1e-12
    assert after > 0


@pytest.fixture(scope="module")
def big_surfaces():
    """A disc of about 250,000 triangles and its quad-dominant merge: inputs
    on which every improver works for a second or more."""
    from test_pave_surface import circle, contour_of
    from _rororide import triangulate_surface
    c, contour = contour_of(circle(0, 0, 1, 800))
    tri = triangulate_surface(contour, "TRI3", size=2 * math.pi / 800)
    return c, tri, merge_triangles(tri)


@pytest.mark.parametrize("improve", ["cleanup", "merge_triangles", "regularize"])
@pytest.mark.parametrize("after", [0.01, 0.1, 0.4])
def test_ctrl_c_stops_an_improver_and_leaves_the_coords(big_surfaces, improve, after):
    import _rororide
    from interrupts import interrupted_after
    c, tri, quads = big_surfaces
    n = c.capacity()
    f = getattr(_rororide, improve)
    call = {"cleanup": lambda: f(quads), "merge_triangles": lambda: f(tri),
            "regularize": lambda: f(quads, sweeps=100000, in_place=True)}[improve]
    positions = [c.acquire(i).position() for i in range(0, n, 997)]
    if improve == "merge_triangles":
        # It merges these in a few tenths of a second: the latest moment is
        # taken within the time of one whole call.
        start = time.perf_counter()
        call()
        after = min(after, 0.6 * (time.perf_counter() - start))
    with interrupted_after(after) as e:
        call()
    assert str(e.value) == "computation interrupted"
    assert c.capacity() == n
    assert [c.acquire(i).position() for i in range(0, n, 997)] == positions
