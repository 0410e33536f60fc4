// The structured cores of `grid_surface` and `grid_surface2`: each lays a
// tensor grid over one domain, keeps the grid cells that lie inside the
// contour and either meet it exactly or keep a clearance from it, writes
// them into the domain's fabric as quadrangles (a grid node that lands on a
// contour node is that node), and returns the loops left for the paving
// front: the band between core and contour, with any core boundary that
// the contour does not touch as a frozen loop (an obstacle and a target
// for the advancing rows, never advanced itself).
//
// Both run on the calling thread, once per domain, before the front
// exists, and report no error: a domain the grid cannot meet simply gets
// more band and less core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mesher/grid/lines.hpp"
#include "mesher/paving/pave.hpp"

namespace ror::mesher::grid {

using FabricLoops = std::vector<std::vector<std::uint32_t>>;
using NodeMap = std::unordered_map<std::uint64_t, std::uint32_t>;

// The core of `grid_surface`: lines from the contour's long axis-aligned
// runs, every cell the contour does not cut and whose centre is inside;
// cells that would face the front directly, or sit at a concave corner of
// the core, are cleared with `band` further cells around them.
Result<std::vector<paving::StartLoop>> build(paving::Fabric& fabric, const ops::mesh::Domain& domain,
                                             const FabricLoops& loops, std::size_t band, double h,
                                             const Cancel& cancel);

// The core of `grid_surface2`: one line per node of every axis-aligned
// contour run, thin bands collapsed, grid nodes within h/4 of a contour
// node moved onto it (unless that spoils a cell).
Result<std::vector<paving::StartLoop>> build2(paving::Fabric& fabric, const ops::mesh::Domain& domain,
                                              const FabricLoops& loops, std::size_t band, double h,
                                              const Cancel& cancel);

// The boundary of the kept cells of a mask as closed loops of fabric
// nodes, each running clockwise around the cells (the cells on its right),
// starting at its key of smallest column, then row; traces shorter than 4
// nodes are dropped. Ctrl-C is polled row by row.
Result<FabricLoops> boundary_loops(const Mask& mask, std::size_t C, std::size_t R, const NodeMap& nodes,
                                   const Cancel& cancel);

// The contour loops and the core loops laid over each other: an edge met
// in both directions cancels, and what remains is re-traced into loops in
// order of their start node; a loop made only of core edges is frozen.
std::vector<paving::StartLoop> band_loops(const FabricLoops& contour, const FabricLoops& core);

// Clears every cell of `core` within Chebyshev distance `band` of a cell
// flagged in `near` (the cell itself included).
void clear_around(Mask& core, const Mask& near, std::size_t C, std::size_t R, std::size_t band);

// The contour node a grid node (i, j) stands for, if any.
using ContourNodeOf = std::function<std::optional<std::uint32_t>(std::size_t, std::size_t)>;

// The kept cells that must not face the front: one with an exposed side
// (its neighbour outside the grid or not kept) that is not exactly one
// contour edge between the contour nodes its ends stand for, or one at a
// concave corner of the kept region (its two side neighbours at a corner
// kept, the diagonal one inside the grid and not kept).
Mask facing_cells(const Mask& kept, std::size_t C, std::size_t R, const ContourNodeOf& contour_node,
                  const std::unordered_set<std::uint64_t>& edges);

// Writes the core cells into the fabric in row order, corners
// counter-clockwise: a grid node already written keeps its fabric node, one
// that stands for a contour node is that node, any other becomes a new
// fabric node at `position` (in the contour plane). Returns every corner's
// fabric node. Ctrl-C is polled row by row.
Result<NodeMap> emit_cells(paving::Fabric& fabric, const Mask& core, std::size_t C, std::size_t R,
                           const ContourNodeOf& contour_node,
                           const std::function<P2(std::size_t, std::size_t)>& position, const Cancel& cancel);

// The contour's segments as unordered pairs (smaller, larger fabric node).
std::unordered_set<std::uint64_t> contour_edge_set(const FabricLoops& loops);

}  // namespace ror::mesher::grid
