// Meshes: ordered lists of sub-mesh handles on one registry.
//
// A mesh owns nothing but the handles: two meshes (or a mesh and a Python
// SubMesh object) can share parts, and a change made through a part (a new
// cell, a colour, sealing) is seen by every holder. The order is the
// user's (construction, union, subset) and is the index used everywhere.
// The same handle may appear twice (add_sub, subset); the unions never add
// a handle already present.
//
// Invariant: every part's registry is the first part's (same object). An
// empty mesh is valid and has no registry.
//
// A mesh has no lock of its own. Operations take the parts' locks one at a
// time, never two at once, and take a registry lock only after releasing
// every part lock.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/aggregate.hpp"
#include "atoms/element_type.hpp"
#include "containers/mesh/submesh.hpp"
#include "containers/coords.hpp"
#include "core/dump.hpp"
#include "core/error.hpp"

namespace ror {

class Mesh : public Aggregate<SubMesh, Mesh> {
 public:
  static constexpr const char* kName = "Mesh";
  static constexpr const char* kPartNoun = "submesh(es)";

  Mesh() = default;
  // A one-part mesh of a new handle around `sub`.
  static Mesh from_submesh(SubMesh sub);
  // A one-part mesh of an existing handle.
  static Mesh of(SubMeshHandle sub);

  // An empty mesh accepts any part; otherwise the part's registry must be
  // the mesh's: "mismatched Coords".
  Status check_push(const SubMeshHandle& sub) const;
  // ", {} cell(s) total"
  std::optional<std::string> display_extra() const;

  // a, then b unless it is the same handle.
  static Result<Mesh> union_subs(const SubMeshHandle& a, const SubMeshHandle& b);
  // The `|` of a unitary POI1 mesh and a node: the mesh's points followed
  // by the node, as a new one-part POI1 mesh. A node of another registry is
  // refused (its id would name a different node).
  static Result<Mesh> union_node(const Mesh& mesh, const Node& node);

  // The first part's registry; "coords: mesh has no submeshes" when empty.
  Result<CoordsHandle> coords() const;
  std::size_t cell_count() const;
  std::vector<std::size_t> cell_counts() const;
  std::vector<ElementType> element_types() const;

  // A counted node: local node node_idx of cell cell_idx of part
  // submesh_idx.
  Result<Node> node(std::size_t submesh_idx, std::size_t cell_idx, std::size_t node_idx) const;
  // A counted node for the referenced node nearest to `point` (squared
  // Euclidean distance over the registry's dimension in the active
  // configuration). Ties go to the smallest id; a NaN distance never wins
  // over a number (NaN distances count only when every distance is NaN, and
  // then the smallest id wins), so the answer never depends on hash order.
  Result<Node> nearest_node(std::span<const double> point) const;

  // Sets the colour of every part in place (sealed ones too) and returns a
  // new mesh holding the same handles.
  Mesh set_face_color(RgbColor rgb) const;
  // Unsealed copies of the parts, in order, on the same registry (a part
  // listed twice gives two independent copies).
  Result<Mesh> duplicate() const;

  // "Mesh: 5 submesh(es) [#a1b2c3, #d4e5f6, #789abc, … +2], 12 cell(s) total"
  std::string display() const;
  // The display line, then each part's dump under a "── [i] <SubMesh #..> ──"
  // line, indented by two spaces.
  std::string dump(const DumpOptions& o) const;
};

// The `|` of two nodes: a new one-part mesh with one POI1 sub-mesh of two
// cells, a then b (also when they are the same node). Nodes of two
// different registries are refused.
Result<Mesh> node_union(const Node& a, const Node& b);

}  // namespace ror
