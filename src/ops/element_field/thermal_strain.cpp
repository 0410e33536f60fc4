#include "ops/element_field/thermal_strain.hpp"

#include <string>
#include <utility>
#include <vector>

#include "atoms/element_kind.hpp"
#include "core/format.hpp"
#include "models/kernel/finite_data.hpp"
#include "models/kernel/pointwise.hpp"

namespace ror {

Result<ElementField> thermal_strain(const ElementField& temperature, const ElementField& materials,
                                    const FiniteElementSpace& space, double t_ref) {
  static constexpr const char* kAxes = "xyz";
  const std::vector<std::string> alpha_name{"alpha"};
  ElementField out;
  for (const auto& sub : space.subs) {
    const SubElementFieldHandle t_zone = ROR_TRY(temperature.sub_for_fespace(sub));
    std::size_t d = 0;
    bool axisymmetric = false;
    std::size_t cells_dim = 0;
    {
      auto s = sub.read();
      d = s->space_dim();
      axisymmetric = s->axisymmetric();
      cells_dim = kind(s->element_type()).topological_dim();
    }
    Result<SubElementFieldHandle> found = materials.sub_for_fespace_with(sub, alpha_name);
    // Line and surface cells in a wider space are bars, beams and shells,
    // whose laws take no expansion coefficient: material_field drops
    // "alpha" for them, so asking for it there would send the user round
    // in a circle.
    if (!found.ok() && (cells_dim < d || cells_dim == 1))
      return fail(
          "thermal_strain: no \"alpha\" on the FE space {} — its {}-D cells in a {}-D space are bars, beams or "
          "shells, which take no expansion coefficient (material_field keeps \"alpha\" only for the solid models: "
          "elasticity, plasticity, damage), so they have no thermal strain",
          sub.display(), cells_dim, d);
    const SubElementFieldHandle m_zone = ROR_TRY(std::move(found));
    std::uint32_t t_idx = 0, a_idx = 0;
    {
      auto tg = t_zone.read();
      t_idx = ROR_TRY(tg->resolve_components("thermal_strain: temperature", std::vector<std::string>{"T"}))[0];
    }
    {
      auto mg = m_zone.read();
      a_idx = ROR_TRY(mg->resolve_components("thermal_strain: material", alpha_name))[0];
      // alpha is checked as every operation checks the data it reads (an
      // expansion coefficient may be of either sign, but must be finite).
      ROR_TRY(check_material_values(
          *mg, alpha_name, [](std::string_view) { return MaterialBound{}; }, "thermal_strain"));
    }
    std::vector<std::string> names;
    std::vector<bool> diagonal;
    for (std::size_t i = 0; i < d && i < 3; ++i)
      for (std::size_t j = i; j < d && j < 3; ++j) {
        names.push_back(fmt::format("eps_{}{}", kAxes[i], kAxes[j]));
        diagonal.push_back(i == j);
      }
    if (axisymmetric) {
      names.emplace_back("eps_zz");
      diagonal.push_back(true);
    }
    SubElementField zone = ROR_TRY(element_pointwise(
        sub, t_zone, t_zone, m_zone, names,
        [&](const CellGeom&, std::size_t, std::span<const double> t, std::span<const double>,
            std::span<const double> m, std::span<double> row) -> Status {
          const double x = (t[t_idx] - t_ref) * m[a_idx];
          for (std::size_t p = 0; p < diagonal.size(); ++p) row[p] = diagonal[p] ? x : 0.0;
          return {};
        }));
    ROR_TRY(out.add_sub(Handle<SubElementField>::adopt(std::move(zone))));
  }
  return out;
}

}  // namespace ror
