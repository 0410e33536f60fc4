// The flat-facet shell: a physics sub-model on a surface of TRI3 or QUA4
// cells in a 3-D Coords. Every cell is a flat facet with its own frame
// (facet.hpp; a warped quadrangle is formed on its mean plane and tied to
// its nodes by rigid links); its element matrix is formed in that frame
// and rotated to the global one. Each node carries the six unknowns of the
// space frame (u_x, u_y, u_z, r_x, r_y, r_z; loads f_x … m_z), so shells
// and space frames connect at shared nodes.
//
// Two formulations (shell_model.hpp):
//   "thick"     Reissner–Mindlin bending with rotations whose quadratic
//               side parts balance each side's shear (thick.hpp) and the
//               assumed transverse-shear field of facet.hpp; thin facets
//               tend to the discrete Kirchhoff ones on any cell shape;
//   "kirchhoff" discrete Kirchhoff facets, DKT and DKQ, without transverse
//               shear (kirchhoff.hpp).
// Both integrate every term at the Gauss points of the shell's sub-space,
// which must hold the full rule (3 points on a TRI3, 4 on a QUA4). The
// normal rotation is tied to the membrane's in-plane rotation by a small
// drilling stiffness, which removes its singularity without resisting a
// rigid rotation. The thick facets bend and shear only with the part of
// each corner's rotation that turns the nodal director (facet.hpp:
// director_tie), found through every shell facet around the node among the
// sub-models assembled or evaluated together (a matrix's blocks, a
// model's sub-models, and for the strains and internal forces the shell
// zones of the material field), whichever sub-space, element type or
// winding they have: a mesh split into sub-meshes gives the same
// directors as one sub-mesh.
//
// Material: E, nu, h (required; E > 0, −1 < nu ≤ 0.5, h > 0), rho (the
// mass), k_s (thick: the shear-correction factor, 5/6 when absent). The
// linear section law turns the generalised strains (shell_deformation)
// into the section forces N, M, M_drill (and Q for thick) at the Gauss
// points.
//
// Mass: consistent, ρh·∫N_i·N_j on the three translations and the rotary
// inertia ρh³/12·∫N_i·N_j on the two rotations in the facet's plane; the
// drilling rotation carries none, so the kinetic energy of every rigid
// motion of a flat plate is exact.
#pragma once

#include <memory>
#include <optional>

#include "models/kinds/physics.hpp"
#include "models/kinds/shell/shell_model.hpp"

namespace ror {

namespace shell {
struct Surface;
}

// The archive record: fespace, shear (optional), support, model. `shear`
// is the reduced sub-space on which earlier thick shells integrated their
// transverse shear; it is read (and dropped) from such archives and
// written absent.
struct ShellRecord {
  static constexpr std::string_view kName = "Shell";
  archive::Ref<SubFiniteElementSpace> fespace;
  std::optional<archive::Ref<SubFiniteElementSpace>> shear;
  archive::Ref<SubMesh> support;
  ShellModel model = ShellModel::Thick;

  template <class Self, class V>
  static Status describe(Self& r, V& v) {
    ROR_TRY(v(r.fespace, r.shear, r.support, archive::as_variant(r.model, kShellModelCount)));
    return v.check([&] { return SpaceRecord::check(*r.fespace, *r.support); });
  }
};

class Shell final : public PhysicsKind {
 public:
  // Checks in order: "Shell: a shell is a surface in space — expected a
  // 2-D element in a 3-D configuration, got a {}-D element in {}-D";
  // "Shell ({}): expected TRI3 or QUA4, got {}"; a sub-space without a
  // field basis (MODEL_EMBEDDED); "Shell ({}): a facet needs at least {}
  // Gauss points per cell, got {} — build the subspace with the GAUSS
  // rule"; then the support's errors.
  static Result<Shell> create(const SubFiniteElementSpaceHandle& fespace, ShellModel model);
  // The refusals of `create` that depend on the sub-space alone, in the
  // same order and with the same messages (shell_deformation asks them).
  static Status check_surface(const SubFiniteElementSpaceHandle& fespace, ShellModel model);
  // The section ratio h²/(k_s·(1 − nu)) of a thick facet (facet.hpp:
  // shear_ratio, side_factors) from the section of each of the n_g Gauss
  // points of `cell` in `material` (E, nu, h and the optional k_s found by
  // name), each checked as the stiffness checks it; the thick strains and
  // internal forces use it, so they follow the same operator as the
  // stiffness.
  static Result<double> shear_ratio_of(std::size_t cell, std::size_t n_g, const SubElementField& material);
  // The shell surface of the sub-spaces `spaces` that lie on the Coords of
  // `own`, `own` included (each sub-mesh once): every facet around each
  // node, whichever sub-space holds it.
  static Result<std::shared_ptr<const shell::Surface>> surface_of(const SubFiniteElementSpaceHandle& own,
                                                                  std::span<const SubFiniteElementSpaceHandle> spaces);
  // The sub-spaces of the shell zones of a material field (the zones that
  // carry E, nu and h: those made for shell sub-models). The thick strains
  // and internal forces see their facets as neighbours, so a part of a
  // model evaluated alone with the whole model's material ties its
  // rotations to the whole model's directors.
  static std::vector<SubFiniteElementSpaceHandle> material_surfaces(const ElementField& material);

