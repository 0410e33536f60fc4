// What the two beam kinds (Euler-Bernoulli and Timoshenko) and the beam
// section-strain operator share: the configuration a Coords dimension
// selects, the name tables of each configuration, the geometry of a cell
// (its length and local axes), the strain rows B of a cell at one point,
// the element internal-force vector ∫ Bᵀσ, and the 4 × 4 matrices of one
// bending plane.
//
// Conventions.
//   - Unknowns are node-major: the variables of cell node 0, then node 1.
//   - In 1-D the cell's "length" L is the signed x₁ − x₀ and θ = dw/dx
//     along the global axis, so a cell whose node 1 lies at the smaller
//     coordinate shares rotations with its neighbours without a sign flip.
//     Measures use |L|; shape functions and rows use the signed L.
//   - In 2-D and 3-D L is the (positive) distance between the nodes and the
//     rows rotate the global unknowns into the cell's local axes.
//   - A bending plane works on (deflection₀, rotation₀, deflection₁,
//     rotation₁); its shear parameter φ = 12·E·I/(G·A_s·L²) is 0 when
//     |G·A_s| is at most the smallest normal double (the Euler-Bernoulli
//     limit, where the Timoshenko interpolation is the cubic Hermite one).
//
// Nothing here allocates per cell or point: rows live in a 6 × 12 buffer,
// matrices come back by value in fixed arrays. Every routine is a pure
// function, called from any worker.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace ror {

struct MaterialBound;  // models/kernel/finite_data.hpp

class CellGeom;
class SubElementField;

enum class BeamModel : std::uint8_t { Planar1D = 0, Frame2D = 1, Frame3D = 2 };
inline constexpr std::size_t kBeamModelCount = 3;
// "planar_1d", "frame_2d", "frame_3d" (also the archive order).
std::string_view beam_model_name(BeamModel m);
// 1 → planar_1d, 2 → frame_2d, 3 → frame_3d; otherwise "a beam lives in a
// 1-, 2- or 3-D configuration, got {}-D".
Result<BeamModel> beam_model_for_dim(std::size_t d);

