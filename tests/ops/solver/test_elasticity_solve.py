"""Linear elasticity assembled and solved from Python: the stiffness of
every continuum element type through the model's assembly (symmetric,
the rigid-body motions its null space, the tangent equal to it, the
internal forces equal to K·u), reactions balancing the load in force and
moment, a 3-D block held flat against the plane-strain solve, a thick
cylinder under pressure against the Lamé solution, and the cantilever
demo."""
import math
import pathlib
import re
import runpy

import numpy as np
import pytest

import _rororide as r
from _rororide import Coords, ElementField, FiniteElementSpace, Mesh, NodeField, poi1_from_nodes

from test_elasticity import hex_grid, node_field, quad_grid, tet10_mesh, tri6_mesh

AXES = ["x", "y", "z"]


def nodes_of(mesh):
    seen = {}
    for part in mesh:
        for i in range(part.cell_count()):
            for node in part[i].nodes():
                seen.setdefault(node.id, node)
    return list(seen.values())


def dense(m):
    return np.array(m.dense()).reshape(m.n_rows(), m.n_cols())


def warp(p):
    """A smooth, non-affine map: distorts every cell, keeps shared nodes shared."""
    out = [1.1 * p[0] + 0.2 * p[1], -0.1 * p[0] + 0.9 * p[1]] + ([1.05 * p[2] + 0.1 * p[0]] if len(p) > 2 else [])
    return [v + 0.04 * math.sin(1.3 * p[0] + 2.1 * p[1] + (0.7 * p[2] if len(p) > 2 else 0.0) + i)
            for i, v in enumerate(out)]


def tiled(etype, ref, copies, coords=None):
    """`copies` cells of the reference cell `ref` side by side along x
    (shift 2, so faces of neighbours coincide), nodes shared by position,
    then warped."""
    c = coords or Coords(len(ref[0]))
    ids = {}
    mesh = Mesh(c, etype)
    for k in range(copies):
        cell = []
        for p in ref:
            key = (p[0] + 2 * k,) + tuple(p[1:])
            if key not in ids:
                ids[key] = c.add_node(warp(list(key)))
            cell.append(ids[key])
        mesh[0].add_cell(cell)
    return mesh


QUA9_REF = [[-1, -1], [1, -1], [1, 1], [-1, 1], [0, -1], [1, 0], [0, 1], [-1, 0], [0, 0]]
HEX27_REF = [[-1, -1, -1], [1, -1, -1], [1, 1, -1], [-1, 1, -1], [-1, -1, 1], [1, -1, 1], [1, 1, 1], [-1, 1, 1],
             [0, -1, -1], [1, 0, -1], [0, 1, -1], [-1, 0, -1], [0, -1, 1], [1, 0, 1], [0, 1, 1], [-1, 0, 1],
             [-1, -1, 0], [1, -1, 0], [1, 1, 0], [-1, 1, 0],
             [-1, 0, 0], [1, 0, 0], [0, -1, 0], [0, 1, 0], [0, 0, -1], [0, 0, 1], [0, 0, 0]]
PYRA5_REF = [[-1, -1, 0], [1, -1, 0], [1, 1, 0], [-1, 1, 0], [0, 0, 1]]


def prisms():
    """Two layers of PENTA6 over four warped triangles."""
    c = Coords(3)
    ids = {(i, j): c.add_node(warp([float(i), float(j), 0.0])) for j in range(2) for i in range(3)}
    tri = Mesh(c, "TRI3")
    for i in range(2):
        tri[0].add_cell([ids[i, 0], ids[i + 1, 0], ids[i + 1, 1]])
        tri[0].add_cell([ids[i, 0], ids[i + 1, 1], ids[i, 1]])
    return r.extrude(tri, [0.1, -0.05, 1.0], 2)


def quads_and_triangles():
    """A QUA4 zone and a TRI3 zone welded along x = 2: one sub-model each."""
    c = Coords(2)
    both = quad_grid(2, 2, coords=c, distort=0.1) | r.convert(quad_grid(2, 2, coords=c, x0=2.0, distort=0.2), "TRI3")
    return r.merge_nodes(both, 1e-9)


