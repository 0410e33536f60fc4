"""to_arrays: groups of meshes and their fields laid out as flat arrays
(nodes by first use, cells once each in blocks of one type and one group
set, node fields per exported node, element fields per cell or per Gauss
point with their rules), its refusals, and the round trip through
from_arrays in each node order."""
import threading

import numpy as np
import pytest

from _rororide import (Array, Coords, ElementField, FiniteElementSpace, Mesh, NodeField, from_arrays,
                       gauss_to_external, to_arrays)

KEYS = ["node_tags", "node_coords", "dim", "blocks", "node_fields", "cell_fields"]


def plain(d):
    """The export with every Array as a list, for comparisons."""
    def conv(x):
        if isinstance(x, Array):
            return x.tolist()
        if isinstance(x, (list, tuple)):
            return type(x)(conv(y) for y in x)
        if isinstance(x, dict):
            return {k: conv(v) for k, v in x.items()}
        return x
    return conv(d)


def line_nodes(c, n):
    return [c.add_node([float(i), float(i * i % 7)]) for i in range(n)]


def tri(c, nodes):
    m = Mesh(c, "TRI3")
    for cell in nodes:
        m[0].add_cell(cell)
    return m


def test_empty_exports():
    c = Coords(2)
    n = line_nodes(c, 3)
    field = NodeField(tri(c, [n]), ["T"])
    for groups in ({}, {"a": Mesh(c), "b": Mesh(c)}):
        d = to_arrays(groups, node_fields=[field])
        assert list(d) == KEYS
        assert plain(d) == {"node_tags": [], "node_coords": [], "dim": 0, "blocks": [], "node_fields": [],
                            "cell_fields": []}
        assert d["node_tags"].format == "l" and d["node_coords"].format == "d"


def test_nodes_by_first_use_and_tags_from_first_tag():
    c = Coords(2)
    n = line_nodes(c, 8)
    m = tri(c, [[n[7], n[3], n[5]], [n[3], n[1], n[5]]])
    for first, expected in ((1, [1, 2, 3, 4]), (0, [0, 1, 2, 3]), (2 ** 63 - 4, list(range(2 ** 63 - 4, 2 ** 63)))):
        d = to_arrays({"m": m}, first_tag=first)
        assert d["node_tags"].tolist() == expected and d["dim"] == 2
        assert d["node_coords"].tolist() == [x for i in (7, 3, 5, 1) for x in n[i].position()]
        ((t, conn, tags, groups),) = d["blocks"]
        assert (t, groups) == ("TRI3", ["m"])
        assert conn.tolist() == [expected[i] for i in (0, 1, 2, 1, 3, 2)]
        assert tags.tolist() == expected[:2]
    # Nodes no cell uses are not exported.
    assert len(d["node_tags"]) == 4


def test_cells_held_by_several_groups_are_written_once():
    c = Coords(2)
    n = line_nodes(c, 6)
    shared = [n[0], n[1], n[2]]
    a = tri(c, [[n[3], n[4], n[5]], shared])
    b = tri(c, [[n[2], n[0], n[1]], [n[1], n[2], n[3]]])  # the shared triangle, rotated
    d = to_arrays({"A": a, "B": b})
    blocks = [(t, len(tags), groups) for t, _, tags, groups in d["blocks"]]
    assert blocks == [("TRI3", 1, ["A"]), ("TRI3", 1, ["A", "B"]), ("TRI3", 1, ["B"])]
    # The shared cell keeps the node order of its first occurrence.
    assert d["blocks"][1][1].tolist() == [4, 5, 6]
    assert [t for _, _, tags, _ in d["blocks"] for t in tags.tolist()] == [1, 2, 3]
    # Group names follow the order of the groups given.
    d = to_arrays({"B": b, "A": a})
    assert [groups for *_, groups in d["blocks"]] == [["B", "A"], ["B"], ["A"]]


