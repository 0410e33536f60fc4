// Linear heat conduction on one finite-element sub-space: temperature "T"
// per node, conjugate row "q", conductivity k (isotropic), k_1..k_3
// (orthotropic) or k_11..k_33 (anisotropic) with material axes, capacity
// rho·cp. The numerics are the shared transport kernels.
//
// Record (also the archive order): fespace, support, space_dim, symmetry.
#pragma once

#include "models/kinds/transport.hpp"

namespace ror {

class HeatConduction final : public TransportKind {
 public:
  // Refuses HERMITE3 and MODEL_EMBEDDED sub-spaces; the support's error
  // otherwise.
  static Result<HeatConduction> with_symmetry(const SubFiniteElementSpaceHandle& fespace, MaterialSymmetry symmetry);

  SubModelKindIndex kind() const override { return SubModelKindIndex::HeatConduction; }
  std::vector<Physics> physics() const override { return {Physics::Thermal}; }
  const TransportNames& names() const override;

  Status write_record(archive::Writer& w) const override;
  static Result<std::unique_ptr<SubModelKind>> decode(std::span<const std::uint8_t> record);

 private:
  using TransportKind::TransportKind;
};

}  // namespace ror
