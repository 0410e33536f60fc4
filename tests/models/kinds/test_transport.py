"""Species diffusion, radiation, flux loads and boundary transfer from
Python: `fick` against heat conduction under renamed variables, two
species on one subspace, the radiation residual and tangent against hand
values and finite differences, consistent nodal loads, the balance of
external and internal forces, and the constructors' refusals."""
import math
import re

import numpy as np
import pytest

from _rororide import (Coords, FiniteElementSpace, Mesh, NodeField, boundary_transfer, dirichlet,
                       external_forces, fick, flux, gradient, heat_conduction, integrate_behavior, internal_forces,
                       interp_to_gauss, mass, material_field, poi1_from_nodes, radiation, solve, stiffness, tangent,
                       xtx)

SIGMA = 5.670374419e-8


def dense(m):
    return np.array(m.dense()).reshape(m.n_rows(), m.n_cols())


def zone_values(zone, component):
    """A zone's values of one component, cell by cell, point by point."""
    return np.array([zone.value(c, g, component) for c in range(zone.cell_count()) for g in range(zone.gauss_count())])


def dense_by_node(m, nodes):
    """The assembled matrix with rows and columns in the order of `nodes`
    (one variable per node)."""
    rows = [n for n, _ in m.row_dofs()]
    cols = [n for n, _ in m.col_dofs()]
    ri = [rows.index(n.id) for n in nodes]
    ci = [cols.index(n.id) for n in nodes]
    return dense(m)[np.ix_(ri, ci)]


def plate(nx=3, ny=2, etype="TRI3", lx=3.0, ly=2.0):
    """A distorted nx × ny grid of [0, lx] × [0, ly]: the mesh, the node ids
    by (i, j) and the bottom edge as a SEG2 mesh."""
    c = Coords(2)
    ids = {}
    for j in range(ny + 1):
        for i in range(nx + 1):
            x, y = lx * i / nx, ly * j / ny
            if 0 < i < nx and 0 < j < ny:
                x += 0.07 * math.sin(2.1 * i + j)
                y += 0.05 * math.cos(1.3 * i - j)
            ids[i, j] = c.add_node([x, y])
    m = Mesh(c, etype)
    for j in range(ny):
        for i in range(nx):
            q = [ids[i, j], ids[i + 1, j], ids[i + 1, j + 1], ids[i, j + 1]]
            if etype == "QUA4":
                m[0].add_cell(q)
            else:
                m[0].add_cell([q[0], q[1], q[2]])
                m[0].add_cell([q[0], q[2], q[3]])
    bottom = Mesh(c, "SEG2")
    for i in range(nx):
        bottom[0].add_cell([ids[i, 0], ids[i + 1, 0]])
    return m, ids, bottom


def segment(length=2.0, n=1, dim=2):
    """A straight line of n SEG2 cells along x, and a TRI3 body holding its
    nodes (so heat conduction assembles T and q there)."""
    c = Coords(dim)
    nodes = [c.add_node([length * i / n] + [0.0] * (dim - 1)) for i in range(n + 1)]
    line = Mesh(c, "SEG2")
    for a, b in zip(nodes, nodes[1:]):
        line[0].add_cell([a, b])
    top = c.add_node([0.0, 1.0] + [0.0] * (dim - 2))
    body = Mesh(c, "TRI3")
    for a, b in zip(nodes, nodes[1:]):
        body[0].add_cell([a, b, top])
    return line, nodes, heat_conduction(FiniteElementSpace(body))


# ---- species diffusion ------------------------------------------------------------

HEAT_TO_FICK = {"isotropic": ([("k", 2.5)], [("D_H2", 2.5)]),
                "orthotropic": ([("k_1", 3.0), ("k_2", 5.0), ("k_3", 7.0), ("V1X", math.cos(0.3)),
                                 ("V1Y", math.sin(0.3))],
                                [("D_1_H2", 3.0), ("D_2_H2", 5.0), ("D_3_H2", 7.0), ("V1X", math.cos(0.3)),
                                 ("V1Y", math.sin(0.3))]),
                "anisotropic": ([("k_11", 4.0), ("k_12", 1.0), ("k_13", 0.0), ("k_22", 3.0), ("k_23", 0.0),
                                 ("k_33", 1.0), ("V1X", 1.0), ("V1Y", 1.0)],
                                [("D_11_H2", 4.0), ("D_12_H2", 1.0), ("D_13_H2", 0.0), ("D_22_H2", 3.0),
                                 ("D_23_H2", 0.0), ("D_33_H2", 1.0), ("V1X", 1.0), ("V1Y", 1.0)])}


