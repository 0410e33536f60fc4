/*
 * Builds the nodal forces a model exerts for a given state and solution. internal_forces walks the
 * sub-models and turns each contribution into a nodal field: layout_term integrates element
 * vectors over a matrix layout, ready zones are wrapped directly, and reaction evaluates the
 * relations of a constraint. The terms are then added into one result. The element path needs
 * material data and takes its state from the state field or, for a kind without a behaviour, from
 * the solution; the constraint path reads the solution alone.
 */
#include "ops/model/internal_forces.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "containers/mesh/mesh.hpp"
#include "core/format.hpp"
#include "models/kernel/cell_loop.hpp"
#include "models/kernel/finite_data.hpp"
#include "ops/model/scatter_forces.hpp"

namespace ror {

namespace {

// Step L: a computed element term.
Result<NodeField> layout_term(const SubModelKind& alone, const Together& together, const void* identity,
                              const MatrixLayout& layout, const ElementField& state, const NodeField& solution,
                              const ElementField& materials) {
  // The sub-model as it acts among the model's others (a thick shell's
  // directors see every shell facet of the model), as the stiffness does.
  const std::unique_ptr<SubModelKind> joined = ROR_TRY(alone.within(together));
  // joined owns the combined kind and must stay in scope as long as this reference is used. When
  // within gives back nothing, the sub-model acts as it stands.
  const SubModelKind& kind = joined ? *joined : alone;
  const Domain* domain = kind.as_domain();
  if (!domain)
    return fail("{}: declares a computed internal force but no material subspace to integrate it on", kind.label());
  const SubElementFieldHandle material =
      ROR_TRY(materials.sub_for_fespace_with(domain->material_fespace(), domain->material_components()));
  const std::vector<std::string> reads = kind.internal_force_reads();
  std::optional<SubElementFieldHandle> zone;
  if (const Behavior* b = kind.as_behavior()) {
    // Found by the components read as well, so two laws on one subspace
    // each find their own state.
    zone = reads.empty() ? ROR_TRY(state.sub_for_fespace(b->behavior_fespace()))
                         : ROR_TRY(state.sub_for_role(b->behavior_fespace(), reads, "state"));
  } else {
    // The next step takes the first subspace of the layout, which must therefore exist.
    if (layout.fespaces.empty()) return fail("scatter_to_nodes: no FE subspace");
    zone = ROR_TRY(kind.residual_input(layout.fespaces.front(), solution));
  }
  auto sg = zone->read();
  std::optional<ReadGuard<SubElementField>> mg;
  const SubElementField* mat = &*sg;
  // When the material and the state are the same zone, the guard already held serves for both and
  // the zone is not locked a second time. Otherwise mg holds the second guard for the rest of the
  // function, since mat points into it.
  if (!same(material, *zone)) {
    mg.emplace(material.read());
    mat = &**mg;
  }
  const std::string who = sub_model_who(kind.label(), identity);
  ROR_TRY(check_material_data(*domain, *mat, domain->material_reads(MatrixKind::Stiffness), who));
  // Names are turned into column indices once, ahead of the loop over cells, so the element
  // routine receives positions and a missing name is refused before any integration.
  const std::vector<std::uint32_t> state_idx = ROR_TRY(sg->resolve_components("state", reads));
  const std::vector<std::uint32_t> material_idx =
      ROR_TRY(mat->resolve_components("material", domain->material_components()));
  const SubElementField& st = *sg;
  return naming_sub_model(scatter_to_nodes(
      layout,
      [&](const CellSides& cells, std::span<double> out) {
        return kind.internal_force_element(cells.rows, st, state_idx, mat, material_idx, out);
      },
      kind.label()),
                          kind.label(), who);
}

// Step R: the reactions and relation values of a constraint.
Result<NodeField> reaction(const SubModelKind& kind, const NodeField& solution) {
  const Constraint* constraint = kind.as_constraint();
  if (!constraint) return fail("{}: declares a reaction but imposes no relation", kind.label());
  const std::vector<Relation> relations = ROR_TRY(constraint->relations());
  const std::vector<std::string> primals = kind.primal_vars(), duals = kind.dual_vars();
  // Contributions are accumulated per node and dual name, so several relations acting on the same
  // pair add up.
  std::map<std::pair<NodeId, std::string>, double> acc;
  std::vector<NodeId> nodes;
  auto add = [&](NodeId n, const std::string& name, double v) {
    auto [it, fresh] = acc.try_emplace({n, name}, 0.0);
    if (fresh) nodes.push_back(n);
    it->second += v;
  };
  {
    const NodeFieldView view(solution);
    for (const Relation& rel : relations) {
      // Duals and primals are matched by position: a right-hand side found at index 1 of the duals
      // takes its multiplier from index 1 of the primals. An index beyond the primals is refused
      // together with an unknown name.
      const auto at = std::find(duals.begin(), duals.end(), rel.rhs);
      if (at == duals.end() || static_cast<std::size_t>(at - duals.begin()) >= primals.size())
        return fail("{}: relation writes `{}`, which is not one of its duals", kind.label(), rel.rhs);
      const std::string& multiplier = primals[static_cast<std::size_t>(at - duals.begin())];
      // A multiplier the solution does not define counts as zero, as does a missing variable in
      // the sum below.
      const double lambda = view.value_opt(rel.node, multiplier).value_or(0.0);
      double s = 0.0;
      // With a coefficient of 2, a multiplier of 3 and a variable equal to 0.5, the term adds 6 to
      // the dual at its own node and 1 to the relation value s.
      for (const ConstraintTerm& t : rel.terms) {
        add(t.node, t.dual, t.coefficient * lambda);
        s += t.coefficient * view.value_opt(t.node, t.variable).value_or(0.0);
      }
      add(rel.node, rel.rhs, s);
    }
  }
  // A node is pushed once for each dual name it carries, so one with two names appears twice until
  // the duplicates are removed here.
  std::sort(nodes.begin(), nodes.end());
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  const CoordsHandle coords = ROR_TRY(constraint->multiplier_mesh().coords());
  SubMeshHandle support = SubMeshHandle::adopt(ROR_TRY(SubMesh::poi1_from_node_ids(coords, nodes)));
  std::vector<std::string> names;
  for (const auto& [key, v] : acc) names.push_back(key.second);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  // The zone spans every collected node and every collected name, while acc may hold only some of
  // those pairs; the loop below sets just the pairs that were accumulated.
  SubNodeField zone = ROR_TRY(SubNodeField::from_poi1(support, names));
  for (const auto& [key, v] : acc) ROR_TRY(zone.set_value(key.first, key.second, v));
  NodeField out;
  ROR_TRY(out.add_sub(SubNodeFieldHandle::adopt(std::move(zone))));
  return out;
}

}  // namespace

Result<NodeField> internal_forces(const Model& model, const ElementField& state, const NodeField& solution,
                                  const ElementField& materials) {
  NodeField result;
  // Built once from all the sub-models and shared by each layout_term call. It keeps only a
  // pointer to the caller's materials, set before the loop because within receives it there.
  Together together = together_of(model.subs);
  together.materials = &materials;
  for (const SubModelHandle& handle : model.subs) {
    std::vector<NodeField> terms;
    {
      auto sm = handle.read();
      const SubModelKind& kind = sm->payload();
      for (const ResidualContribution& c : kind.internal_force_contribution()) {
        if (const auto* layout = std::get_if<MatrixLayout>(&c.value)) {
          terms.push_back(ROR_TRY(layout_term(kind, together, handle.id(), *layout, state, solution, materials)));
        } else if (const auto* ready = std::get_if<std::vector<Handle<SubNodeField>>>(&c.value)) {
          NodeField f;
          for (const auto& z : *ready) ROR_TRY(f.add_sub(z));
          terms.push_back(std::move(f));
        } else {
          // The remaining alternative is treated as a constraint's relation, and reaction refuses
          // a kind that is not a constraint.
          terms.push_back(ROR_TRY(reaction(kind, solution)));
        }
      }
    }
    for (const NodeField& t : terms) result = ROR_TRY(add_fields(result, t));
  }
  return result;
}

}  // namespace ror
