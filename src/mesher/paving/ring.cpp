#include "mesher/paving/ring.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "mesher/paving/geom.hpp"

namespace ror::mesher::paving {

namespace {

double ring_angle(const P2& p, const P2& c) { return std::atan2(p[1] - c[1], p[0] - c[0]); }

// The angle from a to b wrapped into (-π, π].
double ring_turn(double a, double b) {
  double d = std::remainder(b - a, 2 * std::numbers::pi);
  return d;
}

// Whether the points, in order, go once round `c` counter-clockwise with
// every step turning strictly forward.
bool ring_once_round(const std::vector<P2>& pts, const P2& c) {
  double total = 0;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const double d = ring_turn(ring_angle(pts[i], c), ring_angle(pts[(i + 1) % pts.size()], c));
    if (!(d > 0)) return false;
    total += d;
  }
  return std::fabs(total - 2 * std::numbers::pi) < 1e-6;
}

double ring_length(const P2& a, const P2& b) { return std::hypot(b[0] - a[0], b[1] - a[1]); }

// Every corner turns strictly left and, when `fair`, none is wider than
// 170° (all but straight: a ring that needs one is left to the front).
bool ring_quad_is_fair(const std::vector<P2>& pts, const Quad& q, bool fair) {
  for (int k = 0; k < 4; ++k)
    if (!(orient(pts[q[(k + 3) % 4]], pts[q[k]], pts[q[(k + 1) % 4]]) > 0)) return false;
  return !fair || widest_flat_corner(pts, q) < 0;
}

}  // namespace

