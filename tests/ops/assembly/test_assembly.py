"""Assembly of models into matrices from Python: element matrices of the
truss and heat kinds against hand values, the function and method twins,
the patch test of heat conduction on distorted meshes, the assembly of a
matrix's own blocks, and the refusals."""
import math

import numpy as np
import pytest

from _rororide import (Coords, ElementField, FiniteElementSpace, Matrix, Mesh, Model, NodeField, dirichlet, elasticity, geometric,
                       heat_conduction, mass, material_field, poi1_from_nodes, solve, stiffness, tangent, truss)


def dense(m):
    return np.array(m.dense()).reshape(m.n_rows(), m.n_cols())


def one_triangle():
    c = Coords(2)
    tri = Mesh(c, "TRI3")
    tri[0].add_cell([c.add_node(p) for p in ([0, 0], [1, 0], [0, 1])])
    return heat_conduction(FiniteElementSpace(tri))


def test_truss_bar_gives_ea_over_l_times_the_direction_blocks():
    c = Coords(2)
    bar = Mesh(c, "SEG2")
    bar[0].add_cell([c.add_node([0, 0]), c.add_node([3, 4])])
    m = truss(FiniteElementSpace(bar))
    mat = material_field(m, [("E", 100.0), ("A", 5.0)])
    cc = np.outer([0.6, 0.8], [0.6, 0.8])
    want = 100.0 * np.block([[cc, -cc], [-cc, cc]])
    for k in (stiffness(m, mat), m.stiffness_matrix(mat)):
        assert np.allclose(dense(k), want, atol=1e-12, rtol=0)
    # Computed blocks list no literal entry: compare the assembled values.
    assert stiffness(m, mat).dense() == m.stiffness_matrix(mat).dense()
    assert k[0].physics() == ["mechanical"]


def test_heat_conduction_and_capacity_of_one_triangle():
    m = one_triangle()
    mat = material_field(m, [("k", 2.0), ("rho", 3.0), ("cp", 5.0)])
    k = stiffness(m, mat)
    assert np.allclose(dense(k), [[2, -1, -1], [-1, 1, 0], [-1, 0, 1]], atol=1e-14, rtol=0)
    # ρ·c·area/12 · (1 + δij)
    want = 15.0 * 0.5 / 12.0 * (np.ones((3, 3)) + np.eye(3))
    for c in (mass(m, mat), m.mass_matrix(mat)):
        assert np.allclose(dense(c), want, atol=1e-14, rtol=0)
    assert [v for _, v in k.row_dofs()] == ["q"] * 3 and [v for _, v in k.col_dofs()] == ["T"] * 3


def distorted(etype, n=4):
    """An n × n mesh of the unit square with moved interior nodes, and the
    boundary nodes."""
    c = Coords(2)
    ids = {}
    for j in range(n + 1):
        for i in range(n + 1):
            x, y = i / n, j / n
            if 0 < i < n and 0 < j < n:
                x += 0.08 * math.sin(2.1 * i + 1.3 * j)
                y += 0.07 * math.cos(1.7 * i - 0.9 * j)
            ids[i, j] = c.add_node([x, y])
    mesh = Mesh(c, etype)
    for j in range(n):
        for i in range(n):
            a, b, d, e = ids[i, j], ids[i + 1, j], ids[i + 1, j + 1], ids[i, j + 1]
            if etype == "QUA4":
                mesh[0].add_cell([a, b, d, e])
            else:
                mesh[0].add_cell([a, b, d])
                mesh[0].add_cell([a, d, e])
    border = [v for (i, j), v in ids.items() if i in (0, n) or j in (0, n)]
    return mesh, ids, border


@pytest.mark.parametrize("etype", ["TRI3", "QUA4"])
def test_patch_a_linear_temperature_is_reproduced_exactly(etype):
    mesh, ids, border = distorted(etype)
    body = heat_conduction(FiniteElementSpace(mesh))
    held = poi1_from_nodes(border)
    fix = dirichlet(body, "T", held, held.barycenter())
    model = body | fix
    exact = lambda p: 3.0 + 2.0 * p[0] - 5.0 * p[1]  # noqa: E731
    k = stiffness(model, material_field(model, [("k", 7.0)]))
    # Every block carries its sub-model's physics, the constraint's literal
    # multiplier blocks included.
    tags = [k[i].physics() for i in range(len(k))]
    assert tags[0] == ["thermal"] and len(tags) > 1 and all(t == ["constraint"] for t in tags[1:])
    t = solve(k, fix.constraint_rhs([(n, exact(n.position())) for n in border]))
    worst = max(abs(t.values([n], "T")[0] - exact(n.position())) for n in ids.values())
    assert worst < 1e-12


