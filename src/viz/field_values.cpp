/*
 * Turns a field into numbers ready for colouring, per cell of a sub-mesh or per node. A caller
 * picks a component name with resolve_component, prepares a context for one sub-mesh with
 * for_submesh, then passes that context to the readers of nodal or cell values. For an element
 * field the context holds a least squares matrix factored once, so each cell costs only a product
 * and two triangular solves. The context borrows pointers into the FieldData, which must therefore
 * outlive it. Point extraction and the axisymmetry query work straight from a NodeField and need
 * no context.
 */
#include "viz/field_values.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "atoms/element_kind.hpp"
#include "containers/finite_element_space.hpp"
#include "containers/coords.hpp"

namespace ror::viz {

// An unknown requested name is an error, not a fallback: the first component is taken only when
// nothing was requested. For components T and P the error lists ["T", "P"].
Result<std::string> resolve_component(const ComponentNames& names, const std::optional<std::string>& requested) {
  if (requested) {
    for (const auto& n : names)
      if (n == *requested) return n;
    std::string list = "[";
    for (std::size_t i = 0; i < names.size(); ++i) list += fmt::format("{}\"{}\"", i ? ", " : "", names[i]);
    list += "]";
    return Error::message(fmt::format("field has no component named \"{}\" (available: {})", *requested, list));
  }
  if (names.empty()) return Error::message("field has no components");
  return names.front();
}

// Exactly one of node and zone is set on success, and the readers branch on that. For an element
// field every early return of ctx leaves fit false, which is a valid result: the readers then use
// the Gauss mean.
Result<SubmeshFieldCtx> for_submesh(const FieldData& field, const SubMeshHandle& submesh) {
  SubmeshFieldCtx ctx;
  if (field.node()) {
    ctx.node = field.node();
    // Node ids are indices into one registry: a field on another Coords
    // would be read through unrelated nodes.
    if (ctx.node->size() > 0) {
      // An empty field has no support(0) to compare, so it passes and its nodes simply have no
      // values.
      const CoordsHandle mine = submesh.read()->coords();
      if (!same(ctx.node->support(0).coords(), mine))
        return Error::message(fmt::format(
            "mismatched Coords: the field's nodes belong to another Coords than {} — plot a field built on the "
            "mesh's own Coords",
            submesh.display()));
    }
    return ctx;
  }
  const SubElementField* zone = zone_for_submesh(*field.element(), submesh);
  if (!zone)
    return Error::message(fmt::format(
        "no ElementField zone lives on {} — the field's FE space does not cover this (sub)mesh", submesh.display()));
  ctx.zone = zone;
  auto space = zone->support().read();
  const std::size_t n = space->nodes_per_cell();
  const std::size_t g = space->gauss_count();
  ctx.n = n;
  ctx.g = g;
  // With fewer Gauss points than nodes the n × n normal matrix has rank at most g, so it could not
  // be inverted.
  if (g < n || n == 0) return ctx;
  const std::span<const double> A = space->n_at_g();  // g × n
  const std::span<const double> w = space->gauss_w();
  if (A.size() != g * n) return ctx;
  ctx.B.assign(n * g, 0.0);
  // A stores one row per Gauss point, B one row per node. With n = 3 and g = 4, the weight of
  // point 2 for node 1 goes to B[1 * 4 + 2] = B[6], read from A[2 * 3 + 1] = A[7].
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t p = 0; p < g; ++p) ctx.B[j * g + p] = A[p * n + j] * w[p];
  // M = B A is the matrix of the normal equations. It depends only on the shape functions and
  // weights of the space, not on the cell, so one factorization serves the whole sub-mesh.
  std::vector<double> M(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      double s = 0.0;
      for (std::size_t p = 0; p < g; ++p) s += ctx.B[i * g + p] * A[p * n + j];
      M[i * n + j] = s;
    }
  // LU with partial (row) pivoting; a zero pivot drops the fit.
  ctx.perm.resize(n);
  for (std::size_t i = 0; i < n; ++i) ctx.perm[i] = i;
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t piv = k;
    for (std::size_t i = k + 1; i < n; ++i)
      if (std::fabs(M[i * n + k]) > std::fabs(M[piv * n + k])) piv = i;
    if (piv != k) {
      // Whole rows are swapped, including the multipliers already stored left of column k, so that
      // L stays consistent with perm.
      for (std::size_t j = 0; j < n; ++j) std::swap(M[k * n + j], M[piv * n + j]);
      std::swap(ctx.perm[k], ctx.perm[piv]);
    }
    // B and perm are already filled here but LU is still empty, so fit must be tested before any
    // of them is used.
    if (M[k * n + k] == 0.0) return ctx;
    for (std::size_t i = k + 1; i < n; ++i) {
      const double f = M[i * n + k] / M[k * n + k];
      // The multiplier takes the place of the entry it eliminates: L lies below the diagonal with
      // an implied unit diagonal, U on and above it.
      M[i * n + k] = f;
      for (std::size_t j = k + 1; j < n; ++j) M[i * n + j] -= f * M[k * n + j];
    }
  }
  ctx.LU = std::move(M);
  ctx.fit = true;
  return ctx;
}

