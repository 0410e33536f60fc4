"""A first analysis: a cantilever in plane stress, clamped at x = 0 and
sheared at x = L, against beam theory, with a picture of its stress."""
import os
import sys
import tempfile

from _rororide import (Coords, FiniteElementSpace, deformation, dirichlet, elasticity, external_forces, flux, line,
                       material_field, points_on_line, solve, stiffness, to_quadratic, transfinite)

L, H = 10.0, 1.0                  # length and depth (unit thickness)
E, NU, P = 1000.0, 0.3, 1.0       # modulus, Poisson's ratio, end shear force

# Mesh: four lines bound a transfinite patch of 40 x 4 cells. The patch and
# its loaded end are made quadratic together, so they share mid-side nodes.
coords = Coords(2)
a, b, c, d = (coords.add_node(p) for p in ([0.0, 0.0], [L, 0.0], [L, H], [0.0, H]))
end = line(b, c, 4)
quadratic = to_quadratic(transfinite(line(a, b, 40), end, line(c, d, 40), line(d, a, 4)) | end)
plate, tip = quadratic[0:1], quadratic[1:2]            # QUA8 cells, SEG3 cells

# Model: the solid, a uniform shear traction on the end, the clamp.
space = FiniteElementSpace(plate, "LAGRANGE2")
body = elasticity(space, "plane_stress")
load = flux(FiniteElementSpace(tip, "LAGRANGE2"), body, "f_y")
root = points_on_line(plate, [0.0, 0.0], [0.0, H])     # the nodes at x = 0, as POI1 cells
model = body | load
for v in ("u_x", "u_y"):
    model = model | dirichlet(body, v, root, root.barycenter())
materials = material_field(model, [("E", E), ("nu", NU), ("phi_f_y", -P / H)])

# Solve: the solution holds the displacements and the clamp's multipliers.
u = solve(stiffness(model, materials), external_forces(model, materials))
tip_deflection = -u.values([c], "u_y")[0]
inertia = H**3 / 12.0
beam_theory = P * L**3 / (3 * E * inertia) + P * L / (5 / 6 * E / (2 * (1 + NU)) * H)
print(f"tip deflection {tip_deflection:.5f}, beam theory {beam_theory:.5f} "
      f"(ratio {tip_deflection / beam_theory:.4f})")
assert abs(tip_deflection / beam_theory - 1.0) < 0.01

# Stresses at the Gauss points, drawn to a PNG file.
stress = body.integrate_behavior(deformation(u.filter_components(["u_x", "u_y"]), space), materials)
print(f"largest sigma_xx {stress.max('sigma_xx'):.2f}, beam theory {P * L * (H / 2) / inertia:.2f}")
out_dir = sys.argv[1] if len(sys.argv) > 1 else tempfile.mkdtemp(prefix="rororide-first-")
picture = os.path.join(out_dir, "cantilever_sigma_xx.png")
stress.plot(save=picture, component="sigma_xx", view=(0.0, 90.0, 1.0), cmap="jet", title="cantilever: sigma_xx")
print(f"picture: {picture} ({os.path.getsize(picture)} bytes)")
