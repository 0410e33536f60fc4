/*
 * Assembles the 12 × 12 matrices of a space frame member from parts that are uncoupled in local
 * axes: axial, torsional and two bending planes. Each part has its own positions in a zeroed local
 * matrix, which add_rotated then turns to global axes and adds to out. element_stiffness only
 * prepares shear-deformable plane matrices and hands them to add_stiffness, which also takes
 * bending blocks made elsewhere.
 */
#include "models/kinds/beam/frame3d.hpp"

#include <array>

namespace ror::frame3d {

namespace {

constexpr std::size_t kN = 12;
using Local = std::array<double, kN * kN>;

// k·[1, −1; −1, 1] on local positions (i, j).
void add_bar(Local& m, std::size_t i, std::size_t j, double k) {
  // Each row sums to zero, so equal values at both ends produce no force.
  m[i * kN + i] += k;
  m[j * kN + j] += k;
  m[i * kN + j] -= k;
  m[j * kN + i] -= k;
}

// k/6·[2, 1; 1, 2] on local positions (i, j).
void add_consistent(Local& m, std::size_t i, std::size_t j, double k) {
  // k = 12 gives 4 on the diagonal and 2 off it, 12 in total, so the full inertia is kept.
  m[i * kN + i] += 2.0 * k / 6.0;
  m[j * kN + j] += 2.0 * k / 6.0;
  m[i * kN + j] += k / 6.0;
  m[j * kN + i] += k / 6.0;
}

}  // namespace

void add_stiffness(const beam::Axes& a, double EA, double GJ, const beam::Mat4& xy, const beam::Mat4& xz,
                   std::span<double> out) {
  Local k{};
  add_bar(k, 0, 6, EA / a.L);
  add_bar(k, 3, 9, GJ / a.L);
  beam::place_plane(xy, kPlaneXY, false, kN, k);
  // The flag differs from the x–y call; without it w and θ_y would couple with the wrong sign.
  beam::place_plane(xz, kPlaneXZ, true, kN, k);
  beam::add_rotated(k, kN, a.e, out);
}

void element_stiffness(const beam::Axes& a, std::span<double> out, double EA, double GJ, double E, double I_y,
                       double I_z, double G, double A_sy, double A_sz) {
  // E·I_z = 100, G·A_sy = 300 and L = 2 give φ_y = 1200/1200 = 1.
  const double phi_y = beam::shear_parameter(E * I_z, G * A_sy, a.L);
  const double phi_z = beam::shear_parameter(E * I_y, G * A_sz, a.L);
  add_stiffness(a, EA, GJ, beam::plane_stiffness_4x4(E * I_z, phi_y, a.L),
                beam::plane_stiffness_4x4(E * I_y, phi_z, a.L), out);
}

void element_mass(const beam::Axes& a, bool shear, bool shear_y, bool shear_z, std::span<double> out, double rho,
                  double A, double I_y, double I_z, double E, double G, double A_sy, double A_sz) {
  Local m{};
  const double rhoA = rho * A;
  add_consistent(m, 0, 6, rhoA * a.L);
  add_consistent(m, 3, 9, rho * (I_y + I_z) * a.L);
  beam::place_plane(beam::mass_4x4(shear && shear_y, rhoA, rho * I_z, E * I_z, G * A_sy, a.L), kPlaneXY, false, kN,
                    m);
  beam::place_plane(beam::mass_4x4(shear && shear_z, rhoA, rho * I_y, E * I_y, G * A_sz, a.L), kPlaneXZ, true, kN,
                    m);
  beam::add_rotated(m, kN, a.e, out);
}

void element_geometric(const beam::Axes& a, std::span<double> out, double N, double phi_y, double phi_z,
                       double polar_over_area) {
  Local g{};
  beam::place_plane(beam::geometric_4x4(N, phi_y, a.L), kPlaneXY, false, kN, g);
  beam::place_plane(beam::geometric_4x4(N, phi_z, a.L), kPlaneXZ, true, kN, g);
  // N = −6, a ratio of 2 and L = 3 give −4 on the diagonal and +4 off it.
  add_bar(g, 3, 9, N * polar_over_area / a.L);
  beam::add_rotated(g, kN, a.e, out);
}

}  // namespace ror::frame3d
