"""The default solve of symmetric models whose matrix needs pivoting (a
truss embedded in a plate, soft held unknowns tied by relations to far
unknowns, K − ω²M past the first eigenvalue), each beside the same model
without what makes it need pivoting (the plate without the truss, the
relations tied to near unknowns, K alone). Run by hand, not in CI:

    python3 bench/indefinite_ldlt.py [--runs 3] [--nx 160] [--ny 40]

Prints, per model, the factorisation each solve ran (the end of the
"detailed" line), the processor time of the process (all its threads) of
`solve(k, load, cache=False)`, min and median of --runs runs, the ratio to
its plain twin (1.2 at most is the aim), and the answer's largest
difference from a reference: solve_eliminate with the Cholesky where the
physics is positive definite, else the relative residual ‖K·u − f‖/‖f‖
of the product the library computes (`mul_dense`)."""
import argparse
import os
import statistics
import sys
import time

import numpy as np

import _rororide as r
from remote_point_solve import line_of  # the detailed line, read from the process's stdout


def plate(nx, ny):
    """A QUA4 plate of nx × ny squares of side 1/ny in plane stress, its
    edge x = 0 held by imposed values; returns (coords, mesh, body, nodes
    by (i, j), model)."""
    c = r.Coords(2)
    COORDS.append(c)
    h = 1.0 / ny
    ids = {(i, j): c.add_node([i * h, j * h]) for j in range(ny + 1) for i in range(nx + 1)}
    m = r.Mesh(c, "QUA4")
    for j in range(ny):
        for i in range(nx):
            m[0].add_cell([ids[i, j], ids[i + 1, j], ids[i + 1, j + 1], ids[i, j + 1]])
    body = r.elasticity(r.FiniteElementSpace(m), "plane_stress")
    held = r.poi1_from_nodes([ids[0, j] for j in range(ny + 1)])
    model = body
    for v in ("u_x", "u_y"):
        model = model | r.dirichlet(body, v, held, held.barycenter())
    return c, m, body, ids, model


def far_load(ids, nx, ny):
    tip = [ids[nx, j] for j in range(ny + 1)]
    f = r.NodeField(r.poi1_from_nodes(tip), ["f_x", "f_y"])
    for x in tip:
        f[0].set_value(x, "f_y", -1.0 / len(tip))
    return f


def embedded_plate(nx, ny, bars):
    c, m, body, ids, held_model = plate(nx, ny)
    model = held_model
    if bars:
        # A truss of `bars` cells along a slanted line through the plate's
        # cells (its nodes inside cells, off the plate's nodes).
        xs = np.linspace(0.013, nx / ny - 0.017, bars + 1)
        pts = [c.add_node([float(x), float(0.21 + 0.55 * x / (nx / ny))]) for x in xs]
        bar = r.Mesh(c, "SEG2")
        for a, b in zip(pts, pts[1:]):
            bar[0].add_cell([a, b])
        physics = body | r.truss(r.FiniteElementSpace(bar))
        tie = r.embedded(physics, bar, m, ["u_x", "u_y"])
        model = held_model | r.truss(r.FiniteElementSpace(bar)) | tie
        mats = r.material_field_per_sub_model(model, [[("E", 1000.0), ("nu", 0.3)], [], [], [("E", 2e5), ("A", 0.01)],
                                                      []])
    else:
        mats = r.material_field(model, [("E", 1000.0), ("nu", 0.3)])
    return model, r.stiffness(model, mats), far_load(ids, nx, ny)


