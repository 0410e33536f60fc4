// The node registry of one model: a fixed spatial dimension and coordinate
// frame, one or more named configurations of positions (one active), an
// alive flag and a reference count per slot, and an optional node
// permutation used to order degrees of freedom.
//
// A node is a slot number (NodeId). Ids are never reused: a slot stays in
// the registry alive or dead; it dies only by collection (a live slot whose
// count is 0), and its positions stay in the configurations.
//
// Counts: one per occurrence of the node in a cell of any sub-mesh, one per
// `Node` object, and one for the creator of a new node until it hands it to
// a `Node` or releases it with decref_all. Counts saturate at 2^32 - 1.
//
// Locking: callers hold the registry handle's lock, shared for position,
// iter_live, display and dump, exclusive for everything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/dump.hpp"
#include "core/error.hpp"
#include "core/function_ref.hpp"
#include "core/handle.hpp"

namespace ror {

// The letters of the axes in order, as component names use them ("u_x",
// "eps_xy", "grad_T_z").
inline constexpr const char* kAxisLetters = "xyz";

using NodeId = std::uint32_t;

// "NodeId(12)": a node id as messages show it.
std::string node_debug(NodeId n);

enum class CoordinateFrame : std::uint8_t { Cartesian = 0, Axisymmetric = 1 };
const char* frame_display(CoordinateFrame f);  // "cartesian", "axisymmetric"
const char* frame_debug(CoordinateFrame f);    // "Cartesian", "Axisymmetric"

// "node {} not found or collected"
Error node_not_found(NodeId id);

class Coords {
 public:
  static constexpr const char* kHandleName = "Coords";
  static constexpr std::uint32_t kMaxCount = 0xFFFFFFFFu;
  // Ids are 32-bit and a range of new ids is [first, one past last), so the
  // last usable id is 2^32 - 2 and the registry holds at most 2^32 - 1 slots.
  static constexpr std::size_t kMaxCapacity = 0xFFFFFFFFu;

  // dim 0 fails with "dim must be ≥ 1". Cartesian, one empty configuration
  // "default", active 0, capacity 0, no permutation.
  static Result<Coords> create(std::size_t dim);
  // A new registry of dimension 2 in the axisymmetric frame (x = r ≥ 0,
  // y = z along the axis).
  static Coords axisymmetric();

  std::uint8_t dim() const { return dim_; }
  CoordinateFrame frame() const { return frame_; }
  // Only for a registry that has no node yet (or whose radii are known to be
  // non-negative): the frame's radius check applies to later changes only.
  void set_frame(CoordinateFrame f) { frame_ = f; }
  bool is_axisymmetric() const { return frame_ == CoordinateFrame::Axisymmetric; }

  std::size_t capacity() const { return alive_.size(); }
  // Number of live slots (a scan of the alive flags).
  std::size_t live_count() const;
  bool is_live(NodeId id) const { return id < alive_.size() && alive_[id] != 0; }
  // The count of a live slot; 0 for a dead or never allocated id.
  std::uint32_t refcount(NodeId id) const { return is_live(id) ? refcounts_[id] : 0; }

  std::size_t config_count() const { return configs_.size(); }
  const std::string& config_name(std::size_t i) const { return config_names_[i]; }
  const std::vector<std::string>& config_names() const { return config_names_; }
  std::size_t active() const { return active_; }
  // The active configuration, node-major (slot i at i*dim .. i*dim+dim-1).
  std::span<const double> active_positions() const { return configs_[active_]; }
  std::span<const double> config_positions(std::size_t i) const { return configs_[i]; }
  const std::optional<std::vector<std::uint32_t>>& permutation() const { return permutation_; }

  // A registry rebuilt from its archived fields, with every count at 0
  // (the loader then counts the cells of the loaded sub-meshes). The
  // invariants are checked, so a damaged record cannot leave a registry
  // that indexes out of its tables: a failure is a Serialization error.
  static Result<Coords> restore(std::uint8_t dim, CoordinateFrame frame, std::vector<std::vector<double>> configs,
                                std::vector<std::string> config_names, std::size_t active,
                                std::vector<bool> alive, std::optional<std::vector<std::uint32_t>> permutation);

