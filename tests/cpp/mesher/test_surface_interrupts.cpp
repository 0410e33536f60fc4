// Ctrl-C at any moment of a surface mesher or improver: the probe answers
// "interrupted" once, at its k-th poll, and never again (as Python's does:
// the poll that runs the handler consumes the signal). For every k up to
// the number of polls a whole run makes, the call must return that
// interruption — no step may take it for a failure of its own and go on —
// and the Coords must keep its nodes and positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "../core/cancel_probes.hpp"
#include "containers/mesh/submesh.hpp"
#include "mesher/delaunay2d/triangulate.hpp"
#include "mesher/grid/grid_surface.hpp"
#include "mesher/paving/pave.hpp"
#include "mesher/surface/improve.hpp"

namespace ror {
namespace {

using ror::testing::CountingCancel;
using ror::testing::OnceCancel;

// A 10 x 6 plate (sides cut at 1 / per_unit) with a round hole of radius
// 1.5 in 40 segments: the front closes round the hole with triangulated
// fills, the grid core covers the rest.
Mesh plate(const CoordsHandle& c, int per_unit) {
  std::vector<std::array<double, 2>> outer, hole;
  const std::array<std::array<double, 2>, 4> corners{{{0, 0}, {10, 0}, {10, 6}, {0, 6}}};
  for (int s = 0; s < 4; ++s) {
    const auto& a = corners[s];
    const auto& b = corners[(s + 1) % 4];
    const int n = static_cast<int>(std::lround(std::hypot(b[0] - a[0], b[1] - a[1]) * per_unit));
    for (int k = 0; k < n; ++k)
      outer.push_back({a[0] + (b[0] - a[0]) * k / n, a[1] + (b[1] - a[1]) * k / n});
  }
  for (int k = 40; k > 0; --k) {
    const double t = 2 * std::numbers::pi * k / 40;
    hole.push_back({3 + 1.5 * std::cos(t), 3 + 1.5 * std::sin(t)});
  }
  Mesh out;
  for (const auto* loop : {&outer, &hole}) {
    std::vector<double> xy;
    for (const auto& p : *loop) xy.insert(xy.end(), {p[0], p[1]});
    const NodeId f = c.write()->add_nodes(xy).value().first;
    const auto n = static_cast<NodeId>(loop->size());
    std::vector<NodeId> conn;
    for (NodeId k = 0; k < n; ++k) conn.insert(conn.end(), {f + k, f + (k + 1) % n});
    SubMesh sub = std::move(SubMesh::from_connectivity(c, ElementType::SEG2, conn)).value();
    EXPECT_TRUE(out.add_sub(SubMeshHandle::adopt(std::move(sub))).ok());
  }
  return out;
}

std::vector<std::array<double, 2>> positions(const CoordsHandle& c) {
  auto g = c.read();
  std::vector<std::array<double, 2>> out;
  for (NodeId id = 0; id < g->capacity(); ++id) {
    auto p = g->position(id);
    out.push_back(p.ok() ? std::array<double, 2>{(*p)[0], (*p)[1]} : std::array<double, 2>{NAN, NAN});
  }
  return out;
}

using Run = std::function<Result<Mesh>(const Cancel&)>;

// Interrupts `run` at `samples` polls spread over a whole run's polls.
void interrupt_everywhere(const CoordsHandle& c, const Run& run, std::size_t samples, const char* what) {
  CountingCancel count;
  {
    auto whole = run(count);
    ASSERT_TRUE(whole.ok()) << what << ": " << whole.error().display();
  }
  const std::size_t polls = count.calls;
  ASSERT_GT(polls, 2u) << what;
  const std::size_t capacity = c.read()->capacity();
  const auto before = positions(c);
  samples = std::min(samples, polls);
  for (std::size_t i = 0; i < samples; ++i) {
    const std::size_t at = 1 + (polls - 1) * i / (samples - 1);
    auto r = run(OnceCancel(at));
    ASSERT_FALSE(r.ok()) << what << ": poll " << at << " of " << polls << " was answered, the call went on";
    EXPECT_EQ(r.error().kind(), ErrorKind::Interrupted) << what << " at poll " << at << ": " << r.error().display();
    EXPECT_EQ(c.read()->capacity(), capacity) << what << " at poll " << at;
  }
  const auto after = positions(c);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t k = 0; k < after.size(); ++k) {
    if (!std::isnan(before[k][0])) EXPECT_EQ(after[k], before[k]) << what << ": node " << k << " moved";
  }
}

TEST(SurfaceInterrupts, EveryMesherReturnsTheInterruptionAtEveryPoll) {
  const CoordsHandle c = CoordsHandle::adopt(std::move(Coords::create(2)).value());
  const Mesh contour = plate(c, 4);
  const double h = 0.2;
  constexpr auto kQuad = ElementType::QUA4;
  interrupt_everywhere(
      c,
      [&](const Cancel& k) {
        return mesher::paving::pave_surface_cancellable(contour, kQuad, h, false, FrontRelax::Free, k);
      },
      120, "pave_surface");
  interrupt_everywhere(
      c,
      [&](const Cancel& k) {
        return mesher::grid::grid_surface_cancellable(contour, kQuad, h, 1, false, FrontRelax::Free, k);
      },
      120, "grid_surface");
  interrupt_everywhere(
      c,
      [&](const Cancel& k) {
        return mesher::grid::grid_surface2_cancellable(contour, kQuad, h, 1, false, FrontRelax::Free, k);
      },
      120, "grid_surface2");
  for (ElementType t : {ElementType::TRI3, ElementType::QUA4})
    interrupt_everywhere(
        c, [&](const Cancel& k) { return mesher::delaunay2d::triangulate_surface_cancellable(contour, t, h, k); }, 60,
        "triangulate_surface");
}

TEST(SurfaceInterrupts, EveryImproverReturnsTheInterruptionAtEveryPoll) {
  const CoordsHandle c = CoordsHandle::adopt(std::move(Coords::create(2)).value());
  const Mesh contour = plate(c, 4);
  const Mesh tri =
      mesher::delaunay2d::triangulate_surface_cancellable(contour, ElementType::TRI3, 0.15, kNoCancel).value();
  const Mesh mixed = mesher::surface::merge_triangles(tri, kNoCancel).value();
  interrupt_everywhere(
      c, [&](const Cancel& k) { return mesher::surface::merge_triangles(tri, k); }, 40, "merge_triangles");
  interrupt_everywhere(c, [&](const Cancel& k) { return mesher::surface::cleanup(mixed, k); }, 40, "cleanup");
  interrupt_everywhere(
      c, [&](const Cancel& k) { return mesher::surface::regularize(mixed, 5, true, false, k); }, 40, "regularize");
  interrupt_everywhere(
      c, [&](const Cancel& k) { return mesher::surface::regularize(mixed, 5, true, true, k); }, 80,
      "regularize in place");
}

}  // namespace
}  // namespace ror
