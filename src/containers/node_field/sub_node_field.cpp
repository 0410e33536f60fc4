// Node-field zones: construction, entry access, node lookups and the text
// forms (the zone algebra is the shared zone surface).
#include "containers/mesh/node_index.hpp"
#include "containers/node_field.hpp"
#include "core/debug.hpp"
#include "core/format.hpp"

namespace ror {

// Builds a zone whose values all start at zero, one row per cell of the support and one column per
// component. The support must already be POI1, where each cell is one node, so the cell count
// serves as the row count: 4 nodes with 3 components give 12 zeros.
Result<SubNodeField> SubNodeField::from_poi1(const SubMeshHandle& support, ComponentNames components) {
  ROR_TRY(check_component_names(kHandleName, components));
  std::size_t nodes = 0;
  {
    auto g = support.read();
    if (g->element_type() != ElementType::POI1)
      return fail("SubNodeField requires a POI1 SubMesh, got {}", name(g->element_type()));
    nodes = g->cell_count();
  }
  // The read guard ended with the block above, so `seal` runs without this function still holding
  // the support's lock.
  SubMeshHandle sealed = seal(support);
  FieldValues values = zero_values(nodes * components.size());
  return SubNodeField(std::move(sealed), std::move(components), std::move(values));
}

// Accepts a support of any element type. One that is not POI1 is converted first, and the zone
// then rests on the converted submesh, not on the one passed in.
Result<SubNodeField> SubNodeField::from_support(const SubMeshHandle& support, ComponentNames components) {
  // The name checks come first whatever the support's type.
  ROR_TRY(check_component_names(kHandleName, components));
  // Keeps the converted submesh alive past the guard's scope, because `from_poi1` takes its own
  // read lock on whichever support it receives.
  std::optional<SubMeshHandle> view;
  {
    auto g = support.read();
    if (g->element_type() != ElementType::POI1) view = ROR_TRY(g->to_poi1());
  }
  return from_poi1(view ? *view : support, std::move(components));
}

// Takes ready-made values, laid out row by row: all components of the first node, then those of
// the second. 3 nodes with 2 components need exactly 6 values; any other size fails.
Result<SubNodeField> SubNodeField::from_parts(SubMeshHandle support, ComponentNames components, FieldValues values) {
  ROR_TRY(check_component_names(kHandleName, components));
  {
    auto g = support.read();
    if (g->element_type() != ElementType::POI1)
      return fail("SubNodeField requires a POI1 SubMesh, got {}", name(g->element_type()));
    if (values.size() != g->cell_count() * components.size())
      return fail("SubNodeField: {} value(s) for {} node(s) × {} component(s)", values.size(), g->cell_count(),
                  components.size());
  }
  SubMeshHandle sealed = seal(support);
  return SubNodeField(std::move(sealed), std::move(components), std::move(values));
}

// Shares this zone's support and checks neither names nor size, so the caller must pass
// `node_count()` × `names.size()` values in the same row order.
SubNodeField SubNodeField::derived(ComponentNames names, FieldValues values) const {
  return SubNodeField(support_, std::move(names), std::move(values));
}

namespace {

// Both bounds matter: with 3 components, row 0 and component 3 would give offset 3, which is
// component 0 of row 1.
Status check_entry(std::size_t row, std::size_t c, std::size_t rows, std::size_t nc) {
  if (row >= rows) return fail("node index {} ≥ node_count {}", row, rows);
  if (c >= nc) return fail("component index {} ≥ component_count {}", c, nc);
  return {};
}

}  // namespace

Result<double> SubNodeField::get(std::size_t row, std::size_t c) const {
  ROR_TRY(check_entry(row, c, node_count(), component_count()));
  return values_[row * component_count() + c];
}

Status SubNodeField::set(std::size_t row, std::size_t c, double v) {
  ROR_TRY(check_entry(row, c, node_count(), component_count()));
  values_[row * component_count() + c] = v;
  return {};
}

// Takes no lock itself: the caller passes this zone's own support, already locked, which lets
// `NodeFieldView` look up many nodes under guards it holds.
std::optional<std::size_t> SubNodeField::row_in(const SubMesh& locked_support, NodeId node) const {
  const NodeIndex& index = locked_support.node_index();
  auto it = index.find(node);
  if (it == index.end()) return std::nullopt;
  // The index gives the node's rank among the distinct nodes, which is its
  // row unless the support repeats a node.
  if (index.size() == node_count()) return it->second;
  // Built on the first lookup that needs it, then reused. The scan relies on ranks following first
  // appearance: connectivity 7, 4, 7, 9 ranks 7, 4, 9 as 0, 1, 2 and yields rows 0, 1, 3, so node
  // 9 maps to row 3, not 2.
  const auto& first = first_rows_.get_or_init([&] {
    std::vector<std::uint32_t> rows;
    rows.reserve(index.size());
    const auto conn = locked_support.connectivity();
    for (std::size_t r = 0; r < conn.size(); ++r)
      if (index.find(conn[r])->second == rows.size()) rows.push_back(static_cast<std::uint32_t>(r));
    return rows;
  });
  return first[it->second];
}

// The temporary guard lasts until the full return expression is evaluated, so the lock covers the
// whole lookup.
std::optional<std::size_t> SubNodeField::index_of(NodeId node) const { return row_in(*support_.read(), node); }

Result<double> SubNodeField::value(NodeId node, std::string_view component) const {
  auto row = index_of(node);
  if (!row) return fail("node {} not in field support", node);
  auto k = find_component(components_, component);
  if (!k) return unknown_component(component);
  return values_[*row * component_count() + *k];
}

// Where the support repeats a node, this writes its first row only, the same one `value` reads;
// the other rows are reached by index through `set`.
Status SubNodeField::set_value(NodeId node, std::string_view component, double v) {
  auto row = index_of(node);
  if (!row) return fail("node {} not in field support", node);
  auto k = find_component(components_, component);
  if (!k) return unknown_component(component);
  values_[*row * component_count() + *k] = v;
  return {};
}

// Returns a copy in row order, repeats included, so the ids remain usable once the guard is gone.
std::vector<NodeId> SubNodeField::node_ids() const {
  auto g = support_.read();
  auto conn = g->connectivity();
  return std::vector<NodeId>(conn.begin(), conn.end());
}

CoordsHandle SubNodeField::coords() const { return support_.read()->coords(); }

Result<SubMesh> SubNodeField::support_submesh() const {
  auto g = support_.read();
  return SubMesh::poi1_from_node_ids(g->coords(), g->connectivity());
}

Result<Mesh> SubNodeField::support_mesh() const { return Mesh::from_submesh(ROR_TRY(support_submesh())); }

std::string SubNodeField::display() const {
  return fmt::format("SubNodeField: {} node(s), {} component(s) [{}]", node_count(), component_count(),
                     fmt::join(components_, ", "));
}

std::string SubNodeField::debug(bool pretty) const {
  dbg::List names(pretty);
  for (const auto& c : components_) names.item(dbg::quoted(c));
  return dbg::Struct("SubNodeField", pretty)
      .field("support", support_.display())
      .field("node_count", std::to_string(node_count()))
      .field("components", names.finish())
      .finish();
}

std::string SubNodeField::dump(const DumpOptions& o) const {
  std::vector<std::string> headers{"node"};
  headers.insert(headers.end(), components_.begin(), components_.end());
  const std::vector<NodeId> ids = node_ids();
  const std::size_t nc = component_count();
  // Only the rows the table can show are formatted; the others only count.
  std::vector<std::vector<std::string>> rows(ids.size());
  for (std::size_t r = 0; r < std::min(o.max_rows, ids.size()); ++r) {
    rows[r].reserve(nc + 1);
    rows[r].push_back(std::to_string(ids[r]));
    for (std::size_t c = 0; c < nc; ++c) rows[r].push_back(dump_number(values_[r * nc + c], o));
  }
  return fmt::format("{}\n  support: {}\n{}", display(), support_.display(), table(headers, rows, o));
}

}  // namespace ror
