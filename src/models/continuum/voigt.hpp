// The small-strain continuum toolkit shared by the solid models: the Voigt
// order of each kinematics, the strain-displacement matrix B, strains read
// from a field, the elastic matrix D of the three material symmetries and
// its reduction to a kinematics, stress names and the von Mises stress.
//
// Voigt order (B rows, D rows and columns, strain and stress vectors):
//   PlaneStress, PlaneStrain   3   xx, yy, xy
//   Axisymmetric               4   xx (rr), yy (zz), zz (hoop), xy (rz)
//   Full3D                     6   xx, yy, zz, yz, xz, xy
// Strain vectors hold engineering shears (twice the tensor component);
// stress vectors the plain components. A full matrix orders its rows and
// columns 11, 22, 33, 23, 13, 12.
//
// Buffers: D is 6 × 6 row-major, its leading n × n block the result; B is
// up to 6 rows of kMaxCellDofs columns (row stride kMaxCellDofs), column
// node·d + c being displacement component c of the node. Material
// parameters are read as values[indices[i]], in the order
//   Isotropic    E, nu
//   Orthotropic  E_1, E_2, E_3, nu_12, nu_13, nu_23, G_12, G_13, G_23, axes
//   Anisotropic  C_11 .. C_66 (upper triangle row by row, 21), axes
// the axes being V1X, V1Y in 2-D and V1X .. V2Z in 3-D.
//
// Everything runs at Gauss points on many threads: no allocation except to
// form an error message (and the name lists, which are built once).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "atoms/named_options.hpp"
#include "core/error.hpp"
#include "models/kernel/scratch.hpp"

namespace ror {

using Mat6 = std::array<double, 36>;

// 3, 4 or 6.
std::size_t voigt_size(Kinematics k);

// The hoop factors at the Gauss point (CellGeom::hoop: N_a/r, or ∂N_a/∂r
// on the axis), the hoop row of B.
struct AxisymmetricPoint {
  std::span<const double> hoop;
};

// Fills the used rows of B over the first n·d columns from the physical
// derivatives dndx (node-major, n·d values) and returns the row count: 4
// with axisymmetric data, else 3 in 2-D, else 6. Requires n·d ≤ 96 and
// b.size() ≥ rows × kMaxCellDofs.
std::size_t b_matrix_into(std::span<const double> dndx, std::size_t n, std::size_t d,
                          const std::optional<AxisymmetricPoint>& axi, std::span<double> b);

// The engineering Voigt vector of the first n (≤ 6) stored strain
// components values[indices[k]]: the third is doubled for a 2-D plane
// kinematics, the fourth to sixth always; entries past n are 0.
std::array<double, 6> read_voigt_strain(std::span<const double> values, std::span<const std::uint32_t> indices,
                                        std::size_t n, std::size_t d, Kinematics k);

// The isotropic elastic matrix: writes only the non-zero entries (the
// caller zeroes D) and returns the Voigt size. No parameter is checked.
std::size_t constitutive_into(Kinematics k, std::size_t d, std::span<double> dmat, double e, double nu);

// Refuses moduli outside E > 0 (finite) and -1 < ν < 0.5, where λ and μ
// are infinite, negative or NaN:
//   "{who}: E = {} — the Young modulus must be positive and finite"
//   "{who}: nu = {} — the Poisson ratio must lie strictly between -1 and 0.5"
Status check_isotropic_moduli(double e, double nu, std::string_view who);

// D of a material symmetry, rotated to the global frame for oriented
// materials and reduced to the kinematics; zeroes D first. Fails with
//   "orthotropic elasticity: {} = {} — the Young moduli must be positive"
//   "orthotropic elasticity: the compliance is singular — check the Poisson
//    ratios (a physical set satisfies nu_ij² < E_i/E_j)"
// or a material-frame error.
Result<std::size_t> elastic_constitutive_into(std::span<const double> values, std::span<const std::uint32_t> indices,
                                              MaterialSymmetry symmetry, Kinematics k, std::size_t d,
                                              std::span<double> dmat);

// The Voigt form of a full 6 × 6 matrix for a kinematics: rows and
// columns {0,1,5} (plane strain), {0,1,2,5} (axisymmetric), all (3-D), or
// the static condensation of σzz = 0 over {0,1,5} (plane stress).
std::size_t reduce_to_model_into(const Mat6& full, Kinematics k, std::span<double> dmat);

// "sigma_xx", "sigma_yy", "sigma_xy" (2-D plane); with "sigma_zz" before
// the shear for Axisymmetric in 2-D; the six 3-D names otherwise.
std::vector<std::string> stress_names(std::size_t d, Kinematics k);

// From a full-order stress vector (plain shears).
double von_mises_stress(const std::array<double, 6>& s);

std::vector<std::string> owned_components(std::span<const std::string_view> names);

}  // namespace ror
