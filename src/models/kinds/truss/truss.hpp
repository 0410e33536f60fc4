// The axial bar: a physics sub-model on a sub-space of SEG2 cells in 1-D,
// 2-D or 3-D. Unknowns are the nodal displacements u_x (, u_y, u_z), loads
// f_x (, f_y, f_z); the only section force is the normal force "n". The
// material is E and A (and rho for the mass); the bar's direction comes
// from the coordinates of each cell's two nodes.
#pragma once

#include <array>

#include "models/kinds/physics.hpp"

namespace ror {

// The archive record: fespace, support, space_dim.
struct TrussRecord {
  static constexpr std::string_view kName = "Truss";
  SpaceRecord space;
  std::uint64_t space_dim = 0;

  template <class Self, class V>
  static Status describe(Self& r, V& v) {
    ROR_TRY(SpaceRecord::describe(r.space, v));
    return v(r.space_dim);
  }
};

class Truss final : public PhysicsKind {
 public:
  // Fails with "Truss: axisymmetric geometries are not supported — a
  // segment in a meridian plane is a shell of revolution, not a bar" and
  // "Truss: the FE subspace holds {} cells — a truss is built on SEG2
  // (two-node line) cells", or the support's error.
  static Result<Truss> create(const SubFiniteElementSpaceHandle& fespace);

  SubModelKindIndex kind() const override { return SubModelKindIndex::Truss; }
  std::vector<std::string> primal_vars() const override { return primal_names(space_dim_); }
  std::vector<std::string> dual_vars() const override { return dual_names(space_dim_); }
  std::vector<Physics> physics() const override { return {Physics::Mechanical}; }

  std::optional<MatrixLayout> stiffness_layout() const override { return square_layout(); }
  std::optional<MatrixLayout> mass_layout() const override { return square_layout(); }
  std::optional<MatrixLayout> geometric_layout() const override { return square_layout(); }

  std::vector<std::string> material_components() const override { return {"E", "A"}; }
  std::vector<std::string> optional_material_components() const override { return {"rho"}; }
  // E > 0, A > 0, rho ≥ 0.
  MaterialBound material_bound(std::string_view component) const override;
  std::vector<std::string> element_state_reads(MatrixKind kind) const override;
  Status element_matrix(std::span<const CellGeom> cells, const SubElementField* material, const ElementLayout& layout,
                        std::span<double> out) const override;
  Status element_mass(std::span<const CellGeom> cells, const SubElementField* material, const ElementLayout& layout,
                      std::span<double> out) const override;
  Status element_geometric(std::span<const CellGeom> cells, const SubElementField* material,
                           const ElementLayout& layout, const SubElementField& stress,
                           std::span<double> out) const override;

  std::vector<std::string> behavior_output_components() const override { return {"n"}; }
  std::vector<std::string> deformation_reads() const override;
  Status integrate_point(const CellGeom& cell, std::size_t g, const ZoneLayout& layout,
                         std::span<const double> deformation, std::span<const double> previous,
                         std::span<const double> material, std::span<double> out,
                         std::optional<double> dt) const override;

  std::vector<std::string> internal_force_reads() const override { return {"n"}; }
  Status internal_force_element(std::span<const CellGeom> cells, const SubElementField& state,
                                std::span<const std::uint32_t> state_indices, const SubElementField* material,
                                std::span<const std::uint32_t> material_indices,
                                std::span<double> out) const override;

  using Record = TrussRecord;
  Record record() const { return {space_record(), space_dim_}; }
  // The dimension is the sub-space's, and the cells are bars: any other
  // record would size the element matrices wrongly.
  static Result<Truss> from_record(Record r);

  std::size_t space_dim() const { return space_dim_; }

  // The direction cosines (three slots, those past d zero) and the length
  // of the cell's bar: "Truss: cell {} has zero length" when L ≤ 2^-52.
  struct Axis {
    std::array<double, 3> c{};
    double length = 0.0;
  };
  static Result<Axis> cell_cosine(const CellGeom& cell);

 private:
  Truss(SubFiniteElementSpaceHandle fespace, SubMeshHandle support, std::size_t dim)
      : PhysicsKind(std::move(fespace), std::move(support)), space_dim_(dim) {}
  std::size_t space_dim_;
};

}  // namespace ror
