#include "geometry/locate.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>

#include "atoms/element_kind.hpp"
#include "containers/mesh/mesh.hpp"
#include "core/format.hpp"
#include "geometry/cell_snapshot.hpp"
#include "geometry/normal_equations.hpp"
#include "core/parallel.hpp"

namespace ror::ops::geom {

namespace {

// floor(v) as a bucket index clamped into [0, count - 1]; NaN gives 0.
std::size_t bucket_of(double v, std::size_t count) {
  const double f = std::floor(v);
  if (!(f >= 0.0)) return 0;
  if (f >= static_cast<double>(count)) return count - 1;
  return static_cast<std::size_t>(f);
}

// The padding of a cell's box on one axis: a tenth of its own extent.
double pad_of(double lo, double hi) { return 0.1 * std::fabs(hi - lo) + 1e-12; }

// Uniform buckets over the cells' boxes; each bucket lists, in ascending
// order, the cells whose padded box reaches it (compressed rows).
struct Grid {
  std::vector<double> origin, inv_size;
  std::vector<std::size_t> counts, strides;
  std::vector<std::size_t> offsets;  // bucket b: cells[offsets[b] .. offsets[b+1])
  std::vector<std::uint32_t, NoInitAllocator<std::uint32_t>> cells;
  // Per cell, its padded box (the d lower bounds, then the d upper ones)
  // and its residual bound (1e-9 of its box diagonal, at least 1e-9):
  // one place to read for a candidate.
  std::vector<double, NoInitAllocator<double>> boxes;

  const double* box(std::size_t c) const { return boxes.data() + c * (2 * origin.size() + 1); }
  double residual(std::size_t c) const { return box(c)[2 * origin.size()]; }

  std::size_t axis_bucket(std::size_t a, double v) const {
    if (inv_size[a] == 0.0) return 0;
    return bucket_of((v - origin[a]) * inv_size[a], counts[a]);
  }

