#include "mesher/tet/quality.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "atoms/predicates.hpp"

namespace ror::mesher::tet {

namespace quality_impl {

Point sub(const Point& a, const Point& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Point& a, const Point& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace quality_impl
using namespace quality_impl;

double min_dihedral(std::span<const Point> points, const Quad& t) {
  static constexpr int kEdges[6][4] = {{0, 1, 2, 3}, {0, 2, 1, 3}, {0, 3, 1, 2}, {1, 2, 0, 3}, {1, 3, 0, 2}, {2, 3, 0, 1}};
  // The smallest angle is the one with the largest clamped cosine (arccos
  // decreases), so one arccos at the end gives the same value as taking
  // the smallest of six; NaN cosines are passed over as NaN angles were.
  double best = -std::numeric_limits<double>::infinity();
  for (const auto& e : kEdges) {
    const Point& a = points[t[e[0]]];
    Point d = sub(points[t[e[1]]], a);
    const double len = std::sqrt(dot(d, d));
    if (len == 0) return 0.0;
    for (auto& x : d) x /= len;
    Point u = sub(points[t[e[2]]], a), v = sub(points[t[e[3]]], a);
    const double du = dot(u, d), dv = dot(v, d);
    for (int i = 0; i < 3; ++i) {
      u[i] -= du * d[i];
      v[i] -= dv * d[i];
    }
    const double nu = std::sqrt(dot(u, u)), nv = std::sqrt(dot(v, v));
    if (nu == 0 || nv == 0) return 0.0;
    const double c = std::clamp(dot(u, v) / (nu * nv), -1.0, 1.0);
    if (std::isnan(c)) continue;
    best = std::max(best, c);
  }
  if (best == -std::numeric_limits<double>::infinity()) return std::numeric_limits<double>::infinity();
  return std::acos(best) * 57.29577951308232;
}

double shape(std::span<const Point> points, const Quad& t) {
  double s = 0;
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) {
      const Point d = sub(points[t[j]], points[t[i]]);
      s += dot(d, d);
    }
  if (s == 0) return 0.0;
  const double v = std::fabs(predicates::orient3d(points[t[0]], points[t[1]], points[t[2]], points[t[3]])) / 6.0;
  return 12.0 * std::pow(3.0 * v, 2.0 / 3.0) / s;
}

std::vector<std::pair<Quad, double>> stubborn(const TetMesh& mesh, const std::vector<bool>& inside,
                                              std::uint32_t envelope_points, double threshold) {
  std::vector<std::pair<Quad, double>> out;
  for (std::uint32_t t = 0; t < mesh.tets.size() && t < inside.size(); ++t) {
    if (mesh.tets[t].dead || !inside[t]) continue;
    const Quad& v = mesh.tets[t].verts;
    if (!(v[0] < envelope_points && v[1] < envelope_points && v[2] < envelope_points && v[3] < envelope_points))
      continue;
    const double q = shape(mesh.points, v);
    if (q < threshold) out.emplace_back(v, q);
  }
  return out;
}

}  // namespace ror::mesher::tet
