"""Beams: a cantilever under a tip load and a plane portal frame.

1. A cantilever of length L = 2 clamped at x = 0 (w = theta = 0), loaded by
   P = 3 at its tip, meshed with ONE cell. The Euler-Bernoulli element is
   nodally exact: the tip deflects P·L³/(3EI) and turns by P·L²/(2EI). The
   Timoshenko element adds the shear deflection P·L/(G·A_s), where A_s is
   the shear area (k·A).

2. A plane portal frame: two columns of height H = 3 clamped at their feet
   (0, 0) and (B, 0), B = 4, joined by a beam at the top, under a lateral
   load F = 10 at the top-left corner. Every member is one Euler-Bernoulli
   element. The displacements are checked against a stiffness matrix
   assembled by hand in numpy from the textbook 6 × 6 frame element, and
   the bending moments at the Gauss points are printed (from the section
   strains of `beam_deformation` through the section law of
   `integrate_behavior`).
"""
import numpy as np

from _rororide import (Coords, FiniteElementSpace, Mesh, NodeField, beam_deformation, bernoulli, dirichlet,
                       integrate_behavior, material_field, poi1_from_nodes, solve, stiffness, timoshenko)


def hold(model, nodes, variables):
    """Holds every listed variable of the nodes at 0 (one multiplier each)."""
    points = poi1_from_nodes(nodes)
    out = model
    for v in variables:
        out = out | dirichlet(model, v, points, points.barycenter())
    return out


# ---- 1. the cantilever -----------------------------------------------------------
L, P, E, I, G, A_S = 2.0, 3.0, 200.0, 0.5, 80.0, 0.25
line = Coords(1)
root, tip = line.add_node([0.0]), line.add_node([L])
cantilever = Mesh(line, "SEG2")
cantilever[0].add_cell([root, tip])
load = NodeField(poi1_from_nodes([tip]), ["f_w", "m_theta"])
load[0].set_value(tip, "f_w", P)

# A material field takes only the components its model reads: the
# Euler-Bernoulli beam has no shear stiffness to give G and A_s to.
for name, kind, interpolation, shear, section in (
        ("Euler-Bernoulli", bernoulli, "HERMITE3", 0.0, [("E", E), ("I", I)]),
        ("Timoshenko", timoshenko, "MODEL_EMBEDDED", P * L / (G * A_S), [("E", E), ("I", I), ("G", G), ("A_s", A_S)])):
    beam = kind(FiniteElementSpace(cantilever, interpolation=interpolation))
    model = hold(beam, [root], ["w", "theta"])
    materials = material_field(model, section)
    u = solve(stiffness(model, materials), load)
    w, theta = u.values([tip], "w")[0], u.values([tip], "theta")[0]
    w_exact, theta_exact = P * L**3 / (3 * E * I) + shear, P * L**2 / (2 * E * I)
    print(f"{name:16s} tip w = {w:.12f} (exact {w_exact:.12f}), theta = {theta:.12f} (exact {theta_exact:.12f})")
    assert abs(w - w_exact) < 1e-12 and abs(theta - theta_exact) < 1e-12

# ---- 2. the portal frame ----------------------------------------------------------
B, H, F = 4.0, 3.0, 10.0
E, A, I = 2.1e8, 0.01, 1e-4  # steel in kN and m
plane = Coords(2)
corners = [plane.add_node(p) for p in ([0.0, 0.0], [0.0, H], [B, H], [B, 0.0])]
members = [(0, 1), (1, 2), (3, 2)]  # left column, beam, right column (from its foot)
portal = Mesh(plane, "SEG2")
for a, b in members:
    portal[0].add_cell([corners[a], corners[b]])
space = FiniteElementSpace(portal, interpolation="HERMITE3")
frame = bernoulli(space)
model = hold(frame, [corners[0], corners[3]], ["u_x", "u_y", "r_z"])
materials = material_field(model, [("E", E), ("A", A), ("I", I)])
push = NodeField(poi1_from_nodes([corners[1]]), ["f_x", "f_y", "m_z"])
push[0].set_value(corners[1], "f_x", F)
u = solve(stiffness(model, materials), push)


def element(p, q):
    """The textbook plane-frame element: local matrix rotated by T."""
    d = np.subtract(q, p)
    length = float(np.hypot(*d))
    c, s = d / length
    a, b1, b2, b3 = E * A / length, 12 * E * I / length**3, 6 * E * I / length**2, E * I / length
    k = np.array([[a, 0, 0, -a, 0, 0],
                  [0, b1, b2, 0, -b1, b2],
                  [0, b2, 4 * b3, 0, -b2, 2 * b3],
                  [-a, 0, 0, a, 0, 0],
                  [0, -b1, -b2, 0, b1, -b2],
                  [0, b2, 2 * b3, 0, -b2, 4 * b3]])
    r = np.array([[c, s, 0], [-s, c, 0], [0, 0, 1]])
    t = np.kron(np.eye(2), r)
    return t.T @ k @ t


positions = [c.position() for c in corners]
k_hand = np.zeros((12, 12))
for a, b in members:
    dofs = [3 * a + i for i in range(3)] + [3 * b + i for i in range(3)]
    k_hand[np.ix_(dofs, dofs)] += element(positions[a], positions[b])
free = list(range(3, 9))  # the two top corners
f_hand = np.zeros(12)
f_hand[3] = F
u_hand = np.zeros(12)
u_hand[free] = np.linalg.solve(k_hand[np.ix_(free, free)], f_hand[free])

names = ["u_x", "u_y", "r_z"]
u_lib = np.array([u.values([c], v)[0] for c in corners for v in names])
portal_gap = float(np.abs(u_lib - u_hand).max() / np.abs(u_hand).max())
for k, c in enumerate(corners[1:3], start=1):
    print(f"corner {k}: u_x = {u_lib[3 * k]:.9e}, u_y = {u_lib[3 * k + 1]:.9e}, r_z = {u_lib[3 * k + 2]:.9e}")
print(f"portal: largest relative gap to the numpy stiffness: {portal_gap:.1e}")
assert portal_gap < 1e-10

# Bending moments at the Gauss points (two per member), M = E·I·kappa.
frame_materials = material_field(frame, [("E", E), ("A", A), ("I", I)])
state = integrate_behavior(frame, beam_deformation(u, space, frame_materials), frame_materials)
for cell, label in enumerate(("left column", "beam", "right column")):
    moments = [state[0].value(cell, g, "M") for g in range(state[0].gauss_count())]
    normal = state[0].value(cell, 0, "N")
    print(f"{label:12s} M at the Gauss points: " + ", ".join(f"{m:9.4f}" for m in moments) + f";  N = {normal:.4f}")
# The horizontal reactions carry F: the shear of the columns, dM/dx along
# each, adds up to F.
shears = []
for cell in (0, 2):
    m0, m1 = (state[0].value(cell, g, "M") for g in range(2))
    shears.append((m1 - m0) / (H / np.sqrt(3.0)))
print(f"column shears {shears[0]:.6f} + {shears[1]:.6f} = {sum(shears):.6f} (F = {F})")
assert abs(abs(sum(shears)) - F) < 1e-8
print("ok")
