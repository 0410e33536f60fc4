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


# Per corner: the corner and its three edge neighbours, right-handed for a
# valid cell. A pyramid's apex has four neighbours; its base rows hold it.
CORNERS = {
    "TET4": [(0, 1, 2, 3)],
    "PYRA5": [(0, 1, 3, 4), (1, 2, 0, 4), (2, 3, 1, 4), (3, 0, 2, 4)],
    "PENTA6": [(0, 1, 2, 3), (1, 2, 0, 4), (2, 0, 1, 5), (3, 5, 4, 0), (4, 3, 5, 1), (5, 4, 3, 2)],
    "HEX8": [(0, 1, 3, 4), (1, 2, 0, 5), (2, 3, 1, 6), (3, 0, 2, 7), (4, 7, 5, 0), (5, 4, 6, 1), (6, 5, 7, 2),
             (7, 6, 4, 3)],
}


def corner_jacobians(x, etype):
    """The triple products (e1 × e2) · e3 at the cell's corners, scaled by
    the product of the edge lengths (1 at a right-angled corner)."""
    out = []
    for c, i, j, k in CORNERS[etype]:
        e1, e2, e3 = x[i] - x[c], x[j] - x[c], x[k] - x[c]
        out.append(float(np.dot(np.cross(e1, e2), e3)) /
                   (np.linalg.norm(e1) * np.linalg.norm(e2) * np.linalg.norm(e3)))
    return out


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


def check_volume_mesh(mesh, envelope, coords):
    """Asserts the properties; returns (volume, {type: count})."""
    cache = {}

    def p(i):
        if i not in cache:
            cache[i] = np.array(coords.acquire(i).position(), dtype=float)
        return cache[i]

    # Centre the determinants near the mesh so that round-off stays small.
    facets = envelope_facets(envelope)
    centre = np.mean([p(i) for f in facets for i in f], axis=0)
    q = lambda i: p(i) - centre
    used = {}
    total = 0.0
    counts = {}
    for t, ids in cells_of(mesh):
        assert t in FACES, f"unexpected cell type {t}"
        counts[t] = counts.get(t, 0) + 1
        assert len(set(ids)) == len(ids), f"{t} cell {ids} uses a node twice"
        v = 0.0
        for f in FACES[t]:
            face = [ids[k] for k in f]
            v += face_volume(q, face)
            key = canonical(face)
            used[key] = used.get(key, 0) + 1
        scale = max(np.linalg.norm(q(i) - q(ids[0])) for i in ids) ** 3
        assert v > 1e-12 * scale, f"{t} cell {ids} has volume {v}"
        worst = min(corner_jacobians([q(i) for i in ids], t))
        assert worst > 0, f"{t} cell {ids} has a corner Jacobian of {worst}"
        total += v
    boundary = set()
    for key, n in used.items():
        assert n == 1, f"face {key} walked {n} times the same way"
        back = canonical(list(reversed(key)))
        if back not in used:
            boundary.add(key)
    assert boundary == {canonical(list(f)) for f in facets}
    env_volume = sum(face_volume(q, list(f)) for f in facets)
    assert abs(total - env_volume) <= 1e-9 * abs(env_volume), (total, env_volume)
    return total, counts
