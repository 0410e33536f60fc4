#include "models/kinds/heat_conduction/heat_conduction.hpp"

#include "codec/portable.hpp"
#include "core/format.hpp"

namespace ror {

ROR_REGISTER_SUB_MODEL_KIND(SubModelKindIndex::HeatConduction, &HeatConduction::decode);

const TransportNames& HeatConduction::names() const {
  static const TransportNames kNames{"T",  "q",       "grad_T_", "flux_",        "k", "", "rho", "density",
                                     "cp", "specific heat", "HeatConduction capacity matrix"};
  return kNames;
}

Result<HeatConduction> HeatConduction::with_symmetry(const SubFiniteElementSpaceHandle& fespace,
                                                     MaterialSymmetry symmetry) {
  auto [support, dim] = ROR_TRY(prepare(fespace, "HeatConduction"));
  return HeatConduction(fespace, std::move(support), dim, symmetry);
}

Status HeatConduction::write_record(archive::Writer& w) const {
  ROR_TRY(write_space_fields(w));
  w.u64(space_dim_);
  w.variant(static_cast<std::uint32_t>(symmetry_));
  return {};
}

Result<std::unique_ptr<SubModelKind>> HeatConduction::decode(std::span<const std::uint8_t> record) {
  archive::Reader r(record, "struct HeatConduction with 4 elements");
  auto [fespace, support] = ROR_TRY(read_space_fields(r));
  const std::uint64_t dim = ROR_TRY(r.u64());
  const auto symmetry = static_cast<MaterialSymmetry>(ROR_TRY(r.variant(kMaterialSymmetryCount)));
  Result<HeatConduction> h = with_symmetry(fespace, symmetry);
  if (!h.ok()) return archive::custom_fault(h.error());
  if (dim != h->space_dim_)
    return archive::custom_fault(Error::message(fmt::format(
        "HeatConduction: space_dim {} does not match its FE subspace's dimension {} — the file is damaged", dim,
        h->space_dim_)));
  return std::unique_ptr<SubModelKind>(new HeatConduction(std::move(fespace), std::move(support), h->space_dim_, symmetry));
}

}  // namespace ror
