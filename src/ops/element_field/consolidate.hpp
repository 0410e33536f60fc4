// Consolidation of element fields: one zone per sub-space.
#pragma once

#include "containers/element_field.hpp"
#include "error.hpp"

namespace ror {

// A new field in which the zones on one sub-space (identity) are fused into
// one new zone carrying the union of their components (order of first
// appearance), each component taking the values of the first zone that
// carries it; later zones must agree exactly at every (cell, Gauss point)
// ("incoherent ElementField on shared support: cell {}, gauss {},
// component {}: {} ≠ {}"). A zone alone on its sub-space is kept as the
// same handle, and a zone listed twice counts once. Groups keep the order
// of their first zone. The input is left untouched.
Result<ElementField> consolidate(const ElementField& field);

}  // namespace ror
