// Building the sub-meshes of an operation's result: the shape shared by
// every operation whose result mirrors its input part by part.
#pragma once

#include <optional>
#include <vector>

#include "containers/mesh/mesh.hpp"
#include "core/error.hpp"
#include "core/function_ref.hpp"

namespace ror::ops::mesh {

// Appends a new unsealed sub-mesh of `type` on `coords` holding `conn`
// (one count per occurrence), with `color` or the default face colour.
Status append_part(Mesh& out, const CoordsHandle& coords, ElementType type, std::vector<NodeId> conn,
                   std::optional<RgbColor> color = std::nullopt);

// One new sub-mesh per part of `mesh`, in order, with the part's element
// type and face colour, on the part's registry: `cells(part, conn)` fills
// the new connectivity while the part is read-locked; the lock is released
// before the new sub-mesh takes its counts. The first error ends the call.
Result<Mesh> mirror_parts(const Mesh& mesh, FunctionRef<Status(const SubMesh&, std::vector<NodeId>&)> cells);

}  // namespace ror::ops::mesh
