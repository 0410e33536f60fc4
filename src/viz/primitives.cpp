#include "viz/primitives.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

#include "atoms/element_kind.hpp"
#include "containers/coords.hpp"

namespace ror::viz {
namespace {

// A key of up to four sorted corner ids.
struct FaceKey {
  std::array<NodeId, 4> ids{};
  std::uint8_t n = 0;
  bool operator==(const FaceKey&) const = default;
};
struct FaceKeyHash {
  std::size_t operator()(const FaceKey& k) const {
    std::size_t h = k.n;
    for (std::uint8_t i = 0; i < k.n; ++i) h = h * 1000003u ^ k.ids[i];
    return h;
  }
};

// Corner count of a facet: that of the facet's own element type.
std::size_t facet_corners(const Facet& f) { return kind(f.type).corner_count(); }

}  // namespace

Result<std::vector<Vec3>> read_points(const CoordsHandle& coords, std::span<const NodeId> ids) {
  auto g = coords.read();
  const Coords& c = g.get();
  const std::size_t dim = c.dim();
  const std::span<const double> pos = c.active_positions();
  std::vector<Vec3> out;
  out.reserve(ids.size());
  for (NodeId id : ids) {
    if (!c.is_live(id)) return node_not_found(id);
    Vec3 p{0.0, 0.0, 0.0};
    for (std::size_t a = 0; a < dim && a < 3; ++a) p[a] = pos[static_cast<std::size_t>(id) * dim + a];
    out.push_back(p);
  }
  return out;
}

std::vector<std::pair<std::size_t, std::size_t>> element_edges(ElementType type) {
  const ElementKind& k = kind(type);
  std::vector<std::pair<std::size_t, std::size_t>> out;
  const auto edges = k.edges();
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (k.is_quadratic()) {
      const std::size_t m = k.corner_count() + i;
      out.emplace_back(edges[i][0], m);
      out.emplace_back(m, edges[i][1]);
    } else {
      out.emplace_back(edges[i][0], edges[i][1]);
    }
  }
  return out;
}

std::optional<std::vector<bool>> boundary_faces(ElementType type, std::span<const NodeId> conn) {
  const ElementKind& k = kind(type);
  if (k.topological_dim() != 3) return std::nullopt;
  const std::size_t npc = k.nodes_per_cell();
  const std::size_t cells = conn.size() / npc;
  const auto facets = k.facets();
  const std::size_t nf = facets.size();
  auto key_of = [&](std::size_t c, const Facet& f) {
    FaceKey key;
    const std::size_t nc = std::min<std::size_t>(facet_corners(f), 4);
    key.n = static_cast<std::uint8_t>(nc);
    for (std::size_t i = 0; i < nc; ++i) key.ids[i] = conn[c * npc + f.nodes[i]];
    std::sort(key.ids.begin(), key.ids.begin() + nc);
    return key;
  };
  std::unordered_map<FaceKey, std::uint32_t, FaceKeyHash> count;
  count.reserve(cells * nf);
  for (std::size_t c = 0; c < cells; ++c)
    for (const Facet& f : facets) ++count[key_of(c, f)];
  std::vector<bool> out(cells * nf, false);
  for (std::size_t c = 0; c < cells; ++c)
    for (std::size_t i = 0; i < nf; ++i) out[c * nf + i] = count[key_of(c, facets[i])] == 1;
  return out;
}

Result<PrimList> submesh_primitives(const SubMesh& sm, const std::vector<RgbColor>* colors) {
  const std::span<const NodeId> conn = sm.connectivity();
  auto pts = read_points(sm.coords(), conn);
  if (!pts.ok()) return pts.error();
  const ElementKind& k = kind(sm.element_type());
  const std::size_t npc = k.nodes_per_cell();
  const std::size_t cells = pts->size() / npc;
  if (colors && colors->size() != cells)
    return Error::message(
        fmt::format("submesh_primitives_with_colors: got {} colors for {} cells", colors->size(), cells));
  auto color_of = [&](std::size_t c) { return colors ? (*colors)[c] : sm.face_color(); };
  const std::vector<Vec3>& P = *pts;
  PrimList out;
  switch (k.topological_dim()) {
    case 0:
      for (std::size_t c = 0; c < cells; ++c) out.point(P[c * npc], color_of(c));
      break;
    case 1: {
      const auto edges = element_edges(sm.element_type());
      for (std::size_t c = 0; c < cells; ++c)
        for (auto [u, v] : edges) out.segment(P[c * npc + u], P[c * npc + v], color_of(c));
      break;
    }
    case 2: {
      const std::size_t nc = k.corner_count();
      out.prims.reserve(cells);
      out.pts.reserve(cells * nc);
      for (std::size_t c = 0; c < cells; ++c)
        out.add(PrimKind::Polygon, color_of(c), true, std::span<const Vec3>(P.data() + c * npc, nc));
      break;
    }
    default: {
      const auto skin = boundary_faces(sm.element_type(), conn);
      const auto facets = k.facets();
      std::vector<Vec3> face;
      for (std::size_t c = 0; c < cells; ++c) {
        for (std::size_t i = 0; i < facets.size(); ++i) {
          if (skin && !(*skin)[c * facets.size() + i]) continue;
          face.clear();
          const std::size_t nc = facet_corners(facets[i]);
          for (std::size_t j = 0; j < nc; ++j) face.push_back(P[c * npc + facets[i].nodes[j]]);
          out.add(PrimKind::Polygon, color_of(c), true, face);
        }
      }
    }
  }
  return out;
}

Result<PrimList> submesh_wireframe(const SubMesh& sm) {
  const std::span<const NodeId> conn = sm.connectivity();
  auto pts = read_points(sm.coords(), conn);
  if (!pts.ok()) return pts.error();
  const RgbColor color = sm.face_color();
  const std::vector<Vec3>& P = *pts;
  PrimList out;
  if (sm.element_type() == ElementType::POI1) {
    for (const Vec3& p : P) out.point(p, color);
    return out;
  }
  const std::size_t npc = kind(sm.element_type()).nodes_per_cell();
  const std::size_t cells = P.size() / npc;
  const auto edges = element_edges(sm.element_type());
  std::unordered_set<std::uint64_t> seen;
  seen.reserve(cells * edges.size());
  for (std::size_t c = 0; c < cells; ++c) {
    for (auto [u, v] : edges) {
      const NodeId a = conn[c * npc + u], b = conn[c * npc + v];
      const std::uint64_t key = (static_cast<std::uint64_t>(std::min(a, b)) << 32) | std::max(a, b);
      if (!seen.insert(key).second) continue;
      out.segment(P[c * npc + u], P[c * npc + v], color);
    }
  }
  return out;
}

}  // namespace ror::viz
