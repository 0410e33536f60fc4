#include "ops/export/vtk_layout.hpp"

#include <algorithm>
#include <atomic>
#include <limits>

#include "atoms/element_kind.hpp"
#include "core/format.hpp"
#include "core/parallel.hpp"

namespace ror::ops::vtk {

namespace {

constexpr std::uint32_t kUnset = std::numeric_limits<std::uint32_t>::max();

// Where the cells of one sub-mesh entry of the mesh went.
struct PairCells {
  SubMeshHandle submesh;
  std::size_t block = 0;
  std::size_t first = 0;  // position of its first cell within the block
  std::size_t cells = 0;
  bool points = false;  // a POI1 sub-mesh, which no element field can cover
};

// The point index of each node id (kUnset: not written), grown on demand.
struct PointTable {
  std::vector<std::uint32_t> index;
  std::vector<NodeId> nodes;  // node id of each point, in point order

  std::uint32_t number(NodeId id) {
    if (id >= index.size()) [[unlikely]]
      index.resize(static_cast<std::size_t>(id) + 1, kUnset);
    std::uint32_t& slot = index[id];
    if (slot == kUnset) {
      slot = static_cast<std::uint32_t>(nodes.size());
      nodes.push_back(id);
    }
    return slot;
  }
  std::uint32_t find(NodeId id) const { return id < index.size() ? index[id] : kUnset; }
};

// ---- numbering by first use ----------------------------------------------------

// One pass in order: a node gets the next number at its first entry, and
// each entry's point index is written as it goes (measured faster than a
// parallel first-use search, and than a pass without branches). The
// table's array is read through a local pointer: stores to the point
// indices (the same type) would otherwise make the compiler reload the
// vector's fields on every entry.
void number_in_order(PointTable& table, const NodeId* conn, std::size_t n, std::uint32_t* out) {
  std::uint32_t* index = table.index.data();
  std::size_t known = table.index.size();
  for (std::size_t i = 0; i < n; ++i) {
    const NodeId id = conn[i];
    if (id >= known) [[unlikely]] {
      out[i] = table.number(id);
      index = table.index.data();
      known = table.index.size();
      continue;
    }
    std::uint32_t slot = index[id];
    if (slot == kUnset) {
      slot = static_cast<std::uint32_t>(table.nodes.size());
      index[id] = slot;
      table.nodes.push_back(id);
    }
    out[i] = slot;
  }
}

// A zone's rows name nodes by id, which means other nodes in another
// registry: such a zone is refused rather than written onto unrelated points.
Result<PointData> node_field_rows(const NodeField& field, const PointTable& table, const CoordsHandle& coords) {
  PointData out;
  out.components = field.components();
  const std::size_t nc = out.components.size();
  const std::size_t points = table.nodes.size();
  out.values = zero_values(points * nc);
  // The first zone that defines a value wins, and within a zone the first
  // row of a node: zones and rows are visited from the last, each write
  // replacing the one before, so nothing needs marking.
  for (auto zit = field.subs.rbegin(); zit != field.subs.rend(); ++zit) {
    auto zone = zit->read();
    std::vector<std::size_t> col;
    for (const auto& name : zone->components()) col.push_back(*find_component(out.components, name));
    auto support = zone->support().read();
    if (!same(support->coords(), coords)) return fail("vtk: a node-field zone lies on another Coords than the mesh");
    const auto ids = support->connectivity();
    const std::size_t rows = std::min(zone->row_count(), support->cell_count());
    const std::size_t z = zone->component_count();
    const auto values = zone->values();
    for (std::size_t i = rows; i-- > 0;) {
      const std::uint32_t p = table.find(ids[i]);
      if (p == kUnset) continue;
      for (std::size_t j = 0; j < z; ++j) out.values[col[j] * points + p] = values[i * z + j];
    }
  }
  return out;
}

struct Attached {
  SubElementFieldHandle zone;
  std::vector<std::size_t> col;
};

Result<CellData> element_field_rows(const ElementField& field, const std::vector<PairCells>& pairs,
                                    const std::vector<std::size_t>& block_start, std::size_t cell_count) {
  CellData out;
  out.components = field.components();
  const std::size_t nc = out.components.size();
  std::vector<std::vector<Attached>> attached(pairs.size());
  for (const auto& zh : field.subs) {
    std::vector<std::size_t> col;
    SubMeshHandle submesh = [&] {
      auto zone = zh.read();
      for (const auto& name : zone->components()) col.push_back(*find_component(out.components, name));
      return zone->support().read()->submesh();
    }();
    auto pair = std::find_if(pairs.begin(), pairs.end(), [&](const PairCells& p) { return same(p.submesh, submesh); });
    if (pair == pairs.end()) continue;  // a zone on a sub-mesh outside the mesh
    auto& list = attached[static_cast<std::size_t>(pair - pairs.begin())];
    for (const Attached& a : list)
      for (std::size_t c : col)
        if (std::find(a.col.begin(), a.col.end(), c) != a.col.end())
          return fail(
              "to_arrays: a component is carried by two zones on the same support — consolidate the field first "
              "(element_field::consolidate)");
    list.push_back(Attached{zh, std::move(col)});
  }

  out.values.assign(cell_count * nc, 0.0);
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    // A sub-mesh without cells has no block (and no block start): there is
    // no row to fill.
    if (pairs[p].cells == 0) continue;
    if (attached[p].empty()) {
      out.uncovered_points = out.uncovered_points || pairs[p].points;
      continue;
    }
    const std::size_t base = block_start[pairs[p].block] + pairs[p].first;
    out.covered += pairs[p].cells;
    for (const Attached& a : attached[p]) {
      auto zone = a.zone.read();
      // Each zone is read with its own counts, so a zone never reads past
      // its values even when it disagrees with the sub-mesh or its sibling.
      const std::size_t g = zone->n_gauss(), z = zone->component_count();
      const std::size_t cells = std::min(pairs[p].cells, zone->n_cells());
      const auto values = zone->values();
      for (std::size_t i = 0; i < cells; ++i) {
        for (std::size_t j = 0; j < z; ++j) {
          double sum = 0.0;
          for (std::size_t k = 0; k < g; ++k) sum += values[(i * g + k) * z + j];
          out.values[a.col[j] * cell_count + base + i] = g == 0 ? 0.0 : sum / static_cast<double>(g);
        }
      }
    }
  }
  return out;
}

}  // namespace

