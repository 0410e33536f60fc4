"""Interface transfer from Python: the two side blocks and the two coupling
halves against hand values, the exchange force of a jump, the solve of
two plates with a contact resistance, and the pairing refusals."""
import re

import numpy as np
import pytest

from _rororide import (Coords, FiniteElementSpace, Mesh, NodeField, fick, heat_conduction, interface_transfer,
                       internal_forces, load, mass, material_field, poi1_from_nodes, save, stiffness, tangent)


def dense(m):
    return np.array(m.dense()).reshape(m.n_rows(), m.n_cols())


def by_dof(m, rows, cols):
    """The assembled matrix at the (node, variable) rows and columns given."""
    r, c = m.row_dofs(), m.col_dofs()
    return dense(m)[np.ix_([r.index((n.id, v)) for n, v in rows], [c.index((n.id, v)) for n, v in cols])]


def facing_segments(length=3.0, dim=2, shift=0.0, reverse_b=False, etype="SEG2"):
    """Two straight one-cell faces on one Coords whose nodes coincide (side
    B's moved by `shift` along y), each on the edge of its own triangle
    body, with a heat-conduction target over both bodies."""
    c = Coords(dim)
    z = [0.0] * (dim - 2)
    a = [c.add_node([0.0, 0.0] + z), c.add_node([0.0, length] + z)]
    b = [c.add_node([shift, 0.0] + z), c.add_node([shift, length] + z)]
    side_a, side_b = Mesh(c, etype), Mesh(c, etype)
    side_a[0].add_cell(a)
    side_b[0].add_cell(b[::-1] if reverse_b else b)
    left, right = Mesh(c, "TRI3"), Mesh(c, "TRI3")
    left[0].add_cell([c.add_node([-1.0, 0.0] + z), a[0], a[1]])
    right[0].add_cell([b[0], c.add_node([1.0, 0.0] + z), b[1]])
    target = heat_conduction(FiniteElementSpace(left)) | heat_conduction(FiniteElementSpace(right))
    return c, a, b, side_a, side_b, target


def test_facing_segments_give_side_blocks_and_opposite_coupling_blocks():
    _, a, b, sa, sb, target = facing_segments(length=3.0)
    it = interface_transfer(FiniteElementSpace(sa), FiniteElementSpace(sb), target, [("T", "q")])
    assert len(it) == 1 and it[0].physics() == ["thermal"] and it[0].material_components() == ["h_T"]
    k = stiffness(it, material_field(it, [("h_T", 2.0)]))
    assert len(k) == 4
    block = 2.0 * 3.0 / 6.0 * np.array([[2.0, 1.0], [1.0, 2.0]])
    ta, tb = [(n, "T") for n in a], [(n, "T") for n in b]
    qa, qb = [(n, "q") for n in a], [(n, "q") for n in b]
    assert np.allclose(by_dof(k, qa, ta), block, rtol=1e-14, atol=0)
    assert np.allclose(by_dof(k, qb, tb), block, rtol=1e-14, atol=0)
    assert np.allclose(by_dof(k, qa, tb), -block, rtol=1e-14, atol=0)
    assert np.allclose(by_dof(k, qb, ta), -block, rtol=1e-14, atol=0)
    # The two coupling halves complete one symmetric pair.
    assert k.symmetric
    materials = material_field(it, [("h_T", 2.0)])
    assert len(mass(it, materials)) == 0
    # A linear sub-model's tangent is its stiffness.
    kt = tangent(it, materials, materials)
    assert kt.dense() == stiffness(it, materials).dense() and kt.n_rows() > 0


@pytest.mark.parametrize("t_a,t_b,force_a", [(5.0, 5.0, 0.0), (7.0, 4.0, 2.0 * 3.0 * 3.0 / 2.0),
                                             (1.0, 2.5, -2.0 * 1.5 * 3.0 / 2.0)])