def axisymmetric_quads():
    c = Coords.axisymmetric()
    ids = {(i, j): c.add_node([1.0 + 0.5 * i + 0.1 * (i == 1 and j == 1), 0.6 * j]) for j in range(3) for i in range(3)}
    m = Mesh(c, "QUA4")
    for j in range(2):
        for i in range(2):
            m[0].add_cell([ids[i, j], ids[i + 1, j], ids[i + 1, j + 1], ids[i, j + 1]])
    return m


# (mesh, kinematics, rigid motions): the plane and 3-D bodies move freely
# by 3 and 6 rigid motions; a body of revolution only slides along its axis.
SOLIDS = {
    "TRI3": (lambda: r.convert(quad_grid(2, 2, distort=0.2), "TRI3"), "plane_strain", 3),
    "QUA4": (lambda: quad_grid(3, 2, distort=0.3), "plane_stress", 3),
    "TRI6": (tri6_mesh, "plane_strain", 3),
    "QUA8": (lambda: r.to_quadratic(quad_grid(2, 1, distort=0.2)), "plane_stress", 3),
    "QUA9": (lambda: tiled("QUA9", QUA9_REF, 2), "plane_strain", 3),
    "TET4": (lambda: r.convert(hex_grid(2, distort=0.2), "TET4"), "full_3d", 6),
    "PENTA6": (prisms, "full_3d", 6),
    "PYRA5": (lambda: tiled("PYRA5", PYRA5_REF, 1), "full_3d", 6),
    "HEX8": (lambda: hex_grid(2, distort=0.25), "full_3d", 6),
    "TET10": (lambda: r.to_quadratic(r.convert(tiled("HEX8", HEX27_REF[:8], 2), "TET4")), "full_3d", 6),
    "PENTA15": (lambda: r.to_quadratic(prisms()), "full_3d", 6),
    "HEX20": (lambda: r.to_quadratic(tiled("HEX8", HEX27_REF[:8], 2)), "full_3d", 6),
    "HEX27": (lambda: tiled("HEX27", HEX27_REF, 2), "full_3d", 6),
    "QUA4 and TRI3 zones": (quads_and_triangles, "plane_strain", 3),
    "QUA4 axisymmetric": (axisymmetric_quads, "axisymmetric", 1),
    "QUA8 axisymmetric": (lambda: r.to_quadratic(axisymmetric_quads()), "axisymmetric", 1),
}
QUADRATIC = {"TRI6", "QUA8", "QUA9", "TET10", "PENTA15", "HEX20", "HEX27"}


def solid(name):
    make, kinematics, modes = SOLIDS[name]
    mesh = make()
    fes = FiniteElementSpace(mesh, "LAGRANGE2" if mesh.element_types()[0] in QUADRATIC else None)
    return mesh, fes, r.elasticity(fes, kinematics), modes


def rigid_motions(dofs, position, dim, axisymmetric):
    """The rigid motions as vectors over the matrix's columns: translations
    along each axis and rotations about each axis (in 2-D about z); along
    the axis alone for a body of revolution."""
    if axisymmetric:
        return [np.array([1.0 if var == "u_y" else 0.0 for _, var in dofs])]
    motions = []
    for a in range(dim):
        motions.append(np.array([1.0 if var == "u_" + AXES[a] else 0.0 for _, var in dofs]))
    planes = [(0, 1)] if dim == 2 else [(0, 1), (1, 2), (2, 0)]
    for a, b in planes:  # rotation in the (a, b) plane: u_a = −x_b, u_b = x_a
        v = []
        for node, var in dofs:
            p = position[node]
            v.append(-p[b] if var == "u_" + AXES[a] else p[a] if var == "u_" + AXES[b] else 0.0)
        motions.append(np.array(v))
    return motions


