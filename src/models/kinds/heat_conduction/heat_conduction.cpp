/*
 * Adapts the shared transport kernels to heat by supplying a fixed name table and two ways to
 * build the sub-model, from a sub-space or from an archive record, which pass the same checks.
 */
#include "models/kinds/heat_conduction/heat_conduction.hpp"

#include "models/kinds/register.hpp"
#include "core/format.hpp"

namespace ror {

ROR_REGISTER_SUB_MODEL_KIND(SubModelKindIndex::HeatConduction, HeatConduction);

const TransportNames& HeatConduction::names() const {
  // No name depends on the instance, so one table is built on the first call and returned by
  // reference to every caller.
  static const TransportNames kNames{"T",  "q",       "grad_T_", "flux_",        "k", "", "rho", "density",
                                     "cp", "specific heat", "HeatConduction capacity matrix"};
  return kNames;
}

Result<HeatConduction> HeatConduction::with_symmetry(const SubFiniteElementSpaceHandle& fespace,
                                                     MaterialSymmetry symmetry) {
  auto [support, dim] = ROR_TRY(prepare(fespace, "HeatConduction"));
  return HeatConduction(fespace, std::move(support), dim, symmetry);
}

Result<HeatConduction> HeatConduction::from_record(Record r) {
  const HeatConduction h = ROR_TRY(with_symmetry(*r.space.fespace, r.symmetry));
  ROR_TRY(check_space_dim("HeatConduction", r.space_dim, h.space_dim_));
  return HeatConduction(*r.space.fespace, *r.space.support, h.space_dim_, r.symmetry);
}

}  // namespace ror
