#include "mesher/paving/pair.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <unordered_map>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "mesher/common/poll.hpp"

namespace ror::mesher::paving {

namespace {

// A cell of the working list: a quadrangle (n = 4) or a triangle (n = 3),
// counter-clockwise.
struct PairCell {
  std::array<std::uint32_t, 4> v;
  int n;
};

double corner_cosine(const P2& a, const P2& b, const P2& c) {
  const double ux = a[0] - b[0], uy = a[1] - b[1], vx = c[0] - b[0], vy = c[1] - b[1];
  return (ux * vx + uy * vy) / (std::hypot(ux, uy) * std::hypot(vx, vy));
}

bool quad_keeps_corners(const std::vector<P2>& p, const std::array<std::uint32_t, 4>& q) {
  return quad_is_valid(p[q[0]], p[q[1]], p[q[2]], p[q[3]]) && widest_flat_corner(p, q) < 0;
}

std::uint64_t undirected(std::uint32_t a, std::uint32_t b) { return Fabric::edge_key(a, b); }

// The position k of the cell's side x_k -> x_{k+1} joining u and v.
int side_of(const PairCell& c, std::uint64_t key) {
  for (int k = 0; k < c.n; ++k)
    if (undirected(c.v[k], c.v[(k + 1) % c.n]) == key) return k;
  return -1;
}

// The working list of cells: cells taken away stay in it, marked gone,
// and the map of the cells on each edge (the second -1 on a contour edge)
// is kept up to date as cells come and go, so a change costs only the
// cells it touches, not a pass over the mesh.
struct CellSet {
  std::vector<PairCell> cells;
  std::vector<bool> gone;
  // (Open addressing: the map is only looked up, never walked.)
  boost::unordered_flat_map<std::uint64_t, std::array<std::int64_t, 2>> on;

