// Quality stages of the surface mesher on the inside triangles of a
// domain: circumcentre refinement, angle-improving flips and smoothing of
// the points refinement added. Quality is measured on true positions.
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/parallel.hpp"
#include "core/format.hpp"
#include "mesher/delaunay2d/stages.hpp"

namespace ror::mesher::delaunay2d {

namespace {

// 20 degrees: the smallest angle refinement tries to reach (its cosine:
// a triangle is sharper when its largest corner cosine is above it).
const double kCosMinAngle = std::cos(0.3490658503988659);

double dist2(const P2& a, const P2& b) {
  const double dx = b[0] - a[0], dy = b[1] - a[1];
  return dx * dx + dy * dy;
}

// The largest corner cosine (law of cosines, clamped to [-1, 1]): the
// smallest angle is its arccosine. Comparing cosines instead of angles
// spares the arccosine wherever the order alone decides. A zero side
// gives NaN.
double max_cosine(const P2& p0, const P2& p1, const P2& p2) {
  const double s01 = dist2(p0, p1), s12 = dist2(p1, p2), s20 = dist2(p2, p0);
  if (s01 == 0 || s12 == 0 || s20 == 0) return std::numeric_limits<double>::quiet_NaN();
  auto cosine = [](double a2, double b2, double opp2) {
    return std::clamp((a2 + b2 - opp2) / (2 * std::sqrt(a2 * b2)), -1.0, 1.0);
  };
  return std::max({cosine(s01, s20, s12), cosine(s01, s12, s20), cosine(s12, s20, s01)});
}

// For angle improvement a triangle with a zero side has angle 0 (cosine 1).
double max_cosine_or_flat(const P2& p0, const P2& p1, const P2& p2) {
  const double c = max_cosine(p0, p1, p2);
  return std::isnan(c) ? 1.0 : c;
}

// How many slots ahead a sweep asks for the neighbours it will read
// (measured: 8 hides most of the memory latency of a million-triangle
// arena).
constexpr std::size_t kPrefetchAhead = 8;

// Triangles visited between two polls of Ctrl-C in a sweep (a sweep of a
// million triangles takes a few tenths of a second).
constexpr std::uint32_t kPollEvery = 16384;

// Whether c lies strictly inside the diametral circle of a constrained
// edge of slot t.
bool find_encroached(const Cdt& cdt, std::int32_t t, const P2& c) {
  if (!cdt.live(t)) return false;
  const Tri& T = cdt.tris[t];
  for (int i = 0; i < 3; ++i) {
    if (!T.constrained[i]) continue;
    const P2 &P = cdt.pts[T.v[i]], &Q = cdt.pts[T.v[(i + 1) % 3]];
    if ((c[0] - P[0]) * (c[0] - Q[0]) + (c[1] - P[1]) * (c[1] - Q[1]) < 0) return true;
  }
  return false;
}

}  // namespace

Status refine(Cdt& cdt, double size, const Cancel& cancel) {
  // First in, first out, one generation at a time: the triangles an
  // insertion touches wait until every triangle queued before them has
  // been looked at. Within a generation the triangles are taken along a
  // Z-order curve (each keyed by the point whose insertion queued it), so
  // consecutive insertions fall next to each other in the plane and in the
  // arena.
  Box box{{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
          {-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}};
  for (std::uint32_t i = 0; i < cdt.first_super && i < cdt.pts.size(); ++i) {
    const P2& p = cdt.pts[i];
    box.lo = {std::min(box.lo[0], p[0]), std::min(box.lo[1], p[1])};
    box.hi = {std::max(box.hi[0], p[0]), std::max(box.hi[1], p[1])};
  }
  const ZOrder zorder(box);
  std::vector<std::uint64_t> queue, next, scratch;
  std::vector<std::uint8_t> queued(cdt.tris.size(), 0);
  for (std::uint32_t t = 0; t < cdt.tris.size(); ++t)
    if (!cdt.tris[t].dead && cdt.inside[t] == 1) {
      const auto& v = cdt.tris[t].v;
      const P2 &a = cdt.pts[v[0]], &b = cdt.pts[v[1]], &c = cdt.pts[v[2]];
      queue.push_back(std::uint64_t{zorder({(a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3})} << 32 | t);
      queued[t] = 1;
    }
  const std::size_t budget = std::max<std::size_t>(100 * cdt.pts.size(), 20'000'000);
  std::size_t inserted = 0;
  while (!queue.empty()) {
    sort_by_key(queue, scratch);
    for (const std::uint64_t item : queue) {
      const auto t = static_cast<std::uint32_t>(item);
      queued[t] = 0;
      ROR_TRY(cancel.check());
      if (cdt.tris[t].dead || cdt.inside[t] != 1) continue;
      const auto v = cdt.tris[t].v;
      const P2 P0 = cdt.pts[v[0]], P1 = cdt.pts[v[1]], P2_ = cdt.pts[v[2]];
      const double l01 = dist2(P0, P1), l12 = dist2(P1, P2_), l20 = dist2(P2_, P0);
      const double L = std::sqrt(std::max({l01, l12, l20})), S = std::sqrt(std::min({l01, l12, l20}));
      const bool bad = L > size || (max_cosine(P0, P1, P2_) > kCosMinAngle && S >= 0.01 * size);
      if (!bad) continue;
      if (inserted > budget) return fail("triangulate_surface: refinement did not converge within the point budget");
      if (!(orient(P0, P1, P2_) > 0)) continue;
      // Circumcentre relative to P0, for accuracy far from the origin.
      const double bx = P1[0] - P0[0], by = P1[1] - P0[1], cx = P2_[0] - P0[0], cy = P2_[1] - P0[1];
      const double d = 2 * (bx * cy - by * cx);
      const double b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
      const P2 c{P0[0] + (cy * b2 - by * c2) / d, P0[1] + (bx * c2 - cx * b2) / d};
      if (!std::isfinite(c[0]) || !std::isfinite(c[1])) continue;
      const std::uint32_t z = cdt.locate(t, c);
      const bool zlive = cdt.live(static_cast<std::int32_t>(z));
      bool in = false;
      if (zlive && cdt.inside[z] == 1) {
        const auto& w = cdt.tris[z].v;
        in = orient(cdt.pts[w[0]], cdt.pts[w[1]], c) >= 0 && orient(cdt.pts[w[1]], cdt.pts[w[2]], c) >= 0 &&
             orient(cdt.pts[w[2]], cdt.pts[w[0]], c) >= 0;
      }
      if (!in) continue;
      bool enc = find_encroached(cdt, static_cast<std::int32_t>(t), c);
      for (int i = 0; i < 3 && !enc; ++i) enc = find_encroached(cdt, cdt.tris[t].nbr[i], c);
      enc = enc || find_encroached(cdt, static_cast<std::int32_t>(z), c);
      for (int i = 0; i < 3 && !enc; ++i) enc = find_encroached(cdt, cdt.tris[z].nbr[i], c);
      if (enc) continue;
      // Squared distances: nearer than half the circumradius.
      const double R2 = dist2(c, P0);
      double near2 = std::numeric_limits<double>::infinity();
      for (std::uint32_t x : cdt.tris[z].v) near2 = std::min(near2, dist2(c, cdt.pts[x]));
      for (int i = 0; i < 3; ++i) {
        const std::int32_t q = cdt.tris[z].nbr[i];
        if (cdt.live(q))
          for (std::uint32_t x : cdt.tris[q].v) near2 = std::min(near2, dist2(c, cdt.pts[x]));
      }
      if (near2 < 0.25 * R2) continue;
      const std::uint32_t p = cdt.add_point(c);
      ROR_TRY(cdt.insert_point(p, z, cancel));
      if (queued.size() < cdt.tris.size()) queued.resize(cdt.tris.size(), 0);
      const std::uint64_t key = std::uint64_t{zorder(c)} << 32;
      for (std::uint32_t s : cdt.touched) {
        if (cdt.tris[s].dead) continue;
        cdt.inside[s] = 1;
        if (!queued[s]) {
          queued[s] = 1;
          next.push_back(key | s);
        }
      }
      ++inserted;
    }
    queue.swap(next);
    next.clear();
  }
  return {};
}

Status improve_angles(Cdt& cdt, int max_sweeps, const Cancel& cancel) {
  const auto& P = cdt.pts;
  // The test of an edge depends only on its two triangles. A triangle
  // whose three edges all failed it, and which like its neighbours has not
  // changed since (flip stamps), would fail them again: it is passed over,
  // so later sweeps cost what the flips touched, not the whole mesh.
  struct Stamps {
    std::uint32_t changed = 0, passed = 0;  // side by side: one cache line per look
  };
  std::vector<Stamps> st(cdt.tris.size());
  std::uint32_t stamp = 1;
  auto unchanged = [&](std::uint32_t t) {
    if (st[t].passed <= st[t].changed) return false;
    for (std::int32_t q : cdt.tris[t].nbr)
      if (q >= 0 && st[t].passed <= st[q].changed) return false;
    return true;
  };
  for (int sweep = 0; sweep < max_sweeps; ++sweep) {
    bool flipped = false;
    for (std::uint32_t t = 0; t < cdt.tris.size(); ++t) {
      if (t % kPollEvery == 0) ROR_TRY(cancel.check());
      // The neighbours of a triangle lie anywhere in the arena: ask for
      // those of a triangle a few slots ahead while this one is tested.
      if (const std::size_t ahead = t + kPrefetchAhead; ahead < cdt.tris.size())
        for (std::int32_t q : cdt.tris[ahead].nbr)
          if (q >= 0) {
            __builtin_prefetch(&cdt.tris[q]);
            __builtin_prefetch(&st[q]);
          }
      if (cdt.tris[t].dead || cdt.inside[t] != 1 || unchanged(t)) continue;
      bool flipped_here = false;
      for (int e = 0; e < 3; ++e) {
        const Tri& T = cdt.tris[t];
        if (T.constrained[e]) continue;
        const std::int32_t un = T.nbr[e];
        if (un < 0) continue;
        const auto u = static_cast<std::uint32_t>(un);
        // Seen from u earlier on the same two triangles (a live inside
        // triangle, since it was visited), the edge failed the test, which
        // is symmetric in the pair: it fails it again. Checked first, as
        // it spares reading u at all.
        if (u < t && st[u].passed > st[u].changed && st[u].passed > st[t].changed) continue;
        if (!cdt.live(un) || cdt.inside[un] != 1) continue;
        const std::uint32_t a = T.v[e], b = T.v[(e + 1) % 3], c = T.v[(e + 2) % 3];
        const int m = cdt.edge_of(u, b, a);
        if (m < 0) continue;
        const std::uint32_t o = cdt.tris[u].v[(m + 2) % 3];
        // A convex pair whose diagonal is already Delaunay has the widest
        // smallest angle of its two diagonals: the flip cannot widen it,
        // and the angles need not be measured (nor, first, the convexity).
        if (!(incircle(P[a], P[b], P[c], P[o]) > 0)) continue;
        if (!(orient(P[c], P[a], P[o]) > 0 && orient(P[c], P[o], P[b]) > 0)) continue;
        // The smaller angle is the larger cosine; the arccosines are taken
        // only when the flip widens it at all.
        const double before = std::max(max_cosine_or_flat(P[a], P[b], P[c]), max_cosine_or_flat(P[b], P[a], P[o]));
        const double after = std::max(max_cosine_or_flat(P[c], P[a], P[o]), max_cosine_or_flat(P[c], P[o], P[b]));
        if (after < before && std::acos(after) > std::acos(before) + 1e-6) {
          cdt.flip_edge(t, e);
          st[t].changed = st[u].changed = ++stamp;
          flipped = flipped_here = true;
        }
      }
      st[t].passed = flipped_here ? 0 : stamp + 1;
    }
    if (!flipped) break;
  }
  return {};
}

Status smoothing_cycle(Cdt& cdt, const Cancel& cancel) {
  ROR_TRY(cancel.check());
  // Each point's fan in compressed rows, in triangle (slot) order: for
  // every inside triangle (a, b, c), a gets the pair (b, c), b gets (c, a)
  // and c gets (a, b). The first members are the point's ring (each
  // neighbour of an interior point once); each pair with the point is one
  // incident triangle, counter-clockwise.
  const std::size_t n = cdt.pts.size();
  std::vector<std::uint32_t> fan_at(n + 1, 0);
  for (std::uint32_t t = 0; t < cdt.tris.size(); ++t)
    if (!cdt.tris[t].dead && cdt.inside[t] == 1)
      for (std::uint32_t x : cdt.tris[t].v) ++fan_at[x + 1];
  for (std::size_t i = 0; i < n; ++i) fan_at[i + 1] += fan_at[i];
  std::vector<std::array<std::uint32_t, 2>> fan(fan_at[n]);
  {
    std::vector<std::uint32_t> fill(fan_at.begin(), fan_at.end() - 1);
    for (std::uint32_t t = 0; t < cdt.tris.size(); ++t) {
      if (cdt.tris[t].dead || cdt.inside[t] != 1) continue;
      const Tri3& v = cdt.tris[t].v;
      for (int j = 0; j < 3; ++j) fan[fill[v[j]]++] = {v[(j + 1) % 3], v[(j + 2) % 3]};
    }
  }
  std::vector<P2> snap;
  for (int sweep = 0; sweep < 2; ++sweep) {
    ROR_TRY(cancel.check());
    snap = cdt.pts;
    par::for_each_piece(n, par::kMinItems, [&](std::size_t lo, std::size_t hi) {
      for (std::size_t i = lo; i < hi; ++i) {
        const std::uint32_t k0 = fan_at[i], k1 = fan_at[i + 1];
        if (cdt.fixed[i] || k0 == k1) continue;
        double mx = 0, my = 0;
        for (std::uint32_t k = k0; k < k1; ++k) {
          mx += snap[fan[k][0]][0];
          my += snap[fan[k][0]][1];
        }
        const double cnt = k1 - k0;
        const P2 cand{0.5 * (mx / cnt) + 0.5 * snap[i][0], 0.5 * (my / cnt) + 0.5 * snap[i][1]};
        bool ok = true;
        for (std::uint32_t k = k0; k < k1 && ok; ++k) ok = orient(cand, snap[fan[k][0]], snap[fan[k][1]]) > 0;
        if (ok) cdt.pts[i] = cand;
      }
    });
  }
  return improve_angles(cdt, 4, cancel);
}

InsideTris collect_inside_tris(const Cdt& cdt) {
  InsideTris out;
  std::vector<std::int32_t> index(cdt.tris.size(), -1);
  for (std::uint32_t t = 0; t < cdt.tris.size(); ++t)
    if (!cdt.tris[t].dead && cdt.inside[t] == 1) {
      index[t] = static_cast<std::int32_t>(out.tris.size());
      out.tris.push_back(cdt.tris[t].v);
    }
  out.nbr.reserve(out.tris.size());
  for (std::uint32_t t = 0; t < cdt.tris.size(); ++t) {
    if (index[t] < 0) continue;
    std::array<std::int32_t, 3> nb{-1, -1, -1};
    for (int i = 0; i < 3; ++i) {
      const std::int32_t q = cdt.tris[t].nbr[i];
      if (cdt.live(q)) nb[i] = index[q];
    }
    out.nbr.push_back(nb);
  }
  return out;
}

}  // namespace ror::mesher::delaunay2d