@pytest.mark.parametrize("symmetry", sorted(HEAT_TO_FICK))
@pytest.mark.parametrize("etype", ["TRI3", "QUA4"])
def test_fick_is_heat_conduction_under_other_names(symmetry, etype):
    mesh, ids, _ = plate(etype=etype)
    fes = FiniteElementSpace(mesh)
    heat, diff = heat_conduction(fes, symmetry), fick(fes, "H2", symmetry)
    k_mat, d_mat = HEAT_TO_FICK[symmetry]
    hm = material_field(heat, k_mat + [("rho", 2.0), ("cp", 1.5)])
    dm = material_field(diff, d_mat + [("poro", 3.0)])
    kh, kd = stiffness(heat, hm), stiffness(diff, dm)
    assert kh.dense() == kd.dense()
    assert {v for _, v in kd.row_dofs()} == {"j_H2"} and {v for _, v in kd.col_dofs()} == {"c_H2"}
    assert mass(heat, hm).dense() == mass(diff, dm).dense()
    # The flux law and the internal force, on one and the same nodal field.
    support = poi1_from_nodes(list(ids.values()))
    t, c = NodeField(support, ["T"]), NodeField(support, ["c_H2"])
    for (i, j), n in ids.items():
        t[0].set_value(n, "T", 0.3 * i - 0.7 * j + 0.1 * i * j)
        c[0].set_value(n, "c_H2", 0.3 * i - 0.7 * j + 0.1 * i * j)
    sh = integrate_behavior(heat, gradient(t, fes), hm)
    sd = integrate_behavior(diff, gradient(c, fes), dm)
    assert sd[0].components() == ["j_H2_x", "j_H2_y"]
    for a in "xy":
        assert zone_values(sh[0], f"flux_{a}").tolist() == zone_values(sd[0], f"j_H2_{a}").tolist()
    fh = internal_forces(heat, sh, t, hm)
    fd = internal_forces(diff, sd, c, dm)
    nodes = list(ids.values())
    assert fh.values(nodes, "q") == fd.values(nodes, "j_H2")


def test_fick_names_carry_the_species_and_the_medium_stays_bare(capsys):
    mesh, _, _ = plate()
    fes = FiniteElementSpace(mesh)
    m = fick(fes, "O2", "orthotropic")
    assert m[0].primal_vars() == ["c_O2"] and m[0].dual_vars() == ["j_O2"]
    assert m[0].physics() == ["diffusion"]
    assert m[0].material_components() == ["D_1_O2", "D_2_O2", "D_3_O2", "V1X", "V1Y"]
    assert fick(fes, "H2 gas")[0].primal_vars() == ["c_H2 gas"]
    fick(fes, "H2")[0].dump()
    lines = capsys.readouterr().out.splitlines()
    assert lines[:3] == ["SubModel<Fick(isotropic)>", "  primal var(s): c_H2", "  dual var(s):   j_H2"]


