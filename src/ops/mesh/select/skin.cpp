#include "ops/mesh/select/skin.hpp"

#include <boost/unordered/unordered_flat_map.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

#include "atoms/element_kind.hpp"
#include "containers/field.hpp"
#include "core/format.hpp"
#include "core/parallel.hpp"
#include "ops/mesh/facet_key.hpp"
#include "ops/mesh/new_cells.hpp"
#include "ops/mesh/parts.hpp"

namespace ror::ops::mesh {
namespace {

struct BoundaryFacet {
  std::vector<NodeId> nodes;
  std::array<double, 3> normal;
  // The round-off of the normal's direction, in radians: the coordinates'
  // rounding (relative to the largest of them) seen across the facet,
  // about ε·max|x|·perimeter/area, with the operations of the sums.
  double slack = 0.0;
  ElementType type;
  std::size_t corners;
};

// A volume sub-mesh of the input and where its facets sit in the facet
// numbering.
struct VolumePart {
  std::size_t index;  // in the mesh's list
  std::uint64_t base;  // number of its first facet
  std::size_t per_cell;
  std::size_t cells;  // cell count when numbered
};

double dot(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Newell's rule over `corners` corners, the last back to the first;
// `at(i)` gives the three coordinates of corner i.
template <class At>
std::array<double, 3> newell(std::size_t corners, At&& at) {
  std::array<double, 3> n{0.0, 0.0, 0.0};
  for (std::size_t i = 0; i < corners; ++i) {
    const double* a = at(i);
    const double* bb = at((i + 1) % corners);
    n[0] += (a[1] - bb[1]) * (a[2] + bb[2]);
    n[1] += (a[2] - bb[2]) * (a[0] + bb[0]);
    n[2] += (a[0] - bb[0]) * (a[1] + bb[1]);
  }
  return n;
}

// Facets per pool task when a pass visits every facet.
constexpr std::size_t kFacetsPerPiece = 1 << 14;

// The numbers of the facets whose key no other facet shares, ascending.
//
// The keys are copied out part by part (each under its own read lock),
// then bucketed by their smallest corner id, which a facet and every facet
// with the same key share: a count per id, a prefix sum and a scatter of
// facet numbers. Each bucket is then matched on its own by a small sort,
// and the facets left alone are gathered in number order. Every pass runs
// on the pool; the result does not depend on the number of threads.
Result<std::vector<std::uint64_t>> facets_used_once(const Mesh& mesh, std::span<const VolumePart> parts,
                                                    std::uint64_t numbered) {
  std::vector<FacetKey, NoInitAllocator<FacetKey>> keys(numbered);
  for (const VolumePart& part : parts) {
    auto g = mesh.subs[part.index].read();
    if (g->cell_count() < part.cells) return fail("skin: a sub-mesh lost cells while it was read");
    const auto facet_list = kind(g->element_type()).facets();
    const SubMesh& sub = *g;
    par::for_each_piece(part.cells, kFacetsPerPiece / part.per_cell, [&](std::size_t b, std::size_t e) {
      FacetKey* out = keys.data() + part.base + b * part.per_cell;
      for (std::size_t c = b; c < e; ++c) {
        const auto cell = sub.cell(c);
        for (const Facet& f : facet_list) *out++ = facet_key(cell, f);
      }
    });
  }
  const std::size_t n = keys.size();
  if (n == 0) return std::vector<std::uint64_t>{};

  const NodeId top = par::reduce(
      n, kFacetsPerPiece, NodeId{0},
      [&](std::size_t b, std::size_t e) {
        NodeId m = 0;
        for (std::size_t i = b; i < e; ++i) m = std::max(m, keys[i][0]);
        return m;
      },
      [](NodeId a, NodeId b) { return std::max(a, b); });
  const std::size_t buckets = std::size_t{top} + 1;

  // start[v] .. start[v + 1]: the facets whose smallest corner is v.
  std::vector<std::uint64_t> start(buckets + 1, 0);
  par::for_each_piece(n, kFacetsPerPiece, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i)
      std::atomic_ref<std::uint64_t>(start[std::size_t{keys[i][0]} + 1]).fetch_add(1, std::memory_order_relaxed);
  });
  for (std::size_t v = 0; v < buckets; ++v) start[v + 1] += start[v];
  std::vector<std::uint64_t> next(start.begin(), start.end() - 1);
  std::vector<std::uint64_t, NoInitAllocator<std::uint64_t>> bucket(n);
  par::for_each_piece(n, kFacetsPerPiece, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i)
      bucket[std::atomic_ref<std::uint64_t>(next[keys[i][0]]).fetch_add(1, std::memory_order_relaxed)] = i;
  });

  // Within a bucket, facets with equal keys end side by side.
  std::vector<std::uint8_t> alone(n, 0);
  par::for_each_piece(buckets, 256, [&](std::size_t b, std::size_t e) {
    for (std::size_t v = b; v < e; ++v) {
      const auto first = bucket.begin() + static_cast<std::ptrdiff_t>(start[v]);
      const auto last = bucket.begin() + static_cast<std::ptrdiff_t>(start[v + 1]);
      if (last - first == 1) {
        alone[*first] = 1;
        continue;
      }
      std::sort(first, last, [&](std::uint64_t x, std::uint64_t y) { return keys[x] < keys[y]; });
      for (auto it = first; it != last;) {
        auto run = it + 1;
        while (run != last && keys[*run] == keys[*it]) ++run;
        if (run - it == 1) alone[*it] = 1;
        it = run;
      }
    }
  });

  // Gathered in fixed chunks: a count per chunk, then each chunk's facets
  // at its offset.
  const std::size_t chunks = (n + kFacetsPerPiece - 1) / kFacetsPerPiece;
  std::vector<std::size_t> at(chunks + 1, 0);
  par::for_each_piece(chunks, 1, [&](std::size_t b, std::size_t e) {
    for (std::size_t k = b; k < e; ++k) {
      const std::size_t lo = k * kFacetsPerPiece, hi = std::min(n, lo + kFacetsPerPiece);
      at[k + 1] = static_cast<std::size_t>(std::count(alone.begin() + static_cast<std::ptrdiff_t>(lo),
                                                      alone.begin() + static_cast<std::ptrdiff_t>(hi), 1));
    }
  });
  for (std::size_t k = 0; k < chunks; ++k) at[k + 1] += at[k];
  std::vector<std::uint64_t> once(at[chunks]);
  par::for_each_piece(chunks, 1, [&](std::size_t b, std::size_t e) {
    for (std::size_t k = b; k < e; ++k) {
      std::size_t w = at[k];
      for (std::size_t i = k * kFacetsPerPiece, hi = std::min(n, i + kFacetsPerPiece); i < hi; ++i)
        if (alone[i]) once[w++] = i;
    }
  });
  return once;
}

}  // namespace

