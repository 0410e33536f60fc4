"""read_gmsh, read_gmsh_str and element_type_from_gmsh: gmsh files of
versions 2.2 and 4.1, text and binary in both byte orders, every element
type of the catalogue, physical names and entities; fixtures written by the
gmsh package cross-checked with meshio's reader; every refusal, none of
which leaves a node in the Coords; and a mutation run that must never
crash or hang."""
import glob
import random
import os
import re
import pathlib
import subprocess
import sys
import tempfile
import textwrap

import meshio
import meshio._mesh
import numpy as np

import _rororide as r
import pytest

from _rororide import Coords, element_type_from_gmsh, read_gmsh, read_gmsh_str

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "data", "gmsh")

# meshio 5.3.5 knows wedge15 cells but lacks their dimension.
meshio._mesh.topological_dimension.setdefault("wedge15", 3)

OURS = {"vertex": "POI1", "line": "SEG2", "line3": "SEG3", "triangle": "TRI3", "triangle6": "TRI6", "quad": "QUA4",
        "quad8": "QUA8", "quad9": "QUA9", "tetra": "TET4", "tetra10": "TET10", "hexahedron": "HEX8",
        "hexahedron20": "HEX20", "hexahedron27": "HEX27", "wedge": "PENTA6", "wedge15": "PENTA15",
        "pyramid": "PYRA5"}
SUPPORTED = ("15=POI1, 1=SEG2, 2=TRI3, 3=QUA4, 4=TET4, 6=PENTA6, 7=PYRA5, 5=HEX8, 8=SEG3, 9=TRI6, 16=QUA8, "
             "11=TET10, 18=PENTA15, 17=HEX20, 10=QUA9, 12=HEX27")


def cells(meshes):
    """group -> element type -> sorted list of cells, each the tuple of its
    node positions in the library's node order."""
    out = {}
    for group, mesh in meshes.items():
        for sub in mesh:
            out.setdefault(group, {})[sub.element_type] = sorted(
                tuple(tuple(n.position()) for n in sub[k].nodes()) for k in range(sub.cell_count()))
    return out


def meshio_cells(path):
    m = meshio.read(path)
    names = {tuple(v.tolist()): k for k, v in m.field_data.items()}  # (tag, dim) -> name
    out = {}
    for block, phys in zip(m.cells, m.cell_data["gmsh:physical"]):
        t = OURS[block.type]
        dim = {"POI1": 0, "SEG2": 1, "SEG3": 1}.get(t, 2 if t[:3] in ("TRI", "QUA") else 3)
        for conn, tag in zip(block.data, phys):
            group = names.get((int(tag), dim), f"physical {tag}")
            out.setdefault(group, {}).setdefault(t, []).append(tuple(tuple(m.points[i].tolist()) for i in conn))
    return {g: {t: sorted(v) for t, v in d.items()} for g, d in out.items()}


FIXTURES = sorted({os.path.basename(p).rsplit("_", 1)[0] for p in glob.glob(os.path.join(DATA, "*_v41.msh"))
                   if not os.path.basename(p).startswith(("mixed", "partitioned"))})


@pytest.mark.parametrize("name", FIXTURES)
def test_gmsh_fixtures_read_like_meshio_in_every_form(name):
    for suffix in ("v22", "v22b", "v41", "v41b"):
        # Compared with meshio's reading of the same file: text forms round
        # the positions that binary forms keep exactly.
        path = os.path.join(DATA, f"{name}_{suffix}.msh")
        expected = meshio_cells(path)
        assert name.upper() in {t for d in expected.values() for t in d}
        c = Coords(3)
        meshes = read_gmsh(c, path)
        assert cells(meshes) == expected, suffix
        # Only nodes that an element uses are created.
        used = {p for g in expected.values() for cs in g.values() for cell in cs for p in cell}
        assert c.node_count() == len(used), suffix
    # Group names: named physical groups by their names, others by number.
    assert set(expected) in ({"corner", "bottom", "physical 3", "domain"}, {"base", "solid"})


@pytest.mark.parametrize("name,groups", [
    ("partitioned_tri3", {"corner", "bottom", "physical 3", "domain"}),  # 2 partitions, with ghost cells
    ("partitioned_tet4", {"base", "solid"}),  # 3 partitions
])
def test_partitioned_files_keep_their_physical_groups(name, groups):
    """A partitioned 4.1 file puts its elements on partition entities, whose
    physical tags are in $PartitionedEntities: every form reads to the
    groups meshio finds in the 2.2 form of the same mesh."""
    def read(suffix):
        return cells(read_gmsh(Coords(3), os.path.join(DATA, f"{name}_{suffix}.msh")))

    def rounded(c):
        return {g: {t: sorted(tuple(tuple(round(x, 9) for x in p) for p in cell) for cell in v) for t, v in d.items()}
                for g, d in c.items()}

    expected = meshio_cells(os.path.join(DATA, f"{name}_v22.msh"))
    assert set(expected) == groups
    assert read("v22") == read("v41") == expected
    # Binary forms keep the positions that text forms round (meshio cannot
    # read a binary 2.2 file with ghost cells).
    assert read("v22b") == read("v41b")
    assert rounded(read("v41b")) == rounded(expected)


PARTITIONED = ("$MeshFormat\n4.1 0 8\n$EndMeshFormat\n$PhysicalNames\n1\n1 7 \"edge\"\n$EndPhysicalNames\n"
               "$Entities\n0 1 0 0\n1 0 0 0 1 0 0 1 7 0\n$EndEntities\n"
               "$PartitionedEntities\n2\n1\n9 2\n0 2 0 0\n"
               "2 1 1 1 1 0 0 0 1 0 0 {phys} 0\n"
               "3 1 1 2 1 2 0 0 0 1 0 0 1 8 0\n$EndPartitionedEntities\n"
               "$Nodes\n1 3 1 3\n1 1 0 3\n1\n2\n3\n0 0 0\n0.5 0 0\n1 0 0\n$EndNodes\n"
               "$Elements\n2 2 1 2\n1 2 1 1\n1 1 2\n1 3 1 1\n2 2 3\n$EndElements\n")


def test_partition_entities_by_hand():
    """Ghost entries are read over; a partition entity's own physical tags
    count, and without any it takes those of its parent of the same
    dimension (curve 1, "edge")."""
    assert groups(PARTITIONED.format(phys="1 7")) == {"edge": ["SEG2"], "physical 8": ["SEG2"]}
    assert groups(PARTITIONED.format(phys="0")) == {"edge": ["SEG2"], "physical 8": ["SEG2"]}
    assert groups(PARTITIONED.format(phys="1 5")) == {"physical 5": ["SEG2"], "physical 8": ["SEG2"]}


def test_text_from_a_string_reads_like_the_file():
    path = os.path.join(DATA, "tet10_v22.msh")
    with open(path) as f:
        text = f.read()
    c = Coords(3)
    a = read_gmsh(c, path)
    first = c.capacity()
    b = read_gmsh_str(c, text)
    assert cells(a) == cells(b) and c.capacity() == 2 * first
    assert list(a) == list(b)


