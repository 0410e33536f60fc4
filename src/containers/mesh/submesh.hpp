// Sub-meshes: cells of one element type on the nodes of one registry.
//
// A SubMesh always lives behind a Handle (SubMeshHandle); copies of the
// handle share it and identity is the handle's block address.
//
// Counts: every connectivity entry holds one count on its node in the
// registry, so a node some sub-mesh uses is never collected. Creation adds
// one count per entry, add_cell one per new entry, remap_nodes_dense moves
// one per replaced entry and destruction removes one per entry. All count
// changes of one operation happen in one hold of the registry's exclusive
// lock.
//
// Sealing: a sub-mesh becomes sealed when a finite-element sub-space, a
// node-field zone or a matrix block starts to use it (`seal`), and a point
// view is sealed when it is built. A sealed sub-mesh refuses add_cell and
// remap_nodes_dense (the sealed error); reads, duplicate, to_poi1 and
// face-colour changes stay allowed. `duplicate` gives an unsealed copy.
//
// Lock order: the sub-mesh's own lock (held by the caller of add_cell,
// remap_nodes_dense, set_face_color, and of the queries) before the
// registry's; nothing here takes a sub-mesh lock while holding a registry
// lock.
//
// Derived caches (never copied, displayed or compared): the node index,
// the point view and the connectivity digest, each a once-initialised cell filled on first use under
// the shared lock (racing builders: the first value stored wins) and
// emptied only under the exclusive lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "atoms/element_type.hpp"
#include "containers/mesh/rgb_color.hpp"
#include "containers/coords.hpp"
#include "core/dump.hpp"
#include "core/error.hpp"
#include "core/handle.hpp"
#include "core/once_cell.hpp"

namespace ror {

class SubMesh;
using SubMeshHandle = Handle<SubMesh>;

// Node id -> row among the distinct nodes; defined in
// containers/mesh/node_index.hpp, which the files that look nodes up include.
class NodeIndex;

class SubMesh {
 public:
  static constexpr const char* kHandleName = "SubMesh";

  // The basic constructor: one count per entry (the registry's bulk
  // increment). Fails with "from_connectivity({}): {} node(s) is not a
  // multiple of {}" or "node {} not found or collected"; the counts are
  // then unchanged.
  static Result<SubMesh> from_connectivity(CoordsHandle coords, ElementType type, std::vector<NodeId> connectivity);
  // One POI1 cell per id, order and repetitions kept; no ids is an empty
  // sub-mesh.
  static Result<SubMesh> poi1_from_node_ids(const CoordsHandle& coords, std::span<const NodeId> ids);
  // One POI1 cell per node on the first node's registry. Fails with
  // "poi1_from_nodes: nodes must not be empty", and refuses nodes
  // of any other registry (their ids would name other nodes).
  static Result<SubMesh> poi1_from_nodes(std::span<const Node> nodes);
  // A sub-mesh rebuilt from stored parts (the archive reader), on a
  // registry that only the caller can see yet. Refuses, as a Serialization
  // error and before any count changes, a connectivity whose length is not
  // a multiple of the type's node count or that names a slot beyond the
  // registry. Then gives one count (saturating) to every entry whose node
  // is live and skips the others: over a registry restored with zero
  // counts, the counts become the cells' node occurrences.
  static Result<SubMesh> restore(CoordsHandle coords, ElementType type, std::vector<NodeId> connectivity,
                                 RgbColor face_color, bool sealed);

  // A sub-mesh over a connectivity whose node counts the caller has
  // already given the registry (one per entry): nothing is counted again,
  // and the destructor gives them back as usual. Unsealed, default colour.
  // The caller guarantees a whole number of cells of live nodes.
  static SubMesh adopt_counted(CoordsHandle coords, ElementType type, std::vector<NodeId> connectivity);

