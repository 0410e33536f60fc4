// The last repair every planar mesher runs on its cells: a triangle with a
// corner under 1° or over 175° (a needle, or a flat cap made of three
// nearly collinear nodes, as where a row closes against a contour that is
// straight there) is re-filled together with a neighbour, by a flip, a
// different split of the pair into a quadrangle and a triangle, or a new
// interior node; it is never handed back while a re-fill improves it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/cancel.hpp"
#include "core/error.hpp"

namespace ror::mesher {

// The bounds a planar mesher's triangles keep wherever the contour allows:
// no corner below kNeedleMinCorner, none above kNeedleMaxCorner (degrees).
inline constexpr double kNeedleMinCorner = 1.0;
inline constexpr double kNeedleMaxCorner = 175.0;

// Fans beside contour segments far longer than the size, the one shape
// both the triangulation and the pavers lay there (a segment is kept
// whole, so without them the cells closing against it end as needles):
// a segment over kFanLonger sizes gets the apex of an isosceles triangle
// with corners of kFanAngle on it, then the same over each new side,
// halving the sides each level down to kFanStop sizes. At 4° the fan's
// own smallest corners stay clear of kNeedleMinCorner.
inline constexpr double kFanLonger = 16.0;
inline constexpr double kFanStop = 2.0;
inline constexpr double kFanAngle = 0.06981317007977318;  // 4° in radians

// Whether the triangle (a, b, c) has a corner outside those bounds.
bool is_needle(const std::array<double, 2>& a, const std::array<double, 2>& b, const std::array<double, 2>& c);

// The index a node dropped by mend_needles is renumbered to.
inline constexpr std::uint32_t kDropped = 0xffffffffu;

struct NeedleMend {
  std::size_t mended = 0;  // re-fills and node moves made
  std::size_t left = 0;    // needles no local re-fill improves (the contour forces them)
  // Empty when no node was dropped; otherwise the new index of every node
  // (kDropped for the dropped ones), for the caller's own per-node lists.
  std::vector<std::uint32_t> renumbered;
};

// Re-fills the cells round each needle triangle. The cavities tried, in
// turn until one gives: the triangle with the cell across one of its
// edges that is not on the boundary (an edge used by one cell only), the
// triangle with all those neighbours, then one and two rings of cells
// further. A cavity is re-split without a new node (a flip; with `quads`,
// also a quadrangle and a triangle laid differently, or one quadrangle;
// and the triangulation of its whole ring whose worst triangle is best)
// or round a new node at its centre (a fan of triangles, or of
// quadrangles closed by a triangle). Nodes inside a cavity are dropped
// with it; only free nodes may be inside one: those numbered `fixed` or
// above (never contour nodes) that `movable`, when given, does not mark
// false (nodes past its end are free). A re-fill is
// taken only when every new corner is sound and the cavity's worst corner,
// judged against the bounds, improves; boundary nodes and edges never
// change. When no re-fill lifts a needle, its free inner corners are
// moved where the worst cell round each scores best, as long as no cell
// there that keeps the bounds leaves them.
// New nodes are appended to `points`; dropped ones are taken out and the
// rest renumbered (NeedleMend::renumbered). Cells stay counter-clockwise;
// the lists are rewritten only when something changed.
// `min_corner` (degrees) raises the lower bound for a caller that holds
// its triangles to more than kNeedleMinCorner (a paving held to the
// triangulation's worst cell): triangles with a corner under it are
// mended, and NeedleMend::left counts those left.
Result<NeedleMend> mend_needles(std::vector<std::array<double, 2>>& points,
                                std::vector<std::array<std::uint32_t, 4>>& quads,
                                std::vector<std::array<std::uint32_t, 3>>& tris, bool allow_quads,
                                std::size_t fixed, const Cancel& cancel,
                                const std::vector<bool>* movable = nullptr,
                                double min_corner = kNeedleMinCorner);

}  // namespace ror::mesher