def test_arguments_are_checked_by_type():
    m = one_triangle()
    mat = material_field(m, [("k", 2.0)])
    for call, name in ((lambda: stiffness(m, None), "materials"), (lambda: mass(m, None), "materials"),
                       (lambda: geometric(m, mat, None), "stress"), (lambda: tangent(m, mat, None), "deformation"),
                       (lambda: tangent(m, mat, mat, prev=3), "prev"), (lambda: tangent(m, mat, mat, dt="x"), "dt"),
                       (lambda: stiffness(mat, mat), "model")):
        with pytest.raises(TypeError, match=name):
            call()


def test_elastic_tangent_equals_stiffness():
    mesh, _, _ = distorted("QUA4", 2)
    space = FiniteElementSpace(mesh)
    m = elasticity(space, "plane_stress")
    mat = material_field(m, [("E", 210.0), ("nu", 0.3)])
    strain = ElementField(space, ["eps_xx", "eps_yy", "eps_xy"])
    k = stiffness(m, mat)
    for t in (tangent(m, mat, strain), m.tangent_matrix(mat, strain, prev=None, dt=None)):
        assert t.row_dofs() == k.row_dofs() and t.col_dofs() == k.col_dofs()
        assert t.dense() == k.dense() and any(v != 0.0 for v in k.dense())


def test_a_tangent_gets_its_constraint_blocks_from_the_stiffness_of_the_constraints():
    """Constraints give their multiplier blocks to the stiffness only: the
    tangent of a constrained model has no multiplier rows, and the union of
    it with the constraints' own stiffness, assembled, is the stiffness of
    the whole (the recipe the README gives)."""
    mesh, ids, _ = distorted("QUA4", 2)
    space = FiniteElementSpace(mesh)
    body = elasticity(space, "plane_stress")
    held = poi1_from_nodes([ids[0, j] for j in range(3)])
    constraints = dirichlet(body, "u_x", held, held.barycenter()) | dirichlet(body, "u_y", held, held.barycenter())
    model = body | constraints
    mat = material_field(model, [("E", 210.0), ("nu", 0.3)])
    strain = ElementField(space, ["eps_xx", "eps_yy", "eps_xy"])
    bare = tangent(model, mat, strain)
    assert not {"lambda_u_x", "imposed_u_x"} & set(bare.field_names())
    k = stiffness(model, mat)
    kt = tangent(model, mat, strain) | stiffness(constraints, mat)
    kt.assemble()
    assert kt.row_dofs() == k.row_dofs() and kt.col_dofs() == k.col_dofs()
    assert kt.dense() == k.dense()
    load = NodeField(poi1_from_nodes([ids[2, 2]]), ["f_x", "f_y"])
    load[0].set_value(ids[2, 2], "f_y", 1.0)
    assert solve(kt, load).values([ids[2, 2]], "u_y") == solve(k, load).values([ids[2, 2]], "u_y")


def test_material_zone_must_carry_every_component():
    c = Coords(2)
    tri = Mesh(c, "TRI3")
    tri[0].add_cell([c.add_node(p) for p in ([0, 0], [1, 0], [0, 1])])
    space = FiniteElementSpace(tri)
    m = heat_conduction(space)
    with pytest.raises(RuntimeError, match=r'carries all of \["k"\] — supply it via material_field'):
        stiffness(m, ElementField(space, ["rho"]))


def test_empty_model_gives_an_empty_assembled_matrix():
    k = stiffness(Model(), material_field(Model(), []))
    assert k.n_rows() == 0 and k.n_cols() == 0 and k.entries() == []