def test_two_species_on_one_subspace_stay_uncoupled_and_find_their_own_state():
    """H2 held at 1 on the left and 0 on the right, O2 at 0 on the left and
    2 on the right: one solve of the union gives each its own linear
    profile; behaviour integration and internal forces find each species'
    zones among zones on the same subspace (deformation given as two
    zones, previous state as the last step's two zones)."""
    mesh, ids, _ = plate(nx=4, ny=2, etype="QUA4", lx=4.0)
    fes = FiniteElementSpace(mesh)
    h2, o2 = fick(fes, "H2"), fick(fes, "O2")
    body = h2 | o2
    mat = material_field(body, [("D_H2", 1.0), ("D_O2", 3.0)])
    k = stiffness(body, mat)
    rows, cols, kd = k.row_dofs(), k.col_dofs(), dense(k)
    for r, (_, rv) in enumerate(rows):
        for c_, (_, cv) in enumerate(cols):
            if rv[2:] != cv[2:]:
                assert kd[r, c_] == 0.0
    left = poi1_from_nodes([ids[0, j] for j in range(3)])
    right = poi1_from_nodes([ids[4, j] for j in range(3)])
    fixes = [dirichlet(body, v, s, s.barycenter()) for v in ("c_H2", "c_O2") for s in (left, right)]
    model = body
    for f in fixes:
        model = model | f
    rhs = fixes[0].constraint_rhs([(ids[0, j], 1.0) for j in range(3)])
    rhs = rhs | fixes[1].constraint_rhs([(ids[4, j], 0.0) for j in range(3)])
    rhs = rhs | fixes[2].constraint_rhs([(ids[0, j], 0.0) for j in range(3)])
    rhs = rhs | fixes[3].constraint_rhs([(ids[4, j], 2.0) for j in range(3)])
    sol = solve(stiffness(model, model.material_field([("D_H2", 1.0), ("D_O2", 3.0)])), rhs)
    for n in ids.values():
        x = n.position()[0]
        assert sol.values([n], "c_H2")[0] == pytest.approx(1.0 - x / 4.0, abs=1e-12)
        assert sol.values([n], "c_O2")[0] == pytest.approx(x / 2.0, abs=1e-12)
    # Two deformation zones on one subspace, one per species.
    support = poi1_from_nodes(list(ids.values()))
    ch, co = NodeField(support, ["c_H2"]), NodeField(support, ["c_O2"])
    for n in ids.values():
        ch[0].set_value(n, "c_H2", sol.values([n], "c_H2")[0])
        co[0].set_value(n, "c_O2", sol.values([n], "c_O2")[0])
    deformation = gradient(ch, fes) | gradient(co, fes)
    first = integrate_behavior(body, deformation, mat)
    state = integrate_behavior(body, deformation, mat, prev=first)
    assert [z.components() for z in state] == [["j_H2_x", "j_H2_y"], ["j_O2_x", "j_O2_y"]]
    assert np.allclose(zone_values(state[0], "j_H2_x"), -0.25, atol=1e-12)
    assert np.allclose(zone_values(state[1], "j_O2_x"), 1.5, atol=1e-12)
    assert np.allclose(zone_values(state[0], "j_H2_y"), 0.0, atol=1e-12)
    forces = internal_forces(body, state, sol, mat)
    interior = [ids[i, 1] for i in (1, 2, 3)]
    assert np.allclose(forces.values(interior, "j_H2"), 0.0, atol=1e-12)
    assert np.allclose(forces.values(interior, "j_O2"), 0.0, atol=1e-12)
    # The whole left edge carries the H2 flow out: D·|grad c|·height = 1·0.25·2.
    assert sum(forces.values([ids[0, j] for j in range(3)], "j_H2")) == pytest.approx(0.5, abs=1e-12)


def test_fick_refuses_an_unnamed_species_and_needs_poro_for_storage():
    mesh, _, _ = plate()
    fes = FiniteElementSpace(mesh)
    with pytest.raises(RuntimeError, match=r"^Fick: a diffusing species must be named — its concentration, flux "
                                           r"and diffusivity all carry the name \(`c_H2`, `j_H2`, `D_H2`\)"):
        fick(fes, "")
    m = fick(fes, "H2")
    mat = material_field(m, [("D_H2", 1.0)])
    stiffness(m, mat)
    with pytest.raises(RuntimeError, match=r"Fick storage matrix: material component `poro` \(storage coefficient\) "
                                           r"is required"):
        mass(m, mat)


# ---- flux loads ------------------------------------------------------------------

def test_flux_on_a_segment_gives_phi_l_over_2_per_node():
    line, nodes, body = segment(length=2.5)
    load = flux(FiniteElementSpace(line), body, "q")
    f = external_forces(load, material_field(load, [("phi_q", 4.0)]))
    assert len(f) == 1 and f[0].components() == ["q"]
    assert f.values(nodes, "q") == pytest.approx([5.0, 5.0], abs=1e-14)
    assert load.external_forces(material_field(load, [("phi_q", 4.0)])).values(nodes, "q") == f.values(nodes, "q")