def test_a_jump_gives_h_dt_l_over_2_on_each_side(t_a, t_b, force_a):
    _, a, b, sa, sb, target = facing_segments(length=3.0)
    it = interface_transfer(FiniteElementSpace(sa), FiniteElementSpace(sb), target, [("T", "q")])
    mat = material_field(it, [("h_T", 2.0)])
    t = NodeField(poi1_from_nodes(a + b), ["T"])
    for n in a:
        t[0].set_value(n, "T", t_a)
    for n in b:
        t[0].set_value(n, "T", t_b)
    f = internal_forces(it, mat, t, mat)
    assert f.values(a, "q") == pytest.approx([force_a] * 2, abs=1e-13)
    assert f.values(b, "q") == pytest.approx([-force_a] * 2, abs=1e-13)
    # For the linear exchange the force is the stiffness applied to T.
    k = stiffness(it, mat)
    dofs = [(n, "T") for n in a + b]
    applied = by_dof(k, [(n, "q") for n in a + b], dofs) @ np.array(t.values(a + b, "T"))
    assert np.allclose(applied, f.values(a + b, "q"), atol=1e-13)


def test_two_pairs_never_couple():
    c, a, b, sa, sb, heat = facing_segments()
    # Diffusion of H2 on the same two bodies.
    bodies = heat.fespace()
    target = heat | fick(bodies, "H2")
    it = interface_transfer(FiniteElementSpace(sa), FiniteElementSpace(sb), target, [("T", "q")])
    assert it[0].primal_vars() == ["T"]
    with pytest.raises(RuntimeError, match=re.escape("InterfaceTransfer: `(c_H2, j_H2)` belongs to a diffusion "
                                                     "physics and the pairs before it to a thermal one")):
        interface_transfer(FiniteElementSpace(sa), FiniteElementSpace(sb), target, [("T", "q"), ("c_H2", "j_H2")])
    # Two pairs of one nature: both species of a diffusion target.
    both = fick(bodies, "H2") | fick(bodies, "O2")
    it2 = interface_transfer(FiniteElementSpace(sa), FiniteElementSpace(sb), both,
                             [("c_H2", "j_H2"), ("c_O2", "j_O2")])
    k = stiffness(it2, material_field(it2, [("h_c_H2", 1.0), ("h_c_O2", 5.0)]))
    kd = dense(k)
    for r, (_, rv) in enumerate(k.row_dofs()):
        for cc, (_, cv) in enumerate(k.col_dofs()):
            if rv[2:] != cv[2:]:
                assert kd[r, cc] == 0.0
    h2 = by_dof(k, [(n, "j_H2") for n in a], [(n, "c_H2") for n in b])
    o2 = by_dof(k, [(n, "j_O2") for n in a], [(n, "c_O2") for n in b])
    assert np.allclose(o2, 5.0 * h2, rtol=1e-14, atol=0)


@pytest.fixture(scope="module")
def plates():
    """The two-plates example's globals: plates joined at x = 1 by an
    interface of h = 0.5, held at 0 on x = 0, q = 3 put in at x = 2."""
    import pathlib
    import runpy
    example = pathlib.Path(__file__).resolve().parents[4] / "examples" / "interface_plates.py"
    return runpy.run_path(str(example))


def test_two_plates_jump_by_q_over_h_across_the_interface(plates):
    g = plates
    t, k, h, q, n = g["temperature"], g["K"], g["H"], g["Q"], g["N"]
    for (i, j), node in g["a"].items():
        assert t.values([node], "T")[0] == pytest.approx(q * (i / n) / k, abs=1e-10)
    for (i, j), node in g["b"].items():
        assert t.values([node], "T")[0] == pytest.approx(q / k + q / h + q * (i / n) / k, abs=1e-10)
    # Two side blocks and two coupling halves: still a symmetric matrix.
    assert g["matrix"].symmetric


def test_interface_models_round_trip_through_an_archive(plates, tmp_path):
    model, materials = plates["model"], plates["materials"]
    path = tmp_path / "plates.ror"
    save(str(path), {"model": model})
    back = load(str(path))["model"]
    values = [("k", plates["K"]), ("h_T", plates["H"]), ("phi_q", plates["Q"])]
    assert stiffness(back, back.material_field(values)).dense() == stiffness(model, materials).dense()


