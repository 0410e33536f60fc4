"""A concrete bar pulled past its peak stress: Mazars damage in plane
stress, displacement control, the stress-strain curve through its
softening branch.

The bar, 2 × 1 in one cell, E = 30000, nu = 0.2, is held at x = 0
(u_x = 0) and on its lower edge (u_y = 0), and its end x = 2 is moved
step by step. Its state stays uniform, a uniaxial stress, so every point
follows the closed form of the tension branch:

    kappa = max(eps_d0, eps),  d = 1 − eps_d0 (1 − A_t) / kappa − A_t exp(−B_t (kappa − eps_d0))
    sigma = (1 − d) E eps

which peaks at some strain past eps_d0 and then softens. Each step is
solved by iterations on the residual of the internal forces with the
damage model's `tangent`, the secant stiffness (1 − d) times the elastic
matrix; the history variable `kappa` is carried from step to step
(`prev`), so the unloading at the end goes back to the origin along the
secant of the damage reached.

One cell, because past the peak a uniform state of a longer bar is
unstable: the slightest excess of strain in one cell softens it further
while the others unload, and the strain localises in that cell (the
iterations then move away from the uniform state). That is the physics
of softening, not a fault of the iterations, and needs a regularised
model to be followed mesh-independently.
"""
import math

from _rororide import (Coords, FiniteElementSpace, Mesh, NodeField, deformation, dirichlet, material_field,
                       mazars, poi1_from_nodes, solve, stiffness, tangent, xtx)

LENGTH, DEPTH, NX = 2.0, 1.0, 1
E, NU, EPS_D0, A_T, B_T = 30000.0, 0.2, 1e-4, 0.9, 12000.0


def closed_form(eps, kappa_before=0.0):
    kappa = max(EPS_D0, eps, kappa_before)
    d = 0.0 if kappa <= EPS_D0 else 1 - EPS_D0 * (1 - A_T) / kappa - A_T * math.exp(-B_T * (kappa - EPS_D0))
    return (1 - d) * E * eps, d, kappa


def main():
    c = Coords(2)
    ids = {(i, j): c.add_node([LENGTH * i / NX, DEPTH * j]) for i in range(NX + 1) for j in range(2)}
    mesh = Mesh(c, "QUA4")
    for i in range(NX):
        mesh[0].add_cell([ids[i, 0], ids[i + 1, 0], ids[i + 1, 1], ids[i, 1]])
    fes = FiniteElementSpace(mesh)
    bar = mazars(fes, "plane_stress")
    held = poi1_from_nodes([ids[0, 0], ids[0, 1]])
    bottom = poi1_from_nodes([ids[i, 0] for i in range(NX + 1)])
    end = poi1_from_nodes([ids[NX, 0], ids[NX, 1]])
    pull = dirichlet(bar, "u_x", end, end.barycenter())
    model = bar | dirichlet(bar, "u_x", held, held.barycenter()) | dirichlet(bar, "u_y", bottom,
                                                                            bottom.barycenter()) | pull
    mat = material_field(model, [("E", E), ("nu", NU), ("eps_d0", EPS_D0), ("A_t", A_T), ("B_t", B_T),
                                 ("A_c", 1.2), ("B_c", 1500.0)])
    holds = stiffness(model, mat).filter("constraint")

    # Loading past the peak, then unloading to zero.
    strains = [k * 2.5e-5 for k in range(1, 17)] + [3e-4, 1.5e-4, 0.0]
    u = NodeField(mesh, ["u_x", "u_y"])
    prev, kappa, peak = None, 0.0, 0.0
    print("   strain      stress   closed form   damage   iterations")
    for eps in strains:
        stretch = eps * LENGTH
        norms = []
        for _ in range(30):
            strain = deformation(u.filter_components(["u_x", "u_y"]), fes)
            state = model.integrate_behavior(strain, mat, prev=prev)
            res = pull.constraint_rhs([(ids[NX, 0], stretch), (ids[NX, 1], stretch)]) \
                - model.internal_forces(state, u, mat)
            norms.append(math.sqrt(xtx(res)))
            if norms[-1] <= 1e-10 * max(E * 1e-4, abs(stretch) * E):
                break
            k = tangent(model, mat, strain, prev=prev) | holds
            k.assemble()
            du = solve(k, res)
            u = u + du
        else:
            raise RuntimeError(f"no convergence at strain {eps}: {norms}")
        prev = state
        zone = state[0]
        sigma = zone.value(0, 0, "sigma_xx")
        want, d, kappa = closed_form(eps, kappa)
        for c_ in range(zone.cell_count()):
            for g in range(zone.gauss_count()):
                assert abs(zone.value(c_, g, "sigma_xx") - want) <= 1e-9 * E * 1e-4
        peak = max(peak, sigma)
        print(f"  {eps:.3e}  {sigma:10.6f}  {want:10.6f}   {zone.value(0, 0, 'damage'):.4f}   {len(norms) - 1}")
    print(f"peak stress {peak:.5f}; the last loading step carries {closed_form(4e-4)[0]:.5f}: softening")
    assert closed_form(4e-4)[0] < 0.8 * peak
    print("ok")


main()
