// The shared shape of the exchange terms without a law (boundary transfer,
// flux loads): physics sub-models on a sub-space whose physics tag comes
// from the target model they couple into, which integrate no point law and
// keep no state.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "models/kinds/physics.hpp"
#include "models/transfer.hpp"

namespace ror {

class ExchangeKind : public PhysicsKind {
 public:
  bool has_law() const override { return false; }
  std::vector<Physics> physics() const override { return {physics_}; }
  Physics physics_tag() const { return physics_; }

  // No law: these are never reached through as_behavior().
  std::vector<std::string> behavior_output_components() const override { return {}; }
  std::vector<std::string> deformation_reads() const override { return {}; }
  Status integrate_point(const CellGeom&, std::size_t, const ZoneLayout&, std::span<const double>,
                         std::span<const double>, std::span<const double>, std::span<double>,
                         std::optional<double>) const override;

 protected:
  ExchangeKind(SubFiniteElementSpaceHandle fespace, SubMeshHandle support, Physics p)
      : PhysicsKind(std::move(fespace), std::move(support)), physics_(p) {}

  Physics physics_;
};

}  // namespace ror
