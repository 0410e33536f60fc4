// How a finite-element sub-space represents a field inside each cell.
//
//   LAGRANGE1       the kind's own shape functions, on the linear types
//   LAGRANGE2       the kind's own shape functions, on the quadratic types
//   HERMITE3        cubic Hermite functions on SEG2 (values and slopes at
//                   both ends, for Euler-Bernoulli beams)
//   MODEL_EMBEDDED  no field basis: the formulation owns its interpolation;
//                   accepted on every type except POI1
//
// No interpolation accepts POI1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "atoms/element_type.hpp"
#include "core/error.hpp"
#include "core/options.hpp"

namespace ror {

enum class Interpolation : std::uint8_t { LAGRANGE1 = 0, LAGRANGE2 = 1, HERMITE3 = 2, MODEL_EMBEDDED = 3 };

inline constexpr std::size_t kInterpolationCount = 4;

// Display form ("MODEL_EMBEDDED"); messages use it.
std::string_view name(Interpolation i);
// Debug form ("ModelEmbedded").
std::string_view debug_name(Interpolation i);

// The named option "interpolation": the four names plus the aliases LAG1,
// LAG2, HER3, MODELEMBEDDED and EMBEDDED (aliases are never listed in the
// "expected" text).
extern const OptionTable kInterpolationOption;
Result<Interpolation> parse_interpolation(std::string_view text);

// Whether `interpolation` is defined on `type` and `xi_len` is the length
// of reference point it takes (1 for HERMITE3, the type's topological
// dimension otherwise). Fails with
//   "interpolation {} is not defined for {}"   (checked first)
//   "xi has length {}, expected {} for {}".
Status check(Interpolation interpolation, ElementType type, std::size_t xi_len);

// Number of field shape functions per cell: 4 for HERMITE3, the type's node
// count otherwise. Only meaningful for pairs that `check` accepts.
std::size_t shape_count(Interpolation interpolation, ElementType type);

// The field basis at xi, filling `out` (shape_count values). Allocates
// nothing; `out` of another length is a caller defect. Fails as `check`,
// and for MODEL_EMBEDDED, which has no basis.
Status shape_into(Interpolation interpolation, ElementType type, std::span<const double> xi,
                  std::span<double> out);
// First reference derivatives, node-major (shape_count × topological
// dimension values; 4 values d/dξ for HERMITE3).
Status dshape_dxi_into(Interpolation interpolation, ElementType type, std::span<const double> xi,
                       std::span<double> out);
// Second reference derivatives d²/dξ², HERMITE3 only (4 values); the
// Lagrange families refuse, having no second derivatives tabulated.
Status d2shape_dxi2_into(Interpolation interpolation, ElementType type, std::span<const double> xi,
                         std::span<double> out);

// The same evaluations into new lists.
Result<std::vector<double>> shape(Interpolation interpolation, ElementType type, std::span<const double> xi);
Result<std::vector<double>> dshape_dxi(Interpolation interpolation, ElementType type,
                                       std::span<const double> xi);
Result<std::vector<double>> d2shape_dxi2(Interpolation interpolation, ElementType type,
                                         std::span<const double> xi);

}  // namespace ror
