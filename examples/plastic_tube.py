"""A thick-walled tube under internal pressure raised in steps past first
yield: plane strain, von Mises perfect plasticity, Newton iterations with
the consistent tangent (`tangent`) and the residual of the internal
forces (`internal_forces`), the Gauss-point state carried from step to
step (`prev`).

A quarter of the tube, inner radius a = 1, outer b = 2, E = 200, nu = 0.3,
sigma_y = 1, is meshed by QUA8 cells whose nodes lie on the arcs; it is
held by symmetry (u_y = 0 on y = 0, u_x = 0 on x = 0) and loaded by the
consistent nodal forces of the pressure on the inner arc. Closed forms
(Lamé, plane strain):

    sigma_r = A − B / r²,  sigma_t = A + B / r²,  sigma_z = 2 nu A
    A = p a² / (b² − a²),  B = p a² b² / (b² − a²)
    u_r = (1 + nu) / E · ((1 − 2 nu) A r + B / r)

The von Mises stress is largest at r = a, so yield starts there at the
pressure p_y = sigma_y / q(a; p = 1). Below it the computed displacements
and Gauss-point stresses follow Lamé; above it the plastic zone (Gauss
points with p > 0) spreads outward from the bore, and the collapse
pressure of the incompressible perfectly plastic tube,
2 sigma_y ln(b / a) / sqrt(3), bounds the loads that can be carried.

Each iteration prints the residual norm: near convergence each is about
the square of the one before (quadratic convergence of Newton's method
with the consistent tangent).
"""
import math

from _rororide import (Coords, FiniteElementSpace, Mesh, NodeField, deformation, dirichlet, interp_to_gauss,
                       material_field, plasticity_perfect, poi1_from_nodes, solve, stiffness, tangent, xtx)

A, B, E, NU, SY = 1.0, 2.0, 200.0, 0.3, 1.0
NR, NT = 8, 6


def lame(p, r):
    big_a = p * A * A / (B * B - A * A)
    big_b = p * A * A * B * B / (B * B - A * A)
    sr, st, sz = big_a - big_b / r**2, big_a + big_b / r**2, 2 * NU * big_a
    u = (1 + NU) / E * ((1 - 2 * NU) * big_a * r + big_b / r)
    return sr, st, sz, u


def q_of(sr, st, sz):
    return math.sqrt(((sr - st) ** 2 + (st - sz) ** 2 + (sz - sr) ** 2) / 2)


def quarter_tube():
    c = Coords(2)
    grid = {}
    for i in range(2 * NR + 1):
        for j in range(2 * NT + 1):
            r, t = A + (B - A) * i / (2 * NR), 0.5 * math.pi * j / (2 * NT)
            grid[i, j] = c.add_node([r * math.cos(t), r * math.sin(t)])
    mesh = Mesh(c, "QUA8")
    for i in range(0, 2 * NR, 2):
        for j in range(0, 2 * NT, 2):
            mesh[0].add_cell([grid[i, j], grid[i + 2, j], grid[i + 2, j + 2], grid[i, j + 2],
                              grid[i + 1, j], grid[i + 2, j + 1], grid[i + 1, j + 2], grid[i, j + 1]])
    return mesh, grid


def pressure_loads(grid, p):
    """∫ N_k p n ds over each quadratic edge of the inner arc (three-point
    Gauss), n the unit normal pointing into the wall."""
    loads = {}
    gauss = [(-math.sqrt(0.6), 5 / 9), (0.0, 8 / 9), (math.sqrt(0.6), 5 / 9)]
    for j in range(0, 2 * NT, 2):
        nodes = [grid[0, j], grid[0, j + 1], grid[0, j + 2]]
        xy = [n.position() for n in nodes]
        for s, w in gauss:
            shape = [s * (s - 1) / 2, 1 - s * s, s * (s + 1) / 2]
            dshape = [s - 0.5, -2 * s, s + 0.5]
            dx = sum(d * x[0] for d, x in zip(dshape, xy))
            dy = sum(d * x[1] for d, x in zip(dshape, xy))
            # (dy, −dx) points outward from the bore, into the wall, for an
            # arc run counterclockwise.
            for n, sh in zip(nodes, shape):
                fx, fy = loads.get(n.id, (n, 0.0, 0.0))[1:]
                loads[n.id] = (n, fx + w * p * sh * dy, fy - w * p * sh * dx)
    return list(loads.values())


def load_field(loads):
    """The nodal forces as a field over the loaded nodes."""
    field = NodeField(poi1_from_nodes([n for n, _, _ in loads]), ["f_x", "f_y"])
    for n, fx, fy in loads:
        field[0].set_value(n, "f_x", fx)
        field[0].set_value(n, "f_y", fy)
    return field


