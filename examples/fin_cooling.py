"""A cooling fin, then the expansion its heat drives in an elastic strip.

1. A fin of length L = 0.1 and thickness t = 0.01 (unit depth), k = 200,
   meshed with 40 × 2 QUA4 cells. A heat flux q0 = 5e4 enters through its
   base x = 0 (`flux` feeding the rows "q"); its two faces y = 0 and y = t
   lose heat to an ambient at T∞ = 300 through a film of h = 10
   (`boundary_transfer`); its tip is insulated.

   Linear case (film only): for a thin fin the temperature is the 1-D fin
   equation's, θ(x) = q0/(k·m) · cosh(m(L − x)) / sinh(mL) with
   m² = 2h/(k·t); every node of the lower face is checked against it.

2. The same fin also radiates from both faces (`radiation`, ε = 0.9, to
   T∞). The law q = σε(T⁴ − T∞⁴) is non-linear: Newton iterations solve
   external − internal forces = 0 with the Jacobian `tangent(model, …)`:
   the linear sub-models' stiffness and the radiation's consistent
   tangent 4σεT³∫NᵢNⱼ. The
   residual is printed per iteration; it falls quadratically. At the end
   the heat that enters equals the heat the film and the radiation carry
   away.

3. The fin's mean temperature rise ΔT heats an elastic strip (plane
   stress, E = 70e3, ν = 0.33, α = 2.3e-5) of length 1 held at x = 0.
   `thermal_strain` gives α·ΔT at the Gauss points; the stress it would
   cause if blocked, integrated and turned into nodal forces, loads the
   strip. The free end moves by α·ΔT·L and the mechanical strain
   deformation(u) − thermal_strain leaves zero stress.
"""
import math

import numpy as np

from _rororide import (Coords, FiniteElementSpace, Mesh, NodeField, boundary_transfer, deformation, dirichlet,
                       elasticity, external_forces, flux, gradient, heat_conduction, integrate_behavior,
                       internal_forces, interp_to_gauss, material_field, poi1_from_nodes, radiation, solve, stiffness,
                       tangent, thermal_strain, xtx)

# ---- the fin -----------------------------------------------------------------------
L, TH, NX, NY = 0.1, 0.01, 40, 2
K, H, Q0, T_INF, EMIS = 200.0, 10.0, 5.0e4, 300.0, 0.9

coords = Coords(2)
ids = {(i, j): coords.add_node([L * i / NX, TH * j / NY]) for j in range(NY + 1) for i in range(NX + 1)}
fin = Mesh(coords, "QUA4")
for j in range(NY):
    for i in range(NX):
        fin[0].add_cell([ids[i, j], ids[i + 1, j], ids[i + 1, j + 1], ids[i, j + 1]])
faces = Mesh(coords, "SEG2")  # both long faces
for i in range(NX):
    faces[0].add_cell([ids[i, 0], ids[i + 1, 0]])
    faces[0].add_cell([ids[i + 1, NY], ids[i, NY]])
base = Mesh(coords, "SEG2")
for j in range(NY):
    base[0].add_cell([ids[0, j + 1], ids[0, j]])

fes, face_fes, base_fes = FiniteElementSpace(fin), FiniteElementSpace(faces), FiniteElementSpace(base)
body = heat_conduction(fes)
film = boundary_transfer(face_fes, body, [("T", "q")])
heat_in = flux(base_fes, body, "q")
linear = body | film | heat_in
values = [("k", K), ("h_T", H), ("a_ext_T", T_INF), ("phi_q", Q0)]
materials = linear.material_field(values)

nodes = list(ids.values())

f_ext = external_forces(linear, materials)
temperature = solve(stiffness(linear, materials), f_ext)
m = math.sqrt(2.0 * H / (K * TH))
worst = 0.0
for i in range(NX + 1):
    x = L * i / NX
    theta = Q0 / (K * m) * math.cosh(m * (L - x)) / math.sinh(m * L)
    got = temperature.values([ids[i, 0]], "T")[0] - T_INF
    worst = max(worst, abs(got - theta) / theta)
print(f"linear fin: base {temperature.values([ids[0, 0]], 'T')[0]:.4f}, "
      f"largest deviation from the 1-D fin equation {worst:.2e} (relative to the rise)")
assert worst < 1e-4