def test_computed_blocks_are_assembled_not_finalized():
    m = one_triangle()
    k = stiffness(m, material_field(m, [("k", 2.0)]))
    copy = Matrix()
    copy.add_subs(k)
    with pytest.raises(RuntimeError, match=r"^finalize: this matrix holds blocks computed from a model .*call assemble\(\) instead"):
        copy.finalize()
    copy.assemble()
    assert copy.dense() == k.dense() and copy.entries() == k.entries() == []


def test_assemble_takes_new_values_and_drops_the_old_factorisation():
    c = Coords(1)
    a, b = c.add_node([0.0]), c.add_node([1.0])
    pts = poi1_from_nodes([a, b])
    k = Matrix.block(pts, pts, ["f"], ["u"], symmetry="full")
    k[0].add_entry(a, "f", a, "u", 2.0)
    k[0].add_entry(b, "f", b, "u", 4.0)
    k.assemble()
    rhs = NodeField(pts, ["f"])
    rhs[0].set_value(a, "f", 2.0)
    rhs[0].set_value(b, "f", 4.0)
    assert solve(k, rhs, cache=True).values([a, b], "u") == [1.0, 1.0]
    k[0].add_entry(b, "f", b, "u", 4.0)  # now 8 on b
    k.assemble()
    assert solve(k, rhs, cache=True).values([a, b], "u") == [1.0, 0.5]


def test_assembled_matrices_round_trip_through_an_archive(tmp_path):
    from _rororide import load, save
    mesh, _, _ = distorted("QUA4", 2)
    space = FiniteElementSpace(mesh)
    m = elasticity(space, "plane_strain")
    mat = material_field(m, [("E", 210.0), ("nu", 0.3)])
    strain = ElementField(space, ["eps_xx", "eps_yy", "eps_xy"])
    k, t = stiffness(m, mat), tangent(m, mat, strain, dt=0.25)
    save(str(tmp_path / "k.ror"), {"k": k, "t": t, "model": m})
    back = load(str(tmp_path / "k.ror"))
    for name in ("k", "t"):
        with pytest.raises(RuntimeError, match=r"^Matrix has not been assembled; call assemble\(\) before solving"):
            back[name].dense()
        back[name].assemble()
        assert back[name].dense() == k.dense()
    # The loaded blocks compute from the loaded model's own sub-model.
    assert back["k"][0].physics() == ["mechanical"]
    assert stiffness(back["model"], material_field(back["model"], [("E", 210.0), ("nu", 0.3)])).dense() \
        == k.dense()


def test_the_heat_and_truss_example(capsys):
    import pathlib
    import runpy
    example = pathlib.Path(__file__).resolve().parents[3] / "examples" / "heat_and_truss.py"
    g = runpy.run_path(str(example))
    assert capsys.readouterr().out.endswith("ok\n")
    assert g["worst"] < 1e-10 and abs(abs(sum(g["flows"])) - g["Q"]) < 1e-10
    assert g["uy"] == pytest.approx(-g["by_hand"], rel=1e-12)


def test_truss_mass_and_geometric_matrices():
    c = Coords(2)
    bar = Mesh(c, "SEG2")
    bar[0].add_cell([c.add_node([0, 0]), c.add_node([3, 4])])
    space = FiniteElementSpace(bar)
    m = truss(space)
    mat = material_field(m, [("E", 100.0), ("A", 2.0), ("rho", 3.0)])
    eye = np.eye(2)
    # ρ·A·L/6 · [2I, I; I, 2I]
    assert np.allclose(dense(mass(m, mat)), 5.0 * np.block([[2 * eye, eye], [eye, 2 * eye]]), atol=1e-13, rtol=0)
    # N/L · [P, −P; −P, P], P = I − c·cᵀ across the bar, N read at the
    # first Gauss point.
    stress = ElementField(space, ["n"])
    stress[0].set_value(0, 0, "n", 10.0)
    p = eye - np.outer([0.6, 0.8], [0.6, 0.8])
    want = 2.0 * np.block([[p, -p], [-p, p]])
    for g in (geometric(m, mat, stress), m.geometric_matrix(mat, stress)):
        assert np.allclose(dense(g), want, atol=1e-13, rtol=0)
    # A stress field without a zone on the bar's sub-space is the zone
    # look-up's error.
    with pytest.raises(RuntimeError, match="no SubElementField in this ElementField matches the FE space"):
        geometric(m, mat, ElementField(FiniteElementSpace(bar), ["n"]))
    with pytest.raises(RuntimeError, match="Truss mass matrix: material component `rho` \\(density\\) is required"):
        mass(m, material_field(m, [("E", 100.0), ("A", 2.0)]))


