// The node field aggregate: constructors, lookups by node, the coherence
// check, consolidation, and unions and subsets (both consolidated).
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "containers/field/aggregate_ops.hpp"
#include "containers/node_field.hpp"
#include "core/format.hpp"

namespace ror {

// Builds node fields from meshes, zones or (node, name) lists, reads them by node, and joins them.
// Constructors make zero-filled zones and append them as handles. Single reads lock zone by zone,
// while bulk reads hold one view so that every lookup sees the same locked state. Unions and
// subsets first gather shared handles into a new list and then go through consolidate, which fuses
// zones on one support and ends with check.
Result<NodeField> NodeField::create(const Mesh& mesh, std::span<const std::string> names) {
  if (mesh.subs.empty()) return fail("NodeField: mesh has no submesh");
  // Names are checked once before the loop, so a bad list fails before the first zone is made.
  ROR_TRY(check_component_names(SubNodeField::kHandleName, names));
  NodeField out;
  for (const auto& sub : mesh.subs) {
    SubNodeField zone = ROR_TRY(SubNodeField::from_support(sub, ComponentNames(names.begin(), names.end())));
    ROR_TRY(out.add_sub(SubNodeFieldHandle::adopt(std::move(zone))));
  }
  return out;
}

Result<NodeField> NodeField::with(const Mesh& mesh, std::span<const ComponentNames> lists) {
  if (mesh.subs.empty()) return fail("NodeField: mesh has no submesh");
  // The loop below indexes mesh.subs by list number, so the two lengths must match first: 2 lists
  // for 3 sub-meshes is an error, not a partly filled field.
  if (lists.size() != mesh.subs.size())
    return fail("NodeField: {} component list(s) supplied for {} submesh(es)", lists.size(), mesh.subs.size());
  NodeField out;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    SubNodeField zone = ROR_TRY(SubNodeField::from_support(mesh.subs[i], lists[i]));
    ROR_TRY(out.add_sub(SubNodeFieldHandle::adopt(std::move(zone))));
  }
  return out;
}

Result<NodeField> NodeField::from_submesh(const SubMeshHandle& submesh, ComponentNames names) {
  NodeField out;
  ROR_TRY(out.add_sub(SubNodeFieldHandle::adopt(ROR_TRY(SubNodeField::from_support(submesh, std::move(names))))));
  return out;
}

// Cannot fail, hence the plain return type: the list is empty, and check_push accepts a zone from
// any registry into an empty field.
NodeField NodeField::from_sub(SubNodeField zone) {
  NodeField out;
  out.subs.push_back(SubNodeFieldHandle::adopt(std::move(zone)));
  return out;
}

Result<NodeField> NodeField::from_dof_values(const CoordsHandle& coords,
                                             std::span<const std::pair<NodeId, std::string>> dofs,
                                             std::span<const double> values) {
  if (dofs.size() != values.size())
    return fail("from_dof_values: {} dof(s) but {} value(s)", dofs.size(), values.size());
  std::vector<NodeId> nodes;
  boost::unordered_flat_map<NodeId, std::size_t> row_of;
  ComponentNames names;
  boost::unordered_flat_map<std::string, std::size_t> column_of;
  // Rows and columns are numbered by first appearance. The dofs (7, u), (9, u), (7, v) give nodes
  // [7, 9] and names [u, v]; with values 1, 2, 3 the zone then holds [1, 3, 2, 0], and the
  // unlisted pair (9, v) keeps its initial zero. An empty list yields no names and so ends in an
  // error.
  for (const auto& [node, name] : dofs) {
    if (row_of.try_emplace(node, nodes.size()).second) nodes.push_back(node);
    if (column_of.try_emplace(name, names.size()).second) names.push_back(name);
  }
  SubMeshHandle support = SubMeshHandle::adopt(ROR_TRY(SubMesh::poi1_from_node_ids(coords, nodes)));
  SubNodeField zone = ROR_TRY(SubNodeField::from_poi1(support, names));
  // The nodes are distinct, so a node's row is its position in `nodes`.
  const std::size_t nc = names.size();
  auto out = zone.values_mut();
  for (std::size_t i = 0; i < dofs.size(); ++i)
    out[row_of.at(dofs[i].first) * nc + column_of.at(dofs[i].second)] = values[i];
  return from_sub(std::move(zone));
}

