// Quality measures of tetrahedra: the smallest dihedral angle, a
// volume-to-edge shape ratio, and the list of flat inside cells.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "mesher/tet/tet_mesh.hpp"

namespace ror::mesher::tet {

// The smallest of the six dihedral angles, in degrees (0 for a zero-length
// edge or a degenerate corner; about 70.53 for a regular tetrahedron).
double min_dihedral(std::span<const Point> points, const Quad& t);

// 12 (3V)^(2/3) / (sum of squared edge lengths): 1 for a regular
// tetrahedron, 0 for a flat one.
double shape(std::span<const Point> points, const Quad& t);

// Live tetrahedra flagged inside, with all four vertices below
// `envelope_points`, whose shape is below `threshold`; in slot order.
std::vector<std::pair<Quad, double>> stubborn(const TetMesh& mesh, const std::vector<bool>& inside,
                                              std::uint32_t envelope_points, double threshold);

// Live tetrahedra flagged inside whose smallest dihedral angle is below
// `degrees`, with that angle; in slot order.
std::vector<std::pair<Quad, double>> slivers(const TetMesh& mesh, const std::vector<bool>& inside, double degrees);

}  // namespace ror::mesher::tet
