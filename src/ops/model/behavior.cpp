#include "ops/model/behavior.hpp"

#include <string>
#include <vector>

#include "core/format.hpp"
#include "models/kernel/finite_data.hpp"

namespace ror {

Result<ElementField> integrate_behavior(const Model& model, const ElementField& deformation, const ElementField* prev,
                                        const ElementField& materials, std::optional<double> dt) {
  ElementField out;
  for (const SubModelHandle& handle : model.subs) {
    std::optional<SubFiniteElementSpaceHandle> behavior_space, material_space;
    std::vector<std::string> material_names, material_reads, output_names, reads;
    std::string label;
    {
      auto sm = handle.read();
      label = std::string(sm->payload().label());
      if (const Behavior* b = sm->payload().as_behavior()) {
        behavior_space = b->behavior_fespace();
        output_names = b->behavior_output_components();
        reads = b->deformation_reads();
      }
      if (const Domain* d = sm->payload().as_domain()) {
        material_space = d->material_fespace();
        material_names = d->material_components();
        // The point law reads what the tangent reads.
        material_reads = d->material_reads(MatrixKind::Tangent);
      }
    }
    if (!behavior_space) continue;
    // A zone that is not found is named with the sub-model that needed it.
    auto of_sub = [&](Result<SubElementFieldHandle> r) -> Result<SubElementFieldHandle> {
      if (!r.ok()) return fail("{}: {}", label, r.error().payload());
      return r;
    };
    // Zones are found by sub-space and the components each law reads, so
    // two laws on one sub-space (two diffusing species) each find theirs.
    const SubElementFieldHandle def =
        ROR_TRY(of_sub(reads.empty() ? deformation.sub_for_fespace(*behavior_space)
                                     : deformation.sub_for_role(*behavior_space, reads, "deformation")));
    if (!material_space) return fail("{}: a behaviour without material data cannot be integrated", label);
    const SubElementFieldHandle mat =
        ROR_TRY(of_sub(material_names.empty() ? materials.sub_for_fespace(*material_space)
                                              : materials.sub_for_fespace_with(*material_space, material_names)));
    std::optional<SubElementFieldHandle> previous;
    auto sm = handle.read();
    const Behavior* b = sm->payload().as_behavior();
    if (prev) {
      // Found by the components the law reads from it (what the law writes,
      // for a law that names none), so a previous state needs only those,
      // and one that lacks one is refused naming it.
      std::vector<std::string> state_reads = b ? b->state_reads() : std::vector<std::string>{};
      if (state_reads.empty()) state_reads = output_names;
      previous = ROR_TRY(of_sub(prev->sub_for_role(*behavior_space, state_reads, "previous state")));
    }
    if (!b) return fail("{}: no behaviour — integrate_behavior is undefined", label);
    const std::string who = sub_model_who(label, handle.id());
    {
      auto mg = mat.read();
      ROR_TRY(check_material_data(*b, *mg, material_reads, who));
    }
    if (b->requires_dt() && !dt)
      return fail("{}: this law is rate-dependent and needs a time increment — pass `dt` to integrate_behavior",
                  label);
    // Without a previous state the step starts from the kind's rest state.
    // A law's own refusal of its data is named with the sub-model as well.
    SubElementField state =
        ROR_TRY(naming_sub_model(previous ? b->integrate_behavior(def, *previous, mat, dt.value_or(0.0))
                                          : b->integrate_from_rest(def, mat, dt.value_or(0.0)),
                                 label, who));
    ROR_TRY(out.add_sub(SubElementFieldHandle::adopt(std::move(state))));
  }
  return out;
}

}  // namespace ror
