// Loop closure: a small (or given-up) front loop is filled at once by a
// recursive split into quadrangles, with triangles where parity or shape
// demand; a loop that encloses no real area is sewn shut by merging its
// nodes; a loop turned the wrong way with a real area is a fold error.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>

#include <boost/unordered/unordered_flat_map.hpp>

#include "core/format.hpp"
#include "mesher/delaunay2d/cdt.hpp"
#include "mesher/paving/steps.hpp"
#include "core/cancel.hpp"
#include "mesher/common/poll.hpp"
#include "mesher/delaunay2d/stages.hpp"
#include "ops/mesh/generate/triangulation.hpp"

namespace ror::mesher::paving {

namespace {

// Loops of more nodes than this are closed by a refined triangulation
// (with all_quad, its triangles are paired away afterwards); smaller ones
// by the recursive split of the loop itself.
constexpr std::size_t kDelaunayFillFrom = 8;

// The longest loop loop closure splits into cells of its own nodes (see
// close_loop): at 512 nodes the split takes well under a second.
constexpr std::size_t kLargestSplit = 512;

// Loops of up to this many nodes that cross themselves are untangled by
// moving their free nodes before they are sewn or filled.
constexpr std::size_t kUntangleUpTo = 12;

struct Ring {
  const std::vector<P2>& pts;
  std::uint32_t fixed;
  const Closure& out;
  const P2& operator()(std::uint32_t node) const { return node < fixed ? pts[node] : out.points[node - fixed]; }
};

bool diagonal_is_free(const Ring& P, const std::vector<std::uint32_t>& ring, std::size_t i, std::size_t j) {
  const std::size_t m = ring.size();
  const P2& a = P(ring[i]);
  const P2& b = P(ring[j]);
  for (std::size_t k = 1; k <= m; ++k) {
    const std::size_t k0 = k - 1, k1 = k % m;
    if (k0 == i || k1 == i || k0 == j || k1 == j) continue;
    if (segments_cross(a, b, P(ring[k0]), P(ring[k1]))) return false;
  }
  const P2& p = P(ring[(i + m - 1) % m]);
  const P2& q = P(ring[(i + 1) % m]);
  const double e = orient(p, a, q), f = orient(a, q, b), g = orient(p, a, b);
  return e > 0 ? (f > 0 && g > 0) : (f > 0 || g > 0);
}

void fan(const Ring& P, const std::vector<std::uint32_t>& ring, Closure& out) {
  const std::size_t m = ring.size();
  std::vector<std::array<double, 2>> pts(m);
  for (std::size_t i = 0; i < m; ++i) pts[i] = P(ring[i]);
  auto ear = ops::mesh::ear_clip_2d(pts);
  if (ear.ok()) {
    bool good = true;
    for (const auto& t : *ear)
      if (!tri_is_valid(pts[t[0]], pts[t[1]], pts[t[2]])) good = false;
    if (good) {
      for (const auto& t : *ear) out.tris.push_back({ring[t[0]], ring[t[1]], ring[t[2]]});
      return;
    }
  }
  std::size_t best = 0;
  double best_q = -std::numeric_limits<double>::infinity();
  bool any = false;
  for (std::size_t c = 0; c < m; ++c) {
    double q = std::numeric_limits<double>::infinity();
    for (std::size_t t = 1; t + 1 < m; ++t)
      q = fmin_nan(q, tri_quality(pts[c], pts[(c + t) % m], pts[(c + t + 1) % m]));
    if (q > best_q) {
      best_q = q;
      best = c;
      any = true;
    }
  }
  if (!any) best = 0;
  for (std::size_t t = 1; t + 1 < m; ++t) out.tris.push_back({ring[best], ring[(best + t) % m], ring[(best + t + 1) % m]});
}

void fill_rec(const std::vector<P2>& pts, std::uint32_t fixed, std::vector<std::uint32_t> ring, std::uint32_t base,
              Closure& out) {
  const Ring P{pts, fixed, out};
  const std::size_t m = ring.size();
  if (m < 3) return;
  if (m == 3) {
    out.tris.push_back({ring[0], ring[1], ring[2]});
    return;
  }
  if (m == 4) {
    const P2 p[4] = {P(ring[0]), P(ring[1]), P(ring[2]), P(ring[3])};
    if (quad_is_valid(p[0], p[1], p[2], p[3])) {
      out.quads.push_back({ring[0], ring[1], ring[2], ring[3]});
      return;
    }
    int d = -1;
    for (int k = 0; k < 4; ++k)
      if (!corner_is_sound(p[(k + 3) % 4], p[k], p[(k + 1) % 4])) {
        d = k;
        break;
      }
    if (d >= 0) {
      const P2 &pd = p[d], &pd1 = p[(d + 1) % 4], &pd2 = p[(d + 2) % 4], &pd3 = p[(d + 3) % 4];
      const double Dx = pd2[0] - pd[0], Dy = pd2[1] - pd[1];
      const double S = std::hypot(Dx, Dy);
      if (S != 0) {
        const double nx = -Dy / S, ny = Dx / S;
        for (double t : {0.5, 0.4, 0.6, 0.3, 0.7})
          for (double o : {0.02, -0.02, 0.05, -0.05, 0.1, -0.1, 0.2, -0.2, 0.35, -0.35}) {
            const P2 b{t * pd2[0] + (1 - t) * pd[0], t * pd2[1] + (1 - t) * pd[1]};
            const P2 c{b[0] + (o * S) * nx, b[1] + (o * S) * ny};
            if (quad_is_valid(pd, pd1, pd2, c) && quad_is_valid(pd2, pd3, pd, c)) {
              const std::uint32_t nn = base + static_cast<std::uint32_t>(out.points.size());
              out.points.push_back(c);
              out.quads.push_back({ring[d], ring[(d + 1) % 4], ring[(d + 2) % 4], nn});
              out.quads.push_back({ring[(d + 2) % 4], ring[(d + 3) % 4], ring[d], nn});
              return;
            }
          }
      }
    }
    int b;
    if (tri_is_valid(p[0], p[1], p[2]) && tri_is_valid(p[0], p[2], p[3]))
      b = 0;
    else if (tri_is_valid(p[1], p[2], p[3]) && tri_is_valid(p[1], p[3], p[0]))
      b = 1;
    else
      b = d >= 0 ? d : 0;
    out.tris.push_back({ring[b], ring[(b + 1) % 4], ring[(b + 2) % 4]});
    out.tris.push_back({ring[b], ring[(b + 2) % 4], ring[(b + 3) % 4]});
    return;
  }
  if (m % 2 == 1) {
    std::size_t best = m;
    double bq = 0;
    for (std::size_t q = 0; q < m; ++q) {
      const std::size_t a = (q + m - 1) % m, c = (q + 1) % m;
      if (!tri_is_valid(P(ring[a]), P(ring[q]), P(ring[c]))) continue;
      if (!diagonal_is_free(P, ring, a, c)) continue;
      const double tq = tri_quality(P(ring[a]), P(ring[q]), P(ring[c]));
      if (best == m || tq > bq) {
        best = q;
        bq = tq;
      }
    }
    if (best != m) {
      out.tris.push_back({ring[(best + m - 1) % m], ring[best], ring[(best + 1) % m]});
      ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(best));
      fill_rec(pts, fixed, std::move(ring), base, out);
      return;
    }
  }
  // The score of the piece of `size` nodes from ring[from] on (round the
  // end to the start): a quadrangle's shape quality, or less the more nodes
  // are left to split. Worked out from the ring itself, so that a split is
  // scored without making its pieces.
  auto score = [&](std::size_t from, std::size_t size) {
    if (size == 4)
      return quad_quality(P(ring[from]), P(ring[(from + 1) % m]), P(ring[(from + 2) % m]), P(ring[(from + 3) % m]));
    return 0.25 / static_cast<double>(size);
  };
  auto pieces = [&](std::size_t i, std::size_t j) {
    std::vector<std::uint32_t> a(ring.begin() + static_cast<std::ptrdiff_t>(i),
                                 ring.begin() + static_cast<std::ptrdiff_t>(j) + 1);
    std::vector<std::uint32_t> b(ring.begin() + static_cast<std::ptrdiff_t>(j), ring.end());
    b.insert(b.end(), ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    return std::pair{a, b};
  };
  bool found = false;
  double best_score = 0;
  std::size_t bi = 0, bj = 0;
  auto consider = [&](std::size_t i, std::size_t j) {
    if (!diagonal_is_free(P, ring, i, j)) return;
    // The pieces are ring[i .. j] and ring[j .. m - 1] + ring[0 .. i].
    const double s = std::min(score(i, j - i + 1), score(j, m - j + i + 1));
    if (!found || s > best_score) {
      found = true;
      best_score = s;
      bi = i;
      bj = j;
    }
  };
  if (m * m < 512) {
    for (std::size_t i = 0; i < m; ++i)
      for (std::size_t j = i + 3; j < m; j += 2) {
        if (i == 0 && j > m - 2) continue;
        consider(i, j);
      }
  } else {
    const std::size_t k = m * m / 256;
    std::size_t count = 0;
    for (std::size_t i = 0; i < m; ++i)
      for (std::size_t j = i + 2; j < m; ++j) {
        if (i == 0 && j == m - 1) continue;
        const bool take = count % k == 0 && (j - i) % 2 == 1;
        ++count;
        if (take) consider(i, j);
      }
  }
  if (!found) {
    fan(P, ring, out);
    return;
  }
  auto [a, b] = pieces(bi, bj);
  fill_rec(pts, fixed, std::move(a), base, out);
  fill_rec(pts, fixed, std::move(b), base, out);
}

bool splice_bypassed_chain(Fabric& f, const std::vector<std::uint32_t>& list) {
  const std::size_t n = list.size();
  // The fabric does not change until a splice is made (and then this
  // returns), so the triangles at each node are listed once, and so are
  // the cells on each side of the ring and whether the side is taken: a
  // chain round the ring from the side after (u, v) to the side before it
  // is free when no side but (u, v) is taken.
  const TriIndex index(f);
  // The cells on a side (u, v): how many, and the last (the quads at u in
  // their order, then the triangles in theirs).
  struct Side {
    std::size_t count = 0;
    bool is_quad = false;
    std::uint32_t cell = 0;
  };
  std::vector<Side> sides(n);
  std::size_t taken = 0, taken_at = n;
  for (std::size_t e = 0; e < n; ++e) {
    const std::uint32_t u = list[e], v = list[(e + 1) % n];
    Side& s = sides[e];
    for (std::uint32_t k : f.quads_at[u]) {
      if (f.dead[k]) continue;
      const Quad& q = f.quads[k];
      if (std::find(q.begin(), q.end(), v) != q.end()) {
        ++s.count;
        s.is_quad = true;
        s.cell = k;
      }
    }
    std::uint32_t last = UINT32_MAX;
    for (std::uint32_t t : index.at[u]) {
      if (t == last) continue;  // a triangle listed twice at u
      last = t;
      const Tri& tr = f.tris[t];
      if (std::find(tr.begin(), tr.end(), v) != tr.end()) {
        ++s.count;
        s.is_quad = false;
        s.cell = t;
      }
    }
    const bool contour = f.contour_edges.count(Fabric::edge_key(u, v)) != 0;
    if (u == v || s.count >= (contour ? 1u : 2u)) {
      ++taken;
      taken_at = e;
    }
  }
  if (taken > 1) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t u = list[i], v = list[(i + 1) % n];
    // The one cell on (u, v), and no other side taken.
    if (sides[i].count != 1 || (taken == 1 && taken_at != i)) continue;
    const bool is_quad = sides[i].is_quad;
    const std::uint32_t cell = sides[i].cell;
    std::vector<std::uint32_t> chain;
    for (std::size_t k = 2; k <= n; ++k) chain.push_back(list[(i + k) % n]);
    std::vector<std::uint32_t> corners;
    if (is_quad)
      corners.assign(f.quads[cell].begin(), f.quads[cell].end());
    else
      corners.assign(f.tris[cell].begin(), f.tris[cell].end());
    const std::size_t cm = corners.size();
    std::size_t side = cm;
    bool forward_uv = false;
    for (std::size_t k = 0; k < cm; ++k) {
      const std::uint32_t x = corners[k], y = corners[(k + 1) % cm];
      if ((x == u && y == v) || (x == v && y == u)) {
        side = k;
        forward_uv = x == u;
        break;
      }
    }
    if (side == cm) continue;
    std::vector<std::uint32_t> rest(chain.begin(), chain.end() - 1);
    if (rest.size() < 1 || chain.size() < 2) continue;
    if (forward_uv) std::reverse(rest.begin(), rest.end());
    std::vector<std::uint32_t> poly;
    for (std::size_t k = 1; k <= cm; ++k) poly.push_back(corners[(side + k) % cm]);
    poly.insert(poly.end(), rest.begin(), rest.end());
    std::vector<P2> pp;
    for (std::uint32_t x : poly) pp.push_back(f.points[x]);
    if (!(signed_area(pp) > 0) || !polygon_is_simple(pp)) continue;
    Closure cl;
    fill(f.points, f.size(), poly, f.size(), cl);
    const Ring P{f.points, f.size(), cl};
    bool ok = true;
    for (const Quad& q : cl.quads)
      if (!quad_is_valid(P(q[0]), P(q[1]), P(q[2]), P(q[3]))) ok = false;
    for (const Tri& t : cl.tris)
      if (!tri_is_valid(P(t[0]), P(t[1]), P(t[2]))) ok = false;
    if (!ok) continue;
    for (const P2& p : cl.points) f.add(p, true, false);
    if (is_quad) {
      f.kill_quad(cell);
    } else {
      f.tris[cell] = f.tris.back();
      f.tris.pop_back();
    }
    for (const Quad& q : cl.quads) f.push_quad(q);
    f.tris.insert(f.tris.end(), cl.tris.begin(), cl.tris.end());
    return true;
  }
  return false;
}

// The mean of the points (where a message names a loop).
P2 mean_of(const std::vector<P2>& pts) {
  double mx = 0, my = 0;
  for (const P2& p : pts) {
    mx += p[0];
    my += p[1];
  }
  return {mx / static_cast<double>(pts.size()), my / static_cast<double>(pts.size())};
}

// Whether the closure's cells are all valid (strictly convex quads,
// counter-clockwise triangles) and their areas add up to `area`.
bool fill_covers(const Ring& P, const Closure& cl, double area) {
  double sum = 0, scale = 0;
  for (const Quad& q : cl.quads) {
    if (!quad_is_valid(P(q[0]), P(q[1]), P(q[2]), P(q[3]))) return false;
    const P2 c[4] = {P(q[0]), P(q[1]), P(q[2]), P(q[3])};
    const double a = signed_area(c);
    sum += a;
    scale += std::fabs(a);
  }
  for (const Tri& t : cl.tris) {
    if (!tri_is_valid(P(t[0]), P(t[1]), P(t[2]))) return false;
    const P2 c[3] = {P(t[0]), P(t[1]), P(t[2])};
    const double a = signed_area(c);
    sum += a;
    scale += std::fabs(a);
  }
  return std::fabs(sum - area) <= 1e-9 * std::max(scale, std::fabs(area));
}

// The first live front node strictly inside the polygon (by winding
// number, robust orientations) that is not one of the polygon's own nodes.
std::optional<P2> node_inside(const Fabric& f, const Front& front, const std::vector<std::uint32_t>& nodes,
                              const std::vector<P2>& poly) {
  const delaunay2d::Box box = delaunay2d::bounding_box(poly);
  const double x0 = box.lo[0], x1 = box.hi[0], y0 = box.lo[1], y1 = box.hi[1];
  std::vector<std::uint32_t> own(nodes);
  std::sort(own.begin(), own.end());
  const std::size_t m = poly.size();
  for (const Slot& s : front.slots) {
    if (!s.alive || std::binary_search(own.begin(), own.end(), s.node)) continue;
    const P2& q = f.points[s.node];
    if (!(q[0] > x0 && q[0] < x1 && q[1] > y0 && q[1] < y1)) continue;
    int winding = 0;
    bool on_edge = false;
    for (std::size_t i = 0; i < m && !on_edge; ++i) {
      const P2& a = poly[i];
      const P2& b = poly[(i + 1) % m];
      const double o = orient(a, b, q);
      if (o == 0 && std::min(a[0], b[0]) <= q[0] && q[0] <= std::max(a[0], b[0]) && std::min(a[1], b[1]) <= q[1] &&
          q[1] <= std::max(a[1], b[1]))
        on_edge = true;
      else if (a[1] <= q[1] && b[1] > q[1] && o > 0)
        ++winding;
      else if (a[1] > q[1] && b[1] <= q[1] && o < 0)
        --winding;
    }
    if (!on_edge && winding != 0) return q;
  }
  return std::nullopt;
}

// One slot of each live front loop that runs clockwise (round a hole)
// and lies inside the polygon: every node strictly inside or one of the
// polygon's own nodes, at least one strictly inside. Empty when some loop
// with a node inside is not such a loop.
std::vector<std::uint32_t> loops_inside(const Fabric& f, const Front& front, const std::vector<std::uint32_t>& nodes,
                                        const std::vector<P2>& poly) {
  std::vector<std::uint32_t> own(nodes);
  std::sort(own.begin(), own.end());
  const delaunay2d::Box box = delaunay2d::bounding_box(poly);
  auto strictly_inside = [&](const P2& q) {
    // Outside the polygon's box, a point cannot be strictly inside.
    if (!(q[0] > box.lo[0] && q[0] < box.hi[0] && q[1] > box.lo[1] && q[1] < box.hi[1])) return false;
    int winding = 0;
    const std::size_t m = poly.size();
    for (std::size_t i = 0; i < m; ++i) {
      const P2& a = poly[i];
      const P2& b = poly[(i + 1) % m];
      const double o = orient(a, b, q);
      if (o == 0 && std::min(a[0], b[0]) <= q[0] && q[0] <= std::max(a[0], b[0]) && std::min(a[1], b[1]) <= q[1] &&
          q[1] <= std::max(a[1], b[1]))
        return false;
      if (a[1] <= q[1] && b[1] > q[1] && o > 0)
        ++winding;
      else if (a[1] > q[1] && b[1] <= q[1] && o < 0)
        --winding;
    }
    return winding != 0;
  };
  std::vector<bool> seen(front.slots.size(), false);
  std::vector<std::uint32_t> out;
  for (std::uint32_t s = 0; s < front.slots.size(); ++s) {
    if (!front.slots[s].alive || seen[s]) continue;
    const std::vector<std::uint32_t> ring = front.loop_slots(s);
    bool any = false, all = true;
    std::vector<P2> pts;
    for (std::uint32_t x : ring) {
      seen[x] = true;
      const std::uint32_t v = front.slots[x].node;
      pts.push_back(f.points[v]);
      if (std::binary_search(own.begin(), own.end(), v)) continue;
      if (strictly_inside(f.points[v]))
        any = true;
      else
        all = false;
    }
    if (!any) continue;
    // A frozen loop (a grid core's edge) has cells inside it already.
    if (!all || front.slots[s].frozen || !(signed_area(pts) < 0)) return {};
    out.push_back(s);
  }
  return out;
}

// Whether the loop, cut at the nodes it passes twice, has a piece made of
// contour segments only that runs clockwise: a hole's contour loop, joined
// to the loop by a seam.
bool holds_a_hole(const Fabric& f, const std::vector<std::uint32_t>& nodes) {
  const std::size_t m = nodes.size();
  std::vector<std::uint32_t> stack_nodes;
  std::vector<std::pair<std::uint32_t, std::size_t>> seen;
  // Walk the loop, pushing nodes; when a node comes back, the run since
  // its first visit is a closed piece.
  for (std::size_t i = 0; i <= m; ++i) {
    const std::uint32_t v = nodes[i % m];
    auto it = std::find_if(seen.begin(), seen.end(), [&](const auto& e) { return e.first == v; });
    if (it != seen.end()) {
      const std::size_t from = it->second;
      std::vector<std::uint32_t> piece(stack_nodes.begin() + static_cast<std::ptrdiff_t>(from), stack_nodes.end());
      if (piece.size() >= 3) {
        bool contour = true;
        std::vector<P2> pts;
        for (std::size_t k = 0; k < piece.size() && contour; ++k) {
          contour = f.contour_edges.count(Fabric::edge_key(piece[k], piece[(k + 1) % piece.size()])) != 0;
          pts.push_back(f.points[piece[k]]);
        }
        if (contour && signed_area(pts) < 0) return true;
      }
      // Drop the piece, keep the node once.
      for (std::size_t k = from + 1; k < stack_nodes.size(); ++k)
        seen.erase(std::remove_if(seen.begin(), seen.end(), [&](const auto& e) { return e.first == stack_nodes[k]; }),
                   seen.end());
      stack_nodes.resize(from + 1);
      continue;
    }
    seen.push_back({v, stack_nodes.size()});
    stack_nodes.push_back(v);
  }
  return false;
}

// Sews a thin loop shut: merges its closest pair of non-neighbouring
// nodes while at least four remain, then closes what is left.
void sew_shut(Fabric& f, const std::vector<std::uint32_t>& nodes) {
  std::vector<std::uint32_t> list = nodes;
  while (list.size() >= 4) {
    double bd = std::numeric_limits<double>::infinity();
    std::size_t bu = 0, bw = 0;
    bool any = false;
    for (std::size_t u = 0; u < list.size(); ++u)
      for (std::size_t w = u + 2; w < list.size(); ++w) {
        if (u == 0 && w == list.size() - 1) continue;
        const P2& a = f.points[list[u]];
        const P2& b = f.points[list[w]];
        const double d = std::hypot(b[0] - a[0], b[1] - a[1]);
        if (!any || d < bd) {
          any = true;
          bd = d;
          bu = u;
          bw = w;
        }
      }
    if (!any) break;
    if (identify(f, list[bu], list[bw], false))
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(bw));
    else if (identify(f, list[bw], list[bu], false))
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(bu));
    else
      break;
  }
  if (list.size() > 2 && splice_bypassed_chain(f, list)) return;
  close_cracks(f, list);
}

