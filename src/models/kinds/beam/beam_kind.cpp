/*
 * Computes what the two beam kinds share: from a material row and the cell's axes it adds mass and
 * geometric stiffness matrices, evaluates section forces at a point and integrates them into nodal
 * forces. Control branches on model_, then on shear_ for the terms of the shear-deformable beam.
 * section() is where row positions become named constants, so the matrix routines and the section
 * law read material alike. The matrix routines work on cells[0] and add into out, while
 * integrate_point assigns forces first and shear parameters after them, the same split
 * internal_force_element makes when it reads the state back.
 */
#include "models/kinds/beam/beam_kind.hpp"

#include <array>
#include <cmath>

#include "containers/element_field.hpp"
#include "core/format.hpp"
#include "models/kernel/cell_geom.hpp"
#include "models/kernel/finite_data.hpp"
#include "models/kinds/beam/frame.hpp"
#include "models/kinds/beam/frame3d.hpp"

namespace ror {

namespace {

using S = BeamSection;
using Slot = double S::*;

// Where each required material component of a configuration goes, in the
// order of beam::material_components (the Timoshenko lists extend the
// Euler-Bernoulli ones except in 3-D, where both start alike too).
constexpr Slot kSlots1[] = {&S::E, &S::I_z, &S::G, &S::A_sy};
// A has a slot here because the axial terms need it; in 1-D it is an optional component, so
// kSlots1 leaves it out.
constexpr Slot kSlots2[] = {&S::E, &S::A, &S::I_z, &S::G, &S::A_sy};
constexpr Slot kSlots3[] = {&S::E, &S::A, &S::I_y, &S::I_z, &S::J, &S::G, &S::A_sy, &S::A_sz};
// Indexed by the numeric value of BeamModel, so the lists must stand in the order of its
// enumerators.
constexpr std::span<const Slot> kSlots[] = {kSlots1, kSlots2, kSlots3};

double first_point(const SubElementField& z, std::size_t cell, std::uint32_t k) { return z.row(cell, 0)[k]; }

}  // namespace

std::string BeamKind::config_text() const { return fmt::format("({})", beam_model_name(model_)); }

// Has to agree with element_geometric, which refuses the same model.
std::optional<MatrixLayout> BeamKind::geometric_layout() const {
  if (model_ == BeamModel::Planar1D) return std::nullopt;
  return square_layout();
}

MaterialBound BeamKind::material_bound(std::string_view component) const {
  return beam::section_bound(model_, component);
}

// The order matters: section() takes the last entry as rho and, in 1-D, the first of two as A.
std::vector<std::string> BeamKind::optional_material_components() const {
  if (model_ == BeamModel::Planar1D) return {"A", "rho"};
  return {"rho"};
}

// element_geometric finds this single component through layout.state[0].
std::vector<std::string> BeamKind::element_state_reads(MatrixKind kind) const {
  if (kind == MatrixKind::Geometric) return {"N"};
  return {};
}

BeamSection BeamKind::section(std::span<const double> row, std::span<const std::uint32_t> required,
                              std::span<const std::uint32_t> optional) const {
  BeamSection s;
  const auto slots = kSlots[static_cast<std::size_t>(model_)];
  // The loop ends at the shorter list, and constants without a required component keep their 0.0
  // default. In 2-D, required = {4, 0, 2} sends row[4] to E, row[0] to A and row[2] to I_z, while
  // G and A_sy stay 0.
  for (std::size_t i = 0; i < required.size() && i < slots.size(); ++i) s.*slots[i] = row[required[i]];
  // The optional list is (A, rho) in 1-D and (rho) otherwise: rho last.
  if (!optional.empty() && optional.back() != kAbsentComponent) {
    // The flag tells a missing density from a density of 0, which is a legal value and must not be
    // refused by element_mass.
    s.has_rho = true;
    s.rho = row[optional.back()];
  }
  if (model_ == BeamModel::Planar1D) {
    // The size is tested first because in a list of one entry, position 0 would be rho and not A.
    if (optional.size() == 2 && optional[0] != kAbsentComponent) {
      s.has_A = true;
      s.A = row[optional[0]];
    }
  } else {
    // Outside 1-D A is a required component, so the slot loop above has already filled it.
    s.has_A = true;
  }
  return s;
}

// The section is read once, at the cell's first point, and taken as constant along the cell.
// Density is tested before area, so a 1-D beam lacking both reports rho.
Status BeamKind::element_mass(std::span<const CellGeom> cells, const SubElementField* material,
                              const ElementLayout& layout, std::span<double> out) const {
  const CellGeom& cell = cells[0];
  const BeamSection s = section(material->row(cell.cell(), 0), layout.material, layout.optional);
  if (!s.has_rho) return fail("{} mass matrix: material component `{}` is required", label(), "rho");
  if (!s.has_A) return fail("{} mass matrix: material component `{}` is required", label(), "A");
  switch (model_) {
    case BeamModel::Planar1D: {
      const beam::Axes a = ROR_TRY(beam::cell_axes(model_, cell, label()));
      const beam::Mat4 m = beam::mass_4x4(shear_, s.rho * s.A, s.rho * s.I_z, s.E * s.I_z, s.G * s.A_sy, a.L);
      // The 4 × 4 plane matrix is already the whole 1-D element matrix, so its 16 entries are
      // added without any rotation.
      for (std::size_t k = 0; k < 16; ++k) out[k] += m[k];
      return {};
    }
    case BeamModel::Frame2D:
      return frame::element_mass(cell, shear_, out, s.rho * s.A, s.rho * s.I_z, s.E * s.I_z, s.G * s.A_sy);
    case BeamModel::Frame3D: {
      const beam::Axes a = ROR_TRY(beam::cell_axes(model_, cell, label()));
      // The same flag fills the overall switch and both plane switches, so the two bending planes
      // use their shear parameters together or not at all.
      frame3d::element_mass(a, shear_, shear_, shear_, out, s.rho, s.A, s.I_y, s.I_z, s.E, s.G, s.A_sy, s.A_sz);
      return {};
    }
  }
  return {};
}

Status BeamKind::element_geometric(std::span<const CellGeom> cells, const SubElementField* material,
                                   const ElementLayout& layout, const SubElementField& stress,
                                   std::span<double> out) const {
  const CellGeom& cell = cells[0];
  if (model_ == BeamModel::Planar1D)
    return fail(
        "{}: a pure-bending beam carries no axial force, so it has no geometric stiffness — use a 2-D or 3-D "
        "configuration",
        label());
  // Must come before the section is read, since the next step dereferences material.
  if (!material) return fail("{}: the geometric stiffness needs material data", label());
  const BeamSection s = section(material->row(cell.cell(), 0), layout.material, layout.optional);
  // One normal force stands for the whole cell: the value at its first point, with its sign kept.
  const double n = first_point(stress, cell.cell(), layout.state[0]);
  // The 2-D branch goes through cell_frame, so a zero-length cell is reported under "Frame" there
  // and under this kind's label in 3-D.
  const beam::Axes a = ROR_TRY(model_ == BeamModel::Frame2D ? frame::cell_frame(cell)
                                                            : beam::cell_axes(model_, cell, label()));
  // The Timoshenko interpolation's deflection functions depend on φ.
  const double phi_y = shear_ ? beam::shear_parameter(s.E * s.I_z, s.G * s.A_sy, a.L) : 0.0;
  if (model_ == BeamModel::Frame2D) return frame::element_geometric(cell, out, n, phi_y);
  // The indices cross over: the x–z plane bends with I_y but shears with A_sz.
  const double phi_z = shear_ ? beam::shear_parameter(s.E * s.I_y, s.G * s.A_sz, a.L) : 0.0;
  // The last argument is the squared polar radius of gyration: I_y = 2, I_z = 4 and A = 3 give 2.
  frame3d::element_geometric(a, out, n, phi_y, phi_z, (s.I_y + s.I_z) / s.A);
  return {};
}

Status BeamKind::integrate_point(const CellGeom& cell, std::size_t, const ZoneLayout& layout,
                                 std::span<const double> deformation, std::span<const double>,
                                 std::span<const double> material, std::span<double> out,
                                 std::optional<double>) const {
  // Only the shear parameters use the length, but because the call stands here a zero-length cell
  // also fails for the shear-free beam.
  const beam::Axes a = ROR_TRY(beam::cell_axes(model_, cell, label()));
  const BeamSection s = section(material, layout.material, layout.optional);
  auto strain = [&](std::size_t k) { return deformation[layout.deformation[k]]; };
  // k is both the strain read and the output written, so the order of the statements below must
  // match beam::strains and beam::forces. With shear, 2-D fills 0 to 2 with N, M, V and 3 with the
  // shear parameter; 3-D fills 0 to 5 with forces and 6 and 7 with the parameters.
  std::size_t k = 0;
  switch (model_) {
    case BeamModel::Planar1D:
      out[k] = s.E * s.I_z * strain(k), ++k;
      break;
    case BeamModel::Frame2D:
      out[k] = s.E * s.A * strain(k), ++k;
      out[k] = s.E * s.I_z * strain(k), ++k;
      break;
    case BeamModel::Frame3D:
      out[k] = s.E * s.A * strain(k), ++k;
      out[k] = s.E * s.I_y * strain(k), ++k;
      out[k] = s.E * s.I_z * strain(k), ++k;
      out[k] = s.G * s.J * strain(k), ++k;
      break;
  }
  if (!shear_) return {};
  // Shear forces, then the shear parameters of the cell's bending planes.
  out[k] = s.G * s.A_sy * strain(k), ++k;
  if (model_ == BeamModel::Frame3D) out[k] = s.G * s.A_sz * strain(k), ++k;
  // Shear parameters have no matching strain, so from here k counts outputs alone. They are stored
  // because internal_force_element takes them from the state and ignores its material argument.
  out[k++] = beam::shear_parameter(s.E * s.I_z, s.G * s.A_sy, a.L);
  if (model_ == BeamModel::Frame3D) out[k++] = beam::shear_parameter(s.E * s.I_y, s.G * s.A_sz, a.L);
  return {};
}

Status BeamKind::internal_force_element(std::span<const CellGeom> cells, const SubElementField& state,
                                        std::span<const std::uint32_t> state_indices, const SubElementField*,
                                        std::span<const std::uint32_t>, std::span<double> out) const {
  const CellGeom& cell = cells[0];
  const beam::Axes a = ROR_TRY(beam::cell_axes(model_, cell, label()));
  // state_indices must hold at least nf entries, the forces; what follows them is passed on as
  // shear parameters, an empty span when there are exactly nf.
  const std::size_t nf = beam::force_count(model_, shear_);
  beam::internal_force_into(model_, cell, a, state, state_indices.first(nf), state_indices.subspan(nf), out);
  return {};
}

BeamKind::SpaceFacts BeamKind::facts_of(const SubFiniteElementSpaceHandle& fespace) {
  SpaceFacts f;
  SubMeshHandle mesh = fespace.read()->submesh();
  {
    // The inner block ends this guard before the mesh is read below, so the two read locks are not
    // held together here.
    auto g = fespace.read();
    f.interpolation = g->interpolation();
    f.axisymmetric = g->axisymmetric();
    f.dim = g->space_dim();
    f.gauss_count = g->gauss_count();
  }
  f.type = mesh.read()->element_type();
  return f;
}

Status BeamKind::check_gauss_count(std::string_view label, const SpaceFacts& f) {
  if (f.gauss_count < 2)
    return fail(
        "{}: a beam needs at least two Gauss points per cell (its curvature varies along the cell), got {} — build "
        "the subspace with the GAUSS rule",
        label, f.gauss_count);
  return {};
}

Status BeamKind::check_record_model(std::string_view label, BeamModel recorded, BeamModel actual) {
  if (recorded != actual)
    return fail("{}: model {} does not match its FE subspace's configuration {} — the file is damaged", label,
                beam_model_name(recorded), beam_model_name(actual));
  return {};
}

}  // namespace ror
