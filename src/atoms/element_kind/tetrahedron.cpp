// TET4 and TET10 on the reference tetrahedron ξ, η, ζ ≥ 0, ξ + η + ζ ≤ 1
// (measure 1/6, centroid (1/4, 1/4, 1/4)), with the barycentric coordinates
// L_0 = 1 - ξ - η - ζ, L_1 = ξ, L_2 = η, L_3 = ζ. TET10 adds the midpoints
// of the edges (0, 1), (1, 2), (2, 0), (0, 3), (1, 3), (2, 3).
// Faces: opposite node 0, then opposite nodes 1, 2 and 3.
#include "atoms/element_kind/family.hpp"

namespace ror::detail {

namespace {

constexpr double kNodes[] = {
    0,   0, 0,   1,   0,   0, 0, 1, 0, 0,   0, 1,    // corners (TET4)
    0.5, 0, 0,   0.5, 0.5, 0, 0, 0.5, 0, 0, 0, 0.5,  // mid-edge nodes 4 to 7
    0.5, 0, 0.5, 0,   0.5, 0.5,                      // 8 and 9
};
constexpr double kCentroid[] = {0.25, 0.25, 0.25};
constexpr Edge kEdges[] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};

constexpr std::size_t kTet4F0[] = {1, 2, 3}, kTet4F1[] = {0, 3, 2}, kTet4F2[] = {0, 1, 3}, kTet4F3[] = {0, 2, 1};
constexpr Facet kTet4Facets[] = {{ElementType::TRI3, kTet4F0},
                                 {ElementType::TRI3, kTet4F1},
                                 {ElementType::TRI3, kTet4F2},
                                 {ElementType::TRI3, kTet4F3}};
constexpr std::size_t kTet10F0[] = {1, 2, 3, 5, 9, 8}, kTet10F1[] = {0, 3, 2, 7, 9, 6};
constexpr std::size_t kTet10F2[] = {0, 1, 3, 4, 8, 7}, kTet10F3[] = {0, 2, 1, 6, 5, 4};
constexpr Facet kTet10Facets[] = {{ElementType::TRI6, kTet10F0},
                                  {ElementType::TRI6, kTet10F1},
                                  {ElementType::TRI6, kTet10F2},
                                  {ElementType::TRI6, kTet10F3}};

constexpr std::size_t kTet4Reversal[] = {0, 2, 1, 3};
constexpr std::size_t kTet4Identity[] = {0, 1, 2, 3};
constexpr std::size_t kTet10Reversal[] = {0, 2, 1, 3, 6, 5, 4, 7, 9, 8};
constexpr std::size_t kTet10Gmsh[] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 8};

