"""from_arrays: meshes per group from flat arrays (node tags, coordinates,
blocks in node tags), node fields and cell fields on what it creates, and
every refusal, none of which leaves a node behind in the Coords."""
import re

import numpy as np
import pytest

from _rororide import Coords, ElementField, Mesh, NodeField, from_arrays, gauss_to_external


def conn(sub):
    """Node ids of every cell of a sub-mesh."""
    return [[n.id for n in sub[c].nodes()] for c in range(sub.cell_count())]


def square(c=None):
    """Nodes 10..15 on a 3 x 2 grid: a TRI3 pair in group "a" and a QUA4 in
    "a" and "b"."""
    c = c or Coords(2)
    tags = [10, 11, 12, 13, 14, 15]
    xy = [0, 0, 1, 0, 2, 0, 0, 1, 1, 1, 2, 1]
    blocks = [
        ("TRI3", [10, 11, 14, 10, 14, 13], [100, 101], ["a"]),
        ("QUA4", [11, 12, 15, 14], [102], ["a", "b", "a"]),
    ]
    return c, tags, [float(v) for v in xy], blocks


def test_groups_sub_meshes_and_nodes():
    c, tags, xy, blocks = square()
    meshes, nfs, efs = from_arrays(c, tags, xy, blocks)
    assert list(meshes) == ["a", "b"] and nfs == [] and efs == []
    a, b = meshes["a"], meshes["b"]
    assert a.element_types() == ["TRI3", "QUA4"] and b.element_types() == ["QUA4"]
    assert a.coords() is not None and c.node_count() == 6
    # Ids in node-tag order, each node counted once per cell occurrence in
    # every sub-mesh (the QUA4 block is in two groups).
    assert conn(a[0]) == [[0, 1, 4], [0, 4, 3]]
    assert conn(a[1]) == conn(b[0]) == [[1, 2, 5, 4]]
    assert [c.refcount(i) for i in range(6)] == [2, 3, 2, 1, 4, 2]
    assert a[0][1].nodes()[2].position() == [0.0, 1.0]


def test_only_referenced_nodes_of_grouped_blocks_are_created():
    c = Coords(3)
    meshes, _, _ = from_arrays(
        c, [5, 1, 9, 7], [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0],
        [("SEG2", [7, 1], [], ["g"]), ("SEG2", [5, 9], [])])
    # Tag 5 and 9 only appear in a block without group: no node. The two
    # created nodes take consecutive ids in node-tag order (1 before 7).
    assert c.capacity() == 2
    assert conn(meshes["g"][0]) == [[1, 0]]
    # Two coordinates per tag into a 3-D Coords: z = 0.
    assert [n.position() for n in meshes["g"][0][0].nodes()] == [[7.0, 8.0, 0.0], [3.0, 4.0, 0.0]]


def test_positions_beyond_the_coords_are_refused_only_when_they_would_be_lost():
    # A zero z fits a 2-D Coords, and a node off the plane that nothing uses
    # is not created, so not projected either.
    c = Coords(2)
    meshes, _, _ = from_arrays(c, [1, 2, 3, 4], [0, 0, 0, 1, 0, 0, 0, 1, 0, 7, 7, 7.5],
                               [("TRI3", [1, 2, 3], ["g"]), ("POI1", [4], [])])
    assert c.capacity() == 3 and meshes["g"][0][0].nodes()[1].position() == [1.0, 0.0]
    # A segment in a 1-D Coords off the x-axis: the axis and the dimension
    # that holds the input are named.
    with pytest.raises(RuntimeError, match=r"^from_arrays: node 2 lies at y = 0.5, off the x-axis that a Coords of "
                                           r"dimension 1 keeps; read it into a Coords of dimension 3$"):
        from_arrays(Coords(1), [1, 2], [0, 0, 0, 1, 0.5, 0.25], [("SEG2", [1, 2], ["g"])])


def test_same_type_blocks_merge_and_types_keep_first_appearance():
    c = Coords(1)
    meshes, _, _ = from_arrays(
        c, np.arange(1, 6, dtype=np.uint64), np.arange(5.0),
        [("SEG2", [1, 2], ["g"]), ("POI1", [5], ["g"]), ("SEG2", [2, 3, 3, 4], ["g", "h"])])
    g, h = meshes["g"], meshes["h"]
    assert g.element_types() == ["SEG2", "POI1"] and g.cell_counts() == [3, 1]
    assert conn(g[0]) == [[0, 1], [1, 2], [2, 3]] and conn(h[0]) == [[1, 2], [2, 3]]


