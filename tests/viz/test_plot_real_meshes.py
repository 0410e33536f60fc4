"""Plots of the meshes users have: edges in front of their faces, fine
meshes that still show their field, legible numbers at any magnitude,
non-finite values, refusals of wrong objects, and saving over existing
files.

PNGs are decoded with Pillow; SVG text is read as XML.
"""
import math
import os
import re
import stat
import time
import xml.etree.ElementTree as ET

import numpy as np
import pytest
from PIL import Image

from _rororide import (Coords, ElementField, FiniteElementSpace, Mesh, NodeField, SubEvolution, from_arrays)
from test_plot_files import square_mesh

TOP = (0.0, 90.0, 1.0)
SVG = "{http://www.w3.org/2000/svg}"


def tri_square(n, values=lambda x, y: x + 0 * y, coords=None):
    """An n × n grid of the unit square cut into 2 n² TRI3 cells, with the
    node field T = values(x, y), built from flat arrays."""
    m = n + 1
    i, j = np.meshgrid(np.arange(m), np.arange(m), indexing="ij")
    pts = np.stack([i.ravel(), j.ravel()], axis=1).astype(float) / n
    idx = np.arange(m * m).reshape(m, m)
    a, b, c, d = idx[:-1, :-1].ravel(), idx[1:, :-1].ravel(), idx[1:, 1:].ravel(), idx[:-1, 1:].ravel()
    tris = np.concatenate([np.stack([a, b, c], axis=1), np.stack([a, c, d], axis=1)])
    tags = np.arange(1, m * m + 1, dtype=np.uint64)
    xyz = np.zeros((m * m, 3))
    xyz[:, :2] = pts
    meshes, fields, _ = from_arrays(coords or Coords(2), tags, xyz.ravel(),
                                    [("TRI3", (tris.ravel() + 1).astype(np.uint64), [], ["all"])],
                                    node_fields=[(["T"], tags, np.asarray(values(pts[:, 0], pts[:, 1]), float))])
    return meshes["all"], fields[0]


def hex_cube(n=2):
    """An n × n × n HEX8 grid of the unit cube."""
    coords = Coords(3)
    ids = {}
    for k in range(n + 1):
        for j in range(n + 1):
            for i in range(n + 1):
                ids[i, j, k] = coords.add_node([i / n, j / n, k / n])
    mesh = Mesh(coords, "HEX8")
    for k in range(n):
        for j in range(n):
            for i in range(n):
                mesh[0].add_cell([ids[i, j, k], ids[i + 1, j, k], ids[i + 1, j + 1, k], ids[i, j + 1, k],
                                  ids[i, j, k + 1], ids[i + 1, j, k + 1], ids[i + 1, j + 1, k + 1],
                                  ids[i, j + 1, k + 1]])
    return mesh


def node_field(mesh, value, name="T"):
    f = NodeField(mesh, [name])
    for part_index in range(len(mesh)):
        part = mesh[part_index]
        for c in range(part.cell_count()):
            for node in part[c].nodes():
                f[part_index].set_value(node, name, value(*node.position()))
    return f


def rgb(path):
    img = Image.open(path)
    assert img.size == (800, 600) and img.mode == "RGB"
    return np.asarray(img).astype(int)


def texts(path):
    return [t.text for t in ET.parse(path).getroot().iter(SVG + "text")]


# ---- outlines in front of their own faces -----------------------------------

def cube_edge_pixels():
    """Pixels along the three visible edges that meet at the cube's corner
    nearest to the isometric viewer, computed from the camera of the
    default view (yaw 45, pitch 35.26): the picture spans the box diagonal
    (sqrt 3) × 1.1 over the 590 usable rows, centred on the figure."""
    yaw, pitch = math.radians(45.0), math.radians(35.264389682754654)
    view = np.array([-math.cos(pitch) * math.cos(yaw), -math.cos(pitch) * math.sin(yaw), -math.sin(pitch)])
    right = np.cross(view, [0, 0, 1.0])
    right /= np.linalg.norm(right)
    up = np.cross(right, view)
    span_y = math.sqrt(3.0) * 1.1
    span_x = span_y * 800 / 600
    def px(p):
        d = np.asarray(p, float) - 0.5
        x, y = d @ right, d @ up
        return 5 + (x + span_x / 2) / span_x * 790, 5 + (span_y / 2 - y) / span_y * 590
    corner = (1.0, 1.0, 1.0)
    out = []
    for other in ((0.0, 1.0, 1.0), (1.0, 0.0, 1.0), (1.0, 1.0, 0.0)):
        for t in np.linspace(0.1, 0.9, 17):
            p = [c + (o - c) * t for c, o in zip(corner, other)]
            out.append(px(p))
    return out


