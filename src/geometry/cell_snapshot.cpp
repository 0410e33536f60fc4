/*
 * Flattens the admitted cells of a mesh into contiguous arrays, then inverts the map of single
 * cells from those arrays alone. The copy sizes the arrays for one sub-mesh at a time and fills
 * them in parallel. The inversion starts at the reference centroid and runs one shared
 * Gauss-Newton loop, on stack scratch for the usual dimensions and on heap scratch for the rest.
 */
#include "geometry/cell_snapshot.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

#include "atoms/element_kind.hpp"
#include "containers/mesh/mesh.hpp"
#include "core/format.hpp"
#include "core/parallel.hpp"
#include "geometry/normal_equations.hpp"

namespace ror::ops::geom {

Result<CellSnapshot> snapshot_cells(const Mesh& mesh, FunctionRef<Result<bool>(std::size_t, ElementType)> admit) {
  CellSnapshot s;
  bool dim_set = false;
  for (std::size_t si = 0; si < mesh.subs.size(); ++si) {
    auto sub = mesh.subs[si].read();
    const ElementType type = sub->element_type();
    // A skipped sub-mesh still uses up its index, so Cell::submesh is a position in mesh.subs and
    // not a rank among the admitted ones.
    if (!ROR_TRY(admit(si, type))) continue;
    auto coords = sub->coords().read();
    const std::size_t d = coords->dim();
    // Taken from the first admitted sub-mesh, even one without cells; stays 0 when none is
    // admitted.
    if (!dim_set) {
      s.dim = d;
      dim_set = true;
    }
    // Sub-meshes of one mesh share one registry, so d never changes.
    const std::size_t npc = kind(type).nodes_per_cell();
    const std::span<const NodeId> conn = sub->connectivity();
    const std::size_t cells = npc ? conn.size() / npc : 0;
    // Filled in parallel pieces at fixed places; the dead node reported is
    // the first in connectivity order whatever the threads did.
    const std::size_t first_cell = s.cells.size(), first_node = s.nodes.size();
    s.cells.resize(first_cell + cells);
    s.nodes.resize(first_node + cells * npc);
    s.positions.resize((first_node + cells * npc) * d);
    s.lo.resize((first_cell + cells) * d);
    s.hi.resize((first_cell + cells) * d);
    const std::span<const double> pos = coords->active_positions();
    const Coords& registry = *coords;
    // conn.size() is one past the last valid index and stands for "no dead node".
    std::atomic<std::size_t> first_dead{conn.size()};
    par::for_each_piece(cells, par::kMinItems, [&](std::size_t begin, std::size_t end) {
      for (std::size_t c = begin; c < end; ++c) {
        const std::size_t at = first_node + c * npc;
        s.cells[first_cell + c] = CellSnapshot::Cell{at, npc, type, si, c};
        double* lo = s.lo.data() + (first_cell + c) * d;
        double* hi = s.hi.data() + (first_cell + c) * d;
        for (std::size_t j = 0; j < npc; ++j) {
          const NodeId n = conn[c * npc + j];
          if (!registry.is_live(n)) {
            std::size_t seen = first_dead.load(std::memory_order_relaxed);
            // Lowers first_dead to the minimum: a failed exchange reloads `seen`, and the loop
            // stops once another thread has stored a smaller index. With dead nodes at 7 and 4, 4
            // remains in either order. The piece can then stop, since its later nodes have larger
            // indices.
            while (c * npc + j < seen && !first_dead.compare_exchange_weak(seen, c * npc + j)) {
            }
            return;
          }
          s.nodes[at + j] = n;
          const double* x = pos.data() + std::size_t{n} * d;
          double* to = s.positions.data() + (at + j) * d;
          // The usual dimensions as fixed copies (a copy of run-time
          // length is a library call per node).
          if (d == 3) {
            to[0] = x[0], to[1] = x[1], to[2] = x[2];
          } else if (d == 2) {
            to[0] = x[0], to[1] = x[1];
          } else {
            std::copy(x, x + d, to);
          }
          for (std::size_t a = 0; a < d; ++a) {
            // The first node seeds the box because the storage starts uninitialised. If that value
            // is NaN, the next node's value replaces it.
            lo[a] = j == 0 ? x[a] : min_ignoring_nan(lo[a], x[a]);
            hi[a] = j == 0 ? x[a] : max_ignoring_nan(hi[a], x[a]);
          }
        }
      }
    });
    // An empty connectivity passes, both sides being 0.
    if (first_dead.load() != conn.size()) return fail("node {} not found or collected", conn[first_dead.load()]);
  }
  return s;
}

namespace {

// Gauss-Newton on the map of a cell with `npc` nodes (positions `x`, stride
// `stride`), m coordinates and n reference coordinates; fixed or run-time
// sizes (see normal_equations.hpp). `r` holds m values, `jac` m·n, `work`
// n·n + n, `delta` n.
template <class M, class N>
void gauss_newton(const ElementKind& k, std::size_t npc, std::size_t stride, std::span<const double> x,
                  std::span<const double> p, bool clamp, std::span<double> xi, M m, N n, double* r, double* jac,
                  double* work, double* delta) {
  std::array<double, kMaxNodesPerCell> shape;
  std::array<double, kMaxNodesPerCell * kMaxTopologicalDim> dshape;
  for (int step = 0; step < 40; ++step) {
    k.shape_into(xi, std::span<double>(shape.data(), npc));
    // The residual r = p − x(ξ) at the current ξ.
    for (std::size_t a = 0; a < m; ++a) {
      double v = 0.0;
      for (std::size_t i = 0; i < npc; ++i) v += shape[i] * x[i * stride + a];
      r[a] = p[a] - v;
    }
    k.dshape_into(xi, std::span<double>(dshape.data(), npc * n));
    std::fill(jac, jac + static_cast<std::size_t>(m) * n, 0.0);
    // The Jacobian, stored by rows: entry a·n + j is the derivative of coordinate a along
    // reference direction j.
    for (std::size_t i = 0; i < npc; ++i)
      for (std::size_t a = 0; a < m; ++a)
        for (std::size_t j = 0; j < n; ++j) jac[a * n + j] += x[i * stride + a] * dshape[i * n + j];
    detail::solve_normal_equations(jac, r, m, n, work, work + static_cast<std::size_t>(n) * n, delta);
    double norm2 = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      xi[j] += delta[j];
      norm2 += delta[j] * delta[j];
    }
    // The stopping test below uses the step as solved, before clamping. An iteration that keeps
    // being pushed back from the boundary therefore runs on to the step limit, even when ξ no
    // longer moves.
    if (clamp) k.clamp_ref(xi);
    if (std::sqrt(norm2) <= 1e-12) break;
  }
}

// The sizes are compile-time constants, so the scratch needs no heap. M is also passed as the
// stride of `x`, which is right only when the snapshot's dimension is M.
template <std::size_t M, std::size_t N>
void invert_fixed(const ElementKind& k, std::size_t npc, std::span<const double> x, std::span<const double> p,
                  bool clamp, std::span<double> xi) {
  std::array<double, M> r;
  std::array<double, M * N> jac;
  std::array<double, N * N + N> work;
  std::array<double, N> delta;
  gauss_newton(k, npc, M, x, p, clamp, xi, detail::Size<M>{}, detail::Size<N>{}, r.data(), jac.data(), work.data(),
               delta.data());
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
  // The fixed versions step through the positions by m, so m has to equal the snapshot's
  // dimension.
  if (m == s.dim) {
    // Packs both sizes into one number, distinct for each pair while n is below 4: m = 3 with n =
    // 2 gives 14. A cell with n = 0 matches no case and goes to the general call.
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
  // Any other sizes, on the heap.
  std::vector<double> r(m), jac(m * n), work(n * n + n), delta(n);
  // Here the stride is s.dim, independent of m.
  gauss_newton(k, npc, s.dim, x, p, clamp, xi, m, n, r.data(), jac.data(), work.data(), delta.data());
}

}  // namespace ror::ops::geom
