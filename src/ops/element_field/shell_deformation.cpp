#include "ops/element_field/shell_deformation.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include <fmt/ranges.h>

#include "core/format.hpp"
#include "models/kernel/pointwise.hpp"
#include "models/kernel/cell_geom.hpp"
#include "models/kernel/finite_data.hpp"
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

// The strains of every Gauss point of `sub`: the seven membrane, bending
// and drilling rows and, for thick, the two rows of the assumed shear
// field, each applied to the cell's local unknowns.
Result<SubElementField> strain_pass(const SubFiniteElementSpaceHandle& sub, const NodeFieldView& view,
                                    ShellModel model, std::span<const double> ratios,
                                    const shell::Surface* surface) {
  std::vector<std::string> names = kMain;
  if (model == ShellModel::Thick) names.insert(names.end(), kShear.begin(), kShear.end());
  return nodal_pointwise(
      sub, view, kReads, names,
      [&](const CellGeom& cell, std::size_t g, std::span<const double> u, std::span<double> row) -> Status {
        const shell::Facet f = ROR_TRY(shell::facet_of(cell));
        const bool thick = model == ShellModel::Thick;
        shell::SideFactors sides{};
        if (thick) sides = shell::side_factors(f, ratios[cell.cell()]);
        const shell::kirchhoff::Setup dk = ROR_TRY(shell::kirchhoff::Setup::create(f, thick ? &sides : nullptr));
        const shell::FacetPoint p = ROR_TRY(shell::point_of(f, cell, g));
        const RefData& ref = cell.ref();
        const std::span<const double> xi(ref.gauss_xi.data() + g * ref.ref_dim, 2);
        shell::StrainOperator b;
        ROR_TRY(shell::b_into(f, p, dk, xi, b));
        std::array<double, shell::kMaxDofs> local;
        shell::local_dofs(f, u, local);
        if (thick) shell::tie_dofs(f, shell::director_tie(cell, f, *surface), local);
        apply(b, 0, kMain.size(), local, 6 * f.n, row);
        if (model == ShellModel::Thick) {
          shell::shear_into(f, p, xi, sides, b);
          apply(b, shell::kGammaXZ, 2, local, 6 * f.n, row.subspan(kMain.size()));
        }
        return {};
      });
}

// The section ratio of every cell of `sub` (Shell::shear_ratio_of) from its
// zone of `material`, read under the zone's lock before the point loop.
Result<std::vector<double>> shear_ratios(const SubFiniteElementSpaceHandle& sub, const ElementField& material) {
  static const std::vector<std::string> kSection = {"E", "nu", "h"};
  static const std::vector<std::string> kChecked = {"E", "nu", "h", "k_s"};
  const SubElementFieldHandle zone = ROR_TRY(material.sub_for_fespace_with(sub, kSection));
  auto z = zone.read();
  ROR_TRY(check_material_values(
      *z, kChecked, [](std::string_view name) { return Shell::section_bound(name); }, "shell_deformation"));
  std::vector<double> out(z->n_cells());
  for (std::size_t c = 0; c < out.size(); ++c) out[c] = ROR_TRY(Shell::shear_ratio_of(c, z->n_gauss(), *z));
  return out;
}

}  // namespace

Result<ElementField> shell_deformation(const NodeField& field, const FiniteElementSpace& space, ShellModel model,
                                       const ElementField* material) {
  const NodeFieldView view(field);
  ElementField out;
  // The thick strains tie each corner's rotation to the nodal director, as
  // the stiffness does: the directors see every shell facet around a node,
  // those of the space and those of the material's shell zones (the zones
  // that carry E, nu and h: the shell model the material was made for).
  std::vector<SubFiniteElementSpaceHandle> joint(space.subs.begin(), space.subs.end());
  if (model == ShellModel::Thick && material)
    for (SubFiniteElementSpaceHandle& s : Shell::material_surfaces(*material)) joint.push_back(std::move(s));
  for (const auto& sub : space.subs) {
    ROR_TRY(Shell::check_surface(sub, model));
    const ComponentNames& has = view.components();
    for (const std::string& name : kReads)
      if (std::find(has.begin(), has.end(), name) == has.end())
        return fail("shell_deformation: the field must carry a '{}' component (has: [{}])", name,
                    fmt::join(has, ", "));
    std::vector<double> ratios;
    if (model == ShellModel::Thick) {
      if (!material)
        return fail(
            "shell_deformation: the thick strains depend on each facet's section (E, nu, h, k_s) — pass the "
            "shell's material field");
      ratios = ROR_TRY(shear_ratios(sub, *material));
    }
    std::shared_ptr<const shell::Surface> surface;
    if (model == ShellModel::Thick) surface = ROR_TRY(Shell::surface_of(sub, joint));
    SubElementField zone = ROR_TRY(strain_pass(sub, view, model, ratios, surface.get()));
    ROR_TRY(out.add_sub(Handle<SubElementField>::adopt(std::move(zone))));
  }
  return out;
}

}  // namespace ror::ops::element_field
