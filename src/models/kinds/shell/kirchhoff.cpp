/*
 * Builds the bending rows of thin facets and integrates their stiffness. Setup::create reduces a
 * facet to two coefficient tables that depend on its in-plane shape and, if given, the side
 * factors. bending_into combines them with shape function derivatives at one reference point, so
 * the side geometry is worked out once and used at each Gauss point. element_stiffness sums
 * membrane, bending and drilling terms in the facet's own axes and turns the sum to global
 * unknowns last.
 */
#include "models/kinds/shell/kirchhoff.hpp"

#include <cmath>

#include "atoms/element_kind.hpp"
#include "core/format.hpp"
#include "models/kernel/cell_geom.hpp"

namespace ror::shell::kirchhoff {

namespace {

// Row stride of both tables for either shape: a triangle fills columns 0 to 5 and leaves 6 and 7
// at zero.
constexpr std::size_t kCols = 8;  // quadratic nodes of the quadrangle

}  // namespace

Result<Setup> Setup::create(const Facet& f, const SideFactors* factors) {
  const std::size_t n = f.n;
  if (n != 3 && n != 4)
    return fail(
        "Shell (kirchhoff): cell {} has {} nodes — a discrete Kirchhoff facet is a triangle (DKT) or a quadrangle "
        "(DKQ)",
        f.cell, n);
  Setup s;
  s.n_ = n;
  s.corner_type_ = n == 3 ? ElementType::TRI3 : ElementType::QUA4;
  s.quadratic_type_ = n == 3 ? ElementType::TRI6 : ElementType::QUA8;
  s.xy_ = f.xy;
  // Side k runs from corner k to corner (k + 1) mod n.
  std::array<double, kMaxNodes> a, b, c, d, e;
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t j = (k + 1) % n;
    const double x = s.xy_[2 * k] - s.xy_[2 * j], y = s.xy_[2 * k + 1] - s.xy_[2 * j + 1];
    const double l2 = x * x + y * y;
    // The negated test refuses a NaN length too, before the divisions by l2.
    if (!(l2 > 0.0))
      return fail("Shell (kirchhoff): cell {} has a side of zero length between local nodes {} and {}", f.cell, k,
                  j);
    // For a side from (0, 0) to (2, 0), x = -2 and l2 = 4 give a = 0.5, c = 0.25 and e = -0.5. The
    // mid-side β_x is then 0.75·(w_k − w_j) − 0.25·(θy_k + θy_j), as for a cubic deflection, and
    // β_y is the mean of the corner values.
    a[k] = -x / l2;
    b[k] = 0.75 * x * y / l2;
    c[k] = (0.25 * x * x - 0.5 * y * y) / l2;
    d[k] = -y / l2;
    e[k] = (0.25 * y * y - 0.5 * x * x) / l2;
  }
  for (std::size_t m = 0; m < n; ++m) {
    // Corner m starts side m and ends side p, hence the opposite signs of the w terms; for m = 0
    // of a quadrangle the two mid-side columns are 4 and 7.
    const std::size_t p = (m + n - 1) % n;
    const std::size_t cm = n + m, cp = n + p;
    double* hx = &s.hx_[0];
    double* hy = &s.hy_[0];
    const std::size_t rw = 3 * m, rtx = rw + 1, rty = rw + 2;
    hx[rw * kCols + cm] += 1.5 * a[m];
    hx[rw * kCols + cp] += -1.5 * a[p];
    hy[rw * kCols + cm] += 1.5 * d[m];
    hy[rw * kCols + cp] += -1.5 * d[p];
    hx[rtx * kCols + cm] += b[m];
    hx[rtx * kCols + cp] += b[p];
    hy[rtx * kCols + m] += -1.0;
    hy[rtx * kCols + cm] += e[m];
    hy[rtx * kCols + cp] += e[p];
    hx[rty * kCols + m] += 1.0;
    hx[rty * kCols + cm] += -c[m];
    hx[rty * kCols + cp] += -c[p];
    hy[rty * kCols + cm] += -b[m];
    hy[rty * kCols + cp] += -b[p];
  }
  if (factors)
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t col = n + k, j = (k + 1) % n;
      const double c = factors->bend[k], rest = 0.5 * factors->shear[k];
      // Scaling comes before the mean is added, or the mean would be multiplied by c as well.
      for (std::size_t r = 0; r < 3 * n; ++r) {
        s.hx_[r * kCols + col] *= c;
        s.hy_[r * kCols + col] *= c;
      }
      // The corners' mean: β_x = θy, β_y = −θx.
      for (const std::size_t i : {k, j}) {
        s.hx_[(3 * i + 2) * kCols + col] += rest;
        s.hy_[(3 * i + 1) * kCols + col] -= rest;
      }
    }
  return s;
}

