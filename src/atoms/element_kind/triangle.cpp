// TRI3 and TRI6 on the reference triangle ξ ≥ 0, η ≥ 0, ξ + η ≤ 1
// (measure 1/2, centroid (1/3, 1/3)), with the barycentric coordinates
// L_0 = 1 - ξ - η, L_1 = ξ, L_2 = η. TRI6 adds the midpoints of the edges
// (0, 1), (1, 2), (2, 0). Also home of the six-point triangle rule that
// TRI6 and PENTA15 share.
#include "atoms/element_kind/family.hpp"

namespace ror {

// Dunavant's six-point rule, degree 4. The decimals are used exactly as
// written (b is not computed as 1 - 2a); the weights sum to
// 0.4999999999999995, not exactly 1/2.
QuadraturePoints tri6_gauss() {
  constexpr double a = 0.445948490915965, b = 0.10810301816807;
  constexpr double c = 0.091576213509771, d = 0.816847572980458;
  constexpr double wa = 0.1116907948390055, wc = 0.054975871827661;
  return {{a, a, b, a, a, b, c, c, d, c, c, d}, {wa, wa, wa, wc, wc, wc}};
}

namespace detail {

namespace {

constexpr double kNodes[] = {0, 0, 1, 0, 0, 1, 0.5, 0, 0.5, 0.5, 0, 0.5};  // TRI3 uses the first three
constexpr double kCentroid[] = {1.0 / 3.0, 1.0 / 3.0};
constexpr Edge kEdges[] = {{0, 1}, {1, 2}, {2, 0}};

constexpr std::size_t kTri3F0[] = {0, 1}, kTri3F1[] = {1, 2}, kTri3F2[] = {2, 0};
constexpr Facet kTri3Facets[] = {
    {ElementType::SEG2, kTri3F0}, {ElementType::SEG2, kTri3F1}, {ElementType::SEG2, kTri3F2}};
constexpr std::size_t kTri6F0[] = {0, 1, 3}, kTri6F1[] = {1, 2, 4}, kTri6F2[] = {2, 0, 5};
constexpr Facet kTri6Facets[] = {
    {ElementType::SEG3, kTri6F0}, {ElementType::SEG3, kTri6F1}, {ElementType::SEG3, kTri6F2}};

constexpr std::size_t kTri3Reversal[] = {0, 2, 1};
constexpr std::size_t kTri3Identity[] = {0, 1, 2};
constexpr std::size_t kTri6Reversal[] = {0, 2, 1, 5, 4, 3};
constexpr std::size_t kTri6Identity[] = {0, 1, 2, 3, 4, 5};

// Gradients of L_0, L_1, L_2 with respect to (ξ, η).
constexpr double kGradL[3][2] = {{-1, -1}, {1, 0}, {0, 1}};

bool contains(const double* xi, double tol) { return contains_triangle(xi, tol); }

// (1) negative (or NaN) coordinates become 0; (2) beyond the slanted side,
// subtract half the excess from each and zero a negative result; (3) if a
// coordinate was clipped in (2), scale onto the side. A point beyond the
// side thus lands on its orthogonal projection when that falls on the side,
// and on the nearer corner otherwise.
void clamp(double* xi) {
  double& x = xi[0];
  double& y = xi[1];
  if (!(x >= 0)) x = 0;
  if (!(y >= 0)) y = 0;
  if (x + y > 1) {
    const double half_excess = (x + y - 1) / 2;
    x -= half_excess;
    y -= half_excess;
    if (!(x >= 0)) x = 0;
    if (!(y >= 0)) y = 0;
    const double sum = x + y;
    if (sum > 1) {
      x /= sum;
      y /= sum;
    }
  }
}

// N_i = L_i.
void tri3_shape(const double* xi, double* out) {
  out[0] = 1 - xi[0] - xi[1];
  out[1] = xi[0];
  out[2] = xi[1];
}
void tri3_dshape(const double*, double* out) {
  for (std::size_t i = 0; i < 3; ++i) {
    out[2 * i] = kGradL[i][0];
    out[2 * i + 1] = kGradL[i][1];
  }
}
// The edge-midpoint rule (1/2, 0), (1/2, 1/2), (0, 1/2), weights 1/6:
// exact for degree 2.
QuadraturePoints tri3_gauss() {
  constexpr double w = 0.16666666666666666;
  return {{0.5, 0, 0.5, 0.5, 0, 0.5}, {w, w, w}};
}

// Corners N_i = L_i(2L_i - 1); mid-edge nodes N = 4 L_a L_b on (0, 1),
// (1, 2), (2, 0).
void tri6_shape(const double* xi, double* out) {
  const double L[3] = {1 - xi[0] - xi[1], xi[0], xi[1]};
  for (std::size_t i = 0; i < 3; ++i) out[i] = L[i] * (2 * L[i] - 1);
  for (std::size_t e = 0; e < 3; ++e) out[3 + e] = 4 * L[kEdges[e][0]] * L[kEdges[e][1]];
}
void tri6_dshape(const double* xi, double* out) {
  const double L[3] = {1 - xi[0] - xi[1], xi[0], xi[1]};
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t d = 0; d < 2; ++d) out[2 * i + d] = (4 * L[i] - 1) * kGradL[i][d];
  for (std::size_t e = 0; e < 3; ++e) {
    const std::size_t a = kEdges[e][0], b = kEdges[e][1];
    for (std::size_t d = 0; d < 2; ++d) out[2 * (3 + e) + d] = 4 * (kGradL[a][d] * L[b] + L[a] * kGradL[b][d]);
  }
}

constexpr ElementKindDefinition kTri3{
    .type = ElementType::TRI3,
    .nodes_per_cell = 3,
    .corner_count = 3,
    .ref_nodes = std::span(kNodes, 6),
    .ref_centroid = kCentroid,
    .ref_measure = 0.5,
    .facets = kTri3Facets,
    .edges = kEdges,
    .reversal_permutation = kTri3Reversal,
    .gmsh_permutation = kTri3Identity,
    .med_permutation = kTri3Identity,
    .degree = Interpolation::LAGRANGE1,
    .vtk_code = 5,
    .gmsh_code = 2,
    .quadratic = ElementType::TRI6,
    .linear_parent = std::nullopt,
    .splits = {},
    .shape = tri3_shape,
    .dshape = tri3_dshape,
    .gauss = tri3_gauss,
    .contains = contains,
    .clamp = clamp,
};
static_assert(well_formed(kTri3));

constexpr ElementKindDefinition kTri6{
    .type = ElementType::TRI6,
    .nodes_per_cell = 6,
    .corner_count = 3,
    .ref_nodes = kNodes,
    .ref_centroid = kCentroid,
    .ref_measure = 0.5,
    .facets = kTri6Facets,
    .edges = kEdges,
    .reversal_permutation = kTri6Reversal,
    .gmsh_permutation = kTri6Identity,
    .med_permutation = kTri6Identity,
    .degree = Interpolation::LAGRANGE2,
    .vtk_code = 22,
    .gmsh_code = 9,
    .quadratic = std::nullopt,
    .linear_parent = ElementType::TRI3,
    .splits = {},
    .shape = tri6_shape,
    .dshape = tri6_dshape,
    .gauss = tri6_gauss,
    .contains = contains,
    .clamp = clamp,
};
static_assert(well_formed(kTri6));

}  // namespace

constinit const ElementKind kind_tri3{kTri3};
constinit const ElementKind kind_tri6{kTri6};

}  // namespace detail

}  // namespace ror
