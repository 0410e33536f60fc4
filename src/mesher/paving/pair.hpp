// All quadrangles from a mesh with a few triangles left (all_quad): the
// triangles are taken away two by two along paths of quadrangles, and a
// quadrangle with a corner wider than 170° is first split into two
// triangles that go the same way.
#pragma once

#include <cstddef>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "mesher/paving/fabric.hpp"

namespace ror::mesher::paving {

// Pairs the fabric's triangles (compacted fabric: no dead quadrangle). Two
// triangles sharing an edge become one quadrangle when that quadrangle
// keeps its corners within 170°; otherwise the shortest path of cells
// across interior edges from one triangle to another is cut along its
// middle: every edge it crosses gets a new node at its midpoint, each
// triangle at an end becomes a quadrangle, each quadrangle crossed between
// opposite sides becomes two, and one crossed round a corner three about a
// new node at its centre. No contour edge is ever crossed or split, so the
// contour keeps its nodes. A triangle with no path to another has the
// few cells round it filled again by quadrangles round new nodes (see
// refill_wide_quads). Returns the number of triangles left unpaired (0
// when every loop of the domain is even, unless neither helps).
// The new nodes are free; the caller smooths them.
Result<std::size_t> pair_triangles(Fabric& f, const Cancel& cancel);

// For every quadrangle with a corner wider than 170° (cosine below
// `flat_cosine`), the hexagon it makes with a neighbour is cut into two
// quadrangles along another of its three diagonals when both keep their
// corners within 170° (the best shaped pair); no node is added. Returns
// how many were so re-cut.
std::size_t swap_wide_quads(Fabric& f, double flat_cosine);

// For every quadrangle with a corner wider than 170° (cosine below
// `flat_cosine`), the few cells round it are filled again by quadrangles
// round one or two new nodes when every corner of the filling stays within
// 170° (see refill_patch in the source; for a quadrangle over three
// contour segments with two straight corners in a row, which no split or
// node move can mend). Returns how many were so refilled.
std::size_t refill_wide_quads(Fabric& f, double flat_cosine);

// Splits every quadrangle with a corner wider than 170° (cosine below
// `flat_cosine`) into two triangles at that corner, when both are valid;
// returns how many were split.
std::size_t split_wide_quads(Fabric& f, double flat_cosine);

}  // namespace ror::mesher::paving
