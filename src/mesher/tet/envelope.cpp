/*
 * Proves that a triangle surface is closed, consistently oriented and does not cut through itself,
 * then refines it where the tetrahedral mesh cannot follow it. subdivide appends points and
 * origins in step, so origins[k] always belongs to local number nodes.size() + k, which is how
 * added_points finds the numbers again. nodes does not grow with them, and the checks look nodes
 * up by local number for their messages, so they belong before the first subdivision. merge_around
 * and unsplit take a midpoint split back: the first picks the facets to swap without changing
 * anything, the second swaps them.
 */
#include "mesher/tet/envelope.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "atoms/element_type.hpp"
#include "atoms/predicates.hpp"
#include "mesher/tet/keys.hpp"
#include "mesher/tet/self_intersection.hpp"

namespace ror::mesher::tet {

// Adds up, facet by facet, six times the signed volume of the tetrahedron joining the facet to o,
// and divides once at the end. A facet with corners (1,0,0), (0,1,0), (0,0,1) relative to o gives
// 1, hence a volume of 1/6. On a closed surface the choice of o cancels out; the box centre keeps
// the coordinates small, so that a surface far from the origin loses fewer digits.
double signed_volume(const Envelope& env) {
  const double inf = std::numeric_limits<double>::infinity();
  Point lo{inf, inf, inf}, hi{-inf, -inf, -inf};
  for (const Point& p : env.points)
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::fmin(lo[a], p[a]);
      hi[a] = std::fmax(hi[a], p[a]);
    }
  Point o;
  for (int a = 0; a < 3; ++a) o[a] = env.points.empty() ? std::nan("") : (lo[a] + hi[a]) * 0.5;
  // Negative zero is the neutral start of a floating-point sum: adding x to it gives x exactly,
  // even when x is itself −0.0.
  double sum = -0.0;
  for (const Tri& f : env.facets) {
    Point a, b, c;
    for (int i = 0; i < 3; ++i) {
      a[i] = env.points[f[0]][i] - o[i];
      b[i] = env.points[f[1]][i] - o[i];
      c[i] = env.points[f[2]][i] - o[i];
    }
    const double cx = b[1] * c[2] - b[2] * c[1], cy = b[2] * c[0] - b[0] * c[2], cz = b[0] * c[1] - b[1] * c[0];
    sum += a[0] * cx + a[1] * cy + a[2] * cz;
  }
  return sum / 6.0;
}

// Facets are taken in order and each goes through the three tests in turn, so a repeated node is
// reported as such and not as a collinear facet, which it would also be.
Status Envelope::check_facets_are_sound() const {
  FlatMap<Tri, std::size_t> seen;
  seen.reserve(facets.size());
  for (std::size_t i = 0; i < facets.size(); ++i) {
    const auto [a, b, c] = facets[i];
    std::optional<std::uint32_t> twice;
    if (a == b) twice = a;
    else if (b == c) twice = b;
    else if (c == a) twice = c;
    if (twice)
      return Error::message(
          fmt::format("triangulate_volume: facet {} of the envelope uses node {} twice", i, nodes[*twice]));
    if (predicates::collinear3d(points[a], points[b], points[c]))
      return Error::message(fmt::format(
          "triangulate_volume: facet {} of the envelope is flat — its nodes {}, {} and {} are collinear, so it has "
          "no normal",
          i, nodes[a], nodes[b], nodes[c]));
    // Sorting the nodes makes (4, 7, 9) and (9, 7, 4) the same key, so two facets lying back to
    // back are caught as well as exact copies.
    const Tri key = sorted(facets[i]);
    // try_emplace keeps the index already stored, so on a repeat it->second is the earlier facet
    // and i the later one.
    auto [it, fresh] = seen.try_emplace(key, i);
    if (!fresh)
      return Error::message(
          fmt::format("triangulate_volume: facets {} and {} of the envelope share the same three nodes {}, {}, {}",
                      it->second, i, nodes[key[0]], nodes[key[1]], nodes[key[2]]));
  }
  return {};
}