std::optional<Fabric> ring_fabric(const ops::mesh::Domain& domain, double h, bool fair, std::size_t rank) {
  if (domain.holes.size() != 1 || !(h > 0)) return std::nullopt;
  const auto& outer = domain.outer.points;
  const auto& hole = domain.holes[0].points;
  const std::size_t n_out = outer.size(), n_hole = hole.size();
  if (n_out < 4 || n_hole < 4) return std::nullopt;
  // The hole's centroid (of its area): both loops must go once round it.
  P2 centre{0, 0};
  {
    double a = 0, cx = 0, cy = 0;
    for (std::size_t i = 0; i < n_hole; ++i) {
      const P2& p = hole[i];
      const P2& q = hole[(i + 1) % n_hole];
      const double w = p[0] * q[1] - q[0] * p[1];
      a += w;
      cx += (p[0] + q[0]) * w;
      cy += (p[1] + q[1]) * w;
    }
    if (a == 0) return std::nullopt;
    centre = {cx / (3 * a), cy / (3 * a)};
  }
  // Both loops counter-clockwise round the centre (the hole reversed);
  // fine: the loop of more segments, which the spokes start from.
  std::vector<P2> out_ccw(outer.begin(), outer.end()), hole_ccw(hole.rbegin(), hole.rend());
  if (!ring_once_round(out_ccw, centre) || !ring_once_round(hole_ccw, centre)) return std::nullopt;
  const bool fine_outside = n_out >= n_hole;
  const std::vector<P2>& F = fine_outside ? out_ccw : hole_ccw;
  const std::vector<P2>& C = fine_outside ? hole_ccw : out_ccw;
  const std::size_t N = F.size(), n = C.size();
  // The last row joins the loops in units: one fine segment facing one
  // coarse (a quadrangle), or four fine facing two coarse (the transition
  // of six quadrangles). With N - n = 2·blocks this takes `blocks`
  // transitions and n - 2·blocks plain units: any counts with n ≤ N ≤ 2n
  // and N + n even.
  if (N > 2 * n || (N - n) % 2 != 0) return std::nullopt;
  const std::size_t blocks = (N - n) / 2, plain = n - 2 * blocks;
  // The units in order round the ring for the fine node s facing coarse
  // node 0: each the kind that leaves the next fine and coarse nodes
  // closer in angle, while both kinds are left; `worst` gets the largest
  // angle between a fine node and the coarse node its spoke ends on.
  auto lay = [&](std::size_t s, std::vector<bool>& transition, double& worst) {
    transition.clear();
    worst = 0;
    std::size_t fk = 0, cj = 0, left_plain = plain, left_blocks = blocks;
    auto gap = [&](std::size_t k, std::size_t j) {
      return std::fabs(ring_turn(ring_angle(F[(k + s) % N], centre), ring_angle(C[j % n], centre)));
    };
    while (left_plain + left_blocks > 0) {
      bool block = left_plain == 0;
      if (left_plain > 0 && left_blocks > 0) block = gap(fk + 4, cj + 2) < gap(fk + 1, cj + 1);
      transition.push_back(block);
      worst = std::max(worst, gap(fk, cj));
      if (block) {
        worst = std::max(worst, gap(fk + 2, cj + 1));
        fk += 4;
        cj += 2;
        --left_blocks;
      } else {
        fk += 1;
        cj += 1;
        --left_plain;
      }
    }
  };
  // The fine node coarse node 0 faces: the shift s with the smallest
  // largest angle between them. Only the shifts round the fine node
  // nearest in angle to the first coarse node are tried: a search over
  // all of them costs N·n.
  std::size_t nearest = 0;
  {
    double closest = std::numeric_limits<double>::infinity();
    const double a0 = ring_angle(C[0], centre);
    for (std::size_t k = 0; k < N; ++k)
      if (const double d = std::fabs(ring_turn(ring_angle(F[k], centre), a0)); d < closest) {
        closest = d;
        nearest = k;
      }
  }
  // The five shifts ranked by that angle (the first found first among
  // equals); `rank` picks one.
  std::vector<std::pair<double, std::size_t>> ranked;
  std::vector<std::vector<bool>> layouts;
  for (std::size_t t = 0; t < 5; ++t) {
    const std::size_t s = (nearest + N + t - 2) % N;
    std::vector<bool> laid;
    double worst = 0;
    lay(s, laid, worst);
    ranked.push_back({worst, t});
    layouts.push_back(std::move(laid));
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (rank >= ranked.size()) return std::nullopt;
  const std::size_t shift = (nearest + N + ranked[rank].second - 2) % N;
  const std::vector<bool>& units = layouts[ranked[rank].second];
  // Spoke k runs from fine node k + shift to its partner: the coarse node
  // it faces, or the middle of the coarse segment between two.
  std::vector<P2> from(N), to(N);
  {
    auto mid = [&](std::size_t j) {
      const P2 &a = C[j % n], &b = C[(j + 1) % n];
      return P2{0.5 * (a[0] + b[0]), 0.5 * (a[1] + b[1])};
    };
    std::size_t fk = 0, cj = 0;
    for (const bool block : units) {
      to[fk] = C[cj % n];
      if (block) {
        to[fk + 1] = mid(cj);
        to[fk + 2] = C[(cj + 1) % n];
        to[fk + 3] = mid(cj + 1);
      }
      fk += block ? 4 : 1;
      cj += block ? 2 : 1;
    }
    for (std::size_t k = 0; k < N; ++k) from[k] = F[(k + shift) % N];
  }
  // Rows: the mean spoke over the size; the spacings along both loops
  // (the coarse one per fine step) within kRingSpacing of each other.
  double spoke = 0, fine_step = 0, coarse_step = 0;
  for (std::size_t k = 0; k < N; ++k) {
    spoke += ring_length(from[k], to[k]);
    fine_step += ring_length(F[k], F[(k + 1) % N]);
  }
  for (std::size_t j = 0; j < n; ++j) coarse_step += ring_length(C[j], C[(j + 1) % n]);
  spoke /= static_cast<double>(N);
  fine_step /= static_cast<double>(N);
  coarse_step /= static_cast<double>(N);  // per fine step
  if (!(spoke > 0) || fine_step > kRingSpacing * coarse_step || coarse_step > kRingSpacing * fine_step)
    return std::nullopt;
  const double rows_exact = spoke / h;
  if (!(rows_exact < static_cast<double>(kRingRows) + 0.5)) return std::nullopt;
  const std::size_t rows = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(rows_exact)));

  // The fabric: contour nodes first, outline then hole, each in its own
  // loop order; then the inner rings, then the transition row's nodes.
  Fabric f;
  std::vector<std::uint32_t> out_node(n_out), hole_node(n_hole);
  for (std::size_t i = 0; i < n_out; ++i) {
    f.node_ids.push_back(domain.outer.nodes[i]);
    out_node[i] = f.add(outer[i], false, true);
  }
  for (std::size_t i = 0; i < n_hole; ++i) {
    f.node_ids.push_back(domain.holes[0].nodes[i]);
    hole_node[i] = f.add(hole[i], false, true);
  }
  for (std::size_t i = 0; i < n_out; ++i) f.contour_edges.insert(Fabric::edge_key(out_node[i], out_node[(i + 1) % n_out]));
  for (std::size_t i = 0; i < n_hole; ++i)
    f.contour_edges.insert(Fabric::edge_key(hole_node[i], hole_node[(i + 1) % n_hole]));
  // Fabric node of ccw position i of the fine and of the coarse loop.
  auto ccw_node = [&](bool outside, std::size_t i) {
    return outside ? out_node[i % n_out] : hole_node[(n_hole - 1 - i % n_hole)];
  };
  std::vector<std::vector<std::uint32_t>> ring;  // ring[r][k], spoke k
  {
    std::vector<std::uint32_t> first(N);
    for (std::size_t k = 0; k < N; ++k) first[k] = ccw_node(fine_outside, k + shift);
    ring.push_back(std::move(first));
  }
  auto along = [&](std::size_t k, double t) {
    return P2{from[k][0] + t * (to[k][0] - from[k][0]), from[k][1] + t * (to[k][1] - from[k][1])};
  };
  // With equal counts the rows end on the coarse loop; with 2:1 the last
  // row is the transition, so the inner rings stop one row short.
  for (std::size_t r = 1; r < rows; ++r) {
    std::vector<std::uint32_t> next(N);
    for (std::size_t k = 0; k < N; ++k) next[k] = f.add(along(k, static_cast<double>(r) / static_cast<double>(rows)), true, false);
    ring.push_back(std::move(next));
  }
  std::vector<std::uint32_t> coarse(n);
  for (std::size_t j = 0; j < n; ++j) coarse[j] = ccw_node(!fine_outside, j);
  std::vector<Quad> cells;
  // A cell with corners a → b along the fine side and then c, d on the
  // coarse side, counter-clockwise when the fine loop is the outline.
  auto cell = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    cells.push_back(fine_outside ? Quad{a, b, c, d} : Quad{d, c, b, a});
  };
  for (std::size_t r = 0; r + 1 < ring.size(); ++r)
    for (std::size_t k = 0; k < N; ++k) cell(ring[r][k], ring[r][(k + 1) % N], ring[r + 1][(k + 1) % N], ring[r + 1][k]);
  const std::vector<std::uint32_t>& last = ring.back();
  {
    // A transition: three nodes halfway along the last row's spokes and
    // six quadrangles per two coarse segments facing four fine ones, three
    // along the fine side, two along the coarse side, one between.
    const double t = (static_cast<double>(rows) - 0.5) / static_cast<double>(rows);
    std::size_t b = 0, j = 0;
    for (const bool block : units) {
      const std::uint32_t a0 = last[b], a1 = last[(b + 1) % N];
      const std::uint32_t c0 = coarse[j], c1 = coarse[(j + 1) % n];
      if (!block) {
        cell(a0, a1, c1, c0);
        b += 1;
        j += 1;
        continue;
      }
      const std::uint32_t x1 = f.add(along(b + 1, t), true, false);
      const std::uint32_t x2 = f.add(along(b + 2, t), true, false);
      const std::uint32_t x3 = f.add(along(b + 3, t), true, false);
      const std::uint32_t a2 = last[b + 2], a3 = last[b + 3], a4 = last[(b + 4) % N];
      const std::uint32_t c2 = coarse[(j + 2) % n];
      cell(a0, a1, x1, c0);
      cell(a1, a2, x2, x1);
      cell(a2, a3, x3, x2);
      cell(a3, a4, c2, x3);
      cell(x1, x2, c1, c0);
      cell(x2, x3, c2, c1);
      b += 4;
      j += 2;
    }
  }
  for (const Quad& q : cells)
    if (!ring_quad_is_fair(f.points, q, fair)) return std::nullopt;
  for (const Quad& q : cells) f.push_quad(q);
  return f;
}

}  // namespace ror::mesher::paving
