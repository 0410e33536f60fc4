// The node selectors as module functions and `Mesh` methods.
#include <optional>
#include <vector>

#include "ops/mesh/select/points.hpp"
#include "py/ops/mesh_frame.hpp"
#include "py/ops/mesh_result.hpp"

namespace ror::py {
namespace {
namespace ROR_UNITY_ID {

namespace core = ror::ops::mesh;
using Vec = std::vector<double>;
using Tol = std::optional<NonNegative>;

// Exposes eleven geometric node selectors to Python, each as a module function and a `Mesh` method
// running the same body. A body receives arguments already converted, passes the shape to its core
// selector, and lets new_mesh turn the outcome into a new Mesh or a Python error. Further down, a
// MeshOp alias ties each body to its docstring, and the records at the end register both forms.
// The bodies neither check the geometry nor fill in a missing tolerance: an absent `tol` reaches
// the core as an empty optional.
PyResult<New<Mesh>> in_sphere(Shared<Mesh> m, Vec center, double radius, Tol tol) {
  return new_mesh(core::points_in_sphere(*m, center, radius, tol));
}
// Same arguments as in_sphere but a two-sided test: with radius 1 and tol 0.1, a node at distance
// 0.5 is inside the sphere yet not on it, since the band runs from 0.9 to 1.1.
PyResult<New<Mesh>> on_sphere(Shared<Mesh> m, Vec center, double radius, Tol tol) {
  return new_mesh(core::points_on_sphere(*m, center, radius, tol));
}
// `base` and `top` fix the axis, its length L and the origin of t. With base (0,0,0), top (0,0,2)
// and tol 0.1, t may run from -0.1 to 2.1.
PyResult<New<Mesh>> in_cylinder(Shared<Mesh> m, Vec base, Vec top, double radius, Tol tol) {
  return new_mesh(core::points_in_cylinder(*m, base, top, radius, tol));
}
// Differs from in_cylinder in the radial test alone. A node at the centre of an end disc has
// distance 0 to the axis, so it is left out unless the radius is itself within tol of 0.
PyResult<New<Mesh>> on_cylinder(Shared<Mesh> m, Vec base, Vec top, double radius, Tol tol) {
  return new_mesh(core::points_on_cylinder(*m, base, top, radius, tol));
}
PyResult<New<Mesh>> in_cone(Shared<Mesh> m, Vec base, Vec top, double base_radius, double top_radius, Tol tol) {
  return new_mesh(core::points_in_cone(*m, base, top, base_radius, top_radius, tol));
}
// The band is widened because the distance is measured square to the axis, not to the slanted
// surface. Radii 3 and 0 over L = 4 give a slope of magnitude 0.75 and a factor √(1 + 0.5625) =
// 1.25, so tol 0.1 allows 0.125 either side of r(t).
PyResult<New<Mesh>> on_cone(Shared<Mesh> m, Vec base, Vec top, double base_radius, double top_radius, Tol tol) {
  return new_mesh(core::points_on_cone(*m, base, top, base_radius, top_radius, tol));
}
// The distance is taken to the centre circle of the tube, not to `center`. With major_radius 3 and
// minor_radius 1, a node at `center` is 3 away from that circle and fails.
PyResult<New<Mesh>> in_torus(Shared<Mesh> m, Vec center, Vec axis, double major_radius, double minor_radius, Tol tol) {
  return new_mesh(core::points_in_torus(*m, center, axis, major_radius, minor_radius, tol));
}
// Measures the same distance as in_torus, so a node lying on the centre circle has distance 0 and
// fails unless minor_radius is within tol of 0.
PyResult<New<Mesh>> on_torus(Shared<Mesh> m, Vec center, Vec axis, double major_radius, double minor_radius, Tol tol) {
  return new_mesh(core::points_on_torus(*m, center, axis, major_radius, minor_radius, tol));
}
PyResult<New<Mesh>> on_plane(Shared<Mesh> m, Vec origin, Vec normal, Tol tol) {
  return new_mesh(core::points_on_plane(*m, origin, normal, tol));
}
// The distance is signed, so the direction of `normal` matters here, unlike in on_plane. For
// origin (0,0,0) and normal (0,0,2), a node at z = -5 passes and one at z = 5 does not; the length
// 2 has no effect on tol.
PyResult<New<Mesh>> below_plane(Shared<Mesh> m, Vec origin, Vec normal, Tol tol) {
  return new_mesh(core::points_below_plane(*m, origin, normal, tol));
}
// `a` and `b` give a direction, not end points: for a line from (0,0,0) to (1,0,0), a node at
// (100,0,0) passes.
PyResult<New<Mesh>> on_line(Shared<Mesh> m, Vec a, Vec b, Tol tol) {
  return new_mesh(core::points_on_line(*m, a, b, tol));
}

// A macro and not a constant, because adjacent string literals are joined before the docstring
// becomes a template argument. The text before it must end in a newline. As an example of the
// default, cell nodes spanning a 3 by 4 box have a diagonal of 5, hence a tol of 5e-6.
#define ROR_POINTS_TOL                                                                       \
  "Only nodes used by cells are candidates; the result has one POI1 sub-mesh per input\n"   \
  "sub-mesh, holding its passing nodes in order of first appearance (possibly none).\n"      \
  "`tol` defaults to 1e-6 times the diagonal of the bounding box of the cell nodes."

using InSphere = MeshOp<"points_in_sphere(mesh, center, radius, tol=None)\n--\n\n"
                        "The nodes **inside** the sphere: distance to `center` ≤ `radius` + tol\n"
                        "(a disc in 2-D).\n" ROR_POINTS_TOL,
                        &in_sphere>;
using OnSphere = MeshOp<"points_on_sphere(mesh, center, radius, tol=None)\n--\n\n"
                        "The nodes **on** the sphere: distance to `center` within tol of\n"
                        "`radius`, on either side (a circle in 2-D).\n" ROR_POINTS_TOL,
                        &on_sphere>;
using InCylinder = MeshOp<"points_in_cylinder(mesh, base, top, radius, tol=None)\n--\n\n"
                          "The nodes **inside** the capped cylinder of axis `base` → `top`:\n"
                          "axial coordinate t in [−tol, L + tol] and distance to the axis ≤\n"
                          "`radius` + tol.\n" ROR_POINTS_TOL,
                          &in_cylinder>;
using OnCylinder = MeshOp<"points_on_cylinder(mesh, base, top, radius, tol=None)\n--\n\n"
                          "The nodes **on** the lateral surface of the cylinder of axis `base`\n"
                          "→ `top`: t in [−tol, L + tol] and distance to the axis within tol of\n"
                          "`radius`; the end discs are not selected.\n" ROR_POINTS_TOL,
                          &on_cylinder>;
using InCone = MeshOp<"points_in_cone(mesh, base, top, base_radius, top_radius=0.0, tol=None)\n--\n\n"
                      "The nodes **inside** the capped truncated cone of radius `base_radius`\n"
                      "at `base` and `top_radius` at `top`: t in [−tol, L + tol] and distance\n"
                      "to the axis ≤ r(t) + tol, r(t) interpolated along the axis (the end\n"
                      "radius beyond the ends).\n" ROR_POINTS_TOL,
                      &in_cone>;
using OnCone = MeshOp<"points_on_cone(mesh, base, top, base_radius, top_radius=0.0, tol=None)\n--\n\n"
                      "The nodes **on** the lateral surface of the truncated cone: t in\n"
                      "[−tol, L + tol] and distance to the axis within tol·√(1 + slope²) of\n"
                      "r(t), a band tol wide measured across the slanted surface.\n" ROR_POINTS_TOL,
                      &on_cone>;
using InTorus = MeshOp<"points_in_torus(mesh, center, axis, major_radius, minor_radius, tol=None)\n--\n\n"
                       "The nodes **inside** the torus: distance to the circle of radius\n"
                       "`major_radius` around `center` in the plane normal to `axis` ≤\n"
                       "`minor_radius` + tol. 3-D only.\n" ROR_POINTS_TOL,
                       &in_torus>;
using OnTorus = MeshOp<"points_on_torus(mesh, center, axis, major_radius, minor_radius, tol=None)\n--\n\n"
                       "The nodes **on** the torus: that distance within tol of\n"
                       "`minor_radius`. 3-D only.\n" ROR_POINTS_TOL,
                       &on_torus>;
using OnPlane = MeshOp<"points_on_plane(mesh, origin, normal, tol=None)\n--\n\n"
                       "The nodes **on** the plane through `origin` with normal `normal` (of\n"
                       "any non-zero length): distance to the plane ≤ tol (a line in 2-D).\n" ROR_POINTS_TOL,
                       &on_plane>;
using BelowPlane = MeshOp<"points_below_plane(mesh, origin, normal, tol=None)\n--\n\n"
                          "The nodes **below** the plane: signed distance along the unit\n"
                          "normal ≤ tol, the half-space the normal points away from, plane\n"
                          "included; reverse the normal for the other side.\n" ROR_POINTS_TOL,
                          &below_plane>;
using OnLine = MeshOp<"points_on_line(mesh, a, b, tol=None)\n--\n\n"
                      "The nodes **on** the infinite line through `a` and `b`: distance to\n"
                      "the line ≤ tol, with no bound along it.\n" ROR_POINTS_TOL,
                      &on_line>;

#undef ROR_POINTS_TOL

// The records are namespace-scope objects that do their work on construction; nothing in the file
// refers to them by name. The numbers 70 to 80 are used once each, and must stay distinct from
// those of the other binding files.
FunctionRecord kInSphere(70, InSphere::function());
FunctionRecord kOnSphere(71, OnSphere::function());
FunctionRecord kOnPlane(72, OnPlane::function());
FunctionRecord kBelowPlane(73, BelowPlane::function());
FunctionRecord kOnLine(74, OnLine::function());
FunctionRecord kInCylinder(75, InCylinder::function());
FunctionRecord kOnCylinder(76, OnCylinder::function());
FunctionRecord kInCone(77, InCone::function());
FunctionRecord kOnCone(78, OnCone::function());
FunctionRecord kInTorus(79, InTorus::function());
FunctionRecord kOnTorus(80, OnTorus::function());
// The method docstrings are derived from the function ones, so `points_in_sphere(mesh, center,
// ...)` becomes `points_in_sphere($self, center, ...)`. A new selector needs an entry here as well
// as a FunctionRecord, or it exists in one form only.
MethodRecord kMethods("Mesh", {InSphere::method(), OnSphere::method(), InCylinder::method(), OnCylinder::method(),
                               InCone::method(), OnCone::method(), InTorus::method(), OnTorus::method(),
                               OnPlane::method(), BelowPlane::method(), OnLine::method()});

}  // namespace ROR_UNITY_ID
}  // namespace
}  // namespace ror::py
