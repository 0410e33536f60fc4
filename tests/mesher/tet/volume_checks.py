"""Envelopes to fill and an independent check of a tetrahedral mesh against
the envelope it fills: every tetrahedron of positive volume, every interior
face shared by exactly two cells walking it in opposite directions, the
faces used once exactly the envelope's facets (oriented out of the cells),
the volume equal to the envelope's, envelope nodes kept and new nodes
numbered in order of first use."""
import itertools
import math

import numpy as np

from _rororide import Coords, Mesh, to_arrays


# ---- envelopes --------------------------------------------------------------

def surface(c, points, facets):
    """A TRI3 mesh on new nodes at `points`; facets in local numbers."""
    ids = [c.add_node(list(map(float, p))) for p in points]
    m = Mesh(c, "TRI3")
    for f in facets:
        m[0].add_cell([ids[i] for i in f])
    return m


def voxel_surface(inside, n, h=1.0, origin=(0.0, 0.0, 0.0)):
    """The boundary of a union of unit voxels (i, j, k) in [0, n)^3 for
    which inside(i, j, k) holds, each boundary square cut into two
    triangles, oriented out of the voxels: (points, facets)."""
    index = {}
    points, facets = [], []

    def node(p):
        if p not in index:
            index[p] = len(points)
            points.append(tuple(origin[a] + h * p[a] for a in range(3)))
        return index[p]

    def filled(i, j, k):
        return 0 <= i < n and 0 <= j < n and 0 <= k < n and inside(i, j, k)

    for i, j, k in itertools.product(range(n), repeat=3):
        if not filled(i, j, k):
            continue
        for axis in range(3):
            for side in (0, 1):
                step = [0, 0, 0]
                step[axis] = 1 if side else -1
                if filled(i + step[0], j + step[1], k + step[2]):
                    continue
                u, v = (axis + 1) % 3, (axis + 2) % 3
                base = [i, j, k]
                base[axis] += side
                corners = []
                for du, dv in ((0, 0), (1, 0), (1, 1), (0, 1)):
                    p = list(base)
                    p[u] += du
                    p[v] += dv
                    corners.append(node(tuple(p)))
                a, b, cc, d = corners
                # (u, v, axis) is right-handed: counter-clockwise in (u, v)
                # faces +axis.
                if side:
                    facets += [(a, b, cc), (a, cc, d)]
                else:
                    facets += [(a, cc, b), (a, d, cc)]
    return points, facets


def icosphere(r=1.0, subdivisions=1, centre=(0.0, 0.0, 0.0)):
    t = (1 + 5 ** 0.5) / 2
    pts = [(-1, t, 0), (1, t, 0), (-1, -t, 0), (1, -t, 0), (0, -1, t), (0, 1, t),
           (0, -1, -t), (0, 1, -t), (t, 0, -1), (t, 0, 1), (-t, 0, -1), (-t, 0, 1)]
    pts = [tuple(x / math.sqrt(sum(y * y for y in p)) for x in p) for p in pts]
    faces = [(0, 11, 5), (0, 5, 1), (0, 1, 7), (0, 7, 10), (0, 10, 11), (1, 5, 9), (5, 11, 4), (11, 10, 2),
             (10, 7, 6), (7, 1, 8), (3, 9, 4), (3, 4, 2), (3, 2, 6), (3, 6, 8), (3, 8, 9), (4, 9, 5),
             (2, 4, 11), (6, 2, 10), (8, 6, 7), (9, 8, 1)]
    for _ in range(subdivisions):
        mid = {}

        def m(a, b):
            key = (min(a, b), max(a, b))
            if key not in mid:
                p = [(x + y) / 2 for x, y in zip(pts[a], pts[b])]
                s = math.sqrt(sum(x * x for x in p))
                pts.append(tuple(x / s for x in p))
                mid[key] = len(pts) - 1
            return mid[key]

        faces = [f for a, b, c in faces
                 for f in ((a, m(a, b), m(c, a)), (b, m(b, c), m(a, b)), (c, m(c, a), m(b, c)),
                           (m(a, b), m(b, c), m(c, a)))]
    return [tuple(centre[k] + r * p[k] for k in range(3)) for p in pts], faces


