#include "ops/mesh/io/arrays.hpp"

#include <boost/unordered/unordered_flat_map.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "atoms/element_kind.hpp"
#include "containers/field.hpp"
#include "containers/finite_element_space/sub_space.hpp"
#include "core/format.hpp"
#include "ops/mesh/io/gauss_map.hpp"
#include "ops/mesh/io/tag_index.hpp"

namespace ror::ops::mesh::arrays {
namespace {

constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu;
constexpr std::uint64_t kNoOffset = std::numeric_limits<std::uint64_t>::max();

// One sub-mesh to create: the cells of one element type in one group.
struct SubPlan {
  std::vector<std::size_t> blocks;
  std::size_t group;
  std::size_t node_count = 0;
  ElementType type;
};

// What the checks of one node field leave for the build: the slots of its
// nodes, row by row (every row is kept: each node it names is created).
struct NodeFieldPlan {
  std::vector<std::uint32_t> slots;
};

// The matched external rule of one element type.
struct MatchedRule {
  std::size_t external_points = 0;
  std::vector<std::uint64_t> index;  // library point g is external point index[g]
};

// What the checks of one cell field leave for the build.
struct CellFieldPlan {
  std::array<std::optional<MatchedRule>, kElementTypeCount> rules;
  std::vector<std::uint64_t> offsets;  // per global cell: its first value, or kNoOffset
  std::vector<std::size_t> zone_plans;  // plans that receive a zone, in plan order
  bool per_gauss = false;
};

// The finite-element spaces of one call, one per created sub-mesh and
// quadrature, built on first use so that every cell field of the call on a
// sub-mesh shares them.
class SpaceCache {
 public:
  explicit SpaceCache(std::size_t n) : slots_(n) {}
  Result<SubFiniteElementSpaceHandle> get(std::size_t index, const SubMeshHandle& submesh, ElementType type,
                                          QuadratureRule quadrature) {
    auto& slot = slots_[index][static_cast<std::size_t>(quadrature)];
    if (slot) return *slot;
    const auto degree = kind(type).degree();
    if (!degree) return fail("{} carries no finite-element space", name(type));
    SubFiniteElementSpace space = ROR_TRY(SubFiniteElementSpace::create(submesh, *degree, quadrature));
    slot = SubFiniteElementSpaceHandle::adopt(std::move(space));
    return *slot;
  }

 private:
  std::vector<std::array<std::optional<SubFiniteElementSpaceHandle>, kQuadratureRuleCount>> slots_;
};

// A cell field's values must all land in a zone: a cell of a built block
// that carries values but lies in no zone (a POI1 cell, which has no
// finite-element space, or a cell of a sub-mesh the field defines only in
// part) is refused naming its block and the cause, never dropped. Cells of
// a block that names no group are not built, and their values are passed
// over with them.
template <class T>
Status check_every_value_kept(std::size_t f, std::span<const CellBlock<T>> blocks,
                              const std::vector<std::vector<std::size_t>>& block_groups,
                              const std::vector<SubPlan>& plans, std::span<const std::string> group_names,
                              const boost::unordered_flat_map<std::uint64_t, std::size_t>& plan_of,
                              std::span<const std::uint64_t> offsets, const CellFieldPlan& plan) {
  std::vector<std::uint8_t> in_zone(plans.size(), 0);
  for (std::size_t p : plan.zone_plans) in_zone[p] = 1;
  auto defined = [&](std::size_t b) {
    std::uint64_t n = 0;
    for (std::uint64_t c = offsets[b]; c < offsets[b + 1]; ++c) n += plan.offsets[c] != kNoOffset;
    return n;
  };
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    if (block_groups[b].empty()) continue;
    const ElementType t = blocks[b].element_type;
    std::optional<std::size_t> open;  // a plan of this block that received no zone
    bool kept = false;
    for (std::size_t g : block_groups[b]) {
      const std::size_t p = plan_of.find(std::uint64_t{g} * kElementTypeCount + index(t))->second;
      if (in_zone[p]) kept = true;
      else if (!open) open = p;
    }
    if (kept) continue;
    const std::uint64_t here = defined(b);
    if (here == 0) continue;
    if (t == ElementType::POI1)
      return fail("cell field #{}: {} cell(s) of block #{} (POI1) carry values, but point cells have no "
                  "finite-element space to hold an element field — give those values as a node field, or leave "
                  "the POI1 cells out of the cell field",
                  f, here, b);
    std::uint64_t total = 0, have = 0;
    for (std::size_t ob : plans[*open].blocks) {
      total += offsets[ob + 1] - offsets[ob];
      have += defined(ob);
    }
    return fail("cell field #{}: it gives values for {} of the {} {} cells of group '{}' (block #{} among them); an "
                "element-field zone holds every cell of its sub-mesh — give values for all of them, or put the "
                "cells it defines in a group of their own",
                f, have, total, name(t), group_names[plans[*open].group], b);
  }
  return {};
}

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t s = a + b;
  return s < a ? std::numeric_limits<std::uint32_t>::max() : s;
}

}  // namespace

