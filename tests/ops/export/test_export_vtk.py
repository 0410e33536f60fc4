"""export_vtk: the exact legacy VTK text and binary forms, point numbering by
first use, cell blocks, point and cell data, every element type read back
with meshio and with VTK's own reader, the node order checked against VTK's
interpolation functions, time series with their JSON index, and the
refusals."""
import json
import math
import os
import shutil
import struct
import textwrap

import meshio
import numpy as np
import pytest
import vtk
from vtkmodules.util.numpy_support import vtk_to_numpy

from _rororide import (Coords, ElementField, Evolution, FiniteElementSpace, Mesh, NodeField, SubEvolution,
                       export_vtk, poi1_from_nodes)

# VTK's own cell-type numbers and meshio's names, per element type.
TYPES = {
    "POI1": (vtk.VTK_VERTEX, "vertex"),
    "SEG2": (vtk.VTK_LINE, "line"),
    "TRI3": (vtk.VTK_TRIANGLE, "triangle"),
    "QUA4": (vtk.VTK_QUAD, "quad"),
    "TET4": (vtk.VTK_TETRA, "tetra"),
    "PENTA6": (vtk.VTK_WEDGE, "wedge"),
    "PYRA5": (vtk.VTK_PYRAMID, "pyramid"),
    "HEX8": (vtk.VTK_HEXAHEDRON, "hexahedron"),
    "SEG3": (vtk.VTK_QUADRATIC_EDGE, "line3"),
    "TRI6": (vtk.VTK_QUADRATIC_TRIANGLE, "triangle6"),
    "QUA8": (vtk.VTK_QUADRATIC_QUAD, "quad8"),
    "TET10": (vtk.VTK_QUADRATIC_TETRA, "tetra10"),
    "PENTA15": (vtk.VTK_QUADRATIC_WEDGE, "wedge15"),
    "HEX20": (vtk.VTK_QUADRATIC_HEXAHEDRON, "hexahedron20"),
    "QUA9": (vtk.VTK_BIQUADRATIC_QUAD, "quad9"),
    "HEX27": (vtk.VTK_TRIQUADRATIC_HEXAHEDRON, "hexahedron27"),
}
LINEAR = {"SEG2", "TRI3", "QUA4", "TET4", "PENTA6", "PYRA5", "HEX8"}
NOT_COVERED = "vtk: a mesh submesh carries no element-field zone — the field must come from a space built on this mesh"


def space(mesh):
    """Lagrange 1 on linear cells, Lagrange 2 on quadratic ones."""
    types = mesh.element_types()
    return FiniteElementSpace(mesh, None if set(types) <= LINEAR else "LAGRANGE2")


def vtk_cell(code):
    cell = vtk.vtkGenericCell()
    cell.SetCellType(code)
    return cell


def reference_nodes(code):
    """VTK's parametric coordinates of the nodes of a cell type, in VTK's order."""
    cell = vtk_cell(code)
    pc = cell.GetParametricCoords()
    return np.array([[pc[3 * i + j] for j in range(3)] for i in range(cell.GetNumberOfPoints())])


# An affine map that makes the sample cells generic (no symmetry hides a
# wrong order): x = SKEW p + SHIFT.
SKEW = np.array([[1.0, 0.2, 0.1], [0.1, 1.3, 0.2], [0.05, 0.1, 0.9]])
SHIFT = np.array([0.3, -0.2, 0.1])


def one_cell(name, coords=None, offset=0.0):
    """A mesh of one cell of type `name`, its node k at the image of VTK's
    reference node k."""
    c = coords or Coords(3)
    x = reference_nodes(TYPES[name][0]) @ SKEW.T + SHIFT + offset
    nodes = [c.add_node(list(p)) for p in x]
    m = Mesh(c, name)
    m[0].add_cell(nodes)
    return c, m, x


def read_vtk(path):
    r = vtk.vtkUnstructuredGridReader()
    r.SetFileName(str(path))
    r.ReadAllScalarsOn()
    r.Update()
    out = r.GetOutput()
    points = vtk_to_numpy(out.GetPoints().GetData()) if out.GetPoints() else np.zeros((0, 3))
    cells = out.GetCells()  # none at all in a text file without cells
    cell_list = []
    if cells is not None:
        offsets = vtk_to_numpy(cells.GetOffsetsArray())
        conn = vtk_to_numpy(cells.GetConnectivityArray())
        cell_list = [list(conn[offsets[i]:offsets[i + 1]]) for i in range(len(offsets) - 1)]
    types = [out.GetCellType(i) for i in range(out.GetNumberOfCells())]

    def arrays(data):
        return {data.GetArrayName(i): vtk_to_numpy(data.GetArray(i)) for i in range(data.GetNumberOfArrays())}

    return points, cell_list, types, arrays(out.GetPointData()), arrays(out.GetCellData())


def written(tmp_path, mesh, field=None, binary=False, name="out.vtk"):
    p = tmp_path / name
    export_vtk(mesh, str(p), field, binary)
    return p.read_bytes()


def set_node_values(field, fn):
    """Sets every value of every zone to fn(position, component index)."""
    for z in field:
        points = z.support_submesh()
        for row in range(z.node_count()):
            pos = points[row][0].position()
            for k in range(z.component_count()):
                z.set(row, k, fn(pos, k))
    return field


def set_element_values(field, fn):
    """Sets every value to fn(zone index, cell, gauss point, component)."""
    for zi, z in enumerate(field):
        for cell in range(z.cell_count()):
            for g in range(z.gauss_count()):
                for k in range(z.component_count()):
                    z.set(cell, g, k, fn(zi, cell, g, k))
    return field


# ---- exact forms -----------------------------------------------------------------

def triangle_mesh():
    c = Coords(2)
    n = [c.add_node(p) for p in ([0.0, 0.0], [1.0, 0.0], [0.0, 1.0])]
    m = Mesh(c, "TRI3")
    m[0].add_cell(n)
    return m


def test_text_form_of_one_triangle(tmp_path):
    assert written(tmp_path, triangle_mesh()).decode() == (
        "# vtk DataFile Version 3.0\nrororide mesh\nASCII\nDATASET UNSTRUCTURED_GRID\n"
        "POINTS 3 double\n0 0 0\n1 0 0\n0 1 0\nCELLS 1 4\n3 0 1 2\nCELL_TYPES 1\n5\n")


def test_binary_form_of_one_triangle(tmp_path):
    be = lambda *xs: b"".join(struct.pack(">d", x) for x in xs)
    i32 = lambda *xs: b"".join(struct.pack(">i", x) for x in xs)
    assert written(tmp_path, triangle_mesh(), binary=True) == (
        b"# vtk DataFile Version 3.0\nrororide mesh\nBINARY\nDATASET UNSTRUCTURED_GRID\n"
        b"POINTS 3 double\n" + be(0, 0, 0, 1, 0, 0, 0, 1, 0) + b"\n"
        b"CELLS 1 4\n" + i32(3, 0, 1, 2) + b"\n"
        b"CELL_TYPES 1\n" + i32(5) + b"\n")


