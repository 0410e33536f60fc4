// Contour parsing: a mesh of closed SEG2 loops (one per sub-mesh), in 2-D
// or lying in a plane in 3-D, turned into planar loops in a local frame,
// sorted by orientation into outer boundaries (counter-clockwise) and holes
// (clockwise), and grouped into domains. The input of the surface meshers.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "containers/mesh/mesh.hpp"
#include "containers/coords.hpp"
#include "core/error.hpp"

namespace ror::ops::mesh {

using Point2D = std::array<double, 2>;

// The local frame of a contour: the identity on the first two coordinates
// in 2-D, or a plane (origin, orthonormal e1, e2 with e1 × e2 the unit
// normal) in 3-D.
struct Frame {
  struct Identity {};
  struct Plane {
    std::array<double, 3> origin, e1, e2;
  };
  std::variant<Identity, Plane> kind;

  // Local coordinates of a position (at least 2 values, 3 for a plane);
  // a plane drops the distance from it.
  Point2D to_local(std::span<const double> p) const;
  // A new position: (u, v) in 2-D, origin + u·e1 + v·e2 in 3-D.
  std::vector<double> to_world(const Point2D& uv) const;
};

struct Loop2D {
  std::vector<NodeId> nodes;    // loop order, first node not repeated
  std::vector<Point2D> points;  // the matching local points
};

struct Domain {
  Loop2D outer;              // positive signed area
  std::vector<Loop2D> holes;  // negative signed area, in attachment order
};

struct Contour {
  Frame frame;
  std::vector<Domain> domains;
  CoordsHandle coords;
  std::uint8_t dim;
};

// Parses the contour mesh; `name` (the calling operation) prefixes every
// message. Loops are never reversed: each keeps the orientation its cells
// give it, and each hole goes to the first outer loop containing its first
// point.
Result<Contour> parse(std::string_view name, const Mesh& mesh);

}  // namespace ror::ops::mesh
