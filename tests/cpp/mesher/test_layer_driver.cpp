// The boundary-layer driver around a stand-in core (a star fill from the
// cavity's centroid, exact for the star-shaped cavities used here): the
// layers, pyramids and core join into one conforming mesh of the
// envelope's volume; the core is handed a closed outward cavity; a core
// failure is reported as the layers' and an interruption stays one; and
// no failure appends a node.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "containers/mesh/submesh.hpp"
#include "core/format.hpp"
#include "mesher/layers/front.hpp"
#include "mesher/layers/pave_volume.hpp"

// Every name of this file lives in a namespace of its own, so that it
// compiles in a batch with the other test files of its folder.
namespace {
namespace ROR_UNITY_ID {

using namespace ror;
using namespace ror::mesher::layers;

namespace {

CoordsHandle registry() { return CoordsHandle::adopt(std::move(Coords::create(3)).value()); }

// A box [0, s]³ as a closed outward surface: six QUA4 facets, or twelve
// TRI3 facets when `tri`.
Mesh box(const CoordsHandle& c, double s, bool tri) {
  const std::vector<double> xyz = {0, 0, 0, s, 0, 0, s, s, 0, 0, s, 0, 0, 0, s, s, 0, s, s, s, s, 0, s, s};
  const NodeId f = c.write()->add_nodes(xyz).value().first;
  const std::vector<std::array<NodeId, 4>> quads = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                                    {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
  std::vector<NodeId> conn;
  for (const auto& q : quads) {
    if (tri) {
      for (int k : {0, 1, 2, 0, 2, 3}) conn.push_back(f + q[k]);
    } else {
      for (int k : {0, 1, 2, 3}) conn.push_back(f + q[k]);
    }
  }
  SubMesh sub = std::move(SubMesh::from_connectivity(c, tri ? ElementType::TRI3 : ElementType::QUA4, conn)).value();
  std::vector<NodeId> ids(8);
  for (NodeId k = 0; k < 8; ++k) ids[k] = f + k;
  EXPECT_TRUE(c.write()->decref_all(ids).ok());
  return Mesh::from_submesh(std::move(sub));
}

std::vector<NodeId> conn_of(const SubMeshHandle& h) {
  auto g = h.read();
  return {g->connectivity().begin(), g->connectivity().end()};
}

// What the stand-in core saw, and the star fill it returns: one new point
// at the centroid of the cavity's corners, one tetrahedron per triangle.
struct StarCore {
  int calls = 0;
  bool closed = false;
  std::size_t triangles = 0;
  std::vector<NodeId> named;

  Result<CoreCells> operator()(CoreEnvelope cavity, std::optional<double>, const Cancel&) {
    ++calls;
    Shell shell;
    shell.nodes = cavity.nodes;
    shell.positions = cavity.points;
    for (const auto& t : cavity.facets) shell.facets.push_back(Facet{0, {t[0], t[1], t[2], 0}});
    closed = check_closed(shell, "core").ok();
    triangles = cavity.facets.size();
    named = cavity.nodes;
    P3 o{0, 0, 0};
    for (const P3& p : cavity.points)
      for (int k = 0; k < 3; ++k) o[k] += p[k] / double(cavity.points.size());
    CoreCells cells;
    cells.points = cavity.points;
    cells.points.push_back(o);
    const auto centre = static_cast<std::uint32_t>(cavity.points.size());
    for (const auto& t : cavity.facets) cells.tets.push_back({t[0], t[2], t[1], centre});
    return cells;
  }
};

// Outward faces per type (the library's node order).
const std::map<ElementType, std::vector<std::vector<int>>> kFaces = {
    {ElementType::TET4, {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}}},
    {ElementType::PYRA5, {{0, 3, 2, 1}, {0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}}},
    {ElementType::PENTA6, {{0, 2, 1}, {3, 4, 5}, {0, 1, 4, 3}, {1, 2, 5, 4}, {2, 0, 3, 5}}},
    {ElementType::HEX8, {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}}}};

std::vector<NodeId> canonical(std::vector<NodeId> f) {
  std::rotate(f.begin(), std::min_element(f.begin(), f.end()), f.end());
  return f;
}

double det(const P3& a, const P3& b, const P3& c) {
  return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
}

// A face's share of the enclosed volume (a quadrangle: the mean of its two
// splits, the same whichever way it is walked).
double face_volume(const Coords& c, const std::vector<NodeId>& f) {
  auto p = [&](NodeId id) {
    const auto x = c.position(id).value();
    return P3{x[0] - 2, x[1] - 2, x[2] - 2};
  };
  if (f.size() == 3) return det(p(f[0]), p(f[1]), p(f[2])) / 6;
  const double s1 = det(p(f[0]), p(f[1]), p(f[2])) + det(p(f[0]), p(f[2]), p(f[3]));
  const double s2 = det(p(f[1]), p(f[2]), p(f[3])) + det(p(f[1]), p(f[3]), p(f[0]));
  return (s1 + s2) / 12;
}

// Every cell of positive volume, every face used once per direction with
// the boundary faces exactly the envelope's, the volumes equal.
void expect_fills(const Mesh& mesh, const Mesh& envelope, const CoordsHandle& c) {
  auto g = c.read();
  std::map<std::vector<NodeId>, int> used;
  double total = 0;
  for (const auto& part : mesh.subs) {
    const ElementType t = part.read()->element_type();
    const auto conn = conn_of(part);
    const auto& faces = kFaces.at(t);
    const std::size_t n = part.read()->nodes_per_cell();
    for (std::size_t c0 = 0; c0 < conn.size(); c0 += n) {
      double v = 0;
      for (const auto& face : faces) {
        std::vector<NodeId> f;
        for (int k : face) f.push_back(conn[c0 + k]);
        v += face_volume(*g, f);
        ++used[canonical(f)];
      }
      EXPECT_GT(v, 1e-12) << name(t) << " cell " << c0 / n;
      total += v;
    }
  }
  std::set<std::vector<NodeId>> boundary;
  for (const auto& [f, k] : used) {
    EXPECT_EQ(k, 1);
    std::vector<NodeId> r(f.rbegin(), f.rend());
    if (!used.count(canonical(r))) boundary.insert(f);
  }
  std::set<std::vector<NodeId>> facets;
  double env = 0;
  for (const auto& part : envelope.subs) {
    const auto conn = conn_of(part);
    const std::size_t n = part.read()->nodes_per_cell();
    for (std::size_t c0 = 0; c0 < conn.size(); c0 += n) {
      std::vector<NodeId> f(conn.begin() + c0, conn.begin() + c0 + n);
      env += face_volume(*g, f);
      facets.insert(canonical(f));
    }
  }
  EXPECT_EQ(boundary, facets);
  EXPECT_NEAR(total, env, 1e-9 * env);
}

std::vector<std::string> type_names(const Mesh& m) {
  std::vector<std::string> out;
  for (ElementType t : m.element_types()) out.emplace_back(name(t));
  return out;
}

// Interrupts at its n-th poll.
class InterruptAt final : public Cancel {
 public:
  explicit InterruptAt(int n) : n_(n) {}
  Status check() const override { return ++polls_ >= n_ ? Status(Error::interrupted()) : Status(); }
  mutable int polls_ = 0;

