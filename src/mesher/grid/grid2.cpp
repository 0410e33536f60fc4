// The core of `grid_surface2`: one grid line through every node of every
// axis-aligned contour run, bands thinner than half a step collapsed (their
// nodes welded onto a contour node or the midpoint), grid nodes within a
// quarter of the target size of a contour node anchored onto it, so that a
// row of the core is a polyline and two facing walls cut into different
// numbers of pieces can both be met.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "mesher/grid/grid2.hpp"

namespace ror::mesher::grid {

using paving::Fabric;
using paving::StartLoop;

namespace {

// Fraction of the target size within which a grid node moves onto a
// contour node, and the quality below which such moves are taken back.
constexpr double kAnchorReach = 0.25;
constexpr double kQualityFloor = 0.3;
// Absolute inward offset of the cut test from every side of a cell.
constexpr double kCutOffset = 1e-9;

}  // namespace

std::vector<double> tidy_lines(std::vector<double> v) {
  std::stable_sort(v.begin(), v.end());
  const double tol = std::max(v.back() - v.front(), 1.0) * 1e-12;
  std::vector<double> out{v.front()};
  for (std::size_t k = 1; k < v.size(); ++k)
    if (v[k] - out.back() > tol) out.push_back(v[k]);
  return out;
}

// Gaps of more than two and at most three steps are cut in 2 or 3; wider
// gaps stay one cell, which classification refuses (the band takes it).
std::vector<double> split_or_leave(const std::vector<double>& lines, double step) {
  if (lines.size() < 2) return lines;
  std::vector<double> out{lines.front()};
  for (std::size_t k = 0; k + 1 < lines.size(); ++k) {
    const double a = lines[k], b = lines[k + 1], d = b - a;
    if (2 * step < d && d <= 3 * step) {
      const std::size_t n = round_count(d / step);
      for (std::size_t m = 1; m < n; ++m) out.push_back(a + static_cast<double>(m) * d / static_cast<double>(n));
    }
    out.push_back(b);
  }
  return out;
}

namespace {

// Collapses the lines of one axis closer than half a step to their
// representative; `vertical` says the lines are xs (node (line, j)).
void collapse_thin_bands(Grid2& g, bool vertical, const std::vector<P2>& contour, const paving::PointGrid& pg) {
  std::vector<double>& L = vertical ? g.xs : g.ys;
  const std::size_t n = L.size(), m = (vertical ? g.ys : g.xs).size();
  if (n < 3) return;
  const double s = vertical ? g.sx : g.sy;
  const double half = 0.5 * s, eps = 1e-9 * s;
  std::vector<bool> kept(n, true);
  std::vector<std::size_t> parent(n);
  for (std::size_t k = 0; k < n; ++k) parent[k] = k;
  std::size_t a = 0;
  for (std::size_t b = 1; b < n; ++b) {
    if (L[b] - L[a] < half) {
      if (b == n - 1) {
        // The first and the last line always survive.
        if (a != 0) {
          kept[a] = false;
          parent[a] = b;
        }
      } else {
        kept[b] = false;
        parent[b] = a;
      }
    } else {
      a = b;
    }
  }
  if (std::all_of(kept.begin(), kept.end(), [](bool k) { return k; })) return;
  auto resolve = [&](std::size_t k) {
    for (std::size_t guard = 0; !kept[k] && guard <= n; ++guard) k = parent[k];
    return k;
  };
  std::vector<std::size_t> fresh(n, 0);
  std::vector<double> lines;
  for (std::size_t k = 0; k < n; ++k)
    if (kept[k]) {
      fresh[k] = lines.size();
      lines.push_back(L[k]);
    }
  auto at = [&](std::size_t line, std::size_t j) { return vertical ? g.node(line, j) : g.node(j, line); };
  auto key = [&](std::size_t line, std::size_t j) { return vertical ? node_key(line, j) : node_key(j, line); };
  // Whether the node of `line` and j, at p, lies within eps of a contour
  // node. A node not moved off its lines has none unless a contour node
  // lies within eps of both its lines (each coordinate is at most the
  // distance): the contour nodes sorted along the lines' axis answer that
  // for most nodes without the search round p (which took most of the
  // core's time on a contour with clusters of 1e-7 steps, where a
  // thousand thin lines each crossed thousands of others).
  const std::vector<double>& other = vertical ? g.ys : g.xs;
  std::vector<std::pair<double, double>> along;  // (coordinate along the lines' axis, the other)
  along.reserve(contour.size());
  for (const P2& c : contour) along.push_back(vertical ? std::pair{c[0], c[1]} : std::pair{c[1], c[0]});
  std::sort(along.begin(), along.end());
  auto near_contour = [&](std::size_t line, std::size_t j, const P2& p) {
    if (!g.moved.contains(key(line, j))) {
      const double a = L[line], b = other[j];
      // The window is twice eps wide on each side so that rounding in
      // a ± eps drops no node the tests inside (the search's own
      // differences) would keep.
      const double lo = a - 2 * eps, hi = a + 2 * eps;
      auto it = std::lower_bound(along.begin(), along.end(), std::pair{lo, -std::numeric_limits<double>::infinity()});
      bool maybe = false;
      for (; it != along.end() && it->first <= hi && !maybe; ++it)
        maybe = std::fabs(it->first - a) <= eps && std::fabs(it->second - b) <= eps;
      if (!maybe) return false;
    }
    return pg.nearest_index_within(contour, p, eps).has_value();
  };
  std::vector<std::pair<std::uint64_t, P2>> welds;
  for (std::size_t i = 0; i < n; ++i) {
    if (kept[i]) continue;
    const std::size_t t = resolve(i);
    for (std::size_t j = 0; j < m; ++j) {
      const P2 p = at(i, j), q = at(t, j);
      P2 w;
      if (near_contour(t, j, q))
        w = q;
      else if (near_contour(i, j, p))
        w = p;
      else
        w = {(p[0] + q[0]) / 2, (p[1] + q[1]) / 2};
      welds.push_back({key(fresh[t], j), w});
    }
  }
  std::unordered_map<std::uint64_t, P2> moved;
  for (const auto& [k, p] : g.moved) {
    const std::size_t i = k >> 32, j = k & 0xffffffffu;
    const std::size_t line = vertical ? i : j;
    if (!kept[line]) continue;
    moved[vertical ? node_key(fresh[line], j) : node_key(i, fresh[line])] = p;
  }
  for (const auto& [k, p] : welds) moved[k] = p;
  g.moved = std::move(moved);
  L = std::move(lines);
}

}  // namespace

Grid2 Grid2::over(const ops::mesh::Loop2D& outer, const std::vector<ops::mesh::Loop2D>& holes) {
  const double inf = std::numeric_limits<double>::infinity();
  double x0 = inf, x1 = -inf, y0 = inf, y1 = -inf;
  for (const auto& p : outer.points) {
    x0 = std::fmin(x0, p[0]);
    x1 = std::fmax(x1, p[0]);
    y0 = std::fmin(y0, p[1]);
    y1 = std::fmax(y1, p[1]);
  }
  Grid2 g;
  std::vector<double> xs{x0, x1}, ys{y0, y1};
  double hx = 0, hy = 0;
  std::size_t nhx = 0, nhy = 0;
  auto take = [&](const std::vector<P2>& pts) {
    for (const Run& r : runs_of(pts)) {
      auto& to = r.horizontal ? xs : ys;
      to.insert(to.end(), r.values.begin(), r.values.end());
      (r.horizontal ? hx : hy) += r.values.back() - r.values.front();
      (r.horizontal ? nhx : nhy) += r.values.size() - 1;
    }
  };
  take(outer.points);
  for (const auto& h : holes) take(h.points);
  g.sx = nhx > 0 ? hx / static_cast<double>(nhx) : x1 - x0;
  g.sy = nhy > 0 ? hy / static_cast<double>(nhy) : y1 - y0;
  g.xs = split_or_leave(tidy_lines(std::move(xs)), g.sx);
  g.ys = split_or_leave(tidy_lines(std::move(ys)), g.sy);
  std::vector<P2> contour = outer.points;
  for (const auto& h : holes) contour.insert(contour.end(), h.points.begin(), h.points.end());
  const double ext = std::fmax((x1 - x0) / static_cast<double>(g.xs.size() - 1),
                               (y1 - y0) / static_cast<double>(g.ys.size() - 1));
  const paving::PointGrid pg(contour, std::fmax(ext, std::numeric_limits<double>::min()));
  collapse_thin_bands(g, false, contour, pg);
  collapse_thin_bands(g, true, contour, pg);
  return g;
}

std::size_t nearest_line(const std::vector<double>& L, double v) {
  const std::size_t c = static_cast<std::size_t>(std::lower_bound(L.begin(), L.end(), v) - L.begin());
  if (c == 0) return 0;
  if (c == L.size()) return L.size() - 1;
  return v - L[c - 1] <= L[c] - v ? c - 1 : c;
}

Anchors anchor(const Grid2& g, const std::vector<std::uint32_t>& nodes, const std::vector<P2>& positions, double h) {
  const double r = kAnchorReach * h;
  struct Cand {
    double d;
    std::size_t k;
    std::uint64_t key;
  };
  std::vector<Cand> cands;
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    const std::size_t i = nearest_line(g.xs, positions[k][0]), j = nearest_line(g.ys, positions[k][1]);
    const P2 p = g.node(i, j);
    const double d = std::hypot(p[0] - positions[k][0], p[1] - positions[k][1]);
    if (d <= r) cands.push_back({d, k, node_key(i, j)});
  }
  std::stable_sort(cands.begin(), cands.end(),
                   [](const Cand& a, const Cand& b) { return a.d < b.d || (a.d == b.d && a.k < b.k); });
  Anchors out;
  for (const Cand& c : cands) out.emplace(c.key, Anchor{nodes[c.k], positions[c.k]});
  return out;
}

