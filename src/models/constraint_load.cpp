/*
 * Turns prescribed right-hand sides of constraint relations into a node field on the multiplier
 * nodes. The builders translate the caller's key, a constrained node or a relation index, into a
 * (multiplier node, component) entry of an `ImposedValues` map, and `insert_relation_value`
 * refuses contradictory entries on the way. `multiplier_load` then spreads the finished map over
 * the zones. Contact gaps take the relation-index route, and a failure at any step returns an
 * error instead of a field.
 */
#include "models/constraint_load.hpp"

#include <optional>
#include <unordered_map>

#include "containers/mesh/node_index.hpp"
#include "core/format.hpp"
#include "models/kinds/contact/contact.hpp"
#include "core/num.hpp"

namespace ror {

Result<Mesh> multiplier_mesh_of(const SubModel& sub) {
  Mesh out;
  const Constraint* c = sub->as_constraint();
  if (!c) return out;
  for (const auto& h : c->multiplier_mesh().subs) ROR_TRY(out.add_sub(h));
  return out;
}

Result<Mesh> multiplier_mesh_of(const Model& model) {
  Mesh out;
  for (const auto& s : model.subs) {
    auto g = s.read();
    const Constraint* c = (*g)->as_constraint();
    if (!c) continue;
    for (const auto& h : c->multiplier_mesh().subs) ROR_TRY(out.add_sub(h));
  }
  return out;
}

Result<NodeField> multiplier_load(const SubModel& sub, std::span<const std::string> components,
                                  const ImposedValues& values) {
  const Mesh mesh = ROR_TRY(multiplier_mesh_of(sub));
  NodeField out;
  const std::size_t nc = components.size();
  // A sub-model that is no constraint gives an empty mesh, so the loop does not run and the field
  // has no zones.
  for (const auto& s : mesh.subs) {
    SubNodeField zone = ROR_TRY(
        SubNodeField::from_poi1(s, ComponentNames(std::vector<std::string>(components.begin(), components.end()))));
    {
      auto g = s.read();
      const NodeIndex& rows = g->node_index();
      std::span<double> v = zone.values_mut();
      // The whole map is tried against each zone: an entry whose node lies in another zone is
      // skipped here, and a node shared by two zones is written in both.
      for (const auto& [key, value] : values) {
        const auto pos = std::find(components.begin(), components.end(), key.second);
        if (pos == components.end()) continue;
        const auto row = rows.find(key.first);
        if (row == rows.end()) continue;
        // Values run node by node, `nc` to a node: with 3 components, row 2 and position 1 give
        // slot 2 * 3 + 1 = 7.
        v[row->second * nc + static_cast<std::size_t>(pos - components.begin())] = value;
      }
    }
    ROR_TRY(out.add_sub(SubNodeFieldHandle::adopt(std::move(zone))));
  }
  return out;
}

Status insert_relation_value(ImposedValues& values, NodeId node, const std::string& name, std::string_view op,
                             double g) {
  auto [it, inserted] = values.try_emplace({node, name}, g);
  // The comparison is exact, without tolerance, and a repeated NaN counts as a conflict because
  // NaN never equals itself.
  if (!inserted && !(it->second == g))
    return fail("{}: conflicting values ({} and {}) for the same relation (multiplier node {}, slot {})", op,
                num(it->second), num(g), node, name);
  return {};
}

Result<NodeField> constraint_rhs(const Model& model, std::span<const std::pair<NodeId, double>> imposed) {
  const SubModelHandle h = ROR_TRY(model.sole_constraint());
  auto guard = h.read();
  auto [c, duals] = ROR_TRY(guard->constraint_components());
  const std::vector<Relation> rels = ROR_TRY(c->relations());
  // Node -> the only relation whose terms read it (nullopt: several do).
  std::unordered_map<NodeId, std::optional<std::size_t>> keyed;
  for (std::size_t i = 0; i < rels.size(); ++i)
    for (const auto& t : rels[i].terms) {
      // With relation 0 reading nodes 4 and 5 and relation 1 reading 5 and 6, node 4 maps to 0,
      // node 6 to 1 and node 5 to nullopt. A node repeated within one relation keeps its index.
      auto [it, inserted] = keyed.try_emplace(t.node, i);
      if (!inserted && it->second != std::optional<std::size_t>(i)) it->second.reset();
    }
  ImposedValues values;
  const std::string_view label = (*guard)->label();
  for (const auto& [node, g] : imposed) {
    const auto it = keyed.find(node);
    if (it == keyed.end()) return fail("constraint_rhs: node {} is not constrained by this {}", node, label);
    // Ambiguity is an error only for a node the caller cites.
    if (!it->second)
      return fail(
          "constraint_rhs: node {} keys several relations of this {} — node keying is ambiguous, use "
          "constraint_rhs_by_index",
          node, label);
    const Relation& r = rels[*it->second];
    // Stored under the relation's multiplier node, so two term nodes of one relation given
    // different values conflict here.
    ROR_TRY(insert_relation_value(values, r.node, r.rhs, "constraint_rhs", g));
  }
  return multiplier_load(*guard, duals, values);
}

Result<NodeField> constraint_rhs_by_index(const SubModel& sub,
                                          std::span<const std::pair<std::size_t, double>> imposed) {
  auto [c, duals] = ROR_TRY(sub.constraint_components());
  const std::vector<Relation> rels = ROR_TRY(c->relations());
  ImposedValues values;
  for (const auto& [i, g] : imposed) {
    // Checked before `rels[i]` is read below.
    if (i >= rels.size())
      return fail("constraint_rhs_by_index: relation index {} out of range (this constraint has {} relation(s))", i,
                  rels.size());
    ROR_TRY(insert_relation_value(values, rels[i].node, rels[i].rhs, "constraint_rhs_by_index", g));
  }
  return multiplier_load(sub, duals, values);
}

Result<NodeField> constraint_rhs_by_index(const Model& model,
                                          std::span<const std::pair<std::size_t, double>> imposed) {
  const SubModelHandle h = ROR_TRY(model.sole_constraint());
  auto guard = h.read();
  return constraint_rhs_by_index(*guard, imposed);
}

Result<NodeField> contact_gaps(const Model& model) {
  std::optional<SubModelHandle> found;
  for (const auto& h : model.subs) {
    bool is_contact = false;
    {
      auto g = h.read();
      is_contact = g->kind() == SubModelKindIndex::Contact;
    }
    if (!is_contact) continue;
    if (found)
      return fail(
          "contact_gaps: model holds several contact sub-models; call it on a single-contact model (the `contact` "
          "object)");
    found = h;
  }
  if (!found) return fail("contact_gaps: model holds no contact sub-model");
  auto g = found->read();
  // The cast relies on the kind test in the loop above.
  const auto& contact = static_cast<const Contact&>(g->payload());
  std::vector<std::pair<std::size_t, double>> gaps;
  gaps.reserve(contact.pairings().size());
  // Pairing k is taken as relation k, so both lists must keep the same order; a gap of 0.2 gives g
  // = -0.2.
  for (std::size_t k = 0; k < contact.pairings().size(); ++k) gaps.emplace_back(k, -contact.pairings()[k].gap);
  return constraint_rhs_by_index(*g, gaps);
}

}  // namespace ror