Status Setup::bending_into(const Facet& f, std::span<const double> xi, StrainOperator& b) const {
  const std::size_t n = n_, nq = 2 * n;
  std::array<double, 2 * kMaxNodes> dn;
  kind(corner_type_).dshape_into(xi, std::span<double>(dn.data(), 2 * n));
  double x_xi = 0.0, y_xi = 0.0, x_eta = 0.0, y_eta = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    x_xi += dn[2 * i] * xy_[2 * i];
    y_xi += dn[2 * i] * xy_[2 * i + 1];
    x_eta += dn[2 * i + 1] * xy_[2 * i];
    y_eta += dn[2 * i + 1] * xy_[2 * i + 1];
  }
  const double det = x_xi * y_eta - x_eta * y_xi;
  // A facet whose corners run clockwise in its own axes, or a NaN determinant, is refused here
  // too.
  if (!(det > 0.0)) return fail("Shell (kirchhoff): cell {} is degenerate — its in-plane Jacobian vanishes", f.cell);
  std::array<double, 2 * kCols> dm;
  kind(quadratic_type_).dshape_into(xi, std::span<double>(dm.data(), 2 * nq));
  const double xi_x = y_eta / det, eta_x = -y_xi / det, xi_y = -x_eta / det, eta_y = x_xi / det;
  // The loop below writes only the w, θx and θy columns, so the other three of each corner must be
  // cleared of anything the caller left there.
  for (std::size_t r = kKappaXX; r <= kKappaXY; ++r)
    for (std::size_t j = 0; j < 6 * n; ++j) b.row(r)[j] = 0.0;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t q = 0; q < 3; ++q) {
      const std::size_t r = 3 * i + q;
      double bx_xi = 0.0, bx_eta = 0.0, by_xi = 0.0, by_eta = 0.0;
      for (std::size_t k = 0; k < nq; ++k) {
        bx_xi += dm[2 * k] * hx_[r * kCols + k];
        bx_eta += dm[2 * k + 1] * hx_[r * kCols + k];
        by_xi += dm[2 * k] * hy_[r * kCols + k];
        by_eta += dm[2 * k + 1] * hy_[r * kCols + k];
      }
      // Corner i = 1 with q = 2 reads table row 5 and writes column 10, its θy.
      const std::size_t col = 6 * i + 2 + q;
      b.row(kKappaXX)[col] = xi_x * bx_xi + eta_x * bx_eta;
      b.row(kKappaYY)[col] = xi_y * by_xi + eta_y * by_eta;
      // The full sum β_x,y + β_y,x, with no factor one half; the twisting modulus has to follow
      // the same convention.
      b.row(kKappaXY)[col] = xi_y * bx_xi + eta_y * bx_eta + xi_x * by_xi + eta_x * by_eta;
    }
  return {};
}

Status element_stiffness(const CellGeom& cell, const Facet& f, std::span<const SectionPoint> sections,
                         std::span<double> out) {
  const Setup setup = ROR_TRY(Setup::create(f));
  const std::size_t m = 6 * f.n;
  const RefData& ref = cell.ref();
  LocalMatrix k{};
  StrainOperator b{};
  for (std::size_t g = 0; g < cell.n_g(); ++g) {
    // Each Gauss point integrates with its own section constants.
    const SectionPoint& s = sections[g];
    const std::array<double, 9> dm = membrane_modulus(s.e, s.nu, s.h), db = bending_modulus(s.e, s.nu, s.h);
    const double drilling = drilling_modulus(f, s);
    const FacetPoint p = ROR_TRY(point_of(f, cell, g));
    ROR_TRY(b_into(f, p, setup, std::span<const double>(ref.gauss_xi.data() + g * ref.ref_dim, 2), b));
    accumulate(k, b, kEpsXX, dm, m, p.weight);
    accumulate(k, b, kKappaXX, db, m, p.weight);
    accumulate_scalar(k, b, kDrill, 1, m, drilling, p.weight);
  }
  // Each call that can fail lies above this line, so an error leaves `out` as it was.
  to_global(k, f, out);
  return {};
}

}  // namespace ror::shell::kirchhoff
