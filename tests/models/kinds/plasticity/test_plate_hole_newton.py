"""Newton's method on a plane-stress quarter plate with a hole, pulled past
first yield in a few load steps, for von Mises and for Drucker-Prager with
associated and non-associated flow: every step converges to a small
residual within a bounded number of iterations, and the converged state
obeys the law as written from its definition (stresses on or inside the
yield surface, on it where the step was plastic, sigma_zz = 0, and the
plastic strain increment of the cone in the direction of its potential,
volumetric over equivalent deviatoric part = 3·psi).

The plane-stress tangent is the symmetric part of the condensed Jacobian,
so with non-associated flow the convergence is linear rather than
quadratic: more iterations than von Mises, but every step converges."""
import math

import numpy as np
import pytest

import _rororide as r

HOLE, HALF = 1.0, 3.0
NR, NA = 4, 4                    # cells along the radius and along the quarter arc
LOADS = (0.35, 0.5, 0.6)         # remote tension over the uniaxial yield stress
E, NU = 200.0, 0.3


def quarter_plate(nr=NR, na=NA):
    """QUA4 cells between the hole and the square boundary, the radial
    lines from the centre cut into nr pieces, the quarter into na angles."""
    c = r.Coords(2)
    grid = {}
    for j in range(na + 1):
        t = 0.5 * math.pi * j / na
        cs, sn = math.cos(t), math.sin(t)
        reach = HALF / max(abs(cs), abs(sn))
        for i in range(nr + 1):
            rad = HOLE + (reach - HOLE) * i / nr
            x, y = (0.0 if j == na else rad * cs), (0.0 if j == 0 else rad * sn)
            grid[i, j] = c.add_node([x, y])
    mesh = r.Mesh(c, "QUA4")
    for i in range(nr):
        for j in range(na):
            mesh[0].add_cell([grid[i, j], grid[i + 1, j], grid[i + 1, j + 1], grid[i, j + 1]])
    return mesh, grid


