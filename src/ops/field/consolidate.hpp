// Consolidation as a free function over either field kind: the zones that
// share one support are fused into one (NodeField::consolidate,
// ElementField::consolidate). The argument is left untouched.
#pragma once

#include <concepts>

#include "core/error.hpp"

namespace ror {

template <class F>
  requires requires(const F& f) {
    { f.consolidate() } -> std::same_as<Result<F>>;
  }
Result<F> consolidate(const F& field) {
  return field.consolidate();
}

}  // namespace ror
