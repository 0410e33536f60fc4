// Smooth colouring: every face of every cell is cut into small triangles
// in the cell's reference space and each takes the colour of the value the
// shape functions interpolate there; the cell's face outline stays one
// black loop through its corners. The shape-function values of the
// sub-vertices are computed once per element type and level.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "atoms/element_type.hpp"
#include "containers/mesh.hpp"
#include "viz/types.hpp"

namespace ror::viz {

// The highest subdivision level a plot accepts: a face costs level² small
// triangles.
inline constexpr std::uint32_t kMaxSmooth = 64;

struct FaceSubdivision {
  std::vector<double> shape;                      // sub-vertex × npc
  std::vector<std::array<std::uint32_t, 3>> tris;
  std::vector<double> corners;                    // corner × npc
};

struct CellSubdivision {
  std::size_t dim = 0;
  std::vector<double> seg_shape;  // (level + 1) × npc, dimension 1
  std::vector<FaceSubdivision> faces;
};

Result<CellSubdivision> subdivide(ElementType type, std::uint32_t level);

// The coloured primitives of one sub-mesh (the caller holds its lock) from
// the values at the nodes of every cell (cells × npc, flat).
// Polled for interruption (Ctrl-C) every few thousand cells when `cancel`
// is given. `edge_flags` and `skin` as for submesh_primitives.
Result<PrimList> submesh_primitives_smooth(const SubMesh& sm, std::span<const double> node_values,
                                           std::uint32_t level, Colormap cmap, double vmin, double vmax,
                                           const Cancel* cancel = nullptr,
                                           const std::vector<std::uint8_t>* edge_flags = nullptr,
                                           const std::optional<std::vector<bool>>* skin = nullptr);

}  // namespace ror::viz