def test_repeated_cells():
    c = Coords(2)
    n = line_nodes(c, 4)
    twice = tri(c, [n[:3], n[:3]])
    assert [len(b[2]) for b in to_arrays({"g": twice})["blocks"]] == [2]
    # Once another group holds the type, cells are matched by their nodes.
    d = to_arrays({"g": twice, "h": tri(c, [n[1:]])})
    assert [(len(b[2]), b[3]) for b in d["blocks"]] == [(1, ["g"]), (1, ["h"])]
    # A quadrilateral and a tetrahedron on the same nodes stay two cells.
    c3 = Coords(3)
    p = [c3.add_node([float(i), 0.0, 0.0]) for i in range(4)]
    q, t = Mesh(c3, "QUA4"), Mesh(c3, "TET4")
    q[0].add_cell(p)
    t[0].add_cell(p)
    assert [b[0] for b in to_arrays({"q": q | t, "t": t})["blocks"]] == ["QUA4", "TET4"]


def test_refusals():
    c, other = Coords(2), Coords(2)
    m, o = tri(c, [line_nodes(c, 3)]), tri(other, [line_nodes(other, 3)])
    with pytest.raises(RuntimeError, match="^to_arrays: group second lives on another Coords than the first group$"):
        to_arrays({"first": m, "empty": Mesh(other), "second": o})
    f_other = NodeField(o, ["T"])
    with pytest.raises(RuntimeError, match="^to_arrays: node field #1 lives on another Coords than the groups$"):
        to_arrays({"m": m}, node_fields=[NodeField(m, ["T"]), f_other])
    for kwargs in (dict(node_fields=None), dict(element_fields=None), dict(gauss=None), dict(order=None),
                   dict(first_tag=None), dict(gauss=1), dict(node_fields="T"), dict(node_fields=[m])):
        with pytest.raises(TypeError):
            to_arrays({"m": m}, **kwargs)
    for groups in ([("m", m)], {1: m}, {"m": m[0]}, None):
        with pytest.raises(TypeError):
            to_arrays(groups)
    with pytest.raises(OverflowError):
        to_arrays({"m": m}, first_tag=2**63)
    with pytest.raises(ValueError, match=r"^unknown node order 'abaqus' \(expected 'rororide', 'gmsh' or 'med'\)$"):
        to_arrays({"m": m}, order=" Abaqus")
    assert plain(to_arrays({"m": m}, order=" VTK ")) == plain(to_arrays({"m": m}))


def test_node_fields():
    c = Coords(2)
    n = line_nodes(c, 5)
    a, b = tri(c, [n[0:3]]), tri(c, [n[2:5]])
    fa, fb = NodeField(a, ["T", "u"]), NodeField(b, ["T"])
    for i in range(3):
        fa[0].set(i, 0, 10.0 + i)
        fa[0].set(i, 1, 20.0 + i)
        fb[0].set(i, 0, 30.0 + i)
    fa.add_sub(fb[0])  # no coherence test: node 2 differs in the two zones
    d = to_arrays({"a": a, "b": b}, node_fields=[fa, fb])
    (names, tags, values), (names_b, tags_b, values_b) = d["node_fields"]
    assert tags is d["node_tags"] and tags_b is d["node_tags"]
    assert names == ["T", "u"] and names_b == ["T"]
    # Node 2 is in both zones: the first zone's value stays; u is 0 where no
    # zone defines it.
    assert values.tolist() == [10, 20, 11, 21, 12, 22, 31, 0, 32, 0]
    assert values_b.tolist() == [0, 0, 30, 31, 32]


def tri_mesh_and_spaces():
    c = Coords(2)
    n = line_nodes(c, 4)
    m = tri(c, [n[0:3], n[1:4]])
    return c, m, FiniteElementSpace(m), FiniteElementSpace(m, quadrature="REDUCED")


def filled(fes, names, value):
    f = ElementField(fes, names)
    for z in f:
        for cell in range(z.cell_count()):
            for g in range(z.gauss_count()):
                for k in range(z.component_count()):
                    z.set(cell, g, k, value(cell, g, k))
    return f


