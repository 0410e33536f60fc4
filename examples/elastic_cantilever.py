"""A cantilever under an end load, in plane stress (QUA4 and QUA8) and as a
3-D block (HEX8): stiffness, solve, strains and stresses at the Gauss
points, internal forces and reactions, against beam theory.

The beam is L = 10 long, h = 1 deep and t = 1 thick, E = 1000, nu = 0.3,
clamped at x = 0 (every displacement of every node of that end held by
`dirichlet`) and loaded at x = L by a downward shear force P = 1 spread
over the end face as a uniform traction (its consistent nodal loads).
Beam theory with shear (Timoshenko, shear coefficient 5/6) gives

    tip deflection  w = P L³ / (3 E I) + P L / (5/6 · G A)
    bending stress  sigma_xx(x, y) = P (L − x) (y − h/2) / I.

Known discretisation error on this 40 × 4 mesh (checked below): the
bilinear QUA4 under full integration is too stiff in bending (shear
locking): the tip deflects about 3 per cent less than w, and sigma_xx at
the Gauss points is off by up to 8 per cent of the peak stress of the
compared span. The HEX8 block, one cell through the thickness, locks the
same way and cannot follow the anticlastic bending across its width
either: about 6 per cent short of w, stresses within 12 per cent. QUA8
is within 0.5 per cent of w and its Gauss-point stresses within 0.1 per
cent. The clamp holds the end section flat and free of lateral strain,
which beam theory does not, and shifts every model by a fraction of a
per cent. Stresses are compared with beam theory over the Gauss points
of the middle third of the span, away from the clamp and the load.

The reactions are the clamp's multipliers: they balance the load in
force and in moment about the root.
"""
from _rororide import (Coords, FiniteElementSpace, Mesh, NodeField, deformation, dirichlet, elasticity, interp_to_gauss,
                       material_field, poi1_from_nodes, solve, stiffness, to_quadratic)

L, H, T = 10.0, 1.0, 1.0
E, NU, P = 1000.0, 0.3, 1.0
NX, NY = 40, 4
INERTIA = T * H**3 / 12.0


def beam_theory_deflection():
    g = E / (2.0 * (1.0 + NU))
    return P * L**3 / (3.0 * E * INERTIA) + P * L / (5.0 / 6.0 * g * H * T)


def beam_theory_stress(x, y):
    return P * (L - x) * (y - H / 2) / INERTIA


def plane_mesh(quadratic):
    coords = Coords(2)
    ids = {(i, j): coords.add_node([L * i / NX, H * j / NY]) for j in range(NY + 1) for i in range(NX + 1)}
    mesh = Mesh(coords, "QUA4")
    for j in range(NY):
        for i in range(NX):
            mesh[0].add_cell([ids[i, j], ids[i + 1, j], ids[i + 1, j + 1], ids[i, j + 1]])
    return to_quadratic(mesh) if quadratic else mesh


def block_mesh():
    coords = Coords(3)
    ids = {(i, j, k): coords.add_node([L * i / NX, H * j / NY, T * k])
           for k in range(2) for j in range(NY + 1) for i in range(NX + 1)}
    mesh = Mesh(coords, "HEX8")
    for j in range(NY):
        for i in range(NX):
            mesh[0].add_cell([ids[i, j, 0], ids[i + 1, j, 0], ids[i + 1, j + 1, 0], ids[i, j + 1, 0],
                              ids[i, j, 1], ids[i + 1, j, 1], ids[i + 1, j + 1, 1], ids[i, j + 1, 1]])
    return mesh


def nodes_of(mesh):
    """Every node of the mesh once."""
    seen = {}
    for part in mesh:
        for i in range(part.cell_count()):
            for node in part[i].nodes():
                seen.setdefault(node.id, node)
    return list(seen.values())


def end_loads(end, quadratic, dim):
    """Consistent nodal loads of a uniform downward traction P / (h t) on
    the face x = L: per edge of length e along y, e/2 to each end node of
    a linear edge, e/6, 2e/3, e/6 along a quadratic one; the HEX8 block
    has two layers of nodes through the thickness, each taking half."""
    ys = sorted({round(n.position()[1], 12) for n in end})
    edge = H / NY
    share = {}
    for k, y in enumerate(ys):
        if quadratic:
            w = 2.0 / 3.0 if k % 2 else (1.0 / 6.0 if k in (0, len(ys) - 1) else 1.0 / 3.0)
        else:
            w = 0.5 if k in (0, len(ys) - 1) else 1.0
        share[y] = w * edge
    depth = T if dim == 2 else T / 2.0
    return [(n, -P / (H * T) * share[round(n.position()[1], 12)] * depth) for n in end]


