/*
 * Turns named groups of meshes on one node registry into flat arrays of tagged nodes, cell blocks
 * and field values. to_arrays numbers nodes and cells in order of first appearance, merges a cell
 * shared by several groups into one, gathers cells of equal type and group set into blocks, and
 * gives out cell tags block by block. The field passes come last because they place their values
 * through the finished node positions and cell tags.
 */
#include "ops/export/arrays.hpp"

#include <boost/unordered/unordered_flat_map.hpp>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "atoms/element_kind.hpp"
#include "atoms/quadrature.hpp"
#include "containers/finite_element_space/sub_space.hpp"
#include "core/format.hpp"

namespace ror::ops::exports {
namespace {

// Marks a node without a position in the export. The node count is checked against it before each
// new position is given, so the largest real position is one less.
constexpr std::uint32_t kNotExported = 0xFFFFFFFFu;

// first_tag + i with wrapping arithmetic: tags are labels, and a first tag
// near the end of the range must not make the sum undefined.
std::int64_t tag_at(std::int64_t first, std::uint64_t i) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(first) + i);
}

// A cell as a set of nodes: its type and its node ids sorted, padded with
// all ones. Two cells with the same nodes in another order are one cell.
struct CellKey {
  // Equality and hash read the whole array, so the slots beyond the cell's own nodes must hold one
  // fixed value. The ids must also be sorted before the key is used, since both depend on their
  // order.
  std::array<NodeId, kMaxNodesPerCell> ids;
  std::uint8_t type;
  bool operator==(const CellKey&) const = default;
};
struct CellKeyHash {
  std::size_t operator()(const CellKey& k) const noexcept {
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ k.type;
    for (NodeId id : k.ids) {
      h ^= id;
      h *= 0xFF51AFD7ED558CCDull;
      h ^= h >> 32;
    }
    return static_cast<std::size_t>(h);
  }
};

// The hash depends on the order of the elements, so it finds equal sets only because GroupSets
// keeps each vector sorted.
struct SetHash {
  std::size_t operator()(const std::vector<std::uint32_t>& v) const noexcept {
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (std::uint32_t x : v) {
      h ^= x;
      h *= 0x100000001B3ull;
    }
    return static_cast<std::size_t>(h);
  }
};

// Sets of group indices, each stored once under a 32-bit index.
class GroupSets {
 public:
  std::uint32_t single(std::uint32_t g) { return intern({g}); }
  // The index of set s with group g added.
  std::uint32_t with(std::uint32_t s, std::uint32_t g) {
    // Remembers each union already made, so a long run of shared cells does not copy and search a
    // vector per cell. The set goes in the high half and the group in the low half: s = 2, g = 5
    // gives 0x0000000200000005.
    const std::uint64_t key = (std::uint64_t{s} << 32) | g;
    auto it = unions_.find(key);
    if (it != unions_.end()) return it->second;
    // Works on a copy because other cells may still refer to set s. The group must not be in the
    // set already, since the insertion would store it twice; to_arrays asks contains() first.
    std::vector<std::uint32_t> u = sets_[s];
    u.insert(std::upper_bound(u.begin(), u.end(), g), g);
    const std::uint32_t r = intern(std::move(u));
    unions_.emplace(key, r);
    return r;
  }
  bool contains(std::uint32_t s, std::uint32_t g) const {
    return std::binary_search(sets_[s].begin(), sets_[s].end(), g);
  }
  const std::vector<std::uint32_t>& operator[](std::uint32_t s) const { return sets_[s]; }

 private:
  // Equal vectors get the same index, which lets the block step compare group sets as plain
  // integers. Sets are never removed or changed, so an index stays valid, but a reference from
  // operator[] may not survive a later insertion. The vector is copied into sets_ before it is
  // moved into the map.
  std::uint32_t intern(std::vector<std::uint32_t> v) {
    auto it = index_.find(v);
    if (it != index_.end()) return it->second;
    const auto i = static_cast<std::uint32_t>(sets_.size());
    sets_.push_back(v);
    index_.emplace(std::move(v), i);
    return i;
  }
  std::vector<std::vector<std::uint32_t>> sets_;
  boost::unordered_flat_map<std::vector<std::uint32_t>, std::uint32_t, SetHash> index_;
  boost::unordered_flat_map<std::uint64_t, std::uint32_t> unions_;
};

