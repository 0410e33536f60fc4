/*
 * Picks the nodes of a mesh that lie in, on or below a geometric shape and returns them as POI1
 * sub-meshes, built from each input sub-mesh in turn. The public functions mostly forward to one
 * function per shape, with a flag that chooses between two variants. Each shape first creates a
 * Context, which fixes the error prefix, dimension and tolerance, then checks its arguments
 * through it, and last hands a point test to the shared selection loop. The checks must come
 * first, because the tests divide by lengths and compare distances without looking for zero or
 * NaN.
 */
#include "ops/mesh/select/points.hpp"

#include <boost/unordered/unordered_flat_set.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

#include "core/format.hpp"
#include "core/function_ref.hpp"

namespace ror::ops::mesh {
namespace {

// A starting point, a direction and the distance to the far end. The direction must have length 1,
// since axial() reads distances straight from dot products with it.
struct Axis {
  std::vector<double> base;
  std::vector<double> unit;
  double length;
};

// The set-up shared by every selector: name, dimension and tolerance.
class Context {
 public:
  // Without a given tolerance, the default is a millionth of the diagonal of the box around the
  // nodes the cells use: a 3 by 4 rectangle has diagonal 5 and gets 5e-6.
  static Result<Context> create(std::string_view name, Tol tol, const Mesh& mesh) {
    // Written as a negated comparison so that NaN, which fails every ordering, is refused here;
    // infinity passes and is caught by the next line.
    if (tol && !(*tol >= 0.0)) return fail("{}: tol must be ≥ 0, got {}", name, num(*tol));
    if (tol && !std::isfinite(*tol)) return fail("{}: tol must be finite, got {}", name, num(*tol));
    Context ctx{name, 0, tol.value_or(0.0)};
    // An empty mesh leaves the dimension at 0, which the checks below read as "unknown" and accept
    // with points of any size.
    if (mesh.empty()) return ctx;
    const CoordsHandle coords = ROR_TRY(mesh.coords());
    const std::size_t dim = coords.read()->dim();
    ctx.dim_ = dim;
    if (tol) return ctx;
    // The box starts inside out, so the first ordinary coordinate replaces both bounds.
    std::vector<double> lo(dim, std::numeric_limits<double>::infinity());
    std::vector<double> hi(dim, -std::numeric_limits<double>::infinity());
    // Each sub-mesh's lock is taken before the registry's (the lock order
    // of sub-meshes and registries).
    for (const auto& part : mesh.subs) {
      auto g = part.read();
      auto c = coords.read();
      const auto pos = c->active_positions();
      for (NodeId id : g->connectivity()) {
        if (!c->is_live(id)) return node_not_found(id);
        for (std::size_t k = 0; k < dim; ++k) {
          const double x = pos[std::size_t{id} * dim + k];
          if (x < lo[k]) lo[k] = x;
          if (x > hi[k]) hi[k] = x;
        }
      }
    }
    double sum = 0.0;
    for (std::size_t k = 0; k < dim; ++k) {
      const double e = hi[k] - lo[k];
      // If no coordinate was recorded the extent is still -inf, and an infinite coordinate also
      // makes it non-finite. Such an axis adds nothing, which keeps the tolerance finite where
      // squaring it would not.
      if (std::isfinite(e)) sum += e * e;
    }
    ctx.tol_ = 1e-6 * std::sqrt(sum);
    return ctx;
  }

  double tol() const { return tol_; }
  std::size_t dim() const { return dim_; }

