// The quadratic (Lagrange-2) copy of a linear mesh.
#pragma once

#include <string_view>

#include "containers/mesh/mesh.hpp"
#include "core/error.hpp"

namespace ror::ops::mesh {

// One output sub-mesh per input sub-mesh, in order, of the quadratic
// sibling type (SEG2→SEG3, TRI3→TRI6, QUA4→QUA8, TET4→TET10,
// PENTA6→PENTA15, HEX8→HEX20): the input cell's nodes, then one mid-edge
// node per edge in the type's edge order. One new node per distinct edge of
// the whole mesh, at its midpoint, shared by every cell using it; all of
// them added in one batch after every sub-mesh was checked and walked, so a
// refused mesh leaves the registry unchanged. Face colours carry over.
// Fails with "coords: mesh has no submeshes", "{op}: {} has no quadratic
// counterpart" or "node {} not found or collected"; `op` names the function
// the user called (line, sweep, a mesher) in every message of the step.
Result<Mesh> to_quadratic(const Mesh& mesh, std::string_view op = "to_quadratic");

}  // namespace ror::ops::mesh
