#include "models/kinds/shell/thick.hpp"

#include "containers/element_field.hpp"
#include "models/kernel/cell_geom.hpp"
#include "models/kinds/shell/facet.hpp"
#include "models/sub_model.hpp"

namespace ror::shell::thick {

double shear_factor(std::span<const double> row, std::span<const std::uint32_t> optional) {
  if (optional.size() > 1 && optional[1] != kAbsentComponent) return row[optional[1]];
  return kDefaultShearFactor;
}

Status element_stiffness(const CellGeom& main, const CellGeom& shear, const SubElementField& material,
                         const ElementLayout& layout, std::span<double> out) {
  const auto row = material.row(main.cell(), 0);
  const double e = row[layout.material[0]], nu = row[layout.material[1]], h = row[layout.material[2]];
  const std::array<double, 9> dm = membrane_modulus(e, nu, h), db = bending_modulus(e, nu, h);
  const double g_mod = shear_modulus(e, nu);
  const double drilling = kDrillingFactor * g_mod * h;
  const double transverse = shear_factor(row, layout.optional) * g_mod * h;
  const Frame r = ROR_TRY(local_frame(main));
  const std::size_t n = main.nodes_per_cell(), m = 6 * n;
  LocalMatrix k{};
  StrainOperator b{};
  for (std::size_t g = 0; g < main.n_g(); ++g) {
    ROR_TRY(b_into(main, r, nullptr, g, b));
    const double w = main.det_j_w(g);
    accumulate(k, b, kEpsXX, dm, m, w);
    accumulate(k, b, kKappaXX, db, m, w);
    accumulate_scalar(k, b, kDrill, 1, m, drilling, w);
  }
  for (std::size_t g = 0; g < shear.n_g(); ++g) {
    ROR_TRY(shear_b_into(shear, r, g, b));
    accumulate_scalar(k, b, kGammaXZ, 2, m, transverse, shear.det_j_w(g));
  }
  to_global(k, r, n, out);
  return {};
}

}  // namespace ror::shell::thick