# ---- radiation: Newton iterations ------------------------------------------------------
glow = radiation(face_fes, body)
model = linear | glow
materials = model.material_field(values + [("emis", EMIS), ("T_inf", T_INF)])
f_ext = external_forces(model, materials)
t = temperature
for iteration in range(20):
    # Conduction reads the gradient, radiation the temperature itself, at
    # their own Gauss points.
    state = integrate_behavior(model, gradient(t, fes) | interp_to_gauss(t, face_fes), materials)
    # The loads live on the base and the faces, the internal forces on the
    # fin and the faces: the difference is taken node by node.
    residual = f_ext - internal_forces(model, state, t, materials)
    norm = math.sqrt(xtx(residual))
    print(f"newton {iteration}: |external - internal| = {norm:.3e}")
    if norm < 1e-9 * math.sqrt(xtx(f_ext)):
        break
    # The tangent of the whole model: conduction and the film give their
    # (constant) stiffness, radiation its consistent tangent at t.
    jacobian = tangent(model, materials, gradient(t, fes) | interp_to_gauss(t, face_fes))
    t = t + solve(jacobian, residual)
else:
    raise SystemExit("Newton did not converge")
assert iteration <= 6
t = np.array(t.values(nodes, "T"))

# Heat balance: what the base takes in, the faces give away.
sigma = 5.670374419e-8
gone = 0.0
for i in range(NX):
    for j in (0, NY):
        ta, tb = t[nodes.index(ids[i, j])], t[nodes.index(ids[i + 1, j])]
        # two-point Gauss rule on the face segment
        for s in (-1.0 / math.sqrt(3.0), 1.0 / math.sqrt(3.0)):
            tg = 0.5 * (1 - s) * ta + 0.5 * (1 + s) * tb
            gone += 0.5 * (L / NX) * (H * (tg - T_INF) + sigma * EMIS * (tg ** 4 - T_INF ** 4))
print(f"radiating fin: base {t[nodes.index(ids[0, 0])]:.4f}, tip {t[nodes.index(ids[NX, 0])]:.4f}; "
      f"heat in {Q0 * TH:.6f}, heat out {gone:.6f}")
assert abs(gone - Q0 * TH) < 1e-6 * Q0 * TH

# ---- thermal expansion of a strip -------------------------------------------------------
delta_t = float(np.mean(t)) - T_INF
LENGTH, HEIGHT, N = 1.0, 0.1, 10
E, NU, ALPHA = 70e3, 0.33, 2.3e-5
frame = Coords(2)
sid = {(i, j): frame.add_node([LENGTH * i / N, HEIGHT * j]) for j in range(2) for i in range(N + 1)}
strip = Mesh(frame, "QUA4")
for i in range(N):
    strip[0].add_cell([sid[i, 0], sid[i + 1, 0], sid[i + 1, 1], sid[i, 1]])
strip_fes = FiniteElementSpace(strip)
solid = elasticity(strip_fes, "plane_stress")
solid_materials = material_field(solid, [("E", E), ("nu", NU), ("alpha", ALPHA)])

warm = NodeField(poi1_from_nodes(list(sid.values())), ["T"])
for node in sid.values():
    warm[0].set_value(node, "T", T_INF + delta_t)
eps_th = thermal_strain(interp_to_gauss(warm, strip_fes), solid_materials, strip_fes, T_INF)
blocked = integrate_behavior(solid, eps_th, solid_materials)
zero = NodeField(poi1_from_nodes(list(sid.values())), ["u_x", "u_y"])
thermal_load = internal_forces(solid, blocked, zero, solid_materials)

held = poi1_from_nodes([sid[0, 0], sid[0, 1]])
pin = poi1_from_nodes([sid[0, 0]])
hold_x, hold_y = dirichlet(solid, "u_x", held, held.barycenter()), dirichlet(solid, "u_y", pin, pin.barycenter())
structure = solid | hold_x | hold_y
u = solve(stiffness(structure, structure.material_field([("E", E), ("nu", NU)])), thermal_load)
end = u.values([sid[N, 0]], "u_x")[0]
print(f"strip: ΔT = {delta_t:.4f}, free end moves {end:.9e}, α·ΔT·L = {ALPHA * delta_t * LENGTH:.9e}")
assert abs(end - ALPHA * delta_t * LENGTH) < 1e-9 * ALPHA * delta_t * LENGTH

stress = integrate_behavior(solid, deformation(u.filter_components(["u_x", "u_y"]), strip_fes) - eps_th,
                            solid_materials)
largest = max(abs(stress[0].value(c, g, name)) for c in range(stress[0].cell_count())
              for g in range(stress[0].gauss_count()) for name in stress[0].components())
print(f"strip: largest stress left {largest:.2e} (E·α·ΔT = {E * ALPHA * delta_t:.3e})")
assert largest < 1e-9 * E * ALPHA * delta_t
