// Finite-element sub-spaces: one sealed sub-mesh with its interpolation and
// quadrature rule, and the Gauss data tabulated once at construction.
//
// A SubFiniteElementSpace never changes after it is built, except for its
// cell colouring, which the assembly fills on first use and then keeps.
// Building one seals its sub-mesh, so the cells that the tables and every
// field on the sub-space refer to can no longer change.
//
// Tables (n_g Gauss points, npc nodes per cell, rd the reference
// dimension), flat and point-major:
//   gauss_xi       n_g × rd        reference coordinates of each point
//   gauss_w        n_g             weights
//   n_at_g         n_g × npc       geometric shape values N_i
//   dn_at_g        n_g × npc × rd  geometric derivatives ∂N_i/∂ξ_j
//   field_n_at_g   n_g × 4         HERMITE3 basis values (empty otherwise)
//   field_dn_at_g  n_g × 4         its d/dξ (rd = 1)
//   field_d2n_at_g n_g × 4         its d²/dξ²
// The geometric tables always use the Lagrange family of the element
// type's own degree, whatever the interpolation: they describe how a cell
// is mapped from its reference cell. LAGRANGE1 and LAGRANGE2 fields use
// them as their basis; MODEL_EMBEDDED has no basis of its own.
//
// Locking: queries run under the sub-space's read lock (or on an owned
// value). The ones that need the element type or the cell count take the
// sub-mesh's read lock for their own duration, and the cell geometry then
// the registry's: the order is always sub-space, sub-mesh, registry, never
// two of the last two at once.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "atoms/element_type.hpp"
#include "atoms/interpolation.hpp"
#include "atoms/quadrature.hpp"
#include "containers/mesh/submesh.hpp"
#include "core/dump.hpp"
#include "core/error.hpp"
#include "core/handle.hpp"
#include "core/once_cell.hpp"

namespace ror {

// The cell colouring: one list of cell indices per colour.
using CellColoring = std::vector<std::vector<std::size_t>>;

// The seven tables of a sub-space, as stored (layouts above).
struct SubSpaceTables {
  std::vector<double> gauss_xi, gauss_w, n_at_g, dn_at_g, field_n_at_g, field_dn_at_g, field_d2n_at_g;
};

class SubFiniteElementSpace {
 public:
  static constexpr const char* kHandleName = "SubFiniteElementSpace";

  // Checks the pair against the sub-mesh's element type and its registry,
  // tabulates the rule and the shape functions, then seals the sub-mesh.
  // Fails, leaving the sub-mesh unsealed, with
  //   "SubFiniteElementSpace: POI1 submesh is not supported (no reference frame)"
  //   "SubFiniteElementSpace: interpolation {} not compatible with element type {}"
  //   "SubFiniteElementSpace: space dim {} < reference dim {} of {} (cannot define a Jacobian)"
  //   "SubFiniteElementSpace: space dim {} > 3 is not supported (the cell geometry works in at most 3 dimensions)"
  // or the error of a quadrature rule or shape evaluation, unchanged.
  // The caller must hold no lock of the sub-mesh or its registry.
  static Result<SubFiniteElementSpace> create(SubMeshHandle submesh, Interpolation interpolation,
                                              QuadratureRule quadrature);

  // The checks of `create` that depend only on the element type, the
  // interpolation and the registry's dimension, with the same messages and
  // in the same order: callers that must refuse before changing anything
  // ask this first.
  static Status check_definable(ElementType type, Interpolation interpolation, std::size_t space_dim);

  // A sub-space rebuilt from stored parts (the archive reader): the tables
  // are taken as stored, not tabulated again, after checks that make every
  // later read stay inside them: the pair must suit the sub-mesh's element
  // type, the dimension and frame must be the registry's, the number of
  // Gauss points the rule's, and every table exactly as long as `create`
  // makes it. A failure is a Serialization error, and then the sub-mesh is
  // not sealed; on success it is (the sub-space relies on its cells).
  // The caller must hold no lock of the sub-mesh or its registry.
  static Result<SubFiniteElementSpace> restore(SubMeshHandle submesh, Interpolation interpolation,
                                               QuadratureRule quadrature, std::size_t space_dim, bool axisymmetric,
                                               SubSpaceTables tables);

