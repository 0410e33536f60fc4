"""A Drucker-Prager cube loaded in three ways until it flows: uniaxial
compression and uniaxial tension, which end on the cone, and equal
stretching along the three axes, which ends at the apex. Imposed
displacements, Newton iterations with the tangent of each step
(`tangent`), the Gauss-point state carried from step to step.

One HEX8 unit cube is held on its three symmetry planes (u_x = 0 on
x = 0 and so on) and its faces x = 1 (and y = 1, z = 1 for the stretch)
are moved step by step. The material is the plain cone
f = q + alpha·I1 − k with non-associated flow (potential q + psi·I1,
psi < alpha). Closed forms of the perfectly plastic cone:

    uniaxial compression (sigma = −s)   q = s, I1 = −s   s = k/(1 − alpha)
    uniaxial tension     (sigma = s)    q = s, I1 = s    s = k/(1 + alpha)
    equal stretching (hydrostatic)      q = 0            I1 = k/alpha: the
                                                         apex, mean stress
                                                         k/(3 alpha)

Each path's stress grows elastically, then stays on its limit. The
tangent assembled for a non-associated law is the symmetric part of the
algorithmic one, so Newton converges, but not quadratically.

Last, a plane-stress plate of 3 × 3 quadrilaterals stretched equally in x
and y: sigma_zz = 0 makes I1 = 2s and q = s, so the cone holds it at
s = k/(1 + 2 alpha). Its thickness strain starts, at each Gauss point, in
the region where the return goes to the apex and sigma_zz does not change
with eps_zz; the plane-stress step finds it by a bracket there.
"""
import math
import operator
from functools import reduce

from _rororide import (Coords, FiniteElementSpace, Mesh, NodeField, deformation, dirichlet, drucker_prager,
                       material_field, poi1_from_nodes, solve, stiffness, tangent, xtx)

E, NU, ALPHA, K, PSI = 200.0, 0.3, 0.2, 1.0, 0.1
NAMES = ["u_x", "u_y", "u_z"]


def run(moved_axes, stretches):
    """Moves the faces at 1 along `moved_axes` to each stretch in turn;
    returns the stress at a Gauss point and p after each step."""
    c = Coords(3)
    ids = [c.add_node(p) for p in ([0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0],
                                   [0, 0, 1], [1, 0, 1], [1, 1, 1], [0, 1, 1])]
    mesh = Mesh(c, "HEX8")
    mesh[0].add_cell(ids)
    fes = FiniteElementSpace(mesh)
    cube = drucker_prager(fes, "solid")
    model = cube
    pulls = []
    for axis, var in enumerate(NAMES):
        held = poi1_from_nodes([n for n in ids if n.position()[axis] == 0])
        model = model | dirichlet(cube, var, held, held.barycenter())
        if axis in moved_axes:
            face = poi1_from_nodes([n for n in ids if n.position()[axis] == 1])
            pull = dirichlet(cube, var, face, face.barycenter())
            model = model | pull
            pulls.append((pull, [n for n in ids if n.position()[axis] == 1]))
    mat = material_field(model, [("E", E), ("nu", NU), ("friction", ALPHA), ("k", K), ("psi", PSI)])
    holds = stiffness(model, mat).filter("constraint")
    u, prev, out = NodeField(mesh, NAMES), None, []
    for stretch in stretches:
        for it in range(1, 60):
            d = deformation(u.filter_components(NAMES), fes)
            state = model.integrate_behavior(d, mat, prev=prev)
            imposed = reduce(operator.or_, [pull.constraint_rhs([(n, stretch) for n in face]) for pull, face in pulls])
            res = imposed - model.internal_forces(state, u, mat)
            if math.sqrt(xtx(res)) < 1e-11:
                break
            k = tangent(model, mat, d, prev=prev) | holds
            k.assemble()
            du = solve(k, res)
            u = u + du
        else:
            raise RuntimeError(f"stretch {stretch} did not converge (residual {math.sqrt(xtx(res)):.2e})")
        prev = state
        sigma = [state[0].value(0, 0, "sigma_" + s) for s in ("xx", "yy", "zz", "yz", "xz", "xy")]
        out.append((stretch, sigma, state[0].value(0, 0, "p"), it))
    return out