def test_point_and_cell_data_sections(tmp_path):
    m = triangle_mesh()
    f = set_node_values(NodeField(m, ["u x", "u_y"]), lambda p, k: [0.1, 100.0][k] * (1 + p[0]))
    text = written(tmp_path, m, f).decode()
    assert text.split("CELL_TYPES 1\n5\n")[1] == (
        "POINT_DATA 3\nSCALARS u%20x double 1\nLOOKUP_TABLE default\n0.1\n0.2\n0.1\n"
        "SCALARS u_y double 1\nLOOKUP_TABLE default\n100\n200\n100\n")
    assert text.splitlines()[1] == "rororide node field"
    binary = written(tmp_path, m, f, binary=True)
    tail = binary.split(b"POINT_DATA 3\n")[1]
    assert tail == (b"SCALARS u%20x double 1\nLOOKUP_TABLE default\n" + struct.pack(">3d", 0.1, 0.2, 0.1) + b"\n"
                    b"SCALARS u_y double 1\nLOOKUP_TABLE default\n" + struct.pack(">3d", 100, 200, 100) + b"\n")
    e = set_element_values(ElementField(space(m), ["s"]), lambda zi, cell, g, k: g + 0.5)
    text = written(tmp_path, m, e).decode()
    assert text.splitlines()[1] == "rororide element field"
    assert text.endswith("CELL_DATA 1\nSCALARS s double 1\nLOOKUP_TABLE default\n1.5\n")


@pytest.mark.parametrize("value,text", [
    (0.1, "0.1"), (100.0, "100"), (-0.0, "-0"), (1e-7, "1e-07"), (1e21, "1e+21"), (2.5e-3, "0.0025"),
    (1 / 3, repr(1 / 3)), (math.nan, "NaN"), (math.inf, "inf"), (-math.inf, "-inf"),
    # The shortest digits, plain for decimal exponents -4 to 15 and with an
    # exponent beyond, as Python prints a float; never the exact binary value
    # of a large integer.
    (1.5e30, "1.5e+30"), (1e23, "1e+23"), (-2.0**70, "-1.1805916207174113e+21"), (123456789.0, "123456789"),
    (2.0**53, "9007199254740992"), (1.7976931348623157e308, "1.7976931348623157e+308"), (1e-300, "1e-300"),
    (5e-324, "5e-324"), (0.000125, "0.000125"), (1.25e-5, "1.25e-05")])
def test_text_numbers(tmp_path, value, text):
    m = triangle_mesh()
    f = set_node_values(NodeField(m, ["v"]), lambda p, k: value)
    lines = written(tmp_path, m, f).decode().splitlines()
    assert lines[-3:] == [text] * 3
    if math.isfinite(value):
        assert float(text) == value


NAMES = ["a b", "  ", "tab\there", "nb\u00a0sp", "em\u2003sp", "ok\u00e9", "x\u3000", "a%41", "100%", "%",
         'say "hi"', "line\nbreak", "\u4e2d\u6587", "a_b", "del\x7f"]


@pytest.mark.parametrize("binary", [False, True])
def test_names_read_back_exactly(tmp_path, binary):
    """Array names are written so that VTK's reader gives them back as they
    were: what it would take for a separator or an escape is written as
    %XX, as VTK's own writer does; meshio still reads every array."""
    m = triangle_mesh()
    f = set_node_values(NodeField(m, NAMES), lambda p, k: float(k))
    e = set_element_values(ElementField(space(m), NAMES), lambda zi, cell, g, k: float(k))
    for field in (f, e):
        p = tmp_path / "names.vtk"
        export_vtk(m, str(p), field, binary)
        _, _, _, point_data, cell_data = read_vtk(p)
        arrays = point_data if field is f else cell_data
        assert list(arrays) == NAMES
        assert [arrays[n].tolist() for n in NAMES] == [[float(k)] * (3 if field is f else 1) for k in range(len(NAMES))]
        read = meshio.read(p)
        assert len(read.point_data if field is f else read.cell_data) == len(NAMES)
    header = [line.split(b" ")[1] for line in p.read_bytes().split(b"\n") if line.startswith(b"SCALARS")]
    assert header[:3] == [b"a%20b", b"%20%20", b"tab%09here"] and header[7:10] == [b"a%2541", b"100%25", b"%25"]
    assert header[5] == "ok\u00e9".encode() and header[3] == b"nb%C2%A0sp"


@pytest.mark.parametrize("binary", [False, True])
def test_an_empty_name_is_refused_and_nothing_is_written(tmp_path, binary):
    """An empty array name makes VTK's reader drop every array of the file."""
    m = triangle_mesh()
    path = tmp_path / "keep.vtk"
    path.write_bytes(b"untouched")
    for field in (NodeField(m, ["a", ""]), ElementField(space(m), [""]),
                  Evolution([(0.0, NodeField(m, [""])), (1.0, NodeField(m, [""]))])):
        target = path if not isinstance(field, Evolution) else tmp_path / "s.vtk.series"
        with pytest.raises(RuntimeError, match="^vtk: a component has an empty name"):
            export_vtk(m, str(target), field, binary)
    assert sorted(os.listdir(tmp_path)) == ["keep.vtk"] and path.read_bytes() == b"untouched"


def test_points_follow_first_use_and_unused_nodes_are_left_out(tmp_path):
    c = Coords(3)
    n = [c.add_node([float(i), 2.0 * i, 3.0 * i]) for i in range(9)]
    m = Mesh(c, "SEG2")
    m[0].add_cell([n[7], n[3]])
    written(tmp_path, m, name="x.vtk")
    points, cells, types, _, _ = read_vtk(tmp_path / "x.vtk")
    assert points.tolist() == [[7.0, 14.0, 21.0], [3.0, 6.0, 9.0]] and cells == [[0, 1]]
    # 1-D and 2-D positions are padded with zeros.
    c1 = Coords(1)
    seg = Mesh(c1, "SEG2")
    seg[0].add_cell([c1.add_node([4.0]), c1.add_node([-1.5])])
    assert b"POINTS 2 double\n4 0 0\n-1.5 0 0\n" in written(tmp_path, seg)


def test_first_use_numbering_of_large_sub_meshes(tmp_path):
    """Long connectivities are numbered in parallel pieces: the points must
    still come in first-use order, across sub-meshes too."""
    import random
    rng = random.Random(5)
    c = Coords(2)
    n = [c.add_node([float(i), float(i % 7)]) for i in range(6000)]
    segs, tris = Mesh(c, "SEG2"), Mesh(c, "TRI3")
    seg_cells = [rng.sample(range(5000), 2) for _ in range(40000)]
    tri_cells = [rng.sample(range(6000), 3) for _ in range(30000)]
    for cell in seg_cells:
        segs[0].add_cell([n[i] for i in cell])
    for cell in tri_cells:
        tris[0].add_cell([n[i] for i in cell])
    order = {}
    for cell in seg_cells + tri_cells:
        for i in cell:
            order.setdefault(i, len(order))
    by_point = sorted(order, key=order.get)
    for binary in (False, True):
        written(tmp_path, segs | tris, binary=binary, name="big.vtk")
        points, cells, types, _, _ = read_vtk(tmp_path / "big.vtk")
        assert points[:, 0].tolist() == [float(i) for i in by_point]
        assert cells == [[order[i] for i in cell] for cell in seg_cells + tri_cells]
        assert types == [3] * len(seg_cells) + [5] * len(tri_cells)


