// Shared by the family sources of the element kinds (this directory) and
// the kind table; nothing else includes it.
#pragma once

#include <cmath>
#include <cstddef>
#include <span>
#include <type_traits>
#include <utility>

#include "atoms/element_kind.hpp"

namespace ror::detail {

// The 16 kinds, defined one family per source file (point.cpp,
// segment.cpp, ...). They are constant-initialised, so the kind table and
// any static initialiser may use them regardless of link order.
extern const ElementKind kind_poi1, kind_seg2, kind_tri3, kind_qua4, kind_tet4, kind_penta6, kind_pyra5,
    kind_hex8, kind_seg3, kind_tri6, kind_qua8, kind_tet10, kind_penta15, kind_hex20, kind_qua9, kind_hex27;

// Calls f(std::integral_constant<std::size_t, I>{}) for I = 0 .. N-1,
// unrolled at compile time, so that per-node loops over constexpr node
// tables compile to straight-line arithmetic.
template <std::size_t N, class F>
inline void for_each_node(F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (f(std::integral_constant<std::size_t, I>{}), ...);
  }(std::make_index_sequence<N>{});
}

// The quadratic Lagrange polynomials on the points -1, 0, 1, selected by a
// node coordinate c: ℓ₋(s) = s(s - 1)/2, ℓ₀(s) = 1 - s², ℓ₊(s) = s(s + 1)/2.
template <int C>
inline double lagrange2(double s) {
  if constexpr (C < 0) return s * (s - 1) / 2;
  else if constexpr (C == 0) return 1 - s * s;
  else return s * (s + 1) / 2;
}
template <int C>
inline double dlagrange2(double s) {
  if constexpr (C < 0) return s - 0.5;
  else if constexpr (C == 0) return -2 * s;
  else return s + 0.5;
}
// A node coordinate (-1, 0 or 1) as the template argument of lagrange2.
constexpr int sign_of(double c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

// Gauss-Legendre constants on [-1, 1], used exactly as written so that
// every build of a rule is bit-identical: two points ±1/√3 (weights 1) and
// three points -√(3/5), 0, √(3/5) (weights 5/9, 8/9, 5/9).
inline constexpr double kGauss2 = 0.5773502691896258;
inline constexpr double kGauss3 = 0.7745966692414834;
inline constexpr double kGauss3Outer = 0.5555555555555556;
inline constexpr double kGauss3Centre = 0.8888888888888888;
inline constexpr double kGauss3Points[3] = {-kGauss3, 0.0, kGauss3};
inline constexpr double kGauss3Weights[3] = {kGauss3Outer, kGauss3Centre, kGauss3Outer};

// Containment and clamping shared by the kinds of one reference cell.
// Comparisons are written so that a NaN coordinate fails them.
inline bool contains_cube(const double* xi, std::size_t dim, double tol) {
  for (std::size_t d = 0; d < dim; ++d)
    if (!(xi[d] >= -1 - tol && xi[d] <= 1 + tol)) return false;
  return true;
}
inline bool contains_triangle(const double* xi, double tol) {
  return xi[0] >= -tol && xi[1] >= -tol && xi[0] + xi[1] <= 1 + tol;
}
// Clamps each coordinate to [-1, 1]; a NaN coordinate goes to -1, the
// same way the triangle sends NaN to its lower bound 0.
inline void clamp_cube(double* xi, std::size_t dim) {
  for (std::size_t d = 0; d < dim; ++d) {
    if (!(xi[d] >= -1)) xi[d] = -1;
    else if (xi[d] > 1) xi[d] = 1;
  }
}
inline void leave_unchanged(double*) {}

// Compile-time checks of a definition's tables: lengths agree with the
// node count and dimension, the three node-order tables are permutations,
// and facets and edges name existing nodes and corners.
consteval bool is_permutation(std::span<const std::size_t> p) {
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] >= p.size()) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (p[j] == p[i]) return false;
  }
  return true;
}
consteval bool well_formed(const ElementKindDefinition& d) {
  const std::size_t npc = d.nodes_per_cell, dim = d.ref_centroid.size();
  if (d.ref_nodes.size() != npc * dim || d.corner_count > npc) return false;
  for (auto p : {d.reversal_permutation, d.gmsh_permutation, d.med_permutation})
    if (p.size() != npc || !is_permutation(p)) return false;
  for (const Facet& f : d.facets)
    for (std::size_t n : f.nodes)
      if (n >= npc) return false;
  for (const Edge& e : d.edges)
    if (e[0] >= d.corner_count || e[1] >= d.corner_count || e[0] == e[1]) return false;
  for (const CellSplit& s : d.splits)
    for (auto cell : s.cells)
      for (std::size_t n : cell)
        if (n >= npc) return false;
  return true;
}

}  // namespace ror::detail
