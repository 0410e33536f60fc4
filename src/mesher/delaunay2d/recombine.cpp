// Recombination of a triangle mesh into a quad-dominant one: each adjacent
// pair proposes the quadrilateral it would form (when its corners are all
// within 30°–150°), scored by its smallest interior angle; the best are
// accepted greedily.
#include <algorithm>
#include <cmath>

#include "core/parallel.hpp"
#include "mesher/delaunay2d/stages.hpp"

namespace ror::mesher::delaunay2d {

namespace {

// A pair becomes a quadrilateral only when every corner lies within
// 30°–150°: a flatter corner makes a quadrangle worse than the two
// triangles it replaces (the pair then stays as triangles).
constexpr double kMinCorner = 30.0 * 3.14159265358979323846 / 180.0;
constexpr double kMaxCorner = 150.0 * 3.14159265358979323846 / 180.0;

struct Candidate {
  double score = 0;
  std::uint32_t i = 0, k = 0;
  std::uint32_t a = 0, b = 0;
  bool valid = false;
};

double corner(const P2& at, const P2& p, const P2& q) {
  const double ux = p[0] - at[0], uy = p[1] - at[1], wx = q[0] - at[0], wy = q[1] - at[1];
  const double c = (ux * wx + uy * wy) / (std::hypot(ux, uy) * std::hypot(wx, wy));
  return std::acos(std::clamp(c, -1.0, 1.0));
}

std::uint32_t apex(const Tri3& t, std::uint32_t a, std::uint32_t b) {
  for (std::uint32_t x : t)
    if (x != a && x != b) return x;
  return a;  // none: the caller's pair came from consistent links
}

}  // namespace

Result<Recombined> recombine_to_quads(std::span<const P2> P, const InsideTris& in, const Cancel& cancel) {
  ROR_TRY(cancel.check());
  const std::size_t n = in.tris.size();
  // Up to three candidates per triangle, one per edge, gathered in
  // triangle then edge order whatever the number of threads.
  std::vector<Candidate> slots(3 * n);
  par::for_each_piece(n, par::kMinItems, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) {
      const Tri3& t = in.tris[i];
      for (int j = 0; j < 3; ++j) {
        const std::int32_t k = in.nbr[i][j];
        if (k < 0 || static_cast<std::size_t>(k) <= i) continue;
        const std::uint32_t a = t[j], b = t[(j + 1) % 3], c = t[(j + 2) % 3];
        const Tri3& u = in.tris[k];
        if (std::find(u.begin(), u.end(), a) == u.end() || std::find(u.begin(), u.end(), b) == u.end()) continue;
        const std::uint32_t d = apex(u, a, b);
        if (d == a) continue;
        if (!(orient(P[b], P[c], P[a]) > 0) || !(orient(P[c], P[a], P[d]) > 0) || !(orient(P[a], P[d], P[b]) > 0) ||
            !(orient(P[d], P[b], P[c]) > 0))
          continue;
        const double angles[4] = {corner(P[c], P[b], P[a]), corner(P[a], P[d], P[c]), corner(P[d], P[b], P[a]),
                                  corner(P[b], P[c], P[d])};
        const double s = *std::min_element(angles, angles + 4);
        if (s < kMinCorner || *std::max_element(angles, angles + 4) > kMaxCorner) continue;
        slots[3 * i + j] = {s, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(k), a, b, true};
      }
    }
  });
  ROR_TRY(cancel.check());
  std::vector<Candidate> cands;
  for (const Candidate& c : slots)
    if (c.valid) cands.push_back(c);
  par::stable_sort(cands.begin(), cands.end(), [](const Candidate& x, const Candidate& y) { return x.score > y.score; });

  ROR_TRY(cancel.check());
  Recombined out;
  std::vector<std::uint8_t> paired(n, 0);
  for (const Candidate& c : cands) {
    if (paired[c.i] || paired[c.k]) continue;
    paired[c.i] = paired[c.k] = 1;
    out.quads.push_back({apex(in.tris[c.i], c.a, c.b), c.a, apex(in.tris[c.k], c.a, c.b), c.b});
  }
  for (std::size_t i = 0; i < n; ++i)
    if (!paired[i]) out.leftover.push_back(in.tris[i]);
  return out;
}

}  // namespace ror::mesher::delaunay2d
