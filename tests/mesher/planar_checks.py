"""An independent check of a planar mesh against the contour it fills:
every cell strictly convex and counter-clockwise, every interior edge used
twice (once each way), the boundary exactly the contour's segments in their
direction, the area equal to the contour's, and the contour nodes where
they were."""
from fractions import Fraction

import _rororide as r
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


def exported(mesh, contour=None):
    """The mesh (and its contour, numbered alike) as flat arrays, in one
    export: the (n, 2) planar positions by export index, the mesh's blocks
    as (type, (m, nodes per cell) export indices), and the contour's
    directed segments as an (s, 2) array of export indices, in cell order.
    Each type is held by one group (the cells are planar, the contour's are
    SEG2), so a cell the mesh holds twice is exported twice."""
    groups = {"mesh": mesh} if contour is None else {"mesh": mesh, "contour": contour}
    d = r.to_arrays(groups, first_tag=0)
    dim = max(d["dim"], 2)
    xy = np.asarray(d["node_coords"], dtype=float).reshape(-1, dim)[:, :2]
    blocks, segs = [], []
    for t, conn, tags, names in d["blocks"]:
        conn = np.asarray(conn, dtype=np.int64)
        conn = conn.reshape(len(tags), len(conn) // max(len(tags), 1))
        assert len(names) == 1, f"{t} cells held by the mesh and by its contour"
        (blocks if names == ["mesh"] else segs).append((t, conn))
    segs = np.concatenate([c for _, c in segs] + [np.zeros((0, 2), dtype=np.int64)])
    return xy, blocks, segs


def corner_points(mesh):
    """(type, (m, k, 2) array of the corners' planar positions) for every
    block of cells of one type: the first 4 nodes of a QUA cell, the first
    3 of any other."""
    xy, blocks, _ = exported(mesh)
    return [(t, xy[c[:, :4 if t.startswith("QUA") else 3]]) for t, c in blocks]


def cell_ids(mesh, t, j):
    """The node ids of the j-th cell of type t, counted over the mesh's
    sub-meshes of that type in order (the order of an export's block)."""
    for s, (ts, n) in enumerate(zip(mesh.element_types(), mesh.cell_counts())):
        if ts == t:
            if j < n:
                return [node.id for node in mesh.cell(s, j)]
            j -= n
    raise IndexError(j)


def check_planar(mesh, contour, coords, before=None):
    """Asserts the properties; `before` maps contour node ids to their
    positions before the call."""
    pos, blocks, segs = exported(mesh, contour)
    edges = []
    area = 0.0
    for t, conn in blocks:
        c = conn[:, :4 if t.startswith("QUA") else 3]
        x = pos[c]
        a, b, d = np.roll(x, 1, axis=1), x, np.roll(x, -1, axis=1)
        cross = (b[..., 0] - a[..., 0]) * (d[..., 1] - b[..., 1]) - (b[..., 1] - a[..., 1]) * (d[..., 0] - b[..., 0])
        reach = np.maximum(np.maximum(np.abs(a).max(axis=2), np.abs(b).max(axis=2)), np.abs(d).max(axis=2))
        sign = np.sign(cross)
        # A corner of nearly collinear nodes turns by less than rounding:
        # its sign in exact arithmetic is what counts.
        for i, k in zip(*np.nonzero(np.abs(cross) <= 1e-9 * reach ** 2)):
            p, q, r_ = ([Fraction(float(v)) for v in w[i, k]] for w in (a, b, d))
            exact = (q[0] - p[0]) * (r_[1] - q[1]) - (q[1] - p[1]) * (r_[0] - q[0])
            sign[i, k] = (exact > 0) - (exact < 0)
        bad = np.nonzero((sign <= 0).any(axis=1))[0]
        assert len(bad) == 0, f"{t} cell {cell_ids(mesh, t, int(bad[0]))} not strictly convex counter-clockwise"
        edges.append(np.stack([c, np.roll(c, -1, axis=1)], axis=2).reshape(-1, 2))
        area += 0.5 * float((b[..., 0] * d[..., 1] - d[..., 0] * b[..., 1]).sum())
    edges = np.concatenate(edges + [np.zeros((0, 2), dtype=np.int64)])
    n = len(pos)
    keys = np.sort(edges[:, 0] * n + edges[:, 1])
    twice = keys[1:][keys[1:] == keys[:-1]]
    assert len(twice) == 0, f"edge {pos[twice[0] // n].tolist()} -> {pos[twice[0] % n].tolist()} used twice the same way"
    back = edges[:, 1] * n + edges[:, 0]
    found = np.searchsorted(keys, back)
    boundary = edges[(found == len(keys)) | (keys[np.minimum(found, len(keys) - 1)] != back)]
    assert set(map(tuple, boundary.tolist())) == set(map(tuple, segs.tolist()))
    a, b = pos[segs[:, 0]], pos[segs[:, 1]]
    contour_area = 0.5 * float((a[:, 0] * b[:, 1] - b[:, 0] * a[:, 1]).sum())
    assert abs(area - contour_area) <= 1e-9 * abs(contour_area)
    if before is not None:
        for i, q in before.items():
            assert coords.acquire(i).position() == q


def scaled_jacobians(mesh):
    """Minimum scaled Jacobian of each quadrangle (corner cross product over
    the product of the two edge lengths)."""
    out = []
    for _, x in (b for b in corner_points(mesh) if b[0].startswith("QUA")):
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


def widest_quad_corner(mesh):
    """The widest corner, in degrees, of the quadrangles of a planar mesh
    (the first four nodes of each QUA cell; each node's position read
    once)."""
    widest = 0.0
    for _, x in (b for b in corner_points(mesh) if b[0].startswith("QUA")):
        if len(x) == 0:
            continue
        u = np.roll(x, 1, axis=1) - x
        v = np.roll(x, -1, axis=1) - x
        cos = (u * v).sum(2) / (np.linalg.norm(u, axis=2) * np.linalg.norm(v, axis=2))
        widest = max(widest, float(np.degrees(np.arccos(np.clip(cos, -1, 1))).max()))
    return widest