  static Grid build(const CellSnapshot& s) {
    const std::size_t d = s.dim;
    const std::size_t n = s.cells.size();
    Grid g;
    g.origin.assign(s.lo.begin(), s.lo.begin() + static_cast<std::ptrdiff_t>(d));
    std::vector<double> top(s.hi.begin(), s.hi.begin() + static_cast<std::ptrdiff_t>(d));
    // The box of all boxes, in fixed chunks on the pool.
    std::vector<double> first(g.origin);
    first.insert(first.end(), top.begin(), top.end());
    const std::vector<double> box = par::reduce(
        n, 1 << 14, first,
        [&](std::size_t begin, std::size_t end) {
          std::vector<double> b(first);
          for (std::size_t c = begin; c < end; ++c)
            for (std::size_t a = 0; a < d; ++a) {
              b[a] = min_ignoring_nan(b[a], s.lo[c * d + a]);
              b[d + a] = max_ignoring_nan(b[d + a], s.hi[c * d + a]);
            }
          return b;
        },
        [&](std::vector<double> acc, const std::vector<double>& b) {
          for (std::size_t a = 0; a < d; ++a) {
            acc[a] = min_ignoring_nan(acc[a], b[a]);
            acc[d + a] = max_ignoring_nan(acc[d + a], b[d + a]);
          }
          return acc;
        });
    std::copy(box.begin(), box.begin() + static_cast<std::ptrdiff_t>(d), g.origin.begin());
    std::copy(box.begin() + static_cast<std::ptrdiff_t>(d), box.end(), top.begin());
    // A little over one cell per bucket on average (fewer buckets than
    // cells: each cell's padded box reaches several buckets per axis), and
    // at most about 2^21 buckets in all.
    const double per_axis = d == 0 ? 1.0 : std::pow(static_cast<double>(n), 1.0 / static_cast<double>(d));
    const double cap = d == 0 ? 1.0 : std::floor(std::pow(2.0, 21.0 / static_cast<double>(d)));
    const std::size_t k = static_cast<std::size_t>(std::clamp(std::round(0.6 * per_axis), 1.0, cap));
    g.inv_size.assign(d, 0.0);
    g.counts.assign(d, 1);
    g.strides.assign(d, 1);
    for (std::size_t a = 0; a < d; ++a) {
      const double extent = top[a] - g.origin[a];
      if (extent > 1e-12) {
        g.counts[a] = k;
        g.inv_size[a] = static_cast<double>(k) / extent;
      }
      if (a > 0) g.strides[a] = g.strides[a - 1] * g.counts[a - 1];
    }
    std::size_t buckets = 1;
    for (std::size_t a = 0; a < d; ++a) buckets *= g.counts[a];

    // The range of buckets of each cell's padded box, axis by axis.
    std::vector<std::size_t, NoInitAllocator<std::size_t>> blo(n * d), bhi(n * d);
    g.boxes.resize((2 * d + 1) * n);
    par::for_each_piece(n, par::kMinItems, [&](std::size_t begin, std::size_t end) {
      for (std::size_t c = begin; c < end; ++c) {
        double* box = g.boxes.data() + c * (2 * d + 1);
        double diag2 = 0.0;
        for (std::size_t a = 0; a < d; ++a) {
          const double lo = s.lo[c * d + a], hi = s.hi[c * d + a];
          const double pad = pad_of(lo, hi);
          box[a] = lo - pad;
          box[d + a] = hi + pad;
          blo[c * d + a] = g.axis_bucket(a, lo - pad);
          bhi[c * d + a] = g.axis_bucket(a, hi + pad);
          diag2 += (hi - lo) * (hi - lo);
        }
        box[2 * d] = 1e-9 * std::max(std::sqrt(diag2), 1.0);
      }
    });
    auto for_each_bucket = [&](std::size_t c, auto&& f) {
      // The usual dimensions as plain nested loops (the odometer below
      // costs several times more per bucket).
      const std::size_t* lo = blo.data() + c * d;
      const std::size_t* hi = bhi.data() + c * d;
      if (d == 3) {
        for (std::size_t z = lo[2]; z <= hi[2]; ++z)
          for (std::size_t y = lo[1]; y <= hi[1]; ++y) {
            const std::size_t row = z * g.strides[2] + y * g.strides[1];
            for (std::size_t x = lo[0]; x <= hi[0]; ++x) f(row + x);
          }
        return;
      }
      if (d == 2) {
        for (std::size_t y = lo[1]; y <= hi[1]; ++y) {
          const std::size_t row = y * g.strides[1];
          for (std::size_t x = lo[0]; x <= hi[0]; ++x) f(row + x);
        }
        return;
      }
      std::array<std::size_t, 8> j_small{};
      std::vector<std::size_t> j_big;
      std::size_t* j = j_small.data();
      if (d > j_small.size()) {
        j_big.assign(d, 0);
        j = j_big.data();
      }
      for (std::size_t a = 0; a < d; ++a) j[a] = blo[c * d + a];
      for (;;) {
        std::size_t b = 0;
        for (std::size_t a = 0; a < d; ++a) b += g.strides[a] * j[a];
        f(b);
        std::size_t a = 0;
        for (; a < d; ++a) {
          if (j[a] < bhi[c * d + a]) {
            ++j[a];
            break;
          }
          j[a] = blo[c * d + a];
        }
        if (a == d) break;
      }
    };
    // Count, place and sort, each in parallel: the cells of a bucket end
    // in ascending order whatever the threads did. On one thread the
    // cells are counted and placed in order with plain increments (the
    // atomic ones took most of the build: two per entry, a couple of
    // million entries for 10^5 tetrahedra), and each bucket is in order
    // already.
    std::vector<std::size_t> counts(buckets + 1, 0);
    if (par::concurrency() == 1) {
      for (std::size_t c = 0; c < n; ++c) for_each_bucket(c, [&](std::size_t b) { ++counts[b + 1]; });
      for (std::size_t b = 0; b < buckets; ++b) counts[b + 1] += counts[b];
      g.offsets = counts;
      g.cells.resize(g.offsets[buckets]);
      for (std::size_t c = 0; c < n; ++c)
        for_each_bucket(c, [&](std::size_t b) { g.cells[counts[b]++] = static_cast<std::uint32_t>(c); });
      return g;
    }
    par::for_each_piece(n, par::kMinItems, [&](std::size_t begin, std::size_t end) {
      for (std::size_t c = begin; c < end; ++c)
        for_each_bucket(c, [&](std::size_t b) { std::atomic_ref<std::size_t>(counts[b + 1]).fetch_add(1, std::memory_order_relaxed); });
    });
    for (std::size_t b = 0; b < buckets; ++b) counts[b + 1] += counts[b];
    g.offsets = counts;
    g.cells.resize(g.offsets[buckets]);
    par::for_each_piece(n, par::kMinItems, [&](std::size_t begin, std::size_t end) {
      for (std::size_t c = begin; c < end; ++c)
        for_each_bucket(c, [&](std::size_t b) {
          const std::size_t at = std::atomic_ref<std::size_t>(counts[b]).fetch_add(1, std::memory_order_relaxed);
          g.cells[at] = static_cast<std::uint32_t>(c);
        });
    });
    par::for_each_piece(buckets, par::kMinItems, [&](std::size_t begin, std::size_t end) {
      for (std::size_t b = begin; b < end; ++b)
        std::sort(g.cells.begin() + static_cast<std::ptrdiff_t>(g.offsets[b]),
                  g.cells.begin() + static_cast<std::ptrdiff_t>(g.offsets[b + 1]));
    });
    return g;
  }