def test_empty_inputs():
    c = Coords(2)
    assert from_arrays(c, [], [], []) == ({}, [], [])
    meshes, _, _ = from_arrays(c, [], [], [("TRI3", [], ["g"])])
    assert meshes["g"].cell_counts() == [0] and c.capacity() == 0
    with pytest.raises(RuntimeError, match="^a cell references unknown node 1$"):
        from_arrays(c, [], [], [("POI1", [1], ["g"])])


def test_a_second_call_makes_independent_nodes():
    c, tags, xy, blocks = square()
    first, _, _ = from_arrays(c, tags, xy, blocks)
    second, _, _ = from_arrays(c, tags, xy, blocks)
    assert c.capacity() == 12
    assert conn(second["a"][0]) == [[6, 7, 10], [6, 10, 9]]


def test_node_orders():
    # A TET10 listed in gmsh order has its last two nodes swapped; a TET4
    # in med order its nodes 1 and 2.
    c = Coords(3)
    tags = list(range(1, 11))
    xyz = [float(v) for v in range(30)]
    for order, block, expected in (
        ("gmsh", ("TET10", tags, ["g"]), [0, 1, 2, 3, 4, 5, 6, 7, 9, 8]),
        (" GMSH ", ("TET10", tags, ["g"]), [0, 1, 2, 3, 4, 5, 6, 7, 9, 8]),
        ("med", ("TET4", [1, 2, 3, 4], ["g"]), [0, 2, 1, 3]),
        ("VTK", ("TET4", [1, 2, 3, 4], ["g"]), [0, 1, 2, 3]),
    ):
        before = c.capacity()
        meshes, _, _ = from_arrays(c, tags, xyz, [block], order=order)
        assert [i - before for i in conn(meshes["g"][0])[0]] == expected
    with pytest.raises(ValueError, match=r"^unknown node order 'abaqus' \(expected 'rororide', 'gmsh' or 'med'\)$"):
        from_arrays(c, tags, xyz, "not even blocks", order="  ABAQUS ")


def test_axisymmetric_radius():
    c = Coords.axisymmetric()
    c.add_node([1.0, 0.0])
    with pytest.raises(RuntimeError, match=r"^from_arrays: node 2 lies at the negative radius x = -0.5 in an "
                                           r"axisymmetric Coords"):
        from_arrays(c, [1, 2], [1.0, 0.0, -0.5, 1.0], [("SEG2", [1, 2], ["g"])])
    assert c.capacity() == 1
    # A negative radius of a node that no cell uses does not matter.
    from_arrays(c, [1, 2, 3], [1.0, 0.0, 0.5, 1.0, -1.0, 0.0], [("SEG2", [1, 2], ["g"])])
    assert c.capacity() == 3


# ---- fields -------------------------------------------------------------------

def test_node_fields():
    c, tags, xy, blocks = square()
    tags = tags + [16]  # a node no cell uses
    xy = xy + [9.0, 9.0]
    meshes, (t, u, v, w, x), _ = from_arrays(c, tags, xy, blocks, node_fields=[
        (["T"], np.array([16, 10, 11, 12, 13, 14, 15], dtype=np.uint64), np.arange(7.0)),
        (["ux", "uy"], [10, 11, 12, 13, 14, 15], np.arange(12.0), "extra entries are ignored"),
        (["p"], [15, 14, 13, 12, 11, 10], np.arange(6.0)),
        (["q"], [16], [1.0]),
        (["r"], [10, 11, 12, 13, 14, 15], np.zeros(6)),
    ])
    assert all(type(f) is NodeField and len(f) == 1 for f in (t, u, v, w, x))
    assert [t.value(n, "T") for n in c_nodes(meshes)] == [1, 2, 3, 4, 5, 6]
    assert [u.value(n, "uy") for n in c_nodes(meshes)] == [1, 3, 5, 7, 9, 11]
    assert [v.value(n, "p") for n in c_nodes(meshes)] == [5, 4, 3, 2, 1, 0]
    # The same nodes in the same order share one support; another order
    # makes another.
    assert same_support(u, x) and not same_support(t, u) and not same_support(u, v)
    # A node no cell uses but a field names is created for the fields alone,
    # in node-tag order after the others: its values are kept, not dropped.
    assert c.capacity() == 7
    assert conn(t[0].support_submesh()) == [[6], [0], [1], [2], [3], [4], [5]]
    assert conn(w[0].support_submesh()) == [[6]]
    # Each support counts one use per node; nothing else changed.
    assert c.refcount(4) == 4 + 3 and c.refcount(6) == 2
    free = c.acquire(6)
    assert free.position() == [9.0, 9.0] and t.value(free, "T") == 0.0 and w.value(free, "q") == 1.0