@pytest.mark.parametrize("name", list(SOLIDS))
def test_assembled_stiffness_of_every_solid(name):
    mesh, fes, model, modes = solid(name)
    dim = len(nodes_of(mesh)[0].position())
    mat = r.material_field(model, [("E", 70.0), ("nu", 0.28)])
    k = r.stiffness(model, mat)
    assert k.symmetric
    a = dense(k)
    scale = np.abs(a).max()
    assert np.abs(a - a.T).max() <= 1e-13 * scale
    # The null space is exactly the rigid motions.
    position = {n.id: n.position() for n in nodes_of(mesh)}
    dofs = k.col_dofs()
    assert k.row_dofs() == [(n, "f_" + v[2:]) for n, v in dofs]
    for motion in rigid_motions(dofs, position, dim, "axisymmetric" in name):
        assert np.abs(a @ motion).max() <= 1e-11 * scale * np.abs(motion).max()
    eig = np.linalg.eigvalsh(a)
    assert np.sum(np.abs(eig) < 1e-10 * scale) == modes
    assert eig.min() > -1e-10 * scale

    # For a non-affine displacement: the tangent is the stiffness, and the
    # internal forces of the integrated stresses are K·u.
    names = ["u_" + v for v in AXES[:dim]]
    u = node_field(mesh, names, lambda p: [1e-3 * math.sin(0.7 * p[0] + 1.1 * i) * (1.0 + 0.3 * p[1] ** 2)
                                          for i in range(dim)])
    strain = r.deformation(u, fes)
    t = r.tangent(model, mat, strain)
    assert t.row_dofs() == k.row_dofs() and t.col_dofs() == dofs and t.dense() == k.dense()
    stress = model.integrate_behavior(strain, mat)
    forces = model.internal_forces(stress, u, mat)
    node = {n.id: n for n in nodes_of(mesh)}
    ku = a @ np.array([u.value(node[i], v) for i, v in dofs])
    # A node on the interface of two zones holds its whole force in each.
    got = np.array([forces.value(node[i], "f_" + v[2:]) for i, v in dofs])
    assert forces.check() is None
    assert np.abs(got - ku).max() <= 1e-12 * np.abs(ku).max()


# Meshes with a flat face x = 0 to clamp.
CLAMPED = {
    "QUA4": (lambda: quad_grid(3, 2, distort=0.3), "plane_stress"),
    "TRI6": (tri6_mesh, "plane_strain"),
    "HEX8": (lambda: hex_grid(2, distort=0.25), "full_3d"),
    "TET10": (tet10_mesh, "full_3d"),
}


def clamped_body(name, load_at):
    """The solid clamped by `dirichlet` on every node of its face x = 0,
    every other node loaded by `load_at(position)`; solved with
    multipliers."""
    make, kinematics = CLAMPED[name]
    mesh = make()
    fes = FiniteElementSpace(mesh, "LAGRANGE2" if mesh.element_types()[0] in QUADRATIC else None)
    body = r.elasticity(fes, kinematics)
    nodes = nodes_of(mesh)
    dim = len(nodes[0].position())
    names, duals = ["u_" + v for v in AXES[:dim]], ["f_" + v for v in AXES[:dim]]
    held = [n for n in nodes if n.position()[0] == 0.0]
    free = [n for n in nodes if n.position()[0] != 0.0]
    support = poi1_from_nodes(held)
    clamps = [r.dirichlet(body, v, support, support.barycenter()) for v in names]
    model = body
    for c in clamps:
        model = model | c
    mat = r.material_field(model, [("E", 1000.0), ("nu", 0.3)])
    load = NodeField(poi1_from_nodes(free), duals)
    for n in free:
        for f, v in zip(duals, load_at(n.position())):
            load[0].set_value(n, f, v)
    solution = r.solve(r.stiffness(model, mat), load)
    return mesh, fes, body, model, mat, held, free, clamps, load, solution, names, duals


