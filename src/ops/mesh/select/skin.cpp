#include "ops/mesh/select/skin.hpp"

#include <boost/unordered/unordered_flat_map.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include "atoms/element_kind.hpp"
#include "core/format.hpp"
#include "ops/mesh/facet_key.hpp"
#include "ops/mesh/parts.hpp"

namespace ror::ops::mesh {
namespace {

using Key = FacetKey;
using KeyHash = FacetKeyHash;

struct BoundaryFacet {
  std::vector<NodeId> nodes;
  std::array<double, 3> normal;
  ElementType type;
  std::size_t corners;
};

}  // namespace

Result<Mesh> skin(const Mesh& mesh, double angle_deg) {
  const double threshold = std::cos(angle_deg * std::numbers::pi / 180.0);
  const CoordsHandle coords = ROR_TRY(mesh.coords());
  {
    const std::size_t dim = coords.read()->dim();
    if (dim != 3) return fail("skin: only 3-D volume meshes are supported, got dim={}", dim);
  }

  // One pass over every cell facet, numbered in facet order (volume
  // sub-meshes in mesh order, cells in order, facets in catalogue order):
  // per key, its use count and the number of its first facet.
  struct Use {
    std::uint32_t count = 0;
    std::uint64_t first = 0;
  };
  struct Part {
    std::size_t index;  // in the mesh's list
    std::uint64_t base;  // number of its first facet
    std::size_t per_cell;
  };
  std::vector<Part> parts;
  boost::unordered_flat_map<Key, Use, KeyHash> uses;
  std::uint64_t numbered = 0;
  for (std::size_t s = 0; s < mesh.subs.size(); ++s) {
    auto g = mesh.subs[s].read();
    const ElementType t = g->element_type();
    if (t == ElementType::POI1) continue;
    const ElementKind& k = kind(t);
    if (k.topological_dim() < 3)
      return fail("skin: only volume meshes are supported, got {} (topological dim {})", name(t), k.topological_dim());
    parts.push_back({s, numbered, k.facets().size()});
    numbered += g->cell_count() * k.facets().size();
  }
  if (parts.empty()) return fail("skin: mesh has no volume cells");
  uses.reserve(numbered);
  for (const Part& part : parts) {
    auto g = mesh.subs[part.index].read();
    const auto facet_list = kind(g->element_type()).facets();
    std::uint64_t number = part.base;
    for (std::size_t c = 0; c < g->cell_count(); ++c) {
      const auto cell = g->cell(c);
      for (const Facet& f : facet_list) {
        Use& u = uses[facet_key(cell, f)];
        if (u.count++ == 0) u.first = number;
        ++number;
      }
    }
  }
  std::vector<std::uint64_t> once;
  for (const auto& [key, u] : uses)
    if (u.count == 1) once.push_back(u.first);
  uses = {};
  std::sort(once.begin(), once.end());

  // The boundary facets in facet order: nodes under each sub-mesh's lock,
  // then the normals under the registry's.
  std::vector<BoundaryFacet> facets;
  facets.reserve(once.size());
  {
    std::size_t p = 0;
    std::optional<ReadGuard<SubMesh>> g;
    for (std::uint64_t number : once) {
      bool moved = !g;
      while (p + 1 < parts.size() && parts[p + 1].base <= number) {
        ++p;
        moved = true;
      }
      if (moved) {
        g.reset();
        g.emplace(mesh.subs[parts[p].index].read());
      }
      const std::uint64_t local = number - parts[p].base;
      const auto cell = (*g)->cell(local / parts[p].per_cell);
      const Facet& f = kind((*g)->element_type()).facets()[local % parts[p].per_cell];
      BoundaryFacet b;
      b.type = f.type;
      b.corners = kind(f.type).corner_count();
      b.nodes.reserve(f.nodes.size());
      for (std::size_t i : f.nodes) b.nodes.push_back(cell[i]);
      facets.push_back(std::move(b));
    }
  }
  {
    auto c = coords.read();
    const auto pos = c->active_positions();
    for (BoundaryFacet& b : facets) {
      // Newell's rule over the corners, the last back to the first.
      std::array<double, 3> n{0.0, 0.0, 0.0};
      for (std::size_t i = 0; i < b.corners; ++i) {
        const NodeId ia = b.nodes[i], ib = b.nodes[(i + 1) % b.corners];
        if (!c->is_live(ia)) return node_not_found(ia);
        if (!c->is_live(ib)) return node_not_found(ib);
        const double* a = &pos[std::size_t{ia} * 3];
        const double* bb = &pos[std::size_t{ib} * 3];
        n[0] += (a[1] - bb[1]) * (a[2] + bb[2]);
        n[1] += (a[2] - bb[2]) * (a[0] + bb[0]);
        n[2] += (a[0] - bb[0]) * (a[1] + bb[1]);
      }
      const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      if (len > 0.0)
        for (double& v : n) v /= len;
      b.normal = n;
    }
  }

  // Corner edges (smaller id, larger id) -> boundary facets, in facet order.
  boost::unordered_flat_map<std::uint64_t, std::vector<std::uint32_t>> edges;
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
    face[s] = faces;
    stack.push_back(static_cast<std::uint32_t>(s));
    while (!stack.empty()) {
      const std::uint32_t f = stack.back();
      stack.pop_back();
      const auto& b = facets[f];
      for (std::size_t i = 0; i < b.corners; ++i) {
        for (std::uint32_t g : edges[edge_key(b.nodes[i], b.nodes[(i + 1) % b.corners])]) {
          if (face[g] != kUnassigned) continue;
          const auto& n1 = b.normal;
          const auto& n2 = facets[g].normal;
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
  for (std::size_t f = 0; f < facets.size(); ++f) members[face[f]].push_back(static_cast<std::uint32_t>(f));
  Mesh out;
  for (const auto& list : members) {
    std::vector<ElementType> types;
    for (std::uint32_t f : list)
      if (std::find(types.begin(), types.end(), facets[f].type) == types.end()) types.push_back(facets[f].type);
    std::sort(types.begin(), types.end(), [](ElementType a, ElementType b) { return name(a) < name(b); });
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
