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

// The same angle before its arccosine: the largest of the six clamped
// cosines, 1 for a zero-length edge or a degenerate corner, −∞ when every
// cosine is NaN. min_dihedral is dihedral_degrees of it.
double min_dihedral_cosine(std::span<const Point> points, const Quad& t);
double dihedral_degrees(double cosine);

// "dihedral_degrees(cosine) > bound", decided without the arccosine unless
// the cosine is within kNear of the bound's (the arccosine's rounding is
// some 1e-16 there; a cosine that near is measured in degrees exactly as
// min_dihedral does). The searches of improvement compare thousands of
// candidate cells against the best angle so far, and most lose by far.
class AngleAbove {
 public:
  static constexpr double kNear = 1e-9;
  explicit AngleAbove(double bound);
  bool operator()(double cosine) const {
    if (cosine < cosine_ - kNear) return true;
    if (cosine > cosine_ + kNear) return false;
    return dihedral_degrees(cosine) > bound_;
  }

 private:
  double bound_;
  // cos(bound); NaN (always measured in degrees) outside [0, 180).
  double cosine_;
};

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
