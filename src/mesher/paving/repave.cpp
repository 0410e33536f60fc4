#include "mesher/paving/repave.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <unordered_map>

#include "mesher/common/poll.hpp"
#include "mesher/paving/steps.hpp"

namespace ror::mesher::paving {

namespace repaving {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A cell's score in the local placement is its angle measure, capped by
// its shape quality plus this allowance: the search may stretch a cell
// somewhat (a 3:1 rectangle loses 0.4 of shape) to straighten its
// corners, not without bound.
constexpr double kStretchAllowance = 0.2;

// A re-paving may lower the shape quality of the cells it touches to
// kShapeFloor (a rectangle of about 4.2:1), never further, nor below their
// worst before: angles are straightened at the cost of some stretching,
// not of slivers.
constexpr double kShapeFloor = 0.45;

// Boundary loops of up to this many nodes are tried with quadrangles
// round one new node (more would give it more than six cells).
constexpr std::size_t kFanUpTo = 12;
// And up to this many with the recursive split of loop closure.
constexpr std::size_t kSplitUpTo = 16;

// Pattern-search steps per node visit of the local placement.
constexpr int kSearchSteps = 16;
// Sweeps at most of the placement within the floors (below), and of the
// one without them.
constexpr int kPlaceSweeps = 4;
constexpr int kFreeSweeps = 2;
// The placement stops refining once it gains less than this: a node's
// step is halved again only while the last step length raised the worst
// score at the node by at least kGainTol (past the sweeps that take every
// step down to the finest), and a new sweep starts only while the last
// one raised the worst score of the cells by as much. The search gains on
// every scale (moves at the finest step were as frequent as at the
// coarsest, in every sweep), mostly by amounts far below what decides a
// re-paving; without these stops it made about 3,000 trial moves per
// placement, most of the finish's time on a small contour.
constexpr double kGainTol = 1e-3;

// A cell of a candidate: m = 3 (triangle) or 4 (quadrangle) corners.
struct Cell {
  std::array<std::uint32_t, 4> v{};
  int m = 4;
};

// A triangle's angle measure is its smallest corner sine scaled by 2/√3,
// so that an equilateral triangle scores 1 (its corners' sine is √3/2).
constexpr double kTriangleSineScale = 1.1547005383792515;

struct Measures {
  double angle, shape;
};

// The larger of two squared lengths, as std::fmax gives it (a NaN gives
// way to the other): a sum of squares is never -0, so where the two are
// equal either one is the same bits.
double fmax_sides(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a < b ? b : a;
}

// tri_quality of the triangle whose corners' sides are k (k[i] the corner
// at its i-th node, as in measures): each side's squared length is the
// next side of one corner (b - a at a, c - b at b, a - c at c, the same
// operations as tri_quality's), so it is not worked out again.
double tri_quality_of(const P2& a, const P2& b, const P2& c, const CornerSides* k) {
  const double l = fmax_sides(fmax_sides(k[0].ln, k[1].ln), k[2].ln);
  if (l == 0) return 0.0;
  return orient(a, b, c) * 0.5 * 2.3094010767585034 / l;
}

// The smallest sine of a cell's corners, 0 at the first corner that has
// none (a side of zero length).
double smallest_sine(std::span<const CornerSides> corners) {
  double angle = kInf;
  for (const CornerSides& k : corners) {
    double s;
    if (!corner_sine(k, s)) return 0.0;
    angle = fmin_nan(angle, s);
  }
  return angle;
}

// A cell's angle measure and shape quality: quad_scaled_jacobian and
// quad_quality, or a triangle's smallest corner sine scaled and
// tri_quality, from one working-out of each corner (both measures take
// the same corners, step for step).
Measures measures(const std::vector<P2>& p, const Cell& c) {
  if (c.m == 4) {
    const P2* q[4] = {&p[c.v[0]], &p[c.v[1]], &p[c.v[2]], &p[c.v[3]]};
    CornerSides k[4];
    for (int i = 0; i < 4; ++i) k[i] = corner_at(*q[(i + 3) % 4], *q[i], *q[(i + 1) % 4]);
    const double angle = smallest_sine(k);
    bool zero_side = false;
    for (int i = 0; i < 4; ++i) zero_side = zero_side || k[i].lp == 0 || k[i].ln == 0;
    double shape = zero_side ? 0.0 : kInf;
    for (int i = 0; i < 4 && !zero_side; ++i) shape = fmin_nan(shape, corner_quality(k[i]));
    return {angle, shape};
  }
  const P2 &a = p[c.v[0]], &b = p[c.v[1]], &d = p[c.v[2]];
  const CornerSides k[3] = {corner_at(d, a, b), corner_at(a, b, d), corner_at(b, d, a)};
  return {smallest_sine(k) * kTriangleSineScale, tri_quality_of(a, b, d, k)};
}

// A cell's score (see kStretchAllowance), from its measures.
double score(const Measures& m) { return fmin_nan(m.angle, m.shape + kStretchAllowance); }

bool valid(const std::vector<P2>& p, const Cell& c) {
  if (c.m == 4) return quad_is_valid(p[c.v[0]], p[c.v[1]], p[c.v[2]], p[c.v[3]]);
  return tri_is_valid(p[c.v[0]], p[c.v[1]], p[c.v[2]]);
}

// The worst of each measure over a set of cells, and its quadrangles'
// worst scaled Jacobian.
struct Summary {
  double score = kInf, shape = kInf, quad_angle = kInf;
};

bool all_valid(const std::vector<P2>& p, const std::vector<Cell>& cells) {
  for (const Cell& c : cells)
    if (!valid(p, c)) return false;
  return true;
}

Summary summarize(const std::vector<P2>& p, const std::vector<Cell>& cells) {
  Summary s;
  for (const Cell& c : cells) {
    const Measures m = measures(p, c);
    s.score = fmin_nan(s.score, score(m));
    s.shape = fmin_nan(s.shape, m.shape);
    if (c.m == 4) s.quad_angle = fmin_nan(s.quad_angle, m.angle);
  }
  return s;
}

struct Mesh {
  std::vector<P2>& pts;
  std::vector<bool>& free;
  std::vector<Quad>& quads;
  std::vector<Tri>& tris;
  std::vector<bool> quad_alive, tri_alive;
  std::vector<std::vector<std::uint32_t>> at;  // codes 2k (quad k), 2k + 1 (triangle k), dead ones included