  SubMesh(SubMesh&& o) noexcept;
  SubMesh& operator=(SubMesh&&) = delete;
  SubMesh(const SubMesh&) = delete;
  SubMesh& operator=(const SubMesh&) = delete;
  // Releases one count per entry; entries whose node is not live or whose
  // count is already 0 are skipped silently.
  ~SubMesh();

  // A new unsealed sub-mesh on the same registry with a copy of the
  // connectivity (counts added again) and the same face colour; allowed on
  // a sealed sub-mesh.
  Result<SubMesh> duplicate() const;

  ElementType element_type() const { return type_; }
  std::size_t nodes_per_cell() const;
  const CoordsHandle& coords() const { return coords_; }
  std::span<const NodeId> connectivity() const { return conn_; }
  // The npc node ids of cell c (c below cell_count()).
  std::span<const NodeId> cell(std::size_t c) const;
  RgbColor face_color() const { return face_color_; }
  bool sealed() const { return sealed_; }
  std::size_t cell_count() const;

  // A digest of the connectivity (every id, in order; cells are not told
  // apart from ids), for telling structures apart in memory. Computed on
  // first request and kept until the caches are dropped, which every change
  // of the cells does (caller holds the shared lock).
  std::uint64_t connectivity_digest() const;
  // The node index, built on first request (caller holds the shared lock).
  const NodeIndex& node_index() const;
  // The sealed POI1 sub-mesh of the distinct nodes in order of first
  // appearance, built on first request and shared by every later request
  // until the caches are dropped (caller holds the shared lock).
  Result<SubMeshHandle> to_poi1() const;

  // Appends one cell; returns its index. Refuses a sealed sub-mesh, a
  // wrong node count ("add_cell({}): expected {} nodes, got {}") and a node
  // that is not live ("node {} not found or collected", naming the first
  // one in order; no count changes).
  Result<std::size_t> add_cell(std::span<const NodeId> ids);
  // The same from nodes, which must belong to this sub-mesh's registry
  // (checked after the node count): a node of another registry would be
  // taken by id and silently name a different node.
  Result<std::size_t> add_cell(std::span<const Node> nodes);

  // Replaces every entry e by map[e] (map[e] == e: unchanged), moving one
  // count per replaced entry; returns the number of replaced entries.
  // `map` is indexed by node id and must cover the whole registry; a
  // shorter table, a sealed sub-mesh or a target that is not live is
  // refused before anything changes.
  Result<std::size_t> remap_nodes_dense(std::span<const NodeId> map);

  // Empties both derived caches (caller holds the exclusive lock).
  void invalidate_caches();
  // No check: a sealed sub-mesh takes a new colour too.
  void set_face_color(RgbColor c) { face_color_ = c; }

  // "SubMesh<TRI3>: 12 cell(s)"
  std::string display() const;
  // SubMesh { element_type: TRI3, coords: <Coords #..>, cell_count: 2,
  //           face_color: RgbColor(180, 200, 230), sealed: false }
  std::string debug(bool pretty) const;
  // The display line, a line with the registry, colour and seal, then the
  // table of cells (one row per cell: index and node ids).
  std::string dump(const DumpOptions& o) const;

 private:
  SubMesh(CoordsHandle coords, ElementType type, std::vector<NodeId> conn);
  friend SubMeshHandle seal(const SubMeshHandle& h);

  ElementType type_;
  CoordsHandle coords_;
  std::vector<NodeId> conn_;
  RgbColor face_color_ = kDefaultFaceColor;
  bool sealed_ = false;
  // Filled by readers under the shared lock: the cells synchronise.
  mutable OnceCell<NodeIndex> node_index_;
  mutable OnceCell<SubMeshHandle> poi1_view_;
  mutable OnceCell<std::uint64_t> digest_;
};

// Marks the sub-mesh sealed (read under the shared lock, written under the
// exclusive lock when not yet set) and returns another handle to it. The
// caller must hold no lock of this sub-mesh.
SubMeshHandle seal(const SubMeshHandle& h);

}  // namespace ror