@pytest.mark.parametrize("etype,per_node", [("TRI3", 1.0 / 3.0), ("QUA4", 0.25)])
def test_flux_on_a_surface_gives_phi_a_over_nodes(etype, per_node):
    c = Coords(3)
    pts = [[0, 0, 0], [3, 0, 0], [3, 2, 0], [0, 2, 0]] if etype == "QUA4" else [[0, 0, 0], [3, 0, 0], [0, 2, 0]]
    nodes = [c.add_node(p) for p in pts]
    face = Mesh(c, etype)
    face[0].add_cell(nodes)
    area = 6.0 if etype == "QUA4" else 3.0
    tip = c.add_node([0, 0, 1])
    solid = Mesh(c, "TET4")
    solid[0].add_cell([nodes[0], nodes[1], nodes[2], tip])
    if etype == "QUA4":  # the body holds every node of the loaded face
        solid[0].add_cell([nodes[0], nodes[2], nodes[3], tip])
    body = heat_conduction(FiniteElementSpace(solid))
    load = flux(FiniteElementSpace(face), body, "q")
    f = external_forces(load, material_field(load, [("phi_q", 1.5)]))
    assert f.values(nodes, "q") == pytest.approx([1.5 * area * per_node] * len(nodes), rel=1e-14)


def test_flux_refusals_and_render(capsys):
    line, _, body = segment()
    fes = FiniteElementSpace(line)
    with pytest.raises(RuntimeError, match=r'^Flux: name the dual row this load feeds, e\.g\. "q" for a heat source '
                                           r'or "f_x" for a traction$'):
        flux(fes, body, "")
    with pytest.raises(RuntimeError, match=re.escape('Flux: `f_x` is not a dual row of the model it loads — it '
                                                     'declares ["q"]')):
        flux(fes, body, "f_x")
    load = flux(fes, body, "q")
    load[0].dump()
    assert capsys.readouterr().out.splitlines()[0] == "Flux<thermal> sur 1 maille(s) → q"
    # A load adds no matrix block.
    mat = (body | load).material_field([("k", 1.0), ("phi_q", 2.0)])
    assert stiffness(body | load, mat).dense() == stiffness(body, mat).dense()


def test_two_loads_on_one_support_share_one_zone_and_add_up():
    line, nodes, body = segment(length=2.0)
    fes = FiniteElementSpace(line)
    both = flux(fes, body, "q") | boundary_transfer(fes, body, [("T", "q")])
    mat = both.material_field([("phi_q", 1.0), ("h_T", 0.5), ("a_ext_T", 10.0)])
    f = external_forces(both, mat)
    assert len(f) == 1
    assert f.values(nodes, "q") == pytest.approx([1.0 + 5.0, 1.0 + 5.0], abs=1e-13)


def test_external_forces_of_a_model_without_external_terms_is_an_empty_field():
    mesh, _, _ = plate()
    body = heat_conduction(FiniteElementSpace(mesh))
    f = external_forces(body, material_field(body, [("k", 1.0)]))
    assert len(f) == 0


# ---- boundary transfer --------------------------------------------------------------

def test_boundary_transfer_film_blocks_and_forces():
    line, nodes, body = segment(length=3.0)
    bt = boundary_transfer(FiniteElementSpace(line), body, [("T", "q")])
    assert bt[0].physics() == ["thermal"] and bt[0].material_components() == ["h_T", "a_ext_T"]
    mat = material_field(bt, [("h_T", 2.0), ("a_ext_T", 7.0)])
    assert np.allclose(dense(stiffness(bt, mat)), 2.0 * 3.0 / 6.0 * np.array([[2, 1], [1, 2]]), atol=1e-14, rtol=0)
    assert external_forces(bt, mat).values(nodes, "q") == pytest.approx([21.0, 21.0], abs=1e-13)
    # The internal side reads the solution; at T = a_ext the two sides agree.
    t = NodeField(poi1_from_nodes(nodes), ["T"])
    for n in nodes:
        t[0].set_value(n, "T", 7.0)
    # No law: the state field is not read.
    fint = internal_forces(bt, mat, t, mat)
    assert fint.values(nodes, "q") == pytest.approx([21.0, 21.0], abs=1e-13)


def test_boundary_transfer_pairs_are_block_diagonal_and_named_from_the_primals():
    from _rororide import elasticity
    c = Coords(2)
    n = [c.add_node(p) for p in ([0, 0], [2, 0], [0, 1])]
    tri = Mesh(c, "TRI3")
    tri[0].add_cell(n)
    edge = Mesh(c, "SEG2")
    edge[0].add_cell(n[:2])
    solid = elasticity(FiniteElementSpace(tri), "plane_stress")
    bt = boundary_transfer(FiniteElementSpace(edge), solid, [("u_x", "f_x"), ("u_y", "f_y")])
    assert bt[0].physics() == ["mechanical"]
    assert bt[0].material_components() == ["h_u_x", "h_u_y", "a_ext_u_x", "a_ext_u_y"]
    mat = material_field(bt, [("h_u_x", 1.0), ("h_u_y", 3.0), ("a_ext_u_x", 0.0), ("a_ext_u_y", 0.0)])
    k = stiffness(bt, mat)
    kd = dense(k)
    for r, (_, rv) in enumerate(k.row_dofs()):
        for cc, (_, cv) in enumerate(k.col_dofs()):
            if rv[-1] != cv[-1]:
                assert kd[r, cc] == 0.0