// Whether the cells around the nodes of a sewn loop close up: every side
// of a cell at one of those nodes has a cell on its other side too, or is
// a contour segment, or faces a live loop of the front.
bool is_sewn_shut(const Fabric& f, const Front& front, const std::vector<std::uint32_t>& nodes) {
  std::vector<std::uint32_t> around(nodes);
  std::sort(around.begin(), around.end());
  around.erase(std::unique(around.begin(), around.end()), around.end());
  auto touches = [&](std::uint32_t v) { return std::binary_search(around.begin(), around.end(), v); };
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sides;
  auto add_cell = [&](const std::uint32_t* c, int m) {
    bool near = false;
    for (int i = 0; i < m; ++i) near = near || touches(c[i]);
    if (!near) return;
    for (int i = 0; i < m; ++i) sides.push_back({c[i], c[(i + 1) % m]});
  };
  for (std::size_t k = 0; k < f.quads.size(); ++k)
    if (k >= f.dead.size() || !f.dead[k]) add_cell(f.quads[k].data(), 4);
  for (const Tri& t : f.tris) add_cell(t.data(), 3);
  std::sort(sides.begin(), sides.end());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> facing;
  for (const Slot& sl : front.slots)
    if (sl.alive) {
      facing.push_back({front.slots[sl.next].node, sl.node});
      // A frozen loop (a grid core's edge) has cells on its far side too.
      if (sl.frozen) facing.push_back({sl.node, front.slots[sl.next].node});
    }
  std::sort(facing.begin(), facing.end());
  for (const auto& [u, v] : sides) {
    if (!touches(u) && !touches(v)) continue;
    if (u == v) return false;
    if (std::binary_search(sides.begin(), sides.end(), std::pair{v, u})) continue;
    if (f.on_contour[u] && f.on_contour[v] && f.contour_edges.count(Fabric::edge_key(u, v))) continue;
    if (std::binary_search(facing.begin(), facing.end(), std::pair{u, v})) continue;
    return false;
  }
  return true;
}