def c_nodes(meshes):
    """The six created nodes in id order."""
    a = meshes["a"]
    by_id = {}
    for sub in a:
        for cell in range(sub.cell_count()):
            for n in sub[cell].nodes():
                by_id[n.id] = n
    return [by_id[i] for i in sorted(by_id)]


def same_support(f, g):
    return conn(f[0].support_submesh()) == conn(g[0].support_submesh()) and \
        repr(f.support_mesh()[0][0]).split(">")[0] == repr(g.support_mesh()[0][0]).split(">")[0]


def test_cell_fields_per_cell():
    c, tags, xy, blocks = square()
    _, _, (e,) = from_arrays(c, tags, xy, blocks, cell_fields=[
        (["s", "t"], [102, 100, 101], [1.0, 2.0, 3.0, 4.0, 5.0, 6.0], "  CELL "),
    ])
    # One zone per sub-mesh of each group whose cells it all defines: TRI3
    # of a, QUA4 of a, QUA4 of b, each on a one-point space.
    assert type(e) is ElementField and len(e) == 3
    tri, qa, qb = e
    assert [z.gauss_count() for z in e] == [1, 1, 1]
    assert [tri.get(k, 0, 0) for k in range(2)] == [3.0, 5.0] and [tri.get(k, 0, 1) for k in range(2)] == [4.0, 6.0]
    assert qa.get(0, 0, 0) == qb.get(0, 0, 0) == 1.0


def test_cell_field_covering_part_of_a_group():
    c, tags, xy, blocks = square()
    _, _, (e,) = from_arrays(c, tags, xy, blocks, cell_fields=[(["s"], [102], [7.0], "cell")])
    assert len(e) == 2 and [z.get(0, 0, 0) for z in e] == [7.0, 7.0]
    # Values for part of a sub-mesh's cells cannot all be kept: refused, naming the group and the count.
    with pytest.raises(RuntimeError, match=r"^cell field #0: it gives values for 1 of the 2 TRI3 cells of group "):
        from_arrays(c, tags, xy, blocks, cell_fields=[(["s"], [100], [7.0], "cell")])


def tri_rule(order):
    """The library's TRI3 rule in a triangle on [-1, 1] (corners (-1, -1),
    (1, -1), (-1, 1)), its points listed in reverse."""
    ref = [-1.0, -1.0, 1.0, -1.0, -1.0, 1.0]
    xi, w = gauss_to_external("TRI3", ref, order)
    n = len(w)
    rev_xi = [x for g in reversed(range(n)) for x in xi[2 * g:2 * g + 2]]
    return ref, rev_xi, list(reversed(w))


def test_cell_fields_per_gauss_point_are_reordered():
    c, tags, xy, blocks = square()
    ref, xi, w = tri_rule("rororide")
    n = len(w)
    # Cell 100: values 0..n-1 at the external points, cell 101: 10..
    values = [float(g) for g in range(n)] + [10.0 + g for g in range(n)]
    _, _, (e,) = from_arrays(c, tags, xy, blocks, cell_fields=[
        (["s"], [100, 101], values, [("TRI3", ref, xi, w)])])
    (z,) = e
    assert z.gauss_count() == n
    # Library point g is external point n - 1 - g.
    assert [z.get(0, g, 0) for g in range(n)] == [float(n - 1 - g) for g in range(n)]
    assert [z.get(1, g, 0) for g in range(n)] == [10.0 + n - 1 - g for g in range(n)]


def space_of(zone):
    return re.search(r"<SubFiniteElementSpace #[0-9a-f]+>", repr(zone)).group(0)