  std::size_t bucket(std::span<const double> p) const {
    std::size_t b = 0;
    for (std::size_t a = 0; a < origin.size(); ++a) b += strides[a] * axis_bucket(a, p[a]);
    return b;
  }

  std::span<const std::uint32_t> candidates(std::span<const double> p) const {
    const std::size_t b = bucket(p);
    return {cells.data() + offsets[b], offsets[b + 1] - offsets[b]};
  }

  // The point indices sorted by bucket (a counting sort, stable), so that
  // points searched one after the other test the same cells.
  std::vector<std::size_t> visiting_order(std::span<const std::vector<double>> points) const {
    const std::size_t buckets = offsets.size() - 1;
    std::vector<std::uint32_t> of(points.size());
    par::for_each_piece(points.size(), par::kMinItems, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) of[i] = static_cast<std::uint32_t>(bucket(points[i]));
    });
    std::vector<std::size_t> start(buckets + 1, 0);
    for (std::uint32_t b : of) ++start[b + 1];
    for (std::size_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
    std::vector<std::size_t> order(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) order[start[of[i]]++] = i;
    return order;
  }
};

// |p − x(ξ)|² for the map of cell c, r = p − x(ξ) (s.dim values) and
// shape = N(ξ) filled on the way.
double misfit(const CellSnapshot& s, std::size_t c, std::span<const double> p, std::span<const double> xi,
              std::span<double> shape, std::span<double> r) {
  const std::size_t d = s.dim;
  kind(s.cells[c].type).shape_into(xi, shape);
  const std::span<const double> x = s.cell_positions(c);
  double sum = 0.0;
  for (std::size_t a = 0; a < d; ++a) {
    double v = 0.0;
    for (std::size_t i = 0; i < shape.size(); ++i) v += shape[i] * x[i * d + a];
    r[a] = p[a] - v;
    sum += r[a] * r[a];
  }
  return sum;
}

// Gauss-Newton on the map of cell c towards p that never leaves the
// closed reference cell: from `start` (in the cell), each step is cut
// back to the cell's boundary (bisection on the step length, the cell
// being convex) and then halved until the misfit decreases. A curved
// quadratic cell maps points near its corners and mid-side nodes from a
// second, outside preimage too, which the free iteration can reach; this
// one can only end at the preimage inside, or on the boundary with a
// misfit left when p is outside. At most 100 steps; ends when a step
// fails to decrease the misfit or moves ξ by at most 1e-14.
void invert_inside(const CellSnapshot& s, std::size_t c, std::span<const double> p, std::span<const double> start,
                   std::span<double> xi) {
  const ElementKind& k = kind(s.cells[c].type);
  const std::size_t n = k.topological_dim();
  const std::size_t d = s.dim;
  const std::size_t npc = s.cells[c].count;
  const std::span<const double> x = s.cell_positions(c);
  std::copy(start.begin(), start.end(), xi.begin());
  std::array<double, kMaxNodesPerCell> shape{};
  std::array<double, kMaxNodesPerCell * kMaxTopologicalDim> dshape{};
  // Scratch on the stack for the usual sizes (a point is located against
  // many candidates), on the heap beyond.
  const std::size_t need = 2 * d + d * n + (n * n + n) + 2 * n;
  std::array<double, 64> small;
  std::vector<double> big;
  double* buf = small.data();
  if (need > small.size()) {
    big.resize(need);
    buf = big.data();
  }
  std::span<double> r(buf, d), trial_r(buf + d, d), jac(buf + 2 * d, d * n);
  const std::span<double> work(jac.data() + d * n, n * n + n), delta(work.data() + n * n + n, n),
      trial(delta.data() + n, n);
  const std::span<double> sh(shape.data(), npc);
  double f = misfit(s, c, p, xi, sh, r);
  auto step_to = [&](double t) {
    for (std::size_t j = 0; j < n; ++j) trial[j] = xi[j] + t * delta[j];
  };
  for (int step = 0; step < 100 && f > 0.0; ++step) {
    k.dshape_into(xi, std::span<double>(dshape.data(), npc * n));
    std::fill(jac.begin(), jac.end(), 0.0);
    for (std::size_t i = 0; i < npc; ++i)
      for (std::size_t a = 0; a < d; ++a)
        for (std::size_t j = 0; j < n; ++j) jac[a * n + j] += x[i * d + a] * dshape[i * n + j];
    solve_normal_into(jac, r, d, n, work, delta);
    double t = 1.0;
    step_to(t);
    if (!k.contains_ref(trial, 0.0)) {
      double inside = 0.0, outside = 1.0;
      for (int b = 0; b < 60; ++b) {
        const double mid = 0.5 * (inside + outside);
        step_to(mid);
        (k.contains_ref(trial, 0.0) ? inside : outside) = mid;
      }
      t = inside;
    }
    bool moved = false;
    for (; t > 1e-12; t *= 0.5) {
      step_to(t);
      const double ft = misfit(s, c, p, trial, sh, trial_r);
      if (ft < f) {
        f = ft;
        std::swap(r, trial_r);
        moved = true;
        break;
      }
    }
    if (!moved) break;
    double norm2 = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      norm2 += (trial[j] - xi[j]) * (trial[j] - xi[j]);
      xi[j] = trial[j];
    }
    if (std::sqrt(norm2) <= 1e-14) break;
  }
}