_VALUES_CHILD = r"""
import math, os, random, struct, sys
cpus = sorted(os.sched_getaffinity(0))
os.sched_setaffinity(0, set(cpus[:int(sys.argv[1])]))
from _rororide import Coords, FiniteElementSpace, Mesh, elasticity, material_field, stiffness
c = Coords(2)
n = 48
ids = {(i, j): c.add_node([i + 0.2 * math.sin(i * j), j + 0.2 * math.cos(i + j)])
       for j in range(n + 1) for i in range(n + 1)}
mesh = Mesh(c, "QUA4")
for j in range(n):
    for i in range(n):
        mesh[0].add_cell([ids[i, j], ids[i + 1, j], ids[i + 1, j + 1], ids[i, j + 1]])
m = elasticity(FiniteElementSpace(mesh), "plane_stress")
k = stiffness(m, material_field(m, [("E", 3.7), ("nu", 0.29)]))
rng = random.Random(5)
out = []
for _ in range(3):
    out += k.mul_dense([rng.uniform(-1, 1) for _ in range(k.n_cols())])
sys.stdout.write(struct.pack("<%dd" % len(out), *out).hex())
"""


def test_assembled_values_do_not_depend_on_the_thread_count():
    # The bytes of products with three random vectors, assembled on one
    # thread, two, and every processor this process may use (the C++ tests
    # compare the stored values themselves for 1, 2 and 8 threads).
    import os
    import subprocess
    import sys
    counts = sorted({1, 2, len(os.sched_getaffinity(0))})
    runs = [subprocess.run([sys.executable, "-c", _VALUES_CHILD, str(t)], check=True, capture_output=True,
                           text=True).stdout for t in counts]
    assert len(runs[0]) == 3 * 2 * 49 * 49 * 16 and all(r == runs[0] for r in runs[1:])


def one_square_and_an_empty_part():
    c = Coords(2)
    quad = Mesh(c, "QUA4")
    quad[0].add_cell([c.add_node(p) for p in ([0, 0], [1, 0], [1.2, 1], [0, 1])])
    return quad, quad | Mesh(c, "TRI3")


@pytest.mark.parametrize("physics", ["heat", "elasticity"])
def test_a_sub_mesh_without_cells_assembles_to_an_empty_block(physics):
    # A sub-space without cells gives an empty block (its pattern used to be
    # built for zero nodes per cell, and the scatter refused it).
    quad, both = one_square_and_an_empty_part()
    make = {"heat": (lambda fes: heat_conduction(fes), [("k", 2.0), ("rho", 3.0), ("cp", 5.0)]),
            "elasticity": (lambda fes: elasticity(fes, "plane_stress"), [("E", 7.0), ("nu", 0.25), ("rho", 3.0)])}
    build, values = make[physics]
    space = FiniteElementSpace(both)
    alone, with_empty = build(FiniteElementSpace(quad)), build(space)
    for assemble in (stiffness, mass):
        want = assemble(alone, material_field(alone, values))
        got = assemble(with_empty, material_field(with_empty, values))
        assert len(got) == 2 and got[1].n_rows() == 0 and got[1].n_cols() == 0
        assert got.row_dofs() == want.row_dofs() and got.dense() == want.dense()
    if physics == "elasticity":
        mat = material_field(with_empty, values)
        strain = ElementField(space, ["eps_xx", "eps_yy", "eps_xy"])
        assert tangent(with_empty, mat, strain).dense() == stiffness(with_empty, mat).dense()


def test_a_mesh_without_any_cell_assembles_to_an_empty_matrix():
    for etype in ("TRI3", "QUA4"):
        m = heat_conduction(FiniteElementSpace(Mesh(Coords(2), etype)))
        k = stiffness(m, material_field(m, [("k", 1.0)]))
        assert len(k) == 1 and k.n_rows() == 0 and k.n_cols() == 0 and k.dense() == []


