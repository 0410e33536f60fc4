"""An independent check of a planar mesh against the contour it fills:
every cell strictly convex and counter-clockwise, every interior edge used
twice (once each way), the boundary exactly the contour's segments in their
direction, the area equal to the contour's, and the contour nodes where
they were."""
from fractions import Fraction

import numpy as np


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


def check_planar(mesh, contour, coords, before=None):
    """Asserts the properties; `before` maps contour node ids to their
    positions before the call."""
    xy = {}

    def p(i):
        if i not in xy:
            xy[i] = np.array(coords.acquire(i).position()[:2], dtype=float)
        return xy[i]

    directed = set()
    area = 0.0
    for t, ids in cells_of(mesh):
        c = corners(t, ids)
        m = len(c)
        for k in range(m):
            a, b, d = p(c[k - 1]), p(c[k]), p(c[(k + 1) % m])
            cross = (b[0] - a[0]) * (d[1] - b[1]) - (b[1] - a[1]) * (d[0] - b[0])
            if abs(cross) <= 1e-9 * float(np.abs(np.concatenate([a, b, d])).max()) ** 2:
                # A corner of nearly collinear nodes turns by less than
                # rounding: its sign in exact arithmetic is what counts.
                a, b, d = ([Fraction(float(x)) for x in q] for q in (a, b, d))
                cross = (b[0] - a[0]) * (d[1] - b[1]) - (b[1] - a[1]) * (d[0] - b[0])
            assert cross > 0, f"{t} cell {ids} not strictly convex counter-clockwise"
        for k in range(m):
            e = (c[k], c[(k + 1) % m])
            assert e not in directed, f"edge {e} used twice the same way"
            directed.add(e)
        area += 0.5 * sum(p(c[k])[0] * p(c[(k + 1) % m])[1] - p(c[(k + 1) % m])[0] * p(c[k])[1] for k in range(m))
    boundary = {e for e in directed if (e[1], e[0]) not in directed}
    segs = loop_segments(contour)
    assert boundary == set(segs)
    contour_area = sum(0.5 * (p(a)[0] * p(b)[1] - p(b)[0] * p(a)[1]) for a, b in segs)
    assert abs(area - contour_area) <= 1e-9 * abs(contour_area)
    if before is not None:
        for i, q in before.items():
            assert coords.acquire(i).position() == q


def scaled_jacobians(mesh, coords):
    """Minimum scaled Jacobian of each quadrangle (corner cross product over
    the product of the two edge lengths)."""
    out = []
    for t, ids in cells_of(mesh):
        if not t.startswith("QUA"):
            continue
        c = [np.array(coords.acquire(i).position()[:2]) for i in ids[:4]]
        q = 1.0
        for k in range(4):
            a, b, d = c[k - 1], c[k], c[(k + 1) % 4]
            u, v = d - b, a - b
            q = min(q, (u[0] * v[1] - u[1] * v[0]) / (np.linalg.norm(u) * np.linalg.norm(v)))
        out.append(q)
    return out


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
