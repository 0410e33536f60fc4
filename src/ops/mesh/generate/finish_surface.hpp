// Finishing a freshly built quadrilateral surface into the surface cell
// type the caller asked for.
#pragma once

#include <string_view>

#include "atoms/element_type.hpp"
#include "containers/mesh/mesh.hpp"
#include "core/error.hpp"

namespace ror::ops::mesh {

// QUA4: the mesh itself; TRI3: qua4_to_tri3; TRI6: qua4_to_tri3 then
// to_quadratic; QUA8: to_quadratic; QUA9: to_quadratic then qua8_to_qua9.
// Any other type: "{name}: unsupported element type {} (expected QUA4,
// TRI3, QUA8, QUA9, TRI6)". The intermediate meshes are released on the
// way, which gives back their cells' node counts.
Result<Mesh> finish_surface(Mesh mesh, ElementType type, std::string_view name);

// Whether finish_surface accepts the type (callers check it before they
// create nodes).
bool is_surface_finish(ElementType type);
// The refusal of an unsupported finish.
Error unsupported_surface_finish(std::string_view name, ElementType type);

// Each QUA4 cell (a, b, c, d) as triangles (a, b, c), (a, c, d). A TRI3
// sub-mesh is copied as it is; any other type is refused with
// "qua4_to_tri3: submesh {} is {}, not QUA4" before anything is built.
Result<Mesh> qua4_to_tri3(const Mesh& mesh);

// Each QUA8 cell completed by a centre node at the mean of its four
// corners (one batch of centres per sub-mesh, after its cells were read).
// A TRI6 sub-mesh (the leftover triangles of a mixed surface) is kept as
// it is; any other type is refused with "qua8_to_qua9: submesh {} is {},
// not QUA8" before any centre is added.
Result<Mesh> qua8_to_qua9(const Mesh& mesh);

}  // namespace ror::ops::mesh