@pytest.mark.parametrize("name", ["mixed_v41.msh", "mixed_v41b_le.msh", "mixed_v41b_be.msh"])
def test_entities_and_both_byte_orders_v4(name):
    c = Coords(3)
    meshes = read_gmsh(c, os.path.join(DATA, name))
    # The entity of the pyramid and the tetrahedron carries physical tags 1
    # ("solid") and 2 (unnamed): both groups hold them.
    assert list(meshes) == ["tip", "<ungrouped>", "solid", "physical 2"]
    assert [m.element_types() for m in meshes.values()] == [["POI1"], ["SEG3"], ["PYRA5", "TET4"], ["PYRA5", "TET4"]]
    assert cells(meshes)["<ungrouped>"]["SEG3"] == [((0, 0, 0), (1, 0, 0), (0.5, 0, 0))]
    assert cells(meshes)["solid"]["PYRA5"] == [((0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1), (0.5, 0.5, 2))]
    # Node 7 is used by no element: not created.
    assert c.capacity() == 8


@pytest.mark.parametrize("name", ["mixed_v22.msh", "mixed_v22b_le.msh", "mixed_v22b_be.msh"])
def test_both_byte_orders_v2(name):
    c = Coords(3)
    meshes = read_gmsh(c, os.path.join(DATA, name))
    assert list(meshes) == ["tip", "<ungrouped>", "solid"]
    assert [p[:2] for p in cells(meshes)["solid"]["TET4"][0]] == [(0, 0), (1, 0), (1, 1), (0.5, 0.5)]
    # A 3-D mesh does not fit a 2-D Coords: refused at the read, nothing added.
    c = Coords(2)
    with pytest.raises(RuntimeError, match="but the Coords has dimension 2"):
        read_gmsh(c, os.path.join(DATA, name))
    assert c.node_count() == 0


def test_element_codes():
    assert [element_type_from_gmsh(c) for c in (2, 15, 10, 12, 18)] == ["TRI3", "POI1", "QUA9", "HEX27", "PENTA15"]
    with pytest.raises(RuntimeError, match=rf"^gmsh: unsupported element type 21 \(supported: {SUPPORTED}\)$"):
        element_type_from_gmsh(21)
    for bad in (-1, 2**32):
        with pytest.raises(OverflowError):
            element_type_from_gmsh(bad)


V2 = """$MeshFormat
2.2 0 8
$EndMeshFormat
{names}$Nodes
{nodes}
$EndNodes
$Elements
{elements}
$EndElements
"""
NODES3 = "3\n1 0 0 0\n2 1 0 0\n3 0 1 0"


def v2(elements, nodes=NODES3, names=""):
    return V2.format(names=names, nodes=nodes, elements=elements)


def groups(text, dim=3):
    c = Coords(dim)
    return {g: m.element_types() for g, m in read_gmsh_str(c, text).items()}


def test_v2_groups_from_element_tags():
    assert groups(v2("1\n1 2 2 0 5 1 2 3")) == {"<ungrouped>": ["TRI3"]}
    assert groups(v2("1\n1 2 2 5 0 1 2 3")) == {"physical 5": ["TRI3"]}
    assert groups(v2("1\n1 2 0 1 2 3")) == {"<ungrouped>": ["TRI3"]}
    names = '$PhysicalNames\n2\n2 1 "surface"\n1 1 "edge"\n$EndPhysicalNames\n'
    assert groups(v2("2\n1 2 1 1 1 2 3\n2 1 1 1 1 2", names=names)) == {"surface": ["TRI3"], "edge": ["SEG2"]}
    # Names with inner quotes and blanks, and blank lines between entries.
    names = '$PhysicalNames\n1\n\n  2 1 "a "quoted" name"  \n$EndPhysicalNames\n'
    assert groups(v2("1\n1 2 1 1 1 2 3", names=names)) == {'a "quoted" name': ["TRI3"]}


def test_text_layout_is_free():
    # Node values spread over lines, a node with an exponent and a plus
    # sign, a stray end marker and plain text between sections, a $Nodes
    # section never closed (it runs to the end of the text), two $Elements
    # sections (the later counts). An element keeps to its line, with any
    # blanks between its values.
    text = ("junk line\n$EndNodes\n$MeshFormat\n2.2 0 8\n$EndMeshFormat\n"
            "$Elements\n1\n1 15 0 1\n$EndElements\n"
            "$Elements\n1\n\n 9\t2 0   1 2\v3 \r\n$EndElements\n"
            "$Nodes\n3\n1\n0\n0\n0\n2 +1 0 0\n3 0 1e-3 0\n")
    c = Coords(2)
    meshes = read_gmsh_str(c, text)
    assert cells(meshes) == {"<ungrouped>": {"TRI3": [((0, 0), (1, 0), (0, 0.001))]}}


def test_node_tags_are_sorted_and_an_exact_repeat_is_one_node():
    text = v2("1\n1 2 0 10 2 7", nodes="4\n10 2 0 0\n2 0 0 0\n7 0 1 0\n10 2 0 0")
    c = Coords(2)
    meshes = read_gmsh_str(c, text)
    # Created in ascending tag order (2, 7, 10), the element in gmsh order.
    assert [c.is_alive(i) for i in range(3)] == [True] * 3
    ((sub,),) = [list(m) for m in meshes.values()]
    assert [n.id for n in sub[0].nodes()] == [2, 0, 1]
    assert [n.position() for n in sub[0].nodes()] == [[2.0, 0.0], [0.0, 0.0], [0.0, 1.0]]


def node_twice_files():
    """(form, bytes, place of the first definition, place of the second):
    node 3 defined at (1, 1, 0), then again at (5, 5, 0), in each form."""
    import struct
    pts = [(1, (0, 0, 0)), (2, (1, 0, 0)), (3, (1, 1, 0)), (4, (0, 1, 0)), (3, (5, 5, 0))]
    els = [(1, 2, 3), (1, 3, 4)]
    t22 = ("$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$Nodes\n5\n"
           + "".join(f"{t} {x} {y} {z}\n" for t, (x, y, z) in pts)
           + "$EndNodes\n$Elements\n2\n" + "".join(f"{k + 1} 2 2 7 1 {a} {b} {c}\n" for k, (a, b, c) in enumerate(els))
           + "$EndElements\n")
    t41 = ("$MeshFormat\n4.1 0 8\n$EndMeshFormat\n$Nodes\n2 5 1 4\n2 1 0 4\n1\n2\n3\n4\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n"
           "2 2 0 1\n3\n5 5 0\n$EndNodes\n$Elements\n1 2 1 2\n2 1 2 2\n1 1 2 3\n2 1 3 4\n$EndElements\n")
    b22 = b"$MeshFormat\n2.2 1 8\n" + struct.pack("<i", 1) + b"\n$EndMeshFormat\n$Nodes\n5\n"
    nodes_at = len(b22)
    b22 += b"".join(struct.pack("<i3d", t, *x) for t, x in pts) + b"\n$EndNodes\n$Elements\n2\n"
    b22 += b"".join(struct.pack("<3i", 2, 1, 2) + struct.pack("<6i", k + 1, 7, 1, *e) for k, e in enumerate(els))
    b22 += b"\n$EndElements\n"
    b41 = b"$MeshFormat\n4.1 1 8\n" + struct.pack("<i", 1) + b"\n$EndMeshFormat\n$Nodes\n" + struct.pack("<4Q", 2, 5, 1, 4)
    blocks41 = []
    for k, tags in enumerate(((1, 2, 3, 4), (3,))):
        b41 += struct.pack("<3iQ", 2, 1, 0, len(tags)) + struct.pack(f"<{len(tags)}Q", *tags)
        blocks41.append(len(b41))  # where the block's coordinates begin
        b41 += b"".join(struct.pack("<3d", *dict(pts[:4])[t]) if k == 0 else struct.pack("<3d", 5, 5, 0)
                        for t in tags)
    b41 += b"\n$EndNodes\n$Elements\n" + struct.pack("<4Q", 1, 2, 1, 2) + struct.pack("<3iQ", 2, 1, 2, 2)
    b41 += b"".join(struct.pack("<4Q", k + 1, *e) for k, e in enumerate(els)) + b"\n$EndElements\n"
    return [("2.2 text", t22.encode(), "line 8 ($Nodes)", "line 10 ($Nodes)"),
            ("4.1 binary", b41, f"byte {blocks41[0] + 2 * 24} ($Nodes, node block 1 of 2)",
             f"byte {blocks41[1]} ($Nodes, node block 2 of 2)"),
            ("4.1 text", t41.encode(), "line 13 ($Nodes)", "line 17 ($Nodes)"),
            ("2.2 binary", b22, f"byte {nodes_at + 2 * 28} ($Nodes)", f"byte {nodes_at + 4 * 28} ($Nodes)")]


