/*
 * Turns a density given at Gauss points into nodal loads on one dual row. Building checks the row
 * and the whole loaded boundary against the target, then makes one sub-model per sub-space. At
 * assembly, external_force_contribution says where the entries go and external_force_element
 * computes them. Loading from a record has no target to ask, so it takes the physics tag as
 * recorded.
 */
#include "models/kinds/flux/flux.hpp"

#include <algorithm>
#include <array>

#include "containers/element_field.hpp"
#include "containers/finite_element_space/space.hpp"
#include "core/format.hpp"
#include "models/kernel/cell_geom.hpp"
#include "models/kinds/body_cells.hpp"
#include "models/kinds/constraint/frame.hpp"
#include "models/kinds/register.hpp"
#include "models/kinds/transport.hpp"
#include "models/model.hpp"

namespace ror {

ROR_REGISTER_SUB_MODEL_KIND(SubModelKindIndex::Flux, Flux);

namespace {

// The physics of the first sub-model of `target` that declares `dual`.
Result<Physics> flux_physics_of_row(const Model& target, const std::string& dual) {
  for (const SubModelHandle& h : target.subs) {
    auto sm = h.read();
    for (const std::string& d : sm->payload().dual_vars()) {
      if (d != dual) continue;
      const std::vector<Physics> tags = sm->payload().physics();
      // A declaring sub-model without tags yields Physics::Other, not an error; the failure below
      // is reached only when no sub-model declares the row.
      return tags.empty() ? Physics::Other : tags.front();
    }
  }
  const std::vector<std::string> declared = target.dual_vars();
  return fail("Flux: `{}` is not a dual row of the model it loads — it declares {}", dual, quoted_names(declared));
}

}  // namespace

Result<Model> Flux::build(const FiniteElementSpace& space, const Model& target, const std::string& dual) {
  Model out;
  if (space.subs.empty()) return out;
  if (dual.empty())
    return fail("Flux: name the dual row this load feeds, e.g. \"q\" for a heat source or \"f_x\" for a traction");
  const Physics physics = ROR_TRY(flux_physics_of_row(target, dual));
  {
    // All sub-meshes are gathered first, so the boundary is checked as a whole before any
    // sub-model exists. Each read guard ends with its own statement, so no sub-space stays locked
    // during the check.
    std::vector<SubMeshHandle> boundary;
    for (const SubFiniteElementSpaceHandle& s : space.subs) boundary.push_back(s.read()->submesh());
    ROR_TRY(check_cells_on_body(target, std::span(&dual, 1), boundary, "Flux", "the loaded boundary"));
  }
  for (const SubFiniteElementSpaceHandle& s : space.subs) {
    auto [support, dim] = ROR_TRY(TransportKind::prepare(s, "Flux"));
    ROR_TRY(out.add_sub(SubModelHandle::make(SubModel(std::make_unique<Flux>(Flux(s, std::move(support), dual, physics))))));
  }
  return out;
}

Status Flux::external_force_element(std::span<const CellGeom> cells, const SubElementField* material,
                                    const ElementLayout& layout, std::span<double> out) const {
  const std::size_t c = cells[0].cell();
  // material_components() names a single component, so index 0 is the column of the density. The
  // field itself must be present, since it is read through the pointer.
  const std::uint32_t phi = layout.material[0];
  add_pair_loads(cells[0], 1, [&](std::size_t g, std::size_t) { return material->row(c, g)[phi]; }, out);
  return {};
}

std::vector<ResidualContribution> Flux::external_force_contribution() const {
  std::vector<ResidualContribution> out;
  // The list after the dual row is empty because the load has no unknown: the layout serves to
  // place rows only.
  out.push_back(ResidualContribution{
      MatrixLayout{Symmetry::none(), {fespace_}, {dual_}, {}, support_, DofOrdering::NodesThenVars}});
  return out;
}

std::string Flux::render(const DumpOptions&) const {
  const std::size_t cells = fespace_.read()->cell_count();
  return fmt::format("Flux<{}> sur {} maille(s) → {}", physics_name(physics_), cells, dual_);
}

Result<Flux> Flux::from_record(Record r) {
  if (r.dual.empty()) return fail("Flux: the record names no dual row — the file is damaged");
  // Called for its checks alone: the support it returns is dropped and the recorded one is used
  // below.
  ROR_TRY(TransportKind::prepare(*r.space.fespace, "Flux"));
  return Flux(*r.space.fespace, *r.space.support, std::move(r.dual), r.physics);
}

}  // namespace ror
