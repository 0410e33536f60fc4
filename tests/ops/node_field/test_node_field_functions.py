"""Node-field functions and their method twins: positions, restrict,
restrict_like, consolidate_node / NodeField.consolidate, merge,
consolidate_element / ElementField.consolidate, divergence /
ElementField.divergence; and the coordinate updates set_positions and
displace."""
import math

import numpy as np
import pytest

import _rororide as r
from _rororide import Coords, ElementField, FiniteElementSpace, Mesh, NodeField


def grid(nx=3, ny=2, coords=None, jiggle=0.0):
    """A QUA4 grid of nx × ny unit cells; interior nodes moved by `jiggle`
    (a deterministic pattern) so the cells are not all alike."""
    c = coords or Coords(2)
    nodes = []
    for j in range(ny + 1):
        for i in range(nx + 1):
            inner = 0 < i < nx and 0 < j < ny
            dx = jiggle * ((i * 7 + j * 3) % 5 - 2) / 2 if inner else 0.0
            dy = jiggle * ((i * 5 + j * 11) % 7 - 3) / 3 if inner else 0.0
            nodes.append(c.add_node([i + dx, j + dy]))
    m = Mesh(c, "QUA4")
    for j in range(ny):
        for i in range(nx):
            k = j * (nx + 1) + i
            m[0].add_cell([nodes[k], nodes[k + 1], nodes[k + nx + 2], nodes[k + nx + 1]])
    return c, nodes, m


def zone_rows(z):
    return [z.node_values(i) for i in range(z.node_count())]


def by_node(f, component):
    """{node id: value} of one component over a field's zones (first zone wins)."""
    out = {}
    for z in f:
        k = z.components().index(component) if component in z.components() else None
        if k is None:
            continue
        points = z.support_submesh()
        for i in range(z.node_count()):
            out.setdefault(points[i][0].id, z.get(i, k))
    return out


# ---- positions -------------------------------------------------------------------

def test_positions_of_a_mesh():
    c, nodes, m = grid()
    tri = Mesh(c, "TRI3")
    tri[0].add_cell([nodes[0], nodes[1], nodes[4]])
    mesh = m | tri
    f = r.positions(mesh)
    assert len(f) == 2 and f.components() == ["X", "Y"]
    for z in f:
        points = z.support_submesh()
        for i in range(z.node_count()):
            assert z.node_values(i) == points[i][0].position()
    assert f[1].node_count() == 3
    yx = mesh.positions(["Y", "X"])
    assert [z.node_values(0) for z in yx] == [list(reversed(z.node_values(0))) for z in f]
    assert r.positions(mesh=mesh, components=None).components() == ["X", "Y"]


@pytest.mark.parametrize("components,msg", [
    (["Z"], 'positions: component "Z" needs dimension ≥ 3, but the Coords is 2-D'),
    (["x"], 'positions: unknown component "x" (expected X, Y or Z)'),
    (["X", "XY"], 'positions: unknown component "XY" (expected X, Y or Z)'),
    ([], "SubNodeField requires at least one component"),
    (["X", "X"], "duplicate component name: X"),
])
def test_positions_errors(components, msg):
    _, _, m = grid()
    with pytest.raises(RuntimeError) as e:
        r.positions(m, components)
    assert str(e.value) == msg


def test_positions_argument_errors():
    _, _, m = grid()
    with pytest.raises(TypeError) as e:
        r.positions(m, "X")
    assert e.value.__notes__ == ["while processing 'components'"]
    with pytest.raises(TypeError) as e:
        r.positions(m[0])
    assert e.value.__notes__ == ["while processing 'mesh'"]
    with pytest.raises(RuntimeError, match="^coords: mesh has no submeshes$"):
        r.positions(m[0:0])
    assert Mesh.positions.__text_signature__ == "($self, components=None)"


def test_positions_read_the_active_configuration():
    c, nodes, m = grid(1, 1)
    moved = c.add_config("moved")
    c.select(moved)
    nodes[0].set_position([5.0, 6.0])
    assert r.positions(m)[0].node_values(0) == [5.0, 6.0]
    c.select(0)
    assert r.positions(m)[0].node_values(0) == [0.0, 0.0]


# ---- coordinate updates -------------------------------------------------------------

def all_positions(c, nodes):
    return [n.position() for n in nodes]