 private:
  int n_;
};

}  // namespace

TEST(LayerDriver, OneLayerOnACubeGivesHexahedraPyramidsAndACoreThatFitTogether) {
  struct Case {
    bool tri;
    std::size_t layers;
    std::vector<std::string> types;
    std::size_t core_triangles;
  };
  for (const Case& k : {Case{false, 1, {"HEX8", "PYRA5", "TET4"}, 24}, Case{true, 2, {"PENTA6", "TET4"}, 12}}) {
    CoordsHandle c = registry();
    const Mesh env = box(c, 4, k.tri);
    StarCore core;
    auto r = pave_volume_with_core(env, k.layers, 0.5, std::nullopt, kNoCancel, core);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(type_names(*r), k.types);
    EXPECT_EQ(core.calls, 1);
    EXPECT_TRUE(core.closed);
    EXPECT_EQ(core.triangles, k.core_triangles);
    expect_fills(*r, env, c);
    // Every appended node is used by a cell and holds no creation count;
    // the core's messages would have named the ids the nodes then got.
    auto g = c.read();
    for (NodeId id = 8; id < g->capacity(); ++id) EXPECT_GT(g->refcount(id), 0u) << id;
    for (NodeId id : core.named) EXPECT_LT(id, g->capacity() - 1) << id;  // the centre comes last
    EXPECT_EQ(std::set<NodeId>(core.named.begin(), core.named.end()).size(), core.named.size());
  }
}

TEST(LayerDriver, ACoreFailureIsTheLayersFailureAndAppendsNoNode) {
  CoordsHandle c = registry();
  const Mesh env = box(c, 4, false);
  auto failing = [](CoreEnvelope, std::optional<double>, const Cancel&) -> Result<CoreCells> {
    return fail("triangulate_volume: size must be > 0, got 0");
  };
  auto r = pave_volume_with_core(env, 1, 0.5, std::nullopt, kNoCancel, failing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::Message);
  // The layer is taken back, then the envelope alone fails too: the advice
  // is pave_volume's own (no option of the core's operation).
  EXPECT_EQ(r.error().display(),
            "pave_volume: no layer could be kept, and the envelope itself could not be filled with tetrahedra (size "
            "must be > 0, got 0). Try a thinner layer (it was 0.5 thick): its inner surface may avoid the spot the "
            "core cannot fill. Or refine the envelope around that spot, or fill the envelope with tetrahedra alone: "
            "triangulate_volume(envelope, allow_surface_nodes=True).");
  EXPECT_EQ(c.read()->capacity(), 8u);
  // Three layers: the core fails after three, then on the envelope alone,
  // then after two, and no more are tried (each layered core can cost
  // seconds to fail): the refusal names the layers that failed first.
  r = pave_volume_with_core(env, 3, 0.05, std::nullopt, kNoCancel, failing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(),
            "pave_volume: 3 layer(s) went in cleanly but the void they leave could not be filled with tetrahedra (size "
            "must be > 0, got 0). Try a thinner layer (it was 0.05 thick), or refine the envelope around that spot.");
  // Four and two: the same, after four and after two layers first.
  r = pave_volume_with_core(env, 4, 0.05, std::nullopt, kNoCancel, failing);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().display().find("pave_volume: 4 layer(s) went in cleanly"), std::string::npos);
  r = pave_volume_with_core(env, 2, 0.05, std::nullopt, kNoCancel, failing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(),
            "pave_volume: 2 layer(s) went in cleanly but the void they leave could not be filled with tetrahedra (size "
            "must be > 0, got 0). Try a thinner layer (it was 0.05 thick), or refine the envelope around that spot.");
  EXPECT_EQ(c.read()->capacity(), 8u);
}