def test_exchange_constructors_check_their_pairs():
    line, _, body = segment()
    fes = FiniteElementSpace(line)
    with pytest.raises(RuntimeError, match=re.escape('BoundaryTransfer: nothing to transfer — give at least one '
                                                     '(primal, dual) pair, e.g. [("T", "q")]')):
        boundary_transfer(fes, body, [])
    with pytest.raises(RuntimeError, match=re.escape('BoundaryTransfer: the model it couples into assembles no `T` '
                                                     'paired with `f_x` — its unknowns are ["T"], paired with the '
                                                     'rows ["q"]')):
        boundary_transfer(fes, body, [("T", "f_x")])
    with pytest.raises(RuntimeError, match=r"BoundaryTransfer: the primal `T` is listed twice"):
        boundary_transfer(fes, body, [("T", "q"), ("T", "q")])
    with pytest.raises(TypeError):
        boundary_transfer(fes, body, "Tq")
    from _rororide import elasticity
    both = body | elasticity(FiniteElementSpace(Mesh(line.coords(), "TRI3")), "plane_stress")
    with pytest.raises(RuntimeError, match=re.escape("BoundaryTransfer: `(u_x, f_x)` belongs to a mechanical physics "
                                                     "and the pairs before it to a thermal one — a term carries a "
                                                     "single nature, build one per physics")):
        boundary_transfer(fes, both, [("T", "q"), ("u_x", "f_x")])
    with pytest.raises(RuntimeError, match=re.escape('Radiation: the model it couples into assembles no `T` paired '
                                                     'with `q` — its unknowns are [], paired with the rows []')):
        radiation(fes, body.filter("mechanical"))


# ---- radiation ---------------------------------------------------------------------

def temperatures(nodes, values, name="T"):
    f = NodeField(poi1_from_nodes(nodes), [name])
    for n, v in zip(nodes, values):
        f[0].set_value(n, name, v)
    return f


@pytest.mark.parametrize("with_sigma", [False, True])
def test_radiation_residual_is_sigma_eps_t4_integrated(with_sigma):
    line, nodes, body = segment(length=2.0)
    fes = FiniteElementSpace(line)
    rad = radiation(fes, body)
    assert rad[0].physics() == ["thermal", "radiation"]
    pairs = [("emis", 0.8), ("T_inf", 300.0)] + ([("sigma", SIGMA)] if with_sigma else [])
    mat = material_field(rad, pairs)
    t = temperatures(nodes, [500.0, 500.0])
    state = integrate_behavior(rad, interp_to_gauss(t, fes), mat)
    assert state[0].components() == ["flux"]
    q = SIGMA * 0.8 * (500.0 ** 4 - 300.0 ** 4)
    assert np.allclose(zone_values(state[0], "flux"), q, rtol=1e-15)
    f = internal_forces(rad, state, t, mat)
    assert f.values(nodes, "q") == pytest.approx([q, q], rel=1e-14)
    # The film stiffness is 4σεT∞³·L/6·[[2, 1], [1, 2]], whatever T.
    film = 4 * SIGMA * 0.8 * 300.0 ** 3 * 2.0 / 6.0 * np.array([[2, 1], [1, 2]])
    assert np.allclose(dense(stiffness(rad, mat)), film, rtol=1e-14, atol=0)