@pytest.mark.parametrize("binary", [False, True], ids=["text", "binary"])
def test_a_file_of_many_megabytes_reads_back_whole(tmp_path, binary):
    """A file is written out in pieces of a few megabytes as it is made:
    every section of a file of several pieces (points, cells, types, a
    node field) reads back whole, and a longer file it replaces is cut."""
    from _rororide import from_arrays
    k = 400  # 401² points, 2·400² = 320 000 TRI3 cells
    x, y = np.meshgrid(np.arange(k + 1, dtype=float), np.arange(k + 1, dtype=float), indexing="ij")
    xyz = np.stack([x.ravel() / k, y.ravel() / k], axis=1)
    vid = np.arange((k + 1) ** 2).reshape(k + 1, k + 1)
    a, b, c, d = vid[:-1, :-1].ravel(), vid[1:, :-1].ravel(), vid[1:, 1:].ravel(), vid[:-1, 1:].ravel()
    tris = np.concatenate([np.stack([a, b, c], 1), np.stack([a, c, d], 1)])
    tags = np.arange(1, len(xyz) + 1, dtype=np.uint64)
    values = np.stack([np.sin(7 * xyz[:, 0]), xyz[:, 1] ** 3], axis=1)
    meshes, fields, _ = from_arrays(Coords(2), tags, xyz.ravel().copy(),
                                    [("TRI3", (tris.ravel() + 1).astype(np.uint64), ["s"])],
                                    node_fields=[(["u", "v"], tags, values.ravel().copy())])
    p = tmp_path / "many.vtk"
    p.write_bytes(b"x" * (60 << 20))  # longer than the new file
    export_vtk(meshes["s"], str(p), fields[0], binary)
    points, cells, types, point_data, _ = read_vtk(p)
    # First use: the cells' nodes in order.
    order = np.unique(tris.ravel(), return_index=True)[1]
    first_use = tris.ravel()[np.sort(order)]
    renumber = np.empty(len(xyz), dtype=np.int64)
    renumber[first_use] = np.arange(len(first_use))
    np.testing.assert_array_equal(points[:, :2], xyz[first_use])
    assert not points[:, 2].any()
    np.testing.assert_array_equal(np.array(cells), renumber[tris])
    assert types == [vtk.VTK_TRIANGLE] * len(tris)
    np.testing.assert_array_equal(point_data["u"], values[first_use, 0])
    np.testing.assert_array_equal(point_data["v"], values[first_use, 1])
    assert p.stat().st_size < 60 << 20


THREADS_SCRIPT = """
import hashlib, sys
import numpy as np
from _rororide import Coords, export_vtk, from_arrays
k = 300  # 301² points, 2·300² TRI3 cells, numbered in a shuffled cell order
x, y = np.meshgrid(np.arange(k + 1, dtype=float), np.arange(k + 1, dtype=float), indexing="ij")
xyz = np.stack([x.ravel() / k, np.sin(y.ravel())], axis=1)
vid = np.arange((k + 1) ** 2).reshape(k + 1, k + 1)
a, b, c, d = vid[:-1, :-1].ravel(), vid[1:, :-1].ravel(), vid[1:, 1:].ravel(), vid[:-1, 1:].ravel()
tris = np.concatenate([np.stack([a, b, c], 1), np.stack([a, c, d], 1)])
tris = tris[np.random.default_rng(3).permutation(len(tris))]
tags = np.arange(1, len(xyz) + 1, dtype=np.uint64)
values = np.stack([np.cos(5 * xyz[:, 0]), xyz[:, 1] ** 3, -xyz[:, 0]], axis=1)
meshes, fields, _ = from_arrays(Coords(2), tags, xyz.ravel().copy(),
                                [("TRI3", (tris.ravel() + 1).astype(np.uint64), ["s"])],
                                node_fields=[(["u", "v", "w"], tags, values.ravel().copy())])
for binary in (False, True):
    path = sys.argv[1] + ("b" if binary else "t")
    export_vtk(meshes["s"], path, fields[0], binary)
    print(hashlib.sha256(open(path, "rb").read()).hexdigest())
"""


@pytest.mark.skipif(shutil.which("taskset") is None or len(os.sched_getaffinity(0)) < 2,
                    reason="needs taskset and at least two cores")
@pytest.mark.plain_only
def test_files_do_not_depend_on_the_number_of_threads(tmp_path):
    """Points, cells, types and data are made in parallel pieces (and the
    text in chunks sized by the pool): the bytes must be those of one
    thread. One core gives the pool one thread."""
    import subprocess
    import sys
    run = [sys.executable, "-c", THREADS_SCRIPT]
    one = subprocess.run(["taskset", "-c", "0"] + run + [str(tmp_path / "one")], capture_output=True, text=True,
                         check=True).stdout
    many = subprocess.run(run + [str(tmp_path / "many")], capture_output=True, text=True, check=True).stdout
    assert len(one.split()) == 2 and one == many
    points, cells, _, point_data, _ = read_vtk(tmp_path / "manyb")
    assert len(points) == 301 ** 2 and len(cells) == 2 * 300 ** 2 and sorted(point_data) == ["u", "v", "w"]


def test_blocks_group_types_and_cell_data_follows_the_blocks(tmp_path):
    c = Coords(2)
    p = [c.add_node([float(x), float(y)]) for y in range(3) for x in range(3)]
    t1, q, t2 = Mesh(c, "TRI3"), Mesh(c, "QUA4"), Mesh(c, "TRI3")
    t1[0].add_cell([p[0], p[1], p[4]])
    q[0].add_cell([p[1], p[2], p[5], p[4]])
    q[0].add_cell([p[3], p[4], p[7], p[6]])
    t2[0].add_cell([p[4], p[5], p[8]])
    t2[0].add_cell([p[4], p[8], p[7]])
    m = t1 | q | t2
    f = set_element_values(ElementField(space(m), ["s", "z"]), lambda zi, cell, g, k: 100 * zi + 10 * cell + g + k)
    path = tmp_path / "b.vtk"
    export_vtk(m, str(path), f)
    points, cells, types, _, cell_data = read_vtk(path)
    assert types == [5, 5, 5, 9, 9]
    # Points by first use: 0 1 4 | 2 5 | 3 7 6 | 8 (node numbers of p).
    assert cells == [[0, 1, 2], [2, 4, 8], [2, 8, 6], [1, 3, 4, 2], [5, 2, 6, 7]]
    # Each cell gets the mean over its own zone's Gauss points: zone 0 and
    # zone 2 (triangles, 3 points) first, then zone 1 (quadrilaterals, 4).
    assert cell_data["s"].tolist() == [1.0, 201.0, 211.0, 101.5, 111.5]
    assert cell_data["z"].tolist() == [2.0, 202.0, 212.0, 102.5, 112.5]


