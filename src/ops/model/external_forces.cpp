/*
 * Sums the given loads of a model into one nodal field. external_forces walks the sub-models in
 * order and handles each contribution by the type of value it holds: a matrix layout is integrated
 * over its cells by integrated_term, ready zones are taken as they are, and anything else ends the
 * call with an error. Each term is then folded into the running result with add_fields.
 */
#include "ops/model/external_forces.hpp"

#include <vector>

#include "core/format.hpp"
#include "models/kernel/finite_data.hpp"
#include "ops/model/scatter_forces.hpp"

namespace ror {

namespace {

// One integrated term: the kind's external element vectors over the
// layout, reading its material zone.
Result<NodeField> integrated_term(const SubModelKind& kind, const void* identity, const MatrixLayout& layout,
                                  const ElementField& materials) {
  const Domain* domain = kind.as_domain();
  if (!domain)
    return fail("{}: declares an integrated external term but no material subspace to read its density on",
                kind.label());
  const SubElementFieldHandle material =
      ROR_TRY(materials.sub_for_fespace_with(domain->material_fespace(), domain->material_components()));
  // This guard must live until the scatter returns, because mat points into the guarded zone and
  // the element callback reads through it for each block of cells.
  auto mg = material.read();
  const std::string who = sub_model_who(kind.label(), identity);
  ROR_TRY(check_material_data(*domain, *mg, domain->material_reads(MatrixKind::Stiffness), who));
  const ElementLayout element_layout = ROR_TRY(domain->element_layout(MatrixKind::Stiffness, &*mg, nullptr));
  const SubElementField* mat = &*mg;
  return naming_sub_model(scatter_to_nodes(
                              layout,
                              [&](const CellSides& cells, std::span<double> out) {
                                return kind.external_force_element(cells.rows, mat, element_layout, out);
                              },
                              kind.label()),
                          kind.label(), who);
}

}  // namespace

Result<NodeField> external_forces(const Model& model, const ElementField& materials) {
  NodeField result;
  for (const SubModelHandle& handle : model.subs) {
    std::vector<NodeField> terms;
    {
      auto sm = handle.read();
      const SubModelKind& kind = sm->payload();
      for (const ResidualContribution& c : kind.external_force_contribution()) {
        if (const auto* layout = std::get_if<MatrixLayout>(&c.value)) {
          terms.push_back(ROR_TRY(integrated_term(kind, handle.id(), *layout, materials)));
        } else if (const auto* ready = std::get_if<std::vector<Handle<SubNodeField>>>(&c.value)) {
          for (const auto& z : *ready) {
            // Each ready zone gets a field of its own, so that add_fields later sums zones that
            // share a node instead of leaving them side by side in one field.
            NodeField f;
            ROR_TRY(f.add_sub(z));
            terms.push_back(std::move(f));
          }
        } else {
          return fail("{}: a constraint's imposed value `g` is not an external term yet — it still travels through "
                      "the load field",
                      kind.label());
        }
      }
    }
    // Runs after the sub-model's read guard is released, since the terms are held by value.
    for (const NodeField& t : terms) result = ROR_TRY(add_fields(result, t));
  }
  return result;
}

}  // namespace ror
