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

from _rororide import Coords, Mesh, NodeField, SubEvolution, Evolution, from_arrays, positions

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


# Cells on a grid of half steps (integer coordinates, a cell's corners on
# even ones): the corner loops of each type, and its other nodes as the
# midpoints of pairs of corners, in the library's node order.
def _mid(*ps):
    return tuple(sum(c) // len(ps) for c in zip(*ps))


QUAD_EDGES = [(0, 1), (1, 2), (2, 3), (3, 0)]
HEX_EDGES = QUAD_EDGES + [(4, 5), (5, 6), (6, 7), (7, 4), (0, 4), (1, 5), (2, 6), (3, 7)]
PENTA_EDGES = [(0, 1), (1, 2), (2, 0), (3, 4), (4, 5), (5, 3), (0, 3), (1, 4), (2, 5)]
HEX_FACES = [(0, 3, 7, 4), (1, 2, 6, 5), (0, 1, 5, 4), (3, 2, 6, 7), (0, 1, 2, 3), (4, 5, 6, 7)]


def _nodes(cell_type, c):
    """The nodes of one cell from its corners `c` (half-grid points)."""
    mids = lambda edges: [_mid(c[a], c[b]) for a, b in edges]
    if cell_type == "TRI6":
        return c + mids([(0, 1), (1, 2), (2, 0)])
    if cell_type in ("QUA8", "QUA9"):
        return c + mids(QUAD_EDGES) + ([_mid(c[0], c[2])] if cell_type == "QUA9" else [])
    if cell_type in ("HEX20", "HEX27"):
        centres = [_mid(*(c[i] for i in f)) for f in HEX_FACES] + [_mid(c[0], c[6])]
        return c + mids(HEX_EDGES) + (centres if cell_type == "HEX27" else [])
    if cell_type == "PENTA15":
        return c + mids(PENTA_EDGES)
    return c


def marked_grid(face_type, n=4):
    """A square of n × n cells of `face_type` (2-D), or a slab of one layer
    of n × n volume cells (3-D), with their nodes; line cells along three
    rows of the top surface (SEG2 along cell edges, SEG3 along cell edges
    through the edges' middles, and SEG2 from node to node of the edges'
    halves, where the faces are quadratic); POI1 cells at every node of the
    top surface's faces."""
    three_d = face_type.startswith(("HEX", "PENTA"))
    coords = Coords(3 if three_d else 2)
    top = 2 if three_d else None
    ids = {}

    def node(p):
        if p not in ids:
            ids[p] = coords.add_node([v / (2 * n) for v in p])
        return ids[p]

    faces = Mesh(coords, face_type)
    for a in range(n):
        for b in range(n):
            sq = [(2 * a, 2 * b), (2 * a + 2, 2 * b), (2 * a + 2, 2 * b + 2), (2 * a, 2 * b + 2)]
            lift = (lambda ps, k: [p + (k,) for p in ps]) if three_d else (lambda ps, k: ps)
            if face_type.startswith(("TRI", "PENTA")):
                loops = [[sq[0], sq[1], sq[2]], [sq[0], sq[2], sq[3]]]
            else:
                loops = [sq]
            for loop in loops:
                corners = lift(loop, 0) + lift(loop, top) if three_d else loop
                faces[0].add_cell([node(p) for p in _nodes(face_type, corners)])
    on_top = sorted(p for p in ids if not three_d or p[2] == top)
    at = (lambda x, y: (x, y, top)) if three_d else (lambda x, y: (x, y))
    seg2, seg3 = Mesh(coords, "SEG2"), Mesh(coords, "SEG3")
    for x in range(0, 2 * n, 2):
        seg2[0].add_cell([node(at(x, 2)), node(at(x + 2, 2))])
        seg3[0].add_cell([node(at(x, 4)), node(at(x + 2, 4)), node(at(x + 1, 4))])
    lines = [seg2, seg3]
    if face_type not in ("TRI3", "QUA4", "HEX8", "PENTA6"):
        halves = Mesh(coords, "SEG2")
        for x in range(2 * n):
            halves[0].add_cell([node(at(x, 6)), node(at(x + 1, 6))])
        lines.append(halves)
    points = Mesh(coords, "POI1")
    for p in on_top:
        points[0].add_cell([ids[p]])
    # White points at the corners of the body's box: a picture of the marks
    # alone framed as the picture of the marks over the faces.
    frame = Mesh(coords, "POI1")
    for p in ids:
        if all(v in (0, 2 * n) for v in p[:2]) and (not three_d or p[2] in (0, top)):
            frame[0].add_cell([ids[p]])
    frame[0].face_color = (255, 255, 255)
    return coords, faces, lines, points, frame


MAGENTA = np.array([200, 0, 200])


@pytest.mark.parametrize("face_type", ["TRI3", "QUA4", "TRI6", "QUA8", "QUA9", "HEX8", "HEX20", "HEX27",
                                       "PENTA6", "PENTA15"])
def test_lines_and_points_over_faces_of_every_order_keep_their_colour(tmp_path, face_type):
    # Each picture of the marks over the faces (the mesh alone, and a
    # smooth field over it) against the marks alone in the same frame: at
    # least 90 % of the marks' pixels keep their colour, whatever the
    # order of the faces and the marks.
    coords, faces, lines, points, frame = marked_grid(face_type)
    points[0].face_color = tuple(MAGENTA)
    view = TOP if coords.dim == 2 else (30.0, 40.0, 1.0)
    path = tmp_path / "m.png"
    for marks, colour in ((lines, ORANGE), ([points], MAGENTA)):
        alone = frame
        for m in marks:
            alone = alone | m
        alone.plot(save=str(path), view=view, show_axes=False)
        want = (np.abs(pixels(path) - colour).sum(-1) < 30).sum()
        assert want > 400
        # Marks listed before the faces and after them.
        over = marks[0] | faces
        for m in marks[1:]:
            over = over | m
        for picture in ("mesh", "field"):
            kw = {"field": positions(over, ["X"])} if picture == "field" else {}
            over.plot(save=str(path), view=view, show_axes=False, **kw)
            got = (np.abs(pixels(path) - colour).sum(-1) < 30).sum()
            assert got >= 0.9 * want, (picture, colour.tolist(), got, want)


def hex_block(n, split_columns=()):
    """The unit cube as n³ HEX8 cells on flat arrays (node tags from 1), the
    cells of the columns (i, j) listed in `split_columns` each cut into two
    PENTA6 along the column's diagonal (conforming with the hexahedra
    around them); a node field of a smooth function."""
    m = n + 1
    i, j, k = np.meshgrid(np.arange(m), np.arange(m), np.arange(m), indexing="ij")
    pts = np.stack([i.ravel(), j.ravel(), k.ravel()], 1) / n
    ix = np.arange(m ** 3).reshape(m, m, m)
    corners = [ix[:-1, :-1, :-1], ix[1:, :-1, :-1], ix[1:, 1:, :-1], ix[:-1, 1:, :-1],
               ix[:-1, :-1, 1:], ix[1:, :-1, 1:], ix[1:, 1:, 1:], ix[:-1, 1:, 1:]]
    hexes = np.stack([c.ravel() for c in corners], 1)
    column = np.stack(np.meshgrid(np.arange(n), np.arange(n), np.arange(n), indexing="ij"), -1).reshape(-1, 3)[:, :2]
    split = np.array([tuple(c) in set(map(tuple, split_columns)) for c in column], bool)
    prisms = np.concatenate([hexes[split][:, [0, 1, 2, 4, 5, 6]], hexes[split][:, [0, 2, 3, 4, 6, 7]]])
    tags = np.arange(1, m ** 3 + 1, dtype=np.uint64)
    values = np.sin(3 * pts[:, 0]) + pts[:, 1] * pts[:, 2]
    return tags, pts, hexes[~split], prisms, values


def dark_pixels(mesh, field, path, view):
    mesh.plot(save=str(path), field=field, view=view, show_axes=False)
    return int((pixels(path).max(-1) < 60).sum())


@pytest.mark.parametrize("case", ["hexes in two parts", "hexes and prisms"])
def test_volume_parts_show_their_field_as_one_body_does(tmp_path, case):
    # Faces between volume sub-meshes are inside the body: a field picture
    # of the body in parts has the dark pixels (outlines) of the same body
    # in one sub-mesh, or of its skin, within 5 %; its boundary and feature
    # edges (the cube's) stay.
    n = 12
    view = (30.0, 25.0, 0.3)
    if case == "hexes in two parts":
        tags, pts, hexes, _, values = hex_block(n)
        part = np.random.default_rng(0).random(len(hexes)) < 0.2
        meshes, fields, _ = from_arrays(Coords(3), tags, pts.ravel(),
                                        [("HEX8", tags[hexes[~part].ravel()], [], ["a", "all"]),
                                         ("HEX8", tags[hexes[part].ravel()], [], ["b", "all"])],
                                        node_fields=[(["u"], tags, values)])
        parts, whole = meshes["a"] | meshes["b"], meshes["all"]
        assert len(parts) == 2 and len(whole) == 1
        field = fields[0]
    else:
        rng = np.random.default_rng(1)
        cols = [(i, j) for i in range(n) for j in range(n) if rng.random() < 0.3]
        tags, pts, hexes, prisms, values = hex_block(n, cols)
        meshes, fields, _ = from_arrays(Coords(3), tags, pts.ravel(),
                                        [("HEX8", tags[hexes.ravel()], [], ["all"]),
                                         ("PENTA6", tags[prisms.ravel()], [], ["all"])],
                                        node_fields=[(["u"], tags, values)])
        parts = meshes["all"]
        assert parts.element_types() == ["HEX8", "PENTA6"]
        # The reference: the body's skin as surface sub-meshes.
        from _rororide import skin
        whole = skin(parts)
        field = fields[0]
    got = dark_pixels(parts, field, tmp_path / "parts.png", view)
    want = dark_pixels(whole, field, tmp_path / "whole.png", view)
    assert want > 500
    assert abs(got - want) <= 0.05 * want, (got, want)
