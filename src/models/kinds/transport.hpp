// The shared numerics of the linear transport kinds (heat conduction, and
// species diffusion under other names): one scalar unknown per node, a
// conduction matrix ∫∇Nᵢ·K·∇Nⱼ, a capacity matrix ∫c·NᵢNⱼ, a point law
// flux = K·∇u and the internal force ∫∇Nᵢ·flux.
//
// K is k·I for an isotropic material, or the global form of an orthotropic
// or anisotropic tensor given in material axes (models/symmetry.hpp). Only
// its leading d × d block enters the results. The oriented tensor of the
// conduction matrix is built once per cell from the cell's first Gauss
// point; the point law builds it per point.
//
// A transport field needs a Lagrange basis: MODEL_EMBEDDED sub-spaces (no
// field basis) and HERMITE3 ones (values and slopes per node, a beam
// basis) are refused at construction.
#pragma once

#include <string>
#include <vector>

#include "models/kinds/physics.hpp"

namespace ror {

// The leading fields of a transport record: fespace, support, space_dim,
// symmetry.
struct TransportRecord {
  SpaceRecord space;
  std::uint64_t space_dim = 0;
  MaterialSymmetry symmetry = MaterialSymmetry::Isotropic;

  template <class Self, class V>
  static Status describe(Self& r, V& v) {
    ROR_TRY(SpaceRecord::describe(r.space, v));
    return v(r.space_dim, archive::as_variant(r.symmetry, kMaterialSymmetryCount));
  }
};

// The vocabulary of one transport kind.
struct TransportNames {
  std::string primal;        // "T"
  std::string dual;          // "q"
  std::string gradient;      // "grad_T_" (then the axis letter)
  std::string flux;          // "flux_"
  std::string coefficient;   // "k" — isotropic; principal values are {}_1.. and entries {}_11..
  std::string suffix;        // appended to the coefficient names ("" or "_species")
  std::string capacity_a;    // "rho" (density)
  std::string capacity_a_what;
  std::string capacity_b;    // "cp" (specific heat); empty when one factor
  std::string capacity_b_what;
  std::string capacity_label;  // "HeatConduction capacity matrix"
};

class TransportKind : public PhysicsKind {
 public:
  MaterialSymmetry symmetry() const { return symmetry_; }
  std::size_t space_dim() const { return space_dim_; }
  virtual const TransportNames& names() const = 0;

  std::vector<std::string> primal_vars() const override { return {names().primal}; }
  std::vector<std::string> dual_vars() const override { return {names().dual}; }
  std::string config_text() const override;

  std::optional<MatrixLayout> stiffness_layout() const override { return square_layout(); }
  std::optional<MatrixLayout> mass_layout() const override { return square_layout(); }

  std::vector<std::string> material_components() const override;
  std::vector<std::string> optional_material_components() const override;
  // The capacity matrix reads the capacity factors alone; the conduction
  // matrix and the point law the coefficients and the material axes.
  std::vector<std::string> material_reads(MatrixKind kind) const override;
  // The coefficient (k, its principal values k_1…k_3, or the diagonal
  // k_11, k_22, k_33 of an anisotropic tensor) and the capacity factors
  // ≥ 0; the axes any finite number.
  MaterialBound material_bound(std::string_view component) const override;
  Status element_matrix(std::span<const CellGeom> cells, const SubElementField* material, const ElementLayout& layout,
                        std::span<double> out) const override;
  Status element_mass(std::span<const CellGeom> cells, const SubElementField* material, const ElementLayout& layout,
                      std::span<double> out) const override;

  std::vector<std::string> behavior_output_components() const override;
  std::vector<std::string> deformation_reads() const override;
  Status integrate_point(const CellGeom& cell, std::size_t g, const ZoneLayout& layout,
                         std::span<const double> deformation, std::span<const double> previous,
                         std::span<const double> material, std::span<double> out,
                         std::optional<double> dt) const override;

  std::vector<std::string> internal_force_reads() const override { return behavior_output_components(); }
  Status internal_force_element(std::span<const CellGeom> cells, const SubElementField& state,
                                std::span<const std::uint32_t> state_indices, const SubElementField* material,
                                std::span<const std::uint32_t> material_indices,
                                std::span<double> out) const override;

  // "render" shows the symmetry: "SubModel<{label}({symmetry})>" first.
  std::string render(const DumpOptions& o) const override;

  // The sub-space's support, after the basis checks every transport and
  // exchange kind makes: a HERMITE3 or MODEL_EMBEDDED sub-space is refused
  // ("{label}: ...").
  static Result<std::pair<SubMeshHandle, std::size_t>> prepare(const SubFiniteElementSpaceHandle& fespace,
                                                               std::string_view label);

 protected:
  TransportKind(SubFiniteElementSpaceHandle fespace, SubMeshHandle support, std::size_t dim, MaterialSymmetry s)
      : PhysicsKind(std::move(fespace), std::move(support)), space_dim_(dim), symmetry_(s) {}
  TransportRecord transport_record() const { return {space_record(), space_dim_, symmetry_}; }
  // The global tensor at a point from the material values (isotropic k·I).
  Result<std::array<double, 9>> tensor(std::span<const double> values, std::span<const std::uint32_t> indices) const;

  std::size_t space_dim_;
  MaterialSymmetry symmetry_;
};

}  // namespace ror