// Works in three passes: count the facets on each undirected edge, record each directed edge, then
// look for the reverse of each. Facet (0, 1, 2) walks (0, 1), (1, 2) and (2, 0), so its neighbours
// must walk (1, 0), (2, 1) and (0, 2).
Status Envelope::check_edges_pair_up() const {
  // An edge with more than two facets (two parts touching along it) is
  // named as such first: it also makes two facets walk it the same way,
  // which would otherwise be blamed on the orientation.
  {
    FlatMap<Edge, std::uint32_t> around;
    around.reserve(3 * facets.size());
    for (const Tri& f : facets)
      for (int k = 0; k < 3; ++k) ++around[edge_key(f[k], f[(k + 1) % 3])];
    // Goes through the facets again instead of the map, so that the edge reported does not depend
    // on hash order. The search for all facets on it is quadratic at worst but runs once, just
    // before returning.
    for (std::size_t i = 0; i < facets.size(); ++i)
      for (int k = 0; k < 3; ++k) {
        const Edge e = edge_key(facets[i][k], facets[i][(k + 1) % 3]);
        const std::uint32_t n = around[e];
        if (n <= 2) continue;
        std::string which;
        for (std::size_t j = 0; j < facets.size(); ++j)
          for (int l = 0; l < 3; ++l)
            if (edge_key(facets[j][l], facets[j][(l + 1) % 3]) == e) which += fmt::format("{}{}", which.empty() ? "" : ", ", j);
        return Error::message(fmt::format(
            "triangulate_volume: the envelope is not manifold at the edge between nodes {} and {}: {} facets meet "
            "there (facets {}) where a closed surface has exactly 2 — the parts that touch along this edge must not "
            "share its nodes: give each part its own nodes there, or mesh the parts separately",
            nodes[e[0]], nodes[e[1]], n, which));
      }
  }
  FlatMap<Edge, std::size_t> walked;
  walked.reserve(3 * facets.size());
  for (std::size_t i = 0; i < facets.size(); ++i) {
    const Tri& f = facets[i];
    for (int k = 0; k < 3; ++k) {
      // The direction is kept here, unlike in the count above: two facets that agree on the
      // outside walk their common edge in opposite directions and so give two different keys.
      const Edge e{f[k], f[(k + 1) % 3]};
      auto [it, fresh] = walked.try_emplace(e, i);
      if (!fresh)
        return Error::message(fmt::format(
            "triangulate_volume: facets {} and {} of the envelope both walk the edge ({}, {}) in the same direction, "
            "so they disagree on which side is out — orient the surface consistently (see orient()) or remove the "
            "overlap",
            it->second, i, nodes[e[0]], nodes[e[1]]));
    }
  }
  // The unpaired edge named is the first in facet order, then edge order,
  // so that the message is the same on every run.
  for (std::size_t i = 0; i < facets.size(); ++i) {
    const Tri& f = facets[i];
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t u = f[k], v = f[(k + 1) % 3];
      if (!walked.contains(Edge{v, u}))
        return Error::message(fmt::format(
            "triangulate_volume: edge ({}, {}) of facet {} has no facet on its other side, so the envelope is not "
            "closed",
            nodes[u], nodes[v], i));
    }
  }
  return {};
}

Status Envelope::check_no_self_intersection() const {
  const auto hit = first_self_intersection(points, facets);
  if (!hit) return {};
  const Tri& a = facets[hit->first];
  const Tri& b = facets[hit->second];
  return Error::message(fmt::format(
      "triangulate_volume: facets {} (nodes {}, {}, {}) and {} (nodes {}, {}, {}) of the envelope pass through each "
      "other, so the surface has no well-defined inside",
      hit->first, nodes[a[0]], nodes[a[1]], nodes[a[2]], hit->second, nodes[b[0]], nodes[b[1]], nodes[b[2]]));
}

// Edges go first, all in one pass over the facets, then the facets that are still whole. Both
// steps keep the corner order of the facet they split, so the normals still point outwards.
Status Envelope::subdivide(const std::vector<Stuck>& stuck) {
  std::vector<Edge> edges;
  std::vector<Tri> stuck_facets;
  for (const Stuck& s : stuck) {
    if (const auto* e = std::get_if<StuckEdge>(&s)) edges.push_back(edge_key(e->a, e->b));
    else {
      const auto& f = std::get<StuckFacet>(s);
      stuck_facets.push_back({f.a, f.b, f.c});
    }
  }
  std::sort(edges.begin(), edges.end());
  // An edge can be reported more than once. Keeping one copy gives it a single midpoint, which the
  // facets on both sides share; two would tear the surface open. The sorting also fixes the order
  // in which midpoints are numbered.
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  if (edges.empty() && stuck_facets.empty()) return {};

  FlatMap<Edge, std::uint32_t> mid;
  for (const Edge& e : edges) {
    const Point& pa = points[e[0]];
    const Point& pb = points[e[1]];
    // The number is taken before the push, when the size is still the index the new point will
    // get.
    mid[e] = std::uint32_t(points.size());
    points.push_back({(pa[0] + pb[0]) * 0.5, (pa[1] + pb[1]) * 0.5, (pa[2] + pb[2]) * 0.5});
    origins.push_back(OriginEdge{e[0], e[1]});
  }
  if (!mid.empty()) {
    std::vector<Tri> out;
    // A facet gains one piece for each of its split edges. With two facets on an edge that is two
    // more per split edge, so three is ample.
    out.reserve(facets.size() + 3 * edges.size());
    const auto find = [&](std::uint32_t u, std::uint32_t v) -> std::optional<std::uint32_t> {
      auto it = mid.find(edge_key(u, v));
      if (it == mid.end()) return std::nullopt;
      return it->second;
    };
    for (const Tri& f : facets) {
      const auto [a, b, c] = f;
      const auto x = find(a, b), y = find(b, c), z = find(c, a);
      // One bit per split edge: 1 for ab, 2 for bc, 4 for ca. With ab and bc split the pattern is
      // 1 | 2 = 3: corner b is cut off as (x, b, y), and the remaining quadrilateral a, x, y, c is
      // divided along a–y. That diagonal is inside the facet, so the neighbours need not know
      // about it.
      const int pattern = (x ? 1 : 0) | (y ? 2 : 0) | (z ? 4 : 0);
      switch (pattern) {
        case 0: out.push_back(f); break;
        case 1: out.insert(out.end(), {{a, *x, c}, {*x, b, c}}); break;
        case 2: out.insert(out.end(), {{b, *y, a}, {*y, c, a}}); break;
        case 4: out.insert(out.end(), {{c, *z, b}, {*z, a, b}}); break;
        case 3: out.insert(out.end(), {{*x, b, *y}, {a, *x, *y}, {a, *y, c}}); break;
        case 6: out.insert(out.end(), {{*y, c, *z}, {b, *y, *z}, {b, *z, a}}); break;
        case 5: out.insert(out.end(), {{*z, a, *x}, {c, *z, *x}, {c, *x, b}}); break;
        default: out.insert(out.end(), {{a, *x, *z}, {*x, b, *y}, {*z, *y, c}, {*x, *y, *z}}); break;
      }
    }
    facets = std::move(out);
  }
  for (const Tri& s : stuck_facets) {
    const auto it = std::find(facets.begin(), facets.end(), s);
    // A facet that an edge split has just divided, or that was listed twice, is no longer there
    // and needs no centroid. The search compares the corners in order, so a rotated copy of a
    // facet does not match.
    if (it == facets.end()) continue;
    const auto [a, b, c] = s;
    const std::uint32_t n = std::uint32_t(points.size());
    const Point &pa = points[a], &pb = points[b], &pc = points[c];
    points.push_back({(pa[0] + pb[0] + pc[0]) / 3.0, (pa[1] + pb[1] + pc[1]) / 3.0, (pa[2] + pb[2] + pc[2]) / 3.0});
    origins.push_back(OriginFacet{a, b, c});
    *it = facets.back();
    // The last facet has taken the place of the split one, which saves shifting the rest but
    // changes the facet order.
    facets.pop_back();
    facets.insert(facets.end(), {{a, b, n}, {b, c, n}, {c, a, n}});
  }
  volume = signed_volume(*this);
  return {};
}