@pytest.mark.parametrize("form, data, first, second", node_twice_files())
def test_a_node_tag_given_twice_with_other_coordinates_is_refused_at_both_places(tmp_path, form, data, first,
                                                                                second):
    # Either reading would move the TRI3's corner without a word.
    p = tmp_path / "twice.msh"
    p.write_bytes(data)
    c = Coords(2)
    with pytest.raises(RuntimeError) as e:
        read_gmsh(c, str(p))
    assert str(e.value).startswith(f"gmsh: {p}: {second}: node 3 is defined twice, at (5, 5, 0) here and at "
                                   f"(1, 1, 0) on {first} — "), (form, str(e.value))
    assert c.capacity() == 0
    # The same file with the repeat at the same place reads as one node.
    import struct
    same = (data.replace(b"5 5 0", b"1 1 0") if "text" in form
            else data.replace(struct.pack("<i3d", 3, 5, 5, 0), struct.pack("<i3d", 3, 1, 1, 0)) if form == "2.2 binary"
            else data.replace(struct.pack("<3d", 5, 5, 0), struct.pack("<3d", 1, 1, 0)))
    p.write_bytes(same)
    meshes = read_gmsh(Coords(2), str(p))
    (mesh,) = meshes.values()
    assert [n.position() for n in mesh[0][0].nodes()] == [[0.0, 0.0], [1.0, 0.0], [1.0, 1.0]]


def element_tag_files(tags, tris):
    """(form, bytes, place of each element) for a SEG2 then TRI3s on four
    nodes, the elements tagged `tags` in file order and the TRI3s on the
    corners `tris`; in 4.1 the SEG2 and the TRI3s are two blocks."""
    import struct
    pts = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)]
    els = [(1, (1, 2))] + [(2, t) for t in tris]
    head = "$MeshFormat\n{} 0 8\n$EndMeshFormat\n"
    t22 = head.format("2.2") + "$Nodes\n4\n" + "".join(f"{i + 1} {x} {y} {z}\n" for i, (x, y, z) in enumerate(pts))
    t22 += f"$EndNodes\n$Elements\n{len(els)}\n"
    lines22 = [t22.count("\n") + 1 + k for k in range(len(els))]
    t22 += "".join(f"{tag} {typ} 2 7 1 " + " ".join(map(str, e)) + "\n" for tag, (typ, e) in zip(tags, els))
    t22 += "$EndElements\n"
    t41 = head.format("4.1") + "$Nodes\n1 4 1 4\n2 1 0 4\n1\n2\n3\n4\n" + "".join(f"{x} {y} {z}\n" for x, y, z in pts)
    t41 += f"$EndNodes\n$Elements\n2 {len(els)} {min(tags)} {max(tags)}\n2 1 1 1\n"
    lines41 = [t41.count("\n") + 1]
    t41 += f"{tags[0]} 1 2\n2 1 2 {len(tris)}\n"
    lines41 += [t41.count("\n") + 1 + k for k in range(len(tris))]
    t41 += "".join(f"{tag} {a} {b} {c}\n" for tag, (a, b, c) in zip(tags[1:], tris)) + "$EndElements\n"
    b41 = b"$MeshFormat\n4.1 1 8\n" + struct.pack("<i", 1) + b"\n$EndMeshFormat\n$Nodes\n"
    b41 += struct.pack("<4Q", 1, 4, 1, 4) + struct.pack("<3iQ", 2, 1, 0, 4) + struct.pack("<4Q", 1, 2, 3, 4)
    b41 += b"".join(struct.pack("<3d", *x) for x in pts) + b"\n$EndNodes\n$Elements\n"
    b41 += struct.pack("<4Q", 2, len(els), min(tags), max(tags)) + struct.pack("<3iQ", 1, 1, 1, 1)
    bytes41 = [f"byte {len(b41)} ($Elements, element block 1 of 2)"]
    b41 += struct.pack("<3Q", tags[0], 1, 2) + struct.pack("<3iQ", 2, 1, 2, len(tris))
    for tag, t in zip(tags[1:], tris):
        bytes41.append(f"byte {len(b41)} ($Elements, element block 2 of 2)")
        b41 += struct.pack("<4Q", tag, *t)
    b41 += b"\n$EndElements\n"
    return [("2.2 text", t22.encode(), [f"line {n} ($Elements)" for n in lines22]),
            ("4.1 text", t41.encode(), [f"line {n} ($Elements)" for n in lines41]),
            ("4.1 binary", b41, bytes41)]


# (tags of the SEG2 and the TRI3s, the TRI3s' corners, the repeated tag,
# its first and second element): a repeat next to the first, one in another
# block and type, one after another tag, and a line given twice whole.
ELEMENT_TWICE = [
    ((1, 2, 2), ((1, 2, 3), (1, 3, 4)), 2, 1, 2),
    ((5, 6, 5), ((1, 2, 3), (1, 3, 4)), 5, 0, 2),
    ((3, 1, 2, 1), ((1, 2, 3), (1, 3, 4), (2, 3, 4)), 1, 1, 3),
    ((1, 2, 2), ((1, 2, 3), (1, 2, 3)), 2, 1, 2),
]


@pytest.mark.parametrize("tags, tris, tag, first, second", ELEMENT_TWICE)
@pytest.mark.parametrize("form", ["2.2 text", "4.1 text", "4.1 binary"])
def test_an_element_tag_given_twice_is_refused_at_both_places(tmp_path, form, tags, tris, tag, first, second):
    # A tag names one element: the second would be read as another cell.
    ((data, places),) = [(d, pl) for f, d, pl in element_tag_files(tags, tris) if f == form]
    p = tmp_path / "twice.msh"
    p.write_bytes(data)
    c = Coords(2)
    with pytest.raises(RuntimeError) as e:
        read_gmsh(c, str(p))
    assert str(e.value) == (f"gmsh: {p}: {places[second]}: element {tag} is given twice, here and on "
                            f"{places[first]} — a tag names one element: give the second its own tag"), form
    assert c.capacity() == 0
    # The same file with tags of their own reads every cell.
    ((data, _),) = [(d, pl) for f, d, pl in element_tag_files(list(range(len(tags), 0, -1)), tris) if f == form]
    p.write_bytes(data)
    meshes = read_gmsh(Coords(2), str(p))
    assert sum(sub.cell_count() for m in meshes.values() for sub in m) == len(tags)