def test_cell_fields_share_their_spaces():
    c, tags, xy, blocks = square()
    rule = ("TRI3",) + tri_rule("rororide")
    n = len(rule[3])
    _, _, (e, f, g) = from_arrays(c, tags, xy, blocks, cell_fields=[
        (["s"], [100, 101], [1.0, 2.0], "cell"),
        (["t"], [101, 100], [3.0, 4.0], "cell"),
        (["u"], [100, 101], [0.0] * 2 * n, [rule]),
    ])
    # The per-cell fields share one space on the TRI3 sub-mesh; the
    # per-point field has a space of its own on it.
    assert space_of(e[0]) == space_of(f[0]) != space_of(g[0])
    assert [f[0].get(k, 0, 0) for k in range(2)] == [4.0, 3.0]


def test_refused_calls_leave_the_coords_unchanged():
    c, tags, xy, blocks = square()
    c.add_node([5.0, 5.0])
    ref, xi, w = tri_rule("rororide")
    n = len(w)
    good_rule = ("TRI3", ref, xi, w)
    cases = [
        # node fields
        dict(node_fields=[(["T"], [10, 11], [1.0])], msg=r"^node field #0: 1 values for 2 nodes of 1 components$"),
        dict(node_fields=[(["T"], [], []), (["T"], [10, 99], [1.0, 2.0])], msg=r"^node field #1: unknown node 99$"),
        dict(node_fields=[(["T"], [10, 10], [1.0, 2.0])], msg=r"^node field #0: node 10 appears twice$"),
        dict(node_fields=[([], [10], [])], msg=r"^SubNodeField requires at least one component$"),
        dict(node_fields=[(["a", "a"], [10], [1.0, 2.0])], msg=r"^duplicate component name: a$"),
        # cell fields
        dict(cell_fields=[(["s"], [100, 101, 102], [1.0, 2.0], "cell")],
             msg=r"^cell field #0: 2 values where its cells call for 3$"),
        dict(cell_fields=[(["s"], [100, 7], [1.0, 2.0], "cell")], msg=r"^cell field #0: unknown cell 7$"),
        dict(cell_fields=[(["s"], [100, 100], [1.0, 2.0], "cell")], msg=r"^cell field #0: cell 100 appears twice$"),
        dict(cell_fields=[(["s"], [100], [1.0], "cell")], msg=r"^cell field #0: it gives values for 1 of the 2"),
        dict(cell_fields=[(["s"], [100, 101], [1.0] * 2 * n, [])],
             msg=r"^cell field #0: no Gauss rule given for TRI3$"),
        dict(cell_fields=[(["s"], [100, 101], [1.0] * 2 * n, [("TRI3", ref, [x + 0.1 for x in xi], w)])],
             msg=r"^TRI3: Gauss point 0 of rororide's rule has no counterpart in the external rule"),
        dict(cell_fields=[(["s"], [100, 101], [1.0] * 2 * n, [good_rule, ("QUA4", [0.0, 0.0, 1.0, 0.0, 1.0, 1.0, 0.0, 2.0], [], [])])],
             msg=r"^QUA4: the external reference element is not an affine image of rororide's"),
        dict(cell_fields=[(["s", "s"], [102], [1.0, 2.0], "cell")], msg=r"^duplicate component name: s$"),
        dict(cell_fields=[([], [102], [], "cell")], msg=r"^SubElementField requires at least one component$"),
        # a cell field on point cells only
        dict(blocks=[("POI1", [10, 11], [5, 6], ["p"])], cell_fields=[(["s"], [5, 6], [1.0, 2.0], "cell")],
             msg=r"^cell field #0: 2 cell\(s\) of block #0 \(POI1\) carry values, but point cells have no "
                 r"finite-element space"),
        # point cells beside a block that gets a zone: their values are never dropped
        dict(blocks=blocks + [("POI1", [10, 11], [5, 6], ["p"])],
             cell_fields=[(["s"], [100, 101, 102, 5, 6], [1.0] * 5, "cell")],
             msg=r"^cell field #0: 2 cell\(s\) of block #\d \(POI1\) carry values"),
        # values only for the cells of a block that names no group: the cause is named
        dict(blocks=blocks + [("TRI3", [10, 11, 12], [7], [])], cell_fields=[(["s"], [7], [1.0], "cell")],
             msg=r"^cell field #0 gives values only for cells of blocks that name no group \(block #2 first\), which "
                 r"are not built — name a group in those blocks$"),
        # two blocks with one cell tag: refused at the start of the cell phase
        dict(blocks=blocks + [("SEG2", [10, 11], [100], ["c"])], cell_fields=[(["s"], [102], [1.0], "cell")],
             msg=r"^cell tag 100 appears twice$"),
        # cells and positions that do not fit the registry, refused before a
        # node is made, naming the block or the node's own tag: nothing is
        # flattened
        dict(blocks=[("TET4", [10, 11, 12, 13], [1], ["t"])], cell_fields=[(["s"], [1], [1.0], "cell")],
             msg=r"^from_arrays: block #0 holds 3-D cells \(TET4\) but the Coords has dimension 2; read them into a "
                 r"Coords of dimension 3$"),
        dict(node_coords=[v for i in range(6) for v in (xy[2 * i], xy[2 * i + 1], 5.0 if i == 2 else 0.0)],
             msg=r"^from_arrays: node 12 lies at z = 5, off the xy-plane that a Coords of dimension 2 keeps; read it "
                 r"into a Coords of dimension 3$"),
        dict(node_coords=xy[:3] + [float("nan")] + xy[4:],
             msg=r"^from_arrays: node 11 has the non-finite coordinate y = NaN \(coordinates must be finite numbers\)$"),
        dict(node_coords=xy[:6] + [float("-inf")] + xy[7:], node_fields=[(["T"], [13], [1.0])],
             msg=r"^from_arrays: node 13 has the non-finite coordinate x = -inf"),
        # the mesh part
        dict(node_tags=[10, 11, 10], node_coords=[0.0] * 6, msg=r"^node tag 10 appears twice$"),
        dict(node_coords=xy + [0.0] * 7, msg=r"^6 node tags call for 1 to 3 coordinates each, got 19 values$"),
        dict(node_coords=xy * 2, msg=r"^6 node tags call for 1 to 3 coordinates each, got 24 values$"),
        dict(blocks=[("TRI3", [10, 11], ["g"])], msg=r"^a TRI3 block holds 2 node tags, not a whole number of cells of 3$"),
        dict(blocks=[("TRI3", [10, 11, 12], [1, 2], ["g"])], msg=r"^a TRI3 block of 1 cells carries 2 cell tags$"),
        dict(blocks=[("TRI3", [10, 11, 99], ["g"])], msg=r"^a cell references unknown node 99$"),
    ]
    for case in cases:
        msg = case.pop("msg")
        args = dict(node_tags=tags, node_coords=xy, blocks=blocks) | case
        snapshot = (c.capacity(), [c.refcount(i) for i in range(c.capacity())])
        with pytest.raises(RuntimeError, match=msg):
            from_arrays(c, **args)
        assert (c.capacity(), [c.refcount(i) for i in range(c.capacity())]) == snapshot, msg
    # Checks run in order: a node-field error is reported before a
    # cell-field error, a count before a tag.
    with pytest.raises(RuntimeError, match=r"^node field #0: 1 values for 2 nodes"):
        from_arrays(c, tags, xy, blocks, node_fields=[(["T"], [10, 99], [1.0])],
                    cell_fields=[(["s"], [7], [1.0], "cell")])


