// Element-field zones: construction, indexed access and the text forms
// (the zone algebra is the shared zone surface).
#include "containers/element_field.hpp"

#include <algorithm>
#include "core/debug.hpp"
#include "core/format.hpp"

namespace ror {

namespace {

// Cell and Gauss-point counts of a sub-space, under its read lock.
std::pair<std::size_t, std::size_t> counts_of(const SubFiniteElementSpaceHandle& support) {
  // Both counts are read under one lock and returned by value, so the lock is released before the
  // caller allocates anything.
  auto g = support.read();
  return {g->cell_count(), g->gauss_count()};
}

}  // namespace

// The names are tested before the sub-space is locked or memory is taken. The buffer size follows
// the layout: 2 cells, 3 Gauss points and 4 components give 24 values, and a sub-space without
// cells gives an empty zone.
Result<SubElementField> SubElementField::create(const SubFiniteElementSpaceHandle& support, ComponentNames components) {
  ROR_TRY(check_component_names(kHandleName, components));
  const auto [cells, gauss] = counts_of(support);
  FieldValues values = zero_values(cells * gauss * components.size());
  return SubElementField(support, std::move(components), cells, gauss, std::move(values));
}

Result<SubElementField> SubElementField::from_uniform_per_component(const SubFiniteElementSpaceHandle& support,
                                                                    ComponentNames components,
                                                                    std::span<const double> row) {
  // Tested before the names so that a wrong number of values is reported first. The fill below
  // depends on `row` being exactly one point's row wide.
  if (row.size() != components.size())
    return fail("from_uniform_per_component: {} values supplied for {} components", row.size(), components.size());
  ROR_TRY(check_component_names(kHandleName, components));
  const auto [cells, gauss] = counts_of(support);
  FieldValues values(cells * gauss * components.size());
  // Repeats the row over the whole buffer: the row 1, 2 on 2 cells with 1 Gauss point gives 1, 2,
  // 1, 2.
  field_kernels::fill_rows(values, row);
  return SubElementField(support, std::move(components), cells, gauss, std::move(values));
}

Result<SubElementField> SubElementField::from_parts(SubFiniteElementSpaceHandle support, ComponentNames components,
                                                    std::size_t n_cells, std::size_t n_gauss, FieldValues values) {
  ROR_TRY(check_component_names(kHandleName, components));
  const auto [cells, gauss] = counts_of(support);
  // The stored counts must equal the sub-space's own, because indexing and the pairing of zones
  // rely on them. A mere equality of products would let 2 × 3 pass for 3 × 2 and assign values to
  // the wrong cells.
  if (n_cells != cells || n_gauss != gauss)
    return fail("SubElementField: {} cell(s) × {} gauss do not match the support's {} cell(s) × {} gauss", n_cells,
                n_gauss, cells, gauss);
  // With this size fixed, any index that passes linear_index lies inside the buffer. Two cells
  // with 3 points and 2 components need exactly 12 values.
  if (values.size() != cells * gauss * components.size())
    return fail("SubElementField: {} value(s) for {} cell(s) × {} gauss × {} component(s)", values.size(), cells, gauss,
                components.size());
  return SubElementField(std::move(support), std::move(components), cells, gauss, std::move(values));
}

// Tests nothing: the caller must supply valid names and n_cells * n_gauss * names.size() values.
// The counts come from this zone, so the sub-space is not locked.
SubElementField SubElementField::derived(ComponentNames names, FieldValues values) const {
  return SubElementField(support_, std::move(names), n_cells_, n_gauss_, std::move(values));
}

namespace {

Status check_cell(std::size_t cell, std::size_t cells) {
  if (cell >= cells) return fail("SubElementField: cell index {} ≥ cell_count {}", cell, cells);
  return {};
}

// The cell is tested first, so when both indices are out of range the message names the cell.
Status check_point(std::size_t cell, std::size_t gauss, std::size_t cells, std::size_t n_gauss) {
  ROR_TRY(check_cell(cell, cells));
  if (gauss >= n_gauss) return fail("SubElementField: gauss index {} ≥ gauss_count {}", gauss, n_gauss);
  return {};
}

}  // namespace

namespace {

// The same reference points, in the same order, give the same physical
// points on every cell of a shared sub-mesh.
bool same_gauss_points(const SubFiniteElementSpace& a, const SubFiniteElementSpace& b) {
  // The coordinates are compared exactly, with no tolerance, and in order: the same points listed
  // in another order do not match, since row g would then mean a different point in each zone.
  return a.gauss_count() == b.gauss_count() &&
         std::equal(a.gauss_xi().begin(), a.gauss_xi().end(), b.gauss_xi().begin(), b.gauss_xi().end());
}

}  // namespace

bool SubElementField::alike_spaces(const SubFiniteElementSpaceHandle& a, const SubFiniteElementSpaceHandle& b) {
  // Settled before any locking, because the two read locks below are held together and would
  // otherwise both be taken on the same sub-space.
  if (same(a, b)) return true;
  auto ga = a.read();
  auto gb = b.read();
  return same(ga->submesh(), gb->submesh()) && same_gauss_points(*ga, *gb);
}

// Three outcomes: true when rows can be paired, false when the zones lie on different sub-meshes
// and simply do not meet, and an error when they share cells but not Gauss points. alike_spaces
// answers false in that last case.
Result<bool> SubElementField::same_points(const SubElementField& o) const {
  if (same(support_, o.support_)) return true;
  auto a = support_.read();
  auto b = o.support_.read();
  if (!same(a->submesh(), b->submesh())) return false;
  if (same_gauss_points(*a, *b)) return true;
  return fail(
      "ElementField: zones over the same cells {} hold values at different Gauss points ({} and {} point(s) per cell) "
      "— they cannot be combined point by point; build both on one FiniteElementSpace, or on spaces with the same "
      "quadrature",
      a->submesh().display(), a->gauss_count(), b->gauss_count());
}

// With 3 Gauss points and 2 components, cell 1, point 2, component 1 gives (1 * 3 + 2) * 2 + 1 =
// 11, the last value of a zone of 2 cells.
Result<std::size_t> SubElementField::linear_index(std::size_t cell, std::size_t gauss, std::size_t k) const {
  ROR_TRY(check_point(cell, gauss, n_cells_, n_gauss_));
  if (k >= component_count())
    return fail("SubElementField: component index {} ≥ component_count {}", k, component_count());
  return (cell * n_gauss_ + gauss) * component_count() + k;
}

// The span refers to the zone's own buffer, so the caller must keep the zone alive, and locked if
// it is shared, while using it.
Result<std::span<const double>> SubElementField::point_values(std::size_t cell, std::size_t gauss) const {
  ROR_TRY(check_point(cell, gauss, n_cells_, n_gauss_));
  return row(cell, gauss);
}

Result<double> SubElementField::value(std::size_t cell, std::size_t gauss, std::string_view component) const {
  auto k = find_component(components_, component);
  if (!k) return unknown_component(component);
  // ROR_TRY returns the index error before values_ is accessed.
  return values_[ROR_TRY(linear_index(cell, gauss, *k))];
}

// Needs exclusive access to the zone. A bad index returns before the assignment, so a failed call
// changes nothing.
Status SubElementField::set(std::size_t cell, std::size_t gauss, std::size_t k, double v) {
  values_[ROR_TRY(linear_index(cell, gauss, k))] = v;
  return {};
}

Status SubElementField::set_value(std::size_t cell, std::size_t gauss, std::string_view component, double v) {
  auto k = find_component(components_, component);
  if (!k) return unknown_component(component);
  values_[ROR_TRY(linear_index(cell, gauss, *k))] = v;
  return {};
}

Status SubElementField::set_cell_uniform(std::size_t cell, std::string_view component, double v) {
  ROR_TRY(check_cell(cell, n_cells_));
  auto k = find_component(components_, component);
  if (!k) return unknown_component(component);
  // Indexes directly, since the cell and the name were tested above and g stays below n_gauss_.
  // With 3 points and 2 components, cell 1 and position 0 write the values 6, 8 and 10.
  for (std::size_t g = 0; g < n_gauss_; ++g) values_[(cell * n_gauss_ + g) * component_count() + *k] = v;
  return {};
}

// A zone carrying a, b, c answers the request c, a with 2, 0. A name requested twice gives its
// position twice, and an empty request gives an empty list.
Result<std::vector<std::uint32_t>> SubElementField::resolve_components(std::string_view context,
                                                                       std::span<const std::string> names) const {
  std::vector<std::uint32_t> out;
  out.reserve(names.size());
  for (const auto& n : names) {
    auto k = find_component(components_, n);
    if (!k)
      return fail("{}: missing component '{}' — expected {}, this field carries {}", context, n, quoted_names(names),
                  quoted_names(components_));
    out.push_back(static_cast<std::uint32_t>(*k));
  }
  return out;
}

std::string SubElementField::display() const {
  return fmt::format("SubElementField: {} cell(s) × {} gauss × {} component(s) [{}]", n_cells_, n_gauss_,
                     component_count(), fmt::join(components_, ", "));
}

std::string SubElementField::debug(bool pretty) const {
  dbg::List names(pretty);
  for (const auto& c : components_) names.item(dbg::quoted(c));
  return dbg::Struct("SubElementField", pretty)
      .field("support", support_.display())
      .field("cell_count", std::to_string(n_cells_))
      .field("gauss_count", std::to_string(n_gauss_))
      .field("components", names.finish())
      .finish();
}

std::string SubElementField::dump(const DumpOptions& o) const {
  std::vector<std::string> headers{"cell", "gauss"};
  headers.insert(headers.end(), components_.begin(), components_.end());
  const std::size_t nc = component_count();
  const std::size_t rows = row_count();
  // Only the rows the table can show are formatted; the others only count.
  std::vector<std::vector<std::string>> cells(rows);
  // Rows past max_rows stay as empty entries. With no Gauss points there are no rows, so the
  // divisions by n_gauss_ are not reached; with 3 points per cell, row 4 is cell 1, point 1.
  for (std::size_t r = 0; r < std::min(o.max_rows, rows); ++r) {
    auto& row = cells[r];
    // Two more than the components, for the cell and Gauss columns that lead the headers.
    row.reserve(nc + 2);
    row.push_back(std::to_string(r / n_gauss_));
    row.push_back(std::to_string(r % n_gauss_));
    for (std::size_t c = 0; c < nc; ++c) row.push_back(dump_number(values_[r * nc + c], o));
  }
  return fmt::format("{}\n  support: {}\n{}", display(), support_.display(), table(headers, cells, o));
}

}  // namespace ror
