"""triangulate_volume: every output is a valid, conforming filling of its
envelope (checked independently of the mesher), the small exact cases give
their exact counts, refusals carry their messages and leave the Coords as
it was, runs are reproducible, and Ctrl-C stops a run without adding a
node."""
import math
import os
import re
import subprocess
import sys

import pytest

from _rororide import Coords, Mesh, pave_volume, triangulate_volume
from volume_checks import (cells_of, check_volume_mesh, icosphere, inverted, schoenhardt, surface, voxel_surface)

HERE = os.path.dirname(os.path.abspath(__file__))

TET_POINTS = [(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1)]
TET_FACETS = [(0, 2, 1), (0, 1, 3), (1, 2, 3), (0, 3, 2)]


def envelope(points, facets):
    c = Coords(3)
    return c, surface(c, points, facets)


def box(n=2, h=1.0):
    return voxel_surface(lambda i, j, k: True, n, h)


def box_with_cavity():
    # A 3×3×3 block without its middle voxel: the cavity's facets point
    # into the hole.
    return voxel_surface(lambda i, j, k: (i, j, k) != (1, 1, 1), 3)


def two_spheres():
    a, fa = icosphere(1.0, 1)
    b, fb = icosphere(0.8, 1, centre=(3.0, 0.0, 0.0))
    return a + b, fa + [tuple(i + len(a) for i in f) for f in fb]


def sphere_with_cavity():
    a, fa = icosphere(2.0, 2)
    b, fb = icosphere(0.7, 1)
    return a + b, fa + [tuple(i + len(a) for i in f) for f in inverted(fb)]


ENVELOPES = {
    "box": (box, {}),
    "box, fine": (lambda: box(2, 2.0), {"size": 0.5}),
    "grid box": (lambda: box(3), {"allow_surface_nodes": True}),
    "twisted prism": (schoenhardt, {"allow_surface_nodes": True}),
    "sphere": (lambda: icosphere(1.0, 2), {}),
    "sphere, fine": (lambda: icosphere(1.0, 1), {"size": 0.25}),
    "two spheres": (two_spheres, {}),
    "sphere with a cavity": (sphere_with_cavity, {}),
    "box with a cavity": (box_with_cavity, {"allow_surface_nodes": True}),
    "L-shape": (lambda: voxel_surface(lambda i, j, k: k < 2 and (i < 1 or j < 1), 3),
                {"allow_surface_nodes": True}),
}


@pytest.mark.parametrize("name", ENVELOPES)
def test_output_is_a_valid_conforming_filling(name):
    make, kwargs = ENVELOPES[name]
    c, env = envelope(*make())
    before = c.capacity()
    result = triangulate_volume(env, **kwargs)
    check_volume_mesh(result, env, c, before)
    if len(result.element_types()) > 1:
        assert kwargs.get("allow_surface_nodes")
    if "size" in kwargs:
        # A target size finer than the envelope adds nodes inside.
        assert c.capacity() > before


def test_an_envelope_that_fits_as_given_is_not_cut_when_surface_nodes_are_allowed():
    """allow_surface_nodes lets the mesher cut the envelope where it cannot
    otherwise fit it. A 32-sided cylinder as an STL exporter writes it
    (each side one pair of tall facets, the caps fanned) fits as given:
    with the option it had been cut round after round and then refused, or
    returned with 139 nodes added on its skin. It is filled as without the
    option, the same cells and no node on the surface."""
    sys.path.insert(0, os.path.join(HERE, "..", "layers"))
    from envelopes import stl_prism
    for height in (0.5, 2.0):
        counts = []
        for kwargs in ({}, {"allow_surface_nodes": True}):
            c, env = envelope(*stl_prism(32, 1.0, height))
            before = c.capacity()
            result = triangulate_volume(env, size=2.0, **kwargs)
            check_volume_mesh(result, env, c, before)
            assert result.element_types() == ["TET4"]
            counts.append(len(result[0]))
        assert counts[0] == counts[1]


