#include "mesher/tet/refine.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "mesher/tet/delaunay.hpp"
#include "mesher/tet/keys.hpp"

namespace ror::mesher::tet {

namespace refine_impl {

Point minus(const Point& a, const Point& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot3(const Point& a, const Point& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Point cross3(const Point& a, const Point& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dist(const Point& a, const Point& b) { return std::sqrt(dot3(minus(a, b), minus(a, b))); }

// x lies outside or on the sphere through the facet's corners centred at
// the facet's own circumcentre (a flat facet always accepts).
bool facet_accepts(const Point& a, const Point& b, const Point& c, const Point& x) {
  const Point u = minus(b, a), v = minus(c, a), n = cross3(u, v);
  const double nn = dot3(n, n);
  if (nn == 0) return true;
  const double uu = dot3(u, u), vv = dot3(v, v);
  const Point w{uu * v[0] - vv * u[0], uu * v[1] - vv * u[1], uu * v[2] - vv * u[2]};
  const Point r = cross3(w, n);
  const Point o{a[0] + r[0] / (2 * nn), a[1] + r[1] / (2 * nn), a[2] + r[2] / (2 * nn)};
  return dist(o, x) >= dist(o, a);
}

// A circumcentre closer than this fraction of its clearance to any corner
// of its cavity (not only to its own tetrahedron's) is not inserted.
constexpr double kGapFraction = 0.1;

// Reads of the queue before its consumed head is dropped.
constexpr std::size_t kCompactAfter = 65535;

}  // namespace refine_impl
using namespace refine_impl;

std::optional<Point> circumcentre(std::span<const Point> points, const Quad& t) {
  const Point& p0 = points[t[0]];
  double m[3][3], r[3];
  for (int k = 0; k < 3; ++k) {
    const Point& p = points[t[k + 1]];
    for (int j = 0; j < 3; ++j) m[k][j] = 2 * (p[j] - p0[j]);
    r[k] = dot3(p, p) - dot3(p0, p0);
  }
  const auto det3 = [](const double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  const double d = det3(m);
  if (d == 0 || !std::isfinite(d)) return std::nullopt;
  Point c;
  for (int j = 0; j < 3; ++j) {
    double mj[3][3];
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 3; ++i) mj[k][i] = i == j ? r[k] : m[k][i];
    c[j] = det3(mj) / d;
    if (!std::isfinite(c[j])) return std::nullopt;
  }
  return c;
}

double shortest_edge(std::span<const Point> points, const Quad& t) {
  double best = std::numeric_limits<double>::infinity();
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) {
      const double l = dist(points[t[i]], points[t[j]]);
      if (!std::isnan(l)) best = std::min(best, l);
    }
  return best;
}

Result<Refined> refine(TetMesh& mesh, std::vector<bool>& inside, const Walls& walls, const Cancel& cancel,
                       double size, std::size_t allowance) {
  std::vector<std::uint32_t> queue;
  for (std::uint32_t t = 0; t < mesh.tets.size() && t < inside.size(); ++t)
    if (inside[t]) queue.push_back(t);
  const std::size_t budget = std::max<std::size_t>({12, 12 * mesh.live_count(), allowance});
  const double radius_bound = kRegularCircumradius * size;
  FlatSet<Quad> rejected;
  const auto key_of = [](Quad q) {
    std::sort(q.begin(), q.end());
    return q;
  };
  const auto is_wall = [&](const Tri& f) { return walls.holds(f); };
  std::size_t inserted = 0;
  std::size_t i = 0;
  while (i < queue.size() && inserted < budget) {
    const std::uint32_t t = queue[i++];
    ROR_TRY(cancel.check());
    if (i > kCompactAfter && 2 * i > queue.size()) {
      queue.erase(queue.begin(), queue.begin() + std::ptrdiff_t(i));
      i = 0;
    }
    if (!mesh.live(t) || t >= inside.size() || !inside[t]) continue;
    const Quad v = mesh.tets[t].verts;
    if (!rejected.empty() && rejected.contains(key_of(v))) continue;
    const auto c = circumcentre(mesh.points, v);
    if (!c) continue;
    const double R = dist(*c, mesh.points[v[0]]);
    const double e = shortest_edge(mesh.points, v);
    if (!(e > 0)) continue;
    const bool bad = R / e > kRadiusEdgeBound || (radius_bound > 0 && R > radius_bound);
    if (!bad) continue;
    const double clearance = std::max(0.25 * e, 0.2 * size);
    bool close = false;
    for (std::uint32_t x : v) close = close || dist(*c, mesh.points[x]) < clearance;
    if (close) {
      rejected.insert(key_of(v));
      continue;
    }
    mesh.hint = t;
    const Point q = *c;
    const auto accept = [&](const Point& a, const Point& b, const Point& cc) { return facet_accepts(a, b, cc, q); };
    auto made = ROR_TRY(insert_within(mesh, q, inside, is_wall, accept, kGapFraction * clearance));
    if (!made) {
      rejected.insert(key_of(v));
      continue;
    }
    inside.resize(mesh.tets.size(), false);
    for (std::uint32_t n : *made) {
      inside[n] = true;
      queue.push_back(n);
    }
    ++inserted;
  }
  return Refined{inserted, i < queue.size()};
}

}  // namespace ror::mesher::tet
