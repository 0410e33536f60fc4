// Plane frame element matrices: a two-node beam cell of a 2-D Coords with
// (u_x, u_y, r_z) per node, node-major, 6 × 6 row-major. Each matrix is
// formed in the cell's local axes (u along the cell, v across it, θ = r_z)
// and rotated to the global ones, Tᵀ·K·T with T = diag(R, R),
// R = [c, s, 0; −s, c, 0; 0, 0, 1], then added into the kernel's buffer.
// Both beam kinds use these routines; nothing is allocated per cell.
#pragma once

#include <span>

#include "core/error.hpp"
#include "models/kinds/beam/beam.hpp"

namespace ror {

class CellGeom;

namespace frame {

// The cell's length and direction cosines: "Frame: cell {} has zero
// length" when L ≤ 2^-52.
Result<beam::Axes> cell_frame(const CellGeom& cell);

// Axial EA/L on (u₀, u₁) and the bending plane `bend` on (v₀, θ₀, v₁, θ₁),
// rotated and added to out.
void add_stiffness(const beam::Axes& a, double EA, const beam::Mat4& bend, std::span<double> out);

// The consistent mass: ρA·L/6·[2, 1; 1, 2] axially and beam::mass_4x4
// (shear parameter on when `shear`) across, rotated and added to out.
Status element_mass(const CellGeom& cell, bool shear, std::span<double> out, double rhoA, double rhoI, double EI,
                    double GAs);

// The consistent geometric stiffness under the normal force N:
// beam::geometric_4x4 (shear parameter φ) on (v₀, θ₀, v₁, θ₁), rotated
// and added to out.
Status element_geometric(const CellGeom& cell, std::span<double> out, double N, double phi);

}  // namespace frame
}  // namespace ror
