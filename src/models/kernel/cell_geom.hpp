// The frame every element kernel stands on: a per-operation copy of a
// sub-space's reference data (RefData), the geometry of one cell as a
// kernel sees it (CellGeom), and the check that a sub-space has a field
// basis.
//
// A RefData is taken once per operation, on the calling thread, while the
// caller holds the sub-space's read lock; afterwards any number of workers
// read it without a lock. Tables are flat and point-major (n_g Gauss
// points, npc nodes per cell, rd the reference dimension):
//   gauss_xi   n_g × rd          gauss_w  n_g
//   n_at_g     n_g × npc         dn_at_g  n_g × npc × rd (∂N_k/∂ξ_j at k·rd + j)
//   field_n    n_g × shape_count, field_d2n n_g × shape_count × rd
//              (HERMITE3 only, empty otherwise)
//
// A CellGeom belongs to one worker and one cell: it borrows the RefData,
// the read-locked Coords and the sub-mesh connectivity, and gathers the
// cell's node coordinates once, on first need, into an inline buffer.
// Building one does no arithmetic and allocates nothing; Jacobians live in
// 3 × 3 buffers on the stack.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "containers/finite_element_space/sub_space.hpp"
#include "containers/coords.hpp"
#include "core/error.hpp"
#include "models/kernel/scratch.hpp"

namespace ror {

struct RefData {
  std::vector<double> gauss_xi, n_at_g, dn_at_g, gauss_w, field_n, field_d2n;
  std::size_t nodes_per_cell = 0;
  std::size_t n_g = 0;
  std::size_t space_dim = 0;
  std::size_t ref_dim = 0;
  std::size_t shape_count = 0;
  bool is_axisymmetric = false;
  bool model_embedded = false;
  // The reference derivatives are the same at every Gauss point (linear
  // simplices): a cell's Jacobian, its inverse and its measure are then
  // the same at every point, and a CellGeom computes them once.
  bool constant_jacobian = false;
  // Besides a constant Jacobian, every Gauss point has the same weight and
  // the space is not axisymmetric: the measure and the physical gradients
  // are then bit for bit the same at every point, so an integrand whose
  // material data is also the same at every point contributes the same
  // value at each of them (see add_repeated).
  bool uniform_points = false;

  // From a sub-space the caller has read-locked. Fails with "this FE
  // subspace has {} nodes per cell in {}-D, so a cell needs {} values where
  // a kernel's scratch holds {} — raise MAX_CELL_DOFS" past kMaxCellDofs,
  // and for a HERMITE3 sub-space without second derivatives with
  // "SubFiniteElementSpace: interpolation {} tabulates no second
  // derivatives (only the C¹ families do)".
  static Result<RefData> snapshot(const SubFiniteElementSpace& s);
  // Appends the snapshots of spaces[1..] (each read-locked in turn), which
  // must lie on `mesh`, the first one's sub-mesh: "{who}: all FE subspaces
  // of a block must share one submesh".
  static Status snapshot_further(std::span<const SubFiniteElementSpaceHandle> spaces, const SubMeshHandle& mesh,
                                 std::vector<RefData>& refs, std::string_view who);

  std::span<const double> n(std::size_t g) const {
    return std::span<const double>(n_at_g).subspan(g * nodes_per_cell, nodes_per_cell);
  }
  std::span<const double> dn(std::size_t g) const {
    return std::span<const double>(dn_at_g).subspan(g * nodes_per_cell * ref_dim, nodes_per_cell * ref_dim);
  }
};

class CellGeom {
 public:
  // `owner` names the sub-model whose kernel inverts the Jacobian (empty:
  // none, as for a field operator); it must outlive the CellGeom.
  CellGeom(const RefData& ref, const Coords& coords, std::span<const NodeId> connectivity, std::size_t cell,
           std::string_view owner = {})
      : ref_(&ref), coords_(&coords), conn_(connectivity), cell_(cell), owner_(owner) {}

  const RefData& ref() const { return *ref_; }
  std::size_t cell() const { return cell_; }
  std::size_t nodes_per_cell() const { return ref_->nodes_per_cell; }
  std::size_t n_g() const { return ref_->n_g; }
  std::size_t space_dim() const { return ref_->space_dim; }
  bool is_axisymmetric() const { return ref_->is_axisymmetric; }
  // The cell's node ids, in local order.
  std::span<const NodeId> nodes() const {
    return conn_.subspan(cell_ * ref_->nodes_per_cell, ref_->nodes_per_cell);
  }

