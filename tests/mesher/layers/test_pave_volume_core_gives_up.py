"""pave_volume's core on a layer's inner surface is given up at once where
breaking up its poor cells cannot pay (its refinement spent every try
without one insertion and more than a thousand cells are poor, or a
round of breaking up multiplied the poor cells past a thousand), and
only there. A prism of hundreds of sides from the random-envelope
harness, whose core has over a thousand poor cells (every core cell) but
whose refinement ran out of cells to try, not of tries, must stay meshed,
layers kept, as the full improvement meshes it. An STL-like cylinder of
the harness sat on the other side of that border only while its layers
were far thinner than asked and uneven (0.015-0.49 deep at 2.57 asked);
at the thickness asked, and at the thickness that fits, the core cannot
recover its inner surface (nor the envelope itself), and the call is
refused naming that, adding no node."""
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


@pytest.mark.plain_only
@pytest.mark.parametrize("seed, kind, layer_type", [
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
    tets, x = cells_and_positions(mesh)
    assert float(np.min(min_dihedral_degrees(x, tets))) >= 1.0


@pytest.mark.plain_only
def test_an_stl_cylinder_whose_layers_the_core_cannot_fill_is_refused_naming_the_thickness():
    made, points, facets, kwargs = volume_meshers.make_input(62, "layers")
    assert made == "stl cylinder"
    c, envelope = surface_mesh(points, facets)
    before = c.capacity()
    with pytest.raises(RuntimeError) as e:
        pave_volume(envelope, **kwargs)
    message = str(e.value)
    assert message.startswith("pave_volume: "), message
    assert "could not be filled with tetrahedra (cannot fit the layers' inner surface's edge" in message, message
    assert "Try a thinner layer (it was " in message, message
    assert c.capacity() == before
