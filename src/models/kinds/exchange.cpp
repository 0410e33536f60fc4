/*
 * Holds the failing point-integration body that law-free exchange terms inherit: it ignores its
 * arguments and returns an error carrying the sub-model's label.
 */
#include "models/kinds/exchange.hpp"

#include "core/format.hpp"

namespace ror {

Status ExchangeKind::integrate_point(const CellGeom&, std::size_t, const ZoneLayout&, std::span<const double>,
                                     std::span<const double>, std::span<const double>, std::span<double>,
                                     std::optional<double>) const {
  return fail("{}: no point law — this sub-model integrates no behaviour", label());
}

}  // namespace ror
