#include "mesher/common/needles.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <unordered_map>

#include <boost/unordered/unordered_flat_map.hpp>

#include "mesher/common/poll.hpp"
#include "mesher/common/validate.hpp"

namespace ror::mesher {

namespace {

using P2 = std::array<double, 2>;

// The angle at b between b → a and b → c, in degrees.
double needle_corner_degrees(const P2& a, const P2& b, const P2& c) {
  const double ux = a[0] - b[0], uy = a[1] - b[1], vx = c[0] - b[0], vy = c[1] - b[1];
  return std::atan2(std::abs(ux * vy - uy * vx), ux * vx + uy * vy) * (180.0 / std::numbers::pi);
}

constexpr double kInvalid = -std::numeric_limits<double>::infinity();
// An edge shorter than this fraction of its cell's longest edge is
// round-off (the pavers' final check refuses a cell with one to a node
// they laid).
constexpr double kRoundOffEdge = 1e-9;
// A quadrangle's widest corner is held to 170° (beyond it the cell is all
// but a triangle with a node on a side).
constexpr double kQuadMaxCorner = 170.0;

// A cell's score against the bounds (the lower one `min_corner`): at least
// 1 when it keeps them, the smaller the worse; kInvalid when a corner is
// not sound. The widest corner's distance from 180° is scaled so that the
// bound maps to 1.
double needle_score(const std::vector<P2>& pts, const std::uint32_t* v, int n, double min_corner) {
  double lo = 180, hi = 0;
  for (int k = 0; k < n; ++k) {
    const P2& a = pts[v[(k + n - 1) % n]];
    const P2& b = pts[v[k]];
    const P2& c = pts[v[(k + 1) % n]];
    if (!sound_corner(a, b, c)) return kInvalid;
    const double d = needle_corner_degrees(a, b, c);
    lo = std::min(lo, d);
    hi = std::max(hi, d);
  }
  const double widest = n == 3 ? kNeedleMaxCorner : kQuadMaxCorner;
  const double wide = (180 - hi) / (180 - widest);
  // Against a raised lower bound a cell outside the standard ones still
  // scores below every cell inside them (at most kNeedleMinCorner /
  // min_corner, the score of a corner of kNeedleMinCorner), so that a
  // re-fill never trades a corner under the raised bound for a needle.
  const double standard = std::min(lo / kNeedleMinCorner, wide);
  if (standard < 1) return standard * (kNeedleMinCorner / min_corner);
  return std::min(lo / min_corner, wide);
}

// Whether the triangle (a, b, c) has a corner under min_corner or over
// kNeedleMaxCorner (degrees).
bool outside_bounds(const P2& a, const P2& b, const P2& c, double min_corner) {
  const double x = needle_corner_degrees(c, a, b), y = needle_corner_degrees(a, b, c), z = needle_corner_degrees(b, c, a);
  return std::min({x, y, z}) < min_corner || std::max({x, y, z}) > kNeedleMaxCorner;
}

struct RefillCell {
  std::array<std::uint32_t, 4> v;
  int n;
  bool dead = false;
};

std::uint64_t edge_to(std::uint32_t a, std::uint32_t b) { return (std::uint64_t{a} << 32) | b; }

// A new node at the centre of a re-filled ring is named kCentre until it
// gets its index.
constexpr std::uint32_t kCentre = 0xffffffffu;

struct Refill {
  std::vector<RefillCell> cells;
  bool centre = false;
};

// Every re-fill of a counter-clockwise ring of nodes tried: for a ring of
// 4 (two triangles or a triangle and a quadrangle's worth) the two flips
// and, with quads, the one quadrangle; for a ring of 5 the five ways of a
// triangle beside a quadrangle; for any ring the fans round a node at its
// centre, of triangles, or with quads of quadrangles (one triangle closing
// an odd ring), in every rotation.
std::vector<Refill> refills(const std::vector<std::uint32_t>& r, bool allow_quads) {
  std::vector<Refill> out;
  const std::size_t m = r.size();
  auto at = [&](std::size_t k) { return r[k % m]; };
  if (m == 4) {
    out.push_back({{RefillCell{{at(0), at(1), at(2), 0}, 3}, RefillCell{{at(2), at(3), at(0), 0}, 3}}});
    out.push_back({{RefillCell{{at(1), at(2), at(3), 0}, 3}, RefillCell{{at(3), at(0), at(1), 0}, 3}}});
    if (allow_quads) out.push_back({{RefillCell{{at(0), at(1), at(2), at(3)}, 4}}});
  }
  if (m == 5 && allow_quads)
    for (std::size_t i = 0; i < 5; ++i)
      out.push_back({{RefillCell{{at(i + 4), at(i), at(i + 1), 0}, 3},
                      RefillCell{{at(i + 1), at(i + 2), at(i + 3), at(i + 4)}, 4}}});
  Refill fan{{}, true};
  for (std::size_t k = 0; k < m; ++k) fan.cells.push_back(RefillCell{{at(k), at(k + 1), kCentre, 0}, 3});
  out.push_back(std::move(fan));
  if (allow_quads && m >= 4)
    for (std::size_t s = 0; s < (m % 2 ? m : 2); ++s) {
      Refill f{{}, true};
      std::size_t k = 0;
      for (; k + 2 <= m; k += 2) f.cells.push_back(RefillCell{{at(s + k), at(s + k + 1), at(s + k + 2), kCentre}, 4});
      if (k < m) f.cells.push_back(RefillCell{{at(s + k), at(s + k + 1), kCentre, 0}, 3});
      out.push_back(std::move(f));
    }
  return out;
}

// The triangulation of a counter-clockwise ring without a new node whose
// worst cell scores best (dynamic programming over the ring's diagonals,
// cubic in its length; a ring longer than kMaxTriangulatedRing is left to
// the other re-fills). Every triangle is checked sound, which for a simple
// ring makes the triangles tile it exactly. Empty when no triangulation
// has only sound corners.
constexpr std::size_t kMaxTriangulatedRing = 40;

Refill best_triangulation(const std::vector<P2>& pts, const std::vector<std::uint32_t>& r, double min_corner) {
  const std::size_t m = r.size();
  if (m < 3 || m > kMaxTriangulatedRing) return {};
  constexpr double kOpen = std::numeric_limits<double>::infinity();
  // best[i][j]: the best worst score of the sub-ring r[i], r[i+1] … r[j]
  // closed by the chord (r[j], r[i]); apex[i][j] its third node.
  std::vector<double> best(m * m, kOpen);
  std::vector<std::uint32_t> apex(m * m, 0);
  for (std::size_t len = 2; len < m; ++len)
    for (std::size_t i = 0; i + len < m; ++i) {
      const std::size_t j = i + len;
      double b = kInvalid;
      for (std::size_t k = i + 1; k < j; ++k) {
        const double sub = std::min(best[i * m + k], best[k * m + j]);
        if (sub <= b) continue;
        const std::uint32_t v[3] = {r[i], r[k], r[j]};
        const double s = std::min(sub, needle_score(pts, v, 3, min_corner));
        if (s > b) {
          b = s;
          apex[i * m + j] = static_cast<std::uint32_t>(k);
        }
      }
      best[i * m + j] = b;
    }
  if (best[m - 1] == kInvalid) return {};
  Refill out;
  std::vector<std::pair<std::size_t, std::size_t>> todo{{0, m - 1}};
  while (!todo.empty()) {
    const auto [i, j] = todo.back();
    todo.pop_back();
    if (j < i + 2) continue;
    const std::size_t k = apex[i * m + j];
    out.cells.push_back(RefillCell{{r[i], r[k], r[j], 0}, 3});
    todo.push_back({i, k});
    todo.push_back({k, j});
  }
  return out;
}

}  // namespace

bool is_needle(const P2& a, const P2& b, const P2& c) { return outside_bounds(a, b, c, kNeedleMinCorner); }

Result<NeedleMend> mend_needles(std::vector<P2>& points, std::vector<std::array<std::uint32_t, 4>>& quads,
                                std::vector<std::array<std::uint32_t, 3>>& tris, bool allow_quads,
                                std::size_t fixed, const Cancel& cancel, const std::vector<bool>* movable,
                                double min_corner) {
  NeedleMend result;
  // Whether a node may move or go: not a contour node, nor one the caller
  // pins.
  auto free_node = [&](std::uint32_t p) {
    return p >= fixed && (movable == nullptr || p >= movable->size() || (*movable)[p]);
  };
  Poll poll(cancel);
  std::vector<std::uint32_t> queue;
  for (std::size_t t = 0; t < tris.size(); ++t) {
    ROR_TRY(poll.tick());
    if (outside_bounds(points[tris[t][0]], points[tris[t][1]], points[tris[t][2]], min_corner))
      queue.push_back(static_cast<std::uint32_t>(quads.size() + t));
  }
  if (queue.empty()) return result;

  // One list of cells (quadrangles first, then triangles) and the cell on
  // the left of every directed edge.
  std::vector<RefillCell> cells;
  cells.reserve(quads.size() + tris.size() + 4 * queue.size());
  for (const auto& q : quads) cells.push_back({{q[0], q[1], q[2], q[3]}, 4});
  for (const auto& t : tris) cells.push_back({{t[0], t[1], t[2], 0}, 3});
  // (An open-addressing map: it is only looked up, never walked, and one
  // entry per directed edge of the whole mesh went into a node-based map
  // allocation by allocation.)
  boost::unordered_flat_map<std::uint64_t, std::uint32_t> left;
  left.reserve(4 * cells.size());
  auto link = [&](std::uint32_t c) {
    const RefillCell& x = cells[c];
    for (int k = 0; k < x.n; ++k) left[edge_to(x.v[k], x.v[(k + 1) % x.n])] = c;
  };
  auto unlink = [&](std::uint32_t c) {
    const RefillCell& x = cells[c];
    for (int k = 0; k < x.n; ++k) left.erase(edge_to(x.v[k], x.v[(k + 1) % x.n]));
  };
  for (std::uint32_t c = 0; c < cells.size(); ++c) {
    ROR_TRY(poll.tick());
    link(c);
  }
  // A cell with an edge to a free node shorter than kRoundOffEdge of its
  // longest edge is no better than an unsound one: the paving's last
  // check refuses it (its corners turn by rounding), and a re-fill or a
  // node move that lays one would turn a mesh the front made into a
  // refusal (a centre or a moved node dropped onto a contour node 1e-7
  // steps from its neighbours).
  auto round_off_edge = [&](const RefillCell& c) {
    double longest = 0;
    for (int k = 0; k < c.n; ++k) {
      const P2 &a = points[c.v[k]], &b = points[c.v[(k + 1) % c.n]];
      longest = std::max(longest, (b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]));
    }
    for (int k = 0; k < c.n; ++k) {
      const std::uint32_t u = c.v[k], w = c.v[(k + 1) % c.n];
      if (!free_node(u) && !free_node(w)) continue;
      const P2 &a = points[u], &b = points[w];
      if ((b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]) < kRoundOffEdge * kRoundOffEdge * longest)
        return true;
    }
    return false;
  };
  auto score = [&](const RefillCell& c) {
    const double s = needle_score(points, c.v.data(), c.n, min_corner);
    return s == kInvalid || round_off_edge(c) ? kInvalid : s;
  };
  auto corner_of = [](const RefillCell& x, std::uint32_t p) {
    for (int k = 0; k < x.n; ++k)
      if (x.v[k] == p) return k;
    return -1;
  };
  // Nodes a re-fill took out of the mesh (inner nodes of its cavity).
  std::vector<char> removed;
  // The work of the triangulations and node searches (cells scored), held
  // linear in the mesh: a contour that forces thousands of needles (a
  // sliver) gets the cheaper re-fills only once it is spent.
  const std::size_t budget = 64 * cells.size() + (std::size_t{1} << 20);
  std::size_t work = 0;

  // The boundary ring of a set of cells, counter-clockwise from its first
  // boundary edge; empty unless it is one simple loop. Nodes of the set
  // off the ring (inside it) are listed in `inner`; the ring is empty when
  // one of them is a node no re-fill may remove.
  auto ring_of = [&](const std::vector<std::uint32_t>& set, std::vector<std::uint32_t>& inner) {
    std::unordered_map<std::uint32_t, std::uint32_t> next;
    std::vector<std::uint32_t> nodes;
    inner.clear();
    for (std::uint32_t c : set) {
      const RefillCell& x = cells[c];
      for (int k = 0; k < x.n; ++k) {
        const std::uint32_t a = x.v[k], b = x.v[(k + 1) % x.n];
        if (std::find(nodes.begin(), nodes.end(), a) == nodes.end()) nodes.push_back(a);
        const auto twin = left.find(edge_to(b, a));
        if (twin != left.end() && std::find(set.begin(), set.end(), twin->second) != set.end()) continue;
        if (!next.emplace(a, b).second) return std::vector<std::uint32_t>{};
      }
    }
    std::vector<std::uint32_t> ring;
    if (next.empty()) return ring;
    for (std::uint32_t a : nodes)
      if (!next.contains(a)) {
        if (!free_node(a)) return ring;
        inner.push_back(a);
      }
    std::uint32_t a = next.begin()->first;
    do {
      ring.push_back(a);
      const auto it = next.find(a);
      if (it == next.end() || ring.size() > next.size()) return std::vector<std::uint32_t>{};
      a = it->second;
    } while (a != ring.front());
    if (ring.size() != next.size()) ring.clear();
    return ring;
  };
  // The cells across the edges of the cells of `set`, not in it.
  auto grow = [&](std::vector<std::uint32_t> set) {
    const std::size_t n = set.size();
    for (std::size_t i = 0; i < n; ++i) {
      const RefillCell& x = cells[set[i]];
      for (int k = 0; k < x.n; ++k) {
        const auto twin = left.find(edge_to(x.v[(k + 1) % x.n], x.v[k]));
        if (twin == left.end() || cells[twin->second].n == 4 && !allow_quads) continue;
        if (std::find(set.begin(), set.end(), twin->second) == set.end()) set.push_back(twin->second);
      }
    }
    return set;
  };
  // The cells round node p, found by walking across its edges from cell
  // `from` (each step to the cell across p's edge to the next corner);
  // empty when the walk meets the boundary (a node there keeps its place)
  // or goes round more than 64 cells.
  auto star_of = [&](std::uint32_t p, std::uint32_t from) {
    std::vector<std::uint32_t> star{from};
    std::uint32_t x = from;
    for (;;) {
      const RefillCell& cx = cells[x];
      const int k = corner_of(cx, p);
      const auto twin = left.find(edge_to(cx.v[(k + 1) % cx.n], p));
      if (twin == left.end() || star.size() > 64) return std::vector<std::uint32_t>{};
      x = twin->second;
      if (x == from) return star;
      star.push_back(x);
    }
  };

  // The last resort for a needle no re-fill lifts: one of its corners
  // that is not a contour node moved where the worst cell round it scores
  // best: first towards the mean of its neighbours (all the way, half or a
  // quarter), then by a compass search (eight directions, the step halved
  // whenever none of them gains).
  auto relocate = [&](std::uint32_t c) {
    bool moved = false;
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t p = cells[c].v[k];
      if (!free_node(p)) continue;
      const std::vector<std::uint32_t> star = star_of(p, c);
      if (star.empty()) continue;
      // A move may not push a cell that keeps the bounds out of them (a
      // quadrangle past 170° is no better than a needle).
      std::vector<char> kept_bounds;
      for (std::uint32_t x : star) kept_bounds.push_back(score(cells[x]) >= 1);
      auto worst = [&] {
        work += star.size();
        double w = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < star.size(); ++i) {
          const double s = score(cells[star[i]]);
          w = std::min(w, kept_bounds[i] && s < 1 ? kInvalid : s);
        }
        return w;
      };
      P2 mean{0, 0};
      double count = 0, reach = std::numeric_limits<double>::infinity();
      const P2 home = points[p];
      for (std::uint32_t x : star)
        for (int j = 0; j < cells[x].n; ++j) {
          const std::uint32_t q = cells[x].v[j];
          if (q == p) continue;
          mean[0] += points[q][0];
          mean[1] += points[q][1];
          reach = std::min(reach, std::hypot(points[q][0] - home[0], points[q][1] - home[1]));
          ++count;
        }
      mean = {mean[0] / count, mean[1] / count};
      double best_w = worst();
      P2 best_at = home;
      auto try_at = [&](const P2& q) {
        points[p] = q;
        if (const double w = worst(); w > best_w) {
          best_w = w;
          best_at = q;
          return true;
        }
        return false;
      };
      for (double t : {1.0, 0.5, 0.25}) try_at({home[0] + t * (mean[0] - home[0]), home[1] + t * (mean[1] - home[1])});
      // A step of a quarter of the nearest neighbour's distance, halved
      // down to a thousandth of it.
      constexpr int kCompassSteps = 64;
      double step = 0.25 * reach;
      for (int it = 0; it < kCompassSteps && step > 1e-3 * reach && work < budget; ++it) {
        const P2 from = best_at;
        bool gained = false;
        for (int d = 0; d < 8; ++d) {
          const double a = d * std::numbers::pi / 4;
          gained = try_at({from[0] + step * std::cos(a), from[1] + step * std::sin(a)}) || gained;
        }
        if (!gained) step *= 0.5;
      }
      points[p] = best_at;
      moved = moved || best_at != home;
      if (score(cells[c]) >= 1) break;
    }
    return moved;
  };

  bool changed = false;
  // Each re-fill raises the local worst score; the cap only guards against
  // cycling between equally scored fills.
  const std::size_t cap = 16 * queue.size() + 64;
  std::size_t steps = 0;
  std::vector<std::uint32_t> unmended;
  // A needle set aside may be mended once a later re-fill has changed the
  // cells round it (a flat neighbour flipped away): those left go round
  // again while the pass before mended something, kPasses times at most.
  constexpr int kPasses = 3;
  for (int pass = 0; pass < kPasses; ++pass) {
    const std::size_t mended_before = result.mended;
    while (!queue.empty() && steps < cap) {
      ROR_TRY(poll.tick());
      const std::uint32_t c = queue.back();
      queue.pop_back();
      if (cells[c].dead || cells[c].n != 3 || score(cells[c]) >= 1) continue;
      ++steps;
      // The cavities tried, smallest first: the needle with each neighbour
      // alone, then with all of them, then with theirs too, then one ring
      // further. Each is re-filled in the ways `refills` lists and by its
      // best triangulation; its inner nodes (never contour nodes) go.
      const std::vector<std::uint32_t> all = grow({c});
      double best = kInvalid;
      Refill chosen;
      std::vector<std::uint32_t> cavity, gone, inner;
      P2 centre{};
      auto consider = [&](const std::vector<std::uint32_t>& set) {
        const std::vector<std::uint32_t> ring = ring_of(set, inner);
        if (ring.size() < 3) return;
        double now = std::numeric_limits<double>::infinity();
        std::size_t quads_in = 0;
        for (std::uint32_t x : set) {
          now = std::min(now, score(cells[x]));
          quads_in += cells[x].n == 4;
        }
        P2 mid{0, 0};
        for (std::uint32_t x : ring) {
          mid[0] += points[x][0] / static_cast<double>(ring.size());
          mid[1] += points[x][1] / static_cast<double>(ring.size());
        }
        points.push_back(mid);
        const auto centre_id = static_cast<std::uint32_t>(points.size() - 1);
        std::vector<Refill> fills = refills(ring, allow_quads);
        if (work < budget) {
          work += ring.size() * ring.size() * ring.size() / 6;
          if (Refill t = best_triangulation(points, ring, min_corner); !t.cells.empty()) fills.push_back(std::move(t));
        }
        for (Refill& f : fills) {
          double sc = std::numeric_limits<double>::infinity();
          std::size_t quads_out = 0;
          for (RefillCell& x : f.cells) {
            for (auto& id : x.v)
              if (id == kCentre) id = centre_id;
            // A quadrangle past its own bound is never laid, however much
            // it would ease a needle.
            const double q = score(x);
            sc = std::min(sc, x.n == 4 && q < 1 ? kInvalid : q);
            quads_out += x.n == 4;
          }
          // A new node must pay for itself, and so must a quadrangle cut
          // into triangles: either is taken only for a clear gain.
          if (f.centre) sc -= 1e-3;
          if (quads_out < quads_in) sc -= 1e-3;
          if (sc > now + 1e-9 && sc > best) {
            best = sc;
            chosen = f;
            cavity = set;
            gone = inner;
            centre = mid;
          }
        }
        points.pop_back();
      };
      for (std::size_t i = 1; i < all.size(); ++i) consider({c, all[i]});
      if (best == kInvalid && all.size() > 2) consider(all);
      if (best == kInvalid) {
        const std::vector<std::uint32_t> wider = grow(all);
        consider(wider);
        if (best == kInvalid) consider(grow(wider));
      }
      if (best == kInvalid) {
        if (relocate(c)) {
          ++result.mended;
          changed = true;
          if (score(cells[c]) < 1) queue.push_back(c);
        } else {
          unmended.push_back(c);
        }
        continue;
      }
      changed = true;
      for (std::uint32_t x : cavity) {
        unlink(x);
        cells[x].dead = true;
      }
      for (std::uint32_t p : gone) {
        if (removed.size() <= p) removed.resize(p + 1, 0);
        removed[p] = 1;
      }
      ++result.mended;
      // The new node takes the very index its cells were laid against.
      if (chosen.centre) points.push_back(centre);
      for (const RefillCell& x : chosen.cells) {
        cells.push_back(x);
        const auto id = static_cast<std::uint32_t>(cells.size() - 1);
        link(id);
        if (x.n == 3 && score(x) < 1) queue.push_back(id);
      }
    }
    if (unmended.empty() || steps >= cap || result.mended == mended_before) break;
    queue.swap(unmended);
    unmended.clear();
  }
  for (std::uint32_t c : unmended)
    if (!cells[c].dead && score(cells[c]) < 1) ++result.left;
  for (std::uint32_t c : queue)
    if (!cells[c].dead && cells[c].n == 3 && score(cells[c]) < 1) ++result.left;
  if (!changed) return result;

  // The nodes taken out are dropped and the later ones renumbered down.
  std::vector<std::uint32_t> map;
  if (std::find(removed.begin(), removed.end(), 1) != removed.end()) {
    removed.resize(points.size(), 0);
    map.resize(points.size(), kDropped);
    std::size_t kept = 0;
    for (std::size_t k = 0; k < points.size(); ++k)
      if (!removed[k]) {
        map[k] = static_cast<std::uint32_t>(kept);
        points[kept++] = points[k];
      }
    points.resize(kept);
    for (RefillCell& x : cells)
      if (!x.dead)
        for (int k = 0; k < x.n; ++k) x.v[k] = map[x.v[k]];
  }
  quads.clear();
  tris.clear();
  for (const RefillCell& x : cells) {
    if (x.dead) continue;
    if (x.n == 4)
      quads.push_back({x.v[0], x.v[1], x.v[2], x.v[3]});
    else
      tris.push_back({x.v[0], x.v[1], x.v[2]});
  }
  std::size_t needles = 0;
  for (const auto& t : tris) needles += outside_bounds(points[t[0]], points[t[1]], points[t[2]], min_corner);
  result.left = needles;
  result.renumbered = std::move(map);
  return result;
}

}  // namespace ror::mesher