namespace {

std::array<P2, 4> cell_of(const Anchors& an, const Grid2& g, std::size_t i, std::size_t j) {
  const std::array<std::pair<std::size_t, std::size_t>, 4> cs{{{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j + 1}}};
  std::array<P2, 4> out;
  for (int k = 0; k < 4; ++k) {
    const auto [a, b] = cs[k];
    auto it = an.find(node_key(a, b));
    out[k] = it != an.end() ? it->second.at : g.node(a, b);
  }
  return out;
}

double cross(const P2& u, const P2& v) { return u[0] * v[1] - u[1] * v[0]; }

}  // namespace

bool cuts(const std::array<P2, 4>& Q, const P2& A, const P2& B) {
  const P2 D{B[0] - A[0], B[1] - A[1]};
  double t0 = 0, t1 = 1;
  for (int k = 0; k < 4; ++k) {
    const P2& q = Q[k];
    const P2& r = Q[(k + 1) % 4];
    const P2 E{r[0] - q[0], r[1] - q[1]};
    if (E[0] == 0 && E[1] == 0) continue;
    const double n = cross(E, {A[0] - q[0], A[1] - q[1]}) - kCutOffset * std::hypot(E[0], E[1]);
    const double den = cross(E, D);
    if (den == 0) {
      if (n < 0) return false;
      continue;
    }
    const double t = -n / den;
    if (den > 0)
      t0 = std::max(t0, t);
    else
      t1 = std::min(t1, t);
    if (t0 > t1) return false;
  }
  return true;
}

