// Linear diffusion of one named species on one finite-element sub-space:
// concentration "c_<s>" per node, conjugate row "j_<s>", diffusivity D_<s>
// (isotropic), D_1_<s>..D_3_<s> (orthotropic) or D_11_<s>..D_33_<s>
// (anisotropic) with the medium's bare axes V1X.., storage coefficient
// "poro" (bare too, a property of the medium). Every name that belongs to
// the species carries its name, so several species (and a temperature)
// share one mesh and one material field without colliding. The numerics
// are the shared transport kernels.
#pragma once

#include <string>

#include "models/kinds/transport.hpp"

namespace ror {

// The archive record: fespace, support, space_dim, symmetry, species.
struct FickRecord {
  static constexpr std::string_view kName = "Fick";
  TransportRecord transport;
  std::string species;

  template <class Self, class V>
  static Status describe(Self& r, V& v) {
    ROR_TRY(TransportRecord::describe(r.transport, v));
    return v(r.species);
  }
};

class Fick final : public TransportKind {
 public:
  // "Fick: a diffusing species must be named — ..." for an empty species;
  // the transport kinds' basis checks; the support's error.
  static Result<Fick> with_symmetry(const SubFiniteElementSpaceHandle& fespace, MaterialSymmetry symmetry,
                                    std::string species);

  SubModelKindIndex kind() const override { return SubModelKindIndex::Fick; }
  std::vector<Physics> physics() const override { return {Physics::Diffusion}; }
  const TransportNames& names() const override { return names_; }
  // Built from the stored dimension (no lock of the sub-space).
  std::vector<std::string> behavior_output_components() const override;
  const std::string& species() const { return species_; }

  using Record = FickRecord;
  Record record() const { return {transport_record(), species_}; }
  static Result<Fick> from_record(Record r);

 private:
  Fick(SubFiniteElementSpaceHandle fespace, SubMeshHandle support, std::size_t dim, MaterialSymmetry s,
       std::string species);

  std::string species_;
  TransportNames names_;
};

}  // namespace ror
