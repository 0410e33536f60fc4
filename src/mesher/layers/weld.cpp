// Welding of the layer front: nodes of two parts of the front that grew
// toward each other and met are merged, and the facets that collapse or
// now lie twice on the same nodes vanish into the interior.
#include <algorithm>
#include <cmath>

#include "mesher/layers/front.hpp"
#include "mesher/layers/vec.hpp"
#include "mesher/tet/keys.hpp"

namespace ror::mesher::layers {

namespace {

// The weld distance, in mean front edges.
constexpr double kWeldFraction = 0.35;
// Two nodes meet only when their parts of the front face each other: the
// dot product of their node normals is at most this.
constexpr double kFacing = -0.5;
// A redirect chain is followed for at most this many steps.
constexpr int kRedirectSteps = 9;

}  // namespace

void Front::weld(double reach) {
  const std::vector<std::uint32_t> ring = Front::ring(facets);
  if (ring.size() < 2) return;
  // The mean edge alone is no measure where long edges dominate it: the
  // caps of a prism fanned from their centres, a few layers apart, would
  // be welded across the whole height.
  const double tol = std::fmin(kWeldFraction * mean_edge(), reach);

  std::vector<P3> pts;
  pts.reserve(ring.size());
  for (std::uint32_t v : ring) pts.push_back(positions[v]);
  UniformGrid grid;
  {
    const auto [lo, hi] = bounds(pts);
    grid.origin = lo;
    grid.h = std::max(tol, 1e-300);
    const P3 d = hi - lo;
    for (int k = 0; k < 3; ++k)
      grid.n[k] = static_cast<std::uint32_t>(std::min(std::ceil(d[k] / grid.h) + 1, double(ring.size()) + 2));
    grid.fill(pts, pts);
  }

  const NodeFacets nf = node_facets();
  // Node normals: the unit vector of the area-weighted facet normals.
  std::vector<P3> normal(positions.size(), P3{0, 0, 0});
  for (const Facet& f : facets) {
    const auto [n, a] = facet_normal(f);
    for (std::uint32_t v : f.corners()) normal[v] = normal[v] + n * a;
  }
  for (std::uint32_t v : ring) {
    const double l = norm(normal[v]);
    if (l > 0) normal[v] = normal[v] * (1.0 / l);
  }
  auto shares_facet = [&](std::uint32_t a, std::uint32_t b) {
    for (std::uint32_t k : nf.of(a))
      for (std::uint32_t v : facets[k].corners())
        if (v == b) return true;
    return false;
  };

  std::vector<std::uint32_t> to(positions.size(), kNone);
  bool any = false;
  // Per node, the ring positions of the nodes it may merge with, ascending:
  // the tests that do not depend on the order are made first (on a fanned
  // cap, a node's facets are many and the nodes within reach of it most of
  // the cap's), and only the few that pass are walked in order.
  std::vector<std::uint32_t> candidates;
  for (std::uint32_t a : ring) {
    if (to[a] != kNone) continue;
    candidates.clear();
    grid.for_each_near(positions[a], tol, [&](std::uint32_t i) {
      const std::uint32_t b = ring[i];
      if (b <= a || to[b] != kNone) return;
      if (!(norm(positions[b] - positions[a]) < tol) || !(dot(normal[a], normal[b]) <= kFacing)) return;
      candidates.push_back(i);
    });
    std::sort(candidates.begin(), candidates.end());
    for (std::uint32_t i : candidates) {
      const std::uint32_t b = ring[i];
      if (shares_facet(a, b)) continue;
      // The node that stays keeps its position; envelope nodes are never
      // merged away.
      if (fresh[b]) {
        to[b] = a;
        any = true;
      } else if (fresh[a]) {
        to[a] = b;
        any = true;
        break;
      }
    }
  }
  if (!any) return;

  auto resolve = [&](std::uint32_t& v) {
    for (int s = 0; s < kRedirectSteps && to[v] != kNone; ++s) v = to[v];
  };
  for (Hex& c : hexes)
    for (auto& v : c) resolve(v);
  for (Prism& c : prisms)
    for (auto& v : c) resolve(v);
  for (Facet& f : facets)
    for (std::size_t j = 0; j < f.size(); ++j) resolve(f.v[j]);

  auto sorted_corners = [](const Facet& f) {
    std::array<std::uint32_t, 4> s = f.v;
    if (f.kind == 0) s[3] = kNone;
    std::sort(s.begin(), s.end());
    return s;
  };
  std::erase_if(facets, [&](const Facet& f) {
    const auto s = sorted_corners(f);
    return std::adjacent_find(s.begin(), s.end()) != s.end();
  });
  tet::FlatMap<tet::Quad, std::uint32_t> count;
  for (const Facet& f : facets) ++count[sorted_corners(f)];
  std::erase_if(facets, [&](const Facet& f) { return count[sorted_corners(f)] > 1; });
}

}  // namespace ror::mesher::layers
