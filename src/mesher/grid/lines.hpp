// The frame and the lines of a structured grid core laid inside a planar
// contour: the grid angle chosen from the contour's own edge directions,
// the contour turned into the grid frame, the axis-aligned runs of contour
// edges, and the grid lines of `grid_surface` (every long axis-aligned run
// pins a line, close lines merge, gaps are cut at about the target size,
// copying a run's node spacing where one fits so grid nodes land on
// contour nodes). Also the clean-up of a cell mask both grid cores apply.
//
// Grid conventions shared by both cores: grid node (i, j) is x index first;
// cell (i, j) has the corners (i, j), (i + 1, j), (i + 1, j + 1), (i, j + 1),
// counter-clockwise; a cell mask holds cell (i, j) at index j·C + i for C
// cell columns, one byte per cell.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "mesher/common/contour.hpp"

namespace ror::mesher::grid {

using P2 = std::array<double, 2>;
using Mask = std::vector<std::uint8_t>;

// The turn from the contour's plane into the grid frame: the plane turned
// clockwise by the grid angle, so that the dominant edge direction becomes
// the x axis. The angle 0 gives exactly (1, 0) and leaves points as they are.
struct Rotation {
  double c = 1, s = 0;
  static Rotation of(double theta);
  bool identity() const { return c == 1 && s == 0; }
  P2 to_grid(const P2& p) const;
  P2 to_plane(const P2& p) const;
};

// The grid angle in [0, π/2): the edge direction (modulo a quarter turn)
// carrying the most contour length within 0.017 rad, when it carries at
// least 20 % of the length and clearly more (by 2 % of the length) than
// the axes already do; 0 otherwise.
double preferred_angle(const ops::mesh::Domain& domain);

// The same loop with every point turned into the grid frame.
ops::mesh::Loop2D turn(const ops::mesh::Loop2D& loop, const Rotation& r);

// A maximal chain of consecutive contour edges within about 14° of one
// axis: the coordinate along that axis of each of its points (reversed
// when decreasing), the mean of the other coordinate, and the axis.
struct Run {
  std::vector<double> values;
  double across = 0;
  bool horizontal = false;
};

// The runs of one closed loop, its walk starting at a change of edge class
// so that no run is cut in two.
std::vector<Run> runs_of(const std::vector<P2>& points);

// Nearest integer, halves away from zero, as a count (negative gives 0,
// too large saturates).
std::size_t round_count(double x);

// Merges line positions within `tol` of their cluster's running mean;
// returns the means in increasing order.
std::vector<double> cluster(std::vector<double> values, double tol);

// Subdivides every gap between increasing lines: affinely copying the
// best-fitting run's spacing, or else into gaps of about h.
std::vector<double> weave(const std::vector<double>& lines, const std::vector<const Run*>& patterns, double h);

// Drops kept cells with at most one kept side neighbour and cells touching
// another only at a corner, until nothing changes, so that the boundary of
// the kept cells never passes twice through one grid node.
void tidy(Mask& mask, std::size_t C, std::size_t R);

// Even-odd test of a point against a closed loop (a ray towards +x).
bool inside_loop(const std::vector<P2>& loop, double px, double py);

// The even-odd test of inside_loop for every point (xs[i], ys[r]) of a
// lattice at once, as a mask at r·|xs| + i: each row's crossings with the
// loop are computed with the same arithmetic and sorted, so the cost is
// the crossings plus the points rather than their product (a per-point
// test over a long contour made grid cores grow as n^1.5). Both lists
// must be non-decreasing. Ctrl-C is polled row by row.
Result<std::vector<std::uint8_t>> inside_loop_rows(const std::vector<P2>& loop, const std::vector<double>& xs,
                                                   const std::vector<double>& ys, const Cancel& cancel);

// The even-odd test of inside_loop for single points, with the loop's
// edges bucketed by horizontal slabs: a point looks only at the edges
// whose height range meets its slab (those are the only ones the test can
// count), with the same arithmetic, so the answers are inside_loop's at
// the cost of a few edges per point instead of the whole loop.
class LoopTester {
 public:
  explicit LoopTester(const std::vector<P2>& loop);
  bool inside(double px, double py) const;

 private:
  std::size_t slab(double y) const;
  const std::vector<P2>* loop_;
  double y0_ = 0, scale_ = 0;
  std::size_t slabs_ = 1;
  std::vector<std::uint32_t> at_, edges_;  // slab s holds edges_[at_[s] .. at_[s + 1])
};

// The cell of v among increasing lines: the last line not above v, kept
// within 0 … |lines| − 2.
std::size_t cell_index(double v, const std::vector<double>& lines);

// Key of grid node (i, j) in the hash maps of the cores.
inline std::uint64_t node_key(std::uint64_t i, std::uint64_t j) { return (i << 32) | j; }

struct Grid {
  std::vector<double> xs, ys;  // strictly increasing line positions in the grid frame
};

// What the lines stage of `grid_surface` gives the cell stage.
struct Lines {
  Rotation rot;
  ops::mesh::Loop2D outer;
  std::vector<ops::mesh::Loop2D> holes;
  Grid grid;
};
Lines lines_of(const ops::mesh::Domain& domain, double h);

}  // namespace ror::mesher::grid