  // The whole sub-mesh's connectivity (cell c's nodes at c·nodes_per_cell)
  // and the registry, for kernels that look past their own cell.
  std::span<const NodeId> connectivity() const { return conn_; }
  const Coords& coords() const { return *coords_; }
  // The position of local node a in the active configuration, straight
  // from the registry.
  std::span<const double> node_coord(std::size_t a) const;
  // Half the signed x1 − x0 in 1-D, half the length in 2-D and 3-D, 0 in
  // 0-D: the Jacobian of a two-node segment.
  double segment_jacobian() const;
  // The field-basis values at g: the geometric shape values, or for
  // HERMITE3 the tabulated values with the two slope functions scaled by
  // segment_jacobian (written into `scratch`, ≥ shape_count values).
  std::span<const double> field_n_at_g(std::size_t g, std::span<double> scratch) const;
  void ensure_cell_coords() const;
  // ∂N_a/∂x_i at g into out[a·space_dim + i]; "inverse_small: singular
  // matrix" for a degenerate cell, and with an owner "{owner}: cell {} is
  // degenerate — its Jacobian cannot be inverted (inverse_small: singular
  // matrix)".
  Status dn_dx(std::size_t g, std::span<double> out) const;
  // Σ N_a(g)·x_a[0].
  double radius(std::size_t g) const;
  // The hoop factors at g of an axisymmetric cell (hoop_factors in
  // geometry.hpp: κ_a·N_a/r, or ∂N_a/∂r on the axis, with the cell's hoop
  // scales κ_a, computed on first need) into out (npc values), from the
  // physical derivatives `dndx` at g (dn_dx); returns the radius.
  double hoop(std::size_t g, std::span<const double> dndx, std::span<double> out) const;
  // √max(det JᵀJ, 0) × weight, times 2πr on an axisymmetric sub-space.
  double det_j_w(std::size_t g) const;

 private:
  const RefData* ref_;
  const Coords* coords_;
  std::span<const NodeId> conn_;
  std::size_t cell_;
  std::string_view owner_;
  // Filled on first need (the flags say what holds values).
  mutable bool have_coords_ = false;
  mutable bool have_dn_dx_ = false;
  mutable bool have_measure_ = false;
  // 0: hoop scales not computed; 1: all 1; 2: held in scales_.
  mutable unsigned char hoop_scaled_ = 0;
  mutable double measure_ = 0.0;
  mutable std::array<double, kMaxCellDofs> x_;
  mutable std::array<double, kMaxCellDofs> dn_dx_;
  mutable std::array<double, kMaxCellDofs> scales_;
};

// The most values a kernel evaluates once for all the uniform points of a
// cell: a 12 × 12 element matrix (four nodes, three unknowns each).
inline constexpr std::size_t kMaxUniformValues = 144;
// The most Gauss points of such a cell whose per-point data a kernel keeps
// while it checks that they agree (the four of the TET4 rule).
inline constexpr std::size_t kMaxUniformPoints = 4;

// Adds `once` to out `times` times, value by value: out[k] + once[k] +
// once[k] + … in this order, the same additions, in the same order, as a
// loop over `times` points that each add the same contribution.
void add_repeated(std::span<const double> once, std::size_t times, std::span<double> out);

// Whether the two lists hold the same bits (a NaN matches only itself,
// and −0 does not match +0).
bool same_bits(std::span<const double> a, std::span<const double> b);

// Fails for a MODEL_EMBEDDED sub-space with "this FE subspace is
// MODEL_EMBEDDED — it declares no field basis, so it has no {}. Its
// formulation owns the interpolation, so evaluating a field inside one of
// its elements is that formulation's business." ({} = what). Takes the
// sub-space's read lock.
Status require_field_basis(const SubFiniteElementSpaceHandle& s, std::string_view what);

// Fails, naming `label`, the rule and the cell type, for a sub-space on an
// axisymmetric section whose REDUCED rule does not hold a uniform state:
// the one point of TRI6, QUA4, QUA8 and QUA9 cells (a TRI3's one point
// does). A field of revolution weighs every integral by r, and the
// interior nodes' equations of a uniform state then ask the rule to
// integrate ∂(r·N_a)/∂r and ∂(r·N_a)/∂z exactly over each cell. The
// physics that solve fields on sections (solids, transport) call it at
// construction. Takes the sub-space's read lock.
Status require_axisymmetric_rule(const SubFiniteElementSpaceHandle& s, std::string_view label);

// "node {} not found or collected" for the first connectivity node that is
// not alive in the registry (read-locked by the caller).
Status ensure_nodes_alive(const Coords& coords, std::span<const NodeId> connectivity);

}  // namespace ror
