#include "mesher/tet/quality.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "atoms/predicates.hpp"

namespace ror::mesher::tet {

namespace quality_impl {

constexpr double kDegreesPerRadian = 57.29577951308232;

Point sub(const Point& a, const Point& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Point& a, const Point& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace quality_impl
using namespace quality_impl;

double min_dihedral(std::span<const Point> points, const Quad& t) {
  return dihedral_degrees(min_dihedral_cosine(points, t));
}

double dihedral_degrees(double cosine) {
  if (cosine == -std::numeric_limits<double>::infinity()) return std::numeric_limits<double>::infinity();
  return std::acos(cosine) * kDegreesPerRadian;
}

AngleAbove::AngleAbove(double bound)
    : bound_(bound),
      cosine_(bound >= 0 && bound < 180 ? std::cos(bound / kDegreesPerRadian)
                                        : std::numeric_limits<double>::quiet_NaN()) {}

double min_dihedral_cosine(std::span<const Point> points, const Quad& t) {
  // From the four face normals (FACES order: all outward for a positive
  // cell, all inward for a negative one): the dihedral angle at the edge
  // faces k and l share has the cosine −n_k·n_l / (|n_k| |n_l|). The
  // smallest angle is the one with the largest clamped cosine (arccos
  // decreases), so one arccos at the end suffices; NaN cosines are passed
  // over. The edge vectors are scaled to a largest component of 1 first,
  // so that the cross products neither underflow nor overflow.
  const Point& p0 = points[t[0]];
  Point d[3] = {sub(points[t[1]], p0), sub(points[t[2]], p0), sub(points[t[3]], p0)};
  double m = 0;
  for (const Point& e : d)
    for (double x : e) m = std::max(m, std::fabs(x));
  if (m == 0) return 1.0;
  if (std::isfinite(m))
    for (Point& e : d)
      for (double& x : e) x /= m;
  const auto cross = [](const Point& u, const Point& v) -> Point {
    return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  };
  const Point n[4] = {cross(sub(d[1], d[0]), sub(d[2], d[0])), cross(d[2], d[1]), cross(d[0], d[2]),
                      cross(d[1], d[0])};
  double inv[4];
  for (int k = 0; k < 4; ++k) {
    const double l2 = dot(n[k], n[k]);
    if (l2 == 0) return 1.0;  // a zero-length edge or three corners in a line
    inv[k] = 1.0 / std::sqrt(l2);
  }
  double best = -std::numeric_limits<double>::infinity();
  for (int k = 0; k < 4; ++k)
    for (int l = k + 1; l < 4; ++l) {
      const double c = std::clamp(-dot(n[k], n[l]) * inv[k] * inv[l], -1.0, 1.0);
      if (std::isnan(c)) continue;
      best = std::max(best, c);
    }
  return best;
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

std::vector<std::pair<Quad, double>> slivers(const TetMesh& mesh, const std::vector<bool>& inside, double degrees) {
  std::vector<std::pair<Quad, double>> out;
  for (std::uint32_t t = 0; t < mesh.tets.size() && t < inside.size(); ++t) {
    if (mesh.tets[t].dead || !inside[t]) continue;
    const double a = min_dihedral(mesh.points, mesh.tets[t].verts);
    if (a < degrees) out.emplace_back(mesh.tets[t].verts, a);
  }
  return out;
}

}  // namespace ror::mesher::tet
