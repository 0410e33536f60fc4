"""Every plotting entry point treats its common arguments alike: the title
is written into every saved picture, colour bounds that run downwards (or
leave a varying field one colour) are refused naming both values before a
file is touched, a pinned range leaves the component box naming the
field's own bounds, and a `view` of the wrong length is refused naming
`view`. Line cells stand out from faces and outlines.

SVG files are parsed as XML; the expected texts and values are computed
here from the fields' definitions.
"""
import os
import re
import xml.etree.ElementTree as ET

import pytest

from _rororide import Coords, ElementField, Evolution, FiniteElementSpace, Mesh, SubEvolution
from test_plot_files import TOP, node_field, square_mesh

SVG = "{http://www.w3.org/2000/svg}"


def texts(path):
    return [t.text for t in ET.parse(path).getroot().iter(SVG + "text")]


def element_field(fes, values):
    e = ElementField(fes, ["T"])
    for c, v in enumerate(values):
        e[0].set_cell_uniform(c, "T", v)
    return e


def entry_points():
    """name → plot(**kw) of a field 0 … 1 (x over the unit square)."""
    mesh = square_mesh(2)
    f = node_field(mesh, lambda x, y: x)
    g = node_field(mesh, lambda x, y: 1.0 - x)
    fes = FiniteElementSpace(mesh)
    e = element_field(fes, [0.0, 1.0, 0.0, 1.0])
    e2 = element_field(fes, [1.0, 0.0, 1.0, 0.0])
    return {
        "Mesh": lambda **kw: mesh.plot(field=f, **kw),
        "SubMesh": lambda **kw: mesh[0].plot(field=f, **kw),
        "NodeField": lambda **kw: f.plot(**kw),
        "ElementField": lambda **kw: e.plot(**kw),
        "Evolution of node fields": lambda **kw: Evolution([(0.0, f), (1.0, g)]).plot(**kw),
        "Evolution of node fields on a mesh": lambda **kw: Evolution([(0.0, f), (1.0, g)]).plot(mesh=mesh, **kw),
        "Evolution of element fields": lambda **kw: Evolution([(0.0, e), (1.0, e2)]).plot(**kw),
    }


FIELD_PLOTS = sorted(entry_points())


@pytest.mark.parametrize("name", FIELD_PLOTS + ["Mesh without field", "Evolution of scalars", "SubEvolution"])
def test_every_entry_point_writes_its_title(tmp_path, name):
    plots = entry_points()
    mesh = square_mesh(1)
    plots["Mesh without field"] = lambda **kw: mesh.plot(**kw)
    plots["Evolution of scalars"] = lambda **kw: Evolution([(0.0, 1.0), (1.0, 2.0)]).plot(**kw)
    plots["SubEvolution"] = lambda **kw: SubEvolution([(0.0, 1.0), (1.0, 2.0)]).plot(**kw)
    path = tmp_path / "t.svg"
    plots[name](save=str(path), title="Heat at t = 1 s")
    assert "Heat at t = 1 s" in texts(path)


@pytest.mark.parametrize("name", FIELD_PLOTS)
@pytest.mark.parametrize("vmin, vmax", [(2.0, 1.0), (0.5, 0.5)])
def test_bounds_that_do_not_run_upwards_are_refused_naming_both(tmp_path, name, vmin, vmax):
    with pytest.raises(ValueError) as e:
        entry_points()[name](save=str(tmp_path / "x.png"), view=TOP, vmin=vmin, vmax=vmax)
    assert f"vmin = {vmin:g} is not below vmax = {vmax:g}" in str(e.value)
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("name", FIELD_PLOTS)
@pytest.mark.parametrize("bounds, named", [(dict(vmin=3.0), "vmin = 3 is not below the field's largest value 1"),
                                           (dict(vmax=-1.0), "vmax = -1 is not above the field's smallest value 0")])
def test_one_bound_that_leaves_a_varying_field_one_colour_is_refused(tmp_path, name, bounds, named):
    # The user's argument is refused, in the user's terms: no prefix of the
    # plotting library.
    with pytest.raises(ValueError, match="^" + re.escape(named)):
        entry_points()[name](save=str(tmp_path / "x.png"), view=TOP, **bounds)
    assert os.listdir(tmp_path) == []


def test_a_constant_field_under_its_own_value_is_drawn(tmp_path):
    # One bound at the constant itself leaves its one colour: accepted.
    mesh = square_mesh(1)
    mesh.plot(save=str(tmp_path / "c.svg"), field=node_field(mesh, lambda x, y: 0.5), view=TOP, vmin=0.5)
    assert "[T]  min=0.500  max=0.500" in texts(tmp_path / "c.svg")


@pytest.mark.parametrize("name", ["Mesh", "NodeField", "ElementField"])
def test_a_pinned_range_leaves_the_box_naming_the_fields_own_bounds(tmp_path, name):
    path = tmp_path / "p.svg"
    entry_points()[name](save=str(path), view=TOP, vmin=-1.0, vmax=2.0)
    t = texts(path)
    assert "[T]  min=0.000  max=1.000" in t
    # The colour bar's labels give the pinned range.
    assert {"-1.000", "-0.250", "0.500", "1.250", "2.000"} <= set(t)


@pytest.mark.parametrize("name", FIELD_PLOTS)
def test_a_view_of_the_wrong_length_is_refused_naming_view(tmp_path, name):
    with pytest.raises(ValueError, match=r"^argument 'view' of \w+\.plot\(\): expected tuple of length 3, but got tuple "
                                         r"of length 2$"):
        entry_points()[name](save=str(tmp_path / "x.png"), view=(0.0, 90.0))
    assert os.listdir(tmp_path) == []


def test_line_cells_stand_out_from_faces_and_outlines(tmp_path):
    # A bar along the right edge of two quadrangles, drawn over their
    # outline: its colour is neither the faces', black nor white.
    c = Coords(2)
    ids = {(i, j): c.add_node([float(i), float(j)]) for i in range(2) for j in range(3)}
    quads, bars = Mesh(c, "QUA4"), Mesh(c, "SEG2")
    for j in range(2):
        quads[0].add_cell([ids[0, j], ids[1, j], ids[1, j + 1], ids[0, j + 1]])
        bars[0].add_cell([ids[1, j], ids[1, j + 1]])
    path = tmp_path / "l.svg"
    (quads | bars).plot(save=str(path), view=TOP, show_axes=False)
    root = ET.parse(path).getroot()
    fills = {p.get("fill") for p in root.iter(SVG + "polygon")}
    strokes = [p.get("stroke") for p in root.iter(SVG + "polyline") if p.get("stroke") != "#000000"]
    assert len(strokes) == 2 and len(set(strokes)) == 1
    assert strokes[0] not in fills | {"#000000", "#ffffff"}
    # A colour the user set is kept.
    bars[0].face_color = (10, 20, 30)
    (quads | bars).plot(save=str(path), view=TOP, show_axes=False)
    strokes = [p.get("stroke") for p in ET.parse(path).getroot().iter(SVG + "polyline") if p.get("stroke") != "#000000"]
    assert strokes == ["#0a141e"] * 2
