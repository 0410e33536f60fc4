/*
 * Builds the 6 × 6 matrices of a plane frame member from separate axial and bending parts. Each
 * routine fills a zeroed local matrix, places the 4 × 4 bending block in it and lets add_rotated
 * turn the result to global axes and add it to out. Where the axes are computed here, a failure
 * returns before out is touched.
 */
#include "models/kinds/beam/frame.hpp"

#include <array>

#include "models/kernel/cell_geom.hpp"

namespace ror::frame {

namespace {
constexpr std::size_t kN = 6;
// Positions 0 and 3 are the axial ones, so axial entries and the bending block never overlap.
constexpr std::array<std::size_t, 4> kPlane = {1, 2, 4, 5};
}  // namespace

Result<beam::Axes> cell_frame(const CellGeom& cell) { return beam::cell_axes(BeamModel::Frame2D, cell, "Frame"); }

void add_stiffness(const beam::Axes& a, double EA, const beam::Mat4& bend, std::span<double> out) {
  std::array<double, kN * kN> k{};
  const double ax = EA / a.L;
  k[0 * kN + 0] = k[3 * kN + 3] = ax;
  k[0 * kN + 3] = k[3 * kN + 0] = -ax;
  beam::place_plane(bend, kPlane, false, kN, k);
  beam::add_rotated(k, kN, a.e, out);
}

Status element_mass(const CellGeom& cell, bool shear, std::span<double> out, double rhoA, double rhoI, double EI,
                    double GAs) {
  const beam::Axes a = ROR_TRY(cell_frame(cell));
  std::array<double, kN * kN> m{};
  // ρA = 3 and L = 4 give 2, hence 4 on the diagonal and 2 off it; the four entries sum to the
  // full mass, 12.
  const double ax = rhoA * a.L / 6.0;
  m[0 * kN + 0] = m[3 * kN + 3] = 2.0 * ax;
  m[0 * kN + 3] = m[3 * kN + 0] = ax;
  beam::place_plane(beam::mass_4x4(shear, rhoA, rhoI, EI, GAs, a.L), kPlane, false, kN, m);
  beam::add_rotated(m, kN, a.e, out);
  return {};
}

Status element_geometric(const CellGeom& cell, std::span<double> out, double N, double phi) {
  const beam::Axes a = ROR_TRY(cell_frame(cell));
  std::array<double, kN * kN> g{};
  beam::place_plane(beam::geometric_4x4(N, phi, a.L), kPlane, false, kN, g);
  beam::add_rotated(g, kN, a.e, out);
  return {};
}

}  // namespace ror::frame