def test_repeated_cells_and_sub_meshes_are_written_each_time(tmp_path):
    c = Coords(2)
    n = [c.add_node([float(i), float(i % 2)]) for i in range(3)]
    a = Mesh(c, "TRI3")
    a[0].add_cell(n)
    a[0].add_cell(n)
    m = a[0:1]
    m.add_sub(a[0])
    text = written(tmp_path, m).decode()
    assert "CELLS 4 16\n" + "3 0 1 2\n" * 4 in text
    # A sub-mesh listed twice: its second listing carries no zone.
    with pytest.raises(RuntimeError) as e:
        export_vtk(m, str(tmp_path / "twice.vtk"), ElementField(space(a), ["s"]))
    assert str(e.value) == NOT_COVERED


def two_triangles():
    """Two TRI3 sub-meshes a = (0, 1, 2) and b = (1, 2, 3) on one Coords, and their mesh."""
    c = Coords(2)
    n = [c.add_node([float(i), float(i % 2)]) for i in range(4)]
    a, b = Mesh(c, "TRI3"), Mesh(c, "TRI3")
    a[0].add_cell(n[0:3])
    b[0].add_cell(n[1:4])
    return c, n, a, b, a | b


def test_node_fields_cover_what_they_can(tmp_path):
    c, n, a, b, m = two_triangles()
    only_b = set_node_values(NodeField(b, ["T"]), lambda p, k: 5.0 + p[0])
    written(tmp_path, m, only_b, name="p.vtk")
    _, _, _, point_data, _ = read_vtk(tmp_path / "p.vtk")
    assert point_data["T"].tolist() == [0.0, 6.0, 7.0, 8.0]
    # Where two zones define a node, the first zone wins.
    first = set_node_values(NodeField(a, ["T"]), lambda p, k: -1.0)
    both = first[:]
    both.add_sub(only_b[0])
    written(tmp_path, m, both, name="q.vtk")
    _, _, _, point_data, _ = read_vtk(tmp_path / "q.vtk")
    assert point_data["T"].tolist() == [-1.0, -1.0, -1.0, 8.0]
    # A zone on another Coords names other nodes by the same ids: refused.
    with pytest.raises(RuntimeError, match="vtk: a node-field zone lies on another Coords than the mesh"):
        export_vtk(m, str(tmp_path / "r.vtk"), NodeField(triangle_mesh(), ["T"]))
    # A field without zone writes the section line and no array.
    assert written(tmp_path, m, only_b[0:0]).decode().endswith("CELL_TYPES 2\n5\n5\nPOINT_DATA 4\n")


def test_element_fields_from_elsewhere_are_refused_and_nothing_is_written(tmp_path):
    c, n, a, b, m = two_triangles()
    path = tmp_path / "keep.vtk"
    path.write_bytes(b"untouched")
    elsewhere = Mesh(c, "TRI3")
    elsewhere[0].add_cell(n[0:3])
    # A field on one sub-mesh only, and a field on a space of another mesh.
    for field in (ElementField(space(a), ["s"]), ElementField(space(elsewhere | b), ["s"])):
        with pytest.raises(RuntimeError) as e:
            export_vtk(m, str(path), field)
        assert str(e.value) == NOT_COVERED
    assert path.read_bytes() == b"untouched"
    # A POI1 part can carry no zone at all: the refusal says so.
    with pytest.raises(RuntimeError) as e:
        export_vtk(a | poi1_from_nodes([n[3]]), str(path), ElementField(space(a), ["s"]))
    assert str(e.value).startswith(NOT_COVERED) and "a POI1 sub-mesh of the mesh has no finite-element space" in str(
        e.value)
    assert path.read_bytes() == b"untouched"
    # Zones on sub-meshes outside the mesh are passed over.
    whole = ElementField(space(m), ["s"])
    whole.add_sub(ElementField(space(elsewhere), ["s"])[0])
    export_vtk(m, str(path), whole)
    assert path.read_bytes().endswith(b"CELL_DATA 2\nSCALARS s double 1\nLOOKUP_TABLE default\n0\n0\n")


def test_two_zones_carrying_one_component_on_one_sub_mesh(tmp_path):
    m = triangle_mesh()
    fes = space(m)
    f = ElementField(fes, ["s"])
    f.add_sub(ElementField(fes, ["s"])[0])
    with pytest.raises(RuntimeError, match="consolidate the field first"):
        export_vtk(m, str(tmp_path / "x.vtk"), f)
    g = set_element_values(ElementField(fes, ["s"]), lambda *a: 1.0)
    g.add_sub(set_element_values(ElementField(fes, ["t"]), lambda *a: 2.0)[0])
    written(tmp_path, m, g, name="y.vtk")
    _, _, _, _, cell_data = read_vtk(tmp_path / "y.vtk")
    assert (cell_data["s"].tolist(), cell_data["t"].tolist()) == ([1.0], [2.0])


def test_zones_of_one_sub_mesh_with_different_gauss_rules(tmp_path):
    """Two zones on one sub-mesh from spaces with different rules: each
    cell's mean is taken over each zone's own points (never reading a zone
    with the other's point count)."""
    c = Coords(2)
    p = [c.add_node([float(x), float(y)]) for y in (0, 1) for x in (0, 1, 2)]
    m = Mesh(c, "QUA4")
    m[0].add_cell([p[0], p[1], p[4], p[3]])
    m[0].add_cell([p[1], p[2], p[5], p[4]])
    full = set_element_values(ElementField(FiniteElementSpace(m), ["s"]), lambda zi, cell, g, k: 10.0 * cell + g)
    reduced = set_element_values(ElementField(FiniteElementSpace(m, None, "REDUCED"), ["t"]),
                                 lambda zi, cell, g, k: 5.0 + 2 * cell)
    assert (full[0].gauss_count(), reduced[0].gauss_count()) == (4, 1)
    both = full[:]
    both.add_sub(reduced[0])
    written(tmp_path, m, both, name="g.vtk")
    _, _, _, _, cell_data = read_vtk(tmp_path / "g.vtk")
    assert cell_data["s"].tolist() == [1.5, 11.5] and cell_data["t"].tolist() == [5.0, 7.0]


# ---- every element type, read back by meshio and by VTK ----------------------------------

