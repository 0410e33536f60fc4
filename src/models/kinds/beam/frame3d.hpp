// Space frame element matrices: a two-node beam cell of a 3-D Coords with
// (u_x, u_y, u_z, r_x, r_y, r_z) per node, node-major, 12 × 12 row-major.
// Each matrix is formed in the member's local frame (beam::Axes: e_x along
// the member, e_y = normalised reference × e_x, e_z = e_x × e_y) over
// (u, v, w, θ_x, θ_y, θ_z) per node and rotated to the global axes,
// Tᵀ·K·T with four copies of R (rows e_x, e_y, e_z), then added into the
// kernel's buffer.
//
// Bending planes: x–y on (v₀, θ_z₀, v₁, θ_z₁) at local positions
// (1, 5, 7, 11) with I_z and A_sy; x–z on (w₀, θ_y₀, w₁, θ_y₁) at
// (2, 4, 8, 10) with I_y and A_sz, placed with the deflection–rotation
// couplings negated (θ_y turns against a positive w slope).
//
// The routines take the axes the caller computed, so the caller's own
// zero-length refusal (with its label) comes first and a degenerate member
// never reaches them.
#pragma once

#include <span>

#include "models/kinds/beam/beam.hpp"

namespace ror::frame3d {

inline constexpr std::array<std::size_t, 4> kPlaneXY = {1, 5, 7, 11};
inline constexpr std::array<std::size_t, 4> kPlaneXZ = {2, 4, 8, 10};

// Axial EA/L, torsion GJ/L and the two plane matrices, rotated and added.
void add_stiffness(const beam::Axes& a, double EA, double GJ, const beam::Mat4& xy, const beam::Mat4& xz,
                   std::span<double> out);

// The shear-deformable member: φ_y = 12·E·I_z/(G·A_sy·L²) and
// φ_z = 12·E·I_y/(G·A_sz·L²) (each 0 when its G·A_s vanishes); with both 0
// the classical Euler-Bernoulli space-frame stiffness.
void element_stiffness(const beam::Axes& a, std::span<double> out, double EA, double GJ, double E, double I_y,
                       double I_z, double G, double A_sy, double A_sz);

// The consistent mass: ρA·L/6·[2, 1; 1, 2] axially, ρ(I_y + I_z)·L/6·[2, 1;
// 1, 2] in torsion, beam::mass_4x4 in each plane; the x–y plane's shear
// parameter is used when shear and shear_y are set, the x–z plane's when
// shear and shear_z are.
void element_mass(const beam::Axes& a, bool shear, bool shear_y, bool shear_z, std::span<double> out, double rho,
                  double A, double I_y, double I_z, double E, double G, double A_sy, double A_sz);

// The consistent geometric stiffness under the normal force N:
// beam::geometric_4x4 in each bending plane (φ_y for x–y, φ_z for x–z)
// and the torsional term N·(I_p/A)/L·[1, −1; −1, 1] on (θ_x₀, θ_x₁),
// I_p/A the squared polar radius of gyration (I_y + I_z)/A: compression
// lowers the torsional stiffness, so torsional buckling is found too.
void element_geometric(const beam::Axes& a, std::span<double> out, double N, double phi_y, double phi_z,
                       double polar_over_area);

}  // namespace ror::frame3d