TEST(LayerDriver, AfterALayeredCoreFailsTheEnvelopeAloneDecidesWhetherFewerLayersAreTried) {
  // A box of side 4 under layers 0.3 thick leaves cavities of volume 39,
  // 22 and 11 after one, two and three layers (64: the envelope itself),
  // and half of the box's width to the core, so the layers are never grown
  // thinner. The core fills only the volumes listed; each call is counted.
  struct Case {
    std::set<int> fills;
    int calls;           // core calls in all
    std::size_t prisms;  // PENTA6 cells kept (12 per layer), or refused
    bool refused;
  };
  const Case cases[] = {
      // Three layers fail, the envelope fills: two layers are tried next.
      {{64, 39, 22}, 3, 24, false},
      // Three fail and so does the envelope alone: two layers are the last
      // try, and they fit.
      {{39, 22}, 3, 24, false},
      // Three, the envelope and two fail: three layers asked would be
      // refused, but one layer asked keeps its layer, so two layers asked
      // (two fail, known already, then one) and one are tried, and that
      // layer is kept. No cavity goes to the core twice.
      {{39}, 4, 12, false},
      // Only the envelope fills: three, the envelope, two, then the first
      // layer alone fail, and the envelope (filled once already) is kept.
      {{64}, 4, 0, false},
      // Nothing fills: the call is refused for what stopped the layers.
      {{}, 4, 0, true},
  };
  for (const Case& k : cases) {
    CoordsHandle c = registry();
    const Mesh env = box(c, 4, true);
    int calls = 0;
    StarCore star;
    auto core = [&](CoreEnvelope cavity, std::optional<double> size, const Cancel& cancel) -> Result<CoreCells> {
      ++calls;
      double v = 0;
      for (const auto& t : cavity.facets) v += det(cavity.points[t[0]], cavity.points[t[1]], cavity.points[t[2]]) / 6;
      if (!k.fills.count(static_cast<int>(std::lround(v))))
        return fail("triangulate_volume: cannot fit the envelope's edge (0, 0, 0) – (1, 0, 0)");
      return star(std::move(cavity), size, cancel);
    };
    auto r = pave_volume_with_core(env, 3, 0.3, std::nullopt, kNoCancel, core);
    EXPECT_EQ(calls, k.calls);
    if (k.refused) {
      ASSERT_FALSE(r.ok());
      EXPECT_NE(r.error().display().find("pave_volume: 3 layer(s) went in cleanly"), std::string::npos)
          << r.error().display();
      EXPECT_EQ(c.read()->capacity(), 8u);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().display();
    std::size_t prisms = 0;
    for (const auto& part : r->subs)
      if (part.read()->element_type() == ElementType::PENTA6) prisms = part.read()->cell_count();
    EXPECT_EQ(prisms, k.prisms);
    expect_fills(*r, env, c);
  }
}

TEST(LayerDriver, TheAttemptsWithFewerLayersAskedSpendAtMostHalfTheWorkOfTheFirst) {
  // A core that fills nothing: the call's own attempt makes three growths
  // and hands the core three cavities (all the layers, the envelope, one
  // layer fewer) before it is refused. Each attempt with fewer layers
  // asked would hand it one more layered cavity and grow one more front;
  // together they may make three of those (half of the six, rounded up),
  // so the core sees at most five cavities whatever the count asked, and
  // the refusal is the call's own.
  for (const std::size_t layers : {3u, 6u, 8u}) {
    CoordsHandle c = registry();
    const Mesh env = box(c, 4, true);
    int calls = 0;
    auto failing = [&](CoreEnvelope, std::optional<double>, const Cancel&) -> Result<CoreCells> {
      ++calls;
      return fail("triangulate_volume: cannot fit the envelope's edge (0, 0, 0) – (1, 0, 0)");
    };
    auto r = pave_volume_with_core(env, layers, 0.05, std::nullopt, kNoCancel, failing);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().display().find(fmt::format("pave_volume: {} layer(s) went in cleanly", layers)),
              std::string::npos)
        << r.error().display();
    EXPECT_LE(calls, 5) << layers;
    EXPECT_GE(calls, 4) << layers;
    EXPECT_EQ(c.read()->capacity(), 8u);
  }
}

