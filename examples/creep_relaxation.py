"""Stress relaxation of a bar held at constant strain: linear Norton creep
(n = 1), time steps `dt`, Newton iterations on the equilibrium with the
tangent of the step, the Gauss-point state carried from step to step.

A unit cube of 2 × 1 × 1 HEX8 cells is held on its three symmetry planes
(u_x = 0 on x = 0, u_y = 0 on y = 0, u_z = 0 on z = 0) and pulled at
x = 2 to u_x = 2·eps0 in a first step of dt = 0 (elastic, no time passes),
then held there. The lateral faces are free, so the bar is in uniaxial
stress sigma, and with n = 1 the creep rate is dp/dt = sigma/K. Closed
forms, with the strain held (elastic strain = eps0 − creep strain):

    continuous        sigma(t) = E·eps0·exp(−E·t/K)
    backward Euler    sigma_k+1 = sigma_k / (1 + E·dt/K)

The integration is implicit, so the computed stresses follow the
backward-Euler recurrence to the solver's accuracy, and the continuous
curve to within the O(dt) error of the scheme, which shrinks with dt.
"""
import math

from _rororide import (Coords, FiniteElementSpace, Mesh, NodeField, creep_norton, deformation, dirichlet,
                       material_field, poi1_from_nodes, solve, stiffness, tangent, xtx)

E, NU, K, EPS0 = 200.0, 0.3, 1000.0, 0.001
DT, STEPS = 0.5, 12


def bar():
    c = Coords(3)
    ids = {(i, j, k): c.add_node([float(i), float(j), float(k)])
           for i in range(3) for j in range(2) for k in range(2)}
    mesh = Mesh(c, "HEX8")
    for i in range(2):
        mesh[0].add_cell([ids[i, 0, 0], ids[i + 1, 0, 0], ids[i + 1, 1, 0], ids[i, 1, 0],
                          ids[i, 0, 1], ids[i + 1, 0, 1], ids[i + 1, 1, 1], ids[i, 1, 1]])
    return mesh, ids


def main():
    mesh, ids = bar()
    names = ["u_x", "u_y", "u_z"]
    fes = FiniteElementSpace(mesh)
    body = creep_norton(fes, "solid")
    model = body
    for axis, var in enumerate(names):
        held = poi1_from_nodes([n for n in ids.values() if n.position()[axis] == 0])
        model = model | dirichlet(body, var, held, held.barycenter())
    end = poi1_from_nodes([n for n in ids.values() if n.position()[0] == 2])
    pull = dirichlet(body, "u_x", end, end.barycenter())
    model = model | pull
    pulled = [n for n in ids.values() if n.position()[0] == 2]
    mat = material_field(model, [("E", E), ("nu", NU), ("K", K), ("n", 1.0)])
    holds = stiffness(model, mat).filter("constraint")

    u, prev = NodeField(mesh, names), None
    recurrence = E * EPS0
    print(f"Norton n = 1, E = {E:g}, K = {K:g}, held strain {EPS0:g}, dt = {DT:g}")
    print("  step      t     sigma_xx   backward Euler   exp(-E t/K)  iterations")
    worst_recurrence = worst_exp = 0.0
    for step in range(STEPS + 1):
        dt = 0.0 if step == 0 else DT
        t = step * DT
        for it in range(1, 15):
            d = deformation(u.filter_components(names), fes)
            state = model.integrate_behavior(d, mat, prev=prev, dt=dt)
            # The residual node by node: the imposed stretch minus the
            # internal forces (relation values at the multipliers).
            res = pull.constraint_rhs([(n, 2 * EPS0) for n in pulled]) - model.internal_forces(state, u, mat)
            if math.sqrt(xtx(res)) < 1e-13:
                break
            k = tangent(model, mat, d, prev=prev, dt=dt) | holds
            k.assemble()
            du = solve(k, res)
            u = u + du
        else:
            raise RuntimeError(f"step {step} did not converge (residual {math.sqrt(xtx(res)):.2e})")
        prev = state
        sigma = state[0].value(0, 0, "sigma_xx")
        if step > 0:
            recurrence /= 1 + E * DT / K
        closed = E * EPS0 * math.exp(-E * t / K)
        print(f"  {step:4d}  {t:5.2f}  {sigma:11.8f}  {recurrence:15.8f}  {closed:12.8f}  {it:10d}")
        worst_recurrence = max(worst_recurrence, abs(sigma - recurrence) / (E * EPS0))
        worst_exp = max(worst_exp, abs(sigma - closed) / (E * EPS0))
        # Uniaxial stress: the lateral stresses vanish at every Gauss point.
        assert max(abs(state[0].value(c, g, n)) for c in range(2) for g in range(8)
                   for n in ("sigma_yy", "sigma_zz", "sigma_xy")) < 1e-10
    print(f"largest difference / (E eps0): backward-Euler recurrence {worst_recurrence:.1e}, "
          f"continuous closed form {worst_exp:.1e} (the O(dt) error of the scheme, E dt/K = {E * DT / K:g})")
    assert worst_recurrence < 1e-10
    assert worst_exp < E * DT / K
    print("ok")


if __name__ == "__main__":
    main()