// Fills the region left of the loops (a loop of many nodes, with the
// front loops inside it round holes) by a constrained Delaunay triangulation
// refined to the size, its triangles paired into convex quadrangles: the
// recursive split uses the loop's own nodes only, so a large loop would
// come out in a few huge cells and fans of thin triangles. No node is
// added on the loop. The loop may touch itself at a node (a loop joined to
// another by a seam): each node enters the triangulation once, and the
// region is what lies left of every loop edge. Kept only when the cells
// are valid, cover the loops' area and leave exactly the loops' edges
// bare; false (nothing changed) otherwise, the interruption as an error.
// `fans`: the fans of long loop edges beside short ones (see refine); a
// fill whose triangles must all pair into quadrangles (all_quad) goes
// without, since a fan's triangles have a corner near 172° and pair into
// quadrangles wider than 170°, which all_quad refuses. Nor does any fill
// of a fabric paved without them (see PaveOptions::closure_fans).
Result<bool> delaunay_fill(Fabric& f, const std::vector<std::vector<std::uint32_t>>& loops, double h,
                           const Cancel& cancel, bool fans) {
  namespace dl = delaunay2d;
  std::vector<std::uint32_t> uniq;
  for (const auto& l : loops) uniq.insert(uniq.end(), l.begin(), l.end());
  std::sort(uniq.begin(), uniq.end());
  uniq.erase(std::unique(uniq.begin(), uniq.end()), uniq.end());
  auto local = [&](std::uint32_t v) {
    return static_cast<std::uint32_t>(std::lower_bound(uniq.begin(), uniq.end(), v) - uniq.begin());
  };
  std::vector<dl::P2> pts;
  for (std::uint32_t v : uniq) pts.push_back(f.points[v]);
  std::vector<dl::Edge> edges;
  std::vector<std::uint64_t> keys;
  double area = 0;
  for (const auto& nodes : loops) {
    const std::size_t m = nodes.size();
    for (std::size_t i = 0; i < m; ++i) {
      const std::uint32_t a = local(nodes[i]), b = local(nodes[(i + 1) % m]);
      if (a == b) return false;
      edges.push_back({a, b});
      keys.push_back(Fabric::edge_key(a, b));
    }
    std::vector<P2> ring(m);
    for (std::size_t i = 0; i < m; ++i) ring[i] = f.points[nodes[i]];
    area += signed_area(ring);
  }
  std::sort(keys.begin(), keys.end());
  if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) return false;  // a crack: an edge run both ways
  if (!(area > 0)) return false;

  // Any failure of the triangulation is a refusal of this fill, except an
  // interruption: the probe has answered once already (and asking it again
  // would find no signal), so its error is passed on as it is.
  auto refused = [](const auto& r) -> Result<bool> {
    if (!r.ok() && r.error().kind() == ErrorKind::Interrupted) return r.error();
    return false;
  };
  dl::Cdt cdt = dl::Cdt::make(pts);
  for (std::uint32_t i = 0; i < pts.size(); ++i)
    if (auto st = cdt.insert_point(i, cdt.hint, cancel); !st.ok()) return refused(st);
  if (!cdt.defect.empty()) return false;
  if (auto st = dl::recover_boundary(cdt, edges, cancel); !st.ok()) return refused(st);
  {
    // The region is flooded from the first live triangle left of each loop
    // edge: each directed edge's first triangle, found once (a scan of the
    // triangles per edge grew as the square of a long loop).
    boost::unordered_flat_map<std::uint64_t, std::uint32_t> left_of;
    for (std::uint32_t t = 0; t < cdt.tris.size(); ++t) {
      if (cdt.tris[t].dead) continue;
      const auto& v = cdt.tris[t].v;
      for (int i = 0; i < 3; ++i) left_of.emplace((std::uint64_t{v[i]} << 32) | v[(i + 1) % 3], t);
    }
    for (const dl::Edge& e : edges) {
      const auto it = left_of.find((std::uint64_t{e[0]} << 32) | e[1]);
      if (it == left_of.end() || cdt.inside[it->second] != 0) continue;
      if (auto st = cdt.flood_fill(it->second, cancel); !st.ok()) return refused(st);
    }
  }
  // A front's loop is no contour: no bound fans (see mesh_domain).
  std::size_t fan_nodes = 0;
  if (auto st = dl::refine(cdt, h, cancel, false, fans && f.fan_closures, &fan_nodes); !st.ok())
    return refused(st);
  if (auto st = cdt.renumber_spatially(cancel); !st.ok()) return refused(st);
  if (auto st = dl::improve_angles(cdt, 6, cancel); !st.ok()) return refused(st);
  for (int cycle = 0; cycle < 3; ++cycle)
    if (auto st = dl::smoothing_cycle(cdt, cancel); !st.ok()) return refused(st);
  if (!cdt.defect.empty()) return false;
  ROR_TRY(cancel.check());
  const dl::InsideTris inside = dl::collect_inside_tris(cdt);
  auto rec = dl::recombine_to_quads(cdt.pts, inside, cancel);
  if (!rec.ok()) return refused(rec);

  const std::size_t n = uniq.size();
  const Closure none;
  const Ring P{cdt.pts, static_cast<std::uint32_t>(cdt.pts.size()), none};
  double sum = 0, scale = 0;
  std::vector<std::uint64_t> directed;
  // (The corners in a fixed array: a list per cell cost an allocation for
  // each cell of a fill of 10^5.)
  auto cell = [&](const std::uint32_t* c, int k) {
    std::array<P2, 4> x{};
    for (int i = 0; i < k; ++i) {
      x[i] = P(c[i]);
      directed.push_back((std::uint64_t{c[i]} << 32) | c[(i + 1) % k]);
    }
    const double a = signed_area(std::span<const P2>(x.data(), static_cast<std::size_t>(k)));
    sum += a;
    scale += std::fabs(a);
  };
  Poll poll(cancel);
  for (const auto& q : rec->quads) {
    ROR_TRY(poll.tick());
    if (!quad_is_valid(P(q[0]), P(q[1]), P(q[2]), P(q[3]))) return false;
    cell(q.data(), 4);
  }
  for (const auto& t : rec->leftover) {
    ROR_TRY(poll.tick());
    if (!tri_is_valid(P(t[0]), P(t[1]), P(t[2]))) return false;
    cell(t.data(), 3);
  }
  if (!(std::fabs(sum - area) <= 1e-9 * std::max(scale, area))) return false;
  ROR_TRY(cancel.check());
  std::sort(directed.begin(), directed.end());
  ROR_TRY(cancel.check());
  if (std::adjacent_find(directed.begin(), directed.end()) != directed.end()) return false;
  std::vector<std::uint64_t> bare;
  for (std::uint64_t e : directed) {
    ROR_TRY(poll.tick());
    if (!std::binary_search(directed.begin(), directed.end(), (e << 32) | (e >> 32))) bare.push_back(e);
  }
  std::vector<std::uint64_t> want;
  for (const dl::Edge& e : edges) want.push_back((std::uint64_t{e[0]} << 32) | e[1]);
  std::sort(want.begin(), want.end());
  if (bare != want) return false;

  std::vector<std::uint32_t> map(cdt.pts.size());
  for (std::size_t i = 0; i < n; ++i) map[i] = uniq[i];
  for (std::size_t i = n; i < cdt.pts.size(); ++i) {
    ROR_TRY(poll.tick());
    map[i] = f.add(cdt.pts[i], true, false);
  }
  for (const auto& q : rec->quads) {
    ROR_TRY(poll.tick());
    f.push_quad({map[q[0]], map[q[1]], map[q[2]], map[q[3]]});
  }
  for (const auto& t : rec->leftover) f.tris.push_back({map[t[0]], map[t[1]], map[t[2]]});
  f.closure_fan_nodes += fan_nodes;
  return true;
}

