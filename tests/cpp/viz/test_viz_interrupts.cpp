// Ctrl-C in the loops a saved plot passes through: each builder of
// primitives, the colours of a flat plot, the sweep of a revolved section,
// the painter's order and drawing of primitives and the SVG compaction must
// poll at least once per kPollCells items of
// its input (so that no loop over millions of cells runs without a poll),
// and must return the interruption whichever of its polls answers it (the
// probe answers once, as Python's does) rather than take it for a failure
// of its own and go on.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../core/cancel_probes.hpp"
#include "containers/coords.hpp"
#include "containers/mesh/submesh.hpp"
#include "viz/colormap.hpp"
#include "viz/figure.hpp"
#include "viz/canvas/svg.hpp"
#include "viz/primitives.hpp"
#include "viz/render.hpp"
#include "viz/revolve.hpp"
#include "viz/subdivide.hpp"

namespace {
namespace ROR_UNITY_ID {

using namespace ror;
using namespace ror::viz;

using ror::testing::CountingCancel;
using ror::testing::OnceCancel;

// An n × n grid of QUA4 cells (or of QUA8 with mid-side nodes, or each
// square cut into two TRI3) over the unit square.
SubMesh square(const CoordsHandle& c, int n, ElementType type) {
  const int m = 2 * n + 1;  // nodes on a line at half steps
  std::vector<double> xy;
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < m; ++i) xy.insert(xy.end(), {i / (2.0 * n), j / (2.0 * n)});
  const NodeId first = c.write()->add_nodes(xy).value().first;
  auto id = [&](int i, int j) { return first + static_cast<NodeId>(j * m + i); };
  std::vector<NodeId> conn;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const int x = 2 * i, y = 2 * j;
      if (type == ElementType::TRI3) {
        conn.insert(conn.end(), {id(x, y), id(x + 2, y), id(x + 2, y + 2)});
        conn.insert(conn.end(), {id(x, y), id(x + 2, y + 2), id(x, y + 2)});
      } else if (type == ElementType::QUA8) {
        conn.insert(conn.end(), {id(x, y), id(x + 2, y), id(x + 2, y + 2), id(x, y + 2), id(x + 1, y), id(x + 2, y + 1),
                                 id(x + 1, y + 2), id(x, y + 1)});
      } else {
        conn.insert(conn.end(), {id(x, y), id(x + 2, y), id(x + 2, y + 2), id(x, y + 2)});
      }
    }
  return std::move(SubMesh::from_connectivity(c, type, conn)).value();
}

// An n × n × n block of HEX8 cells.
SubMesh block(const CoordsHandle& c, int n) {
  const int m = n + 1;
  std::vector<double> xyz;
  for (int k = 0; k < m; ++k)
    for (int j = 0; j < m; ++j)
      for (int i = 0; i < m; ++i) xyz.insert(xyz.end(), {double(i) / n, double(j) / n, double(k) / n});
  const NodeId first = c.write()->add_nodes(xyz).value().first;
  auto id = [&](int i, int j, int k) { return first + static_cast<NodeId>((k * m + j) * m + i); };
  std::vector<NodeId> conn;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        conn.insert(conn.end(), {id(i, j, k), id(i + 1, j, k), id(i + 1, j + 1, k), id(i, j + 1, k), id(i, j, k + 1),
                                 id(i + 1, j, k + 1), id(i + 1, j + 1, k + 1), id(i, j + 1, k + 1)});
  return std::move(SubMesh::from_connectivity(c, ElementType::HEX8, conn)).value();
}

using Run = std::function<Status(const Cancel*)>;

struct Case {
  const char* what;
  std::size_t items;  // cells, values or lines the run goes through
  Run run;
};

template <class T>
Status status_of(const Result<T>& r) {
  if (r.ok()) return {};
  return r.error();
}