@pytest.mark.parametrize("smooth", [0, 4])
def test_cube_edges_stay_in_front_of_the_faces(tmp_path, smooth):
    # The outline of a face used to be sorted at the face's mean depth while
    # half of its smooth sub-triangles were nearer and painted over it.
    mesh = hex_cube(2)
    field = node_field(mesh, lambda x, y, z: z)
    path = tmp_path / f"c{smooth}.png"
    mesh.plot(save=str(path), field=field, smooth=smooth, show_axes=False)
    img = rgb(path)
    for x, y in cube_edge_pixels():
        # The darkest pixel of the 3 × 3 neighbourhood of the edge point.
        patch = img[int(round(y)) - 1:int(round(y)) + 2, int(round(x)) - 1:int(round(x)) + 2]
        assert patch.sum(axis=2).min() < 200, (smooth, x, y)


# ---- fine meshes -----------------------------------------------------------

def dark_share(img, box):
    x0, y0, x1, y1 = box
    patch = img[y0:y1, x0:x1]
    return float((patch.max(axis=2) < 60).mean())


def test_fine_meshes_show_their_field_and_coarse_ones_keep_their_edges(tmp_path):
    # A 1-pixel outline on each of 10^5 cells once painted the square black.
    fine, fine_t = tri_square(224)  # 100 352 cells
    fine.plot(save=str(tmp_path / "fine.png"), field=fine_t, view=TOP, show_axes=False)
    img = rgb(tmp_path / "fine.png")
    # The unit square spans 380 pixels (its diagonal is the picture's
    # extent, 590 rows / 1.1), centred at (400, 300).
    inner = (230, 130, 570, 470)
    assert dark_share(img, inner) < 0.2
    # Its boundary is still drawn: dark pixels run down the left edge.
    assert (img[150:450, 205:215].max(axis=2).min(axis=1) < 100).all()

    coarse, coarse_t = tri_square(5)
    coarse.plot(save=str(tmp_path / "coarse.png"), field=coarse_t, view=TOP, show_axes=False, smooth=0)
    img = rgb(tmp_path / "coarse.png")
    # Interior edges of a coarse mesh stay: the grid line x = 0.4 crosses
    # the picture as a dark column.
    xs = 400 - 190 + 0.4 * 380
    col = img[150:450, int(xs) - 2:int(xs) + 3].max(axis=2).min(axis=1)
    assert (col < 100).mean() > 0.9


# ---- numbers ---------------------------------------------------------------

NUMBER = re.compile(r"^-?(\d+(\.\d*)?|\.\d+)(e[-+]?\d+)?$")


def numeric_labels(path):
    out = []
    for t in texts(path):
        for word in re.split(r"[\s=\[\]]+", t or ""):
            if NUMBER.match(word):
                out.append(word)
    return out


@pytest.mark.parametrize("lo, hi", [(2.1e5, 3.4e6), (0.0, 1e300), (0.0, 2e-6), (-1e300, 1e300), (1e-12, 3e-12),
                                    (-1.7e308, 1.7e308), (1.0, 1.0 + 1e-9)])
