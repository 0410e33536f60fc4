// SEG2 and SEG3 on the reference segment ξ in [-1, 1] (measure 2, centroid
// 0). SEG3's third node is the midpoint. A segment has no facets.
#include "atoms/element_kind/family.hpp"

namespace ror::detail {

namespace {

// Ends come before the midpoint, so the SEG2 nodes are a prefix of the SEG3 ones.
constexpr double kNodes[] = {-1, 1, 0};  // SEG2 uses the first two
constexpr double kCentroid[] = {0};
// The segment is its own single edge, listed by its end nodes for both kinds, while the facets
// stay empty.
constexpr Edge kEdges[] = {{0, 1}};

constexpr std::size_t kSeg2Reversal[] = {1, 0};
constexpr std::size_t kSeg2Identity[] = {0, 1};
// Only the ends swap; the midpoint maps to itself under ξ → -ξ.
constexpr std::size_t kSeg3Reversal[] = {1, 0, 2};
constexpr std::size_t kSeg3Identity[] = {0, 1, 2};

// The 1 is the number of reference coordinates, so only xi[0] is meant to be tested, and likewise
// in clamp.
bool contains(const double* xi, double tol) { return contains_cube(xi, 1, tol); }
void clamp(double* xi) { clamp_cube(xi, 1); }

// N_0 = (1 - ξ)/2, N_1 = (1 + ξ)/2.
void seg2_shape(const double* xi, double* out) {
  out[0] = (1 - xi[0]) / 2;
  out[1] = (1 + xi[0]) / 2;
}
// The functions are linear, so the derivatives are the same at every ξ and the point is left
// unnamed.
void seg2_dshape(const double*, double* out) {
  out[0] = -0.5;
  out[1] = 0.5;
}
// Two-point Gauss-Legendre, -1/√3 then 1/√3, weights 1: exact for degree 3.
QuadraturePoints seg2_gauss() { return {{-kGauss2, kGauss2}, {1.0, 1.0}}; }

// N_0 = ℓ₋(ξ), N_1 = ℓ₊(ξ), N_2 = ℓ₀(ξ) (nodes -1, 1, 0).
void seg3_shape(const double* xi, double* out) {
  // Template arguments follow the node order -1, 1, 0, not ascending ξ. At ξ = 0.5 the values are
  // -0.125, 0.375 and 0.75, which sum to 1.
  out[0] = lagrange2<-1>(xi[0]);
  out[1] = lagrange2<1>(xi[0]);
  out[2] = lagrange2<0>(xi[0]);
}
// Same node order as seg3_shape. At ξ = 0.5 the derivatives are 0, 1 and -1, which sum to 0
// because the shape functions sum to a constant.
void seg3_dshape(const double* xi, double* out) {
  out[0] = dlagrange2<-1>(xi[0]);
  out[1] = dlagrange2<1>(xi[0]);
  out[2] = dlagrange2<0>(xi[0]);
}
// Three-point Gauss-Legendre, -√(3/5), 0, √(3/5) with weights 5/9, 8/9,
// 5/9: exact for degree 5.
QuadraturePoints seg3_gauss() {
  // Check on ξ⁴: 2 · 5/9 · (3/5)² = 2/5, the exact integral over [-1, 1].
  return {{kGauss3Points[0], kGauss3Points[1], kGauss3Points[2]},
          {kGauss3Weights[0], kGauss3Weights[1], kGauss3Weights[2]}};
}

constexpr ElementKindDefinition kSeg2{
    .type = ElementType::SEG2,
    .nodes_per_cell = 2,
    .corner_count = 2,
    .ref_nodes = std::span(kNodes, 2),
    .ref_centroid = kCentroid,
    .ref_measure = 2,
    .facets = {},
    .edges = kEdges,
    .reversal_permutation = kSeg2Reversal,
    .gmsh_permutation = kSeg2Identity,
    .med_permutation = kSeg2Identity,
    .degree = Interpolation::LAGRANGE1,
    .vtk_code = 3,
    .gmsh_code = 1,
    .quadratic = ElementType::SEG3,
    .linear_parent = std::nullopt,
    .splits = {},
    .shape = seg2_shape,
    .dshape = seg2_dshape,
    .gauss = seg2_gauss,
    .contains = contains,
    .clamp = clamp,
};
static_assert(well_formed(kSeg2));

// SEG2 and SEG3 name each other as quadratic kind and linear parent, so the two links must be
// changed together.
constexpr ElementKindDefinition kSeg3{
    .type = ElementType::SEG3,
    .nodes_per_cell = 3,
    .corner_count = 2,
    .ref_nodes = kNodes,
    .ref_centroid = kCentroid,
    .ref_measure = 2,
    .facets = {},
    .edges = kEdges,
    .reversal_permutation = kSeg3Reversal,
    .gmsh_permutation = kSeg3Identity,
    .med_permutation = kSeg3Identity,
    .degree = Interpolation::LAGRANGE2,
    .vtk_code = 21,
    .gmsh_code = 8,
    .quadratic = std::nullopt,
    .linear_parent = ElementType::SEG2,
    .splits = {},
    .shape = seg3_shape,
    .dshape = seg3_dshape,
    .gauss = seg3_gauss,
    .contains = contains,
    .clamp = clamp,
};
static_assert(well_formed(kSeg3));

}  // namespace

constinit const ElementKind kind_seg2{kSeg2};
constinit const ElementKind kind_seg3{kSeg3};

}  // namespace ror::detail