def run_plate(stretches, n=3):
    """The plate [0, 1]² in n × n cells, held on x = 0 (u_x) and y = 0
    (u_y), its edges x = 1 and y = 1 moved to each stretch in turn;
    returns sigma_xx, sigma_yy at a Gauss point, the largest |sigma_zz| and
    p after each step."""
    c = Coords(2)
    ids = {(i, j): c.add_node([i / n, j / n]) for j in range(n + 1) for i in range(n + 1)}
    mesh = Mesh(c, "QUA4")
    for j in range(n):
        for i in range(n):
            mesh[0].add_cell([ids[i, j], ids[i + 1, j], ids[i + 1, j + 1], ids[i, j + 1]])
    fes = FiniteElementSpace(mesh)
    plate = drucker_prager(fes, "plane_stress")
    model, pulls = plate, []
    for axis, var in enumerate(NAMES[:2]):
        held = poi1_from_nodes([nd for nd in ids.values() if nd.position()[axis] == 0])
        edge = [nd for nd in ids.values() if nd.position()[axis] == 1]
        pull = dirichlet(plate, var, poi1_from_nodes(edge), poi1_from_nodes(edge).barycenter())
        model = model | dirichlet(plate, var, held, held.barycenter()) | pull
        pulls.append((pull, edge))
    mat = material_field(model, [("E", E), ("nu", NU), ("friction", ALPHA), ("k", K), ("psi", PSI)])
    holds = stiffness(model, mat).filter("constraint")
    u, prev, out = NodeField(mesh, NAMES[:2]), None, []
    for stretch in stretches:
        for it in range(1, 60):
            d = deformation(u.filter_components(NAMES[:2]), fes)
            state = model.integrate_behavior(d, mat, prev=prev)
            imposed = reduce(operator.or_,
                             [pull.constraint_rhs([(nd, stretch) for nd in edge]) for pull, edge in pulls])
            res = imposed - model.internal_forces(state, u, mat)
            if math.sqrt(xtx(res)) < 1e-11:
                break
            k = tangent(model, mat, d, prev=prev) | holds
            k.assemble()
            u = u + solve(k, res)
        else:
            raise RuntimeError(f"stretch {stretch} did not converge (residual {math.sqrt(xtx(res)):.2e})")
        prev = state
        zz = max(abs(state.max("sigma_zz")), abs(state.min("sigma_zz")))
        out.append((stretch, [state[0].value(0, 0, "sigma_xx"), state[0].value(0, 0, "sigma_yy"), zz],
                    state[0].value(0, 0, "p"), it))
    return out


def report(title, rows, value, limit):
    print(title)
    print("    stretch      stress       limit       p           iterations")
    for stretch, sigma, p, it in rows:
        print(f"  {stretch:9.5f}  {value(sigma):10.6f}  {limit:10.6f}  {p:10.3e}  {it:5d}")
    return value(rows[-1][1])


def main():
    steps = [0.002, 0.004, 0.006, 0.01, 0.015, 0.02]
    s_c = K / (1 - ALPHA)
    got = report(f"uniaxial compression: |sigma_xx| reaches k/(1 - alpha) = {s_c:.6f}",
                 run({0}, [-e for e in steps]), lambda s: -s[0], s_c)
    assert abs(got - s_c) < 1e-9
    s_t = K / (1 + ALPHA)
    got = report(f"uniaxial tension: sigma_xx reaches k/(1 + alpha) = {s_t:.6f}", run({0}, steps), lambda s: s[0],
                 s_t)
    assert abs(got - s_t) < 1e-9
    apex = K / (3 * ALPHA)
    rows = run({0, 1, 2}, [0.0005, 0.001, 0.002, 0.004])
    got = report(f"equal stretching: the mean stress reaches the apex k/(3 alpha) = {apex:.6f}", rows,
                 lambda s: sum(s[:3]) / 3, apex)
    assert abs(got - apex) < 1e-12 and all(abs(v) < 1e-12 for v in rows[-1][1][3:])
    s_b = K / (1 + 2 * ALPHA)
    rows = run_plate([0.002, 0.004, 0.01, 0.02])
    got = report(f"plane-stress plate stretched equally: sigma_xx = sigma_yy reaches k/(1 + 2 alpha) = {s_b:.6f}",
                 rows, lambda s: s[0], s_b)
    assert abs(got - s_b) < 1e-9 and abs(rows[-1][1][1] - s_b) < 1e-9
    assert all(row[1][2] <= 1e-10 for row in rows)
    print("ok")


if __name__ == "__main__":
    main()