  // Every write of a position (add_node, add_nodes, add_counted_nodes,
  // set_position) refuses, with nothing changed, a NaN or infinite
  // coordinate: "{op}: node {id} would get the non-finite coordinate {axis}
  // = {value} (coordinates must be finite numbers)", naming the id the
  // node has or would have been given and the axis ("x", "y", "z"; "r",
  // "z" in the axisymmetric frame); then a negative radius in the
  // axisymmetric frame. `restore` refuses a live node holding one.
  //
  // Appends a node to every configuration; alive, count 1 (the caller's).
  Result<NodeId> add_node(std::span<const double> position);
  // Appends whole positions; returns [first, last) of the new ids, each
  // alive with count 1 (the caller's). `op` names the operation in
  // refusals (a generator passes its own name).
  Result<std::pair<NodeId, NodeId>> add_nodes(std::span<const double> values, std::string_view op = "add_nodes");
  // Appends counts.size() nodes whose use counts are given (the importer
  // counted the cells that reference them): every configuration grows once
  // by dim values per node, `fill` writes the new positions of the first
  // configuration (zero-filled, node-major), and the others copy them.
  // Refuses, with nothing changed, a non-finite coordinate, a negative
  // radius in the axisymmetric frame ("add_nodes: negative radius x = {} ...") and more nodes than the
  // registry holds. Returns the id of the first new node.
  Result<NodeId> add_counted_nodes(std::span<const std::uint32_t> counts, FunctionRef<void(std::span<double>)> fill);
  // The dim values of a live slot in the active configuration (valid while
  // the caller holds the lock and adds no node).
  Result<std::span<const double>> position(NodeId id) const;
  // Writes the active configuration only.
  Status set_position(NodeId id, std::span<const double> values);
  // Appends a copy of the active configuration; returns its index.
  std::size_t add_config(std::string name);
  // "select: index {} ≥ configuration count ({})" when out of range.
  Status select_config(std::size_t index);
  Status set_permutation(std::vector<std::uint32_t> perm);
  void clear_permutation() { permutation_.reset(); }

  // Bulk count changes, after a parallel check that every id is live
  // ("node {} not found or collected", nothing changed). incref_all
  // saturates; decref_all undoes its own decrements when it meets a count
  // of 0 ("decref_all: refcount already zero for node {}").
  Status incref_all(std::span<const NodeId> ids);
  Status decref_all(std::span<const NodeId> ids);
  // Single-node count changes that never fail: try_incref adds one
  // (saturating) to a live slot and says whether it did; release takes one
  // from a live slot whose count is above 0 and otherwise does nothing.
  // release_all is release for each id in order.
  bool try_incref(NodeId id);
  void release(NodeId id);
  void release_all(std::span<const NodeId> ids);

  // Live ids in ascending order.
  std::vector<NodeId> iter_live() const;
  // Collects live slots whose count is 0; returns how many died. Positions,
  // capacity, configurations and permutation are unchanged.
  std::size_t gc();

  // "Coords: dim=3, configs=1 (active="default"), nodes=0 (0 collected), permutation: identity"
  std::string display() const;
  // Coords { dim: .., frame: .., configs: [..], active: .., node_count: .., capacity: .., permutation: .. }
  std::string debug(bool pretty) const;
  // The display line, then the table node / axes / refs of the live slots.
  std::string dump(const DumpOptions& o) const;

 private:
  Coords() = default;
  Status check_radius(std::string_view op, double x) const;
  Status check_position(std::string_view op, NodeId id, std::span<const double> p) const;
  // check_position over whole positions numbered from `first`.
  Status check_batch(std::string_view op, NodeId first, std::span<const double> values) const;
  Status ensure_alive(std::span<const NodeId> ids) const;
  void append_slots(std::span<const double> values, std::size_t n);

  std::uint8_t dim_ = 1;
  CoordinateFrame frame_ = CoordinateFrame::Cartesian;
  std::vector<std::vector<double>> configs_;
  std::vector<std::string> config_names_;
  std::size_t active_ = 0;
  // One byte per slot (not vector<bool>): the liveness search reads it from
  // worker threads.
  std::vector<std::uint8_t> alive_;
  std::optional<std::vector<std::uint32_t>> permutation_;
  std::vector<std::uint32_t> refcounts_;

  // Unit tests place a count near the 32-bit top without 2^32 increments.
  friend struct CoordsTestAccess;
};

using CoordsHandle = Handle<Coords>;

// A counted reference to one node: holds the registry handle and the id and
// owns one count of the node for its whole life. Copies take their own
// count (silently none when the slot is not live); release never fails.
class Node {
 public:
  // Under the registry's exclusive lock: count +1 and a Node, or
  // "node {} not found or collected".
  static Result<Node> acquire(const CoordsHandle& coords, NodeId id);
  // Takes over a count the caller already holds (e.g. the creation count).
  static Node adopt(CoordsHandle coords, NodeId id);

  Node(const Node& o);
  Node(Node&& o) noexcept;
  Node& operator=(const Node& o);
  Node& operator=(Node&& o) noexcept;
  ~Node();

  const CoordsHandle& coords() const { return *coords_; }
  NodeId id() const { return id_; }

  Result<std::vector<double>> position() const;
  Status set_position(std::span<const double> values) const;

  std::string display() const;  // "<Node #{}>"
  std::string debug(bool pretty) const;
  std::string dump(const DumpOptions& o) const;

 private:
  Node(CoordsHandle c, NodeId id) : coords_(std::move(c)), id_(id) {}
  void release();
  std::optional<CoordsHandle> coords_;  // empty only after a move
  NodeId id_;
};

}  // namespace ror