def test_cells_the_coords_cannot_hold_are_refused_at_their_element():
    text = v2("2\n1 2 2 7 1 1 2 3\n2 4 2 7 1 1 2 3 4", nodes="4\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1")
    with pytest.raises(RuntimeError) as e:
        read_gmsh_str(Coords(2), text)
    line = text.splitlines().index("2 4 2 7 1 1 2 3 4") + 1
    assert str(e.value) == (f"gmsh: line {line} ($Elements): the file holds 3-D cells (TET4) but the Coords has "
                            "dimension 2; read it into a Coords of dimension 3")


def test_v4_entities_without_entry():
    text = ("$MeshFormat\n4.1 0 8\n$EndMeshFormat\n$Nodes\n1 2 1 2\n1 1 0 2\n1\n2\n0 0 0\n1 0 0\n$EndNodes\n"
            "$Elements\n1 1 1 1\n1 7 1 1\n1 1 2\n$EndElements\n")
    assert groups(text) == {"<ungrouped>": ["SEG2"]}


def msh_format(line):
    return f"$MeshFormat\n{line}\n$EndMeshFormat\n"


REFUSED_TEXT = [
    ("", "gmsh: line 1 (the end of the file): unexpected end of file"),
    ("no mesh here\n", "gmsh: line 2 (the end of the file): unexpected end of file"),
    ("$MeshFormat\n", "gmsh: line 2 ($MeshFormat): unexpected end of file"),
    ("$MeshFormat\n\n2.2 0 8\n", "gmsh: line 2 ($MeshFormat): empty $MeshFormat"),
    (msh_format("4.1"), "gmsh: line 2 ($MeshFormat): $MeshFormat without a file-type"),
    (msh_format("4.1 -1 8"), "gmsh: line 2 ($MeshFormat): $MeshFormat without a file-type"),
    (msh_format("x.1 0 8"), 'gmsh: line 2 ($MeshFormat): unparsable MSH version "x.1"'),
    (msh_format("x.1 7 8"), 'gmsh: line 2 ($MeshFormat): unparsable MSH version "x.1"'),
    (msh_format("2.2 2 8"), "gmsh: line 2 ($MeshFormat): unsupported file-type 2 (0 = ASCII, 1 = binary)"),
    (msh_format("3.0 0 8"), 'gmsh: line 2 ($MeshFormat): unsupported MSH version "3.0" (supported: 2.2, 4.1)'),
    (msh_format("02.2 0 8"), 'gmsh: line 2 ($MeshFormat): unsupported MSH version "02.2" (supported: 2.2, 4.1)'),
    (msh_format("2.2 0 8") + "$Elements\n0\n$EndElements\n", "gmsh: line 7 (the end of the file): missing $Nodes"),
    (msh_format("2.2 0 8") + "$Nodes\n0\n$EndNodes\n", "gmsh: line 7 (the end of the file): missing $Elements"),
    (v2("0", nodes="1\n-1 0 0 0"), 'gmsh: line 6 ($Nodes): expected an integer, got "-1"'),
    (v2("0", nodes="1\n1 0 zero 0"), 'gmsh: line 6 ($Nodes): expected a number, got "zero"'),
    # A count that the rest of its section cannot hold is refused before its
    # items are read; one that it can hold ends at the missing value.
    (v2("0", nodes="2\n1 0 0 0"),
     "gmsh: line 5 ($Nodes): 2 nodes declared, but the 9 bytes left in the section hold at most 1"),
    (v2("0", nodes="2\n1 0 0 0\n2 0 0"), "gmsh: line 8 ($Nodes): unexpected end of section"),
    (v2("0", nodes="1\n1 0 0\x100"), 'gmsh: line 6 ($Nodes): expected a number, got "0\\x100"'),
    (v2("1\n1 21 0 1 2 3"), f"gmsh: line 12 ($Elements): unsupported element type 21 (supported: {SUPPORTED})"),
    # A code above 2^32 - 1 is refused whole, not read by its low bits (a TRI3).
    (v2("1\n1 4294967298 0 1 2 3"), f"gmsh: line 12 ($Elements): unsupported element type 4294967298 (supported: {SUPPORTED})"),
    # A node the file does not define is found at the hand-over and told
    # at the element that lists it.
    (v2("1\n1 2 0 1 2 99"), "gmsh: line 12 ($Elements): a cell references unknown node 99"),
    (v2("2\n1 2 0 1 2 3\n\n2 1 0 3 99"), "gmsh: line 14 ($Elements): a cell references unknown node 99"),
    (msh_format("4.1 0 8") + "$Nodes\n1 3 1 3\n2 1 0 3\n1\n2\n3\n0 0 0\n1 0 0\n0 1 0\n$EndNodes\n"
     "$Elements\n2 2 1 2\n2 1 2 1\n1 1 2 3\n1 1 1 1\n2 3 7\n$EndElements\n",
     "gmsh: line 19 ($Elements): a cell references unknown node 7"),
    (v2("0", names="$PhysicalNames\n$EndPhysicalNames\n"), "gmsh: line 5 ($PhysicalNames): empty $PhysicalNames"),
    (v2("0", names="$PhysicalNames\ntwo\n$EndPhysicalNames\n"), "gmsh: line 5 ($PhysicalNames): bad $PhysicalNames count"),
    (v2("0", names='$PhysicalNames\n2\n2 1 "a"\n$EndPhysicalNames\n'), "gmsh: line 7 ($PhysicalNames): truncated $PhysicalNames"),
    (v2("0", names="$PhysicalNames\n1\n2 1 a\n$EndPhysicalNames\n"),
     "gmsh: line 6 ($PhysicalNames): $PhysicalNames entry without a quoted name"),
    (v2("0", names='$PhysicalNames\n1\n2 1 "a\n$EndPhysicalNames\n'),
     "gmsh: line 6 ($PhysicalNames): $PhysicalNames entry without a closing quote"),
    (v2("0", names='$PhysicalNames\n1\n300 1 "a"\n$EndPhysicalNames\n'),
     "gmsh: line 6 ($PhysicalNames): $PhysicalNames entry without a dimension"),
    (v2("0", names='$PhysicalNames\n1\n2 "a"\n$EndPhysicalNames\n'), "gmsh: line 6 ($PhysicalNames): $PhysicalNames entry without a tag"),
    # Physical names are read before the version is checked.
    (msh_format("3.0 0 8") + '$PhysicalNames\n1\n2 "a"\n$EndPhysicalNames\n',
     "gmsh: line 6 ($PhysicalNames): $PhysicalNames entry without a tag"),
    (msh_format("4.1 0 8") + "$Nodes\n1 1 1 1\n2 1 1 1\n1\n0 0 0 0 0\n$EndNodes\n$Elements\n0 0 0 0\n$EndElements\n",
     "gmsh: line 6 ($Nodes): parametric nodes are not supported"),
    # Nodes with parametric coordinates: a section of their own in 2.x.
    (msh_format("2.2 0 8") + "$ParametricNodes\n1\n1 0 0 0 0 0.5\n$EndParametricNodes\n$Elements\n0\n$EndElements\n",
     "gmsh: line 4 ($ParametricNodes): parametric nodes are not supported"),
    (msh_format("4.1 0 8") + "$Nodes\n0 0 0 0\n$EndNodes\n", "gmsh: line 7 (the end of the file): missing $Elements"),
    ("$MeshFormat\n2.2 0 8\n$EndMeshFormat\n\xff", None),
    # A count lower than the entries that follow it would drop the last ones.
    (v2("1\n1 2 0 1 2 3\n2 2 0 1 3 2"),
     'gmsh: line 13 ($Elements): the section goes on past the entries its count declares (next: "2")'),
    (v2("0", nodes="2\n1 0 0 0\n2 1 0 0\n3 0 1 0"),
     'gmsh: line 8 ($Nodes): the section goes on past the entries its count declares (next: "3")'),
    (v2("0", names='$PhysicalNames\n1\n2 1 "a"\n2 7 "body"\n$EndPhysicalNames\n'),
     'gmsh: line 7 ($PhysicalNames): the section goes on past the 1 names its count declares (next: "2 7 \\"body\\"")'),
    # 4.1 headers: the totals must be what the blocks hold.
    (msh_format("4.1 0 8") + "$Nodes\n1 1000000000000 1 3\n2 1 0 3\n1\n2\n3\n0 0 0\n1 0 0\n0 1 0\n$EndNodes\n"
     "$Elements\n1 1 1 1\n2 1 2 1\n1 1 2 3\n$EndElements\n",
     "gmsh: line 5 ($Nodes): the header declares 1000000000000 nodes but its blocks hold 3"),
    (msh_format("4.1 0 8") + "$Nodes\n1 3 1 3\n2 1 0 3\n1\n2\n3\n0 0 0\n1 0 0\n0 1 0\n$EndNodes\n"
     "$Elements\n1 0 1 1\n2 1 2 1\n1 1 2 3\n$EndElements\n",
     "gmsh: line 16 ($Elements): the block's count 1 passes the 0 elements the header declares (0 in the blocks "
     "before it)"),
    (msh_format("4.1 0 8") + "$Nodes\n1 3 1 3\n2 1 0 2\n1\n2\n0 0 0\n1 0 0\n3 0 1 0\n$EndNodes\n"
     "$Elements\n1 1 1 1\n2 1 2 1\n1 1 2 3\n$EndElements\n",
     "gmsh: line 5 ($Nodes): the header declares 3 nodes but its blocks hold 2"),
]


