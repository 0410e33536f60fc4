// The discrete Kirchhoff facets: the thin-plate bending of the shell's
// "kirchhoff" formulation, DKT on triangles and DKQ on quadrangles.
//
// The section rotations β_x, β_y are interpolated quadratically (TRI6 or
// QUA8 shape functions over corners and mid-sides); the Kirchhoff
// condition (zero transverse shear) imposed at the corners and along each
// side expresses the mid-side rotations through the corner values of w,
// θx and θy. The result is two coefficient tables Hx, Hy: row 3·i + q is
// corner unknown q (w, θx, θy) of corner i, column k a node of the
// quadratic element (corners first, then mid-side node n + k on the side
// from corner k to corner (k + 1) mod n), and
//   β_x(ξ) = Σ_k M_k(ξ)·Σ_r Hx[r][k]·U_r   (β_y likewise with Hy).
// At a corner β_x = θy and β_y = −θx, as in the rest of the facet
// kinematics (facet.hpp).
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "atoms/element_type.hpp"
#include "core/error.hpp"
#include "models/kinds/shell/facet.hpp"

namespace ror {

namespace shell::kirchhoff {

// The tables of one facet, built on the stack of the routine that uses it.
class Setup {
 public:
  // Fails with "Shell (kirchhoff): cell {} has {} nodes — a discrete
  // Kirchhoff facet is a triangle (DKT) or a quadrangle (DKQ)" and
  // "Shell (kirchhoff): cell {} has a side of zero length between local
  // nodes {} and {}" (a zero in-plane length; facet_of has already
  // refused sides short for the facet's size).
  //
  // With side factors (the thick facet, facet.hpp: side_factors) the
  // mid-side rotations keep the fraction c_k of their Kirchhoff part and
  // take the rest from the corners' mean: mid-side value = (β_i + β_j)/2
  // + c_k·(Kirchhoff value − (β_i + β_j)/2). c_k = 1 is the discrete
  // Kirchhoff facet, c_k = 0 linear rotations.
  static Result<Setup> create(const Facet& f, const SideFactors* factors = nullptr);

  // The three bending rows (kappa_xx, kappa_yy, kappa_xy) of the strain
  // operator at the reference point xi, over the w, θx, θy columns of each
  // corner; the in-plane Jacobian comes from the facet's own projected
  // corners. Fails with "Shell (kirchhoff): cell {} is degenerate — its
  // in-plane Jacobian vanishes" when det ≤ 0.
  Status bending_into(const Facet& f, std::span<const double> xi, StrainOperator& b) const;

  std::size_t corners() const { return n_; }

 private:
  Setup() = default;
  std::array<double, 2 * kMaxNodes> xy_{};
  std::size_t n_ = 0;
  std::array<double, 12 * 8> hx_{}, hy_{};
  ElementType corner_type_ = ElementType::TRI3;
  ElementType quadratic_type_ = ElementType::TRI6;
};

// The facet stiffness: membrane and drilling as in the thick facet,
// bending from the discrete Kirchhoff rows, no transverse shear, formed on
// the flat facet `f` of `cell`, each Gauss point with its own section
// constants (`sections`, one per point; k_s is not read), and added as
// L^T·T^T·K·T·L into `out` ((6·n)² values, node-major global unknowns);
// nothing is added on failure.
Status element_stiffness(const CellGeom& cell, const Facet& f, std::span<const SectionPoint> sections,
                         std::span<double> out);

}  // namespace shell::kirchhoff
}  // namespace ror
