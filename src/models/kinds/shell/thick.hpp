// The thick (Reissner–Mindlin) facet stiffness of the shell's "thick"
// formulation: membrane, bending of independent rotations, the drilling
// term and the transverse shear of the assumed shear field (facet.hpp:
// shear_into), all integrated at the Gauss points of the shell's own
// sub-space. The assumed field ties the shear to its mean along each side,
// so a thin quadrangle, distorted or not, does not lock in shear and
// carries no spurious zero-energy mode (the mixed interpolation of the
// four-node element).
//
// On a triangle the three side samples still over-constrain a thin plate
// (a linear rotation field cannot satisfy them all on a whole mesh), so
// its shear modulus is stabilised: k_s·G·h·h²/(h² + α·ℓ²), ℓ the longest
// side of the facet and α = 0.1. A thick facet (h ≫ ℓ) keeps its shear
// stiffness; a thin one gets a shear energy of the order of its bending
// energy, which converges to the Kirchhoff plate as the mesh is refined
// (at a cost of about 5·α·(ℓ/a)² of the deflection on a plate of span a).
// A pure-bending field has no shear at all, so the factor leaves the
// bending patch test exact.
#pragma once

#include <cstdint>
#include <span>

#include "core/error.hpp"

namespace ror {

class CellGeom;

namespace shell {

struct Facet;
struct SectionPoint;

namespace thick {

// Adds L^T·T^T·K·T·L into `out` ((6·n)² values); `sections` holds the
// section constants (E, nu, h, k_s) of each Gauss point of the cell, each
// point integrating with its own. Nothing is added on failure.
Status element_stiffness(const CellGeom& cell, const Facet& f, std::span<const SectionPoint> sections,
                         std::span<double> out);

// The transverse shear modulus of facet f: k_s·G·h, stabilised on a
// triangle as above. The section law uses the same value, so the shear
// force Q is the one the stiffness carries.
double transverse_modulus(const Facet& f, double ks, double g, double h);

// The shear-correction factor of a material row: the row's k_s when the
// zone carries it (its optional position 1), else 5/6.
double shear_factor(std::span<const double> row, std::span<const std::uint32_t> optional);

}  // namespace thick
}  // namespace shell
}  // namespace ror