  Cell cell(std::uint32_t code) const {
    Cell c;
    if (code % 2 == 0) {
      const Quad& q = quads[code / 2];
      c.v = {q[0], q[1], q[2], q[3]};
      c.m = 4;
    } else {
      const Tri& t = tris[code / 2];
      c.v = {t[0], t[1], t[2], 0};
      c.m = 3;
    }
    return c;
  }
  bool alive(std::uint32_t code) const { return code % 2 == 0 ? quad_alive[code / 2] : tri_alive[code / 2]; }
  void add(const Cell& c) {
    std::uint32_t code;
    if (c.m == 4) {
      code = static_cast<std::uint32_t>(2 * quads.size());
      quads.push_back({c.v[0], c.v[1], c.v[2], c.v[3]});
      quad_alive.push_back(true);
    } else {
      code = static_cast<std::uint32_t>(2 * tris.size() + 1);
      tris.push_back({c.v[0], c.v[1], c.v[2]});
      tri_alive.push_back(true);
    }
    for (int k = 0; k < c.m; ++k) at[c.v[k]].push_back(code);
  }
  void kill(std::uint32_t code) {
    if (code % 2 == 0)
      quad_alive[code / 2] = false;
    else
      tri_alive[code / 2] = false;
  }
  // Calls visit(code) for each live cell at node v, in no set order (a
  // cell with the node at two of its corners comes twice): every caller
  // sorts what it gathers or asks of each cell alone, so no list is made
  // and sorted per call.
  template <class Visit>
  void each_alive_at(std::uint32_t v, Visit&& visit) const {
    for (std::uint32_t c : at[v])
      if (alive(c)) visit(c);
  }
};

// The patch round a cell: every live cell sharing a node with it, with
// its boundary as one counter-clockwise loop of distinct nodes, and the
// nodes inside it (all free, used by patch cells only). Empty when the
// patch is not a disc.
struct Patch {
  std::vector<std::uint32_t> codes, ring, inner;
};

std::optional<Patch> patch_round(const Mesh& M, std::uint32_t seed) {
  Patch P;
  const Cell s = M.cell(seed);
  for (int k = 0; k < s.m; ++k)
    M.each_alive_at(s.v[k], [&](std::uint32_t c) { P.codes.push_back(c); });
  std::sort(P.codes.begin(), P.codes.end());
  P.codes.erase(std::unique(P.codes.begin(), P.codes.end()), P.codes.end());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  for (std::uint32_t code : P.codes) {
    const Cell c = M.cell(code);
    for (int k = 0; k < c.m; ++k) edges.push_back({c.v[k], c.v[(k + 1) % c.m]});
  }
  std::sort(edges.begin(), edges.end());
  if (std::adjacent_find(edges.begin(), edges.end()) != edges.end()) return std::nullopt;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> bound;
  for (const auto& [u, v] : edges)
    if (!std::binary_search(edges.begin(), edges.end(), std::pair{v, u})) bound.push_back({u, v});
  if (bound.size() < 3) return std::nullopt;
  // bound is sorted by its first node: the walk finds each successor by
  // binary search, and a node with two outgoing boundary edges is a pinch.
  for (std::size_t i = 1; i < bound.size(); ++i)
    if (bound[i].first == bound[i - 1].first) return std::nullopt;
  const std::uint32_t start = bound[0].first;
  std::uint32_t cur = start;
  do {
    P.ring.push_back(cur);
    auto it = std::lower_bound(bound.begin(), bound.end(), std::pair{cur, std::uint32_t{0}});
    if (it == bound.end() || it->first != cur) return std::nullopt;
    cur = it->second;
    if (P.ring.size() > bound.size()) return std::nullopt;
  } while (cur != start);
  if (P.ring.size() != bound.size()) return std::nullopt;
  std::vector<std::uint32_t> on_ring(P.ring);
  std::sort(on_ring.begin(), on_ring.end());
  for (const auto& [u, v] : edges) {
    (void)v;
    if (std::binary_search(on_ring.begin(), on_ring.end(), u)) continue;
    P.inner.push_back(u);
  }
  std::sort(P.inner.begin(), P.inner.end());
  P.inner.erase(std::unique(P.inner.begin(), P.inner.end()), P.inner.end());
  for (std::uint32_t v : P.inner) {
    if (!M.free[v]) return std::nullopt;
    bool outside = false;
    M.each_alive_at(v, [&](std::uint32_t c) {
      outside = outside || !std::binary_search(P.codes.begin(), P.codes.end(), c);
    });
    if (outside) return std::nullopt;
  }
  std::vector<P2> poly;
  for (std::uint32_t v : P.ring) poly.push_back(M.pts[v]);
  if (!(signed_area(poly) > 0) || !polygon_is_simple(poly)) return std::nullopt;
  return P;
}

// A way to fill the patch's ring: its cells, and the positions of the
// nodes it adds (numbered from the point count on).
struct Candidate {
  std::vector<Cell> cells;
  std::vector<P2> added;
  std::vector<std::uint32_t> keep;  // the patch's own inner nodes it keeps
};

void fans(const Mesh& M, const Patch& P, std::vector<Candidate>& out) {
  const std::size_t m = P.ring.size();
  if (m < 5 || m > kFanUpTo) return;
  double cx = 0, cy = 0;
  for (std::uint32_t v : P.ring) {
    cx += M.pts[v][0];
    cy += M.pts[v][1];
  }
  const P2 centre{cx / static_cast<double>(m), cy / static_cast<double>(m)};
  const auto c = static_cast<std::uint32_t>(M.pts.size());
  const std::size_t offsets = m % 2 == 0 ? 2 : m;
  for (std::size_t o = 0; o < offsets; ++o) {
    Candidate k;
    k.added.push_back(centre);
    for (std::size_t i = 0; i + 2 <= m - m % 2; i += 2)
      k.cells.push_back({{c, P.ring[(o + i) % m], P.ring[(o + i + 1) % m], P.ring[(o + i + 2) % m]}, 4});
    if (m % 2 == 1) k.cells.push_back({{c, P.ring[(o + m - 1) % m], P.ring[o], 0}, 3});
    out.push_back(std::move(k));
  }
}

void split(const Mesh& M, const Patch& P, std::vector<Candidate>& out) {
  if (P.ring.size() < 4 || P.ring.size() > kSplitUpTo) return;
  Closure cl;
  const auto base = static_cast<std::uint32_t>(M.pts.size());
  fill(M.pts, base, P.ring, base, cl);
  Candidate k;
  for (const Quad& q : cl.quads) k.cells.push_back({{q[0], q[1], q[2], q[3]}, 4});
  for (const Tri& t : cl.tris) k.cells.push_back({{t[0], t[1], t[2], 0}, 3});
  k.added = cl.points;
  out.push_back(std::move(k));
}

// Whether the cells, all valid, tile the ring: their areas add up to its
// area (a fill that leaves a gap or covers a part twice does not).
bool covers(const std::vector<P2>& pts, const std::vector<std::uint32_t>& ring, const std::vector<Cell>& cells) {
  std::vector<P2> poly;
  for (std::uint32_t v : ring) poly.push_back(pts[v]);
  const double area = signed_area(poly);
  double sum = 0, scale = 0;
  for (const Cell& c : cells) {
    if (!valid(pts, c)) return false;
    std::vector<P2> x;
    for (int k = 0; k < c.m; ++k) x.push_back(pts[c.v[k]]);
    const double a = signed_area(x);
    sum += a;
    scale += std::fabs(a);
  }
  return area > 0 && std::fabs(sum - area) <= 1e-9 * std::max(scale, area);
}

// What a placement must keep for its re-paving to be taken: the worst
// shape quality of the cells, and the worst angle measure of their
// quadrangles (see repave).
struct Floors {
  double shape, quad_angle;
};

// How a placement searches: the floors its moves keep (none: -∞), at most
// how many sweeps, how many of the first take every node's step down to
// the finest whatever they gain, and whether the caller reads held_back
// (below).
struct Search {
  Floors floors;
  int sweeps, full_sweeps;
  bool reads_held_back;
};

// Places the movable nodes of `cells` (the candidate's and the fixed cells
// round it) by a pattern search on the worst score at each node, a few
// sweeps over the nodes. A move never takes a cell at the node below the
// floors, nor below the worst of the node's cells where that is lower
// already: so the worst shape and quadrangle angle measure of all the
// cells never fall below the floors or their first values.
struct Placed {
  bool held_back;  // the floors turned down a trial position
  double start;    // the worst score of the cells where they were
  Summary after;   // the cells' measures where they are put (as summarize)
};
// `start`, where given, is the worst score of the cells as they are.
Placed place(std::vector<P2>& pts, const std::vector<std::uint32_t>& movable, const std::vector<Cell>& cells,
             const Search& search, std::optional<double> start) {
  // Cells at each movable node (a cell once per corner at it, in cell
  // order): at(j) is at_cells[at_start[j] .. at_start[j + 1]), one list
  // for all the nodes.
  std::vector<std::uint32_t> at_start(movable.size() + 1, 0), at_cells;
  {
    std::vector<std::uint32_t> node_of;  // per corner at a movable node, in cell order
    for (std::uint32_t i = 0; i < cells.size(); ++i)
      for (int k = 0; k < cells[i].m; ++k) {
        auto it = std::lower_bound(movable.begin(), movable.end(), cells[i].v[k]);
        if (it == movable.end() || *it != cells[i].v[k]) continue;
        const auto j = static_cast<std::uint32_t>(it - movable.begin());
        node_of.push_back(j);
        node_of.push_back(i);
        ++at_start[j + 1];
      }
    for (std::size_t j = 0; j < movable.size(); ++j) at_start[j + 1] += at_start[j];
    at_cells.resize(at_start.back());
    std::vector<std::uint32_t> fill(at_start.begin(), at_start.end() - 1);
    for (std::size_t e = 0; e < node_of.size(); e += 2) at_cells[fill[node_of[e]]++] = node_of[e + 1];
  }
  auto at = [&](std::size_t j) {
    return std::span<const std::uint32_t>(at_cells.data() + at_start[j], at_start[j + 1] - at_start[j]);
  };
  // The order in which the search scans each node's cells: a cell that
  // ended a scan (its score at most the bound) goes first in the next, for
  // the trial positions round a node are mostly turned down by the same
  // cell. The scan's answer does not depend on the order (below).
  std::vector<std::uint32_t> order_cells(at_cells);
  // Per cell, while its node is searched: the corner the node's moves
  // leave as it is (a quadrangle's corner opposite the node, its sides of
  // non-zero length), or -1, and that corner's sine and shape term. With
  // such a corner, also what the corners beside it keep of it: their
  // sides along the fixed corner's (`before`, from the fixed corner to
  // the node's previous neighbour, negated as the previous corner's first
  // side; `after`, from the node's next neighbour to the fixed corner),
  // their squared lengths, and the squares of those lengths' roots (a
  // shape term's denominator is the sum of two such).
  struct Fixed {
    int corner = -1;
    double sine = 0, shape = 0;
    P2 before{}, after{};
    double l_before = 0, l_after = 0, q_before = 0, q_after = 0;
  };
  std::vector<Fixed> fixed(cells.size());
  // Per cell, the corner whose sine last stopped a scan, checked first in
  // the next (a cell's corners are checked in any order: the scan stops
  // at the cell if any of them is at most the bound, and otherwise takes
  // the minimum of them all).
  std::vector<std::uint8_t> first(cells.size(), 0);
  // Each cell's measures, kept while none of its nodes moves (a node moves
  // only at the end of its own visit; its trial positions are undone).
  std::vector<Measures> kept(cells.size());
  std::vector<std::uint8_t> fresh(cells.size(), 0);
  // A trial position that beats the bound has every cell at the node
  // measured in full by the scan, to the bit as measures has it (the same
  // corners by the same operations; the minimum of the corner terms does
  // not depend on their order, all of them then positive): the scan keeps
  // each cell's measures in `scanned`, the search those of the position it
  // takes in `taken`, and a node's move leaves its cells' measures kept.
  std::vector<Measures> scanned(cells.size()), taken(cells.size());
  auto measured = [&](std::uint32_t i) -> const Measures& {
    if (!fresh[i]) {
      kept[i] = measures(pts, cells[i]);
      fresh[i] = 1;
    }
    return kept[i];
  };
  auto worst_of_all = [&] {
    double w = kInf;
    for (std::uint32_t i = 0; i < cells.size(); ++i) w = fmin_nan(w, score(measured(i)));
    return w;
  };
  const double first_worst = start ? *start : worst_of_all();
  double worst_before = first_worst;
  bool held_back = false;
  // A node's search reads only the positions of its cells' nodes (and the
  // floors, and which sweeps are full): one that left the node where it
  // was would leave it there again while none of those nodes has moved
  // since, and is not made again. A search that is not full makes a
  // prefix of the trials of a full one that moves nothing, so a full
  // still search also settles the later ones that are not; not the other
  // way round. The one thing such a search can change is held_back (a
  // trial turned down by the floors sets it, and whether a trial stops
  // first at a floor or at the bound depends on the order of the scan):
  // so it is left out only once held_back is set, or where the caller
  // does not read it. `moves` counts the nodes' moves; moved_at[i] is the
  // count when a node of cell i last moved, still_at[j] the count when
  // node j's last search ended still (kNever: it has not, or moved since).
  constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t moves = 0;
  std::vector<std::uint64_t> moved_at(cells.size(), 0), still_at(movable.size(), kNever);
  std::vector<std::uint8_t> still_full(movable.size(), 0);
  std::vector<std::pair<std::uint32_t, double>> neighbours;
  for (int sweep = 0; sweep < search.sweeps; ++sweep) {
    bool moved = false;
    const bool full = sweep < search.full_sweeps;
    for (std::size_t j = 0; j < movable.size(); ++j) {
      const std::uint32_t v = movable[j];
      if (at(j).empty()) continue;
      if (still_at[j] != kNever && (still_full[j] || !full) && (held_back || !search.reads_held_back)) {
        bool same = true;
        for (std::uint32_t i : at(j)) same = same && moved_at[i] <= still_at[j];
        if (same) continue;
      }
      // The fixed corners of the node's cells. No position of the node
      // gives a cell a score above its fixed corner's sine (a side of zero
      // length elsewhere makes the score at most 0), nor, where no
      // coordinate is near overflow, above the corner's shape term plus
      // the allowance (a side of zero length then makes the sine 0); the
      // smallest of these caps the worst at the node.
      double cap = kInf;
      bool tame = true;
      for (std::uint32_t i : at(j)) {
        const Cell& c = cells[i];
        for (int k = 0; k < c.m; ++k) {
          const P2& x = pts[c.v[k]];
          tame = tame && std::fabs(x[0]) <= 1e100 && std::fabs(x[1]) <= 1e100;
        }
        Fixed& f = fixed[i];
        f.corner = -1;
        const int o = c.m == 4 ? opposite_corner(c.v, v) : -1;
        if (o < 0) continue;
        const CornerSides k = corner_at(pts[c.v[(o + 3) % 4]], pts[c.v[o]], pts[c.v[(o + 1) % 4]]);
        double s;
        if (!corner_sine(k, s)) {
          cap = 0.0;
          continue;
        }
        if (k.lp == 0 || k.ln == 0) continue;
        f.corner = o;
        f.sine = s;
        f.shape = corner_quality(k);
        // The node is at o + 2; its previous neighbour at o + 1, its next
        // at o + 3 (= o − 1).
        const P2 &fx = pts[c.v[o]], &pn = pts[c.v[(o + 1) % 4]], &nn = pts[c.v[(o + 3) % 4]];
        f.before = {fx[0] - pn[0], fx[1] - pn[1]};
        f.after = {fx[0] - nn[0], fx[1] - nn[1]};
        f.l_before = f.before[0] * f.before[0] + f.before[1] * f.before[1];
        f.l_after = f.after[0] * f.after[0] + f.after[1] * f.after[1];
        const double rb = std::sqrt(f.l_before), ra = std::sqrt(f.l_after);
        f.q_before = rb * rb;
        f.q_after = ra * ra;
        cap = fmin_nan(cap, s);
      }
      if (tame)
        for (std::uint32_t i : at(j))
          if (fixed[i].corner >= 0) cap = fmin_nan(cap, fixed[i].shape + kStretchAllowance);
      // The floors at the node: a trial position that takes a cell's
      // shape quality, or a quadrangle's corner sine, below them is
      // turned down. The fixed corners are above them (their cells are).
      // (The same measures give the worst score at the node where it is.)
      Floors at_node = search.floors;
      double worst_here = kInf;
      for (std::uint32_t i : at(j)) {
        const Measures& m = measured(i);
        at_node.shape = fmin_nan(at_node.shape, m.shape);
        if (cells[i].m == 4) at_node.quad_angle = fmin_nan(at_node.quad_angle, m.angle);
        worst_here = fmin_nan(worst_here, score(m));
      }
      // The worst score at the node. The search only asks whether a trial
      // position beats `bound` (≥ 0), so the scan stops as soon as the
      // worst is known not to: at a corner whose sine (which the cell's
      // angle measure, and so its score, does not exceed) is at most the
      // bound, at a quadrangle corner whose shape term plus the allowance
      // is (rounding is monotone, so the smallest such sum is the cell's
      // shape plus the allowance), or once the minimum is; and with -∞ at
      // a quadrangle corner whose sine, or shape term, is below the
      // floors at the node (its cell's angle measure, or shape, is then
      // too), or at a triangle whose shape is. Otherwise it is the
      // minimum of the scores, whatever the order of the cells. A
      // quadrangle's corners are those of quad_scaled_jacobian and
      // quad_quality, step for step (the fixed corner's worked out once).
      // With a fixed corner, the three corners at and beside the node are
      // worked out at once from its two sides, each side's squared length
      // (and, for the shape terms, the square of its root) once for the
      // two corners it bounds: the side from a to b and the one from b to
      // a are negatives of each other to the bit, so their squared
      // lengths are the same bits.
      const std::span<std::uint32_t> cs(order_cells.data() + at_start[j], at_start[j + 1] - at_start[j]);
      auto worst = [&](double bound) {
        double w = kInf;
        for (std::size_t n = 0; n < cs.size(); ++n) {
          const Cell& c = cells[cs[n]];
          const Fixed& f = fixed[cs[n]];
          // Moves the cell that stopped the scan to the front, keeping
          // the others' order.
          // (Mostly the first or the second cell stops it: the first stays,
          // the second changes places with it, no copy call for either.)
          auto stop = [&](double value) {
            if (n == 1) {
              std::swap(cs[0], cs[1]);
            } else if (n > 1) {
              const std::uint32_t front = cs[n];
              for (std::size_t r = n; r > 0; --r) cs[r] = cs[r - 1];
              cs[0] = front;
            }
            return value;
          };
          double angle, shape;
          // A quadrangle corner's sine, and its shape term, against the
          // bound and the floors at the node: the value the scan stops
          // with, or nothing where it goes on (the term taken into the
          // cell's minimum).
          auto sine_stops = [&](int i, const CornerSides& k) -> std::optional<double> {
            double s;
            if (!corner_sine(k, s)) return stop(0.0);
            if (s <= bound) {
              first[cs[n]] = static_cast<std::uint8_t>(i);
              return stop(s);
            }
            if (s < at_node.quad_angle) {
              held_back = true;
              return stop(-kInf);
            }
            angle = fmin_nan(angle, s);
            return std::nullopt;
          };
          auto shape_stops = [&](double q) -> std::optional<double> {
            if (q + kStretchAllowance <= bound) return stop(q + kStretchAllowance);
            if (q < at_node.shape) {
              held_back = true;
              return stop(-kInf);
            }
            shape = fmin_nan(shape, q);
            return std::nullopt;
          };
          if (c.m == 4 && f.corner >= 0) {
            // The node at t, its neighbours at t − 1 (pv) and t + 1 (nv).
            // (Indices in 0 … 3 here: a remainder by 4 is the low two bits.)
            const int t = (f.corner + 2) & 3, tp = (t + 3) & 3, tn = (t + 1) & 3;
            const P2 &x = pts[v], &pv = pts[c.v[tp]], &nv = pts[c.v[tn]];
            CornerSides k[4];
            {
              const double ax = x[0] - pv[0], ay = x[1] - pv[1];
              const double l_prev = ax * ax + ay * ay;
              k[tp] = {f.l_before, l_prev, ax * f.before[1] - ay * f.before[0]};
              const double px = pv[0] - x[0], py = pv[1] - x[1], nx = nv[0] - x[0], ny = nv[1] - x[1];
              const double l_next = nx * nx + ny * ny;
              k[t] = {l_prev, l_next, nx * py - ny * px};
              const double bx = x[0] - nv[0], by = x[1] - nv[1];
              k[tn] = {l_next, f.l_after, f.after[0] * by - f.after[1] * bx};
            }
            angle = kInf;
            for (int r = 0; r < 4; ++r) {
              const int i = (first[cs[n]] + r) & 3;
              if (i == f.corner) continue;
              if (auto stopped = sine_stops(i, k[i])) return *stopped;
            }
            // No side has zero length here: the fixed corner's have not
            // (else it is none), and a side at the node of zero length
            // gives one of the corners just checked a product of squared
            // lengths of 0, whose sine ended the scan.
            shape = kInf;
            {
              const double rp = std::sqrt(k[tp].ln), rn = std::sqrt(k[t].ln);
              const double q_prev = rp * rp, q_next = rn * rn;
              double denominator[4];
              denominator[tp] = f.q_before + q_prev;
              denominator[t] = q_prev + q_next;
              denominator[tn] = q_next + f.q_after;
              for (int i = 0; i < 4; ++i) {
                if (i == f.corner) continue;
                if (auto stopped = shape_stops(2 * k[i].cross / denominator[i])) return *stopped;
              }
            }
            angle = fmin_nan(angle, f.sine);
            shape = fmin_nan(shape, f.shape);
          } else if (c.m == 4) {
            const P2* p[4] = {&pts[c.v[0]], &pts[c.v[1]], &pts[c.v[2]], &pts[c.v[3]]};
            CornerSides k[4];
            angle = kInf;
            for (int r = 0; r < 4; ++r) {
              const int i = (first[cs[n]] + r) & 3;
              if (i == f.corner) continue;
              k[i] = corner_at(*p[(i + 3) & 3], *p[i], *p[(i + 1) & 3]);
              if (auto stopped = sine_stops(i, k[i])) return *stopped;
            }
            // No side has zero length here (a corner with one has a product
            // of squared lengths of 0, whose sine ended the scan).
            shape = kInf;
            for (int i = 0; i < 4; ++i) {
              if (i == f.corner) continue;
              if (auto stopped = shape_stops(corner_quality(k[i]))) return *stopped;
            }
            if (f.corner >= 0) {
              angle = fmin_nan(angle, f.sine);
              shape = fmin_nan(shape, f.shape);
            }
          } else {
            // The angle measure corner by corner: the scaled minimum is at
            // most any corner's scaled sine (rounding is monotone), so the
            // scan stops at the first corner whose scaled sine is at most
            // the bound, where the measure would have stopped it at this
            // cell.
            // Each corner is worked out when the scan comes to it (most
            // scans stop at the first): corner i of a → b → d as measures
            // has it, corner_at(a, b, d) at b and so on.
            const P2* q[3] = {&pts[c.v[0]], &pts[c.v[1]], &pts[c.v[2]]};
            CornerSides k[3];
            angle = kInf;
            for (int r = 0, i = first[cs[n]]; r < 3; ++r, i = i == 2 ? 0 : i + 1) {
              k[i] = corner_at(*q[i == 0 ? 2 : i - 1], *q[i], *q[i == 2 ? 0 : i + 1]);
              double s;
              if (!corner_sine(k[i], s)) return stop(0.0);
              if (s * kTriangleSineScale <= bound) {
                first[cs[n]] = static_cast<std::uint8_t>(i);
                return stop(s * kTriangleSineScale);
              }
              angle = fmin_nan(angle, s);
            }
            angle *= kTriangleSineScale;
            shape = tri_quality_of(*q[0], *q[1], *q[2], k);
            if (shape < at_node.shape) {
              held_back = true;
              return stop(-kInf);
            }
          }
          scanned[cs[n]] = {angle, shape};
          w = fmin_nan(w, score(Measures{angle, shape}));
          if (w <= bound) return stop(w);
        }
        return w;
      };
      double best = worst_here;
      // No trial is made (the search's first test below fails at once).
      if (!(best > 0) || !(cap > best + 1e-12)) {
        still_at[j] = moves;
        still_full[j] = 1;
        continue;
      }
      // The step is a tenth of the mean length of the node's sides, each
      // side counted once per cell it bounds; a neighbour's distance is
      // worked out once (the same bits for every cell that has the side).
      double len = 0;
      unsigned count = 0;
      neighbours.clear();
      for (std::uint32_t i : at(j)) {
        const Cell& c = cells[i];
        for (int k = 0; k < c.m; ++k)
          if (c.v[k] == v) {
            for (std::uint32_t u : {c.v[(k + 1) % c.m], c.v[(k + c.m - 1) % c.m]}) {
              double h = 0;
              auto it = std::find_if(neighbours.begin(), neighbours.end(), [&](const auto& e) { return e.first == u; });
              if (it != neighbours.end()) {
                h = it->second;
              } else {
                h = std::hypot(pts[u][0] - pts[v][0], pts[u][1] - pts[v][1]);
                neighbours.push_back({u, h});
              }
              len += h;
              ++count;
            }
          }
      }
      len /= count;
      double step = 0.1 * len;
      // The worst at the node when the step last changed: the first
      // step length is always halved (it may be too long for any move),
      // later ones only after gaining kGainTol, past the full sweeps.
      bool moved_here = false;
      double best_at_step = best;
      int halvings = 0;
      for (int it = 0; it < kSearchSteps; ++it) {
        // No trial can beat a bound the cap does not exceed (and the
        // search would only halve its step until it stops).
        if (!(cap > best + 1e-12)) break;
        const P2 home = pts[v];
        P2 best_at = home;
        bool found = false;
        for (int d = 0; d < 8; ++d) {
          const P2& u = compass()[d];
          pts[v] = {home[0] + step * u[0], home[1] + step * u[1]};
          if (const double w = worst(best + 1e-12); w > best + 1e-12) {
            best = w;
            best_at = pts[v];
            found = true;
            for (std::uint32_t i : at(j)) taken[i] = scanned[i];
          }
        }
        pts[v] = best_at;
        if (found) {
          moved = true;
          moved_here = true;
          continue;
        }
        if (!full && halvings > 0 && !(best - best_at_step >= kGainTol)) break;
        best_at_step = best;
        ++halvings;
        if ((step *= 0.5) < 1e-3 * len) break;
      }
      if (moved_here) {
        ++moves;
        for (std::uint32_t i : at(j)) {
          kept[i] = taken[i];
          fresh[i] = 1;
          moved_at[i] = moves;
        }
        still_at[j] = kNever;
      } else {
        still_at[j] = moves;
        still_full[j] = full;
      }
    }
    if (!moved) break;
    const double worst_after = worst_of_all();
    if (!(worst_after - worst_before >= kGainTol)) break;
    worst_before = worst_after;
  }
  Summary after;
  for (std::uint32_t i = 0; i < cells.size(); ++i) {
    const Measures& m = measured(i);
    after.score = fmin_nan(after.score, score(m));
    after.shape = fmin_nan(after.shape, m.shape);
    if (cells[i].m == 4) after.quad_angle = fmin_nan(after.quad_angle, m.angle);
  }
  return {held_back, first_worst, after};
}

// A bound on a cell's score that no placement of the movable nodes (sorted)
// can raise: the sine of a corner whose node and both neighbours stay put
// (the score is at most its angle measure, the smallest corner sine, for a
// triangle scaled as in measures; 0 when such a corner has a side of zero
// length). The corner is worked out by the same operations as the measure,
// so the bound holds to the last bit. Infinite without a fixed corner.
double fixed_corner_cap(const std::vector<P2>& pts, const Cell& c, const std::vector<std::uint32_t>& movable) {
  auto moves = [&](std::uint32_t v) { return std::binary_search(movable.begin(), movable.end(), v); };
  double cap = kInf;
  for (int k = 0; k < c.m; ++k) {
    const std::uint32_t a = c.v[(k + c.m - 1) % c.m], v = c.v[k], b = c.v[(k + 1) % c.m];
    if (moves(a) || moves(v) || moves(b)) continue;
    double sine;
    if (!corner_sine(corner_at(pts[a], pts[v], pts[b]), sine)) return 0.0;
    cap = fmin_nan(cap, c.m == 3 ? sine * kTriangleSineScale : sine);
  }
  return cap;
}

// Tries every candidate on the patch; applies the best one when it beats
// the patch as it is. True when the mesh changed.
bool repave(Mesh& M, const Patch& P) {
  // The fixed cells round the patch: those at its ring nodes.
  std::vector<std::uint32_t> around;
  for (std::uint32_t v : P.ring)
    M.each_alive_at(v, [&](std::uint32_t c) {
      if (!std::binary_search(P.codes.begin(), P.codes.end(), c)) around.push_back(c);
    });
  std::sort(around.begin(), around.end());
  around.erase(std::unique(around.begin(), around.end()), around.end());
  std::vector<Cell> outside;
  for (std::uint32_t c : around) outside.push_back(M.cell(c));
  std::vector<Cell> old_cells = outside;
  for (std::uint32_t c : P.codes) old_cells.push_back(M.cell(c));
  if (!all_valid(M.pts, old_cells)) return false;
  const Summary before = summarize(M.pts, old_cells);

  std::vector<std::uint32_t> ring_free;
  for (std::uint32_t v : P.ring)
    if (M.free[v]) ring_free.push_back(v);
  std::sort(ring_free.begin(), ring_free.end());
  // A candidate is taken only when its worst score beats the best so far
  // (the patch as it is, first) by 1e-9, or, once one is taken, equals it
  // with fewer triangles. The cells round the patch move only at the
  // ring's free nodes, whatever the candidate: a corner of theirs that
  // stays put caps every candidate's worst. Where that cap cannot beat the
  // patch as it is (a needle of contour nodes beside it), no candidate can
  // be taken and none is placed; so for each candidate with its own cells.
  // (The cap only falls cell by cell: the first cell that takes it to the
  // patch's score settles it.)
  double cap_around = kInf;
  for (const Cell& c : outside) {
    cap_around = fmin_nan(cap_around, fixed_corner_cap(M.pts, c, ring_free));
    if (cap_around <= before.score + 1e-9) return false;
  }
  if (cap_around <= before.score + 1e-9) return false;

  std::vector<Candidate> cands;
  {
    // The patch as it is, its nodes placed again by the same search.
    Candidate same;
    for (std::uint32_t c : P.codes) same.cells.push_back(M.cell(c));
    same.keep = P.inner;
    cands.push_back(std::move(same));
  }
  fans(M, P, cands);
  split(M, P, cands);

  const std::size_t n0 = M.pts.size();
  // Positions the search may change: the ring's free nodes and the inner
  // ones (restored after every candidate).
  std::vector<std::uint32_t> touched(ring_free);
  touched.insert(touched.end(), P.inner.begin(), P.inner.end());
  std::vector<P2> home;
  for (std::uint32_t v : touched) home.push_back(M.pts[v]);

  // What a re-paving must keep to be taken (below); the placement keeps
  // it, where the candidate's first positions do.
  const Floors floors{std::min(before.shape, kShapeFloor), before.quad_angle};
  std::size_t patch_tris = 0;
  for (std::uint32_t c : P.codes) patch_tris += c % 2;
  Summary best = before;
  std::optional<std::size_t> chosen;
  std::vector<P2> chosen_pos, chosen_added;
  std::size_t chosen_tris = 0;
  for (std::size_t ci = 0; ci < cands.size(); ++ci) {
    Candidate& k = cands[ci];
    M.pts.insert(M.pts.end(), k.added.begin(), k.added.end());
    std::vector<Cell> cells = outside;
    cells.insert(cells.end(), k.cells.begin(), k.cells.end());
    std::vector<std::uint32_t> movable(ring_free);
    movable.insert(movable.end(), k.keep.begin(), k.keep.end());
    for (std::size_t i = 0; i < k.added.size(); ++i) movable.push_back(static_cast<std::uint32_t>(n0 + i));
    std::sort(movable.begin(), movable.end());
    bool ok = true;
    for (const Cell& c : k.cells) ok = ok && valid(M.pts, c);
    std::size_t tris = 0;
    for (const Cell& c : k.cells) tris += c.m == 3;
    // Never more triangles than the patch had: the re-paving is there to
    // straighten corners, not to trade quadrangles for triangles (such a
    // candidate is not placed).
    ok = ok && tris <= patch_tris;
    if (ok) {
      double cap = cap_around;
      for (const Cell& c : k.cells) {
        cap = fmin_nan(cap, fixed_corner_cap(M.pts, c, movable));
        if (cap < best.score) break;  // neither test below can hold
      }
      ok = cap > best.score + 1e-9 || (chosen && tris < chosen_tris && cap >= best.score);
    }
    if (ok) {
      // First a search that keeps the floors: it looks only where its
      // re-paving can be taken (unchecked, the search traded shape for
      // angles in nearly two placements of three, and its re-paving was
      // then turned down). Where it cannot raise the worst score at all
      // and the floors turned a trial down, the way up may cross them
      // (one node's move, before the next node's brings the cells back
      // above them; a narrow ridge only the finest steps follow): then a
      // search without floors, its first sweep down to the finest step,
      // its result judged as every other.
      auto beats = [&](const Summary& s) {
        return s.score > best.score + 1e-9 || (chosen && s.score >= best.score && tris < chosen_tris);
      };
      // The patch as it is scores what it did before (the same cells in
      // the same order, none moved).
      const Placed placed = place(M.pts, movable, cells, {floors, kPlaceSweeps, 0, true},
                                  ci == 0 ? std::optional<double>(before.score) : std::nullopt);
      const double start = placed.start;
      Summary s = placed.after;
      if (placed.held_back && !beats(s) && !(s.score > start + 1e-9)) {
        for (std::size_t i = 0; i < touched.size(); ++i) M.pts[touched[i]] = home[i];
        std::copy(k.added.begin(), k.added.end(), M.pts.begin() + static_cast<std::ptrdiff_t>(n0));
        s = place(M.pts, movable, cells, {{-kInf, -kInf}, kFreeSweeps, 1, false}, start).after;
      }
      // Taken when it beats the best so far, keeps the floors, and its
      // cells are valid and tile the ring (the tests are pure: the cheap
      // ones first).
      if (beats(s) && s.shape >= floors.shape && s.quad_angle >= floors.quad_angle && all_valid(M.pts, cells) &&
          covers(M.pts, P.ring, k.cells)) {
        best = s;
        chosen = ci;
        chosen_tris = tris;
        chosen_pos.clear();
        for (std::uint32_t v : touched) chosen_pos.push_back(M.pts[v]);
        chosen_added.assign(M.pts.begin() + static_cast<std::ptrdiff_t>(n0), M.pts.end());
      }
    }
    M.pts.resize(n0);
    for (std::size_t i = 0; i < touched.size(); ++i) M.pts[touched[i]] = home[i];
  }
  if (!chosen) return false;
  for (std::size_t i = 0; i < touched.size(); ++i) M.pts[touched[i]] = chosen_pos[i];
  for (const P2& p : chosen_added) {
    M.pts.push_back(p);
    M.free.push_back(true);
    M.at.emplace_back();
  }
  for (std::uint32_t c : P.codes) M.kill(c);
  for (const Cell& c : cands[*chosen].cells) M.add(c);
  return true;
}

}  // namespace
}  // namespace repaving

