// The envelope of the volume mesher: its working copy of the closed TRI3
// surface to fill (positions, NodeIds, oriented facets, the points added on
// the surface and where they came from, the enclosed volume), the checks it
// must pass before anything is meshed, and the subdivision of the facets
// and edges the tetrahedral mesh cannot take as they are.
//
// Facets (a, b, c) have their right-hand normal pointing out of the region
// to mesh. Local numbers below nodes.size() are the envelope's own nodes in
// order of first appearance; later ones are added points, in order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "containers/mesh/mesh.hpp"
#include "core/error.hpp"
#include "mesher/tet/tet_mesh.hpp"

namespace ror::mesher::tet {

// Where an added point came from: the midpoint of edge (a, b), a < b, or
// the centroid of facet (a, b, c) in the facet's order.
struct OriginEdge {
  std::uint32_t a, b;
  bool operator==(const OriginEdge&) const = default;
};
struct OriginFacet {
  std::uint32_t a, b, c;
  bool operator==(const OriginFacet&) const = default;
};
using Origin = std::variant<OriginEdge, OriginFacet>;

// An envelope item the tetrahedral mesh could not recover: an edge (two
// local numbers, any order) or a facet (in the facet's order).
struct StuckEdge {
  std::uint32_t a, b;
  bool operator==(const StuckEdge&) const = default;
};
struct StuckFacet {
  std::uint32_t a, b, c;
  bool operator==(const StuckFacet&) const = default;
};
using Stuck = std::variant<StuckEdge, StuckFacet>;

struct Envelope {
  std::vector<Point> points;
  std::vector<NodeId> nodes;
  std::vector<Tri> facets;
  std::vector<Origin> origins;
  double volume = 0.0;

  // Builds the envelope from a mesh of TRI3 sub-meshes on a 3-D Coords.
  static Result<Envelope> extract(const Mesh& mesh);

  // Repeated node, flat facet (exact collinearity), two facets on the same
  // three nodes: the first failure in facet order.
  Status check_facets_are_sound() const;
  // Every edge walked once in each direction by two facets.
  Status check_edges_pair_up() const;
  // No two facets without a shared corner pass through each other.
  Status check_no_self_intersection() const;

  // Splits the stuck edges at their midpoints (every facet on them) and the
  // stuck facets at their centroids, then recomputes `volume`.
  Status subdivide(const std::vector<Stuck>& stuck);
  // (local number, origin) of every added point, newest first.
  std::vector<std::pair<std::uint32_t, Origin>> added_points() const;
  // For an edge midpoint m of (a, b): the four facets around m and the two
  // facets that restore the edge, or nothing when the split cannot simply
  // be taken back.
  std::optional<std::pair<std::vector<Tri>, std::vector<Tri>>> merge_around(std::uint32_t m, std::uint32_t a,
                                                                           std::uint32_t b) const;
  // Replaces the facets with the node sets of `old_facets` by `new_facets`
  // (appended) and recomputes `volume`; m stays among the points.
  void unsplit(const std::vector<Tri>& old_facets, const std::vector<Tri>& new_facets);
};

// The signed volume enclosed by the facets, computed about the centre of
// the points' bounding box (−0.0 without facets).
double signed_volume(const Envelope& env);

}  // namespace ror::mesher::tet