def test_colour_bar_and_component_box_numbers_are_legible(tmp_path, lo, hi):
    mesh, field = tri_square(2, lambda x, y: lo * (1 - x) + hi * x)
    path = tmp_path / "f.svg"
    mesh.plot(save=str(path), field=field, view=TOP, show_axes=False)
    all_text = texts(path)
    box = [t for t in all_text if t.startswith("[T]")]
    assert len(box) == 1
    m = re.fullmatch(r"\[T\]  min=(\S+)  max=(\S+)", box[0])
    assert m, box
    # Each bound is a number, or an offset and a signed difference
    # ("1+1e-9") where no short number tells the two apart.
    for s in m.groups():
        parts = re.fullmatch(r"(-?[\d.]+(?:e-?\d+)?)([+-][\d.]+(?:e-?\d+)?)?", s)
        assert parts, s
        assert len(parts.group(1)) <= 9 and len(parts.group(2) or "") <= 10
    def value(s):
        parts = re.fullmatch(r"(-?[\d.]+(?:e-?\d+)?)([+-][\d.]+(?:e-?\d+)?)?", s)
        return float(parts.group(1)) + float(parts.group(2) or 0)
    assert value(m.group(1)) == pytest.approx(lo, rel=1e-3, abs=1e-300)
    assert value(m.group(2)) == pytest.approx(hi, rel=1e-3, abs=1e-300)
    assert m.group(1) != m.group(2) or lo == hi
    bar = [t for t in all_text if NUMBER.match(t or "")]
    assert len(bar) == 5
    assert all(len(s) <= 9 for s in bar)
    values = [float(s) for s in bar]
    if hi - lo > 1e-6 * max(abs(lo), abs(hi)):
        assert len(set(bar)) == 5  # distinct ticks, distinct labels
        assert values == sorted(values)
    if lo < 0:
        assert bar[0].startswith("-")


@pytest.mark.parametrize("ys", [(1e-12, 3e-12), (2.1e5, 3.4e6), (-1e300, 1e300), (0.0, 2e12)])
def test_curve_tick_labels_are_short_and_distinct(tmp_path, ys):
    SubEvolution([(0.0, ys[0]), (1e-3, ys[1])]).plot(save=str(tmp_path / "c.svg"))
    labels = [t for t in texts(tmp_path / "c.svg") if NUMBER.match(t or "")]
    assert len(labels) >= 4
    assert all(len(s) <= 9 for s in labels)
    x_or_y = labels
    assert len(set(x_or_y)) == len(x_or_y) or len(set(x_or_y)) >= len(x_or_y) - 1  # 0 may be on both axes
    assert any(float(s) < 0 for s in labels) == (ys[0] < 0)


# ---- non-finite values and ranges ------------------------------------------

def test_one_infinite_sample_keeps_the_curve(tmp_path):
    # One sample at infinity once blanked the curve (the range fell back to
    # [0, 1]).
    SubEvolution([(0.0, 1.0), (0.1, 3.0), (0.2, math.inf), (0.3, 2.0)]).plot(save=str(tmp_path / "c.svg"))
    labels = [float(t) for t in texts(tmp_path / "c.svg") if NUMBER.match(t or "")]
    # The ordinate follows the finite samples (abscissa labels stay ≤ 0.3).
    assert max(labels) >= 2.5


def test_huge_range_maps_to_the_whole_colour_scale(tmp_path):
    # vmax − vmin overflows: the colours once came out in two halves.
    mesh, field = tri_square(8, lambda x, y: -1.7e308 * (1 - x) + 1.7e308 * x)
    path = tmp_path / "h.svg"
    mesh.plot(save=str(path), field=field, view=TOP, show_axes=False, smooth=0)
    fills = {p.get("fill") for p in ET.parse(path).getroot().iter(SVG + "polygon")}
    assert len(fills) >= 8


def test_non_finite_node_values_leave_their_cells_unfilled(tmp_path):
    mesh = square_mesh(2)
    field = node_field(mesh, lambda x, y, z=0.0: float("nan") if (x, y) == (1.0, 1.0) else x)
    for smooth in (0, 4):
        path = tmp_path / f"n{smooth}.png"
        mesh.plot(save=str(path), field=field, view=TOP, show_axes=False, smooth=smooth)
        img = rgb(path)
        # The top-right cell has the NaN corner: white inside, not the
        # colour of the maximum; the bottom-left cell is coloured.
        assert tuple(img[200, 550]) == (255, 255, 255)
        assert tuple(img[400, 250]) != (255, 255, 255)
        # Its outline is still drawn.
        assert img[200, 545:700].max(axis=1).min() < 100 or img[100:300, 695:700].max(axis=2).min() < 100
    # As points, the node without a number is a black ring, the others dots.
    field.plot(save=str(tmp_path / "p.svg"), view=TOP, show_axes=False)
    circles = list(ET.parse(tmp_path / "p.svg").getroot().iter(SVG + "circle"))
    assert len(circles) == 9
    rings = [c for c in circles if c.get("fill") == "none"]
    assert len(rings) == 1 and rings[0].get("stroke") == "#000000"


