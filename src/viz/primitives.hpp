// Draw primitives of sub-meshes: points for point cells, edges for line
// cells, filled faces for surface cells and, for volume cells, only the
// faces on the sub-mesh's outer skin; and the wireframe (every distinct
// edge once). Quadratic surface cells are drawn as the straight polygon of
// their corners.
//
// The caller holds whatever lock protects the sub-mesh; positions are read
// under the registry's shared lock.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "containers/mesh.hpp"
#include "viz/types.hpp"

namespace ror::viz {

// Every builder here polls `cancel`, when given, through a Poller (every
// kPollCells cells or ids) and stops with its Interrupted error.

// The position of each id in the active configuration (missing axes 0),
// or "node {} not found or collected" for the first dead id.
Result<std::vector<Vec3>> read_points(const CoordsHandle& coords, std::span<const NodeId> ids,
                                      const Cancel* cancel = nullptr);

// Pairs of local node indices: the type's edges, each split in two at its
// mid-edge node for quadratic types.
std::vector<std::pair<std::size_t, std::size_t>> element_edges(ElementType type);

// (cell, facet) pairs whose corner set occurs exactly once in the
// sub-mesh (its skin), encoded cell * facet_count + facet; nullopt for
// types that are not three-dimensional.
Result<std::optional<std::vector<bool>>> boundary_faces(ElementType type, std::span<const NodeId> connectivity,
                                                        const Cancel* cancel = nullptr);

// The skins of several sub-meshes on one Coords taken together, one per
// part (nullopt for parts that are not three-dimensional): each volume
// part's own skin less the facets that lie on the skin of another part
// too, which are inside the body the parts make. A part listed twice is
// counted once. Takes the parts' locks one at a time.
Result<std::vector<std::optional<std::vector<bool>>>> joint_boundary_faces(std::span<const SubMeshHandle> parts,
                                                                           const Cancel* cancel = nullptr);

// For each face a mesh plot draws of the sub-mesh (each surface cell; the
// skin facets of volume cells, in cell then facet order), the edges of its
// corner loop (bit i: corner i to corner i + 1) that are boundary or
// feature edges: used by one face only (the sub-mesh's boundary), by more
// than two, or between two faces whose normals differ by more than 30
// degrees. They stay drawn when the faces are too small on screen for
// their outlines.
Result<std::vector<std::uint8_t>> face_edge_flags(const SubMesh& sm, const std::optional<std::vector<bool>>& skin,
                                                  const Cancel* cancel = nullptr);

// The same over the faces of several sub-meshes on one Coords taken
// together (an edge two of their faces share is inside, whichever
// sub-mesh each face is in): the corner loops of each sub-mesh's faces
// are appended in the order above, then flagged at once.
struct FaceLoops {
  std::vector<std::array<NodeId, 4>> ids;
  std::vector<std::uint8_t> corners;
  std::vector<std::array<float, 3>> normal;
};
Status collect_face_loops(const SubMesh& sm, const std::optional<std::vector<bool>>& skin, FaceLoops& out,
                          const Cancel* cancel = nullptr);
Result<std::vector<std::uint8_t>> loop_edge_flags(const FaceLoops& loops, const Cancel* cancel = nullptr);

// Records on the face just added to `out` (a loop of `corners` points)
// its other nodes, when it is quadratic (`nodes` ≥ 2 × corners): the
// mid-edge node of edge j is node corners + j, the centre node 2 × corners.
// Node j of the face is cell_points[local[j]] (cell_points[j] without
// `local`).
void add_face_extra(PrimList& out, std::span<const Vec3> cell_points, const std::size_t* local, std::size_t corners,
                    std::size_t nodes);

// The opaque picture; `colors` gives one colour per cell, else the
// sub-mesh's face colour. A list of another length fails with
// "submesh_primitives_with_colors: got {} colors for {} cells". A cell
// whose entry in `values` is not finite is outlined, not filled.
// `edge_flags`, when given, are the sub-mesh's face edge flags as
// face_edge_flags gives them (or as its faces got them among others');
// `skin`, when given, the volume facets to draw in place of the
// sub-mesh's own skin (as joint_boundary_faces gives them).
Result<PrimList> submesh_primitives(const SubMesh& sm, const std::vector<RgbColor>* colors,
                                    const std::vector<double>* values = nullptr, const Cancel* cancel = nullptr,
                                    const std::vector<std::uint8_t>* edge_flags = nullptr,
                                    const std::optional<std::vector<bool>>* skin = nullptr);
// Every distinct edge once, in the sub-mesh's face colour (points for POI1).
Result<PrimList> submesh_wireframe(const SubMesh& sm, const Cancel* cancel = nullptr);

}  // namespace ror::viz