@pytest.mark.parametrize("binary", [False, True], ids=["text", "binary"])
def test_every_element_type_reads_back(tmp_path, binary):
    c = Coords(3)
    parts, expected_points = [], []
    for i, name in enumerate(TYPES):
        _, m, x = one_cell(name, c, offset=3.0 * i)
        parts.append(m)
        expected_points.extend(x)
    mesh = parts[0]
    for p in parts[1:]:
        mesh = mesh | p
    expected_points = np.array(expected_points)
    node = set_node_values(NodeField(mesh, ["ux", "uy", "uz"]),
                           lambda p, k: math.sin(p[0] + 2 * k) * 10 ** k + p[1] * p[2])
    cells_only = mesh[1:]
    linear = [m for m in parts[1:] if m.element_types()[0] in LINEAR]
    quadratic = [m for m in parts[1:] if m.element_types()[0] not in LINEAR]
    fes = space(linear[0])
    for m in linear[1:]:
        fes = fes | space(m)
    for m in quadratic:
        fes = fes | space(m)
    element = set_element_values(ElementField(fes, ["s", "t"]),
                                 lambda zi, cell, g, k: (zi + 1) * 0.37 + g * 1e-3 - k / 7)
    cell_mesh = fes.mesh()
    node_path, cell_path = tmp_path / "n.vtk", tmp_path / "c.vtk"
    export_vtk(mesh, str(node_path), node, binary=binary)
    export_vtk(cell_mesh, str(cell_path), element, binary=binary)

    # Points: every node in the order the cells first use it.
    points, cells, types, point_data, _ = read_vtk(node_path)
    np.testing.assert_array_equal(points, expected_points)
    offsets = np.cumsum([0] + [len(reference_nodes(code)) for code, _ in TYPES.values()])
    assert cells == [list(range(offsets[i], offsets[i + 1])) for i in range(len(TYPES))]
    assert types == [code for code, _ in TYPES.values()]
    for k, name in enumerate(["ux", "uy", "uz"]):
        want = [math.sin(p[0] + 2 * k) * 10 ** k + p[1] * p[2] for p in expected_points]
        np.testing.assert_array_equal(point_data[name], want)
    # meshio 5.3.5 cannot build a mesh holding wedge15 cells (its table of
    # cell dimensions lacks them): it reads the same export without them.
    without = [p for p in parts if p.element_types() != ["PENTA15"]]
    mesh_m = without[0]
    for p in without[1:]:
        mesh_m = mesh_m | p
    kept = [i for i, t in enumerate(TYPES) if t != "PENTA15"]
    export_vtk(mesh_m, str(node_path), node, binary=binary)
    m = meshio.read(node_path)
    keep_points = np.concatenate([np.arange(offsets[i], offsets[i + 1]) for i in kept])
    np.testing.assert_array_equal(m.points, expected_points[keep_points])
    renumber = {old: new for new, old in enumerate(keep_points)}
    # meshio keeps wedges in its own orientation: it swaps nodes 1 and 2, 4
    # and 5 of every VTK wedge it reads.
    meshio_order = {"wedge": [0, 2, 1, 3, 5, 4]}
    expected_cells = []
    for i in kept:
        mname = list(TYPES.values())[i][1]
        conn = [renumber[v] for v in cells[i]]
        expected_cells.append((mname, [[conn[k] for k in meshio_order.get(mname, range(len(conn)))]]))
    assert [(b.type, b.data.tolist()) for b in m.cells] == expected_cells
    for name in ["ux", "uy", "uz"]:
        np.testing.assert_array_equal(m.point_data[name].ravel(), point_data[name][keep_points])

    # Cell data: one row per cell, the mean of its Gauss-point values. Every
    # sub-mesh holds one cell of its own type, so row i is zone i.
    points, cells, types, _, cell_data = read_vtk(cell_path)
    got_s, got_t = cell_data["s"], cell_data["t"]
    for i, z in enumerate(element):
        gauss = z.gauss_count()
        for k, got in enumerate((got_s, got_t)):
            assert got[i] == sum(z.get(0, g, k) for g in range(gauss)) / gauss
    assert types == [TYPES[t][0] for t in cell_mesh.element_types()]
    linear_and_quadratic = [t for t in cell_mesh.element_types()]
    rows = [i for i, t in enumerate(linear_and_quadratic) if t != "PENTA15"]
    fes_m = None
    for zi in rows:
        part = space(cell_mesh[zi:zi + 1])
        fes_m = part if fes_m is None else fes_m | part
    element_m = set_element_values(ElementField(fes_m, ["s", "t"]), lambda zi, cell, g, k: rows[zi] * 1.0 + k)
    export_vtk(fes_m.mesh(), str(cell_path), element_m, binary=binary)
    m = meshio.read(cell_path)
    assert [b.type for b in m.cells] == [TYPES[linear_and_quadratic[i]][1] for i in rows]
    for k, name in enumerate(("s", "t")):
        np.testing.assert_array_equal(np.concatenate([a.ravel() for a in m.cell_data[name]]),
                                      [i * 1.0 + k for i in rows])


@pytest.mark.parametrize("name", [t for t in TYPES if t != "POI1"])
def test_node_order_is_vtk_order(name):
    """Cells are written as stored: node k of the library must be node k of
    VTK. On a skewed cell whose node k sits at VTK's reference node k, the
    library's shape functions at each Gauss point equal VTK's interpolation
    functions at the same physical point, and a volume cell keeps a positive
    Jacobian. The pyramid's functions differ inside the cell (VTK's are
    collapsed trilinear, the library's rational); they agree on the apex
    and on the base as a whole, which fixes its orientation."""
    code = TYPES[name][0]
    _, m, x = one_cell(name)
    sub = space(m)[0]
    element = sub.element(0)
    cell = vtk_cell(code)
    inverse = np.linalg.inv(SKEW)
    for g in range(sub.gauss_count()):
        n = np.array(element.n_at_g(g))
        pcoords = inverse @ (n @ x - SHIFT)
        weights = np.zeros(len(x))
        w = [0.0] * len(x)
        cell.InterpolateFunctions(list(pcoords), w)
        weights[:] = w
        if name == "PYRA5":
            np.testing.assert_allclose(weights[4], n[4], atol=1e-12)
            np.testing.assert_allclose(weights[:4].sum(), n[:4].sum(), atol=1e-12)
        else:
            np.testing.assert_allclose(weights, n, atol=1e-12)
        if cell.GetCellDimension() == 3:
            assert np.linalg.det(np.array(element.jacobian(g)).reshape(3, 3)) > 0


@pytest.mark.parametrize("value", [math.nan, math.inf, -math.inf])
def test_non_finite_values_in_the_binary_form(tmp_path, value):
    m = triangle_mesh()
    f = set_node_values(NodeField(m, ["v", "w"]), lambda p, k: value if k == 0 else 1.0)
    e = set_element_values(ElementField(space(m), ["s"]), lambda *a: value)
    path = tmp_path / "nf.vtk"
    export_vtk(m, str(path), f, binary=True)
    _, _, _, point_data, _ = read_vtk(path)
    np.testing.assert_array_equal(point_data["v"], [value] * 3)
    np.testing.assert_array_equal(meshio.read(path).point_data["v"].ravel(), [value] * 3)
    export_vtk(m, str(path), e, True)
    _, _, _, _, cell_data = read_vtk(path)
    np.testing.assert_array_equal(cell_data["s"], [value])


# ---- meshes without cells, arguments, I/O -----------------------------------------------

def test_a_mesh_without_sub_mesh(tmp_path):
    c = Coords(2)
    empty = Mesh(c, "TRI3")[0:0]
    assert written(tmp_path, empty).decode() == (
        "# vtk DataFile Version 3.0\nrororide mesh\nASCII\nDATASET UNSTRUCTURED_GRID\n"
        "POINTS 0 double\nCELLS 0 0\nCELL_TYPES 0\n")
    assert written(tmp_path, empty, binary=True) == (
        b"# vtk DataFile Version 3.0\nrororide mesh\nBINARY\nDATASET UNSTRUCTURED_GRID\n"
        b"POINTS 0 double\n\nCELLS 0 0\n\nCELL_TYPES 0\n\n")
    m = triangle_mesh()
    for field in (NodeField(m, ["T"]), ElementField(space(m), ["s"])):
        with pytest.raises(RuntimeError, match="vtk: the mesh has no submesh to carry the field"):
            export_vtk(empty, str(tmp_path / "e.vtk"), field)


