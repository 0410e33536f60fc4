"""Damaged headers of gmsh files: each count, type and tag-range field of a
section or block header moved by one, in the text and binary forms of
2.2 and 4.1. Every such file is refused, or read to the mesh of the
intact file (a wider tag range, say); never read as another mesh.

The files are small and written here, field by field, from one mesh: a
SEG2 and four TRI3 on six nodes."""
import struct

import pytest

from _rororide import Coords, read_gmsh

NODES = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (2, 0, 0), (2, 1, 0)]
SEGS = [(1, 2)]
TRIS = [(1, 2, 3), (1, 3, 4), (2, 5, 6), (2, 6, 3)]
FMT22B = b"$MeshFormat\n2.2 1 8\n" + struct.pack("<i", 1) + b"\n$EndMeshFormat\n"
FMT41B = b"$MeshFormat\n4.1 1 8\n" + struct.pack("<i", 1) + b"\n$EndMeshFormat\n"


def v22_binary(one_block_per_element):
    """2.2 binary, and the offset of each header field (type, count, tags)."""
    b = FMT22B + b"$Nodes\n6\n" + b"".join(struct.pack("<i3d", i + 1, *p) for i, p in enumerate(NODES))
    b += b"\n$EndNodes\n$Elements\n5\n"
    els = [(1, 3, e) for e in SEGS] + [(2, 7, e) for e in TRIS]
    groups = [[e] for e in els] if one_block_per_element else [els[:1], els[1:]]
    fields, number = [], 1
    for g in groups:
        fields += [len(b), len(b) + 4, len(b) + 8]
        b += struct.pack("<3i", g[0][0], len(g), 2)
        for typ, phys, nodes in g:
            b += struct.pack(f"<{3 + len(nodes)}i", number, phys, 1, *nodes)
            number += 1
    return b + b"\n$EndElements\n", [(f, "<i") for f in fields]


def v41_binary():
    """4.1 binary, and the offset and layout of each count, type and range
    field of the section and block headers."""
    fields = []
    b = FMT41B + b"$Nodes\n"
    fields += [(len(b) + 8 * k, "<Q") for k in range(4)]
    b += struct.pack("<4Q", 2, 6, 1, 6)
    for tags in ((1, 2, 3, 4), (5, 6)):
        fields += [(len(b) + 8, "<i"), (len(b) + 12, "<Q")]
        b += struct.pack("<3iQ", 2, 1, 0, len(tags)) + struct.pack(f"<{len(tags)}Q", *tags)
        b += b"".join(struct.pack("<3d", *NODES[t - 1]) for t in tags)
    b += b"\n$EndNodes\n$Elements\n"
    fields += [(len(b) + 8 * k, "<Q") for k in range(4)]
    b += struct.pack("<4Q", 2, 5, 1, 5)
    tag = 1
    for dim, typ, els in ((1, 1, SEGS), (2, 2, TRIS)):
        fields += [(len(b) + 8, "<i"), (len(b) + 12, "<Q")]
        b += struct.pack("<3iQ", dim, 1, typ, len(els))
        for e in els:
            b += struct.pack(f"<{1 + len(e)}Q", tag, *e)
            tag += 1
    return b + b"\n$EndElements\n", fields


def v22_text():
    lines = ["$MeshFormat", "2.2 0 8", "$EndMeshFormat", "$Nodes", "6"]
    lines += [f"{i + 1} {x} {y} {z}" for i, (x, y, z) in enumerate(NODES)]
    lines += ["$EndNodes", "$Elements", "5"]
    els = [(1, 3, e) for e in SEGS] + [(2, 7, e) for e in TRIS]
    lines += [f"{k + 1} {typ} 2 {phys} 1 " + " ".join(map(str, e)) for k, (typ, phys, e) in enumerate(els)]
    lines += ["$EndElements"]
    # Each element line's type and tag count (tokens 1 and 2), and the total.
    fields = [(lines.index("$Elements") + 1, 0)]
    fields += [(i, k) for i in range(lines.index("$Elements") + 2, lines.index("$EndElements")) for k in (1, 2)]
    fields += [(4, 0)]
    return lines, fields


def v41_text():
    lines = ["$MeshFormat", "4.1 0 8", "$EndMeshFormat", "$Nodes", "2 6 1 6"]
    fields = [(4, k) for k in range(4)]
    for tags in ((1, 2, 3, 4), (5, 6)):
        fields += [(len(lines), 2), (len(lines), 3)]
        lines += [f"2 1 0 {len(tags)}"] + [str(t) for t in tags] + ["{} {} {}".format(*NODES[t - 1]) for t in tags]
    lines += ["$EndNodes", "$Elements", "2 5 1 5"]
    fields += [(len(lines) - 1, k) for k in range(4)]
    tag = 1
    for dim, typ, els in ((1, 1, SEGS), (2, 2, TRIS)):
        fields += [(len(lines), 2), (len(lines), 3)]
        lines += [f"{dim} 1 {typ} {len(els)}"]
        for e in els:
            lines += [f"{tag} " + " ".join(map(str, e))]
            tag += 1
    return lines + ["$EndElements"], fields


