"""Every count a gmsh file declares for the entries after it (the number
of physical names, nodes, elements, tags of an element, physical tags and
bounding entities of an entity, blocks and the entries of each block), one
too high or one too low, in the text and binary forms of versions 2.2 and
4.1: the read is refused, naming the file, the line (text) or the byte
(binary) and the section of the damaged count, and leaves the Coords as it
was. A count one off used to be read on across its entries, re-cutting the
lines after it into other cells or reading coordinates as tags."""
import re
import struct

import pytest

from _rororide import Coords, read_gmsh

# A unit square: four corner points, two boundary curves (the bottom one in
# the physical group 1 "bottom"), one surface (physical 7 "plate") with a
# centre node, two SEG2 and four TRI3.
NODES = [(1, (0.0, 0.0)), (2, (1.0, 0.0)), (3, (1.0, 1.0)), (4, (0.0, 1.0)), (5, (0.5, 0.5))]
NAMES = [(1, 1, "bottom"), (2, 7, "plate")]
# (dimension, entity, physical tags, bounding entities, nodes on it)
ENTITIES = [(0, 1, [], [], [1]), (0, 2, [], [], [2]), (0, 3, [], [], [3]), (0, 4, [], [], [4]),
            (1, 1, [1], [1, -2], []), (1, 2, [], [2, -3], []), (2, 1, [7], [1, 2], [5])]
# (dimension, entity, gmsh type, element nodes)
ELEMENTS = [(1, 1, 1, [[1, 2]]), (1, 2, 1, [[2, 3]]), (2, 1, 2, [[1, 2, 5], [2, 3, 5], [3, 4, 5], [4, 1, 5]])]


class Writer:
    """A gmsh file put together piece by piece; `count` marks the place of
    a count (its bytes, and the section it belongs to) for the mutations."""

    def __init__(self, binary):
        self.binary, self.data, self.counts, self.section = binary, bytearray(), [], None

    def line(self, text):
        self.data += text.encode() + b"\n"

    def open(self, name):
        self.section = name
        self.line("$" + name)

    def close(self):
        self.line("$End" + self.section)

    def count(self, value, fmt, what):
        """A count: binary in `fmt` ("i" or "Q", "" for a text line), else a
        token of the current text line."""
        if self.binary and fmt:
            self.counts.append((len(self.data), fmt, self.section, what))
            self.data += struct.pack("<" + fmt, value)
        else:
            self.counts.append((len(self.data), "text", self.section, what))
            self.data += str(value).encode()

    def raw(self, fmt, *values):
        if self.binary:
            self.data += struct.pack("<" + fmt, *values)
        else:
            self.data += " ".join(repr(v) if isinstance(v, float) else str(v) for v in values).encode()

    def sep(self):
        """A blank between text tokens (nothing in binary)."""
        if not self.binary:
            self.data += b" "

    def eol(self):
        if not self.binary:
            self.data += b"\n"


def mesh_file(version, binary):
    w = Writer(binary)
    w.line("$MeshFormat")
    w.data += f"{version} {int(binary)} 8\n".encode()
    if binary:
        w.data += struct.pack("<i", 1) + b"\n"
    w.line("$EndMeshFormat")
    w.open("PhysicalNames")
    w.count(len(NAMES), "", "names")
    w.data += b"\n"
    for dim, tag, name in NAMES:
        w.line(f'{dim} {tag} "{name}"')
    w.close()
    physical = {(d, e): p for d, e, p, _, _ in ENTITIES}
    if version == "2.2":
        w.open("Nodes")
        w.count(len(NODES), "", "nodes")
        w.data += b"\n"
        for tag, (x, y) in NODES:
            if binary:
                w.raw("iddd", tag, x, y, 0.0)
            else:
                w.line(f"{tag} {x!r} {y!r} 0")
        if binary:
            w.data += b"\n"
        w.close()
        w.open("Elements")
        w.count(sum(len(e[3]) for e in ELEMENTS), "", "elements")
        w.data += b"\n"
        number = 1
        if binary:
            for dim, entity, code, conns in ELEMENTS:
                w.raw("i", code)
                w.count(len(conns), "i", "elements of a block")
                w.count(2, "i", "tags")
                for conn in conns:
                    w.raw("iii" + "i" * len(conn), number, (physical[dim, entity] or [0])[0], entity, *conn)
                    number += 1
            w.data += b"\n"
        else:
            for dim, entity, code, conns in ELEMENTS:
                for conn in conns:
                    w.raw("", number, code)
                    w.sep()
                    w.count(2, "", "tags")
                    w.sep()
                    w.raw("", (physical[dim, entity] or [0])[0], entity, *conn)
                    w.eol()
                    number += 1
        w.close()
        return w

    w.open("Entities")
    per_dim = [sum(1 for e in ENTITIES if e[0] == d) for d in range(4)]
    for k, n in enumerate(per_dim):
        w.count(n, "Q", "entities")
        if k < 3:
            w.sep()
    w.eol()
    for dim, tag, phys, bounding, _ in ENTITIES:
        w.raw("i", tag)
        w.sep()
        w.raw("ddd" if dim == 0 else "dddddd", *([0.0] * (3 if dim == 0 else 6)))
        w.sep()
        w.count(len(phys), "Q", "physical tags")
        for p in phys:
            w.sep()
            w.raw("i", p)
        if dim > 0:
            w.sep()
            w.count(len(bounding), "Q", "bounding entities")
            for b in bounding:
                w.sep()
                w.raw("i", b)
        w.eol()
    if binary:
        w.data += b"\n"
    w.close()
    w.open("Nodes")
    blocks = [e for e in ENTITIES if e[4]]
    w.count(len(blocks), "Q", "node blocks")
    w.sep()
    w.count(len(NODES), "Q", "nodes")
    w.sep()
    w.raw("QQ", 1, len(NODES))
    w.eol()
    xy = dict(NODES)
    for dim, tag, _, _, nodes in blocks:
        w.raw("iii", dim, tag, 0)
        w.sep()
        w.count(len(nodes), "Q", "nodes of a block")
        w.eol()
        for n in nodes:
            w.raw("Q", n)
            w.eol()
        for n in nodes:
            w.raw("ddd", *xy[n], 0.0)
            w.eol()
    if binary:
        w.data += b"\n"
    w.close()
    w.open("Elements")
    total = sum(len(e[3]) for e in ELEMENTS)
    w.count(len(ELEMENTS), "Q", "element blocks")
    w.sep()
    w.count(total, "Q", "elements")
    w.sep()
    w.raw("QQ", 1, total)
    w.eol()
    number = 1
    for dim, entity, code, conns in ELEMENTS:
        w.raw("iii", dim, entity, code)
        w.sep()
        w.count(len(conns), "Q", "elements of a block")
        w.eol()
        for conn in conns:
            w.raw("Q" * (1 + len(conn)), number, *conn)
            w.eol()
            number += 1
    if binary:
        w.data += b"\n"
    w.close()
    return w