Status repave_worst(std::vector<P2>& points, std::vector<bool>& free, std::vector<Quad>& quads,
                    std::vector<Tri>& tris, double below, std::size_t rounds, const Cancel& cancel) {
  using namespace repaving;
  repaving::Mesh M{points, free, quads, tris, std::vector<bool>(quads.size(), true), std::vector<bool>(tris.size(), true), {}};
  M.at.resize(points.size());
  Poll poll(cancel);
  for (std::uint32_t k = 0; k < quads.size(); ++k) {
    ROR_TRY(poll.tick());
    for (std::uint32_t v : quads[k]) M.at[v].push_back(2 * k);
  }
  for (std::uint32_t k = 0; k < tris.size(); ++k) {
    ROR_TRY(poll.tick());
    for (std::uint32_t v : tris[k]) M.at[v].push_back(2 * k + 1);
  }
  // A patch whose re-paving failed is tried again in a later round only
  // when a node of it or of the cells round it has changed since (a
  // re-paving is a pure function of those cells and positions, and a
  // failed one changes nothing): on a contour with clusters of 1e-7 steps
  // thousands of cells stay poor whatever is done round them, and each
  // round tried them all again (three quarters of the re-paving's time on
  // a 20,000-vertex polygon of 2.8·10^5 cells). `changed_at[v]` is the
  // count of successful re-pavings when node v last changed.
  std::vector<std::uint64_t> changed_at(points.size(), 0);
  std::unordered_map<std::uint32_t, std::uint64_t> failed_at;
  std::uint64_t successes = 0;
  auto unchanged_since = [&](const Patch& P, std::uint64_t when) {
    auto later = [&](std::uint32_t v) { return v >= changed_at.size() || changed_at[v] > when; };
    for (std::uint32_t v : P.ring) {
      if (later(v)) return false;
      bool any_later = false;
      M.each_alive_at(v, [&](std::uint32_t c) {
        const Cell cell = M.cell(c);
        for (int k = 0; k < cell.m; ++k) any_later = any_later || later(cell.v[k]);
      });
      if (any_later) return false;
    }
    for (std::uint32_t v : P.inner)
      if (later(v)) return false;
    return true;
  };
  for (std::size_t round = 0; round < rounds; ++round) {
    std::vector<std::pair<double, std::uint32_t>> seeds;
    for (std::uint32_t k = 0; k < quads.size(); ++k) {
      ROR_TRY(poll.tick());
      const Quad& q = quads[k];
      const double a = quad_scaled_jacobian(points[q[0]], points[q[1]], points[q[2]], points[q[3]]);
      if (a < below) seeds.push_back({a, 2 * k});
    }
    if (seeds.empty()) break;
    ROR_TRY(cancel.check());
    std::sort(seeds.begin(), seeds.end());
    bool changed = false;
    for (const auto& [a, code] : seeds) {
      ROR_TRY(cancel.check());
      if (!M.alive(code)) continue;
      const Cell c = M.cell(code);
      if (!(quad_scaled_jacobian(points[c.v[0]], points[c.v[1]], points[c.v[2]], points[c.v[3]]) < below)) continue;
      const auto patch = patch_round(M, code);
      if (!patch) continue;
      if (const auto it = failed_at.find(code); it != failed_at.end() && unchanged_since(*patch, it->second)) continue;
      const std::size_t n0 = points.size();
      if (!repave(M, *patch)) {
        failed_at[code] = successes;
        continue;
      }
      changed = true;
      ++successes;
      changed_at.resize(points.size(), successes);
      for (std::uint32_t v : patch->ring) changed_at[v] = successes;
      for (std::uint32_t v : patch->inner) changed_at[v] = successes;
      for (std::size_t v = n0; v < points.size(); ++v) changed_at[v] = successes;
    }
    if (!changed) break;
  }
  std::vector<Quad> q2;
  std::vector<Tri> t2;
  for (std::size_t k = 0; k < quads.size(); ++k)
    if (M.quad_alive[k]) q2.push_back(quads[k]);
  for (std::size_t k = 0; k < tris.size(); ++k)
    if (M.tri_alive[k]) t2.push_back(tris[k]);
  quads = std::move(q2);
  tris = std::move(t2);
  return {};
}

}  // namespace ror::mesher::paving
