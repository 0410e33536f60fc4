"""An independent check of a volume mesh against the closed envelope it
fills: every cell of positive volume and positive at every corner (the
corner and its three edge neighbours make a right-handed tetrahedron), every interior face shared by exactly
two cells walking it in opposite directions, the faces used once exactly
the envelope's facets (same nodes, same direction), and the total volume
equal to the envelope's.

Volumes come from the divergence theorem over each cell's outward faces; a
quadrangle counts as the mean of its two splits into triangles, which does
not depend on where the face starts or which way it is walked, so the two
sides of a shared face cancel exactly."""
import numpy as np

from planar_checks import cells_of

# Outward faces of each cell type, in the library's (VTK's) node order.
FACES = {
    "TET4": [(0, 2, 1), (0, 1, 3), (1, 2, 3), (0, 3, 2)],
    "PYRA5": [(0, 3, 2, 1), (0, 1, 4), (1, 2, 4), (2, 3, 4), (3, 0, 4)],
    "PENTA6": [(0, 2, 1), (3, 4, 5), (0, 1, 4, 3), (1, 2, 5, 4), (2, 0, 3, 5)],
    "HEX8": [(0, 3, 2, 1), (4, 5, 6, 7), (0, 1, 5, 4), (1, 2, 6, 5), (2, 3, 7, 6), (3, 0, 4, 7)],
}


NODES = {"TET4": 4, "PYRA5": 5, "PENTA6": 6, "HEX8": 8}

# Per corner: the corner and its three edge neighbours, right-handed for a
# valid cell. A pyramid's apex has four neighbours; its base rows hold it.
CORNERS = {
    "TET4": [(0, 1, 2, 3)],
    "PYRA5": [(0, 1, 3, 4), (1, 2, 0, 4), (2, 3, 1, 4), (3, 0, 2, 4)],
    "PENTA6": [(0, 1, 2, 3), (1, 2, 0, 4), (2, 0, 1, 5), (3, 5, 4, 0), (4, 3, 5, 1), (5, 4, 3, 2)],
    "HEX8": [(0, 1, 3, 4), (1, 2, 0, 5), (2, 3, 1, 6), (3, 0, 2, 7), (4, 7, 5, 0), (5, 4, 6, 1), (6, 5, 7, 2),
             (7, 6, 4, 3)],
}


def canonical(face):
    """The face as a tuple starting at its smallest node, direction kept."""
    k = face.index(min(face))
    return tuple(face[k:] + face[:k])


def face_volume(p, face):
    """(1/6)·Σ det over the face's triangles (quadrangles: mean of both
    splits), the face's share of the enclosed volume."""
    x = [p(i) for i in face]
    if len(x) == 3:
        return np.linalg.det(np.array(x)) / 6
    a, b, c, d = x
    s1 = np.linalg.det(np.array([a, b, c])) + np.linalg.det(np.array([a, c, d]))
    s2 = np.linalg.det(np.array([b, c, d])) + np.linalg.det(np.array([b, d, a]))
    return 0.5 * (s1 + s2) / 6


def envelope_facets(envelope):
    return [tuple(ids) for _, ids in cells_of(envelope)]


def face_volumes(x):
    """face_volume for a stack of faces: x is (m, 3 or 4, 3)."""
    if x.shape[1] == 3:
        return np.linalg.det(x) / 6
    a, b, c, d = (x[:, k] for k in range(4))
    s1 = np.linalg.det(np.stack([a, b, c], axis=1)) + np.linalg.det(np.stack([a, c, d], axis=1))
    s2 = np.linalg.det(np.stack([b, c, d], axis=1)) + np.linalg.det(np.stack([b, d, a], axis=1))
    return 0.5 * (s1 + s2) / 6


def canonical_rows(faces):
    """canonical() of every row of an (m, k) array of node ids."""
    k = faces.shape[1]
    start = np.argmin(faces, axis=1)
    return faces[np.arange(len(faces))[:, None], (start[:, None] + np.arange(k)) % k]


def check_volume_mesh(mesh, envelope, coords):
    """Asserts the properties; returns (volume, {type: count})."""
    blocks = []
    for s, t in enumerate(mesh.element_types()):
        assert t in FACES, f"unexpected cell type {t}"
        ids = [[n.id for n in cell] for cell in mesh[s]]
        blocks.append((t, np.array(ids, dtype=np.int64).reshape(-1, NODES[t])))
    facets = envelope_facets(envelope)
    nodes = np.unique(np.concatenate([c.ravel() for _, c in blocks] + [np.array(f, dtype=np.int64) for f in facets]))
    xyz = np.array([coords.acquire(int(i)).position() for i in nodes], dtype=float).reshape(-1, 3)
    at = {int(i): k for k, i in enumerate(nodes)}
    # Centre the determinants near the mesh so that round-off stays small.
    centre = np.mean([xyz[at[i]] for f in facets for i in f], axis=0)
    xyz = xyz - centre
    used = {}
    total = 0.0
    counts = {}
    for t, ids in blocks:
        counts[t] = counts.get(t, 0) + len(ids)
        ordered = np.sort(ids, axis=1)
        twice = np.nonzero((ordered[:, 1:] == ordered[:, :-1]).any(axis=1))[0]
        assert len(twice) == 0, f"{t} cell {ids[twice[0]].tolist()} uses a node twice"
        x = xyz[np.searchsorted(nodes, ids)]
        v = np.zeros(len(ids))
        for f in FACES[t]:
            v += face_volumes(x[:, list(f)])
            for key in map(tuple, canonical_rows(ids[:, list(f)]).tolist()):
                used[key] = used.get(key, 0) + 1
        scale = np.sqrt(((x - x[:, :1]) ** 2).sum(axis=2)).max(axis=1) ** 3
        small = np.nonzero(~(v > 1e-12 * scale))[0]
        assert len(small) == 0, f"{t} cell {ids[small[0]].tolist()} has volume {v[small[0]]}"
        worst = np.full(len(ids), np.inf)
        for c, i, j, k in CORNERS[t]:
            e1, e2, e3 = x[:, i] - x[:, c], x[:, j] - x[:, c], x[:, k] - x[:, c]
            jac = np.einsum("ij,ij->i", np.cross(e1, e2), e3) / (
                np.linalg.norm(e1, axis=1) * np.linalg.norm(e2, axis=1) * np.linalg.norm(e3, axis=1))
            worst = np.minimum(worst, jac)
        bad = np.nonzero(~(worst > 0))[0]
        assert len(bad) == 0, f"{t} cell {ids[bad[0]].tolist()} has a corner Jacobian of {worst[bad[0]]}"
        for value in v.tolist():
            total += value
    boundary = set()
    for key, n in used.items():
        assert n == 1, f"face {key} walked {n} times the same way"
        back = canonical(list(reversed(key)))
        if back not in used:
            boundary.add(key)
    assert boundary == {canonical(list(f)) for f in facets}
    q = lambda i: xyz[at[i]]
    env_volume = sum(face_volume(q, list(f)) for f in facets)
    assert abs(total - env_volume) <= 1e-9 * abs(env_volume), (total, env_volume)
    return total, counts