def test_radiation_tangent_is_the_derivative_of_its_residual():
    line, nodes, body = segment(length=1.5, n=3)
    fes = FiniteElementSpace(line)
    rad = radiation(fes, body)
    mat = material_field(rad, [("emis", 0.6), ("T_inf", 290.0)])
    base = [410.0, 520.0, 480.0, 350.0]

    def residual(values):
        t = temperatures(nodes, values)
        state = integrate_behavior(rad, interp_to_gauss(t, fes), mat)
        return np.array(internal_forces(rad, state, t, mat).values(nodes, "q"))

    kt = dense_by_node(tangent(rad, mat, interp_to_gauss(temperatures(nodes, base), fes)), nodes)
    h = 1e-3
    for j in range(len(nodes)):
        up, down = list(base), list(base)
        up[j] += h
        down[j] -= h
        column = (residual(up) - residual(down)) / (2 * h)
        assert np.allclose(kt[:, j], column, rtol=1e-7, atol=1e-9)
    # At T = T∞ everywhere tangent and film matrix coincide.
    at_inf = tangent(rad, mat, interp_to_gauss(temperatures(nodes, [290.0] * 4), fes))
    assert np.allclose(dense(at_inf), dense(stiffness(rad, mat)), rtol=1e-14, atol=0)


def test_radiation_gives_no_mass_and_no_external_force():
    line, nodes, body = segment()
    rad = radiation(FiniteElementSpace(line), body)
    mat = material_field(rad, [("emis", 1.0), ("T_inf", 300.0)])
    assert len(mass(rad, mat)) == 0
    assert len(external_forces(rad, mat)) == 0


# ---- balance of the two sides ----------------------------------------------------------

def test_external_forces_equal_the_internal_forces_at_equilibrium():
    """A plate cooled by a film on its bottom edge and heated by a flux on
    the same edge: solve K·T = f_ext; the internal forces of the solution
    (conduction from its flux state, the film from T) give back f_ext at
    every node."""
    mesh, ids, bottom = plate(nx=4, ny=3, etype="QUA4")
    fes, edge = FiniteElementSpace(mesh), FiniteElementSpace(bottom)
    body = heat_conduction(fes)
    film = boundary_transfer(edge, body, [("T", "q")])
    load = flux(edge, body, "q")
    model = body | film | load
    mat = model.material_field([("k", 2.0), ("h_T", 3.0), ("a_ext_T", 20.0), ("phi_q", 5.0)])
    fext = external_forces(model, mat)
    t = solve(stiffness(model, mat), fext)
    state = integrate_behavior(model, gradient(t, fes), mat)
    fint = internal_forces(model, state, t, mat)
    nodes = list(ids.values())
    edge_nodes = [ids[i, 0] for i in range(5)]
    assert np.allclose(fint.values(edge_nodes, "q"), fext.values(edge_nodes, "q"), atol=1e-10)
    inside = [n for n in nodes if n not in edge_nodes]
    assert np.allclose(fint.values(inside, "q"), 0.0, atol=1e-10)
    # Film plus flux on a uniform plate: T = a_ext + φ/h everywhere.
    assert np.allclose(t.values(nodes, "T"), 20.0 + 5.0 / 3.0, atol=1e-10)


# ---- subspaces the transport kinds refuse ------------------------------------------

@pytest.mark.parametrize("build", [
    lambda fes, body: heat_conduction(fes),
    lambda fes, body: fick(fes, "H2"),
    lambda fes, body: radiation(fes, body),
    lambda fes, body: boundary_transfer(fes, body, [("T", "q")]),
    lambda fes, body: flux(fes, body, "q"),
], ids=["heat_conduction", "fick", "radiation", "boundary_transfer", "flux"])
@pytest.mark.parametrize("interpolation,message", [("HERMITE3", "HERMITE3"), ("MODEL_EMBEDDED", "MODEL_EMBEDDED")])
def test_transport_kinds_refuse_spaces_without_a_lagrange_basis(build, interpolation, message):
    line, _, body = segment()
    fes = FiniteElementSpace(line, interpolation)
    with pytest.raises(RuntimeError, match=message):
        build(fes, body)


def test_the_fin_example(capsys):
    import pathlib
    import runpy
    example = pathlib.Path(__file__).resolve().parents[3] / "examples" / "fin_cooling.py"
    g = runpy.run_path(str(example))
    out = capsys.readouterr().out
    assert g["worst"] < 1e-4 and g["iteration"] <= 6
    # The Newton residuals fall at least quadratically once close.
    norms = [float(x) for x in re.findall(r"newton \d+: \|external - internal\| = (\S+)", out)]
    assert norms[-1] < 1e-9 * np.sqrt(xtx(g["f_ext"])) and norms[-1] < norms[-2] ** 1.5
    assert g["end"] == pytest.approx(g["ALPHA"] * g["delta_t"] * g["LENGTH"], rel=1e-9)
