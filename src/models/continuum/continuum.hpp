// The small-strain solid formulation shared by the continuum material
// sub-models: one finite-element sub-space bound to a kinematics, checked
// against the geometry once, and the element routines integrated over one
// cell at a time (stiffness BᵀDB, consistent mass, geometric stiffness of
// a stress state, tangent of a point law, internal force Bᵀσ).
//
// Element vectors and matrices are node-major (dof a·d + i for component i
// of local node a); matrices are n × n row-major with n = nodes × d ≤ 96.
// The routines keep no state, allocate nothing and run on many workers at
// once over read-only zones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "atoms/named_options.hpp"
#include "containers/finite_element_space/sub_space.hpp"
#include "containers/mesh/submesh.hpp"
#include "core/error.hpp"
#include "core/function_ref.hpp"

namespace ror {

class CellGeom;
class SubElementField;
struct ElementLayout;

// The point law of a tangent: (cell, g, D 6 × 6) → D filled.
using TangentPointFn = FunctionRef<Status(const CellGeom&, std::size_t, std::span<double>)>;

struct Continuum {
  SubFiniteElementSpaceHandle fespace;
  SubMeshHandle support;
  std::size_t space_dim = 0;
  Kinematics kinematics = Kinematics::Full3D;

  // Checks the element, space dimension, kinematics and geometry; every
  // message begins with `label`.
  static Result<Continuum> create(const SubFiniteElementSpaceHandle& fespace, Kinematics kinematics,
                                  std::string_view label);

  bool axisymmetric() const { return kinematics == Kinematics::Axisymmetric; }
  // The stress names the matrix of `kind` reads (Geometric only).
  std::vector<std::string> element_state_reads(MatrixKind kind) const;

  // Each adds into `out` (zeroed by the caller).
  Status element_stiffness(const CellGeom& cell, const SubElementField& material, const ElementLayout& layout,
                           MaterialSymmetry symmetry, std::span<double> out) const;
  Status element_mass(const CellGeom& cell, const SubElementField& material, const ElementLayout& layout,
                      std::span<double> out) const;
  Status element_geometric(const CellGeom& cell, const SubElementField& state, const ElementLayout& layout,
                           std::span<double> out) const;
  Status element_tangent_of(const CellGeom& cell, TangentPointFn law, std::span<double> out) const;
};

// The upper triangle of a dim × dim tensor, row by row: prefix_xx,
// prefix_xy, ...
std::vector<std::string> voigt_matrix_reads(std::string_view prefix, std::size_t dim);
// S (dim × dim, row-major) from values[positions[p]] in the order of
// voigt_matrix_reads.
void voigt_stress_matrix(std::span<const double> values, std::span<const std::uint32_t> positions, std::size_t dim,
                         std::span<double> s);
// The element internal force Σ w ∂N_a/∂x_j S_ij (+ N_a σθθ / r on the
// radial rows of an axisymmetric cell, ∂N_a/∂r·σθθ at a point on the axis:
// CellGeom::hoop); `positions` as voigt_matrix_reads,
// then σθθ on an axisymmetric geometry.
Status continuum_internal_force_element(const CellGeom& cell, const SubElementField& state,
                                        std::span<const std::uint32_t> positions, std::span<double> out);

}  // namespace ror
