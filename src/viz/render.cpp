#include "viz/render.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "viz/revolve.hpp"

namespace ror::viz {
namespace {

constexpr RgbColor kBlack{0, 0, 0};

}  // namespace

Pt Chart::to_px(P2 p) const {
  const double w = area.w - 2 * margin, h = area.h - 2 * margin;
  return {area.x + margin + (p.x - range.x_min) / (range.x_max - range.x_min) * w,
          area.y + margin + (range.y_max - p.y) / (range.y_max - range.y_min) * h};
}

Status render_primitives(const Area& area, const PlotOptions& options, const PrimList& input) {
  if (input.empty()) return {};
  PrimList swept;
  const PrimList* list = &input;
  if (options.revolve) {
    swept = revolve_primitives(input, *options.revolve);
    list = &swept;
  }
  const PrimList& L = *list;

  BBox box;
  for (const Vec3& p : L.pts) box.add(p);
  Vec3 centre{0.0, 0.0, 0.0};
  if (!box.empty())
    for (int a = 0; a < 3; ++a) centre[a] = (box.min[a] + box.max[a]) / 2.0;
  const Projector cam = Projector::make(options, centre);
  const double diag = box.diagonal();
  const double eps = box.empty() ? 0.001 : 0.001 * std::max(diag, 1.0);

  // Project every point once; depths per primitive.
  std::vector<P2> proj(L.pts.size());
  for (std::size_t i = 0; i < L.pts.size(); ++i) proj[i] = cam.project(L.pts[i]);
  std::vector<double> depth(L.size());
  for (std::size_t i = 0; i < L.size(); ++i) {
    const Prim& p = L.prims[i];
    double sum = 0.0;
    for (std::uint32_t k = 0; k < p.count; ++k) sum += cam.depth(L.pts[p.first + k]);
    double d = sum / (p.count == 0 ? 1.0 : static_cast<double>(p.count));
    if (p.kind == PrimKind::Outline) d -= eps;
    // A NaN depth sorts as the farthest, so the order stays a strict weak
    // ordering and such a primitive is painted first.
    depth[i] = std::isnan(d) ? std::numeric_limits<double>::infinity() : d;
  }
  std::vector<std::uint32_t> order(L.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return depth[a] > depth[b]; });

  const double E = (std::isfinite(diag) && diag >= std::numeric_limits<double>::min()) ? diag : 2.0;
  const double s = std::max(E / std::max(options.scale, 1e-6), 1e-9);
  const double aspect = area.h == 0 ? 1.0 : static_cast<double>(area.w) / area.h;
  double span_x, span_y;
  if (aspect < 1.0) {
    span_x = s;
    span_y = s / aspect;
  } else {
    span_x = s * aspect;
    span_y = s;
  }
  span_x *= 1.1;
  span_y *= 1.1;
  const Chart chart{area, 5.0, Viewport{-span_x / 2, span_x / 2, -span_y / 2, span_y / 2}};
  const Viewport& vp = chart.range;
  Canvas& cv = *area.canvas;

  std::vector<Pt> px;
  auto stroke_chains = [&](std::span<const P2> loop) -> Status {
    for (const auto& chain : clip_loop_chains(loop, vp)) {
      px.clear();
      for (P2 q : chain) px.push_back(chart.to_px(q));
      ROR_TRY(cv.polyline(px, kBlack, 1));
    }
    return {};
  };
  for (std::uint32_t i : order) {
    const Prim& p = L.prims[i];
    const std::span<const P2> pts(proj.data() + p.first, p.count);
    switch (p.kind) {
      case PrimKind::Point:
        if (vp.contains(pts[0])) ROR_TRY(cv.circle(chart.to_px(pts[0]), 3.0, p.color, true));
        break;
      case PrimKind::Segment:
        if (auto seg = vp.clip_segment(pts[0], pts[1])) {
          const Pt ab[2] = {chart.to_px(seg->first), chart.to_px(seg->second)};
          ROR_TRY(cv.polyline(ab, p.color, 2));
        }
        break;
      case PrimKind::Polygon: {
        const std::vector<P2> clipped = vp.clip_polygon(pts);
        if (clipped.size() < 3) break;
        // A NaN vertex (a node without a position) leaves cut points
        // without one: such a face cannot be filled.
        if (!std::all_of(clipped.begin(), clipped.end(), [](P2 q) { return std::isfinite(q.x + q.y); })) break;
        px.clear();
        for (P2 q : clipped) px.push_back(chart.to_px(q));
        ROR_TRY(cv.fill_polygon(px, p.color));
        if (p.outlined) ROR_TRY(stroke_chains(pts));
        break;
      }
      case PrimKind::Outline:
        ROR_TRY(stroke_chains(pts));
        break;
    }
  }
  return {};
}

}  // namespace ror::viz