@pytest.mark.parametrize("text,msg", REFUSED_TEXT)
def test_text_refusals_leave_the_coords_unchanged(text, msg):
    c = Coords(3)
    c.add_node([1.0, 2.0, 3.0])
    with pytest.raises(RuntimeError) as e:
        read_gmsh_str(c, text)
    if msg is not None:
        assert str(e.value) == msg
    assert c.capacity() == 1 and c.refcount(0) == 0


def test_invalid_utf8_in_a_text_file(tmp_path):
    p = tmp_path / "bad.msh"
    p.write_bytes(msh_format("2.2 0 8").encode() + b"\xff\n")
    with pytest.raises(RuntimeError) as e:
        read_gmsh(Coords(3), str(p))
    assert str(e.value) == f"gmsh: {p}: line 4: file declared ASCII but is not valid UTF-8"
    p.write_bytes(b"$MeshFormat\n2.2 \xff 0 8\n")
    # A refusal of the opening bytes names the file.
    with pytest.raises(RuntimeError) as e:
        read_gmsh(Coords(3), str(p))
    assert str(e.value) == f"gmsh: {p}: line 2 ($MeshFormat): bad $MeshFormat line"


def binary_file(tmp_path, data):
    p = tmp_path / "case.msh"
    p.write_bytes(data)
    return str(p)


def mixed(name):
    with open(os.path.join(DATA, name), "rb") as f:
        return f.read()


def test_binary_refusals(tmp_path):
    le = mixed("mixed_v41b_le.msh")
    marker = le.index(b"\n", le.index(b"4.1 1 8")) + 1
    nodes = le.index(b"$Nodes\n") + len(b"$Nodes\n")
    end_nodes = le.index(b"$EndNodes")
    names = le.index(b"$PhysicalNames\n") + len(b"$PhysicalNames\n")
    cases = [
        (le[:marker] + b"\x02\x00\x00\x00" + le[marker + 4:], f"byte {marker} ($MeshFormat): unrecognized binary endianness marker"),
        (le[:marker + 2], f"byte {marker} ($MeshFormat): truncated binary data"),
        # A block whose declared node count the rest of the file cannot hold.
        (le[:nodes + 32 + 16 + 20], f"byte {nodes + 44} ($Nodes, node block 1 of 1): 9 nodes declared, needing at "
                                     "least 32 bytes each, but the file has 16 bytes left"),
        (le[:end_nodes], f"byte {end_nodes} ($Nodes): unexpected end of file"),
        (le.replace(b"$EndElements", b"$EndElementz"), f"byte {len(le)} ($Elements): unexpected end of file"),
        (le.replace(b"$PhysicalNames\n2\n", b"$PhysicalNames\nx\n"), f"byte {names} ($PhysicalNames): expected an integer count, got \"x\""),
        (le.replace(b'0 5 "tip"', b'\n0 5 "tip'), f"byte {names + 2} ($PhysicalNames): $PhysicalNames entry without a quoted name"),
        (le.replace(b'0 5 "tip"', b'0 5 "\xfftip"'), f"byte {names + 2} ($PhysicalNames): bad name line"),
    ]
    # Counts lower or higher than what the sections hold: the 4.1 header
    # totals (at the byte of the total, or at the first block that passes
    # it) and a 2.2 element count one too low.
    elements = le.index(b"$Elements\n") + len(b"$Elements\n")
    first_block = int.from_bytes(le[elements + 44:elements + 52], "little")
    cases += [
        (le[:nodes + 8] + (10 ** 12).to_bytes(8, "little") + le[nodes + 16:],
         f"byte {nodes + 8} ($Nodes): the header declares 1000000000000 nodes but its blocks hold 9"),
        (le[:elements + 8] + (0).to_bytes(8, "little") + le[elements + 16:],
         f"byte {elements + 44} ($Elements, element block 1 of 4): the block's count {first_block} passes the 0 "
         "elements the header declares (0 in the blocks before it)"),
    ]
    # A cell listing a node the file does not define, told at its element:
    # the last TET4 (8 bytes of tag, 4 × 8 of nodes).
    end = le.index(b"\n$EndElements")
    cases.append((le[:end - 8] + (99).to_bytes(8, "little") + le[end:],
                  f"byte {end - 40} ($Elements, element block 4 of 4): a cell references unknown node 99"))
    # A node block with the parametric flag set.
    block = nodes + 32
    cases.append((le[:block + 8] + (1).to_bytes(4, "little") + le[block + 12:],
                  f"byte {block + 8} ($Nodes, node block 1 of 1): parametric nodes are not supported"))
    # An element type code of 2^32 + 2 cannot appear in 4-byte ints; a
    # negative block count in a 2.x file is refused instead of looping.
    v22 = mixed("mixed_v22b_le.msh")
    # Nodes with parametric coordinates: a section of their own in 2.x.
    parametric = v22.replace(b"$Nodes\n", b"$ParametricNodes\n").replace(b"$EndNodes", b"$EndParametricNodes")
    cases.append((parametric, f"byte {parametric.index(b'$ParametricNodes')} ($ParametricNodes): parametric nodes "
                              "are not supported"))
    elements = v22.index(b"$Elements\n4\n") + len(b"$Elements\n4\n")
    cases.append((v22[:elements + 4] + (-1).to_bytes(4, "little", signed=True) + v22[elements + 8:],
                  f"byte {elements + 4} ($Elements, element block 1): negative count -1 in binary data"))

    for data, msg in cases:
        c = Coords(3)
        with pytest.raises(RuntimeError) as e:
            path = binary_file(tmp_path, data)
            read_gmsh(c, path)
        assert str(e.value) == f"gmsh: {path}: {msg}"
        assert c.capacity() == 0
    # A 2.2 element count one too low: the last block (a TET4 of 3 header
    # and 7 element ints) is where the section goes on.
    # The same in 2.2 (4 bytes of tag, 2 group tags and 4 nodes).
    end = v22.index(b"\n$EndElements")
    cases.append((v22[:end - 4] + (99).to_bytes(4, "little") + v22[end:],
                  f"byte {end - 28} ($Elements, element block 4): a cell references unknown node 99"))
    under = v22.replace(b"$Elements\n4\n", b"$Elements\n3\n")
    last_block = under.index(b"\n$EndElements") - 40
    with pytest.raises(RuntimeError) as e:
        path = binary_file(tmp_path, under)
        read_gmsh(Coords(3), path)
    assert str(e.value).startswith(f"gmsh: {path}: byte {last_block} ($Elements): the section "
                                   "goes on past the entries its count declares (next: ")


