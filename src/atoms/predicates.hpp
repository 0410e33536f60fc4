// Robust geometric predicates: orientation, in-sphere and collinearity
// tests whose sign is exact for the floating-point coordinates given.
//
// Each predicate first evaluates its determinant in plain double precision
// and compares it with a static error bound; when the bound cannot certify
// the sign, the whole determinant is computed exactly at once with
// floating-point expansion arithmetic (no intermediate adaptive stages).
// On the exact path the value returned is the sum of the exact expansion's
// components: its sign is exact, its magnitude a correctly signed
// approximation.
//
// Signs: orient2d > 0 for counter-clockwise a, b, c; orient3d is
// ((b − a) × (c − a)) · (d − a), > 0 for a right-handed tetrahedron;
// insphere > 0 when e lies inside the sphere of a tetrahedron that
// orient3d calls positive.
//
// Pure functions without state, safe from any number of threads. They
// rely on strict IEEE double arithmetic in round-to-nearest mode and on no
// contraction into fused multiply-adds (the build passes -ffp-contract=off).
#pragma once

#include <array>
#include <vector>

namespace ror::predicates {

using Point2 = std::array<double, 2>;
using Point3 = std::array<double, 3>;

// A nonoverlapping expansion: components in increasing magnitude, whose
// exact real sum is the value represented. Zero components are dropped; a
// zero sum or product is the single component 0.0.
using Expansion = std::vector<double>;

double orient2d(const Point2& a, const Point2& b, const Point2& c);
double orient3d(const Point3& a, const Point3& b, const Point3& c, const Point3& d);
double insphere(const Point3& a, const Point3& b, const Point3& c, const Point3& d, const Point3& e);
// Positive when d lies strictly inside the circle through the
// counter-clockwise a, b, c, negative outside, zero on it (the sign
// reversed for a clockwise a, b, c).
double incircle(const Point2& a, const Point2& b, const Point2& c, const Point2& d);
// True when a, b and c are exactly collinear (coincident points included).
bool collinear3d(const Point3& a, const Point3& b, const Point3& c);

// The in-sphere determinant D (rows p − e and |p − e|² for p = a, b, c, d),
// exactly, collapsed to one float, not negated: insphere is −D.
double insphere_exact(const Point3& a, const Point3& b, const Point3& c, const Point3& d, const Point3& e);

// Expansion arithmetic (exact).
Expansion expansion_sum(const Expansion& e, const Expansion& f);
Expansion expansion_diff(const Expansion& e, const Expansion& f);
Expansion expansion_neg(const Expansion& e);
Expansion expansion_mul(const Expansion& e, const Expansion& f);
// a·b − c·d.
Expansion minor2(const Expansion& a, const Expansion& b, const Expansion& c, const Expansion& d);
// The exact difference a − b as an expansion of one or two components.
Expansion two_diff(double a, double b);
// The components added in list order, smallest first, from −0.0.
double collapse(const Expansion& e);

}  // namespace ror::predicates
