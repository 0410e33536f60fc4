"""In-plane bending of a shell strip: the figures of the structural
elements' limits note (help(shell), docs/structural.md).

A straight cantilever strip, length 6, depth 0.2, thickness h = 0.1, E = 1e7,
nu = 0.3, in the xy-plane of a 3-D Coords, clamped at x = 0 (every unknown)
and loaded at x = 6 by a unit force along y shared by the tip nodes: the
mean tip deflection over beam theory's P·L³/(3·E·I), I = h·d³/12 (the
strip's plane is its bending plane, so the shell's membrane carries it).
Shear deformation of the beam adds about 0.1 % at this slenderness.
Printed per mesh (cells along × across) and per form.

    .venv/bin/python bench/shell_membrane_strip.py
"""
import _rororide as r

L, D, H, E, NU = 6.0, 0.2, 0.1, 1.0e7, 0.3
PRIMALS = ["u_x", "u_y", "u_z", "r_x", "r_y", "r_z"]


def tip_deflection(nx, ny, element, model):
    c = r.Coords(3)
    ids = {(i, j): c.add_node([L * i / nx, D * j / ny, 0.0]) for i in range(nx + 1) for j in range(ny + 1)}
    mesh = r.Mesh(c, element)
    for i in range(nx):
        for j in range(ny):
            a, b, cc, d = ids[i, j], ids[i + 1, j], ids[i + 1, j + 1], ids[i, j + 1]
            if element == "QUA4":
                mesh[0].add_cell([a, b, cc, d])
            else:
                mesh[0].add_cell([a, b, cc])
                mesh[0].add_cell([a, cc, d])
    body = r.shell(r.FiniteElementSpace(mesh), model)
    root = r.poi1_from_nodes([ids[0, j] for j in range(ny + 1)])
    held = body
    for v in PRIMALS:
        held = held | r.dirichlet(body, v, root, root.barycenter())
    tip = [ids[nx, j] for j in range(ny + 1)]
    load = r.NodeField(r.poi1_from_nodes(tip), ["f_x", "f_y", "f_z"])
    for k, n in enumerate(tip):
        load[0].set_value(n, "f_y", (0.5 if k in (0, ny) else 1.0) / ny)
    mat = r.material_field(held, [("E", E), ("nu", NU), ("h", H)])
    u = r.solve(r.stiffness(held, mat), load)
    return sum(u.values(tip, "u_y")) / len(tip)


def main():
    beam = L ** 3 / (3 * E * H * D ** 3 / 12)
    print("| mesh | thick TRI3 | thick QUA4 | DKT | DKQ |")
    print("|---|---|---|---|---|")
    for nx, ny in ((6, 1), (12, 2), (24, 4), (48, 8)):
        row = [tip_deflection(nx, ny, e, m) / beam for m, e in
               (("thick", "TRI3"), ("thick", "QUA4"), ("kirchhoff", "TRI3"), ("kirchhoff", "QUA4"))]
        print(f"| {nx}×{ny} | " + " | ".join(f"{v:.4f}" for v in row) + " |", flush=True)


if __name__ == "__main__":
    main()
