// Masks as free functions over either field kind: 0/1 fields of the same
// structure marking the values that lie in a band (ZoneSurface::mask for
// one zone, FieldSurface::mask for a whole field, zones in parallel).
#pragma once

#include <concepts>
#include <optional>

#include "containers/field.hpp"
#include "core/error.hpp"

namespace ror {

template <class F>
  requires requires(const F& f, const Band& b, const std::optional<ComponentNames>& c) {
    { f.mask(b, c) } -> std::same_as<Result<F>>;
  }
Result<F> mask(const F& field, const Band& band, const std::optional<ComponentNames>& components) {
  return field.mask(band, components);
}

template <class Z>
  requires requires(const Z& z, const Band& b, const std::optional<ComponentNames>& c) {
    { z.mask(b, c) } -> std::same_as<Z>;
  }
Z mask_zone(const Z& zone, const Band& band, const std::optional<ComponentNames>& components) {
  return zone.mask(band, components);
}

template <class Z>
Z mask_sub(const Z& zone, const Band& band, const std::optional<ComponentNames>& components) {
  return mask_zone(zone, band, components);
}

}  // namespace ror