// Gradients of L_0 .. L_3 with respect to (ξ, η, ζ).
constexpr double kGradL[4][3] = {{-1, -1, -1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

bool contains(const double* xi, double tol) {
  return xi[0] >= -tol && xi[1] >= -tol && xi[2] >= -tol && xi[0] + xi[1] + xi[2] <= 1 + tol;
}

// N_i = L_i.
void tet4_shape(const double* xi, double* out) {
  out[0] = 1 - xi[0] - xi[1] - xi[2];
  out[1] = xi[0];
  out[2] = xi[1];
  out[3] = xi[2];
}
void tet4_dshape(const double*, double* out) {
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t d = 0; d < 3; ++d) out[3 * i + d] = kGradL[i][d];
}
// Four points (a, a, a), (b, a, a), (a, b, a), (a, a, b) with
// a = (5 - √5)/20, b = (5 + 3√5)/20, weights 1/24: exact for degree 2.
QuadraturePoints tet4_gauss() {
  constexpr double a = 0.1381966011250105, b = 0.5854101966249685, w = 0.041666666666666664;
  return {{a, a, a, b, a, a, a, b, a, a, a, b}, {w, w, w, w}};
}

// Corners N_i = L_i(2L_i - 1); mid-edge node 4 + e on edge (a, b):
// N = 4 L_a L_b.
void tet10_shape(const double* xi, double* out) {
  const double L[4] = {1 - xi[0] - xi[1] - xi[2], xi[0], xi[1], xi[2]};
  for (std::size_t i = 0; i < 4; ++i) out[i] = L[i] * (2 * L[i] - 1);
  for (std::size_t e = 0; e < 6; ++e) out[4 + e] = 4 * L[kEdges[e][0]] * L[kEdges[e][1]];
}
void tet10_dshape(const double* xi, double* out) {
  const double L[4] = {1 - xi[0] - xi[1] - xi[2], xi[0], xi[1], xi[2]};
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t d = 0; d < 3; ++d) out[3 * i + d] = (4 * L[i] - 1) * kGradL[i][d];
  for (std::size_t e = 0; e < 6; ++e) {
    const std::size_t a = kEdges[e][0], b = kEdges[e][1];
    for (std::size_t d = 0; d < 3; ++d) out[3 * (4 + e) + d] = 4 * (kGradL[a][d] * L[b] + L[a] * kGradL[b][d]);
  }
}
// Keast's eleven-point rule, exact for degree 4. Its centre weight is
// negative; the weights still sum to 1/6.
QuadraturePoints tet10_gauss() {
  constexpr double c = 0.25, wc = -0.013155555555555556;
  constexpr double e = 0.07142857142857142, f = 0.7857142857142857, we = 0.007622222222222222;
  constexpr double h = 0.399403576166799, k = 0.100596423833201, wh = 0.024888888888888887;
  return {{c, c, c,                                                              //
           e, e, e, f, e, e, e, f, e, e, e, f,                                   //
           h, k, k, k, h, k, k, k, h, h, h, k, h, k, h, k, h, h},
          {wc, we, we, we, we, wh, wh, wh, wh, wh, wh}};
}

constexpr ElementKindDefinition kTet4{
    .type = ElementType::TET4,
    .nodes_per_cell = 4,
    .corner_count = 4,
    .ref_nodes = std::span(kNodes, 12),
    .ref_centroid = kCentroid,
    .ref_measure = 1.0 / 6.0,
    .facets = kTet4Facets,
    .edges = kEdges,
    .reversal_permutation = kTet4Reversal,
    .gmsh_permutation = kTet4Identity,
    .med_permutation = kTet4Reversal,
    .degree = Interpolation::LAGRANGE1,
    .vtk_code = 10,
    .gmsh_code = 4,
    .quadratic = ElementType::TET10,
    .linear_parent = std::nullopt,
    .splits = {},
    .shape = tet4_shape,
    .dshape = tet4_dshape,
    .gauss = tet4_gauss,
    .contains = contains,
    .clamp = leave_unchanged,
};
static_assert(well_formed(kTet4));

constexpr ElementKindDefinition kTet10{
    .type = ElementType::TET10,
    .nodes_per_cell = 10,
    .corner_count = 4,
    .ref_nodes = kNodes,
    .ref_centroid = kCentroid,
    .ref_measure = 1.0 / 6.0,
    .facets = kTet10Facets,
    .edges = kEdges,
    .reversal_permutation = kTet10Reversal,
    .gmsh_permutation = kTet10Gmsh,
    .med_permutation = kTet10Reversal,
    .degree = Interpolation::LAGRANGE2,
    .vtk_code = 24,
    .gmsh_code = 11,
    .quadratic = std::nullopt,
    .linear_parent = ElementType::TET4,
    .splits = {},
    .shape = tet10_shape,
    .dshape = tet10_dshape,
    .gauss = tet10_gauss,
    .contains = contains,
    .clamp = leave_unchanged,
};
static_assert(well_formed(kTet10));

}  // namespace

constinit const ElementKind kind_tet4{kTet4};
constinit const ElementKind kind_tet10{kTet10};

}  // namespace ror::detail
