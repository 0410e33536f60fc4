// Node selectors: the nodes of a mesh inside or on a simple shape.
//
// Each returns one POI1 sub-mesh per input sub-mesh, in the input's order:
// the sub-mesh's distinct nodes that pass the test, in order of first
// appearance (a node used by two sub-meshes is judged for each). Only nodes
// that cells use are candidates. Comparisons are inclusive and false for
// NaN, so a node with a NaN coordinate is never selected.
//
// `tol` absent: 1e-6 of the diagonal of the bounding box of every cell
// node (0 for a mesh without cells or sub-meshes). A mesh without
// sub-meshes has dimension 0, which switches the length checks off.
#pragma once

#include <optional>
#include <span>

#include "containers/mesh/mesh.hpp"
#include "core/error.hpp"

namespace ror::ops::mesh {

using Vec = std::span<const double>;
using Tol = std::optional<double>;

Result<Mesh> points_in_sphere(const Mesh& m, Vec center, double radius, Tol tol);
Result<Mesh> points_on_sphere(const Mesh& m, Vec center, double radius, Tol tol);
Result<Mesh> points_in_cylinder(const Mesh& m, Vec base, Vec top, double radius, Tol tol);
Result<Mesh> points_on_cylinder(const Mesh& m, Vec base, Vec top, double radius, Tol tol);
Result<Mesh> points_in_cone(const Mesh& m, Vec base, Vec top, double base_radius, double top_radius, Tol tol);
Result<Mesh> points_on_cone(const Mesh& m, Vec base, Vec top, double base_radius, double top_radius, Tol tol);
Result<Mesh> points_in_torus(const Mesh& m, Vec center, Vec axis, double major_radius, double minor_radius, Tol tol);
Result<Mesh> points_on_torus(const Mesh& m, Vec center, Vec axis, double major_radius, double minor_radius, Tol tol);
Result<Mesh> points_on_plane(const Mesh& m, Vec origin, Vec normal, Tol tol);
Result<Mesh> points_below_plane(const Mesh& m, Vec origin, Vec normal, Tol tol);
Result<Mesh> points_on_line(const Mesh& m, Vec a, Vec b, Tol tol);

}  // namespace ror::ops::mesh
