/*
 * Extracts the boundary of a volume mesh and splits it into faces by the angle between
 * neighbouring facets. A first pass over the cells counts each facet key, and a second keeps the
 * facets counted once, with their normals. The count must be complete before the second pass,
 * because a facet's partner may sit in a later sub-mesh. A flood fill across corner edges then
 * numbers the faces, and each is written out by facet type. A facet's index in `facets` links the
 * edge map, face labels and member lists, so that vector must keep its order once filled.
 */
#include "ops/mesh/skin.hpp"

#include <boost/unordered/unordered_flat_map.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "atoms/element_kind.hpp"
#include "format.hpp"
#include "ops/mesh/facet_key.hpp"
#include "ops/mesh/parts.hpp"

namespace ror::ops::mesh {
namespace {

using Key = FacetKey;
using KeyHash = FacetKeyHash;

struct BoundaryFacet {
  // The first `corners` entries are the polygon's corners; a TRI6 has 6 nodes but 3 corners.
  std::vector<NodeId> nodes;
  std::array<double, 3> normal;
  ElementType type;
  std::size_t corners;
};

}  // namespace

Result<Mesh> skin(const Mesh& mesh, double angle_deg) {
  // The dot product of unit normals falls as their angle grows, so "angle at most 60" becomes "dot
  // at least 0.5". This holds for angles from 0 to 180.
  const double threshold = std::cos(angle_deg * std::numbers::pi / 180.0);
  const CoordsHandle coords = ROR_TRY(mesh.coords());
  {
    const std::size_t dim = coords.read()->dim();
    if (dim != 3) return fail("skin: only 3-D volume meshes are supported, got dim={}", dim);
  }

  boost::unordered_flat_map<Key, std::uint32_t, KeyHash> uses;
  {
    std::size_t facets = 0;
    for (const auto& part : mesh.subs) {
      auto g = part.read();
      // An upper bound, since a shared facet takes one entry: two HEX8 with a common face reserve
      // 12 and fill 11.
      facets += g->cell_count() * kind(g->element_type()).facets().size();
    }
    uses.reserve(facets);
  }
  bool volume_met = false;
  for (const auto& part : mesh.subs) {
    auto g = part.read();
    const ElementType t = g->element_type();
    const ElementKind& k = kind(t);
    if (t == ElementType::POI1) continue;
    if (k.topological_dim() < 3)
      return fail("skin: only volume meshes are supported, got {} (topological dim {})", name(t), k.topological_dim());
    volume_met = true;
    for (std::size_t c = 0; c < g->cell_count(); ++c) {
      const auto cell = g->cell(c);
      // A new key starts at zero, so a facet met once ends at 1 and one shared by two cells at 2.
      for (const Facet& f : k.facets()) ++uses[facet_key(cell, f)];
    }
  }
  if (!volume_met) return fail("skin: mesh has no volume cells");

  std::vector<BoundaryFacet> facets;
  {
    auto c = coords.read();
    const auto pos = c->active_positions();
    for (const auto& part : mesh.subs) {
      auto g = part.read();
      const ElementType t = g->element_type();
      if (t == ElementType::POI1) continue;
      const ElementKind& k = kind(t);
      for (std::size_t ci = 0; ci < g->cell_count(); ++ci) {
        const auto cell = g->cell(ci);
        for (const Facet& f : k.facets()) {
          if (uses.find(facet_key(cell, f))->second != 1) continue;
          BoundaryFacet b;
          b.type = f.type;
          b.corners = kind(f.type).corner_count();
          b.nodes.reserve(f.nodes.size());
          for (std::size_t i : f.nodes) b.nodes.push_back(cell[i]);
          // Newell's rule over the corners, the last back to the first.
          std::array<double, 3> n{0.0, 0.0, 0.0};
          for (std::size_t i = 0; i < b.corners; ++i) {
            const NodeId ia = b.nodes[i], ib = b.nodes[(i + 1) % b.corners];
            // Checked before the id indexes `pos`; a corner that is not live ends the whole call
            // with an error.
            if (!c->is_live(ia)) return node_not_found(ia);
            if (!c->is_live(ib)) return node_not_found(ib);
            const double* a = &pos[std::size_t{ia} * 3];
            const double* bb = &pos[std::size_t{ib} * 3];
            // The sum is normal to the facet with twice its area as length: the unit square (0,0),
            // (1,0), (1,1), (0,1) at z = 0 gives (0, 0, 2).
            n[0] += (a[1] - bb[1]) * (a[2] + bb[2]);
            n[1] += (a[2] - bb[2]) * (a[0] + bb[0]);
            n[2] += (a[0] - bb[0]) * (a[1] + bb[1]);
          }
          const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
          // A facet of no area keeps a zero normal instead of dividing by zero; its dot product
          // with any neighbour is then 0.
          if (len > 0.0)
            for (double& v : n) v /= len;
          b.normal = n;
          facets.push_back(std::move(b));
        }
      }
    }
  }

  // Corner edges (smaller id, larger id) -> boundary facets, in facet order.
  boost::unordered_flat_map<std::uint64_t, std::vector<std::uint32_t>> edges;
  // Ordering the ids makes both directions of an edge meet: (7, 3) and (3, 7) both give 3 in the
  // high half and 7 in the low. Ids must fit in 32 bits.
  auto edge_key = [](NodeId a, NodeId b) {
    if (a > b) std::swap(a, b);
    return (std::uint64_t{a} << 32) | b;
  };
  for (std::size_t f = 0; f < facets.size(); ++f) {
    const auto& b = facets[f];
    for (std::size_t i = 0; i < b.corners; ++i)
      edges[edge_key(b.nodes[i], b.nodes[(i + 1) % b.corners])].push_back(static_cast<std::uint32_t>(f));
  }

  constexpr std::uint32_t kUnassigned = 0xFFFFFFFFu;
  std::vector<std::uint32_t> face(facets.size(), kUnassigned);
  std::uint32_t faces = 0;
  std::vector<std::uint32_t> stack;
  for (std::size_t s = 0; s < facets.size(); ++s) {
    if (face[s] != kUnassigned) continue;
    // Labelled when pushed, not when popped, so a facet enters the stack once.
    face[s] = faces;
    stack.push_back(static_cast<std::uint32_t>(s));
    while (!stack.empty()) {
      const std::uint32_t f = stack.back();
      stack.pop_back();
      const auto& b = facets[f];
      for (std::size_t i = 0; i < b.corners; ++i) {
        for (std::uint32_t g : edges[edge_key(b.nodes[i], b.nodes[(i + 1) % b.corners])]) {
          // Also skips `f` itself, which is in the list of each of its own edges.
          if (face[g] != kUnassigned) continue;
          const auto& n1 = b.normal;
          const auto& n2 = facets[g].normal;
          // Compares neighbours, not the face's first facet, so small turns add up: with a 30
          // degree limit, a 24-sided prism's side, turning 15 degrees per edge, is one face.
          if (n1[0] * n2[0] + n1[1] * n2[1] + n1[2] * n2[2] >= threshold) {
            face[g] = faces;
            stack.push_back(g);
          }
        }
      }
    }
    ++faces;
  }

  // Emit face by face, the facet types of a face sorted by name.
  std::vector<std::vector<std::uint32_t>> members(faces);
  // Ascending `f` keeps each list, and so the cells written from it, in facet order.
  for (std::size_t f = 0; f < facets.size(); ++f) members[face[f]].push_back(static_cast<std::uint32_t>(f));
  Mesh out;
  for (const auto& list : members) {
    std::vector<ElementType> types;
    for (std::uint32_t f : list)
      if (std::find(types.begin(), types.end(), facets[f].type) == types.end()) types.push_back(facets[f].type);
    std::sort(types.begin(), types.end(), [](ElementType a, ElementType b) { return name(a) < name(b); });
    // A sub-mesh holds one element type, so a face mixing triangles and quadrangles gives two
    // parts.
    for (ElementType t : types) {
      std::vector<NodeId> conn;
      for (std::uint32_t f : list)
        if (facets[f].type == t) conn.insert(conn.end(), facets[f].nodes.begin(), facets[f].nodes.end());
      ROR_TRY(append_part(out, coords, t, std::move(conn)));
    }
  }
  return out;
}

}  // namespace ror::ops::mesh
