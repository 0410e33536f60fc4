/*
 * Builds and queries meshes as ordered lists of shared sub-mesh handles. Some operations pass
 * existing handles on, so the result shares its parts with the source; others build a new sub-mesh
 * that holds its own node counts. Queries visit the parts in order, locking each one only while it
 * is read. When a node is returned, its id and registry handle are taken out first and the node is
 * acquired once the part's lock is gone.
 */
#include "containers/mesh/mesh.hpp"

#include <boost/unordered/unordered_flat_set.hpp>

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/format.hpp"

namespace ror {

namespace {

CoordsHandle coords_of(const SubMeshHandle& h) { return h.read()->coords(); }

}  // namespace

Mesh Mesh::from_submesh(SubMesh sub) { return of(SubMeshHandle::adopt(std::move(sub))); }

Mesh Mesh::of(SubMeshHandle sub) {
  Mesh m;
  m.subs.push_back(std::move(sub));
  return m;
}

// Comparing with the first part is enough, since the other parts were already required to share
// its registry.
Status Mesh::check_push(const SubMeshHandle& sub) const {
  if (subs.empty()) return {};
  // One part lock at a time: the offered part may be the first part itself.
  const CoordsHandle mine = coords_of(subs.front());
  if (!same(coords_of(sub), mine)) return fail("mismatched Coords");
  return {};
}

std::optional<std::string> Mesh::display_extra() const { return fmt::format(", {} cell(s) total", cell_count()); }

Result<Mesh> Mesh::union_subs(const SubMeshHandle& a, const SubMeshHandle& b) {
  Mesh out;
  ROR_TRY(out.add_sub(a));
  if (!same(a, b)) ROR_TRY(out.add_sub(b));
  return out;
}

// The mesh given is left as it was: its ids are copied and counted again for the new part. Points
// [4, 7] and node 9 give [4, 7, 9]; repetitions are kept, so adding node 7 gives [4, 7, 7].
Result<Mesh> Mesh::union_node(const Mesh& mesh, const Node& node) {
  if (mesh.subs.size() != 1) return Error::message(not_unitary(kName, kPartNoun, mesh.subs.size()));
  ElementType type;
  std::optional<CoordsHandle> coords;
  std::vector<NodeId> ids;
  {
    auto g = mesh.subs.front().read();
    type = g->element_type();
    coords = g->coords();
    ids.assign(g->connectivity().begin(), g->connectivity().end());
  }
  if (type != ElementType::POI1) return fail("Mesh | Node: expected a unitary POI1 mesh");
  if (!same(node.coords(), *coords))
    return fail("Mesh | Node: mismatched Coords — node {} belongs to another Coords than the mesh", node.id());
  ids.push_back(node.id());
  return from_submesh(ROR_TRY(SubMesh::poi1_from_node_ids(*coords, ids)));
}

Result<Mesh> node_union(const Node& a, const Node& b) {
  if (!same(a.coords(), b.coords()))
    return fail("Node | Node: mismatched Coords — node {} and node {} belong to different Coords", a.id(), b.id());
  // Copies hold their own counts while the sub-mesh is built.
  const Node pair[2] = {a, b};
  return Mesh::from_submesh(ROR_TRY(SubMesh::poi1_from_nodes(pair)));
}

Result<CoordsHandle> Mesh::coords() const {
  if (subs.empty()) return fail("coords: mesh has no submeshes");
  return coords_of(subs.front());
}

std::size_t Mesh::cell_count() const {
  std::size_t n = 0;
  // Each part is locked in its own turn, so the total is not a snapshot of all parts at one
  // instant if another thread is adding cells.
  for (const auto& h : subs) n += h.read()->cell_count();
  return n;
}

std::vector<std::size_t> Mesh::cell_counts() const {
  std::vector<std::size_t> out;
  out.reserve(subs.size());
  for (const auto& h : subs) out.push_back(h.read()->cell_count());
  return out;
}

std::vector<ElementType> Mesh::element_types() const {
  std::vector<ElementType> out;
  out.reserve(subs.size());
  for (const auto& h : subs) out.push_back(h.read()->element_type());
  return out;
}

Result<Node> Mesh::node(std::size_t submesh_idx, std::size_t cell_idx, std::size_t node_idx) const {
  if (submesh_idx >= subs.size()) return Error::message(index_out_of_bounds(submesh_idx, subs.size()));
  std::optional<CoordsHandle> coords;
  NodeId id;
  {
    auto g = subs[submesh_idx].read();
    const std::size_t cells = g->cell_count();
    if (cell_idx >= cells) return fail("node: cell index {} ≥ cell_count {}", cell_idx, cells);
    const std::size_t npc = g->nodes_per_cell();
    if (node_idx >= npc) return fail("node: node index {} ≥ nodes_per_cell {}", node_idx, npc);
    // Cells lie end to end: with 3 nodes per cell, local node 1 of cell 2 is entry 7. Both indices
    // must be checked first, as a node index of 3 would otherwise land in the next cell.
    id = g->connectivity()[cell_idx * npc + node_idx];
    coords = g->coords();
  }
  return Node::acquire(*coords, id);
}

Result<Node> Mesh::nearest_node(std::span<const double> point) const {
  const CoordsHandle coords = ROR_TRY(this->coords());
  // Gathers distinct ids, so a node shared by several cells is measured once. The set is complete
  // before the registry is locked, which keeps part locks and the registry lock apart.
  boost::unordered_flat_set<NodeId> ids;
  for (const auto& h : subs) {
    auto g = h.read();
    ids.insert(g->connectivity().begin(), g->connectivity().end());
  }
  NodeId best = 0;
  {
    auto g = coords.read();
    const std::size_t dim = g->dim();
    if (point.size() != dim)
      return fail("nearest_node: point has {} coordinates, mesh is {}-D", point.size(), dim);
    if (ids.empty()) return fail("nearest_node: mesh references no nodes");
    const auto positions = g->active_positions();
    // Compared by (distance, id) among numbers; NaN distances only decide
    // when there is no number at all, by smallest id. Either way the walk
    // order of the set does not matter.
    bool have_number = false;
    // best and best_d mean something only once have_number is set. With squared distances 4 for
    // node 7, 4 for node 3 and NaN for node 1, the result is node 3.
    double best_d = 0.0;
    NodeId best_nan = std::numeric_limits<NodeId>::max();
    bool have_nan = false;
    for (NodeId id : ids) {
      // One referenced node that is not live ends the search with an error, even if another node
      // would be nearer.
      if (!g->is_live(id)) return node_not_found(id);
      double d = 0.0;
      for (std::size_t k = 0; k < dim; ++k) {
        // Positions are stored flat by node id: in 2-D, node 5 has its coordinates at 10 and 11.
        const double diff = positions[static_cast<std::size_t>(id) * dim + k] - point[k];
        d += diff * diff;
      }
      // NaN has to be caught before the comparison below: stored as the first best_d, it would
      // make every later d < best_d false and keep its place.
      if (std::isnan(d)) {
        if (!have_nan || id < best_nan) best_nan = id;
        have_nan = true;
      } else if (!have_number || d < best_d || (d == best_d && id < best)) {
        best = id;
        best_d = d;
        have_number = true;
      }
    }
    if (!have_number) best = best_nan;
  }
  return Node::acquire(coords, best);
}

Mesh Mesh::set_face_color(RgbColor rgb) const {
  Mesh out;
  out.subs.reserve(subs.size());
  for (const auto& h : subs) {
    // The method is const, yet the parts change: the colour shows in every mesh that shares them.
    // The exclusive lock lasts for this statement only.
    h.write()->set_face_color(rgb);
    out.subs.push_back(h);
  }
  return out;
}

Result<Mesh> Mesh::duplicate() const {
  Mesh out;
  out.subs.reserve(subs.size());
  for (const auto& h : subs) {
    // The part stays under its shared lock while the copy takes the registry's lock to count its
    // nodes, in the order sub-mesh, then registry. If a copy fails, those already made are
    // destroyed with out and give back their counts.
    SubMesh copy = ROR_TRY(h.read()->duplicate());
    out.subs.push_back(SubMeshHandle::adopt(std::move(copy)));
  }
  return out;
}

std::string Mesh::display() const { return display_head() + *display_extra(); }

std::string Mesh::dump(const DumpOptions& o) const {
  std::string out = display();
  out += '\n';
  for (std::size_t i = 0; i < subs.size(); ++i) {
    out += fmt::format("── [{}] {} ──\n", i, subs[i].display());
    // The text is a copy, so the part is unlocked again before the lines are indented.
    const std::string part = subs[i].read()->dump(o);
    std::size_t pos = 0;
    // Indents line by line: "a\nb" becomes "  a\n  b\n". A newline at the end of the part adds no
    // extra empty line.
    while (pos < part.size()) {
      std::size_t end = part.find('\n', pos);
      if (end == std::string::npos) end = part.size();
      out += "  ";
      out.append(part, pos, end - pos);
      out += '\n';
      pos = end + 1;
    }
  }
  return out;
}

}  // namespace ror