@pytest.mark.parametrize("name", list(CLAMPED))
def test_reactions_balance_the_load(name):
    load_at = lambda p: [0.3 - 0.1 * p[1], -1.0 + 0.2 * p[0]] + ([0.5 * p[1]] if len(p) > 2 else [])  # noqa: E731
    mesh, fes, body, model, mat, held, free, clamps, load, u, names, duals = clamped_body(name, load_at)
    dim = len(names)
    state = body.integrate_behavior(r.deformation(u.filter_components(names), fes), mat)
    # The body's internal forces: the load at the free nodes; at the held
    # ones the multipliers (what the body pushes on the clamp).
    inner = body.internal_forces(state, u, mat)
    for n in free:
        for f in duals:
            assert inner.value(n, f) == pytest.approx(load.value(n, f), abs=1e-10)
    lam = {}
    for v, f, c in zip(names, duals, clamps):
        mult = c.multiplier_mesh()
        for i, n in enumerate(held):
            lam[n.id, f] = u.value(mult.node(0, i, 0), "lambda_" + v)
            assert inner.value(n, f) == pytest.approx(-lam[n.id, f], abs=1e-10)
    # With the constraints' reactions Cᵀλ the model's internal forces are
    # the load everywhere (zero at the held nodes, which carry none).
    whole = model.internal_forces(state, u, mat)
    assert whole.check() is None
    for n in held + free:
        for f in duals:
            want = load.value(n, f) if n in free else 0.0
            assert whole.value(n, f) == pytest.approx(want, abs=1e-10)
    # The reactions −λ balance the load in force and in moment.
    pad = [0.0] * (3 - dim)  # moments about z in 2-D
    pos = {n.id: np.array(n.position() + pad) for n in held + free}
    total_load = np.array([sum(load.value(n, f) for n in free) for f in duals])
    total_reaction = np.array([-sum(lam[n.id, f] for n in held) for f in duals])
    np.testing.assert_allclose(total_reaction, -total_load, atol=1e-10)

    def moments(forces):  # {node id: force vector} → moment about the origin
        return sum(np.cross(pos[i], np.array(list(f) + pad)) for i, f in forces.items())
    applied = moments({n.id: [load.value(n, f) for f in duals] for n in free})
    reacted = moments({n.id: [-lam[n.id, f] for f in duals] for n in held})
    np.testing.assert_allclose(applied + reacted, 0.0, atol=1e-9)


def test_a_block_held_flat_in_z_is_the_plane_strain_solve():
    # HEX8 cells over QUA4 cells with u_z held everywhere: the trilinear
    # strains are the bilinear plane strains, so both solves agree.
    nx, ny = 6, 2
    c2, c3 = Coords(2), Coords(3)
    ids2 = {(i, j): c2.add_node(warp([i, j * 0.5])[:2]) for j in range(ny + 1) for i in range(nx + 1)}
    ids3 = {(i, j, k): c3.add_node(ids2[i, j].position() + [0.7 * k]) for k in range(2) for (i, j) in ids2}
    quads, hexes = Mesh(c2, "QUA4"), Mesh(c3, "HEX8")
    for j in range(ny):
        for i in range(nx):
            corners = [(i, j), (i + 1, j), (i + 1, j + 1), (i, j + 1)]
            quads[0].add_cell([ids2[q] for q in corners])
            hexes[0].add_cell([ids3[q + (0,)] for q in corners] + [ids3[q + (1,)] for q in corners])
    tip = []
    for mesh, kinematics in ((quads, "plane_strain"), (hexes, "full_3d")):
        body = r.elasticity(FiniteElementSpace(mesh), kinematics)
        nodes = nodes_of(mesh)
        held = [n for n in nodes if any(n.position()[:2] == ids2[0, j].position() for j in range(ny + 1))]
        support = poi1_from_nodes(held)
        model = body
        for v in ("u_x", "u_y") + (("u_z",) if kinematics == "full_3d" else ()):
            model = model | r.dirichlet(body, v, support, support.barycenter())
        if kinematics == "full_3d":
            rest = poi1_from_nodes([n for n in nodes if n not in held])
            model = model | r.dirichlet(body, "u_z", rest, rest.barycenter())
        k = r.stiffness(model, r.material_field(model, [("E", 200.0), ("nu", 0.3)]))
        end = [n for n in nodes if n.position()[:2] == ids2[nx, ny].position()]
        load = NodeField(poi1_from_nodes(end), ["f_y"])
        thickness = 0.7 if kinematics == "full_3d" else 1.0
        for n in end:
            load[0].set_value(n, "f_y", -0.4 * thickness / len(end))
        u = r.solve(k, load)
        tip.append(sum(u.value(n, "u_y") for n in end) / len(end))
    assert tip[1] == pytest.approx(tip[0], rel=1e-10)


