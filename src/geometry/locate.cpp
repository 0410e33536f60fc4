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
  std::vector<std::uint32_t> cells;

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
    for (std::size_t c = 1; c < n; ++c)
      for (std::size_t a = 0; a < d; ++a) {
        g.origin[a] = std::fmin(g.origin[a], s.lo[c * d + a]);
        top[a] = std::fmax(top[a], s.hi[c * d + a]);
      }
    const double root = d == 0 ? 1.0 : std::round(std::pow(static_cast<double>(n), 1.0 / static_cast<double>(d)));
    const std::size_t k = static_cast<std::size_t>(std::clamp(root, 1.0, 128.0));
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
    std::vector<std::size_t> blo(n * d), bhi(n * d);
    par::for_each_piece(n, par::kMinItems, [&](std::size_t begin, std::size_t end) {
      for (std::size_t c = begin; c < end; ++c)
        for (std::size_t a = 0; a < d; ++a) {
          const double lo = s.lo[c * d + a], hi = s.hi[c * d + a];
          const double pad = pad_of(lo, hi);
          blo[c * d + a] = g.axis_bucket(a, lo - pad);
          bhi[c * d + a] = g.axis_bucket(a, hi + pad);
        }
    });
    auto for_each_bucket = [&](std::size_t c, auto&& f) {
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
    // in ascending order whatever the threads did.
    std::vector<std::size_t> counts(buckets + 1, 0);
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

  std::span<const std::uint32_t> candidates(std::span<const double> p) const {
    std::size_t b = 0;
    for (std::size_t a = 0; a < origin.size(); ++a) b += strides[a] * axis_bucket(a, p[a]);
    return {cells.data() + offsets[b], offsets[b + 1] - offsets[b]};
  }
};

// Whether cell c accepts p: padded box, inversion, no residual left, ξ in
// the reference cell enlarged by tol. On success xi and shape hold the
// accepted coordinates and weights.
bool accepts(const CellSnapshot& s, std::size_t c, std::span<const double> p, double tol, std::span<double> xi,
             std::span<double> shape) {
  const std::size_t d = s.dim;
  const std::span<const double> lo = s.cell_lo(c), hi = s.cell_hi(c);
  for (std::size_t a = 0; a < p.size(); ++a) {
    const double pad = pad_of(lo[a], hi[a]);
    if (lo[a] - pad > p[a] || p[a] > hi[a] + pad) return false;
  }
  invert_cell_map(s, c, p, false, xi);
  const ElementKind& k = kind(s.cells[c].type);
  k.shape_into(xi, shape);
  const std::span<const double> x = s.cell_positions(c);
  double rho2 = 0.0, diag2 = 0.0;
  for (std::size_t a = 0; a < d; ++a) {
    double v = 0.0;
    for (std::size_t i = 0; i < shape.size(); ++i) v += shape[i] * x[i * d + a];
    rho2 += (p[a] - v) * (p[a] - v);
    diag2 += (hi[a] - lo[a]) * (hi[a] - lo[a]);
  }
  const double rho = std::sqrt(rho2);
  if (!(rho <= 1e-9 * std::max(std::sqrt(diag2), 1.0))) return false;
  return k.contains_ref(xi, tol);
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

Result<std::vector<std::optional<Location>>> locate_points(const Mesh& host,
                                                           std::span<const std::vector<double>> points, double tol) {
  const CellSnapshot s = ROR_TRY(snapshot_cells(
      host, [](std::size_t, ElementType t) -> Result<bool> { return t != ElementType::POI1; }));
  std::vector<std::optional<Location>> out(points.size());
  if (s.cells.empty()) return out;
  for (std::size_t i = 0; i < points.size(); ++i)
    if (points[i].size() != s.dim)
      return fail("locate_points: point {} has {} coordinate(s) but the host mesh lives in {}-D", i,
                  points[i].size(), s.dim);
  const Grid grid = Grid::build(s);
  par::for_each_piece(points.size(), par::kMinItems, [&](std::size_t begin, std::size_t end) {
    std::array<double, kMaxTopologicalDim> xi{};
    std::array<double, kMaxNodesPerCell> shape{};
    for (std::size_t i = begin; i < end; ++i) {
      const std::span<const double> p = points[i];
      for (const std::uint32_t c : grid.candidates(p)) {
        const std::size_t n = kind(s.cells[c].type).topological_dim();
        const std::size_t npc = s.cells[c].count;
        const std::span<double> x(xi.data(), n), w(shape.data(), npc);
        if (!accepts(s, c, p, tol, x, w)) continue;
        const std::span<const NodeId> nodes = s.cell_nodes(c);
        out[i] = Location{std::vector<double>(x.begin(), x.end()), std::vector<double>(w.begin(), w.end()),
                          std::vector<NodeId>(nodes.begin(), nodes.end()), {s.cells[c].submesh, s.cells[c].cell}};
        break;
      }
    }
  });
  return out;
}

}  // namespace ror::ops::geom