def schoenhardt(twist=0.5):
    """A twisted triangular prism whose side quadrangles are cut along
    their reflex diagonals: no tetrahedralisation of its six corners fits
    it, so it cannot be filled without a node on the surface."""
    b = [(math.cos(2 * math.pi * i / 3), math.sin(2 * math.pi * i / 3), 0.0) for i in range(3)]
    t = [(math.cos(2 * math.pi * i / 3 + twist), math.sin(2 * math.pi * i / 3 + twist), 1.0) for i in range(3)]
    facets = [(0, 2, 1), (3, 4, 5)]
    for i in range(3):
        j = (i + 1) % 3
        facets += [(i, j, 3 + j), (i, 3 + j, 3 + i)]
    return b + t, facets


def inverted(facets):
    return [(a, c, b) for a, b, c in facets]


# ---- checks -----------------------------------------------------------------

def on_triangle(x, a, b, c, tol=1e-12):
    """x lies in triangle abc (closed), up to rounding."""
    n = np.cross(b - a, c - a)
    scale = np.linalg.norm(n)
    if abs(np.dot(x - a, n)) > tol * scale * (1 + np.linalg.norm(x)):
        return False
    return all(np.dot(np.cross(q - pp, x - pp), n) >= -tol * scale * scale for pp, q in ((a, b), (b, c), (c, a)))


def cells_of(sub):
    return [[n.id for n in cell] for cell in sub]


def enclosed_volume(p, facets):
    return sum(float(np.dot(p[a], np.cross(p[b], p[c]))) / 6.0 for a, b, c in facets)


def area_vector(p, f):
    a, b, c = (p[i] for i in f)
    return np.cross(b - a, c - a) / 2


