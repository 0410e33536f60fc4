// Copies of a mesh on fresh nodes whose positions are a function of the old
// ones: plain copies, translations, rotations and mirrors.
//
// Every operation here is `map_coords` with its own per-node map. The input
// mesh is only read; the fresh nodes (one per distinct node that the cells
// use, in ascending order of the ids they copy) are appended to its
// registry, which the result shares. The result holds one new unsealed
// sub-mesh per input sub-mesh, same order, element types, cell order and
// face colours. A map that reverses orientation asks for `reverse`: every
// cell is then re-ordered by its type's reversal permutation, so the copy's
// Jacobians keep their sign (and a surface's or a curve's cells, which have
// none, keep their normals' side); then every cell with a handedness
// passes the orientation step of new_cells.hpp, so a copy of a clockwise
// or left-handed cell comes out positive.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "containers/mesh/mesh.hpp"
#include "core/error.hpp"
#include "core/function_ref.hpp"

namespace ror::ops::mesh {

// The per-node map: the old position (dim values) in, the new one written
// into `out` (which arrives empty and must receive dim values).
using PointMap = FunctionRef<void(std::span<const double> in, std::vector<double>& out)>;

// Called once per used node, in ascending id order, under the registry's
// shared lock. Fails with "coords: mesh has no submeshes", "node {} not
// found or collected", "map_coords: the transform returned {} coordinates
// in a {}-D mesh" or the refusal of `Coords::add_nodes` (a non-finite
// coordinate, named "{op}: node {id} would get …" with the id the copy
// would have had); each of these before any node is added. Should a later
// step fail, the fresh nodes' creation counts are given back so that they
// can be collected. The new cells pass the orientation step of
// new_cells.hpp: a cell of negative Jacobian (in the input already)
// comes out positive, a degenerate one as it is.
Result<Mesh> map_coords(const Mesh& mesh, bool reverse, PointMap map, std::string_view op);

// The registry's dimension when `n` equals it, else
// "{op}: {what} has {n} components but the mesh is {dim}-D".
Result<std::size_t> dim_of(const Mesh& mesh, std::size_t n, std::string_view what, std::string_view op);

// An empty mesh for a mesh without sub-meshes; otherwise with `new_nodes`
// map_coords with the identity, without it the same cells on the same
// nodes; either way oriented as map_coords orients.
Result<Mesh> copy(const Mesh& mesh, bool new_nodes);

Result<Mesh> translate(const Mesh& mesh, std::span<const double> vector);
// Radians, counter-clockwise in 2-D about `center` (axis ignored);
// right-handed about the line through `center` along `axis` in 3-D.
Result<Mesh> rotate(const Mesh& mesh, double angle, std::span<const double> center,
                    const std::optional<std::vector<double>>& axis);

// x -> 2 center - x; cells re-ordered in odd dimensions.
Result<Mesh> symmetry_point(const Mesh& mesh, std::span<const double> center);
// Mirror about the line a-b in 2-D (re-ordered), half-turn about it in 3-D.
Result<Mesh> symmetry_line(const Mesh& mesh, std::span<const double> a, std::span<const double> b);
// Mirror through the plane of a, b, c (3-D only, always re-ordered).
Result<Mesh> symmetry_plane(const Mesh& mesh, std::span<const double> a, std::span<const double> b,
                            std::span<const double> c);

}  // namespace ror::ops::mesh
