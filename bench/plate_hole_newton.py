"""Newton's method with `tangent` on a plane-stress quarter plate with a hole
(hole radius 1, half-width 3, QUA4 cells, E = 200, nu = 0.3, tensile yield
stresses 1): iterations per load step under load control, and the limit
load traced by moving the loaded edge (displacement control), for von Mises,
associated Drucker-Prager (friction = psi = 0.2, k = 1.2) and non-associated
Drucker-Prager (psi = 0.1). Prints the figures of docs/materials.md.

    .venv/bin/python bench/plate_hole_newton.py [--radial 6] [--arc 8]
"""
import argparse
import math
import os
import sys
import time

import _rororide as r

# The quarter plate of the tests' Newton cases, here at any division.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "models", "kinds",
                                "plasticity"))
from test_plate_hole_newton import HALF, HOLE, quarter_plate  # noqa: E402

E, NU = 200.0, 0.3
LOADS = (0.3, 0.4, 0.5, 0.55, 0.6, 0.62, 0.64, 0.66)
LAWS = {
    "von Mises": (r.plasticity_perfect, [("sigma_y", 1.0)]),
    "associated Drucker-Prager": (r.drucker_prager, [("friction", 0.2), ("k", 1.2), ("psi", 0.2)]),
    "non-associated Drucker-Prager": (r.drucker_prager, [("friction", 0.2), ("k", 1.2), ("psi", 0.1)]),
}


def loaded_edge(grid, nr, na):
    """The nodes on x = HALF, bottom to the corner."""
    return [grid[nr, j] for j in range(na // 2 + 1)]


def edge_tension(grid, nr, na, stress):
    """Consistent nodal forces of a uniform traction `stress` along x on the edge x = HALF."""
    edge = loaded_edge(grid, nr, na)
    f = r.NodeField(r.poi1_from_nodes(edge), ["f_x"])
    pos = r.positions(r.poi1_from_nodes(edge))
    y = [pos.value(n, "Y") for n in edge]
    for k, n in enumerate(edge):
        w = 0.0
        if k > 0:
            w += 0.5 * (y[k] - y[k - 1])
        if k + 1 < len(edge):
            w += 0.5 * (y[k + 1] - y[k])
        f[0].set_value(n, "f_x", stress * w)
    return f


def setup(ctor, params, nr, na, pulled=False):
    mesh, grid = quarter_plate(nr, na)
    fes = r.FiniteElementSpace(mesh)
    body = ctor(fes, "plane_stress")
    bottom = r.poi1_from_nodes([grid[i, 0] for i in range(nr + 1)])
    left = r.poi1_from_nodes([grid[i, na] for i in range(nr + 1)])
    model = body | r.dirichlet(body, "u_y", bottom, bottom.barycenter()) | r.dirichlet(body, "u_x", left,
                                                                                     left.barycenter())
    pull = None
    if pulled:
        edge = r.poi1_from_nodes(loaded_edge(grid, nr, na))
        pull = r.dirichlet(body, "u_x", edge, edge.barycenter())
        model = model | pull
    mat = r.material_field(model, [("E", E), ("nu", NU)] + params)
    return mesh, grid, fes, body, model, mat, pull


def load_control(ctor, params, nr, na, max_iter=60):
    mesh, grid, fes, body, model, mat, _ = setup(ctor, params, nr, na)
    holds = r.stiffness(model, mat).filter("constraint")
    u, prev, counts = r.NodeField(mesh, ["u_x", "u_y"]), None, []
    for load in LOADS:
        forces = edge_tension(grid, nr, na, load)
        for it in range(max_iter + 1):
            strain = r.deformation(u.filter_components(["u_x", "u_y"]), fes)
            try:
                state = model.integrate_behavior(strain, mat, prev=prev)
            except RuntimeError:                # an iterate the law refuses (a diverging step)
                it = max_iter + 1
                break
            res = forces - model.internal_forces(state, u, mat)
            if math.sqrt(r.xtx(res)) <= 1e-10 * load * HALF:
                break
            k = r.tangent(model, mat, strain, prev=prev) | holds
            k.assemble()
            u = u + r.solve(k, res)
        if it > max_iter or math.sqrt(r.xtx(res)) > 1e-10 * load * HALF:
            counts.append(None)
            break
        counts.append(it)
        prev = state
    return counts


def displacement_control(ctor, params, nr, na, step, steps, max_iter=60):
    mesh, grid, fes, body, model, mat, pull = setup(ctor, params, nr, na, pulled=True)
    holds = r.stiffness(model, mat).filter("constraint")
    edge = loaded_edge(grid, nr, na)
    u, prev, out = r.NodeField(mesh, ["u_x", "u_y"]), None, []
    for s in range(1, steps + 1):
        imposed = pull.constraint_rhs([(n, step * s) for n in edge])
        for it in range(max_iter + 1):
            strain = r.deformation(u.filter_components(["u_x", "u_y"]), fes)
            try:
                state = model.integrate_behavior(strain, mat, prev=prev)
            except RuntimeError:
                it = max_iter + 1
                break
            res = imposed - model.internal_forces(state, u, mat)
            if math.sqrt(r.xtx(res)) <= 1e-10 * HALF:
                break
            k = r.tangent(model, mat, strain, prev=prev) | holds
            k.assemble()
            u = u + r.solve(k, res)
        if it > max_iter or math.sqrt(r.xtx(res)) > 1e-10 * HALF:
            out.append((step * s, None, None))
            break
        forces = body.internal_forces(state, u.filter_components(["u_x", "u_y"]), mat)
        out.append((step * s, sum(forces.value(n, "f_x") for n in edge) / HALF, it))
        prev = state
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--radial", type=int, default=6, help="cells along the radius")
    ap.add_argument("--arc", type=int, default=8, help="cells along the quarter arc (even)")
    ap.add_argument("--steps", type=int, default=120, help="number of edge displacement steps")
    ap.add_argument("--step", type=float, default=0.0005, help="edge displacement step, a fraction of the half-width")
    a = ap.parse_args()
    t0 = time.perf_counter()
    print(f"quarter plate, {a.radial} x {a.arc} QUA4 cells; load steps {LOADS} of the tensile yield stress")
    for name, (ctor, params) in LAWS.items():
        print(f"{name}: Newton iterations per load step {load_control(ctor, params, a.radial, a.arc)}")
    for name, (ctor, params) in LAWS.items():
        run = displacement_control(ctor, params, a.radial, a.arc, a.step * HALF, a.steps)
        done = [(d, s, it) for d, s, it in run if s is not None]
        d, peak, _ = max(done, key=lambda t: t[1])
        its = [it for _, _, it in done]
        print(f"{name}: limit load {peak:.4f} at an edge displacement of {d:.3f}; "
              f"{len(done)} of {a.steps} displacement steps converged, {min(its)}-{max(its)} iterations")
    print(f"total {time.perf_counter() - t0:.1f} s")


if __name__ == "__main__":
    main()
