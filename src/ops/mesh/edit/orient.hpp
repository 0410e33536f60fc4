// Orientation of cells: `orient` makes the cells of each connected part
// run consistently (a surface's normals on one side, a curve's segments
// head to tail, volume cells of one handedness), each part keeping the
// orientation of its lowest-indexed cell; `invert` reverses every cell.
//
// Cells are numbered across the mesh (sub-meshes in order, cells in
// order). Neighbours share a facet key (sorted corner ids): segments meet
// through end nodes, surface cells through edges, volume cells through
// faces; a facet used by one cell or by three or more links nothing. Both
// results share the input's nodes and mirror its sub-meshes (type, colour,
// cell order). A non-orientable mesh is processed without error: the
// breadth-first tree alone decides.
#pragma once

#include "containers/mesh/mesh.hpp"
#include "core/error.hpp"

namespace ror::ops::mesh {

Result<Mesh> orient(const Mesh& mesh);
Result<Mesh> invert(const Mesh& mesh);

}  // namespace ror::ops::mesh