// Comparing with the first zone alone is enough as long as the zones already listed agree on their
// registry.
Status NodeField::check_push(const SubNodeFieldHandle& zone) const {
  if (subs.empty()) return {};
  // One zone lock at a time: the offered zone may be the first zone itself.
  const CoordsHandle mine = subs.front().read()->coords();
  if (!same(zone.read()->coords(), mine)) return fail("mismatched Coords");
  return {};
}

namespace {

// Shared by value and values_at, so that a missing pair reads the same from both.
Error undefined_pair(NodeId node, std::string_view component) {
  return fail("no subfield defines (node {}, component {})", node, component);
}

}  // namespace

Result<double> NodeField::value(NodeId node, std::string_view component) const {
  for (const auto& h : subs) {
    auto g = h.read();
    auto row = g->index_of(node);
    // A zone that holds the node but lacks the component does not end the search either; the loop
    // goes on to the next zone.
    if (!row) continue;
    if (auto k = find_component(g->components(), component)) return g->values()[*row * g->component_count() + *k];
  }
  return undefined_pair(node, component);
}

Result<std::vector<double>> NodeField::values_at(std::span<const NodeId> nodes, std::string_view component) const {
  const NodeFieldView v = view();
  std::vector<double> out;
  out.reserve(nodes.size());
  for (NodeId n : nodes) {
    auto x = v.value_opt(n, component);
    // One undefined pair fails the whole call and drops the values read so far, whereas gather
    // puts 0.0 in its place.
    if (!x) return undefined_pair(n, component);
    out.push_back(*x);
  }
  return out;
}

std::vector<double> NodeField::gather(std::span<const std::pair<NodeId, std::string>> pairs) const {
  const NodeFieldView v = view();
  std::vector<double> out;
  out.reserve(pairs.size());
  for (const auto& [node, name] : pairs) out.push_back(v.value_opt(node, name).value_or(0.0));
  return out;
}

std::vector<double> NodeField::gather_keys(std::span<const std::uint64_t> keys, std::span<const std::string> names) const {
  const NodeFieldView v = view();
  // Names are matched to zone columns once, before the loop, so no key costs a string comparison.
  const ResolvedReads reads = v.resolve_reads(names);
  std::vector<double> out;
  out.reserve(keys.size());
  for (std::uint64_t key : keys) {
    // The key (5 << 32) | 2 asks for names[2] at node 5.
    const auto node = static_cast<NodeId>(key >> 32);
    const auto slot = static_cast<std::size_t>(key & 0xFFFFFFFFu);
    out.push_back(v.value_at_slot(node, slot, reads).value_or(0.0));
  }
  return out;
}

// Each node appears once, at its first place in field order: supports [1, 2] and [2, 3] give 1, 2,
// 3.
std::vector<NodeId> NodeField::node_ids() const {
  std::vector<NodeId> out;
  boost::unordered_flat_set<NodeId> seen;
  for (const auto& h : subs) {
    auto g = h.read();
    auto s = g->support().read();
    for (NodeId n : s->connectivity())
      if (seen.insert(n).second) out.push_back(n);
  }
  return out;
}

Result<CoordsHandle> NodeField::coords() const {
  if (subs.empty()) return fail("index {} out of bounds (len={})", 0, 0);
  return subs.front().read()->coords();
}