TEST(PlotInterrupts, EveryLoopPollsAndReturnsTheInterruption) {
  const CoordsHandle c2 = CoordsHandle::adopt(std::move(Coords::create(2)).value());
  const CoordsHandle c3 = CoordsHandle::adopt(std::move(Coords::create(3)).value());
  // Four spacings' worth of cells at least, in each case.
  const SubMesh tri = square(c2, 182, ElementType::TRI3);  // 66 248 cells
  const SubMesh qua8 = square(c2, 256, ElementType::QUA8);  // 65 536 cells
  const SubMesh hex = block(c3, 41);  // 68 921 cells
  std::vector<double> tri_values(tri.connectivity().size()), qua8_values(qua8.connectivity().size());
  for (std::size_t i = 0; i < tri_values.size(); ++i) tri_values[i] = double(i % 97);
  for (std::size_t i = 0; i < qua8_values.size(); ++i) qua8_values[i] = double(i % 89);
  const std::vector<double> cell_values(tri.cell_count(), 0.5);
  PrimList section = *submesh_primitives(square(c2, 128, ElementType::QUA4), nullptr);  // 16 384 faces
  // A wireframe alone, and faces with lines over them: the two ways
  // through the painter's order (the lines over faces are looked up).
  const PrimList wire = *submesh_wireframe(tri, nullptr);
  const PrimList faces = *submesh_primitives(tri, nullptr);
  // The faces with the wireframe joined after them, as a mesh of a face
  // part and a line part is drawn.
  auto join = [&](const Cancel* k) -> Result<PrimList> {
    PrimList joined = faces;
    Poller poll(k);
    ROR_TRY(joined.append(PrimList(wire), poll));
    return joined;
  };
  const PrimList faces_and_lines = *join(nullptr);
  auto render = [](const PrimList& list, const Cancel* k) {
    SvgCanvas cv(800, 600);
    PlotOptions o;
    o.cancel = k;
    return render_primitives(Area::whole(cv), o, list);
  };
  std::string svg = "<svg width=\"8\">\n";
  for (int i = 0; i < 70000; ++i) svg += "<polyline fill=\"none\" opacity=\"1\" stroke=\"#000000\" points=\"0,0 1,1\"/>\n";
  svg += "</svg>\n";

  const std::vector<Case> cases = {
      {"read_points", tri.connectivity().size(),
       [&](const Cancel* k) { return status_of(read_points(tri.coords(), tri.connectivity(), k)); }},
      {"boundary_faces", hex.cell_count(),
       [&](const Cancel* k) { return status_of(boundary_faces(ElementType::HEX8, hex.connectivity(), k)); }},
      {"face_edge_flags", tri.cell_count(),
       [&](const Cancel* k) { return status_of(face_edge_flags(tri, std::nullopt, k)); }},
      {"submesh_primitives TRI3", tri.cell_count(),
       [&](const Cancel* k) { return status_of(submesh_primitives(tri, nullptr, nullptr, k)); }},
      {"submesh_primitives HEX8", hex.cell_count(),
       [&](const Cancel* k) { return status_of(submesh_primitives(hex, nullptr, nullptr, k)); }},
      {"submesh_wireframe", tri.cell_count(),
       [&](const Cancel* k) { return status_of(submesh_wireframe(tri, k)); }},
      {"submesh_primitives_smooth TRI3", tri.cell_count(),
       [&](const Cancel* k) {
         return status_of(submesh_primitives_smooth(tri, tri_values, 4, Colormap::Viridis, 0, 96, k));
       }},
      {"submesh_primitives_smooth QUA8", qua8.cell_count(),
       [&](const Cancel* k) {
         return status_of(submesh_primitives_smooth(qua8, qua8_values, 2, Colormap::Viridis, 0, 88, k));
       }},
      {"colors_from_values", cell_values.size(),
       [&](const Cancel* k) { return status_of(colors_from_values(cell_values, Colormap::Viridis, 0, 1, k)); }},
      {"revolve_primitives", section.size(),
       [&](const Cancel* k) { return status_of(revolve_primitives(section, Revolve{360.0, 36}, k)); }},
      {"PrimList::append", faces.pts.size(), [&](const Cancel* k) { return status_of(join(k)); }},
      {"render_primitives wireframe", wire.size(), [&](const Cancel* k) { return render(wire, k); }},
      {"render_primitives faces and lines", faces_and_lines.size(),
       [&](const Cancel* k) { return render(faces_and_lines, k); }},
      // Polled per piece of 1 MiB: 5.6 MB of lines.
      {"shrink_svg", 70000 * 80 / (std::size_t{1} << 20) * kPollCells,
       [&](const Cancel* k) { return status_of(shrink_svg(svg, k)); }},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.what);
    CountingCancel count;
    ASSERT_TRUE(cs.run(&count).ok());
    const std::size_t polls = count.calls;
    EXPECT_GE(polls, cs.items / kPollCells) << "fewer polls than one per " << kPollCells << " items";
    ASSERT_GT(polls, 0u);
    for (std::size_t i = 0; i < 12; ++i) {
      const std::size_t at = 1 + (polls - 1) * i / 11;
      OnceCancel once(at);
      const Status st = cs.run(&once);
      ASSERT_FALSE(st.ok()) << "poll " << at << " of " << polls << " was answered, the call went on";
      EXPECT_EQ(st.error().kind(), ErrorKind::Interrupted) << "at poll " << at << ": " << st.error().display();
    }
  }
}

}  // namespace ROR_UNITY_ID
}  // namespace