def test_render_lists_the_pairs_and_the_facing_cells(plates, capsys):
    plates["joint"][0].dump()
    assert capsys.readouterr().out.splitlines()[:4] == [
        "SubModel<InterfaceTransfer>", "  primal var(s): T", "  dual var(s):   q", "  interface: 6 facing cell pair(s)"]


def test_pairing_refusals():
    c, a, b, sa, sb, target = facing_segments(length=3.0)
    fa, fb = FiniteElementSpace(sa), FiniteElementSpace(sb)
    with pytest.raises(RuntimeError, match=re.escape("InterfaceTransfer: nothing to transfer")):
        interface_transfer(fa, fb, target, [])
    with pytest.raises(RuntimeError, match=r"InterfaceTransfer: the primal `T` is listed twice"):
        interface_transfer(fa, fb, target, [("T", "q"), ("T", "q")])
    with pytest.raises(RuntimeError, match=re.escape("interface_transfer: the two sides must hold the same number of "
                                                     "FE subspaces — 2 facing 1")):
        interface_transfer(fa | fb, fb, target, [("T", "q")])
    with pytest.raises(TypeError):
        interface_transfer(fa, fb, target, [("T", "q")], tol=None)
    # Side B listed backwards: node 0 faces the far end.
    _, _, _, sa2, sb2, t2 = facing_segments(length=3.0, reverse_b=True)
    with pytest.raises(RuntimeError, match=re.escape(
            "InterfaceTransfer: the interface is not node-conforming — the node pair at connectivity slot 0 is "
            "3.000e0 apart (tolerance 1.000e-9). Local node `k` of a cell must face local node `k` of its "
            "counterpart.")):
        interface_transfer(FiniteElementSpace(sa2), FiniteElementSpace(sb2), t2, [("T", "q")])


@pytest.mark.parametrize("shift,tol,ok", [(0.25, 0.25, True), (0.25, 0.2, False), (1e-12, None, True)])
def test_node_distance_against_the_tolerance(shift, tol, ok):
    _, _, _, sa, sb, target = facing_segments(shift=shift)
    args = (FiniteElementSpace(sa), FiniteElementSpace(sb), target, [("T", "q")])
    if ok:
        assert len(interface_transfer(*args) if tol is None else interface_transfer(*args, tol=tol)) == 1
    else:
        with pytest.raises(RuntimeError, match=re.escape("is 2.500e-1 apart (tolerance 2.000e-1)")):
            interface_transfer(*args, tol=tol)


def test_sides_must_agree_in_type_cells_and_quadrature():
    c, a, b, sa, sb, target = facing_segments(length=3.0)
    fa = FiniteElementSpace(sa)
    tri = Mesh(c, "TRI3")
    tri[0].add_cell([b[0], b[1], c.add_node([3.0, 3.0])])
    with pytest.raises(RuntimeError, match=re.escape("InterfaceTransfer: the two sides must carry the same element "
                                                     "type — SEG2 facing TRI3")):
        interface_transfer(fa, FiniteElementSpace(tri), target, [("T", "q")])
    two = Mesh(c, "SEG2")
    mid = c.add_node([0.0, 1.5])
    two[0].add_cell([b[0], mid])
    two[0].add_cell([mid, b[1]])
    with pytest.raises(RuntimeError, match=re.escape("InterfaceTransfer: the two sides must be conforming — 1 cell(s) "
                                                     "facing 2")):
        interface_transfer(fa, FiniteElementSpace(two), target, [("T", "q")])
    # Different Gauss counts would make the coupling block read past the
    # facing cell's points: refused before any assembly.
    reduced = FiniteElementSpace(sb, None, "REDUCED")
    with pytest.raises(RuntimeError, match=re.escape("InterfaceTransfer: the two sides carry 2 and 1 integration "
                                                     "point(s) per cell")):
        interface_transfer(fa, reduced, target, [("T", "q")])


