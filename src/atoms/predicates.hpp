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
#include <cmath>
#include <limits>
#include <vector>

namespace ror::predicates {

using Point2 = std::array<double, 2>;
using Point3 = std::array<double, 3>;

// A rounded result and its exact error: x + y is the exact value.
struct Pair {
  double x;  // the rounded result
  double y;  // its exact error
};

// a + b as its rounded sum and the part rounding left out (an error-free
// transformation, exact for any two finite doubles).
inline Pair two_sum(double a, double b) {
  const double x = a + b;
  const double bvirt = x - a;
  const double avirt = x - bvirt;
  const double bround = b - bvirt;
  const double around = a - avirt;
  return {x, around + bround};
}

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
// The plain-precision stage of incircle, inline for callers that test
// points by the million: the determinant when its rounding bound certifies
// the sign, NaN when only the exact stage can decide.
inline double incircle_filter(const Point2& a, const Point2& b, const Point2& c, const Point2& d) {
  constexpr double kBound = (10.0 + 96.0 * 0x1p-53) * 0x1p-53;
  const double adx = a[0] - d[0], bdx = b[0] - d[0], cdx = c[0] - d[0];
  const double ady = a[1] - d[1], bdy = b[1] - d[1], cdy = c[1] - d[1];
  const double bdxcdy = bdx * cdy, cdxbdy = cdx * bdy;
  const double alift = adx * adx + ady * ady;
  const double cdxady = cdx * ady, adxcdy = adx * cdy;
  const double blift = bdx * bdx + bdy * bdy;
  const double adxbdy = adx * bdy, bdxady = bdx * ady;
  const double clift = cdx * cdx + cdy * cdy;
  const double det = alift * (bdxcdy - cdxbdy) + blift * (cdxady - adxcdy) + clift * (adxbdy - bdxady);
  const double permanent = (std::fabs(bdxcdy) + std::fabs(cdxbdy)) * alift +
                           (std::fabs(cdxady) + std::fabs(adxcdy)) * blift +
                           (std::fabs(adxbdy) + std::fabs(bdxady)) * clift;
  const double bound = kBound * permanent;
  if (det > bound || -det > bound) return det;
  return std::numeric_limits<double>::quiet_NaN();
}
// The plain-precision stage of orient2d, inline for callers that test
// corners by the million: the determinant (the very value orient2d
// returns) when its rounding bound certifies the sign, NaN when only the
// exact stage can decide.
inline double orient2d_filter(const Point2& a, const Point2& b, const Point2& c) {
  constexpr double kBound = (3.0 + 16.0 * 0x1p-53) * 0x1p-53;
  const double detleft = (a[0] - c[0]) * (b[1] - c[1]);
  const double detright = (a[1] - c[1]) * (b[0] - c[0]);
  const double det = detleft - detright;
  double detsum;
  if (detleft > 0.0) {
    if (detright <= 0.0) return det;
    detsum = detleft + detright;
  } else if (detleft < 0.0) {
    if (detright >= 0.0) return det;
    detsum = -detleft - detright;
  } else {
    return det;
  }
  const double bound = kBound * detsum;
  if (det >= bound || -det >= bound) return det;
  return std::numeric_limits<double>::quiet_NaN();
}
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