namespace beam {

inline constexpr double kLengthEps = 2.220446049250313e-16;
inline constexpr double kMinNormal = 2.2250738585072014e-308;

// Variables per node: 2, 3, 6; element unknowns twice that.
std::size_t vars_per_node(BeamModel m);
inline std::size_t element_size(BeamModel m) { return 2 * vars_per_node(m); }

// The name lists of a configuration (fresh lists from fixed tables).
// `shear` selects the Timoshenko lists where the two kinds differ.
std::vector<std::string> primal_vars(BeamModel m);
std::vector<std::string> dual_vars(BeamModel m);
std::vector<std::string> material_components(BeamModel m, bool shear);
// The values a section component admits (models/kernel/finite_data.hpp):
// E and the section constants (A, I, I_y, I_z, J) > 0; G > 0 in 3-D
// (torsion) and ≥ 0 otherwise, the shear areas ≥ 0 (0: shear-rigid);
// rho ≥ 0; anything else any finite number.
MaterialBound section_bound(BeamModel m, std::string_view component);
std::vector<std::string> strains(BeamModel m, bool shear);
// The section forces, one per strain; with `shear` followed by the shear
// parameters ("phi", or "phi_y", "phi_z").
std::vector<std::string> forces(BeamModel m, bool shear);
// How many of forces(m, shear) are section forces (the rest are shear
// parameters): 1/2/4 without shear, 2/3/6 with it.
std::size_t force_count(BeamModel m, bool shear);

// The geometry of one cell. L is signed in 1-D (x₁ − x₀) and positive
// otherwise; c, s are the 2-D direction cosines; e holds the 3-D local
// frame as rows e_x, e_y, e_z (reference axis global Z, or global Y when
// |e_x,z| > 0.999).
struct Axes {
  double L = 0.0;
  double c = 1.0, s = 0.0;
  std::array<std::array<double, 3>, 3> e{};
  double length() const { return L < 0.0 ? -L : L; }
};
// From the two node positions (d coordinates each, d = 1, 2, 3 by model).
// No check: a zero length gives non-finite axes.
Axes axes_from(BeamModel m, std::span<const double> x0, std::span<const double> x1);
// The axes of a cell of the active configuration, refused with
// "{label}: cell {} has zero length" when the length is at most 2^-52.
Result<Axes> cell_axes(BeamModel m, const CellGeom& cell, std::string_view label);

// φ = 12·EI/(GA·L²), or 0 when |GA| ≤ the smallest normal double.
double shear_parameter(double EI, double GA, double L);

// The strain rows at t ∈ [0, 1] along the cell (0 at node 0): rows in the
// order of strains(m, true), element_size(m) columns, row stride 12.
// phi[0] is the x–y plane's (the only one in 1-D and 2-D), phi[1] the x–z
// plane's. Writes every entry of the configuration's rows and columns and
// nothing else.
inline constexpr std::size_t kRowStride = 12;
void b_into(BeamModel m, const Axes& a, std::array<double, 2> phi, double t, std::span<double, 72> out);

// out += ∫ Bᵀσ over the cell: σ_k read from the state zone's row of each
// Gauss point at force_idx[k] (k < force_idx.size() ≤ 6, rows of B in
// order), the shear parameters at phi_idx (0, 1 or 2 of them; absent ones
// are 0). Uses the cell's Gauss points and det_j_w.
void internal_force_into(BeamModel m, const CellGeom& cell, const Axes& a, const SubElementField& state,
                         std::span<const std::uint32_t> force_idx, std::span<const std::uint32_t> phi_idx,
                         std::span<double> out);

using Mat4 = std::array<double, 16>;
// The consistent mass of one bending plane over (w₀, θ₀, w₁, θ₁): ρA on
// the deflection functions and ρI on the rotation functions of the
// (φ-dependent, when `shear`) interpolation, integrated exactly by the
// four-point Gauss-Legendre rule. L is signed in 1-D.
Mat4 mass_4x4(bool shear, double rhoA, double rhoI, double EI, double GAs, double L);
// The consistent geometric stiffness of one bending plane under the normal
// force N (tension positive) over (w₀, θ₀, w₁, θ₁): N·∫ N_w′ᵀ·N_w′ dx with
// the deflection functions of the interpolation for φ (φ = 0: the cubic
// Hermite functions, N/(30L)·[36, 3L, −36, 3L; 3L, 4L², −3L, −L²; …]),
// integrated exactly by the four-point rule. Two elements per member give
// Euler's load within 1 %; one element bounds it from above.
Mat4 geometric_4x4(double N, double phi, double L);
// The exact Timoshenko stiffness of one bending plane for φ (φ = 0: the
// Euler-Bernoulli one): m = EI/((1 + φ)|L|³) times [12, 6L, −12, 6L; …].
Mat4 plane_stiffness_4x4(double EI, double phi, double L);
// The Euler-Bernoulli bending stiffness from the cubic Hermite basis of a
// HERMITE3 sub-space, integrated with the sub-space's Gauss points (with
// two or more points this is the classical EI/L³·[12, 6L, …]); the slope
// functions are taken along the signed segment Jacobian.
Mat4 bending_4x4(const CellGeom& cell, double EI);

// The row-major n × n matrix K (n = 6 or 12, 3 × 3 blocks) rotated to the
// global axes and added: out += Tᵀ·K·T, T block-diagonal with R (rows of
// the local axes in global terms).
void add_rotated(std::span<const double> K, std::size_t n, const std::array<std::array<double, 3>, 3>& R,
                 std::span<double> out);
// Places a plane matrix at local positions p of an n × n matrix, negating
// the deflection–rotation couplings when `flip` (the x–z plane, where θ_y
// turns against a positive w slope).
void place_plane(const Mat4& m, const std::array<std::size_t, 4>& p, bool flip, std::size_t n, std::span<double> K);

}  // namespace beam
}  // namespace ror
