// The loads that constraint right-hand sides make. A relation's g is the
// value of its imposed-value component at its multiplier node in the load
// field; these builders make that field over a constraint's multiplier
// nodes (one zone per multiplier sub-mesh, the constraint's dual names as
// components, 0 except at the cited relations), to be united with the rest
// of the load by `|`.
#pragma once

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "containers/mesh/mesh.hpp"
#include "containers/node_field.hpp"
#include "models/model.hpp"

namespace ror {

// (multiplier node, component) -> g.
using ImposedValues = std::map<std::pair<NodeId, std::string>, double>;

// The constraint's multiplier sub-meshes (shared); empty for a sub-model
// that is no constraint.
Result<Mesh> multiplier_mesh_of(const SubModel& sub);
// Those of every constraint of the model, in model order.
Result<Mesh> multiplier_mesh_of(const Model& model);

// The load over the sub-model's multiplier nodes with `components`, each
// entry of `values` written at its node and component (entries naming
// another component or node are ignored).
Result<NodeField> multiplier_load(const SubModel& sub, std::span<const std::string> components,
                                  const ImposedValues& values);

// Stores g under (node, name): "{op}: conflicting values ({} and {}) for
// the same relation (multiplier node {}, slot {})" when another value is
// there already (an equal repeat is accepted).
Status insert_relation_value(ImposedValues& values, NodeId node, const std::string& name, std::string_view op,
                             double g);

// g keyed by a node that the relation's terms read (the constrained node
// of an imposed value, any term node of a multi-point relation), on the
// model's only constraint.
Result<NodeField> constraint_rhs(const Model& model, std::span<const std::pair<NodeId, double>> imposed);
// g keyed by the relation's position in the constraint's relation list.
Result<NodeField> constraint_rhs_by_index(const SubModel& sub,
                                          std::span<const std::pair<std::size_t, double>> imposed);
Result<NodeField> constraint_rhs_by_index(const Model& model,
                                          std::span<const std::pair<std::size_t, double>> imposed);

// Minus the initial gap of every relation of the model's only contact
// sub-model, keyed by relation: "contact_gaps: model holds no contact
// sub-model", "contact_gaps: model holds several contact sub-models; call
// it on a single-contact model (the `contact` object)".
Result<NodeField> contact_gaps(const Model& model);

}  // namespace ror