TEST(LayerDriver, ACoreCellWithAnEdgeTooShortAtANodeTheMesherPlacedTakesTheLayerBack) {
  // The stand-in core puts its point within 1e-4 of a corner of the
  // layer's inner surface: the cells around it have an edge far below
  // 1e-3 of their longest, and the layer is taken back, which is said; the
  // envelope alone is filled as the star fills it.
  CoordsHandle c = registry();
  const Mesh env = box(c, 4, true);
  StarCore star;
  int layered = 0;
  auto core = [&](CoreEnvelope cavity, std::optional<double> size, const Cancel& cancel) -> Result<CoreCells> {
    if (cavity.is_envelope) return star(std::move(cavity), size, cancel);
    ++layered;
    CoreCells cells = star(std::move(cavity), size, cancel).value();
    const P3 corner = cells.points.front(), centre = cells.points.back();
    for (int k = 0; k < 3; ++k) cells.points.back()[k] = corner[k] + 1e-4 * (centre[k] - corner[k]);
    return cells;
  };
  testing::internal::CaptureStderr();
  auto r = pave_volume_with_core(env, 1, 0.5, std::nullopt, kNoCancel, core);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(layered, 1);
  EXPECT_NE(err.find("left two nodes that close together) after layer 1, so the mesh has 0 layer(s) instead of 1"),
            std::string::npos)
      << err;
  for (const auto& part : r->subs) EXPECT_NE(part.read()->element_type(), ElementType::PENTA6);
}

TEST(LayerDriver, ACoreMessageAboutTheLayersInnerSurfaceSaysItIsTheMeshersOwn) {
  // Once a layer went in, the core's facets are the mesher's own: the
  // message must not present them as the envelope's, nor advise orient().
  CoordsHandle c = registry();
  const Mesh env = box(c, 4, false);
  auto failing = [](CoreEnvelope, std::optional<double>, const Cancel&) -> Result<CoreCells> {
    return fail(
        "triangulate_volume: facets 1314 and 1330 of the envelope both walk the edge (5, 6) in the same direction, "
        "so they disagree on which side is out — orient the surface consistently (see orient()) or remove the "
        "overlap");
  };
  auto r = pave_volume_with_core(env, 2, 0.05, std::nullopt, kNoCancel, failing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(),
            "pave_volume: 2 layer(s) went in cleanly but the void they leave could not be filled with tetrahedra "
            "(facets 1314 and 1330 of the layers' inner surface (the mesher's own facets, not the envelope's) both "
            "walk the edge (5, 6) in the same direction, so they disagree on which side is out). Try a thinner layer "
            "(it was 0.05 thick), or refine the envelope around that spot.");
  // With no layer left the core's envelope is the user's: its words stay.
  r = pave_volume_with_core(env, 1, 0.05, std::nullopt, kNoCancel, failing);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().display().find("1330 of the envelope both walk"), std::string::npos);
}

