"""pave_volume on the skins of voxel blobs (unions of unit cubes, each
boundary square cut into two triangles, smoothed or not): every layer was
taken back, leaving TET4 only. A blob has saddle nodes whose facets face
opposite ways (+x and -x at one node): no step of such a node keeps all of
its cells right side out, so the facets there were held back, and the sides
the layer left on their edges leaned over them, too warped for a pyramid or
passing through the held facets. Now a saddle node does not move (its whole
fan is held back), every side must carry its pyramid, and a layer whose
surface would pass through itself is regrown with less room: the first layer
is kept wherever the skin lets a cell stand on it."""
import pytest

from _rororide import pave_volume
from envelopes import surface_mesh
from layered_mesh_checks import check_volume_mesh
from volume_checks import voxel_surface

# Manifold voxel blobs grown at random from the centre of an n^3 box (the
# voxels listed), taken as they are or Taubin-smoothed.
BLOBS = {
    "n5 #0": (5, [(0, 4, 1), (1, 1, 2), (1, 1, 3), (1, 2, 1), (1, 2, 2), (1, 2, 3), (1, 3, 1), (1, 3, 2), (1, 4, 0),
                  (1, 4, 1), (2, 1, 2), (2, 1, 3), (2, 2, 2), (2, 2, 3), (2, 2, 4), (2, 3, 1), (2, 3, 2), (2, 3, 3),
                  (2, 3, 4), (2, 4, 0), (2, 4, 1), (2, 4, 2), (2, 4, 3), (3, 0, 3), (3, 1, 3), (3, 2, 2), (3, 2, 3),
                  (3, 4, 1), (4, 0, 3), (4, 1, 3), (4, 4, 0), (4, 4, 1)]),
    "n5 #4": (5, [(0, 0, 3), (0, 2, 2), (0, 3, 2), (1, 0, 3), (1, 1, 2), (1, 1, 3), (1, 1, 4), (1, 2, 2), (1, 2, 3),
                  (1, 3, 2), (1, 3, 3), (1, 4, 3), (2, 0, 1), (2, 0, 2), (2, 0, 3), (2, 1, 1), (2, 1, 2), (2, 1, 3),
                  (2, 1, 4), (2, 2, 2), (2, 2, 3), (2, 3, 3), (3, 0, 2), (3, 0, 3), (3, 0, 4), (3, 1, 2), (3, 1, 3),
                  (3, 1, 4), (3, 2, 2), (4, 0, 1), (4, 0, 2), (4, 0, 3)]),
    "n6 #22": (6, [(0, 2, 2), (0, 3, 2), (1, 1, 4), (1, 2, 4), (1, 3, 2), (1, 3, 3), (1, 3, 4), (2, 2, 1), (2, 2, 2),
                   (2, 2, 3), (2, 2, 4), (2, 2, 5), (2, 3, 1), (2, 3, 2), (2, 3, 3), (2, 3, 4), (2, 4, 2), (2, 4, 3),
                   (3, 3, 0), (3, 3, 1), (3, 3, 2), (3, 3, 3), (3, 3, 4), (3, 4, 3), (4, 1, 3), (4, 2, 3), (4, 3, 0),
                   (4, 3, 1), (4, 3, 2), (4, 3, 3), (4, 3, 4), (4, 4, 1), (4, 4, 2), (4, 4, 3), (4, 4, 4), (4, 4, 5),
                   (4, 5, 1), (4, 5, 3), (5, 1, 3), (5, 2, 3), (5, 3, 3), (5, 3, 4), (5, 4, 3), (5, 4, 4)]),
    "n6 #66": (6, [(1, 4, 3), (2, 1, 3), (2, 3, 2), (2, 3, 3), (2, 3, 4), (2, 4, 2), (2, 4, 3), (3, 0, 5), (3, 1, 3),
                   (3, 1, 4), (3, 1, 5), (3, 2, 3), (3, 2, 4), (3, 2, 5), (3, 3, 1), (3, 3, 2), (3, 3, 3), (3, 3, 4),
                   (3, 4, 1), (3, 4, 2), (3, 4, 3), (3, 4, 4), (3, 5, 1), (3, 5, 2), (3, 5, 3), (4, 1, 4), (4, 2, 2),
                   (4, 2, 3), (4, 2, 4), (4, 3, 2), (4, 3, 3), (4, 3, 4), (4, 4, 1), (4, 4, 2), (4, 4, 3), (4, 4, 4),
                   (4, 5, 1), (4, 5, 2), (4, 5, 3), (4, 5, 4), (4, 5, 5), (5, 2, 2), (5, 2, 3), (5, 3, 3)]),
    "n4 #1": (4, [(0, 1, 1), (1, 1, 1), (1, 2, 1), (1, 2, 2), (1, 3, 1), (1, 3, 2), (2, 1, 0), (2, 1, 1), (2, 2, 0),
                  (2, 2, 1), (2, 2, 2), (2, 3, 0), (2, 3, 1), (2, 3, 2), (2, 3, 3), (3, 2, 1), (3, 2, 2), (3, 2, 3),
                  (3, 3, 2), (3, 3, 3)]),
}


