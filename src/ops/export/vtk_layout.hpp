// The layout of a mesh and its fields as a legacy VTK unstructured grid.
//
// Points are the nodes the cells use, numbered by first use: sub-mesh
// order, then cell order, then the node order inside a cell (a node no
// cell uses is not written). Cells are grouped into one block per element
// type, blocks ordered by their first cell, cells keeping their order
// within a block; a cell's index in the file runs consecutively across
// blocks. A cell listed twice (in two sub-meshes, or a sub-mesh listed
// twice in the mesh) is written twice. The library's node order inside a
// cell is VTK's, so connectivity is written as stored.
//
// Node fields become one row per point (0 where no zone defines a value,
// the first zone that does winning); element fields one row per cell, the
// mean of the cell's Gauss-point values, each zone attached to the first
// occurrence of its sub-mesh in the mesh. Everything is copied out under
// shared locks, taken one object at a time (a sub-mesh before its
// registry, a zone before its support), and released before printing.
#pragma once

#include "core/cancel.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "atoms/element_type.hpp"
#include "containers/element_field.hpp"
#include "containers/mesh.hpp"
#include "containers/node_field.hpp"
#include "core/error.hpp"

namespace ror::ops::vtk {

struct CellBlock {
  ElementType type;
  std::size_t cells = 0;
  std::vector<std::uint32_t, NoInitAllocator<std::uint32_t>> points;  // nodes-per-cell point indices per cell
};

struct PointData {
  ComponentNames components;
  FieldValues values;  // per component (in order) its value at each point
};

struct CellData {
  ComponentNames components;
  FieldValues values;  // per component (in order) its value at each cell, in file order
  std::size_t covered = 0;     // cells that some zone of the field covers
  bool uncovered_points = false;  // among the cells no zone covers, POI1 ones
};

struct Layout {
  std::size_t point_count = 0;
  FieldValues points;  // three coordinates per point (padded with 0)
  std::vector<CellBlock> blocks;
  std::size_t cell_count = 0;
  std::vector<PointData> point_data;
  std::vector<CellData> cell_data;
};

// Lays out the mesh with every field given (one entry of point_data per
// node field, of cell_data per element field, in order). A mesh without
// sub-mesh gives an empty layout, and fails when a field is given: "vtk:
// the mesh has no submesh to carry the field". Two zones of one element
// field carrying one component on one sub-mesh fail with "to_arrays: a
// component is carried by two zones on the same support — consolidate the
// field first (element_field::consolidate)"; a node-field zone on another
// registry than the mesh's, "vtk: a node-field zone lies on another Coords
// than the mesh".
// `cancel` is polled after each sub-mesh and each field, where no lock is
// held.
Result<Layout> layout(const Mesh& mesh, const std::vector<const NodeField*>& node_fields,
                      const std::vector<const ElementField*>& element_fields, const Cancel& cancel = kNoCancel);

}  // namespace ror::ops::vtk