// Untangles a small loop that crosses itself or winds the wrong way (a
// bow-tie left where rows met at an angle): its free nodes that no other
// front loop holds move toward the mean of their neighbours (in their
// cells and along the loop), a move kept only while every cell at the node
// stays valid. True when the loop came out simple and counter-clockwise;
// otherwise every node is put back.
bool untangle(Fabric& f, const Front& front, const std::vector<std::uint32_t>& nodes) {
  const std::size_t m = nodes.size();
  if (m < 4 || m > kUntangleUpTo) return false;
  std::vector<std::uint32_t> shared;
  for (const Slot& sl : front.slots)
    if (sl.alive) shared.push_back(sl.node);
  std::sort(shared.begin(), shared.end());
  std::vector<P2> home(m);
  for (std::size_t i = 0; i < m; ++i) home[i] = f.points[nodes[i]];
  auto cells_ok = [&](std::uint32_t v) {
    for (std::uint32_t k : f.quads_at[v]) {
      const Quad& q = f.quads[k];
      if (!quad_is_valid(f.points[q[0]], f.points[q[1]], f.points[q[2]], f.points[q[3]])) return false;
    }
    for (const Tri& t : f.tris)
      if ((t[0] == v || t[1] == v || t[2] == v) && !tri_is_valid(f.points[t[0]], f.points[t[1]], f.points[t[2]]))
        return false;
    return true;
  };
  auto loop_ok = [&]() {
    std::vector<P2> pts(m);
    for (std::size_t i = 0; i < m; ++i) pts[i] = f.points[nodes[i]];
    return signed_area(pts) > 0 && polygon_is_simple(pts);
  };
  for (int sweep = 0; sweep < 8; ++sweep) {
    bool moved = false;
    for (std::size_t i = 0; i < m; ++i) {
      const std::uint32_t v = nodes[i];
      if (!f.free[v] || std::binary_search(shared.begin(), shared.end(), v)) continue;
      if (std::count(nodes.begin(), nodes.end(), v) != 1) continue;
      double cx = 0, cy = 0;
      unsigned c = 0;
      auto add = [&](std::uint32_t u) {
        cx += f.points[u][0];
        cy += f.points[u][1];
        ++c;
      };
      add(nodes[(i + 1) % m]);
      add(nodes[(i + m - 1) % m]);
      for (std::uint32_t k : f.quads_at[v]) {
        const Quad& q = f.quads[k];
        for (int j = 0; j < 4; ++j)
          if (q[j] == v) {
            add(q[(j + 1) % 4]);
            add(q[(j + 3) % 4]);
          }
      }
      const P2 before = f.points[v];
      const P2 target{cx / c, cy / c};
      for (double t : {1.0, 0.5, 0.25}) {
        f.points[v] = {before[0] + t * (target[0] - before[0]), before[1] + t * (target[1] - before[1])};
        if (cells_ok(v)) break;
        f.points[v] = before;
      }
      moved = moved || f.points[v] != before;
    }
    if (loop_ok()) return true;
    if (!moved) break;
  }
  for (std::size_t i = 0; i < m; ++i) f.points[nodes[i]] = home[i];
  return false;
}

}  // namespace