def taubin(points, facets, rounds, lam=0.5, mu=-0.53):
    """Taubin smoothing of a closed surface (shrinks it little)."""
    neighbours = {}
    for f in facets:
        for i in range(3):
            neighbours.setdefault(f[i], set()).update((f[(i + 1) % 3], f[(i + 2) % 3]))
    p = [list(x) for x in points]
    for _ in range(rounds):
        for w in (lam, mu):
            q = [list(x) for x in p]
            for v, ns in neighbours.items():
                mean = [sum(p[u][a] for u in ns) / len(ns) for a in range(3)]
                q[v] = [p[v][a] + w * (mean[a] - p[v][a]) for a in range(3)]
            p = q
    return p


def blob(name, refine=1, rounds=0):
    """(points, facets) of the blob's skin, each voxel cut into refine^3."""
    n, voxels = BLOBS[name]
    inside = set(voxels)
    points, facets = voxel_surface(lambda i, j, k: (i // refine, j // refine, k // refine) in inside, n * refine,
                                   h=1.0 / refine)
    return (taubin(points, facets, rounds) if rounds else points), facets


CASES = [
    ("n5 #0", 1, 0), ("n5 #4", 1, 0), ("n6 #22", 1, 0), ("n6 #66", 1, 0), ("n4 #1", 2, 0),
    ("n5 #0", 1, 3), ("n6 #22", 1, 8), ("n6 #66", 1, 8),
]


@pytest.mark.parametrize("name, refine, rounds", CASES)
def test_a_voxel_blob_keeps_its_first_layer_where_cells_can_stand(name, refine, rounds, capfd):
    points, facets = blob(name, refine, rounds)
    # Manifold: every edge walked once each way.
    walked = [(f[i], f[(i + 1) % 3]) for f in facets for i in range(3)]
    assert len(set(walked)) == len(walked) and {(b, a) for a, b in walked} == set(walked)
    c, envelope = surface_mesh(points, facets)
    mesh = pave_volume(envelope, layers=1)
    # Every cell positive at every corner, the faces used once exactly the
    # envelope's facets, the volume the envelope's (so no two cells overlap).
    _, counts = check_volume_mesh(mesh, envelope, c)
    err = capfd.readouterr().err
    # One prism per facet that moved: most of the skin carries the layer
    # (none did before), and no facet carries two.
    assert len(facets) // 2 <= counts.get("PENTA6", 0) <= len(facets), (counts, err)
    # What is taken back or held is said of the layers' own surface.
    rest = err.replace("(the mesher's own facets, not the envelope's)", "")
    assert "the envelope is" not in rest and "the envelope's" not in rest, err


@pytest.mark.parametrize("layers", [2, pytest.param(3, marks=pytest.mark.plain_only)])
def test_more_layers_on_a_voxel_blob_keep_at_least_the_first(layers):
    points, facets = blob("n4 #1", 2)
    c, envelope = surface_mesh(points, facets)
    _, counts = check_volume_mesh(pave_volume(envelope, layers=layers), envelope, c)
    assert len(facets) // 2 <= counts.get("PENTA6", 0) <= layers * len(facets), counts
