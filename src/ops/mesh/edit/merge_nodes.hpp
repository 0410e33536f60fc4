// Node welding: the nodes of a mesh that lie within `tol` of one another
// are replaced, in the cells, by one representative per cluster.
//
// Clusters are the connected components of "distance ≤ tol" among the
// nodes the cells use (other nodes of the registry take no part); the
// smallest id of a cluster represents it and keeps its position. Close
// pairs come from a uniform bucket grid over the used nodes' bounding box
// (buckets at least `tol` wide, about one per node) and are united as they
// are found in a concurrent union-find whose links always point from the
// larger root to the smaller: no pair list is stored, so memory stays
// linear whatever the tolerance, and the result does not depend on the
// order in which pairs are found or on the number of threads.
//
// By copy: a fresh mesh mirroring the input, cells that collapse (two
// positions on one node after welding) dropped. In place: the sub-meshes'
// own connectivity is rewritten; a sealed sub-mesh or a cell that would
// collapse refuses the call before anything is written.
//
// A successful call prints one tally line on the process's standard output
// (file descriptor 1): "merge_nodes{}: {} node(s) welded, {}, tol = {}".
#pragma once

#include "containers/mesh/mesh.hpp"
#include "core/error.hpp"

namespace ror::ops::mesh {

// Refuses a negative or NaN `tol` ("merge_nodes: tol must be ≥ 0, got {}").
Result<Mesh> merge_nodes(const Mesh& mesh, bool in_place, double tol);

}  // namespace ror::ops::mesh