Result<bool> fill_round_small_hole(Fabric& f, const std::vector<std::uint32_t>& hole, double h,
                                   const Cancel& cancel) {
  if (hole.size() < 3) return false;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  P2 lo{kInf, kInf}, hi{-kInf, -kInf};
  for (std::uint32_t v : hole)
    for (int d = 0; d < 2; ++d) {
      lo[d] = std::fmin(lo[d], f.points[v][d]);
      hi[d] = std::fmax(hi[d], f.points[v][d]);
    }
  // The cells whose boxes meet the hole's, then every cell sharing a node
  // with one of them: the hole lies well inside their union.
  std::vector<std::uint8_t> near(f.size(), 0);
  auto meets = [&](const std::uint32_t* c, int k) {
    P2 a{kInf, kInf}, b{-kInf, -kInf};
    for (int i = 0; i < k; ++i)
      for (int d = 0; d < 2; ++d) {
        a[d] = std::fmin(a[d], f.points[c[i]][d]);
        b[d] = std::fmax(b[d], f.points[c[i]][d]);
      }
    return !(b[0] < lo[0] || a[0] > hi[0] || b[1] < lo[1] || a[1] > hi[1]);
  };
  Poll poll(cancel);
  for (std::uint32_t k = 0; k < f.quads.size(); ++k) {
    ROR_TRY(poll.tick());
    if (!f.dead[k] && meets(f.quads[k].data(), 4))
      for (std::uint32_t v : f.quads[k]) near[v] = 1;
  }
  for (const Tri& t : f.tris)
    if (meets(t.data(), 3))
      for (std::uint32_t v : t) near[v] = 1;
  for (std::uint32_t v : hole)
    if (near[v]) return false;  // a cell uses the hole's nodes: it is not paved over
  std::vector<std::uint32_t> patch_quads, patch_tris;
  auto in_patch = [&](const std::uint32_t* c, int k) {
    for (int i = 0; i < k; ++i)
      if (near[c[i]]) return true;
    return false;
  };
  for (std::uint32_t k = 0; k < f.quads.size(); ++k) {
    ROR_TRY(poll.tick());
    if (!f.dead[k] && in_patch(f.quads[k].data(), 4)) patch_quads.push_back(k);
  }
  for (std::uint32_t k = 0; k < f.tris.size(); ++k)
    if (in_patch(f.tris[k].data(), 3)) patch_tris.push_back(k);
  if (patch_quads.empty() && patch_tris.empty()) return false;
  // The patch's outline: its directed edges whose reverse it does not hold,
  // which must chain into one loop.
  std::vector<std::uint64_t> directed;
  auto sides = [&](const std::uint32_t* c, int k) {
    for (int i = 0; i < k; ++i) directed.push_back((std::uint64_t{c[i]} << 32) | c[(i + 1) % k]);
  };
  for (std::uint32_t k : patch_quads) sides(f.quads[k].data(), 4);
  for (std::uint32_t k : patch_tris) sides(f.tris[k].data(), 3);
  std::sort(directed.begin(), directed.end());
  if (std::adjacent_find(directed.begin(), directed.end()) != directed.end()) return false;
  std::map<std::uint32_t, std::uint32_t> next;
  for (std::uint64_t e : directed)
    if (!std::binary_search(directed.begin(), directed.end(), (e << 32) | (e >> 32)))
      if (!next.emplace(static_cast<std::uint32_t>(e >> 32), static_cast<std::uint32_t>(e)).second) return false;
  if (next.size() < 3) return false;
  std::vector<std::uint32_t> outline{next.begin()->first};
  for (std::uint32_t v = next.begin()->second; v != outline.front(); v = next.at(v)) {
    if (outline.size() > next.size() || !next.count(v)) return false;
    outline.push_back(v);
  }
  if (outline.size() != next.size()) return false;
  std::vector<P2> ring;
  for (std::uint32_t v : outline) ring.push_back(f.points[v]);
  if (!(signed_area(ring) > 0) || !polygon_is_simple(ring)) return false;
  // The hole inside the outline, crossing none of its edges.
  for (std::size_t i = 0; i < hole.size(); ++i) {
    const P2& a = f.points[hole[i]];
    const P2& b = f.points[hole[(i + 1) % hole.size()]];
    for (std::size_t j = 0; j < ring.size(); ++j)
      if (segments_cross(a, b, ring[j], ring[(j + 1) % ring.size()])) return false;
    int winding = 0;
    for (std::size_t j = 0; j < ring.size(); ++j) {
      const P2& p = ring[j];
      const P2& q = ring[(j + 1) % ring.size()];
      if (p[1] <= a[1]) {
        if (q[1] > a[1] && orient(p, q, a) > 0) ++winding;
      } else if (q[1] <= a[1] && orient(p, q, a) < 0) {
        --winding;
      }
    }
    if (winding != 1) return false;
  }
  // Take the patch out, fill, or put it back as it was.
  const std::vector<Tri> tris_before = f.tris;
  for (std::uint32_t k : patch_quads) f.kill_quad(k);
  {
    std::vector<std::uint8_t> drop(f.tris.size(), 0);
    for (std::uint32_t k : patch_tris) drop[k] = 1;
    std::vector<Tri> kept;
    for (std::size_t k = 0; k < f.tris.size(); ++k)
      if (!drop[k]) kept.push_back(f.tris[k]);
    f.tris = std::move(kept);
  }
  auto filled = delaunay_fill(f, {outline, hole}, h, cancel, true);
  if (filled.ok() && *filled) return true;
  for (std::uint32_t k : patch_quads) {
    f.dead[k] = false;
    for (std::uint32_t n : f.quads[k]) f.quads_at[n].push_back(k);
  }
  f.tris = tris_before;
  if (!filled.ok()) return std::move(filled).error();
  return false;
}

