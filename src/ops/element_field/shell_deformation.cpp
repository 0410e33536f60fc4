#include "ops/element_field/shell_deformation.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <fmt/ranges.h>

#include "core/format.hpp"
#include "models/kernel/pointwise.hpp"
#include "models/kinds/shell/facet.hpp"
#include "models/kinds/shell/kirchhoff.hpp"
#include "models/kinds/shell/shell.hpp"

namespace ror::ops::element_field {

namespace {

const std::vector<std::string> kReads = {"u_x", "u_y", "u_z", "r_x", "r_y", "r_z"};
const std::vector<std::string> kMain = {"eps_xx", "eps_yy", "eps_xy", "kappa_xx", "kappa_yy", "kappa_xy", "drill"};
const std::vector<std::string> kShear = {"gamma_xz", "gamma_yz"};

// Rows [first, first + count) of B times the cell's local unknowns.
void apply(const shell::StrainOperator& b, std::size_t first, std::size_t count, std::span<const double> local,
           std::size_t m, std::span<double> out) {
  for (std::size_t k = 0; k < count; ++k) {
    const double* bk = b.row(first + k);
    double s = 0.0;
    for (std::size_t j = 0; j < m; ++j) s += bk[j] * local[j];
    out[k] = s;
  }
}

Result<SubElementField> main_pass(const SubFiniteElementSpaceHandle& sub, const NodeFieldView& view,
                                  ShellModel model) {
  return nodal_pointwise(
      sub, view, kReads, kMain,
      [&](const CellGeom& cell, std::size_t g, std::span<const double> u, std::span<double> row) -> Status {
        const shell::Frame r = ROR_TRY(shell::local_frame(cell));
        std::optional<shell::kirchhoff::Setup> dk;
        if (model == ShellModel::Kirchhoff) dk = ROR_TRY(shell::kirchhoff::Setup::create(cell, r));
        shell::StrainOperator b;
        ROR_TRY(shell::b_into(cell, r, dk ? &*dk : nullptr, g, b));
        const std::size_t n = cell.nodes_per_cell();
        std::array<double, shell::kMaxDofs> local;
        shell::local_dofs(n, r, u, local);
        apply(b, 0, kMain.size(), local, 6 * n, row);
        return {};
      });
}

Result<SubElementField> shear_pass(const SubFiniteElementSpaceHandle& reduced, const NodeFieldView& view) {
  return nodal_pointwise(
      reduced, view, kReads, kShear,
      [&](const CellGeom& cell, std::size_t g, std::span<const double> u, std::span<double> row) -> Status {
        const shell::Frame r = ROR_TRY(shell::local_frame(cell));
        shell::StrainOperator b;
        ROR_TRY(shell::shear_b_into(cell, r, g, b));
        const std::size_t n = cell.nodes_per_cell();
        std::array<double, shell::kMaxDofs> local;
        shell::local_dofs(n, r, u, local);
        apply(b, shell::kGammaXZ, 2, local, 6 * n, row);
        return {};
      });
}

// The seven values of `main` at each point followed by the two of `shear`
// at the cell's first reduced point.
Result<SubElementField> joined(const SubFiniteElementSpaceHandle& sub, const SubElementField& main,
                               const SubElementField& shear) {
  std::vector<std::string> names = kMain;
  names.insert(names.end(), kShear.begin(), kShear.end());
  SubElementField out = ROR_TRY(SubElementField::create(sub, names));
  const std::size_t cells = main.n_cells(), ng = main.n_gauss(), nc = names.size();
  const std::span<double> values = out.values_mut();
  for (std::size_t c = 0; c < cells; ++c) {
    const auto s = shear.row(c, 0);
    for (std::size_t g = 0; g < ng; ++g) {
      const auto m = main.row(c, g);
      double* dst = &values[(c * ng + g) * nc];
      std::copy(m.begin(), m.end(), dst);
      dst[kMain.size()] = s[0];
      dst[kMain.size() + 1] = s[1];
    }
  }
  return out;
}

}  // namespace

Result<ElementField> shell_deformation(const NodeField& field, const FiniteElementSpace& space, ShellModel model) {
  const NodeFieldView view(field);
  ElementField out;
  for (const auto& sub : space.subs) {
    ROR_TRY(Shell::check_surface(sub, model));
    const ComponentNames& has = view.components();
    for (const std::string& name : kReads)
      if (std::find(has.begin(), has.end(), name) == has.end())
        return fail("shell_deformation: the field must carry a '{}' component (has: [{}])", name,
                    fmt::join(has, ", "));
    SubElementField zone = ROR_TRY(main_pass(sub, view, model));
    if (model == ShellModel::Thick) {
      const SubFiniteElementSpaceHandle reduced = ROR_TRY(Shell::reduced_space(sub));
      const SubElementField shear = ROR_TRY(shear_pass(reduced, view));
      zone = ROR_TRY(joined(sub, zone, shear));
    }
    ROR_TRY(out.add_sub(Handle<SubElementField>::adopt(std::move(zone))));
  }
  return out;
}

}  // namespace ror::ops::element_field
