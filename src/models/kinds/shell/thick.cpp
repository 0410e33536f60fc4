#include "models/kinds/shell/thick.hpp"

#include <algorithm>

#include "models/kernel/cell_geom.hpp"
#include "models/kinds/shell/facet.hpp"
#include "models/sub_model.hpp"

namespace ror::shell::thick {

double shear_factor(std::span<const double> row, std::span<const std::uint32_t> optional) {
  if (optional.size() > 1 && optional[1] != kAbsentComponent) return row[optional[1]];
  return kDefaultShearFactor;
}

namespace {
// The stabilisation weight of the triangle's shear modulus.
constexpr double kTriangleShearAlpha = 0.1;
}  // namespace

double transverse_modulus(const Facet& f, double ks, double g, double h) {
  const double full = ks * g * h;
  if (f.n != 3) return full;
  double l2 = 0.0;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t j = (i + 1) % 3;
    const double dx = f.xy[2 * j] - f.xy[2 * i], dy = f.xy[2 * j + 1] - f.xy[2 * i + 1];
    l2 = std::max(l2, dx * dx + dy * dy);
  }
  return full * (h * h / (h * h + kTriangleShearAlpha * l2));
}

Status element_stiffness(const CellGeom& cell, const Facet& f, std::span<const SectionPoint> sections,
                         std::span<double> out) {
  const std::size_t m = 6 * f.n;
  const RefData& ref = cell.ref();
  LocalMatrix k{};
  StrainOperator b{};
  for (std::size_t g = 0; g < cell.n_g(); ++g) {
    // Each Gauss point integrates with its own section constants.
    const SectionPoint& s = sections[g];
    const std::array<double, 9> dm = membrane_modulus(s.e, s.nu, s.h), db = bending_modulus(s.e, s.nu, s.h);
    const double g_mod = shear_modulus(s.e, s.nu);
    const double drilling = drilling_modulus(f, s);
    const double transverse = transverse_modulus(f, s.ks, g_mod, s.h);
    const FacetPoint p = ROR_TRY(point_of(f, cell, g));
    const std::span<const double> xi(ref.gauss_xi.data() + g * ref.ref_dim, 2);
    ROR_TRY(b_into(f, p, nullptr, xi, b));
    shear_into(f, p, xi, b);
    accumulate(k, b, kEpsXX, dm, m, p.weight);
    accumulate(k, b, kKappaXX, db, m, p.weight);
    accumulate_scalar(k, b, kDrill, 1, m, drilling, p.weight);
    accumulate_scalar(k, b, kGammaXZ, 2, m, transverse, p.weight);
  }
  to_global(k, f, out);
  return {};
}

}  // namespace ror::shell::thick
