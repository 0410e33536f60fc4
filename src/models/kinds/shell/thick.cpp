/*
 * Integrates the stiffness of one thick facet in the facet's own frame. Each Gauss point fills a
 * strain operator, weights its membrane, bending, drilling and shear rows with that point's moduli
 * and adds them to a local matrix. The nodal tie and the global rotation are applied once, after
 * the loop.
 */
#include "models/kinds/shell/thick.hpp"

#include <algorithm>

#include "models/kernel/cell_geom.hpp"
#include "models/kinds/shell/facet.hpp"
#include "models/kinds/shell/kirchhoff.hpp"
#include "models/sub_model.hpp"

namespace ror::shell::thick {

// The size is tested before position 1 is read, so a shorter optional list gets the default.
double shear_factor(std::span<const double> row, std::span<const std::uint32_t> optional) {
  if (optional.size() > 1 && optional[1] != kAbsentComponent) return row[optional[1]];
  return kDefaultShearFactor;
}

double transverse_modulus(double ks, double g, double h) { return ks * g * h; }

Status element_stiffness(const CellGeom& cell, const Facet& f, const DirectorTie& tie,
                         std::span<const SectionPoint> sections, std::span<double> out) {
  const std::size_t m = 6 * f.n;
  const RefData& ref = cell.ref();
  // One set of side factors serves the whole cell: its Gauss points share one interpolation while
  // their moduli vary.
  const SideFactors c = side_factors(f, shear_ratio(sections));
  const kirchhoff::Setup setup = ROR_TRY(kirchhoff::Setup::create(f, &c));
  LocalMatrix k{};
  StrainOperator b{};
  for (std::size_t g = 0; g < cell.n_g(); ++g) {
    // Each Gauss point integrates with its own section constants.
    const SectionPoint& s = sections[g];
    const std::array<double, 9> dm = membrane_modulus(s.e, s.nu, s.h), db = bending_modulus(s.e, s.nu, s.h);
    const double g_mod = shear_modulus(s.e, s.nu);
    const double drilling = drilling_modulus(f, s);
    const double transverse = transverse_modulus(s.ks, g_mod, s.h);
    const FacetPoint p = ROR_TRY(point_of(f, cell, g));
    const std::span<const double> xi(ref.gauss_xi.data() + g * ref.ref_dim, 2);
    ROR_TRY(b_into(f, p, setup, xi, b));
    shear_into(f, p, xi, c, b);
    accumulate(k, b, kEpsXX, dm, m, p.weight);
    accumulate(k, b, kKappaXX, db, m, p.weight);
    accumulate_scalar(k, b, kDrill, 1, m, drilling, p.weight);
    accumulate_scalar(k, b, kGammaXZ, 2, m, transverse, p.weight);
  }
  tie_matrix(f, tie, k);
  // `out` is first touched here, after the last step that can fail.
  to_global(k, f, out);
  return {};
}

}  // namespace ror::shell::thick
