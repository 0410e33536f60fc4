// Timing of the Delaunay tetrahedralisation of random points in the unit
// cube, one thread. Run by hand (not in CI):
//
//   cmake -S . -B build/bench -G Ninja -DRORORIDE_BENCH=ON
//   cmake --build build/bench --target delaunay_bench
//   .venv/bin/python bench/delaunay_tetgen.py --cpp build/bench/delaunay_bench
//
// Arguments: the number of points (default 10^6), and optionally a file
// to which the points are written (raw little-endian float64, x y z per
// point) so that the peer tetrahedralises exactly the same points. Prints
// "<points> <milliseconds> <tetrahedra>", the best of three runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "mesher/tet/delaunay.hpp"

using namespace ror;
using namespace ror::mesher::tet;

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<Point> points(n);
  for (auto& p : points) p = {u(rng), u(rng), u(rng)};
  if (argc > 2) {
    std::FILE* f = std::fopen(argv[2], "wb");
    if (!f || std::fwrite(points.data(), sizeof(Point), n, f) != n) {
      std::fprintf(stderr, "cannot write %s\n", argv[2]);
      return 1;
    }
    std::fclose(f);
  }
  double best = 1e300;
  std::size_t tets = 0;
  for (int run = 0; run < 3; ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    auto m = delaunay(points, kNoCancel);
    const auto t1 = std::chrono::steady_clock::now();
    if (!m.ok()) {
      std::fprintf(stderr, "delaunay: %s\n", m.error().display().c_str());
      return 1;
    }
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    tets = m->live_count();
  }
  std::printf("%zu %.1f %zu\n", n, best, tets);
  return 0;
}
