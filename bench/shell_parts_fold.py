"""Shell parts assembled alone against the whole model, at a fold: the
check of docs/structural.md ("Shell parts").

Two flat 4 × 4 QUA4 panels (1 × 1 each, h = 0.05, E = 1000, nu = 0.3) share
one edge and meet at a fold of theta degrees (0: one flat plate). For each
form, the stiffness of the whole model and the sum of each part's stiffness
assembled as a model of its own are applied to one random field of the six
unknowns per node; printed: the largest difference over the largest entry
of the whole model's K·u.

    .venv/bin/python bench/shell_parts_fold.py
"""
import math
import random

import _rororide as r

N, H, E, NU = 4, 0.05, 1000.0, 0.3
PRIMALS = ["u_x", "u_y", "u_z", "r_x", "r_y", "r_z"]


def k_times_u(model, mesh, values):
    k = r.stiffness(model, r.material_field(model, [("E", E), ("nu", NU), ("h", H)]))
    k.finalize()
    x = [values[(node, field)] for node, field in k.col_dofs()]
    y = k.mul_dense(x)
    out = {}
    for (node, field), v in zip(k.row_dofs(), y):
        out[(node, field)] = out.get((node, field), 0.0) + v
    return out


def difference(theta, form):
    c = r.Coords(3)
    t = math.radians(theta)
    ids = {}
    for i in range(-N, N + 1):
        for j in range(N + 1):
            x = i / N
            # the second panel (x > 0) turned about the shared edge x = 0 by theta
            p = [x * math.cos(t), j / N, x * math.sin(t)] if i > 0 else [x, j / N, 0.0]
            ids[i, j] = c.add_node(p)
    parts = []
    for lo, hi in ((-N, 0), (0, N)):
        m = r.Mesh(c, "QUA4")
        for i in range(lo, hi):
            for j in range(N):
                m[0].add_cell([ids[i, j], ids[i + 1, j], ids[i + 1, j + 1], ids[i, j + 1]])
        parts.append(m)
    rng = random.Random(1)
    values = {(n.id, f): rng.uniform(-1, 1) for n in ids.values() for f in PRIMALS}
    whole_mesh = parts[0] | parts[1]
    whole = k_times_u(r.shell(r.FiniteElementSpace(whole_mesh), form), whole_mesh, values)
    summed = {}
    for m in parts:
        for key, v in k_times_u(r.shell(r.FiniteElementSpace(m), form), m, values).items():
            summed[key] = summed.get(key, 0.0) + v
    scale = max(abs(v) for v in whole.values())
    return max(abs(whole[key] - summed.get(key, 0.0)) for key in whole) / scale


def main():
    print("| fold | thick | kirchhoff |")
    print("|---|---|---|")
    for theta in (0, 5, 10, 15, 20, 30, 35, 40, 45, 60):
        print(f"| {theta}° | {difference(theta, 'thick'):.1e} | {difference(theta, 'kirchhoff'):.1e} |", flush=True)


if __name__ == "__main__":
    main()