// One (group, sub-mesh) pair: the exported cell of each of its cells.
struct SubOut {
  std::uint32_t group;
  SubMeshHandle submesh;
  // Entry i is the exported index of cell i of the sub-mesh. Merged cells make the same index
  // appear under several pairs.
  std::vector<std::uint32_t> cells;
};

// A zone of an element field attached to a pair, with the column of each
// of its components in the field's component list.
struct Attached {
  SubElementFieldHandle zone;
  SubFiniteElementSpaceHandle space;
  std::vector<std::uint32_t> columns;
};

bool same_rule(const QuadraturePoints& a, const QuadraturePoints& b) {
  // Exact comparison: a NaN never equals.
  auto eq = [](const std::vector<double>& x, const std::vector<double>& y) {
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i)
      if (!(x[i] == y[i])) return false;
    return true;
  };
  return eq(a.weights, b.weights) && eq(a.points, b.points);
}

Error different_rules(ElementType t) { return fail("to_arrays: two zones of type {} use different Gauss rules", name(t)); }

// The distinct handles of a list, in first-appearance order.
std::vector<SubMeshHandle> distinct(const std::vector<SubOut>& pairs) {
  std::vector<SubMeshHandle> out;
  boost::unordered_flat_map<const void*, bool> seen;
  for (const SubOut& p : pairs)
    if (seen.emplace(p.submesh.id(), true).second) out.push_back(p.submesh);
  return out;
}

// Fills a table with one row per exported node, in position order, starting from 0.0 so that a
// value no zone supplies reads 0. Where zones overlap, the first one in the field's order wins,
// separately for each (node, component); later values are neither compared nor added.
Result<ExportedNodeField> node_field_out(std::size_t f, const NodeField& field, const CoordsHandle& coords,
                                         std::span<const std::uint32_t> position, std::size_t exported) {
  ExportedNodeField out;
  out.components = field.components();
  const std::size_t c = out.components.size();
  out.values.assign(exported * c, 0.0);
  std::vector<std::uint8_t> written(exported * c, 0);
  for (const SubNodeFieldHandle& zh : field.subs) {
    auto zone = zh.read();
    std::vector<std::uint32_t> columns;
    for (const std::string& n : zone->components())
      columns.push_back(static_cast<std::uint32_t>(*find_component(out.components, n)));
    auto support = zone->support().read();
    // Ids of another registry would name unrelated nodes of this one.
    if (!same(support->coords(), coords))
      return fail("to_arrays: node field #{} lives on another Coords than the groups", f);
    // The support is read as one node per row, and the smaller count keeps the loop inside both
    // the zone's rows and the support's cells.
    const std::size_t rows = std::min(zone->row_count(), support->cell_count());
    const std::span<const NodeId> ids = support->connectivity();
    const std::size_t z = zone->component_count();
    const std::span<const double> values = zone->values();
    for (std::size_t i = 0; i < rows; ++i) {
      const NodeId id = ids[i];
      // The field may cover more nodes than the groups do; those without an exported position are
      // skipped.
      if (id >= position.size() || position[id] == kNotExported) continue;
      const std::size_t base = std::size_t{position[id]} * c;
      for (std::size_t j = 0; j < z; ++j) {
        const std::size_t at = base + columns[j];
        if (written[at]) continue;
        written[at] = 1;
        out.values[at] = values[i * z + j];
      }
    }
  }
  return out;
}