def test_thick_cylinder_under_internal_pressure_matches_lame():
    a, b, h, p, e, nu = 1.0, 2.0, 0.25, 1.0, 1000.0, 0.3
    nr = 8
    c = Coords.axisymmetric()
    ids = {(i, j): c.add_node([a + (b - a) * i / nr, h * j]) for j in range(2) for i in range(nr + 1)}
    quads = Mesh(c, "QUA4")
    for i in range(nr):
        quads[0].add_cell([ids[i, 0], ids[i + 1, 0], ids[i + 1, 1], ids[i, 1]])
    mesh = r.to_quadratic(quads)
    fes = FiniteElementSpace(mesh, "LAGRANGE2")
    body = r.elasticity(fes, "axisymmetric")
    nodes = nodes_of(mesh)
    # Plane strain along the axis: every node held axially.
    everywhere = poi1_from_nodes(nodes)
    axial = r.dirichlet(body, "u_y", everywhere, everywhere.barycenter())
    model = body | axial
    mat = r.material_field(model, [("E", e), ("nu", nu)])
    # The pressure on the inner face r = a: p·2πa·h in all, 1/6, 2/3, 1/6
    # over the quadratic edge's three nodes.
    inner = sorted((n for n in nodes if abs(n.position()[0] - a) < 1e-12), key=lambda n: n.position()[1])
    assert len(inner) == 3
    total = p * 2 * math.pi * a * h
    load = NodeField(poi1_from_nodes(inner), ["f_x", "f_y"])
    for n, w in zip(inner, (1 / 6, 2 / 3, 1 / 6)):
        load[0].set_value(n, "f_x", total * w)
    u = r.solve(r.stiffness(model, mat), load)
    big_a = p * a * a / (b * b - a * a)
    big_b = p * a * a * b * b / (b * b - a * a)
    for n in nodes:
        rad = n.position()[0]
        assert u.value(n, "u_x") == pytest.approx((1 + nu) / e * ((1 - 2 * nu) * big_a * rad + big_b / rad), rel=2e-4)
    # Radial, axial, hoop and shear stresses at every Gauss point against the
    # closed form at the point's radius.
    stress = body.integrate_behavior(r.deformation(u.filter_components(["u_x", "u_y"]), fes), mat)
    assert stress.components() == ["sigma_xx", "sigma_yy", "sigma_zz", "sigma_xy"]
    where = NodeField(mesh, ["r"])
    for n in nodes:
        where[0].set_value(n, "r", n.position()[0])
    radius = r.interp_to_gauss(where, fes)[0]
    s = stress[0]
    for cell in range(s.cell_count()):
        for g in range(s.gauss_count()):
            rad = radius.value(cell, g, "r")
            srr, szz, shoop, srz = s.point_values(cell, g)
            exact = (big_a - big_b / rad**2, 2 * nu * big_a, big_a + big_b / rad**2, 0.0)
            assert (srr, szz, shoop, srz) == pytest.approx(exact, abs=1e-2 * p)
    # The internal forces sum to the load radially; axially the hold
    # carries them.
    f = body.internal_forces(stress, u, mat)
    assert sum(f.value(n, "f_x") for n in nodes) == pytest.approx(total, rel=1e-9)


@pytest.mark.parametrize("quadratic", [False, True], ids=["QUA4", "QUA8"])
def test_solid_cylinder_under_external_pressure_is_exact(quadratic):
    # Down to the axis, held axially: u_r = −p(1 + ν)(1 − 2ν)·r / E is in
    # the element space, so nodes and stresses are exact, the hoop strain
    # at the Gauss points included; the condensed Cholesky solve agrees.
    b, h, p, e, nu, nr = 2.0, 0.5, 3.0, 1000.0, 0.3, 4
    c = Coords.axisymmetric()
    ids = {(i, j): c.add_node([b * i / nr, h * j]) for j in range(2) for i in range(nr + 1)}
    mesh = Mesh(c, "QUA4")
    for i in range(nr):
        mesh[0].add_cell([ids[i, 0], ids[i + 1, 0], ids[i + 1, 1], ids[i, 1]])
    if quadratic:
        mesh = r.to_quadratic(mesh)
    fes = FiniteElementSpace(mesh, "LAGRANGE2" if quadratic else None)
    body = r.elasticity(fes, "axisymmetric")
    nodes = nodes_of(mesh)
    everywhere = poi1_from_nodes(nodes)
    model = body | r.dirichlet(body, "u_y", everywhere, everywhere.barycenter())
    mat = r.material_field(model, [("E", e), ("nu", nu)])
    outer = sorted((n for n in nodes if n.position()[0] == b), key=lambda n: n.position()[1])
    load = NodeField(poi1_from_nodes(outer), ["f_x"])
    for n, w in zip(outer, (1 / 6, 2 / 3, 1 / 6) if quadratic else (0.5, 0.5)):
        load[0].set_value(n, "f_x", -p * 2 * math.pi * b * h * w)
    k = r.stiffness(model, mat)
    u = r.solve(k, load)
    condensed = r.solve_eliminate(k, model, load, method="cholesky")
    for n in nodes:
        exact = -p * (1 + nu) * (1 - 2 * nu) * n.position()[0] / e
        assert u.value(n, "u_x") == pytest.approx(exact, abs=1e-15)
        assert condensed.value(n, "u_x") == pytest.approx(exact, abs=1e-15)
    stress = body.integrate_behavior(r.deformation(u.filter_components(["u_x", "u_y"]), fes), mat)
    for cell in range(stress[0].cell_count()):
        for g in range(stress[0].gauss_count()):
            assert stress[0].point_values(cell, g) == pytest.approx((-p, -2 * nu * p, -p, 0.0), abs=1e-12)


