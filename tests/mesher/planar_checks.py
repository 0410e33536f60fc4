"""An independent check of a planar mesh against the contour it fills:
every cell strictly convex and counter-clockwise, every interior edge used
twice (once each way), the boundary exactly the contour's segments in their
direction, the area equal to the contour's, and the contour nodes where
they were."""
from fractions import Fraction

import numpy as np
import pytest


def cells_of(mesh):
    """(type, [node ids]) for every cell of every sub-mesh."""
    out = []
    for s, t in enumerate(mesh.element_types()):
        for cell in mesh[s]:
            out.append((t, [n.id for n in cell]))
    return out


def corners(t, ids):
    return ids[:4] if t.startswith("QUA") else ids[:3]


def loop_segments(contour):
    """The contour's directed segments (a, b) over all its SEG2 cells."""
    segs = []
    for s in range(len(contour)):
        for cell in contour[s]:
            a, b = [n.id for n in cell]
            segs.append((a, b))
    return segs


def corner_arrays(mesh):
    """(type, (m, k) array of the corner node ids of its m cells) for every
    sub-mesh."""
    out = []
    for s, t in enumerate(mesh.element_types()):
        k = 4 if t.startswith("QUA") else 3
        ids = [[n.id for n in cell][:k] for cell in mesh[s]]
        out.append((t, np.array(ids, dtype=np.int64).reshape(-1, k)))
    return out


def corner_positions(coords, blocks):
    """For each block of corner ids, the (m, k, 2) array of the corners'
    positions (each node read once)."""
    ids = np.unique(np.concatenate([c.ravel() for _, c in blocks] + [np.zeros(0, dtype=np.int64)]))
    xy = np.array([coords.acquire(int(i)).position()[:2] for i in ids], dtype=float).reshape(-1, 2)
    return [xy[np.searchsorted(ids, c)] for _, c in blocks]


def check_planar(mesh, contour, coords, before=None):
    """Asserts the properties; `before` maps contour node ids to their
    positions before the call."""
    blocks = corner_arrays(mesh)
    edges = []
    area = 0.0
    for (t, c), x in zip(blocks, corner_positions(coords, blocks)):
        a, b, d = np.roll(x, 1, axis=1), x, np.roll(x, -1, axis=1)
        cross = (b[..., 0] - a[..., 0]) * (d[..., 1] - b[..., 1]) - (b[..., 1] - a[..., 1]) * (d[..., 0] - b[..., 0])
        reach = np.maximum(np.maximum(np.abs(a).max(axis=2), np.abs(b).max(axis=2)), np.abs(d).max(axis=2))
        sign = np.sign(cross)
        # A corner of nearly collinear nodes turns by less than rounding:
        # its sign in exact arithmetic is what counts.
        for i, k in zip(*np.nonzero(np.abs(cross) <= 1e-9 * reach ** 2)):
            p, q, r = ([Fraction(float(v)) for v in w[i, k]] for w in (a, b, d))
            exact = (q[0] - p[0]) * (r[1] - q[1]) - (q[1] - p[1]) * (r[0] - q[0])
            sign[i, k] = (exact > 0) - (exact < 0)
        bad = np.nonzero((sign <= 0).any(axis=1))[0]
        assert len(bad) == 0, f"{t} cell {c[bad[0]].tolist()} not strictly convex counter-clockwise"
        edges.append(np.stack([c, np.roll(c, -1, axis=1)], axis=2).reshape(-1, 2))
        area += 0.5 * float((b[..., 0] * d[..., 1] - d[..., 0] * b[..., 1]).sum())
    edges = np.concatenate(edges + [np.zeros((0, 2), dtype=np.int64)])
    n = int(edges.max()) + 1 if len(edges) else 1
    keys = edges[:, 0] * n + edges[:, 1]
    unique, counts = np.unique(keys, return_counts=True)
    twice = unique[counts > 1]
    assert len(twice) == 0, f"edge {(int(twice[0] // n), int(twice[0] % n))} used twice the same way"
    boundary = edges[~np.isin(edges[:, 1] * n + edges[:, 0], unique)]
    segs = loop_segments(contour)
    assert set(map(tuple, boundary.tolist())) == set(segs)
    xy = {i: coords.acquire(i).position()[:2] for s in segs for i in s}
    contour_area = sum(0.5 * (xy[a][0] * xy[b][1] - xy[b][0] * xy[a][1]) for a, b in segs)
    assert abs(area - contour_area) <= 1e-9 * abs(contour_area)
    if before is not None:
        for i, q in before.items():
            assert coords.acquire(i).position() == q


def scaled_jacobians(mesh, coords):
    """Minimum scaled Jacobian of each quadrangle (corner cross product over
    the product of the two edge lengths)."""
    blocks = [(t, c) for t, c in corner_arrays(mesh) if t.startswith("QUA")]
    out = []
    for x in corner_positions(coords, blocks):
        u = np.roll(x, -1, axis=1) - x
        v = np.roll(x, 1, axis=1) - x
        q = (u[..., 0] * v[..., 1] - u[..., 1] * v[..., 0]) / (
            np.sqrt(u[..., 0] * u[..., 0] + u[..., 1] * u[..., 1]) * np.sqrt(v[..., 0] * v[..., 0] + v[..., 1] * v[..., 1]))
        out.extend(np.minimum(q.min(axis=1), 1.0).tolist())
    return out


# The tests that compare such children (one thread against all, or two
# interpreters) run once, in the plain run: the meshers they start run in
# the spilling run's own process in the other tests, on meshes large
# enough for the parallel steps, and a child repeats that path on another
# pool of threads.
THREADS_IN_CHILDREN = pytest.mark.plain_only


def outputs_with_one_and_all_threads(script):
    """The standard output of a Python script run pinned to one core (the
    pool then has one thread) and run on every core."""
    import subprocess
    import sys
    one = subprocess.run(["taskset", "-c", "0", sys.executable, "-c", script], capture_output=True, text=True,
                         check=True).stdout
    many = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True).stdout
    return one, many


def digest(mesh):
    """The cell count and a hash of every cell's node ids and positions,
    as one line: equal lines mean identical meshes."""
    import hashlib
    h = hashlib.sha256()
    for s in range(len(mesh)):
        for cell in mesh[s]:
            for n in cell:
                h.update(repr((n.id, n.position())).encode())
    return f"{mesh.cell_count()} {h.hexdigest()}"


def widest_quad_corner(mesh, c):
    """The widest corner, in degrees, of the quadrangles of a planar mesh
    (the first four nodes of each QUA cell; each node's position read
    once)."""
    widest = 0.0
    blocks = [(t, ids) for t, ids in corner_arrays(mesh) if t.startswith("QUA")]
    for x in corner_positions(c, blocks):
        if len(x) == 0:
            continue
        u = np.roll(x, 1, axis=1) - x
        v = np.roll(x, -1, axis=1) - x
        cos = (u * v).sum(2) / (np.linalg.norm(u, axis=2) * np.linalg.norm(v, axis=2))
        widest = max(widest, float(np.degrees(np.arccos(np.clip(cos, -1, 1))).max()))
    return widest