// Works in two passes: the first finds the nodes met more than once, the second compares values at
// those nodes only, which keeps the map of first values small. Supports are sealed, so the shared
// set still holds in the second pass although the locks are released in between.
Status NodeField::check() const {
  // A zone listed twice is one zone: comparing it with itself would only
  // report its NaN values as disagreements.
  const auto zones = field_ops::distinct(subs);
  if (zones.size() <= 1) return {};
  boost::unordered_flat_set<NodeId> met, shared;
  for (const auto& h : zones) {
    auto g = h.read();
    auto s = g->support().read();
    for (NodeId n : s->connectivity())
      if (!met.insert(n).second) shared.insert(n);
  }
  if (shared.empty()) return {};
  // First value of each (node, component), the component numbered in the
  // union of the zones' names.
  ComponentNames names;
  boost::unordered_flat_map<std::uint64_t, double> first;
  for (const auto& h : zones) {
    auto g = h.read();
    auto s = g->support().read();
    const std::size_t nc = g->component_count();
    std::vector<std::uint64_t> column(nc);
    for (std::size_t c = 0; c < nc; ++c) {
      // Zones may order their names differently, so columns are renumbered in the common list.
      // After a zone with [u, v], a zone with [v, w] gets column = [1, 2]. The name has just been
      // added if it was new, so the lookup below finds it.
      append_new_names(names, std::span<const std::string>(&g->components()[c], 1));
      column[c] = *find_component(names, g->components()[c]);
    }
    const auto conn = s->connectivity();
    const auto values = g->values();
    for (std::size_t r = 0; r < conn.size(); ++r) {
      if (!shared.contains(conn[r])) continue;
      for (std::size_t c = 0; c < nc; ++c) {
        const double v = values[r * nc + c];
        // Node and column share one 64-bit key, so the column must stay within the low 32 bits.
        // try_emplace keeps the stored value when the key exists, so later zones are compared with
        // the first carrier.
        auto [it, fresh] = first.try_emplace((std::uint64_t{conn[r]} << 32) | column[c], v);
        // A NaN fails even against another NaN, while 0.0 and -0.0 count as equal.
        if (!fresh && !(it->second == v))
          return fail("incoherent NodeField: node {}, component {}: {} ≠ {}", conn[r], g->components()[c],
                      num(it->second), num(v));
      }
    }
  }
  return {};
}

Result<NodeField> NodeField::union_sub(const NodeField& a, const SubNodeFieldHandle& x) {
  NodeField out;
  ROR_TRY(out.try_extend_from(a.subs));
  bool present = false;
  // Presence is judged by handle identity: another zone with equal content is still added.
  for (const auto& h : out.subs) present = present || same(h, x);
  if (!present) ROR_TRY(out.add_sub(x));
  return out.consolidate();
}

// Putting x at the front matters, because reads and fused component order both follow the first
// zone.
Result<NodeField> NodeField::union_sub_first(const SubNodeFieldHandle& x, const NodeField& a) {
  NodeField out;
  ROR_TRY(out.add_sub(x));
  ROR_TRY(out.try_extend_from(a.subs));
  return out.consolidate();
}

// This joins and does not add: where both operands define a pair, the values must be equal or
// consolidate returns an error.
Result<NodeField> NodeField::merge(const NodeField& a, const NodeField& b) {
  NodeField out;
  ROR_TRY(out.try_extend_from(a.subs));
  ROR_TRY(out.try_extend_from(b.subs));
  return out.consolidate();
}

Result<NodeField> NodeField::union_subs(const SubNodeFieldHandle& x, const SubNodeFieldHandle& y) {
  NodeField out;
  ROR_TRY(out.add_sub(x));
  if (!same(x, y)) ROR_TRY(out.add_sub(y));
  return out.consolidate();
}

Result<NodeField> NodeField::subset(std::span<const std::size_t> indices) const {
  return ROR_TRY(field_ops::pick(*this, indices)).consolidate();
}

// Two zones on one support with u = [1, 2] and v = [3, 4] become one zone [1, 3, 2, 4]. Zones that
// stay alone on their support remain shared with this field, so a later in-place change to them
// shows in both.
Result<NodeField> NodeField::consolidate() const {
  NodeField out = ROR_TRY(field_ops::fuse_shared_supports(
      *this, [](const SubNodeField& first, const field_kernels::Disagreement& bad, const ComponentNames& names) {
        // The zones of a group share the support, so a row is one node.
        const NodeId node = first.support().read()->connectivity()[bad.row];
        return fail("incoherent NodeField on shared support: node {}, component {}: {} ≠ {}", node,
                    names[bad.union_pos], num(bad.stored), num(bad.value));
      }));
  // Fusing compares only zones on the same support; this catches disagreements between different
  // supports that share nodes.
  ROR_TRY(out.check());
  return out;
}

}  // namespace ror
