// The thick (Reissner–Mindlin) facet stiffness of the shell's "thick"
// formulation: membrane, bending, the drilling term and the transverse
// shear, all integrated at the Gauss points of the shell's own sub-space.
//
// The rotations are those of the discrete Kirchhoff facet (quadratic, a
// TRI6 or QUA8 field over corners and mid-sides) with the quadratic part
// of each side's tangential rotation scaled by the side's factor c_k =
// 1/(1 + φ_k), φ_k = 12·D/(k_s·G·h·L_k²) (facet.hpp: side_factors): a
// side's shear force, the derivative of its bending moment, balances its
// shear strain. The transverse shear is the assumed field of facet.hpp
// (shear_into): constant along each side, (1 − c_k) times the side's mean
// gap, interpolated with the edge functions of the triangle or the
// covariant components of the quadrangle through the cell's own Jacobian
// at each Gauss point.
//
// A thick facet (h ≫ L_k) has linear rotations and the full side gaps as
// its shear (the mixed interpolation of the four-node element); a thin one
// tends to the discrete Kirchhoff facet on the same mesh, whatever the
// cell's shape. Bilinear rotations tied to the side gaps alone (the mixed
// interpolation without the quadratic part) bend too little on skewed
// cells: on a 30° rhombic plate they gave 0.84 of the Kirchhoff facets at
// 32 × 32 and 0.94 at 128 × 128, at any thickness from L/h = 10^3 to 10^5.
// A pure-bending field has no gap on any side, so the bending patch test
// holds on distorted cells.
//
// The corner rotations enter the bending and the shear through their tie
// to the nodal directors (facet.hpp: director_tie), which keeps a rotation
// about the surface normal from bending facets that meet at an angle.
#pragma once

#include <cstdint>
#include <span>

#include "core/error.hpp"

namespace ror {

class CellGeom;

namespace shell {

struct Facet;
struct SectionPoint;
struct DirectorTie;

namespace thick {

// Adds L^T·T^T·C^T·K·C·T·L into `out` ((6·n)² values), C the tie of the
// corner rotations to the nodal directors (facet.hpp: director_tie);
// `sections` holds the section constants (E, nu, h, k_s) of each Gauss
// point of the cell, each point integrating with its own. Nothing is added
// on failure.
Status element_stiffness(const CellGeom& cell, const Facet& f, const DirectorTie& tie,
                         std::span<const SectionPoint> sections, std::span<double> out);

// The transverse shear modulus k_s·G·h. The section law uses the same
// value, so the shear force Q is the one the stiffness carries.
double transverse_modulus(double ks, double g, double h);

// The shear-correction factor of a material row: the row's k_s when the
// zone carries it (its optional position 1), else 5/6.
double shear_factor(std::span<const double> row, std::span<const std::uint32_t> optional);

}  // namespace thick
}  // namespace shell
}  // namespace ror