def tied_plate(nx, ny, terms, far):
    """The held plate and a soft truss (E 1e-6 of the plate's) of 100 bars
    lying over it, not meshed with it: each truss node's u_x and u_y held
    by one relation of `terms` terms, +1 on it and −1/(terms − 1) on plate
    nodes either far away (`far`: spread over the plate) or around the
    point it lies on."""
    c, m, body, ids, held_model = plate(nx, ny)
    h = 1.0 / ny
    bars = 100
    xs = np.linspace(2 * h, (nx - 3) * h, bars + 1)
    pts = [c.add_node([float(x), 0.5 + 0.013]) for x in xs]
    bar = r.Mesh(c, "SEG2")
    for a, b in zip(pts, pts[1:]):
        bar[0].add_cell([a, b])
    model = held_model | r.truss(r.FiniteElementSpace(bar))
    for q, x in enumerate(xs):
        i, j = int(round(x / h)), ny // 2
        for v in ("u_x", "u_y"):
            if far:
                others = [ids[(i + nx // 3 + 7 * t) % (nx - 1) + 1, (j + 5 * t + 3) % ny] for t in range(terms - 1)]
            else:
                others = [ids[i + (t % 2), j + (t // 2) % 2] for t in range(terms - 1)]
            tie = [(r.poi1_from_nodes([pts[q]]), v, 1.0)] + [(r.poi1_from_nodes([o]), v, -1.0 / (terms - 1))
                                                          for o in others]
            here = r.poi1_from_nodes([pts[q]])
            model = model | r.mpc(model, tie, here.barycenter())
    mats = r.material_field_per_sub_model(model, [[("E", 1000.0), ("nu", 0.3)], [], [], [("E", 1e-3), ("A", 0.01)]]
                                          + [[]] * (2 * (bars + 1)))
    return model, r.stiffness(model, mats), far_load(ids, nx, ny)


def vibrating_plate(nx, ny, multiple):
    """K − ω²M of the held plate with ω² = multiple · λ₁ (λ₁ estimated
    from K and M by a few inverse iterations, with the library's solves)."""
    c, m, body, ids, model = plate(nx, ny)
    mats = r.material_field(model, [("E", 1000.0), ("nu", 0.3), ("rho", 1.0)])
    k = r.stiffness(model, mats)
    k.finalize()
    f = far_load(ids, nx, ny)
    if multiple == 0:
        return model, k, f
    mass = r.mass(model, mats)
    mass.finalize()
    # λ₁ by inverse iteration on the physics' unknowns (the multipliers'
    # rows of M are empty).
    u = r.solve(k, f, cache=True)
    c = COORDS[-1]
    def in_mass(field):
        return [field.value(c.acquire(node), var) for node, var in mass.col_dofs()]
    lam = None
    for _ in range(12):
        y = np.asarray(in_mass(u))
        my = np.asarray(mass.mul_dense(list(y)))
        nxt = r.solve(k, vector_field(mass, my, ("f_x", "f_y")), cache=True)
        lam = float(y @ my) / float(np.asarray(in_mass(nxt)) @ my)
        u = nxt
    a = k - (multiple * lam) * mass
    a.finalize()
    return model, a, f


def value_or_zero(f, node, var):
    try:
        return f.value(node, var)
    except Exception:
        return 0.0


COORDS = []


def field_vector(k, u, only=None):
    c = COORDS[-1]
    return np.array([u.value(c.acquire(node), var) for node, var in k.col_dofs() if only is None or var in only])


def vector_field(k, values, duals):
    c = COORDS[-1]
    dofs = [(node, var) for node, var in k.row_dofs() if var in duals]
    nodes = [c.acquire(i) for i in sorted({n for n, _ in dofs})]
    f = r.NodeField(r.poi1_from_nodes(nodes), list(duals))
    for (node, var), v in zip(k.row_dofs(), values):
        if var in duals:
            f[0].set_value(c.acquire(node), var, float(v))
    return f


def detailed_line(k, f):
    """The answer of one solve and its detailed line."""
    return r.solve(k, f, cache=False), line_of(k, f)


def timed(k, f, runs):
    times = []
    for _ in range(runs):
        t = time.process_time()
        r.solve(k, f, cache=False)
        times.append(time.process_time() - t)
    return min(times), statistics.median(times)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--nx", type=int, default=160)
    p.add_argument("--ny", type=int, default=40)
    a = p.parse_args()
    nx, ny = a.nx, a.ny
    pairs = [
        ("embedded truss of 200 cells", lambda: embedded_plate(nx, ny, 200), lambda: embedded_plate(nx, ny, 0), True),
        ("soft u_y tied by 4-term relations to far nodes", lambda: tied_plate(nx, ny, 4, True),
         lambda: tied_plate(nx, ny, 4, False), True),
        ("soft u_y tied by 8-term relations to far nodes", lambda: tied_plate(nx, ny, 8, True),
         lambda: tied_plate(nx, ny, 8, False), True),
        ("K − ω²M, ω² = 10 λ₁", lambda: vibrating_plate(nx, ny, 10.0), lambda: vibrating_plate(nx, ny, 0), False),
    ]
    for name, make, make_plain, spd in pairs:
        model, k, f = make()
        k.finalize()
        u, line = detailed_line(k, f)
        if spd:
            e = r.solve_eliminate(k, model, f, method="cholesky", cache=False)
            x, y = (field_vector(k, w, ('u_x', 'u_y')) for w in (u, e))
            check = f"vs eliminated Cholesky {np.abs(x - y).max() / np.abs(y).max():.1e}"
        else:
            x = field_vector(k, u)
            b = np.array([value_or_zero(f, COORDS[-1].acquire(n), v) for n, v in k.row_dofs()])
            res = np.asarray(k.mul_dense(list(x))) - b
            check = f"relative residual {np.linalg.norm(res) / np.linalg.norm(b):.1e}"
        t_min, t_med = timed(k, f, a.runs)
        _, kp, fp = make_plain()
        kp.finalize()
        _, line_plain = detailed_line(kp, fp)
        p_min, p_med = timed(kp, fp, a.runs)
        print(f"{name}: {k.n_rows()} unknowns, {t_min:.2f}/{t_med:.2f} processor-s (min/median) by the {line}; {check}")
        print(f"   plain twin: {kp.n_rows()} unknowns, {p_min:.2f}/{p_med:.2f} processor-s by the {line_plain}")
        print(f"   ratio {t_min / p_min:.2f} (min), {t_med / p_med:.2f} (median)", flush=True)


if __name__ == "__main__":
    main()