  ShellModel model() const { return model_; }

  SubModelKindIndex kind() const override { return SubModelKindIndex::Shell; }
  std::vector<std::string> primal_vars() const override;
  std::vector<std::string> dual_vars() const override;
  std::vector<Physics> physics() const override { return {Physics::Mechanical}; }

  std::optional<MatrixLayout> stiffness_layout() const override { return square_layout(); }
  std::optional<MatrixLayout> mass_layout() const override { return square_layout(); }
  // A shell has no geometric stiffness here: its membrane forces do not
  // enter its bending. An empty block would pass for a zero one (K − λ·K_G
  // without the shell), so `geometric` refuses: "Shell: no geometric
  // stiffness is built for shells — …".
  Result<std::vector<Contribution>> contributions(MatrixKind kind,
                                                  const std::optional<Handle<SubElementField>>& material) const override;

  std::vector<std::string> material_components() const override { return {"E", "nu", "h"}; }
  std::vector<std::string> optional_material_components() const override;
  // E > 0, nu in (-1, 0.5], h > 0, k_s > 0, rho ≥ 0.
  MaterialBound material_bound(std::string_view component) const override;
  // The same bounds without a sub-model (shell_deformation reads the
  // section of the thick forms on its own).
  static MaterialBound section_bound(std::string_view component);
  // Both read E, nu, h (and k_s, rho) at every Gauss point of the cell and
  // integrate each point with its own values (checked against
  // material_bound before the cells run). The mass needs rho: "Shell mass
  // matrix: material component `rho` is required".
  Status element_matrix(std::span<const CellGeom> cells, const SubElementField* material, const ElementLayout& layout,
                        std::span<double> out) const override;
  Status element_mass(std::span<const CellGeom> cells, const SubElementField* material, const ElementLayout& layout,
                      std::span<double> out) const override;

  // eps_xx … drill (and gamma_xz, gamma_yz for thick).
  std::vector<std::string> deformation_reads() const override;
  // N_xx … M_drill (and Q_xz, Q_yz for thick).
  std::vector<std::string> behavior_output_components() const override;
  Status integrate_point(const CellGeom& cell, std::size_t g, const ZoneLayout& layout,
                         std::span<const double> deformation, std::span<const double> previous,
                         std::span<const double> material, std::span<double> out,
                         std::optional<double> dt) const override;

  std::vector<std::string> internal_force_reads() const override { return behavior_output_components(); }
  // ∫ B^T·(section forces) over each facet at the sub-space's Gauss
  // points, carried over the rigid links and rotated to the global frame.
  Status internal_force_element(std::span<const CellGeom> cells, const SubElementField& state,
                                std::span<const std::uint32_t> state_indices, const SubElementField* material,
                                std::span<const std::uint32_t> material_indices,
                                std::span<double> out) const override;

  // "(thick)" or "(kirchhoff)" in the rendering.
  std::string config_text() const override;

  // Every shell shares its sub-space with the shells evaluated with it; a
  // thick one sees their facets (its nodal directors) through `within`,
  // and those of the shell zones of the evaluation's material field when
  // it has one (the internal forces, as the strains do).
  std::optional<SubFiniteElementSpaceHandle> joint_surface() const override { return fespace_; }
  Result<std::unique_ptr<SubModelKind>> within(const Together& together) const override;

  using Record = ShellRecord;
  Record record() const;
  // The sub-space must pass the constructor's checks (the kernels size
  // their buffers from them); a kirchhoff record must not carry `shear`.
  static Result<Shell> from_record(Record r);

 private:
  Shell(SubFiniteElementSpaceHandle fespace, SubMeshHandle support, ShellModel model,
        std::shared_ptr<const shell::Surface> surface)
      : PhysicsKind(std::move(fespace), std::move(support)), model_(model), surface_(std::move(surface)) {}
  ShellModel model_;
  // The facets around each node (sub-meshes are sealed, so fixed): the
  // thick facets find their corners' directors through them. Alone, the
  // shell's own sub-mesh; within a matrix or a model (`within`), every
  // shell sub-space evaluated with it.
  std::shared_ptr<const shell::Surface> surface_;
};

}  // namespace ror
