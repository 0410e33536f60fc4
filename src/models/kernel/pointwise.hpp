// The Gauss-point loops: every Gauss point of every cell of one sub-space,
// producing a new element-field zone on it.
//
// element_pointwise reads three zones at each point (deformation, previous
// state, material) and lets a point function write the output row;
// nodal_pointwise gathers node-field values at each cell's nodes and lets
// a point function combine them at each point. interp_to_gauss is the
// nodal loop with the field-basis interpolation.
//
// Both loops take their read locks on the calling thread (the sub-space,
// its sub-mesh, the registry, then the input zones), check everything
// before any parallel work, and run the cells on the worker pool in pieces
// of at least max(1, 256 / max(1, Gauss points per cell)) cells. Workers
// take no lock, allocate nothing per cell or point (fixed buffers of
// kMaxCellDofs values) and write only their cells' rows (element_pointwise
// clears a piece's rows before its point function writes them, so values
// a point leaves unset read 0; element_point_runs does not); the first error
// in time wins and no further piece starts. A sub-space with no cell or no
// Gauss point gives the empty zone.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "containers/element_field.hpp"
#include "containers/node_field.hpp"
#include "core/error.hpp"
#include "core/function_ref.hpp"
#include "models/kernel/cell_geom.hpp"
#include "models/kernel/point_rows.hpp"

namespace ror {

// (cell, g, deformation row, previous row, material row, output row).
using PointFn = FunctionRef<Status(const CellGeom&, std::size_t, std::span<const double>, std::span<const double>,
                                   std::span<const double>, std::span<double>)>;

// Fails with the output names' refusal, the snapshot's, "node {} not found
// or collected", "{}: {} cells × {} Gauss points, but this FE subspace has
// {} × {}" (deformation, previous state, material in this order), or the
// point function's first error.
Result<SubElementField> element_pointwise(const SubFiniteElementSpaceHandle& space,
                                          const Handle<SubElementField>& deformation,
                                          const Handle<SubElementField>& previous,
                                          const Handle<SubElementField>& material, ComponentNames outputs,
                                          PointFn point);
// The same with `previous` null: every point sees an empty previous row.
Result<SubElementField> element_pointwise(const SubFiniteElementSpaceHandle& space,
                                          const Handle<SubElementField>& deformation,
                                          const Handle<SubElementField>* previous,
                                          const Handle<SubElementField>& material, ComponentNames outputs,
                                          PointFn point);

// One run of consecutive points (a piece of whole cells), which must write
// every value of its output rows: they are not cleared first.
using PointRunFn = FunctionRef<Status(const PointRows&)>;

// The loop of element_pointwise without cell geometry: one call per piece
// of cells. Fails like element_pointwise.
Result<SubElementField> element_point_runs(const SubFiniteElementSpaceHandle& space,
                                           const Handle<SubElementField>& deformation,
                                           const Handle<SubElementField>* previous,
                                           const Handle<SubElementField>& material, ComponentNames outputs,
                                           PointRunFn run);

// (cell, g, gathered values of the cell (nodes × reads, node-major), output row).
using NodalPointFn = FunctionRef<Status(const CellGeom&, std::size_t, std::span<const double>, std::span<double>)>;

// `view` holds the node field's locks for the call. Fails like
// element_pointwise, and with "nodal_pointwise: {} nodes × {} components
// exceeds the {} values a cell's gather buffer holds".
Result<SubElementField> nodal_pointwise(const SubFiniteElementSpaceHandle& space, const NodeFieldView& view,
                                        std::span<const std::string> reads, ComponentNames outputs, NodalPointFn point);

// The node field interpolated with the field basis at the Gauss points of
// each sub-space of `space`: one zone per sub-space, carrying all the
// field's components. Refuses a MODEL_EMBEDDED sub-space (require_field_basis).
Result<ElementField> interp_to_gauss(const NodeField& field, const FiniteElementSpace& space);

}  // namespace ror