def mesh_of(path):
    """Each group's cells, as the positions of their nodes, type by type."""
    return {g: sorted((sub.element_type, tuple(tuple(n.position()) for n in sub[i].nodes()))
                      for sub in m for i in range(sub.cell_count()))
            for g, m in read_gmsh(Coords(2), str(path)).items()}


def mutants():
    out = []
    for name, (data, fields) in (("2.2 binary, one block per element", v22_binary(True)),
                                 ("2.2 binary, one block per type", v22_binary(False)),
                                 ("4.1 binary", v41_binary())):
        for at, layout in fields:
            (v,) = struct.unpack_from(layout, data, at)
            for d in (-1, 1):
                if v + d < 0:
                    continue
                m = bytearray(data)
                struct.pack_into(layout, m, at, v + d)
                out.append(pytest.param(data, bytes(m), id=f"{name}: byte {at} {v}->{v + d}"))
    for name, (lines, fields) in (("2.2 text", v22_text()), ("4.1 text", v41_text())):
        data = ("\n".join(lines) + "\n").encode()
        for line, k in fields:
            tokens = lines[line].split()
            for d in (-1, 1):
                if int(tokens[k]) + d < 0:
                    continue
                changed = tokens[:k] + [str(int(tokens[k]) + d)] + tokens[k + 1:]
                m = lines[:line] + [" ".join(changed)] + lines[line + 1:]
                out.append(pytest.param(data, ("\n".join(m) + "\n").encode(),
                                        id=f"{name}: line {line + 1} token {k} {tokens[k]}->{changed[k]}"))
    return out


@pytest.mark.parametrize("intact, damaged", mutants())
def test_a_header_field_one_off_is_refused_or_reads_the_same_mesh(tmp_path, intact, damaged):
    p = tmp_path / "m.msh"
    p.write_bytes(intact)
    want = mesh_of(p)
    assert sum(len(v) for v in want.values()) == 5
    p.write_bytes(damaged)
    try:
        got = mesh_of(p)
    except RuntimeError as e:
        # Told at a line or byte of the file.
        assert str(e).startswith(f"gmsh: {p}: line ") or str(e).startswith(f"gmsh: {p}: byte "), str(e)
        return
    assert got == want


def v41_text_range(section, lo, hi):
    lines, _ = v41_text()
    at = lines.index(f"${section}") + 1
    blocks, total, _, _ = lines[at].split()
    lines[at] = f"{blocks} {total} {lo} {hi}"
    return ("\n".join(lines) + "\n").encode(), (at + 1, at + 1)


def v41_binary_range(section, lo, hi):
    data, _ = v41_binary()
    at = data.index(f"${section}\n".encode()) + len(section) + 2
    # The range's place (its smallest tag) and that of its largest tag.
    return data[:at + 16] + struct.pack("<2Q", lo, hi) + data[at + 32:], (at + 16, at + 24)


# (section, smallest, largest, the refusal's tail): a tag outside the
# header's range (one off at either end), and ranges whose smallest tag
# exceeds the largest, which no tag can lie in.
RANGES = [
    ("Elements", 1, 4, "element tag 5 lies outside the range 1 to 4 that the section's header declares"),
    ("Elements", 2, 5, "element tag 1 lies outside the range 2 to 5 that the section's header declares"),
    ("Elements", 6, 5, "the header's smallest element tag 6 exceeds its largest 5, though it declares 5 elements"),
    ("Nodes", 10 ** 12, 6, "the header's smallest node tag 1000000000000 exceeds its largest 6, though it declares 6 "
                           "nodes"),
    ("Nodes", 2 ** 63 - 1, 6, "the header's smallest node tag 9223372036854775807 exceeds its largest 6, though it "
                              "declares 6 nodes"),
    ("Nodes", 1, 0, "the header's smallest node tag 1 exceeds its largest 0, though it declares 6 nodes"),
]


@pytest.mark.parametrize("section, lo, hi, tail", RANGES)
@pytest.mark.parametrize("form", ["text", "binary"])
def test_4_1_tag_ranges_are_checked(tmp_path, form, section, lo, hi, tail):
    data, header = (v41_text_range if form == "text" else v41_binary_range)(section, lo, hi)
    p = tmp_path / "m.msh"
    p.write_bytes(data)
    with pytest.raises(RuntimeError) as e:
        read_gmsh(Coords(2), str(p))
    text = str(e.value)
    assert tail in text, text
    # Told at the tag with the header's place, or at the header.
    unit = "line" if form == "text" else "byte"
    if "outside" in tail:
        assert text.endswith(f" ({unit} {header[0]})"), text
    else:
        assert text.startswith(f"gmsh: {p}: {unit} {header[1]} (${section}): "), text