Result<Mesh> skin(const Mesh& mesh, double angle_deg) {
  const double limit = turn_limit(angle_deg);
  const CoordsHandle coords = ROR_TRY(mesh.coords());
  {
    const std::size_t dim = coords.read()->dim();
    if (dim != 3) return fail("skin: only 3-D volume meshes are supported, got dim={}", dim);
  }

  // Every cell facet, numbered in facet order (volume sub-meshes in mesh
  // order, cells in order, facets in catalogue order).
  std::vector<VolumePart> parts;
  std::uint64_t numbered = 0;
  for (std::size_t s = 0; s < mesh.subs.size(); ++s) {
    auto g = mesh.subs[s].read();
    const ElementType t = g->element_type();
    if (t == ElementType::POI1) continue;
    const ElementKind& k = kind(t);
    if (k.topological_dim() < 3)
      return fail("skin: only volume meshes are supported, got {} (topological dim {})", name(t), k.topological_dim());
    parts.push_back({s, numbered, k.facets().size(), g->cell_count()});
    numbered += g->cell_count() * k.facets().size();
  }
  if (parts.empty()) return fail("skin: mesh has no volume cells");
  const std::vector<std::uint64_t> once = ROR_TRY(facets_used_once(mesh, parts, numbered));
  // The boundary facets in facet order: nodes under each sub-mesh's lock,
  // then the normals under the registry's.
  std::vector<BoundaryFacet> facets;
  facets.reserve(once.size());
  // The cells the boundary facets come from, per part and each once (a
  // cell's facets have consecutive numbers), and which of them each facet
  // comes from: their sense decides the facets' sense.
  std::vector<std::vector<NodeId>> owners(parts.size());
  std::vector<ElementType> owner_type(parts.size(), ElementType::POI1);
  std::vector<std::pair<std::uint32_t, std::size_t>> owner_of;  // (part, cell in owners[part])
  owner_of.reserve(once.size());
  {
    std::size_t p = 0;
    std::optional<ReadGuard<SubMesh>> g;
    std::uint64_t last_cell = std::numeric_limits<std::uint64_t>::max();
    for (std::uint64_t number : once) {
      bool moved = !g;
      while (p + 1 < parts.size() && parts[p + 1].base <= number) {
        ++p;
        moved = true;
      }
      if (moved) {
        g.reset();
        g.emplace(mesh.subs[parts[p].index].read());
        owner_type[p] = (*g)->element_type();
        last_cell = std::numeric_limits<std::uint64_t>::max();
      }
      const std::uint64_t local = number - parts[p].base;
      const auto cell = (*g)->cell(local / parts[p].per_cell);
      if (local / parts[p].per_cell != last_cell) {
        last_cell = local / parts[p].per_cell;
        owners[p].insert(owners[p].end(), cell.begin(), cell.end());
      }
      owner_of.emplace_back(static_cast<std::uint32_t>(p), owners[p].size() / cell.size() - 1);
      const Facet& f = kind((*g)->element_type()).facets()[local % parts[p].per_cell];
      BoundaryFacet b;
      b.type = f.type;
      b.corners = kind(f.type).corner_count();
      b.nodes.reserve(f.nodes.size());
      for (std::size_t i : f.nodes) b.nodes.push_back(cell[i]);
      facets.push_back(std::move(b));
    }
  }
  // The catalogue's facets point out of a cell of positive Jacobian; a
  // facet of a left-handed cell (as a reader or `invert` may leave it) is
  // reversed, so that every facet points out of its cell whatever the
  // cells' handedness.
  {
    std::vector<std::vector<std::uint8_t>> negative(parts.size());
    for (std::size_t p = 0; p < parts.size(); ++p)
      if (!owners[p].empty()) negative[p] = ROR_TRY(negative_cells(coords, owner_type[p], owners[p]));
    std::array<NodeId, kMaxNodesPerCell> old{};
    for (std::size_t f = 0; f < facets.size(); ++f) {
      if (!negative[owner_of[f].first][owner_of[f].second]) continue;
      BoundaryFacet& b = facets[f];
      const auto perm = kind(b.type).reversal_permutation();
      std::copy(b.nodes.begin(), b.nodes.end(), old.begin());
      for (std::size_t i = 0; i < b.nodes.size(); ++i) b.nodes[i] = old[perm[i]];
    }
  }
  {
    auto c = coords.read();
    const auto pos = c->active_positions();
    std::array<std::array<double, 3>, 4> scaled{};
    for (BoundaryFacet& b : facets) {
      for (std::size_t i = 0; i < b.corners; ++i)
        if (!c->is_live(b.nodes[i])) return node_not_found(b.nodes[i]);
      auto corner = [&](std::size_t i) { return &pos[std::size_t{b.nodes[i]} * 3]; };
      b.normal = newell(b.corners, corner);
      // A facet so large or so small that the squares of its normal leave
      // the range of doubles (an edge beyond about 1e75 or below 1e-75) is
      // measured again moved to its first corner and scaled by a power of
      // two to unit size: the direction does not depend on the scale (a
      // facet of no area stays a zero vector).
      const double len2 = dot(b.normal, b.normal);
      if (!std::isnormal(len2)) {
        double top = 0.0;
        for (std::size_t i = 0; i < b.corners; ++i)
          for (std::size_t a = 0; a < 3; ++a) {
            scaled[i][a] = 0.5 * corner(i)[a] - 0.5 * corner(0)[a];
            top = std::max(top, std::fabs(scaled[i][a]));
          }
        int e = 0;
        std::frexp(top, &e);
        for (std::size_t i = 0; i < b.corners; ++i)
          for (double& v : scaled[i]) v = std::ldexp(v, -e);
        b.normal = newell(b.corners, [&](std::size_t i) { return scaled[i].data(); });
      }
      // Largest coordinate, perimeter and twice the area, each divided
      // by the largest coordinate so that none leaves the range of
      // doubles.
      double big = 0.0;
      for (std::size_t i = 0; i < b.corners; ++i)
        for (std::size_t a = 0; a < 3; ++a) big = std::max(big, std::fabs(corner(i)[a]));
      double perimeter = 0.0;
      for (std::size_t i = 0; i < b.corners && big > 0.0; ++i) {
        const double* p0 = corner(i);
        const double* p1 = corner((i + 1) % b.corners);
        double e2 = 0.0;
        for (std::size_t a = 0; a < 3; ++a) e2 += (p1[a] / big - p0[a] / big) * (p1[a] / big - p0[a] / big);
        perimeter += std::sqrt(e2);
      }
      double twice_area = 0.0;
      if (big > 0.0) {
        const auto m = newell(b.corners, [&](std::size_t i) {
          for (std::size_t a = 0; a < 3; ++a) scaled[i][a] = corner(i)[a] / big;
          return scaled[i].data();
        });
        twice_area = std::sqrt(dot(m, m));
      }
      b.slack = 16.0 * std::numeric_limits<double>::epsilon() *
                (1.0 + (twice_area > 0.0 ? 2.0 * perimeter / twice_area : 0.0));
      const double len = std::sqrt(dot(b.normal, b.normal));
      if (len > 0.0)
        for (double& v : b.normal) v /= len;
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
          // An angle between the normals within the two normals'
          // round-off of the limit counts as equal to it, so equal turns
          // of one shape are decided alike wherever it lies or turns.
          if (angle_between(n1, n2) <= limit + b.slack + facets[g].slack) {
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