def test_set_positions_of_positions_changes_nothing():
    c, nodes, m = grid(jiggle=0.3)
    before = all_positions(c, nodes)
    assert r.set_positions(r.positions(m)) is None
    assert all_positions(c, nodes) == before


def test_displace_then_the_negated_field_restores_bit_for_bit():
    c, nodes, m = grid(jiggle=0.3)
    before = all_positions(c, nodes)
    pos = r.positions(m)
    u = (r.sin(pos) * 0.5).rename_component("X", "ux").rename_component("Y", "uy")
    r.displace(u)
    moved = all_positions(c, nodes)
    want = {n.id: [p + d for p, d in zip(b, [by_node(u, "ux")[n.id], by_node(u, "uy")[n.id]])]
            for n, b in zip(nodes, before)}
    assert moved == [want[n.id] for n in nodes]
    r.displace(u * -1.0)
    # x + u - u rounds back to x up to the last bit of the sum.
    np.testing.assert_allclose(all_positions(c, nodes), before, rtol=0, atol=1e-15)
    # The positions read before put every node back exactly.
    r.set_positions(pos)
    assert all_positions(c, nodes) == before
    # Twice the same field moves twice; set_positions twice stays put.
    r.displace(u)
    r.displace(u)
    assert all_positions(c, nodes)[5] == pytest.approx([b + 2 * d for b, d in zip(before[5], [
        by_node(u, "ux")[nodes[5].id], by_node(u, "uy")[nodes[5].id]])])
    target = r.positions(m) * 0.0 + 1.0
    r.set_positions(target)
    r.set_positions(target)
    assert set(map(tuple, all_positions(c, nodes))) == {(1.0, 1.0)}


def test_displace_back_by_the_negated_field_is_exact_on_representable_sums():
    c, nodes, m = grid()
    before = all_positions(c, nodes)
    u = (r.positions(m) * 0.0 + 0.375).rename_component("X", "ux").rename_component("Y", "uy")
    r.displace(u)
    assert all_positions(c, nodes) == [[x + 0.375, y + 0.375] for x, y in before]
    r.displace(u * -1.0)
    assert all_positions(c, nodes) == before


def test_a_field_on_part_of_the_nodes_moves_those_only():
    c, nodes, m = grid()
    part = Mesh(c, "QUA4")
    part[0].add_cell([nodes[0], nodes[1], nodes[5], nodes[4]])
    u = NodeField(part, ["ux", "uy"])
    u.add_to_component("ux", 10.0)
    before = all_positions(c, nodes)
    r.displace(u)
    moved = {nodes[k].id for k in (0, 1, 5, 4)}
    for n, b in zip(nodes, before):
        assert n.position() == ([b[0] + 10.0, b[1]] if n.id in moved else b)


@pytest.mark.parametrize("fn,components,msg", [
    ("displace", ["ux"], "expected 2 component name(s) (one per axis), got 1"),
    ("displace", None, "component 'ux' not in field (has: [u_x, u_y])"),
    ("set_positions", ["u_x", "q"], "component 'q' not in field (has: [u_x, u_y])"),
])
def test_update_name_errors_change_nothing(fn, components, msg):
    c, nodes, m = grid()
    f = NodeField(m, ["u_x", "u_y"])
    before = all_positions(c, nodes)
    with pytest.raises(RuntimeError) as e:
        getattr(r, fn)(f, components)
    assert str(e.value) == msg
    assert all_positions(c, nodes) == before


def test_update_argument_errors():
    c, nodes, m = grid()
    f = NodeField(m, ["ux", "uy"])
    with pytest.raises(TypeError) as e:
        r.displace(f, "ux")
    assert e.value.__notes__ == ["while processing 'components'"]
    with pytest.raises(TypeError) as e:
        r.displace(f[0])
    assert e.value.__notes__ == ["while processing 'field'"]
    with pytest.raises(RuntimeError, match=r"^index 0 out of bounds \(len=0\)$"):
        r.set_positions(f[0:0])


def test_a_value_missing_for_a_node_changes_nothing():
    c, nodes, m = grid(1, 1)
    x_only = NodeField(m, ["X"])
    y_other = NodeField(r.poi1_from_nodes(nodes[:2]), ["Y"])
    f = x_only | y_other
    with pytest.raises(RuntimeError) as e:
        r.set_positions(f)
    assert str(e.value) == f"no subfield defines (node {nodes[3].id}, component Y)"
    assert [n.position() for n in nodes] == [[0.0, 0.0], [1.0, 0.0], [0.0, 1.0], [1.0, 1.0]]