def test_signed_tags_refuse_negative_ones_by_their_smallest():
    c = Coords(1)
    with pytest.raises(RuntimeError, match="^negative node tag -4$"):
        from_arrays(c, np.array([-1, -4, 5], dtype=np.int64), [0.0, 1.0, 2.0], [])
    with pytest.raises(RuntimeError, match="^node tag 5 appears twice$"):
        from_arrays(c, np.array([5, 7, 5], dtype=np.int64), [0.0, 1.0, 2.0], [])
    # Tags far apart are indexed by hashing and found all the same.
    meshes, _, _ = from_arrays(c, np.array([10**12, 1], dtype=np.int64), [0.0, 1.0],
                               [("SEG2", np.array([1, 10**12], dtype=np.int64), ["g"])])
    assert [n.position() for n in meshes["g"][0][0].nodes()] == [[1.0], [0.0]]


# ---- the Python structure -------------------------------------------------------

@pytest.mark.parametrize("kwargs,exc,msg", [
    (dict(blocks=[("TRI3", [1, 2, 3])]), ValueError,
     r"^block 0: expected \(element_type, node_tags, cell_tags, groups\)$"),
    (dict(blocks=[("TRI3", [1, 2, 3], [], ["g"], None)]), ValueError,
     r"^block 0: expected \(element_type, node_tags, cell_tags, groups\)$"),
    (dict(blocks=[("TRI4", [1, 2, 3], ["g"])]), ValueError, r"^unknown element type 'TRI4' \(expected POI1\|"),
    (dict(blocks=[(3, [1, 2, 3], ["g"])]), TypeError, None),
    (dict(blocks=[("TRI3", [1, 2, 3], "g")]), TypeError, r"^Can't extract `str` to `Vec`$"),
    (dict(blocks=5), TypeError, None),
    (dict(blocks=[5]), TypeError, None),
    (dict(blocks=[{"a": 1, "b": 2, "c": 3}]), ValueError,
     r"^block 0: expected \(element_type, node_tags, cell_tags, groups\): missing entry 2$"),
    (dict(node_fields=[(["T"], [1])]), ValueError,
     r"^node field 0: expected \(components, node_tags, values\): missing entry 2$"),
    (dict(node_fields=[("T", [1], [1.0])]), TypeError, r"^Can't extract `str` to `Vec`$"),
    (dict(cell_fields=[(["s"], [1], [1.0], " cells ")]), ValueError,
     r"^cell field 0: layout ' cells ' is neither 'cell' nor a list of Gauss rules$"),
    (dict(cell_fields=[("s", [1], [1.0], "percell")]), ValueError, r"^cell field 0: layout 'percell'"),
    (dict(cell_fields=[(["s"], [1], [1.0], 5)]), TypeError, None),
    (dict(cell_fields=[(["s"], [1], [1.0], [("TRI3", [], [])])]), ValueError,
     r"^cell field 0: expected Gauss rules \(element_type, ref_nodes, xi, weights\): missing entry 3$"),
    (dict(cell_fields=[(["s"], [1], [1.0])]), ValueError,
     r"^cell field 0: expected \(components, cell_tags, values, layout\): missing entry 3$"),
    (dict(node_fields=None), TypeError, None),
    (dict(cell_fields="cell"), TypeError, r"^argument 'cell_fields' of from_arrays\(\): Can't extract `str` to `Vec`"),
    (dict(order=None), TypeError, None),
    # Arrays of points or cells as other tools hold them, (n, 3) or nested,
    # are refused naming the argument, not by a failed number conversion.
    (dict(node_coords=np.zeros((3, 2))), TypeError,
     r"^node_coords: expected a flat array \(one value after another\), got an array of shape \(3, 2\) — flatten it"),
    (dict(node_coords=np.zeros((3, 3), order="F")), TypeError, r"^node_coords: .* got an array of shape \(3, 3\)"),
    (dict(node_coords=[[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]]), TypeError,
     r"^node_coords: expected a flat sequence of numbers, got a sequence of sequences"),
    (dict(node_tags=np.array([[1, 2, 3]])), TypeError, r"^node_tags: .* got an array of shape \(1, 3\)"),
    (dict(blocks=[("TRI3", np.array([[1, 2, 3]]), [1], ["g"])]), TypeError,
     r"^block 0 node_tags: .* got an array of shape \(1, 3\)"),
    (dict(node_fields=[(["T"], [1, 2, 3], np.zeros((3, 1)))]), TypeError,
     r"^node field 0 values: .* got an array of shape \(3, 1\)"),
])
def test_structure_errors(kwargs, exc, msg):
    c = Coords(2)
    args = dict(node_tags=[1, 2, 3], node_coords=[0.0, 0.0, 1.0, 0.0, 0.0, 1.0],
                blocks=[("TRI3", [1, 2, 3], [1], ["g"])]) | kwargs
    with pytest.raises(exc, match=msg):
        from_arrays(c, **args)
    assert c.capacity() == 0


def test_conversion_errors_name_the_parameter():
    with pytest.raises(TypeError) as e:
        from_arrays(Mesh(Coords(2)), [], [], [])
    assert "while processing 'coords'" in getattr(e.value, "__notes__", [])
    with pytest.raises(TypeError) as e:
        from_arrays(Coords(2), [], [], [], node_fields="x")
    assert "while processing 'node_fields'" in getattr(e.value, "__notes__", [])


def test_zero_dimensional_arrays_count_as_numbers():
    """Items that are 0-d arrays pass for sequences but hold one number each."""
    c = Coords(2)
    meshes, _, _ = from_arrays(c, [np.array(1), 2, 3], [np.array(x) for x in (0.0, 0.0, 1.0, 0.0, 0.0, 1.0)],
                               [("TRI3", [1, 2, 3], ["g"])])
    assert [n.position() for n in meshes["g"][0][0].nodes()] == [[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]]