def check_volume_mesh(result, envelope, coords, before):
    """Asserts the properties of a triangulate_volume result; `before` is
    the Coords' node count before the call. Returns the tetrahedra.

    When the result carries POI1 markers (nodes added on the envelope), its
    skin is the envelope with some facets cut finer: the boundary faces
    must then cover the envelope's area (and every marker lie on the
    envelope) instead of being its facets."""
    assert result.element_types() in (["TET4"], ["TET4", "POI1"])
    subdivided = len(result.element_types()) == 2
    tets = cells_of(result[0])
    env = [f for sub in envelope for f in cells_of(sub)]
    cells = np.array(tets, dtype=np.int64).reshape(-1, 4)
    facets = np.array(env, dtype=np.int64).reshape(-1, 3)
    # Each node's position read once.
    ids = np.unique(np.concatenate([cells.ravel(), facets.ravel()]))
    xyz = np.array([coords.acquire(int(i)).position() for i in ids], dtype=float).reshape(-1, 3)
    p = dict(zip(ids.tolist(), xyz))

    def pos(i):
        if i not in p:
            p[i] = np.array(coords.acquire(i).position(), dtype=float)
        return p[i]

    x = xyz[np.searchsorted(ids, cells)]
    a, b, c, d = (x[:, k] for k in range(4))
    volumes = np.einsum("ij,ij->i", b - a, np.cross(c - a, d - a)) / 6.0
    flat = np.nonzero(~(volumes > 0))[0]
    assert len(flat) == 0, f"tetrahedron {tets[flat[0]]} is not positively oriented"

    # Faces walked by the cells, each oriented out of its cell: (b, c, d),
    # (a, d, c), (a, b, d), (a, c, b), cell after cell.
    walked = cells[:, [[1, 2, 3], [0, 3, 2], [0, 1, 3], [0, 2, 1]]].reshape(-1, 3)
    keys = np.sort(walked, axis=1)
    _, first, inverse, counts = np.unique(keys, axis=0, return_index=True, return_inverse=True,
                                          return_counts=True)
    inverse = inverse.reshape(-1)
    crowded = np.nonzero(counts > 2)[0]
    if len(crowded):
        k = crowded[np.argmin(first[crowded])]
        assert False, f"face {tuple(keys[first[k]].tolist())} shared by {counts[k]} cells"
    # A face of three distinct nodes is walked one way or the other: the
    # parity of the permutation that sorts it. Two cells sharing a face
    # walk it in opposite directions.
    parity = ((walked[:, 0] > walked[:, 1]).astype(np.int64) + (walked[:, 0] > walked[:, 2])
              + (walked[:, 1] > walked[:, 2])) % 2
    odd = np.bincount(inverse, weights=parity, minlength=len(counts))
    same = np.nonzero((counts == 2) & (odd != 1))[0]
    if len(same):
        k = same[np.argmin(first[same])]
        assert False, f"face {tuple(keys[first[k]].tolist())} walked the same way by both cells"
    once = first[counts == 1]
    boundary = {tuple(keys[i].tolist()): tuple(walked[i].tolist()) for i in once}
    env_keys = {tuple(sorted(f)): tuple(f) for f in env}
    if subdivided:
        marks = [cell[0] for cell in cells_of(result[1])]
        assert marks and len(set(marks)) == len(marks)
        for m in marks:
            x = pos(m)
            assert any(on_triangle(x, p[a], p[b], p[c]) for a, b, c in env), f"marker {m} is not on the envelope"
        env_area = sum(np.linalg.norm(area_vector(p, f)) for f in env)
        skin_area = sum(np.linalg.norm(area_vector(p, f)) for f in boundary.values())
        assert abs(skin_area - env_area) <= 1e-9 * env_area
    else:
        assert set(boundary) == set(env_keys)
        for key, f in boundary.items():
            g = env_keys[key]
            assert g in [f, (f[1], f[2], f[0]), (f[2], f[0], f[1])], f"facet {g} not oriented out of its cell"

    vol = float(volumes.sum())
    env_vol = enclosed_volume(p, env)
    assert abs(vol - env_vol) <= 1e-9 * env_vol

    # Envelope nodes kept; new nodes (markers included) appended in order
    # of first use.
    used = cells.ravel()
    used = used[~np.isin(used, facets.ravel())]
    unique, where = np.unique(used, return_index=True)
    new = unique[np.argsort(where)].tolist()
    assert all(i >= before for i in new)
    assert new == list(range(before, before + len(new)))
    return tets


# ---- quality ------------------------------------------------------------------

def cells_and_positions(result):
    """The TET4 cells of `result` as rows of node numbers, and the positions
    of those nodes indexed by node number (the numbers of one flat export
    of `result`: the nodes its cells use, in order of first use)."""
    d = to_arrays({"result": result}, first_tag=0)
    x = np.asarray(d["node_coords"], dtype=float).reshape(-1, 3)
    tets = [np.asarray(conn, dtype=np.int64).reshape(-1, 4) for t, conn, _, _ in d["blocks"] if t == "TET4"]
    return np.concatenate(tets + [np.zeros((0, 4), dtype=np.int64)]), x


def min_dihedral_degrees(x, tets):
    """Smallest dihedral angle of each cell, from its outward face normals."""
    p = x[tets]
    normals = []
    for i, (a, b, d) in enumerate([(1, 2, 3), (0, 2, 3), (0, 1, 3), (0, 1, 2)]):
        n = np.cross(p[:, b] - p[:, a], p[:, d] - p[:, a])
        away = np.einsum("ij,ij->i", n, p[:, i] - p[:, a]) > 0
        n[away] *= -1
        normals.append(n / np.linalg.norm(n, axis=1)[:, None])
    out = np.full(len(tets), 180.0)
    for i in range(4):
        for j in range(i + 1, 4):
            cos = -np.einsum("ij,ij->i", normals[i], normals[j])
            out = np.minimum(out, np.degrees(np.arccos(np.clip(cos, -1.0, 1.0))))
    return out
