"""Shells at an open fold: an angle section (two legs of width 1, h = 0.1,
length 4, E = 1000, ν = 0.3) clamped at x = 0 and twisted by a torque
about its fold line (the shear centre of an angle) at x = 4.

In uniform torsion of an open thin-walled section the twisting moment per
unit length is M_xy = G·h³·φ'/6 across each wall; at the fold the walls
are one and the shear flow of the torsion runs round the corner. The
discrete Kirchhoff facets, whose rotations follow the slopes of their
deflection, carry it through the fold (1.004 of that value in the cells
beside it). The thick facets treat an open fold like two free edges, a
layer where the moment falls to 0.67 of it (0.69 at 60°): the limit the
README states, with "kirchhoff" as the form for open folds. A tie that held
the edge's twist at folds sharper than 30° made coarse meshes of smooth
shells 20-60 % too soft and was taken out; the thick facets keep carrying
the moment on a flat strip, where nothing is folded."""
import math

import numpy as np
import pytest

from _rororide import (Coords, FiniteElementSpace, Mesh, NodeField, dirichlet, integrate_behavior,
                       material_field, poi1_from_nodes, shell, shell_deformation, solve, stiffness)

PRIMALS = ["u_x", "u_y", "u_z", "r_x", "r_y", "r_z"]
L, B, H, E, NU = 4.0, 1.0, 0.1, 1000.0, 0.3
NX, NB = 32, 16


def twisted_angle(alpha, element, model):
    """The section at fold angle `alpha` (degrees between the legs' planes:
    leg 1 in the x-y plane, y in [-1, 0]; leg 2 rising at alpha), a unit
    torque about the x axis at x = L. Returns the |M_xy| of the cells at
    mid-length, ordered across the section (s from -1 to 1), and φ' from
    the rotation about x along the fold line."""
    a = math.radians(alpha)
    d2 = np.array([0.0, math.cos(a), math.sin(a)])
    s = np.linspace(-B, B, 2 * NB + 1)
    x = np.linspace(0.0, L, NX + 1)
    coords = Coords(3)
    ids = {}
    for j, sj in enumerate(s):
        for i, xi in enumerate(x):
            p = np.array([xi, sj, 0.0]) if sj <= 0 else np.array([xi, 0.0, 0.0]) + sj * d2
            ids[i, j] = coords.add_node([float(v) for v in p])
    mesh = Mesh(coords, element)
    mid = []  # (s of the cell's centre, cell indices) at mid-length
    count = 0
    for j in range(2 * NB):
        for i in range(NX):
            q = [ids[i, j], ids[i + 1, j], ids[i + 1, j + 1], ids[i, j + 1]]
            # Each cell's first edge runs along the fold, so M_xy is the
            # twisting moment in every cell's frame (up to its sign).
            cells = [q] if element == "QUA4" else [[q[0], q[1], q[2]], [q[2], q[3], q[0]]]
            for c in cells:
                mesh[0].add_cell(c)
            if i == NX // 2:
                mid.append((0.5 * (s[j] + s[j + 1]), list(range(count, count + len(cells)))))
            count += len(cells)
    space = FiniteElementSpace(mesh)
    shell_model = shell(space, model)
    root = poi1_from_nodes([ids[0, j] for j in range(2 * NB + 1)])
    whole = shell_model
    for v in PRIMALS:
        whole = whole | dirichlet(shell_model, v, root, root.barycenter())
    mat = material_field(whole, [("E", E), ("nu", NU), ("h", H)])
    # The torque: on each leg, forces normal to it growing linearly with
    # the distance from the fold (consistent nodal values), half the
    # torque per leg.
    load = NodeField(poi1_from_nodes([ids[NX, j] for j in range(2 * NB + 1)]), ["f_y", "f_z"])
    normals = {1: np.array([0.0, 0.0, -1.0]), 2: np.array([0.0, -math.sin(a), math.cos(a)])}
    forces = np.zeros((2 * NB + 1, 3))
    c = 0.5 * 3.0 / B ** 3  # traction c·r on a leg: ∫ c·r·r dr over [0, B] = 1/2
    for j in range(2 * NB):
        r0, r1 = abs(s[j]), abs(s[j + 1])
        leg = 1 if s[j] < 0 else 2
        hgt = abs(r1 - r0)
        forces[j] += normals[leg] * c * hgt * (2 * r0 + r1) / 6
        forces[j + 1] += normals[leg] * c * hgt * (r0 + 2 * r1) / 6
    for j in range(2 * NB + 1):
        load[0].set_value(ids[NX, j], "f_y", float(forces[j, 1]))
        load[0].set_value(ids[NX, j], "f_z", float(forces[j, 2]))
    u = solve(stiffness(whole, mat), load)
    fold = NB
    i0, i1 = NX // 2 - 4, NX // 2 + 4
    rate = (u.values([ids[i1, fold]], "r_x")[0] - u.values([ids[i0, fold]], "r_x")[0]) / (x[i1] - x[i0])
    state = integrate_behavior(shell_model, shell_deformation(u, space, model, mat), mat)[0]
    moments = np.array([np.mean([abs(state.value(k, g, "M_xy")) for k in cells for g in range(state.gauss_count())])
                        for _, cells in mid])
    return moments, rate


@pytest.mark.parametrize("alpha, model", [(90.0, "kirchhoff"), (60.0, "kirchhoff"), (0.0, "thick")])
@pytest.mark.parametrize("element", ["QUA4", "TRI3"])
def test_the_twisting_moment_passes_the_fold_of_an_angle_section(alpha, model, element):
    moments, rate = twisted_angle(alpha, element, model)
    g = E / (2 * (1 + NU))
    theory = g * H ** 3 * abs(rate) / 6
    # The cells on either side of the fold carry the twisting moment of
    # the walls.
    beside_fold = moments[NB - 1: NB + 1]
    assert beside_fold == pytest.approx([theory, theory], rel=0.03)
