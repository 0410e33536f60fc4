#include "models/kernel/finite_data.hpp"

#include <cmath>

#include "core/format.hpp"
#include "core/num.hpp"

namespace ror {

Status check_finite_material(const SubElementField& zone, std::span<const std::string> names, std::string_view who) {
  const std::vector<std::uint32_t> ks = present_component_indices(zone.components(), names);
  if (ks.empty()) return {};
  const std::size_t nc = zone.component_count(), ng = zone.n_gauss();
  const std::span<const double> v = zone.values();
  const std::size_t rows = nc == 0 ? 0 : v.size() / nc;
  for (std::size_t row = 0; row < rows; ++row) {
    const double* at = v.data() + row * nc;
    for (const std::uint32_t k : ks) {
      if (std::isfinite(at[k])) continue;
      return fail("{}: material value '{}' is {} at cell {}, Gauss point {} — material and section data must be finite "
                  "numbers",
                  who, zone.components()[k], num(at[k]), row / ng, row % ng);
    }
  }
  return {};
}

Status check_finite_element(std::span<const double> values, std::size_t cols, std::size_t cell, std::string_view who,
                            const SubElementField* zone, std::span<const std::string> names) {
  std::size_t bad = values.size();
  for (std::size_t i = 0; i < values.size(); ++i)
    if (!std::isfinite(values[i])) {
      bad = i;
      break;
    }
  if (bad == values.size()) return {};
  if (zone != nullptr && cell < zone->n_cells()) {
    const std::vector<std::uint32_t> ks = present_component_indices(zone->components(), names);
    for (std::size_t g = 0; g < zone->n_gauss(); ++g) {
      const std::span<const double> row = zone->row(cell, g);
      for (const std::uint32_t k : ks)
        if (!std::isfinite(row[k]))
          return fail(
              "{}: material value '{}' is {} at cell {}, Gauss point {} — material and section data must be finite "
              "numbers",
              who, zone->components()[k], num(row[k]), cell, g);
    }
  }
  const std::size_t c = cols == 0 ? 1 : cols;
  return fail("{}: the element matrix of cell {} holds {} (row {}, column {}) — its material or section data make "
              "no finite stiffness there",
              who, cell, num(values[bad]), bad / c, bad % c);
}

Error at_gauss_point(Error e, std::size_t cell, std::size_t gauss_point) {
  if (e.kind() != ErrorKind::Message) return e;
  return fail("{} (cell {}, Gauss point {})", e.payload(), cell, gauss_point);
}

}  // namespace ror