def grid_msh(version, order, n=(16, 16, 12)):
    """A binary MSH file (version "4.1" or "2.2", byte order "<" or ">") of
    a grid of cubes cut into six tetrahedra each, one physical volume; far
    larger than the window binary files are read through. Returns the bytes
    and the tetrahedra as tuples of corner positions."""
    nx, ny, nz = n
    g = np.stack(np.meshgrid(np.arange(nx + 1), np.arange(ny + 1), np.arange(nz + 1), indexing="ij"), -1)
    points = (g.reshape(-1, 3) * [1.0, 0.5, 0.25]).astype(float)
    vid = np.arange(len(points)).reshape(nx + 1, ny + 1, nz + 1)
    v = [vid[i:i + nx, j:j + ny, k:k + nz].ravel() for i in (0, 1) for j in (0, 1) for k in (0, 1)]
    tets = np.concatenate([np.stack([v[0], v[a], v[b], v[7]], axis=1)
                           for a, b in ((4, 6), (4, 5), (1, 5), (1, 3), (2, 3), (2, 6))])
    i4, u8, f8 = order + "i4", order + "u8", order + "f8"
    tags = np.arange(1, len(points) + 1)
    out = [b"$MeshFormat\n" + version.encode() + b" 1 8\n" + np.array([1], i4).tobytes() + b"\n$EndMeshFormat\n",
           b'$PhysicalNames\n1\n3 1 "solid"\n$EndPhysicalNames\n']
    if version == "4.1":
        out.append(b"$Entities\n" + np.array([0, 0, 0, 1], u8).tobytes() + np.array([1], i4).tobytes() +
                   np.zeros(6, f8).tobytes() + np.array([1], u8).tobytes() + np.array([1], i4).tobytes() +
                   np.array([0], u8).tobytes() + b"\n$EndEntities\n")
        out.append(b"$Nodes\n" + np.array([1, len(points), 1, len(points)], u8).tobytes() +
                   np.array([3, 1, 0], i4).tobytes() + np.array([len(points)], u8).tobytes() +
                   tags.astype(u8).tobytes() + points.astype(f8).tobytes() + b"\n$EndNodes\n")
        rows = np.column_stack([np.arange(1, len(tets) + 1), tets + 1])
        out.append(b"$Elements\n" + np.array([1, len(tets), 1, len(tets)], u8).tobytes() +
                   np.array([3, 1, 4], i4).tobytes() + np.array([len(tets)], u8).tobytes() +
                   rows.astype(u8).tobytes() + b"\n$EndElements\n")
    else:
        rec = np.zeros(len(points), dtype=[("t", i4), ("x", f8, 3)])
        rec["t"], rec["x"] = tags, points
        out.append(b"$Nodes\n%d\n" % len(points) + rec.tobytes() + b"\n$EndNodes\n")
        rows = np.column_stack([np.arange(1, len(tets) + 1), np.ones(len(tets)), np.ones(len(tets)), tets + 1])
        out.append(b"$Elements\n%d\n" % len(tets) + np.array([4, len(tets), 2], i4).tobytes() +
                   rows.astype(i4).tobytes() + b"\n$EndElements\n")
    expected = sorted(tuple(tuple(points[i].tolist()) for i in t) for t in tets)
    return b"".join(out), expected