def test_a_negative_radius_midway_moves_no_node():
    # Nodes are written in field order; the third would leave the half-plane
    # r ≥ 0. The call fails and every node keeps its old position.
    c = Coords.axisymmetric()
    nodes = [c.add_node([float(i + 1), 0.0]) for i in range(4)]
    f = NodeField(r.poi1_from_nodes(nodes), ["ux", "uy"])
    for i, d in enumerate([0.5, 0.5, -10.0, 0.5]):
        f[0].set(i, 0, d)
    with pytest.raises(RuntimeError) as e:
        r.displace(f)
    assert str(e.value) == ("set_position: negative radius x = -7 in an axisymmetric Coords "
                            "(x = r ≥ 0, y = z along the axis of revolution)")
    assert [n.position() for n in nodes] == [[1.0, 0.0], [2.0, 0.0], [3.0, 0.0], [4.0, 0.0]]


# ---- restriction ------------------------------------------------------------------------

def test_restrict_fills_each_pair_from_the_first_zone_defining_it():
    c, nodes, m = grid(2, 1)
    a_mesh = Mesh(c, "QUA4")
    a_mesh[0].add_cell([nodes[0], nodes[1], nodes[4], nodes[3]])
    b_points = r.poi1_from_nodes([nodes[1], nodes[2]])
    a = NodeField(a_mesh, ["u_x", "u_y"])
    b = NodeField(b_points, ["T"])
    a.add_to_component("u_x", 1.0)
    a.add_to_component("u_y", 2.0)
    b.add_to_component("T", 3.0)
    f = a | b
    res = r.restrict(f, m)
    assert res.components() == ["u_x", "u_y", "T"]
    # Node 1 lies in both zones: u_x, u_y from a, T from b (each (node,
    # component) pair is read as the cell gathers read it).
    want = {nodes[0].id: [1, 2, 0], nodes[1].id: [1, 2, 3], nodes[4].id: [1, 2, 0], nodes[3].id: [1, 2, 0],
            nodes[2].id: [0, 0, 3], nodes[5].id: [0, 0, 0]}
    z = res[0]
    points = z.support_submesh()
    assert {points[i][0].id: z.node_values(i) for i in range(z.node_count())} == want
    # Two restrictions onto one mesh share their supports and combine node by node.
    other = r.restrict(a * 5.0, m)
    diff = other - res
    assert len(diff) == 1 and diff[0].node_values(0) == [4.0, 8.0, 0.0]
    assert f.restrict(m)[0].node_values(0) == res[0].node_values(0)


def test_restrict_like_keeps_the_target_layout():
    c, nodes, m = grid(2, 1)
    src = NodeField(m, ["a", "b"])
    src.add_to_component("a", 1.0)
    src.add_to_component("b", 2.0)
    target = NodeField(r.poi1_from_nodes(nodes[:3]), ["b", "zz"])
    target.add_to_component("b", 100.0)
    res = r.restrict_like(src, target)
    assert res.components() == ["b", "zz"]
    assert zone_rows(res[0]) == [[2.0, 0.0]] * 3
    # The result lies on the target's very support: they combine directly.
    assert zone_rows((res + target)[0]) == [[102.0, 0.0]] * 3
    assert zone_rows(src.restrict_like(target)[0]) == zone_rows(res[0])


def test_restriction_errors():
    c, nodes, m = grid()
    f = NodeField(m, ["u"])
    _, _, elsewhere = grid()
    with pytest.raises(RuntimeError, match="^restrict: mesh is not attached to the same Coords$"):
        r.restrict(f, elsewhere)
    with pytest.raises(RuntimeError, match="^restrict_like: target is not attached to the same Coords$"):
        r.restrict_like(f, NodeField(elsewhere, ["u"]))
    with pytest.raises(RuntimeError, match="^coords: mesh has no submeshes$"):
        r.restrict(f[0:0], m[0:0])
    with pytest.raises(RuntimeError, match=r"^index 0 out of bounds \(len=0\)$"):
        r.restrict(f[0:0], m)
    with pytest.raises(TypeError) as e:
        r.restrict(f[0], m)
    assert e.value.__notes__ == ["while processing 'field'"]


# ---- consolidation and merge ----------------------------------------------------------------

