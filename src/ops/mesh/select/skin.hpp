// The skin of a volume mesh: the facets of its volume cells that no other
// cell shares, split into flat faces.
//
// Facets are matched on their sorted corner ids, pooled across every
// volume sub-mesh, so a TET4 and a TET10 sharing a triangle cancel. Each
// boundary facet keeps its own type (QUA4 of a HEX8, TRI6 of a TET10, QUA9
// of a HEX27), its nodes in the catalogue's outward order — reversed for a
// left-handed cell, so every facet points out of its cell whatever the
// cells' handedness — and the input's node ids. Faces are flooded across shared corner edges while the unit
// normals (Newell's rule) of neighbouring facets stay within `angle_deg`;
// the result holds one sub-mesh per face and facet type, faces in order of
// their first facet, types by name. POI1 sub-meshes are ignored.
#pragma once

#include "containers/mesh/mesh.hpp"
#include "core/error.hpp"

namespace ror::ops::mesh {

Result<Mesh> skin(const Mesh& mesh, double angle_deg);

}  // namespace ror::ops::mesh