Result<Layout> layout(const Mesh& mesh, const std::vector<const NodeField*>& node_fields,
                      const std::vector<const ElementField*>& element_fields, const Cancel& cancel) {
  Layout out;
  if (mesh.subs.empty()) {
    if (!node_fields.empty() || !element_fields.empty()) return fail("vtk: the mesh has no submesh to carry the field");
    return out;
  }
  const CoordsHandle coords = ROR_TRY(mesh.coords());

  PointTable table;
  table.index.assign(coords.read()->capacity(), kUnset);
  table.nodes.reserve(table.index.size());
  std::vector<PairCells> pairs;
  pairs.reserve(mesh.subs.size());
  std::size_t block_of_type[kElementTypeCount];
  std::fill(std::begin(block_of_type), std::end(block_of_type), kUnset);
  for (const auto& sh : mesh.subs) {
    ROR_TRY(cancel.check());  // before the sub-mesh's lock is taken
    auto sub = sh.read();
    const ElementType t = sub->element_type();
    const std::size_t npc = sub->nodes_per_cell();
    const auto conn = sub->connectivity();
    const std::size_t cells = conn.size() / npc;  // a trailing partial cell is not written
    PairCells pc{sh, 0, 0, cells, t == ElementType::POI1};
    if (cells > 0) {
      std::size_t& b = block_of_type[index(t)];
      if (b == kUnset) {
        b = out.blocks.size();
        out.blocks.push_back(CellBlock{t, 0, {}});
      }
      CellBlock& block = out.blocks[b];
      pc.block = b;
      pc.first = block.cells;
      block.cells += cells;
      // First use decides the numbers (sub-mesh, cell and node order).
      const std::size_t n = cells * npc;
      const std::size_t at = block.points.size();
      block.points.resize(at + n);
      number_in_order(table, conn.data(), n, block.points.data() + at);
    }
    pairs.push_back(std::move(pc));
  }
  std::vector<std::size_t> block_start(out.blocks.size());
  for (std::size_t b = 0; b < out.blocks.size(); ++b) {
    block_start[b] = out.cell_count;
    out.cell_count += out.blocks[b].cells;
  }

  out.point_count = table.nodes.size();
  out.points.resize(out.point_count * 3);
  {
    // Copied in parallel pieces; a node without a position is reported by
    // its first point, whatever the pieces.
    auto c = coords.read();
    const std::size_t dim = c->dim();
    const auto pos = c->active_positions();
    std::atomic<std::size_t> missing{out.point_count};
    par::for_each_piece(out.point_count, par::kMinItems * 16, [&](std::size_t b, std::size_t e) {
      for (std::size_t p = b; p < e; ++p) {
        const std::size_t id = table.nodes[p];
        if ((id + 1) * dim > pos.size()) {
          std::size_t seen = missing.load(std::memory_order_relaxed);
          while (p < seen && !missing.compare_exchange_weak(seen, p, std::memory_order_relaxed)) {
          }
          return;
        }
        for (std::size_t d = 0; d < 3; ++d) out.points[p * 3 + d] = d < dim ? pos[id * dim + d] : 0.0;
      }
    });
    if (const std::size_t p = missing.load(); p < out.point_count)
      return fail("node {} not found or collected", table.nodes[p]);
  }
  ROR_TRY(cancel.check());

  for (const NodeField* f : node_fields) {
    out.point_data.push_back(ROR_TRY(node_field_rows(*f, table, coords)));
    ROR_TRY(cancel.check());
  }
  for (const ElementField* f : element_fields) {
    out.cell_data.push_back(ROR_TRY(element_field_rows(*f, pairs, block_start, out.cell_count)));
    ROR_TRY(cancel.check());
  }
  return out;
}

}  // namespace ror::ops::vtk
