// The shared shape of the physics sub-models integrated over one
// finite-element sub-space (trusses, beams, shells, heat conduction,
// diffusion, radiation, fluxes, transfers): a kind derives from
// PhysicsKind, states its own values (names, material components, element
// routines, point law) and inherits the rest:
//   - it is a Domain, and a Behavior when has_law();
//   - the square matrix layout over its sub-space and support (symmetry
//     Full, rows the duals, columns the primals, NodesThenVars);
//   - element and zone layouts resolved by component name once per block
//     or call ("material", "state", "deformation", "previous state");
//   - the zero initial state and the Gauss-point integration of its law;
//   - the display "SubModel<{label}>" and its rendering, headed
//     "SubModel<{label}{config}>";
//   - the leading archive fields `fespace` and `support` (SpaceRecord).
// The support is the POI1 view of the sub-space's sub-mesh (shared by every
// sub-model on that sub-mesh): the row and column node set of every block
// and node field the sub-model produces.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "codec/describe.hpp"
#include "models/sub_model.hpp"

namespace ror {

// The two leading fields of every physics record: the sub-space and its
// support. On load the support must be the point view of the sub-space's
// nodes: every block and node field of the sub-model is laid out on it.
struct SpaceRecord {
  archive::Ref<SubFiniteElementSpace> fespace;
  archive::Ref<SubMesh> support;

  template <class Self, class V>
  static Status describe(Self& r, V& v) {
    ROR_TRY(v(r.fespace, r.support));
    return v.check([&] { return check(*r.fespace, *r.support); });
  }
  // "physics sub-model: the support is not the point sub-mesh of its FE
  // subspace's nodes — the file is damaged", or the support's own error.
  static Status check(const SubFiniteElementSpaceHandle& fespace, const SubMeshHandle& support);
};

// The leading record of the solid kinds (elasticity, plasticity, damage),
// nested in theirs as one field `continuum`: the continuum's sub-space,
// support, space dimension and kinematics.
struct ContinuumRecord {
  SpaceRecord space;
  std::uint64_t space_dim = 0;
  Kinematics kinematics = Kinematics::Full3D;

  template <class Self, class V>
  static Status describe(Self& r, V& v) {
    ROR_TRY(SpaceRecord::describe(r.space, v));
    return v(r.space_dim, archive::as_variant(r.kinematics, kKinematicsCount));
  }
};

class PhysicsKind : public SubModelKind, public Behavior {
 public:
  // The support is built with the sub-mesh's to_poi1.
  static Result<SubMeshHandle> support_of(const SubFiniteElementSpaceHandle& fespace);

  const SubFiniteElementSpaceHandle& fespace() const { return fespace_; }
  const SubMeshHandle& support() const { return support_; }

  // Whether the kind integrates a constitutive law (a Behavior).
  virtual bool has_law() const { return true; }
  // "({})" after the label in the rendering (not the one-line display),
  // or empty.
  virtual std::string config_text() const { return {}; }

  const Domain* as_domain() const override { return this; }
  const Behavior* as_behavior() const override { return has_law() ? this : nullptr; }
  std::optional<CoordsHandle> coords() const override;

  // Full, fespace, duals, primals, support, NodesThenVars.
  MatrixLayout square_layout() const;

  SubFiniteElementSpaceHandle material_fespace() const override { return fespace_; }
  // "{}: this kernel reads {} from the state field, and none was supplied"
  // (matrix kind, ["n", ...]) when the kind reads state and none is given;
  // the zones' own refusals for a missing component.
  Result<ElementLayout> element_layout(MatrixKind kind, const SubElementField* material,
                                       const SubElementField* state) const override;
  Result<ZoneLayout> zone_layout(const SubElementField& deformation, const SubElementField& previous,
                                 const SubElementField& material) const override;
  // A zero zone on the sub-space with the behaviour's output names.
  Result<SubElementField> initial_state(const SubElementField& material) const override;
  // integrate_point at every Gauss point (element_pointwise).
  Result<SubElementField> integrate_behavior(const Handle<SubElementField>& deformation,
                                             const Handle<SubElementField>& previous,
                                             const Handle<SubElementField>& material,
                                             std::optional<double> dt) const override;

  // Without a previous zone when rest_state_is_zero(): the point routine
  // sees an empty previous row and no previous positions.
  Result<SubElementField> integrate_from_rest(const Handle<SubElementField>& deformation,
                                              const Handle<SubElementField>& material,
                                              std::optional<double> dt) const override;
  // Whether initial_state is all zero (no value taken from the material).
  virtual bool rest_state_is_zero() const { return true; }

  std::string display() const override;
  // "SubModel<{}>\n  primal var(s): {}\n  dual var(s):   {}\n  support: {} node(s)"
  std::string render(const DumpOptions& o) const override;

 protected:
  PhysicsKind(SubFiniteElementSpaceHandle fespace, SubMeshHandle support)
      : fespace_(std::move(fespace)), support_(std::move(support)) {}
  SpaceRecord space_record() const { return {fespace_, support_}; }
  // "{label}: space_dim {} does not match its FE subspace's dimension {} —
  // the file is damaged" when a record's dimension is not the sub-space's.
  static Status check_space_dim(std::string_view label, std::uint64_t recorded, std::size_t actual);

  // The Gauss-point loop of integrate_point; `previous` null: the rest state.
  Result<SubElementField> run_behavior(const Handle<SubElementField>& deformation,
                                       const Handle<SubElementField>* previous,
                                       const Handle<SubElementField>& material, std::optional<double> dt) const;

  SubFiniteElementSpaceHandle fespace_;
  SubMeshHandle support_;
};

// "u_x", "u_y", "u_z" and "f_x", "f_y", "f_z" for the first d axes.
std::string primal_name(std::size_t axis);
std::string dual_name(std::size_t axis);
std::vector<std::string> primal_names(std::size_t d);
std::vector<std::string> dual_names(std::size_t d);

}  // namespace ror