def v41_text_empty_block(section, block, split):
    """The 4.1 text file with one block's count dropped to 0, its header on
    one line or split over two; and the line (from 1) where that header
    starts."""
    lines, _ = v41_text()
    at = lines.index(f"${section}") + 2
    for _ in range(block):
        n = int(lines[at].split()[3])
        at += 1 + (2 * n if section == "Nodes" else n)
    head = lines[at].split()[:3] + ["0"]
    new = [" ".join(head[:2]), " ".join(head[2:])] if split else [" ".join(head)]
    return ("\n".join(lines[:at] + new + lines[at + 1:]) + "\n").encode(), at + 1


# (section, block, header split over two lines, an edit of the file): a
# block count dropped to 0 leaves the block's values to be read as the next
# block's header (running across lines) or as values after the last block.
# The edit makes the SEG2's last node an unknown element type, which the
# header read from its line then declares.
EMPTY_BLOCKS = [(s, b, split, None) for s in ("Nodes", "Elements") for b in (0, 1) for split in (False, True)]
EMPTY_BLOCKS += [("Elements", 0, split, (b"\n1 1 2\n", b"\n1 1 77\n")) for split in (False, True)]


@pytest.mark.parametrize("section, block, split, edit", EMPTY_BLOCKS)
def test_a_4_1_text_block_count_dropped_to_0_is_told_at_its_header(tmp_path, section, block, split, edit):
    data, line = v41_text_empty_block(section, block, split)
    if edit:
        assert data.count(edit[0]) == 1
        data = data.replace(*edit)
    p = tmp_path / "m.msh"
    p.write_bytes(data)
    with pytest.raises(RuntimeError) as e:
        read_gmsh(Coords(2), str(p))
    assert str(e.value).startswith(f"gmsh: {p}: line {line} (${section}): "), str(e.value)
    assert str(e.value).endswith("is its count too low?"), str(e.value)


def test_an_empty_4_1_text_block_before_a_header_across_lines_is_read(tmp_path):
    # The same layout, intact: an empty block, then a header over two lines.
    lines, _ = v41_text()
    at = lines.index("$Nodes") + 1
    lines[at] = "3 6 1 6"
    lines[at + 1:at + 2] = ["2 7 0 0", "2 1", "0 4"]
    at = lines.index("$Elements") + 1
    lines[at] = "3 5 1 5"
    lines[at + 1:at + 2] = ["1 7 1 0", "1 1", "1 1"]
    p = tmp_path / "m.msh"
    p.write_bytes(("\n".join(lines) + "\n").encode())
    got = mesh_of(p)
    p.write_bytes(("\n".join(v41_text()[0]) + "\n").encode())
    assert got == mesh_of(p)


def v41_text_block_counts():
    """(section, header line from 1, token, count, count one off, the start
    of the refusal's text) for every block count of the 4.1 text file, one
    off either way but not to 0 (told apart), and for the sections' counts
    of blocks one too high (one too low leaves the blocks short of the
    section's total, told at its header already)."""
    lines, _ = v41_text()
    out = []
    for section in ("Nodes", "Elements"):
        at = lines.index(f"${section}") + 1
        n = int(lines[at].split()[0])
        out.append((section, at + 1, 0, n, n + 1, f"the section's count of blocks {n + 1} does not fit the blocks "
                                                  f"that follow it, which read whole as {n}"))
        at += 1
        while not lines[at].startswith("$"):
            n = int(lines[at].split()[3])
            what = section.lower()[:-1] + ("" if n == 1 else "s")
            out += [(section, at + 1, 3, n, n + d, f"the block's count {n + d} does not fit the values that follow "
                                                   f"it, which read whole as {n} {what}") for d in (-1, 1) if n + d > 0]
            at += 1 + (2 * n if section == "Nodes" else n)
    return out


@pytest.mark.parametrize("section, line, token, count, damaged, told", v41_text_block_counts())
def test_a_4_1_text_block_count_one_off_is_told_at_its_header(tmp_path, section, line, token, count, damaged, told):
    # The values after the header then stop fitting lines later (a node's
    # coordinates end inside a line, the total falls short, an element line
    # runs on, the section ends), where the refusal used to be told.
    lines, _ = v41_text()
    head = lines[line - 1].split()
    assert int(head[token]) == count
    lines[line - 1] = " ".join(head[:token] + [str(damaged)] + head[token + 1:])
    p = tmp_path / "m.msh"
    p.write_bytes(("\n".join(lines) + "\n").encode())
    with pytest.raises(RuntimeError) as e:
        read_gmsh(Coords(2), str(p))
    assert str(e.value).startswith(f"gmsh: {p}: line {line} (${section}): {told}: is its count one off? (read with "
                                   f"{damaged}, line "), str(e.value)