// Whether ξ is accepted for p in cell c: no misfit left (at most the
// cell's residual bound, see Grid) and ξ in the reference cell enlarged by
// tol; shape holds N(ξ).
bool lands(const CellSnapshot& s, std::size_t c, std::span<const double> p, double tol, double residual,
           std::span<const double> xi, std::span<double> shape) {
  std::array<double, 8> r_small{};
  std::vector<double> r_big;
  std::span<double> r(r_small.data(), s.dim);
  if (s.dim > r_small.size()) {
    r_big.assign(s.dim, 0.0);
    r = r_big;
  }
  const double rho = std::sqrt(misfit(s, c, p, xi, shape, r));
  if (!(rho <= residual)) return false;
  return kind(s.cells[c].type).contains_ref(xi, tol);
}

// The reference position of the node of cell c nearest to p.
std::span<const double> nearest_node_ref(const CellSnapshot& s, std::size_t c, std::span<const double> p) {
  const std::size_t d = s.dim;
  const std::span<const double> x = s.cell_positions(c);
  std::size_t best = 0;
  double best_d2 = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < s.cells[c].count; ++i) {
    double d2 = 0.0;
    for (std::size_t a = 0; a < d; ++a) d2 += (x[i * d + a] - p[a]) * (x[i * d + a] - p[a]);
    if (d2 < best_d2) {
      best_d2 = d2;
      best = i;
    }
  }
  return kind(s.cells[c].type).ref_nodes()[best];
}