  void add(const PairCell& c) {
    cells.push_back(c);
    gone.push_back(false);
    const auto id = static_cast<std::int64_t>(cells.size() - 1);
    for (int k = 0; k < c.n; ++k) {
      auto [it, fresh] = on.try_emplace(undirected(c.v[k], c.v[(k + 1) % c.n]), std::array<std::int64_t, 2>{id, -1});
      if (!fresh) it->second[1] = id;
    }
  }
  void remove(std::size_t c) {
    gone[c] = true;
    const auto id = static_cast<std::int64_t>(c);
    for (int k = 0; k < cells[c].n; ++k) {
      auto it = on.find(undirected(cells[c].v[k], cells[c].v[(k + 1) % cells[c].n]));
      if (it == on.end()) continue;
      if (it->second[0] == id) it->second = {it->second[1], -1};
      else if (it->second[1] == id) it->second[1] = -1;
      if (it->second[0] < 0) on.erase(it);
    }
  }
  // The cell across side k of cell c, or -1 (a contour edge).
  std::int64_t across(std::size_t c, int k) const {
    const auto& two = on.at(undirected(cells[c].v[k], cells[c].v[(k + 1) % cells[c].n]));
    if (two[1] < 0) return -1;
    return two[0] == static_cast<std::int64_t>(c) ? two[1] : two[0];
  }
  void write_back(Fabric& f) const {
    f.quads.clear();
    f.tris.clear();
    for (std::size_t k = 0; k < cells.size(); ++k) {
      if (gone[k]) continue;
      const PairCell& c = cells[k];
      if (c.n == 4)
        f.quads.push_back({c.v[0], c.v[1], c.v[2], c.v[3]});
      else
        f.tris.push_back({c.v[0], c.v[1], c.v[2]});
    }
    f.quads_at.assign(f.points.size(), {});
    f.dead.clear();
  }
};

// A patch of cells round a cell the pairing or the wide-corner mends
// cannot take away (a triangle whose only interior sides lead to triangles
// it cannot merge with, as a corner triangle whose twin makes a
// quadrangle with a straight corner; a quadrangle over three contour
// segments with two straight corners in a row) is grown across interior
// edges, at most kPatchCells cells, until its outline is one simple loop
// of an even number of nodes (6 to kPatchOutline) with no node inside;
// that outline is filled again by quadrangles round one new node (each
// from two outline sides to it), or, a hexagon, by four quadrangles round
// two new nodes (each of two neighbouring outline nodes joined to one of
// them). Nothing changes when no such filling keeps every corner within
// 170°.
constexpr std::size_t kPatchCells = 8;

// Rounds of pairing the triangles still there (see pair_triangles).
constexpr int kPairRounds = 4;
constexpr std::size_t kPatchOutline = 12;

// The fillings of outline h (counter-clockwise) tried, new nodes numbered
// from `x` with their positions in `at`.
std::vector<std::pair<std::vector<PairCell>, std::vector<P2>>> patch_fillings(const std::vector<P2>& points,
                                                                             const std::vector<std::uint32_t>& h,
                                                                             std::uint32_t x) {
  const std::size_t m = h.size();
  P2 centre{0, 0};
  for (std::uint32_t v : h) {
    centre[0] += points[v][0] / static_cast<double>(m);
    centre[1] += points[v][1] / static_cast<double>(m);
  }
  std::vector<std::pair<std::vector<PairCell>, std::vector<P2>>> out;
  // A fan round the centre, from outline node r: (h[r+2i], h[r+2i+1], h[r+2i+2], x).
  for (std::size_t r = 0; r < 2; ++r) {
    std::vector<PairCell> fan;
    for (std::size_t i = 0; i < m / 2; ++i)
      fan.push_back({{h[(r + 2 * i) % m], h[(r + 2 * i + 1) % m], h[(r + 2 * i + 2) % m], x}, 4});
    out.push_back({std::move(fan), {centre}});
  }
  if (m == 6)
    for (std::size_t r = 0; r < 6; ++r) {
      const std::uint32_t a = h[r], b = h[(r + 1) % 6], c = h[(r + 2) % 6], d = h[(r + 3) % 6], e = h[(r + 4) % 6],
                          g = h[(r + 5) % 6];
      // b joined to x, c to x + 1, each new node halfway from its outline
      // node to the centre.
      const P2 pb{0.5 * (points[b][0] + centre[0]), 0.5 * (points[b][1] + centre[1])};
      const P2 pc{0.5 * (points[c][0] + centre[0]), 0.5 * (points[c][1] + centre[1])};
      out.push_back({{{{a, b, x, g}, 4}, {{b, c, x + 1, x}, 4}, {{c, d, e, x + 1}, 4}, {{x, x + 1, e, g}, 4}},
                     {pb, pc}});
    }
  return out;
}

// See kPatchCells: true when the patch round cell `first` was filled
// again (its cells removed, the new ones added, the new nodes added to the
// fabric as free).
bool refill_patch(Fabric& f, CellSet& set, std::size_t first) {
  std::vector<std::size_t> patch{first};
  // The patch's sides and corners, listed anew as it grows (in lists kept
  // from step to step).
  std::vector<std::uint64_t> sides;
  std::vector<std::uint32_t> corners;
  while (patch.size() < kPatchCells) {
    // The next cell across an interior edge of the patch (the first found,
    // the patch's cells in the order they joined).
    std::int64_t next = -1;
    for (std::size_t c : patch) {
      for (int k = 0; k < set.cells[c].n && next < 0; ++k) {
        const std::int64_t o = set.across(c, k);
        if (o >= 0 && std::find(patch.begin(), patch.end(), static_cast<std::size_t>(o)) == patch.end()) next = o;
      }
      if (next >= 0) break;
    }
    if (next < 0) return false;
    patch.push_back(static_cast<std::size_t>(next));
    // The outline: the patch's directed sides whose reverse it does not
    // hold, chained into one loop through every corner of the patch.
    std::unordered_map<std::uint32_t, std::uint32_t> succ;
    sides.clear();
    corners.clear();
    for (std::size_t c : patch)
      for (int k = 0; k < set.cells[c].n; ++k) {
        sides.push_back((std::uint64_t{set.cells[c].v[k]} << 32) | set.cells[c].v[(k + 1) % set.cells[c].n]);
        corners.push_back(set.cells[c].v[k]);
      }
    std::sort(corners.begin(), corners.end());
    corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
    std::sort(sides.begin(), sides.end());
    bool simple = true;
    for (std::uint64_t e : sides)
      if (!std::binary_search(sides.begin(), sides.end(), (e << 32) | (e >> 32)))
        simple = simple && succ.emplace(static_cast<std::uint32_t>(e >> 32), static_cast<std::uint32_t>(e)).second;
    const std::size_t m = succ.size();
    if (!simple || m != corners.size() || m % 2 != 0 || m < 6 || m > kPatchOutline) continue;
    std::vector<std::uint32_t> h{succ.begin()->first};
    while (h.size() <= m && succ.count(h.back()) && succ.at(h.back()) != h.front()) h.push_back(succ.at(h.back()));
    if (h.size() != m) continue;
    // Each filling judged with its new nodes appended for the while.
    const auto x = static_cast<std::uint32_t>(f.points.size());
    double best = 0;
    std::vector<PairCell> chosen;
    std::vector<P2> chosen_at;
    for (auto& [fill, at] : patch_fillings(f.points, h, x)) {
      f.points.insert(f.points.end(), at.begin(), at.end());
      double worst = 1;
      for (const PairCell& q : fill)
        worst = std::min(worst, quad_keeps_corners(f.points, q.v) ? quad_quality(f.points[q.v[0]], f.points[q.v[1]],
                                                                                 f.points[q.v[2]], f.points[q.v[3]])
                                                                   : -1.0);
      f.points.resize(x);
      if (worst > best) {
        best = worst;
        chosen = std::move(fill);
        chosen_at = std::move(at);
      }
    }
    if (chosen.empty()) continue;
    for (const P2& p : chosen_at) f.add(p, true, false);
    for (std::size_t c : patch) set.remove(c);
    for (const PairCell& c : chosen) set.add(c);
    return true;
  }
  return false;
}

}  // namespace

std::size_t swap_wide_quads(Fabric& f, double flat_cosine) {
  auto wide = [&](const Quad& q) {
    for (int k = 0; k < 4; ++k)
      if (corner_cosine(f.points[q[(k + 3) % 4]], f.points[q[k]], f.points[q[(k + 1) % 4]]) < flat_cosine) return true;
    return false;
  };
  auto quality = [&](const Quad& q) { return quad_quality(f.points[q[0]], f.points[q[1]], f.points[q[2]], f.points[q[3]]); };
  boost::unordered_flat_map<std::uint64_t, std::array<std::int64_t, 2>> on;
  for (std::size_t c = 0; c < f.quads.size(); ++c)
    for (int k = 0; k < 4; ++k) {
      auto [it, fresh] = on.try_emplace(undirected(f.quads[c][k], f.quads[c][(k + 1) % 4]),
                                        std::array<std::int64_t, 2>{static_cast<std::int64_t>(c), -1});
      if (!fresh) it->second[1] = static_cast<std::int64_t>(c);
    }
  std::size_t swapped = 0;
  for (std::size_t c = 0; c < f.quads.size(); ++c) {
    if (!wide(f.quads[c])) continue;
    double best = -1;
    std::array<Quad, 2> chosen{};
    std::size_t partner = 0;
    for (int k = 0; k < 4; ++k) {
      const Quad& q = f.quads[c];
      const std::uint64_t key = undirected(q[k], q[(k + 1) % 4]);
      const auto& two = on.at(key);
      if (two[1] < 0) continue;
      const auto o = static_cast<std::size_t>(two[0] == static_cast<std::int64_t>(c) ? two[1] : two[0]);
      const Quad& n = f.quads[o];
      int s = 0;
      while (undirected(n[s], n[(s + 1) % 4]) != key) ++s;
      // The hexagon round both, counter-clockwise from q's side end.
      const std::array<std::uint32_t, 6> h{q[(k + 1) % 4], q[(k + 2) % 4], q[(k + 3) % 4], q[k],
                                           n[(s + 2) % 4], n[(s + 3) % 4]};
      for (int d = 0; d < 3; ++d) {
        const Quad a{h[d], h[d + 1], h[d + 2], h[d + 3]};
        const Quad b{h[(d + 3) % 6], h[(d + 4) % 6], h[(d + 5) % 6], h[d]};
        if (!quad_keeps_corners(f.points, a) || !quad_keeps_corners(f.points, b)) continue;
        const double m = std::min(quality(a), quality(b));
        if (m > best) {
          best = m;
          chosen = {a, b};
          partner = o;
        }
      }
    }
    if (best < 0) continue;
    // The two cells' sides change: the map is kept for the rest of the
    // pass by re-entering both.
    for (std::size_t x : {c, partner})
      for (int k = 0; k < 4; ++k) {
        auto it = on.find(undirected(f.quads[x][k], f.quads[x][(k + 1) % 4]));
        if (it == on.end()) continue;
        if (it->second[0] == static_cast<std::int64_t>(x)) it->second = {it->second[1], -1};
        else if (it->second[1] == static_cast<std::int64_t>(x)) it->second[1] = -1;
        if (it->second[0] < 0) on.erase(it);
      }
    f.quads[c] = chosen[0];
    f.quads[partner] = chosen[1];
    for (std::size_t x : {c, partner})
      for (int k = 0; k < 4; ++k) {
        auto [it, fresh] = on.try_emplace(undirected(f.quads[x][k], f.quads[x][(k + 1) % 4]),
                                          std::array<std::int64_t, 2>{static_cast<std::int64_t>(x), -1});
        if (!fresh) it->second[1] = static_cast<std::int64_t>(x);
      }
    ++swapped;
  }
  return swapped;
}

std::size_t split_wide_quads(Fabric& f, double flat_cosine) {
  std::vector<Quad> kept;
  std::size_t split = 0;
  for (const Quad& q : f.quads) {
    int widest = -1;
    double lowest = flat_cosine;
    for (int k = 0; k < 4; ++k) {
      const double c = corner_cosine(f.points[q[(k + 3) % 4]], f.points[q[k]], f.points[q[(k + 1) % 4]]);
      if (c < lowest) {
        lowest = c;
        widest = k;
      }
    }
    if (widest >= 0) {
      const std::uint32_t v = q[widest], b = q[(widest + 1) % 4], x = q[(widest + 2) % 4], a = q[(widest + 3) % 4];
      // Each triangle needs a side off the contour besides the diagonal,
      // or the only way out of it is into its twin.
      auto inner = [&](std::uint32_t u, std::uint32_t w) { return !f.contour_edges.count(Fabric::edge_key(u, w)); };
      const bool open = (inner(a, v) || inner(x, a)) && (inner(v, b) || inner(b, x));
      if (open && tri_is_valid(f.points[a], f.points[v], f.points[x]) &&
          tri_is_valid(f.points[v], f.points[b], f.points[x])) {
        f.tris.push_back({a, v, x});
        f.tris.push_back({v, b, x});
        ++split;
        continue;
      }
    }
    kept.push_back(q);
  }
  f.quads = std::move(kept);
  return split;
}

Result<std::size_t> pair_triangles(Fabric& f, const Cancel& cancel) {
  Poll poll(cancel);
  // A pair costs only the walk between its two triangles, not a pass over
  // the mesh: a fill by triangulation can leave thousands of triangles.
  CellSet set;
  set.on.reserve(4 * (f.quads.size() + f.tris.size()));
  for (const Quad& q : f.quads) {
    ROR_TRY(poll.tick());
    set.add({{q[0], q[1], q[2], q[3]}, 4});
  }
  for (const Tri& t : f.tris) {
    ROR_TRY(poll.tick());
    set.add({{t[0], t[1], t[2], 0}, 3});
  }
  auto& cells = set.cells;
  // The pairing makes only quadrangles: the triangles to pair are the
  // first list's, in order; a triangle that found no partner is stuck and
  // skipped by later searches of the round. A triangle whose only interior
  // sides lead to triangles it cannot merge with (a corner triangle over a
  // contour segment with a contour node of a hole close below it, its
  // twins either side) is stuck when it comes first, and the triangle its
  // path would have reached is then stuck too; once its neighbours were
  // paired away they are quadrangles, and a path leads across them. So the
  // triangles still there are taken again, in rounds, while a round pairs
  // some of them, at most kPairRounds (a round over triangles that find no
  // path walks the whole mesh for each).
  std::vector<bool> stuck;
  std::vector<std::size_t> triangles;
  for (std::size_t c = f.quads.size(); c < cells.size(); ++c) triangles.push_back(c);
  std::size_t unpaired = 0;
  for (int round = 0; round < kPairRounds; ++round) {
    stuck.assign(cells.size(), false);
    unpaired = 0;
    for (const std::size_t first : triangles) {
      ROR_TRY(cancel.check());
      stuck.resize(cells.size(), false);
      if (set.gone[first] || stuck[first]) continue;
      const auto start = static_cast<std::int64_t>(first);
      // Breadth first over interior edges from the triangle to the nearest
      // other one; the side shared with a triangle that would merge into a
      // quadrangle past the corner bound is not taken at the first step.
      // When no path leads to another triangle, a merge with a neighbour
      // into a quadrangle wider than 170° (still convex) is taken instead:
      // the wide quadrangle is worked on as such afterwards.
      // parent: the cell a cell was reached from (-1 for the start), and the
      // edge crossed to reach it.
      std::unordered_map<std::int64_t, std::pair<std::int64_t, std::uint64_t>> parent;
      std::int64_t found = -1;
      bool merge = false;
      // The first pass crosses no quadrangle whose corners are all fixed (a
      // grid core's cell): its pieces could not be smoothed, and one came
      // out with a corner of 1.6°. Only when that finds nothing are they
      // crossed.
      for (int pass = 0; pass < 3 && found < 0; ++pass) {
        const bool avoid_fixed = pass == 0;
        parent.clear();
        parent[start] = {-1, 0};
        std::deque<std::size_t> queue{first};
        while (!queue.empty() && found < 0) {
          ROR_TRY(poll.tick());
          const std::size_t c = queue.front();
          queue.pop_front();
          for (int k = 0; k < cells[c].n && found < 0; ++k) {
            const std::uint32_t a = cells[c].v[k], b = cells[c].v[(k + 1) % cells[c].n];
            const std::uint64_t key = undirected(a, b);
            const std::int64_t o = set.across(c, k);
            if (o < 0) continue;  // a contour edge
            if (parent.count(o) || (cells[o].n == 3 && stuck[o])) continue;
            if (avoid_fixed && cells[o].n == 4 &&
                std::none_of(cells[o].v.begin(), cells[o].v.end(), [&](std::uint32_t v) { return f.free[v]; }))
              continue;
            if (cells[o].n == 3 && static_cast<std::int64_t>(c) == start) {
              // The triangle across side a -> b of the first: their union.
              const PairCell& t = cells[o];
              const int s = side_of(t, key);
              const std::array<std::uint32_t, 4> q{cells[c].v[(k + 2) % 3], a, t.v[(s + 2) % 3], b};
              const bool convex = quad_is_valid(f.points[q[0]], f.points[q[1]], f.points[q[2]], f.points[q[3]]);
              if (pass < 2 ? quad_keeps_corners(f.points, q) : convex) {
                parent[o] = {static_cast<std::int64_t>(c), key};
                found = o;
                merge = true;
              }
              continue;
            }
            parent[o] = {static_cast<std::int64_t>(c), key};
            if (cells[o].n == 3)
              found = o;
            else
              queue.push_back(static_cast<std::size_t>(o));
          }
        }
      }
      if (found < 0) {
        if (refill_patch(f, set, first)) continue;
        stuck[first] = true;
        ++unpaired;
        continue;
      }
      std::vector<PairCell> made;
      std::vector<std::size_t> taken;
      if (merge) {
        const PairCell& t = cells[start];
        const PairCell& u = cells[found];
        const std::uint64_t key = parent.at(found).second;
        const int k = side_of(t, key), s = side_of(u, key);
        made.push_back({{t.v[(k + 2) % 3], t.v[k], u.v[(s + 2) % 3], t.v[(k + 1) % 3]}, 4});
        taken = {first, static_cast<std::size_t>(found)};
      } else {
        // The path from `found` back to `start`, and a midpoint on each
        // edge it crosses.
        // The node on a triangle's side is set a third of the way from the
        // side's midpoint towards the centre of the quadrangle beyond: on
        // the side itself the quadrangle the triangle becomes has a corner
        // of 180° there, which the smoothing, judging cells by their worst
        // corner, would not undo.
        std::unordered_map<std::uint64_t, std::uint32_t> mid;
        for (std::int64_t c = found; parent.at(c).first >= 0; c = parent.at(c).first) {
          const auto [from, key] = parent.at(c);
          const auto a = static_cast<std::uint32_t>(key >> 32), b = static_cast<std::uint32_t>(key & 0xffffffffu);
          P2 m{0.5 * (f.points[a][0] + f.points[b][0]), 0.5 * (f.points[a][1] + f.points[b][1])};
          const std::int64_t tri = cells[c].n == 3 ? c : cells[from].n == 3 ? from : -1;
          if (tri >= 0) {
            const PairCell& q = cells[tri == c ? from : c];
            P2 centre{0, 0};
            for (int k = 0; k < q.n; ++k) {
              centre[0] += f.points[q.v[k]][0] / q.n;
              centre[1] += f.points[q.v[k]][1] / q.n;
            }
            m = {m[0] + (centre[0] - m[0]) / 3, m[1] + (centre[1] - m[1]) / 3};
          }
          mid[key] = f.add(m, true, false);
        }
        for (std::int64_t c = found; c >= 0; c = parent.at(c).first) {
          taken.push_back(static_cast<std::size_t>(c));
          const PairCell& x = cells[c];
          // The sides of this cell the path crosses.
          std::vector<int> sides;
          for (int k = 0; k < x.n; ++k)
            if (mid.count(undirected(x.v[k], x.v[(k + 1) % x.n]))) sides.push_back(k);
          auto m_at = [&](int k) { return mid.at(undirected(x.v[k % x.n], x.v[(k + 1) % x.n])); };
          auto v = [&](int k) { return x.v[k % x.n]; };
          if (x.n == 3) {
            const int k = sides.at(0);
            made.push_back({{v(k), m_at(k), v(k + 1), v(k + 2)}, 4});
          } else if ((sides.at(1) - sides.at(0)) == 2) {
            const int k = sides[0];
            made.push_back({{v(k), m_at(k), m_at(k + 2), v(k + 3)}, 4});
            made.push_back({{m_at(k), v(k + 1), v(k + 2), m_at(k + 2)}, 4});
          } else {
            // Two sides meeting at node v(j + 1): three quadrangles round a
            // new node at the cell's centre.
            const int j = sides[1] - sides[0] == 1 ? sides[0] : sides[1];
            P2 centre{0, 0};
            for (int k = 0; k < 4; ++k) {
              centre[0] += 0.25 * f.points[x.v[k]][0];
              centre[1] += 0.25 * f.points[x.v[k]][1];
            }
            const std::uint32_t X = f.add(centre, true, false);
            made.push_back({{v(j), m_at(j), X, v(j + 3)}, 4});
            made.push_back({{m_at(j), v(j + 1), m_at(j + 1), X}, 4});
            made.push_back({{X, m_at(j + 1), v(j + 2), v(j + 3)}, 4});
          }
        }
      }
      for (std::size_t c : taken) set.remove(c);
      for (const PairCell& c : made) set.add(c);
    }
    // The triangles left; a round that paired none of them ends the rounds.
    std::vector<std::size_t> left;
    for (const std::size_t t : triangles)
      if (!set.gone[t]) left.push_back(t);
    if (unpaired == 0 || left.size() == triangles.size()) break;
    triangles = std::move(left);
  }
  set.write_back(f);
  return unpaired;
}

std::size_t refill_wide_quads(Fabric& f, double flat_cosine) {
  CellSet set;
  for (const Quad& q : f.quads) set.add({{q[0], q[1], q[2], q[3]}, 4});
  for (const Tri& t : f.tris) set.add({{t[0], t[1], t[2], 0}, 3});
  std::size_t refilled = 0;
  const std::size_t n = set.cells.size();
  for (std::size_t c = 0; c < n; ++c) {
    if (set.gone[c] || set.cells[c].n != 4) continue;
    const PairCell& q = set.cells[c];
    bool wide = false;
    for (int k = 0; k < 4 && !wide; ++k)
      wide = corner_cosine(f.points[q.v[(k + 3) % 4]], f.points[q.v[k]], f.points[q.v[(k + 1) % 4]]) < flat_cosine;
    if (wide && refill_patch(f, set, c)) ++refilled;
  }
  if (refilled > 0) set.write_back(f);
  return refilled;
}

}  // namespace ror::mesher::paving
