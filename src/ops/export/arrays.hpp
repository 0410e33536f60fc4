// The flat-array export: named meshes on one `Coords`, with node and
// element fields, laid out as flat arrays for other meshing and
// post-processing tools (and for the flat-array import, which reads the
// layout back).
//
// Nodes are numbered by first use (groups in order, then sub-meshes, cells
// and the library's node order within a cell) and tagged from `first_tag`;
// cells are grouped into blocks of one element type and one set of groups,
// a cell that several groups hold being written once in a block naming all
// of them; tags of cells run from `first_tag` across the blocks. A cell's
// node tags are placed by the node order's permutation.
//
// The export changes nothing and only takes shared locks: every sub-mesh
// of the groups (deduplicated, in group order) and then the registry while
// cells and nodes are numbered and written, so an in-place edit waits for
// the whole layout instead of slipping between numbering and writing;
// then each field zone with its support. It touches no Python object and
// may run with the interpreter lock released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "atoms/element_type.hpp"
#include "containers/element_field.hpp"
#include "containers/mesh/mesh.hpp"
#include "containers/node_field.hpp"
#include "core/error.hpp"
#include "ops/mesh/io/node_order.hpp"

namespace ror::ops::exports {

// How an element field is written: one row per cell holding the mean of
// the cell's Gauss-point values, or one row per Gauss point with the rules.
enum class ElementLayout : std::uint8_t { Cell = 0, Gauss = 1 };

struct ExportedBlock {
  ElementType element_type;
  std::vector<std::int64_t> node_tags;  // nodes per cell for each cell, in the export's node order
  std::vector<std::int64_t> cell_tags;
  std::vector<std::string> groups;  // in the order of the groups given
};

struct ExportedNodeField {
  std::vector<std::string> components;
  std::vector<double> values;  // one row per exported node, 0 where no zone defines it
};

struct ExportedRule {
  ElementType element_type;
  std::vector<double> ref_nodes;  // the library's reference nodes, rows placed by the node order
  std::vector<double> xi;
  std::vector<double> weights;
};

struct ExportedCellField {
  std::vector<std::string> components;
  std::vector<std::int64_t> cell_tags;  // the covered cells, in writing order
  std::vector<double> values;
  std::vector<ExportedRule> rules;  // Gauss layout only: one per element type met
};

struct Exported {
  std::vector<std::int64_t> node_tags;
  std::vector<double> node_coords;  // dim per node, active configuration
  std::size_t dim = 0;              // 0 when no group holds a sub-mesh
  std::vector<ExportedBlock> blocks;
  std::vector<ExportedNodeField> node_fields;
  std::vector<ExportedCellField> cell_fields;
};

struct ElementFieldOut {
  const ElementField* field;
  ElementLayout layout;
};

// Fails with "to_arrays: group {} lives on another Coords than the first
// group", "to_arrays: node field #{} lives on another Coords than the
// groups", "to_arrays: a component is carried by two zones on the same
// support — consolidate the field first (element_field::consolidate)",
// "to_arrays: two zones of type {} use different Gauss rules" (Gauss layout;
// also for two zones of one sub-mesh on different rules) and the error of
// the quadrature rule of a POI1 zone in the Gauss layout.
Result<Exported> to_arrays(std::span<const std::pair<std::string, Mesh>> groups,
                           std::span<const NodeField> node_fields, std::span<const ElementFieldOut> element_fields,
                           mesh::NodeOrder order, std::int64_t first_tag);

}  // namespace ror::ops::exports