// Counts down because a later point can come from an edge or facet that has an earlier added point
// as a corner, so undoing must begin with the latest. With 8 nodes and 2 origins the numbers are
// 9, then 8.
std::vector<std::pair<std::uint32_t, Origin>> Envelope::added_points() const {
  std::vector<std::pair<std::uint32_t, Origin>> out;
  for (std::size_t k = origins.size(); k-- > 0;) out.emplace_back(std::uint32_t(nodes.size() + k), origins[k]);
  return out;
}

// A split edge (a, b) with c and d opposite is surrounded by (a, m, c), (m, b, c), (b, m, d) and
// (m, a, d). Each facet holding a gets b in place of m, giving (a, b, c) and (b, a, d) in their
// old orientation.
std::optional<std::pair<std::vector<Tri>, std::vector<Tri>>> Envelope::merge_around(std::uint32_t m, std::uint32_t a,
                                                                                    std::uint32_t b) const {
  std::vector<Tri> around;
  for (const Tri& f : facets)
    if (f[0] == m || f[1] == m || f[2] == m) around.push_back(f);
  // Any other count means that the facets around m were divided further or already merged.
  if (around.size() != 4) return std::nullopt;
  const auto only_amb = [&](const Tri& f) {
    for (auto v : f)
      if (v != a && v != m && v != b) return false;
    return true;
  };
  // Ensures that each facet has a corner besides a, m and b, so that r below is always found.
  for (const Tri& f : around)
    if (only_amb(f)) return std::nullopt;
  const auto has = [](const Tri& f, std::uint32_t v) { return f[0] == v || f[1] == v || f[2] == v; };
  std::vector<Tri> restored;
  for (const Tri& f : around) {
    std::uint32_t r = NO_TET;
    for (auto v : f)
      if (v != a && v != m && v != b) {
        r = v;
        break;
      }
    if (!has(f, a)) continue;
    Tri cand = f;
    for (auto& v : cand)
      if (v == m) v = b;
    // The half on b's side must exist with the same third corner r, otherwise the restored facet
    // would cover ground that its two halves did not.
    bool partner = false;
    for (const Tri& g : around)
      if (g != f && has(g, b) && has(g, r)) partner = true;
    if (!partner) return std::nullopt;
    restored.push_back(cand);
  }
  if (restored.size() != 2) return std::nullopt;
  return std::pair{std::move(around), std::move(restored)};
}

void Envelope::unsplit(const std::vector<Tri>& old_facets, const std::vector<Tri>& new_facets) {
  FlatSet<Tri> gone;
  // Compared by sorted nodes, so the caller may list the old facets in any corner order.
  for (const Tri& f : old_facets) gone.insert(sorted(f));
  std::erase_if(facets, [&](const Tri& f) { return gone.contains(sorted(f)); });
  facets.insert(facets.end(), new_facets.begin(), new_facets.end());
  volume = signed_volume(*this);
}

}  // namespace ror::mesher::tet
