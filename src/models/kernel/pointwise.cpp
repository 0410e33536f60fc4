/*
 * Computes element fields at Gauss points, in pieces of cells on the pool, from other element
 * zones or from a node field. Two entry points share one loop that locks the zones, checks their
 * shapes and lays them out as raw rows: one calls a function per point, the other hands over a
 * whole run of rows. The node-field path gathers a cell's nodal values once and passes them to a
 * function at its Gauss points; interpolation is built on it. Pieces cover separate cells, so
 * workers write separate output rows without locking.
 */
#include "models/kernel/pointwise.hpp"

#include <algorithm>
#include <array>

#include "core/format.hpp"
#include "models/kernel/nodal_basis.hpp"
#include "core/parallel.hpp"

namespace ror {

namespace {

// Aims at about 256 Gauss points per piece: 4 per cell gives 64 cells, 27 gives 9, and 300 still
// gives 1. The inner max keeps a count of 0 from dividing by zero.
std::size_t cells_per_piece(std::size_t n_gauss) { return std::max<std::size_t>(1, 256 / std::max<std::size_t>(1, n_gauss)); }

// The loops index a zone with the sub-space's counts, so a zone of another shape would be read at
// the wrong rows or past its end. The role tells the caller which input was refused.
Status check_shape(const char* role, const SubElementField& z, std::size_t n_cells, std::size_t n_gauss) {
  if (z.n_cells() != n_cells || z.n_gauss() != n_gauss)
    return fail("{}: {} cells × {} Gauss points, but this FE subspace has {} × {}", role, z.n_cells(), z.n_gauss(),
                n_cells, n_gauss);
  return {};
}

}  // namespace

// Form for callers that have a previous state: its address is passed on, so the pointer overload
// does not get the null of the rest state from here.
Result<SubElementField> element_pointwise(const SubFiniteElementSpaceHandle& space,
                                          const Handle<SubElementField>& deformation,
                                          const Handle<SubElementField>& previous,
                                          const Handle<SubElementField>& material, ComponentNames outputs,
                                          PointFn point) {
  return element_pointwise(space, deformation, &previous, material, std::move(outputs), point);
}

namespace {

// The zones of one element loop, read-locked, checked and laid out as rows.
// `body(cells_begin, cells_end, ref, coords, conn, rows)` runs one piece of
// cells on the pool; `rows` spans the whole zones (its `first` and `count`
// are the piece's).
template <class Body>
Result<SubElementField> element_loop(const SubFiniteElementSpaceHandle& space,
                                     const Handle<SubElementField>& deformation,
                                     const Handle<SubElementField>* previous, const Handle<SubElementField>& material,
                                     ComponentNames outputs, const Body& body) {
  // The sub-space's counts read the sub-mesh under its own lock: take them
  // before locking the sub-mesh for the loop (locks are not re-entrant).
  std::size_t n_cells = 0, n_gauss = 0;
  {
    auto sg = space.read();
    n_cells = sg->cell_count();
    n_gauss = ROR_TRY(RefData::snapshot(*sg)).n_g;
  }
  // Left uninitialised: each piece writes its own rows once, so the fresh
  // pages are first touched on the pool, not in a serial pass.
  const std::size_t n_out_values = n_cells * n_gauss * outputs.size();
  // Made while this function holds no guard; the locks for the loop are taken after it.
  SubElementField out =
      ROR_TRY(SubElementField::from_parts(space, std::move(outputs), n_cells, n_gauss, FieldValues(n_out_values)));
  auto sg = space.read();
  const RefData ref = ROR_TRY(RefData::snapshot(*sg));
  auto mg = sg->submesh().read();
  auto cg = mg->coords().read();
  // One zone may serve two roles: lock each distinct zone once.
  auto dg = deformation.read();
  const SubElementField* def = &*dg;
  std::optional<ReadGuard<SubElementField>> pg, matg;
  // Null means the rest state. Otherwise prev starts as the deformation zone and is replaced below
  // when previous is a different handle.
  const SubElementField* prev = previous ? def : nullptr;
  if (previous && !same(*previous, deformation)) {
    pg.emplace(previous->read());
    prev = &**pg;
  }
  // The material may be a zone that is already locked. When all three handles are the same,
  // previous was not locked separately, prev still equals def, and mat ends up there too.
  const SubElementField* mat = def;
  if (previous && same(material, *previous)) {
    mat = prev;
  } else if (!same(material, deformation)) {
    matg.emplace(material.read());
    mat = &**matg;
  }

  const std::span<const NodeId> conn = mg->connectivity();
  // The loop bodies work on raw pointers and test no index themselves, so node ids and zone shapes
  // are settled here first.
  ROR_TRY(ensure_nodes_alive(*cg, conn));
  ROR_TRY(check_shape("deformation", *def, n_cells, n_gauss));
  if (prev) ROR_TRY(check_shape("previous state", *prev, n_cells, n_gauss));
  ROR_TRY(check_shape("material", *mat, n_cells, n_gauss));
  // Comes after the checks, so an empty sub-space still refuses zones of another shape.
  if (n_cells == 0 || n_gauss == 0) return out;

  // The pointers stay valid through the loop because the guards above and out live until this
  // function returns.
  PointRows all;
  all.n_gauss = n_gauss;
  all.deformation = def->values().data();
  all.nd = def->component_count();
  all.previous = prev ? prev->values().data() : nullptr;
  all.np = prev ? prev->component_count() : 0;
  all.material = mat->values().data();
  all.nm = mat->component_count();
  all.out = out.values_mut().data();
  all.n_out = out.component_count();
  const Coords& coords = *cg;
  ROR_TRY(par::try_for_each_piece(n_cells, cells_per_piece(n_gauss), [&](std::size_t b, std::size_t e) -> Status {
    // Each piece copies the shared base pointers and sets its own range: with 4 Gauss points,
    // cells 64 to 127 give first = 256 and count = 256.
    PointRows rows = all;
    rows.first = b * n_gauss;
    rows.count = (e - b) * n_gauss;
    return body(b, e, ref, coords, conn, rows);
  }));
  return out;
}

}  // namespace

Result<SubElementField> element_pointwise(const SubFiniteElementSpaceHandle& space,
                                          const Handle<SubElementField>& deformation,
                                          const Handle<SubElementField>* previous,
                                          const Handle<SubElementField>& material, ComponentNames outputs,
                                          PointFn point) {
  return element_loop(space, deformation, previous, material, std::move(outputs),
                      [&](std::size_t b, std::size_t e, const RefData& ref, const Coords& coords,
                          std::span<const NodeId> conn, const PointRows& rows) -> Status {
                        const std::size_t n_gauss = rows.n_gauss, nd = rows.nd, np = rows.np, nm = rows.nm,
                                          n_out = rows.n_out;
                        // A point function may leave values of its row unset: they read 0.
                        std::fill(rows.out + rows.first * n_out, rows.out + (rows.first + rows.count) * n_out, 0.0);
                        for (std::size_t c = b; c < e; ++c) {
                          const CellGeom geom(ref, coords, conn, c);
                          for (std::size_t g = 0; g < n_gauss; ++g) {
                            // The row counts from the start of the zone, not of the piece, because
                            // the base pointers are those of cell 0: cell 5, Gauss point 2 of 4 is
                            // row 22.
                            const std::size_t f = c * n_gauss + g;
                            // An empty span tells the point function that there is no previous
                            // state.
                            const std::span<const double> p =
                                rows.previous ? std::span<const double>(rows.previous + f * np, np)
                                              : std::span<const double>();
                            // Called from several workers at once, so point must not change shared
                            // state without its own synchronisation. An error ends this piece
                            // here.
                            ROR_TRY(point(geom, g, std::span<const double>(rows.deformation + f * nd, nd), p,
                                          std::span<const double>(rows.material + f * nm, nm),
                                          std::span<double>(rows.out + f * n_out, n_out)));
                          }
                        }
                        return {};
                      });
}

// Unlike element_pointwise, nothing clears the rows first and their storage starts uninitialised,
// so run has to write every output value of its rows itself.
Result<SubElementField> element_point_runs(const SubFiniteElementSpaceHandle& space,
                                           const Handle<SubElementField>& deformation,
                                           const Handle<SubElementField>* previous,
                                           const Handle<SubElementField>& material, ComponentNames outputs,
                                           PointRunFn run) {
  return element_loop(space, deformation, previous, material, std::move(outputs),
                      [&](std::size_t, std::size_t, const RefData&, const Coords&, std::span<const NodeId>,
                          const PointRows& rows) -> Status { return run(rows); });
}

// The gathered values are node-major: component k of local node i is at i · n_read + k. The check
// for a Lagrange basis is left to the caller, which interp_to_gauss makes before calling.
Result<SubElementField> nodal_pointwise(const SubFiniteElementSpaceHandle& space, const NodeFieldView& view,
                                        std::span<const std::string> reads, ComponentNames outputs,
                                        NodalPointFn point) {
  SubElementField out = ROR_TRY(SubElementField::create(space, std::move(outputs)));
  auto sg = space.read();
  const RefData ref = ROR_TRY(RefData::snapshot(*sg));
  const std::size_t n_cells = sg->cell_count(), n_gauss = ref.n_g, n = ref.nodes_per_cell;
  auto mg = sg->submesh().read();
  auto cg = mg->coords().read();
  const std::span<const NodeId> conn = mg->connectivity();
  ROR_TRY(ensure_nodes_alive(*cg, conn));
  const ResolvedReads plan = view.resolve_reads(reads);
  const std::size_t n_read = reads.size();
  // The gather buffer below has a fixed size, and taking its first n · n_read values is valid only
  // within that size.
  if (n * n_read > kMaxCellDofs)
    return fail("nodal_pointwise: {} nodes × {} components exceeds the {} values a cell's gather buffer holds", n,
                n_read, kMaxCellDofs);
  const std::size_t n_out = out.component_count();
  if (n_cells == 0 || n_gauss == 0) return out;

  const std::span<double> ov = out.values_mut();
  const Coords& coords = *cg;
  // With no zone or nothing to read, the gather is skipped and point gets zeros, or an empty span
  // when n_read is 0.
  const bool any_zone = view.size() > 0 && n_read > 0;
  ROR_TRY(par::try_for_each_piece(n_cells, cells_per_piece(n_gauss), [&](std::size_t b, std::size_t e) -> Status {
    // Local to the piece, so workers do not share a gather buffer.
    std::array<double, kMaxCellDofs> gathered;
    for (std::size_t c = b; c < e; ++c) {
      const CellGeom geom(ref, coords, conn, c);
      // Cleared for each cell, so that no value of the cell before can remain.
      std::fill(gathered.begin(), gathered.end(), 0.0);
      const std::span<double> cell_values = std::span<double>(gathered).first(n * n_read);
      if (any_zone) view.gather_cell(plan, geom.nodes(), cell_values);
      // Each point owns one output row: with 4 Gauss points and 3 components, cell 2, Gauss point
      // 1 is row 9, values 27 to 29.
      for (std::size_t g = 0; g < n_gauss; ++g)
        ROR_TRY(point(geom, g, cell_values, ov.subspan((c * n_gauss + g) * n_out, n_out)));
    }
    return {};
  }));
  return out;
}

Result<ElementField> interp_to_gauss(const NodeField& field, const FiniteElementSpace& space) {
  const NodeFieldView view(field);
  const ComponentNames names = view.components();
  const std::size_t n_read = names.size();
  ElementField out;
  for (const auto& sub : space.subs) {
    // One value per cell node meets one shape function per node: Lagrange
    // bases only (a HERMITE3 basis also wants the slopes).
    ROR_TRY(require_nodal_basis(sub, "interp_to_gauss", "interpolate"));
    // The same list serves as reads and outputs, so gathered component k lands in output component
    // k.
    SubElementField zone = ROR_TRY(nodal_pointwise(
        sub, view, names, names,
        [&](const CellGeom& geom, std::size_t g, std::span<const double> gathered, std::span<double> row) -> Status {
          // Storage that field_n_at_g may use for the span it returns, so it has to live as long
          // as basis.
          std::array<double, kMaxCellDofs> scratch;
          const std::span<const double> basis = geom.field_n_at_g(g, scratch);
          const std::size_t n = geom.nodes_per_cell();
          for (std::size_t k = 0; k < std::min(n_read, row.size()); ++k) {
            double s = 0.0;
            // Sums shape value times nodal value over the cell's nodes: with two components, the
            // second value of node 3 is gathered[7]. The second limit keeps the sum inside the
            // basis span.
            for (std::size_t i = 0; i < n && i < basis.size(); ++i) s += basis[i] * gathered[i * n_read + k];
            row[k] = s;
          }
          return {};
        }));
    // Zones are added in the order of space.subs; an error on one sub-space returns at once and
    // drops the zones made so far.
    ROR_TRY(out.add_sub(Handle<SubElementField>::adopt(std::move(zone))));
  }
  return out;
}

}  // namespace ror
