"""Writes, with `struct`, the gmsh files that the gmsh package does not:
the same small mesh in binary MSH 2.2 and 4.1 in both byte orders, and its
text forms. Run once by hand; the output is committed:

    python3 tests/data/gmsh/make_binary_cases.py

The mesh: nine nodes (tags given out of order), a POI1 in "tip", a SEG3
without physical group, a PYRA5 and a TET4 in "solid" and (4.1 only, as
an entity's second physical tag) the unnamed physical 2.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

NODES = {7: (1.0, 1.0, 0.0), 1: (0.0, 0.0, 0.0), 2: (0.5, 0.0, 0.0), 3: (1.0, 0.0, 0.0), 4: (0.0, 0.0, 1.0),
         5: (1.0, 0.0, 1.0), 6: (1.0, 1.0, 1.0), 8: (0.0, 1.0, 1.0), 9: (0.5, 0.5, 2.0)}
NAMES = [(0, 5, "tip"), (3, 1, "solid")]
# (gmsh type, entity dim, entity tag, physical tags, [(element tag, nodes)])
BLOCKS = [
    (15, 0, 1, [5], [(1, [1])]),
    (8, 1, 1, [], [(2, [1, 3, 2])]),
    (7, 3, 1, [1, 2], [(3, [4, 5, 6, 8, 9])]),
    (4, 3, 1, [1, 2], [(4, [4, 5, 6, 9])]),
]


def names_section():
    out = f"$PhysicalNames\n{len(NAMES)}\n"
    for dim, tag, name in NAMES:
        out += f'{dim} {tag} "{name}"\n'
    return out + "$EndPhysicalNames\n"


def v41(binary, endian="<"):
    i, z, d = (lambda *v: struct.pack(endian + "i" * len(v), *v)), (lambda *v: struct.pack(endian + "Q" * len(v), *v)), \
        (lambda *v: struct.pack(endian + "d" * len(v), *v))
    if not binary:
        i = lambda *v: " ".join(map(str, v)).encode() + b"\n"  # noqa: E731
        z, d = i, i
    out = bytearray(b"$MeshFormat\n4.1 %d 8\n" % binary)
    if binary:
        out += i(1) + b"\n"
    out += b"$EndMeshFormat\n" + names_section().encode()
    # Entities: one point (tag 1, physical 5), one curve, one volume (1, 2).
    out += b"$Entities\n" + z(1, 1, 0, 1)
    out += i(1) + d(0.0, 0.0, 0.0) + z(1) + i(5)
    out += i(1) + d(0, 0, 0, 1, 0, 0) + z(0) + z(0)
    out += i(1) + d(0, 0, 0, 1, 1, 2) + z(2) + i(1, 2) + z(0)
    out += b"\n$EndEntities\n" if binary else b"$EndEntities\n"
    tags = list(NODES)
    out += b"$Nodes\n" + z(1, len(tags), min(tags), max(tags))
    out += i(3, 1, 0) + z(len(tags))
    for t in tags:
        out += z(t)
    for t in tags:
        out += d(*NODES[t])
    out += b"\n$EndNodes\n" if binary else b"$EndNodes\n"
    n_el = sum(len(b[4]) for b in BLOCKS)
    out += b"$Elements\n" + z(len(BLOCKS), n_el, 1, n_el)
    for code, dim, ent, _, els in BLOCKS:
        out += i(dim, ent, code) + z(len(els))
        for tag, nodes in els:
            out += z(tag, *nodes)
    out += b"\n$EndElements\n" if binary else b"$EndElements\n"
    return bytes(out)


def v22(binary, endian="<"):
    out = bytearray(b"$MeshFormat\n2.2 %d 8\n" % binary)
    if binary:
        out += struct.pack(endian + "i", 1) + b"\n"
    out += b"$EndMeshFormat\n" + names_section().encode()
    out += b"$Nodes\n%d\n" % len(NODES)
    for t, (x, y, zz) in NODES.items():
        out += struct.pack(endian + "iddd", t, x, y, zz) if binary else f"{t} {x} {y} {zz}\n".encode()
    out += b"\n$EndNodes\n" if binary else b"$EndNodes\n"
    n_el = sum(len(b[4]) for b in BLOCKS)
    out += b"$Elements\n%d\n" % n_el
    for code, _, ent, phys, els in BLOCKS:
        tags = [phys[0], ent] if phys else [0, ent]
        if binary:
            out += struct.pack(endian + "iii", code, len(els), len(tags))
        for tag, nodes in els:
            values = [tag] + tags + nodes
            if binary:
                out += struct.pack(endian + "i" * len(values), *values)
            else:
                out += (" ".join(map(str, [tag, code, len(tags)] + tags + nodes)) + "\n").encode()
    out += b"\n$EndElements\n" if binary else b"$EndElements\n"
    return bytes(out)


def main():
    files = {
        "mixed_v41.msh": v41(0), "mixed_v41b_le.msh": v41(1, "<"), "mixed_v41b_be.msh": v41(1, ">"),
        "mixed_v22.msh": v22(0), "mixed_v22b_le.msh": v22(1, "<"), "mixed_v22b_be.msh": v22(1, ">"),
    }
    for name, data in files.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
