// The plotting layer's geometry and text rules, on hand-made cases: the
// camera's worked views, polygon / segment / loop clipping, the colour
// scales' table values, the data range, the SVG compaction, the choice of
// format from a path, the revolution of a section and the skin of volume
// sub-meshes, and 2-pixel segments of the raster canvas against a Cairo
// stroke of them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <cairo.h>

#include <algorithm>
#include <random>

#include "viz/camera.hpp"
#include "viz/canvas/raster.hpp"
#include "viz/colormap.hpp"
#include "viz/figure.hpp"
#include "viz/primitives.hpp"
#include "viz/revolve.hpp"

// Every name of this file lives in a namespace of its own, so that it
// compiles in a batch with the other test files of its folder.
namespace {
namespace ROR_UNITY_ID {

using namespace ror;
using namespace ror::viz;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void expect_vec(const Vec3& got, const Vec3& want, double tol = 1e-12) {
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(got[a], want[a], tol) << "axis " << a;
}

PlotOptions view(double yaw, double pitch) {
  PlotOptions o;
  o.yaw = yaw;
  o.pitch = pitch;
  return o;
}

TEST(Camera, WorkedViews) {
  struct Case {
    double yaw, pitch;
    Vec3 view, right, up;
  };
  const double r2 = std::sqrt(2.0), r3 = std::sqrt(3.0), r6 = std::sqrt(6.0);
  const Case cases[] = {
      {0, 0, {-1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {30, 90, {0, 0, -1}, {1, 0, 0}, {0, 1, 0}},
      {0, -90, {0, 0, 1}, {1, 0, 0}, {0, -1, 0}},
      {45, 35.264389682754654, {-1 / r3, -1 / r3, -1 / r3}, {-1 / r2, 1 / r2, 0}, {-1 / r6, -1 / r6, 2 / r6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "yaw " << c.yaw << " pitch " << c.pitch);
    const Projector p = Projector::make(view(c.yaw, c.pitch), {0, 0, 0});
    expect_vec(p.view, c.view, 1e-12);
    expect_vec(p.right, c.right, 1e-12);
    expect_vec(p.up, c.up, 1e-12);
  }
  // yaw 0, pitch 0: (x, y, z) -> (y - c_y, z - c_z), depth c_x - x; the
  // options' centre wins over the default.
  PlotOptions o = view(0, 0);
  Projector p = Projector::make(o, {1, 2, 3});
  EXPECT_EQ(p.project({5, 7, 11}), (P2{5, 8}));
  EXPECT_DOUBLE_EQ(p.depth({5, 7, 11}), -4.0);
  o.center = Vec3{0, 0, 0};
  p = Projector::make(o, {1, 2, 3});
  EXPECT_EQ(p.project({5, 7, 11}), (P2{7, 11}));
}

TEST(Clip, Polygons) {
  const Viewport vp{0, 10, 0, 10};
  // A square crossing the right side: two new vertices on x = 10, the
  // other corners kept in order.
  const std::vector<P2> sq = {{8, 2}, {12, 2}, {12, 6}, {8, 6}};
  EXPECT_EQ(vp.clip_polygon(sq), (std::vector<P2>{{8, 2}, {10, 2}, {10, 6}, {8, 6}}));
  // Entirely outside to the left: empty.
  EXPECT_TRUE(vp.clip_polygon(std::vector<P2>{{-5, 1}, {-3, 1}, {-4, 3}}).empty());
  // Inside (a vertex on a side counts as inside and is output once).
  const std::vector<P2> in = {{0, 0}, {5, 0}, {5, 5}};
  EXPECT_EQ(vp.clip_polygon(in), in);
  // A NaN vertex is outside: its two edges are cut, and the cut points
  // carry the NaN on (the renderer skips such a fill).
  const auto nan_cut = vp.clip_polygon(std::vector<P2>{{1, 1}, {2, 1}, {kNaN, 2}});
  EXPECT_EQ(nan_cut.size(), 4u);
  EXPECT_EQ(nan_cut[1], (P2{1, 1}));
}

TEST(Clip, Segments) {
  const Viewport vp{0, 10, 0, 10};
  EXPECT_FALSE(vp.clip_segment({1, 12}, {9, 12}));  // above, horizontal
  const auto v = vp.clip_segment({5, 15}, {5, -5});  // crosses vertically, direction kept
  ASSERT_TRUE(v);
  EXPECT_EQ(v->first, (P2{5, 10}));
  EXPECT_EQ(v->second, (P2{5, 0}));
  const auto touch = vp.clip_segment({-5, 5}, {5, 15});  // touches the corner only
  ASSERT_TRUE(touch);
  EXPECT_EQ(touch->first, touch->second);
  EXPECT_FALSE(vp.clip_segment({kNaN, 1}, {2, 2}));
}

TEST(Clip, LoopChains) {
  const Viewport vp{0, 10, 0, 10};
  // Fully inside: one closed chain.
  const std::vector<P2> in = {{1, 1}, {2, 1}, {2, 2}, {1, 2}};
  const auto closed = clip_loop_chains(in, vp);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].size(), 5u);
  EXPECT_EQ(closed[0].front(), closed[0].back());
  // A square whose top edge leaves the viewport, starting on the bottom
  // edge: the pieces stop at the border, and the piece through point 0 is
  // one chain.
  const std::vector<P2> sq = {{2, 5}, {8, 5}, {8, 15}, {2, 15}};
  const auto chains = clip_loop_chains(sq, vp);
  ASSERT_EQ(chains.size(), 1u);
  EXPECT_EQ(chains[0], (std::vector<P2>{{2, 10}, {2, 5}, {8, 5}, {8, 10}}));
  EXPECT_TRUE(clip_loop_chains(std::vector<P2>{{1, 1}}, vp).empty());
}

TEST(Colormap, TableValues) {
  struct Case {
    Colormap cmap;
    double t;
    RgbColor want;
  };
  const Case cases[] = {
      {Colormap::Viridis, 0, {68, 1, 84}},    {Colormap::Viridis, 1, {253, 231, 37}},
      {Colormap::Viridis, 0.5, {32, 144, 140}}, {Colormap::Viridis, 0.05, {70, 18, 100}},
      {Colormap::Jet, 0, {0, 0, 255}},        {Colormap::Jet, 0.25, {0, 128, 128}},
      {Colormap::Jet, 0.5, {0, 255, 0}},      {Colormap::Jet, 1, {255, 0, 0}},
      {Colormap::Coolwarm, 0, {59, 76, 192}}, {Colormap::Coolwarm, 0.5, {242, 242, 242}},
      {Colormap::Coolwarm, 1, {180, 4, 38}},  {Colormap::Hot, 0.5, {255, 90, 0}},
      {Colormap::Hot, 1, {255, 255, 255}},    {Colormap::Gray, 0.5, {128, 128, 128}},
      {Colormap::Gray, 1, {255, 255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.cmap) << " t=" << c.t);
    EXPECT_EQ(colormap(c.cmap, c.t, 0.0, 1.0), c.want);
  }
  // Out of range clamps; a degenerate range shows the middle colour; NaN
  // gives the last stop (tables) or black (formulas).
  EXPECT_EQ(colormap(Colormap::Viridis, -5, 0, 1), (RgbColor{68, 1, 84}));
  EXPECT_EQ(colormap(Colormap::Viridis, 7, 3, 3), (RgbColor{32, 144, 140}));
  EXPECT_EQ(colormap(Colormap::Viridis, 7, 4, 3), (RgbColor{32, 144, 140}));
  EXPECT_EQ(colormap(Colormap::Hot, kNaN, 0, 1), (RgbColor{255, 255, 255}));
  EXPECT_EQ(colormap(Colormap::Jet, kNaN, 0, 1), (RgbColor{0, 0, 0}));
  EXPECT_EQ(colormap(Colormap::Gray, kNaN, 0, 1), (RgbColor{0, 0, 0}));
}

TEST(Colormap, DataRangeLeavesOutNaNAndInfinities) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(data_range(std::vector<double>{}), std::make_pair(0.0, 1.0));
  EXPECT_EQ(data_range(std::vector<double>{kNaN, 1, 2}), std::make_pair(1.0, 2.0));
  EXPECT_EQ(data_range(std::vector<double>{1, kNaN, 2}), std::make_pair(1.0, 2.0));
  EXPECT_EQ(data_range(std::vector<double>{-inf, 3, inf, 5}), std::make_pair(3.0, 5.0));
  EXPECT_EQ(data_range(std::vector<double>{kNaN}), std::make_pair(0.0, 1.0));
}

TEST(SvgCompaction, Rules) {
  // All widths 1: every width disappears and the root takes it.
  std::string s = *shrink_svg(
      "<svg width=\"8\">\n<polyline fill=\"none\" opacity=\"1\" stroke=\"#000000\" stroke-width=\"1\" points=\"0,0 1,1\"/>\n"
      "<rect x=\"0\" opacity=\"1\" fill=\"none\" stroke=\"#6e6e6e\"/>\n</svg>\n");
  EXPECT_EQ(s,
            "<svg fill=\"none\" stroke-width=\"1\" width=\"8\">\n<polyline stroke=\"#000000\" points=\"0,0 1,1\"/>\n"
            "<rect x=\"0\" fill=\"none\" stroke=\"#6e6e6e\"/>\n</svg>\n");
  // Equal counts of 1 and 2 hoist 2; the outline keeps its explicit 1; a
  // width of 10 and a partial opacity stay.
  s = *shrink_svg(
      "<svg a=\"1\">\n<line opacity=\"0.5\" stroke=\"#000000\" stroke-width=\"2\"/>\n"
      "<rect opacity=\"1\" fill=\"none\" stroke=\"#000000\"/>\n<line stroke=\"#000000\" stroke-width=\"10\"/>\n</svg>\n");
  EXPECT_EQ(s,
            "<svg fill=\"none\" stroke-width=\"2\" a=\"1\">\n<line opacity=\"0.5\" stroke=\"#000000\"/>\n"
            "<rect fill=\"none\" stroke=\"#000000\" stroke-width=\"1\"/>\n<line stroke=\"#000000\" stroke-width=\"10\"/>\n"
            "</svg>\n");
  // No widths at all: 2 is hoisted, nothing removed.
  EXPECT_EQ(*shrink_svg("<svg>\n</svg>\n"), "<svg>\n</svg>\n");
  EXPECT_EQ(*shrink_svg("<svg x=\"1\">\n</svg>\n"), "<svg fill=\"none\" stroke-width=\"2\" x=\"1\">\n</svg>\n");
}

TEST(SaveFormat, FromPath) {
  EXPECT_EQ(*save_format_from_path("a/b.PNG"), SaveFormat::Png);
  EXPECT_EQ(*save_format_from_path("b.Svg"), SaveFormat::Svg);
  EXPECT_EQ(*save_format_from_path("x.y/b.SVGZ"), SaveFormat::Svgz);
  const char* none = "viz output path has no extension (expected .png, .svg or .svgz)";
  EXPECT_EQ(save_format_from_path("dir.d/figure").error().payload(), none);
  EXPECT_EQ(save_format_from_path("/tmp/.svg").error().payload(), none);
  EXPECT_EQ(save_format_from_path("figure.").error().payload(),
            "unsupported viz extension: \"\" (expected .png, .svg or .svgz)");
  EXPECT_EQ(save_format_from_path("figure.JPG").error().payload(),
            "unsupported viz extension: \"jpg\" (expected .png, .svg or .svgz)");
}

std::size_t count_kind(const PrimList& l, PrimKind k) {
  std::size_t n = 0;
  for (const Prim& p : l.prims) n += p.kind == k;
  return n;
}

TEST(Revolve, SectionCounts) {
  PrimList quad;
  const Vec3 face[4] = {{1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}};
  quad.add(PrimKind::Polygon, {1, 2, 3}, true, face);
  // Full turn in 36 steps: 4 boundary edges × 36 pieces, no end sections.
  PrimList body = *revolve_primitives(quad, Revolve{360.0, 36});
  EXPECT_EQ(body.size(), 144u);
  EXPECT_EQ(count_kind(body, PrimKind::Polygon), 144u);
  // 90 degrees in 9 steps: 36 pieces and the section at both ends.
  EXPECT_EQ(revolve_primitives(quad, Revolve{90.0, 9})->size(), 38u);
  EXPECT_EQ(revolve_primitives(quad, Revolve{359.9999999995, 36})->size(), 144u);
  EXPECT_EQ(revolve_primitives(quad, Revolve{359.99, 36})->size(), 146u);

  // Two faces sharing an edge: the shared edge is not swept (6 edges).
  PrimList two = quad;
  const Vec3 face2[4] = {{2, 0, 0}, {3, 0, 0}, {3, 1, 0}, {2, 1, 0}};
  two.add(PrimKind::Polygon, {1, 2, 3}, true, face2);
  EXPECT_EQ(revolve_primitives(two, Revolve{360.0, 36})->size(), 6u * 36u);

  // A face touching the axis: the axis edge gives nothing, the edges with
  // one end on it fans of triangles.
  PrimList axis;
  const Vec3 f3[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  axis.add(PrimKind::Polygon, {1, 2, 3}, true, f3);
  body = *revolve_primitives(axis, Revolve{360.0, 36});
  EXPECT_EQ(body.size(), 3u * 36u);
  std::size_t triangles = 0;
  for (const Prim& p : body.prims) triangles += p.count == 3;
  EXPECT_EQ(triangles, 72u);

  // A segment from r = 1 to r = 2: 36 copies and two circles of 36.
  PrimList seg;
  seg.segment({1, 0, 0}, {2, 0, 0}, {0, 0, 0});
  EXPECT_EQ(revolve_primitives(seg, Revolve{360.0, 36})->size(), 36u + 72u);
  // An end on the axis draws no circle.
  PrimList seg0;
  seg0.segment({0, 0, 0}, {2, 0, 0}, {0, 0, 0});
  EXPECT_EQ(revolve_primitives(seg0, Revolve{360.0, 36})->size(), 36u + 36u);
  EXPECT_TRUE(revolve_primitives(PrimList{}, Revolve{360.0, 36})->empty());
}

// A section face cut into pieces and followed by its outline (smooth
// colouring) is swept as groups: at each station the piece bands along one
// outline edge, then that edge's outline band, joined to them. The swept
// outline was once sorted on its own and painted over by nearer pieces of
// its own face, leaving the meridian lines as short ticks.
TEST(Revolve, SmoothSectionsSweepOutlinesWithTheirPieces) {
  PrimList section;
  const Vec3 c{1.5, 0.5, 0};
  const Vec3 q[4] = {{1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}};
  for (int i = 0; i < 4; ++i) {
    const Vec3 tri[3] = {q[i], q[(i + 1) % 4], c};
    section.add(PrimKind::Polygon, {10, 20, 30}, false, tri, i > 0);
  }
  section.add(PrimKind::Outline, {0, 0, 0}, false, q, true);
  const PrimList body = *revolve_primitives(section, Revolve{360.0, 12});
  // 4 edges × 12 stations, each a piece band and its outline band.
  ASSERT_EQ(body.size(), 4u * 12u * 2u);
  for (std::size_t i = 0; i < body.size(); i += 2) {
    EXPECT_EQ(body.prims[i].kind, PrimKind::Polygon);
    EXPECT_FALSE(body.prims[i].joined);
    EXPECT_EQ(body.prims[i + 1].kind, PrimKind::Outline);
    EXPECT_TRUE(body.prims[i + 1].joined);
    // The same quadrilateral: the piece band lies along its outline band.
    const auto a = body.points(body.prims[i]);
    const auto b = body.points(body.prims[i + 1]);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k)
      for (int d = 0; d < 3; ++d) EXPECT_NEAR(a[k][d], b[k][d], 1e-12);
  }
}

TEST(Primitives, SkinOfVolumeCells) {
  // Two TET4 sharing the face (1, 2, 3): 8 facets, 6 on the skin.
  const std::vector<NodeId> tets = {0, 1, 2, 3, 1, 2, 3, 4};
  const auto skin = *boundary_faces(ElementType::TET4, tets);
  ASSERT_TRUE(skin);
  std::size_t n = 0;
  for (bool b : *skin) n += b;
  EXPECT_EQ(n, 6u);
  EXPECT_FALSE(*boundary_faces(ElementType::QUA4, std::vector<NodeId>{0, 1, 2, 3}));
  EXPECT_EQ(element_edges(ElementType::SEG3).size(), 2u);
  EXPECT_EQ(element_edges(ElementType::QUA8).size(), 8u);
  EXPECT_EQ(element_edges(ElementType::HEX8).size(), 12u);
}

// 2-pixel segments (a wireframe's edges) are drawn by the raster canvas
// itself: each must cover what a Cairo stroke 2 pixels wide with butt ends
// covers, at every angle, sub-pixel position and length, off the surface's
// edges too. Compared one segment at a time on white, per pixel and in
// the whole ink.
TEST(RasterCanvas, TwoPixelSegmentsCoverWhatACairoStrokeDoes) {
  constexpr int W = 48, H = 40;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-6.0, 54.0);
  std::vector<std::pair<Pt, Pt>> cases = {
      {{5.0, 10.0}, {40.0, 10.0}},   // horizontal on a pixel boundary
      {{5.3, 10.5}, {40.7, 10.5}},   // horizontal through pixel centres
      {{12.25, 3.0}, {12.25, 35.0}}, // vertical
      {{3.0, 3.0}, {37.0, 37.0}},    // diagonal
      {{20.2, 20.1}, {20.9, 20.6}},  // shorter than a pixel
      {{20.0, 20.0}, {20.0, 20.0}},  // no length: nothing
      {{-10.0, 5.0}, {30.0, 50.0}},  // beyond the edges
      {{10.0, 30.0}, {44.0, 21.5}},  // shallow, going up
  };
  for (int i = 0; i < 200; ++i) cases.push_back({{u(rng), u(rng)}, {u(rng), u(rng)}});
  const RgbColor ink{20, 60, 200};
  double worst = 0.0;
  for (const auto& [a, b] : cases) {
    auto canvas = RasterCanvas::create(W, H);
    ASSERT_TRUE(canvas.ok());
    RasterCanvas& cv = **canvas;
    ASSERT_TRUE(cv.fill_rect(0, 0, W - 1, H - 1, RgbColor{255, 255, 255}).ok());
    const Pt ab[2] = {a, b};
    ASSERT_TRUE(cv.polyline(ab, ink, 2).ok());

    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, ink.r / 255.0, ink.g / 255.0, ink.b / 255.0);
    cairo_set_line_width(cr, 2.0);
    cairo_move_to(cr, a.x, a.y);
    cairo_line_to(cr, b.x, b.y);
    cairo_stroke(cr);
    cairo_surface_flush(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    // Ink as the coverage of each pixel, read from its red channel.
    double ink_here = 0.0, ink_cairo = 0.0, diff = 0.0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        std::uint32_t v;
        std::memcpy(&v, data + y * stride + x * 4, 4);
        const double want = (255.0 - ((v >> 16) & 0xff)) / (255.0 - ink.r);
        const double got = (255.0 - cv.pixel(x, y).r) / (255.0 - ink.r);
        ink_here += got;
        ink_cairo += want;
        diff = std::max(diff, std::fabs(got - want));
      }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    worst = std::max(worst, diff);
    EXPECT_LE(diff, 0.13) << "segment (" << a.x << ", " << a.y << ") - (" << b.x << ", " << b.y << ")";
    EXPECT_NEAR(ink_here, ink_cairo, 0.02 * ink_cairo + 0.15)
        << "segment (" << a.x << ", " << a.y << ") - (" << b.x << ", " << b.y << ")";
  }
  RecordProperty("largest coverage difference", std::to_string(worst));
}

}  // namespace

}  // namespace ROR_UNITY_ID
}  // namespace
