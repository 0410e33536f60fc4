// Value-band selection: the nodes of a node field, or the cells of an
// element field, whose tested values all lie in a band.
//
// Per zone, the components tested come from `components_to_test`: every
// component without a request, the listed ones otherwise, and a zone that
// lacks a listed name is skipped (it contributes no sub-mesh). A node
// passes when each tested value of its row is in band; a cell when each
// tested value at each of its Gauss points is. A processed zone where
// nothing passes still gives an empty sub-mesh. Results are fresh
// unsealed sub-meshes on the zones' registry: POI1 cells of the passing
// nodes in support order, or the passing cells (node lists unchanged) in
// the zone's element type and cell order. Fields are only read.
#pragma once

#include <optional>

#include "containers/element_field.hpp"
#include "containers/field.hpp"
#include "containers/node_field.hpp"
#include "core/error.hpp"

namespace ror::ops::mesh {

using Components = std::optional<ComponentNames>;

// Zones read-locked one at a time.
Result<Mesh> select_nodes(const NodeField& field, const Band& band, const Components& components);
Result<Mesh> select_cells(const ElementField& field, const Band& band, const Components& components);
// The caller holds the zone's read lock; a skipped zone gives an empty mesh.
Result<Mesh> select_sub_nodes(const SubNodeField& zone, const Band& band, const Components& components);
Result<Mesh> select_sub_cells(const SubElementField& zone, const Band& band, const Components& components);

}  // namespace ror::ops::mesh
