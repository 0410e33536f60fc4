"""Unilateral contact: a rounded punch pressed onto an elastic foundation.

The foundation is a plane-strain block [-1, 3] × [-1, 0] clamped along its
bottom. The punch spans x in [0, 2]; its bottom is the parabola
y = C·(x − 1)² (it touches the foundation at x = 1 only) and its top, y = 1,
is held in a press that moves it down by D (u_y = −D, u_x = 0 there). The
bottom nodes of the punch are the slave nodes of a frictionless `contact`
whose master surface is the foundation's top edge, run from right to left
so that its normals point up, toward the punch.

`solve_unilateral` finds which slave nodes touch, once with the default
active-set mode (one factorisation of the system without the contact rows,
then a small dense correction per iteration) and once refactorising at each
iteration. Checks:
  - both modes reach the same contact state and the same displacements;
  - the contact forces integrate to the load the press applies (the sum of
    the top's reactions), and to the foundation's reaction at its bottom;
  - no gap is negative beyond the tolerance, the touching ones are closed
    and the separated ones carry no force.
"""
from _rororide import (Coords, FiniteElementSpace, Mesh, contact, dirichlet, elasticity, material_field,
                       poi1_from_nodes, solve_unilateral, stiffness)

E, NU = 1000.0, 0.3
C, D = 0.02, 0.02           # bottom curvature of the punch, press travel
NXF, NYF = 16, 4            # foundation cells
NXP, NYP = 8, 4             # punch cells
TOL = 1e-9

coords = Coords(2)


def grid(nx, ny, x0, x1, bottom, top):
    """A QUA4 grid over x in [x0, x1], between the curves y = bottom(x) and
    y = top(x); returns the mesh and its nodes by (i, j)."""
    ids = {}
    for j in range(ny + 1):
        for i in range(nx + 1):
            x = x0 + (x1 - x0) * i / nx
            y = bottom(x) + (top(x) - bottom(x)) * j / ny
            ids[i, j] = coords.add_node([x, y])
    mesh = Mesh(coords, "QUA4")
    for j in range(ny):
        for i in range(nx):
            mesh[0].add_cell([ids[i, j], ids[i + 1, j], ids[i + 1, j + 1], ids[i, j + 1]])
    return mesh, ids


foundation, fid = grid(NXF, NYF, -1.0, 3.0, lambda x: -1.0, lambda x: 0.0)
punch, pid = grid(NXP, NYP, 0.0, 2.0, lambda x: C * (x - 1.0) ** 2, lambda x: 1.0)
bodies = (elasticity(FiniteElementSpace(foundation), "plane_strain")
          | elasticity(FiniteElementSpace(punch), "plane_strain"))

# Supports: the foundation's bottom clamped, the punch's top in the press.
bottom = poi1_from_nodes([fid[i, 0] for i in range(NXF + 1)])
top_nodes = [pid[i, NYP] for i in range(NXP + 1)]
top = poi1_from_nodes(top_nodes)
bottom_mult, top_mult = bottom.barycenter(), top.barycenter()
clamp_x = dirichlet(bodies, "u_x", bottom, bottom_mult)
clamp_y = dirichlet(bodies, "u_y", bottom, bottom_mult)
press_x = dirichlet(bodies, "u_x", top, top_mult)
press_y = dirichlet(bodies, "u_y", top, top_mult)

# Contact: the master runs right to left along y = 0.
master = Mesh(coords, "SEG2")
for i in range(NXF, 0, -1):
    master[0].add_cell([fid[i, NYF], fid[i - 1, NYF]])
slaves = [pid[i, 0] for i in range(NXP + 1)]
slave = Mesh(coords, "SEG2")
for a, b in zip(slaves, slaves[1:]):
    slave[0].add_cell([a, b])
touch = contact(bodies, slave, master, ["u_x", "u_y"])

model = bodies | clamp_x | clamp_y | press_x | press_y | touch
k = stiffness(model, material_field(model, [("E", E), ("nu", NU)]))
rhs = touch.contact_gaps() | press_y.constraint_rhs([(n, -D) for n in top_nodes])

x = solve_unilateral(k, model, rhs, tol=TOL)                                   # Schur mode
y = k.solve_unilateral(model, rhs, active_set="refactorize", cache=False, tol=TOL)

lam_nodes = [touch.multiplier_mesh().node(0, i, 0) for i in range(len(slaves))]
lam_x, lam_y = x.values(lam_nodes, "lambda_contact"), y.values(lam_nodes, "lambda_contact")
state_x = [v != 0.0 for v in lam_x]
state_y = [v != 0.0 for v in lam_y]
assert state_x == state_y, (state_x, state_y)
all_nodes = list(fid.values()) + list(pid.values())
u1 = x.values(all_nodes, "u_x") + x.values(all_nodes, "u_y")
u2 = y.values(all_nodes, "u_x") + y.values(all_nodes, "u_y")
mode_gap = max(abs(a - b) for a, b in zip(u1, u2))
print(f"contact: {sum(state_x)} of {len(slaves)} slave nodes touch; both modes agree to {mode_gap:.1e}")
assert mode_gap < 1e-10

# Gaps after the press: the initial gap plus the relative normal (vertical)
# displacement of the slave node and the foundation surface below it.
surface = sorted((n.position()[0], n) for n in (fid[i, NYF] for i in range(NXF + 1)))


def surface_uy(xs):
    for (xa, a), (xb, b) in zip(surface, surface[1:]):
        if xa <= xs <= xb:
            w = (xs - xa) / (xb - xa)
            return (1 - w) * x.values([a], "u_y")[0] + w * x.values([b], "u_y")[0]
    raise ValueError(xs)


gaps = []
for s in slaves:
    px, py = s.position()
    gaps.append(py + x.values([s], "u_y")[0] - surface_uy(px))
press = sum(x.values([top_mult.node(0, i, 0) for i in range(len(top_nodes))], "lambda_u_y"))
support = sum(x.values([bottom_mult.node(0, i, 0) for i in range(NXF + 1)], "lambda_u_y"))
resultant = -sum(lam_x)
# The multipliers are the nodal contact forces: the contact pressure
# integrated over each slave node's share of the punch's bottom.
print("   x      gap        contact force")
for s, g, lam in zip(slaves, gaps, lam_x):
    print(f"{s.position()[0]:5.2f}  {g: .3e}  {0.0 - lam: .6f}")
print(f"press load {press:.9f}, contact resultant {resultant:.9f}, foundation reaction {-support:.9f}")
scale = max(abs(v) for v in lam_x)
assert abs(press - resultant) < 1e-9 * scale
assert abs(support + resultant) < 1e-9 * scale
assert min(gaps) > -TOL * 10, min(gaps)
for g, lam in zip(gaps, lam_x):
    assert lam <= 0.0                      # compression only
    assert lam == 0.0 or abs(g) < 1e-9     # a loaded pair is closed
assert 0 < sum(state_x) < len(slaves), "the press should close part of the gap only"
print("ok")