namespace {

Result<Mask> classify(const Grid2& g, const Anchors& an, const ops::mesh::Loop2D& outer,
                      const std::vector<ops::mesh::Loop2D>& holes, std::size_t nx, std::size_t ny,
                      const Cancel& cancel) {
  Mask cut(nx * ny, 0);
  auto edges_of = [&](const std::vector<P2>& pts) {
    const std::size_t n = pts.size();
    for (std::size_t k = 0; k < n; ++k) {
      const P2& A = pts[k];
      const P2& B = pts[(k + 1) % n];
      const std::size_t ci0 = cell_index(std::min(A[0], B[0]), g.xs), ci1 = cell_index(std::max(A[0], B[0]), g.xs);
      const std::size_t cj0 = cell_index(std::min(A[1], B[1]), g.ys), cj1 = cell_index(std::max(A[1], B[1]), g.ys);
      const std::size_t i0 = ci0 > 0 ? ci0 - 1 : 0, i1 = std::min(ci1 + 1, nx - 1);
      const std::size_t j0 = cj0 > 0 ? cj0 - 1 : 0, j1 = std::min(cj1 + 1, ny - 1);
      for (std::size_t j = j0; j <= j1; ++j)
        for (std::size_t i = i0; i <= i1; ++i)
          if (!cut[j * nx + i] && cuts(cell_of(an, g, i, j), A, B)) cut[j * nx + i] = 1;
    }
  };
  edges_of(outer.points);
  for (const auto& h : holes) edges_of(h.points);
  // The centre of a cell whose corners all stand on their lines is the
  // same sum for its whole row and column: those cells are tested row by
  // row at once (a per-cell test over a long contour grew as n^1.5); the
  // cells with a moved or anchored corner (whole lines, where thin bands
  // collapsed) are tested one by one against the edges of their slab.
  std::vector<double> cxs(nx), cys(ny);
  for (std::size_t i = 0; i < nx; ++i) cxs[i] = (g.xs[i] + g.xs[i + 1] + g.xs[i + 1] + g.xs[i]) / 4;
  for (std::size_t j = 0; j < ny; ++j) cys[j] = (g.ys[j] + g.ys[j] + g.ys[j + 1] + g.ys[j + 1]) / 4;
  ROR_TRY(cancel.check());
  Mask in_rows = ROR_TRY(inside_loop_rows(outer.points, cxs, cys, cancel));
  for (const auto& h : holes) {
    ROR_TRY(cancel.check());
    const Mask in_hole = ROR_TRY(inside_loop_rows(h.points, cxs, cys, cancel));
    for (std::size_t k = 0; k < in_rows.size(); ++k) in_rows[k] = in_rows[k] && !in_hole[k];
  }
  Mask off_lines(nx * ny, 0);
  auto mark = [&](std::uint64_t key) {
    const std::size_t i = key >> 32, j = key & 0xffffffffu;
    for (std::size_t a : {i, i - 1})
      for (std::size_t b : {j, j - 1})
        if (a < nx && b < ny) off_lines[b * nx + a] = 1;
  };
  for (const auto& [key, p] : g.moved) mark(key);
  for (const auto& [key, a] : an) mark(key);
  const LoopTester outer_test(outer.points);
  std::vector<LoopTester> hole_tests;
  for (const auto& h : holes) hole_tests.emplace_back(h.points);
  Mask kept(nx * ny, 0);
  for (std::size_t j = 0; j < ny; ++j) {
    ROR_TRY(cancel.check());
    for (std::size_t i = 0; i < nx; ++i) {
      if (cut[j * nx + i]) continue;
      if (g.xs[i + 1] - g.xs[i] > 2 * g.sx || g.ys[j + 1] - g.ys[j] > 2 * g.sy) continue;
      if (!off_lines[j * nx + i]) {
        kept[j * nx + i] = in_rows[j * nx + i];
        continue;
      }
      const auto Q = cell_of(an, g, i, j);
      const double cx = (Q[0][0] + Q[1][0] + Q[2][0] + Q[3][0]) / 4, cy = (Q[0][1] + Q[1][1] + Q[2][1] + Q[3][1]) / 4;
      if (outer.points.empty() || !outer_test.inside(cx, cy)) continue;
      bool in_hole = false;
      for (const auto& t : hole_tests) in_hole = in_hole || t.inside(cx, cy);
      kept[j * nx + i] = !in_hole;
    }
  }
  return kept;
}

}  // namespace

