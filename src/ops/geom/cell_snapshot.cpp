/*
 * Copies the admitted cells of a mesh into flat arrays of nodes, positions and bounding boxes, and
 * finds the reference coordinates of a point in one of those cells by iteration. The inversion
 * works from the snapshot and the element kind alone, so it takes no lock on the mesh and needs a
 * snapshot filled beforehand. Cells of different types lie side by side, which is why each one
 * records its own start and node count.
 */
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
    // An error from the predicate ends the whole snapshot. A refused sub-mesh is skipped, but si
    // still counts it, so the index stored in a cell refers to mesh.subs and not to the admitted
    // ones.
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
      // The start is taken before this cell's nodes are appended: after two 3-node cells the third
      // starts at node 6, and its positions at 6 * d.
      CellSnapshot::Cell cell{s.nodes.size(), npc, type, si, c};
      // Each box takes d entries in lo and in hi, so in 2D the third cell's box is at entries 4
      // and 5.
      const std::size_t box = s.lo.size();
      for (std::size_t j = 0; j < npc; ++j) {
        const NodeId n = conn[c * npc + j];
        Result<std::span<const double>> x = coords->position(n);
        if (!x.ok()) return fail("node {} not found or collected", n);
        s.nodes.push_back(n);
        s.positions.insert(s.positions.end(), x->begin(), x->end());
        // The first node seeds both corners, so no artificial starting bound can leak into the
        // box.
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

// Starts at the reference centroid and repeats: map xi to space, take the residual to p, solve for
// a step, add it. There is no convergence flag; after 40 steps xi is simply the last iterate. xi
// needs room for the cell's topological dimension, and p may not have more coordinates than the
// snapshot.
void invert_cell_map(const CellSnapshot& s, std::size_t c, std::span<const double> p, bool clamp,
                     std::span<double> xi) {
  const ElementKind& k = kind(s.cells[c].type);
  const std::size_t n = k.topological_dim();
  const std::size_t npc = s.cells[c].count;
  const std::size_t m = p.size();
  const std::span<const double> x = s.cell_positions(c);
  const std::span<const double> start = k.ref_centroid();
  std::copy(start.begin(), start.end(), xi.begin());
  std::array<double, kMaxNodesPerCell> shape{};
  std::array<double, kMaxNodesPerCell * kMaxTopologicalDim> dshape{};
  // At most 3 coordinates per point in practice; larger spaces use the heap.
  std::array<double, 3> r_small{};
  std::array<double, 3 * kMaxTopologicalDim> j_small{};
  std::vector<double> r_big, j_big;
  std::span<double> r(r_small.data(), m);
  std::span<double> jac(j_small.data(), m * n);
  if (m > 3) {
    r_big.assign(m, 0.0);
    j_big.assign(m * n, 0.0);
    r = r_big;
    jac = j_big;
  }
  std::array<double, kMaxTopologicalDim * kMaxTopologicalDim + kMaxTopologicalDim> work{};
  std::array<double, kMaxTopologicalDim> delta{};
  for (int step = 0; step < 40; ++step) {
    k.shape_into(xi, std::span<double>(shape.data(), npc));
    for (std::size_t a = 0; a < m; ++a) {
      double v = 0.0;
      for (std::size_t i = 0; i < npc; ++i) v += shape[i] * x[i * s.dim + a];
      r[a] = p[a] - v;
    }
    k.dshape_into(xi, std::span<double>(dshape.data(), npc * n));
    std::fill(jac.begin(), jac.end(), 0.0);
    // jac has one row per space coordinate and one column per reference coordinate, so it need not
    // be square: a surface cell in 3D gives 3 × 2.
    for (std::size_t i = 0; i < npc; ++i)
      for (std::size_t a = 0; a < m; ++a)
        for (std::size_t j = 0; j < n; ++j) jac[a * n + j] += x[i * s.dim + a] * dshape[i * n + j];
    solve_normal_into(jac, r, m, n, work, std::span<double>(delta.data(), n));
    double norm2 = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      xi[j] += delta[j];
      norm2 += delta[j] * delta[j];
    }
    if (clamp) k.clamp_ref(xi);
    // The norm is that of the step before clamping, so with clamp set a point outside the cell can
    // use up all the steps while xi rests on the boundary.
    if (std::sqrt(norm2) <= 1e-12) break;
  }
}

}  // namespace ror::ops::geom
