"""The quadrature rules an axisymmetric section accepts, by cell type. A
uniform state u_r = a·r, u_z = b·z + c (σrr = σθθ) imposed on the boundary
of a section with distorted cells, on the axis and off it, must come back
exactly inside: the interior nodes' equations ∫ Bᵀσ 2πr dA = 0 ask the rule
to integrate ∂(r·N_a)/∂r and ∂(r·N_a)/∂z exactly. Every GAUSS rule does,
and the one-point rule of TRI3 (those integrands are linear there). The
one point of TRI6, QUA4, QUA8 and QUA9 does not, and leaves the cell's
zero-energy modes, which the hoop term then holds by a condition of 1e9
instead of a refusal: those combinations are refused when the model is
built, naming the rule and the cell type, by every solid kind. The same
holds for a uniform axial gradient of a transported field (heat
conduction, diffusion), whose ∫ ∂N_a/∂z·k·g 2πr dA the one point of a
distorted QUA4 missed by 1e-3 of the gradient."""
import numpy as np
import pytest

import _rororide as r
from _rororide import Coords, FiniteElementSpace, Mesh, poi1_from_nodes

E, NU = 200.0, 0.3
A_R, B_Z, C_Z = 2e-3, -3e-3, 0.1


def section(etype, r0, seed, nr=4, nz=4):
    """Cells of `etype` over [r0, r0 + 1] × [0, 1], interior corners moved
    at random by up to 0.3 of a cell (on the axis, r0 = 0, nodes stay on
    it); quadratic cells take straight sides."""
    rng = np.random.default_rng(seed)
    c = Coords.axisymmetric()
    g = {}
    for i in range(nr + 1):
        for j in range(nz + 1):
            x, y = r0 + i / nr, j / nz
            if 0 < i < nr and 0 < j < nz:
                x += rng.uniform(-0.3, 0.3) / nr
                y += rng.uniform(-0.3, 0.3) / nz
            g[i, j] = c.add_node([x, y])
    q = Mesh(c, etype if etype == "QUA9" else "QUA4")
    mid = {}

    def between(*corners):
        key = tuple(sorted(corners))
        if key not in mid:
            mid[key] = c.add_node(list(np.mean([g[k].position() for k in corners], axis=0)))
        return mid[key]
    for i in range(nr):
        for j in range(nz):
            corners = [(i, j), (i + 1, j), (i + 1, j + 1), (i, j + 1)]
            cell = [g[k] for k in corners]
            if etype == "QUA9":
                cell += [between(corners[k], corners[(k + 1) % 4]) for k in range(4)] + [between(*corners)]
            q[0].add_cell(cell)
    linear = r.convert(q, "TRI3") if etype in ("TRI3", "TRI6") else q
    if etype in ("TRI6", "QUA8"):
        return r.to_quadratic(linear)
    return linear


def nodes_of(mesh):
    seen = {}
    for s in range(len(mesh)):
        for c in range(mesh[s].cell_count()):
            for n in mesh[s][c].nodes():
                seen.setdefault(n.id, n)
    return list(seen.values())


def solid(ctor, fes):
    if ctor == "heat_conduction":
        return r.heat_conduction(fes), [("k", 1.0)]
    if ctor == "fick":
        return r.fick(fes, "h"), [("D_h", 1.0)]
    if ctor == "elasticity":
        return r.elasticity(fes, "axisymmetric"), [("E", E), ("nu", NU)]
    if ctor == "plasticity_perfect":
        return r.plasticity_perfect(fes, "axisymmetric"), [("E", E), ("nu", NU), ("sigma_y", 1.0)]
    return r.mazars(fes, "axisymmetric"), [("E", E), ("nu", NU), ("eps_d0", 1e-4), ("A_t", 0.9), ("B_t", 5e3),
                                           ("A_c", 1.2), ("B_c", 1e3)]


# Each physics with its uniform state: (unknown, exact value at (r, z)),
# its material and the size its error is measured against.
UNIFORM = {
    "elasticity": ([("u_x", lambda x, y: A_R * x), ("u_y", lambda x, y: B_Z * y + C_Z)], [("E", E), ("nu", NU)],
                   abs(A_R)),
    "heat_conduction": ([("T", lambda x, y: 0.3 * y + 1.0)], [("k", 2.0)], 0.3),
}