template <class T>
Result<Imported> from_arrays(const CoordsHandle& coords, std::span<const T> node_tags,
                             std::span<const double> node_coords, std::span<const CellBlock<T>> blocks,
                             std::span<const NodeValues<T>> node_fields, std::span<const CellValues<T>> cell_fields,
                             NodeOrder order, std::string_view op, const Cancel& cancel) {
  // ---- checks: nothing is created before all of them passed --------------
  // The probe is polled through them, never once nodes are created.
  CancelPoll poll(cancel);

  // Coordinates per node.
  std::size_t d = 0;
  if (!node_tags.empty()) {
    d = node_coords.size() / node_tags.size();
    if (d < 1 || d > 3 || d * node_tags.size() != node_coords.size())
      return fail("{} node tags call for 1 to 3 coordinates each, got {} values", node_tags.size(),
                  node_coords.size());
  }

  // Node tag index.
  const TagChunk<T> all_nodes{node_tags, 0};
  const TagIndex<T> node_index = ROR_TRY(TagIndex<T>::build(std::span(&all_nodes, 1), "node"));
  ROR_TRY(poll.now());

  // Blocks, groups and plans.
  std::vector<std::string> group_names;
  boost::unordered_flat_map<std::string, std::size_t> group_of_name;
  std::vector<std::vector<std::size_t>> block_groups(blocks.size());
  std::vector<SubPlan> plans;
  boost::unordered_flat_map<std::uint64_t, std::size_t> plan_of;  // group * 16 + type -> plan
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const CellBlock<T>& block = blocks[b];
    const std::size_t n = kind(block.element_type).nodes_per_cell();
    if (block.node_tags.size() % n != 0)
      return fail("a {} block holds {} node tags, not a whole number of cells of {}", name(block.element_type),
                  block.node_tags.size(), n);
    const std::size_t cells = block.node_tags.size() / n;
    if (!block.cell_tags.empty() && block.cell_tags.size() != cells)
      return fail("a {} block of {} cells carries {} cell tags", name(block.element_type), cells,
                  block.cell_tags.size());
    for (const std::string& g : block.groups) {
      auto [it, fresh] = group_of_name.try_emplace(g, group_names.size());
      if (fresh) group_names.push_back(g);
      const std::size_t gi = it->second;
      auto& mine = block_groups[b];
      if (std::find(mine.begin(), mine.end(), gi) != mine.end()) continue;
      mine.push_back(gi);
      const std::uint64_t key = std::uint64_t{gi} * kElementTypeCount + index(block.element_type);
      auto [pit, new_plan] = plan_of.try_emplace(key, plans.size());
      if (new_plan) plans.push_back(SubPlan{{}, gi, 0, block.element_type});
      SubPlan& plan = plans[pit->second];
      plan.blocks.push_back(b);
      plan.node_count += block.node_tags.size();
    }
  }

  // Connectivities resolved into node positions; uses per node.
  std::vector<std::uint32_t> uses(node_tags.size(), 0);
  std::vector<std::vector<NodeId>> conn(blocks.size());
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const auto g = static_cast<std::uint32_t>(block_groups[b].size());
    if (g != 0) {
      // Advised before its first write, as value arrays are: a fresh array
      // of tens of megabytes otherwise pays a page fault per 4 KiB.
      conn[b].reserve(blocks[b].node_tags.size());
      if (const std::size_t bytes = conn[b].capacity() * sizeof(NodeId); bytes >= kHugePageAdviceBytes)
        advise_huge_pages(conn[b].data(), bytes);
    }
    for (T tag : blocks[b].node_tags) {
      ROR_TRY(poll.step());
      const std::uint32_t pos = node_index.position(tag);
      if (pos == TagIndex<T>::kEmpty) return fail("a cell references unknown node {}", tag);
      if (g == 0) continue;  // a block of no group: checked, never built
      uses[pos] = saturating_add(uses[pos], g);
      conn[b].push_back(pos);
    }
  }

  // Node fields. Every node a field names is created, used by a cell or
  // not (then its only use is the field's support): a value given is
  // never dropped.
  std::vector<std::uint8_t> named(node_tags.size(), 0);
  std::vector<NodeFieldPlan> node_plans(node_fields.size());
  if (!node_fields.empty()) {
    std::vector<std::uint8_t> seen(node_tags.size());
    for (std::size_t f = 0; f < node_fields.size(); ++f) {
      const NodeValues<T>& field = node_fields[f];
      const std::size_t nc = field.components.size(), nn = field.node_tags.size();
      const bool too_many = nc != 0 && nn > std::numeric_limits<std::size_t>::max() / nc;
      if (too_many || field.values.size() != nc * nn)
        return fail("node field #{}: {} values for {} nodes of {} components", f, field.values.size(), nn, nc);
      std::fill(seen.begin(), seen.end(), 0);
      NodeFieldPlan& plan = node_plans[f];
      for (std::size_t k = 0; k < nn; ++k) {
        const T tag = field.node_tags[k];
        const auto pos = node_index.find(tag);
        if (!pos) return fail("node field #{}: unknown node {}", f, tag);
        if (seen[*pos]) return fail("node field #{}: node {} appears twice", f, tag);
        seen[*pos] = 1;
        named[*pos] = 1;
        plan.slots.push_back(*pos);  // a node position until the slots are known
      }
      ROR_TRY(check_component_names(SubNodeField::kHandleName, field.components));
    }
  }

  // The nodes to create: those some cell or node field uses, in node-tag
  // order.
  std::vector<std::uint32_t> slot(node_tags.size(), kNoSlot);
  std::vector<std::uint32_t> counts;
  for (std::size_t i = 0; i < node_tags.size(); ++i)
    if (uses[i] != 0 || named[i]) {
      slot[i] = static_cast<std::uint32_t>(counts.size());
      counts.push_back(uses[i]);
    }
  for (NodeFieldPlan& plan : node_plans)
    for (std::uint32_t& s : plan.slots) s = slot[s];

  // The registry's side: its capacity and radius rule, and cells and
  // positions that fit it: no cell of a higher dimension, every position
  // finite and on the line or plane it keeps (nothing is projected), each
  // refusal naming the block or the node's tag.
  std::size_t dim;
  {
    auto c = coords.read();
    dim = c->dim();
    // The smallest dimension that holds the whole input, named in the
    // advice: the highest cell dimension, and one past the last axis a
    // created node leaves.
    std::size_t need = dim;
    for (std::size_t b = 0; b < blocks.size(); ++b)
      if (!block_groups[b].empty()) need = std::max(need, kind(blocks[b].element_type).topological_dim());
    for (std::size_t i = 0; i < node_tags.size(); ++i)
      for (std::size_t a = dim; a < d; ++a)
        if (slot[i] != kNoSlot && node_coords[i * d + a] != 0.0) need = std::max(need, a + 1);
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      const std::size_t t = kind(blocks[b].element_type).topological_dim();
      if (!block_groups[b].empty() && t > dim)
        return fail("{}: block #{} holds {}-D cells ({}) but the Coords has dimension {}; read them into a "
                    "Coords of dimension {}",
                    op, b, t, name(blocks[b].element_type), dim, need);
    }
    if (counts.size() > Coords::kMaxCapacity - c->capacity())
      return fail("{}: {} new nodes would exceed the registry's limit of {} nodes ({} present)", op, counts.size(),
                  Coords::kMaxCapacity, c->capacity());
    constexpr const char* kAxis[] = {"x", "y", "z"};
    constexpr const char* kKept[] = {"", "the x-axis", "the xy-plane"};
    for (std::size_t i = 0; i < node_tags.size(); ++i) {
      ROR_TRY(poll.step());
      if (slot[i] == kNoSlot) continue;
      const double* at = node_coords.data() + i * d;
      for (std::size_t a = 0; a < d; ++a)
        if (!std::isfinite(at[a]))
          return fail("{}: node {} has the non-finite coordinate {} = {} (coordinates must be finite numbers)", op,
                      node_tags[i], kAxis[a], num(at[a]));
      for (std::size_t a = dim; a < d; ++a)
        if (at[a] != 0.0)
          return fail("{}: node {} lies at {} = {}, off {} that a Coords of dimension {} keeps; read it into "
                      "a Coords of dimension {}",
                      op, node_tags[i], kAxis[a], num(at[a]), kKept[dim], dim, need);
    }
    if (c->is_axisymmetric())
      for (std::size_t i = 0; i < node_tags.size(); ++i)
        if (slot[i] != kNoSlot && node_coords[i * d] < 0.0)
          return fail(
              "{}: node {} lies at the negative radius x = {} in an axisymmetric Coords (x = r ≥ 0, y = z along the "
              "axis of revolution)",
              op, node_tags[i], num(node_coords[i * d]));
  }
  const std::size_t keep = std::min(dim, d);

  // Cell fields.
  std::vector<CellFieldPlan> cell_plans(cell_fields.size());
  std::optional<CellTable<T>> cells;
  if (!cell_fields.empty()) {
    std::vector<BlockShape> shapes;
    std::vector<std::span<const T>> cell_tags;
    for (const CellBlock<T>& block : blocks) {
      shapes.push_back({block.element_type, block.node_tags.size() / kind(block.element_type).nodes_per_cell()});
      cell_tags.push_back(block.cell_tags);
    }
    cells = ROR_TRY(CellTable<T>::build(shapes, cell_tags));
    const auto offsets = cells->offsets();
    for (std::size_t f = 0; f < cell_fields.size(); ++f) {
      const CellValues<T>& field = cell_fields[f];
      CellFieldPlan& plan = cell_plans[f];
      const std::size_t nc = field.components.size();
      plan.per_gauss = field.rules.has_value();
      if (field.rules)
        for (const GaussRule& rule : *field.rules) {
          auto index = ROR_TRY(match_gauss(rule.element_type, order, rule.ref_nodes, rule.xi, rule.weights));
          plan.rules[ror::index(rule.element_type)] = MatchedRule{rule.weights.size(), std::move(index)};
        }
      plan.offsets.assign(cells->cell_count(), kNoOffset);
      std::uint64_t s = 0;
      for (T tag : field.cell_tags) {
        const auto c = cells->find(tag);
        if (!c) return fail("cell field #{}: unknown cell {}", f, tag);
        if (plan.offsets[*c] != kNoOffset) return fail("cell field #{}: cell {} appears twice", f, tag);
        plan.offsets[*c] = s;
        std::uint64_t size = nc;
        if (plan.per_gauss) {
          const ElementType t = cells->type_of_block(cells->block_of(*c));
          const auto& rule = plan.rules[ror::index(t)];
          if (!rule) return fail("cell field #{}: no Gauss rule given for {}", f, name(t));
          size = rule->external_points * nc;
        }
        s += size;
      }
      if (field.values.size() != s)
        return fail("cell field #{}: {} values where its cells call for {}", f, field.values.size(), s);
      for (std::size_t p = 0; p < plans.size(); ++p) {
        const SubPlan& sp = plans[p];
        bool whole = true;
        for (std::size_t b : sp.blocks)
          for (std::uint64_t c = offsets[b]; c < offsets[b + 1] && whole; ++c) whole = plan.offsets[c] != kNoOffset;
        if (!whole || sp.type == ElementType::POI1) continue;
        // What building the zone's space and the zone itself would refuse.
        ROR_TRY(SubFiniteElementSpace::check_definable(sp.type, *kind(sp.type).degree(), dim));
        ROR_TRY(check_component_names(SubElementField::kHandleName, field.components));
        plan.zone_plans.push_back(p);
      }
      ROR_TRY(check_every_value_kept<T>(f, blocks, block_groups, plans, group_names, plan_of, offsets, plan));
      if (plan.zone_plans.empty()) {
        // Values given only for cells that are not built: the cause is the
        // blocks' missing group, not a group defined in part.
        std::optional<std::size_t> ungrouped;
        bool grouped = false;
        for (std::size_t b = 0; b < blocks.size(); ++b)
          for (std::uint64_t c = offsets[b]; c < offsets[b + 1]; ++c) {
            if (plan.offsets[c] == kNoOffset) continue;
            if (!block_groups[b].empty()) grouped = true;
            else if (!ungrouped) ungrouped = b;
          }
        if (ungrouped && !grouped)
          return fail("cell field #{} gives values only for cells of blocks that name no group (block #{} first), "
                      "which are not built — name a group in those blocks",
                      f, *ungrouped);
        return fail("cell field #{} defines no group entirely (a zone needs all its cells)", f);
      }
    }
  }

  ROR_TRY(poll.now());

  // ---- build ---------------------------------------------------------------

  const NodeId first = ROR_TRY(with_write(coords, [&](Coords& c) {
    return c.add_counted_nodes(counts, [&](std::span<double> out) {
      // Every node kept with all its coordinates: one block copy.
      if (counts.size() == node_tags.size() && d == dim) {
        std::copy(node_coords.begin(), node_coords.end(), out.begin());
        return;
      }
      for (std::size_t i = 0; i < node_tags.size(); ++i) {
        if (slot[i] == kNoSlot) continue;
        const double* src = node_coords.data() + i * d;
        double* dst = out.data() + std::size_t{slot[i]} * dim;
        for (std::size_t a = 0; a < keep; ++a) dst[a] = src[a];
      }
    });
  }));

  // Node ids in the library's node order, in place.
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    if (conn[b].empty()) continue;
    const auto perm = permutation(order, blocks[b].element_type);
    const std::size_t n = perm.size();
    bool identity = true;
    for (std::size_t i = 0; i < n; ++i) identity = identity && perm[i] == i;
    if (identity) {
      for (NodeId& id : conn[b]) id = first + slot[id];
      continue;
    }
    std::array<NodeId, kMaxNodesPerCell> cell{};
    for (std::size_t c = 0; c < conn[b].size(); c += n) {
      for (std::size_t i = 0; i < n; ++i) cell[i] = first + slot[conn[b][c + perm[i]]];
      std::copy(cell.begin(), cell.begin() + static_cast<std::ptrdiff_t>(n), conn[b].begin() + static_cast<std::ptrdiff_t>(c));
    }
  }

  // Sub-meshes: a block used by one plan alone hands over its connectivity.
  std::vector<std::size_t> plans_left(blocks.size(), 0);
  for (const SubPlan& p : plans)
    for (std::size_t b : p.blocks) ++plans_left[b];
  std::vector<SubMeshHandle> subs;
  subs.reserve(plans.size());
  for (const SubPlan& p : plans) {
    std::vector<NodeId> ids;
    if (p.blocks.size() == 1 && plans_left[p.blocks[0]] == 1) {
      ids = std::move(conn[p.blocks[0]]);
      plans_left[p.blocks[0]] = 0;
    } else {
      ids.reserve(p.node_count);
      for (std::size_t b : p.blocks) {
        ids.insert(ids.end(), conn[b].begin(), conn[b].end());
        if (--plans_left[b] == 0) std::vector<NodeId>().swap(conn[b]);
      }
    }
    subs.push_back(SubMeshHandle::adopt(SubMesh::adopt_counted(coords, p.type, std::move(ids))));
  }

  Imported out;
  out.meshes.reserve(group_names.size());
  for (std::string& g : group_names) out.meshes.emplace_back(std::move(g), Mesh());
  for (std::size_t p = 0; p < plans.size(); ++p) ROR_TRY(out.meshes[plans[p].group].second.add_sub(subs[p]));

  // Node fields: one zone each, on a POI1 support of the kept nodes shared
  // by the fields that keep the same nodes in the same order.
  std::vector<std::pair<std::size_t, SubMeshHandle>> supports;  // (field whose slots it holds, support)
  for (std::size_t f = 0; f < node_fields.size(); ++f) {
    const NodeValues<T>& field = node_fields[f];
    const NodeFieldPlan& plan = node_plans[f];
    std::optional<SubMeshHandle> support;
    for (const auto& [owner, s] : supports)
      if (node_plans[owner].slots == plan.slots) {
        support = s;
        break;
      }
    if (!support) {
      std::vector<NodeId> ids;
      ids.reserve(plan.slots.size());
      for (std::uint32_t s : plan.slots) ids.push_back(first + s);
      SubMesh poi1 = ROR_TRY(SubMesh::from_connectivity(coords, ElementType::POI1, std::move(ids)));
      support = SubMeshHandle::adopt(std::move(poi1));
      supports.emplace_back(f, *support);
    }
    const std::size_t nc = field.components.size();
    FieldValues values(plan.slots.size() * nc);
    std::copy(field.values.begin(), field.values.end(), values.begin());
    SubNodeField zone = ROR_TRY(SubNodeField::from_parts(*support, field.components, std::move(values)));
    out.node_fields.push_back(NodeField::from_sub(std::move(zone)));
  }

  // Cell fields: a zone on every sub-mesh whose cells the field all defines.
  if (!cell_fields.empty()) {
    SpaceCache spaces(plans.size());
    const auto offsets = cells->offsets();
    for (std::size_t f = 0; f < cell_fields.size(); ++f) {
      const CellValues<T>& field = cell_fields[f];
      const CellFieldPlan& plan = cell_plans[f];
      const std::size_t nc = field.components.size();
      const QuadratureRule quadrature = plan.per_gauss ? QuadratureRule::GAUSS : QuadratureRule::REDUCED;
      ElementField result;
      for (std::size_t p : plan.zone_plans) {
        const SubPlan& sp = plans[p];
        const SubFiniteElementSpaceHandle space = ROR_TRY(spaces.get(p, subs[p], sp.type, quadrature));
        const std::size_t n_cells = sp.node_count / kind(sp.type).nodes_per_cell();
        const std::size_t n_gauss = with_read(space, [](const SubFiniteElementSpace& s) { return s.gauss_count(); });
        FieldValues values = zero_values(n_cells * n_gauss * nc);
        // With rules every cell met has its type's rule; a plan without
        // cells may have none and then reads nothing.
        const auto& matched = plan.rules[index(sp.type)];
        const MatchedRule* rule = plan.per_gauss && matched ? &*matched : nullptr;
        std::size_t z = 0;
        for (std::size_t b : sp.blocks)
          for (std::uint64_t c = offsets[b]; c < offsets[b + 1]; ++c, ++z) {
            const double* src = field.values.data() + plan.offsets[c];
            double* dst = values.data() + z * n_gauss * nc;
            if (rule) {
              const std::size_t h = std::min(rule->index.size(), n_gauss);
              for (std::size_t g = 0; g < h; ++g)
                std::copy(src + rule->index[g] * nc, src + rule->index[g] * nc + nc, dst + g * nc);
            } else {
              for (std::size_t g = 0; g < n_gauss; ++g) std::copy(src, src + nc, dst + g * nc);
            }
          }
        SubElementField zone =
            ROR_TRY(SubElementField::from_parts(space, field.components, n_cells, n_gauss, std::move(values)));
        result.subs.push_back(SubElementFieldHandle::adopt(std::move(zone)));
      }
      out.element_fields.push_back(std::move(result));
    }
  }
  return out;
}

template Result<Imported> from_arrays<std::int64_t>(const CoordsHandle&, std::span<const std::int64_t>,
                                                    std::span<const double>, std::span<const CellBlock<std::int64_t>>,
                                                    std::span<const NodeValues<std::int64_t>>,
                                                    std::span<const CellValues<std::int64_t>>, NodeOrder,
                                                    std::string_view, const Cancel&);
template Result<Imported> from_arrays<std::uint64_t>(const CoordsHandle&, std::span<const std::uint64_t>,
                                                     std::span<const double>,
                                                     std::span<const CellBlock<std::uint64_t>>,
                                                     std::span<const NodeValues<std::uint64_t>>,
                                                     std::span<const CellValues<std::uint64_t>>, NodeOrder,
                                                     std::string_view, const Cancel&);

}  // namespace ror::ops::mesh::arrays