@pytest.mark.parametrize("version,order", [("4.1", "<"), ("4.1", ">"), ("2.2", "<"), ("2.2", ">")])
def test_large_binary_files_read_whole_and_cut_files_are_refused(tmp_path, version, order):
    data, expected = grid_msh(version, order)
    assert len(data) > 2 * 2**18
    path = binary_file(tmp_path, data)
    assert cells(read_gmsh(Coords(3), path)) == {"solid": {"TET4": expected}}
    # Cut inside the elements, past the first windows, and just before the
    # closing marker: refused, with no node created.
    elements = data.index(b"$Elements")
    for cut in (elements + 3 * 2**18 // 2, len(data) - len(b"$EndElements\n") - 1, len(data) - 5):
        c = Coords(3)
        path = binary_file(tmp_path, data[:cut])
        with pytest.raises(RuntimeError,
                           match=rf"^gmsh: {re.escape(path)}: byte \d+ \(\$Elements(, element block 1( of 1)?)?\): "
                                 r"(truncated binary data|unexpected end of file|\d+ elements declared, needing at least "
                                 r"\d+ bytes each, but the file has \d+ bytes left)$"):
            read_gmsh(c, path)
        assert c.capacity() == 0


def test_binary_counts_far_beyond_the_data_fail_without_reserving_them(tmp_path):
    le = mixed("mixed_v41b_le.msh")
    nodes = le.index(b"$Nodes\n") + len(b"$Nodes\n")
    huge = (2**62).to_bytes(8, "little")
    # Declared node count and block size of 2^62.
    data = le[:nodes + 8] + huge + le[nodes + 16:nodes + 32 + 12] + huge + le[nodes + 32 + 20:]
    path = binary_file(tmp_path, data)
    with pytest.raises(RuntimeError) as e:
        read_gmsh(Coords(3), path)
    assert str(e.value) == (f"gmsh: {path}: byte {nodes + 44} ($Nodes, node block 1 of 1): {2**62} nodes declared, "
                            f"needing at least 32 bytes each, but the file has {len(data) - nodes - 52} bytes left")
    text = msh_format("4.1 0 8") + f"$Nodes\n1 {2**62} 1 1\n1 1 0 {2**62}\n1\n$EndNodes\n"
    with pytest.raises(RuntimeError, match=f"^gmsh: line 6 \\(\\$Nodes\\): {2**62} nodes declared, but the 3 bytes left "
                                           "in the section hold at most 0$"):
        read_gmsh_str(Coords(3), text)


@pytest.mark.parametrize("text,binary", [
    ("mixed_v41.msh", "mixed_v41b_le.msh"), ("mixed_v22.msh", "mixed_v22b_be.msh"),
    ("partitioned_tri3_v41.msh", "partitioned_tri3_v41b.msh"), ("partitioned_tri3_v22.msh", "partitioned_tri3_v22b.msh")])
def test_files_cut_after_a_section_are_refused_in_both_forms(tmp_path, text, binary):
    """A file that ends right after one of its sections is refused alike in
    text and binary form, never read as an empty mesh."""
    for form, file in (("text", text), ("binary", binary)):
        data = mixed(file)
        for marker in (b"$EndMeshFormat", b"$EndPhysicalNames", b"$EndEntities", b"$EndPartitionedEntities",
                       b"$EndNodes"):
            if marker not in data:
                continue
            cut = data[:data.index(marker) + len(marker) + 1]
            c = Coords(3)
            with pytest.raises(RuntimeError) as e:
                read_gmsh(c, binary_file(tmp_path, cut))
            missing = "missing $Elements" if marker == b"$EndNodes" else "missing $Nodes"
            lines = cut.count(b"\n") + 1
            place = (f"byte {len(cut)} (the end of the file): " if form == "binary" else
                     f"line {lines} (the end of the file): ")
            assert str(e.value) == f"gmsh: {tmp_path / 'case.msh'}: {place}{missing}", \
                (form, marker)
            assert c.capacity() == 0


def test_binary_file_with_only_its_format_section(tmp_path):
    le = mixed("mixed_v41b_le.msh")
    end = le.index(b"$EndMeshFormat\n") + len(b"$EndMeshFormat\n")
    path = binary_file(tmp_path, le[:end])
    with pytest.raises(RuntimeError, match=rf"^gmsh: {re.escape(path)}: byte {end} \(the end of the file\): "
                                           r"missing \$Nodes$"):
        read_gmsh(Coords(3), path)
    # A major version 3 is read with the 4.x layouts, its $Entities skipped.
    three = le.replace(b"4.1 1 8", b"3.0 1 8")
    assert list(read_gmsh(Coords(3), binary_file(tmp_path, three))) == ["<ungrouped>"]


def test_path_arguments(tmp_path):
    path = os.path.join(DATA, "tri3_v41.msh")
    # str, bytes and path-like objects name the same file.
    expected = {k: v.cell_count() for k, v in read_gmsh(Coords(3), path).items()}
    for arg in (pathlib.Path(path), path.encode()):
        assert {k: v.cell_count() for k, v in read_gmsh(Coords(3), arg).items()} == expected
    with pytest.raises(TypeError):
        read_gmsh(Coords(3), 3.0)
    with pytest.raises(ValueError, match="null byte"):
        read_gmsh(Coords(3), path + "\0x")
    with pytest.raises(TypeError):
        read_gmsh_str(Coords(3), b"$MeshFormat")
    # Failures of the system are OSError subclasses naming the path.
    missing = tmp_path / "missing.msh"
    with pytest.raises(FileNotFoundError) as e:
        read_gmsh(Coords(3), missing)
    assert e.value.filename == str(missing) and str(missing) in str(e.value)
    with pytest.raises(IsADirectoryError) as e:
        read_gmsh(Coords(3), str(tmp_path))
    assert e.value.filename == str(tmp_path)


def test_a_mesh_that_does_not_fit_the_registry_is_refused_at_the_read(tmp_path):
    # A 2-D registry reads a planar mesh (z = 0) ...
    c = Coords(2)
    meshes = read_gmsh_str(c, TRI_IN_PLANE)
    assert sum(m.cell_count() for m in meshes.values()) == 1 and c.node_count() == 3
    # ... and refuses 3-D cells and nodes off its plane, naming both dimensions.
    # The advice names the smallest dimension that holds the file.
    cases = [
        (2, TRI_IN_PLANE.replace("3 0 1 0\n", "3 0 1 0.5\n"),
         r"node 3 lies at z = 0\.5, off the xy-plane that a Coords of dimension 2 keeps; read it into a Coords of "
         r"dimension 3$"),
        (1, LINE_IN_PLANE, r"node 2 lies at y = 1, off the x-axis that a Coords of dimension 1 keeps; read it into a "
                           r"Coords of dimension 2$"),
        (1, TRI_IN_PLANE, r"the file holds 2-D cells \(TRI3\) but the Coords has dimension 1; read it into a Coords "
                          r"of dimension 2$"),
    ]
    for dim, text, message in cases:
        c = Coords(dim)
        with pytest.raises(RuntimeError, match=message):
            read_gmsh_str(c, text)
        assert c.node_count() == 0
    c = Coords(2)
    with pytest.raises(RuntimeError, match=r"the file holds 3-D cells \(TET4\) but the Coords has dimension 2"):
        read_gmsh_str(c, TET_FILE)
    assert c.node_count() == 0
    assert sum(m.cell_count() for m in read_gmsh_str(Coords(3), TET_FILE).values()) == 1


@pytest.mark.parametrize("coords, line, message", [
    (Coords(2), "3 0 nan 0", r"^gmsh: node 3 has the non-finite coordinate y = NaN \(coordinates must be finite "
                             r"numbers\)$"),
    (Coords(3), "3 inf 1 0", r"^gmsh: node 3 has the non-finite coordinate x = inf"),
    (Coords.axisymmetric(), "3 -0.5 1 0", r"^gmsh: node 3 lies at the negative radius x = -0.5 in an axisymmetric "
                                          r"Coords"),
])
def test_a_position_the_coords_refuses_is_named_by_the_files_tag(coords, line, message):
    # The file's node 3 would be the registry's node 2: the message names the reader and the file's tag, not
    # an internal step and the id the node would have had.
    with pytest.raises(RuntimeError, match=message):
        read_gmsh_str(coords, TRI_IN_PLANE.replace("3 0 1 0\n", line + "\n"))
    assert coords.capacity() == 0


LINE_IN_PLANE = """$MeshFormat
2.2 0 8
$EndMeshFormat
$Nodes
2
1 0 0 0
2 0 1 0
$EndNodes
$Elements
1
1 1 2 1 1 1 2
$EndElements
"""

TRI_IN_PLANE = """$MeshFormat
2.2 0 8
$EndMeshFormat
$Nodes
3
1 0 0 0
2 1 0 0
3 0 1 0
$EndNodes
$Elements
1
1 2 0 1 2 3
$EndElements
"""

TET_FILE = """$MeshFormat
2.2 0 8
$EndMeshFormat
$Nodes
4
1 0 0 0
2 1 0 0
3 0 1 0
4 0 0 1
$EndNodes
$Elements
1
1 4 0 1 2 3 4
$EndElements
"""


MUTATE = textwrap.dedent("""
    import os, random, sys, tempfile
    from _rororide import Coords, read_gmsh
    src = open(sys.argv[1], "rb").read()
    rng = random.Random(20261213)
    path = os.path.join(tempfile.mkdtemp(), "m.msh")
    ok = refused = 0
    for i in range(int(sys.argv[2])):
        data = bytearray(src)
        kind = rng.randrange(4)
        if kind == 0:
            data = data[:rng.randrange(len(data) + 1)]
        else:
            for _ in range(rng.randrange(1, 9)):
                at = rng.randrange(len(data))
                if kind == 1:
                    data[at] = rng.randrange(256)
                elif kind == 2:
                    data[at:at + 8] = rng.randrange(2**64).to_bytes(8, "little")
                else:
                    del data[at:at + rng.randrange(1, 16)]
        with open(path, "wb") as f:
            f.write(data)
        try:
            read_gmsh(Coords(3), path)
            ok += 1
        except RuntimeError:
            refused += 1
    print(ok, refused)
""")


@pytest.mark.parametrize("name", ["mixed_v41b_le.msh", "mixed_v22b_be.msh", "hex20_v41b.msh"])
def test_mutated_binary_files_never_crash(name):
    r = subprocess.run([sys.executable, "-c", MUTATE, os.path.join(DATA, name), "1500"],
                       capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr[-2000:]
    ok, refused = map(int, r.stdout.split())
    assert ok + refused == 1500 and refused > 0


def test_every_refusal_of_a_damaged_file_names_the_file_and_the_place():
    # Bit flips, cuts and inserted bytes in every sample file, text and
    # binary: each refusal names the file, then the line (text) or the byte
    # and section (binary) where the reader met the fault, a cell listing a
    # node the file does not define included (told at its element); only
    # a position the Coords refuses is named by the node's tag. No message
    # shows an escape other
    # than \xNN (the file's bytes stay one printable line).
    rng = random.Random(7)
    seen = set()
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "damaged.msh")
        for name in sorted(glob.glob(os.path.join(DATA, "*.msh"))):
            data = pathlib.Path(name).read_bytes()
            for _ in range(10):
                b = bytearray(data)
                op, i = rng.randrange(3), rng.randrange(len(b))
                if op == 0:
                    b[i] ^= 1 << rng.randrange(8)
                elif op == 1:
                    del b[i:]
                else:
                    b[i:i] = bytes([rng.randrange(256)])
                pathlib.Path(path).write_bytes(bytes(b))
                try:
                    read_gmsh(Coords(3), path)
                    continue
                except RuntimeError as e:
                    said = str(e)
                assert said.startswith(f"gmsh: {path}: "), said
                rest = said[len(f"gmsh: {path}: "):]
                placed = re.match(r"(line|byte) \d+[ :]", rest) is not None
                assert placed or re.match(r"add_nodes: node \d+", rest), said
                assert "\\u{" not in said and "\n" not in said, said
                seen.add(rest.split(": ", 1)[1] if placed else rest)
    assert any(s.startswith("a cell references unknown node") for s in seen), seen


# ---- Ctrl-C during a read -----------------------------------------------------------


def element_records(n):
    """n QUA4 records of binary 2.2 (number, two tags, four nodes), numbered
    1 .. n as the format asks."""
    rec = np.tile(np.array([0, 1, 1, 1, 2, 3, 4], "<i4"), (n, 1))
    rec[:, 0] = np.arange(1, n + 1)
    return rec.tobytes()

def repeated_quads_msh(path, n, form):
    """A gmsh file of n QUA4 cells, numbered 1 .. n, that all join the same
    four nodes (made in no time at any size, read as long as any file of n
    cells): text 2.2 or 4.1, or little-endian binary 2.2."""
    nodes = [(1, 0, 0), (2, 1, 0), (3, 1, 1), (4, 0, 1)]
    numbers = "\n".join(map(str, range(1, n + 1))).encode().split(b"\n")
    if form == "2.2":
        path.write_bytes(b"$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$Nodes\n4\n"
                         + b"".join(b"%d %d %d 0\n" % p for p in nodes)
                         + b"$EndNodes\n$Elements\n%d\n" % n + b" 3 2 1 1 1 2 3 4\n".join(numbers)
                         + b" 3 2 1 1 1 2 3 4\n$EndElements\n")
    elif form == "4.1":
        path.write_bytes(b"$MeshFormat\n4.1 0 8\n$EndMeshFormat\n$Nodes\n1 4 1 4\n2 1 0 4\n1\n2\n3\n4\n"
                         + b"".join(b"%d %d 0\n" % p[1:] for p in nodes)
                         + b"$EndNodes\n$Elements\n1 %d 1 %d\n2 1 3 %d\n" % (n, n, n)
                         + b" 1 2 3 4\n".join(numbers) + b" 1 2 3 4\n$EndElements\n")
    else:
        node = b"".join(np.int32(p[0]).tobytes() + np.array(p[1:] + (0,), "<f8").tobytes() for p in nodes)
        path.write_bytes(b"$MeshFormat\n2.2 1 8\n" + np.int32(1).tobytes() + b"\n$EndMeshFormat\n$Nodes\n4\n"
                         + node + b"\n$EndNodes\n$Elements\n%d\n" % n + np.array([3, n, 2], "<i4").tobytes()
                         + element_records(n) + b"\n$EndElements\n")


@pytest.mark.plain_only
@pytest.mark.parametrize("form,n", [("2.2", 1_000_000), ("4.1", 1_800_000), ("binary 2.2", 2_500_000),
                                    ("string 2.2", 1_000_000), ("archive", 2_200_000)])
def test_ctrl_c_stops_a_read_before_its_end(tmp_path, form, n):
    # A read took Ctrl-C only once it had returned (1.6 s after the signal
    # for 2*10^6 cells of text): its own polls now stop it where the signal
    # lands, and the Coords it reads into keeps no node.
    import time
    from interrupts import interrupted_after
    path = tmp_path / "grid.msh"
    if form == "archive":
        repeated_quads_msh(path, n, "binary 2.2")
        path = tmp_path / "grid.rr"
        r.save(str(path), {"m": read_gmsh(Coords(2), str(tmp_path / "grid.msh"))["physical 1"]})

        def read():
            return r.load(str(path))
    elif form.startswith("string"):
        repeated_quads_msh(path, n, form.split()[1])
        text = path.read_text()

        def read():
            c = Coords(2)
            read.coords = c
            return read_gmsh_str(c, text)
    else:
        repeated_quads_msh(path, n, form)

        def read():
            c = Coords(2)
            read.coords = c
            return read_gmsh(c, str(path))
    start = time.perf_counter()
    meshes = read()
    whole = time.perf_counter() - start
    if form != "archive":
        ((mesh,),) = [list(m) for m in meshes.values()]
        assert len(mesh) == n
    print(f"whole read {whole:.3f} s")
    # The signal a fifth of the way in leaves most of the read, about
    # 0.2 s, for a poll that comes late (or never) to show.
    with interrupted_after(whole / 5) as e:
        read()
    assert str(e.value) == "computation interrupted"
    if form != "archive":
        assert read.coords.capacity() == 0