def test_element_fields_per_cell_and_per_gauss_point():
    c, m, fes, _ = tri_mesh_and_spaces()
    f = filled(fes, ["s", "t"], lambda cell, g, k: 100.0 * cell + 10.0 * g + k)
    ng = fes[0].gauss_count()
    d = to_arrays({"m": m}, element_fields=[f])
    ((names, tags, values, layout),) = d["cell_fields"]
    assert names == ["s", "t"] and tags.tolist() == [1, 2] and layout == "cell"
    mean = 10.0 * (ng - 1) / 2
    assert values.tolist() == [mean, mean + 1, 100 + mean, 101 + mean]
    d = to_arrays({"m": m}, element_fields=[f], gauss=True)
    ((_, tags, values, layout),) = d["cell_fields"]
    assert values.tolist() == [100.0 * cell + 10.0 * g + k for cell in range(2) for g in range(ng) for k in range(2)]
    ((t, ref, xi, w),) = layout
    assert t == "TRI3" and ref.tolist() == [0, 0, 1, 0, 0, 1]
    assert xi.tolist() == [x for g in range(ng) for x in fes[0].gauss_xi(g)]
    assert w.tolist() == [fes[0].gauss_weight(g) for g in range(ng)]


def test_zones_of_one_sub_mesh_on_different_rules():
    c, m, gauss, reduced = tri_mesh_and_spaces()
    ng = gauss[0].gauss_count()
    assert ng > 1 and reduced[0].gauss_count() == 1
    f = filled(gauss, ["s"], lambda cell, g, k: 10.0 * cell + g) | filled(reduced, ["t"], lambda cell, g, k: 7.0 + cell)
    # Per cell, each zone is averaged over its own points.
    ((_, _, values, _),) = to_arrays({"m": m}, element_fields=[f])["cell_fields"]
    assert values.tolist() == [(ng - 1) / 2, 7.0, 10 + (ng - 1) / 2, 8.0]
    # Per Gauss point the rows would not line up: refused.
    with pytest.raises(RuntimeError, match="^to_arrays: two zones of type TRI3 use different Gauss rules$"):
        to_arrays({"m": m}, element_fields=[f], gauss=True)
    # The same across two sub-meshes of one type.
    c2, m2, g2, r2 = tri_mesh_and_spaces()
    other = tri(c2, [[m2.node(0, 0, 0), m2.node(0, 0, 1), m2.node(0, 1, 2)]])
    mixed = filled(g2, ["s"], lambda *a: 1.0) | filled(FiniteElementSpace(other, quadrature="REDUCED"), ["s"],
                                                        lambda *a: 2.0)
    with pytest.raises(RuntimeError, match="^to_arrays: two zones of type TRI3 use different Gauss rules$"):
        to_arrays({"a": m2, "b": other}, element_fields=[mixed], gauss=True)
    assert len(to_arrays({"a": m2, "b": other}, element_fields=[mixed])["cell_fields"][0][1]) == 3


def test_element_field_zones_off_the_export_and_shared_components():
    c, m, fes, red = tri_mesh_and_spaces()
    elsewhere = tri(c, [[m.node(0, 0, 0), m.node(0, 1, 2), m.node(0, 0, 2)]])
    f = filled(FiniteElementSpace(elsewhere), ["s"], lambda *a: 1.0)
    d = to_arrays({"m": m}, element_fields=[f], gauss=True)
    assert plain(d["cell_fields"]) == [(["s"], [], [], [])]
    clash = filled(fes, ["s"], lambda *a: 1.0) | filled(red, ["s", "t"], lambda *a: 2.0)
    with pytest.raises(RuntimeError, match="^to_arrays: a component is carried by two zones on the same support"):
        to_arrays({"m": m}, element_fields=[clash])


def test_an_in_place_edit_waits_for_the_export():
    # While the export runs without the interpreter lock, another thread
    # welds the nodes of the last exported triangles onto twins of lower id
    # that no exported cell uses, rewriting their connectivity in place. A
    # large group exported first keeps the export busy between numbering
    # those triangles and writing them. The export must see them either
    # before or after the weld: every entry names a node it numbered.
    from _rororide import merge_nodes
    big_cells = 150_000
    for trial in range(10):
        c = Coords(2)
        n = 3 * 50
        twins = [c.add_node([float(i), 1.0]) for i in range(n)]
        nodes = [c.add_node([float(i), 1.0]) for i in range(n)]
        small = tri(c, [nodes[i:i + 3] for i in range(0, n, 3)])
        points = Mesh(c, "POI1")
        for p in twins:
            points[0].add_cell([p])
        tags = np.arange(1, 3 * big_cells + 1, dtype=np.int64)
        meshes, _, _ = from_arrays(c, tags, np.zeros(2 * len(tags)) - 1.0, [("TRI3", tags, ["big"])])
        start = threading.Barrier(2)

        def weld():
            start.wait()
            merge_nodes(points | small, 0.0, in_place=True)

        t = threading.Thread(target=weld)
        t.start()
        try:
            start.wait()
            d = to_arrays({"big": meshes["big"], "small": small})
        finally:
            t.join()
        top = len(d["node_tags"])
        for _, conn, cell_tags, _ in d["blocks"]:
            a = np.asarray(conn)
            assert a.min() >= 1 and a.max() <= top and len(a) == 3 * len(cell_tags), trial