bool submesh_has_component(const SubmeshFieldCtx& ctx, const std::string& component) {
  if (!ctx.zone) return true;
  const auto& names = ctx.zone->components();
  return std::find(names.begin(), names.end(), component) != names.end();
}

// The result is indexed by cell and local node, c * npc + j, so a node shared by several cells
// appears once in each. Errors and interruptions return no partial values.
Result<std::vector<double>> submesh_nodal_values(const SubmeshFieldCtx& ctx, const SubMesh& sm,
                                                 const std::string& component, const Cancel* cancel) {
  const std::size_t npc = kind(sm.element_type()).nodes_per_cell();
  const std::size_t cells = sm.cell_count();
  std::vector<double> out(cells * npc, 0.0);
  if (ctx.node) {
    const std::string names[1] = {component};
    // Only one name is resolved, hence slot 0 in the lookups below.
    const ResolvedReads reads = ctx.node->resolve_reads(names);
    const auto conn = sm.connectivity();
    // Each node is looked up once (a node belongs to several cells) when
    // the ids are dense enough for tables indexed by id.
    NodeId top = 0;
    for (NodeId id : conn) top = std::max(top, id);
    std::vector<double> table;
    std::vector<std::uint8_t> state;  // 0 unknown, 1 has a value, 2 has none
    // Bounds the tables by the size of the sub-mesh, not of the registry. With 100 connectivity
    // entries, a top id of 1423 still uses tables, while 1424 goes to direct lookups.
    const bool dense = conn.size() > 0 && static_cast<std::size_t>(top) < 4 * conn.size() + 1024;
    if (dense) {
      table.assign(static_cast<std::size_t>(top) + 1, 0.0);
      state.assign(static_cast<std::size_t>(top) + 1, 0);
    }
    auto lookup = [&](NodeId id) -> std::optional<double> {
      if (!dense) return ctx.node->value_at_slot(id, 0, reads);
      if (state[id] == 0) {
        const std::optional<double> v = ctx.node->value_at_slot(id, 0, reads);
        state[id] = v ? 1 : 2;
        if (v) table[id] = *v;
      }
      if (state[id] == 1) return table[id];
      return std::nullopt;
    };
    Poller poll(cancel);
    for (std::size_t c = 0; c < cells; ++c) {
      ROR_TRY(poll.tick());
      double sum = 0.0;
      std::size_t found = 0;
      std::optional<double> v[kMaxNodesPerCell];
      for (std::size_t j = 0; j < npc; ++j) {
        v[j] = lookup(conn[c * npc + j]);
        if (v[j]) {
          sum += *v[j];
          ++found;
        }
      }
      // In a cell with values 2, 4 and one node without a value, that node gets 3. The fill is
      // local to the cell, so the same node may get another value in a neighbour.
      const double mean = found ? sum / static_cast<double>(found) : 0.0;
      for (std::size_t j = 0; j < npc; ++j) out[c * npc + j] = v[j] ? *v[j] : mean;
    }
    return out;
  }
  const SubElementField& z = *ctx.zone;
  // The component count serves as the "not found" mark, since no valid index reaches it.
  std::size_t k = z.components().size();
  for (std::size_t i = 0; i < z.components().size(); ++i)
    if (z.components()[i] == component) {
      k = i;
      break;
    }
  if (k == z.components().size())
    return Error::message(fmt::format("ElementField zone has no component named \"{}\"", component));
  const std::size_t nc = z.components().size();
  const std::size_t g = z.n_gauss();
  const std::span<const double> vals = z.values();
  const std::size_t n = ctx.n;
  // The solves below write n values per cell into slots of npc, and read the zone's values up to
  // the last cell, so both sizes are checked first.
  if (n != npc || z.n_cells() < cells)
    return Error::message(fmt::format("ElementField zone does not match its sub-mesh ({} cells, {} nodes per cell)",
                                      z.n_cells(), n));
  std::vector<double> r(n), y(n);
  Poller poll(cancel);
  for (std::size_t c = 0; c < cells; ++c) {
    ROR_TRY(poll.tick());
    double* x = out.data() + c * n;
    if (!ctx.fit) {
      double s = 0.0;
      // Values run by cell, then Gauss point, then component: with g = 4 and nc = 6, component 3
      // at point 1 of cell 2 is at (2 * 4 + 1) * 6 + 3 = 57.
      for (std::size_t p = 0; p < g; ++p) s += vals[(c * g + p) * nc + k];
      const double mean = g ? s / static_cast<double>(g) : 0.0;
      for (std::size_t j = 0; j < n; ++j) x[j] = mean;
      continue;
    }
    // The right-hand side r = B times the cell's Gauss values of the component.
    for (std::size_t j = 0; j < n; ++j) {
      double s = 0.0;
      for (std::size_t p = 0; p < g; ++p) s += ctx.B[j * g + p] * vals[(c * g + p) * nc + k];
      r[j] = s;
    }
    // L y = P r, then U x = y.
    for (std::size_t i = 0; i < n; ++i) {
      double s = r[ctx.perm[i]];
      for (std::size_t j = 0; j < i; ++j) s -= ctx.LU[i * n + j] * y[j];
      y[i] = s;
    }
    // Counts down from n - 1 to 0, testing before the decrement because the index is unsigned.
    // Each x[ii] needs the later ones already solved.
    for (std::size_t ii = n; ii-- > 0;) {
      double s = y[ii];
      for (std::size_t j = ii + 1; j < n; ++j) s -= ctx.LU[ii * n + j] * x[j];
      x[ii] = s / ctx.LU[ii * n + ii];
    }
  }
  return out;
}

