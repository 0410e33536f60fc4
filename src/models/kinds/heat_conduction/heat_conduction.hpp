// Linear heat conduction on one finite-element sub-space: temperature "T"
// per node, conjugate row "q", conductivity k (isotropic), k_1..k_3
// (orthotropic) or k_11..k_33 (anisotropic) with material axes, capacity
// rho·cp. The numerics are the shared transport kernels.
//
#pragma once

#include "models/kinds/transport.hpp"

namespace ror {

// The archive record: fespace, support, space_dim, symmetry.
struct HeatConductionRecord : TransportRecord {
  static constexpr std::string_view kName = "HeatConduction";
};

class HeatConduction final : public TransportKind {
 public:
  // Refuses HERMITE3 and MODEL_EMBEDDED sub-spaces; the support's error
  // otherwise.
  static Result<HeatConduction> with_symmetry(const SubFiniteElementSpaceHandle& fespace, MaterialSymmetry symmetry);

  SubModelKindIndex kind() const override { return SubModelKindIndex::HeatConduction; }
  std::vector<Physics> physics() const override { return {Physics::Thermal}; }
  const TransportNames& names() const override;

  using Record = HeatConductionRecord;
  Record record() const { return {transport_record()}; }
  // The sub-space's checks again, and the recorded dimension against it.
  static Result<HeatConduction> from_record(Record r);

 private:
  using TransportKind::TransportKind;
};

}  // namespace ror