# ---- round trips ------------------------------------------------------------------

# A cell of every type on its own nodes (placed at distinct points), each
# type in its group, and the triangles in a second group as well.
TYPES = {"SEG2": 2, "SEG3": 3, "TRI3": 3, "TRI6": 6, "QUA4": 4, "QUA8": 8, "QUA9": 9, "TET4": 4, "TET10": 10,
         "PYRA5": 5, "PENTA6": 6, "PENTA15": 15, "HEX8": 8, "HEX20": 20, "HEX27": 27}


def mixed_arrays(order):
    rng = np.random.default_rng(7)
    tags, blocks, tag = [], [], 1000
    for i, (t, npc) in enumerate(TYPES.items()):
        cells = 2
        conn = np.arange(tag, tag + npc * cells, dtype=np.int64)
        tags.extend(conn.tolist())
        tag += npc * cells
        groups = [t.lower()] + (["surface"] if t.startswith(("TRI", "QUA")) else [])
        blocks.append((t, conn, np.array([10 * i, 10 * i + 1], dtype=np.int64), groups))
    coords = rng.random(3 * len(tags))
    node_tags = np.array(tags[::-1], dtype=np.int64)  # creation order differs from first use
    coords = coords.reshape(-1, 3)[::-1].ravel().copy()
    field = (["T", "p"], node_tags, rng.random(2 * len(tags)))
    cell_tags = np.array([10 * i + k for i in range(len(TYPES)) for k in (1, 0)], dtype=np.int64)
    rules, sizes = [], {}
    for t in TYPES:
        ref = reference_nodes(t, order)
        xi, w = gauss_to_external(t, ref, order)
        rules.append((t, ref, xi[::-1] if False else xi, w))
        sizes[t] = len(w)
    n_values = sum(sizes[t] * 2 for t in TYPES) * 3
    gauss_field = (["a", "b", "c"], cell_tags, rng.random(n_values), rules)
    cell_field = (["m"], cell_tags, rng.random(len(cell_tags)), "cell")
    return node_tags, coords, blocks, [field], [gauss_field, cell_field]


_REF = {}


def reference_nodes(t, order):
    """The library's reference element of a type, numbered in `order`, as
    the export gives it with a rule."""
    if (t, order) not in _REF:
        npc = TYPES[t]
        c = Coords(3)
        meshes, _, (f,) = from_arrays(c, list(range(1, npc + 1)), np.random.default_rng(1).random(3 * npc),
                                      [(t, list(range(1, npc + 1)), [1], ["g"])], cell_fields=[(["x"], [1], [0.0], "cell")])
        ((_, _, _, ((_, ref, _, _),)),) = to_arrays(meshes, element_fields=[f], gauss=True, order=order)["cell_fields"]
        _REF[(t, order)] = ref.tolist()
    return _REF[(t, order)]


def cells_by_position(mesh):
    """Every cell of a mesh as the positions of its nodes, per sub-mesh."""
    return [(sub.element_type, [[n.position() for n in sub[k].nodes()] for k in range(sub.cell_count())])
            for sub in mesh]


