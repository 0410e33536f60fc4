// Cells: light views of one cell of a sub-mesh (its handle and the cell's
// index). A view copies nothing and reads the sub-mesh on every query, so
// it always reflects the current connectivity and registry; cells are
// never removed, so the index stays valid for the life of the view.
//
// Every query takes the sub-mesh's shared lock for its own duration and
// releases it before any registry lock is taken.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "atoms/element_type.hpp"
#include "containers/mesh/submesh.hpp"
#include "containers/coords.hpp"
#include "core/dump.hpp"
#include "core/error.hpp"

namespace ror {

class Cell {
 public:
  // "cell index {} out of range (cell_count={})" when idx is not below the
  // sub-mesh's cell count.
  static Result<Cell> create(SubMeshHandle submesh, std::size_t idx);

  const SubMeshHandle& submesh() const { return submesh_; }
  std::size_t index() const { return idx_; }

  ElementType element_type() const;
  std::size_t nodes_per_cell() const;
  // The cell's node ids in local node order (a copy).
  std::vector<NodeId> node_ids() const;
  // One counted node per node id in local order. The first node that is
  // not live stops with "node {} not found or collected", and the nodes
  // acquired so far are released.
  Result<std::vector<Node>> nodes() const;
  // The counted node at local position i (i below nodes_per_cell()).
  Result<Node> node(std::size_t i) const;

  // "Cell #{} @ <SubMesh #..>"
  std::string display() const;
  // Cell { submesh: <SubMesh #..>, idx: 3 }
  std::string debug(bool pretty) const;
  // "Cell<TRI3> #3" then a table of the nodes with their coordinates; a
  // node that is no longer live turns the whole body into "<node {} not
  // found or collected>".
  std::string dump(const DumpOptions& o) const;

 private:
  Cell(SubMeshHandle submesh, std::size_t idx) : submesh_(std::move(submesh)), idx_(idx) {}
  SubMeshHandle submesh_;
  std::size_t idx_;
};

}  // namespace ror
