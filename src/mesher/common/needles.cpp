#include "mesher/common/needles.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <unordered_map>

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
// A quadrangle's widest corner is held to 170° (beyond it the cell is all
// but a triangle with a node on a side).
constexpr double kQuadMaxCorner = 170.0;

// A cell's score against the bounds: at least 1 when it keeps them, the
// smaller the worse; kInvalid when a corner is not sound. The widest
// corner's distance from 180° is scaled so that the bound maps to 1.
double needle_score(const std::vector<P2>& pts, const std::uint32_t* v, int n) {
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
  return std::min(lo / kNeedleMinCorner, (180 - hi) / (180 - widest));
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

}  // namespace

bool is_needle(const P2& a, const P2& b, const P2& c) {
  const double x = needle_corner_degrees(c, a, b), y = needle_corner_degrees(a, b, c), z = needle_corner_degrees(b, c, a);
  return std::min({x, y, z}) < kNeedleMinCorner || std::max({x, y, z}) > kNeedleMaxCorner;
}

Result<NeedleMend> mend_needles(std::vector<P2>& points, std::vector<std::array<std::uint32_t, 4>>& quads,
                                std::vector<std::array<std::uint32_t, 3>>& tris, bool allow_quads,
                                std::size_t fixed, const Cancel& cancel) {
  NeedleMend result;
  Poll poll(cancel);
  std::vector<std::uint32_t> queue;
  for (std::size_t t = 0; t < tris.size(); ++t) {
    ROR_TRY(poll.tick());
    if (is_needle(points[tris[t][0]], points[tris[t][1]], points[tris[t][2]]))
      queue.push_back(static_cast<std::uint32_t>(quads.size() + t));
  }
  if (queue.empty()) return result;

  // One list of cells (quadrangles first, then triangles) and the cell on
  // the left of every directed edge.
  std::vector<RefillCell> cells;
  cells.reserve(quads.size() + tris.size() + 4 * queue.size());
  for (const auto& q : quads) cells.push_back({{q[0], q[1], q[2], q[3]}, 4});
  for (const auto& t : tris) cells.push_back({{t[0], t[1], t[2], 0}, 3});
  std::unordered_map<std::uint64_t, std::uint32_t> left;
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
  auto score = [&](const RefillCell& c) { return needle_score(points, c.v.data(), c.n); };

  // The boundary ring of a set of cells, counter-clockwise from its first
  // boundary edge; empty unless it is one simple loop through every node of
  // the set (no node would be left inside, unused).
  auto ring_of = [&](const std::vector<std::uint32_t>& set) {
    std::unordered_map<std::uint32_t, std::uint32_t> next;
    std::size_t nodes = 0;
    std::unordered_map<std::uint32_t, bool> seen;
    for (std::uint32_t c : set) {
      const RefillCell& x = cells[c];
      for (int k = 0; k < x.n; ++k) {
        const std::uint32_t a = x.v[k], b = x.v[(k + 1) % x.n];
        nodes += seen.emplace(a, true).second;
        const auto twin = left.find(edge_to(b, a));
        if (twin != left.end() && std::find(set.begin(), set.end(), twin->second) != set.end()) continue;
        if (!next.emplace(a, b).second) return std::vector<std::uint32_t>{};
      }
    }
    std::vector<std::uint32_t> ring;
    if (next.size() != nodes || next.empty()) return ring;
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

  // The last resort for a needle no re-fill lifts: one of its corners
  // that is not a contour node moved towards the mean of its neighbours
  // (all the way, half or a quarter), when that raises the worst score of
  // the cells round it. The cells round the node are found by a scan of
  // the mesh, so only the first kRelocations needles get one: a contour
  // that forces thousands of needles (a sliver) must not make the pass
  // quadratic.
  constexpr std::size_t kRelocations = 256;
  std::size_t relocations = 0;
  auto relocate = [&](std::uint32_t c) {
    bool moved = false;
    if (++relocations > kRelocations) return moved;
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t p = cells[c].v[k];
      if (p < fixed) continue;
      std::vector<std::uint32_t> star;
      for (std::uint32_t x = 0; x < cells.size(); ++x)
        if (!cells[x].dead && std::find(cells[x].v.begin(), cells[x].v.begin() + cells[x].n, p) !=
                                  cells[x].v.begin() + cells[x].n)
          star.push_back(x);
      auto worst = [&] {
        double w = std::numeric_limits<double>::infinity();
        for (std::uint32_t x : star) w = std::min(w, score(cells[x]));
        return w;
      };
      P2 mean{0, 0};
      double count = 0;
      for (std::uint32_t x : star)
        for (int j = 0; j < cells[x].n; ++j) {
          const std::uint32_t q = cells[x].v[j];
          if (q == p) continue;
          mean[0] += points[q][0];
          mean[1] += points[q][1];
          ++count;
        }
      if (count == 0) continue;
      mean = {mean[0] / count, mean[1] / count};
      const P2 home = points[p];
      double best_w = worst();
      P2 best_at = home;
      for (double t : {1.0, 0.5, 0.25}) {
        points[p] = {home[0] + t * (mean[0] - home[0]), home[1] + t * (mean[1] - home[1])};
        if (const double w = worst(); w > best_w + 1e-9) {
          best_w = w;
          best_at = points[p];
        }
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
  while (!queue.empty() && steps < cap) {
    ROR_TRY(poll.tick());
    const std::uint32_t c = queue.back();
    queue.pop_back();
    if (cells[c].dead || cells[c].n != 3 || score(cells[c]) >= 1) continue;
    ++steps;
    // The cavities tried, smallest first: the needle with each neighbour
    // alone, then with all of them, then with theirs too, then one ring
    // further.
    {
      const std::vector<std::uint32_t> all = grow({c});
      double best = kInvalid;
      Refill chosen;
      std::vector<std::uint32_t> cavity;
      P2 centre{};
      auto consider = [&](const std::vector<std::uint32_t>& set) {
        const std::vector<std::uint32_t> ring = ring_of(set);
        if (ring.size() < 3) return;
        double now = std::numeric_limits<double>::infinity();
        for (std::uint32_t x : set) now = std::min(now, score(cells[x]));
        P2 mid{0, 0};
        for (std::uint32_t x : ring) {
          mid[0] += points[x][0] / static_cast<double>(ring.size());
          mid[1] += points[x][1] / static_cast<double>(ring.size());
        }
        points.push_back(mid);
        const auto centre_id = static_cast<std::uint32_t>(points.size() - 1);
        for (Refill& f : refills(ring, allow_quads)) {
          double sc = std::numeric_limits<double>::infinity();
          for (RefillCell& x : f.cells) {
            for (auto& id : x.v)
              if (id == kCentre) id = centre_id;
            // A quadrangle past its own bound is never laid, however much
            // it would ease a needle.
            const double q = score(x);
            sc = std::min(sc, x.n == 4 && q < 1 ? kInvalid : q);
          }
          // A new node must pay for itself: it is taken only for a clear gain.
          if (f.centre) sc -= 1e-3;
          if (sc > now + 1e-9 && sc > best) {
            best = sc;
            chosen = f;
            cavity = set;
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
  }
  for (std::uint32_t c : unmended)
    if (!cells[c].dead && score(cells[c]) < 1) ++result.left;
  for (std::uint32_t c : queue)
    if (!cells[c].dead && cells[c].n == 3 && score(cells[c]) < 1) ++result.left;
  if (!changed) return result;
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
  for (const auto& t : tris) needles += is_needle(points[t[0]], points[t[1]], points[t[2]]);
  result.left = needles;
  return result;
}

}  // namespace ror::mesher