@pytest.mark.parametrize("order", ["rororide", "gmsh", "med"])
def test_round_trip_of_a_mixed_mesh_with_fields(order):
    node_tags, coords, blocks, nfs, cfs = mixed_arrays(order)
    c0 = Coords(3)
    m0, n0, (e_gauss, e_cell) = from_arrays(c0, node_tags, coords, blocks, node_fields=nfs, cell_fields=cfs,
                                            order=order)
    assert len(m0) == len(TYPES) + 1 and len(e_gauss) == len(TYPES) + 5

    d1 = to_arrays(m0, node_fields=n0, element_fields=[e_gauss], gauss=True, order=order)
    d1c = to_arrays(m0, element_fields=[e_cell], order=order)
    # Fed back unchanged (the tag arrays are read in place as signed tags).
    c1 = Coords(3)
    m1, n1, (e1,) = from_arrays(c1, d1["node_tags"], d1["node_coords"], d1["blocks"],
                                node_fields=d1["node_fields"], cell_fields=d1["cell_fields"], order=order)
    _, _, (e1c,) = from_arrays(Coords(3), d1c["node_tags"], d1c["node_coords"], d1c["blocks"],
                               cell_fields=d1c["cell_fields"], order=order)
    assert list(m1) == list(m0)
    for g in m0:
        assert cells_by_position(m1[g]) == cells_by_position(m0[g])
    d2 = to_arrays(m1, node_fields=n1, element_fields=[e1], gauss=True, order=order)
    assert plain(d2) == plain(d1)
    # Zone by zone, the values read back are the ones exported.
    for z0, z1 in zip(e_gauss, e1):
        assert [z0.get(k, g, j) for k in range(z0.cell_count()) for g in range(z0.gauss_count()) for j in range(3)] \
            == [z1.get(k, g, j) for k in range(z1.cell_count()) for g in range(z1.gauss_count()) for j in range(3)]
    assert [z.get(k, 0, 0) for z in e1c for k in range(z.cell_count())] == \
        [z.get(k, 0, 0) for z in e_cell for k in range(z.cell_count())]
    # In another order than it was written, the same arrays give other
    # cells wherever the two numberings differ.
    other = "rororide" if order != "rororide" else "gmsh"
    m2, _, _ = from_arrays(Coords(3), d1["node_tags"], d1["node_coords"], d1["blocks"], order=other)
    differs = {g for g in m0 if cells_by_position(m2[g]) != cells_by_position(m0[g])}
    expected = {"tet10", "penta15", "hex20", "hex27"} if "gmsh" in (order, other) else \
        {"tet4", "tet10", "pyra5", "penta6", "penta15", "hex8", "hex20", "hex27"}
    assert differs == expected


def octahedron():
    """The surface of an octahedron: 6 nodes and 8 TRI3, more cells than
    nodes, so the cell tags run furthest."""
    c = Coords(3)
    n = [c.add_node(p) for p in ([1, 0, 0], [-1, 0, 0], [0, 1, 0], [0, -1, 0], [0, 0, 1], [0, 0, -1])]
    m = Mesh(c, "TRI3")
    for a in (0, 1):
        for b in (2, 3):
            for z in (4, 5):
                m[0].add_cell([n[a], n[b], n[z]])
    return m


def test_first_tag_leaves_room_for_every_tag_and_the_tags_read_back():
    # Every node and cell tag, first_tag + i, stays a signed 64-bit integer:
    # the largest first tag leaves room for the 8 cell tags, and the result
    # reads back; one below 0 or past that is refused naming it, before any
    # tag wraps (a first tag of 2^63 - 1 used to give tags from -2^63).
    m = octahedron()
    last = 2 ** 63 - 8
    for first in (0, 1, last):
        d = to_arrays({"o": m}, first_tag=first)
        ((t, conn, cell_tags, groups),) = d["blocks"]
        assert d["node_tags"].tolist() == list(range(first, first + 6))
        assert cell_tags.tolist() == list(range(first, first + 8))
        back, _, _ = from_arrays(Coords(3), d["node_tags"], d["node_coords"], [(t, conn, cell_tags, groups)])
        assert back["o"].cell_counts() == [8]
    for first in (-1, -2 ** 70):
        with pytest.raises(OverflowError) as e:
            to_arrays({"o": m}, first_tag=first)
        assert str(e.value) == f"to_arrays: first_tag must be an integer ≥ 0, got {first}"
    for first in (last + 1, 2 ** 63 - 1, 2 ** 63, 2 ** 70):
        with pytest.raises(OverflowError) as e:
            to_arrays({"o": m}, first_tag=first)
        assert str(e.value) == (f"to_arrays: first_tag must be at most {last} (the 8 tags from it must stay below "
                                f"2^63), got {first}")
