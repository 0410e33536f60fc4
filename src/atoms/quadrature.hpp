// Integration rules of the element kinds.
//
// GAUSS is the full rule of each kind, REDUCED one point at the reference
// centroid weighted with the reference measure. The points of a rule come
// in a fixed order that element fields and exported Gauss rules follow;
// each kind's `gauss()` documents its rule, order and exactness degree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "atoms/element_type.hpp"
#include "core/error.hpp"
#include "core/options.hpp"

namespace ror {

enum class QuadratureRule : std::uint8_t { GAUSS = 0, REDUCED = 1 };

inline constexpr std::size_t kQuadratureRuleCount = 2;

// Display form ("GAUSS"); messages use it.
std::string_view name(QuadratureRule r);
// Debug form ("Gauss").
std::string_view debug_name(QuadratureRule r);

// The named option "quadrature rule": GAUSS and REDUCED, no aliases.
extern const OptionTable kQuadratureRuleOption;
Result<QuadratureRule> parse_quadrature_rule(std::string_view text);

// A rule: points flat and point-major (topological-dimension coordinates
// per point), one weight per point.
struct QuadraturePoints {
  std::vector<double> points;
  std::vector<double> weights;
  std::size_t size() const { return weights.size(); }
};

// The kind's GAUSS or REDUCED rule. Fails for POI1, which has no reference
// frame to integrate in, with "quadrature {} is not defined for POI1".
Result<QuadraturePoints> points(QuadratureRule rule, ElementType type);

// The six-point triangle rule of degree 4 (Dunavant), shared by TRI6 and
// the triangle factor of PENTA15's rule.
QuadraturePoints tri6_gauss();

}  // namespace ror
