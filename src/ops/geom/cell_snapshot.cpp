#include "ops/geom/cell_snapshot.hpp"

#include <array>
#include <cmath>

#include "atoms/element_kind.hpp"
#include "containers/mesh/mesh.hpp"
#include "format.hpp"
#include "ops/geom/locate.hpp"

namespace ror::ops::geom {

Result<CellSnapshot> snapshot_cells(const Mesh& mesh, FunctionRef<Result<bool>(std::size_t, ElementType)> admit) {
  CellSnapshot s;
  bool dim_set = false;
  for (std::size_t si = 0; si < mesh.subs.size(); ++si) {
    auto sub = mesh.subs[si].read();
    const ElementType type = sub->element_type();
    if (!ROR_TRY(admit(si, type))) continue;
    auto coords = sub->coords().read();
    const std::size_t d = coords->dim();
    if (!dim_set) {
      s.dim = d;
      dim_set = true;
    }
    // Sub-meshes of one mesh share one registry, so d never changes.
    const std::size_t npc = kind(type).nodes_per_cell();
    const std::span<const NodeId> conn = sub->connectivity();
    const std::size_t cells = npc ? conn.size() / npc : 0;
    s.cells.reserve(s.cells.size() + cells);
    s.nodes.reserve(s.nodes.size() + cells * npc);
    s.positions.reserve(s.positions.size() + cells * npc * d);
    for (std::size_t c = 0; c < cells; ++c) {
      CellSnapshot::Cell cell{s.nodes.size(), npc, type, si, c};
      const std::size_t box = s.lo.size();
      for (std::size_t j = 0; j < npc; ++j) {
        const NodeId n = conn[c * npc + j];
        Result<std::span<const double>> x = coords->position(n);
        if (!x.ok()) return fail("node {} not found or collected", n);
        s.nodes.push_back(n);
        s.positions.insert(s.positions.end(), x->begin(), x->end());
        if (j == 0) {
          s.lo.insert(s.lo.end(), x->begin(), x->end());
          s.hi.insert(s.hi.end(), x->begin(), x->end());
        } else {
          for (std::size_t a = 0; a < d; ++a) {
            s.lo[box + a] = std::fmin(s.lo[box + a], (*x)[a]);
            s.hi[box + a] = std::fmax(s.hi[box + a], (*x)[a]);
          }
        }
      }
      if (npc == 0) {
        s.lo.resize(box + d, 0.0);
        s.hi.resize(box + d, 0.0);
      }
      s.cells.push_back(cell);
    }
  }
  return s;
}

namespace {

// The normal equations of a Gauss-Newton step for fixed sizes: the same
// operations in the same order as solve_normal_into, unrolled by the
// compiler.
template <std::size_t M, std::size_t N>
void solve_fixed(const std::array<double, M * N>& j, const std::array<double, M>& r, std::array<double, N>& x) {
  std::array<double, N * N> a;
  std::array<double, N> b;
  for (std::size_t k = 0; k < N; ++k) {
    for (std::size_t l = 0; l < N; ++l) {
      double v = 0.0;
      for (std::size_t t = 0; t < M; ++t) v += j[t * N + k] * j[t * N + l];
      a[k * N + l] = v;
    }
    double v = 0.0;
    for (std::size_t t = 0; t < M; ++t) v += j[t * N + k] * r[t];
    b[k] = v;
  }
  for (std::size_t i = 0; i < N; ++i) {
    std::size_t pivot = i;
    for (std::size_t row = i + 1; row < N; ++row)
      if (std::fabs(a[row * N + i]) > std::fabs(a[pivot * N + i])) pivot = row;
    if (std::fabs(a[pivot * N + i]) < 1e-300) {
      x.fill(0.0);
      return;
    }
    if (pivot != i) {
      for (std::size_t l = 0; l < N; ++l) std::swap(a[i * N + l], a[pivot * N + l]);
      std::swap(b[i], b[pivot]);
    }
    for (std::size_t k = i + 1; k < N; ++k) {
      const double f = a[k * N + i] / a[i * N + i];
      for (std::size_t l = i; l < N; ++l) a[k * N + l] -= f * a[i * N + l];
      b[k] -= f * b[i];
    }
  }
  for (std::size_t k = N; k-- > 0;) {
    double v = b[k];
    for (std::size_t l = k + 1; l < N; ++l) v -= a[k * N + l] * x[l];
    x[k] = v / a[k * N + k];
  }
}

template <std::size_t M, std::size_t N>
void invert_fixed(const ElementKind& k, std::size_t npc, std::span<const double> x, std::span<const double> p,
                  bool clamp, std::span<double> xi) {
  std::array<double, kMaxNodesPerCell> shape;
  std::array<double, kMaxNodesPerCell * N> dshape;
  std::array<double, M> r;
  std::array<double, M * N> jac;
  std::array<double, N> delta;
  for (int step = 0; step < 40; ++step) {
    k.shape_into(xi, std::span<double>(shape.data(), npc));
    for (std::size_t a = 0; a < M; ++a) {
      double v = 0.0;
      for (std::size_t i = 0; i < npc; ++i) v += shape[i] * x[i * M + a];
      r[a] = p[a] - v;
    }
    k.dshape_into(xi, std::span<double>(dshape.data(), npc * N));
    jac.fill(0.0);
    for (std::size_t i = 0; i < npc; ++i)
      for (std::size_t a = 0; a < M; ++a)
        for (std::size_t j = 0; j < N; ++j) jac[a * N + j] += x[i * M + a] * dshape[i * N + j];
    solve_fixed<M, N>(jac, r, delta);
    double norm2 = 0.0;
    for (std::size_t j = 0; j < N; ++j) {
      xi[j] += delta[j];
      norm2 += delta[j] * delta[j];
    }
    if (clamp) k.clamp_ref(xi);
    if (std::sqrt(norm2) <= 1e-12) break;
  }
}

// Any sizes, on the heap where they exceed the fixed buffers.
void invert_any(const ElementKind& k, std::size_t npc, std::size_t dim, std::span<const double> x,
                std::span<const double> p, bool clamp, std::span<double> xi) {
  const std::size_t n = k.topological_dim();
  const std::size_t m = p.size();
  std::array<double, kMaxNodesPerCell> shape{};
  std::array<double, kMaxNodesPerCell * kMaxTopologicalDim> dshape{};
  std::vector<double> r(m), jac(m * n), work(n * n + n), delta(n);
  for (int step = 0; step < 40; ++step) {
    k.shape_into(xi, std::span<double>(shape.data(), npc));
    for (std::size_t a = 0; a < m; ++a) {
      double v = 0.0;
      for (std::size_t i = 0; i < npc; ++i) v += shape[i] * x[i * dim + a];
      r[a] = p[a] - v;
    }
    k.dshape_into(xi, std::span<double>(dshape.data(), npc * n));
    std::fill(jac.begin(), jac.end(), 0.0);
    for (std::size_t i = 0; i < npc; ++i)
      for (std::size_t a = 0; a < m; ++a)
        for (std::size_t j = 0; j < n; ++j) jac[a * n + j] += x[i * dim + a] * dshape[i * n + j];
    solve_normal_into(jac, r, m, n, work, delta);
    double norm2 = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      xi[j] += delta[j];
      norm2 += delta[j] * delta[j];
    }
    if (clamp) k.clamp_ref(xi);
    if (std::sqrt(norm2) <= 1e-12) break;
  }
}

}  // namespace

