// Matching the Gauss rules of exchange formats with the library's own.
//
// A format gives values at the points of its own rule, in its own
// reference element (its node numbering, its coordinates: a triangle on
// [0, 1] or on [-1, 1], ...). `RefMap::fit` finds the affine map x = A ξ + b
// from the library's reference element to the external one (least squares
// over the corners, then every node checked), `rule` carries the library's
// Gauss rule into the external element, and `match_gauss` says, for each
// library Gauss point, which point of an external rule it is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "atoms/element_type.hpp"
#include "atoms/quadrature.hpp"
#include "core/error.hpp"
#include "ops/mesh/io/node_order.hpp"

namespace ror::ops::mesh {

struct RefMap {
  std::array<double, 9> a{};  // t × t, row-major: row i gives external coordinate i
  std::array<double, 3> b{};
  std::size_t t = 0;
  double det = 0;
  double scale = 1;  // max(1, largest |coordinate| of the external nodes)

  // "{type}: no reference element to map" (POI1); "{type}: the reference
  // element holds {n} nodes of {t} coordinates, got {} values"; "{type}: the
  // external reference element is not an affine image of rororide's (node
  // {k} does not land where the {order} numbering puts it)".
  static Result<RefMap> fit(ElementType type, NodeOrder order, std::span<const double> ref_nodes);

  // A ξ + b into out (t values).
  void apply(std::span<const double> xi, std::span<double> out) const;
  // The library's full Gauss rule of the type carried into the external
  // element: points mapped in the library's order, weights times |det|.
  QuadraturePoints rule(ElementType type) const;
};

// For each library Gauss point g of the type, the index of the same point
// in the external rule (points point-major, one weight per point). Fails
// with the errors of RefMap::fit, "{type}: the external rule has {} point(s),
// rororide's has {}" and "{type}: Gauss point {g} of rororide's rule has no
// counterpart in the external rule (not the same quadrature)".
Result<std::vector<std::uint64_t>> match_gauss(ElementType type, NodeOrder order, std::span<const double> ref_nodes,
                                               std::span<const double> points, std::span<const double> weights);

}  // namespace ror::ops::mesh
