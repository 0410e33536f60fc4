// Projection onto facets: for each query point, the closest point of a
// surface mesh whose cells are the facets (segments in 2-D, triangles and
// quadrangles in 3-D). Every facet is tried in mesh order unless its
// bounding box is already farther than the best foot found. The foot on a
// facet is its point closest to the query point: a Gauss-Newton search in
// the reference cell, clamped to the cell after every step, and, when that
// ends on the cell's border, a search along every side of a surface facet
// (exact for SEG2, TRI3 and QUA4, whose sides are straight). Each point is
// paired with a facet at the least distance. Facets at the same distance
// within round-off (those sharing the closest point, an edge or a corner
// of the surface) are a tie: it goes to the facet whose normal lies most
// nearly along the line through the foot and the point, whichever way it
// points (the gap whose size is nearest to the distance): the largest gap
// for a point outside the body, the most negative for a point inside it.
// Then to the facet met first, in sub-mesh and cell order.
// The points are searched in parallel over a copy of the facets, without
// locks.
//
// The normal follows the facet's node order: a segment's normal is its
// tangent (first node to second) turned clockwise, so a boundary running
// counter-clockwise around its body gets outward normals; a surface
// facet's is t₀ × t₁ (the right-hand rule on its node order). The gap is
// (point − foot) · normal: positive on the side the normal points to.
#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "containers/coords.hpp"
#include "core/error.hpp"

namespace ror {
class Mesh;
}

namespace ror::ops::geom {

struct Projection {
  std::vector<double> xi;       // the foot in the facet's reference cell
  std::vector<double> weights;  // facet shape functions at xi, node order
  std::vector<NodeId> nodes;    // the facet's connectivity
  std::vector<double> foot;     // Σ weights_i · position_i
  std::vector<double> normal;   // unit normal at the foot
  std::pair<std::size_t, std::size_t> cell;  // (sub-mesh position, cell index)
  double gap = 0.0;             // (point − foot) · normal
};

// One projection per point, in order. Fails, in this order of checks, with
// "coords: mesh has no submeshes"; "project_points: facet normals exist
// only in 2-D and 3-D spaces, but the surface mesh lives in {}-D";
// "project_points: submesh {} is {} (topological dim {}) but the surface
// of a {}-D space must have dim {}"; "node {} not found or collected";
// "project_points: the surface mesh carries no facet"; "project_points:
// point has dim {} but the surface lives in {}-D"; "project_points:
// degenerate facet (zero normal)" when the closest facet of a point has no
// normal at its foot.
Result<std::vector<Projection>> project_points(const Mesh& mesh, std::span<const std::vector<double>> points);

}  // namespace ror::ops::geom
