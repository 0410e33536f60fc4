// The band a grid core leaves between its boundary and the contour, cut
// into small pieces before the front starts.
//
// Where the core's lines miss the contour nodes the band is about one cell
// wide along the whole contour: a row of the front has no room there, and
// the front would cut such a loop one chord at a time, each turn a pass
// over the whole loop. Instead, each frozen core loop is tied to the band
// loop facing it by short spokes, one from each core node to a nearby node
// of that loop, so that the ring between them falls into pieces of a few
// nodes: a piece of four nodes that makes a valid quad (or, without
// all_quad, of three that makes a valid triangle) becomes a cell at once,
// and the other pieces go to the front as small loops of their own.
//
// A spoke joins two nodes that are not pinch points of the band, starts
// and ends inside the band's corner at either node (exact orientations),
// meets no band edge nor another spoke, and is at most a few cells long.
// The spokes around one core loop must run once round the loop they face,
// in order, each piece a simple polygon turning counter-clockwise; where
// any of this fails the two loops are handed on unchanged.
#pragma once

#include <vector>

#include "mesher/paving/fabric.hpp"
#include "mesher/paving/pave.hpp"

namespace ror::mesher::grid {

// Cuts the band loops (region on the left, as the core returns them) into
// pieces and lays the cells of the pieces that are one cell; returns the
// loops left for the front. With `all_quad` every piece has an even number
// of nodes and no triangle is laid.
std::vector<paving::StartLoop> cut_band(paving::Fabric& fabric, std::vector<paving::StartLoop> loops, double h,
                                        bool all_quad);

}  // namespace ror::mesher::grid
