/*
 * Two independent geometric helpers: one cuts a planar polygon into triangles, the other builds
 * two axes perpendicular to a unit normal. The clipper first puts the vertices in
 * counter-clockwise order, then repeatedly cuts off a convex corner whose triangle holds no other
 * remaining vertex.
 */
#include "ops/mesh/generate/triangulation.hpp"

#include <cmath>

#include "core/format.hpp"

namespace ror::ops::mesh {

namespace {

using P = std::array<double, 2>;

double cross(double ax, double ay, double bx, double by) { return ax * by - ay * bx; }

// q inside the closed triangle (a, b, c): outside only when the three edge
// tests disagree in sign.
bool in_closed_triangle(const P& a, const P& b, const P& c, const P& q) {
  const double d1 = cross(b[0] - a[0], b[1] - a[1], q[0] - a[0], q[1] - a[1]);
  const double d2 = cross(c[0] - b[0], c[1] - b[1], q[0] - b[0], q[1] - b[1]);
  const double d3 = cross(a[0] - c[0], a[1] - c[1], q[0] - c[0], q[1] - c[1]);
  const bool neg = d1 < 0 || d2 < 0 || d3 < 0;
  const bool pos = d1 > 0 || d2 > 0 || d3 > 0;
  return !(neg && pos);
}

}  // namespace

Result<std::vector<Triangle>> ear_clip_2d(std::span<const std::array<double, 2>> p) {
  const std::size_t n = p.size();
  if (n < 3) return fail("ear_clip_2d: polygon must have ≥ 3 vertices, got {}", n);
  double sum = 0.0;
  for (std::size_t i = 0; i + 1 < n; ++i) sum += p[i][0] * p[i + 1][1] - p[i + 1][0] * p[i][1];
  const double area = 0.5 * (sum + (p[n - 1][0] * p[0][1] - p[0][0] * p[n - 1][1]));
  // Written as a negated comparison so that a NaN area is refused too. The limit is absolute: a
  // square of side 1e-8 fails.
  if (!(std::fabs(area) >= 1e-15)) return fail("ear_clip_2d: polygon has zero (or near-zero) signed area");
  std::vector<std::size_t> v(n);
  // A clockwise polygon is walked backwards (3, 2, 1, 0 for four vertices), so the convexity test
  // below needs one sign only.
  for (std::size_t i = 0; i < n; ++i) v[i] = area > 0 ? i : n - 1 - i;

  std::vector<Triangle> out;
  out.reserve(n - 2);
  while (v.size() > 3) {
    const std::size_t m = v.size();
    bool cut = false;
    for (std::size_t j = 0; j < m; ++j) {
      const std::size_t jp = (j + m - 1) % m, jn = (j + 1) % m;
      const P& a = p[v[jp]];
      const P& b = p[v[j]];
      const P& c = p[v[jn]];
      // Strictly positive: reflex and collinear corners are both passed over.
      if (!((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]) > 0)) continue;
      bool blocked = false;
      for (std::size_t k = 0; k < m && !blocked; ++k) {
        if (k == j || k == jp || k == jn) continue;
        // The triangle is closed, so a vertex lying on its edge also blocks the cut.
        blocked = in_closed_triangle(a, b, c, p[v[k]]);
      }
      if (blocked) continue;
      out.push_back({v[jp], v[j], v[jn]});
      // Each pass removes one vertex or fails, so the loop ends.
      v.erase(v.begin() + static_cast<std::ptrdiff_t>(j));
      cut = true;
      break;
    }
    if (!cut) return fail("ear_clip_2d: no ear found — polygon is non-simple or degenerate");
  }
  out.push_back({v[0], v[1], v[2]});
  return out;
}

std::pair<std::array<double, 3>, std::array<double, 3>> in_plane_basis(const std::array<double, 3>& n) {
  const double ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
  std::array<double, 3> h{0.0, 0.0, 0.0};
  // The smallest component of a unit normal is at most 1/√3, which keeps len below well away from
  // zero. Ties take the earlier axis: n = (0, 0, 1) gives u = (1, 0, 0) and v = (0, 1, 0).
  if (ax <= ay && ax <= az) h[0] = 1.0;
  else if (ay <= az) h[1] = 1.0;
  else h[2] = 1.0;
  const double hn = h[0] * n[0] + h[1] * n[1] + h[2] * n[2];
  std::array<double, 3> u{h[0] - hn * n[0], h[1] - hn * n[1], h[2] - hn * n[2]};
  const double len = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  for (double& x : u) x /= len;
  const std::array<double, 3> v{n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2], n[0] * u[1] - n[1] * u[0]};
  return {u, v};
}

}  // namespace ror::ops::mesh
