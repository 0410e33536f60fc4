// The Euler-Bernoulli beam: plane sections stay normal to the deflected
// axis, no transverse shear. The deflection of a SEG2 cell is interpolated
// by the cubic Hermite functions of a HERMITE3 sub-space, which makes the
// element nodally exact for members without distributed load (one element
// per member suffices). Configurations, names and shared routines:
// models/kinds/beam/beam_kind.hpp.
#pragma once

#include "models/kinds/beam/beam_kind.hpp"

namespace ror {

struct BernoulliRecord : BeamRecordFields {
  static constexpr std::string_view kName = "Bernoulli";
};

class Bernoulli final : public BeamKind {
 public:
  // Checks in order: "Bernoulli: a beam needs SEG2 elements, got {}", the
  // HERMITE3 requirement, "Bernoulli: a beam lives in a 1-, 2- or 3-D
  // configuration, got {}-D", "Bernoulli: a segment in a meridian plane is
  // a shell of revolution, not a beam", fewer than two Gauss points per
  // cell (check_gauss_count), then the support's error.
  static Result<Bernoulli> create(const SubFiniteElementSpaceHandle& fespace);

  SubModelKindIndex kind() const override { return SubModelKindIndex::Bernoulli; }

  // "Bernoulli: cell {} has zero length" before anything else; then the
  // Hermite bending matrices (x–y plane with I_z, x–z plane with I_y in
  // 3-D), axial EA/L and (3-D) torsion GJ/L, rotated to the global axes.
  Status element_matrix(std::span<const CellGeom> cells, const SubElementField* material, const ElementLayout& layout,
                        std::span<double> out) const override;

  using Record = BernoulliRecord;
  Record record() const { return {{space_record(), model_}}; }
  // The model must be the one the sub-space's dimension selects.
  static Result<Bernoulli> from_record(Record r);

 private:
  Bernoulli(SubFiniteElementSpaceHandle fespace, SubMeshHandle support, BeamModel model)
      : BeamKind(std::move(fespace), std::move(support), model, false) {}
};

}  // namespace ror