# ---- refusals ----------------------------------------------------------------

@pytest.mark.parametrize("view", [(float("nan"), 0.0, 1.0), (0.0, float("inf"), 1.0), (0.0, 0.0, float("nan"))])
def test_non_finite_view_is_refused_naming_view(tmp_path, view):
    mesh = square_mesh(1)
    with pytest.raises(ValueError, match="view"):
        mesh.plot(save=str(tmp_path / "v.png"), view=view)
    assert os.listdir(tmp_path) == []


def test_field_on_another_coords_and_nul_in_path_are_refused(tmp_path):
    mesh = square_mesh(2)
    other = square_mesh(2)
    field = node_field(other, lambda x, y, z=0.0: x)
    with pytest.raises((ValueError, RuntimeError), match="Coords"):
        mesh.plot(save=str(tmp_path / "a.png"), field=field)
    with pytest.raises((ValueError, RuntimeError), match="NUL|null"):
        mesh.plot(save=str(tmp_path / "b\0c.png"))
    assert os.listdir(tmp_path) == []


def test_zones_with_different_components(tmp_path):
    # A state whose zones carry different components: each component is
    # plotted on the zones that carry it, the others drawn as geometry.
    coords = Coords(2)
    left = square_mesh(1, coords)
    right = Mesh(coords, "QUA4")
    a, b, c, d = [coords.add_node(p) for p in ([2, 0], [3, 0], [3, 1], [2, 1])]
    right[0].add_cell([a, b, c, d])
    both = Mesh(coords)
    both.add_sub(left[0])
    both.add_sub(right[0])
    fes = FiniteElementSpace(both)
    state = ElementField.with_components_per_subspace(fes, [["flux_x", "flux_y"], ["flux"]])
    state[0].set_cell_uniform(0, "flux_x", 1.0)
    state[1].set_cell_uniform(0, "flux", 2.0)
    grey = "#%02x%02x%02x" % tuple(both[0].face_color)
    for comp, value in (("flux_x", "1.000"), ("flux", "2.000")):
        path = tmp_path / f"{comp}.svg"
        state.plot(save=str(path), component=comp, view=TOP, show_axes=False, smooth=0)
        assert f"[{comp}]  min={value}  max={value}" in texts(path)
        # Two faces: the zone with the component in its colour, the other
        # in its sub-mesh's own face colour.
        fills = [p.get("fill") for p in ET.parse(path).getroot().iter(SVG + "polygon")]
        assert len(fills) == 2 and len(set(fills)) == 2
        if grey:
            assert grey in fills


def test_multi_line_title(tmp_path):
    mesh = square_mesh(1)
    mesh.plot(save=str(tmp_path / "t.svg"), title="first line\nsecond line")
    assert {"first line", "second line"} <= set(texts(tmp_path / "t.svg"))


# ---- saving over existing files ---------------------------------------------

def test_saving_through_a_link_keeps_the_target_and_its_mode(tmp_path):
    mesh = square_mesh(1)
    target = tmp_path / "target.png"
    target.write_bytes(b"old")
    os.chmod(target, 0o600)
    link = tmp_path / "link.png"
    os.symlink(target.name, link)
    mesh.plot(save=str(link))
    assert os.path.islink(link)
    assert target.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert stat.S_IMODE(os.stat(target).st_mode) == 0o600
    assert sorted(os.listdir(tmp_path)) == ["link.png", "target.png"]