def test_consolidate_node_and_merge():
    c, nodes, m = grid(1, 1)
    a = NodeField(m, ["u"])
    b = NodeField(m, ["v"])
    a.add_to_component("u", 1.0)
    b.add_to_component("v", 2.0)
    both = a[0] | b[0]
    fused = r.consolidate_node(both)
    assert len(fused) == 1 and fused.components() == ["u", "v"]
    assert zone_rows(fused[0]) == [[1.0, 2.0]] * 4
    assert zone_rows(both.consolidate()[0]) == zone_rows(fused[0])
    merged = r.merge(a, b)
    assert len(merged) == 1 and zone_rows(merged[0]) == [[1.0, 2.0]] * 4


def test_merge_of_disagreeing_fields_fails_and_changes_neither():
    c, nodes, m = grid(1, 1)
    a = NodeField(m, ["u"])
    b = NodeField(m, ["u", "v"])
    a.add_to_component("u", 1.0)
    b.add_to_component("u", 1.0)
    b[0].set(2, 0, 7.5)
    a_rows, b_rows = zone_rows(a[0]), zone_rows(b[0])
    with pytest.raises(RuntimeError, match=r"^incoherent NodeField on shared support: node \d+, component u: 1 ≠ 7.5$"):
        r.merge(a, b)
    assert zone_rows(a[0]) == a_rows and zone_rows(b[0]) == b_rows and len(a) == 1 and len(b) == 1
    with pytest.raises(TypeError) as e:
        r.merge(a, b[0])
    assert e.value.__notes__ == ["while processing 'b'"]


def test_consolidate_element():
    c, nodes, m = grid(1, 1)
    fes = FiniteElementSpace(m)
    e = ElementField(fes, ["E"])
    nu = ElementField(fes, ["nu"])
    e.add_to_component("E", 3.0)
    f = e
    f.add_subs(nu)
    fused = r.consolidate_element(f)
    assert len(fused) == 1 and fused.components() == ["E", "nu"]
    assert fused[0].point_values(0, 3) == [3.0, 0.0]
    assert f.consolidate()[0].point_values(0, 0) == [3.0, 0.0]
    assert len(f) == 2
    bad = ElementField(fes, ["E"])
    f.add_subs(bad)
    with pytest.raises(RuntimeError, match=r"^incoherent ElementField on shared support: cell 0, gauss 0, component E: 3 ≠ 0$"):
        r.consolidate_element(f)
    assert len(f) == 3 and f[0].point_values(0, 0) == [3.0]
    with pytest.raises(TypeError):
        r.consolidate_element(f[0])


# ---- divergence ---------------------------------------------------------------------------

def gauss_points(fes_zone):
    """Per (cell, gauss): the physical point, ∂N/∂x (npc × d) and the weight
    |J|·w, from the element views."""
    out = []
    for e in fes_zone.elements():
        xs = np.array([n.position() for n in e.nodes()])
        ids = [n.id for n in e.nodes()]
        for g in range(fes_zone.gauss_count()):
            n = np.array(e.n_at_g(g))
            d = len(xs[0])
            dndx = np.array(e.dn_dx(g)).reshape(len(ids), d)
            w = e.det_jacobian(g) * e.gauss_weight(g)
            out.append((ids, n, n @ xs, dndx, w))
    return out


def oracle_divergence(fes_zone, value_at):
    """d_i = Σ_cells Σ_g ∇N_i · A(x_g) w_g, by node id (vector rank)."""
    d = {}
    for ids, n, x, dndx, w in gauss_points(fes_zone):
        a = np.asarray(value_at(x))
        for k, i in enumerate(ids):
            d[i] = d.get(i, 0.0) + float(dndx[k] @ a) * w
    return d


