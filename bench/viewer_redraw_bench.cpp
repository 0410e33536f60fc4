// Time of one viewer redraw after a key press or a drag, on a square cut
// into TRI3 cells and coloured smoothly by a node field (the default
// smooth level). Run by hand (not in CI):
//
//   cmake -S . -B build/bench -G Ninja -DRORORIDE_BENCH=ON
//   cmake --build build/bench --target viewer_redraw_bench
//   build/bench/viewer_redraw_bench [cells ...]     (default 100000 1000000)
//
// The viewer state (App) runs without a window: input events change the
// view as in a window, and each redraw paints the 800 × 600 frame buffer
// the window would present (presenting itself is left out). Everything
// runs on this one thread, as in the viewer. Prints, per size, the best and
// median of 7 redraws after the A key, a turn by a left drag, a zoom by
// the wheel and Tab (the next component).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "containers/coords.hpp"
#include "containers/mesh.hpp"
#include "containers/node_field.hpp"
#include "viz/field_values.hpp"
#include "viz/viewer/app.hpp"
#include "viz/viewer/scenes.hpp"

using namespace ror;
using namespace ror::viz;

namespace {

template <class T>
T must(Result<T> r) {
  if (!r.ok()) {
    std::fprintf(stderr, "%s\n", r.error().display().c_str());
    std::exit(1);
  }
  return std::move(r).value();
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void run(std::size_t cells) {
  const std::size_t n = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(std::sqrt(cells / 2.0))));
  const std::size_t m = n + 1;
  Coords c = must(Coords::create(2));
  std::vector<double> xy;
  xy.reserve(2 * m * m);
  for (std::size_t i = 0; i < m; ++i)
    for (std::size_t j = 0; j < m; ++j) xy.insert(xy.end(), {double(i) / n, double(j) / n});
  if (!c.add_nodes(xy).ok()) std::exit(1);
  CoordsHandle coords = CoordsHandle::adopt(std::move(c));
  std::vector<NodeId> conn;
  conn.reserve(6 * n * n);
  auto id = [&](std::size_t i, std::size_t j) { return static_cast<NodeId>(i * m + j); };
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      conn.insert(conn.end(), {id(i, j), id(i + 1, j), id(i + 1, j + 1)});
      conn.insert(conn.end(), {id(i, j), id(i + 1, j + 1), id(i, j + 1)});
    }
  Mesh mesh;
  if (!mesh.add_sub(SubMeshHandle::adopt(must(SubMesh::from_connectivity(coords, ElementType::TRI3, conn)))).ok())
    std::exit(1);
  std::vector<std::pair<NodeId, std::string>> dofs;
  std::vector<double> values;
  for (std::size_t k = 0; k < m * m; ++k)
    for (const char* name : {"T", "U"}) {
      dofs.emplace_back(static_cast<NodeId>(k), name);
      values.push_back(std::sin(4 * xy[2 * k]) * std::cos(3 * xy[2 * k + 1]) + (name[0] == 'U' ? xy[2 * k] : 0.0));
    }
  NodeField field = must(NodeField::from_dof_values(coords, dofs, values));
  const FieldData data(field);
  FieldDrawable scene(mesh.subs, data, "T", ColorScale{}, 4);
  BBox box;
  box.add({0, 0, 0});
  box.add({1, 1, 0});
  App app(scene, PlotOptions{}, box, &scene, nullptr, std::nullopt);
  std::printf("%zu TRI3 cells, smooth 4, 800 x 600, one thread\n", 2 * n * n);
  struct Input {
    const char* name;
    std::vector<ViewerEvent> events;
  };
  const Input inputs[] = {
      {"key A", {KeyInput{KeyName::Character, "a"}}},
      {"drag", {PointerMoved{400, 300}, ButtonInput{PointerButton::Left, true}, PointerMoved{420, 310},
                ButtonInput{PointerButton::Left, false}}},
      {"wheel", {PointerMoved{400, 300}, WheelInput{true, 0, 1}}},
      {"Tab", {KeyInput{KeyName::Tab}}},
  };
  for (const Input& in : inputs) {
    std::vector<double> t;
    for (int run = 0; run < 7; ++run) {
      const auto t0 = std::chrono::steady_clock::now();
      for (const ViewerEvent& e : in.events) app.handle_event(e);
      app.redraw();
      t.push_back(ms_since(t0));
    }
    std::sort(t.begin(), t.end());
    std::printf("  %-6s redraw: best %.1f ms, median %.1f ms\n", in.name, t.front(), t[t.size() / 2]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(static_cast<std::size_t>(std::atof(argv[i])));
  if (sizes.empty()) sizes = {100000, 1000000};
  for (std::size_t s : sizes) run(s);
  return 0;
}
