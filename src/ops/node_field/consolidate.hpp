// Consolidation of node fields: at most one zone per support sub-mesh.
#pragma once

#include "containers/node_field.hpp"
#include "error.hpp"

namespace ror {

// A new field in which the zones on one support (identity) are fused into
// one new zone carrying the union of their components (order of first
// appearance), each component taking the values of the first zone that
// carries it; later zones must agree exactly ("incoherent NodeField on
// shared support: node {}, component {}: {} ≠ {}"). A zone alone on its
// support is kept as the same handle, and a zone listed twice counts once.
// Groups keep the order of their first zone. The result then goes through
// NodeField::check, so zones on different supports must agree at the
// nodes they share. The input is left untouched.
Result<NodeField> consolidate(const NodeField& field);

}  // namespace ror