def test_a_long_interface_assembles_to_the_hand_assembled_matrix():
    """Seven facing cells of uneven lengths along a bent line, h different
    in every cell: the whole assembled matrix (side blocks and coupling
    halves) equals the hand assembly of h_i·L_i/6·[[2, 1], [1, 2]] with the
    signs of the exchange, and the interface force of any temperature is
    that matrix times it."""
    rng = np.random.default_rng(3)
    c = Coords(2)
    s = np.concatenate([[0.0], np.cumsum(rng.uniform(0.2, 1.0, 7))])
    xy = [(v, 0.3 * v * v) for v in s]
    a = [c.add_node(list(p)) for p in xy]
    b = [c.add_node(list(p)) for p in xy]
    sa, sb = Mesh(c, "SEG2"), Mesh(c, "SEG2")
    for i in range(7):
        sa[0].add_cell([a[i], a[i + 1]])
        sb[0].add_cell([b[i], b[i + 1]])
    apex = c.add_node([0.0, 5.0])
    left, right = Mesh(c, "TRI3"), Mesh(c, "TRI3")
    for i in range(7):
        left[0].add_cell([a[i], a[i + 1], apex])
    below = c.add_node([0.0, -5.0])
    for i in range(7):
        right[0].add_cell([b[i + 1], b[i], below])
    target = heat_conduction(FiniteElementSpace(left) | FiniteElementSpace(right))
    it = interface_transfer(FiniteElementSpace(sa), FiniteElementSpace(sb), target, [("T", "q")])
    mat = material_field(it, [("h_T", 1.0)])
    h = rng.uniform(0.5, 4.0, 7)
    for i, v in enumerate(h):
        mat[0].set_cell_uniform(i, "h_T", float(v))
    want = np.zeros((16, 16))
    for i in range(7):
        length = np.hypot(xy[i + 1][0] - xy[i][0], xy[i + 1][1] - xy[i][1])
        m = h[i] * length / 6.0 * np.array([[2.0, 1.0], [1.0, 2.0]])
        ia, ib = [i, i + 1], [8 + i, 9 + i]
        want[np.ix_(ia, ia)] += m
        want[np.ix_(ib, ib)] += m
        want[np.ix_(ia, ib)] -= m
        want[np.ix_(ib, ia)] -= m
    k = stiffness(it, mat)
    got = by_dof(k, [(n, "q") for n in a + b], [(n, "T") for n in a + b])
    assert np.allclose(got, want, rtol=1e-13, atol=1e-14)
    t = NodeField(poi1_from_nodes(a + b), ["T"])
    temps = rng.uniform(-3.0, 3.0, 16)
    for n, v in zip(a + b, temps):
        t[0].set_value(n, "T", float(v))
    f = internal_forces(it, mat, t, mat)
    assert np.allclose(f.values(a + b, "q"), want @ temps, rtol=1e-12, atol=1e-12)


def test_a_face_facing_itself_is_refused():
    """Both sides on one sub-mesh, or two spaces of one face: every node
    pair is one node, so the exchange h·(a − b) would cancel to an all-zero
    block. Refused naming the cell (and the check takes the sub-mesh's read
    lock once: no deadlock)."""
    _, a, _, sa, _, target = facing_segments(length=3.0)
    fa = FiniteElementSpace(sa)
    for other in (fa, FiniteElementSpace(sa)):
        with pytest.raises(RuntimeError, match=r"^InterfaceTransfer: cell 0 faces itself \(nodes .* on both sides\)"):
            interface_transfer(fa, other, target, [("T", "q")])


@pytest.mark.parametrize("tol", [float("nan"), -1e-9, float("inf")])
def test_the_tolerance_is_a_finite_number_not_below_zero(tol):
    _, _, _, sa, sb, target = facing_segments()
    with pytest.raises(ValueError, match=r"^interface_transfer: tol must be a finite number ≥ 0, got "):
        interface_transfer(FiniteElementSpace(sa), FiniteElementSpace(sb), target, [("T", "q")], tol)


@pytest.mark.parametrize("interpolation", ["HERMITE3", "MODEL_EMBEDDED"])
def test_faces_without_a_lagrange_basis_are_refused(interpolation):
    _, _, _, sa, sb, target = facing_segments()
    with pytest.raises(RuntimeError, match=f"InterfaceTransfer: .*{interpolation}"):
        interface_transfer(FiniteElementSpace(sa, interpolation), FiniteElementSpace(sb, interpolation), target,
                           [("T", "q")])