// Whether p lies so far outside straight simplex c (a TRI3 in the plane, a
// TET4 in space) that neither inversion below could accept it; false
// whenever that is not certain. Distances are signed (positive inside) to
// the plane of each facet, in units of the height of the opposite corner,
// which is the corner's barycentric coordinate. The free inversion needs
// every coordinate above -tol; the one kept inside the cell ends at a
// point of the cell, so it needs the point within the residual bound of
// the cell. Margins cover the round-off of both inversions (the simplex
// must be well shaped: every height at least a hundredth of its longest
// edge) and of the distances themselves. A cell so rejected costs a few
// cross products instead of one or three Gauss-Newton runs.
//
// The part that depends on the cell only (the facets' plane normals,
// lengths and orientation, the tolerance bound of each facet, the residual
// bound and the largest corner coordinate) is formed per candidate for a
// few points, once per cell of the search for many. A NaN anywhere makes
// every comparison false: nothing rejected.
// (Left uninitialised by construction: simplex_test writes every member
// that surely_outside reads.)
template <std::size_t D>
struct SimplexTest {
  bool usable;  // a well-shaped TRI3 in the plane or TET4 in space
  bool flip[D + 1];
  double corner_scale;
  double residual_bound;  // 2 · residual
  double normal[D + 1][D];
  double length[D + 1];
  double tol_bound[D + 1];  // (−tol − slack) · height
};

// The normal of the plane of the facet opposite corner i of a simplex of
// D + 1 corners x (unnormalised, from the facet's first corner `o`).
template <std::size_t D>
void facet_normal(const double* x, std::size_t i, const double*& o, double* n) {
  // The facet's corners are the corners but i, in order.
  o = x + (i == 0 ? 1 : 0) * D;
  const double* b = x + (i <= 1 ? 2 : 1) * D;
  if constexpr (D == 3) {
    const double* e = x + (i <= 2 ? 3 : 2) * D;
    const double u[3] = {b[0] - o[0], b[1] - o[1], b[2] - o[2]};
    const double v[3] = {e[0] - o[0], e[1] - o[1], e[2] - o[2]};
    n[0] = u[1] * v[2] - u[2] * v[1];
    n[1] = u[2] * v[0] - u[0] * v[2];
    n[2] = u[0] * v[1] - u[1] * v[0];
  } else {
    static_assert(D == 2);
    n[0] = -(b[1] - o[1]);
    n[1] = b[0] - o[0];
  }
}

// Whether p lies on the inner side of (or on) the plane of every facet:
// then every signed distance below is at least 0, beyond no bound, and
// the point is never rejected. Decided from signs alone, with the same
// products as the full test, without its square roots and divisions.
template <std::size_t D>
bool inside_every_facet(const double* x, const double* p) {
  for (std::size_t i = 0; i <= D; ++i) {
    const double* o;
    double n[D];
    facet_normal<D>(x, i, o, n);
    double corner = 0.0, point = 0.0;
    for (std::size_t a = 0; a < D; ++a) {
      corner += n[a] * (x[i * D + a] - o[a]);
      point += n[a] * (p[a] - o[a]);
    }
    if (!((corner > 0.0 ? point : -point) >= 0.0)) return false;
  }
  return true;
}

