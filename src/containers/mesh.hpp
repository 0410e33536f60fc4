// Sub-meshes, meshes and cells.
#pragma once

#include "containers/mesh/cell.hpp"      // IWYU pragma: export
#include "containers/mesh/mesh.hpp"      // IWYU pragma: export
#include "containers/mesh/rgb_color.hpp" // IWYU pragma: export
#include "containers/mesh/submesh.hpp"   // IWYU pragma: export