  // Stored fields.
  const SubMeshHandle& submesh() const { return submesh_; }
  Interpolation interpolation() const { return interpolation_; }
  QuadratureRule quadrature() const { return quadrature_; }
  std::size_t space_dim() const { return space_dim_; }
  bool axisymmetric() const { return axisymmetric_; }

  // Derived from the sub-mesh (each takes its read lock).
  ElementType element_type() const;
  std::size_t nodes_per_cell() const;
  std::size_t ref_dim() const;
  std::size_t cell_count() const;
  // Field shape functions per cell: npc for LAGRANGE1 and LAGRANGE2, 4 for
  // HERMITE3, 0 for MODEL_EMBEDDED.
  std::size_t shape_count() const;

  std::size_t gauss_count() const { return gauss_w_.size(); }

  // Whole tables (layouts above), for kernels that walk every point.
  std::span<const double> gauss_xi() const { return gauss_xi_; }
  std::span<const double> gauss_w() const { return gauss_w_; }
  std::span<const double> n_at_g() const { return n_at_g_; }
  std::span<const double> dn_at_g() const { return dn_at_g_; }
  std::span<const double> field_n_at_g() const { return field_n_at_g_; }
  std::span<const double> field_dn_at_g() const { return field_dn_at_g_; }
  std::span<const double> field_d2n_at_g() const { return field_d2n_at_g_; }

  // Rows of point g, borrowed from the tables. Each fails with
  // "SubFiniteElementSpace: gauss index {} ≥ n_g {}" when g ≥ n_g.
  Result<std::span<const double>> gauss_xi(std::size_t g) const;
  Result<double> gauss_weight(std::size_t g) const;
  Result<std::span<const double>> n_at_g(std::size_t g) const;
  Result<std::span<const double>> dn_at_g(std::size_t g) const;

  // Geometry of one cell at point g, from the registry's active positions
  // (nothing is cached): the Jacobian (space_dim × ref_dim, row-major), the
  // integration measure (never negative) and the physical derivatives of
  // the geometric shape functions (npc × space_dim). The Gauss index is
  // checked first, then the cell index ("SubFiniteElementSpace: cell index
  // {} ≥ cell_count {}"), then the nodes ("node {} not found or
  // collected"); dn_dx also fails with "inverse_small: singular matrix".
  Result<std::vector<double>> jacobian(std::size_t cell, std::size_t g) const;
  Result<double> det_jacobian(std::size_t cell, std::size_t g) const;
  Result<std::vector<double>> dn_dx(std::size_t cell, std::size_t g) const;

  // The colouring cache: empty at construction, filled once by the
  // assembly under the sub-space's read lock; the sub-space itself never
  // reads or resets it.
  OnceCell<CellColoring>& coloring() const { return coloring_; }

  // "SubFiniteElementSpace<TRI3, LAGRANGE1, GAUSS>: 3 Gauss point(s)"
  std::string display() const;
  // SubFiniteElementSpace { submesh: <SubMesh #..>, interpolation: Lagrange1,
  //                         quadrature: Gauss, space_dim: 2, n_g: 3 }
  std::string debug(bool pretty) const;
  // The display line, a line with the sub-mesh and space dimension, then
  // one row per Gauss point: its index, reference coordinates and weight.
  std::string dump(const DumpOptions& o) const;

 private:
  explicit SubFiniteElementSpace(SubMeshHandle submesh) : submesh_(std::move(submesh)) {}

  // The cell's node positions (npc × space_dim) gathered into x, after the
  // index checks; returns the reference derivatives of point g.
  Result<std::span<const double>> gather(std::size_t cell, std::size_t g, std::vector<double>& x,
                                         std::size_t& npc, std::size_t& rd) const;

  SubMeshHandle submesh_;
  Interpolation interpolation_ = Interpolation::LAGRANGE1;
  QuadratureRule quadrature_ = QuadratureRule::GAUSS;
  std::size_t space_dim_ = 0;
  bool axisymmetric_ = false;
  std::vector<double> gauss_xi_;
  std::vector<double> gauss_w_;
  std::vector<double> n_at_g_;
  std::vector<double> dn_at_g_;
  std::vector<double> field_n_at_g_;
  std::vector<double> field_dn_at_g_;
  std::vector<double> field_d2n_at_g_;
  mutable OnceCell<CellColoring> coloring_;
};

using SubFiniteElementSpaceHandle = Handle<SubFiniteElementSpace>;

}  // namespace ror
