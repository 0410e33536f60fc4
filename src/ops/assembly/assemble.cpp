#include "ops/assembly/assemble.hpp"

#include <algorithm>
#include <memory>

#include "core/format.hpp"
#include "models/kernel/finite_data.hpp"
#include "models/kinds/constraint/held.hpp"
#include "ops/assembly/pattern.hpp"
#include "ops/assembly/scatter.hpp"

namespace ror {

namespace {

// The kernel inputs of one domain sub-model on its material sub-space.
Result<KernelInputs> kernel_inputs(const SubModelKind& sub, const SubFiniteElementSpaceHandle& space,
                                   const Handle<SubElementField>& material, const AssemblyInputs& in) {
  KernelInputs out;
  if (const auto* s = std::get_if<AssemblyInputs::Stress>(&in.value)) {
    out.value = KernelInputs::Stress{ROR_TRY(s->stress->sub_for_fespace(space))};
    return out;
  }
  const auto* b = std::get_if<AssemblyInputs::Behavior>(&in.value);
  if (!b) return out;
  const Behavior* law = sub.as_behavior();
  if (law && law->requires_dt() && !b->dt)
    return fail("{}: this law is rate-dependent and needs a time increment — pass `dt` to tangent", sub.label());
  // Found by the components the law reads as well, so two laws on one
  // sub-space each find their own deformation.
  const std::vector<std::string> reads = law ? law->deformation_reads() : std::vector<std::string>{};
  Handle<SubElementField> deformation = reads.empty()
                                            ? ROR_TRY(b->deformation->sub_for_fespace(space))
                                            : ROR_TRY(b->deformation->sub_for_role(space, reads, "deformation"));
  std::optional<Handle<SubElementField>> prev;
  if (b->prev && law) {
    // Found by the components the law reads from it (or writes, for a law
    // that names none), so two laws on one sub-space each find their own
    // state and a state holding only what the law reads serves.
    std::vector<std::string> state_reads = law->state_reads();
    if (state_reads.empty()) state_reads = law->behavior_output_components();
    prev = ROR_TRY(b->prev->sub_for_role(space, state_reads, "previous state"));
  } else if (b->prev) {
    prev = ROR_TRY(b->prev->sub_for_fespace(space));
  } else if (law) {
    // A law may start its internals from material values.
    Result<SubElementField> initial = [&] {
      auto mg = material.read();
      return law->initial_state(*mg);
    }();
    if (!initial.ok()) return initial.error();
    prev = Handle<SubElementField>::adopt(std::move(initial).value());
  } else {
    return fail("{}: a tangent needs a behaviour", sub.label());
  }
  out.value = KernelInputs::Behavior{std::move(deformation), std::move(*prev), b->dt.value_or(0.0)};
  return out;
}

void install(Matrix& m, const AssemblyPattern& p, std::vector<double> values) {
  AssembledData d;
  d.vars = p.vars;
  d.row_keys = p.row_keys;
  d.col_keys = p.col_keys;
  d.csr.row_offsets = p.row_offsets;
  d.csr.col_indices = p.col_indices;
  d.csr.values = std::move(values);
  d.csr.ncols = p.col_keys->size();
  d.stamp = next_storage_stamp();
  d.block_revisions = m.block_revisions();
  if (!m.subs.empty()) d.registry = m.subs.front().read()->coords();
  m.assembled = std::move(d);
  // A factorisation of the old values must never be used with the new.
  m.cache.clear();
}

}  // namespace

Result<Matrix> assemble_kind(const Model& model, const ElementField& materials, MatrixKind kind,
                             const AssemblyInputs& inputs) {
  // The constraints give their relations to the stiffness only: a relation
  // on an unknown nothing else sees is refused before anything is built.
  if (kind == MatrixKind::Stiffness) ROR_TRY(check_relations_held(model, "stiffness"));
  Matrix out;
  for (const SubModelHandle& h : model.subs) {
    std::vector<SubMatrix> blocks;
    {
      auto g = h.read();
      const SubModelKind& sub = g->payload();
      std::optional<Handle<SubElementField>> zone;
      KernelInputs kin;
      std::optional<SubFiniteElementSpaceHandle> space;
      if (const Domain* d = sub.as_domain()) {
        space = d->material_fespace();
        const std::vector<std::string> names = d->material_components();
        zone = ROR_TRY(materials.sub_for_fespace_with(*space, names));
      }
      // A sub-model that refuses a matrix kind is named as the model's
      // display lists it.
      std::vector<Contribution> contributions =
          ROR_TRY(naming_sub_model(sub.contributions(kind, zone), sub.label(), sub_model_who(sub.label(), h.id())));
      // A linear physics sub-model has no tangent of its own: its internal
      // forces are its stiffness times the unknowns, so its tangent is that
      // stiffness, computed as the stiffness is (without deformation or
      // state). Leaving it out would give a tangent without the rows of its
      // unknowns. Constraints give their relations to `stiffness` only.
      MatrixKind own = kind;
      if (kind == MatrixKind::Tangent && contributions.empty() && !sub.as_constraint() &&
          !sub.primal_vars().empty()) {
        Result<std::vector<Contribution>> linear = sub.contributions(MatrixKind::Stiffness, zone);
        if (!linear.ok())
          return fail("tangent: {} has neither a tangent nor a stiffness, so the tangent would lack the rows of its "
                      "unknowns {} ({})",
                      sub.label(), quoted_names(sub.primal_vars()), linear.error().payload());
        contributions = std::move(linear).value();
        own = MatrixKind::Stiffness;
      }
      // The stress or behaviour inputs are looked up only for a sub-model
      // that computes a block of this kind: a model whose other members
      // contribute nothing to a tangent needs no deformation for them.
      const bool computed = std::any_of(contributions.begin(), contributions.end(), [](const Contribution& c) {
        return !std::holds_alternative<std::vector<SubMatrix>>(c.value);
      });
      if (space && computed && own == kind) {
        Result<KernelInputs> found = kernel_inputs(sub, *space, *zone, inputs);
        // A lookup that failed is named with the sub-model that needed it.
        if (!found.ok()) {
          const std::string& text = found.error().payload();
          if (text.starts_with(sub.label())) return std::move(found).error();
          return fail("{}: {}", sub.label(), text);
        }
        kin = std::move(found).value();
      }
      const std::vector<Physics> tags = sub.physics();
      for (Contribution& c : contributions) {
        std::size_t first = blocks.size();
        if (auto* l = std::get_if<MatrixLayout>(&c.value)) {
          ComputedRecipe r{h, l->fespaces, zone, own, kin, {}};
          blocks.push_back(ROR_TRY(SubMatrix::computed(l->support, l->support, l->dual_vars, l->primal_vars,
                                                       l->ordering, l->symmetry, std::move(r))));
        } else if (auto* cl = std::get_if<CouplingLayout>(&c.value)) {
          ComputedRecipe r{h, cl->row_fespaces, zone, own, kin, cl->col_fespaces};
          blocks.push_back(ROR_TRY(SubMatrix::computed(cl->row_support, cl->col_support, cl->dual_vars,
                                                       cl->primal_vars, cl->ordering, cl->symmetry, std::move(r))));
        } else {
          for (SubMatrix& b : std::get<std::vector<SubMatrix>>(c.value)) blocks.push_back(std::move(b));
        }
        for (std::size_t k = first; k < blocks.size(); ++k) blocks[k].set_physics(tags);
      }
    }
    for (SubMatrix& b : blocks) ROR_TRY(out.add_sub(SubMatrixHandle::adopt(std::move(b))));
  }

  // The cached pattern serves only blocks of the structure it was built
  // for; anything else gets a pattern of its own.
  // A cell already filled keeps its pattern (set() then drops ours).
  Model::PatternCell& cell = model.patterns[static_cast<std::size_t>(kind)];
  const std::uint64_t fingerprint = structure_fingerprint(out);
  std::shared_ptr<const AssemblyPattern> pattern;
  if (const auto* cached = cell.get(); cached && (*cached)->fingerprint == fingerprint) pattern = *cached;
  if (!pattern) {
    AssemblyPattern built = ROR_TRY(build_pattern(out));
    built.fingerprint = fingerprint;
    pattern = std::make_shared<const AssemblyPattern>(std::move(built));
    cell.set(pattern);
  }
  std::vector<double> values = ROR_TRY(scatter_parallel(out.subs, *pattern));
  install(out, *pattern, std::move(values));
  return out;
}

Status assemble_matrix(Matrix& matrix, const Cancel& cancel) {
  const AssemblyPattern pattern = ROR_TRY(build_pattern(matrix));
  ROR_TRY(cancel.check());
  std::vector<double> values = ROR_TRY(scatter_parallel(matrix.subs, pattern, cancel));
  install(matrix, pattern, std::move(values));
  return {};
}

}  // namespace ror