def test_the_cantilever_example(capsys):
    example = pathlib.Path(__file__).resolve().parents[3] / "examples" / "elastic_cantilever.py"
    g = runpy.run_path(str(example))
    assert capsys.readouterr().out.endswith("ok\n")
    assert g["results"]["QUA8 plane stress"] == pytest.approx(1.0, abs=5e-3)


# ---- structures that are not supported --------------------------------------------------------

# The free motions by the variables they move.
MOTIONS = {("u_x", "u_y"): "translation in any direction and rotation about z", ("u_y",): "translation along y",
           ("T",): "a uniform value of T"}


def rigid(variables):
    """The refusal of a structure left free to move rigidly, naming the
    motion and one of `variables` (an unknown of the free motion)."""
    return (r"LU failed \(matrix is singular — the structure is not held against a rigid-body motion: " +
            re.escape(MOTIONS[tuple(variables)]) + r" of the body of node \d+, in which \(node \d+, '(" +
            "|".join(variables) + r")'\) moves: check that its supports and constraints hold every rigid-body "
            r"motion\)")


def strip(nx, ny, length, height):
    """An nx × ny QUA4 grid of [0, length] × [0, height], its nodes by (i, j)."""
    c = Coords(2)
    ids = {(i, j): c.add_node([length * i / nx, height * j / ny]) for j in range(ny + 1) for i in range(nx + 1)}
    mesh = Mesh(c, "QUA4")
    for j in range(ny):
        for i in range(nx):
            mesh[0].add_cell([ids[i, j], ids[i + 1, j], ids[i + 1, j + 1], ids[i, j + 1]])
    return mesh, ids


def held(body, nodes, variables):
    """`body` with `variables` imposed to 0 at `nodes` (one multiplier mesh each)."""
    support = poi1_from_nodes(nodes)
    model = body
    for v in variables:
        model = model | r.dirichlet(body, v, support, support.barycenter())
    return model


@pytest.mark.parametrize("case", ["free", "free cholesky", "held in x only", "held in x only, eliminated",
                                  "heat without imposed temperature"])
def test_a_structure_that_is_not_supported_is_refused(case):
    """A loaded body with a rigid-body motion left used to solve without a
    word to displacements of 1e15."""
    mesh, ids = strip(3, 2, 3.0, 2.0)
    corner = ids[3, 2]
    if case.startswith("heat"):
        model = r.heat_conduction(FiniteElementSpace(mesh))
        mat = r.material_field(model, [("k", 1.0)])
        load = NodeField(poi1_from_nodes([corner]), ["q"])
        load[0].set_value(corner, "q", 1.0)
    else:
        body = r.elasticity(FiniteElementSpace(mesh), "plane_stress")
        model = body if case.startswith("free") else held(body, [ids[0, j] for j in range(3)], ["u_x"])
        mat = r.material_field(model, [("E", 1.0), ("nu", 0.3)])
        load = NodeField(poi1_from_nodes([corner]), ["f_x", "f_y"])
        load[0].set_value(corner, "f_y", 1.0)
    k = r.stiffness(model, mat)
    free = {"free": ["u_x", "u_y"], "held in x only": ["u_y"], "heat": ["T"]}[case.split(",")[0].split(" cholesky")[0]
                                                                              .replace(" without imposed temperature", "")]
    if case.endswith("eliminated"):
        message, run = "solve_eliminate: " + rigid(free), lambda: r.solve_eliminate(k, model, load)
    else:
        method = "cholesky" if case.endswith("cholesky") else "lu"
        message, run = "solve: " + rigid(free), lambda: r.solve(k, load, method=method)
    if case == "free cholesky":
        # The Cholesky meets the null space as a pivot that is not positive.
        message = re.escape("solve: Cholesky refused this matrix at (node ")
    with pytest.raises(RuntimeError, match="^" + message):
        run()


