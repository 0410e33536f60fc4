// Timing of point location: 10^5 random points located in a mesh of
// about 10^5 cells, a triangle mesh of the plane and a tetrahedron mesh of
// a box, both with distorted nodes. Run by hand (not in CI):
//
//   cmake -S . -B build/bench -G Ninja -DRORORIDE_BENCH=ON
//   cmake --build build/bench --target locate_bench
//   .venv/bin/python bench/locate_vtk.py --cpp build/bench/locate_bench
//
// Each line printed is "<mesh> <threads> <milliseconds> <located>", the
// best of several runs on the whole pool (one thread per processor the
// process may use: pin it with taskset or sched_setaffinity for one).
// With a directory argument the meshes and points are also written there
// (raw little-endian arrays, see locate_vtk.py), so that the peer locates
// exactly the same points in exactly the same cells.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "containers/mesh/mesh.hpp"
#include "geometry/locate.hpp"
#include "core/parallel.hpp"

using namespace ror;

namespace {

constexpr int kRuns = 5;

template <class T>
T must(Result<T> r, const char* what) {
  if (!r.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, r.error().display().c_str());
    std::exit(1);
  }
  return std::move(r).value();
}

struct Case {
  std::string name;
  std::size_t dim;
  ElementType type;
  std::vector<double> xyz;
  std::vector<NodeId> conn;
  std::vector<std::vector<double>> points;
};

// An n-per-axis grid of [0, 1]^dim with every interior node moved by up to
// a fifth of a cell (deterministic).
std::vector<double> grid_nodes(std::size_t dim, std::size_t n) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> jitter(-0.2, 0.2);
  const std::size_t per = n + 1;
  std::size_t total = 1;
  for (std::size_t a = 0; a < dim; ++a) total *= per;
  std::vector<double> xyz;
  xyz.reserve(total * dim);
  for (std::size_t id = 0; id < total; ++id) {
    std::size_t rest = id;
    for (std::size_t a = 0; a < dim; ++a) {
      const std::size_t i = rest % per;
      rest /= per;
      const double move = (i == 0 || i == n) ? 0.0 : jitter(rng);
      xyz.push_back((double(i) + move) / double(n));
    }
  }
  return xyz;
}

Case triangles(std::size_t n) {
  Case c{"TRI3", 2, ElementType::TRI3, grid_nodes(2, n), {}, {}};
  const std::size_t per = n + 1;
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t i = 0; i < n; ++i) {
      const NodeId a = NodeId(j * per + i), b = a + 1, d = NodeId(a + per), e = d + 1;
      c.conn.insert(c.conn.end(), {a, b, e, a, e, d});
    }
  return c;
}

Case tetrahedra(std::size_t n) {
  Case c{"TET4", 3, ElementType::TET4, grid_nodes(3, n), {}, {}};
  const std::size_t per = n + 1;
  // Six tetrahedra around the main diagonal of each hexahedron.
  static const int tets[6][4] = {{0, 1, 3, 7}, {0, 1, 7, 5}, {0, 2, 7, 3}, {0, 2, 6, 7}, {0, 4, 5, 7}, {0, 4, 7, 6}};
  for (std::size_t k = 0; k < n; ++k)
    for (std::size_t j = 0; j < n; ++j)
      for (std::size_t i = 0; i < n; ++i) {
        NodeId v[8];
        for (int b = 0; b < 8; ++b)
          v[b] = NodeId(((k + (b >> 2 & 1)) * per + (j + (b >> 1 & 1))) * per + (i + (b & 1)));
        for (const auto& t : tets) c.conn.insert(c.conn.end(), {v[t[0]], v[t[1]], v[t[2]], v[t[3]]});
      }
  return c;
}

void add_points(Case& c, std::size_t count) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-0.02, 1.02);  // a few fall outside
  c.points.resize(count);
  for (auto& p : c.points) {
    p.resize(c.dim);
    for (auto& v : p) v = u(rng);
  }
}

void write_raw(const std::string& path, const void* data, std::size_t bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(data, 1, bytes, f) != bytes) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  std::fclose(f);
}

void dump(const Case& c, const std::string& dir) {
  const std::string base = dir + "/" + c.name;
  write_raw(base + ".nodes", c.xyz.data(), c.xyz.size() * sizeof(double));
  std::vector<std::int64_t> conn(c.conn.begin(), c.conn.end());
  write_raw(base + ".cells", conn.data(), conn.size() * sizeof(std::int64_t));
  std::vector<double> flat;
  for (const auto& p : c.points) flat.insert(flat.end(), p.begin(), p.end());
  write_raw(base + ".points", flat.data(), flat.size() * sizeof(double));
}

void run(const Case& c, std::size_t threads) {
  Coords coords = must(Coords::create(c.dim), "coords");
  must(coords.add_nodes(c.xyz), "nodes");
  const CoordsHandle h = CoordsHandle::adopt(std::move(coords));
  Mesh host;
  if (Status s = host.add_sub(SubMeshHandle::adopt(must(SubMesh::from_connectivity(h, c.type, c.conn), "cells")));
      !s.ok())
    std::exit(1);
  double best = 1e300;
  std::size_t located = 0;
  for (int r = 0; r < kRuns; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto found = must(ops::geom::locate_points(host, c.points, 1e-6), "locate");
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    located = 0;
    for (std::size_t i = 0; i < found.size(); ++i) located += found.located(i) ? 1 : 0;
  }
  std::printf("%s %zu %.3f %zu\n", c.name.c_str(), threads, best, located);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Case cases[] = {triangles(224), tetrahedra(26)};  // 100352 and 105456 cells
  for (auto& c : cases) {
    add_points(c, 100000);
    if (argc > 1) dump(c, argv[1]);
    std::fprintf(stderr, "%s: %zu cells, %zu points\n", c.name.c_str(), c.conn.size() / (c.dim + 1), c.points.size());
    run(c, ror::par::concurrency());
  }
  return 0;
}