def cellless(kind):
    """A mesh of sub-meshes none of which holds a cell (kind "empty"), or
    one empty sub-mesh beside a triangle ("mixed")."""
    c = Coords(2)
    if kind == "empty":
        return Mesh(c, "TRI3") | Mesh(c, "QUA4")
    m = triangle_mesh()
    return Mesh(m.coords(), "QUA4") | m


@pytest.mark.parametrize("kind", ["empty", "mixed"])
@pytest.mark.parametrize("binary", [False, True])
def test_element_fields_on_sub_meshes_without_cells(tmp_path, kind, binary):
    """Sub-meshes without cells have no cell block: the field writes the
    geometry and the cell data of the cells there are (none at all for a
    mesh without cells), alone and as a series."""
    m = cellless(kind)
    cells = 0 if kind == "empty" else 1
    field = set_element_values(ElementField(space(m), ["s"]), lambda *a: 2.5)
    p = tmp_path / "e.vtk"
    export_vtk(m, str(p), field, binary)
    points, cell_list, _, _, cell_data = read_vtk(p)
    assert len(points) == 3 * cells and len(cell_list) == cells
    # VTK's text reader keeps no array of a file without cells.
    assert cell_data.get("s", np.zeros(0)).tolist() == [2.5] * cells
    assert meshio.read(p).points.shape == (3 * cells, 3)
    export_vtk(m, str(tmp_path / "e.vtk.series"), Evolution([(0.0, field), (1.0, field)]), binary)
    assert (tmp_path / "e_0001.vtk").read_bytes() == p.read_bytes()


def test_argument_refusals(tmp_path):
    m = triangle_mesh()
    p = str(tmp_path / "a.vtk")
    export_vtk(m, p)
    export_vtk(m, p, None)
    export_vtk(mesh=m, path=p, field=None, binary=True)
    # A path object (or bytes) names the file as its str does.
    export_vtk(m, str(tmp_path / "c.vtk"))
    export_vtk(m, tmp_path / "b.vtk")
    export_vtk(m, bytes(tmp_path / "d.vtk"))
    assert (tmp_path / "b.vtk").read_bytes() == (tmp_path / "c.vtk").read_bytes() == (tmp_path / "d.vtk").read_bytes()
    for call, note in [
        (lambda: export_vtk(m, p, None, None), "binary"),
        (lambda: export_vtk(m, p, None, 1), "binary"),
        (lambda: export_vtk(None, p), "mesh"),
        (lambda: export_vtk(m[0], p), "mesh"),
        (lambda: export_vtk(m, 3.5), "path"),
    ]:
        with pytest.raises(TypeError) as e:
            call()
        assert e.value.__notes__ == [f"while processing '{note}'"]
    for field in (3.0, NodeField(m, ["T"])[0], SubEvolution([(0.0, 1.0)])):
        with pytest.raises(TypeError) as e:
            export_vtk(m, p, field)
        assert str(e.value) == "field must be a NodeField, an ElementField or an Evolution"
    with pytest.raises(FileNotFoundError) as e:
        export_vtk(m, str(tmp_path / "missing" / "a.vtk"))
    assert e.value.filename == str(tmp_path / "missing" / "a.vtk")


def test_an_existing_file_is_replaced_whole(tmp_path):
    m = triangle_mesh()
    fresh_text = written(tmp_path, m, name="fresh.vtk")
    fresh_binary = written(tmp_path, m, binary=True, name="fresh_b.vtk")
    p = tmp_path / "old.vtk"
    p.write_bytes(b"x" * 100000)
    export_vtk(m, str(p))
    assert p.read_bytes() == fresh_text
    export_vtk(m, str(p), binary=True)
    assert p.read_bytes() == fresh_binary
    # A symbolic link is written through, and stays a link.
    link = tmp_path / "link.vtk"
    link.symlink_to(p)
    export_vtk(m, str(link))
    assert link.is_symlink() and p.read_bytes() == fresh_text
    export_vtk(m, os.devnull)