  // A point or direction with a coordinate that is not a finite number
  // makes every test false (or every test true): refused, as a radius
  // that is not a number is, rather than selecting nothing or everything
  // without a word.
  Status point(Vec p, std::string_view what) const {
    if (dim_ != 0 && p.size() != dim_) return fail("{}: {} has {} coordinates, mesh is {}-D", name_, what, p.size(), dim_);
    for (double x : p)
      if (!std::isfinite(x)) {
        std::string given;
        for (std::size_t i = 0; i < p.size(); ++i) given += (i ? ", " : "") + num_str(p[i]);
        return fail("{}: {} must have finite coordinates, got [{}]", name_, what, given);
      }
    return {};
  }
  // A size: a finite number ≥ 0 (an infinite radius would select by a
  // comparison with inf or NaN, which the shapes decide differently).
  Status radius(double r, std::string_view what) const {
    if (!(r >= 0.0)) return fail("{}: {} must be ≥ 0, got {}", name_, what, num(r));
    if (!std::isfinite(r)) return fail("{}: {} must be finite, got {}", name_, what, num(r));
    return {};
  }
  // The direction divided by its length, measured on the vector scaled by
  // its largest coordinate: a direction of very large or very small
  // coordinates (whose squares leave the range of doubles) is the same
  // direction.
  Result<std::vector<double>> unit_vector(Vec v, std::string_view what) const {
    // For (3e200, 4e200) the largest coordinate scales the vector to (0.75, 1), whose length 1.25
    // gives (0.6, 0.8); squaring the original would overflow. An empty vector, which point() lets
    // through on an empty mesh, is refused as zero.
    ROR_TRY(point(v, what));
    double top = 0.0;
    for (double x : v) top = std::max(top, std::fabs(x));
    if (top == 0.0) return fail("{}: {} must not be the zero vector", name_, what);
    std::vector<double> u(v.begin(), v.end());
    double s = 0.0;
    for (double& x : u) {
      x /= top;
      s += x * x;
    }
    const double n = std::sqrt(s);
    for (double& x : u) x /= n;
    return u;
  }
  // Both ends must have passed point() already. From (0,0,0) to (0,0,2) it yields direction
  // (0,0,1) and length 2. The shorter size is used because on an empty mesh the two sizes are not
  // compared.
  Result<Axis> axis(Vec a, Vec b, std::string_view an, std::string_view bn) const {
    const std::size_t n = std::min(a.size(), b.size());
    std::vector<double> d(n);
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      d[i] = b[i] - a[i];
      s += d[i] * d[i];
    }
    if (s == 0.0) return fail("{}: {} and {} must not coincide (zero-length axis)", name_, an, bn);
    const double len = std::sqrt(s);
    // Finite ends can still overflow in the difference or its square, and dividing by an infinite
    // length would leave no usable direction.
    if (!std::isfinite(len))
      return fail("{}: {} and {} are too far apart — their distance is beyond the largest double", name_, an, bn);
    for (double& x : d) x /= len;
    return Axis{std::vector<double>(a.begin(), a.end()), std::move(d), len};
  }
  Status torus_dim() const {
    if (dim_ != 3 && dim_ != 0) return fail("{}: a torus needs a 3-D mesh, this one is {}-D", name_, dim_);
    return {};
  }

  // The selection loop: the distinct nodes of each sub-mesh in order of
  // first appearance, each tested once at its active position.
  Result<Mesh> select(const Mesh& mesh, FunctionRef<bool(Vec)> test) const {
    Mesh out;
    for (const auto& part : mesh.subs) {
      std::vector<NodeId> distinct;
      // The lambda confines the part's lock to the walk over its connectivity; only the ids and
      // the registry handle leave it, so the registry is locked afterwards, not inside.
      CoordsHandle coords = [&] {
        auto g = part.read();
        const auto conn = g->connectivity();
        boost::unordered_flat_set<NodeId> seen;
        seen.reserve(conn.size());
        // insert() reports true only on first sight, so 5, 7, 5, 9 becomes 5, 7, 9. The set is new
        // for each part, so a node shared by two parts can be picked in both.
        for (NodeId id : conn)
          if (seen.insert(id).second) distinct.push_back(id);
        return g->coords();
      }();
      // Filled under the registry's read lock, which the inner block drops before the new sub-mesh
      // is created on that same registry.
      std::vector<NodeId> picked;
      {
        auto c = coords.read();
        const std::size_t dim = c->dim();
        const auto pos = c->active_positions();
        for (NodeId id : distinct) {
          if (!c->is_live(id)) return node_not_found(id);
          if (test(pos.subspan(std::size_t{id} * dim, dim))) picked.push_back(id);
        }
      }
      SubMesh sub = ROR_TRY(SubMesh::poi1_from_node_ids(coords, picked));
      ROR_TRY(out.add_sub(SubMeshHandle::adopt(std::move(sub))));
    }
    return out;
  }

