// The flat-array import: the one door through which exchange formats bring
// meshes and fields in. A reader lays its data out as flat arrays (node
// tags with their coordinates, blocks of cells written in node tags, node
// and cell fields) and `from_arrays` turns them into meshes on a shared
// `Coords`, one per group name, and into node and element fields.
//
// Two instances exist, for signed and for unsigned 64-bit tags; with
// signed tags a negative tag is refused. The inputs are views: the caller
// keeps the arrays alive for the call (the Python layer reads numpy
// buffers in place).
//
// Every check runs before the first node is created, so a refused call
// leaves the `Coords` exactly as it was. Only nodes that a cell of a
// grouped block references or a node field names are created, in node-tag
// order, each with its number of cell occurrences as its use count (a node
// only a field names is held by the field's support alone), so no value
// given is dropped. Positions and cells that do not fit the `Coords` (not
// finite, off the axis or plane it keeps, cells of a higher dimension) are
// refused, never flattened.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "atoms/element_type.hpp"
#include "containers/element_field.hpp"
#include "containers/mesh/mesh.hpp"
#include "containers/node_field.hpp"
#include "containers/coords.hpp"
#include "core/cancel.hpp"
#include "core/error.hpp"
#include "ops/mesh/io/node_order.hpp"

namespace ror::ops::mesh::arrays {

// One block of cells of one element type and one combination of groups.
template <class T>
struct CellBlock {
  ElementType element_type;
  std::span<const T> node_tags;  // nodes per cell for each cell, in the call's node order
  std::span<const T> cell_tags;  // one per cell, or empty
  std::vector<std::string> groups;
};

// One node field: values node-major, one row per tag.
template <class T>
struct NodeValues {
  std::vector<std::string> components;
  std::span<const T> node_tags;
  std::span<const double> values;
};

// An external Gauss rule: its reference element (nodes in the call's node
// order, topological-dimension coordinates each), points and weights.
struct GaussRule {
  ElementType element_type;
  std::span<const double> ref_nodes;
  std::span<const double> xi;
  std::span<const double> weights;
};

// One cell field: values cell-major in tag order; without rules one row
// per cell, with rules one row per point of the rule of the cell's type.
template <class T>
struct CellValues {
  std::vector<std::string> components;
  std::span<const T> cell_tags;
  std::span<const double> values;
  std::optional<std::vector<GaussRule>> rules;
};

struct Imported {
  std::vector<std::pair<std::string, Mesh>> meshes;  // one per group, in order of first appearance
  std::vector<NodeField> node_fields;
  std::vector<ElementField> element_fields;
};

// `op` names the function the user called (from_arrays, or "gmsh" for the
// file readers) at the head of the refusals of positions and cells that do
// not fit the `Coords`, which name the node by its input tag.
template <class T>
Result<Imported> from_arrays(const CoordsHandle& coords, std::span<const T> node_tags,
                             std::span<const double> node_coords, std::span<const CellBlock<T>> blocks,
                             std::span<const NodeValues<T>> node_fields, std::span<const CellValues<T>> cell_fields,
                             NodeOrder order, std::string_view op = "from_arrays", const Cancel& cancel = kNoCancel);

extern template Result<Imported> from_arrays<std::int64_t>(const CoordsHandle&, std::span<const std::int64_t>,
                                                           std::span<const double>,
                                                           std::span<const CellBlock<std::int64_t>>,
                                                           std::span<const NodeValues<std::int64_t>>,
                                                           std::span<const CellValues<std::int64_t>>, NodeOrder,
                                                           std::string_view, const Cancel&);
extern template Result<Imported> from_arrays<std::uint64_t>(const CoordsHandle&, std::span<const std::uint64_t>,
                                                            std::span<const double>,
                                                            std::span<const CellBlock<std::uint64_t>>,
                                                            std::span<const NodeValues<std::uint64_t>>,
                                                            std::span<const CellValues<std::uint64_t>>, NodeOrder,
                                                            std::string_view, const Cancel&);

}  // namespace ror::ops::mesh::arrays
