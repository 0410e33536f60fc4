// The Timoshenko beam: a two-node straight shear-deformable element whose
// stiffness is the exact closed form of the Timoshenko beam, driven by the
// shear parameter Φ = 12·E·I/(G·A_s·L²) of each bending plane. Its
// interpolation depends on the material through Φ, so no space can
// tabulate it: the element owns it and takes MODEL_EMBEDDED sub-spaces
// only. Configurations, names and shared routines:
// models/kinds/beam/beam_kind.hpp.
#pragma once

#include "models/kinds/beam/beam_kind.hpp"

namespace ror {

struct TimoshenkoRecord : BeamRecordFields {
  static constexpr std::string_view kName = "Timoshenko";
};

class Timoshenko final : public BeamKind {
 public:
  // Checks in order: "Timoshenko: a beam needs SEG2 elements, got {}", the
  // MODEL_EMBEDDED requirement, "Timoshenko: a segment in a meridian plane
  // is a shell of revolution, not a beam", "Timoshenko: a beam lives in a
  // 1-, 2- or 3-D configuration, got {}-D", fewer than two Gauss points
  // per cell (check_gauss_count), then the support's error.
  static Result<Timoshenko> create(const SubFiniteElementSpaceHandle& fespace);

  SubModelKindIndex kind() const override { return SubModelKindIndex::Timoshenko; }

  // The exact Timoshenko stiffness of each bending plane (Φ = 0 when
  // |G·A_s| is below the smallest normal double), axial EA/L and (3-D)
  // torsion GJ/L, rotated to the global axes. A zero-length cell fails
  // with "Timoshenko: cell {} has zero length" ("Frame: …" in 2-D).
  Status element_matrix(std::span<const CellGeom> cells, const SubElementField* material, const ElementLayout& layout,
                        std::span<double> out) const override;

  using Record = TimoshenkoRecord;
  Record record() const { return {{space_record(), model_}}; }
  static Result<Timoshenko> from_record(Record r);

 private:
  Timoshenko(SubFiniteElementSpaceHandle fespace, SubMeshHandle support, BeamModel model)
      : BeamKind(std::move(fespace), std::move(support), model, true) {}
};

}  // namespace ror
