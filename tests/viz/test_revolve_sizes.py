"""A revolved axisymmetric section is framed alike at every size: the same
section scaled by 1e-300 ... 1e300 draws the picture it draws at size 1,
with a field (smooth or not), without, and as a partial turn. The reference is the picture at size 1 drawn by
the same call, the section's coordinates only multiplied."""
import numpy as np
import pytest
from PIL import Image

from _rororide import Coords, Mesh, positions

SHAPES = {
    "square": ("QUA4", [[1, 0], [2, 0], [2, 1], [1, 1]]),
    "triangle on the axis": ("TRI3", [[0, 0], [2, 0], [1, 1.5]]),
}
PLOTS = {
    "node field": lambda m, f: dict(field=f),
    "smooth field": lambda m, f: dict(field=f, smooth=3),
    "partial turn": lambda m, f: dict(field=f, revolve_angle=150.0),
    "no field": lambda m, f: dict(),
}


def picture(tmp_path, shape, plot, s):
    kind, pts = SHAPES[shape]
    c = Coords.axisymmetric()
    ids = [c.add_node([s * x for x in p]) for p in pts]
    m = Mesh(c, kind)
    m[0].add_cell(ids)
    path = tmp_path / f"p{s:g}.png"
    m.plot(save=str(path), revolve=True, **PLOTS[plot](m, positions(m, ["X"])))
    return np.asarray(Image.open(path).convert("RGB")).astype(int)


@pytest.mark.parametrize("shape", SHAPES)
@pytest.mark.parametrize("plot", PLOTS)
def test_a_revolved_section_is_the_unit_picture_at_every_size(tmp_path, shape, plot):
    ref = picture(tmp_path, shape, plot, 1.0)
    for s in (1e-300, 1e-200, 1e155, 1e300):
        # The drawing area, without the colour bar's labels (they read the
        # field's own values, which scale with the body).
        off = np.abs(picture(tmp_path, shape, plot, s) - ref)[60:540, :650].max(-1) > 8
        assert off.sum() == 0, (s, int(off.sum()))
