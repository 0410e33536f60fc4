// The stages of the surface mesher that work on a domain's Cdt, in the
// order the driver runs them: boundary edge recovery, refinement, angle
// improvement and smoothing; then recombination of the finished triangles
// into quadrilaterals. Each stage leaves the triangulation valid; the
// driver (triangulate.cpp) owns their order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "mesher/delaunay2d/cdt.hpp"

namespace ror::mesher::delaunay2d {

using Edge = std::array<std::uint32_t, 2>;
using Tri3 = std::array<std::uint32_t, 3>;
using Quad4 = std::array<std::uint32_t, 4>;

// Counter-clockwise triangles filling the simple polygon (point indices,
// either orientation), clipped ear by ear on `pos`. Nothing when a pass
// finds no ear while more than three corners remain (a self-touching
// polygon): a partial filling would leave a hole in the mesh.
std::optional<std::vector<Tri3>> ear_clip(std::span<const std::uint32_t> polygon, std::span<const P2> pos);

// Makes every boundary edge an edge of the triangulation and marks it
// constrained on both sides, removes the super-triangle, then restores the
// constrained Delaunay property with a bounded queue of flips.
Status recover_boundary(Cdt& cdt, std::span<const Edge> edges, const Cancel& cancel);

// Inserts circumcentres of inside triangles longer than `size` or sharper
// than 20 degrees, never on the far side of a boundary edge nor inside its
// diametral circle. First lays the fans of long contour edges, with
// `bound_fans` also the fan of a sharp corner's bound where the halving
// fan falls short there (see mesh_domain); with `fans` false neither.
// `fan_nodes`, when given, receives the count of fan nodes laid.
// An edge of `length` gets a fan when over kFanLonger sizes, or over
// kFanLonger times both of the next two segments on one side of it (the
// longer of the two before it, `before`, or after it, `after`: a finely
// divided side; a lone short segment between two long ones, as where a
// polygon doubles a corner, is no reason).
bool edge_gets_fan(double length, double before, double after, double size);
Status refine(Cdt& cdt, double size, const Cancel& cancel, bool bound_fans = true, bool fans = true,
              std::size_t* fan_nodes = nullptr);

// Flips interior edges while the smaller minimum angle of the two
// triangles rises by more than 1e-6 rad, at most `max_sweeps` sweeps;
// polls `cancel` every few thousand triangles.
Status improve_angles(Cdt& cdt, int max_sweeps, const Cancel& cancel);

// One smoothing cycle: three sweeps moving every free point, one after
// the other, to the mean of its neighbours (unless that would turn
// a triangle, or leave one sharper than 30 degrees and the sharpest one
// around the point worse than before), then angle improvement.
Status smoothing_cycle(Cdt& cdt, const Cancel& cancel);

// The live inside triangles in slot order, and for each the list position
// of its neighbour across each edge (-1: none among them).
struct InsideTris {
  std::vector<Tri3> tris;
  std::vector<std::array<std::int32_t, 3>> nbr;
};
InsideTris collect_inside_tris(const Cdt& cdt);

struct Recombined {
  std::vector<Quad4> quads;
  std::vector<Tri3> leftover;
};
// Merges adjacent pairs into strictly convex quadrilaterals with corners
// within 30-150 degrees: the unpaired triangle with the fewest unpaired
// partners takes the one giving the widest smallest angle, pairs with
// every corner within 45-135 degrees first, the others then. Unpaired
// triangles stay, in list order.
// Polls `cancel` between its stages and every few thousand pairs.
Result<Recombined> recombine_to_quads(std::span<const P2> pos, const InsideTris& in, const Cancel& cancel);

// Sweeps of smoothing over a recombined mesh: each node not `fixed` moves
// to the mean of its neighbours along cell sides when every cell around
// it keeps its corners turning left (quadrangles within 30-150 degrees)
// and the worst of them (quadrangle corners measured from 90 degrees,
// triangles by their smallest angle) gets no worse.
Status smooth_recombined(std::vector<P2>& pos, std::span<const std::uint8_t> fixed, const Recombined& r,
                         const Cancel& cancel);

}  // namespace ror::mesher::delaunay2d