Result<std::vector<double>> submesh_cell_values(const SubmeshFieldCtx& ctx, const SubMesh& sm,
                                                const std::string& component, const Cancel* cancel) {
  auto nodal = submesh_nodal_values(ctx, sm, component, cancel);
  if (!nodal.ok()) return nodal.error();
  const std::size_t npc = kind(sm.element_type()).nodes_per_cell();
  const std::size_t cells = sm.cell_count();
  std::vector<double> out(cells);
  Poller poll(cancel);
  for (std::size_t c = 0; c < cells; ++c) {
    ROR_TRY(poll.tick());
    double s = 0.0;
    for (std::size_t j = 0; j < npc; ++j) s += (*nodal)[c * npc + j];
    out[c] = s / static_cast<double>(npc);
    // Four nodes at 1e308 sum to infinity, but dividing first adds four times 2.5e307 and gives
    // 1e308. A NaN among the nodes stays NaN.
    if (!std::isfinite(out[c])) {
      // The sum overflowed: the mean of finite values is finite.
      double m = 0.0;
      for (std::size_t j = 0; j < npc; ++j) m += (*nodal)[c * npc + j] / static_cast<double>(npc);
      out[c] = m;
    }
  }
  return out;
}

// Values are gathered first, then positions are read from the registry, so ids without a value
// never reach the position lookup.
Result<std::vector<std::pair<Vec3, double>>> node_field_points(const NodeField& field, const std::string& component,
                                                               const Cancel* cancel) {
  Poller poll(cancel);
  auto coords = field.coords();
  if (!coords.ok()) return coords.error();
  const std::vector<NodeId> ids = field.node_ids();
  NodeFieldView view = field.view();
  const std::string names[1] = {component};
  const ResolvedReads reads = view.resolve_reads(names);
  std::vector<NodeId> shown;
  std::vector<double> values;
  for (NodeId id : ids) {
    ROR_TRY(poll.tick());
    if (auto v = view.value_at_slot(id, 0, reads)) {
      shown.push_back(id);
      values.push_back(*v);
    }
  }
  auto g = coords->read();
  const Coords& c = g.get();
  const std::size_t dim = c.dim();
  const auto pos = c.active_positions();
  std::vector<std::pair<Vec3, double>> out;
  out.reserve(shown.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    ROR_TRY(poll.tick());
    // One node that is no longer live fails the whole call, as its position slot cannot be relied
    // on.
    if (!c.is_live(shown[i])) return node_not_found(shown[i]);
    Vec3 p{0.0, 0.0, 0.0};
    // Positions are packed dim per node; in two dimensions the third coordinate stays 0.
    for (std::size_t a = 0; a < dim && a < 3; ++a) p[a] = pos[static_cast<std::size_t>(shown[i]) * dim + a];
    out.emplace_back(p, values[i]);
  }
  return out;
}

bool node_field_is_axisymmetric(const NodeField& field) {
  auto coords = field.coords();
  // A field whose registry cannot be obtained counts as not axisymmetric; the error itself is
  // dropped here.
  if (!coords.ok()) return false;
  return coords->read()->is_axisymmetric();
}

}  // namespace ror::viz