void fill(const std::vector<P2>& points, std::uint32_t fixed, const std::vector<std::uint32_t>& ring,
          std::uint32_t base, Closure& out) {
  fill_rec(points, fixed, ring, base, out);
}

Status close_loop(Fabric& f, Front& front, std::uint32_t start, std::string_view name, double h, bool all_quad,
                  const Cancel& cancel) {
  std::vector<std::uint32_t> nodes;
  for (std::uint32_t s : front.loop_slots(start)) nodes.push_back(front.slots[s].node);
  front.kill_loop(start);
  std::vector<P2> pts;
  for (std::uint32_t n : nodes) pts.push_back(f.points[n]);
  double A = signed_area(pts);
  // A hole that no row could be laid around (the loop is a clockwise
  // contour loop itself): sewing never merges contour nodes away, and
  // filling it would cover the hole.
  bool bare_hole = A < 0;
  for (std::size_t i = 0; i < nodes.size() && bare_hole; ++i)
    bare_hole = f.contour_edges.count(Fabric::edge_key(nodes[i], nodes[(i + 1) % nodes.size()])) != 0;
  if (bare_hole) {
    const P2 m = mean_of(pts);
    return Error::message(fmt::format(
        "{}: no row of cells could be laid around the hole near ({:.6f}, {:.6f}) in the meshing plane. The hole "
        "is too small or too coarsely discretised for the element size asked of it: discretise it closer to the "
        "target size, or ask for a smaller one.",
        name, m[0], m[1]));
  }
  if (!(A > 0 && polygon_is_simple(pts)) && untangle(f, front, nodes)) {
    for (std::size_t i = 0; i < nodes.size(); ++i) pts[i] = f.points[nodes[i]];
    A = signed_area(pts);
  }
  const bool simple = polygon_is_simple(pts);
  bool do_fill = A > 0 && simple;
  if (!do_fill) {
    double L = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const P2& a = pts[i];
      const P2& b = pts[(i + 1) % pts.size()];
      L += std::hypot(b[0] - a[0], b[1] - a[1]);
    }
    // A thin loop round another loop of the front, or joined by a seam to
    // a hole's contour loop (a hole too small for a row, left waiting in
    // the front), is not sewn over it: it goes to the checks below.
    const bool round_another =
        A > 0 && (node_inside(f, front, nodes, pts).has_value() || holds_a_hole(f, nodes));
    if (std::fabs(A) <= 0.25 * h * L && !round_another) {
      // A thin loop is sewn shut. One that winds the right way but
      // crosses itself (a row's node pushed past a hole's edge) may be
      // sewn into cells that leave an edge with a cell on one side only:
      // such a sewing is undone and the loop goes to the checked fill
      // below, which fills it or refuses it.
      std::optional<Fabric> before;
      if (A > 0 && !simple) before = f;
      sew_shut(f, nodes);
      if (!before || is_sewn_shut(f, front, nodes)) return {};
      f = std::move(*before);
    }
    if (A <= 0) {
      const P2 m = mean_of(pts);
      return Error::message(
          fmt::format("{}: the advancing front folded onto itself near ({:.6f}, {:.6f}) in the meshing plane, "
                      "leaving a region that cannot be filled. The contour there is too coarse or too uneven for "
                      "the element size asked of it: discretise it closer to the target size, or ask for a larger "
                      "one.",
                      name, m[0], m[1]));
    }
  }
  // Another front loop inside this one (a hole the rows never reached)
  // would be covered by the fill: the triangulation fills the region
  // between them (with all_quad too: every loop is even, so its triangles
  // are paired away afterwards); otherwise the call is refused rather than
  // overlap it.
  if (auto inner = node_inside(f, front, nodes, pts)) {
    if (A > 0) {
      const std::vector<std::uint32_t> inside = loops_inside(f, front, nodes, pts);
      std::vector<std::vector<std::uint32_t>> loops{nodes};
      for (std::uint32_t s : inside) {
        loops.emplace_back();
        for (std::uint32_t x : front.loop_slots(s)) loops.back().push_back(front.slots[x].node);
      }
      if (!inside.empty() && ROR_TRY(delaunay_fill(f, loops, h, cancel, !all_quad))) {
        for (std::uint32_t s : inside) front.kill_loop(s);
        return {};
      }
    }
    return Error::message(fmt::format(
        "{}: the advancing front closed around a hole near ({:.6f}, {:.6f}) in the meshing plane without reaching "
        "it. The hole is too small or too coarsely discretised for the element size asked of it: discretise it "
        "closer to the target size, or ask for a smaller one.",
        name, (*inner)[0], (*inner)[1]));
  }
  // A large loop, or one that touches itself, goes to the triangulation
  // first; with all_quad its triangles are paired away afterwards, which
  // gives cells of the size where the split of the loop's own nodes would
  // lay fans of long thin cells across it.
  if (A > 0 && (nodes.size() > kDelaunayFillFrom || !simple) &&
      ROR_TRY(delaunay_fill(f, {nodes}, h, cancel, !all_quad)))
    return {};
  // The split of a loop into cells of its own nodes tries every diagonal
  // against every side at each level, and the fan's ear clipping is
  // quadratic: a loop of 15,874 nodes (a wavy polygon with all_quad) took
  // two minutes there. A loop longer than kLargestSplit is refused.
  if (nodes.size() > kLargestSplit) {
    const P2 m = mean_of(pts);
    if (all_quad)
      return Error::message(fmt::format(
          "{}: all_quad was asked for, but the front was left with a loop of {} nodes near ({:.6f}, {:.6f}) in the "
          "meshing plane that no row could advance, too long to be split into quadrangles of its own nodes; use "
          "all_quad=False (such a loop is then filled by a triangulation, with triangles left in a TRI3 sub-mesh) "
          "or a size closer to the contour's own spacing",
          name, nodes.size(), m[0], m[1]));
    return Error::message(fmt::format(
        "{}: the advancing front was left with a loop of {} nodes near ({:.6f}, {:.6f}) in the meshing plane that "
        "no row could advance and no triangulation could fill; try a size closer to the contour's own spacing",
        name, nodes.size(), m[0], m[1]));
  }
  Closure cl;
  const std::uint32_t base = f.size();
  fill(f.points, base, nodes, base, cl);
  // A loop that is not a simple polygon (one that touches itself, as a
  // loop pinched around a hole does) may be filled over a region outside
  // it: such a fill is kept only when its cells are valid and cover
  // exactly the loop's area. (A simple loop's fill cannot overlap anything
  // but itself, and the final orientation check sees that.)
  if (!do_fill && !fill_covers(Ring{f.points, base, cl}, cl, A)) {
    const P2 m = mean_of(pts);
    return Error::message(fmt::format(
        "{}: the advancing front closed on a region near ({:.6f}, {:.6f}) in the meshing plane that it cannot fill "
        "without overlapping itself. The contour there is too coarse or too uneven for the element size asked of "
        "it: discretise it closer to the target size, or ask for a larger one.",
        name, m[0], m[1]));
  }
  for (const P2& p : cl.points) f.add(p, true, false);
  for (const Quad& q : cl.quads) f.push_quad(q);
  f.tris.insert(f.tris.end(), cl.tris.begin(), cl.tris.end());
  return {};
}

}  // namespace ror::mesher::paving