// Works in two steps: zones are first attached to the pair of their sub-mesh, then each pair's
// cells are written once, with all its zones side by side in the columns of the field's component
// list. A cell that no attached zone reaches gets no tag and no rows.
Result<ExportedCellField> element_field_out(const ElementField& field, ElementLayout layout,
                                            const std::vector<SubOut>& pairs,
                                            std::span<const std::int64_t> cell_tag, mesh::NodeOrder order) {
  ExportedCellField out;
  out.components = field.components();
  const std::size_t c = out.components.size();

  // Attach every zone to the first pair of its sub-mesh.
  std::vector<std::vector<Attached>> attached(pairs.size());
  for (const SubElementFieldHandle& zh : field.subs) {
    auto zone = zh.read();
    const SubFiniteElementSpaceHandle space = zone->support();
    const SubMeshHandle sub = with_read(space, [](const SubFiniteElementSpace& s) { return s.submesh(); });
    std::size_t p = 0;
    while (p < pairs.size() && !same(pairs[p].submesh, sub)) ++p;
    // A zone on a sub-mesh outside the groups is left out without an error. The first matching
    // pair is enough when several groups hold the sub-mesh, because their cells were merged and
    // carry the same exported indices.
    if (p == pairs.size()) continue;
    Attached a{zh, space, {}};
    for (const std::string& n : zone->components())
      a.columns.push_back(static_cast<std::uint32_t>(*find_component(out.components, n)));
    for (const Attached& other : attached[p])
      for (std::uint32_t col : a.columns)
        if (std::find(other.columns.begin(), other.columns.end(), col) != other.columns.end())
          return Error::message(
              "to_arrays: a component is carried by two zones on the same support — consolidate the field first "
              "(element_field::consolidate)");
    attached[p].push_back(std::move(a));
  }

  // Shared by all pairs: a merged cell that two sub-meshes contain takes its values from the first
  // pair that reaches it, and its tag is listed once.
  std::vector<std::uint8_t> written(cell_tag.size(), 0);
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    if (attached[p].empty()) continue;
    // Each zone's space: its type and quadrature, read under its lock.
    struct SpaceInfo {
      ElementType type;
      QuadratureRule quadrature;
    };
    std::vector<SpaceInfo> info;
    for (const Attached& a : attached[p])
      info.push_back(with_read(a.space, [](const SubFiniteElementSpace& s) {
        return SpaceInfo{s.element_type(), s.quadrature()};
      }));
    const ElementType t = info.front().type;
    // Rows written per cell: a single one for the averaged layout, otherwise the number of points
    // in the type's Gauss rule, set below.
    std::size_t rows = 1;
    if (layout == ElementLayout::Gauss) {
      QuadraturePoints rule = ROR_TRY(points(info.front().quadrature, t));
      // Zones of one sub-mesh on spaces of other rules would give rows of
      // different lengths under one rule: refused like two sub-meshes.
      for (std::size_t k = 1; k < info.size(); ++k)
        if (info[k].quadrature != info.front().quadrature &&
            !same_rule(ROR_TRY(points(info[k].quadrature, info[k].type)), rule))
          return different_rules(t);
      // The field keeps one rule per element type, so a later sub-mesh of the same type must match
      // the rule already recorded.
      auto known = std::find_if(out.rules.begin(), out.rules.end(),
                                [&](const ExportedRule& r) { return r.element_type == t; });
      if (known != out.rules.end()) {
        if (!same_rule(QuadraturePoints{known->xi, known->weights}, rule)) return different_rules(t);
        rows = known->weights.size();
      } else {
        const ElementKind& k = kind(t);
        const std::size_t td = k.topological_dim(), n = k.nodes_per_cell();
        const auto perm = mesh::permutation(order, t);
        // The row count is taken before the weights are moved into the exported rule.
        rows = rule.weights.size();
        ExportedRule r{t, std::vector<double>(n * td), std::move(rule.points), std::move(rule.weights)};
        const RefPoints ref = k.ref_nodes();
        // Reference nodes go through the same permutation as the node tags of the blocks, so both
        // lists agree on the node order. With two reference coordinates per node, a node sent to
        // slot 3 starts at entry 6.
        for (std::size_t node = 0; node < n; ++node)
          std::copy(ref[node].begin(), ref[node].end(),
                    r.ref_nodes.begin() + static_cast<std::ptrdiff_t>(perm[node] * td));
        out.rules.push_back(std::move(r));
      }
    }

    std::vector<ReadGuard<SubElementField>> guards;
    guards.reserve(attached[p].size());
    for (const Attached& a : attached[p]) guards.push_back(a.zone.read());
    const std::vector<std::uint32_t>& cells = pairs[p].cells;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const std::uint32_t e = cells[i];
      if (written[e]) continue;
      written[e] = 1;
      out.cell_tags.push_back(cell_tag[e]);
      const std::size_t base = out.values.size();
      // The new rows start at 0.0, which is what remains for components that no zone of this pair
      // carries and for cells or points beyond a zone's own count.
      out.values.resize(base + rows * c, 0.0);
      for (std::size_t a = 0; a < guards.size(); ++a) {
        const SubElementField& zone = *guards[a];
        if (i >= zone.n_cells()) continue;
        const std::size_t gn = zone.n_gauss(), z = zone.component_count();
        const std::span<const double> v = zone.values();
        const std::vector<std::uint32_t>& col = attached[p][a].columns;
        if (layout == ElementLayout::Gauss) {
          // Source rows run cell by cell, then point by point. With gn = 4 and z = 2, point 2 of
          // cell 1 starts at v[12]; with c = 3 its values land from base + 6, each shifted by its
          // own column.
          for (std::size_t k = 0; k < gn && k < rows; ++k)
            for (std::size_t j = 0; j < z; ++j) out.values[base + k * c + col[j]] = v[(i * gn + k) * z + j];
        } else {
          // Each zone is averaged over its own points.
          for (std::size_t j = 0; j < z; ++j) {
            // A zone without points has no mean; its columns keep 0.0 and the division by zero is
            // avoided.
            if (gn == 0) continue;
            double sum = 0;
            for (std::size_t k = 0; k < gn; ++k) sum += v[(i * gn + k) * z + j];
            out.values[base + col[j]] = sum / static_cast<double>(gn);
          }
        }
      }
    }
  }
  return out;
}

}  // namespace

