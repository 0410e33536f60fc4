/*
 * Matches an external Gauss rule to the library's rule for the same element type, giving for each
 * library point the index of the external point that plays its part. `match_gauss` first has
 * `RefMap::fit` find the affine map from the library's reference element to the external one, then
 * `rule` carries the library's points and weights through that map, and finally the two rules are
 * compared in external coordinates. Any shape, point count, position or weight that disagrees ends
 * in a refusal, so an index list is returned only for the same quadrature.
 */
#include "ops/mesh/io/gauss_map.hpp"

#include <algorithm>
#include <cmath>

#include "atoms/element_kind.hpp"
#include "containers/finite_element_space/geometry.hpp"
#include "core/format.hpp"

namespace ror::ops::mesh {
namespace {

constexpr double kRelTol = 1e-8;
constexpr double kMinNormal = 2.2250738585072014e-308;

// Solves S X = R in place for a square system of size m (m <= 4) with r
// right-hand sides, by Gaussian elimination with partial pivoting. False
// for a singular system.
bool solve_small(std::size_t m, std::size_t r, double (*s)[4], double (*rhs)[3]) {
  for (std::size_t col = 0; col < m; ++col) {
    std::size_t piv = col;
    for (std::size_t i = col + 1; i < m; ++i)
      if (std::fabs(s[i][col]) > std::fabs(s[piv][col])) piv = i;
    // Written as a negated comparison so that a NaN pivot is refused along with a zero one.
    if (!(std::fabs(s[piv][col]) > 0)) return false;
    if (piv != col) {
      std::swap_ranges(s[col], s[col] + m, s[piv]);
      std::swap_ranges(rhs[col], rhs[col] + r, rhs[piv]);
    }
    for (std::size_t i = col + 1; i < m; ++i) {
      const double f = s[i][col] / s[col][col];
      if (f == 0) continue;
      for (std::size_t j = col; j < m; ++j) s[i][j] -= f * s[col][j];
      for (std::size_t j = 0; j < r; ++j) rhs[i][j] -= f * rhs[col][j];
    }
  }
  // Runs from the last row up: the rows below `i` already hold their solution in `rhs`, and the
  // pivot test above guarantees a non-zero diagonal.
  for (std::size_t i = m; i-- > 0;) {
    for (std::size_t j = 0; j < r; ++j) {
      double v = rhs[i][j];
      for (std::size_t k = i + 1; k < m; ++k) v -= s[i][k] * rhs[k][j];
      rhs[i][j] = v / s[i][i];
    }
  }
  return true;
}

}  // namespace

Result<RefMap> RefMap::fit(ElementType type, NodeOrder order, std::span<const double> ref_nodes) {
  const ElementKind& k = kind(type);
  const std::size_t t = k.topological_dim(), n = k.nodes_per_cell();
  if (t == 0) return fail("{}: no reference element to map", name(type));
  if (ref_nodes.size() != n * t)
    return fail("{}: the reference element holds {} nodes of {} coordinates, got {} values", name(type), n, t,
                ref_nodes.size());
  const auto perm = permutation(order, type);
  const RefPoints lib = k.ref_nodes();
  const std::size_t c = k.corner_count();
  // Coordinate `i` of the external node that stands for library node `node`; `perm` translates
  // library numbering into the caller's order.
  auto ext = [&](std::size_t node, std::size_t i) { return ref_nodes[perm[node] * t + i]; };

  // Unknowns M ((t+1) × t): row j < t is column j of A, row t is b. The
  // corners give Q M = X with Q's row j = (ξ_j, 1). Simplices (c = t + 1)
  // solve that square system, which is the exact interpolation; the other
  // shapes solve the normal equations QᵀQ M = QᵀX of the least squares.
  const std::size_t m = t + 1;
  double s[4][4] = {};
  double rhs[4][3] = {};
  // For a segment whose library ends are -1 and 1 and external ends 0 and 1, the rows (-1, 1) and
  // (1, 1) with right-hand sides 0 and 1 give A = 0.5, b = 0.5.
  if (c == m) {
    for (std::size_t j = 0; j < c; ++j) {
      for (std::size_t q = 0; q < t; ++q) s[j][q] = lib[j][q];
      s[j][t] = 1;
      for (std::size_t i = 0; i < t; ++i) rhs[j][i] = ext(j, i);
    }
  } else {
    for (std::size_t j = 0; j < c; ++j) {
      double row[4];
      for (std::size_t q = 0; q < t; ++q) row[q] = lib[j][q];
      row[t] = 1;
      for (std::size_t p = 0; p < m; ++p) {
        for (std::size_t q = 0; q < m; ++q) s[p][q] += row[p] * row[q];
        for (std::size_t i = 0; i < t; ++i) rhs[p][i] += row[p] * ext(j, i);
      }
    }
  }
  if (!solve_small(m, t, s, rhs)) return fail("{}: degenerate external reference element", name(type));

  RefMap map;
  map.t = t;
  // Row q of the solution is column q of A, hence the swapped indices when filling the row-major
  // `map.a`.
  for (std::size_t i = 0; i < t; ++i) {
    for (std::size_t q = 0; q < t; ++q) map.a[i * t + q] = rhs[q][i];
    map.b[i] = rhs[t][i];
  }
  map.det = small_determinant(map.a, t);
  // At least 1, so the tolerance is absolute for small elements and relative for large ones: a
  // largest coordinate of 200 allows 2e-6.
  double scale = 1.0;
  for (double v : ref_nodes) scale = std::max(scale, std::fabs(v));
  map.scale = scale;

  const double tol = kRelTol * scale;
  double y[3];
  // Checks every node, not just the corners used in the fit, so a misplaced mid-side node or a
  // wrong numbering is caught here. NaN fails the negated test too.
  for (std::size_t node = 0; node < n; ++node) {
    map.apply(lib[node], std::span<double>(y, t));
    for (std::size_t i = 0; i < t; ++i)
      if (!(std::fabs(y[i] - ext(node, i)) <= tol))
        return fail(
            "{}: the external reference element is not an affine image of rororide's (node {} does not land where "
            "the {} numbering puts it)",
            name(type), node, debug_name(order));
  }
  return map;
}

// `out` must not overlap `xi`, which is read again for each output coordinate.
void RefMap::apply(std::span<const double> xi, std::span<double> out) const {
  for (std::size_t i = 0; i < t; ++i) {
    double v = b[i];
    for (std::size_t q = 0; q < t; ++q) v += a[i * t + q] * xi[q];
    out[i] = v;
  }
}

QuadraturePoints RefMap::rule(ElementType type) const {
  QuadraturePoints lib = kind(type).gauss();
  QuadraturePoints out;
  out.points.resize(lib.points.size());
  for (std::size_t g = 0; g < lib.size(); ++g)
    apply(std::span<const double>(lib.points).subspan(g * t, t), std::span<double>(out.points).subspan(g * t, t));
  // Weights scale with the size of the volume change; the absolute value keeps their sign when the
  // map reverses orientation.
  const double f = std::fabs(det);
  out.weights.reserve(lib.size());
  for (double w : lib.weights) out.weights.push_back(w * f);
  return out;
}

Result<std::vector<std::uint64_t>> match_gauss(ElementType type, NodeOrder order, std::span<const double> ref_nodes,
                                               std::span<const double> points, std::span<const double> weights) {
  const RefMap map = ROR_TRY(RefMap::fit(type, order, ref_nodes));
  const QuadraturePoints lib = map.rule(type);
  const std::size_t h = lib.size(), t = map.t;
  // Must precede the search below, which indexes `points` and `weights` by the library's count.
  if (weights.size() != h || points.size() != h * t)
    return fail("{}: the external rule has {} point(s), rororide's has {}", name(type), weights.size(), h);
  const double tol = kRelTol * map.scale;
  double wmax = kMinNormal;
  for (double w : lib.weights) wmax = std::max(wmax, std::fabs(w));
  const double wtol = kRelTol * wmax;

  std::vector<std::uint64_t> out;
  out.reserve(h);
  for (std::size_t g = 0; g < h; ++g) {
    auto no_counterpart = [&] {
      return fail("{}: Gauss point {} of rororide's rule has no counterpart in the external rule (not the same "
                  "quadrature)",
                  name(type), g);
    };
    // `h` means not found, as valid indices stop at h - 1. The first external point within
    // tolerance in each coordinate is taken, and only its weight is then compared. Two points
    // listed in the opposite order give {1, 0}.
    std::size_t found = h;
    for (std::size_t j = 0; j < h && found == h; ++j) {
      bool close = true;
      for (std::size_t i = 0; i < t && close; ++i)
        close = std::fabs(lib.points[g * t + i] - points[j * t + i]) <= tol;
      if (close) found = j;
    }
    if (found == h) return no_counterpart();
    if (!(std::fabs(weights[found] - lib.weights[g]) <= wtol)) return no_counterpart();
    out.push_back(found);
  }
  return out;
}

}  // namespace ror::ops::mesh