Result<std::vector<StartLoop>> build2(Fabric& fabric, const ops::mesh::Domain& domain, const FabricLoops& loops,
                                      std::size_t band, double h, const Cancel& cancel) {
  ROR_TRY(cancel.check());
  const Rotation rot = Rotation::of(preferred_angle(domain));
  const ops::mesh::Loop2D outer = turn(domain.outer, rot);
  std::vector<ops::mesh::Loop2D> holes;
  for (const auto& hole : domain.holes) holes.push_back(turn(hole, rot));
  const Grid2 g = Grid2::over(outer, holes);
  if (g.xs.size() < 2 || g.ys.size() < 2) {
    std::vector<StartLoop> out;
    for (const auto& l : loops) out.push_back({l, false});
    return out;
  }
  const std::size_t nx = g.xs.size() - 1, ny = g.ys.size() - 1;
  std::vector<std::uint32_t> nodes;
  std::vector<P2> positions;
  for (const auto& l : loops)
    for (std::uint32_t v : l) {
      nodes.push_back(v);
      positions.push_back(rot.to_grid(fabric.points[v]));
    }
  Anchors an = anchor(g, nodes, positions, h);
  ROR_TRY(cancel.check());
  Mask kept = ROR_TRY(classify(g, an, outer, holes, nx, ny, cancel));
  ROR_TRY(cancel.check());
  // The quality floor: anchors that spoil a kept cell are withdrawn, and
  // the cells classified again, until no kept cell falls below it. Every
  // pass that goes on withdraws at least one anchor.
  for (;;) {
    std::vector<std::uint64_t> withdraw;
    for (std::size_t j = 0; j < ny; ++j) {
      ROR_TRY(cancel.check());
      for (std::size_t i = 0; i < nx; ++i) {
        if (!kept[j * nx + i]) continue;
        const std::array<std::uint64_t, 4> keys{node_key(i, j), node_key(i + 1, j), node_key(i + 1, j + 1),
                                                node_key(i, j + 1)};
        if (std::none_of(keys.begin(), keys.end(), [&](std::uint64_t k) { return an.count(k) > 0; })) continue;
        const auto Q = cell_of(an, g, i, j);
        if (paving::quad_quality(Q[0], Q[1], Q[2], Q[3]) < kQualityFloor)
          for (std::uint64_t k : keys)
            if (an.count(k)) withdraw.push_back(k);
      }
    }
    if (withdraw.empty()) break;
    for (std::uint64_t k : withdraw) an.erase(k);
    ROR_TRY(cancel.check());
    kept = ROR_TRY(classify(g, an, outer, holes, nx, ny, cancel));
    ROR_TRY(cancel.check());
  }

  const auto edges = contour_edge_set(loops);
  auto anchored = [&](std::size_t i, std::size_t j) -> std::optional<std::uint32_t> {
    auto it = an.find(node_key(i, j));
    if (it == an.end()) return std::nullopt;
    return it->second.node;
  };
  ROR_TRY(cancel.check());
  const Mask marks = facing_cells(kept, nx, ny, anchored, edges);
  ROR_TRY(cancel.check());
  Mask core = kept;
  clear_around(core, marks, nx, ny, band);
  ROR_TRY(cancel.check());
  tidy(core, nx, ny);
  ROR_TRY(cancel.check());
  const NodeMap map = ROR_TRY(emit_cells(
      fabric, core, nx, ny, anchored, [&](std::size_t i, std::size_t j) { return rot.to_plane(g.node(i, j)); },
      cancel));
  const FabricLoops core_loops = ROR_TRY(boundary_loops(core, nx, ny, map, cancel));
  ROR_TRY(cancel.check());
  return band_loops(loops, core_loops);
}

}  // namespace ror::mesher::grid
