/*
 * Screens material zones and element matrices for values that would spoil an assembly, and words
 * each refusal so that it leads back to a sub-model and a cell. A zone is checked against bounds
 * looked up per component. An element matrix is checked once it is filled, and only when it fails
 * is the zone searched for the cause. The remaining helpers build or rewrite error text; nothing
 * here keeps state between calls.
 */
#include "models/kernel/finite_data.hpp"

#include <cmath>

#include "core/format.hpp"
#include "core/handle.hpp"
#include "core/num.hpp"
#include "models/sub_model.hpp"

namespace ror {

namespace {

constexpr const char* kMustBeFinite = "material and section data must be finite numbers";

}  // namespace

Status check_material_data(const Domain& domain, const SubElementField& zone, std::span<const std::string> names,
                           std::string_view who) {
  return check_material_values(
      zone, names, [&](std::string_view name) { return domain.material_bound(name); }, who);
}

Status check_material_values(const SubElementField& zone, std::span<const std::string> names,
                             FunctionRef<MaterialBound(std::string_view)> bound, std::string_view who) {
  // Names become column indices once, before the rows are read. Names the zone lacks drop out
  // here, so a zone with none of them passes without a look at its values.
  const std::vector<std::uint32_t> ks = present_component_indices(zone.components(), names);
  if (ks.empty()) return {};
  std::vector<MaterialBound> bounds;
  bounds.reserve(ks.size());
  // Bounds are filled in the order of ks, so bounds[i] belongs to column ks[i] in the row loop
  // below.
  for (const std::uint32_t k : ks) bounds.push_back(bound(zone.components()[k]));
  const std::size_t nc = zone.component_count(), ng = zone.n_gauss();
  const std::span<const double> v = zone.values();
  const std::size_t rows = nc == 0 ? 0 : v.size() / nc;
  for (std::size_t row = 0; row < rows; ++row) {
    const double* at = v.data() + row * nc;
    for (std::size_t i = 0; i < ks.size(); ++i) {
      const double x = at[ks[i]];
      // Tested apart from the bound because the default bound has infinite closed edges and would
      // admit an infinity, and because the reason reported differs.
      const bool finite = std::isfinite(x);
      if (finite && bounds[i].admits(x)) continue;
      // Rows run cell by cell: with ng = 4, row 13 is cell 3, Gauss point 1.
      return fail("{}: material value '{}' is {} at cell {}, Gauss point {} — {}", who, zone.components()[ks[i]],
                  num(x), row / ng, row % ng, finite ? bounds[i].why : std::string_view(kMustBeFinite));
    }
  }
  return {};
}

std::string sub_model_who(std::string_view label, const void* identity) {
  return fmt::format("{} sub-model {}", label, short_identity(identity));
}

Error naming_sub_model(Error e, std::string_view label, std::string_view who) {
  if (e.kind() != ErrorKind::Message) return e;
  const std::string& text = e.payload();
  if (text.starts_with(who)) return e;
  std::string_view rest = text;
  // The label is cut only when ": " follows it: with label "beam", "beam: no E" becomes "no E",
  // while "beams: no E" stays whole behind who.
  if (rest.starts_with(label) && rest.substr(label.size()).starts_with(": ")) rest.remove_prefix(label.size() + 2);
  return Error::message(fmt::format("{}: {}", who, rest));
}

Status check_finite_element(std::span<const double> values, std::size_t cols, std::size_t cell, std::string_view who,
                            const SubElementField* zone, std::span<const std::string> names) {
  // The index values.size() stands for "no bad entry found".
  std::size_t bad = values.size();
  for (std::size_t i = 0; i < values.size(); ++i)
    if (!std::isfinite(values[i])) {
      bad = i;
      break;
    }
  if (bad == values.size()) return {};
  // Without a zone, or with a cell beyond its range, the search is skipped and the matrix entry
  // itself is reported.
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
  // The flat index is row-major: with cols = 6, entry 15 is row 2, column 3. A cols of 0 counts as
  // one column, which avoids a division by zero.
  const std::size_t c = cols == 0 ? 1 : cols;
  return fail("{}: the element matrix of cell {} holds {} (row {}, column {}) — its material or section data make "
              "no finite stiffness there",
              who, cell, num(values[bad]), bad / c, bad % c);
}

Error at_gauss_point(Error e, std::size_t cell, std::size_t gauss_point) {
  if (e.kind() != ErrorKind::Message) return e;
  return fail("{} (cell {}, Gauss point {})", e.payload(), cell, gauss_point);
}

Status check_value_in_bound(double v, const MaterialBound& bound, std::string_view who, std::string_view what,
                            std::string_view name, std::size_t cell, std::size_t g) {
  if (!std::isfinite(v) || bound.admits(v)) return {};
  return fail("{}: {} '{}' is {} at cell {}, Gauss point {} — {}", who, what, name, num(v), cell, g, bound.why);
}

}  // namespace ror