def test_ill_conditioned_but_supported_structures_are_solved():
    """The check that refuses unsupported structures lets through a slender
    cantilever (slenderness 1000) and a clamped block whose stiffness
    dwarfs its constraint coefficients, while a free body refused under
    balanced forces too (its rigid-body part would be arbitrary)."""
    # Slender cantilever: the multiplier and the elimination solves agree.
    mesh, ids = strip(1000, 2, 1000.0, 1.0)
    body = r.elasticity(FiniteElementSpace(mesh), "plane_stress")
    model = held(body, [ids[0, j] for j in range(3)], ["u_x", "u_y"])
    k = r.stiffness(model, r.material_field(model, [("E", 1.0), ("nu", 0.0)]))
    tip = ids[1000, 2]
    load = NodeField(poi1_from_nodes([tip]), ["f_x", "f_y"])
    load[0].set_value(tip, "f_y", 1e-6)
    a = r.solve(k, load).values([tip], "u_y")[0]
    b = r.solve_eliminate(k, model, load).values([tip], "u_y")[0]
    assert a == pytest.approx(b, rel=1e-4)  # a condition number near 1e11 leaves about five digits
    assert 0.5 < a / (4e-6 * 1000.0 ** 3) < 1.0  # beam theory, less the locking of two QUA4 layers
    # Steel-like stiffness beside unit constraint coefficients.
    mesh, ids = strip(4, 2, 4.0, 2.0)
    body = r.elasticity(FiniteElementSpace(mesh), "plane_stress")
    model = held(body, [ids[0, j] for j in range(3)], ["u_x", "u_y"])
    k = r.stiffness(model, r.material_field(model, [("E", 2e11), ("nu", 0.3)]))
    load = NodeField(poi1_from_nodes([ids[4, 2]]), ["f_x", "f_y"])
    load[0].set_value(ids[4, 2], "f_y", 1e3)
    assert r.solve(k, load).values([ids[4, 2]], "u_y")[0] > 0.0
    # Balanced forces on a free body: every method refuses it, naming an
    # unknown of its free motion, while the same body held just enough (one
    # node pinned, one held in y) is stretched by them.
    mesh, ids = strip(3, 2, 3.0, 2.0)
    body = r.elasticity(FiniteElementSpace(mesh), "plane_stress")
    left, right = ids[0, 0], ids[3, 0]
    load = NodeField(poi1_from_nodes([left, right]), ["f_x", "f_y"])
    load[0].set_value(left, "f_x", -1.0)
    load[0].set_value(right, "f_x", 1.0)
    k = r.stiffness(body, r.material_field(body, [("E", 1.0), ("nu", 0.3)]))
    with pytest.raises(RuntimeError, match="^solve: " + rigid(["u_x", "u_y"])):
        r.solve(k, load, cache=False)
    with pytest.raises(RuntimeError, match="^solve: Cholesky refused this matrix at "):
        r.solve(k, load, method="cholesky", cache=False)
    # Held just enough, at the left end or at the right one: the same stretch.
    stretch = []
    for pin in (left, right):
        model = held(body, [pin], ["u_x"]) | held(body, [left, right], ["u_y"])
        u = r.solve(r.stiffness(model, r.material_field(model, [("E", 1.0), ("nu", 0.3)])), load)
        ux = u.values([left, right], "u_x")
        stretch.append(ux[1] - ux[0])
    assert stretch[0] > 0.0
    assert stretch[0] == pytest.approx(stretch[1], rel=1e-9)