def vector_field(m, fes, fn, prefix="A"):
    f = ElementField(fes, [f"{prefix}_x", f"{prefix}_y"])
    for z, sub in zip(f, fes):
        pts = gauss_points(sub)
        ng = sub.gauss_count()
        for idx, (_, _, x, _, _) in enumerate(pts):
            v = fn(x)
            z.set(idx // ng, idx % ng, 0, v[0])
            z.set(idx // ng, idx % ng, 1, v[1])
    return f


def test_divergence_of_a_constant_vector_field():
    c, nodes, m = grid(3, 3, jiggle=0.2)
    fes = FiniteElementSpace(m)
    f = vector_field(m, fes, lambda x: (1.5, -0.5))
    d = r.divergence(f, "A")
    assert d.components() == ["div_A"]
    got = by_node(d, "div_A")
    assert sum(got.values()) == pytest.approx(0.0, abs=1e-13)
    interior = [nodes[k].id for k in (5, 6, 9, 10)]
    for i in interior:
        assert got[i] == pytest.approx(0.0, abs=1e-13)
    want = oracle_divergence(fes[0], lambda x: (1.5, -0.5))
    assert got == pytest.approx(want, abs=1e-13)


def test_divergence_over_two_sub_meshes_holds_each_node_total():
    # The same jiggled grid cut into two sub-meshes: the nodes of the cut
    # hold the sum of both sides' cells in both zones, as over one mesh.
    c, nodes, whole = grid(4, 3, jiggle=0.2)
    left, right = Mesh(c, "QUA4"), Mesh(c, "QUA4")
    for i in range(whole[0].cell_count()):
        cell = whole[0][i].nodes()
        (left if sum(n.position()[0] for n in cell) < 8.0 else right)[0].add_cell(cell)
    fes = FiniteElementSpace(left | right)
    field = lambda x: (x[0] * x[1], 1.0 - x[0] ** 2)
    d = r.divergence(vector_field(left | right, fes, field), "A")
    assert len(d) == 2 and d.check() is None
    want = oracle_divergence(FiniteElementSpace(whole)[0], field)
    got = {n.id: d.value(n, "div_A") for n in nodes}
    assert got == pytest.approx(want, abs=1e-12)
    assert d.sum("div_A") == pytest.approx(sum(want.values()), abs=1e-12)


def test_divergence_of_the_position_field_is_two():
    # A = (x, y): div A = 2, so at a node away from the boundary
    # d_i = -∫ N_i div A = -2 ∫ N_i.
    c, nodes, m = grid(3, 3, jiggle=0.2)
    fes = FiniteElementSpace(m)
    f = vector_field(m, fes, lambda x: (x[0], x[1]))
    got = by_node(f.divergence("A"), "div_A")
    mass = {}
    for ids, n, x, dndx, w in gauss_points(fes[0]):
        for k, i in enumerate(ids):
            mass[i] = mass.get(i, 0.0) + n[k] * w
    for k in (5, 6, 9, 10):
        i = nodes[k].id
        assert got[i] / -mass[i] == pytest.approx(2.0, rel=1e-12)
    assert sum(got.values()) == pytest.approx(0.0, abs=1e-12)
    assert got == pytest.approx(oracle_divergence(fes[0], lambda x: (x[0], x[1])), abs=1e-12)


def test_divergence_of_a_tensor_field():
    c, nodes, m = grid(2, 2, jiggle=0.1)
    fes = FiniteElementSpace(m)
    s = ElementField(fes, ["sigma_xx", "sigma_xy", "sigma_yy"])
    z = s[0]
    for cell in range(z.cell_count()):
        for g in range(z.gauss_count()):
            for k, v in enumerate((1.0 + cell, 0.5 * g, -2.0)):
                z.set(cell, g, k, v)
    d = r.divergence(s, "sigma")
    assert d.components() == ["div_sigma_x", "div_sigma_y"]
    want_x, want_y = {}, {}
    pts = gauss_points(fes[0])
    ng = z.gauss_count()
    for idx, (ids, n, x, dndx, w) in enumerate(pts):
        t = np.array(z.point_values(idx // ng, idx % ng))
        tm = np.array([[t[0], t[1]], [t[1], t[2]]])
        for k, i in enumerate(ids):
            fx, fy = tm @ dndx[k] * w
            want_x[i] = want_x.get(i, 0.0) + fx
            want_y[i] = want_y.get(i, 0.0) + fy
    assert by_node(d, "div_sigma_x") == pytest.approx(want_x, abs=1e-13)
    assert by_node(d, "div_sigma_y") == pytest.approx(want_y, abs=1e-13)


def test_divergence_rank_errors_and_empty_field():
    c, nodes, m = grid(1, 1)
    fes = FiniteElementSpace(m)
    both = ElementField(fes, ["A_x", "A_y", "A_xx", "A_xy", "A_yy"])
    with pytest.raises(RuntimeError) as e:
        r.divergence(both, "A")
    assert str(e.value) == ("divergence: the field carries both A_x… and A_xx…, so the rank of `A` is ambiguous — "
                            "split them into two fields")
    neither = ElementField(fes, ["A_x", "B"])
    with pytest.raises(RuntimeError) as e:
        neither.divergence("A")
    assert str(e.value) == ('divergence: no `A` of either rank in this 2-D field — expected the vector ["A_x", "A_y"] '
                            'or the symmetric tensor ["A_xx", "A_xy", "A_yy"], and it carries ["A_x", "B"]')
    assert len(r.divergence(both[0:0], "A")) == 0
    with pytest.raises(TypeError) as e:
        r.divergence(both, 3)
    assert e.value.__notes__ == ["while processing 'prefix'"]
    assert ElementField.divergence.__text_signature__ == "($self, prefix)"


def test_axisymmetric_tensor_needs_the_hoop_component():
    c = Coords.axisymmetric()
    p = [c.add_node([1.0 + x, y]) for y in (0.0, 1.0) for x in (0.0, 1.0)]
    m = Mesh(c, "QUA4")
    m[0].add_cell([p[0], p[1], p[3], p[2]])
    fes = FiniteElementSpace(m)
    with pytest.raises(RuntimeError) as e:
        r.divergence(ElementField(fes, ["s_xx", "s_xy", "s_yy"]), "s")
    assert str(e.value).endswith('the symmetric tensor ["s_xx", "s_xy", "s_yy", "s_zz"], and it carries '
                                 '["s_xx", "s_xy", "s_yy"]')
    # A uniform hoop stress alone pushes the nodes outwards: Σ N_k (σ_zz / r) 2πr |J| w.
    hoop = ElementField(fes, ["s_xx", "s_xy", "s_yy", "s_zz"])
    hoop.add_to_component("s_zz", 1.0)
    d = r.divergence(hoop, "s")
    radial = by_node(d, "div_s_x")
    assert sum(radial.values()) == pytest.approx(2.0 * math.pi * 1.0, rel=1e-12)
    assert set(by_node(d, "div_s_y").values()) == {0.0}


def test_divergence_zone_by_zone_on_triangles_and_quadrangles():
    # Two zones on one sub-space add up in one zone on its support; a TRI3
    # sub-space is checked against the same oracle as the quadrangles, and
    # the nodes the two sub-spaces share hold the sum of both.
    c, nodes, quads = grid(2, 2, jiggle=0.15)
    tri = Mesh(c, "TRI3")
    top = [c.add_node([float(i), 3.0]) for i in range(3)]
    tri[0].add_cell([nodes[6], nodes[7], top[1]])
    tri[0].add_cell([nodes[6], top[1], top[0]])
    fes = FiniteElementSpace(quads | tri)
    fn = lambda x: (x[0] * x[1], 1.0 - x[0])  # noqa: E731
    f = vector_field(quads | tri, fes, fn)
    twice = f[0:1]
    twice.add_sub(f[0])
    d = r.divergence(twice, "A")
    once = r.divergence(f[0:1], "A")
    assert len(d) == 1 and zone_rows(d[0]) == [[2 * v for v in row] for row in zone_rows(once[0])]
    whole = r.divergence(f, "A")
    assert len(whole) == 2 and whole.check() is None
    want = {}
    for sub in fes:
        for i, v in oracle_divergence(sub, fn).items():
            want[i] = want.get(i, 0.0) + v
    for i in range(2):
        got = by_node(whole[i:i + 1], "div_A")
        assert got == pytest.approx({n: want[n] for n in got}, abs=1e-13)


def test_axisymmetric_vector_divergence_weighs_by_the_radius():
    c = Coords.axisymmetric()
    p = [c.add_node([1.0 + x, y]) for y in (0.0, 1.0) for x in (0.0, 1.0)]
    m = Mesh(c, "QUA4")
    m[0].add_cell([p[0], p[1], p[3], p[2]])
    fes = FiniteElementSpace(m)
    f = vector_field(m, fes, lambda x: (1.0, 0.0))
    got = by_node(r.divergence(f, "A"), "div_A")
    want = {}
    for ids, n, x, dndx, w in gauss_points(fes[0]):
        for k, i in enumerate(ids):
            want[i] = want.get(i, 0.0) + dndx[k][0] * w * 2.0 * math.pi * x[0]
    assert got == pytest.approx(want, rel=1e-12)
    # ∫ ∂N_i/∂r 2πr dA summed over the nodes is 0.
    assert sum(got.values()) == pytest.approx(0.0, abs=1e-12)
