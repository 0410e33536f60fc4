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


def flat_patch(s):
    """A 4 x 3 patch of QUA4 in the plane z = 0.3 s, mirror-symmetric about
    x = 0, so that cells in mirrored places lie at one depth exactly."""
    c = Coords(3)
    nodes = {}
    for j in range(4):
        for i in range(5):
            nodes[i, j] = c.add_node([s * (i - 2.0), s * (j * 0.7), 0.3 * s])
    m = Mesh(c, "QUA4")
    for j in range(3):
        for i in range(4):
            m[0].add_cell([nodes[i, j], nodes[i + 1, j], nodes[i + 1, j + 1], nodes[i, j + 1]])
    return m


def revolved_square(s):
    c = Coords.axisymmetric()
    ids = [c.add_node([s * x, s * y]) for x, y in [[1, 0], [2, 0], [2, 1], [1, 1]]]
    m = Mesh(c, "QUA4")
    m[0].add_cell(ids)
    return m


@pytest.mark.parametrize("view", [(0, 90, 1), (45, 90, 1), (0, -90, 1), (30, 60, 1), (90, 0, 1)])
@pytest.mark.parametrize("body", ["revolved square", "flat patch"])
def test_faces_at_one_depth_are_painted_in_one_order_at_every_size(tmp_path, view, body):
    # Seen square on, the cells of one plane lie at one depth but for the
    # view's slight tilt; rounding kept or lost that tilt depending on the
    # body's size, and the faces were painted in another order (which
    # face's fill covers a shared outline): 190-1,100 pixels moved at sizes
    # other than 1. A pixel or two of an outline whose vertex falls on the
    # rasteriser's half-pixel boundary may flip with the last bit of its
    # coordinate; more is a changed painting order.
    def draw(s):
        if body == "revolved square":
            m = revolved_square(s)
            kw = dict(revolve=True)
        else:
            m = flat_patch(s)
            kw = {}
        path = tmp_path / f"t{s:g}.png"
        m.plot(save=str(path), field=positions(m, ["X"]), view=view, **kw)
        return np.asarray(Image.open(path).convert("RGB")).astype(int)

    ref = draw(1.0)
    for s in (1e-300, 1e-200, 1e-3, 7.0, 1e3, 1e155, 1e300):
        off = np.abs(draw(s) - ref)[60:540, :650].max(-1) > 8
        assert off.sum() <= 2, (s, int(off.sum()))
