"""pave_volume's warnings describe the mesh it returns. A growth the call
gives up (a layer stopped, then the layers grown again thinner, or one
taken back before the core was tried again) had said "so the mesh has 2
layer(s) instead of 4" where the mesh returned has all four: every count of
layers a warning states as the mesh's must be the count the returned mesh
has, counted here from its layer cells (whole layers: one cell per
envelope facet each)."""
import re

import pytest

from _rororide import pave_volume
from envelopes import box, surface_mesh
from layered_mesh_checks import check_volume_mesh
from test_pave_volume_core import thin_slab

# What a warning states as the mesh's own count of layers.
STATED = (r"so the mesh has (\d+) layer\(s\)", r"the mesh has (\d+) of the \d+ layer\(s\) asked")


@pytest.mark.parametrize("name, make, layers, thickness", [
    # The first growth stops a layer short where the room caps it, and the
    # layers are grown again thinner: all four go in.
    ("flat box", lambda: box((1, 1, 0.2), (5, 5, 1)), 4, 0.05),
    # Layers from both sides of a slab meet; grown again at the thickness
    # that fits, all three go in.
    ("thin slab", thin_slab, 3, 7.81),
    # Layers that fit at once: nothing to take back.
    ("cube", lambda: box((1, 1, 1), (4, 4, 4)), 4, 0.05),
])
def test_every_layer_count_a_warning_states_is_the_returned_meshs(name, make, layers, thickness, capfd):
    c, envelope = make()
    mesh = pave_volume(envelope, layers=layers, thickness=thickness)
    check_volume_mesh(mesh, envelope, c)
    err = capfd.readouterr().err
    facets = sum(len(s) for s in envelope)
    kept, rest = divmod(sum(len(s) for s in mesh if s.element_type in ("HEX8", "PENTA6")), facets)
    assert rest == 0, (name, kept, rest)
    stated = [int(n) for pattern in STATED for n in re.findall(pattern, err)]
    assert all(n == kept for n in stated), (name, kept, stated, err)