Result<Exported> to_arrays(std::span<const std::pair<std::string, Mesh>> groups,
                           std::span<const NodeField> node_fields, std::span<const ElementFieldOut> element_fields,
                           mesh::NodeOrder order, std::int64_t first_tag) {
  Exported out;

  // The common registry.
  std::optional<CoordsHandle> coords;
  for (const auto& [gname, m] : groups) {
    if (m.empty()) continue;
    CoordsHandle c = ROR_TRY(m.coords());
    if (!coords) coords = c;
    else if (!same(*coords, c)) return fail("to_arrays: group {} lives on another Coords than the first group", gname);
  }
  // When all groups are empty there is no registry to number nodes from, so the result stays empty
  // and the fields are not examined.
  if (!coords) return out;

  // Pairs, and the groups that hold each element type.
  std::vector<SubOut> pairs;
  std::array<std::vector<std::uint32_t>, kElementTypeCount> groups_of_type;
  std::vector<ElementType> pair_type;
  for (std::size_t g = 0; g < groups.size(); ++g)
    for (const SubMeshHandle& sub : groups[g].second.subs) {
      const ElementType t = with_read(sub, [](const SubMesh& s) { return s.element_type(); });
      auto& holders = groups_of_type[index(t)];
      if (std::find(holders.begin(), holders.end(), g) == holders.end())
        holders.push_back(static_cast<std::uint32_t>(g));
      pairs.push_back(SubOut{static_cast<std::uint32_t>(g), sub, {}});
      pair_type.push_back(t);
    }

  // Every sub-mesh stays read-locked from numbering to writing, each once,
  // taken before the registry (a sub-mesh before the registry it uses).
  std::vector<ReadGuard<SubMesh>> sub_guards;
  boost::unordered_flat_map<const void*, const SubMesh*> locked;
  for (const SubMeshHandle& h : distinct(pairs)) {
    sub_guards.push_back(h.read());
    // The map keeps the address of the sub-mesh, not of its guard, so it stays good when the
    // vector of guards grows.
    locked.emplace(h.id(), &sub_guards.back().get());
  }
  auto sub_of = [&](std::size_t p) -> const SubMesh& { return *locked.at(pairs[p].submesh.id()); };

  std::vector<std::uint32_t> position;
  std::vector<NodeId> exported_nodes;
  // Exported cells: type, group set, origin.
  std::vector<std::uint8_t> cell_type;
  std::vector<std::uint32_t> cell_set, origin_pair, origin_cell;
  GroupSets sets;
  {
    auto reg = coords->read();
    const Coords& c = *reg;
    out.dim = c.dim();
    position.assign(c.capacity(), kNotExported);
    boost::unordered_flat_map<CellKey, std::uint32_t, CellKeyHash> identity;
    // Every list of exported cells holds at most one entry per cell read.
    std::size_t total = 0;
    for (std::size_t p = 0; p < pairs.size(); ++p) total += sub_of(p).connectivity().size() / kind(pair_type[p]).nodes_per_cell();
    cell_type.reserve(total);
    cell_set.reserve(total);
    origin_pair.reserve(total);
    origin_cell.reserve(total);

    for (std::size_t p = 0; p < pairs.size(); ++p) {
      const SubMesh& sub = sub_of(p);
      const ElementType t = pair_type[p];
      const std::size_t n = kind(t).nodes_per_cell();
      const std::uint32_t g = pairs[p].group;
      const std::uint32_t single = sets.single(g);
      // Only a type held by two or more groups can have a cell in two of them. Other types skip
      // the identity map and its sorting, and cells repeated within their one group then stay
      // separate.
      const bool shared_type = groups_of_type[index(t)].size() >= 2;
      const std::span<const NodeId> conn = sub.connectivity();
      const std::size_t cell_count = conn.size() / n;
      if (cell_count > std::numeric_limits<std::uint32_t>::max())
        return fail("to_arrays: a sub-mesh of {} cells is too large to export", cell_count);
      std::vector<std::uint32_t>& mine = pairs[p].cells;
      mine.reserve(cell_count);
      for (std::size_t cell = 0; cell < cell_count; ++cell) {
        const std::span<const NodeId> ids = conn.subspan(cell * n, n);
        // Positions follow the first appearance of each node: if the first cell is (7, 3), node 7
        // gets position 0 and node 3 position 1. exported_nodes is the inverse of position, so the
        // two must be updated together.
        for (NodeId id : ids) {
          if (id >= position.size()) return fail("to_arrays: node {} is beyond the registry", id);
          if (position[id] != kNotExported) continue;
          if (exported_nodes.size() >= kNotExported) return fail("to_arrays: more than {} nodes to export", kNotExported - 1);
          position[id] = static_cast<std::uint32_t>(exported_nodes.size());
          exported_nodes.push_back(id);
        }
        if (shared_type) {
          CellKey key;
          key.ids.fill(std::numeric_limits<NodeId>::max());
          std::copy(ids.begin(), ids.end(), key.ids.begin());
          std::sort(key.ids.begin(), key.ids.begin() + static_cast<std::ptrdiff_t>(n));
          key.type = static_cast<std::uint8_t>(index(t));
          // The value offered is the index this cell will have if it is new, so the append further
          // down must follow before another cell is looked up.
          auto [it, fresh] = identity.try_emplace(key, static_cast<std::uint32_t>(cell_type.size()));
          // A known cell only gains the group: a cell of group 0 met again in group 2 moves from
          // set {0} to {0, 2}. Its origin stays the first occurrence, whose node order is the one
          // exported.
          if (!fresh) {
            const std::uint32_t e = it->second;
            if (!sets.contains(cell_set[e], g)) cell_set[e] = sets.with(cell_set[e], g);
            mine.push_back(e);
            continue;
          }
        }
        if (cell_type.size() >= std::numeric_limits<std::uint32_t>::max())
          return Error::message("to_arrays: too many cells to export");
        mine.push_back(static_cast<std::uint32_t>(cell_type.size()));
        cell_type.push_back(static_cast<std::uint8_t>(index(t)));
        cell_set.push_back(single);
        origin_pair.push_back(static_cast<std::uint32_t>(p));
        origin_cell.push_back(static_cast<std::uint32_t>(cell));
      }
    }

    // Node tags and coordinates.
    out.node_tags.resize(exported_nodes.size());
    for (std::size_t i = 0; i < exported_nodes.size(); ++i) out.node_tags[i] = tag_at(first_tag, i);
    const std::span<const double> pos = c.active_positions();
    out.node_coords.resize(exported_nodes.size() * out.dim);
    for (std::size_t i = 0; i < exported_nodes.size(); ++i)
      std::copy_n(pos.data() + std::size_t{exported_nodes[i]} * out.dim, out.dim, out.node_coords.data() + i * out.dim);
  }

  // Blocks, in order of their first cell.
  boost::unordered_flat_map<std::uint64_t, std::uint32_t> block_of;
  std::vector<std::vector<std::uint32_t>> block_cells;
  // All ones cannot be a real key, which fills at most 40 bits: a 32-bit set index above an 8-bit
  // type. The first cell therefore always looks its block up.
  std::uint64_t last_key = ~std::uint64_t{0};
  std::uint32_t last_block = 0;
  for (std::size_t e = 0; e < cell_type.size(); ++e) {
    const std::uint64_t key = (std::uint64_t{cell_set[e]} << 8) | cell_type[e];
    if (key != last_key) {  // runs of cells share their block: look it up once per run
      auto [it, fresh] = block_of.try_emplace(key, static_cast<std::uint32_t>(block_cells.size()));
      if (fresh) block_cells.emplace_back();
      last_key = key;
      last_block = it->second;
    }
    block_cells[last_block].push_back(static_cast<std::uint32_t>(e));
  }
  // Indexed by exported cell, while tags count through the blocks. If cells 0 and 2 form the first
  // block and cell 1 the second, a first tag of 1 gives the tags 1, 3, 2.
  std::vector<std::int64_t> cell_tag(cell_type.size());
  std::uint64_t counter = 0;
  out.blocks.reserve(block_cells.size());
  for (const std::vector<std::uint32_t>& list : block_cells) {
    const auto t = static_cast<ElementType>(cell_type[list.front()]);
    const auto perm = mesh::permutation(order, t);
    const std::size_t n = perm.size();
    ExportedBlock block{t, std::vector<std::int64_t>(list.size() * n), {}, {}};
    block.cell_tags.reserve(list.size());
    for (std::size_t j = 0; j < list.size(); ++j) {
      const std::uint32_t e = list[j];
      // Cells were recorded only by origin, so their nodes are read again from the sub-mesh; this
      // relies on the read locks taken before numbering. The permutation gives the slot each node
      // is written to.
      const std::span<const NodeId> ids =
          sub_of(origin_pair[e]).connectivity().subspan(std::size_t{origin_cell[e]} * n, n);
      for (std::size_t k = 0; k < n; ++k) block.node_tags[j * n + perm[k]] = tag_at(first_tag, position[ids[k]]);
      cell_tag[e] = tag_at(first_tag, counter++);
      block.cell_tags.push_back(cell_tag[e]);
    }
    // All cells of a block share one group set, so the first cell speaks for the block. The set is
    // sorted, hence the names follow the order of `groups`.
    for (std::uint32_t g : sets[cell_set[list.front()]]) block.groups.push_back(groups[g].first);
    out.blocks.push_back(std::move(block));
  }
  // Connectivity is no longer needed from here on, and the field passes take read locks of their
  // own. The map is cleared too, since its pointers are meant to be used only under the guards.
  sub_guards.clear();
  locked.clear();

  for (std::size_t f = 0; f < node_fields.size(); ++f)
    out.node_fields.push_back(ROR_TRY(node_field_out(f, node_fields[f], *coords, position, exported_nodes.size())));
  for (const ElementFieldOut& ef : element_fields)
    out.cell_fields.push_back(ROR_TRY(element_field_out(*ef.field, ef.layout, pairs, cell_tag, order)));
  return out;
}

}  // namespace ror::ops::exports