TEST(LayerDriver, EveryCoreMessageAboutItsEnvelopeNamesTheLayersInnerSurface) {
  // A manifold hollow sphere was refused with "the envelope is not
  // manifold at the edge between nodes 541 and 545", nodes the layers had
  // made: every way the core speaks of its envelope names the layers'
  // inner surface once a layer went in, and drops the advice meant for a
  // surface the user made.
  static const std::pair<const char*, const char*> kCases[] = {
      {"the envelope is not manifold at the edge between nodes 541 and 545: 4 facets meet there (facets 1, 2, 3, 4) "
       "where a closed surface has exactly 2 — the parts that touch along this edge must not share its nodes: give "
       "each part its own nodes there, or mesh the parts separately",
       "the layers' inner surface is not manifold at the edge between nodes 541 and 545: 4 facets meet there "
       "(facets 1, 2, 3, 4) where a closed surface has exactly 2"},
      {"cannot fit the envelope's edge (0.000000, 0.000000, 0.000000) – (1.000000, 0.000000, 0.000000) into the mesh "
       "without adding a node on the surface.",
       "cannot fit the layers' inner surface's edge (0.000000, 0.000000, 0.000000) – (1.000000, 0.000000, 0.000000) "
       "into the mesh without adding a node on the surface."},
      {"the envelope encloses a signed volume of -1.000000e0, so its normals point into the material instead of out "
       "of it — use invert() on the surface. An internal cavity, on the other hand, is meant to have inward normals: "
       "only the total must be positive.",
       "the layers' inner surface encloses a signed volume of -1.000000e0, so its normals point into the material "
       "instead of out of it"},
      {"nodes 7 and 9 of the envelope are at the same place [0.0, 1.0, 2.0] — weld them with merge_nodes() first",
       "nodes 7 and 9 of the layers' inner surface (the mesher's own facets, not the envelope's) are at the same "
       "place [0.0, 1.0, 2.0]"},
      {"no tetrahedron lies inside the envelope", "no tetrahedron lies inside the layers' inner surface"},
  };
  CoordsHandle c = registry();
  const Mesh env = box(c, 4, false);
  for (const auto& [said, meant] : kCases) {
    const std::string core_message = std::string("triangulate_volume: ") + said;
    auto failing = [&core_message](CoreEnvelope, std::optional<double>, const Cancel&) -> Result<CoreCells> {
      return Error::message(core_message);
    };
    auto r = pave_volume_with_core(env, 2, 0.05, std::nullopt, kNoCancel, failing);
    ASSERT_FALSE(r.ok());
    const std::string said_all = r.error().display();
    EXPECT_NE(said_all.find(std::string("(") + meant + ")"), std::string::npos) << said_all;
    // Beyond the note that says whose facets they are, no word of the
    // envelope.
    std::string text = said_all;
    for (std::string_view note = " (the mesher's own facets, not the envelope's)";;) {
      const auto p = text.find(note);
      if (p == std::string::npos) break;
      text.erase(p, note.size());
    }
    EXPECT_EQ(text.find("the envelope is"), std::string::npos) << text;
    EXPECT_EQ(text.find("the envelope encloses"), std::string::npos) << text;
    EXPECT_EQ(text.find("the envelope's"), std::string::npos) << text;
  }
}

TEST(LayerDriver, AnInterruptionInTheCoreOrTheLayersStaysAnInterruption) {
  CoordsHandle c = registry();
  const Mesh env = box(c, 4, false);
  auto interrupted = [](CoreEnvelope, std::optional<double>, const Cancel&) -> Result<CoreCells> {
    return Error::interrupted();
  };
  auto r = pave_volume_with_core(env, 1, 0.5, std::nullopt, kNoCancel, interrupted);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::Interrupted);
  EXPECT_EQ(c.read()->capacity(), 8u);
  // At the second layer's poll: nothing is appended either.
  const std::size_t before = c.read()->capacity();
  InterruptAt probe(2);
  StarCore core;
  auto r2 = pave_volume_with_core(env, 3, 0.5, std::nullopt, probe, core);
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error().kind(), ErrorKind::Interrupted);
  EXPECT_EQ(probe.polls_, 2);
  EXPECT_EQ(core.calls, 0);
  EXPECT_EQ(c.read()->capacity(), before);
}

}  // namespace ROR_UNITY_ID
}  // namespace