def test_read_only_target_is_refused_as_open_would(tmp_path):
    # The write-beside-and-rename used to replace a 0444 file and leave it
    # 0644. Now it is written only where open() would write it (root may),
    # and its mode stays.
    mesh = square_mesh(1)
    target = tmp_path / "ro.png"
    target.write_bytes(b"old")
    os.chmod(target, 0o444)
    try:
        open(target, "r+b").close()
        writable = True
    except PermissionError:
        writable = False
    if writable:
        mesh.plot(save=str(target))
        assert target.read_bytes()[:4] == b"\x89PNG"
    else:
        with pytest.raises(PermissionError):
            mesh.plot(save=str(target))
        assert target.read_bytes() == b"old"
    assert stat.S_IMODE(os.stat(target).st_mode) == 0o444
    assert os.listdir(tmp_path) == ["ro.png"]


# ---- interruption --------------------------------------------------------------

@pytest.mark.parametrize("ext", ["png", "svgz"])
def test_ctrl_c_stops_a_large_plot_and_writes_nothing(tmp_path, ext):
    # Ctrl-C once waited for the whole figure, wrote the file, then raised.
    import sys
    sys.path.insert(0, os.path.dirname(os.path.dirname(__file__)))
    from interrupts import interrupted_after
    mesh, field = tri_square(500)  # 500 000 cells
    path = tmp_path / f"big.{ext}"
    with interrupted_after(0.05) as e:
        mesh.plot(save=str(path), field=field, view=TOP)
    assert "interrupted" in str(e.value)
    assert os.listdir(tmp_path) == []


def hex_block(n):
    """An n × n × n HEX8 grid of the unit cube with the node field
    T = x + y z, built from flat arrays."""
    m = n + 1
    i, j, k = np.meshgrid(np.arange(m), np.arange(m), np.arange(m), indexing="ij")
    pts = np.stack([i.ravel(), j.ravel(), k.ravel()], axis=1).astype(float) / n
    idx = np.arange(m ** 3).reshape(m, m, m)
    corners = [idx[:-1, :-1, :-1], idx[1:, :-1, :-1], idx[1:, 1:, :-1], idx[:-1, 1:, :-1],
               idx[:-1, :-1, 1:], idx[1:, :-1, 1:], idx[1:, 1:, 1:], idx[:-1, 1:, 1:]]
    conn = np.stack([c.ravel() for c in corners], axis=1)
    tags = np.arange(1, m ** 3 + 1, dtype=np.uint64)
    meshes, fields, _ = from_arrays(Coords(3), tags, pts.ravel(),
                                    [("HEX8", (conn.ravel() + 1).astype(np.uint64), [], ["all"])],
                                    node_fields=[(["T"], tags, pts[:, 0] + pts[:, 1] * pts[:, 2])])
    return meshes["all"], fields[0]


class Pictures:
    """Every kind of saved picture, each a few tenths of a second of work
    on data made once, and the time each takes whole per extension."""

    def __init__(self):
        mesh, field = tri_square(250)  # 125 000 cells, 63 000 nodes
        block, t = hex_block(40)  # 64 000 cells
        x = np.linspace(0.0, 1.0, 40_000)
        curve = SubEvolution(list(zip(x.tolist(), np.sin(40 * x).tolist())))
        self.save = {
            "smooth": lambda p: mesh.plot(save=p, field=field, view=TOP),
            "flat": lambda p: mesh.plot(save=p, field=field, smooth=0, view=TOP),
            "mesh": lambda p: mesh.plot(save=p, view=TOP),
            "wireframe": lambda p: mesh.plot(save=p, wireframe=True, view=TOP),
            "points": lambda p: field.plot(save=p, view=TOP),
            "curve": lambda p: curve.plot(save=p),
            "volume": lambda p: block.plot(save=p),
            "volume-smooth": lambda p: block.plot(save=p, field=t),
        }
        self.wholes = {}

    def whole(self, picture, ext, tmp_path):
        """Seconds one whole save takes (the faster of two, measured on
        first use: the first save of a kind also loads fonts and grows
        the heap)."""
        if (picture, ext) not in self.wholes:
            path = str(tmp_path / f"whole.{ext}")
            times = []
            for _ in range(2):
                start = time.perf_counter()
                self.save[picture](path)
                times.append(time.perf_counter() - start)
            self.wholes[picture, ext] = min(times)
            os.remove(path)
        return self.wholes[picture, ext]