def patch_error(mesh, rule, physics="elasticity"):
    quadratic = any(t != "TRI3" and t != "QUA4" for t in mesh.element_types())
    fes = FiniteElementSpace(mesh, "LAGRANGE2" if quadratic else None, rule)
    body = r.elasticity(fes, "axisymmetric") if physics == "elasticity" else r.heat_conduction(fes)
    fields, materials, size = UNIFORM[physics]
    nodes = nodes_of(mesh)
    pos = {n.id: n.position() for n in nodes}
    lo, hi = min(p[0] for p in pos.values()), max(p[0] for p in pos.values())
    outer = [n for n in nodes if pos[n.id][0] in (lo, hi) or pos[n.id][1] in (0.0, 1.0)]
    sup = poi1_from_nodes(outer)
    model, rhs = body, None
    for name, exact in fields:
        hold = r.dirichlet(body, name, sup, sup.barycenter())
        model = model | hold
        given = hold.constraint_rhs([(n, exact(*pos[n.id])) for n in outer])
        rhs = given if rhs is None else rhs | given
    mat = r.material_field(model, materials)
    u = r.solve(r.stiffness(model, mat), rhs)
    return max(abs(u.value(n, name) - exact(*pos[n.id])) for n in nodes for name, exact in fields) / size


TYPES = ["TRI3", "TRI6", "QUA4", "QUA8", "QUA9"]


@pytest.mark.parametrize("physics", list(UNIFORM))
@pytest.mark.parametrize("r0", [0.0, 0.5], ids=["on_axis", "off_axis"])
@pytest.mark.parametrize("etype", TYPES)
def test_every_rule_an_axisymmetric_section_accepts_holds_a_uniform_state(etype, r0, physics):
    label = {"elasticity": "Elasticity", "heat_conduction": "HeatConduction"}[physics]
    for seed in range(2):
        mesh = section(etype, r0, seed)
        assert patch_error(mesh, None, physics) <= 1e-12
        if etype == "TRI3":
            assert patch_error(mesh, "REDUCED", physics) <= 1e-12
            continue
        with pytest.raises(RuntimeError, match=rf"^{label}: the REDUCED rule on {etype} cells of an "
                                               r"axisymmetric section .* — build the space with the GAUSS rule"):
            patch_error(mesh, "REDUCED", physics)


TRANSPORT = ("heat_conduction", "fick")


@pytest.mark.parametrize("ctor", ["elasticity", "plasticity_perfect", "mazars", "heat_conduction", "fick"])
def test_every_section_kind_refuses_the_one_point_rule_where_it_does_not_hold_and_admits_it_elsewhere(ctor):
    label = {"elasticity": "Elasticity", "plasticity_perfect": "Plasticity", "mazars": "Damage",
             "heat_conduction": "HeatConduction", "fick": "Fick"}[ctor]
    # Refused on axisymmetric QUA4 sections, naming the rule and the type.
    fes = FiniteElementSpace(section("QUA4", 0.5, 0), None, "REDUCED")
    with pytest.raises(RuntimeError, match=rf"^{label}: the REDUCED rule on QUA4 cells of an axisymmetric section"):
        solid(ctor, fes)
    # Admitted: the full rule on every axisymmetric cell type, the one-point
    # rule on TRI3 sections, and the one-point rule in plane strain and in
    # 3-D, whose models are built as before.
    for etype in TYPES:
        mesh = section(etype, 0.0, 1)
        quadratic = etype not in ("TRI3", "QUA4")
        solid(ctor, FiniteElementSpace(mesh, "LAGRANGE2" if quadratic else None))
    solid(ctor, FiniteElementSpace(section("TRI3", 0.0, 1), None, "REDUCED"))
    plane = Coords(2)
    ids = [plane.add_node(p) for p in ([0, 0], [1, 0], [1.2, 1], [0, 0.8])]
    m = Mesh(plane, "QUA4")
    m[0].add_cell(ids)
    if ctor in TRANSPORT:
        assert solid(ctor, FiniteElementSpace(m, None, "REDUCED")) is not None
        return
    model = getattr(r, ctor)(FiniteElementSpace(m, None, "REDUCED"), "plane_strain")
    assert model is not None
    space = Coords(3)
    ids = [space.add_node(p) for p in ([0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [0, 0, 1], [1, 0, 1], [1, 1, 1],
                                       [0, 1, 1])]
    m = Mesh(space, "HEX8")
    m[0].add_cell(ids)
    assert getattr(r, ctor)(FiniteElementSpace(m, None, "REDUCED"), "full_3d") is not None