def edge_tension(grid, stress):
    """Consistent nodal forces of a uniform x traction on the edge x = HALF."""
    edge = [grid[NR, j] for j in range(NA // 2 + 1)]
    fx = {n.id: 0.0 for n in edge}
    for a, b in zip(edge, edge[1:]):
        half_force = stress * abs(b.position()[1] - a.position()[1]) / 2
        fx[a.id] += half_force
        fx[b.id] += half_force
    field = r.NodeField(r.poi1_from_nodes(edge), ["f_x", "f_y"])
    for n in edge:
        field[0].set_value(n, "f_x", fx[n.id])
        field[0].set_value(n, "f_y", 0.0)
    return field


def newton_steps(ctor, params, max_iter=25):
    mesh, grid = quarter_plate()
    fes = r.FiniteElementSpace(mesh)
    body = ctor(fes, "plane_stress")
    bottom = r.poi1_from_nodes([grid[i, 0] for i in range(NR + 1)])
    left = r.poi1_from_nodes([grid[i, NA] for i in range(NR + 1)])
    model = body | r.dirichlet(body, "u_y", bottom, bottom.barycenter()) | r.dirichlet(body, "u_x", left,
                                                                                     left.barycenter())
    mat = r.material_field(model, params)
    holds = r.stiffness(model, mat).filter("constraint")
    u = r.NodeField(mesh, ["u_x", "u_y"])
    prev, steps = None, []
    for load in LOADS:
        forces = edge_tension(grid, load)
        scale = load * HALF
        norms = []
        for _ in range(max_iter):
            strain = r.deformation(u.filter_components(["u_x", "u_y"]), fes)
            state = model.integrate_behavior(strain, mat, prev=prev)
            norms.append(math.sqrt(r.xtx(forces - model.internal_forces(state, u, mat))))
            if norms[-1] <= 1e-10 * scale:
                break
            k = r.tangent(model, mat, strain, prev=prev) | holds
            k.assemble()
            u = u + r.solve(k, forces - model.internal_forces(state, u, mat))
        steps.append((load, norms, scale, prev, state))
        prev = state
    return steps


def points(state):
    zone = state[0]
    return [(c, g) for c in range(zone.cell_count()) for g in range(zone.gauss_count())]


def stress(zone, c, g):
    sxx, syy, sxy, szz = (zone.value(c, g, "sigma_" + s) for s in ("xx", "yy", "xy", "zz"))
    return sxx, syy, sxy, szz


def q_i1(sxx, syy, sxy, szz):
    i1 = sxx + syy + szz
    q = math.sqrt(((sxx - syy) ** 2 + (syy - szz) ** 2 + (szz - sxx) ** 2) / 2 + 3 * sxy * sxy)
    return q, i1


# (law, material, yield function of (q, I1) in stress units, psi or None)
CASES = {
    "von_mises": (r.plasticity_perfect, [("E", E), ("nu", NU), ("sigma_y", 1.0)], lambda q, i1: q - 1.0, None),
    "dp_associated": (r.drucker_prager, [("E", E), ("nu", NU), ("friction", 0.2), ("k", 1.2), ("psi", 0.2)],
                      lambda q, i1: q + 0.2 * i1 - 1.2, 0.2),
    "dp_non_associated": (r.drucker_prager, [("E", E), ("nu", NU), ("friction", 0.2), ("k", 1.2), ("psi", 0.05)],
                          lambda q, i1: q + 0.2 * i1 - 1.2, 0.05),
}


@pytest.fixture(scope="module", params=sorted(CASES))
def run(request):
    ctor, params, f, psi = CASES[request.param]
    return request.param, newton_steps(ctor, params), f, psi


def test_every_load_step_converges(run):
    name, steps, _, _ = run
    # Linear convergence with the symmetric part of an unsymmetric Jacobian
    # needs more iterations than the quadratic rate of the associated laws.
    bound = 20 if name == "dp_non_associated" else 8
    for load, norms, scale, _, _ in steps:
        assert norms[-1] <= 1e-10 * scale, (name, load, norms)
        assert len(norms) - 1 <= bound, (name, load, len(norms) - 1)


def test_converged_state_obeys_the_law(run):
    name, steps, f, psi = run
    yielded = 0
    for load, _, _, before, after in steps:
        zone = after[0]
        for c, g in points(after):
            sxx, syy, sxy, szz = stress(zone, c, g)
            assert abs(szz) <= 1e-6, (name, load, c, g, szz)
            value = f(*q_i1(sxx, syy, sxy, szz))
            assert value <= 1e-8, (name, load, c, g, value)
            dp = zone.value(c, g, "p") - (before[0].value(c, g, "p") if before is not None else 0.0)
            if dp <= 1e-12:
                continue
            yielded += 1
            assert abs(value) <= 1e-8, (name, load, c, g, value)
            if psi is None:
                continue
            # Plastic strain increment along the potential q + psi·I1:
            # trace = 3·psi·dλ, equivalent deviatoric part = dλ (off the apex).
            inc = np.array([zone.value(c, g, "eps_p_" + s) - (before[0].value(c, g, "eps_p_" + s)
                                                              if before is not None else 0.0)
                            for s in ("xx", "yy", "zz", "yz", "xz", "xy")])
            trace = inc[:3].sum()
            dev = inc.copy()
            dev[:3] -= trace / 3
            eq = math.sqrt(2 / 3 * (dev[:3] @ dev[:3] + 2 * dev[3:] @ dev[3:]))
            assert trace == pytest.approx(3 * psi * eq, rel=1e-6, abs=1e-14), (name, load, c, g)
    # The loads reach past first yield: the steps did exercise the return.
    assert yielded >= 4, (name, yielded)


@pytest.mark.parametrize("psi", [0.05, 0.2])
def test_assembled_tangent_is_the_symmetric_part_of_the_residual_jacobian(psi):
    """The whole plate stretched past yield at every Gauss point from a
    state reached at 60 % of the stretch: the assembled tangent against a
    central difference of `internal_forces` in every displacement."""
    mesh, grid = quarter_plate()
    fes = r.FiniteElementSpace(mesh)
    body = r.drucker_prager(fes, "plane_stress")
    mat = r.material_field(body, [("E", E), ("nu", NU), ("friction", 0.2), ("k", 1.2), ("psi", psi)])
    nodes = sorted(grid.values(), key=lambda n: n.id)
    index = {(n.id, axis): 2 * k + j for k, n in enumerate(nodes) for j, axis in enumerate("xy")}

    def field(v):
        u = r.NodeField(mesh, ["u_x", "u_y"])
        for k, n in enumerate(nodes):
            u[0].set_value(n, "u_x", float(v[2 * k]))
            u[0].set_value(n, "u_y", float(v[2 * k + 1]))
        return u

    v = np.array([[n.position()[0] * 0.012, -n.position()[1] * 0.004] for n in nodes]).ravel()
    prev = body.integrate_behavior(r.deformation(field(0.6 * v), fes), mat)

    def forces(w):
        u = field(w)
        f = body.internal_forces(body.integrate_behavior(r.deformation(u, fes), mat, prev=prev), u, mat)
        return np.array([f.value(n, "f_" + axis) for n in nodes for axis in "xy"])

    state = body.integrate_behavior(r.deformation(field(v), fes), mat, prev=prev)
    assert all(state[0].value(c, g, "p") > prev[0].value(c, g, "p") for c, g in points(state))

    k = r.tangent(body, mat, r.deformation(field(v), fes), prev=prev)
    dense = np.array(k.dense()).reshape(k.n_rows(), k.n_cols())
    rows = [index[n, name[-1]] for n, name in k.row_dofs()]
    cols = [index[n, name[-1]] for n, name in k.col_dofs()]
    tangent = np.zeros((len(index), len(index)))
    tangent[np.ix_(rows, cols)] = dense

    h = 1e-7
    jac = np.zeros_like(tangent)
    for j in range(len(v)):
        up, down = v.copy(), v.copy()
        up[j] += h
        down[j] -= h
        jac[:, j] = (forces(up) - forces(down)) / (2 * h)
    size = np.abs(jac).max()
    assert np.abs(tangent - (jac + jac.T) / 2).max() <= 1e-6 * size
    if psi != 0.2:
        # Non-associated flow: the Jacobian itself is unsymmetric, so the
        # comparison above is not a comparison with the Jacobian.
        assert np.abs(jac - jac.T).max() >= 1e-3 * size
    else:
        assert np.abs(tangent - jac).max() <= 1e-6 * size


def displacement_steps(psi, stretches, max_iter=30):
    """The plate's edge x = HALF moved to each stretch in turn (u_x imposed
    there), Drucker-Prager with friction 0.2 and the given psi; returns per
    step the mean remote stress (the edge's reaction over its length) and
    the Newton iterations, None for a step that did not converge."""
    mesh, grid = quarter_plate()
    fes = r.FiniteElementSpace(mesh)
    body = r.drucker_prager(fes, "plane_stress")
    bottom = r.poi1_from_nodes([grid[i, 0] for i in range(NR + 1)])
    left = r.poi1_from_nodes([grid[i, NA] for i in range(NR + 1)])
    edge = [grid[NR, j] for j in range(NA // 2 + 1)]
    pulled = r.poi1_from_nodes(edge)
    pull = r.dirichlet(body, "u_x", pulled, pulled.barycenter())
    model = (body | r.dirichlet(body, "u_y", bottom, bottom.barycenter())
             | r.dirichlet(body, "u_x", left, left.barycenter()) | pull)
    mat = r.material_field(model, [("E", E), ("nu", NU), ("friction", 0.2), ("k", 1.2), ("psi", psi)])
    holds = r.stiffness(model, mat).filter("constraint")
    u = r.NodeField(mesh, ["u_x", "u_y"])
    prev, out = None, []
    for stretch in stretches:
        imposed = pull.constraint_rhs([(n, stretch) for n in edge])
        for it in range(max_iter):
            strain = r.deformation(u.filter_components(["u_x", "u_y"]), fes)
            state = model.integrate_behavior(strain, mat, prev=prev)
            res = imposed - model.internal_forces(state, u, mat)
            if math.sqrt(r.xtx(res)) <= 1e-10 * HALF:
                break
            k = r.tangent(model, mat, strain, prev=prev) | holds
            k.assemble()
            u = u + r.solve(k, res)
        else:
            out.append(None)
            break
        forces = body.internal_forces(state, u.filter_components(["u_x", "u_y"]), mat)
        out.append((sum(forces.value(n, "f_x") for n in edge) / HALF, it))
        prev = state
    return out


def test_displacement_control_follows_the_non_associated_law_past_its_limit_load():
    """Near the limit load, load steps with the symmetric tangent of
    non-associated flow stall; moving the loaded edge instead converges at
    every step, through the peak of the load and down the softening branch
    after it, and the peak stays below the associated law's limit load,
    which bounds it from above."""
    stretches = [0.002 * k for k in range(1, 21)]
    non_associated = displacement_steps(0.05, stretches)
    associated = displacement_steps(0.2, stretches)
    for name, steps in (("non-associated", non_associated), ("associated", associated)):
        assert None not in steps and len(steps) == len(stretches), (name, steps)
        assert max(it for _, it in steps) <= 20, (name, steps)
    loads = [s for s, _ in non_associated]
    peak = int(np.argmax(loads))
    # The peak lies inside the run, and the load falls after it.
    assert 0 < peak < len(loads) - 3, loads
    assert loads[-1] < loads[peak] - 1e-3, loads
    assert loads[peak] < max(s for s, _ in associated), (loads[peak], associated)
    # Beyond the elastic range: the peak is well past first yield.
    assert loads[peak] > 0.6
