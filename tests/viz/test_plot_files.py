"""Plots written to files: PNG pixels, SVG text, SVGZ, and the refusals.

PNGs are decoded with Pillow and probed at known pixels; SVGs are parsed
as XML. A unit-square mesh seen from the top (view (0, 90, 1)) fills the
middle of the figure, so the pixel at the centre shows its face.
"""
import gzip
import math
import os
import re
import xml.etree.ElementTree as ET

import pytest
from PIL import Image

from _rororide import (Coords, ElementField, Evolution, FiniteElementSpace, Mesh, NodeField, SubEvolution, SubMesh)

TOP = (0.0, 90.0, 1.0)
SVG = "{http://www.w3.org/2000/svg}"

VIRIDIS = [(0.0, (68, 1, 84)), (0.1, (72, 35, 116)), (0.2, (64, 67, 135)), (0.3, (52, 94, 141)),
           (0.4, (41, 120, 142)), (0.5, (32, 144, 140)), (0.6, (34, 167, 132)), (0.7, (68, 190, 112)),
           (0.8, (121, 209, 81)), (0.9, (189, 222, 38)), (1.0, (253, 231, 37))]


def viridis(t):
    """The table's colour at t, rounding halves away from zero."""
    for (p0, c0), (p1, c1) in zip(VIRIDIS, VIRIDIS[1:]):
        if t <= p1:
            h = (t - p0) / (p1 - p0)
            return tuple(int(math.floor(a + (b - a) * h + 0.5)) for a, b in zip(c0, c1))
    return VIRIDIS[-1][1]


def square_mesh(n=1, coords=None):
    """An n × n grid of QUA4 cells over the unit square."""
    coords = coords or Coords(2)
    ids = {(i, j): coords.add_node([i / n, j / n]) for j in range(n + 1) for i in range(n + 1)}
    mesh = Mesh(coords, "QUA4")
    for j in range(n):
        for i in range(n):
            mesh[0].add_cell([ids[i, j], ids[i + 1, j], ids[i + 1, j + 1], ids[i, j + 1]])
    return mesh


def node_field(mesh, value):
    """A one-component field T = value(x, y) at every node."""
    f = NodeField(mesh, ["T"])
    part = mesh[0]
    for c in range(part.cell_count()):
        for node in part[c].nodes():
            x, y = node.position()[:2]
            f[0].set_value(node, "T", value(x, y))
    return f


def pixels(path):
    img = Image.open(path)
    assert img.format == "PNG" and img.size == (800, 600) and img.mode == "RGB"
    return img.load()


def svg_root(path):
    return ET.parse(path).getroot()


def test_png_mesh_background_and_face_colour(tmp_path):
    mesh = square_mesh(2)
    mesh[0].face_color = (10, 200, 30)
    out = tmp_path / "m.png"
    assert mesh.plot(save=str(out), view=TOP) is None
    with open(out, "rb") as f:
        assert f.read(8) == b"\x89PNG\r\n\x1a\n"
    px = pixels(out)
    assert px[5, 5] == (255, 255, 255) and px[795, 300] == (255, 255, 255)
    assert px[350, 250] == (10, 200, 30)  # inside a cell, away from the black edges
    # The cells' shared edge at x = 0.5 runs down the middle column: a black
    # 1-pixel line there, face colour on both sides of it.
    assert min(px[x, 250][1] for x in range(398, 403)) < 100
    assert px[390, 250] == px[410, 250] == (10, 200, 30)


@pytest.mark.parametrize("cmap, t, expected", [
    ("viridis", 0.5, (32, 144, 140)), ("viridis", 0.0, (68, 1, 84)), ("viridis", 1.0, (253, 231, 37)),
    ("jet", 0.25, (0, 128, 128)), ("coolwarm", 0.5, (242, 242, 242)), ("hot", 0.5, (255, 90, 0)),
    (" GREY ", 1.0, (255, 255, 255)), ("rdbu", 0.0, (59, 76, 192)),
])
def test_constant_field_takes_its_colormap_colour(tmp_path, cmap, t, expected):
    mesh = square_mesh(1)
    field = node_field(mesh, lambda x, y: t)
    out = tmp_path / "f.png"
    mesh.plot(save=str(out), field=field, vmin=0.0, vmax=1.0, cmap=cmap, view=TOP, smooth=0)
    assert pixels(out)[350, 250] == expected


