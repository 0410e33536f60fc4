/*
 * Builds Timoshenko beams and their element stiffness. `create` admits a sub-space and picks the
 * beam model from its dimension; `element_matrix` switches on that model, takes the cell's axes
 * and length, forms the bending terms and adds the result into the caller's matrix.
 */
#include "models/kinds/timoshenko/timoshenko.hpp"

#include "containers/element_field.hpp"
#include "core/format.hpp"
#include "models/kernel/cell_geom.hpp"
#include "models/kinds/beam/frame.hpp"
#include "models/kinds/beam/frame3d.hpp"
#include "models/kinds/register.hpp"

namespace ror {

ROR_REGISTER_SUB_MODEL_KIND(SubModelKindIndex::Timoshenko, Timoshenko);

Result<Timoshenko> Timoshenko::create(const SubFiniteElementSpaceHandle& fespace) {
  const SpaceFacts f = facts_of(fespace);
  if (f.type != ElementType::SEG2) return fail("Timoshenko: a beam needs SEG2 elements, got {}", name(f.type));
  if (f.interpolation != Interpolation::MODEL_EMBEDDED)
    return fail(
        "Timoshenko: this element is the exact beam, whose interpolation is cubic/quadratic and depends on the "
        "material through Φ = 12EI/(G·A_s·L²) — it is owned by the formulation, not by the space. Build the "
        "subspace with `Interpolation::ModelEmbedded`; got {}.",
        name(f.interpolation));
  // Tested before the dimension, because a meridian plane is 2-D and would otherwise be accepted
  // as a plane frame.
  if (f.axisymmetric) return fail("Timoshenko: a segment in a meridian plane is a shell of revolution, not a beam");
  const Result<BeamModel> model = beam_model_for_dim(f.dim);
  if (!model.ok()) return fail("Timoshenko: {}", model.error().payload());
  ROR_TRY(check_gauss_count("Timoshenko", f));
  SubMeshHandle support = ROR_TRY(support_of(fespace));
  return Timoshenko(fespace, std::move(support), model.value());
}

Status Timoshenko::element_matrix(std::span<const CellGeom> cells, const SubElementField* material,
                                  const ElementLayout& layout, std::span<double> out) const {
  const CellGeom& cell = cells[0];
  // The row of Gauss point 0 gives the section of the whole cell, since the closed form has no
  // integration loop.
  const BeamSection s = section(material->row(cell.cell(), 0), layout.material, layout.optional);
  switch (model_) {
    case BeamModel::Planar1D: {
      const beam::Axes a = ROR_TRY(beam::cell_axes(model_, cell, label()));
      // For example, EI = 2, G·A_s = 6 and L = 2 give Φ = 12·2/(6·4) = 1; doubling L divides it by
      // four.
      const double phi = beam::shear_parameter(s.E * s.I_z, s.G * s.A_sy, a.L);
      const beam::Mat4 k = beam::plane_stiffness_4x4(s.E * s.I_z, phi, a.L);
      // The 4×4 matrix already has the layout of `out`, so it is added entry by entry without a
      // rotation.
      for (std::size_t i = 0; i < 16; ++i) out[i] += k[i];
      break;
    }
    case BeamModel::Frame2D: {
      const beam::Axes a = ROR_TRY(frame::cell_frame(cell));
      const double phi = beam::shear_parameter(s.E * s.I_z, s.G * s.A_sy, a.L);
      frame::add_stiffness(a, s.E * s.A, beam::plane_stiffness_4x4(s.E * s.I_z, phi, a.L), out);
      break;
    }
    case BeamModel::Frame3D: {
      const beam::Axes a = ROR_TRY(beam::cell_axes(model_, cell, label()));
      // The two bending planes have separate inertias and shear areas, so the raw constants are
      // passed instead of a single Φ.
      frame3d::element_stiffness(a, out, s.E * s.A, s.G * s.J, s.E, s.I_y, s.I_z, s.G, s.A_sy, s.A_sz);
      break;
    }
  }
  return {};
}

Result<Timoshenko> Timoshenko::from_record(Record r) { return from_beam_record<Timoshenko>(r); }

}  // namespace ror