def test_a_new_binary_file_keeps_no_blocks_past_its_end(tmp_path):
    """The binary form reserves its blocks before writing, from a bound a
    few hundred bytes per array above the size: what lies past the end is
    handed back, new file or rewritten one."""
    m = triangle_mesh()
    names = [f"c{k}" for k in range(48)]  # the bound is then ~24 KiB above the size
    f = set_node_values(NodeField(m, names), lambda p, k: k + p[0])
    p = tmp_path / "many.vtk"
    for _ in range(2):
        export_vtk(m, str(p), f, True)
        size = p.stat().st_size
        assert p.stat().st_blocks * 512 <= -(-size // 4096) * 4096 + 4096
    assert meshio.read(p).point_data["c47"].ravel().tolist() == [47.0, 48.0, 47.0]


# ---- time series ----------------------------------------------------------------------------

def node_series(m, times):
    steps = []
    for t in times:
        steps.append((t, set_node_values(NodeField(m, ["T"]), lambda p, k, t=t: t + p[0])))
    return steps


def test_series_of_node_fields(tmp_path):
    m = triangle_mesh()
    steps = node_series(m, [0.5, 0.0])
    out = tmp_path / "out"
    out.mkdir()
    assert export_vtk(m, str(out / "run.vtk.series"), Evolution(steps)) is None
    assert sorted(os.listdir(out)) == ["run.vtk.series", "run_0000.vtk", "run_0001.vtk"]
    index = (out / "run.vtk.series").read_text()
    assert index == ('{\n  "file-series-version": "1.0",\n  "files": [\n'
                     '    { "name": "run_0000.vtk", "time": 0 },\n'
                     '    { "name": "run_0001.vtk", "time": 0.5 }\n  ]\n}\n')
    assert json.loads(index)["files"][1] == {"name": "run_0001.vtk", "time": 0.5}
    # Every frame is byte for byte the single export of its field.
    for i, (t, f) in enumerate(sorted(steps, key=lambda s: s[0])):
        for binary in (False, True):
            export_vtk(m, str(out / "run.vtk.series"), Evolution(steps), binary)
            assert (out / f"run_{i:04}.vtk").read_bytes() == written(tmp_path, m, f, binary)
    _, _, _, point_data, _ = read_vtk(out / "run_0001.vtk")
    assert point_data["T"].tolist() == [0.5, 1.5, 0.5]
    frame = meshio.read(out / "run_0001.vtk")
    assert frame.points.tolist() == [[0, 0, 0], [1, 0, 0], [0, 1, 0]]
    assert [(b.type, b.data.tolist()) for b in frame.cells] == [("triangle", [[0, 1, 2]])]
    assert frame.point_data["T"].ravel().tolist() == [0.5, 1.5, 0.5]


def test_series_of_element_fields(tmp_path):
    m = triangle_mesh()
    fes = space(m)
    steps = [(float(s), set_element_values(ElementField(fes, ["s"]), lambda *a, s=s: s * 2.0)) for s in range(3)]
    export_vtk(m, str(tmp_path / "e.vtk.series"), Evolution(steps), True)
    index = json.loads((tmp_path / "e.vtk.series").read_text())
    assert [f["name"] for f in index["files"]] == ["e_0000.vtk", "e_0001.vtk", "e_0002.vtk"]
    assert [f["time"] for f in index["files"]] == [0, 1, 2]
    _, _, _, _, cell_data = read_vtk(tmp_path / "e_0002.vtk")
    assert cell_data["s"].tolist() == [4.0]
    assert meshio.read(tmp_path / "e_0001.vtk").cell_data["s"][0].ravel().tolist() == [2.0]
    # An element-field series on a space of another mesh fails at frame 0,
    # before any file is written.
    other = triangle_mesh()
    with pytest.raises(RuntimeError, match=NOT_COVERED):
        export_vtk(other, str(tmp_path / "x.vtk.series"), Evolution(steps))
    assert not any(n.startswith("x") for n in os.listdir(tmp_path))


@pytest.mark.parametrize("name,frame,index", [
    ("run.vtk.series", "run_0000.vtk", "run.vtk.series"), ("plain", "plain_0000.vtk", "plain.series"),
    (".hidden.series", ".hidden_0000.vtk", ".hidden.series"), ("a.b.c", "a.b.c_0000.vtk", "a.b.c.series"),
    ("run.1.vtk", "run.1_0000.vtk", "run.1.vtk.series"), (".vtk.series", "_0000.vtk", ".vtk.series"),
    ("result.vtk", "result_0000.vtk", "result.vtk.series"), ("R.VTK.Series", "R_0000.vtk", "R.VTK.Series"),
    ("sub/../y.series", "sub/../y_0000.vtk", "sub/../y.series"), ("sub//z.series/", None, None),
])
def test_series_file_names(tmp_path, monkeypatch, name, frame, index):
    """Frames land beside the index (the current directory for a bare name),
    named after the index's file name without ".series" and a ".vtk" before
    it (any case); the index is written at the path when it ends in .series
    (any case), else at path + ".series"."""
    monkeypatch.chdir(tmp_path)
    (tmp_path / "sub").mkdir()
    m = triangle_mesh()
    if frame is None:  # a trailing separator: the index path names a directory
        with pytest.raises(OSError):
            export_vtk(m, name, Evolution(node_series(m, [0.0])))
        assert not (tmp_path / "sub" / "z_0000.vtk").exists()  # nothing of the series is written
        return
    export_vtk(m, name, Evolution(node_series(m, [0.0])))
    assert (tmp_path / frame).exists()
    assert json.loads((tmp_path / index).read_text())["files"] == [{"name": os.path.basename(frame), "time": 0}]
    if index != name:
        assert not (tmp_path / name).exists()


def constant_series(m, times, scale):
    """Frame k holds scale × (k + 1) at every node."""
    return Evolution([(t, set_node_values(NodeField(m, ["T"]), lambda p, _, v=scale * (k + 1): v))
                      for k, t in enumerate(times)])


def frame_values(path):
    """The first value array of a text VTK frame."""
    return [float(v) for v in path.read_text().split("LOOKUP_TABLE default")[1].split()[:3]]


def test_two_series_in_one_folder_never_share_a_frame(tmp_path):
    # Names that differ only after their first dot: each series keeps its
    # own frames, and each index lists frames that hold its own values.
    m = triangle_mesh()
    runs = {"run.1.vtk": 1.0, "run.2.vtk": 100.0, "run.3.VTK.series": 7.0, "run": 3.0, "run.1.x.vtk.series": 5.0}
    for name, scale in runs.items():
        export_vtk(m, str(tmp_path / name), constant_series(m, [0.0, 1.0], scale))
    frames = {}
    for name, scale in runs.items():
        index = name if name.lower().endswith(".series") else name + ".series"
        listed = [f["name"] for f in json.loads((tmp_path / index).read_text())["files"]]
        for k, frame in enumerate(listed):
            assert frame not in frames, (frame, name, frames.get(frame))
            frames[frame] = name
            assert frame_values(tmp_path / frame) == [scale * (k + 1)] * 3, (name, frame)


@pytest.mark.parametrize("first,second", [("run.series", "run.vtk.series"), ("R.vtk.series", "R.VTK.series")])
def test_a_series_whose_frames_another_index_lists_is_refused(tmp_path, first, second):
    # Two index names that strip to one stem: the second series would
    # rewrite the first one's frames; it is refused before anything is
    # written, naming the frame and the other index.
    m = triangle_mesh()
    export_vtk(m, str(tmp_path / first), constant_series(m, [0.0, 1.0], 1.0))
    before = {n: (tmp_path / n).read_bytes() for n in os.listdir(tmp_path)}
    with pytest.raises(RuntimeError) as e:
        export_vtk(m, str(tmp_path / second), constant_series(m, [0.0], 2.0))
    assert str(e.value).startswith("vtk: the frame file ") and str(tmp_path / first) in str(e.value)
    assert {n: (tmp_path / n).read_bytes() for n in os.listdir(tmp_path)} == before
    # Writing the same series again is no clash.
    export_vtk(m, str(tmp_path / first), constant_series(m, [0.0], 3.0))


def test_a_series_written_again_with_fewer_frames_leaves_none_of_its_old_ones(tmp_path):
    # Five frames, then two under the same index: the three old frames the
    # new index does not list are removed (a viewer opening the numbered
    # group would show them). Files this series never listed stay: a
    # frame-like name of the user's, another series' frames, a file of
    # another stem.
    m = triangle_mesh()
    index = tmp_path / "run.vtk.series"
    export_vtk(m, str(tmp_path / "other.vtk.series"), constant_series(m, [0.0, 1.0, 2.0], 9.0))
    (tmp_path / "run_0009.vtk").write_text("mine")
    (tmp_path / "runner_0003.vtk").write_text("mine too")
    export_vtk(m, str(index), constant_series(m, [0.0, 1.0, 2.0, 3.0, 4.0], 1.0))
    assert (tmp_path / "run_0004.vtk").exists()
    export_vtk(m, str(index), constant_series(m, [0.0, 0.5], 2.0))
    assert sorted(os.listdir(tmp_path)) == ["other.vtk.series", "other_0000.vtk", "other_0001.vtk", "other_0002.vtk",
                                            "run.vtk.series", "run_0000.vtk", "run_0001.vtk", "run_0009.vtk",
                                            "runner_0003.vtk"]
    assert [f["name"] for f in json.loads(index.read_text())["files"]] == ["run_0000.vtk", "run_0001.vtk"]
    assert frame_values(tmp_path / "run_0001.vtk") == [4.0] * 3
    # A series written again with as many frames or more removes nothing.
    export_vtk(m, str(index), constant_series(m, [0.0, 0.5, 1.0], 3.0))
    assert sorted(n for n in os.listdir(tmp_path) if n.startswith("run_")) == [
        "run_0000.vtk", "run_0001.vtk", "run_0002.vtk", "run_0009.vtk"]


def test_a_folder_or_a_device_as_a_series_target_is_refused(tmp_path):
    m = triangle_mesh()
    folder = tmp_path / "out"
    folder.mkdir()
    for target in (str(folder), str(folder) + "/", str(tmp_path / "missing") + "/"):
        with pytest.raises(IsADirectoryError):
            export_vtk(m, target, Evolution(node_series(m, [0.0])))
    fifo = tmp_path / "p.vtk.series"
    os.mkfifo(fifo)
    for target in ("/dev/null", str(fifo)):
        with pytest.raises(RuntimeError, match="is a device or a pipe, not a file"):
            export_vtk(m, target, Evolution(node_series(m, [0.0])))
    assert sorted(os.listdir(tmp_path)) == ["out", "p.vtk.series"] and os.listdir(folder) == []
    assert not os.path.exists("/dev/null.series")


def test_a_series_never_writes_its_index_into_a_vtk_name(tmp_path):
    # A VTK file already at the path stays a VTK file: the index goes to
    # path + ".series" and the frames beside it.
    m = triangle_mesh()
    target = tmp_path / "result.vtk"
    export_vtk(m, str(target))
    before = target.read_bytes()
    export_vtk(m, str(target), Evolution(node_series(m, [0.0, 1.0])))
    assert target.read_bytes() == before
    assert meshio.read(target).points.shape == (3, 3)
    index = json.loads((tmp_path / "result.vtk.series").read_text())
    assert [f["name"] for f in index["files"]] == ["result_0000.vtk", "result_0001.vtk"]
    for f in index["files"]:
        assert meshio.read(tmp_path / f["name"]).point_data["T"].shape[0] == 3


def test_series_whose_path_names_no_file(tmp_path):
    (tmp_path / "x").mkdir()
    m = triangle_mesh()
    with pytest.raises(IsADirectoryError):  # the index path is a directory
        export_vtk(m, str(tmp_path / "x" / ".."), Evolution(node_series(m, [0.0, 1.0])))
    assert os.listdir(tmp_path / "x") == []  # no frame without its index


def test_series_names_are_escaped_in_the_index(tmp_path):
    m = triangle_mesh()
    name = 'we"ird\\na\tme.vtk.series'
    export_vtk(m, str(tmp_path / name), Evolution(node_series(m, [1.0, 2.0])))
    files = json.loads((tmp_path / name).read_text())["files"]
    assert [f["name"] for f in files] == ['we"ird\\na\tme_0000.vtk', 'we"ird\\na\tme_0001.vtk']
    assert all((tmp_path / f["name"]).exists() for f in files)


@pytest.mark.parametrize("times", [[0.0, math.inf], [-math.inf, 0.0]])
def test_series_refuse_infinite_times_and_write_nothing(tmp_path, times):
    m = triangle_mesh()
    with pytest.raises(RuntimeError, match="not a finite number"):
        export_vtk(m, str(tmp_path / "i.vtk.series"), Evolution(node_series(m, times)))
    assert os.listdir(tmp_path) == []


def test_series_refusals_write_nothing(tmp_path):
    m = triangle_mesh()
    (tmp_path / "r.vtk.series").write_text("previous")
    cases = [
        (Evolution([(0.0, 1.0), (1.0, 2.0)]), "vtk: a series needs an evolution of fields, not of scalars"),
        (Evolution(node_series(m, [0.0, 1.0])) | Evolution(node_series(m, [0.0, 2.0])),
         "Evolution: sub-evolutions have different abscissa grids — a frame index is ambiguous"),
        (Evolution([(0.0, 1.0)])[0:0], "Evolution: empty evolution"),
    ]
    for evolution, msg in cases:
        with pytest.raises(RuntimeError) as e:
            export_vtk(m, str(tmp_path / "r.vtk.series"), evolution)
        assert str(e.value) == msg
    assert os.listdir(tmp_path) == ["r.vtk.series"]
    assert (tmp_path / "r.vtk.series").read_text() == "previous"


# A write that fails part-way (a file-size limit here; a full disk is the
# same) must leave the previous file, or the previous series, as it was
# and no partial file beside it. Run in a child: the limit is per process.
FAILED_WRITE = textwrap.dedent("""
    import os, resource, sys
    from _rororide import Coords, Mesh, Evolution, NodeField, export_vtk, positions
    d, binary, series = sys.argv[1], sys.argv[2] == "1", sys.argv[3] == "1"
    c = Coords(3)
    k = 12
    ids = {(i, j, l): c.add_node([i, j, l]) for i in range(k + 1) for j in range(k + 1) for l in range(k + 1)}
    m = Mesh(c, "HEX8")
    for i in range(k):
        for j in range(k):
            for l in range(k):
                m[0].add_cell([ids[i, j, l], ids[i + 1, j, l], ids[i + 1, j + 1, l], ids[i, j + 1, l],
                               ids[i, j, l + 1], ids[i + 1, j, l + 1], ids[i + 1, j + 1, l + 1], ids[i, j + 1, l + 1]])
    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    resource.setrlimit(resource.RLIMIT_FSIZE, (64 * 1024, hard))
    path = os.path.join(d, "result.vtk")
    try:
        if series:
            p = positions(m)
            export_vtk(m, path, Evolution([(0.0, p), (1.0, p * 2.0)]), binary=binary)
        else:
            export_vtk(m, path, positions(m), binary=binary)
        print("written")
    except OSError as e:
        print(type(e).__name__, e.errno, e.filename)
""")


@pytest.mark.parametrize("binary", [False, True], ids=["text", "binary"])
@pytest.mark.parametrize("series", [False, True], ids=["file", "series"])
def test_a_failed_write_keeps_the_previous_files(tmp_path, binary, series):
    import errno
    import subprocess
    import sys

    old = {"result.vtk": b"previous index or file\n", "result_0000.vtk": b"previous frame 0\n",
           "result_0001.vtk": b"previous frame 1\n"}
    for name, data in old.items():
        (tmp_path / name).write_bytes(data)
    # The file-size limit would make spilled memory blocks fail too: no
    # spill directory in the child.
    env = {k: v for k, v in os.environ.items() if not k.startswith("RORORIDE_SPILL")}
    out = subprocess.run([sys.executable, "-c", FAILED_WRITE, str(tmp_path), str(int(binary)), str(int(series))],
                         capture_output=True, text=True, timeout=120, env=env)
    assert out.returncode == 0, out.stderr
    name, code, filename = out.stdout.split()
    assert int(code) == errno.EFBIG and name == "OSError"
    assert os.path.dirname(filename) == str(tmp_path)
    assert {p.name: p.read_bytes() for p in tmp_path.iterdir()} == old  # nothing changed, nothing added


def test_text_numbers_are_short_and_exact(tmp_path):
    """Text coordinates and values are the shortest decimals that read back
    to the same doubles, with an exponent where that is shorter."""
    values = [1e-300, -2.5e-8, 1e21, 123456.75, 0.1, -0.0, 5e-324, 1.7976931348623157e308]
    c = Coords(3)
    nodes = [c.add_node([v, 1.0, 0.0]) for v in values[:3]]
    m = Mesh(c, "TRI3")
    m[0].add_cell(nodes)
    f = NodeField(m, ["s"])
    for n, v in zip(nodes, values[3:6]):
        f[0].set_value(n, "s", v)
    p = tmp_path / "t.vtk"
    export_vtk(m, str(p), f)
    text = p.read_text()
    assert len(max(text.split(), key=len)) <= 24
    got = meshio.read(p)
    assert got.points[:, 0].tolist() == values[:3]
    assert got.point_data["s"].ravel().tolist() == values[3:6]
    assert "1e-300" in text.split() and "1e+21" in text.split()