@pytest.fixture(scope="module")
def pictures():
    return Pictures()


@pytest.mark.parametrize("share", [0.1, pytest.param(0.8, marks=pytest.mark.plain_only)])
@pytest.mark.parametrize("ext", ["png", "svg"])
@pytest.mark.parametrize("picture", ["smooth", "flat", "mesh", "wireframe", "points", "curve", "volume",
                                     "volume-smooth"])
def test_ctrl_c_stops_every_kind_of_picture_and_keeps_the_old_file(tmp_path, pictures, picture, ext, share):
    # Curves were drawn to the end without a poll, and an SVG was compacted
    # and written after the last one: the signal then reached Python only
    # once the new file had replaced the old. Wherever the signal lands
    # (early: building the primitives; late: drawing, compacting, writing)
    # the plot's own poll must stop it, before the file is touched.
    import sys
    sys.path.insert(0, os.path.dirname(os.path.dirname(__file__)))
    from interrupts import interrupted_after
    after = share * pictures.whole(picture, ext, tmp_path)
    path = tmp_path / f"fig.{ext}"
    path.write_bytes(b"old")
    with interrupted_after(after) as e:
        pictures.save[picture](str(path))
    assert str(e.value) == "computation interrupted"
    assert path.read_bytes() == b"old"
    assert os.listdir(tmp_path) == [path.name]


# ---- mesh-only pictures --------------------------------------------------------

def paved_disc_with_holes(h=0.5):
    """A QUA4 paving of a disc of radius 10 with four round holes of radius
    1, cell size h (about 1 500 cells)."""
    from _rororide import pave_surface

    coords = Coords(2)

    def loop(pts):
        ids = [coords.add_node(list(p)) for p in pts]
        m = Mesh(coords, "SEG2")
        for i in range(len(ids)):
            m[0].add_cell([ids[i], ids[(i + 1) % len(ids)]])
        return m

    def circle(cx, cy, r, clockwise):
        n = max(8, round(2 * math.pi * r / h))
        s = -1 if clockwise else 1
        return [(cx + r * math.cos(s * 2 * math.pi * k / n), cy + r * math.sin(s * 2 * math.pi * k / n))
                for k in range(n)]

    outline = loop(circle(0, 0, 10, False))
    for a in (0.25, 0.75, 1.25, 1.75):
        outline = outline | loop(circle(5 * math.cos(a * math.pi), 5 * math.sin(a * math.pi), 1.0, True))
    return pave_surface(outline, "QUA4", size=h)


def svg_black_segments(path):
    """Every straight piece of every black polyline of an SVG, as pairs of
    pixel points."""
    segs = []
    for e in ET.parse(path).getroot().iter(SVG + "polyline"):
        if e.get("stroke") != "#000000":
            continue
        pts = [tuple(map(float, p.split(","))) for p in e.get("points").split()]
        segs.extend(zip(pts, pts[1:]))
    return segs