// Fills `t`, the cell's part for a simplex of D + 1 corners x (D values
// each) with residual bound `residual`; not usable when a height is below
// a hundredth of the longest edge, or NaN.
template <std::size_t D>
void simplex_test(const double* x, double residual, double tol, SimplexTest<D>& t) {
  constexpr std::size_t corners = D + 1;
  t.usable = false;
  double scale = 0.0, edge2 = 0.0;
  for (std::size_t i = 0; i < corners; ++i)
    for (std::size_t a = 0; a < D; ++a) scale = std::max(scale, std::fabs(x[i * D + a]));
  for (std::size_t i = 0; i < corners; ++i)
    for (std::size_t j = i + 1; j < corners; ++j) {
      double l2 = 0.0;
      for (std::size_t a = 0; a < D; ++a) l2 += (x[i * D + a] - x[j * D + a]) * (x[i * D + a] - x[j * D + a]);
      edge2 = std::max(edge2, l2);
    }
  const double min_height = 1e-2 * std::sqrt(edge2);
  constexpr double kCoordinateSlack = 1e-6;
  for (std::size_t i = 0; i < corners; ++i) {
    const double* o;
    double* n = t.normal[i];
    facet_normal<D>(x, i, o, n);
    double len2 = 0.0, corner = 0.0;
    for (std::size_t a = 0; a < D; ++a) {
      len2 += n[a] * n[a];
      corner += n[a] * (x[i * D + a] - o[a]);
    }
    const double len = std::sqrt(len2);
    const double height = std::fabs(corner) / len;
    if (!(height >= min_height)) return;  // flat, or NaN
    t.flip[i] = !(corner > 0.0);
    t.length[i] = len;
    t.tol_bound[i] = (-tol - kCoordinateSlack) * height;
  }
  t.corner_scale = scale;
  t.residual_bound = 2.0 * residual;
  t.usable = true;
}

// Whether p (D values) is surely outside the simplex of corners x whose
// cell part is `t`; false when `t` is not usable.
template <std::size_t D>
bool surely_outside(const SimplexTest<D>& t, const double* x, const double* p) {
  if (!t.usable) return false;
  double scale = 0.0;
  for (std::size_t a = 0; a < D; ++a) scale = std::max(scale, std::fabs(p[a]));
  scale = std::max(scale, t.corner_scale);
  const double margin = 1e-12 * scale;
  bool beyond_tol = false, beyond_residual = false;
  for (std::size_t i = 0; i <= D; ++i) {
    // The facet opposite corner i starts at corner 0, or 1 for i = 0.
    const double* o = x + (i == 0 ? D : 0);
    const double* n = t.normal[i];
    double point = 0.0;
    for (std::size_t a = 0; a < D; ++a) point += n[a] * (p[a] - o[a]);
    const double dist = (t.flip[i] ? -point : point) / t.length[i];
    if (dist < t.tol_bound[i] - margin) beyond_tol = true;
    if (-dist > t.residual_bound + margin) beyond_residual = true;
  }
  return beyond_tol && beyond_residual;
}

// The straight simplices the test applies to: a TRI3 in the plane (2), a
// TET4 in space (3); 0 for any other cell.
std::size_t simplex_dim(const CellSnapshot& s, std::size_t c) {
  const ElementType type = s.cells[c].type;
  if (type == ElementType::TRI3 && s.dim == 2) return 2;
  if (type == ElementType::TET4 && s.dim == 3) return 3;
  return 0;
}

// The tetrahedra's parts of a search, one per cell, when there are enough
// points to pay for them (empty otherwise: each candidate forms its own).
// A triangle's part is formed per candidate: kept ones measured slower.
struct SimplexTests {
  std::vector<SimplexTest<3>> tetrahedra;
};

