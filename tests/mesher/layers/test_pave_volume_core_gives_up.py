"""pave_volume's core on a layer's inner surface is given up at once where
breaking up its poor cells cannot pay (its refinement spent every try
without one insertion and more than a thousand cells are poor, or a
round of breaking up multiplied the poor cells past a thousand), and
only there. Two inputs of the random-envelope harness sit on either side
of that border and must stay meshed, layers kept, as the full
improvement meshes them: an STL-like cylinder whose core's refinement
inserts nothing within its whole allowance of tries but leaves a few
hundred poor cells, and a prism of hundreds of sides whose core has over
a thousand poor cells (every core cell) but whose refinement ran out of
cells to try, not of tries."""
import os
import sys

import numpy as np
import pytest

from _rororide import pave_volume
from envelopes import surface_mesh
from layered_mesh_checks import check_volume_mesh

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "..", "fuzz"), os.path.join(HERE, "..", "tet")]
import volume_meshers  # noqa: E402
from volume_checks import cells_and_positions, min_dihedral_degrees  # noqa: E402


@pytest.mark.parametrize("seed, kind, layer_type", [
    (62, "stl cylinder", "PENTA6"),
    (92, "prism", "PENTA6"),
])
def test_cores_beside_the_border_are_still_meshed(seed, kind, layer_type):
    made, points, facets, kwargs = volume_meshers.make_input(seed, "layers")
    assert made == kind
    c, envelope = surface_mesh(points, facets)
    mesh = pave_volume(envelope, **kwargs)
    volume, counts = check_volume_mesh(mesh, envelope, c)
    assert counts.get(layer_type, 0) > 0, counts  # the layer is kept
    assert counts.get("TET4", 0) > 0, counts
    assert volume == pytest.approx(volume_meshers.enclosed_volume(points, facets), rel=1e-9)
    tets, x = cells_and_positions(mesh, c)
    assert float(np.min(min_dihedral_degrees(x, tets))) >= 1.0
