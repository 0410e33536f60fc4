/*
 * Binds one named species to the shared transport kernels by building the name table they read.
 * Direct creation and archive loading both pass through with_symmetry, so its checks run either
 * way; the loader then builds the final object on the recorded support.
 */
#include "models/kinds/fick/fick.hpp"

#include "core/format.hpp"
#include "models/kinds/register.hpp"

namespace ror {

ROR_REGISTER_SUB_MODEL_KIND(SubModelKindIndex::Fick, Fick);

Fick::Fick(SubFiniteElementSpaceHandle fespace, SubMeshHandle support, std::size_t dim, MaterialSymmetry s,
           std::string species)
    : TransportKind(std::move(fespace), std::move(support), dim, s), species_(std::move(species)) {
  // For species "H2" these are "c_H2" and "j_H2", and the prefixes derived from them below are
  // "grad_c_H2_" and "j_H2_".
  const std::string c = "c_" + species_, j = "j_" + species_;
  // The diffusivities carry the species; "poro" and the axes stay bare.
  names_ = TransportNames{c,  j,  "grad_" + c + "_", j + "_", "D", "_" + species_, "poro", "storage coefficient",
                          "", "", "Fick storage matrix"};
}

std::vector<std::string> Fick::behavior_output_components() const {
  std::vector<std::string> v;
  for (std::size_t i = 0; i < space_dim_; ++i) v.push_back(names_.flux + kAxisLetters[i]);
  return v;
}

Result<Fick> Fick::with_symmetry(const SubFiniteElementSpaceHandle& fespace, MaterialSymmetry symmetry,
                                 std::string species) {
  if (species.empty())
    return fail(
        "Fick: a diffusing species must be named — its concentration, flux and diffusivity all carry the name "
        "(`c_H2`, `j_H2`, `D_H2`), which is what lets two species share a mesh");
  auto [support, dim] = ROR_TRY(prepare(fespace, "Fick"));
  return Fick(fespace, std::move(support), dim, symmetry, std::move(species));
}

Result<Fick> Fick::from_record(Record r) {
  // This first object serves only for its checks and its dimension. It gets a copy of r.species,
  // because the final return still has to move from it.
  const Fick f = ROR_TRY(with_symmetry(*r.transport.space.fespace, r.transport.symmetry, r.species));
  ROR_TRY(check_space_dim("Fick", r.transport.space_dim, f.space_dim_));
  return Fick(*r.transport.space.fespace, *r.transport.space.support, f.space_dim_, r.transport.symmetry,
              std::move(r.species));
}

}  // namespace ror