def cantilever(mesh, kinematics):
    dim = 3 if kinematics == "full_3d" else 2
    names = ["u_x", "u_y", "u_z"][:dim]
    duals = ["f_x", "f_y", "f_z"][:dim]
    quadratic = mesh.element_types()[0] == "QUA8"
    fes = FiniteElementSpace(mesh, "LAGRANGE2" if quadratic else None)
    body = elasticity(fes, kinematics)

    nodes = nodes_of(mesh)
    clamped = [n for n in nodes if abs(n.position()[0]) < 1e-12]
    support = poi1_from_nodes(clamped)
    clamps = [dirichlet(body, v, support, support.barycenter()) for v in names]
    model = body
    for c in clamps:
        model = model | c
    materials = material_field(model, [("E", E), ("nu", NU)])
    k = stiffness(model, materials)

    end = [n for n in nodes if abs(n.position()[0] - L) < 1e-12]
    loaded = end_loads(end, quadratic, dim)
    load = NodeField(poi1_from_nodes(end), duals)
    for n, f in loaded:
        load[0].set_value(n, "f_y", f)
    u = solve(k, load)
    deflection = -sum(u.value(n, "u_y") for n in end) / len(end)

    # Strains and stresses at the Gauss points of the displacements (the
    # solution also carries the multipliers), with the points' positions
    # interpolated from the nodes' own.
    stress = body.integrate_behavior(deformation(u.filter_components(names), fes), materials)
    where = NodeField(mesh, ["x", "y", "z"][:dim])
    for n in nodes:
        for axis, v in zip(["x", "y", "z"], n.position()):
            where[0].set_value(n, axis, v)
    points = interp_to_gauss(where, fes)
    s, p = stress[0], points[0]
    worst = 0.0
    peak = P * (L / 3) * (H / 2) / INERTIA
    for c in range(s.cell_count()):
        for g in range(s.gauss_count()):
            x, y = p.point_values(c, g)[:2]
            if L / 3 <= x <= 2 * L / 3:
                sxx = s.value(c, g, "sigma_xx")
                worst = max(worst, abs(sxx - beam_theory_stress(x, y)) / peak)

    # The clamp's multipliers are the forces the body exerts on the clamp
    # (multiplier i on clamped node i); the reactions are their opposites
    # and balance the load, in force and in moment about the origin: a
    # reaction R at (0, y) turns by −y·R_x, the load by L times its sum.
    along = {v: [c.multiplier_mesh().node(0, i, 0) for i in range(len(clamped))] for v, c in zip(names, clamps)}
    rx = -sum(u.value(m, "lambda_u_x") for m in along["u_x"])
    ry = -sum(u.value(m, "lambda_u_y") for m in along["u_y"])
    moment = sum(n.position()[1] * u.value(m, "lambda_u_x") for m, n in zip(along["u_x"], clamped))
    applied = sum(f for _, f in loaded)
    return deflection, worst, stress.max("sigma_xx"), (rx, ry, moment, applied)


exact = beam_theory_deflection()
print(f"beam theory: tip deflection {exact:.6f}, root bending stress {P * L * (H / 2) / INERTIA:.3f}")
results = {}
for label, mesh, kinematics, low, high, stress_error in [
    ("QUA4 plane stress", plane_mesh(False), "plane_stress", 0.96, 0.98, 0.08),
    ("QUA8 plane stress", plane_mesh(True), "plane_stress", 0.995, 1.005, 0.001),
    ("HEX8 block", block_mesh(), "full_3d", 0.93, 0.95, 0.12),
]:
    deflection, worst, smax, (rx, ry, moment, applied) = cantilever(mesh, kinematics)
    ratio = deflection / exact
    results[label] = ratio
    print(f"{label}: tip deflection {deflection:.6f} (ratio {ratio:.4f}); sigma_xx at the Gauss points of the middle "
          f"third within {100 * worst:.2f} % of beam theory, largest anywhere {smax:.3f}; reactions "
          f"({rx:+.2e}, {ry:+.9f}), moment {moment:+.9f}")
    assert low <= ratio <= high, (label, ratio)
    assert worst < stress_error, (label, worst)
    assert abs(rx) < 1e-9 and abs(ry + applied) < 1e-9, (rx, ry, applied)
    assert abs(moment + L * applied) < 1e-9 * P * L, moment
print("ok")