void invert_cell_map(const CellSnapshot& s, std::size_t c, std::span<const double> p, bool clamp,
                     std::span<double> xi) {
  const ElementKind& k = kind(s.cells[c].type);
  const std::size_t n = k.topological_dim();
  const std::size_t npc = s.cells[c].count;
  const std::span<const double> x = s.cell_positions(c);
  const std::span<const double> start = k.ref_centroid();
  std::copy(start.begin(), start.end(), xi.begin());
  // Points carry exactly the snapshot's dimension (checked by the callers).
  const std::size_t m = p.size();
  if (m == s.dim) {
    switch (m * 4 + n) {
      case 1 * 4 + 1: return invert_fixed<1, 1>(k, npc, x, p, clamp, xi);
      case 2 * 4 + 1: return invert_fixed<2, 1>(k, npc, x, p, clamp, xi);
      case 2 * 4 + 2: return invert_fixed<2, 2>(k, npc, x, p, clamp, xi);
      case 3 * 4 + 1: return invert_fixed<3, 1>(k, npc, x, p, clamp, xi);
      case 3 * 4 + 2: return invert_fixed<3, 2>(k, npc, x, p, clamp, xi);
      case 3 * 4 + 3: return invert_fixed<3, 3>(k, npc, x, p, clamp, xi);
      default: break;
    }
  }
  invert_any(k, npc, s.dim, x, p, clamp, xi);
}

}  // namespace ror::ops::geom
