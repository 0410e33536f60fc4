// PYRA5 on the reference pyramid with base [-1, 1]² at ζ = 0 and apex
// (0, 0, 1): 0 ≤ ζ ≤ 1, |ξ| ≤ 1 - ζ, |η| ≤ 1 - ζ (measure 4/3, centroid
// (0, 0, 1/4), a quarter of the height). No quadratic pyramid exists.
// Faces: the base, then the triangles on the base edges (0, 1), (1, 2),
// (2, 3), (3, 0).
#include "atoms/element_kind/family.hpp"

namespace ror::detail {

namespace {

constexpr double kNodes[] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0, 0, 0, 1};
constexpr double kCentroid[] = {0, 0, 0.25};
constexpr Edge kEdges[] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 4}, {1, 4}, {2, 4}, {3, 4}};

constexpr std::size_t kF0[] = {0, 3, 2, 1}, kF1[] = {0, 1, 4}, kF2[] = {1, 2, 4}, kF3[] = {2, 3, 4},
                      kF4[] = {3, 0, 4};
constexpr Facet kFacets[] = {{ElementType::QUA4, kF0},
                             {ElementType::TRI3, kF1},
                             {ElementType::TRI3, kF2},
                             {ElementType::TRI3, kF3},
                             {ElementType::TRI3, kF4}};

constexpr std::size_t kReversal[] = {0, 3, 2, 1, 4};
constexpr std::size_t kIdentity[] = {0, 1, 2, 3, 4};

// At and above the apex (1 - ζ ≤ this) the rational form is not evaluated,
// so nothing is ever divided by a vanishing 1 - ζ. Absolute.
constexpr double kApexThreshold = 1e-12;

bool contains(const double* xi, double tol) {
  const double z = xi[2];
  const double half_width = 1 - z + tol;
  return z >= -tol && z <= 1 + tol && std::abs(xi[0]) <= half_width && std::abs(xi[1]) <= half_width;
}

// With s = 1 - ζ, a = ξ/s, b = η/s: N_0 = (s/4)(1 - a)(1 - b),
// N_1 = (s/4)(1 + a)(1 - b), N_2 = (s/4)(1 + a)(1 + b), N_3 = (s/4)(1 - a)(1 + b),
// N_4 = ζ; (0, 0, 0, 0, 1) at the apex and above.
void shape(const double* xi, double* out) {
  const double s = 1 - xi[2];
  if (s <= kApexThreshold) {
    out[0] = out[1] = out[2] = out[3] = 0;
    out[4] = 1;
    return;
  }
  const double a = xi[0] / s, b = xi[1] / s;
  out[0] = (s / 4) * (1 - a) * (1 - b);
  out[1] = (s / 4) * (1 + a) * (1 - b);
  out[2] = (s / 4) * (1 + a) * (1 + b);
  out[3] = (s / 4) * (1 - a) * (1 + b);
  out[4] = xi[2];
}
// At the apex and above: zero in ξ and η, ∂/∂ζ = -1/4 for the base nodes
// and 1 for the apex.
void dshape(const double* xi, double* out) {
  const double s = 1 - xi[2];
  if (s <= kApexThreshold) {
    for (std::size_t i = 0; i < 4; ++i) {
      out[3 * i] = 0;
      out[3 * i + 1] = 0;
      out[3 * i + 2] = -0.25;
    }
    out[12] = 0;
    out[13] = 0;
    out[14] = 1;
    return;
  }
  const double a = xi[0] / s, b = xi[1] / s;
  const double ab = a * b;
  const double d[15] = {
      -(1 - b) / 4, -(1 - a) / 4, (ab - 1) / 4,   //
      (1 - b) / 4,  -(1 + a) / 4, (-1 - ab) / 4,  //
      (1 + b) / 4,  (1 + a) / 4,  (ab - 1) / 4,   //
      -(1 + b) / 4, (1 - a) / 4,  (-1 - ab) / 4,  //
      0,            0,            1,
  };
  for (std::size_t k = 0; k < 15; ++k) out[k] = d[k];
}

// A collapsed product rule: 2 × 2 Gauss-Legendre in the base directions,
// scaled by 1 - ζ, times two-point Gauss-Jacobi in the height for the
// weight (1 - ζ)² on [0, 1]. Order: sign of ξ outer (minus first), sign of
// η next, height inner. Exact for degree 3.
QuadraturePoints gauss() {
  constexpr double z1 = 0.12251482265544134, z2 = 0.5441518440112253;
  constexpr double p1 = 0.5066163033497875, p2 = 0.26318405556971364;  // ±(1/√3)(1 - z)
  constexpr double w1 = 0.23254745125350787, w2 = 0.10078588207982545;
  return {{-p1, -p1, z1, -p2, -p2, z2, -p1, p1, z1, -p2, p2, z2,  //
           p1,  -p1, z1, p2,  -p2, z2, p1,  p1, z1, p2,  p2, z2},
          {w1, w2, w1, w2, w1, w2, w1, w2}};
}

constexpr ElementKindDefinition kPyra5{
    .type = ElementType::PYRA5,
    .nodes_per_cell = 5,
    .corner_count = 5,
    .ref_nodes = kNodes,
    .ref_centroid = kCentroid,
    .ref_measure = 4.0 / 3.0,
    .facets = kFacets,
    .edges = kEdges,
    .reversal_permutation = kReversal,
    .gmsh_permutation = kIdentity,
    .med_permutation = kReversal,
    .degree = Interpolation::LAGRANGE1,
    .vtk_code = 14,
    .gmsh_code = 7,
    .quadratic = std::nullopt,
    .linear_parent = std::nullopt,
    .splits = {},
    .shape = shape,
    .dshape = dshape,
    .gauss = gauss,
    .contains = contains,
    .clamp = leave_unchanged,
};
static_assert(well_formed(kPyra5));

}  // namespace

constinit const ElementKind kind_pyra5{kPyra5};

}  // namespace ror::detail
