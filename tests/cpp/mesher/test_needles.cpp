// The needle repair every planar mesher ends with, on small patches: a
// needle that a flip lifts, one that only a re-fill dropping an interior
// node lifts (that node between five nearly collinear contour nodes;
// modelled on the cells round a 1.46° triangle grid_surface
// returned on a wavy polygon), and one the contour forces, which may only
// get better.
// Checked independently: every cell counter-clockwise, the area and the
// patch boundary kept, the corners measured here.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <utility>
#include <vector>

#include "core/cancel.hpp"
#include "mesher/common/needles.hpp"

namespace ror::mesher {
namespace {
namespace ROR_UNITY_ID {

using P2 = std::array<double, 2>;
using Quads = std::vector<std::array<std::uint32_t, 4>>;
using Tris = std::vector<std::array<std::uint32_t, 3>>;

struct Patch {
  const char* what;
  std::vector<P2> points;
  std::size_t fixed;  // nodes below this are contour nodes
  Quads quads;
  Tris tris;
  bool mendable;
};

double cross(const P2& a, const P2& b, const P2& c) {
  return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

// (smallest, widest) triangle corner in degrees.
std::pair<double, double> corner_range(const std::vector<P2>& p, const Tris& tris) {
  double lo = 180, hi = 0;
  for (const auto& t : tris)
    for (int k = 0; k < 3; ++k) {
      const P2 &a = p[t[(k + 2) % 3]], &b = p[t[k]], &c = p[t[(k + 1) % 3]];
      const double ux = a[0] - b[0], uy = a[1] - b[1], vx = c[0] - b[0], vy = c[1] - b[1];
      const double d = std::atan2(std::abs(ux * vy - uy * vx), ux * vx + uy * vy) * 180 / std::numbers::pi;
      lo = std::min(lo, d);
      hi = std::max(hi, d);
    }
  return {lo, hi};
}

// Twice the area, and the directed edges used by one cell only, as
// positions (node numbers may change).
struct Outline {
  double area2 = 0;
  std::map<std::pair<P2, P2>, int> boundary;
  bool all_ccw = true;
};

Outline outline(const std::vector<P2>& p, const Quads& quads, const Tris& tris) {
  Outline o;
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> edges;
  auto cell = [&](const std::uint32_t* v, int n) {
    for (int k = 0; k < n; ++k) {
      const std::uint32_t a = v[k], b = v[(k + 1) % n], c = v[(k + 2) % n];
      o.all_ccw = o.all_ccw && cross(p[a], p[b], p[c]) > 0;
      o.area2 += p[a][0] * p[b][1] - p[b][0] * p[a][1];
      ++edges[{a, b}];
    }
  };
  for (const auto& q : quads) cell(q.data(), 4);
  for (const auto& t : tris) cell(t.data(), 3);
  for (const auto& [e, n] : edges)
    if (!edges.contains({e.second, e.first})) o.boundary[{p[e.first], p[e.second]}] += n;
  return o;
}

std::vector<Patch> patches() {
  std::vector<Patch> out;
  // Two triangles on a square's diagonal pushed to a sliver: (0 1 2) is a
  // needle, the other diagonal is sound.
  out.push_back({"flip", {{0, 0}, {1, 0}, {1.001, 0.01}, {0.5, 1}}, 4, {}, {{0, 1, 2}, {0, 2, 3}}, true});
  // The cells round the wavy polygon's needle (positions scaled by the
  // needle's long side, from its contour node 9412); nodes 0–9 are the
  // contour nodes 9410–9419, node 16 lies inside between the nearly
  // collinear nodes 2–6 and forms the needle (2 16 6). Nodes 4, 5 and 16
  // are brought within 0.004 of the line 2–6 (they were within 0.034), so
  // that no place of node 16 lifts the needle: only a re-fill without it.
  out.push_back({"inner node",
                 {{-0.3531694, -0.3537671}, {-0.17691853, -0.16244031}, {0, 0}, {0.17756235, 0.13579934},
                  {0.35384007, 0.30926358}, {0.529353, 0.50186039}, {0.70418531, 0.71001623},
                  {0.88202628, 0.81817627}, {1.05571119, 1.05052612}, {1.23144211, 1.214242},
                  {-0.77111944, 4.25948614}, {-1.8225483, 3.22376044}, {-2.87397717, 2.18803473},
                  {1.25314205, 3.07524352}, {-0.55014654, 0.84329083}, {-1.21154038, 0.34363492},
                  {0.3968446, 0.38028505}, {0.91448313, 1.54593177}},
                 10,
                 {{10, 11, 14, 13}, {11, 12, 15, 14}, {14, 6, 7, 8}},
                 {{14, 15, 0}, {14, 0, 1}, {3, 4, 2}, {4, 16, 2}, {4, 5, 16}, {5, 6, 16}, {1, 2, 6}, {1, 6, 14},
                  {2, 16, 6}, {13, 14, 17}, {14, 8, 17}, {8, 9, 17}},
                 true});
  // A sliver of contour nodes only: every filling is a needle.
  out.push_back({"forced", {{0, 0}, {1, 0}, {2, 0.001}, {1, 0.002}}, 4, {}, {{0, 1, 2}, {0, 2, 3}}, false});
  return out;
}

TEST(MendNeedles, LiftsEveryNeedleALocalRefillCanAndKeepsTheRest) {
  for (Patch p : patches()) {
    SCOPED_TRACE(p.what);
    const auto [lo0, hi0] = corner_range(p.points, p.tris);
    ASSERT_TRUE(lo0 < 1 || hi0 > 175);
    const Outline before = outline(p.points, p.quads, p.tris);
    ASSERT_TRUE(before.all_ccw);
    const std::vector<P2> points0 = p.points;
    const auto r = mend_needles(p.points, p.quads, p.tris, true, p.fixed, kNoCancel);
    ASSERT_TRUE(r.ok());
    const Outline after = outline(p.points, p.quads, p.tris);
    EXPECT_TRUE(after.all_ccw);
    EXPECT_NEAR(after.area2, before.area2, 1e-12 * std::abs(before.area2));
    EXPECT_EQ(after.boundary, before.boundary);
    for (std::size_t k = 0; k < p.fixed; ++k) EXPECT_EQ(p.points[k], points0[k]);
    const auto [lo, hi] = corner_range(p.points, p.tris);
    if (p.mendable) {
      EXPECT_GE(lo, 1.0);
      EXPECT_LE(hi, 175.0);
      EXPECT_EQ(r.value().left, 0u);
    } else {
      EXPECT_GE(lo, lo0);
      EXPECT_EQ(r.value().left, 2u);
    }
  }
}

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::mesher
