"""What a picture must not hide or invent: line cells drawn over faces keep
their colour whole; a mesh split into sub-meshes by cell type shows its
field without dark specks at the seams; a dense curve in PNG covers the
pixels its samples reach; refused arguments are named.

Pixels are compared with positions computed here (the square spans the
figure's middle in the top view) and with the same picture drawn another
way (one sub-mesh instead of two), never with a stored image.
"""
import re
import xml.etree.ElementTree as ET

import numpy as np
import pytest
from PIL import Image

from _rororide import Coords, Mesh, NodeField, SubEvolution, Evolution, from_arrays

TOP = (0.0, 90.0, 1.0)
ORANGE = np.array([214, 110, 0])
SVG = "{http://www.w3.org/2000/svg}"


def pixels(path):
    return np.asarray(Image.open(path).convert("RGB")).astype(int)


def half_quads_half_triangles(n=6):
    """The unit square as n × n cells, QUA4 left of x = 0.5 and TRI3 right
    of it, and a SEG2 line along the interior row y = 0.5 across both."""
    c = Coords(2)
    ids = {(i, j): c.add_node([i / n, j / n]) for i in range(n + 1) for j in range(n + 1)}
    quads, tris, line = Mesh(c, "QUA4"), Mesh(c, "TRI3"), Mesh(c, "SEG2")
    for i in range(n):
        for j in range(n):
            if i < n // 2:
                quads[0].add_cell([ids[i, j], ids[i + 1, j], ids[i + 1, j + 1], ids[i, j + 1]])
            else:
                tris[0].add_cell([ids[i, j], ids[i + 1, j], ids[i + 1, j + 1]])
                tris[0].add_cell([ids[i, j], ids[i + 1, j + 1], ids[i, j + 1]])
    for i in range(n):
        line[0].add_cell([ids[i, n // 2], ids[i + 1, n // 2]])
    return c, ids, quads, tris, line


@pytest.mark.parametrize("order", ["quads|tris|line", "line|quads|tris", "tris|line|quads"])
@pytest.mark.parametrize("picture", ["mesh", "flat field", "smooth field"])
def test_a_line_over_faces_keeps_its_colour_whole(tmp_path, order, picture):
    c, ids, quads, tris, line = half_quads_half_triangles()
    parts = {"quads": quads, "tris": tris, "line": line}
    a, b, d = (parts[k] for k in order.split("|"))
    mesh = a | b | d
    path = tmp_path / "l.png"
    if picture == "mesh":
        mesh.plot(save=str(path), view=TOP, show_axes=False)
    else:
        field = NodeField(mesh, ["T"])
        for k in range(3):
            for (i, j), node in ids.items():
                try:
                    field[k].set_value(node, "T", float(i + j))
                except Exception:
                    pass  # a node outside that zone
        mesh.plot(save=str(path), field=field, view=TOP, show_axes=False, smooth=0 if picture == "flat field" else 4)
    img = pixels(path)
    # The figure's middle row (the picture is fitted above the 40-pixel
    # strip, so y = 0.5 falls on rows 299-300 of the 560-row area... the
    # row with the most orange is the line), over quads and over triangles.
    orange = np.abs(img - ORANGE).sum(-1) < 30
    row = orange[280:320].sum(axis=1).argmax() + 280
    band = orange[row]
    cols = np.nonzero(orange.any(axis=0))[0]
    left, right = cols.min(), cols.max()
    mid = (left + right) // 2
    assert right - left > 300
    # Every column of the line's span but a few at the ends and at the
    # seam's corner takes its colour.
    assert band[left + 3:mid - 3].mean() > 0.97 and band[mid + 3:right - 3].mean() > 0.97


def paved_like(n=120, seed=0):
    """A square of QUA4 with one cell in five split into two TRI3, as the
    paving mesher returns them (two sub-meshes), and the same cells as one
    QUA4 sub-mesh; a smooth node field over both."""
    m = n + 1
    rng = np.random.default_rng(seed)
    i, j = np.meshgrid(np.arange(m), np.arange(m), indexing="ij")
    pts = np.stack([i.ravel(), j.ravel()], 1) / n
    idx = np.arange(m * m).reshape(m, m)
    q = np.stack([idx[:-1, :-1].ravel(), idx[1:, :-1].ravel(), idx[1:, 1:].ravel(), idx[:-1, 1:].ravel()], 1)
    split = rng.random(len(q)) < 0.2
    tri = np.concatenate([q[split][:, [0, 1, 2]], q[split][:, [0, 2, 3]]])
    tags = np.arange(1, m * m + 1, dtype=np.uint64)
    xyz = np.zeros((m * m, 3))
    xyz[:, :2] = pts
    val = np.sin(3 * pts[:, 0]) * np.cos(2 * pts[:, 1])
    out = []
    for blocks in ([("QUA4", tags[q[~split].ravel()], [], ["g"]), ("TRI3", tags[tri.ravel()], [], ["g"])],
                   [("QUA4", tags[q.ravel()], [], ["g"])]):
        meshes, fields, _ = from_arrays(Coords(2), tags, xyz.ravel(), blocks, node_fields=[(["u"], tags, val)])
        out.append((meshes["g"], fields[0]))
    return out


@pytest.mark.parametrize("smooth", [0, 4])
def test_seams_between_sub_meshes_leave_no_specks(tmp_path, smooth):
    (two, f2), (one, f1) = paved_like()
    assert len(two) == 2 and len(one) == 1
    dark = []
    for k, (mesh, field) in enumerate(((two, f2), (one, f1))):
        path = tmp_path / f"{k}.png"
        mesh.plot(save=str(path), field=field, view=TOP, show_axes=False, smooth=smooth)
        img = pixels(path)
        inside = img[120:440, 260:540]  # well inside the square's picture
        dark.append(int((inside.max(-1) < 60).sum()))
    assert dark[0] == dark[1]


def test_dense_curve_png_reaches_the_pixels_of_its_samples(tmp_path):
    # The SVG keeps every sample's marker; the PNG, drawn from the
    # samples merged per pixel column, must cover, in each column, the rows
    # of the highest and lowest sample (markers of radius 3 around them).
    n = 200_000
    x = np.linspace(0.0, 3.0, n)
    y = np.sin(30 * x) + 0.05 * np.random.default_rng(1).standard_normal(n)
    curve = SubEvolution(list(zip(x.tolist(), y.tolist())))
    curve.plot(save=str(tmp_path / "c.svg"))
    curve.plot(save=str(tmp_path / "c.png"))
    root = ET.parse(tmp_path / "c.svg").getroot()
    pts = np.array([[float(c.get("cx")), float(c.get("cy"))] for c in root.iter(SVG + "circle")])
    assert len(pts) == n
    img = pixels(tmp_path / "c.png")
    blue = img[..., 2] - img[..., 0] > 60  # the series colour, anti-aliased edges included
    cols = np.floor(pts[:, 0]).astype(int)
    checked = 0
    for col in np.unique(cols)[5:-5:7]:
        # The discs of radius 3 around the samples reach this column's
        # centre up to sqrt(9 - dx²) above and below their own row.
        # Discs that cover the column's centre well (|dx| <= 2) must show:
        # merging never loses a column's highest or lowest sample.
        dx = pts[:, 0] - (col + 0.5)
        rows = np.nonzero(blue[:, col])[0]
        assert rows.size
        inner = np.abs(dx) <= 2
        r_in = np.sqrt(9 - dx[inner] ** 2)
        assert rows.min() <= (pts[inner, 1] - r_in).min() + 2 and rows.max() >= (pts[inner, 1] + r_in).max() - 2
        checked += 1
    assert checked > 50


def test_refusals_of_plot_arguments_are_value_errors(tmp_path):
    _, _, _, tris, _ = half_quads_half_triangles(2)
    field = NodeField(tris, ["T"])
    # One bound alone that leaves a varying field in one colour: the user's
    # argument, without the plotting library's prefix.
    for i, node in enumerate(tris[0].nodes() if hasattr(tris[0], "nodes") else []):
        field[0].set_value(node, "T", float(i))
    with pytest.raises(ValueError, match=r"^vmin = 100 is not below the field's largest value"):
        tris.plot(save=str(tmp_path / "v.png"), field=field, vmin=100.0)
    # A frame picks one frame of a field evolution; a scalar one has none.
    with pytest.raises(ValueError, match="frame 5 given for a scalar evolution"):
        Evolution([(0.0, 1.0), (1.0, 2.0)]).plot(save=str(tmp_path / "e.png"), frame=5)
    assert sorted(p.name for p in tmp_path.iterdir()) == []