def test_constant_field_without_pins_shows_the_middle_colour(tmp_path):
    mesh = square_mesh(1)
    out = tmp_path / "c.png"
    mesh.plot(save=str(out), field=node_field(mesh, lambda x, y: 7.0), view=TOP)
    px = pixels(out)
    assert px[350, 250] == (32, 144, 140)
    # Every band of the colour bar shows the same middle colour.
    assert {px[733, y] for y in range(52, 560, 25)} == {(32, 144, 140)}


def test_colour_bar_bands_and_nan_left_out_of_the_range(tmp_path):
    mesh = square_mesh(2)
    # One NaN node among values 0 … 2: the range stays [0, 2].
    field = node_field(mesh, lambda x, y: float("nan") if (x, y) == (0, 0) else x + y)
    out = tmp_path / "bar.png"
    mesh.plot(save=str(out), field=field, view=TOP, title="T")
    px = pixels(out)
    h = 560  # the object's area above the 40-pixel title strip
    H = h - 84
    for band in (0, 31, 63):
        a, b = band * H // 64, (band + 1) * H // 64
        t = 1 - ((a + b) / 2) / (h - 85)
        assert px[733, 48 + (a + b) // 2] == viridis(t), band
    assert px[733, 47] == (255, 255, 255) and px[720, 300] == (255, 255, 255)
    # On the 800 × 560 area above the title: the bar's outline runs along
    # columns 726 and 741 and ends at row 523, where tick 0 sits; tick 4 is
    # at row 48. The component box spans x 270 to 529 and rows 10 to 35.
    grey = (110, 110, 110)
    assert px[726, 300] == px[741, 300] == px[733, 523] == grey
    assert px[744, 523] == px[744, 48] == grey and px[744, 300] == (255, 255, 255)
    assert px[270, 20] == px[529, 20] == px[400, 10] == px[400, 35] == grey
    assert px[272, 12] == (245, 245, 245) and px[269, 20] == px[530, 20] == (255, 255, 255)


def test_svg_text_elements_and_attribute_order(tmp_path):
    mesh = square_mesh(3)
    field = node_field(mesh, lambda x, y: x)
    out = tmp_path / "f.svg"
    mesh.plot(save=str(out), field=field, view=TOP, smooth=0, title="A & <b>", show_axes=False)
    text = out.read_text()
    root = svg_root(out)
    assert root.get("width") == "800" and root.get("height") == "600"
    assert root.get("fill") == "none" and root.get("stroke-width") == "1"
    # Texts keep their double blanks; faces are filled without smoothing.
    assert root.get("{http://www.w3.org/XML/1998/namespace}space") == "preserve"
    assert root.find(SVG + "style").text == "polygon{shape-rendering:crispEdges}"
    assert text.startswith('<svg fill="none" stroke-width="1" width="800" height="600" viewBox="0 0 800 600"')
    assert len(root.findall(SVG + "polygon")) == 9  # one per cell, flat colouring
    texts = [t.text for t in root.findall(SVG + "text")]
    # Flat colouring ranges over the cell means: 1/6 … 5/6.
    assert "[T]  min=0.167  max=0.833" in texts
    assert [x for x in texts if re.fullmatch(r"\d\.\d{3}", x)] == ["0.167", "0.333", "0.500", "0.667", "0.833"]
    assert texts[-1] == "A & <b>" and "A &amp; &lt;b&gt;" in text
    for line in text.splitlines():
        if line.startswith("<polygon"):
            assert re.fullmatch(r'<polygon fill="#[0-9a-f]{6}" points="[-0-9., ]+"/>', line), line
        if line.startswith("<polyline"):
            assert re.fullmatch(r'<polyline stroke="#[0-9a-f]{6}"( stroke-width="\d+")? points="[-0-9., ]+"/>', line)
    # The background, 64 bands of the colour bar and its outline, the
    # component box filled and outlined.
    assert len(root.findall(SVG + "rect")) == 1 + 64 + 1 + 2


def test_svgz_is_the_gzip_of_the_svg_and_files_repeat_byte_for_byte(tmp_path):
    mesh = square_mesh(2)
    field = node_field(mesh, lambda x, y: x * y)
    for ext in ("svg", "SVGZ", "png"):
        for k in (1, 2):
            mesh.plot(save=str(tmp_path / f"{k}.{ext}"), field=field)
    svg = (tmp_path / "1.svg").read_bytes()
    z = (tmp_path / "1.SVGZ").read_bytes()
    assert z[:2] == b"\x1f\x8b" and gzip.decompress(z) == svg
    assert len(z) < len(svg) / 3
    for ext in ("svg", "SVGZ", "png"):
        assert (tmp_path / f"1.{ext}").read_bytes() == (tmp_path / f"2.{ext}").read_bytes()


def test_title_strip_and_blank_title(tmp_path):
    mesh = square_mesh(1)
    mesh.plot(save=str(tmp_path / "t.svg"), title="  padded  ")
    mesh.plot(save=str(tmp_path / "b.svg"), title="   ")
    titled = [t.text for t in svg_root(tmp_path / "t.svg").findall(SVG + "text")]
    blank = [t.text for t in svg_root(tmp_path / "b.svg").findall(SVG + "text")]
    assert titled[-1] == "  padded  " and titled[:-1] == ["X", "Y", "Z"] and blank == ["X", "Y", "Z"]


@pytest.mark.parametrize("name, message", [
    ("figure.jpg", 'unsupported viz extension: "jpg" (expected .png, .svg or .svgz)'),
    ("figure.JPG", 'unsupported viz extension: "jpg" (expected .png, .svg or .svgz)'),
    ("figure.", 'unsupported viz extension: "" (expected .png, .svg or .svgz)'),
    ("figure", "viz output path has no extension (expected .png, .svg or .svgz)"),
    (".svg", "viz output path has no extension (expected .png, .svg or .svgz)"),
])
def test_bad_extensions_write_nothing(tmp_path, name, message):
    mesh = square_mesh(1)
    with pytest.raises(RuntimeError, match=re.escape(message)):
        mesh.plot(save=str(tmp_path / name))
    assert os.listdir(tmp_path) == []


def test_failures_never_truncate_an_existing_file(tmp_path):
    mesh = square_mesh(1)
    field = node_field(mesh, lambda x, y: x)
    for ext in ("png", "svg", "svgz"):
        target = tmp_path / f"keep.{ext}"
        target.write_bytes(b"precious")
        with pytest.raises(RuntimeError, match='field has no component named "nope"'):
            mesh.plot(save=str(target), field=field, component="nope")
        assert target.read_bytes() == b"precious"
    with pytest.raises(FileNotFoundError) as e:
        mesh.plot(save=str(tmp_path / "missing-dir" / "x.png"))
    assert e.value.filename == str(tmp_path / "missing-dir" / "x.png")
    (tmp_path / "folder.png").mkdir()
    with pytest.raises(IsADirectoryError) as e:
        mesh.plot(save=tmp_path / "folder.png")
    assert e.value.filename == str(tmp_path / "folder.png")
    assert sorted(os.listdir(tmp_path)) == ["folder.png", "keep.png", "keep.svg", "keep.svgz"]


def test_save_accepts_path_objects(tmp_path):
    square_mesh(1).plot(save=tmp_path / "p.png")
    assert (tmp_path / "p.png").stat().st_size > 0


def test_without_save_the_checks_come_before_the_viewer():
    # No window opens (tests/viz/test_viewer.py drives real windows).
    mesh = square_mesh(1)
    with pytest.raises(RuntimeError, match="not axisymmetric"):
        mesh.plot(revolve=True)
    with pytest.raises(RuntimeError, match="not axisymmetric"):
        mesh[0].plot(field=node_field(mesh, lambda x, y: x), revolve=True)
    with pytest.raises(RuntimeError, match='no component named "S"'):
        mesh.plot(field=node_field(mesh, lambda x, y: x), component="S")


@pytest.mark.parametrize("kwargs, exc, message", [
    (dict(field=object(), wireframe=True), ValueError, "wireframe=True has no meaning with a field"),
    (dict(revolve=True, revolve_angle=0.0), RuntimeError, r"\]0, 360\] degrees, got 0$"),
    (dict(revolve=True, revolve_angle=400.0), RuntimeError, "got 400$"),
    (dict(revolve=True, revolve_angle=float("nan")), RuntimeError, "got NaN$"),
    (dict(revolve=True), RuntimeError, "the plotted geometry is not axisymmetric"),
    (dict(field=object()), TypeError, "field must be a NodeField or an ElementField"),
    (dict(view=[30, 20, 2.0]), TypeError, "view"),
    (dict(view=(30, 20)), ValueError, "length"),
    (dict(smooth=-1, field=None), OverflowError, "^plot: smooth must be an integer ≥ 0, got -1$"),
    # Too large even for the integer that holds it: the real limit named.
    (dict(smooth=10**20, field=None), OverflowError,
     r"^plot: smooth must be at most 64 \(each face is cut into smooth² triangles\), got 100000000000000000000$"),
    (dict(smooth=None), TypeError, "smooth"),
    (dict(cmap="magma", field=None), ValueError,
     re.escape("unknown colormap 'magma' (expected viridis|jet|coolwarm|hot|gray)")),
])
def test_argument_refusals_write_nothing(tmp_path, kwargs, exc, message):
    mesh = square_mesh(1)
    with pytest.raises(exc, match=message):
        mesh.plot(save=str(tmp_path / "x.png"), **kwargs)
    assert os.listdir(tmp_path) == []


def test_smooth_is_capped(tmp_path):
    mesh = square_mesh(1)
    field = node_field(mesh, lambda x, y: x)
    for smooth in (65, 10 ** 6, 2 ** 31, 2 ** 32, 2 ** 70):
        with pytest.raises(OverflowError) as e:
            mesh.plot(save=str(tmp_path / "x.png"), field=field, smooth=smooth)
        assert str(e.value) == f"plot: smooth must be at most 64 (each face is cut into smooth² triangles), got {smooth}"
    assert os.listdir(tmp_path) == []
    mesh.plot(save=str(tmp_path / "x.png"), field=field, smooth=64)
    assert os.listdir(tmp_path) == ["x.png"]


def test_smooth_colouring_follows_the_shape_functions(tmp_path):
    mesh = square_mesh(1)
    field = node_field(mesh, lambda x, y: x)
    mesh.plot(save=str(tmp_path / "s.svg"), field=field, view=TOP, smooth=4, show_axes=False)
    root = svg_root(tmp_path / "s.svg")
    # 32 small triangles of the one face, no border of their own.
    assert len(root.findall(SVG + "polygon")) == 32
    fills = {p.get("fill") for p in root.findall(SVG + "polygon")}
    assert len(fills) == 8  # one colour per column of x, two triangles each


def test_revolved_axisymmetric_section(tmp_path):
    mesh = square_mesh(2, Coords.axisymmetric())
    mesh.plot(save=str(tmp_path / "full.svg"), revolve=True, show_axes=False)
    mesh.plot(save=str(tmp_path / "cut.svg"), revolve=True, revolve_angle=90.0, show_axes=False)
    full = len(svg_root(tmp_path / "full.svg").findall(SVG + "polygon"))
    cut = len(svg_root(tmp_path / "cut.svg").findall(SVG + "polygon"))
    # 8 boundary edges of the 2 × 2 section swept in 36 and 9 steps; the
    # cut body adds the 4 faces at both ends. Faces of the far side may be
    # clipped away but never added.
    assert 0 < full <= 8 * 36 and full > 100
    assert cut <= 8 * 9 + 2 * 4 and cut > 30


def test_node_field_points_and_element_field(tmp_path):
    mesh = square_mesh(2)
    field = node_field(mesh, lambda x, y: 1.0 + x)
    field.plot(save=str(tmp_path / "p.svg"), view=TOP, show_axes=False)
    root = svg_root(tmp_path / "p.svg")
    assert len(root.findall(SVG + "circle")) == 9
    assert "[T]  min=1.000  max=2.000" in [t.text for t in root.findall(SVG + "text")]

    fes = FiniteElementSpace(mesh)
    stress = ElementField(fes, ["s"])
    for c in range(4):
        stress[0].set_cell_uniform(c, "s", float(c))
    stress.plot(save=str(tmp_path / "e.png"), view=TOP, smooth=0, vmin=0.0, vmax=3.0)
    px = pixels(tmp_path / "e.png")
    assert px[300, 400] == viridis(0.0)  # cell 0 at the bottom left
    assert px[500, 200] == viridis(1.0)  # cell 3 at the top right
    with pytest.raises(RuntimeError, match=re.escape('field has no component named "S" (available: ["s"])')):
        stress.plot(save=str(tmp_path / "x.png"), component="S")


def test_scalar_evolution_curves(tmp_path):
    one = SubEvolution([(0.0, 1.0), (1.0, 3.0), (2.0, 2.0)])
    one.plot(save=str(tmp_path / "one.svg"))
    root = svg_root(tmp_path / "one.svg")
    texts = [t.text for t in root.findall(SVG + "text")]
    assert "variable" in texts and "value" in texts
    assert "X" not in texts  # no axis triad on curves
    lines = [p for p in root.findall(SVG + "polyline") if p.get("stroke") == "#1f77b4"]
    assert len(lines) == 1 and len(lines[0].get("points").split()) == 3
    assert len([c for c in root.findall(SVG + "circle") if c.get("fill") == "#1f77b4"]) == 3

    # Two zones: one line each in the first two curve colours, and a legend.
    two = SubEvolution([(0.0, 0.0), (1.0, 1.0)]) | SubEvolution([(0.0, 1.0), (1.0, 0.5)])
    two.plot(save=str(tmp_path / "two.svg"), x_label="time", title="Two")
    root = svg_root(tmp_path / "two.svg")
    texts = [t.text for t in root.findall(SVG + "text")]
    assert {"time", "value", "Two", "zone 0", "zone 1"} <= set(texts)
    strokes = [p.get("stroke") for p in root.findall(SVG + "polyline")]
    assert strokes.count("#1f77b4") == 2 and strokes.count("#d62728") == 2  # line and legend sample


def test_empty_curve_is_an_all_white_picture(tmp_path):
    # A curve with no finite abscissa draws nothing.
    SubEvolution([(float("-inf"), 1.0)]).plot(save=str(tmp_path / "w.png"))
    img = Image.open(tmp_path / "w.png")
    assert img.getextrema() == ((255, 255), (255, 255), (255, 255))


def test_field_evolution_frames(tmp_path):
    mesh = square_mesh(2)
    steps = [(t, node_field(mesh, lambda x, y, t=t: t * x)) for t in (0.0, 1.0, 2.0)]
    evo = Evolution(steps)
    # A frame out of range is a count out of its range on either side: one
    # exception type and one text per side; an index past every integer
    # type names the real limit too.
    for frame in (3, 2**31, 2**64, 10**20):
        with pytest.raises(OverflowError) as e:
            evo.plot(save=str(tmp_path / "x.svg"), frame=frame)
        assert str(e.value) == f"plot: frame must be at most 2 (the last of 3 frames), got {frame}"
    for frame in (-1, -2**64):
        with pytest.raises(OverflowError) as e:
            evo.plot(save=str(tmp_path / "x.svg"), frame=frame)
        assert str(e.value) == f"plot: frame must be an integer ≥ 0, got {frame}"
    with pytest.raises(RuntimeError, match='no component named "S"'):
        evo.plot(mesh=mesh, component="S")  # refused before a window opens
    with pytest.raises(RuntimeError, match="not axisymmetric"):
        evo.plot(revolve=True)
    # Without a mesh node frames are points; the last frame by default.
    evo.plot(save=str(tmp_path / "last.svg"), show_axes=False)
    root = svg_root(tmp_path / "last.svg")
    assert len(root.findall(SVG + "circle")) == 9
    assert "[T]  min=0.000  max=2.000" in [t.text for t in root.findall(SVG + "text")]
    # With a mesh, the chosen frame colours its cells.
    evo.plot(save=str(tmp_path / "f1.svg"), mesh=mesh, frame=1, smooth=0, show_axes=False)
    texts = [t.text for t in svg_root(tmp_path / "f1.svg").findall(SVG + "text")]
    assert "[T]  min=0.250  max=0.750" in texts
    assert os.listdir(tmp_path) != [] and not (tmp_path / "x.svg").exists()
    with pytest.raises(TypeError, match="mesh"):
        evo.plot(save=str(tmp_path / "y.svg"), mesh=mesh[0])


@pytest.mark.parametrize("cls, params", [
    (Mesh, "view save show_axes field component vmin vmax cmap smooth wireframe revolve revolve_angle title"),
    (SubMesh, "view save show_axes field component vmin vmax cmap smooth wireframe revolve revolve_angle title"),
    (NodeField, "view save show_axes component vmin vmax cmap revolve revolve_angle title"),
    (ElementField, "view save show_axes component vmin vmax cmap smooth revolve revolve_angle title"),
    (Evolution, "view save show_axes mesh component vmin vmax cmap smooth frame revolve revolve_angle x_label "
                "y_label title"),
    (SubEvolution, "view save show_axes mesh component vmin vmax cmap smooth frame revolve revolve_angle x_label "
                   "y_label title"),
])
def test_plot_signatures(cls, params):
    import inspect
    sig = inspect.signature(cls.plot)
    assert list(sig.parameters)[1:] == params.split()
    assert sig.parameters["smooth" if "smooth" in params else "show_axes"].default in (4, True)
    assert sig.parameters["revolve_angle"].default == 360.0


def test_an_empty_mesh_is_a_white_figure(tmp_path):
    empty = square_mesh(1)[5:9]
    assert len(empty) == 0
    empty.plot(save=str(tmp_path / "e.png"), show_axes=False)
    assert Image.open(tmp_path / "e.png").getextrema() == ((255, 255), (255, 255), (255, 255))
    with pytest.raises(RuntimeError, match="not axisymmetric"):
        empty.plot(save=str(tmp_path / "r.png"), revolve=True)


@pytest.mark.parametrize("view", [(0.0, 0.0, 1e300), (1e308, 1e308, 1e300), (0.0, 0.0, 1e-300)])
@pytest.mark.parametrize("ext", ["png", "svg"])
def test_degenerate_views_and_positions_still_write_a_figure(tmp_path, view, ext):
    # Extreme but finite views once reached the drawing library as NaN
    # text positions and failed the whole PNG with "invalid matrix"
    # (non-finite views are refused up front).
    mesh = square_mesh(1)
    mesh.plot(save=str(tmp_path / f"v.{ext}"), view=view)
    mesh.plot(save=str(tmp_path / f"w.{ext}"), view=view, wireframe=True)
    # (a node at NaN can no longer be made; an extreme finite one can)
    node = mesh[0][0].nodes()[1]
    node.set_position([1e308, 0.0])
    mesh.plot(save=str(tmp_path / f"n.{ext}"), field=node_field(mesh, lambda x, y: 1.0))
    assert sorted(os.listdir(tmp_path)) == sorted(f"{k}.{ext}" for k in "vwn")


def test_curve_ranges_and_tick_labels(tmp_path):
    # One point (2, 5): x over [2, 3], y over [4, 6]; one marker; tick
    # labels in plain decimal notation.
    SubEvolution([(2.0, 5.0)]).plot(save=str(tmp_path / "p.svg"))
    root = svg_root(tmp_path / "p.svg")
    assert len([c for c in root.findall(SVG + "circle") if c.get("fill") == "#1f77b4"]) == 1
    labels = [t.text for t in root.findall(SVG + "text") if re.fullmatch(r"-?[0-9.]+", t.text)]
    assert {"2", "3", "4", "6"} <= set(labels)
    # Large values switch to exponent notation, small ones keep plain
    # decimals while they fit in 9 characters.
    SubEvolution([(0.0, 0.0), (1e-3, 2e12)]).plot(save=str(tmp_path / "big.svg"))
    labels = [t.text for t in svg_root(tmp_path / "big.svg").findall(SVG + "text")]
    assert "2e12" in labels and "0.001" in labels
    assert all(len(x) <= 9 for x in labels if x not in ("variable", "value"))


def test_bodies_of_any_finite_size_are_framed_as_at_size_one(tmp_path):
    # A 3 × 2 grid drawn at sides from 1e-300 to 1.7e308 (and away from the
    # origin) fills the picture as the unit grid does: the framing must
    # neither shrink a tiny body to a dot nor flood the figure with a huge
    # one. Compared where the body is drawn (colour bar and box aside).
    def grid(side, offset):
        c = Coords(2)
        ids = {(i, j): c.add_node([offset + side * (i / 3), offset + side * (j / 3)]) for j in range(3)
               for i in range(4)}
        m = Mesh(c, "QUA4")
        for j in range(2):
            for i in range(3):
                m[0].add_cell([ids[i, j], ids[i + 1, j], ids[i + 1, j + 1], ids[i, j + 1]])
        return m

    def drawn(mesh, name, field):
        path = str(tmp_path / name)
        mesh.plot(save=path, **({"field": node_field(mesh, lambda x, y: 1.0 if x > y else 0.0)} if field else {}))
        img = Image.open(path).convert("RGB")
        return [img.getpixel((x, y)) for y in range(60, 540, 4) for x in range(150, 650, 4)]

    for field in (False, True):
        unit = drawn(grid(1.0, 0.0), "unit.png", field)
        assert sum(p != (255, 255, 255) for p in unit) > len(unit) // 4
        for side, offset in [(1e-300, 0.0), (1e-12, 5e-12), (1e-10, 0.0), (1e155, 0.0), (1e300, -2e300),
                             (1.7e308, -1.7e308 / 2), (1e6, 1e12)]:
            got = drawn(grid(side, offset), f"s{side:g}.png", field)
            differ = sum(a != b for a, b in zip(got, unit))
            assert differ <= len(unit) // 200, (side, offset, field, differ)