@pytest.mark.parametrize("physics", ["heat", "elasticity"])
def test_sub_models_sharing_nodes_add_into_the_shared_rows(physics):
    # Two blocks of tetrahedra that share the nodes of the plane x = 1:
    # the rows of those nodes gather columns from both blocks, the others
    # from one; each entry is the sum of the two blocks' own matrices.
    from _rororide import from_arrays
    n = 3
    g = np.stack(np.meshgrid(*[np.arange(n, dtype=float)] * 3, indexing="ij"), axis=-1).reshape(-1, 3)
    g[:, 1] += 0.1 * np.sin(g[:, 0] + 2 * g[:, 2])
    vid = np.arange(n ** 3).reshape(n, n, n)
    v = [vid[i:i + n - 1, j:j + n - 1, k:k + n - 1] for i in (0, 1) for j in (0, 1) for k in (0, 1)]
    tets = np.stack([np.stack([v[0], v[a], v[b], v[7]], axis=-1)
                     for a, b in ((4, 6), (4, 5), (1, 5), (1, 3), (2, 3), (2, 6))], axis=-2)
    left, right = tets[0].reshape(-1, 4), tets[1].reshape(-1, 4)
    meshes, _, _ = from_arrays(Coords(3), np.arange(1, n ** 3 + 1, dtype=np.uint64), g.ravel().copy(),
                               [("TET4", (left.ravel() + 1).astype(np.uint64), ["a"]),
                                ("TET4", (right.ravel() + 1).astype(np.uint64), ["b"])])
    make, values = {"heat": (lambda s: heat_conduction(s), [("k", 1.3)]),
                    "elasticity": (lambda s: elasticity(s, "full_3d"), [("E", 7.0), ("nu", 0.3)])}[physics]
    parts = [make(FiniteElementSpace(meshes[name])) for name in ("a", "b")]
    whole = parts[0] | parts[1]

    def entries(model):
        k = stiffness(model, material_field(model, values))
        rows, cols, d = k.row_dofs(), k.col_dofs(), dense(k)
        return {(rows[i], cols[j]): d[i, j] for i in range(len(rows)) for j in range(len(cols)) if d[i, j] != 0.0}

    got, a, b = entries(whole), entries(parts[0]), entries(parts[1])
    want = {key: a.get(key, 0.0) + b.get(key, 0.0) for key in set(a) | set(b)}
    assert set(a) & set(b) and set(got) == set(want)
    assert all(abs(got[key] - want[key]) <= 1e-12 * max(1.0, abs(want[key])) for key in want)


def test_a_degenerate_cell_is_named_with_its_model_wherever_its_jacobian_is_inverted():
    # The second triangle's nodes lie on one line: its Jacobian is
    # singular. Stiffness, tangent and internal forces name the sub-model
    # and the cell instead of a bare "singular matrix".
    from _rororide import deformation, integrate_behavior, internal_forces, plasticity_perfect
    c = Coords(2)
    ids = [c.add_node(p) for p in ([0, 0], [1, 0], [0, 1], [2, 0], [3, 0])]
    m = Mesh(c, "TRI3")
    m[0].add_cell([ids[0], ids[1], ids[2]])
    m[0].add_cell([ids[1], ids[3], ids[4]])
    fes = FiniteElementSpace(m)
    want = (r"^{} sub-model #[0-9a-f]+: cell 1 is degenerate — its Jacobian cannot be inverted \(inverse_small: singular matrix\)$")
    body = elasticity(fes, "plane_strain")
    mat = material_field(body, [("E", 1.0), ("nu", 0.25)])
    with pytest.raises(RuntimeError, match=want.format("Elasticity")):
        stiffness(body, mat)
    plastic = plasticity_perfect(fes, "plane_strain")
    pmat = material_field(plastic, [("E", 1.0), ("nu", 0.25), ("sigma_y", 1.0)])
    d = ElementField(fes, ["eps_xx", "eps_yy", "eps_xy"])
    state = integrate_behavior(plastic, d, pmat)
    with pytest.raises(RuntimeError, match=want.format("Plasticity")):
        tangent(plastic, pmat, d)
    with pytest.raises(RuntimeError, match=want.format("Plasticity")):
        internal_forces(plastic, state, NodeField(m, ["u_x", "u_y"]), pmat)
