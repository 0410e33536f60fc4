/*
 * Answers questions about one cell by going back to its sub-mesh each time. Where coordinates or
 * counted nodes are needed, the ids and the registry handle are copied out under the sub-mesh's
 * shared lock, and the registry is then reached through those copies. The cell index is checked
 * once, in create, and the later queries use it without checking again.
 */
#include "containers/mesh/cell.hpp"

#include <algorithm>

#include "core/debug.hpp"
#include "core/format.hpp"

namespace ror {

namespace {

// The registry and the node ids of a cell, read under one shared lock of
// the sub-mesh, released before the caller locks the registry.
struct CellNodes {
  CoordsHandle coords;
  std::vector<NodeId> ids;
};

// The ids are copied because cell() returns a span into the connectivity, which an added cell may
// reallocate once the lock is gone.
CellNodes read_cell(const SubMeshHandle& h, std::size_t idx) {
  auto g = h.read();
  auto ids = g->cell(idx);
  return CellNodes{g->coords(), std::vector<NodeId>(ids.begin(), ids.end())};
}

}  // namespace

Result<Cell> Cell::create(SubMeshHandle submesh, std::size_t idx) {
  // The guard is a temporary, so the lock ends with this statement, before the handle is moved
  // into the new cell.
  const std::size_t n = submesh.read()->cell_count();
  if (idx >= n) return fail("cell index {} out of range (cell_count={})", idx, n);
  return Cell(std::move(submesh), idx);
}

ElementType Cell::element_type() const { return submesh_.read()->element_type(); }

std::size_t Cell::nodes_per_cell() const { return submesh_.read()->nodes_per_cell(); }

std::vector<NodeId> Cell::node_ids() const { return read_cell(submesh_, idx_).ids; }

Result<std::vector<Node>> Cell::nodes() const {
  CellNodes c = read_cell(submesh_, idx_);
  std::vector<Node> out;
  out.reserve(c.ids.size());
  // On failure the nodes acquired so far go with `out`, releasing their
  // counts.
  for (NodeId id : c.ids) out.push_back(ROR_TRY(Node::acquire(c.coords, id)));
  return out;
}

Result<Node> Cell::node(std::size_t i) const {
  std::optional<CoordsHandle> coords;
  NodeId id;
  {
    auto g = submesh_.read();
    const auto ids = g->cell(idx_);
    if (i >= ids.size()) return fail("cell index {} out of range (len={})", i, ids.size());
    id = ids[i];
    coords = g->coords();
  }
  return Node::acquire(*coords, id);
}

std::string Cell::display() const { return fmt::format("Cell #{} @ {}", idx_, submesh_.display()); }

std::string Cell::debug(bool pretty) const {
  dbg::Struct s("Cell", pretty);
  s.field("submesh", submesh_.display());
  s.field("idx", std::to_string(idx_));
  return s.finish();
}

std::string Cell::dump(const DumpOptions& o) const {
  static constexpr const char* kAxes[] = {"x", "y", "z"};
  // Built before read_cell because element_type() takes and releases the sub-mesh's lock itself.
  const std::string title = fmt::format("Cell<{}> #{}", name(element_type()), idx_);
  CellNodes c = read_cell(submesh_, idx_);
  std::vector<std::vector<std::string>> rows;
  std::size_t dim = 0;
  {
    auto g = c.coords.read();
    for (NodeId id : c.ids) {
      auto pos = g->position(id);
      if (!pos.ok()) return fmt::format("{}\n<{}>", title, pos.error().display());
      std::vector<std::string> row;
      row.push_back(std::to_string(id));
      for (double v : *pos) row.push_back(dump_number(v, o));
      dim = std::max(dim, pos->size());
      rows.push_back(std::move(row));
    }
  }
  // Each row is the id plus its coordinates: in 2-D every row has 3 columns, matching the headers
  // node, x, y.
  for (auto& row : rows) row.resize(dim + 1);
  std::vector<std::string> headers{"node"};
  for (std::size_t k = 0; k < dim; ++k) headers.emplace_back(k < 3 ? kAxes[k] : "?");
  return fmt::format("{}\n{}", title, table(headers, rows, o));
}

}  // namespace ror
