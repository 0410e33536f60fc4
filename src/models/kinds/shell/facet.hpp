// The kinematics of one flat shell facet (a TRI3 or QUA4 cell of a surface
// in 3-D): its local frame, node positions, shape derivatives and nodal
// unknowns in that frame, the rows of the generalised-strain operator, the
// B^T·D·B sums of an element matrix and the rotation back to the global
// frame. The thick and the discrete Kirchhoff facets, the shell's internal
// forces and the shell strain operator are all built from these routines,
// so the stiffness and the strains use one and the same operator.
//
// Conventions:
//   - the frame R holds the local axes e_x, e_y, e_z row by row (global
//     components); the local image of a global vector v is R·v;
//   - local unknowns run node-major, six per node: u, v, w (translations
//     along e_x, e_y, e_z), θx, θy, θz (rotations about them); the global
//     order is the same with the global components u_x … r_z;
//   - the section rotations are β_x = θy and β_y = −θx, so the transverse
//     shears are γ_xz = ∂w/∂x + β_x and γ_yz = ∂w/∂y + β_y;
//   - the strain operator has nine rows of kMaxDofs columns, in the order
//     eps_xx, eps_yy, eps_xy, kappa_xx, kappa_yy, kappa_xy, drill,
//     gamma_xz, gamma_yz (shears and twist as engineering values, the sum
//     of the two cross derivatives).
//
// Every routine works on fixed arrays sized for the quadrangle (4 nodes,
// 24 unknowns) and allocates nothing; callers pass TRI3 and QUA4 cells
// only. All are pure functions of their arguments.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "core/error.hpp"

namespace ror {

class CellGeom;

namespace shell {

namespace kirchhoff {
class Setup;
}

inline constexpr std::size_t kMaxNodes = 4;
inline constexpr std::size_t kMaxDofs = 6 * kMaxNodes;
inline constexpr std::size_t kStrainRowCount = 9;
// Lengths (not squared lengths) at or below this are degenerate.
inline constexpr double kEpsilon = 2.220446049250313e-16;
// The drilling stiffness as a fraction of G·h: small enough not to stiffen
// the membrane, large enough to remove the normal rotation's singularity.
inline constexpr double kDrillingFactor = 0.001;
// The shear-correction factor when the material gives none (5/6).
inline constexpr double kDefaultShearFactor = 0.8333333333333334;

// Rows of the strain operator.
enum StrainRow : std::size_t {
  kEpsXX = 0, kEpsYY, kEpsXY, kKappaXX, kKappaYY, kKappaXY, kDrill, kGammaXZ, kGammaYZ
};

// The local axes e_x, e_y, e_z, row by row.
using Frame = std::array<double, 9>;
// Local element matrix, kMaxDofs × kMaxDofs, row stride kMaxDofs.
using LocalMatrix = std::array<double, kMaxDofs * kMaxDofs>;

struct StrainOperator {
  std::array<double, kStrainRowCount * kMaxDofs> v;
  double* row(std::size_t r) { return v.data() + r * kMaxDofs; }
  const double* row(std::size_t r) const { return v.data() + r * kMaxDofs; }
};

// e_x along the first edge, e_z along e1 × (X2 − X0) (for a QUA4 node 2 is
// the corner opposite node 0, so the fourth node does not enter), e_y =
// e_z × e_x. Fails with "Shell: cell {} is degenerate ({} is null)" naming
// "the first edge" or "the normal" when its length is at most kEpsilon.
Result<Frame> local_frame(const CellGeom& cell);

// (x_i, y_i) of the cell's nodes in the frame, node 0 at the origin, into
// xy[2i], xy[2i + 1]; the out-of-plane component is dropped.
void local_coords_into(const CellGeom& cell, const Frame& r, std::span<double> xy);

// (∂N_i/∂x, ∂N_i/∂y) along e_x, e_y at Gauss point g into d[2i], d[2i + 1],
// from the cell's surface gradients; their failure is passed on.
Status local_derivatives_into(const CellGeom& cell, const Frame& r, std::size_t g, std::span<double> d);

// The local unknowns of n nodes from their global ones (6·n values each).
void local_dofs(std::size_t n, const Frame& r, std::span<const double> global, std::span<double> local);

// The local force and moment of each of n nodes rotated to the global
// frame (by R^T) and added into `global`.
void add_to_global_vector(std::size_t n, const Frame& r, std::span<const double> local, std::span<double> global);

// Rows 0 to 6 at Gauss point g: membrane, drilling and bending. Without
// discrete Kirchhoff data the bending rows are those of independent
// rotations; with it they come from the data's own interpolation.
Status b_into(const CellGeom& cell, const Frame& r, const kirchhoff::Setup* dk, std::size_t g, StrainOperator& b);

// Rows 7 and 8 (transverse shear) at Gauss point g of `cell`, the cell's
// view in the shear sub-space.
Status shear_b_into(const CellGeom& cell, const Frame& r, std::size_t g, StrainOperator& b);

// k += w·B^T·D·B over the first m rows and columns, B the three rows from
// `first`, D a row-major 3 × 3 matrix. Columns of B that are entirely zero
// are skipped.
void accumulate(LocalMatrix& k, const StrainOperator& b, std::size_t first, const std::array<double, 9>& d,
                std::size_t m, double w);

// k += a·b·Σ B_r^T·B_r over `count` rows from `first`, first m columns.
void accumulate_scalar(LocalMatrix& k, const StrainOperator& b, std::size_t first, std::size_t count, std::size_t m,
                       double a, double w);

// k_global += T^T·k_local·T over 6·n unknowns, T the block diagonal of R
// (one block per node's translations and one per its rotations); k_global
// is row-major with row length 6·n. Zero entries of R are skipped.
void to_global(const LocalMatrix& k_local, const Frame& r, std::size_t n, std::span<double> k_global);

// The plane-stress membrane modulus C·[[1, nu, 0], [nu, 1, 0], [0, 0,
// (1 − nu)/2]], C = E·h/(1 − nu²), row-major; times h²/12 for bending.
std::array<double, 9> membrane_modulus(double e, double nu, double h);
std::array<double, 9> bending_modulus(double e, double nu, double h);
// G = E / (2·(1 + nu)).
inline double shear_modulus(double e, double nu) { return e / (2.0 * (1.0 + nu)); }

}  // namespace shell
}  // namespace ror
