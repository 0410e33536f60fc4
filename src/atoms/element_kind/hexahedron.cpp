// HEX8, HEX20 and HEX27 on the reference cube [-1, 1]³ (measure 8,
// centroid (0, 0, 0)). HEX20 is the serendipity hexahedron (mid-edge
// nodes only); HEX27 the full tensor-product Lagrange one, with the face
// centres 20-25 and the centre 26. Faces: bottom (ζ = -1), top (ζ = 1),
// then the sides η = -1, ξ = 1, η = 1, ξ = -1.
#include "atoms/element_kind/family.hpp"

namespace ror::detail {

namespace {

// HEX8 and HEX20 use the first 8 and 20 nodes.
constexpr double kNodes[] = {
    -1, -1, -1, 1,  -1, -1, 1,  1,  -1, -1, 1,  -1,  // corners 0-3
    -1, -1, 1,  1,  -1, 1,  1,  1,  1,  -1, 1,  1,   // corners 4-7
    0,  -1, -1, 1,  0,  -1, 0,  1,  -1, -1, 0,  -1,  // bottom mid-edges 8-11
    0,  -1, 1,  1,  0,  1,  0,  1,  1,  -1, 0,  1,   // top mid-edges 12-15
    -1, -1, 0,  1,  -1, 0,  1,  1,  0,  -1, 1,  0,   // vertical mid-edges 16-19
    -1, 0,  0,  1,  0,  0,  0,  -1, 0,  0,  1,  0,   // face centres 20-23
    0,  0,  -1, 0,  0,  1,  0,  0,  0,               // face centres 24-25, centre 26
};
constexpr double kCentroid[] = {0, 0, 0};
constexpr Edge kEdges[] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                           {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

constexpr std::size_t kH8F0[] = {0, 3, 2, 1}, kH8F1[] = {4, 5, 6, 7}, kH8F2[] = {0, 1, 5, 4};
constexpr std::size_t kH8F3[] = {1, 2, 6, 5}, kH8F4[] = {2, 3, 7, 6}, kH8F5[] = {0, 4, 7, 3};
constexpr Facet kHex8Facets[] = {{ElementType::QUA4, kH8F0}, {ElementType::QUA4, kH8F1},
                                 {ElementType::QUA4, kH8F2}, {ElementType::QUA4, kH8F3},
                                 {ElementType::QUA4, kH8F4}, {ElementType::QUA4, kH8F5}};
// HEX27's faces are HEX20's plus the face centre; the first eight entries
// of each serve HEX20.
constexpr std::size_t kH27F0[] = {0, 3, 2, 1, 11, 10, 9, 8, 24}, kH27F1[] = {4, 5, 6, 7, 12, 13, 14, 15, 25};
constexpr std::size_t kH27F2[] = {0, 1, 5, 4, 8, 17, 12, 16, 22}, kH27F3[] = {1, 2, 6, 5, 9, 18, 13, 17, 21};
constexpr std::size_t kH27F4[] = {2, 3, 7, 6, 10, 19, 14, 18, 23}, kH27F5[] = {0, 4, 7, 3, 16, 15, 19, 11, 20};
constexpr Facet kHex20Facets[] = {
    {ElementType::QUA8, std::span(kH27F0, 8)}, {ElementType::QUA8, std::span(kH27F1, 8)},
    {ElementType::QUA8, std::span(kH27F2, 8)}, {ElementType::QUA8, std::span(kH27F3, 8)},
    {ElementType::QUA8, std::span(kH27F4, 8)}, {ElementType::QUA8, std::span(kH27F5, 8)}};
constexpr Facet kHex27Facets[] = {{ElementType::QUA9, kH27F0}, {ElementType::QUA9, kH27F1},
                                  {ElementType::QUA9, kH27F2}, {ElementType::QUA9, kH27F3},
                                  {ElementType::QUA9, kH27F4}, {ElementType::QUA9, kH27F5}};

constexpr std::size_t kHex27Reversal[] = {0,  3,  2,  1,  4,  7,  6,  5,  11, 10, 9,  8,  15, 14,
                                          13, 12, 16, 19, 18, 17, 22, 23, 20, 21, 24, 25, 26};
constexpr std::size_t kHex27Gmsh[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  11, 13, 9,  16, 18,
                                      19, 17, 10, 12, 14, 15, 22, 23, 21, 24, 20, 25, 26};
constexpr std::size_t kHex27Med[] = {0,  3,  2,  1,  4,  7,  6,  5,  11, 10, 9,  8,  15, 14,
                                     13, 12, 16, 19, 18, 17, 21, 23, 24, 22, 20, 25, 26};
// The first 8 (resp. 20) entries of the HEX27 reversal and gmsh order are
// those of HEX8 (resp. HEX20); HEX20's MED order equals its reversal.
constexpr std::size_t kIdentity[] = {0, 1, 2, 3, 4, 5, 6, 7};

// The six tetrahedra of a HEX8 around the diagonal 0-6, each with the
// hexahedron's orientation.
constexpr std::size_t kTet0[] = {0, 1, 2, 6}, kTet1[] = {0, 2, 3, 6}, kTet2[] = {0, 3, 7, 6};
constexpr std::size_t kTet3[] = {0, 7, 4, 6}, kTet4[] = {0, 4, 5, 6}, kTet5[] = {0, 5, 1, 6};
constexpr std::span<const std::size_t> kHex8Tets[] = {kTet0, kTet1, kTet2, kTet3, kTet4, kTet5};
constexpr CellSplit kHex8Splits[] = {{ElementType::TET4, kHex8Tets}};

bool contains(const double* xi, double tol) { return contains_cube(xi, 3, tol); }

// N_i = (1 + ξ_i ξ)(1 + η_i η)(1 + ζ_i ζ)/8.
void hex8_shape(const double* xi, double* out) {
  for_each_node<8>([&](auto I) {
    constexpr std::size_t i = decltype(I)::value;
    constexpr double a = kNodes[3 * i], b = kNodes[3 * i + 1], c = kNodes[3 * i + 2];
    out[i] = (1 + a * xi[0]) * (1 + b * xi[1]) * (1 + c * xi[2]) / 8;
  });
}
void hex8_dshape(const double* xi, double* out) {
  for_each_node<8>([&](auto I) {
    constexpr std::size_t i = decltype(I)::value;
    constexpr double a = kNodes[3 * i], b = kNodes[3 * i + 1], c = kNodes[3 * i + 2];
    const double fa = 1 + a * xi[0], fb = 1 + b * xi[1], fc = 1 + c * xi[2];
    out[3 * i] = a * fb * fc / 8;
    out[3 * i + 1] = fa * b * fc / 8;
    out[3 * i + 2] = fa * fb * c / 8;
  });
}
// 2 × 2 × 2 Gauss-Legendre in tensor order, ξ fastest, then η, then ζ;
// weights 1. Exact for degree 3 in each coordinate.
QuadraturePoints hex8_gauss() {
  constexpr double s[2] = {-kGauss2, kGauss2};
  QuadraturePoints r;
  r.points.reserve(24);
  for (std::size_t k = 0; k < 2; ++k)
    for (std::size_t j = 0; j < 2; ++j)
      for (std::size_t i = 0; i < 2; ++i) r.points.insert(r.points.end(), {s[i], s[j], s[k]});
  r.weights.assign(8, 1.0);
  return r;
}

// Corners N_i = (1 + ξ_i ξ)(1 + η_i η)(1 + ζ_i ζ)(ξ_i ξ + η_i η + ζ_i ζ - 2)/8;
// a mid-edge node with ξ_i = 0 has (1 - ξ²)(1 + η_i η)(1 + ζ_i ζ)/4, and
// likewise for η_i = 0 and ζ_i = 0.
void hex20_shape(const double* xi, double* out) {
  const double x = xi[0], y = xi[1], z = xi[2];
  for_each_node<20>([&](auto I) {
    constexpr std::size_t i = decltype(I)::value;
    constexpr double a = kNodes[3 * i], b = kNodes[3 * i + 1], c = kNodes[3 * i + 2];
    if constexpr (a == 0) out[i] = (1 - x * x) * (1 + b * y) * (1 + c * z) / 4;
    else if constexpr (b == 0) out[i] = (1 + a * x) * (1 - y * y) * (1 + c * z) / 4;
    else if constexpr (c == 0) out[i] = (1 + a * x) * (1 + b * y) * (1 - z * z) / 4;
    else out[i] = (1 + a * x) * (1 + b * y) * (1 + c * z) * (a * x + b * y + c * z - 2) / 8;
  });
}
void hex20_dshape(const double* xi, double* out) {
  const double x = xi[0], y = xi[1], z = xi[2];
  for_each_node<20>([&](auto I) {
    constexpr std::size_t i = decltype(I)::value;
    constexpr double a = kNodes[3 * i], b = kNodes[3 * i + 1], c = kNodes[3 * i + 2];
    const double fa = 1 + a * x, fb = 1 + b * y, fc = 1 + c * z;
    double* d = out + 3 * i;
    if constexpr (a == 0) {
      d[0] = -x * fb * fc / 2;
      d[1] = (1 - x * x) * b * fc / 4;
      d[2] = (1 - x * x) * fb * c / 4;
    } else if constexpr (b == 0) {
      d[0] = a * (1 - y * y) * fc / 4;
      d[1] = -y * fa * fc / 2;
      d[2] = fa * (1 - y * y) * c / 4;
    } else if constexpr (c == 0) {
      d[0] = a * fb * (1 - z * z) / 4;
      d[1] = fa * b * (1 - z * z) / 4;
      d[2] = -z * fa * fb / 2;
    } else {
      d[0] = a * fb * fc * (2 * a * x + b * y + c * z - 1) / 8;
      d[1] = fa * b * fc * (a * x + 2 * b * y + c * z - 1) / 8;
      d[2] = fa * fb * c * (a * x + b * y + 2 * c * z - 1) / 8;
    }
  });
}

// N_i = the product of ℓ at ξ_i, η_i and ζ_i, evaluated at ξ, η and ζ.
void hex27_shape(const double* xi, double* out) {
  for_each_node<27>([&](auto I) {
    constexpr std::size_t i = decltype(I)::value;
    constexpr int a = sign_of(kNodes[3 * i]), b = sign_of(kNodes[3 * i + 1]), c = sign_of(kNodes[3 * i + 2]);
    out[i] = lagrange2<a>(xi[0]) * lagrange2<b>(xi[1]) * lagrange2<c>(xi[2]);
  });
}
void hex27_dshape(const double* xi, double* out) {
  for_each_node<27>([&](auto I) {
    constexpr std::size_t i = decltype(I)::value;
    constexpr int a = sign_of(kNodes[3 * i]), b = sign_of(kNodes[3 * i + 1]), c = sign_of(kNodes[3 * i + 2]);
    const double la = lagrange2<a>(xi[0]), lb = lagrange2<b>(xi[1]), lc = lagrange2<c>(xi[2]);
    out[3 * i] = dlagrange2<a>(xi[0]) * lb * lc;
    out[3 * i + 1] = la * dlagrange2<b>(xi[1]) * lc;
    out[3 * i + 2] = la * lb * dlagrange2<c>(xi[2]);
  });
}

// 3 × 3 × 3 Gauss-Legendre in tensor order, ξ fastest, then η, then ζ;
// weight (w_ξ × w_η) × w_ζ, multiplied in that order. Exact for degree 5
// in each coordinate. Shared by HEX20 and HEX27.
QuadraturePoints hex_gauss3() {
  QuadraturePoints r;
  r.points.reserve(81);
  r.weights.reserve(27);
  for (std::size_t k = 0; k < 3; ++k)
    for (std::size_t j = 0; j < 3; ++j)
      for (std::size_t i = 0; i < 3; ++i) {
        r.points.insert(r.points.end(), {kGauss3Points[i], kGauss3Points[j], kGauss3Points[k]});
        r.weights.push_back((kGauss3Weights[i] * kGauss3Weights[j]) * kGauss3Weights[k]);
      }
  return r;
}

constexpr ElementKindDefinition kHex8{
    .type = ElementType::HEX8,
    .nodes_per_cell = 8,
    .corner_count = 8,
    .ref_nodes = std::span(kNodes, 24),
    .ref_centroid = kCentroid,
    .ref_measure = 8,
    .facets = kHex8Facets,
    .edges = kEdges,
    .reversal_permutation = std::span(kHex27Reversal, 8),
    .gmsh_permutation = kIdentity,
    .med_permutation = std::span(kHex27Reversal, 8),
    .degree = Interpolation::LAGRANGE1,
    .vtk_code = 12,
    .gmsh_code = 5,
    .quadratic = ElementType::HEX20,
    .linear_parent = std::nullopt,
    .splits = kHex8Splits,
    .shape = hex8_shape,
    .dshape = hex8_dshape,
    .gauss = hex8_gauss,
    .contains = contains,
    .clamp = leave_unchanged,
};
static_assert(well_formed(kHex8));

constexpr ElementKindDefinition kHex20{
    .type = ElementType::HEX20,
    .nodes_per_cell = 20,
    .corner_count = 8,
    .ref_nodes = std::span(kNodes, 60),
    .ref_centroid = kCentroid,
    .ref_measure = 8,
    .facets = kHex20Facets,
    .edges = kEdges,
    .reversal_permutation = std::span(kHex27Reversal, 20),
    .gmsh_permutation = std::span(kHex27Gmsh, 20),
    .med_permutation = std::span(kHex27Reversal, 20),
    .degree = Interpolation::LAGRANGE2,
    .vtk_code = 25,
    .gmsh_code = 17,
    .quadratic = std::nullopt,
    .linear_parent = ElementType::HEX8,
    .splits = {},
    .shape = hex20_shape,
    .dshape = hex20_dshape,
    .gauss = hex_gauss3,
    .contains = contains,
    .clamp = leave_unchanged,
};
static_assert(well_formed(kHex20));

constexpr ElementKindDefinition kHex27{
    .type = ElementType::HEX27,
    .nodes_per_cell = 27,
    .corner_count = 8,
    .ref_nodes = kNodes,
    .ref_centroid = kCentroid,
    .ref_measure = 8,
    .facets = kHex27Facets,
    .edges = kEdges,
    .reversal_permutation = kHex27Reversal,
    .gmsh_permutation = kHex27Gmsh,
    .med_permutation = kHex27Med,
    .degree = Interpolation::LAGRANGE2,
    .vtk_code = 29,
    .gmsh_code = 12,
    .quadratic = std::nullopt,
    .linear_parent = ElementType::HEX8,
    .splits = {},
    .shape = hex27_shape,
    .dshape = hex27_dshape,
    .gauss = hex_gauss3,
    .contains = contains,
    .clamp = leave_unchanged,
};
static_assert(well_formed(kHex27));

}  // namespace

constinit const ElementKind kind_hex8{kHex8};
constinit const ElementKind kind_hex20{kHex20};
constinit const ElementKind kind_hex27{kHex27};

}  // namespace ror::detail
