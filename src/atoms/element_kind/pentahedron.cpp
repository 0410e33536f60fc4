// PENTA6 and PENTA15 on the reference wedge: the TRI3 triangle in (ξ, η)
// times ζ in [0, 1] (measure 1/2, centroid (1/3, 1/3, 1/2)), with the
// triangle's barycentric coordinates L_0 = 1 - ξ - η, L_1 = ξ, L_2 = η.
// Nodes 0-2 are the bottom corners, 3-5 the top ones; PENTA15 adds the
// midpoints of the bottom edges (6-8), of the top edges (9-11) and of the
// vertical edges (12-14). Faces: bottom, top, then the quadrilaterals on
// the edges (0, 1), (1, 2), (2, 0).
#include "atoms/element_kind/family.hpp"

namespace ror::detail {

namespace {

constexpr double kNodes[] = {
    0,   0,   0,   1,   0,   0,   0,   1,   0,   0, 0, 1,   1, 0, 1,   0, 1, 1,  // corners (PENTA6)
    0.5, 0,   0,   0.5, 0.5, 0,   0,   0.5, 0,                                  // bottom mid-edges
    0.5, 0,   1,   0.5, 0.5, 1,   0,   0.5, 1,                                  // top mid-edges
    0,   0,   0.5, 1,   0,   0.5, 0,   1,   0.5,                                // vertical mid-edges
};
constexpr double kCentroid[] = {1.0 / 3.0, 1.0 / 3.0, 0.5};
constexpr Edge kEdges[] = {{0, 1}, {1, 2}, {2, 0}, {3, 4}, {4, 5}, {5, 3}, {0, 3}, {1, 4}, {2, 5}};

constexpr std::size_t kP6F0[] = {0, 2, 1}, kP6F1[] = {3, 4, 5};
constexpr std::size_t kP6F2[] = {0, 1, 4, 3}, kP6F3[] = {1, 2, 5, 4}, kP6F4[] = {2, 0, 3, 5};
constexpr Facet kPenta6Facets[] = {{ElementType::TRI3, kP6F0},
                                   {ElementType::TRI3, kP6F1},
                                   {ElementType::QUA4, kP6F2},
                                   {ElementType::QUA4, kP6F3},
                                   {ElementType::QUA4, kP6F4}};
constexpr std::size_t kP15F0[] = {0, 2, 1, 8, 7, 6}, kP15F1[] = {3, 4, 5, 9, 10, 11};
constexpr std::size_t kP15F2[] = {0, 1, 4, 3, 6, 13, 9, 12}, kP15F3[] = {1, 2, 5, 4, 7, 14, 10, 13};
constexpr std::size_t kP15F4[] = {2, 0, 3, 5, 8, 12, 11, 14};
constexpr Facet kPenta15Facets[] = {{ElementType::TRI6, kP15F0},
                                    {ElementType::TRI6, kP15F1},
                                    {ElementType::QUA8, kP15F2},
                                    {ElementType::QUA8, kP15F3},
                                    {ElementType::QUA8, kP15F4}};

constexpr std::size_t kPenta6Reversal[] = {0, 2, 1, 3, 5, 4};
constexpr std::size_t kPenta6Identity[] = {0, 1, 2, 3, 4, 5};
constexpr std::size_t kPenta15Reversal[] = {0, 2, 1, 3, 5, 4, 8, 7, 6, 11, 10, 9, 12, 14, 13};
constexpr std::size_t kPenta15Gmsh[] = {0, 1, 2, 3, 4, 5, 6, 9, 7, 12, 14, 13, 8, 10, 11};

// Gradients of the triangle's L_0, L_1, L_2 with respect to (ξ, η).
constexpr double kGradL[3][2] = {{-1, -1}, {1, 0}, {0, 1}};
// The triangle corners of the bottom (and top) mid-edge nodes.
constexpr Edge kTriangleEdges[] = {{0, 1}, {1, 2}, {2, 0}};

bool contains(const double* xi, double tol) {
  return contains_triangle(xi, tol) && xi[2] >= -tol && xi[2] <= 1 + tol;
}

// N_i = L_i (1 - ζ) at the bottom, N_(i+3) = L_i ζ at the top.
void penta6_shape(const double* xi, double* out) {
  const double L[3] = {1 - xi[0] - xi[1], xi[0], xi[1]};
  const double z = xi[2];
  for (std::size_t i = 0; i < 3; ++i) {
    out[i] = L[i] * (1 - z);
    out[3 + i] = L[i] * z;
  }
}
void penta6_dshape(const double* xi, double* out) {
  const double L[3] = {1 - xi[0] - xi[1], xi[0], xi[1]};
  const double z = xi[2];
  for (std::size_t i = 0; i < 3; ++i) {
    double* bottom = out + 3 * i;
    double* top = out + 3 * (3 + i);
    for (std::size_t d = 0; d < 2; ++d) {
      bottom[d] = kGradL[i][d] * (1 - z);
      top[d] = kGradL[i][d] * z;
    }
    bottom[2] = -L[i];
    top[2] = L[i];
  }
}
// The TRI3 edge-midpoint rule times two-point Gauss-Legendre on ζ in
// [0, 1]; triangle point outer, ζ inner; weights 1/12. Exact for degree 2.
QuadraturePoints penta6_gauss() {
  constexpr double z1 = 0.21132486540518708, z2 = 0.7886751345948129, w = 0.08333333333333333;
  return {{0.5, 0, z1, 0.5, 0, z2, 0.5, 0.5, z1, 0.5, 0.5, z2, 0, 0.5, z1, 0, 0.5, z2}, {w, w, w, w, w, w}};
}

// With t = 2ζ - 1: corners N_i = L_i(1 - t)(2L_i - t - 2)/2 (bottom) and
// L_i(1 + t)(2L_i + t - 2)/2 (top); bottom and top mid-edge nodes
// 2 L_a L_b (1 ∓ t); vertical mid-edge nodes L_i(1 - t²).
void penta15_shape(const double* xi, double* out) {
  const double L[3] = {1 - xi[0] - xi[1], xi[0], xi[1]};
  const double t = 2 * xi[2] - 1;
  for (std::size_t i = 0; i < 3; ++i) {
    out[i] = L[i] * (1 - t) * (2 * L[i] - t - 2) / 2;
    out[3 + i] = L[i] * (1 + t) * (2 * L[i] + t - 2) / 2;
    const double lab = L[kTriangleEdges[i][0]] * L[kTriangleEdges[i][1]];
    out[6 + i] = 2 * lab * (1 - t);
    out[9 + i] = 2 * lab * (1 + t);
    out[12 + i] = L[i] * (1 - t * t);
  }
}
void penta15_dshape(const double* xi, double* out) {
  const double L[3] = {1 - xi[0] - xi[1], xi[0], xi[1]};
  const double t = 2 * xi[2] - 1;  // dt/dζ = 2
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t a = kTriangleEdges[i][0], b = kTriangleEdges[i][1];
    const double lab = L[a] * L[b];
    double* bottom = out + 3 * i;
    double* top = out + 3 * (3 + i);
    double* bottom_mid = out + 3 * (6 + i);
    double* top_mid = out + 3 * (9 + i);
    double* vertical = out + 3 * (12 + i);
    for (std::size_t d = 0; d < 2; ++d) {
      const double dlab = kGradL[a][d] * L[b] + L[a] * kGradL[b][d];
      bottom[d] = kGradL[i][d] * (1 - t) * (4 * L[i] - t - 2) / 2;
      top[d] = kGradL[i][d] * (1 + t) * (4 * L[i] + t - 2) / 2;
      bottom_mid[d] = 2 * dlab * (1 - t);
      top_mid[d] = 2 * dlab * (1 + t);
      vertical[d] = kGradL[i][d] * (1 - t * t);
    }
    bottom[2] = L[i] * (2 * t + 1 - 2 * L[i]);
    top[2] = L[i] * (2 * L[i] + 2 * t - 1);
    bottom_mid[2] = -4 * lab;
    top_mid[2] = 4 * lab;
    vertical[2] = -4 * L[i] * t;
  }
}
// tri6_gauss() times three-point Gauss-Legendre on ζ in [0, 1]; triangle
// point outer, ζ inner, 18 points; weight = triangle weight × ζ weight.
// Exact for degree 4.
QuadraturePoints penta15_gauss() {
  constexpr double z[3] = {0.1127016653792583, 0.5, 0.8872983346207417};
  constexpr double wz[3] = {0.2777777777777778, 0.4444444444444444, 0.2777777777777778};
  const QuadraturePoints tri = tri6_gauss();
  QuadraturePoints r;
  r.points.reserve(54);
  r.weights.reserve(18);
  for (std::size_t p = 0; p < tri.size(); ++p)
    for (std::size_t k = 0; k < 3; ++k) {
      r.points.push_back(tri.points[2 * p]);
      r.points.push_back(tri.points[2 * p + 1]);
      r.points.push_back(z[k]);
      r.weights.push_back(tri.weights[p] * wz[k]);
    }
  return r;
}

constexpr ElementKindDefinition kPenta6{
    .type = ElementType::PENTA6,
    .nodes_per_cell = 6,
    .corner_count = 6,
    .ref_nodes = std::span(kNodes, 18),
    .ref_centroid = kCentroid,
    .ref_measure = 0.5,
    .facets = kPenta6Facets,
    .edges = kEdges,
    .reversal_permutation = kPenta6Reversal,
    .gmsh_permutation = kPenta6Identity,
    .med_permutation = kPenta6Reversal,
    .degree = Interpolation::LAGRANGE1,
    .vtk_code = 13,
    .gmsh_code = 6,
    .quadratic = ElementType::PENTA15,
    .linear_parent = std::nullopt,
    .splits = {},
    .shape = penta6_shape,
    .dshape = penta6_dshape,
    .gauss = penta6_gauss,
    .contains = contains,
    .clamp = leave_unchanged,
};
static_assert(well_formed(kPenta6));

constexpr ElementKindDefinition kPenta15{
    .type = ElementType::PENTA15,
    .nodes_per_cell = 15,
    .corner_count = 6,
    .ref_nodes = kNodes,
    .ref_centroid = kCentroid,
    .ref_measure = 0.5,
    .facets = kPenta15Facets,
    .edges = kEdges,
    .reversal_permutation = kPenta15Reversal,
    .gmsh_permutation = kPenta15Gmsh,
    .med_permutation = kPenta15Reversal,
    .degree = Interpolation::LAGRANGE2,
    .vtk_code = 26,
    .gmsh_code = 18,
    .quadratic = std::nullopt,
    .linear_parent = ElementType::PENTA6,
    .splits = {},
    .shape = penta15_shape,
    .dshape = penta15_dshape,
    .gauss = penta15_gauss,
    .contains = contains,
    .clamp = leave_unchanged,
};
static_assert(well_formed(kPenta15));

}  // namespace

constinit const ElementKind kind_penta6{kPenta6};
constinit const ElementKind kind_penta15{kPenta15};

}  // namespace ror::detail