// Whether p lies so far outside cell c that no inversion accepts it (see
// above); false for cells other than straight simplices.
bool surely_outside_simplex(const CellSnapshot& s, const Grid& g, const SimplexTests& kept, std::size_t c,
                            std::span<const double> p, double tol) {
  const std::size_t d = simplex_dim(s, c);
  if (d == 0) return false;
  const double* x = s.cell_positions(c).data();
  if (d == 2) {
    if (inside_every_facet<2>(x, p.data())) return false;
    SimplexTest<2> t;
    simplex_test<2>(x, g.residual(c), tol, t);
    return surely_outside<2>(t, x, p.data());
  }
  if (!kept.tetrahedra.empty()) return surely_outside<3>(kept.tetrahedra[c], x, p.data());
  if (inside_every_facet<3>(x, p.data())) return false;
  SimplexTest<3> t;
  simplex_test<3>(x, g.residual(c), tol, t);
  return surely_outside<3>(t, x, p.data());
}

// Whether p lies in the padded box of cell c.
bool in_padded_box(const Grid& g, std::size_t c, std::span<const double> p) {
  const std::size_t d = p.size();
  const double* box = g.box(c);
  for (std::size_t a = 0; a < d; ++a)
    if (box[a] > p[a] || p[a] > box[d + a]) return false;
  return true;
}

// Whether cell c accepts p (its padded box reaching p): inversion, no
// residual left, ξ in the reference cell enlarged by tol. The free
// inversion from the centroid is tried first; when it does not land, the
// inversion kept inside the reference cell, from the reference position of
// the node nearest to p (where a point at or near a node is found at
// once), then from the centroid. On success xi and shape hold the accepted
// coordinates and weights. (The caller has checked the padded box: most
// candidates stop there.)
bool accepts(const CellSnapshot& s, const Grid& g, const SimplexTests& simplex, std::size_t c,
             std::span<const double> p, double tol, std::span<double> xi, std::span<double> shape) {
  if (surely_outside_simplex(s, g, simplex, c, p, tol)) return false;
  const double residual = g.residual(c);
  invert_cell_map(s, c, p, false, xi);
  if (lands(s, c, p, tol, residual, xi, shape)) return true;
  invert_inside(s, c, p, nearest_node_ref(s, c, p), xi);
  if (lands(s, c, p, tol, residual, xi, shape)) return true;
  invert_inside(s, c, p, kind(s.cells[c].type).ref_centroid(), xi);
  return lands(s, c, p, tol, residual, xi, shape);
}

}  // namespace

void solve_normal_into(std::span<const double> jac, std::span<const double> r, std::size_t m, std::size_t n,
                       std::span<double> work, std::span<double> delta) {
  detail::solve_normal_equations(jac.data(), r.data(), m, n, work.data(), work.data() + n * n, delta.data());
}

std::vector<double> solve_normal(std::span<const double> jacobian, std::span<const double> residual, std::size_t m,
                                 std::size_t n) {
  std::vector<double> work(n * n + n), delta(n);
  solve_normal_into(jacobian, residual, m, n, work, delta);
  return delta;
}

std::vector<double> reference_centroid(ElementType type) {
  const std::span<const double> c = kind(type).ref_centroid();
  return std::vector<double>(c.begin(), c.end());
}

namespace {

// From this many points on, the per-cell part of the tetrahedron rejection
// is computed once for every cell (each point meets a few rejected
// tetrahedra; 10^5 points in 10^5 tetrahedra: 25 % less time in all).
constexpr std::size_t kSimplexTestsFrom = 256;

}  // namespace

std::size_t Locations::kind_dim(ElementType type) { return kind(type).topological_dim(); }