@pytest.mark.parametrize("zoom", [1.0, 0.25])
def test_mesh_only_plot_outlines_every_cell(tmp_path, zoom):
    # Outlines of cells under about 6 pixels on screen were once left out
    # cell by cell: blank patches with loose edge pieces where cells are
    # small. At zoom 0.25 every cell is a few pixels wide.
    mesh = paved_disc_with_holes()
    path = tmp_path / "mesh.svg"
    mesh.plot(save=str(path), view=(0.0, 90.0, zoom), show_axes=False)
    segs = svg_black_segments(path)
    assert segs
    # Seen from the top the picture is the mesh scaled and shifted (y
    # downwards): the two boxes give the map.
    xy = np.array([n.position()[:2] for p in range(len(mesh)) for c in range(mesh[p].cell_count())
                   for n in mesh[p][c].nodes()])
    px = np.array([q for s in segs for q in s])
    lo, hi, plo, phi = xy.min(axis=0), xy.max(axis=0), px.min(axis=0), px.max(axis=0)
    scale = (phi - plo) / (hi - lo)
    assert scale[0] == pytest.approx(scale[1], rel=0.01)

    def to_px(p):
        return (plo[0] + (p[0] - lo[0]) * scale[0], phi[1] - (p[1] - lo[1]) * scale[1])

    # Segments bucketed by their rounded midpoints, looked up per edge.
    buckets = {}
    for a, b in segs:
        buckets.setdefault((round((a[0] + b[0]) / 2), round((a[1] + b[1]) / 2)), []).append((a, b))
    missing = 0
    edges = 0
    for p in range(len(mesh)):
        part = mesh[p]
        for c in range(part.cell_count()):
            corners = [to_px(n.position()) for n in part[c].nodes()]
            for k in range(len(corners)):
                a, b = np.array(corners[k]), np.array(corners[(k + 1) % len(corners)])
                m = (a + b) / 2
                edges += 1
                found = False
                for dx in (-1, 0, 1):
                    for dy in (-1, 0, 1):
                        for u, v in buckets.get((round(m[0]) + dx, round(m[1]) + dy), []):
                            u, v = np.array(u), np.array(v)
                            if (max(np.abs(u - a).max(), np.abs(v - b).max()) < 0.6 or
                                    max(np.abs(u - b).max(), np.abs(v - a).max()) < 0.6):
                                found = True
                if not found:
                    missing += 1
    assert edges > 4000
    assert missing == 0, f"{missing} of {edges} cell edges not drawn"


def test_field_plot_of_a_fine_mesh_still_leaves_tiny_outlines_out(tmp_path):
    # The mesh-only rule does not reach field plots: a fine field plot
    # shows colours, not a black carpet of outlines.
    mesh = paved_disc_with_holes()
    field = node_field(mesh, lambda x, y, z=0.0: x)
    path = tmp_path / "f.png"
    mesh.plot(save=str(path), field=field, view=(0.0, 90.0, 0.25), show_axes=False)
    img = rgb(path)
    # The disc spans about a quarter of the 590-row picture: its middle
    # holds colours, not mostly black.
    assert dark_share(img, (360, 260, 440, 340)) < 0.5


# ---- arguments that make no picture ------------------------------------------------

@pytest.mark.parametrize("kw, name", [(dict(vmin=math.nan), "vmin"), (dict(vmax=math.inf), "vmax"),
                                      (dict(vmin=-math.inf), "vmin"), (dict(vmin=0.0, vmax=math.nan), "vmax")])
@pytest.mark.parametrize("target", ["mesh", "node_field", "element_field"])
def test_non_finite_colour_bounds_are_refused_naming_them(tmp_path, kw, name, target):
    mesh, field = tri_square(2)
    path = tmp_path / "b.svg"
    with pytest.raises(ValueError, match=name):
        if target == "mesh":
            mesh.plot(save=str(path), field=field, view=TOP, **kw)
        elif target == "node_field":
            field.plot(save=str(path), view=TOP, **kw)
        else:
            ElementField(FiniteElementSpace(mesh), ["T"]).plot(save=str(path), view=TOP, **kw)
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("scale", [0.0, -1.0, -0.0, -math.inf])
def test_view_scale_not_above_zero_is_refused_naming_view(tmp_path, scale):
    mesh = square_mesh(1)
    with pytest.raises(ValueError, match="view"):
        mesh.plot(save=str(tmp_path / "v.png"), view=(45.0, 35.0, scale))
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("kw", [{}, dict(vmin=0.0, vmax=1.0)])
def test_field_without_a_finite_value_has_no_colour_scale(tmp_path, kw):
    # Such a field once showed an invented "min=0.000  max=1.000" and a
    # colour bar.
    mesh, field = tri_square(2, lambda x, y: np.full_like(x, np.nan))
    path = tmp_path / "n.svg"
    mesh.plot(save=str(path), field=field, view=TOP, show_axes=False, **kw)
    all_text = texts(path)
    assert [t for t in all_text if t.startswith("[T]")] == ["[T]  no finite value"]
    # No colour bar: no tick labels, no coloured bands.
    assert [t for t in all_text if NUMBER.match(t or "")] == []
    fills = {e.get("fill") for e in ET.parse(path).getroot().iter(SVG + "rect")}
    assert fills <= {"#ffffff", "#f5f5f5", "none", None}
