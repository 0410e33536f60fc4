// QUA4, QUA8 and QUA9 on the reference square [-1, 1]² (measure 4,
// centroid (0, 0)). QUA8 is the eight-node serendipity quadrilateral (mid-
// side nodes, no centre); QUA9 the full tensor-product Lagrange one, with
// the centre as node 8.
#include "atoms/element_kind/family.hpp"

namespace ror::detail {

namespace {

// QUA4 and QUA8 use the first 4 and 8 nodes.
constexpr double kNodes[] = {-1, -1, 1, -1, 1, 1, -1, 1, 0, -1, 1, 0, 0, 1, -1, 0, 0, 0};
constexpr double kCentroid[] = {0, 0};
// Corner pairs only, so all three kinds share the table. Edge i has node 4 + i as its midpoint:
// edge 1 joins (1, -1) and (1, 1), and node 5 is (1, 0).
constexpr Edge kEdges[] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};

// Sides run counter-clockwise, so the interior lies on the left of each facet's direction;
// swapping a pair would flip that side's orientation.
constexpr std::size_t kQua4F0[] = {0, 1}, kQua4F1[] = {1, 2}, kQua4F2[] = {2, 3}, kQua4F3[] = {3, 0};
constexpr Facet kQua4Facets[] = {{ElementType::SEG2, kQua4F0},
                                 {ElementType::SEG2, kQua4F1},
                                 {ElementType::SEG2, kQua4F2},
                                 {ElementType::SEG2, kQua4F3}};
// Two ends first, then the midpoint, which is the SEG3 node order (-1, 1, 0).
constexpr std::size_t kQua8F0[] = {0, 1, 4}, kQua8F1[] = {1, 2, 5}, kQua8F2[] = {2, 3, 6}, kQua8F3[] = {3, 0, 7};
constexpr Facet kQua8Facets[] = {{ElementType::SEG3, kQua8F0},
                                 {ElementType::SEG3, kQua8F1},
                                 {ElementType::SEG3, kQua8F2},
                                 {ElementType::SEG3, kQua8F3}};

constexpr std::size_t kQua4Reversal[] = {0, 3, 2, 1};
// Node 0 stays first and the corners run the other way round. The sides are then met as (0, 3),
// (3, 2), (2, 1), (1, 0), whose midpoints are 7, 6, 5, 4. Applying the permutation twice restores
// the original order.
constexpr std::size_t kQua8Reversal[] = {0, 3, 2, 1, 7, 6, 5, 4};
constexpr std::size_t kQua9Reversal[] = {0, 3, 2, 1, 7, 6, 5, 4, 8};
// Sized for QUA9; the smaller kinds take a prefix of it.
constexpr std::size_t kIdentity[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};

// The two triangles of a QUA4, sharing the diagonal 0-2.
constexpr std::size_t kTri0[] = {0, 1, 2}, kTri1[] = {0, 2, 3};
// Both triangles keep the counter-clockwise sense of the square, and their areas, 2 + 2, add up to
// the reference measure 4.
constexpr std::span<const std::size_t> kQua4Triangles[] = {kTri0, kTri1};
constexpr CellSplit kQua4Splits[] = {{ElementType::TRI3, kQua4Triangles}};

bool contains(const double* xi, double tol) { return contains_cube(xi, 2, tol); }
void clamp(double* xi) { clamp_cube(xi, 2); }

// N_i = (1 + ξ_i ξ)(1 + η_i η)/4.
void qua4_shape(const double* xi, double* out) {
  for_each_node<4>([&](auto I) {
    constexpr std::size_t i = decltype(I)::value;
    constexpr double a = kNodes[2 * i], b = kNodes[2 * i + 1];
    out[i] = (1 + a * xi[0]) * (1 + b * xi[1]) / 4;
  });
}
// Output is grouped by node: ∂N_i/∂ξ at 2i, ∂N_i/∂η at 2i + 1. At the centre node 0 gets (-1/4,
// -1/4) and node 2 gets (1/4, 1/4); over the four nodes each column sums to 0.
void qua4_dshape(const double* xi, double* out) {
  for_each_node<4>([&](auto I) {
    constexpr std::size_t i = decltype(I)::value;
    constexpr double a = kNodes[2 * i], b = kNodes[2 * i + 1];
    out[2 * i] = a * (1 + b * xi[1]) / 4;
    out[2 * i + 1] = b * (1 + a * xi[0]) / 4;
  });
}
// 2 × 2 Gauss-Legendre listed counter-clockwise like the nodes (not in
// tensor order), weights 1: exact for degree 3 in each coordinate.
QuadraturePoints qua4_gauss() {
  // Point i lies in the same quadrant as corner i, so reordering the points would break that
  // pairing.
  constexpr double g = kGauss2;
  return {{-g, -g, g, -g, g, g, -g, g}, {1.0, 1.0, 1.0, 1.0}};
}

// Corners N_i = (1 + ξ_i ξ)(1 + η_i η)(ξ_i ξ + η_i η - 1)/4; mid-side nodes
// (1 - ξ²)(1 + η_i η)/2 where ξ_i = 0 and (1 + ξ_i ξ)(1 - η²)/2 where η_i = 0.
void qua8_shape(const double* xi, double* out) {
  const double x = xi[0], y = xi[1];
  // The count must stay 8: node 8 has both coordinates 0 and would fall into the first branch,
  // which is meant for the sides η = ±1. At the centre the corners give -1/4 each and the mid-side
  // nodes 1/2 each, so the sum is -1 + 2 = 1.
  for_each_node<8>([&](auto I) {
    constexpr std::size_t i = decltype(I)::value;
    constexpr double a = kNodes[2 * i], b = kNodes[2 * i + 1];
    if constexpr (a == 0) out[i] = (1 - x * x) * (1 + b * y) / 2;
    else if constexpr (b == 0) out[i] = (1 + a * x) * (1 - y * y) / 2;
    else out[i] = (1 + a * x) * (1 + b * y) * (a * x + b * y - 1) / 4;
  });
}
void qua8_dshape(const double* xi, double* out) {
  const double x = xi[0], y = xi[1];
  for_each_node<8>([&](auto I) {
    constexpr std::size_t i = decltype(I)::value;
    constexpr double a = kNodes[2 * i], b = kNodes[2 * i + 1];
    // The branches must select the same nodes as in qua8_shape, since each one differentiates the
    // matching formula there.
    if constexpr (a == 0) {
      out[2 * i] = -x * (1 + b * y);
      out[2 * i + 1] = b * (1 - x * x) / 2;
    } else if constexpr (b == 0) {
      out[2 * i] = a * (1 - y * y) / 2;
      out[2 * i + 1] = -y * (1 + a * x);
    } else {
      // Product rule in ξ: (a x + b y - 1) + (1 + a x) collapses to 2 a x + b y. At node 0 itself
      // this gives -1 · 2 · 3 / 4 = -3/2.
      out[2 * i] = a * (1 + b * y) * (2 * a * x + b * y) / 4;
      out[2 * i + 1] = b * (1 + a * x) * (a * x + 2 * b * y) / 4;
    }
  });
}

// N_i = ℓ at ξ_i (of ξ) times ℓ at η_i (of η).
void qua9_shape(const double* xi, double* out) {
  for_each_node<9>([&](auto I) {
    constexpr std::size_t i = decltype(I)::value;
    // The coordinates are doubles equal to -1, 0 or 1; as ints they select the one-dimensional
    // polynomial through the template argument. Node 5 at (1, 0) uses lagrange2<1> in ξ and
    // lagrange2<0> in η.
    constexpr int a = sign_of(kNodes[2 * i]), b = sign_of(kNodes[2 * i + 1]);
    out[i] = lagrange2<a>(xi[0]) * lagrange2<b>(xi[1]);
  });
}
// Each component differentiates one factor and leaves the other as it is, with the same per-node
// layout as qua4_dshape.
void qua9_dshape(const double* xi, double* out) {
  for_each_node<9>([&](auto I) {
    constexpr std::size_t i = decltype(I)::value;
    constexpr int a = sign_of(kNodes[2 * i]), b = sign_of(kNodes[2 * i + 1]);
    out[2 * i] = dlagrange2<a>(xi[0]) * lagrange2<b>(xi[1]);
    out[2 * i + 1] = lagrange2<a>(xi[0]) * dlagrange2<b>(xi[1]);
  });
}

// 3 × 3 Gauss-Legendre in tensor order, ξ fastest; weight w_ξ × w_η. Exact
// for degree 5 in each coordinate. Shared by QUA8 and QUA9.
QuadraturePoints qua_gauss3() {
  QuadraturePoints r;
  r.points.reserve(18);
  r.weights.reserve(9);
  // Point (i, j) lands at index i + 3j, so index 4 is the centre with weight 8/9 · 8/9 = 64/81,
  // and the nine weights sum to 4.
  for (std::size_t j = 0; j < 3; ++j)
    for (std::size_t i = 0; i < 3; ++i) {
      r.points.push_back(kGauss3Points[i]);
      r.points.push_back(kGauss3Points[j]);
      r.weights.push_back(kGauss3Weights[i] * kGauss3Weights[j]);
    }
  return r;
}

// Spans are cut to this kind's size: 8 doubles are 4 nodes of 2 coordinates, and the permutation
// takes 4 entries.
constexpr ElementKindDefinition kQua4{
    .type = ElementType::QUA4,
    .nodes_per_cell = 4,
    .corner_count = 4,
    .ref_nodes = std::span(kNodes, 8),
    .ref_centroid = kCentroid,
    .ref_measure = 4,
    .facets = kQua4Facets,
    .edges = kEdges,
    .reversal_permutation = kQua4Reversal,
    .gmsh_permutation = std::span(kIdentity, 4),
    .med_permutation = std::span(kIdentity, 4),
    .degree = Interpolation::LAGRANGE1,
    .vtk_code = 9,
    .gmsh_code = 3,
    .quadratic = ElementType::QUA8,
    .linear_parent = std::nullopt,
    .splits = kQua4Splits,
    .shape = qua4_shape,
    .dshape = qua4_dshape,
    .gauss = qua4_gauss,
    .contains = contains,
    .clamp = clamp,
};
static_assert(well_formed(kQua4));

// Shares the corner edges with QUA4 but has three-node facets, and its 16 doubles leave out the
// centre node.
constexpr ElementKindDefinition kQua8{
    .type = ElementType::QUA8,
    .nodes_per_cell = 8,
    .corner_count = 4,
    .ref_nodes = std::span(kNodes, 16),
    .ref_centroid = kCentroid,
    .ref_measure = 4,
    .facets = kQua8Facets,
    .edges = kEdges,
    .reversal_permutation = kQua8Reversal,
    .gmsh_permutation = std::span(kIdentity, 8),
    .med_permutation = std::span(kIdentity, 8),
    .degree = Interpolation::LAGRANGE2,
    .vtk_code = 23,
    .gmsh_code = 16,
    .quadratic = std::nullopt,
    .linear_parent = ElementType::QUA4,
    .splits = {},
    .shape = qua8_shape,
    .dshape = qua8_dshape,
    .gauss = qua_gauss3,
    .contains = contains,
    .clamp = clamp,
};
static_assert(well_formed(kQua8));

// Reuses the QUA8 facets because the centre node lies on no side. QUA4 names QUA8 as its quadratic
// kind, so going from QUA9 to its linear parent and back up yields QUA8.
constexpr ElementKindDefinition kQua9{
    .type = ElementType::QUA9,
    .nodes_per_cell = 9,
    .corner_count = 4,
    .ref_nodes = kNodes,
    .ref_centroid = kCentroid,
    .ref_measure = 4,
    .facets = kQua8Facets,
    .edges = kEdges,
    .reversal_permutation = kQua9Reversal,
    .gmsh_permutation = kIdentity,
    .med_permutation = kIdentity,
    .degree = Interpolation::LAGRANGE2,
    .vtk_code = 28,
    .gmsh_code = 10,
    .quadratic = std::nullopt,
    .linear_parent = ElementType::QUA4,
    .splits = {},
    .shape = qua9_shape,
    .dshape = qua9_dshape,
    .gauss = qua_gauss3,
    .contains = contains,
    .clamp = clamp,
};
static_assert(well_formed(kQua9));

}  // namespace

// constinit makes the build fail if the initialiser is not a constant expression, so these objects
// do not depend on the order of dynamic initialisation between translation units.
constinit const ElementKind kind_qua4{kQua4};
constinit const ElementKind kind_qua8{kQua8};
constinit const ElementKind kind_qua9{kQua9};

}  // namespace ror::detail