Result<Locations> locate_points(const Mesh& host, std::span<const std::vector<double>> points, double tol) {
  CellSnapshot s = ROR_TRY(snapshot_cells(
      host, [](std::size_t, ElementType t) -> Result<bool> { return t != ElementType::POI1; }));
  Locations out;
  out.hit_.assign(points.size(), Locations::kAbsent);
  if (s.cells.empty()) return out;
  for (std::size_t i = 0; i < points.size(); ++i)
    if (points[i].size() != s.dim)
      return fail("locate_points: point {} has {} coordinate(s) but the host mesh lives in {}-D", i,
                  points[i].size(), s.dim);
  // One row of reference coordinates and one of weights per point, as wide
  // as the widest host cell needs.
  {
    std::array<bool, kElementTypeCount> seen{};
    for (const CellSnapshot::Cell& c : s.cells) seen[static_cast<std::size_t>(c.type)] = true;
    for (std::size_t t = 0; t < kElementTypeCount; ++t)
      if (seen[t]) {
        const ElementKind& k = kind(static_cast<ElementType>(t));
        out.xi_stride_ = std::max(out.xi_stride_, k.topological_dim());
        out.weight_stride_ = std::max(out.weight_stride_, k.nodes_per_cell());
      }
    out.xi_.resize(points.size() * out.xi_stride_);
    out.weights_.resize(points.size() * out.weight_stride_);
  }
  const Grid grid = Grid::build(s);
  // Each point's answer is its own; the order only keeps cells in cache.
  const std::vector<std::size_t> order = grid.visiting_order(points);
  // The cell-only part of the early rejection of tetrahedra, once per
  // cell, when there are enough points to pay for it (a triangle's part is
  // too cheap to be worth keeping: measured no faster).
  SimplexTests simplex;
  if (s.dim == 3 && points.size() >= kSimplexTestsFrom) {
    simplex.tetrahedra.resize(s.cells.size());
    par::for_each_piece(s.cells.size(), par::kMinItems, [&](std::size_t begin, std::size_t end) {
      for (std::size_t c = begin; c < end; ++c) {
        simplex.tetrahedra[c].usable = false;
        if (simplex_dim(s, c) == 3)
          simplex_test<3>(s.cell_positions(c).data(), grid.residual(c), tol, simplex.tetrahedra[c]);
      }
    });
  }
  constexpr std::size_t kLookAhead = 8;
  par::for_each_piece(points.size(), par::kMinItems, [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      // The visiting order jumps around the points and the answers: ask
      // for those a few steps ahead early.
      if (k + kLookAhead < end) {
        const std::size_t ahead = order[k + kLookAhead];
        __builtin_prefetch(&out.hit_[ahead], 1);
        __builtin_prefetch(out.xi_.data() + ahead * out.xi_stride_, 1);
        __builtin_prefetch(out.weights_.data() + ahead * out.weight_stride_, 1);
        __builtin_prefetch(&points[ahead]);
      }
      if (k + kLookAhead / 2 < end) __builtin_prefetch(points[order[k + kLookAhead / 2]].data());
      const std::size_t i = order[k];
      const std::span<const double> p = points[i];
      // Each candidate works in the point's own rows (a point no cell
      // accepts leaves them unread).
      double* const xi = out.xi_.data() + i * out.xi_stride_;
      double* const shape = out.weights_.data() + i * out.weight_stride_;
      for (const std::uint32_t c : grid.candidates(p)) {
        if (!in_padded_box(grid, c, p)) continue;
        const std::size_t n = kind(s.cells[c].type).topological_dim();
        const std::size_t npc = s.cells[c].count;
        if (!accepts(s, grid, simplex, c, p, tol, std::span<double>(xi, n), std::span<double>(shape, npc))) continue;
        out.hit_[i] = c;
        break;
      }
    }
  });
  // The answers refer to the host cells' copied connectivity.
  out.cells_ = std::move(s.cells);
  out.nodes_ = std::move(s.nodes);
  return out;
}

}  // namespace ror::ops::geom
