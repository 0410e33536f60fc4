/*
 * Implements the shear-free beam: it validates a sub-space and builds the stiffness matrix from
 * Hermite bending blocks. create() copies the facts of the sub-space once, runs its checks on that
 * copy and only then takes the support. element_matrix() chooses the assembly by model_, with the
 * section constants coming from BeamKind. from_record() goes back through create(), so a loaded
 * beam passes the same checks.
 */
#include "models/kinds/bernoulli/bernoulli.hpp"

#include "containers/element_field.hpp"
#include "core/format.hpp"
#include "models/kernel/cell_geom.hpp"
#include "models/kinds/beam/frame.hpp"
#include "models/kinds/beam/frame3d.hpp"
#include "models/kinds/register.hpp"

namespace ror {

ROR_REGISTER_SUB_MODEL_KIND(SubModelKindIndex::Bernoulli, Bernoulli);

Result<Bernoulli> Bernoulli::create(const SubFiniteElementSpaceHandle& fespace) {
  const SpaceFacts f = facts_of(fespace);
  if (f.type != ElementType::SEG2) return fail("Bernoulli: a beam needs SEG2 elements, got {}", name(f.type));
  if (f.interpolation != Interpolation::HERMITE3)
    return fail(
        "Bernoulli: the beam interpolates its deflection with cubic Hermite functions, so it needs a HERMITE3 "
        "subspace — got {}. Build it with `FiniteElementSpace::new(&mesh, Interpolation::Hermite3)`. A Lagrange "
        "subspace would carry a linear deflection, whose curvature is identically zero.",
        name(f.interpolation));
  // Kept as a Result instead of being unwrapped by ROR_TRY, so that the error can be given the
  // kind's name.
  const Result<BeamModel> model = beam_model_for_dim(f.dim);
  if (!model.ok()) return fail("Bernoulli: {}", model.error().payload());
  if (f.axisymmetric) return fail("Bernoulli: a segment in a meridian plane is a shell of revolution, not a beam");
  ROR_TRY(check_gauss_count("Bernoulli", f));
  SubMeshHandle support = ROR_TRY(support_of(fespace));
  return Bernoulli(fespace, std::move(support), model.value());
}

Status Bernoulli::element_matrix(std::span<const CellGeom> cells, const SubElementField* material,
                                 const ElementLayout& layout, std::span<double> out) const {
  const CellGeom& cell = cells[0];
  // Comes first so that a zero-length cell is refused before material is read or out is changed.
  const beam::Axes a = ROR_TRY(beam::cell_axes(model_, cell, label()));
  const BeamSection s = section(material->row(cell.cell(), 0), layout.material, layout.optional);
  switch (model_) {
    case BeamModel::Planar1D: {
      const beam::Mat4 k = beam::bending_4x4(cell, s.E * s.I_z);
      for (std::size_t i = 0; i < 16; ++i) out[i] += k[i];
      break;
    }
    case BeamModel::Frame2D:
      frame::add_stiffness(a, s.E * s.A, beam::bending_4x4(cell, s.E * s.I_z), out);
      break;
    case BeamModel::Frame3D:
      // The x–y block with I_z must precede the x–z block with I_y: both have the same type, so a
      // swap would compile and exchange the two bending stiffnesses.
      frame3d::add_stiffness(a, s.E * s.A, s.G * s.J, beam::bending_4x4(cell, s.E * s.I_z),
                             beam::bending_4x4(cell, s.E * s.I_y), out);
      break;
  }
  return {};
}

Result<Bernoulli> Bernoulli::from_record(Record r) { return from_beam_record<Bernoulli>(r); }

}  // namespace ror