def mutated(w, at, fmt, delta):
    data = bytearray(w.data)
    if fmt == "text":
        m = re.match(rb"\d+", data[at:])
        data[at:at + m.end()] = str(int(m.group()) + delta).encode()
    else:
        size = struct.calcsize(fmt)
        (v,) = struct.unpack_from("<" + fmt, data, at)
        data[at:at + size] = struct.pack("<" + fmt, (v + delta) % 2 ** 64 if fmt == "Q" else v + delta)
    return bytes(data)


FORMS = [(v, b) for v in ("2.2", "4.1") for b in (False, True)]
FILES = {form: mesh_file(*form) for form in FORMS}
# Every count of every form, one up and one down (a count of 0 one down
# reads as -1 in text, as 2^64 - 1 in an unsigned binary count).
CASES = [(v, b, k, delta) for v, b in FORMS for k in range(len(FILES[v, b].counts)) for delta in (1, -1)]


def blind(version, binary, k, delta):
    """A text entity line whose physical-tag count is one too high, where
    the first bounding tag that becomes the bounding count is 1 (the curve
    bounded by points 1 and 2, "1 1 2 1 -2" read as "2 1 2 1 -2"), is
    another well-formed line of the same length: an entity with one
    physical tag more and one bounding entity less. Nothing in the file
    tells the two apart."""
    w = FILES[version, binary]
    if binary or delta != 1 or w.counts[k][3] != "physical tags":
        return False
    t = [int(v) for v in w.data[w.counts[k][0]:].split(b"\n", 1)[0].split()]
    n = t[0]  # physical tags, then the bounding count and the bounding tags
    return len(t) > n + 2 and t[n + 2] == t[n + 1] - 1


def test_the_files_read_as_written(tmp_path):
    # The unmutated files: the groups and cells the description holds.
    for version, binary in FORMS:
        path = tmp_path / f"m{version}{binary}.msh"
        path.write_bytes(bytes(FILES[version, binary].data))
        groups = read_gmsh(Coords(2), str(path))
        got = {g: sorted((s.element_type, s.cell_count()) for s in m) for g, m in groups.items()}
        assert got == {"bottom": [("SEG2", 1)], "<ungrouped>": [("SEG2", 1)], "plate": [("TRI3", 4)]}, (version, binary)


@pytest.mark.parametrize("version, binary, k, delta",
                         [pytest.param(*c, marks=pytest.mark.xfail(strict=True, reason="another well-formed reading"))
                          if blind(*c) else c for c in CASES],
                         ids=[f"{v}{'b' if b else ''}-{FILES[v, b].counts[k][2]}-{FILES[v, b].counts[k][3]}#{k}"
                              f"{'+' if d > 0 else '-'}1" for v, b, k, d in CASES])
def test_a_count_one_off_is_refused_at_its_section(tmp_path, version, binary, k, delta):
    w = FILES[version, binary]
    at, fmt, section, what = w.counts[k]
    path = tmp_path / "m.msh"
    path.write_bytes(mutated(w, at, fmt, delta))
    c = Coords(2)
    c.add_node([1.0, 2.0])
    with pytest.raises(RuntimeError) as e:
        read_gmsh(c, str(path))
    place = r"line \d+ \(\$" if not binary else r"byte \d+ \(\$"
    assert re.match(re.escape(f"gmsh: {path}: ") + place + re.escape(section) + r"[,)]", str(e.value)), str(e.value)
    assert c.capacity() == 1
