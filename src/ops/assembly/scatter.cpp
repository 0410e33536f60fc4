#include "ops/assembly/scatter.hpp"

#include <algorithm>
#include <optional>

#include "containers/element_field.hpp"
#include "core/format.hpp"
#include "models/kernel/cell_loop.hpp"
#include "models/kernel/finite_data.hpp"
#include "models/sub_model.hpp"

namespace ror {

namespace {

// The slots must have been built for a block of this shape: a pattern
// built for other cells or variables would send a cell's element matrix to
// positions meant for others. (Every slot lies inside the value array: the
// array has the pattern's entries, and the slots are positions the pattern
// found in its own rows.)
Status check_fit(const BlockSlots& slots, std::size_t cells, std::size_t per_cell) {
  const std::size_t covered = slots.form == BlockSlots::Form::Grouped ? slots.stride * slots.group : slots.stride;
  if (covered != per_cell || slots.cells.size() != cells * slots.stride)
    return fail("scatter_parallel: the pattern does not fit the block (built for other cells or variables)");
  return {};
}

Status scatter_computed(const SubMatrix& block, const BlockSlots& slots, std::vector<double>& values,
                        const Together& together, const Cancel& cancel) {
  const ComputedRecipe& recipe = *block.recipe();
  auto smg = recipe.sub_model.read();
  // The sub-model as it acts among the matrix's other blocks (a thick
  // shell's directors see the facets of every shell block).
  const std::unique_ptr<SubModelKind> joined = ROR_TRY(smg->payload().within(together));
  const SubModelKind& sub = joined ? *joined : smg->payload();
  if (!recipe.material) return fail("{}: a computed matrix block needs material data", sub.label());
  const Domain* domain = sub.as_domain();
  if (!domain) return fail("{}: this sub-model computes no matrix values cell by cell, so a computed block cannot name it", sub.label());

  std::optional<ReadGuard<SubElementField>> stress, deformation, previous;
  const auto* stress_in = std::get_if<KernelInputs::Stress>(&recipe.inputs.value);
  const auto* behavior_in = std::get_if<KernelInputs::Behavior>(&recipe.inputs.value);
  if (stress_in) stress.emplace(stress_in->stress.read());
  if (behavior_in) {
    deformation.emplace(behavior_in->deformation.read());
    previous.emplace(behavior_in->prev.read());
  }
  // Every zone the element function reads is locked before the loop takes
  // the cells' sub-spaces (a zone before what it refers to).
  auto mz = recipe.material->read();
  const std::vector<std::string> read_names = domain->material_reads(recipe.kind);
  // Bad data is named with the sub-model's identity as well as its kind
  // (the "#…" that a model's display lists): a model may hold several
  // sub-models of one kind.
  const std::string who = sub_model_who(sub.label(), recipe.sub_model.id());
  // Every value the kernel will read is checked first, so a value out of
  // its range is refused the same way whichever law reads it.
  ROR_TRY(check_material_data(*domain, *mz, read_names, who));
  ZoneLayout zone_layout;
  if (behavior_in) {
    const Behavior* law = sub.as_behavior();
    if (!law) return fail("{}: a behaviour recipe needs a law", sub.label());
    zone_layout = ROR_TRY(law->zone_layout(**deformation, **previous, *mz));
  }
  const ElementLayout element_layout =
      ROR_TRY(domain->element_layout(recipe.kind, &*mz, stress ? &**stress : nullptr));
  KernelInputView view;
  if (stress) view.value = &**stress;
  if (behavior_in)
    view.value = KernelInputView::Behavior{&**deformation, &**previous, &zone_layout, behavior_in->dt};
  if (slots.form == BlockSlots::Form::Literal)
    return fail("scatter_parallel: pattern/block kind mismatch (computed block)");

  const double factor = block.factor();
  const bool coupling = !recipe.col_fespaces.empty();
  const CellLoop loop = ROR_TRY(CellLoop::open({recipe.fespaces, recipe.col_fespaces, block.dual_vars().size(),
                                               block.primal_vars().size(),
                                               coupling ? "coupling_block_values_per_cell" : "element_block_colored",
                                               std::string(sub.label())}));
  ROR_TRY(check_fit(slots, loop.n_cells(), loop.shape().size()));
  auto sink = [&](std::size_t c, std::span<const double> ke) { slots.each_entry(c, ke, values, factor); };
  if (!coupling) {
    // Cells of one colour share no node, so they never add into the same
    // stored value.
    // A kernel's own refusal is named with the sub-model as well.
    ROR_TRY(naming_sub_model(loop.run(
        CellSchedule::Coloured,
        [&](const CellSides& cells, std::span<double> out) -> Status {
          ROR_TRY(sub.matrix_element(recipe.kind, cells.rows, &*mz, element_layout, view, out));
          return check_finite_element(out, loop.shape().cols, cells.rows[0].cell(), who, &*mz, read_names);
        },
        sink, cancel), sub.label(), who));
    return {};
  }
  // The two sides' cells are coloured by neither side: their matrices are
  // added on the calling thread in cell order.
  ROR_TRY(naming_sub_model(loop.run(
      CellSchedule::InOrder,
      [&](const CellSides& cells, std::span<double> out) -> Status {
        ROR_TRY(domain->coupling_element(recipe.kind, cells.rows, cells.cols, &*mz, element_layout, out));
        return check_finite_element(out, loop.shape().cols, cells.rows[0].cell(), who, &*mz, read_names);
      },
      sink, cancel), sub.label(), who));
  return {};
}

}  // namespace

Result<std::vector<double>> scatter_parallel(std::span<const SubMatrixHandle> blocks, const AssemblyPattern& pattern,
                                             const Cancel& cancel) {
  std::vector<double> values(pattern.nnz(), 0.0);
  if (pattern.block_slots.size() != blocks.size())
    return fail("scatter_parallel: the pattern was built for {} block(s), the matrix has {}",
                pattern.block_slots.size(), blocks.size());
  std::vector<SubModelHandle> computed;
  for (const SubMatrixHandle& b : blocks) {
    auto g = b.read();
    if (g->is_computed()) computed.push_back(g->recipe()->sub_model);
  }
  const Together together = together_of(computed);
  for (std::size_t f = 0; f < blocks.size(); ++f) {
    ROR_TRY(cancel.check());
    auto g = blocks[f].read();
    const BlockSlots& slots = pattern.block_slots[f];
    if (!g->is_computed()) {
      if (slots.form != BlockSlots::Form::Literal)
        return fail("scatter_parallel: pattern/block kind mismatch (literal block)");
      const Coo& coo = g->coo();
      const double factor = g->factor();
      const std::size_t k_end = std::min(coo.size(), slots.literal.size());
      for (std::size_t k = 0; k < k_end; ++k) {
        const std::size_t p = slots.literal[k];
        if (p >= values.size()) return fail("scatter_parallel: the pattern does not fit the block (built for other entries)");
        const double v = coo.values[k] * factor;
        values[p] = v + values[p];
      }
      continue;
    }
    ROR_TRY(scatter_computed(*g, slots, values, together, cancel));
  }
  return values;
}

}  // namespace ror
