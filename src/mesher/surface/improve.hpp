// Improving a planar TRI3/QUA4 surface mesh with the paver's kernels:
// `regularize` moves interior nodes (smoother), `cleanup` repairs the
// connectivity (clean-up pass, then the meshers' needle repair),
// `merge_triangles` removes triangles in pairs. All three read the mesh into one working copy, `Surface`.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "containers/mesh/mesh.hpp"
#include "containers/coords.hpp"
#include "core/cancel.hpp"
#include "core/error.hpp"

namespace ror::mesher::surface {

// A compact 2-D picture of a mesh's surface cells, numbered locally in
// order of first appearance, every cell counter-clockwise.
struct Surface {
  explicit Surface(CoordsHandle c) : coords(std::move(c)) {}

  std::vector<std::array<double, 2>> positions;
  std::vector<std::array<std::uint32_t, 4>> quads;
  std::vector<std::array<std::uint32_t, 3>> tris;
  std::vector<bool> interior;  // false on an edge used by exactly one cell
  std::vector<NodeId> nodes;
  std::vector<std::array<double, 2>> initial;
  CoordsHandle coords;
  bool clockwise = false;  // more input cells ran clockwise than not

  // "{name}: only 2-D surface meshes are supported, got dim={}", "{name}:
  // only TRI3 and QUA4 cells can be improved, got {}", "node {} not found
  // or collected", "{name}: mesh has no surface cells (TRI3/QUA4)".
  // Polls `cancel` between slices of the cells, holding no lock then (a
  // signal handler may use the mesh).
  static Result<Surface> read(const Mesh& mesh, std::string_view name, const Cancel& cancel);
  // The cells over `ids` (one per local node), wound like most input cells
  // when `clockwise` is set, counter-clockwise otherwise (merge_triangles
  // clears it: its result is made of the cells it laid).
  Result<Mesh> emit(const std::vector<NodeId>& ids, std::string_view name) const;
  // A fresh mesh in which every moved interior node is a new node.
  Result<Mesh> to_mesh(std::string_view name) const;
  // Writes every interior node's position onto the node itself.
  Result<Mesh> write_positions(const Mesh& mesh) const;
};

// Each polls `cancel` at least every few thousand local steps and, when
// interrupted, returns the interruption with the input and its Coords
// unchanged. None of them makes the worst cell worse.
Result<Mesh> regularize(const Mesh& mesh, std::size_t sweeps, bool angular, bool in_place, const Cancel& cancel);
Result<Mesh> cleanup(const Mesh& mesh, const Cancel& cancel);
Result<Mesh> merge_triangles(const Mesh& mesh, const Cancel& cancel);

}  // namespace ror::mesher::surface