def test_single_tetrahedron_gives_one_cell_and_no_node():
    c, env = envelope(TET_POINTS, TET_FACETS)
    before = c.capacity()
    result = triangulate_volume(env)
    assert result.element_types() == ["TET4"]
    tets = check_volume_mesh(result, env, c, before)
    assert len(tets) == 1
    assert sorted(tets[0]) == sorted({i for f in cells_of(env[0]) for i in f})
    assert c.capacity() == before


def test_method_form_and_reference_counts():
    c, env = envelope(*icosphere(1.0, 1))
    before = c.capacity()
    result = env.triangulate_volume(size=0.3)
    tets = check_volume_mesh(result, env, c, before)
    uses = {}
    for t in tets:
        for i in t:
            uses[i] = uses.get(i, 0) + 1
    new = [i for i in range(before, c.capacity())]
    assert new and all(c.refcount(i) == uses[i] for i in new)


def test_twisted_prism_is_filled_with_interior_points(capfd):
    # The twisted prism has no tetrahedralisation on its own corners:
    # points inside the volume make one, and no node goes on the surface,
    # also when surface nodes are allowed.
    c, env = envelope(*schoenhardt())
    before = c.capacity()
    for kwargs in ({}, {"allow_surface_nodes": True}):
        result = triangulate_volume(env, **kwargs)
        assert result.element_types() == ["TET4"]
        tets = check_volume_mesh(result, env, c, before)
        # The faces used once are exactly the facets, so every added node
        # is strictly inside.
        assert any(i >= before for t in tets for i in t)
        assert capfd.readouterr().err == ""
        before = c.capacity()


def test_flat_cell_between_envelope_nodes_is_broken_up_without_surface_nodes(capfd):
    # A coarse torus cut along random diagonals whose mesh kept a flat cell
    # between four nearly coplanar envelope nodes, none of its faces a
    # facet (refused before, or meshed only by splitting an envelope edge):
    # rounds of breaking up by interior points and improving again fill it
    # without a node on the surface.
    import numpy as np
    data = os.path.join(HERE, "..", "..", "data", "meshers")
    points = np.loadtxt(os.path.join(data, "torus_flat_cell_points.txt")).tolist()
    facets = np.loadtxt(os.path.join(data, "torus_flat_cell_facets.txt"), dtype=int).tolist()
    c, env = envelope(points, facets)
    before = c.capacity()
    result = triangulate_volume(env)
    assert result.element_types() == ["TET4"]
    check_volume_mesh(result, env, c, before)
    assert capfd.readouterr().err == ""


def test_identical_run_to_run():
    outs = []
    for _ in range(2):
        c, env = envelope(*sphere_with_cavity())
        r = triangulate_volume(env, size=0.5)
        outs.append((cells_of(r[0]), [c.acquire(i).position() for i in range(c.capacity())]))
    assert outs[0] == outs[1]


# ---- refusals ---------------------------------------------------------------

def twin_envelope():
    # The tetrahedron with a second node on top of node 1, used by one facet.
    pts = TET_POINTS + [(1.0, 0.0, 0.0)]
    return pts, [(0, 2, 1), (0, 4, 3), (1, 2, 3), (0, 3, 2)]


REFUSALS = [
    ("zero size", lambda: envelope(TET_POINTS, TET_FACETS), {"size": 0.0},
     "triangulate_volume: size must be > 0, got 0"),
    ("negative size", lambda: envelope(TET_POINTS, TET_FACETS), {"size": -1.5},
     "triangulate_volume: size must be > 0, got -1.5"),
    ("NaN size", lambda: envelope(TET_POINTS, TET_FACETS), {"size": float("nan")},
     "triangulate_volume: size must be > 0, got NaN"),
    ("infinite size", lambda: envelope(TET_POINTS, TET_FACETS), {"size": float("inf")},
     "triangulate_volume: size must be a finite length, got inf"),
    ("open surface", lambda: envelope(TET_POINTS, TET_FACETS[:3]), {},
     "triangulate_volume: a closed surface needs at least 4 nodes and 4 facets, got 4 and 3"),
    ("inverted", lambda: envelope(TET_POINTS, inverted(TET_FACETS)), {},
     "triangulate_volume: the envelope encloses a signed volume of -1.666667e-1, so its normals point into the "
     "material instead of out of it"),
    # (an envelope node at NaN can no longer be made: the Coords refuses
    # every non-finite position)
    ("coincident", lambda: envelope(*twin_envelope()), {},
     "triangulate_volume: nodes 1 and 4 of the envelope are at the same place [1.0, 0.0, 0.0] — weld them with "
     "merge_nodes() first"),
    ("2-D", lambda: (lambda c: (c, Mesh(c, "TRI3")))(Coords(2)), {}, None),
]


