// Field values for colouring: the component to show, and its values at
// the nodes of every cell of a sub-mesh. Node fields are read at the nodes
// (a node without a value takes the mean of its cell's other nodes, a cell
// without any value shows 0). Element fields are fitted per cell from
// their Gauss values by weighted least squares local to the cell, so jumps
// between elements stay visible; a rule with fewer points than nodes, or a
// singular fit, shows the cell's Gauss mean.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "containers/element_field.hpp"
#include "containers/node_field.hpp"
#include "viz/types.hpp"

namespace ror::viz {

// The read view of the field shown; it holds the zones' shared locks
// while it lives.
class FieldData {
 public:
  explicit FieldData(const NodeField& f) : node_(f.view()) {}
  explicit FieldData(const ElementField& f) : elem_(ElementFieldView(f)) {}
  const ComponentNames& components() const { return node_ ? node_->components() : elem_->components(); }
  const NodeFieldView* node() const { return node_ ? &*node_ : nullptr; }
  const ElementFieldView* element() const { return elem_ ? &*elem_ : nullptr; }

 private:
  std::optional<NodeFieldView> node_;
  std::optional<ElementFieldView> elem_;
};

// The requested name if the field has it, else the first component:
// "field has no component named \"{}\" (available: [..])", "field has no
// components".
Result<std::string> resolve_component(const ComponentNames& names, const std::optional<std::string>& requested);

// A field prepared for one sub-mesh.
struct SubmeshFieldCtx {
  const NodeFieldView* node = nullptr;
  const SubElementField* zone = nullptr;
  std::size_t n = 0, g = 0;
  bool fit = false;
  std::vector<double> B;    // n × g, row-major: A^T W
  std::vector<double> LU;   // n × n, the factors of A^T W A
  std::vector<std::size_t> perm;
};
// "mismatched Coords: ..." for a node field on another registry than the
// sub-mesh; "no ElementField zone lives on ..." for an element field
// without a zone there.
Result<SubmeshFieldCtx> for_submesh(const FieldData& field, const SubMeshHandle& submesh);

// Whether the part carries the component (an element field's zone may
// lack it; a node field part always answers, with 0 where no zone has it).
bool submesh_has_component(const SubmeshFieldCtx& ctx, const std::string& component);

// For each cell, the values at its nodes (cells × nodes per cell, flat);
// the caller holds the sub-mesh's shared lock.
// These readers poll `cancel`, when given, through a Poller (every
// kPollCells cells or nodes) and stop with its Interrupted error.
Result<std::vector<double>> submesh_nodal_values(const SubmeshFieldCtx& ctx, const SubMesh& sm,
                                                 const std::string& component, const Cancel* cancel = nullptr);
// One value per cell: the mean of its node values.
Result<std::vector<double>> submesh_cell_values(const SubmeshFieldCtx& ctx, const SubMesh& sm,
                                                const std::string& component, const Cancel* cancel = nullptr);

// The coloured points of a node field: each distinct node that has a value
// of the component, with its position.
Result<std::vector<std::pair<Vec3, double>>> node_field_points(const NodeField& field, const std::string& component,
                                                               const Cancel* cancel = nullptr);
bool node_field_is_axisymmetric(const NodeField& field);

}  // namespace ror::viz