def two_part_bar():
    """Two unit QUA4 cells side by side, each its own sub-mesh (they share
    the nodes at x = 1), E = 1, ν = 0, clamped at x = 0 by multipliers."""
    c = Coords(2)
    ids = {(i, j): c.add_node([float(i), float(j)]) for i in range(3) for j in range(2)}
    left, right = Mesh(c, "QUA4"), Mesh(c, "QUA4")
    left[0].add_cell([ids[0, 0], ids[1, 0], ids[1, 1], ids[0, 1]])
    right[0].add_cell([ids[1, 0], ids[2, 0], ids[2, 1], ids[1, 1]])
    mesh = left | right
    fes = FiniteElementSpace(mesh)
    body = r.elasticity(fes, "plane_stress")
    nodes = nodes_of(mesh)
    held = poi1_from_nodes([n for n in nodes if n.position()[0] == 0.0])
    model = body
    for v in ("u_x", "u_y"):
        model = model | r.dirichlet(body, v, held, held.barycenter())
    mat = r.material_field(model, [("E", 1.0), ("nu", 0.0)])
    return mesh, fes, body, model, mat, nodes


def test_a_force_field_over_two_sub_meshes_is_read_as_the_node_totals():
    # The internal forces of a body over two sub-meshes hold, at the nodes
    # the sub-meshes share, the node's total in both zones; a solve used to
    # read only the first zone's share (u_x = 2, 3 at x = 1, 2 instead of
    # 1, 2).
    mesh, fes, body, model, mat, nodes = two_part_bar()
    state = ElementField(fes, ["sigma_xx", "sigma_yy", "sigma_xy"])
    for zone in state:
        zone.set_uniform("sigma_xx", 1.0)
    f = body.internal_forces(state, NodeField(mesh, ["u_x", "u_y"]), mat)
    assert len(f) == 2
    middle = [n for n in nodes if n.position()[0] == 1.0]
    assert f.check() is None
    for n in nodes:
        # At the shared nodes the two cells' tractions cancel.
        want = {0.0: -0.5, 1.0: 0.0, 2.0: 0.5}[n.position()[0]]
        assert f.value(n, "f_x") == pytest.approx(want, abs=1e-15)
    for n in middle:
        for name in ("f_x", "f_y"):
            assert f[1][n, name] == f[0][n, name]  # both zones hold the total
    assert f.sum("f_x") == pytest.approx(0.0, abs=1e-15)  # each node once
    u = r.solve(r.stiffness(model, mat), f)
    for n in nodes:
        assert u.value(n, "u_x") == pytest.approx(n.position()[0], abs=1e-12)
        assert u.value(n, "u_y") == pytest.approx(0.0, abs=1e-12)


def test_a_newton_step_on_two_sub_meshes_reaches_the_exact_solution():
    # K Δu = f_ext − f_int(u0) from a displacement that is not the answer:
    # for a linear body one step lands on it (u_x = x under σ_xx = 1), and
    # the residual there vanishes at every node.
    mesh, fes, body, model, mat, nodes = two_part_bar()
    k = r.stiffness(model, mat)
    f_ext = node_field(mesh, ["f_x", "f_y"], lambda p: (0.5 if p[0] == 2.0 else 0.0, 0.0))

    def residual(u):
        state = body.integrate_behavior(r.deformation(u, fes), mat)
        return f_ext - body.internal_forces(state, u, mat)

    u0 = node_field(mesh, ["u_x", "u_y"], lambda p: (0.3 * p[0] ** 2 + 0.1 * p[0] * p[1], 0.05 * p[0] * p[1]))
    du = r.solve(k, residual(u0))
    step = {n.id: [u0.value(n, v) + du.value(n, v) for v in ("u_x", "u_y")] for n in nodes}
    for n in nodes:
        assert step[n.id] == pytest.approx([n.position()[0], 0.0], abs=1e-12)
    u1 = node_field(mesh, ["u_x", "u_y"], lambda p: (p[0], 0.0))
    res = residual(u1)
    for n in nodes:
        if n.position()[0] > 0.0:
            assert [res.value(n, "f_x"), res.value(n, "f_y")] == pytest.approx([0.0, 0.0], abs=1e-14)