 private:
  Context(std::string_view n, std::size_t d, double t) : name_(n), dim_(d), tol_(t) {}
  // A view, not a copy: the text must outlive the Context. The callers here pass string literals.
  std::string_view name_;
  std::size_t dim_;
  double tol_;
};

double distance(Vec p, Vec c) {
  const std::size_t n = std::min(p.size(), c.size());
  double s = 0.0;
  for (std::size_t i = 0; i < n; ++i) s += (p[i] - c[i]) * (p[i] - c[i]);
  return std::sqrt(s);
}

// Axial coordinate t and radial distance r of p about an axis.
std::pair<double, double> axial(Vec p, const Axis& ax) {
  const std::size_t n = std::min(p.size(), ax.unit.size());
  double t = 0.0;
  for (std::size_t i = 0; i < n; ++i) t += (p[i] - ax.base[i]) * ax.unit[i];
  double r2 = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    // Taking the axial part away leaves the perpendicular part, in 2-D as in 3-D. With base at the
    // origin and direction (0,0,1), the point (3,4,2) has t = 2, remainder (3,4,0) and r = 5.
    const double d = (p[i] - ax.base[i]) - t * ax.unit[i];
    r2 += d * d;
  }
  return {t, std::sqrt(r2)};
}

// With radius 2 and tolerance 0.1, "on" keeps distances from 1.9 to 2.1 and "in" keeps everything
// up to 2.1.
Result<Mesh> sphere(std::string_view name, bool on, const Mesh& m, Vec center, double radius, Tol tol) {
  const Context ctx = ROR_TRY(Context::create(name, tol, m));
  ROR_TRY(ctx.point(center, "center"));
  ROR_TRY(ctx.radius(radius, "radius"));
  const double t = ctx.tol(), reach = radius + t;
  return ctx.select(m, [&](Vec p) {
    const double d = distance(p, center);
    return on ? std::abs(d - radius) <= t : d <= reach;
  });
}

// The end planes bound both variants, but "on" means the side wall alone: a point in the middle of
// an end disc is in the cylinder and not on it, unless the radius is within the tolerance.
Result<Mesh> cylinder(std::string_view name, bool on, const Mesh& m, Vec base, Vec top, double radius, Tol tol) {
  const Context ctx = ROR_TRY(Context::create(name, tol, m));
  ROR_TRY(ctx.point(base, "base"));
  ROR_TRY(ctx.point(top, "top"));
  ROR_TRY(ctx.radius(radius, "radius"));
  const Axis ax = ROR_TRY(ctx.axis(base, top, "base", "top"));
  const double t = ctx.tol(), end = ax.length + t, reach = radius + t;
  return ctx.select(m, [&](Vec p) {
    const auto [a, r] = axial(p, ax);
    if (!(-t <= a && a <= end)) return false;
    return on ? std::abs(r - radius) <= t : r <= reach;
  });
}

Result<Mesh> cone(std::string_view name, bool on, const Mesh& m, Vec base, Vec top, double r0, double r1, Tol tol) {
  const Context ctx = ROR_TRY(Context::create(name, tol, m));
  ROR_TRY(ctx.point(base, "base"));
  ROR_TRY(ctx.point(top, "top"));
  ROR_TRY(ctx.radius(r0, "base_radius"));
  ROR_TRY(ctx.radius(r1, "top_radius"));
  const Axis ax = ROR_TRY(ctx.axis(base, top, "base", "top"));
  const double t = ctx.tol(), L = ax.length, end = L + t;
  // The division relies on axis() having refused a zero length.
  const double slope = (r1 - r0) / L;
  // The test compares radii, but the wall is slanted, so a perpendicular distance t shows as a
  // larger radial gap. Radii 0 and 3 over length 4 give slope 0.75 and factor 1.25, so t = 0.1
  // allows 0.125.
  const double band = t * std::sqrt(1.0 + slope * slope);
  return ctx.select(m, [&](Vec p) {
    const auto [a, r] = axial(p, ax);
    if (!(-t <= a && a <= end)) return false;
    // A point in the tolerance margin beyond an end is compared with that end's radius, not with
    // one extrapolated past it, which could be negative.
    const double f = std::clamp(a / L, 0.0, 1.0);
    const double rf = r0 + (r1 - r0) * f;
    return on ? std::abs(r - rf) <= band : r <= rf + t;
  });
}