def main():
    mesh, grid = quarter_tube()
    fes = FiniteElementSpace(mesh, "LAGRANGE2")
    tube = plasticity_perfect(fes, "plane_strain")
    bottom = poi1_from_nodes([grid[i, 0] for i in range(2 * NR + 1)])
    left = poi1_from_nodes([grid[i, 2 * NT] for i in range(2 * NR + 1)])
    model = tube | dirichlet(tube, "u_y", bottom, bottom.barycenter()) | dirichlet(tube, "u_x", left,
                                                                                 left.barycenter())
    mat = material_field(model, [("E", E), ("nu", NU), ("sigma_y", SY)])
    holds = stiffness(model, mat).filter("constraint")

    sr, st, sz, _ = lame(1.0, A)
    p_yield = SY / q_of(sr, st, sz)
    p_collapse = 2 * SY * math.log(B / A) / math.sqrt(3)
    print(f"first yield at the bore: p_y = {p_yield:.5f}; collapse pressure of the rigid-plastic tube "
          f"{p_collapse:.5f}")

    where = NodeField(mesh, ["r"])
    for (i, j), n in grid.items():
        if i % 2 and j % 2:
            continue  # a cell centre: not a QUA8 node
        where[0].set_value(n, "r", math.hypot(*n.position()))
    radius = interp_to_gauss(where, fes)[0]
    points = [(c, g) for c in range(radius.cell_count()) for g in range(radius.gauss_count())]
    r_inner = min(radius.value(c, g, "r") for c, g in points)

    u = NodeField(mesh, ["u_x", "u_y"])
    prev, fronts = None, []
    for ratio in (0.5, 0.95, 1.2, 1.4, 1.6, 1.75):
        p = ratio * p_yield
        loads = pressure_loads(grid, p)
        scale = math.sqrt(sum(fx * fx + fy * fy for _, fx, fy in loads))
        norms = []
        for _ in range(25):
            strain = deformation(u.filter_components(["u_x", "u_y"]), fes)
            state = model.integrate_behavior(strain, mat, prev=prev)
            # The residual node by node: the loads count 0 where they have
            # no value, and each node's internal force is its total.
            res = load_field(loads) - model.internal_forces(state, u, mat)
            norms.append(math.sqrt(xtx(res)))
            if norms[-1] <= 1e-10 * scale:
                break
            k = tangent(model, mat, strain, prev=prev) | holds
            k.assemble()
            du = solve(k, res)
            u = u + du
        else:
            raise RuntimeError(f"no convergence at p = {p}")
        prev = state
        zone = state[0]
        plastic = [radius.value(c, g, "r") for c, g in points if zone.value(c, g, "p") > 0.0]
        front = max(plastic) if plastic else None
        fronts.append(front)
        print(f"p = {p:.5f} ({ratio:.2f} p_y): residual norms " + ", ".join(f"{v:.2e}" for v in norms))
        print(f"    plastic zone: " + (f"{len(plastic)} Gauss points, out to r = {front:.4f}" if plastic
                                       else "none"))

        if ratio < 1.0:
            # The elastic range against Lamé: displacements at the nodes,
            # the equivalent stress at the Gauss points.
            for n in (grid[0, 0], grid[2 * NR, NT], grid[NR, 2 * NT]):
                rad = math.hypot(*n.position())
                ux, uy = u.value(n, "u_x"), u.value(n, "u_y")
                assert abs(math.hypot(ux, uy) - lame(p, rad)[3]) <= 2e-4 * lame(p, A)[3]
            worst = 0.0
            for c, g in points:
                rad = radius.value(c, g, "r")
                s = [zone.value(c, g, k) for k in ("sigma_xx", "sigma_yy", "sigma_xy", "sigma_zz")]
                got = q_of(*_principal_plane(s))
                worst = max(worst, abs(got - q_of(*lame(p, rad)[:3])))
            assert worst <= 2e-3 * SY, worst
            assert not plastic
    # Yield starts at the innermost Gauss points at the Lamé pressure for
    # their radius, then the front moves outward step by step.
    sr, st, sz, _ = lame(1.0, r_inner)
    first_at_points = SY / q_of(sr, st, sz)
    print(f"innermost Gauss points (r = {r_inner:.4f}) yield from p = {first_at_points:.5f} on")
    assert 0.95 * p_yield < first_at_points < 1.2 * p_yield and fronts[2] is not None
    assert all(b > a for a, b in zip(fronts[2:], fronts[3:]))
    assert fronts[-1] < B
    print("ok")


def _principal_plane(s):
    """(sigma_1, sigma_2, sigma_z) of a plane-strain stress (xx, yy, xy, zz)."""
    sxx, syy, sxy, szz = s
    c, rad = (sxx + syy) / 2, math.hypot((sxx - syy) / 2, sxy)
    return c + rad, c - rad, szz


main()
