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
from _rororide import to_arrays

from planar_checks import cells_of  # noqa: F401 (the tests read cells through this module)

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


def _row_numbers(rows):
    """A number for each row of an (m, k) integer array, equal for equal
    rows and dense from 0 (rows sorted by lexsort, which is much faster
    than a unique over whole rows)."""
    if len(rows) == 0:
        return np.zeros(0, dtype=np.int64)
    order = np.lexsort(rows.T[::-1])
    ranked = rows[order]
    starts = np.concatenate([[True], (ranked[1:] != ranked[:-1]).any(axis=1)])
    numbers = np.empty(len(rows), dtype=np.int64)
    numbers[order] = np.cumsum(starts) - 1
    return numbers


def _rows_in(rows, table):
    """For each row of `rows`, whether it is a row of `table` (both (m, k))."""
    numbers = _row_numbers(np.concatenate([table, rows]))
    return np.isin(numbers[len(table):], numbers[:len(table)])


def exported_cells(mesh, envelope):
    """One flat export of the mesh and its envelope (nodes numbered alike,
    in order of first use, the mesh's cells first): the (n, 3) positions,
    the mesh's blocks and the envelope's facets, each as (type, (m, nodes
    per cell) node numbers)."""
    d = to_arrays({"mesh": mesh, "envelope": envelope}, first_tag=0)
    xyz = np.asarray(d["node_coords"], dtype=float).reshape(-1, 3)
    cells, facets = [], []
    for t, conn, tags, names in d["blocks"]:
        assert names in (["mesh"], ["envelope"]), f"{t} cells held by the mesh and by its envelope"
        (facets if names == ["envelope"] else cells).append(
            (t, np.asarray(conn, dtype=np.int64).reshape(len(tags), -1)))
    return xyz, cells, facets


def check_volume_mesh(mesh, envelope, coords=None):
    """Asserts the properties; returns (volume, {type: count}).

    The mesh and the envelope are read in one flat export, so that both
    number their nodes alike (node numbers in the messages are the
    export's, in order of first use, the mesh's cells first)."""
    xyz, blocks, envelope_blocks = exported_cells(mesh, envelope)
    facets = {3: [], 4: []}
    for t, conn in envelope_blocks:
        assert t in ("TRI3", "QUA4"), f"unexpected envelope facet type {t}"
        facets[conn.shape[1]].append(conn)
    for t, _ in blocks:
        assert t in FACES, f"unexpected cell type {t}"
    facets = {k: np.concatenate(f) if f else np.zeros((0, k), dtype=np.int64) for k, f in facets.items()}
    # Centre the determinants near the mesh so that round-off stays small
    # (the mean over the facets' corners, a node counted once a facet).
    centre = np.concatenate([xyz[f].reshape(-1, 3) for f in facets.values()]).mean(axis=0)
    xyz = xyz - centre
    walked = {3: [], 4: []}
    total = 0.0
    counts = {}
    for t, ids in blocks:
        counts[t] = counts.get(t, 0) + len(ids)
        ordered = np.sort(ids, axis=1)
        twice = np.nonzero((ordered[:, 1:] == ordered[:, :-1]).any(axis=1))[0]
        assert len(twice) == 0, f"{t} cell {ids[twice[0]].tolist()} uses a node twice"
        x = xyz[ids]
        v = np.zeros(len(ids))
        for f in FACES[t]:
            v += face_volumes(x[:, list(f)])
            walked[len(f)].append(ids[:, list(f)])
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
        total += float(v.sum())
    for k in (3, 4):
        faces = canonical_rows(np.concatenate(walked[k] + [np.zeros((0, k), dtype=np.int64)]))
        numbers = _row_numbers(faces)
        times = np.bincount(numbers)[numbers]
        again = np.nonzero(times != 1)[0]
        assert len(again) == 0, f"face {tuple(faces[again[0]].tolist())} walked {times[again[0]]} times the same way"
        # A face walked once each way lies between two cells; one walked
        # one way only bounds the mesh and must be a facet of the envelope,
        # the same way round.
        boundary = faces[~_rows_in(canonical_rows(faces[:, ::-1]), faces)]
        given = canonical_rows(facets[k])
        extra = boundary[~_rows_in(boundary, given)]
        assert len(extra) == 0, f"face {tuple(extra[0].tolist())} bounds the mesh but is no facet of the envelope"
        missing = given[~_rows_in(given, boundary)]
        assert len(missing) == 0, f"facet {tuple(missing[0].tolist())} of the envelope bounds no cell that way"
    env_volume = float(sum(face_volumes(xyz[f]).sum() for f in facets.values() if len(f)))
    assert abs(total - env_volume) <= 1e-9 * abs(env_volume), (total, env_volume)
    return total, counts
