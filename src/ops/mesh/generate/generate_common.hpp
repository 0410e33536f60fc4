// What the structured generators share: reading node positions, the node
// chain of a line mesh, and the one-batch node creation with its checked
// sizes.
//
// Every generator computes all new positions first (from the active
// configuration), adds them to the registry in one batch under its
// exclusive lock, builds its cells, and then releases the provisional count
// that creation gave each new node. A refused call leaves the registry
// unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "containers/mesh/mesh.hpp"
#include "containers/coords.hpp"
#include "core/error.hpp"

namespace ror::ops::mesh {

// Node positions copied out of a registry: `dim` values per node, flat.
class Positions {
 public:
  Positions() = default;
  explicit Positions(std::size_t dim) : dim_(dim) {}
  std::size_t size() const { return dim_ ? flat_.size() / dim_ : 0; }
  std::size_t dim() const { return dim_; }
  std::span<const double> operator[](std::size_t i) const { return {flat_.data() + i * dim_, dim_}; }
  void reserve(std::size_t n) { flat_.reserve(n * dim_); }
  void push(std::span<const double> p) { flat_.insert(flat_.end(), p.begin(), p.end()); }

 private:
  std::size_t dim_ = 0;
  std::vector<double> flat_;
};

// The active-configuration position of each id, in order. The registry's
// shared lock is taken for a bounded run of nodes at a time, never for the
// whole list. "node {} not found or collected" for the first id that is
// not alive.
Result<Positions> node_positions(const CoordsHandle& coords, std::span<const NodeId> ids);

// The node chain of a line mesh: the first node of the first cell, then
// the second node of every cell. With `name` set, cells that do not start
// where the previous one ended are refused with
// "{name}: the cells of {what} are not chained (cell {k} starts at node {a},
// not at node {b})".
Result<std::vector<NodeId>> node_chain(std::span<const NodeId> seg2, std::string_view name, std::string_view what);

// a × b, or none when the product overflows 64 bits.
std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b);

// Refuses a batch of `count` new nodes that the registry's 32-bit ids
// cannot number: "{name}: {count} new nodes would exceed the limit of
// 4294967295 node ids ({present} in use)". `count` absent means the count
// itself overflowed.
Status check_new_node_count(std::string_view name, const CoordsHandle& coords, std::optional<std::uint64_t> count);

// The output connectivity size `a × b × c` (cells × nodes per cell and
// layers), or "{name}: the result would hold too many cells".
Result<std::size_t> checked_size(std::string_view name, std::uint64_t a, std::uint64_t b, std::uint64_t c);

// Adds `values` (whole positions) in one batch under the exclusive lock;
// returns the first new id. The registry refuses a non-finite coordinate,
// naming `op`, the node and the axis, and then adds nothing.
Result<NodeId> add_batch(const CoordsHandle& coords, std::span<const double> values, std::string_view op);

// The id the next batch of new nodes would start at (the registry's
// capacity now): generators number their planned nodes from it, judge the
// cells, and only then add the batch with add_planned_batch.
NodeId next_node_id(const CoordsHandle& coords);

// add_batch for nodes planned from `planned`: when other nodes arrived in
// the meantime, every id ≥ `planned` in each of `conns` is moved onto the
// ids the batch actually got. Returns the first new id.
Result<NodeId> add_planned_batch(const CoordsHandle& coords, std::span<const double> values, std::string_view op,
                                 NodeId planned, std::span<std::vector<NodeId>> conns);

// Releases the creation count of ids first .. first + count − 1.
Status release_batch(const CoordsHandle& coords, NodeId first, std::size_t count);

// The registry's dimension, read under its shared lock.
std::size_t coords_dim(const CoordsHandle& coords);

// True when every value is finite.
bool all_finite(std::span<const double> v);

}  // namespace ror::ops::mesh