Result<Mesh> torus(std::string_view name, bool on, const Mesh& m, Vec center, Vec axis, double major, double minor,
                   Tol tol) {
  const Context ctx = ROR_TRY(Context::create(name, tol, m));
  // Checked before the center, so a 2-D mesh is told that a torus needs 3-D instead of getting a
  // complaint about coordinate counts.
  ROR_TRY(ctx.torus_dim());
  ROR_TRY(ctx.point(center, "center"));
  ROR_TRY(ctx.radius(major, "major_radius"));
  ROR_TRY(ctx.radius(minor, "minor_radius"));
  const std::vector<double> a = ROR_TRY(ctx.unit_vector(axis, "axis"));
  const std::vector<double> c(center.begin(), center.end());
  const double t = ctx.tol(), reach = minor + t;
  return ctx.select(m, [&](Vec p) {
    const std::size_t n = std::min({p.size(), a.size(), c.size()});
    double h = 0.0;
    for (std::size_t i = 0; i < n; ++i) h += (p[i] - c[i]) * a[i];
    double rho2 = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double d = (p[i] - c[i]) - h * a[i];
      rho2 += d * d;
    }
    const double rho = std::sqrt(rho2);
    // In the half-plane through the axis and the point, this is the distance to the tube's center
    // at height 0 and radius major. With major 3, minor 1 and axis z, the point (3,0,1) has h = 1,
    // rho = 3 and d = 1, so it is on the surface.
    const double d = std::sqrt(h * h + (rho - major) * (rho - major));
    return on ? std::abs(d - minor) <= t : d <= reach;
  });
}

// The signed distance is positive on the side the normal points to, so reversing the normal swaps
// the side kept by "below". That variant also keeps the plane itself and the margin t above it.
Result<Mesh> plane(std::string_view name, bool below, const Mesh& m, Vec origin, Vec normal, Tol tol) {
  const Context ctx = ROR_TRY(Context::create(name, tol, m));
  ROR_TRY(ctx.point(origin, "origin"));
  const std::vector<double> n = ROR_TRY(ctx.unit_vector(normal, "normal"));
  const double t = ctx.tol();
  return ctx.select(m, [&](Vec p) {
    const std::size_t k = std::min({p.size(), n.size(), origin.size()});
    double s = 0.0;
    for (std::size_t i = 0; i < k; ++i) s += (p[i] - origin[i]) * n[i];
    return below ? s <= t : std::abs(s) <= t;
  });
}

}  // namespace

Result<Mesh> points_in_sphere(const Mesh& m, Vec center, double radius, Tol tol) {
  return sphere("points_in_sphere", false, m, center, radius, tol);
}
Result<Mesh> points_on_sphere(const Mesh& m, Vec center, double radius, Tol tol) {
  return sphere("points_on_sphere", true, m, center, radius, tol);
}
Result<Mesh> points_in_cylinder(const Mesh& m, Vec base, Vec top, double radius, Tol tol) {
  return cylinder("points_in_cylinder", false, m, base, top, radius, tol);
}
Result<Mesh> points_on_cylinder(const Mesh& m, Vec base, Vec top, double radius, Tol tol) {
  return cylinder("points_on_cylinder", true, m, base, top, radius, tol);
}
Result<Mesh> points_in_cone(const Mesh& m, Vec base, Vec top, double base_radius, double top_radius, Tol tol) {
  return cone("points_in_cone", false, m, base, top, base_radius, top_radius, tol);
}
Result<Mesh> points_on_cone(const Mesh& m, Vec base, Vec top, double base_radius, double top_radius, Tol tol) {
  return cone("points_on_cone", true, m, base, top, base_radius, top_radius, tol);
}
Result<Mesh> points_in_torus(const Mesh& m, Vec center, Vec axis, double major_radius, double minor_radius, Tol tol) {
  return torus("points_in_torus", false, m, center, axis, major_radius, minor_radius, tol);
}
Result<Mesh> points_on_torus(const Mesh& m, Vec center, Vec axis, double major_radius, double minor_radius, Tol tol) {
  return torus("points_on_torus", true, m, center, axis, major_radius, minor_radius, tol);
}
// Here the flag means "below", so false selects the nodes on the plane, whereas for the other
// shapes true means "on".
Result<Mesh> points_on_plane(const Mesh& m, Vec origin, Vec normal, Tol tol) {
  return plane("points_on_plane", false, m, origin, normal, tol);
}
Result<Mesh> points_below_plane(const Mesh& m, Vec origin, Vec normal, Tol tol) {
  return plane("points_below_plane", true, m, origin, normal, tol);
}
// The axial coordinate is not tested, so the line runs on past both points: with a = (0,0) and b =
// (1,0), a node at (7,0) is selected.
Result<Mesh> points_on_line(const Mesh& m, Vec a, Vec b, Tol tol) {
  const Context ctx = ROR_TRY(Context::create("points_on_line", tol, m));
  ROR_TRY(ctx.point(a, "a"));
  ROR_TRY(ctx.point(b, "b"));
  const Axis ax = ROR_TRY(ctx.axis(a, b, "a", "b"));
  const double t = ctx.tol();
  return ctx.select(m, [&](Vec p) { return axial(p, ax).second <= t; });
}

}  // namespace ror::ops::mesh