@pytest.mark.parametrize("name,make,kwargs,message", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_refusals_leave_the_coords_unchanged(name, make, kwargs, message):
    c, env = make()
    before = c.capacity()
    with pytest.raises(RuntimeError) as e:
        triangulate_volume(env, **kwargs)
    if message is not None:
        assert str(e.value).startswith(message)
    assert c.capacity() == before


def test_quadrangles_are_refused_naming_the_type():
    c = Coords(3)
    m = Mesh(c, "QUA4")
    ids = [c.add_node([float(x), float(y), 0.0]) for x, y in ((0, 0), (1, 0), (1, 1), (0, 1))]
    m[0].add_cell(ids)
    with pytest.raises(RuntimeError, match="the envelope must be made of TRI3 facets, got QUA4"):
        triangulate_volume(m)


def test_ctrl_c_raises_keyboard_interrupt_and_adds_no_node():
    c, env = envelope(*icosphere(10.0, 3))
    n = c.capacity()

    # Imported here: the scripts run in subprocesses import this module
    # without the tests folder on their path.
    from interrupts import interrupted_after

    # About 3·10^5 cells: seconds of work, stopped well inside.
    with interrupted_after(0.05) as e:
        triangulate_volume(env, size=0.5)
    # The mesher's own poll stopped it.
    assert str(e.value) == "computation interrupted"
    assert c.capacity() == n


SCRIPT = """
import hashlib, sys
sys.path.insert(0, {here!r})
from test_triangulate_volume import envelope, sphere_with_cavity
from _rororide import triangulate_volume
c, env = envelope(*sphere_with_cavity())
r = triangulate_volume(env, size=0.4)
h = hashlib.sha256()
for cell in r[0]:
    h.update(repr([n.id for n in cell]).encode())
for i in range(c.capacity()):
    h.update(repr(c.acquire(i).position()).encode())
print(h.hexdigest())
"""


# Once, in the plain run: the spilling run meshes these envelopes in its
# own process in the other tests, and the children repeat that path.
@pytest.mark.plain_only
def test_identical_across_processes():
    # Separate interpreters (other address layouts, other hash seeds) give
    # the same cells and the same node positions.
    outs = {subprocess.run([sys.executable, "-c", SCRIPT.format(here=HERE)], capture_output=True, text=True,
                           check=True, env=dict(os.environ, PYTHONHASHSEED=str(seed))).stdout
            for seed in (1, 2)}
    assert len(outs) == 1


# Two unit cubes that touch only along the edge x = y = 1: a closed,
# consistently outward surface whose shared edge carries four facets. Both
# volume meshers used to blame the orientation or an opening; the cause
# is the non-manifold edge, and its two nodes are named.
@pytest.mark.parametrize("mesher, prefix", [(triangulate_volume, "triangulate_volume"), (pave_volume, "pave_volume")],
                         ids=["triangulate_volume", "pave_volume"])
def test_cubes_sharing_only_an_edge_are_refused_naming_that_edge(mesher, prefix):
    c, env = envelope(*voxel_surface(lambda i, j, k: (i, j, k) in {(0, 0, 0), (1, 1, 0)}, 2))
    before = c.capacity()
    with pytest.raises(RuntimeError) as e:
        mesher(env)
    text = str(e.value)
    assert text.startswith(f"{prefix}: the envelope is not manifold at the edge between nodes "), text
    assert "4 facets meet there" in text, text
    m = re.search(r"between nodes (?:NodeId\()?(\d+)\)? and (?:NodeId\()?(\d+)", text)
    assert m, text
    ends = sorted(tuple(c.acquire(int(g)).position()) for g in m.groups())
    assert ends == [(1.0, 1.0, 0.0), (1.0, 1.0, 1.0)]
    assert c.capacity() == before
