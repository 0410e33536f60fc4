"""pave_volume on smooth manifold TRI3 skins with thin walls (hollow
spheres): the layers asked were all taken back, leaving TET4 only, and the
warning blamed "the envelope" for an edge of four facets between nodes the
layers had made. Welding two sides of the wall that met only in places
pinched the front along such edges; that weld is no longer made, so at
least the first layer is kept, and whatever is taken back is said of the
layers' inner surface, never of the envelope."""
import json
import math
import os

import pytest

from _rororide import pave_volume
from envelopes import sphere_shell, surface_mesh
from layered_mesh_checks import check_volume_mesh
from volume_checks import icosphere, inverted

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "meshers")


def hollow_sphere_0():
    # A gmsh skin of a hollow sphere (outer radius 1, cavity 0.76), facet
    # edges 0.10-0.61: every edge in two facets, cavity normals into the
    # hole.
    with open(os.path.join(DATA, "hollow_sphere_0.json")) as f:
        d = json.load(f)["hollow_sphere_0"]
    return d["P"], d["F"]


def hollow_icosphere(outer_subdivisions, inner_subdivisions, inner, turn=0.3):
    """An icosphere of radius 1 with a cavity: an icosphere of radius
    `inner`, turned about two axes so that its nodes face none of the
    outer ones."""
    p, f = icosphere(1.0, outer_subdivisions)
    q, g = icosphere(inner, inner_subdivisions)
    c, s = math.cos(turn), math.sin(turn)

    def rotate(x, y, z):
        y, z = c * y - s * z, s * y + c * z
        return c * x - s * y, s * x + c * y, z

    q = [rotate(*x) for x in q]
    return list(p) + q, list(f) + [tuple(i + len(p) for i in t) for t in inverted(g)]


SKINS = {
    "gmsh hollow sphere": hollow_sphere_0,
    "icosphere 3/2, cavity 0.75": lambda: hollow_icosphere(3, 2, 0.75),
    "icosphere 2/2, cavity 0.7": lambda: hollow_icosphere(2, 2, 0.7),
    "icosphere 3/3, cavity 0.85": lambda: hollow_icosphere(3, 3, 0.85),
    # A wall of 0.2 under outer facets of 0.3 and inner ones of 0.5: the
    # first layer's inner surface passed through itself and was taken back.
    "icosphere 2/1, cavity 0.8": lambda: hollow_icosphere(2, 1, 0.8),
}


@pytest.mark.parametrize("layers", [1, 2, 3])
@pytest.mark.parametrize("name", SKINS)
def test_a_thin_walled_hollow_sphere_keeps_its_first_layer(name, layers, capfd):
    points, facets = SKINS[name]()
    c, envelope = surface_mesh(points, facets)
    mesh = pave_volume(envelope, layers=layers)
    _, counts = check_volume_mesh(mesh, envelope, c)
    # One PENTA6 per facet and layer kept, at least the first layer whole.
    assert counts.get("PENTA6", 0) >= len(facets), (counts, capfd.readouterr().err)
    assert counts["PENTA6"] % len(facets) == 0, counts
    err = capfd.readouterr().err
    # What is taken back is said of the mesher's own surface (beyond the
    # note that says whose facets they are, no word of the envelope).
    rest = err.replace("(the mesher's own facets, not the envelope's)", "")
    assert "the envelope is" not in rest and "the envelope's" not in rest, err
    assert "mesh the parts separately" not in err, err


def test_fronts_that_meet_node_for_node_but_not_facet_for_facet_keep_a_layer(capfd):
    # A spherical shell whose cavity is the outer skin turned: the fronts of
    # the first layer meet node for node, but their facets do not match.
    # Welding them made edges of four facets and a flat double front the
    # next layer could not move (layers=3 was refused, "layer 3 has nowhere
    # to go"; layers=1 and 2 kept no layer). Unwelded, with less room where
    # they would pass through each other, the first layer is kept.
    c, envelope = sphere_shell(1.0, 0.8, 3, tri=True, twisted=True)
    facets = len(envelope[0])
    for layers in (1, 2, 3):
        mesh = pave_volume(envelope, layers=layers)
        _, counts = check_volume_mesh(mesh, envelope, c)
        assert counts.get("PENTA6", 0) >= facets, counts
        assert "not manifold" not in capfd.readouterr().err


def pipe_tee_5():
    # A gmsh skin of a thin-walled pipe tee (main pipe radius 0.5, wall
    # about 0.1), 1,366 facets.
    with open(os.path.join(DATA, "pipe_tee_5.json")) as f:
        d = json.load(f)
    return d["P"], d["F"]


@pytest.mark.parametrize("name, make, layers", [
    ("gmsh hollow sphere", hollow_sphere_0, 3),
    ("pipe tee", pipe_tee_5, 2),
    ("pipe tee", pipe_tee_5, 3),
    ("icosphere 3/2, cavity 0.75", SKINS["icosphere 3/2, cavity 0.75"], 2),
])
def test_every_layer_asked_on_a_thin_wall_is_kept(name, make, layers, capfd):
    # The fronts of the two sides of the wall came close: a second or third
    # layer passed through the other side, and was taken back with the
    # layers under it (the pipe tee kept one layer of three). Grown again
    # with less room ahead, every layer stays.
    points, facets = make()
    c, envelope = surface_mesh(points, facets)
    _, counts = check_volume_mesh(pave_volume(envelope, layers=layers), envelope, c)
    assert counts.get("PENTA6", 0) == layers * len(facets), (counts, capfd.readouterr().err)
